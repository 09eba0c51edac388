"""Pellworth._refine: the whole budget in one call, and a summary of what the sweeps did,
against a driver that runs one sweep per call and compares the pickled trees between calls
(how the scikit-learn layer counted sweeps before the summary existed)."""

import hashlib
import pickle

import numpy as np
import pytest

import QuenfordTrees as Q
from Pellworth import Pellworth, _refine
from refinement_data import classification_problem, regression_problem


def _key(tree):
    # Bitwise: NaN equals the same NaN, 0.0 differs from -0.0.
    return hashlib.sha256(pickle.dumps(tree.__getstate__(), protocol=5)).digest()


def one_sweep_per_call(tree, X, y, w, budget, lambda_):
    """The reference: sweeps counted by comparing the tree's pickle after each one-sweep call.
    Stops after a sweep that leaves the pickle unchanged (that sweep counts); once a pickle
    comes back, runs the rest of the budget modulo the period and counts the whole budget.
    Returns (count, node changes summed over the calls, calls made)."""
    seen = {}
    key = _key(tree)
    sweeps = changes = 0
    while sweeps < budget:
        seen[key] = sweeps
        changes += _refine(tree, X, y, sample_weight=w, n_runs=1, lambda_=lambda_)["node_changes"]
        sweeps += 1
        after = _key(tree)
        if after == key:
            break
        if after in seen:
            rest = (budget - sweeps) % (sweeps - seen[after])
            if rest:
                Pellworth(tree, X, y, sample_weight=w, n_runs=rest, lambda_=lambda_)
            return budget, None, sweeps
        key = after
    return sweeps, changes, sweeps


def grown(kind, seed, weighted, max_branches):
    """A tree grown on the first 60% of the rows, to be refined on all of them: the routings
    then have something to change."""
    if kind in ("gini", "entropy"):
        X, y = classification_problem(n=160, seed=seed)
        cls = Q.ClassificationQuenfordTree
    else:
        X, y = regression_problem(n=160, seed=seed)
        cls = Q.RegressionQuenfordTree
    rng = np.random.default_rng(seed + 100)
    w = rng.uniform(0.2, 3.0, size=len(y)).astype(np.float32) if weighted else None
    part = slice(0, 96)
    tree = cls(kind, maxDepth=3, maxBranches=max_branches).fit(
        X[part], y[part], sample_weight=None if w is None else w[part]
    )
    return tree, X, y, w


def imported(kind, seed):
    from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

    if kind in ("gini", "entropy"):
        X, y = classification_problem(n=160, seed=seed)
        peer = DecisionTreeClassifier(criterion=kind, max_depth=4, random_state=0)
        return Q.ClassificationQuenfordTree.from_sklearn(peer.fit(X, y.astype(np.int64))), X, y
    X, y = regression_problem(n=160, seed=seed)
    peer = DecisionTreeRegressor(criterion=kind, max_depth=4, random_state=0)
    return Q.RegressionQuenfordTree.from_sklearn(peer.fit(X, y)), X, y


# Five nodes, absolute error, a penalty of 1: the two internal nodes cycle with period 4 (a
# fuzz finding; tests/cpp/tao/sweep_cycles_test.cpp builds the same tree).
def cycling_tree():
    h = float.fromhex
    big = h("0x1.ff933cp+127")
    X = np.array(
        [
            [
                0.5,
                -h("0x1.129df2p-23"),
                -h("0x1.49e908p+81"),
                -h("0x1.7b0f96p-10"),
                -1.5,
                0.5,
                -1.5,
                -1.5,
                -1.5,
                h("0x1.9936d6p+87"),
                0.0,
                h("0x1.7534d4p+46"),
                -np.inf,
                0.0,
                big,
                0.0,
                1.5,
                0.0,
                -1.5,
                -0.5,
                np.nan,
                0.0,
                h("0x1.1d207ap+68"),
                1.0,
                0.0,
                -1.5,
                -1.0,
                -h("0x1.7e220cp-107"),
                0.0,
                0.0,
                0.0,
            ]
        ],
        np.float32,
    ).T.copy()
    y = np.array(
        [
            0.0,
            big,
            1.0,
            -0.5,
            1.0,
            0.5,
            1.0,
            -1.0,
            -1.5,
            0.0,
            -1.5,
            -big,
            -1.5,
            1.0,
            1.5,
            h("0x1.196e0ep-35"),
            h("0x1.64e0c8p-116"),
            h("0x1.3aa354p-69"),
            -1.0,
            -1.0,
            -0.5,
            -1.0,
            -0.5,
            -big,
            -big,
            -big,
            -big,
            -big,
            -big,
            -big,
            -big,
        ],
        np.float32,
    )

    def node(is_leaf, children, value, count, thresholds=(), bins=()):
        return {
            "isLeaf": is_leaf,
            "numPartitions": len(children),
            "routingFeatures": [] if is_leaf else [0],
            "binToPartition": list(bins),
            "thresholds": list(thresholds),
            "children": children,
            "value": value,
            "sampleCount": count,
            "statistics": [],
        }

    nodes = [
        node(False, [1, 2], -1.0, 31, [-1.25, np.inf], [0, 1, 1]),
        node(True, [], -1.0, 7),
        node(False, [3, 4], -0.75, 24, [-float.fromhex("0x1.00bd87cbp-2"), np.inf], [0, 1, 1]),
        node(True, [], -1.7e38, 2),
        node(True, [], -0.5, 22),
    ]
    state = (
        2,
        {
            "criterion": "absolute_error",
            "minLeafSize": 2,
            "minGainSplit": 0.0,
            "routingMaxDepth": 0,
            "maxBranches": 2,
            "maxDepth": 0,
            "maxLeafNodes": 0,
            "fitted": True,
            "numFeatures": 1,
            "rootIndex": 0,
            "nodes": nodes,
        },
    )
    tree = Q.RegressionQuenfordTree.__new__(Q.RegressionQuenfordTree)
    tree.__setstate__(state)
    return tree, X, y


def check_against_reference(tree, X, y, w, budget, lambda_):
    reference = pickle.loads(pickle.dumps(tree))
    summary = _refine(tree, X.copy(), y.copy(), sample_weight=w, n_runs=budget, lambda_=lambda_)
    counted, changes, calls = one_sweep_per_call(reference, X.copy(), y.copy(), w, budget, lambda_)
    assert summary["sweeps_counted"] == counted
    assert pickle.dumps(tree) == pickle.dumps(reference)
    assert 0 <= summary["sweeps_run"] <= budget
    assert summary["sweeps_run"] <= summary["sweeps_counted"] <= budget
    assert summary["cycle_found"] == (summary["period"] != 0)
    if summary["cycle_found"]:
        assert summary["stopped_early"] or summary["sweeps_run"] == budget
        assert summary["sweeps_counted"] == budget
    elif changes is not None and summary["sweeps_run"] == calls:
        # No cycle, no sweep skipped and none added: the same sweeps, so the same changes.
        assert summary["node_changes"] == changes
    if summary["sweeps_run"] < budget and not summary["cycle_found"]:
        assert summary["stopped_early"] or summary["last_sweep_kept_tree"]
    return summary


@pytest.mark.parametrize("budget", [1, 2, 3, 10, 40])
@pytest.mark.parametrize("lambda_", [0.0, 0.01, 0.1])
@pytest.mark.parametrize("weighted,max_branches", [(False, 2), (True, 2), (False, 3)])
@pytest.mark.parametrize("kind", ["gini", "entropy", "squared_error", "absolute_error"])
def test_summary_counts_as_one_sweep_per_call_on_grown_trees(
    kind, weighted, max_branches, lambda_, budget
):
    for seed in range(3):
        tree, X, y, w = grown(kind, seed, weighted, max_branches)
        check_against_reference(tree, X, y, w, budget, lambda_)


@pytest.mark.parametrize("budget", [1, 4, 25])
@pytest.mark.parametrize("lambda_", [0.0, 0.05])
@pytest.mark.parametrize("kind", ["gini", "entropy", "squared_error", "absolute_error"])
def test_summary_counts_as_one_sweep_per_call_on_imported_trees(kind, lambda_, budget):
    for seed in range(2):
        tree, X, y = imported(kind, seed)
        check_against_reference(tree, X, y, None, budget, lambda_)


def imported_on_a_corner(kind, seed):
    """A scikit-learn tree fitted on all rows, refined on the rows below a quantile of one
    feature: some routings send all of those rows one way, and a constant routing, routing
    them alike, replaces them."""
    from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

    rng = np.random.default_rng(seed)
    X = rng.normal(size=(300, 3)).astype(np.float32)
    signal = X[:, 0] + X[:, 1] * X[:, 2] + 0.3 * rng.normal(size=300)
    if kind in ("gini", "entropy"):
        y = (signal > 0).astype(np.uint64)
        peer = DecisionTreeClassifier(criterion=kind, max_depth=4, random_state=0)
        tree = Q.ClassificationQuenfordTree.from_sklearn(peer.fit(X, y.astype(np.int64)))
    else:
        y = signal.astype(np.float32)
        peer = DecisionTreeRegressor(criterion=kind, max_depth=4, random_state=0)
        tree = Q.RegressionQuenfordTree.from_sklearn(peer.fit(X, y))
    keep = X[:, seed % 3] < np.quantile(X[:, seed % 3], 0.3 + 0.4 * rng.random())
    return tree, X[keep].copy(), y[keep].copy()


@pytest.mark.parametrize("lambda_", [0.0, 0.02, 0.3])
@pytest.mark.parametrize("kind", ["gini", "entropy", "squared_error", "absolute_error"])
def test_summary_counts_as_one_sweep_per_call_on_trees_of_other_data(kind, lambda_):
    for seed in (36, 40, 41, 51, 56, 57):
        tree, X, y = imported_on_a_corner(kind, seed)
        for budget in (2, 12):
            check_against_reference(pickle.loads(pickle.dumps(tree)), X, y, None, budget, lambda_)


def test_a_stop_on_moved_thresholds_counts_the_sweep_that_would_show_it():
    """The sweeps stop once a sweep routes every row alike and leaves the statistics as they
    were, even when it moved a routing's thresholds; one sweep at a time, the tree then
    differs, and the next sweep (which makes the same decisions) is the one that leaves it
    unchanged: that sweep counts too."""
    tree, X, y = imported_on_a_corner("gini", 56)
    summary = check_against_reference(tree, X, y, None, 12, 0.0)
    assert summary["stopped_early"] and not summary["last_sweep_kept_tree"]
    assert summary["sweeps_counted"] == summary["sweeps_run"] + 1


@pytest.mark.parametrize("budget", [1, 2, 3, 4, 5, 6, 9, 17, 1000, 2**64 - 2, 2**64 - 1])
def test_a_cycle_counts_the_whole_budget_and_ends_in_the_budgets_tree(budget):
    # The reference finds the cycle within a few sweeps and jumps by its period too.
    tree, X, y = cycling_tree()
    summary = check_against_reference(tree, X, y, None, budget, 1.0)
    if budget >= 17:
        assert summary["cycle_found"] and summary["period"] == 4
        assert summary["sweeps_run"] < 17
    assert summary["sweeps_counted"] == budget


@pytest.mark.parametrize("entry", [Pellworth, _refine])
@pytest.mark.parametrize("kind", ["gini", "squared_error"])
def test_no_budget_leaves_the_tree_and_counts_nothing(entry, kind):
    tree, X, y, _ = grown(kind, 0, False, 2)
    before = pickle.dumps(tree)
    result = entry(tree, X, y, n_runs=0)
    assert pickle.dumps(tree) == before
    if entry is _refine:
        assert result == {
            "sweeps_run": 0,
            "node_changes": 0,
            "stopped_early": False,
            "cycle_found": False,
            "period": 0,
            "last_sweep_kept_tree": False,
            "sweeps_counted": 0,
        }


@pytest.mark.parametrize("budget", [1, 5])
@pytest.mark.parametrize("kind", ["gini", "entropy", "squared_error", "absolute_error"])
def test_a_single_leaf_runs_one_sweep_that_changes_nothing(kind, budget):
    if kind in ("gini", "entropy"):
        X, y = classification_problem(n=40)
        tree = Q.ClassificationQuenfordTree(kind, maxLeafNodes=0, minLeafSize=40).fit(X, y)
    else:
        X, y = regression_problem(n=40)
        tree = Q.RegressionQuenfordTree(kind, minLeafSize=40).fit(X, y)
    assert tree.numNodes == 1
    before = pickle.dumps(tree)
    summary = _refine(tree, X, y, n_runs=budget)
    assert pickle.dumps(tree) == before
    assert summary == {
        "sweeps_run": 1,
        "node_changes": 0,
        "stopped_early": False,
        "cycle_found": False,
        "period": 0,
        "last_sweep_kept_tree": True,
        "sweeps_counted": 1,
    }
    assert one_sweep_per_call(pickle.loads(before), X, y, None, budget, 0.0)[0] == 1
