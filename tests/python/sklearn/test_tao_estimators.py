"""TAOTreeClassifier / TAOTreeRegressor against the modules they chain (QuenfordTrees,
Pellworth), labels of any type, starting trees from scikit-learn, and model selection."""

import os
import pickle
import re
import subprocess
import sys

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.model_selection import GridSearchCV, cross_val_score
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor
from sklearn.utils._param_validation import InvalidParameterError

import QuenfordTrees as Q
from Pellworth import Pellworth
from discretizers_sklearn import TAOTreeClassifier, TAOTreeRegressor

LABELS = np.array(["low", "mid", "high"])


def problem(seed=0, n=400):
    """Four features (two informative, one with NaNs), string labels and a float target."""
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, 4))
    score = X[:, 0] + np.sin(2 * X[:, 1]) + 0.3 * rng.normal(size=n)
    X[rng.choice(n, 10, replace=False), 3] = np.nan
    codes = np.digitize(score, np.quantile(score, [0.33, 0.66]))
    # Encoded in sorted label order: "high" < "low" < "mid".
    return X, LABELS[codes], score


def by_hand(task, X, y, w, n_runs, lambda_, init=None):
    """The chain the estimators wrap: tree (grown or imported), then Pellworth in place."""
    X32 = np.ascontiguousarray(X, dtype=np.float32)
    if task == "classification":
        classes, y_fit = np.unique(y, return_inverse=True)
        y_fit = y_fit.astype(np.uint64)
        tree = (
            Q.ClassificationQuenfordTree("entropy", maxDepth=4).fit(X32, y_fit, w)
            if init is None
            else Q.ClassificationQuenfordTree.from_sklearn(init.fit(X32, y_fit, w))
        )
    else:
        classes, y_fit = None, y.astype(np.float32)
        tree = (
            Q.RegressionQuenfordTree("absolute_error", maxDepth=4).fit(X32, y_fit, w)
            if init is None
            else Q.RegressionQuenfordTree.from_sklearn(init.fit(X32, y_fit, w))
        )
    Pellworth(tree, X32, y_fit, sample_weight=w, n_runs=n_runs, lambda_=lambda_)
    return tree, classes


@pytest.mark.parametrize("start", ["grown", "sklearn"])
@pytest.mark.parametrize("n_runs, lambda_", [(0, 0.0), (10, 0.0), (10, 0.01)])
@pytest.mark.parametrize("weighted", [False, True])
@pytest.mark.parametrize("task", ["classification", "regression"])
def test_estimators_equal_the_module_chain(task, weighted, n_runs, lambda_, start):
    X, labels, score = problem()
    y = labels if task == "classification" else score
    w = np.random.default_rng(5).uniform(0.5, 2.0, len(X)).astype(np.float32) if weighted else None
    X_fit = np.nan_to_num(X) if start == "sklearn" else X
    if task == "classification":
        init = DecisionTreeClassifier(max_depth=4, random_state=0) if start == "sklearn" else None
        est = TAOTreeClassifier(
            criterion="entropy", max_depth=4, max_iter=n_runs, alpha=lambda_, init_tree=init
        )
    else:
        init = DecisionTreeRegressor(max_depth=4, random_state=0) if start == "sklearn" else None
        est = TAOTreeRegressor(
            criterion="absolute_error", max_depth=4, max_iter=n_runs, alpha=lambda_, init_tree=init
        )
    est.fit(X_fit, y, sample_weight=w)
    tree, classes = by_hand(
        task, X_fit, y, w, n_runs, lambda_, None if init is None else clone(init)
    )
    X32 = X.astype(np.float32)
    if task == "classification":
        np.testing.assert_array_equal(est.classes_, ["high", "low", "mid"])
        np.testing.assert_array_equal(est.predict(X), classes[tree.predict(X32).astype(int)])
        np.testing.assert_array_equal(est.predict_proba(X), tree.predict_proba(X32))
    else:
        np.testing.assert_array_equal(est.predict(X), tree.predict(X32))
    np.testing.assert_array_equal(est.apply(X), tree.apply(X32))
    assert est.tree_.__getstate__() == tree.__getstate__()


@pytest.mark.parametrize("task", ["classification", "regression"])
def test_refinement_does_not_worsen_the_training_fit(task):
    X, labels, score = problem(seed=1)
    if task == "classification":
        before = TAOTreeClassifier(max_depth=3, max_iter=0).fit(X, labels).score(X, labels)
        after = TAOTreeClassifier(max_depth=3, max_iter=10).fit(X, labels).score(X, labels)
    else:
        before = TAOTreeRegressor(max_depth=3, max_iter=0).fit(X, score).score(X, score)
        after = TAOTreeRegressor(max_depth=3, max_iter=10).fit(X, score).score(X, score)
    assert after >= before


def test_fitted_sklearn_tree_with_string_classes_is_the_start():
    X, labels, _ = problem(seed=2)
    X = np.nan_to_num(X)
    peer = DecisionTreeClassifier(max_depth=3, random_state=0).fit(X, labels)
    est = TAOTreeClassifier(max_iter=0, init_tree=peer).fit(X, labels)
    np.testing.assert_array_equal(est.classes_, peer.classes_)
    np.testing.assert_array_equal(est.predict(X), peer.predict(X))
    np.testing.assert_allclose(est.predict_proba(X), peer.predict_proba(X))
    assert peer.classes_.dtype.kind == "U"  # the given tree itself is left as it was
    with pytest.raises(ValueError, match="does not know"):
        TAOTreeClassifier(init_tree=peer).fit(X, np.where(labels == "low", "other", labels))
    # A clone holds an unfitted copy, fitted anew on each training set.
    cloned = clone(TAOTreeClassifier(max_iter=0, init_tree=peer))
    assert not hasattr(cloned.init_tree, "tree_")


def test_large_lambda_makes_every_routing_constant():
    X, labels, _ = problem(seed=3)
    free = TAOTreeClassifier(max_depth=3, alpha=0.0).fit(X, labels)
    usage = free.feature_usage_
    np.testing.assert_allclose(usage.sum(), 1.0)
    assert usage[:2].sum() > usage[2:].sum()  # the informative features route the most
    charged = TAOTreeClassifier(max_depth=3, alpha=10.0).fit(X, labels)
    np.testing.assert_array_equal(charged.feature_usage_, np.zeros(4))
    assert len(np.unique(charged.predict(X))) == 1


def test_model_selection_pickle_and_text():
    X, labels, _ = problem(seed=4)
    search = GridSearchCV(TAOTreeClassifier(max_iter=3), {"max_depth": [1, 4]}, cv=3).fit(X, labels)
    assert search.best_params_ == {"max_depth": 4}
    scores = cross_val_score(TAOTreeClassifier(max_depth=4), X, labels, cv=3)
    assert scores.mean() > 0.6  # three balanced classes: chance is 0.33
    fitted = search.best_estimator_
    again = pickle.loads(pickle.dumps(fitted))
    np.testing.assert_array_equal(again.predict(X), fitted.predict(X))
    assert again.get_depth() == 4 and again.get_n_leaves() == fitted.tree_.numLeaves
    assert "|---" in again.export_text(["a", "b", "c", "d"])


# ---------------------------------------------------------------------------------------------
# Parameters: scikit-learn names, None for unlimited, fractions, and every value the modules
# would refuse caught by scikit-learn's validation before any work.

BIG = 2**64  # one past the modules' unsigned 64-bit counts


@pytest.mark.parametrize(
    "name, value",
    [
        ("max_depth", 0),
        ("max_depth", -1),
        ("max_depth", BIG),
        ("max_depth", 2.0),
        ("max_depth", "3"),
        ("min_samples_leaf", 0),
        ("min_samples_leaf", -1),
        ("min_samples_leaf", 0.0),
        ("min_samples_leaf", 1.0),
        ("min_samples_leaf", 1.5),
        ("min_samples_leaf", BIG),
        ("min_samples_leaf", None),
        ("min_gain_split", -1e-9),
        ("min_gain_split", float("nan")),
        ("min_gain_split", float("inf")),
        ("min_gain_split", None),
        ("max_leaf_nodes", 0),
        ("max_leaf_nodes", 1),
        ("max_leaf_nodes", -2),
        ("max_leaf_nodes", BIG),
        ("max_leaf_nodes", 4.0),
        ("max_branches", 1),
        ("max_branches", 0),
        ("max_branches", BIG),
        ("max_branches", 2.5),
        ("max_iter", -1),
        ("max_iter", BIG),
        ("max_iter", 1.0),
        ("max_iter", None),
        ("alpha", -0.1),
        ("alpha", float("nan")),
        ("alpha", float("inf")),
        ("alpha", None),
        ("init_tree", "tree"),
        ("init_tree", 3),
    ],
)
@pytest.mark.parametrize("cls", [TAOTreeClassifier, TAOTreeRegressor])
def test_refused_parameters_raise_before_any_work(cls, name, value, monkeypatch):
    def no_work(*args, **kwargs):
        raise AssertionError("fit started working with an invalid parameter")

    monkeypatch.setattr(cls, "_fit", no_work)
    X, _, score = problem(n=50)
    est = cls(**{name: value})
    with pytest.raises(InvalidParameterError, match=name):
        est.fit(X, score if cls is TAOTreeRegressor else score > 0)
    assert not hasattr(est, "tree_")


@pytest.mark.parametrize(
    "cls, criterion",
    [
        (TAOTreeClassifier, "squared_error"),
        (TAOTreeClassifier, "GINI"),
        (TAOTreeRegressor, "gini"),
        (TAOTreeRegressor, "friedman_mse"),
        (TAOTreeRegressor, "poisson"),
    ],
)
def test_refused_criteria(cls, criterion):
    X, _, score = problem(n=50)
    with pytest.raises(InvalidParameterError, match="criterion"):
        cls(criterion=criterion).fit(X, score if cls is TAOTreeRegressor else score > 0)


@pytest.mark.parametrize(
    "call",
    [
        lambda: TAOTreeClassifier("gini"),  # keyword-only
        lambda: TAOTreeClassifier(maxDepth=3),  # the camelCase names are gone
        lambda: TAOTreeRegressor(n_runs=3),
        lambda: TAOTreeRegressor(lambda_=0.1),
    ],
)
def test_only_keyword_parameters_with_scikit_learn_names(call):
    with pytest.raises(TypeError):
        call()


def test_no_parameter_name_ends_with_underscore():
    for cls in (TAOTreeClassifier, TAOTreeRegressor):
        assert not [p for p in cls().get_params() if p.endswith("_")]


@pytest.mark.parametrize(
    "params, settings",
    [
        ({"max_depth": None, "max_leaf_nodes": None}, {"maxDepth": 0, "maxLeafNodes": 0}),
        ({"max_depth": 3, "max_leaf_nodes": 6}, {"maxDepth": 3, "maxLeafNodes": 6}),
        ({"min_samples_leaf": 7}, {"minLeafSize": 7}),
        ({"min_samples_leaf": 0.05}, {"minLeafSize": 20}),  # 0.05 * 400
        ({"min_samples_leaf": 0.013}, {"minLeafSize": 6}),  # ceil(5.2)
        ({"min_samples_leaf": 1e-9}, {"minLeafSize": 1}),
        ({"max_branches": 4, "min_gain_split": 0.01}, {"maxBranches": 4, "minGainSplit": 0.01}),
    ],
)
@pytest.mark.parametrize("task", ["classification", "regression"])
def test_parameters_reach_the_tree_module(task, params, settings):
    X, labels, score = problem(n=400)
    # Rows of zero weight are left out of the training but count for a fraction, as they do
    # for scikit-learn's trees.
    w = np.ones(len(X))
    w[:50] = 0.0
    cls = TAOTreeClassifier if task == "classification" else TAOTreeRegressor
    est = cls(max_iter=0, **params).fit(X, labels if task == "classification" else score, w)
    assert {k: getattr(est.tree_, k) for k in settings} == pytest.approx(settings)
    # The same tree as the module grows from the same settings on the kept rows.
    kind = Q.ClassificationQuenfordTree if task == "classification" else Q.RegressionQuenfordTree
    X32 = X[50:].astype(np.float32)
    y = (
        np.unique(labels, return_inverse=True)[1][50:].astype(np.uint64)
        if task == "classification"
        else score[50:].astype(np.float32)
    )
    tree = kind(
        est.tree_.criterion,
        maxDepth=est.tree_.maxDepth,
        minLeafSize=est.tree_.minLeafSize,
        minGainSplit=est.tree_.minGainSplit,
        maxLeafNodes=est.tree_.maxLeafNodes,
        maxBranches=est.tree_.maxBranches,
    ).fit(X32, y, np.ones(350, np.float32))
    assert est.tree_.__getstate__() == tree.__getstate__()


# ---------------------------------------------------------------------------------------------
# max_iter is the sweep budget: the refinement, run one sweep at a time to count the sweeps,
# leaves the tree one Pellworth call with the whole budget leaves.


@pytest.mark.parametrize("max_iter", [1, 2, 3, 10, 2**64 - 1])
@pytest.mark.parametrize(
    "task, criterion, max_branches, alpha",
    [
        ("classification", "gini", 2, 0.0),
        ("classification", "entropy", 3, 0.0),
        ("classification", "gini", 2, 0.02),
        ("regression", "squared_error", 2, 0.0),
        ("regression", "absolute_error", 3, 0.01),
    ],
)
def test_sweep_budget_equals_one_module_call(task, criterion, max_branches, alpha, max_iter):
    X, labels, score = problem(seed=6, n=300)
    w = np.random.default_rng(2).uniform(0.5, 2.0, len(X)).astype(np.float32)
    X32 = X.astype(np.float32)
    if task == "classification":
        y = np.unique(labels, return_inverse=True)[1].astype(np.uint64)
        est = TAOTreeClassifier(
            criterion=criterion,
            max_depth=4,
            max_branches=max_branches,
            max_iter=max_iter,
            alpha=alpha,
        ).fit(X, labels, w)
        tree = Q.ClassificationQuenfordTree(criterion, maxDepth=4, maxBranches=max_branches)
    else:
        y = score.astype(np.float32)
        est = TAOTreeRegressor(
            criterion=criterion,
            max_depth=4,
            max_branches=max_branches,
            max_iter=max_iter,
            alpha=alpha,
        ).fit(X, score, w)
        tree = Q.RegressionQuenfordTree(criterion, maxDepth=4, maxBranches=max_branches)
    tree.fit(X32, y, w)
    Pellworth(tree, X32, y, sample_weight=w, n_runs=max_iter, lambda_=alpha)
    assert est.tree_.__getstate__() == tree.__getstate__()
    assert 1 <= est.n_iter_ <= max_iter
    if est.n_iter_ < max_iter:
        # Stopped early: its last sweep changed nothing, so one sweep fewer gives the same.
        again = kind_copy(est, X32, y, w, est.n_iter_ - 1, alpha, criterion, max_branches)
        assert again.__getstate__() == tree.__getstate__()


def kind_copy(est, X32, y, w, n_runs, alpha, criterion, max_branches):
    kind = type(est.tree_)
    tree = kind(criterion, maxDepth=4, maxBranches=max_branches).fit(X32, y, w)
    Pellworth(tree, X32, y, sample_weight=w, n_runs=n_runs, lambda_=alpha)
    return tree


def test_no_sweep_budget_leaves_the_tree_as_grown():
    X, labels, _ = problem(seed=7)
    est = TAOTreeClassifier(max_iter=0).fit(X, labels)
    grown = Q.ClassificationQuenfordTree("gini", maxDepth=5).fit(
        X.astype(np.float32), np.unique(labels, return_inverse=True)[1].astype(np.uint64)
    )
    assert est.n_iter_ == 0
    assert est.tree_.__getstate__() == grown.__getstate__()


# ---------------------------------------------------------------------------------------------
# The regressor with both criteria and their aliases.


@pytest.mark.parametrize(
    "criterion, canonical",
    [
        ("squared_error", "squared_error"),
        ("mse", "squared_error"),
        ("absolute_error", "absolute_error"),
        ("mae", "absolute_error"),
    ],
)
def test_regressor_criteria(criterion, canonical):
    X, _, score = problem(seed=8)
    y = score + np.where(np.random.default_rng(0).uniform(size=len(score)) < 0.05, 25.0, 0.0)
    est = TAOTreeRegressor(criterion=criterion, max_depth=3).fit(X, y)
    same = TAOTreeRegressor(criterion=canonical, max_depth=3).fit(X, y)
    assert est.tree_.criterion == canonical
    assert est.tree_.__getstate__() == same.tree_.__getstate__()
    # Each leaf predicts the mean (squared error) or a median (absolute error) of its rows.
    leaves = est.apply(X)
    y32 = y.astype(np.float32).astype(np.float64)
    for leaf in np.unique(leaves):
        rows = y32[leaves == leaf]
        value = est.tree_.node(int(leaf))["value"]
        if canonical == "squared_error":
            assert value == pytest.approx(rows.mean(), rel=1e-5, abs=1e-5)
        else:
            assert np.sum(rows < value) <= len(rows) / 2 and np.sum(rows > value) <= len(rows) / 2


# ---------------------------------------------------------------------------------------------
# feature_importances_: shares of the training loss decrease.


def reference_route(node, value):
    """The threshold rule, written out: NaN or infinite -> the last bin, else the number of
    thresholds strictly below the float32 value."""
    v = np.float32(value)
    thresholds = node["thresholds"]
    b = len(thresholds) if not np.isfinite(v) else sum(t < float(v) for t in thresholds)
    return node["children"][node["binToPartition"][b]]


def reference_importances(est, X, y, w):
    """Brute force: every row walked from the root, every node's rows collected, each loss
    from its textbook formula."""
    tree = est.tree_
    nodes = [tree.node(i) for i in range(tree.numNodes)]
    members = {i: [] for i in range(len(nodes))}
    for r in range(len(X)):
        n = tree.rootIndex
        while True:
            members[n].append(r)
            if nodes[n]["isLeaf"]:
                break
            n = reference_route(nodes[n], X[r, nodes[n]["routingFeatures"][0]])

    def loss(rows):
        yy, ww = y[rows], w[rows]
        W = ww.sum()
        if W == 0:
            return 0.0
        if tree.criterion in ("gini", "entropy"):
            p = np.array([ww[yy == c].sum() for c in range(est.n_classes_)]) / W
            if tree.criterion == "gini":
                return W * (1 - np.sum(p**2))
            return -W * np.sum(p[p > 0] * np.log2(p[p > 0]))
        if tree.criterion == "squared_error":
            return W * np.average((yy - np.average(yy, weights=ww)) ** 2, weights=ww)
        return min(np.sum(ww * np.abs(yy - m)) for m in yy)

    importances = np.zeros(X.shape[1])
    for n, node in enumerate(nodes):
        if not node["isLeaf"]:
            importances[node["routingFeatures"][0]] += loss(members[n]) - sum(
                loss(members[c]) for c in node["children"]
            )
    return importances / importances.sum() if importances.sum() > 0 else importances


@pytest.mark.parametrize(
    "task, criterion, max_branches, alpha",
    [
        ("classification", "gini", 2, 0.0),
        ("classification", "entropy", 3, 0.01),
        ("regression", "squared_error", 3, 0.0),
        ("regression", "absolute_error", 2, 0.01),
    ],
)
def test_feature_importances_against_brute_force(task, criterion, max_branches, alpha):
    X, labels, score = problem(seed=9, n=250)
    w = np.random.default_rng(3).uniform(0.0, 2.0, len(X)).astype(np.float32)
    w[:20] = 0.0
    if task == "classification":
        est = TAOTreeClassifier(
            criterion=criterion, max_depth=4, max_branches=max_branches, alpha=alpha
        ).fit(X, labels, w)
        y = np.searchsorted(est.classes_, labels)
    else:
        est = TAOTreeRegressor(
            criterion=criterion, max_depth=4, max_branches=max_branches, alpha=alpha
        ).fit(X, score, w)
        y = score.astype(np.float32).astype(np.float64)
    importances = est.feature_importances_
    assert np.all(importances >= 0)
    assert importances.sum() == pytest.approx(1.0)
    np.testing.assert_allclose(
        importances, reference_importances(est, X, y, w.astype(np.float64)), rtol=1e-7, atol=1e-12
    )


@pytest.mark.parametrize(
    "make",
    [
        lambda X, labels, score: TAOTreeClassifier().fit(X, np.full(len(X), "only")),
        lambda X, labels, score: TAOTreeRegressor().fit(X, np.full(len(X), 2.5)),
        lambda X, labels, score: TAOTreeClassifier(max_depth=3, alpha=10.0).fit(X, labels),
        lambda X, labels, score: TAOTreeRegressor(max_depth=3, alpha=10.0).fit(X, score),
    ],
)
def test_feature_importances_of_trees_that_decrease_nothing_are_zero(make):
    X, labels, score = problem(seed=10)
    est = make(X, labels, score)
    np.testing.assert_array_equal(est.feature_importances_, np.zeros(X.shape[1]))


@pytest.mark.parametrize(
    "peer",
    [
        DecisionTreeClassifier(max_depth=4, random_state=0),
        DecisionTreeClassifier(
            criterion="entropy", max_depth=5, min_samples_leaf=3, random_state=0
        ),
        DecisionTreeClassifier(criterion="log_loss", max_leaf_nodes=9, random_state=0),
        DecisionTreeRegressor(max_depth=4, random_state=0),
        DecisionTreeRegressor(criterion="absolute_error", max_depth=3, random_state=0),
    ],
    ids=lambda p: f"{type(p).__name__}-{p.criterion}",
)
@pytest.mark.parametrize("weighted", [False, True])
@pytest.mark.parametrize("fitted", [False, True])
def test_feature_importances_equal_scikit_learn_on_an_unrefined_import(peer, weighted, fitted):
    X, labels, score = problem(seed=11, n=300)
    X = np.nan_to_num(X).astype(np.float32)
    # Float32 targets: what both the peer and the tree module see.
    y = labels if isinstance(peer, DecisionTreeClassifier) else score.astype(np.float32)
    w = np.random.default_rng(4).uniform(0.5, 3.0, len(X)) if weighted else None
    init = clone(peer).fit(X, y, sample_weight=w) if fitted else clone(peer)
    cls = TAOTreeClassifier if isinstance(peer, DecisionTreeClassifier) else TAOTreeRegressor
    est = cls(init_tree=init, max_iter=0).fit(X, y, sample_weight=w)
    expected = (init if fitted else clone(peer).fit(X, y, sample_weight=w)).feature_importances_
    assert expected.sum() > 0
    np.testing.assert_allclose(est.feature_importances_, expected, rtol=1e-6, atol=1e-9)


# ---------------------------------------------------------------------------------------------
# export_text and plot_tree with the real labels and the names seen in fit.


def leaves_in_text_order(tree):
    order, stack = [], [tree.rootIndex]
    while stack:
        node = tree.node(stack.pop())
        if node["isLeaf"]:
            order.append(node)
        stack.extend(reversed(node["children"]))
    return order


@pytest.mark.parametrize("n_classes", [3, 12])
def test_export_text_prints_the_class_labels(n_classes):
    X, _, score = problem(seed=12, n=600)
    names = np.array([f"c{chr(ord('a') + i)}" for i in range(n_classes)])
    labels = names[np.digitize(score, np.quantile(score, np.linspace(0, 1, n_classes + 1)[1:-1]))]
    est = TAOTreeClassifier(max_depth=5, max_branches=3).fit(X, labels)
    text = est.export_text(show_rates=False, show_weights=False)
    printed = re.findall(r"^[| ]*\|--- class: (.*)$", text, flags=re.M)
    expected = [est.classes_[leaf["predictedClass"]] for leaf in leaves_in_text_order(est.tree_)]
    assert printed == expected
    assert (
        any(int(leaf["predictedClass"]) >= 10 for leaf in leaves_in_text_order(est.tree_))
        or n_classes < 10
    )
    # Given class names replace the labels, in classes_ order.
    upper = [str(c).upper() for c in est.classes_]
    printed = re.findall(
        r"^[| ]*\|--- class: (.*)$",
        est.export_text(class_names=upper, show_rates=False, show_weights=False),
        flags=re.M,
    )
    assert printed == [str(c).upper() for c in expected]
    with pytest.raises(ValueError, match="class_names"):
        est.export_text(class_names=upper[:-1])


def test_export_text_uses_the_feature_names_seen_in_fit():
    pd = pytest.importorskip("pandas")
    X, labels, score = problem(seed=13)
    frame = pd.DataFrame(X, columns=["height", "width", "depth", "age"])
    est = TAOTreeClassifier(max_depth=3).fit(frame, labels)
    text = est.export_text()
    assert "feature_" not in text and ("height" in text or "width" in text)
    assert est.export_text(decimals=4) != text
    assert "f1" in est.export_text(["f0", "f1", "f2", "f3"])
    with pytest.raises(ValueError, match="feature_names"):
        est.export_text(["f0", "f1"])
    reg = TAOTreeRegressor(max_depth=2).fit(frame, score)
    assert "value: " in reg.export_text() and "feature_" not in reg.export_text()
    # Without names seen in fit the tree module's defaults stay.
    assert "feature_0" in TAOTreeClassifier(max_depth=2).fit(X, labels).export_text()


@pytest.mark.parametrize("task", ["classification", "regression"])
def test_plot_tree_draws_every_node(task):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    pd = pytest.importorskip("pandas")
    X, labels, score = problem(seed=14)
    frame = pd.DataFrame(X, columns=["height", "width", "depth", "age"])
    if task == "classification":
        est = TAOTreeClassifier(max_depth=3, max_branches=3).fit(frame, labels)
    else:
        est = TAOTreeRegressor(max_depth=3, max_branches=3).fit(frame, score)
    fig, ax = plt.subplots()
    try:
        assert est.plot_tree(ax=ax) is ax
        texts = [t.get_text() for t in ax.texts]
        nodes = [est.tree_.node(i) for i in range(est.tree_.numNodes)]
        boxes = [t for t in texts if "weight = " in t or "samples = " in t]
        assert len(boxes) == len(nodes)
        edges = [t for t in texts if t not in boxes]
        assert len(edges) == len(nodes) - 1
        internal = [n for n in nodes if not n["isLeaf"]]
        for node in internal:
            name = frame.columns[node["routingFeatures"][0]]
            assert any(box.startswith(name + "\n") for box in boxes)
        # Every finite threshold of a routing shows on an edge, with two decimals.
        shown = "\n".join(edges)
        for node in internal:
            for t in node["thresholds"][:-1]:
                assert f"{t:.2f}" in shown
        if task == "classification":
            for node in nodes:
                assert any(
                    f"class = {est.classes_[node['predictedClass']]}\nweight = "
                    f"{node['weight']:.2f}" in box
                    for box in boxes
                )
        else:
            for node in nodes:
                assert any(
                    f"value = {node['value']:.2f}\nsamples = {node['sampleCount']}" in box
                    for box in boxes
                )
    finally:
        plt.close(fig)


def test_plot_tree_defaults_to_the_current_axes_and_imports_matplotlib_lazily():
    code = (
        "import sys, numpy as np; from discretizers_sklearn import TAOTreeClassifier; "
        "m = TAOTreeClassifier(max_depth=2).fit(np.arange(40.0).reshape(20, 2), "
        "np.arange(20) % 2); assert 'matplotlib' not in sys.modules; "
        "import matplotlib; matplotlib.use('Agg'); import matplotlib.pyplot as plt; "
        "ax = m.plot_tree(); assert ax is plt.gca() and len(ax.texts) > 0"
    )
    subprocess.run([sys.executable, "-c", code], check=True, env={**os.environ})
