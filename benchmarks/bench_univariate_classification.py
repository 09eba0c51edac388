"""Univariate classification Train on 1e6 float32 samples against numpy.argsort of the same
column and scikit-learn's DecisionTreeClassifier on the same column and limits.

The first table sets Train beside the argsort in one run: the two are timed in alternation
(argsort, Train, argsort, Train, ...) so that a load that changes during the run weighs on
both alike, and each ratio is the ratio of the medians, of wall time and of the thread's CPU
time. The load average is printed with it: on a shared machine the wall figures are only
comparable at similar load.

Targets: Train/argsort <= 2 with 2 classes and <= 3 with 10 classes (maxLeafNodes=32), and
scikit-learn at least 4x slower than Train."""

import os
import statistics
import sys
import time

import numpy as np
from sklearn.tree import DecisionTreeClassifier

sys.path.insert(0, os.path.dirname(__file__))
import Discretizers  # noqa: E402
from common import median_seconds, peak_rss_growth_bytes, print_table  # noqa: E402

N = 1_000_000
REPEATS = 7
TARGETS = {2: 2.0, 10: 3.0}


def make_data(num_classes, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=N).astype(np.float32)
    # Labels depend on the feature through noisy bands, so the tree has real structure.
    bands = np.floor((x + rng.normal(scale=0.5, size=N)) * 2).astype(np.int64)
    y = np.mod(bands, num_classes).astype(np.uint64)
    return x[:, None], y


def interleaved_medians(calls, repeats):
    """Median wall seconds and median thread CPU seconds of each call, the calls run in turn
    `repeats` times. Both calls run on one thread, so the CPU time leaves out the waits for a
    core that a loaded machine adds to the wall time."""
    wall = [[] for _ in calls]
    cpu = [[] for _ in calls]
    for _ in range(repeats):
        for call, w, c in zip(calls, wall, cpu):
            start, start_cpu = time.perf_counter(), time.thread_time()
            call()
            c.append(time.thread_time() - start_cpu)
            w.append(time.perf_counter() - start)
    return [statistics.median(t) for t in wall], [statistics.median(t) for t in cpu]


def train_against_argsort():
    rows = []
    for num_classes in (2, 10):
        X, y = make_data(num_classes)
        features = np.array([0], dtype=np.uint64)
        d = Discretizers.UnivariateClassificationDiscretizer("gini")
        (argsort, ours), (argsort_cpu, ours_cpu) = interleaved_medians(
            [
                lambda: np.argsort(X[:, 0]),
                lambda: d.Train(X, features, y, num_classes, maxLeafNodes=32),
            ],
            REPEATS,
        )
        rows.append(
            (
                num_classes,
                f"{ours * 1e3:.1f}",
                f"{argsort * 1e3:.1f}",
                f"{ours / argsort:.2f}",
                f"{ours_cpu * 1e3:.1f}",
                f"{argsort_cpu * 1e3:.1f}",
                f"{ours_cpu / argsort_cpu:.2f}",
                f"<= {TARGETS[num_classes]:g}",
            )
        )
    load = " ".join(f"{x:.2f}" for x in os.getloadavg())
    print_table(
        f"Train (gini, maxLeafNodes=32) / numpy.argsort, n={N:,} float32, "
        f"medians of {REPEATS} interleaved repeats; load average {load}",
        (
            "classes",
            "Train ms",
            "argsort ms",
            "Train/argsort",
            "Train cpu ms",
            "argsort cpu ms",
            "cpu ratio",
            "target",
        ),
        rows,
    )


def against_scikit_learn():
    rows = []
    for num_classes in (2, 10):
        X, y = make_data(num_classes)
        features = np.array([0], dtype=np.uint64)
        for label, limits, sk_limits in (
            ("maxLeafNodes=32", {"maxLeafNodes": 32}, {"max_leaf_nodes": 32}),
            ("maxDepth=6", {"maxDepth": 6}, {"max_depth": 6}),
        ):
            d = Discretizers.UnivariateClassificationDiscretizer("gini")
            ours = median_seconds(lambda: d.Train(X, features, y, num_classes, **limits), 5)
            sk = median_seconds(
                lambda: DecisionTreeClassifier(criterion="gini", random_state=0, **sk_limits).fit(
                    X, y
                ),
                3,
            )
            setup = (
                "import numpy as np, Discretizers\n"
                f"rng = np.random.default_rng(0); X = rng.normal(size=({N}, 1)).astype(np.float32)\n"  # noqa: E501
                f"y = (np.floor(X[:, 0] * 2).astype(np.int64) % {num_classes}).astype(np.uint64)\n"
                "d = Discretizers.UnivariateClassificationDiscretizer('gini')\n"
                "f = np.array([0], dtype=np.uint64)"
            )
            peak = peak_rss_growth_bytes(setup, f"d.Train(X, f, y, {num_classes}, **{limits!r})")
            rows.append(
                (
                    num_classes,
                    label,
                    f"{ours * 1e3:.1f}",
                    f"{sk * 1e3:.1f}",
                    f"{sk / ours:.1f}",
                    f"{peak / X.nbytes:.1f}",
                )
            )
    print_table(
        f"UnivariateClassificationDiscretizer.Train against scikit-learn, gini, n={N:,} (medians)",
        ("classes", "limit", "Train ms", "sklearn ms", "sklearn/Train", "peak mem / input"),
        rows,
    )
    print("target: sklearn/Train >= 4")


def main():
    train_against_argsort()
    if "--argsort-only" not in sys.argv[1:]:
        against_scikit_learn()


if __name__ == "__main__":
    main()
