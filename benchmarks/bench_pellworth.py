"""Refinement time and memory of Pellworth on a depth-6 binary tree fitted by scikit-learn and
imported with from_sklearn: 1e5 x 20 float32 samples, two classes (Gini) and regression
(squared error), n_runs=10. The reference is scikit-learn's own fit of that tree, measured in
this run. Target: the 10-sweep budget within 20x of one scikit-learn fit.

Sweeps run: a refinement stops early when a sweep leaves the tree as it found it; the count
is the refinement's own summary (Pellworth._refine, the same refinement as Pellworth).
Peak memory is the growth of the peak resident set size during one refinement, in a fresh
interpreter, relative to the input (X + y).
"""

import copy
import os
import statistics
import time

import numpy as np

from common import peak_rss_growth_bytes, print_table

N, D, DEPTH, N_RUNS, REPEATS = 100_000, 20, 6, 10, 3


def make_data(task, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.standard_normal((N, D), dtype=np.float32)
    signal = np.sin(2 * X[:, 0]) + X[:, 1] * X[:, 2] + 0.5 * X[:, 3] ** 2 - X[:, 4]
    noise = 0.5 * rng.standard_normal(N)
    if task == "classification":
        return X, (signal + noise > np.median(signal)).astype(np.uint64)
    return X, (signal + noise).astype(np.float32)


def sklearn_tree(task, X, y):
    from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

    if task == "classification":
        return DecisionTreeClassifier(max_depth=DEPTH, random_state=0).fit(X, y)
    return DecisionTreeRegressor(max_depth=DEPTH, random_state=0).fit(X, y)


def imported(task, X, y):
    import QuenfordTrees as Q

    cls = Q.ClassificationQuenfordTree if task == "classification" else Q.RegressionQuenfordTree
    return cls.from_sklearn(sklearn_tree(task, X, y))


def peak_memory(task):
    setup = (
        f"import sys; sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})\n"
        "import bench_pellworth as bench\nfrom Pellworth import Pellworth\n"
        f"X, y = bench.make_data({task!r})\ntree = bench.imported({task!r}, X, y)"
    )
    return peak_rss_growth_bytes(setup, f"Pellworth(tree, X, y, n_runs={N_RUNS})")


def main():
    from Pellworth import _refine

    print(
        f"bench_pellworth: {N} x {D} float32, depth-{DEPTH} scikit-learn tree imported with "
        f"from_sklearn, n_runs={N_RUNS}; medians of {REPEATS} interleaved repeats"
    )
    rows = []
    for task in ("classification", "regression"):
        X, y = make_data(task)
        base = imported(task, X, y)
        refine_times, fit_times = [], []
        for _ in range(REPEATS):
            start = time.perf_counter()
            sklearn_tree(task, X, y)
            fit_times.append(time.perf_counter() - start)
            tree = copy.deepcopy(base)
            start = time.perf_counter()
            sweeps = _refine(tree, X, y, n_runs=N_RUNS)["sweeps_run"]
            refine_times.append(time.perf_counter() - start)
        refine, fit = statistics.median(refine_times), statistics.median(fit_times)
        peak = peak_memory(task)
        rows.append(
            (
                task,
                f"{fit:.3f}",
                f"{refine:.3f}",
                sweeps,
                f"{refine / sweeps:.3f}",
                f"{refine / fit:.1f}",
                f"{peak / 2**20:.0f}",
                f"{peak / (X.nbytes + y.nbytes):.2f}",
            )
        )
    print_table(
        "Pellworth(n_runs=10) against one scikit-learn fit (target: ratio <= 20)",
        (
            "task",
            "sklearn fit s",
            "refine s",
            "sweeps",
            "s/sweep",
            "refine/fit",
            "peak MiB",
            "peak/input",
        ),
        rows,
    )


if __name__ == "__main__":
    main()
