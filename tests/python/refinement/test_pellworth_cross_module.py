"""Node routings cross between the two extension modules in both directions during a
refinement: Pellworth routes samples through discretizers QuenfordTrees made and releases the
ones it replaces; QuenfordTrees reads the thresholds of the ones Pellworth made (a cast to the
thresholds interface across the two libraries, loaded with RTLD_LOCAL), pickles, predicts with
and finally destroys them."""

import gc
import os
import pickle
import sys

import numpy as np
import pytest

import QuenfordTrees as Q
from Pellworth import Pellworth
from refinement_data import classification_problem, regression_problem


def _internal(tree):
    nodes = (tree.node(i) for i in range(tree.numNodes))
    return [n for n in nodes if not n["isLeaf"]]


def _route(node, value):
    """A node's partition for one value, by its thresholds: non-finite values take the extra
    bin, others the first bin whose threshold is not below them."""
    t = node["thresholds"]
    b = len(t) if not np.isfinite(value) else int(np.searchsorted(t, value, side="left"))
    return node["binToPartition"][b]


def _apply_by_thresholds(tree, X):
    nodes = {i: tree.node(i) for i in range(tree.numNodes)}
    out = []
    for row in X.astype(np.float64):
        n = tree.rootIndex
        while not nodes[n]["isLeaf"]:
            node = nodes[n]
            n = node["children"][_route(node, row[node["routingFeatures"][0]])]
        out.append(n)
    return np.array(out, dtype=np.uint64)


@pytest.mark.parametrize("task", ["classification", "regression"])
def test_routings_cross_both_ways(task):
    assert not sys.getdlopenflags() & os.RTLD_GLOBAL
    if task == "classification":
        X, y = classification_problem(n=500, d=4, k=3, seed=5)
        tree = Q.ClassificationQuenfordTree(maxDepth=4).fit(X, y)
    else:
        X, y = regression_problem(n=500, d=4, seed=5)
        tree = Q.RegressionQuenfordTree(maxDepth=4).fit(X, y)
    before = {n["index"]: n["thresholds"] for n in _internal(tree)}
    Pellworth(tree, X, y, n_runs=4, lambda_=2e-3)
    after = _internal(tree)
    changed = [n for n in after if n["thresholds"] != before[n["index"]]]
    assert changed, "the refinement installed no routing of its own"
    # Every routing, Pellworth's included, shows its thresholds here: the cast succeeded.
    assert all(n["thresholds"] is not None and n["thresholds"][-1] == np.inf for n in after)

    X_odd = X.copy()
    X_odd[::5, :] = np.nan
    X_odd[::7, 1] = -np.inf
    # The tree module's predictions go through Pellworth's discretizers and agree with the
    # thresholds read back from them.
    np.testing.assert_array_equal(tree.apply(X_odd), _apply_by_thresholds(tree, X_odd))
    restored = pickle.loads(pickle.dumps(tree))
    np.testing.assert_array_equal(restored.apply(X_odd), tree.apply(X_odd))
    np.testing.assert_array_equal(restored.predict(X_odd), tree.predict(X_odd))

    # A second refinement replaces Pellworth's own routings and QuenfordTrees' restored ones,
    # and the tree module routes through the new ones as their thresholds say.
    Pellworth(restored, X, y, n_runs=2, lambda_=0.5)
    np.testing.assert_array_equal(restored.apply(X_odd), _apply_by_thresholds(restored, X_odd))
    del tree, restored
    gc.collect()
