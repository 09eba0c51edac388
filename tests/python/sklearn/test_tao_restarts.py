"""Several starts of the TAO estimators (n_init, init, random_state, n_jobs): the kept tree is
the best refined start, a function of random_state alone, and one start is the single-start
estimator."""

import numpy as np
import pytest
from sklearn.utils._param_validation import InvalidParameterError

import QuenfordTrees as Q
from Pellworth import Pellworth
from discretizers_sklearn import TAOTreeClassifier, TAOTreeRegressor, _tao_starts

# (estimator class, settings): both kinds, both criteria of each, with and without a penalty.
CASES = [
    (TAOTreeClassifier, {"criterion": "gini"}),
    (TAOTreeClassifier, {"criterion": "entropy", "alpha": 0.004}),
    (TAOTreeRegressor, {"criterion": "squared_error"}),
    (TAOTreeRegressor, {"criterion": "absolute_error", "alpha": 0.002}),
]
CASE_IDS = ["gini", "entropy-alpha", "squared", "absolute-alpha"]
INITS = ["mixed", "bootstrap", "random", "lookahead", ["random", "lookahead", "bootstrap"]]


def problem(seed=0, n=240):
    """Four features (one with NaNs, one with many ties), three classes from an interaction
    that greedy trees split poorly, a float target."""
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, 4))
    X[:, 2] = np.round(X[:, 2])
    X[rng.choice(n, 12, replace=False), 3] = np.nan
    score = np.sign(X[:, 0] * X[:, 1]) + 0.5 * X[:, 2] + 0.4 * rng.normal(size=n)
    labels = np.digitize(score, [-0.5, 0.7])
    return X, labels, score.astype(np.float32)


def fit(cls, settings, weighted=False, seed=0, **params):
    X, labels, score = problem(seed)
    w = np.random.default_rng(9).uniform(0.5, 2.0, len(X)) if weighted else None
    est = cls(max_depth=3, **settings, **params)
    return est.fit(X, labels if cls is TAOTreeClassifier else score, sample_weight=w)


def state(est):
    return est.tree_.__getstate__()


def objective_by_hand(tree, X32, y, w, alpha, classifier, criterion):
    """The refinement's objective, computed here from the tree's predictions and its nodes."""
    w = w.astype(np.float64)
    if classifier:
        loss = w[tree.predict(X32).astype(np.int64) != y.astype(np.int64)].sum()
    else:
        diff = np.asarray(tree.predict(X32), dtype=np.float64) - y
        loss = (w * (diff**2 if criterion == "squared_error" else np.abs(diff))).sum()
    routings = 0
    for i in range(tree.numNodes):
        node = tree.node(i)
        routings += (not node["isLeaf"]) and len(set(node["binToPartition"])) > 1
    return loss + alpha * w.sum() * routings


@pytest.mark.parametrize("init", INITS)
@pytest.mark.parametrize("weighted", [False, True])
@pytest.mark.parametrize("cls, settings", CASES, ids=CASE_IDS)
def test_same_random_state_same_tree(cls, settings, weighted, init):
    first = fit(cls, settings, weighted, n_init=5, init=init, random_state=3)
    again = fit(cls, settings, weighted, n_init=5, init=init, random_state=3)
    assert state(first) == state(again)
    assert first.n_iter_ == again.n_iter_
    # A RandomState instance in the same state draws the same starts as its seed.
    from_instance = fit(
        cls, settings, weighted, n_init=5, init=init, random_state=np.random.RandomState(3)
    )
    assert state(from_instance) == state(first)


@pytest.mark.parametrize("n_jobs", [2, 3, -1])
@pytest.mark.parametrize("cls, settings", CASES, ids=CASE_IDS)
def test_threads_do_not_change_the_tree(cls, settings, n_jobs):
    serial = fit(cls, settings, True, n_init=7, random_state=11, n_jobs=1)
    threaded = fit(cls, settings, True, n_init=7, random_state=11, n_jobs=n_jobs)
    assert state(threaded) == state(serial)
    assert threaded.n_iter_ == serial.n_iter_


@pytest.mark.parametrize("init", INITS)
@pytest.mark.parametrize("cls, settings", CASES, ids=CASE_IDS)
def test_kept_tree_is_the_best_refined_start(cls, settings, init):
    n_init, seed = 6, 5
    est = fit(cls, settings, True, n_init=n_init, init=init, random_state=seed)
    classifier = cls is TAOTreeClassifier
    alpha = settings.get("alpha", 0.0)
    # The rows as the estimator hands them to the modules.
    X, labels, score = problem()
    X32 = np.ascontiguousarray(X, dtype=np.float32)
    w = np.random.default_rng(9).uniform(0.5, 2.0, len(X)).astype(np.float32)
    kind = Q.ClassificationQuenfordTree if classifier else Q.RegressionQuenfordTree
    y = labels.astype(np.uint64) if classifier else score
    first = kind(settings["criterion"], maxDepth=3).fit(X32, y, w)
    starts = _tao_starts.Starts(
        first,
        lambda X, y, w: kind(settings["criterion"], maxDepth=3).fit(X, y, w),
        None,
        X32,
        y,
        w,
        weighted=True,
        depth=3,
        min_leaf=1,
        alpha=alpha,
        classifier=classifier,
        n_classes=3,
    )
    kinds = _tao_starts.start_kinds(init, n_init)
    seeds = _tao_starts.start_seeds(seed, n_init)
    trees = [first] + [starts.make(k, s) for k, s in zip(kinds, seeds)]
    objectives = []
    for tree in trees:
        Pellworth(tree, X32, y, sample_weight=w, n_runs=10, lambda_=alpha)
        objectives.append(
            objective_by_hand(tree, X32, y, w, alpha, classifier, settings["criterion"])
        )
    best = int(np.argmin(objectives))  # the first of equal ones
    assert state(est) == trees[best].__getstate__()
    kept = objective_by_hand(est.tree_, X32, y, w, alpha, classifier, settings["criterion"])
    assert kept == pytest.approx(min(objectives), rel=1e-12, abs=1e-9)
    # The starts are not all the same tree, or the choice would be vacuous.
    assert len({repr(t.__getstate__()) for t in trees}) > 1


@pytest.mark.parametrize(
    "params",
    [
        {"n_init": 1},
        {"n_init": 1, "init": "random", "random_state": 4, "n_jobs": 2},
        {"n_init": 1, "init": ["bootstrap"], "random_state": np.random.RandomState(0)},
    ],
)
@pytest.mark.parametrize("weighted", [False, True])
@pytest.mark.parametrize("cls, settings", CASES, ids=CASE_IDS)
def test_one_start_is_the_single_start_estimator(cls, settings, weighted, params):
    est = fit(cls, settings, weighted, **params)
    X, labels, score = problem()
    X32 = np.ascontiguousarray(X, dtype=np.float32)
    classifier = cls is TAOTreeClassifier
    kind = Q.ClassificationQuenfordTree if classifier else Q.RegressionQuenfordTree
    y = labels.astype(np.uint64) if classifier else score
    w = np.random.default_rng(9).uniform(0.5, 2.0, len(X)).astype(np.float32) if weighted else None
    tree = kind(settings["criterion"], maxDepth=3).fit(X32, y, w)
    Pellworth(tree, X32, y, sample_weight=w, n_runs=10, lambda_=settings.get("alpha", 0.0))
    assert state(est) == tree.__getstate__()
    assert state(est) == state(fit(cls, settings, weighted))


@pytest.mark.parametrize("weighted", [False, True])
@pytest.mark.parametrize("cls, settings", CASES, ids=CASE_IDS)
def test_restated_tree_of_its_own_rows_is_the_grown_tree(cls, settings, weighted):
    """The statistics a start gets from the rows are those the tree module grows with, node
    for node and bit for bit."""
    X, labels, score = problem(seed=2)
    X32 = np.ascontiguousarray(X, dtype=np.float32)
    classifier = cls is TAOTreeClassifier
    kind = Q.ClassificationQuenfordTree if classifier else Q.RegressionQuenfordTree
    y = labels.astype(np.uint64) if classifier else score
    w = (
        np.random.default_rng(1).uniform(0.1, 3.0, len(X)) if weighted else np.ones(len(X))
    ).astype(np.float32)
    grown = kind(settings["criterion"], maxDepth=4, minLeafSize=3).fit(
        X32, y, w if weighted else None
    )
    like = _tao_starts.settings_of(grown)
    again = _tao_starts.restated(grown, like, X32, y, w, classifier, 3)
    assert again.__getstate__() == grown.__getstate__()


@pytest.mark.parametrize("min_leaf", [1, 7, 40])
@pytest.mark.parametrize("cls, settings", CASES, ids=CASE_IDS)
def test_random_start_splits_at_node_medians(cls, settings, min_leaf):
    X, labels, score = problem(seed=4)
    X32 = np.ascontiguousarray(X, dtype=np.float32)
    classifier = cls is TAOTreeClassifier
    kind = Q.ClassificationQuenfordTree if classifier else Q.RegressionQuenfordTree
    y = labels.astype(np.uint64) if classifier else score
    w = np.ones(len(X), dtype=np.float32)
    grown = kind(settings["criterion"], maxDepth=3, minLeafSize=min_leaf).fit(X32, y)
    tree = _tao_starts.random_tree(
        _tao_starts.settings_of(grown),
        X32,
        y,
        w,
        3,
        min_leaf,
        np.random.default_rng(0),
        classifier,
        3,
    )
    assert tree.minLeafSize == min_leaf and tree.maxDepth == 3
    leaves = np.asarray(tree.apply(X32))
    for i in range(tree.numNodes):
        node = tree.node(i)
        if node["isLeaf"]:
            assert (leaves == i).sum() >= min_leaf
    # The root routes on one feature at the median of all rows (missing values left).
    root = tree.node(tree.rootIndex)
    f = root["routingFeatures"][0]
    column = X32[:, f]
    finite = np.sort(column[np.isfinite(column)])
    left = np.asarray(tree.apply(X32))
    assert root["thresholds"][0] == pytest.approx(finite[(len(finite) - 1) // 2], abs=0) or (
        finite[(len(finite) - 1) // 2] == finite[-1]
    )
    assert tree.depth == 3 if min_leaf < 40 else tree.depth <= 3
    assert len(np.unique(left)) == tree.numLeaves


def test_bootstrap_start_keeps_a_class_its_resample_lacks():
    X, labels, _ = problem(seed=6)
    labels = labels.copy()
    labels[:] = np.minimum(labels, 1)
    labels[17] = 2  # one row of the last class: most resamples miss it
    est = TAOTreeClassifier(max_depth=3, n_init=6, init="bootstrap", random_state=0).fit(X, labels)
    assert est.predict_proba(X).shape == (len(X), 3)
    assert est.tree_.numClasses == 3


@pytest.mark.parametrize("cls", [TAOTreeClassifier, TAOTreeRegressor])
@pytest.mark.parametrize(
    "params, error, match",
    [
        ({"n_init": 0}, InvalidParameterError, "n_init"),
        ({"n_init": -2}, InvalidParameterError, "n_init"),
        ({"n_init": 2.0}, InvalidParameterError, "n_init"),
        ({"init": "cart"}, InvalidParameterError, "init"),
        ({"init": ("random",)}, InvalidParameterError, "init"),
        ({"init": [], "n_init": 3}, ValueError, "init must be"),
        ({"init": ["random", "greedy"]}, ValueError, "init must be"),
        ({"init": ["random", 1], "n_init": 1}, ValueError, "init must be"),
        ({"random_state": "seed"}, InvalidParameterError, "random_state"),
        ({"n_jobs": 0}, InvalidParameterError, "n_jobs"),
        ({"n_jobs": 1.5}, InvalidParameterError, "n_jobs"),
    ],
)
def test_multi_start_parameters_are_checked(cls, params, error, match):
    X, labels, score = problem()
    est = cls(max_depth=2, **params)
    with pytest.raises(error, match=match):
        est.fit(X, labels if cls is TAOTreeClassifier else score)
    assert not hasattr(est, "tree_")


@pytest.mark.parametrize("cls, settings", CASES, ids=CASE_IDS)
def test_multi_start_json_round_trip(cls, settings):
    est = fit(cls, settings, n_init=4, init=["random", "bootstrap"], random_state=2, n_jobs=2)
    back = cls.from_json(est.to_json())
    assert back.get_params() == est.get_params()
    X, _, _ = problem(seed=1)
    np.testing.assert_array_equal(back.predict(X), est.predict(X))


def test_more_starts_do_not_lose_to_fewer():
    """Starts 0 .. k-1 of n_init=k are those of any larger n_init with the same random_state,
    so the kept objective cannot grow with n_init."""
    X, labels, _ = problem(seed=3)
    losses = []
    for n_init in (1, 2, 4, 8):
        est = TAOTreeClassifier(max_depth=3, n_init=n_init, random_state=1).fit(X, labels)
        losses.append(float(np.sum(est.predict(X) != labels)))
    assert losses == sorted(losses, reverse=True)


@pytest.mark.parametrize("alpha", [0.0, 0.01, 0.05])
@pytest.mark.parametrize("cls, settings", CASES, ids=CASE_IDS)
def test_objective_counts_loss_and_non_constant_routings(cls, settings, alpha):
    X, labels, score = problem(seed=8)
    X32 = np.ascontiguousarray(X, dtype=np.float32)
    classifier = cls is TAOTreeClassifier
    kind = Q.ClassificationQuenfordTree if classifier else Q.RegressionQuenfordTree
    y = labels.astype(np.uint64) if classifier else score
    w = np.random.default_rng(3).uniform(0.5, 2.0, len(X)).astype(np.float32)
    constant = 0
    for seed in range(4):
        tree = _tao_starts.random_tree(
            _tao_starts.settings_of(kind(settings["criterion"], maxDepth=4).fit(X32, y)),
            X32,
            y,
            w,
            4,
            1,
            np.random.default_rng(seed),
            classifier,
            3,
        )
        Pellworth(tree, X32, y, sample_weight=w, n_runs=10, lambda_=alpha)
        got = _tao_starts.objective(tree, X32, y, w, alpha, classifier, settings["criterion"])
        want = objective_by_hand(tree, X32, y, w, alpha, classifier, settings["criterion"])
        assert got == pytest.approx(want, rel=1e-12)
        constant += sum(
            1
            for i in range(tree.numNodes)
            if not tree.node(i)["isLeaf"] and len(set(tree.node(i)["binToPartition"])) == 1
        )
    if alpha == 0.05:
        assert constant > 0  # the penalty has made some routings constant: both terms count


def _leaf_worth(rows, y, w, classifier):
    if classifier:
        return np.bincount(y[rows], weights=w[rows], minlength=3).max()
    weight = w[rows].sum()
    return (w[rows] * y[rows]).sum() ** 2 / weight if weight > 0 else 0.0


@pytest.mark.parametrize("min_leaf", [1, 6])
@pytest.mark.parametrize("depth", [1, 2])
@pytest.mark.parametrize("classifier", [True, False])
def test_lookahead_depth_two_is_the_brute_force_optimum(classifier, depth, min_leaf):
    """Every root, every split or none under each side, counted row by row: the pair counts
    find a tree as good as the best of them."""
    rng = np.random.default_rng(12)
    n = 60
    X = np.round(rng.normal(size=(n, 3)), 1).astype(np.float32)
    X[rng.choice(n, 5, replace=False), 1] = np.nan
    y = (rng.integers(0, 3, n) if classifier else rng.normal(size=n)).astype(
        np.int64 if classifier else np.float64
    )
    y[X[:, 0] * X[:, 2] > 0.3] = 2 if classifier else 3.0
    w = rng.uniform(0.5, 2.0, n)
    pairs = _tao_starts._candidates(X, 4)
    if classifier:
        channels = np.zeros((n, 4))
        channels[np.arange(n), y] = w
    else:
        channels = np.stack([w, w * y, np.zeros(n)], axis=1)
    channels[:, -1] = 1.0
    goes = [~(X[:, f] > t) for f, t in pairs]
    everything = np.arange(n)

    def side_best(rows):
        best = _leaf_worth(rows, y, w, classifier) if len(rows) >= min_leaf else -np.inf
        for b in range(len(pairs)) if depth == 2 else []:
            a_, b_ = rows[goes[b][rows]], rows[~goes[b][rows]]
            if len(a_) >= min_leaf and len(b_) >= min_leaf:
                best = max(
                    best, _leaf_worth(a_, y, w, classifier) + _leaf_worth(b_, y, w, classifier)
                )
        return best

    brute = max(
        side_best(everything[goes[a]]) + side_best(everything[~goes[a]]) for a in range(len(pairs))
    )
    root, below_left, below_right = _tao_starts._best_depth_two(
        X, channels, pairs, min_leaf, classifier, depth
    )
    if depth == 1:
        assert below_left is None and below_right is None
    found = 0.0
    for side, below in ((goes[root], below_left), (~goes[root], below_right)):
        rows = everything[side]
        assert len(rows) >= min_leaf
        if below is None:
            found += _leaf_worth(rows, y, w, classifier)
        else:
            parts = (rows[goes[below][rows]], rows[~goes[below][rows]])
            assert min(len(p) for p in parts) >= min_leaf
            found += sum(_leaf_worth(p, y, w, classifier) for p in parts)
    assert found == pytest.approx(brute, rel=1e-9)


@pytest.mark.parametrize("search_rows", [None, 90])
@pytest.mark.parametrize("min_leaf", [1, 9])
@pytest.mark.parametrize("cls, settings", CASES, ids=CASE_IDS)
def test_lookahead_start_shape(cls, settings, min_leaf, search_rows, monkeypatch):
    """Depth and leaf sizes kept, statistics those of all the rows (also when the search runs
    on a sample of them), at least as good before refinement as the greedy tree at depth 2."""
    if search_rows is not None:
        monkeypatch.setattr(_tao_starts, "LOOKAHEAD_ROWS", search_rows)
    X, labels, score = problem(seed=5)
    X32 = np.ascontiguousarray(X, dtype=np.float32)
    classifier = cls is TAOTreeClassifier
    kind = Q.ClassificationQuenfordTree if classifier else Q.RegressionQuenfordTree
    y = labels.astype(np.uint64) if classifier else score
    w = np.random.default_rng(2).uniform(0.5, 2.0, len(X)).astype(np.float32)
    like = _tao_starts.settings_of(kind(settings["criterion"], maxDepth=3).fit(X32, y))
    trees = [
        _tao_starts.lookahead_tree(
            like, X32, y, w, 3, min_leaf, np.random.default_rng(s), classifier, 3
        )
        for s in (0, 0, 1)
    ]
    assert trees[0].__getstate__() == trees[1].__getstate__()
    tree = trees[0]
    assert tree.depth <= 3
    leaves = np.asarray(tree.apply(X32))
    minimum = 1 if search_rows is not None else min_leaf  # counted on the sample
    for i in range(tree.numNodes):
        if tree.node(i)["isLeaf"]:
            assert (leaves == i).sum() >= minimum
    again = _tao_starts.restated(tree, like, X32, y, w, classifier, 3)
    assert again.__getstate__() == tree.__getstate__()
    if search_rows is None and not classifier and settings["criterion"] == "squared_error":
        # Over every threshold, without missing values (which the tree module may send
        # right), the exact depth-2 tree is at least the greedy one.
        monkeypatch.setattr(_tao_starts, "LOOKAHEAD_PER_FEATURE", len(X))
        monkeypatch.setattr(_tao_starts, "LOOKAHEAD_CANDIDATES", 4 * len(X))
        full = np.nan_to_num(X32)
        greedy = kind("squared_error", maxDepth=2, minLeafSize=min_leaf).fit(full, y, w)
        two = _tao_starts.lookahead_tree(like, full, y, w, 2, min_leaf, None, classifier, 3)
        sse = [
            _tao_starts.objective(t, full, y, w, 0.0, False, "squared_error") for t in (two, greedy)
        ]
        assert sse[0] <= sse[1] * (1 + 1e-6)
