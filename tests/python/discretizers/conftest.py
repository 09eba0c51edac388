import numpy as np
import pytest


@pytest.fixture
def small_problem():
    """Two informative features, 60 samples, three classes, a NaN and an infinity."""
    rng = np.random.default_rng(7)
    X = rng.normal(size=(60, 2)).astype(np.float32)
    y = (np.digitize(X[:, 0], [-0.5, 0.5])).astype(np.uint64)
    X[3, 0] = np.nan
    X[10, 0] = np.inf
    return X, np.array([0], dtype=np.uint64), y
