"""QuenfordTrees from Python: import from scikit-learn, pickling, inspection, argument checks
and the module surface."""

import copy
import pickle
import re

import numpy as np
import pytest
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

import QuenfordTrees as Q
from tree_states import format1


def data_with_nan_rows(seed=0, n=400, f=4):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, f)).astype(np.float32)
    y = (X[:, 0] > 0).astype(np.int64) + (X[:, 1] > 0.5)
    X[rng.random((n, f)) < 0.1] = np.nan
    X[::37] = np.nan  # whole rows of NaN
    return X, y


def fitted_trees():
    X, y = data_with_nan_rows()
    return {
        "gini": Q.ClassificationQuenfordTree("gini", maxDepth=5).fit(X, y),
        "entropy-best-first": Q.ClassificationQuenfordTree("entropy", maxLeafNodes=9).fit(X, y),
        "three-way": Q.ClassificationQuenfordTree(maxBranches=3, minLeafSize=4).fit(X, y),
        "squared": Q.RegressionQuenfordTree("squared_error", maxDepth=4).fit(X, y * 1.5),
        "absolute": Q.RegressionQuenfordTree("mae", minLeafSize=10).fit(X, y * 1.5),
        "imported": Q.ClassificationQuenfordTree.from_sklearn(
            DecisionTreeClassifier(max_depth=4, random_state=0).fit(X, y)
        ),
    }


@pytest.mark.parametrize("peer_class", [DecisionTreeClassifier, DecisionTreeRegressor])
@pytest.mark.parametrize("criterion", ["default", "absolute_error"])
@pytest.mark.parametrize("trained_with_nan", [True, False])
def test_from_sklearn_predicts_like_sklearn_on_every_row(peer_class, criterion, trained_with_nan):
    if peer_class is DecisionTreeClassifier and criterion == "absolute_error":
        criterion = "entropy"
    X, y = data_with_nan_rows(seed=3)
    X_fit = X if trained_with_nan else np.nan_to_num(X)
    args = {} if criterion == "default" else {"criterion": criterion}
    peer = peer_class(max_depth=6, random_state=0, **args).fit(X_fit, y)
    ours_class = (
        Q.ClassificationQuenfordTree
        if peer_class is DecisionTreeClassifier
        else Q.RegressionQuenfordTree
    )
    ours = ours_class.from_sklearn(peer)
    X_test, _ = data_with_nan_rows(seed=4)
    for rows in (X, X_test):
        np.testing.assert_array_equal(ours.apply(rows), peer.apply(rows))
        if peer_class is DecisionTreeClassifier:
            np.testing.assert_array_equal(ours.predict(rows), peer.predict(rows))
            np.testing.assert_allclose(
                ours.predict_proba(rows), peer.predict_proba(rows), rtol=1e-12, atol=1e-15
            )
        else:
            np.testing.assert_array_equal(ours.predict(rows), peer.predict(rows))
    assert ours.numNodes == peer.tree_.node_count
    assert ours.numLeaves == peer.get_n_leaves() and ours.depth == peer.get_depth()
    assert ours.maxDepth == 6 and ours.maxBranches == 2


def test_from_sklearn_keeps_values_equal_to_a_threshold_on_the_left():
    X = np.array([[0.0], [1.0], [2.0], [3.0]], dtype=np.float32)
    peer = DecisionTreeClassifier().fit(X, [0, 0, 1, 1])
    ours = Q.ClassificationQuenfordTree.from_sklearn(peer)
    t = np.float32(peer.tree_.threshold[0])
    probe = np.array([[t], [np.nextafter(t, np.float32(9))]], dtype=np.float32)
    np.testing.assert_array_equal(ours.predict(probe), peer.predict(probe))
    np.testing.assert_array_equal(ours.predict(probe), [0, 1])


def stump_arrays(classification=True, **change):
    """_from_arrays arguments of a stump on feature 1 at 0.5, missing values to the right."""
    arrays = dict(
        criterion="gini" if classification else "squared_error",
        numFeatures=2,
        children_left=[1, -1, -1],
        children_right=[2, -1, -1],
        feature=[1, -2, -2],
        threshold=[0.5, -2.0, -2.0],
        missing_go_to_left=[0, 0, 0],
    )
    if classification:
        arrays["class_weights"] = [[3.0, 3.0], [3.0, 0.0], [0.0, 3.0]]
    else:
        arrays.update(
            values=[1.5, 1.0, 2.0],
            sample_counts=[6, 3, 3],
            statistics=np.array([[9.0, 15.0], [3.0, 3.0], [6.0, 12.0]], np.float32),
        )
    arrays.update(change)
    return arrays


STUMP_ROWS = np.array(
    [[9, -1], [9, 0.5], [9, 0.6], [9, np.nan], [9, np.inf], [9, -np.inf]], dtype=np.float32
)


@pytest.mark.parametrize(
    "threshold, missing_go_to_left, expected",
    [
        (0.5, [0, 0, 0], [0, 0, 1, 1, 1, 1]),
        (0.5, None, [0, 0, 1, 0, 0, 0]),
        (np.inf, [0, 0, 0], [0, 0, 0, 1, 1, 1]),  # the finite values against the others
        (np.inf, [1, 0, 0], [0, 0, 0, 0, 0, 0]),
    ],
)
def test_from_arrays_routes_like_scikit_learn(threshold, missing_go_to_left, expected):
    """Values up to the threshold go left, non-finite ones where missing_go_to_left says."""
    change = dict(threshold=[threshold, -2.0, -2.0], missing_go_to_left=missing_go_to_left)
    tree = Q.ClassificationQuenfordTree._from_arrays(**stump_arrays(**change))
    np.testing.assert_array_equal(tree.predict(STUMP_ROWS), expected)
    assert (tree.numNodes, tree.numClasses, tree.maxBranches) == (3, 2, 2)
    regression = Q.RegressionQuenfordTree._from_arrays(**stump_arrays(False, **change))
    np.testing.assert_array_equal(regression.predict(STUMP_ROWS), 1.0 + np.array(expected))
    assert regression.node(2)["statistics"] == [6.0, 12.0]


@pytest.mark.parametrize(
    "classification, change, message",
    [
        (True, {"children_right": [2, -1]}, "tree arrays must be non-empty and of equal length"),
        (True, {"children_left": [3, -1, -1]}, "node 0: child index out of range"),
        (True, {"children_left": [[1, -1, -1]]}, "children_left must be one-dimensional"),
        (True, {"feature": [2, -2, -2]}, "node 0: split feature out of range"),
        (True, {"threshold": [np.nan, -2.0, -2.0]}, "threshold must be a number below +infinity"),
        (True, {"children_right": [1, -1, -1]}, "node 1 is reached along more than one path"),
        (
            True,
            {"class_weights": [[3.0, 3.0], [3.0, 0.0]]},
            "nodeClassWeights must have one entry per node",
        ),
        (True, {"class_weights": [3.0, 3.0, 3.0]}, "class_weights must be two-dimensional"),
        (True, {"criterion": "mse"}, "criterion must be"),
        (True, {"maxLeafNodes": 1}, "maxLeafNodes must be 0 (unlimited) or at least 2"),
        (True, {"minLeafSize": 0}, "minLeafSize must be at least 1"),
        (False, {"statistics": np.ones((3, 1), np.float32)}, "node 0 must have 2 statistics"),
        (False, {"values": [1.0, 2.0]}, "must have one entry per node"),
        (False, {"sample_counts": [[6, 3, 3]]}, "sample_counts must be one-dimensional"),
        (False, {"criterion": "gini"}, "criterion must be"),
    ],
)
def test_from_arrays_refuses_what_is_not_a_tree(classification, change, message):
    cls = Q.ClassificationQuenfordTree if classification else Q.RegressionQuenfordTree
    with pytest.raises(ValueError, match=re.escape(message)):
        cls._from_arrays(**stump_arrays(classification, **change))


@pytest.mark.parametrize("name", list(fitted_trees()))
@pytest.mark.parametrize("how", ["pickle", "deepcopy"])
def test_round_trip_keeps_structure_and_predictions(name, how):
    tree = fitted_trees()[name]
    copy_ = pickle.loads(pickle.dumps(tree)) if how == "pickle" else copy.deepcopy(tree)
    assert type(copy_) is type(tree)
    X, _ = data_with_nan_rows(seed=9)
    np.testing.assert_array_equal(copy_.predict(X), tree.predict(X))
    np.testing.assert_array_equal(copy_.apply(X), tree.apply(X))
    if hasattr(tree, "predict_proba"):
        np.testing.assert_array_equal(copy_.predict_proba(X), tree.predict_proba(X))
    assert [copy_.node(i) for i in range(copy_.numNodes)] == [
        tree.node(i) for i in range(tree.numNodes)
    ]
    for attribute in (
        "criterion",
        "maxDepth",
        "maxLeafNodes",
        "minLeafSize",
        "minGainSplit",
        "maxBranches",
        "numFeatures",
        "rootIndex",
        "numLeaves",
        "depth",
    ):
        assert getattr(copy_, attribute) == getattr(tree, attribute), attribute
    assert copy_.export_text() == tree.export_text()
    # The copy is independent: refitting it leaves the original alone.
    before = tree.export_text()
    copy_.fit(X[:50], np.arange(50) % 2)
    assert tree.export_text() == before


def test_unfitted_tree_pickles_with_its_settings():
    tree = Q.RegressionQuenfordTree(
        " MAE ", maxDepth=3, minLeafSize=2, minGainSplit=0.5, maxLeafNodes=7, maxBranches=4
    )
    back = pickle.loads(pickle.dumps(tree))
    assert not back.fitted and back.numNodes == 0
    assert (
        back.criterion,
        back.maxDepth,
        back.minLeafSize,
        back.minGainSplit,
        back.maxLeafNodes,
        back.maxBranches,
    ) == ("absolute_error", 3, 2, 0.5, 7, 4)


def corrupt(state, change):
    state = list(state)
    structure = list(state[10])
    change(state, structure)
    state[10] = tuple(structure)
    return tuple(state)


def set_child(s, st, node, children):
    st[2] = [list(c) for c in st[2]]
    st[2][node] = children


@pytest.mark.parametrize(
    "change,message",
    [
        (lambda s, st: set_child(s, st, 0, [0, 2]), "more than one path"),
        (lambda s, st: set_child(s, st, 0, [1, 1]), "more than one path"),
        (lambda s, st: set_child(s, st, 0, [1, 99]), "out of range"),
        (lambda s, st: st.__setitem__(0, 5000), "rootIndex"),
        (
            lambda s, st: st.__setitem__(
                1, [(False, 2, [0], [0, 2, 0], [0.5, np.inf])] + st[1][1:]
            ),
            "partition out of range",
        ),
        (
            lambda s, st: st.__setitem__(1, [(False, 2, [0], [0, 1, 0], [0.5, 0.2])] + st[1][1:]),
            "thresholds",
        ),
        (
            lambda s, st: st.__setitem__(
                1, [(False, 2, [99], [0, 1, 0], [0.5, np.inf])] + st[1][1:]
            ),
            "feature out of range",
        ),
        (lambda s, st: s.__setitem__(0, 99), "unsupported tree state"),
        (lambda s, st: s.__setitem__(1, 2), "criterion"),
        (lambda s, st: s.__setitem__(11, (2, [[1.0, 2.0]])), "one entry per node"),
    ],
)
def test_unpickling_checks_the_tree(change, message):
    X, y = data_with_nan_rows()
    tree = Q.ClassificationQuenfordTree(maxDepth=3).fit(X, y)
    state = corrupt(format1(tree.__getstate__()), change)
    clone = Q.ClassificationQuenfordTree.__new__(Q.ClassificationQuenfordTree)
    with pytest.raises(ValueError, match=message):
        clone.__setstate__(state)


def test_text_rendering_and_node_access():
    X = np.array([[0, 5], [1, 5], [2, 5], [3, 5], [np.nan, 5]], dtype=np.float32)
    tree = Q.ClassificationQuenfordTree().fit(X, [0, 0, 0, 1, 1])
    assert tree.export_text(["width", "height"], decimals=1) == (
        "|--- width <= 2.5 (or not finite)\n"
        "|   |--- class: 0\n"
        "|--- width >  2.5\n"
        "|   |--- class: 1\n"
    )
    root = tree.node(0)
    assert root == {
        "index": 0,
        "isLeaf": False,
        "numPartitions": 2,
        "routingFeatures": [0],
        "binToPartition": [0, 1, 0],
        "children": [1, 2],
        "thresholds": [2.5, np.inf],
        "classWeights": [3.0, 2.0],
        "weight": 5.0,
        "predictedClass": 0,
    }
    assert tree.node(1)["classWeights"] == [3.0, 1.0]  # the NaN row follows the heavy child
    assert tree.node(2)["thresholds"] is None and tree.node(2)["isLeaf"]
    with pytest.raises(IndexError):
        tree.node(3)

    reg = Q.RegressionQuenfordTree(maxDepth=1).fit(X, [1.0, 1.0, 1.0, 3.0, 3.0])
    assert reg.export_text(decimals=2).splitlines()[1] == "|   |--- value: 1.50"
    assert reg.node(2)["value"] == 3.0 and reg.node(2)["sampleCount"] == 1
    assert reg.node(0)["statistics"] == [9.0, 21.0]


@pytest.mark.parametrize("value", [3.0e38, -3.0e38, 1e-30])
@pytest.mark.parametrize("decimals", [0, 2, 17])
def test_text_shows_every_digit_of_large_and_small_leaf_values(value, decimals):
    # Targets are read as float32, so a fitted leaf stays below 3.4e38; the replayed fuzz input
    # long-leaf-value-text reaches about 2.9e83 through a refinement.
    X = np.array([[0.0], [1.0]], dtype=np.float32)
    reg = Q.RegressionQuenfordTree(maxDepth=1).fit(X, [value, value])
    shown = reg.export_text(decimals=decimals).splitlines()[-1].split("value: ")[1]
    assert shown == f"{reg.node(reg.rootIndex)['value']:.{decimals}f}"


def test_predict_proba_rows_are_leaf_class_fractions():
    X, y = data_with_nan_rows()
    w = np.linspace(0.5, 2.0, len(y))
    tree = Q.ClassificationQuenfordTree(maxDepth=3).fit(X, y, sample_weight=w)
    proba = tree.predict_proba(X)
    leaves = tree.apply(X)
    assert proba.shape == (len(y), 3) and proba.dtype == np.float64
    for row, leaf in zip(proba[:20], leaves[:20]):
        weights = np.array(tree.node(int(leaf))["classWeights"])
        np.testing.assert_allclose(row, weights / weights.sum())
    np.testing.assert_array_equal(tree.predict(X), np.argmax(proba, axis=1))
    assert tree.predict(X).dtype == np.uint64 and leaves.dtype == np.uint64


X3 = np.zeros((4, 3), dtype=np.float32)
Y3 = np.array([0, 1, 0, 1])


def fitted_classifier():
    return Q.ClassificationQuenfordTree().fit(X3, Y3)


ERROR_CASES = [
    (lambda: Q.ClassificationQuenfordTree("mse"), ValueError, "criterion must be"),
    (lambda: Q.RegressionQuenfordTree("gini"), ValueError, "criterion must be"),
    (lambda: Q.ClassificationQuenfordTree(maxBranches=1), ValueError, "maxBranches"),
    (lambda: Q.ClassificationQuenfordTree(minLeafSize=0), ValueError, "minLeafSize"),
    (lambda: Q.ClassificationQuenfordTree(minGainSplit=float("nan")), ValueError, "minGainSplit"),
    (lambda: Q.ClassificationQuenfordTree(maxLeafNodes=1), ValueError, "maxLeafNodes"),
    (lambda: Q.ClassificationQuenfordTree(maxDepth=-1), TypeError, ""),
    (lambda: Q.ClassificationQuenfordTree().fit(X3[0], Y3), ValueError, "2D"),
    (lambda: Q.ClassificationQuenfordTree().fit(X3[:0], Y3[:0]), ValueError, "at least one sample"),
    (lambda: Q.ClassificationQuenfordTree().fit(X3[:, :0], Y3), ValueError, "at least one feature"),
    (lambda: Q.ClassificationQuenfordTree().fit(X3, Y3[:3]), ValueError, "y length"),
    (lambda: Q.ClassificationQuenfordTree().fit(X3, [0, -1, 0, 1]), ValueError, ">= 0"),
    (lambda: Q.ClassificationQuenfordTree().fit(X3, [0, 1.5, 0, 1]), ValueError, "whole numbers"),
    (
        lambda: Q.ClassificationQuenfordTree().fit(X3, ["a", "b", "a", "b"]),
        TypeError,
        "class labels",
    ),
    (lambda: Q.ClassificationQuenfordTree().fit(X3, [0, 2**40, 0, 1]), MemoryError, "memory"),
    (lambda: Q.ClassificationQuenfordTree().fit(X3, Y3, [1, 1, 1]), ValueError, "length"),
    (lambda: Q.ClassificationQuenfordTree().fit(X3, Y3, [1, -1, 1, 1]), ValueError, "non-negative"),
    (lambda: Q.ClassificationQuenfordTree().fit(X3, Y3, [1, np.nan, 1, 1]), ValueError, "finite"),
    (lambda: Q.ClassificationQuenfordTree().fit(X3, Y3, [0, 0, 0, 0]), ValueError, "positive sum"),
    (lambda: Q.RegressionQuenfordTree().fit(X3, [0, np.inf, 0, 1]), ValueError, "finite"),
    (lambda: Q.ClassificationQuenfordTree().predict(X3), RuntimeError, "not fitted"),
    (lambda: Q.RegressionQuenfordTree().apply(X3), RuntimeError, "not fitted"),
    (lambda: Q.ClassificationQuenfordTree().export_text(), RuntimeError, "not fitted"),
    (lambda: fitted_classifier().predict(X3[:, :2]), ValueError, "fitted with 3"),
    (lambda: fitted_classifier().predict_proba(X3[0]), ValueError, "2D"),
    (lambda: fitted_classifier().apply("text"), ValueError, ""),
    (lambda: fitted_classifier().export_text(["a"]), ValueError, "one name per feature"),
    (
        lambda: Q.ClassificationQuenfordTree.from_sklearn(DecisionTreeClassifier()),
        ValueError,
        "not fitted",
    ),
    (
        lambda: Q.ClassificationQuenfordTree.from_sklearn(DecisionTreeRegressor().fit(X3, Y3)),
        TypeError,
        "DecisionTreeClassifier",
    ),
    (lambda: Q.RegressionQuenfordTree.from_sklearn(object()), TypeError, "DecisionTreeRegressor"),
    (
        lambda: Q.ClassificationQuenfordTree.from_sklearn(
            DecisionTreeClassifier().fit(X3, ["a", "b", "a", "b"])
        ),
        ValueError,
        "0..k-1",
    ),
    (
        lambda: Q.ClassificationQuenfordTree.from_sklearn(
            DecisionTreeClassifier().fit(X3, [1, 2, 1, 2])
        ),
        ValueError,
        "0..k-1",
    ),
    (
        lambda: Q.ClassificationQuenfordTree.from_sklearn(
            DecisionTreeClassifier().fit(X3, np.c_[Y3, Y3])
        ),
        ValueError,
        "single-output",
    ),
    (
        lambda: Q.RegressionQuenfordTree.from_sklearn(
            DecisionTreeRegressor(criterion="poisson").fit(X3, Y3 + 1.0)
        ),
        ValueError,
        "poisson",
    ),
]


@pytest.mark.parametrize(
    "call,error,message",
    ERROR_CASES,
    ids=[f"{i}-{e.__name__}" for i, (_, e, _) in enumerate(ERROR_CASES)],
)
def test_errors(call, error, message):
    with pytest.raises(error, match=re.escape(message) if message else None):
        call()


def test_failed_fit_keeps_the_fitted_tree():
    tree = fitted_classifier()
    before = tree.export_text()
    with pytest.raises(ValueError):
        tree.fit(X3, [0, 1, -1, 0])
    assert tree.fitted and tree.export_text() == before


def test_module_surface():
    public = sorted(name for name in vars(Q) if not name.startswith("_"))
    assert public == ["ClassificationQuenfordTree", "RegressionQuenfordTree"]
    private = sorted(name for name in vars(Q) if name.startswith("_") and not name.startswith("__"))
    assert private == ["_ZeroWeightPartitionError"]
    for cls, code in (
        (Q.ClassificationQuenfordTree, {"gini": 1, "entropy": 0, "log_loss": 0}),
        (Q.RegressionQuenfordTree, {"squared_error": 2, "mse": 2, "absolute_error": 4, "mae": 4}),
    ):
        assert cls.__module__ == "QuenfordTrees"
        for name, value in code.items():
            assert cls(f"  {name.upper()} ").criterionCode() == value
    tree = Q.ClassificationQuenfordTree()
    assert tree.fit(X3, Y3) is tree
    with pytest.raises(AttributeError):
        tree.numNodes = 3


def test_deep_trees_need_no_recursion():
    # A chain: internal node 2i splits at i, its left child 2i+1 is a leaf, its right child
    # the next internal node. Checking, walking, rendering and pickling must not recurse.
    depth = 30_000
    nodes, children = [], []
    for i in range(depth):
        nodes += [(False, 2, [0], [0, 1, 1], [float(i), np.inf]), (True, 0, [], [], [])]
        children += [[2 * i + 1, 2 * i + 2], []]
    nodes.append((True, 0, [], [], []))
    children.append([])
    weights = [[1.0, 0.0]] * len(nodes)
    state = (1, 1, 1, 0.0, 0, 2, 0, 0, True, 1, (0, nodes, children), (2, weights))
    tree = Q.ClassificationQuenfordTree.__new__(Q.ClassificationQuenfordTree)
    tree.__setstate__(state)
    assert tree.depth == depth and tree.numLeaves == depth + 1
    np.testing.assert_array_equal(
        tree.apply([[0.5], [depth + 1.0], [np.nan]]), [3, 2 * depth, 2 * depth]
    )
    assert tree.export_text().count("class: 0") == depth + 1
    assert pickle.loads(pickle.dumps(tree)).depth == depth
