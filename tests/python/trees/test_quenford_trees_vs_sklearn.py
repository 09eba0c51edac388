"""Binary trees grown here against scikit-learn's with the same limits: the same samples reach
corresponding nodes, which split on the same feature at the same threshold, and leaves predict
the same. The only accepted difference is an exact tie between two splits (see sklearn_peer)."""

import zlib

import numpy as np
import pytest
from sklearn.datasets import load_breast_cancer, load_diabetes
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

import QuenfordTrees as Q
from sklearn_peer import compare

LIMITS = [  # maxDepth, maxLeafNodes, minLeafSize
    (0, 0, 1),
    (4, 0, 2),
    (0, 12, 1),
    (0, 0, 5),
    (3, 6, 3),
]


def fit_ours(kind, X, y, w, depth, leaves, leaf_size):
    args = dict(maxDepth=depth, maxLeafNodes=leaves, minLeafSize=leaf_size)
    if kind in ("gini", "entropy"):
        return Q.ClassificationQuenfordTree(kind, **args).fit(X, y, sample_weight=w)
    return Q.RegressionQuenfordTree(kind, **args).fit(X, y, sample_weight=w)


def fit_peer(kind, X, y, w, depth, leaves, leaf_size, seed):
    args = dict(
        criterion=kind,
        max_depth=depth or None,
        max_leaf_nodes=leaves or None,
        min_samples_leaf=leaf_size,
        random_state=seed,
    )
    if kind in ("gini", "entropy"):
        return DecisionTreeClassifier(**args).fit(X, y, sample_weight=w)
    return DecisionTreeRegressor(**args).fit(X, y.astype(np.float64), sample_weight=w)


def check_against_peer(kind, X, y, w, depth, leaves, leaf_size):
    """Compares with scikit-learn trees of a few seeds (their feature order decides ties) and
    returns (nodes matched, diverging ties) of the closest; every seed must agree up to ties."""
    ours = fit_ours(kind, X, y, w, depth, leaves, leaf_size)
    y64 = y if kind in ("gini", "entropy") else y.astype(np.float64)
    best = None
    for seed in range(6):
        peer = fit_peer(kind, X, y, w, depth, leaves, leaf_size, seed)
        matched, diverging, ties = compare(ours, peer, X, y64, kind, w)
        if best is None or matched > best[0]:
            best = (matched, diverging, peer)
        if ties == 0:
            # The same tree: the same predictions and partitions on new data too.
            assert ours.numNodes == peer.tree_.node_count
            assert ours.numLeaves == peer.get_n_leaves() and ours.depth == peer.get_depth()
            X_new = np.random.default_rng(1).normal(size=(500, X.shape[1])).astype(np.float32)
            np.testing.assert_allclose(ours.predict(X_new), peer.predict(X_new), rtol=1e-6)
            a, b = ours.apply(X_new), peer.apply(X_new)
            assert len(set(zip(a, b))) == len(set(a)) == len(set(b))
            break
    matched, diverging, peer = best
    # Not a vacuous comparison: most of the tree was compared node by node.
    assert matched >= 0.5 * peer.tree_.node_count
    return matched, diverging


@pytest.mark.parametrize("depth,leaves,leaf_size", LIMITS)
@pytest.mark.parametrize("kind", ["gini", "entropy", "squared_error", "absolute_error"])
def test_random_continuous_data(kind, depth, leaves, leaf_size):
    # Continuous features and weights: exact ties between features are rare, so nearly every
    # node is compared.
    rng = np.random.default_rng(zlib.crc32(repr((kind, depth, leaves, leaf_size)).encode()))
    for _ in range(4):
        n, f = int(rng.integers(80, 300)), int(rng.integers(1, 6))
        X = rng.normal(size=(n, f)).astype(np.float32)
        w = rng.uniform(0.5, 2.0, n).astype(np.float32)
        if kind in ("gini", "entropy"):
            y = (rng.integers(0, 3, n) + (X[:, 0] > 0)) % 3
        else:
            y = (X[:, 0] * 3 + rng.normal(size=n)).astype(np.float32)
        check_against_peer(kind, X, y, w, depth, leaves, leaf_size)


@pytest.mark.parametrize("depth,leaves,leaf_size", LIMITS)
@pytest.mark.parametrize("kind", ["gini", "entropy"])
def test_breast_cancer(kind, depth, leaves, leaf_size):
    X, y = load_breast_cancer(return_X_y=True)
    X = X.astype(np.float32)
    check_against_peer(kind, X, y, None, depth, leaves, leaf_size)


@pytest.mark.parametrize("depth,leaves,leaf_size", LIMITS)
@pytest.mark.parametrize("kind", ["squared_error", "absolute_error"])
def test_diabetes(kind, depth, leaves, leaf_size):
    X, y = load_diabetes(return_X_y=True)
    X = X.astype(np.float32)
    y = y.astype(np.float32)  # whole numbers: exact in float32
    check_against_peer(kind, X, y, None, depth, leaves, leaf_size)
