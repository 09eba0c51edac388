"""Training time and memory of UnivariateRegressionDiscretizer on one float32 feature with
heavy-tailed targets, against scikit-learn's DecisionTreeRegressor on the same column with
the same limits (maxLeafNodes=32, no minimum gain), all measured in this run.

Targets: our absolute error within 8x of our squared error, at least 3x faster than
scikit-learn's absolute_error, and at 1e6 a peak memory no larger than scikit-learn's
absolute_error fit. Peak memory is the growth of the peak resident set size during one
Train/fit call, in a fresh interpreter (medians of repeated subprocesses), relative to the
input (feature + targets). The summary at the end gathers the three ratios of both sizes.
"""

import os
import statistics
import time

import numpy as np

from common import peak_rss_growth_bytes

SIZES = (100_000, 1_000_000)
MAX_LEAF_NODES = 32
FEATURE0 = np.array([0], dtype=np.uint64)


def make_data(n, seed=0):
    """Standard normal feature; Student-t (2 degrees of freedom) targets plus a step, so the
    tails are heavy and the mean is a poor summary. Built in chunks to keep the peak small."""
    rng = np.random.default_rng(seed)
    x = rng.standard_normal(n, dtype=np.float32).reshape(-1, 1)
    y = np.empty(n, dtype=np.float32)
    for start in range(0, n, 1 << 16):
        stop = min(n, start + (1 << 16))
        y[start:stop] = rng.standard_t(2, stop - start) + (x[start:stop, 0] > 0.5) * 3.0
    return x, y


def train_ours(criterion, x, y):
    import Discretizers

    d = Discretizers.UnivariateRegressionDiscretizer(criterion)
    d.Train(x, FEATURE0, y, minGainSplit=0.0, maxLeafNodes=MAX_LEAF_NODES)
    return d


def train_sklearn(criterion, x, y):
    from sklearn.tree import DecisionTreeRegressor

    return DecisionTreeRegressor(
        criterion=criterion, max_leaf_nodes=MAX_LEAF_NODES, random_state=0
    ).fit(x, y)


RUNS = {
    "ours absolute_error": lambda x, y: train_ours("absolute_error", x, y),
    "ours squared_error": lambda x, y: train_ours("squared_error", x, y),
    "sklearn absolute_error": lambda x, y: train_sklearn("absolute_error", x, y),
    "sklearn squared_error": lambda x, y: train_sklearn("squared_error", x, y),
}


def median_times(x, y, repeats):
    """Median seconds of each run. The repeats go round-robin over the runs, so that a change
    of machine load during the benchmark affects all of them alike."""
    times = {name: [] for name in RUNS}
    for _ in range(repeats):
        for name, run in RUNS.items():
            start = time.perf_counter()
            run(x, y)
            times[name].append(time.perf_counter() - start)
    return {name: statistics.median(values) for name, values in times.items()}


def peak_memory(name, n):
    """Peak RSS growth (bytes) of one training, in a fresh interpreter."""
    setup = (
        f"import sys; sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})\n"
        "import bench_univariate_regression as bench, Discretizers, sklearn.tree\n"
        f"x, y = bench.make_data({n})"
    )
    return peak_rss_growth_bytes(setup, f"bench.RUNS[{name!r}](x, y)")


MEMORY_NAMES = ("ours absolute_error", "ours squared_error", "sklearn absolute_error")
MEMORY_REPEATS = 3


def main():
    print(
        f"bench_univariate_regression: one feature, maxLeafNodes={MAX_LEAF_NODES}, "
        "Student-t(2) targets; medians of repeated Train/fit calls, interleaved"
    )
    print("load average at start: {:.2f} {:.2f} {:.2f}".format(*os.getloadavg()))
    summary = []
    for n in SIZES:
        x, y = make_data(n)
        repeats = 5 if n <= 100_000 else 3
        times = median_times(x, y, repeats)
        print(f"\nn = {n:,} ({repeats} repeats)")
        for name, seconds in times.items():
            print(f"  {name:24s} {seconds * 1e3:10.1f} ms")
        ours_ae = times["ours absolute_error"]
        ratio_se = ours_ae / times["ours squared_error"]
        speedup = times["sklearn absolute_error"] / ours_ae
        print(
            f"  ours absolute / ours squared error  {ratio_se:6.2f}x  (target <= 8)  "
            f"{'met' if ratio_se <= 8 else 'MISSED'}"
        )
        print(
            f"  sklearn absolute / ours absolute    {speedup:6.2f}x  (target >= 3)  "
            f"{'met' if speedup >= 3 else 'MISSED'}"
        )
        print(
            f"  sklearn squared / ours squared      "
            f"{times['sklearn squared_error'] / times['ours squared_error']:6.2f}x"
        )
        input_bytes = x.nbytes + y.nbytes
        # Fresh interpreters, interleaved like the timings.
        samples = {name: [] for name in MEMORY_NAMES}
        for _ in range(MEMORY_REPEATS):
            for name in MEMORY_NAMES:
                samples[name].append(peak_memory(name, n))
        growth = {name: statistics.median(values) for name, values in samples.items()}
        for name in MEMORY_NAMES:
            print(
                f"  peak RSS growth, {name:24s} {growth[name] / 2**20:8.1f} MiB "
                f"= {growth[name] / input_bytes:6.1f}x input ({input_bytes / 2**20:.1f} MiB)"
            )
        memory_ratio = growth["ours absolute_error"] / growth["sklearn absolute_error"]
        summary.append((n, ratio_se, speedup, memory_ratio))
    print("load average at end: {:.2f} {:.2f} {:.2f}".format(*os.getloadavg()))
    print(
        "\nsummary                                   target     "
        + "  ".join(f"{n:>10,}" for n, *_ in summary)
    )
    rows = (
        ("ours absolute / ours squared error", "<= 8", 1, lambda v: v <= 8),
        ("sklearn absolute / ours absolute", ">= 3", 2, lambda v: v >= 3),
        ("peak memory ours / sklearn absolute", "<= 1", 3, lambda v: v <= 1),
    )
    for label, target, column, met in rows:
        cells = "  ".join(f"{row[column]:9.2f}{'' if met(row[column]) else '!'}" for row in summary)
        print(f"  {label:38s}  {target:6s}  {cells}")
    print("  (! marks a missed target)")


if __name__ == "__main__":
    main()
