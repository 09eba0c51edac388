"""TreeBinner.fit on 1,000,000 x 20 float32 rows (two classes, at most 8 bins per column) with
n_jobs=2 (joblib threads, the default, and joblib processes) against n_jobs=None (one thread)
and against scikit-learn's KBinsDiscretizer(strategy="quantile", n_bins=8), with its default
subsample of 200,000 rows and with subsample=None, all measured in this run; then transform of
the same rows. Medians of interleaved repeats; the process pool is started before the timing.
Prints the n_jobs=2 / n_jobs=None speed-up and the load average around the timing (other work
on the machine shrinks the speed-up).

Beside them, the discretizers' Train alone on the same 20 columns (what each fit job calls), in
one thread and in two: the serial fit's share spent outside Train is what n_jobs cannot split
as well, and Train's own two-thread speed-up bounds the fit's. Minima are printed beside the
medians: on a busy machine the least disturbed repeat is the steadier figure.
"""

import os
import statistics
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
from joblib import parallel_config
from sklearn.preprocessing import KBinsDiscretizer

import Discretizers
from discretizers_sklearn import TreeBinner

N, N_FEATURES, BINS, REPEATS = 1_000_000, 20, 8, 5


def make_data(n=N, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.standard_normal((n, N_FEATURES), dtype=np.float32)
    score = X[:, 0] + 0.5 * X[:, 1] * X[:, 2] + np.sin(3 * X[:, 3]) + rng.standard_normal(n) * 0.5
    return X, (score > 0).astype(np.int64)


def interleaved_times(runs, repeats):
    """name -> the elapsed times of its repeats, the runs interleaved."""
    times = {name: [] for name in runs}
    for _ in range(repeats):
        for name, run in runs.items():
            start = time.perf_counter()
            run()
            times[name].append(time.perf_counter() - start)
    return times


def interleaved_medians(runs, repeats):
    return {
        name: statistics.median(values) for name, values in interleaved_times(runs, repeats).items()
    }


def train_columns(X, y, n_threads):
    """Trains one discretizer per column as TreeBinner's default fit does (gini, BINS bins),
    in n_threads threads, and nothing else."""
    labels = y.astype(np.uint64)
    features = np.zeros(1, dtype=np.uint64)

    def train(j):
        d = Discretizers.UnivariateClassificationDiscretizer("gini")
        d.Train(
            X[:, j : j + 1],
            features,
            labels,
            2,
            minLeafSize=1,
            minGainSplit=1e-7,
            maxDepth=0,
            maxLeafNodes=BINS,
        )

    if n_threads == 1:
        for j in range(X.shape[1]):
            train(j)
        return
    with ThreadPoolExecutor(n_threads) as pool:
        list(pool.map(train, range(X.shape[1])))


def main():
    X, y = make_data()
    print(
        f"bench_tree_binner: {N:,} x {N_FEATURES} float32, 2 classes, {BINS} bins per column, "
        f"medians of {REPEATS} interleaved repeats"
    )

    def in_processes():
        with parallel_config(backend="loky"):
            return TreeBinner(max_leaf_nodes=BINS, n_jobs=2).fit(X, y)

    with parallel_config(backend="loky"):  # start the worker processes
        TreeBinner(max_leaf_nodes=BINS, n_jobs=2).fit(X[:1000], y[:1000])
    load_before = os.getloadavg()[0]
    times = interleaved_times(
        {
            "TreeBinner n_jobs=None": lambda: TreeBinner(max_leaf_nodes=BINS).fit(X, y),
            "TreeBinner n_jobs=2": lambda: TreeBinner(max_leaf_nodes=BINS, n_jobs=2).fit(X, y),
            "TreeBinner n_jobs=2, processes (loky)": in_processes,
            "KBinsDiscretizer quantile": lambda: KBinsDiscretizer(
                n_bins=BINS, encode="ordinal", strategy="quantile"
            ).fit(X),
            "KBinsDiscretizer quantile, subsample=None": lambda: KBinsDiscretizer(
                n_bins=BINS, encode="ordinal", strategy="quantile", subsample=None
            ).fit(X),
            "Discretizers Train alone, 1 thread": lambda: train_columns(X, y, 1),
            "Discretizers Train alone, 2 threads": lambda: train_columns(X, y, 2),
        },
        REPEATS,
    )
    load_after = os.getloadavg()[0]
    fits = {name: statistics.median(values) for name, values in times.items()}
    least = {name: min(values) for name, values in times.items()}
    serial = fits["TreeBinner n_jobs=None"]
    kbins = fits["KBinsDiscretizer quantile"]
    print(
        f"\n{'fit':44s} {'seconds':>8s} {'minimum':>8s} {'vs n_jobs=None':>15s} "
        f"{'vs KBins quantile':>18s}"
    )
    for name, seconds in fits.items():
        print(
            f"{name:44s} {seconds:8.3f} {least[name]:8.3f} {seconds / serial:14.2f}x "
            f"{seconds / kbins:17.2f}x"
        )

    def speed_up(one, two):
        return f"{fits[one] / fits[two]:.2f} (minima {least[one] / least[two]:.2f})"

    print(
        f"\nfit speed-up n_jobs=2 / n_jobs=None: "
        f"{speed_up('TreeBinner n_jobs=None', 'TreeBinner n_jobs=2')}, processes: "
        f"{speed_up('TreeBinner n_jobs=None', 'TreeBinner n_jobs=2, processes (loky)')}; "
        f"Train alone, 2 threads / 1 thread: "
        f"{speed_up('Discretizers Train alone, 1 thread', 'Discretizers Train alone, 2 threads')}"
        f"; share of the serial fit outside Train: "
        f"{1 - fits['Discretizers Train alone, 1 thread'] / serial:.0%}; "
        f"1-minute load average {load_before:.2f} before, {load_after:.2f} after, "
        f"on {os.cpu_count()} CPUs"
    )

    ours = TreeBinner(max_leaf_nodes=BINS).fit(X, y)
    peer = KBinsDiscretizer(n_bins=BINS, encode="ordinal", strategy="quantile").fit(X)
    transforms = interleaved_medians(
        {"TreeBinner": lambda: ours.transform(X), "KBinsDiscretizer": lambda: peer.transform(X)},
        REPEATS,
    )
    print(f"\n{'transform (ordinal)':44s} {'seconds':>8s} {'vs KBins':>15s}")
    for name, seconds in transforms.items():
        print(f"{name:44s} {seconds:8.3f} {seconds / transforms['KBinsDiscretizer']:14.2f}x")


if __name__ == "__main__":
    main()
