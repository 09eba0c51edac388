"""Small problems and losses shared by the refinement tests."""

import numpy as np


def classification_problem(n=300, d=4, k=3, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, d)).astype(np.float32)
    score = X[:, 0] + 0.5 * X[:, 1] ** 2 - X[:, 2] * X[:, 3] + 0.4 * rng.normal(size=n)
    y = np.digitize(score, np.quantile(score, np.linspace(0, 1, k + 1)[1:-1])).astype(np.uint64)
    return X, y


def regression_problem(n=300, d=4, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, d)).astype(np.float32)
    y = (2 * np.sin(X[:, 0]) + X[:, 1] * X[:, 2] + 0.3 * rng.normal(size=n)).astype(np.float32)
    return X, y


def weighted_loss(tree, X, y, w, kind):
    """0/1 error for classification trees, squared or absolute error for regression ones."""
    pred = tree.predict(X)
    if kind == "zero_one":
        return float(np.sum(w * (pred != y)))
    err = pred.astype(np.float64) - y.astype(np.float64)
    if kind == "squared_error":
        return float(np.sum(w * err * err))
    return float(np.sum(w * np.abs(err)))
