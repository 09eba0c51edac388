"""Scorecard against optbinning's Scorecard on the credit-scoring-shaped problem of
bench_binning_peers.py: 100,000 and 1,000,000 rows x 20 numeric columns (skewed amounts,
integer counts with many ties, bounded ratios, pure noise), a binary target whose event (1) is
the default.

The rows are split once, 70% for training and 30% for scoring, stratified on the target; every
method fits on the same training rows and scores the same test rows, both given as one pandas
DataFrame (optbinning's Scorecard takes nothing else). Each is timed on fit + scoring of the
test rows, one process for all:
- Scorecard() with its defaults (at most 16 bins of at least 5% of the rows, the event rate
  monotone or with one peak or valley, whichever has the best BIC; the logistic regression
  solved by Newton's method), then points(X_test);
- Scorecard(TreeBinner(max_leaf_nodes=8, min_samples_leaf=0.05, monotonic_trend="auto")):
  the peer's bin limits (8 bins of at least 5%) with a monotone event rate;
- the same 8 bins of at least 5% with monotonic_trend=None: the tree's bins as they are, free
  to follow a peaked event rate, which optbinning's "auto" trend may choose too;
- optbinning's Scorecard(BinningProcess(max_n_bins=8, min_bin_size=0.05), estimator=
  LogisticRegression(), scaling_method="pdo_odds", scaling_method_params={"pdo": 20,
  "odds": 50, "scorecard_points": 600}), BinningProcess's other settings at their defaults
  (every variable under monotonic_trend="auto"), then score(X_test).
All four use the same scaling (600 points at odds 50:1 of non-event to event, 20 points to
double the odds), so a higher score is a lower risk in each of them.

Quality is measured on the test rows from the scores alone, by one formula for all: the AUC
of the scores against "not an event" (the probability that a random non-event outscores a
random event, ties counted half), and the KS statistic, the largest gap F_event(s) -
F_non_event(s) between the score distributions of events and non-events (events should pile
up at low scores; a scorecard of the wrong direction would show a KS near 0 or below). The
bins per variable are the distinct WoE values each fitted binning gives the test rows (outside
the timing). Beside the methods, the logistic regression alone on the default Scorecard's WoE
columns: a share of the fit that no speed of the binning removes, so its ratio to the peer
bounds that of every scorecard fitting such a model. Times are medians of interleaved repeats,
fewer at 1,000,000 rows where optbinning takes half a minute or more per fit; the first
repeat's elapsed time and the process's CPU time are printed beside them (on a machine that
other work keeps busy the CPU time is the steadier measure of the work done; the goal stays on
elapsed time). The goal, printed for each of ours: at least 20 times faster than optbinning's
Scorecard, with AUC and KS no lower.

BLAS threads: both logistic regressions spend their time in BLAS calls on a (rows x 20) matrix.
On a host whose cores other processes keep busy, OpenBLAS's worker threads wait on each other
and such a fit gets several times slower than on one thread; by default the benchmark runs every
method with one BLAS thread (--blas-threads 0 keeps the libraries' own setting). The header
says which.

optbinning is a peer installed only for benchmarks: `scripts/bench-peers.sh
bench_scorecard_peers.py` puts it in build/bench-peers-venv and runs this file there. Without
optbinning the benchmark says so and skips.
"""

import argparse
import os
import statistics
import time
import warnings

import numpy as np
import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.metrics import roc_auc_score
from sklearn.model_selection import train_test_split

from bench_binning_peers import GOAL_SPEEDUP, MAX_BINS, MIN_BIN_FRACTION, N_FEATURES, make_data
from discretizers_sklearn import Scorecard, TreeBinner

DEFAULT_REPEATS = {100_000: 5, 1_000_000: 3}
TEST_FRACTION = 0.3
PDO, ODDS, BASE_POINTS = 20, 50, 600
PEER = "optbinning Scorecard"


def split(n, seed=0):
    """(X_train, y_train, X_test, y_test): the same stratified train/test rows for every
    method, X as DataFrames."""
    X, y = make_data(n, seed=seed)
    names = [f"x{j}" for j in range(N_FEATURES)]
    X_train, X_test, y_train, y_test = train_test_split(
        X, y, test_size=TEST_FRACTION, stratify=y, random_state=seed
    )
    return (
        pd.DataFrame(X_train, columns=names),
        y_train,
        pd.DataFrame(X_test, columns=names),
        y_test,
    )


def auc(score, y):
    """P(a random non-event outscores a random event), ties half: higher score, lower risk."""
    return float(roc_auc_score(y == 0, score))


def ks_statistic(score, y):
    """max over s of F_event(s) - F_non_event(s), both evaluated at every distinct score so
    that tied scores move together. Signed: a scorecard that ranks risk the wrong way round
    gets a value near 0 or negative, not the same value as the right one."""
    events, non_events = np.sort(score[y == 1]), np.sort(score[y == 0])
    grid = np.unique(score)
    f_events = np.searchsorted(events, grid, side="right") / events.size
    f_non_events = np.searchsorted(non_events, grid, side="right") / non_events.size
    return float(np.max(f_events - f_non_events))


def methods():
    """name -> (fit-and-score call returning (test scores, fitted card), binned test WoE of a
    fitted card)."""
    from optbinning import BinningProcess, Scorecard as PeerScorecard

    def ours(binner):
        def call(X_train, y_train, X_test):
            card = Scorecard(binner, base_points=BASE_POINTS, base_odds=ODDS, pdo=PDO)
            card.fit(X_train, y_train)
            return card.points(X_test), card

        return call

    def peer(X_train, y_train, X_test):
        process = BinningProcess(
            list(X_train.columns), max_n_bins=MAX_BINS, min_bin_size=MIN_BIN_FRACTION
        )
        card = PeerScorecard(
            process,
            estimator=LogisticRegression(),
            scaling_method="pdo_odds",
            scaling_method_params={"pdo": PDO, "odds": ODDS, "scorecard_points": BASE_POINTS},
        )
        card.fit(X_train, y_train)
        return card.score(X_test), card

    def our_woe(card, X):
        return np.asarray(card.binner_.transform(X))

    def peer_woe(card, X):
        return card.binning_process_.transform(X, metric="woe").to_numpy()

    def eight_bins(trend):
        return TreeBinner(
            max_leaf_nodes=MAX_BINS, min_samples_leaf=MIN_BIN_FRACTION, monotonic_trend=trend
        )

    return {
        "Scorecard()": (ours(None), our_woe),
        "Scorecard 8 bins auto": (ours(eight_bins("auto")), our_woe),
        "Scorecard 8 bins free": (ours(eight_bins(None)), our_woe),
        PEER: (peer, peer_woe),
    }


def mean_bins(woe):
    return float(np.mean([np.unique(woe[:, j]).size for j in range(woe.shape[1])]))


def logistic_alone(X_train, y_train):
    """The default Scorecard's logistic regression on its WoE columns of the training rows
    (computed here, outside the timing), and nothing else: both scorecards fit such a model
    on (rows x 20) WoE columns, so its time bounds what a faster binning can gain."""
    woe = np.asarray(Scorecard().fit(X_train, y_train).binner_.transform(X_train), dtype=np.float64)

    def call():
        LogisticRegression(max_iter=1000).fit(woe, y_train)

    return call


def run_size(n, repeats):
    X_train, y_train, X_test, y_test = split(n)
    calls = methods()
    bounds = {"LogisticRegression alone": logistic_alone(X_train, y_train)}
    small = split(2000, seed=1)
    for call, _ in calls.values():  # imports, solver start-up and caches outside the timing
        call(*small[:3])
    times = {name: [] for name in [*calls, *bounds]}
    cpu_times = {name: [] for name in times}
    results = {}
    load_before = os.getloadavg()[0]
    for _ in range(repeats):
        for name, (call, _) in calls.items():
            start, cpu_start = time.perf_counter(), time.process_time()
            score, card = call(X_train, y_train, X_test)
            times[name].append(time.perf_counter() - start)
            cpu_times[name].append(time.process_time() - cpu_start)
            results[name] = (np.asarray(score, dtype=np.float64), card)
        for name, call in bounds.items():
            start, cpu_start = time.perf_counter(), time.process_time()
            call()
            times[name].append(time.perf_counter() - start)
            cpu_times[name].append(time.process_time() - cpu_start)
    load_after = os.getloadavg()[0]
    medians = {name: statistics.median(values) for name, values in times.items()}
    cpu = {name: statistics.median(values) for name, values in cpu_times.items()}
    aucs = {name: auc(score, y_test) for name, (score, _) in results.items()}
    kss = {name: ks_statistic(score, y_test) for name, (score, _) in results.items()}
    bins = {name: mean_bins(calls[name][1](card, X_test)) for name, (_, card) in results.items()}
    for name, (score, _) in results.items():
        if not np.isfinite(score).all():
            print(
                f"  warning: {name} gave {np.count_nonzero(~np.isfinite(score))} scores that "
                f"are not finite"
            )
    peer = medians[PEER]
    print(
        f"\n{n:,} rows x {N_FEATURES} columns, event rate {y_train.mean():.3f}; fit on "
        f"{len(y_train):,} rows, scored on {len(y_test):,}; median of {repeats} interleaved "
        f"repeat{'s' if repeats > 1 else ''}, 1-minute load average {load_before:.2f} before "
        f"and {load_after:.2f} after, on {os.cpu_count()} CPUs"
    )
    print(
        f"  {'method':<24} {'fit+score s':>11} {'peer/this':>9} {'CPU s':>7} {'(ratio)':>8} "
        f"{'AUC':>7} {'AUC-peer':>9} {'KS':>7} {'KS-peer':>9} {'bins/var':>8} "
        f"{'first repeat s':>14}"
    )
    for name in calls:
        print(
            f"  {name:<24} {medians[name]:11.3f} {peer / medians[name]:8.1f}x "
            f"{cpu[name]:7.3f} {cpu[PEER] / cpu[name]:7.1f}x {aucs[name]:7.4f} "
            f"{aucs[name] - aucs[PEER]:+9.5f} {kss[name]:7.4f} {kss[name] - kss[PEER]:+9.5f} "
            f"{bins[name]:8.2f} {times[name][0]:14.3f}"
        )
    for name in bounds:
        print(
            f"  {name:<24} {medians[name]:11.3f} {peer / medians[name]:8.1f}x "
            f"{cpu[name]:7.3f} {cpu[PEER] / cpu[name]:7.1f}x   (the default Scorecard's "
            f"logistic fit alone, on its WoE columns: its ratio bounds every scorecard's)"
        )
    for name in calls:
        if name == PEER:
            continue
        met = (
            peer / medians[name] >= GOAL_SPEEDUP
            and aucs[name] >= aucs[PEER]
            and kss[name] >= kss[PEER]
        )
        print(
            f"  goal for {name} (>= {GOAL_SPEEDUP:g}x faster than {PEER}, AUC and KS no "
            f"lower): {'met' if met else 'NOT met'}"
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
    parser.add_argument(
        "--blas-threads",
        type=int,
        default=1,
        help="BLAS threads for every method (default 1; 0 keeps the libraries' own setting)",
    )
    args = parser.parse_args(argv)
    try:
        import optbinning
    except ImportError:
        print(
            "bench_scorecard_peers: skipped, optbinning is not installed in this environment "
            "(scripts/bench-peers.sh bench_scorecard_peers.py installs it in "
            "build/bench-peers-venv and runs this)"
        )
        return
    import sklearn
    from threadpoolctl import threadpool_info, threadpool_limits

    if args.blas_threads > 0:
        threadpool_limits(limits=args.blas_threads, user_api="blas")
    blas = sorted({info["num_threads"] for info in threadpool_info() if info["user_api"] == "blas"})
    own = "" if args.blas_threads > 0 else " (the libraries' own setting)"
    print(
        f"bench_scorecard_peers: optbinning {optbinning.__version__}, scikit-learn "
        f"{sklearn.__version__}; {BASE_POINTS} points at odds {ODDS}:1, {PDO} points to "
        f"double the odds; {1 - TEST_FRACTION:.0%}/{TEST_FRACTION:.0%} stratified train/test "
        f"split; BLAS threads {'/'.join(map(str, blas))}"
        f"{own}"
    )
    if args.repeats is None:
        print(
            "repeats: 5 at 100,000 rows, 3 at 1,000,000 rows (optbinning's Scorecard takes "
            "half a minute or more per fit there)"
        )
    # optbinning's LogisticRegression() keeps scikit-learn's default max_iter=100; a warning
    # that a fit stopped early would repeat every run, so warnings are gathered and each
    # distinct one printed once, with its count.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        for n in args.rows:
            run_size(n, args.repeats or DEFAULT_REPEATS.get(n, 3))
    counts = {}
    for w in caught:
        key = (w.category.__name__, str(w.message).splitlines()[0])
        counts[key] = counts.get(key, 0) + 1
    for (category, message), count in counts.items():
        print(f"{category} x{count} during the runs: {message}")


if __name__ == "__main__":
    main()
