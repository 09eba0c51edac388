"""Univariate classification Train on 1e6 float32 samples against numpy.argsort of the same
column and scikit-learn's DecisionTreeClassifier on the same column and limits.

Targets: Train within 2x of the argsort, and at least 4x faster than scikit-learn."""

import os
import sys

import numpy as np
from sklearn.tree import DecisionTreeClassifier

sys.path.insert(0, os.path.dirname(__file__))
from common import median_seconds, peak_rss_growth_bytes, print_table  # noqa: E402

import Discretizers  # noqa: E402

N = 1_000_000
REPEATS = 5


def make_data(num_classes, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=N).astype(np.float32)
    # Labels depend on the feature through noisy bands, so the tree has real structure.
    bands = np.floor((x + rng.normal(scale=0.5, size=N)) * 2).astype(np.int64)
    y = np.mod(bands, num_classes).astype(np.uint64)
    return x[:, None], y


def main():
    rows = []
    for num_classes in (2, 10):
        X, y = make_data(num_classes)
        features = np.array([0], dtype=np.uint64)
        argsort = median_seconds(lambda: np.argsort(X[:, 0]), REPEATS)
        for label, limits, sk_limits in (
            ("maxLeafNodes=32", {"maxLeafNodes": 32}, {"max_leaf_nodes": 32}),
            ("maxDepth=6", {"maxDepth": 6}, {"max_depth": 6}),
        ):
            d = Discretizers.UnivariateClassificationDiscretizer("gini")
            ours = median_seconds(lambda: d.Train(X, features, y, num_classes, **limits), REPEATS)
            sk = median_seconds(
                lambda: DecisionTreeClassifier(criterion="gini", random_state=0, **sk_limits).fit(X, y),
                3,
            )
            setup = (
                "import numpy as np, Discretizers\n"
                f"rng = np.random.default_rng(0); X = rng.normal(size=({N}, 1)).astype(np.float32)\n"
                f"y = (np.floor(X[:, 0] * 2).astype(np.int64) % {num_classes}).astype(np.uint64)\n"
                "d = Discretizers.UnivariateClassificationDiscretizer('gini')\n"
                "f = np.array([0], dtype=np.uint64)"
            )
            peak = peak_rss_growth_bytes(setup, f"d.Train(X, f, y, {num_classes}, **{limits!r})")
            rows.append((
                num_classes, label, f"{ours * 1e3:.1f}", f"{argsort * 1e3:.1f}", f"{sk * 1e3:.1f}",
                f"{ours / argsort:.2f}", f"{sk / ours:.1f}", f"{peak / X.nbytes:.1f}",
            ))
    print_table(
        f"UnivariateClassificationDiscretizer.Train, gini, n={N:,} float32 (medians)",
        ("classes", "limit", "Train ms", "argsort ms", "sklearn ms", "Train/argsort",
         "sklearn/Train", "peak mem / input"),
        rows,
    )
    print("targets: Train/argsort <= 2, sklearn/Train >= 4")


if __name__ == "__main__":
    main()
