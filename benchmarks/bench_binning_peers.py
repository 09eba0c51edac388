"""TreeBinner against optbinning's BinningProcess and scikit-learn's KBinsDiscretizer on a
credit-scoring-shaped problem: 100,000 and 1,000,000 rows x 20 numeric columns (skewed amounts,
integer counts with many ties, bounded ratios, pure noise), a binary target, at most 8 bins per
column.

Each method is timed on fit + transform of the same float64 array, one process each:
- TreeBinner(max_leaf_nodes=8, min_samples_leaf=5% of the rows, encode="woe"), under its
  default criterion (gini) and under entropy, whose gain is the log-likelihood that WoE and IV
  are built on: fit, then transform (transform maps each bin to the WoE fitted on all rows, as
  BinningProcess does; fit_transform would cross-fit instead).
- BinningProcess(max_n_bins=8, min_bin_size=0.05, every variable with monotonic_trend=None),
  other settings at their defaults (CART pre-binning into at most 20 pre-bins of at least 5%,
  IV-maximising optimisation, n_jobs=None): fit, then transform(metric="woe").
- KBinsDiscretizer(n_bins=8, strategy="quantile", encode="ordinal", default subsample of
  200,000 rows): fit, then transform.

Quality is the mean information value per column, computed by information_value() below from
the codes each method's transform produced (rows sharing a code share a bin): one formula for
all three. Beside the methods, the discretizers' Train alone on the 20 columns under each
criterion (TreeBinner's settings, float32 copy included): the core's share of TreeBinner's
fit, whose ratio to BinningProcess bounds TreeBinner's. Times are medians of interleaved
repeats; 1,000,000 rows get fewer repeats because BinningProcess takes minutes there. The first
repeat's elapsed time is printed too: it holds what a process pays once for its first large
arrays (on hosts whose kernel compacts memory to back NumPy's large arrays with huge pages, a
visible share of TreeBinner's time at 1,000,000 rows; the kernel's share of the CPU time is
printed as well, since it depends on the host and on what ran before). The process's CPU time
is printed beside the elapsed time: on a machine that other work keeps busy it is the steadier
measure of the work each method does (the goal stays on elapsed time). The goal, printed for
each TreeBinner criterion: at least 20 times faster than BinningProcess with a mean IV no lower.

optbinning is a peer installed only for this benchmark: scripts/bench-peers.sh puts it in
build/bench-peers-venv and runs this file there. Without optbinning the benchmark says so and
skips.
"""

import argparse
import os
import statistics
import time
import warnings

import numpy as np
from sklearn.preprocessing import KBinsDiscretizer

from discretizers_sklearn import TreeBinner

N_FEATURES, MAX_BINS, MIN_BIN_FRACTION = 20, 8, 0.05
DEFAULT_REPEATS = {100_000: 5, 1_000_000: 3}
GOAL_SPEEDUP = 20.0


def make_data(n, seed=0):
    """20 columns shaped like an application table and a default flag drawn from a logistic
    model that is non-monotonic in some columns; columns 14-19 carry no signal."""
    rng = np.random.default_rng(seed)
    X = np.empty((n, N_FEATURES))
    X[:, 0:4] = rng.lognormal(mean=8.0, sigma=1.0, size=(n, 4))  # amounts
    X[:, 4:8] = rng.poisson(lam=[0.3, 1.0, 2.0, 6.0], size=(n, 4))  # counts, many ties
    X[:, 8:11] = rng.beta(2.0, 5.0, size=(n, 3))  # utilisation ratios
    X[:, 11:14] = rng.integers(18, 80, size=(n, 3))  # ages, durations
    X[:, 14:20] = rng.standard_normal((n, 6))  # noise
    logit = (
        -1.5
        - 0.6 * (np.log(X[:, 0]) - 8.0)
        + 0.3 * np.abs(np.log(X[:, 1]) - 8.0)
        + 0.8 * np.minimum(X[:, 4], 2)
        + 0.15 * X[:, 5]
        + 4.0 * (X[:, 8] - 0.3)
        - 20.0 * (X[:, 9] - 0.3) ** 2
        + 0.02 * (X[:, 11] - 45)
        + np.where(X[:, 12] < 25, 0.7, 0.0)
    )
    y = (rng.random(n) < 1.0 / (1.0 + np.exp(-logit))).astype(np.int64)
    return X, y


def information_value(codes, y):
    """Information value of one column's binning; rows with equal codes share a bin and y holds
    0/1 labels. IV = sum over bins of (e_i - n_i) * ln(e_i / n_i), with e_i and n_i the bin's
    shares of all events and of all non-events; swapping the two classes leaves it unchanged,
    and so does merging bins of equal event rate, so WoE codes and bin indices give the same
    value. A bin with no events or no non-events would make the sum infinite: 0.5 is added to
    both of its counts."""
    _, bins = np.unique(codes, return_inverse=True)
    bins = bins.ravel()
    events = np.bincount(bins, weights=y).astype(float)
    non_events = np.bincount(bins).astype(float) - events
    empty_cell = (events == 0) | (non_events == 0)
    events[empty_cell] += 0.5
    non_events[empty_cell] += 0.5
    e = events / events.sum()
    n = non_events / non_events.sum()
    return float(np.sum((e - n) * np.log(e / n)))


def mean_iv(codes, y):
    return float(np.mean([information_value(codes[:, j], y) for j in range(codes.shape[1])]))


def mean_bins(codes):
    return float(np.mean([np.unique(codes[:, j]).size for j in range(codes.shape[1])]))


def methods(n):
    """name -> fit-and-transform call returning the codes, for n training rows."""
    from optbinning import BinningProcess

    names = [f"x{j}" for j in range(N_FEATURES)]
    min_samples = int(np.ceil(MIN_BIN_FRACTION * n))

    def tree_binner(criterion):
        def call(X, y):
            return (
                TreeBinner(
                    criterion=criterion,
                    max_leaf_nodes=MAX_BINS,
                    min_samples_leaf=min_samples,
                    encode="woe",
                )
                .fit(X, y)
                .transform(X)
            )

        return call

    def binning_process(X, y):
        process = BinningProcess(
            names,
            max_n_bins=MAX_BINS,
            min_bin_size=MIN_BIN_FRACTION,
            binning_fit_params={name: {"monotonic_trend": None} for name in names},
        )
        return process.fit(X, y).transform(X, metric="woe")

    def kbins(X, y):
        return (
            KBinsDiscretizer(
                n_bins=MAX_BINS,
                encode="ordinal",
                strategy="quantile",
                quantile_method="averaged_inverted_cdf",
            )
            .fit(X)
            .transform(X)
        )

    return {
        "TreeBinner gini": tree_binner("gini"),
        "TreeBinner entropy": tree_binner("entropy"),
        "BinningProcess": binning_process,
        "KBinsDiscretizer": kbins,
    }


def train_alone(criterion, n):
    """The discretizers' Train on every column with TreeBinner's settings above, and nothing
    else: the part of TreeBinner's fit that the core does, which bounds its speed-up."""
    import Discretizers

    features = np.zeros(1, dtype=np.uint64)
    min_samples = int(np.ceil(MIN_BIN_FRACTION * n))

    def call(X, y):
        X32, labels = X.astype(np.float32), y.astype(np.uint64)
        for j in range(X32.shape[1]):
            Discretizers.UnivariateClassificationDiscretizer(criterion).Train(
                X32[:, j : j + 1],
                features,
                labels,
                2,
                minLeafSize=min_samples,
                minGainSplit=1e-7,
                maxDepth=0,
                maxLeafNodes=MAX_BINS,
            )

    return call


def run_size(n, repeats):
    X, y = make_data(n)
    calls = methods(n)
    bounds = {f"Train alone, {c}": train_alone(c, n) for c in ("gini", "entropy")}
    small_X, small_y = make_data(2000, seed=1)
    for call in calls.values():  # imports, solver start-up and caches outside the timing
        call(small_X, small_y)
    times = {name: [] for name in [*calls, *bounds]}
    cpu_times = {name: [] for name in times}
    sys_times = {name: [] for name in times}
    codes = {}
    load_before = os.getloadavg()[0]
    for _ in range(repeats):
        for name, call in [*calls.items(), *bounds.items()]:
            start, cpu_start, sys_start = time.perf_counter(), time.process_time(), os.times()
            result = call(X, y)
            times[name].append(time.perf_counter() - start)
            cpu_times[name].append(time.process_time() - cpu_start)
            sys_times[name].append(os.times().system - sys_start.system)
            if name in calls:
                codes[name] = np.asarray(result)
    load_after = os.getloadavg()[0]
    medians = {name: statistics.median(values) for name, values in times.items()}
    cpu = {name: statistics.median(values) for name, values in cpu_times.items()}
    kernel = {name: statistics.median(values) for name, values in sys_times.items()}
    ivs = {name: mean_iv(codes[name], y) for name in calls}
    peer, peer_iv = medians["BinningProcess"], ivs["BinningProcess"]
    print(
        f"\n{n:,} rows x {N_FEATURES} columns, event rate {y.mean():.3f}, "
        f"median of {repeats} interleaved repeat{'s' if repeats > 1 else ''}, 1-minute load "
        f"average {load_before:.2f} before and {load_after:.2f} after, on {os.cpu_count()} CPUs"
    )
    print(
        f"  {'method':<20} {'fit+transform s':>15} {'BinningProcess/this':>19} "
        f"{'CPU s':>7} {'(ratio)':>8} {'mean IV':>8} {'IV - BinningProcess':>19} "
        f"{'bins/column':>11} {'first repeat s':>14} {'kernel CPU s':>12}"
    )
    for name in calls:
        seconds = medians[name]
        print(
            f"  {name:<20} {seconds:15.3f} {peer / seconds:18.1f}x {cpu[name]:7.3f} "
            f"{cpu['BinningProcess'] / cpu[name]:7.1f}x {ivs[name]:8.4f} "
            f"{ivs[name] - peer_iv:+19.4f} {mean_bins(codes[name]):11.2f} "
            f"{times[name][0]:14.3f} {kernel[name]:12.3f}"
        )
    for name in bounds:
        print(
            f"  {name:<20} {medians[name]:15.3f} {peer / medians[name]:18.1f}x "
            f"{cpu[name]:7.3f} {cpu['BinningProcess'] / cpu[name]:7.1f}x   (the discretizers' "
            f"Train on the 20 columns, without TreeBinner: its ratio bounds TreeBinner's)"
        )
    for name in calls:
        if name.startswith("TreeBinner"):
            met = peer / medians[name] >= GOAL_SPEEDUP and ivs[name] >= peer_iv
            print(
                f"  goal for {name} (>= {GOAL_SPEEDUP:g}x faster than BinningProcess, mean IV "
                f"no lower): {'met' if met else 'NOT met'}"
            )


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, nargs="+", default=list(DEFAULT_REPEATS))
    parser.add_argument(
        "--repeats",
        type=int,
        default=None,
        help="repeats for every size (default: 5 at 100,000 rows, 3 at 1,000,000)",
    )
    args = parser.parse_args(argv)
    try:
        import optbinning
    except ImportError:
        print(
            "bench_binning_peers: skipped, optbinning is not installed in this environment "
            "(scripts/bench-peers.sh installs it in build/bench-peers-venv and runs this)"
        )
        return
    import sklearn

    print(
        f"bench_binning_peers: optbinning {optbinning.__version__}, scikit-learn "
        f"{sklearn.__version__}, at most {MAX_BINS} bins per column, bins of at least "
        f"{MIN_BIN_FRACTION:.0%} of the rows (KBins: 8 quantile bins)"
    )
    # KBins warns about and drops quantile bins that collapse on tied counts; that is its
    # ordinary behaviour on such columns, not something to report per repeat.
    warnings.filterwarnings(
        "ignore", message="Bins whose width are too small", category=UserWarning
    )
    if args.repeats is None:
        print(
            "repeats: 5 at 100,000 rows, 3 at 1,000,000 rows (BinningProcess needs about a "
            "minute per fit there)"
        )
    for n in args.rows:
        run_size(n, args.repeats or DEFAULT_REPEATS.get(n, 3))


if __name__ == "__main__":
    main()
