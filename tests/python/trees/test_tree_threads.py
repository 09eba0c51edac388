"""A fit's result does not depend on its thread count: the same pickled state, predictions and
leaves for n_threads 1, 2, 3 and 8 on data with ties, non-finite values, weights and many
classes, and the same exceptions."""

import pickle

import numpy as np
import pytest

import QuenfordTrees as Q

THREADS = [2, 3, 8]
# Nodes with fewer values than about 33,000 (samples x features) are searched on one thread:
# these data sets have more at their top levels.
N, F = 3000, 12


def features(kind, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(N, F)).astype(np.float32)
    if kind == "ties":
        X = np.round(X * 2).astype(np.float32)  # few distinct values, equal scores likely
        X[:, 5] = X[:, 4]  # a duplicated feature: the lower index must win
        X[:, 7] = 0.0
        X[::3, 8] = -0.0
    elif kind == "non-finite":
        X[rng.random(X.shape) < 0.15] = np.nan
        X[rng.random(X.shape) < 0.03] = np.inf
        X[::50] = np.nan
    return X


def labels(X, classes, seed=1):
    rng = np.random.default_rng(seed)
    score = np.nan_to_num(X[:, 0], posinf=3) + np.nan_to_num(X[:, 3]) * 0.5
    score = score + rng.normal(size=len(X)) * 0.7
    edges = np.quantile(score, np.linspace(0, 1, classes + 1)[1:-1])
    return np.digitize(score, edges)


def weights(kind, seed=2):
    rng = np.random.default_rng(seed)
    if kind == "none":
        return None
    w = rng.exponential(size=N).astype(np.float32)
    if kind == "zeros":
        w[rng.random(N) < 0.3] = 0.0
    return w


CASES = {
    "gini ties": (lambda: Q.ClassificationQuenfordTree("gini", maxDepth=7), "ties", 2, "none"),
    "entropy non-finite weighted": (
        lambda: Q.ClassificationQuenfordTree("entropy", maxDepth=6),
        "non-finite",
        3,
        "exponential",
    ),
    "gini 40 classes, zero weights": (
        lambda: Q.ClassificationQuenfordTree(minLeafSize=5),
        "normal",
        40,
        "zeros",
    ),
    "best-first three-way": (
        lambda: Q.ClassificationQuenfordTree(maxLeafNodes=30, maxBranches=3),
        "non-finite",
        5,
        "none",
    ),
    "squared error ties": (
        lambda: Q.RegressionQuenfordTree("squared_error", maxDepth=8),
        "ties",
        0,
        "exponential",
    ),
    "absolute error non-finite": (
        lambda: Q.RegressionQuenfordTree("absolute_error", maxDepth=4),
        "non-finite",
        0,
        "zeros",
    ),
}


def fitted(case, n_threads):
    make, kind, classes, weight_kind = CASES[case]
    X = features(kind)
    y = labels(X, classes) if classes else labels(X, 10) * 0.37 - 1.0
    return X, make().fit(X, y, weights(weight_kind), n_threads=n_threads)


@pytest.mark.parametrize("case", list(CASES))
def test_every_thread_count_grows_the_serial_tree(case):
    X, serial = fitted(case, 1)
    assert serial.numNodes > 7  # a tree with levels searched in parallel
    for threads in THREADS:
        _, tree = fitted(case, threads)
        assert pickle.dumps(tree) == pickle.dumps(serial), f"n_threads={threads}"
        assert np.array_equal(tree.apply(X), serial.apply(X))
        predictions, expected = tree.predict(X), serial.predict(X)
        assert predictions.tobytes() == expected.tobytes()
        if isinstance(tree, Q.ClassificationQuenfordTree):
            assert tree.predict_proba(X).tobytes() == serial.predict_proba(X).tobytes()


@pytest.mark.parametrize("threads", [1] + THREADS)
@pytest.mark.parametrize(
    "change, error, message",
    [
        (lambda X, y, w: (X, y, -w), ValueError, "sample_weight must hold finite, non-negative"),
        (lambda X, y, w: (X, y[:-1], w), ValueError, "y length must match"),
        (lambda X, y, w: (X, y * 0 + 2**40, w), MemoryError, "not enough memory to train"),
    ],
)
def test_failures_are_the_same_for_every_thread_count(threads, change, error, message):
    X = features("normal")
    X_bad, y_bad, w_bad = change(X, labels(X, 2), np.ones(N, dtype=np.float32))
    tree = Q.ClassificationQuenfordTree(maxDepth=2).fit(X, labels(X, 2), n_threads=1)
    before = pickle.dumps(tree)
    with pytest.raises(error, match=message):
        tree.fit(X_bad, y_bad, w_bad, n_threads=threads)
    assert pickle.dumps(tree) == before  # a failed fit leaves the tree as it was


@pytest.mark.parametrize(
    "value, error",
    [
        (0, ValueError),
        (-1, ValueError),
        (1.5, TypeError),
        (True, TypeError),
        ("2", TypeError),
    ],
)
def test_n_threads_must_be_a_positive_integer_or_none(value, error):
    with pytest.raises(error, match="n_threads"):
        Q.RegressionQuenfordTree().fit(np.zeros((4, 1)), np.arange(4.0), n_threads=value)


def test_n_threads_none_uses_every_core_and_grows_the_same_tree():
    X = features("ties")
    y = labels(X, 4)
    default = Q.ClassificationQuenfordTree(maxDepth=5).fit(X, y)
    assert pickle.dumps(default) == pickle.dumps(
        Q.ClassificationQuenfordTree(maxDepth=5).fit(X, y, n_threads=1)
    )
