"""Node routings passed between QuenfordTrees and another extension module with its own copy
of the core, as the refinement module does: created in one, called (binForFeatureValues, the
thresholds through UnivariateThresholds), pickled and destroyed in the other. Both modules are
loaded the way Python loads every extension, with RTLD_LOCAL. The probe module is built with
the C++ tests (DISCRETIZERS_BUILD_TESTS) and never installed; DISCRETIZERS_PROBE_DIR names the
directory it was built in (scripts/test.sh, sanitize.sh and tsan.sh set it), and then a missing
probe is an error. Without the variable these tests are skipped unless the probe is importable."""

import gc
import os
import pickle
import sys

import numpy as np
import pytest

import QuenfordTrees as Q

PROBE_DIR = os.environ.get("DISCRETIZERS_PROBE_DIR")
if PROBE_DIR:
    sys.path.insert(0, PROBE_DIR)
    try:
        import QuenfordTreesProbe as probe
    except ImportError as error:
        raise ImportError(
            f"DISCRETIZERS_PROBE_DIR={PROBE_DIR} holds no importable "
            "QuenfordTreesProbe; build it with -DDISCRETIZERS_BUILD_TESTS=ON"
        ) from error
else:
    probe = pytest.importorskip(
        "QuenfordTreesProbe",
        reason="the probe module is built with the C++ tests; scripts/test.sh runs these tests",
    )


def fitted():
    rng = np.random.default_rng(2)
    X = rng.normal(size=(200, 3)).astype(np.float32)
    y = (X[:, 1] > 0.2).astype(np.int64) + (X[:, 2] > 1.0)
    return Q.ClassificationQuenfordTree(maxDepth=3).fit(X, y), X, y


def test_extensions_are_loaded_locally():
    assert not sys.getdlopenflags() & os.RTLD_GLOBAL


def test_probe_reads_and_calls_routings_made_here():
    tree, X, _ = fitted()
    node = tree.node(0)
    assert probe.thresholds(tree, 0) == node["thresholds"]
    for value in (
        node["thresholds"][0],
        np.nextafter(np.float32(node["thresholds"][0]), 9),
        np.nan,
        -np.inf,
    ):
        expected = np.searchsorted(node["thresholds"], value) if np.isfinite(value) else 2
        assert probe.bin(tree, 0, float(value)) == expected
    leaf = next(i for i in range(tree.numNodes) if tree.node(i)["isLeaf"])
    with pytest.raises(RuntimeError, match="not set"):
        probe.bin(tree, leaf, 0.0)


def test_routings_made_by_the_probe_are_used_pickled_and_destroyed_here():
    tree, X, y = fitted()
    feature = tree.node(0)["routingFeatures"][0]
    bins = probe.install_gini_routing(tree, 0, X[:, feature].tolist(), y.tolist())
    assert bins == 2
    # The thresholds of the probe's discretizer, read here through UnivariateThresholds.
    t = tree.node(0)["thresholds"]
    assert t is not None and t[-1] == np.inf
    left = X[:, feature].astype(np.float64) <= t[0]
    leaves = tree.apply(X)
    children = tree.node(0)["children"]
    assert set(leaves[left]) <= set(_subtree(tree, children[0]))
    assert set(leaves[~left]) <= set(_subtree(tree, children[1]))

    copy_ = pickle.loads(pickle.dumps(tree))
    np.testing.assert_array_equal(copy_.apply(X), leaves)

    # A routing type this module does not know goes through binForFeatureValues.
    probe.install_constant_routing(tree, 0, 1)
    right = tree.node(0)["children"][1]
    assert tree.node(0)["thresholds"] is None
    reachable = {int(leaf) for leaf in tree.apply(X)}
    assert reachable <= set(_subtree(tree, right))
    restored = pickle.loads(pickle.dumps(tree))
    np.testing.assert_array_equal(restored.apply(X), tree.apply(X))
    assert restored.node(0)["binToPartition"] == [1, 1]

    # Destroyed here, with the tree, although created in the probe.
    del tree, copy_
    gc.collect()


def test_probe_destroys_routings_made_here():
    tree, X, _ = fitted()
    assert probe.drop_routing(tree, 0) == 1  # the probe held the last handle
    with pytest.raises(RuntimeError, match="innerDiscretizer is not set"):
        tree.predict(X)
    with pytest.raises(ValueError):
        pickle.loads(pickle.dumps(tree))


def _subtree(tree, root):
    stack, out = [root], []
    while stack:
        n = stack.pop()
        out.append(n)
        stack.extend(tree.node(n)["children"])
    return out
