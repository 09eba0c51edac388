"""TreeBinner.fit on 1,000,000 x 20 float32 rows (two classes, at most 8 bins per column) with
n_jobs=2 (joblib threads, the default, and joblib processes) against n_jobs=None (one thread)
and against scikit-learn's KBinsDiscretizer(strategy="quantile", n_bins=8), with its default
subsample of 200,000 rows and with subsample=None, all measured in this run; then transform of
the same rows. Medians of interleaved repeats; the process pool is started before the timing.
Prints the n_jobs=2 / n_jobs=None speed-up and the load average around the timing (other work
on the machine shrinks the speed-up).
"""
import os
import statistics
import time

from joblib import parallel_config

import numpy as np
from sklearn.preprocessing import KBinsDiscretizer

from discretizers_sklearn import TreeBinner

N, N_FEATURES, BINS, REPEATS = 1_000_000, 20, 8, 5


def make_data(n=N, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.standard_normal((n, N_FEATURES), dtype=np.float32)
    score = X[:, 0] + 0.5 * X[:, 1] * X[:, 2] + np.sin(3 * X[:, 3]) + rng.standard_normal(n) * 0.5
    return X, (score > 0).astype(np.int64)


def interleaved_medians(runs, repeats):
    times = {name: [] for name in runs}
    for _ in range(repeats):
        for name, run in runs.items():
            start = time.perf_counter()
            run()
            times[name].append(time.perf_counter() - start)
    return {name: statistics.median(values) for name, values in times.items()}


def main():
    X, y = make_data()
    print(f"bench_tree_binner: {N:,} x {N_FEATURES} float32, 2 classes, {BINS} bins per column, "
          f"medians of {REPEATS} interleaved repeats")

    def in_processes():
        with parallel_config(backend="loky"):
            return TreeBinner(max_leaf_nodes=BINS, n_jobs=2).fit(X, y)

    with parallel_config(backend="loky"):  # start the worker processes
        TreeBinner(max_leaf_nodes=BINS, n_jobs=2).fit(X[:1000], y[:1000])
    load_before = os.getloadavg()[0]
    fits = interleaved_medians({
        "TreeBinner n_jobs=None": lambda: TreeBinner(max_leaf_nodes=BINS).fit(X, y),
        "TreeBinner n_jobs=2": lambda: TreeBinner(max_leaf_nodes=BINS, n_jobs=2).fit(X, y),
        "TreeBinner n_jobs=2, processes (loky)": in_processes,
        "KBinsDiscretizer quantile": lambda: KBinsDiscretizer(
            n_bins=BINS, encode="ordinal", strategy="quantile").fit(X),
        "KBinsDiscretizer quantile, subsample=None": lambda: KBinsDiscretizer(
            n_bins=BINS, encode="ordinal", strategy="quantile", subsample=None).fit(X),
    }, REPEATS)
    load_after = os.getloadavg()[0]
    serial = fits["TreeBinner n_jobs=None"]
    kbins = fits["KBinsDiscretizer quantile"]
    print(f"\n{'fit':44s} {'seconds':>8s} {'vs n_jobs=None':>15s} {'vs KBins quantile':>18s}")
    for name, seconds in fits.items():
        print(f"{name:44s} {seconds:8.3f} {seconds / serial:14.2f}x {seconds / kbins:17.2f}x")
    print(f"\nfit speed-up n_jobs=2 / n_jobs=None: {serial / fits['TreeBinner n_jobs=2']:.2f} "
          f"(processes: {serial / fits['TreeBinner n_jobs=2, processes (loky)']:.2f}); "
          f"1-minute load average {load_before:.2f} before, {load_after:.2f} after, "
          f"on {os.cpu_count()} CPUs")

    ours = TreeBinner(max_leaf_nodes=BINS).fit(X, y)
    peer = KBinsDiscretizer(n_bins=BINS, encode="ordinal", strategy="quantile").fit(X)
    transforms = interleaved_medians({"TreeBinner": lambda: ours.transform(X),
                                      "KBinsDiscretizer": lambda: peer.transform(X)}, REPEATS)
    print(f"\n{'transform (ordinal)':44s} {'seconds':>8s} {'vs KBins':>15s}")
    for name, seconds in transforms.items():
        print(f"{name:44s} {seconds:8.3f} {seconds / transforms['KBinsDiscretizer']:14.2f}x")


if __name__ == "__main__":
    main()
