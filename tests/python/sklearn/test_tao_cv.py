"""The TAO estimators' alpha path (grid, warm starts, objective) and the CV estimators that
choose alpha along it: scikit-learn's checks, the choice recomputed from the split scores,
threads, sample weights as repeated rows, JSON and pickle."""

import copy
import itertools
import json
import pickle

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.datasets import make_classification, make_regression
from sklearn.metrics import balanced_accuracy_score, mean_absolute_error
from sklearn.model_selection import KFold, StratifiedKFold
from sklearn.utils.estimator_checks import parametrize_with_checks

from discretizers_sklearn import (
    TAOTreeClassifier,
    TAOTreeClassifierCV,
    TAOTreeRegressor,
    TAOTreeRegressorCV,
    _tao_path,
)


@parametrize_with_checks(
    [
        TAOTreeClassifierCV(max_depth=3, cv=3, alphas=3),
        TAOTreeRegressorCV(max_depth=3, cv=3, alphas=3),
        TAOTreeClassifierCV(max_depth=3, cv=2, alphas=[0.0, 0.05], select="1se", n_jobs=2),
    ]
)
def test_sklearn_compatible_estimator(estimator, check):
    check(estimator)


def _data(task, seed, n=240):
    if task == "classifier":
        X, y = make_classification(
            n, 6, n_informative=4, n_classes=3, flip_y=0.1, random_state=seed
        )
        return X, y
    X, y = make_regression(n, 6, n_informative=4, noise=20.0, random_state=seed)
    return X, y


def _weights(kind, n, seed):
    if kind == "none":
        return None
    rng = np.random.default_rng(seed)
    return rng.integers(0, 4, n).astype(np.float64)  # some rows weigh nothing


def _estimator(criterion, **params):
    if criterion in ("gini", "entropy"):
        return TAOTreeClassifier(criterion=criterion, **params)
    return TAOTreeRegressor(criterion=criterion, **params)


# ---------------------------------------------------------------------------------------------
# The path


def _objective(tree, X, y, w, alpha, classifier):
    """Per unit weight: loss of the tree's predictions plus alpha per non-constant routing,
    from the public node descriptions and predictions."""
    w = np.ones(len(y)) if w is None else np.asarray(w, dtype=np.float64)
    keep = w > 0
    X32, y, w = X[keep].astype(np.float32), y[keep], w[keep]
    predicted = np.asarray(tree.predict(X32))
    if classifier:
        _, codes = np.unique(y, return_inverse=True)
        loss = np.dot(w, predicted.astype(np.int64) != codes)
    elif tree.criterion == "squared_error":
        loss = np.dot(w, (predicted - y.astype(np.float32)) ** 2)
    else:
        loss = np.dot(w, np.abs(predicted - y.astype(np.float32)))
    routings = sum(
        1
        for i in range(tree.numNodes)
        if not tree.node(i)["isLeaf"] and len(set(tree.node(i)["binToPartition"])) > 1
    )
    return loss / w.sum() + alpha * routings


CASES = [
    ("gini", 2),
    ("entropy", 2),
    ("squared_error", 2),
    ("absolute_error", 2),
    ("squared_error", 3),
    ("absolute_error", 3),
]


@pytest.mark.parametrize("weights", ["none", "integers"])
@pytest.mark.parametrize("criterion,branches", CASES)
def test_each_step_lowers_the_objective_at_its_alpha(criterion, branches, weights):
    classifier = criterion in ("gini", "entropy")
    for seed in range(3):
        X, y = _data("classifier" if classifier else "regressor", seed)
        w = _weights(weights, len(y), seed)
        est = _estimator(criterion, max_depth=4, max_branches=branches)
        _, path = _tao_path.fit_path(est, X, y, w)
        bunch = _tao_path.path_bunch(path)
        alphas = bunch.alphas
        assert alphas[0] == 0.0 and np.all(np.diff(alphas) > 0)
        for k, tree in enumerate(path.trees):
            assert np.isclose(
                bunch.objectives[k], _objective(tree, X, y, w, alphas[k], classifier), rtol=1e-6
            )
        for k in range(1, len(alphas)):
            before = _objective(path.trees[k - 1], X, y, w, alphas[k], classifier)
            assert bunch.objectives[k] <= before * (1 + 1e-9) + 1e-12, (seed, k)


@pytest.mark.xfail(
    strict=True,
    reason="a node step with three or more children maximises the reward shared 1/k among the "
    "k children that classify a row correctly, not the correctly classified weight: "
    "here one node goes from 2 misclassified of its 12 kept rows (shared reward 7) to 3 (7.5)",
)
def test_a_sweep_on_a_multiway_classification_tree_never_raises_its_training_error():
    import QuenfordTrees as Q
    from Pellworth import _refine

    X, y = make_classification(300, 6, n_informative=4, n_classes=3, flip_y=0.1, random_state=5)
    X, y = X.astype(np.float32), y.astype(np.uint64)
    tree = Q.ClassificationQuenfordTree("gini", maxDepth=4, maxBranches=3).fit(X, y)
    before = np.count_nonzero(np.asarray(tree.predict(X)) != y)
    _refine(tree, X.copy(), y, n_runs=1, lambda_=0.0)
    assert np.count_nonzero(np.asarray(tree.predict(X)) != y) <= before


def _prunings(nodes, n):
    """Every pruning of the subtree at n: (loss of its leaves, routings), with node losses."""
    node = nodes[n]
    if node["isLeaf"]:
        return [(node["loss"], 0)]
    options = [(node["loss"], 0)]
    kids = [node["children"][p] for p in sorted(set(node["binToPartition"]))]
    for combo in itertools.product(*[_prunings(nodes, c) for c in kids]):
        options.append((sum(c[0] for c in combo), 1 + sum(c[1] for c in combo)))
    return options


def _envelope_breakpoints(options):
    """The alphas > 0 at which the pruning minimising loss + alpha * routings (the smallest of
    equal ones) changes."""
    loss, routings = min(options, key=lambda o: (o[0], o[1]))
    points = []
    while routings > 0:
        alpha = min((o[0] - loss) / (routings - o[1]) for o in options if o[1] < routings)
        points.append(alpha)
        loss, routings = min(
            (
                o
                for o in options
                if o[1] < routings and o[0] + alpha * o[1] <= loss + alpha * routings + 1e-9
            ),
            key=lambda o: o[1],
        )
    return points


@pytest.mark.parametrize("criterion", ["gini", "entropy", "squared_error"])
def test_weakest_links_are_the_breakpoints_of_the_best_pruning(criterion):
    # Brute force: every pruning of a depth-3 binary tree, its losses counted from the rows.
    import QuenfordTrees as Q

    classifier = criterion in ("gini", "entropy")
    for seed in range(4):
        X, y = _data("classifier" if classifier else "regressor", seed, n=120)
        X = X.astype(np.float32)
        w = np.random.default_rng(seed).uniform(0.5, 2.0, len(y)).astype(np.float32)
        if classifier:
            y = y.astype(np.uint64)
            tree = Q.ClassificationQuenfordTree(criterion, maxDepth=3).fit(X, y, sample_weight=w)
        else:
            y = y.astype(np.float32)
            tree = Q.RegressionQuenfordTree(criterion, maxDepth=3).fit(X, y, sample_weight=w)
        leaves = np.asarray(tree.apply(X))
        nodes = [tree.node(i) for i in range(tree.numNodes)]

        def rows(n, nodes=nodes, leaves=leaves):
            if nodes[n]["isLeaf"]:
                return leaves == n
            return np.any([rows(c) for c in nodes[n]["children"]], axis=0)

        y64, w64 = y.astype(np.float64), w.astype(np.float64)
        for n, node in enumerate(nodes):
            r = rows(n)
            if classifier:
                totals = np.bincount(y[r].astype(np.int64), weights=w64[r], minlength=3)
                node["loss"] = totals.sum() - totals.max()
            else:
                mean = np.dot(w64[r], y64[r]) / w64[r].sum()
                node["loss"] = np.dot(w64[r], (y64[r] - mean) ** 2)
        expected = np.array(_envelope_breakpoints(_prunings(nodes, tree.rootIndex))) / w64.sum()
        links = _tao_path.weakest_links(tree, X, y, w, classifier, 3 if classifier else 0)
        assert links[0] == 0.0
        np.testing.assert_allclose(links[1:], np.unique(expected), rtol=1e-6)


@pytest.mark.parametrize(
    "params",
    [
        {"criterion": "gini"},
        {"criterion": "squared_error", "max_branches": 3},
        {"criterion": "gini", "n_init": 3, "random_state": 0},
    ],
)
@pytest.mark.parametrize("alphas", [None, 5, [0.004, 0.02, 0.1]])
def test_first_tree_is_the_cold_fit_and_unchanged_steps_keep_the_tree(params, alphas):
    classifier = params["criterion"] == "gini"
    X, y = _data("classifier" if classifier else "regressor", 1)
    est = _estimator(max_depth=4, **params)
    _, path = _tao_path.fit_path(est, X, y, None, alphas)
    cold = copy.deepcopy(est).set_params(alpha=float(path.alphas[0])).fit(X, y)
    assert cold.tree_.__getstate__() == path.trees[0].__getstate__()
    assert cold.n_iter_ == path.n_iter[0]
    # A step whose first sweep changes nothing starts from a fixed point: the same tree.
    unchanged = [k for k in range(1, len(path.trees)) if path.n_iter[k] == 1]
    for k in unchanged:
        assert path.trees[k].__getstate__() == path.trees[k - 1].__getstate__()
    if alphas is None:
        assert unchanged, "the weakest-link grid starts with a step that prunes nothing here"


def test_alpha_path_bunch_and_grids():
    X, y = _data("classifier", 2)
    est = TAOTreeClassifier(max_depth=4)
    default = est.alpha_path(X, y)
    assert not hasattr(est, "tree_")  # the estimator itself is not fitted
    assert set(default) == {"alphas", "losses", "n_routings", "objectives", "n_leaves", "n_iter"}
    # The last weakest link prunes the tree refined at 0 to one leaf.
    assert default.n_leaves[0] > 1
    geometric = est.alpha_path(X, y, alphas=6).alphas
    positive = default.alphas[default.alphas > 0]
    np.testing.assert_allclose(
        geometric, np.r_[0.0, np.geomspace(positive[0], positive[-1], 5)], rtol=1e-12
    )
    given = est.alpha_path(X, y, alphas=[0.1, 0.0, 0.1, 0.02])
    np.testing.assert_array_equal(given.alphas, [0.0, 0.02, 0.1])
    # At alpha 1 every routing costs more than all the loss it can save: one prediction.
    stump = est.alpha_path(X, y, alphas=[1.0])
    assert stump.n_leaves[0] >= 1 and stump.losses[0] == pytest.approx(
        1 - np.bincount(y).max() / len(y)
    )


@pytest.mark.parametrize(
    "alphas,error", [([-0.1, 0.2], ValueError), ([np.nan], ValueError), ([], ValueError)]
)
def test_bad_alphas_are_refused(alphas, error):
    X, y = _data("classifier", 0, n=60)
    with pytest.raises(error, match="alphas"):
        TAOTreeClassifier().alpha_path(X, y, alphas=alphas)
    est = TAOTreeClassifierCV(alphas=alphas)
    with pytest.raises(error, match="alphas"):
        est.fit(X, y)
    assert not hasattr(est, "alpha_")


# ---------------------------------------------------------------------------------------------
# Cross-validation


def _chosen(alphas, split_scores, select):
    """Independently: the largest alpha of the best mean, or within one standard error."""
    mean = np.mean(split_scores, axis=0)
    std = np.std(split_scores, axis=0)
    best = max(range(len(alphas)), key=lambda k: (mean[k], alphas[k]))
    if select == "best":
        return best
    bar = mean[best] - std[best] / np.sqrt(len(split_scores))
    return max(k for k in range(len(alphas)) if mean[k] >= bar)


@pytest.mark.parametrize("select", ["best", "1se"])
@pytest.mark.parametrize(
    "cls,task,scoring,metric",
    [
        (TAOTreeClassifierCV, "classifier", None, None),
        (TAOTreeClassifierCV, "classifier", "balanced_accuracy", balanced_accuracy_score),
        (TAOTreeRegressorCV, "regressor", None, None),
        (TAOTreeRegressorCV, "regressor", "neg_mean_absolute_error", mean_absolute_error),
    ],
)
def test_choice_and_scores_recomputed(cls, task, scoring, metric, select):
    X, y = _data(task, 3)
    w = _weights("integers", len(y), 3)
    splitter = (StratifiedKFold if task == "classifier" else KFold)(4, shuffle=True, random_state=0)
    splits = list(splitter.split(X, y))
    cv = cls(max_depth=4, cv=splits, scoring=scoring, select=select).fit(X, y, sample_weight=w)
    results = cv.cv_results_
    scores = np.array([results[f"split{i}_test_score"] for i in range(len(splits))])
    k = _chosen(cv.alphas_, scores, select)
    assert cv.best_index_ == k and cv.alpha_ == cv.alphas_[k]
    assert cv.best_score_ == pytest.approx(scores[:, k].mean())
    np.testing.assert_array_equal(results["param_alpha"], cv.alphas_)
    best_mean = scores.mean(axis=0).max()
    assert np.all((results["rank_test_score"] == 1) == (scores.mean(axis=0) == best_mean))
    leaves = np.array([results[f"split{i}_n_leaves"] for i in range(len(splits))])
    np.testing.assert_allclose(results["mean_n_leaves"], leaves.mean(axis=0))
    # The first alpha's tree on each split is a cold fit there, scored with the weights.
    base = (TAOTreeClassifier if task == "classifier" else TAOTreeRegressor)(
        max_depth=4, alpha=float(cv.alphas_[0])
    )
    for i, (train, test) in enumerate(splits):
        fitted = copy.deepcopy(base).fit(X[train], y[train], sample_weight=w[train])
        if metric is None:
            expected = fitted.score(X[test], y[test], sample_weight=w[test])
        else:
            expected = metric(y[test], fitted.predict(X[test]), sample_weight=w[test])
            expected = -expected if metric is mean_absolute_error else expected
        assert scores[i, 0] == pytest.approx(expected, rel=1e-12)
    # The refitted tree is the whole data's path tree at alpha_.
    _, path = _tao_path.fit_path(base, X, y, w, cv.alphas_)
    assert cv.tree_.__getstate__() == path.trees[k].__getstate__()
    assert cv.best_estimator_.alpha == cv.alpha_
    np.testing.assert_array_equal(cv.predict(X), cv.best_estimator_.predict(X))
    assert cv.score(X, y) == cv.best_estimator_.score(X, y)


@pytest.mark.parametrize(
    "cls,task", [(TAOTreeClassifierCV, "classifier"), (TAOTreeRegressorCV, "regressor")]
)
def test_results_do_not_depend_on_n_jobs(cls, task):
    X, y = _data(task, 4)
    one = cls(max_depth=4, n_jobs=1, n_init=2, random_state=3).fit(X, y)
    two = cls(max_depth=4, n_jobs=2, n_init=2, random_state=3).fit(X, y)
    assert one.cv_results_.keys() == two.cv_results_.keys()
    for key, value in one.cv_results_.items():
        np.testing.assert_array_equal(np.asarray(value), np.asarray(two.cv_results_[key]))
    assert one.tree_.__getstate__() == two.tree_.__getstate__()


@pytest.mark.parametrize(
    "cls,task", [(TAOTreeClassifierCV, "classifier"), (TAOTreeRegressorCV, "regressor")]
)
def test_integer_weights_equal_repeated_rows(cls, task):
    # Folds of the weighted rows and the same folds of their repetitions.
    X, y = _data(task, 5, n=200)
    w = _weights("integers", len(y), 5).astype(np.int64)
    folds = np.arange(len(y)) % 4
    owner = np.repeat(np.arange(len(y)), w)
    weighted = [(np.flatnonzero(folds != f), np.flatnonzero(folds == f)) for f in range(4)]
    repeated = [
        (np.flatnonzero(folds[owner] != f), np.flatnonzero(folds[owner] == f)) for f in range(4)
    ]
    a = cls(max_depth=4, cv=weighted, alphas=8).fit(X, y, sample_weight=w)
    b = cls(max_depth=4, cv=repeated, alphas=8).fit(X[owner], y[owner])
    np.testing.assert_allclose(a.alphas_, b.alphas_, rtol=1e-12)
    np.testing.assert_allclose(
        a.cv_results_["mean_test_score"], b.cv_results_["mean_test_score"], rtol=1e-9
    )
    assert a.alpha_ == pytest.approx(b.alpha_, rel=1e-12)
    np.testing.assert_array_equal(a.predict(X), b.predict(X))


def test_refit_false_keeps_results_only():
    X, y = _data("classifier", 6, n=120)
    cv = TAOTreeClassifierCV(max_depth=3, cv=3, refit=False).fit(X, y)
    assert hasattr(cv, "alpha_") and cv.n_features_in_ == 6
    np.testing.assert_array_equal(cv.classes_, [0, 1, 2])
    assert not hasattr(cv, "best_estimator_") and not hasattr(cv, "tree_")
    with pytest.raises(Exception, match="refit=False"):
        cv.predict(X)


def _same_fit(a, b, X):
    assert a.alpha_ == b.alpha_ and a.best_index_ == b.best_index_
    np.testing.assert_array_equal(a.alphas_, b.alphas_)
    for key, value in a.cv_results_.items():
        np.testing.assert_array_equal(np.asarray(value), np.asarray(b.cv_results_[key]))
    if hasattr(a, "tree_"):
        np.testing.assert_array_equal(a.predict(X), b.predict(X))
        np.testing.assert_array_equal(a.apply(X), b.apply(X))
        assert a.export_text() == b.export_text()


@pytest.mark.parametrize(
    "make",
    [
        lambda: TAOTreeClassifierCV(
            max_depth=3, cv=StratifiedKFold(3, shuffle=True, random_state=1)
        ),
        lambda: TAOTreeRegressorCV(max_depth=3, scoring="r2", alphas=[0.0, 10.0, 100.0]),
        lambda: TAOTreeClassifierCV(max_depth=3, refit=False, select="1se"),
    ],
)
def test_json_and_pickle_round_trips(make):
    est = make()
    task = "classifier" if isinstance(est, TAOTreeClassifierCV) else "regressor"
    X, y = _data(task, 7, n=150)
    est.fit(X, y)
    text = est.to_json()
    back = type(est).from_json(text)
    _same_fit(est, back, X)
    assert back.to_json() == text
    assert repr(back.cv) == repr(est.cv)
    _same_fit(est, pickle.loads(pickle.dumps(est)), X)


def _edited(text, edit):
    doc = json.loads(text)
    edit(doc)
    return json.dumps(doc)


@pytest.mark.parametrize(
    "edit,message",
    [
        (lambda d: d.update(alpha_=d["alphas_"][0] + 1.0), "alpha_"),
        (lambda d: d.update(alphas_=d["alphas_"][::-1]), "increasing"),
        (lambda d: d["split_test_scores"][0].pop(), "entries"),
        (lambda d: d.update(split_n_leaves=d["split_n_leaves"][:1]), "splits"),
        (lambda d: d["params"].update(cv={"splitter": "os.system", "params": {}}), "splitter"),
        (lambda d: d["params"].update(cv={"splitter": "KFold", "params": {"n_splits": "x"}}), "cv"),
        (lambda d: d["best_estimator_"]["params"].update(max_depth=2), "best_estimator_"),
        (lambda d: d.update(best_estimator_=None), "refit=True"),
        (lambda d: d.update(estimator="TAOTreeRegressorCV"), "estimator"),
    ],
)
def test_malformed_documents_are_refused(edit, message):
    X, y = _data("classifier", 8, n=120)
    text = TAOTreeClassifierCV(max_depth=3, cv=3, alphas=4).fit(X, y).to_json()
    with pytest.raises(ValueError, match=message):
        TAOTreeClassifierCV.from_json(_edited(text, edit))


@pytest.mark.parametrize("params", [{"cv": iter([])}, {"scoring": lambda est, X, y: 0.0}])
def test_unstorable_settings_are_named(params):
    X, y = _data("classifier", 9, n=90)
    est = TAOTreeClassifierCV(max_depth=2, alphas=2, **params)
    if "cv" in params:
        est.set_params(cv=list(StratifiedKFold(3).split(X, y)))
    est.fit(X, y)
    with pytest.raises(ValueError, match="cannot be stored in JSON"):
        est.to_json()


def test_dask_collections_are_refused_by_the_path():
    da = pytest.importorskip("dask.array")
    X, y = _data("classifier", 0, n=60)
    with pytest.raises(TypeError, match="compute the Dask"):
        TAOTreeClassifier().alpha_path(da.from_array(X, chunks=30), y)


@pytest.mark.parametrize("kind", ["classifier", "regressor"])
def test_string_columns_reach_every_fold_and_the_refit(kind):
    """Categorical settings are forwarded: each fold codes its own categories, the refitted
    tree exposes the whole data's, and unseen categories follow handle_unknown."""
    import pandas as pd

    rng = np.random.default_rng(3)
    X = pd.DataFrame(
        {"job": rng.choice(["a", "b", "c", "d", None], 300), "x": rng.normal(size=300)}
    )
    signal = X["job"].isin(["a", "c"]).to_numpy() ^ (X["x"] > 1).to_numpy()
    if kind == "classifier":
        y = signal.astype(int)
        cv = TAOTreeClassifierCV(max_depth=2, cv=3).fit(X, y)
    else:
        y = signal + rng.normal(0, 0.1, 300)
        cv = TAOTreeRegressorCV(max_depth=2, cv=3).fit(X, y)
    base = cv.best_estimator_
    assert cv.categories_[1] is None
    assert sorted(cv.categories_[0]) == ["a", "b", "c", "d"]
    np.testing.assert_array_equal(cv.categories_[0], base.categories_[0])
    unseen = X.head(5).assign(job="zzz")
    missing = X.head(5).assign(job=None)
    np.testing.assert_array_equal(cv.predict(unseen), cv.predict(missing))
    strict = clone(cv).set_params(handle_unknown="error").fit(X, y)
    with pytest.raises(ValueError, match="zzz"):
        strict.predict(unseen)
    loaded = type(cv).from_json(cv.to_json())
    np.testing.assert_array_equal(loaded.predict(X), cv.predict(X))
