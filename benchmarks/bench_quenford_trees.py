"""Fit and predict times of QuenfordTrees against scikit-learn's DecisionTree* on the same
data, with the same limits, measured in this run.

fit: a binary tree of depth 8 on 100,000 x 20 float32 samples (Gini with 2 and with 10
classes; squared error), ours on every core (n_threads=None) and on one, scikit-learn on one.
predict: 1,000,000 rows through each of the three trees. Goals: scikit-learn / ours >= 2 for
fit, ours / scikit-learn <= 1 for predict, on every case. The machine may be shared: the load
average is printed with each case (times taken under a load above the core count are
inflated for both sides alike, but less reliably). Peak memory is the growth of the peak
resident set size during one call, in a fresh interpreter.
"""

import os
import statistics
import time

import numpy as np

from common import peak_rss_growth_bytes

N_FIT, N_FEATURES, N_PREDICT, DEPTH = 100_000, 20, 1_000_000, 8


def make_data(n, classes, seed=0):
    """Features with a signal in a few of them; labels from a noisy score cut into `classes`
    quantiles (0 classes: the score itself, as a regression target)."""
    rng = np.random.default_rng(seed)
    X = rng.standard_normal((n, N_FEATURES), dtype=np.float32)
    score = X[:, 0] + 0.5 * X[:, 1] * X[:, 2] + np.sin(3 * X[:, 3]) + rng.standard_normal(n) * 0.5
    if classes == 0:
        return X, score.astype(np.float32)
    edges = np.quantile(score, np.linspace(0, 1, classes + 1)[1:-1])
    return X, np.digitize(score, edges).astype(np.int64)


def fit_ours(X, y, classes, n_threads=None):
    import QuenfordTrees as Q

    if classes:
        return Q.ClassificationQuenfordTree("gini", maxDepth=DEPTH).fit(X, y, n_threads=n_threads)
    return Q.RegressionQuenfordTree("squared_error", maxDepth=DEPTH).fit(X, y, n_threads=n_threads)


def fit_sklearn(X, y, classes):
    from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

    if classes:
        return DecisionTreeClassifier(max_depth=DEPTH, random_state=0).fit(X, y)
    return DecisionTreeRegressor(max_depth=DEPTH, random_state=0).fit(X, y)


def interleaved_medians(runs, repeats):
    """Median seconds of each run; repeats go round-robin so load changes hit all alike."""
    times = {name: [] for name in runs}
    for _ in range(repeats):
        for name, run in runs.items():
            start = time.perf_counter()
            run()
            times[name].append(time.perf_counter() - start)
    return {name: statistics.median(values) for name, values in times.items()}


def peak_memory(call_code, classes, fitted=False):
    """Peak RSS growth (bytes) of one call; `fitted` prepares both models and the rows to
    predict first (only then, so that a fit measured alone starts from a fresh process)."""
    setup = (
        f"import sys; sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})\n"
        "import numpy as np, bench_quenford_trees as bench, QuenfordTrees, sklearn.tree\n"
        f"X, y = bench.make_data({N_FIT}, {classes})\n"
    )
    if fitted:
        setup += (
            f"Xp = np.random.default_rng(1).standard_normal(({N_PREDICT}, {N_FEATURES}), "
            "dtype=np.float32)\n"
            f"ours = bench.fit_ours(X, y, {classes}); "
            f"peer = bench.fit_sklearn(X, y, {classes})"
        )
    return peak_rss_growth_bytes(setup, call_code)


def load():
    return f"{os.getloadavg()[0]:.1f}"


CASES = ((2, "gini, 2 classes"), (10, "gini, 10 classes"), (0, "squared error"))


def main():
    cores = os.cpu_count()
    print(
        f"bench_quenford_trees: depth-{DEPTH} binary trees, {N_FIT:,} x {N_FEATURES} float32 "
        f"for fit, {N_PREDICT:,} rows for predict; {cores} cores; medians of interleaved "
        "repeats"
    )
    print(
        f"\n{'fit':18s} {'ours ms':>8s} {'1-thread ms':>12s} {'sklearn ms':>11s} "
        f"{'sklearn/ours':>13s} {'(1 thread)':>10s} {'ours MB':>8s} {'sklearn MB':>11s} "
        f"{'load':>5s}"
    )
    Xp = np.random.default_rng(1).standard_normal((N_PREDICT, N_FEATURES), dtype=np.float32)
    predict_rows = []
    for classes, label in CASES:
        X, y = make_data(N_FIT, classes)
        times = interleaved_medians(
            {
                "ours": lambda: fit_ours(X, y, classes),
                "serial": lambda: fit_ours(X, y, classes, 1),
                "sklearn": lambda: fit_sklearn(X, y, classes),
            },
            5,
        )
        ours_mb = peak_memory(f"bench.fit_ours(X, y, {classes})", classes) / 2**20
        peer_mb = peak_memory(f"bench.fit_sklearn(X, y, {classes})", classes) / 2**20
        print(
            f"{label:18s} {times['ours'] * 1e3:8.0f} {times['serial'] * 1e3:12.0f} "
            f"{times['sklearn'] * 1e3:11.0f} {times['sklearn'] / times['ours']:12.2f}x "
            f"{times['sklearn'] / times['serial']:9.2f}x {ours_mb:8.1f} {peer_mb:11.1f} "
            f"{load():>5s}   (goal sklearn/ours >= 2, n_threads=None: {cores} threads)",
            flush=True,
        )

        ours, peer = fit_ours(X, y, classes), fit_sklearn(X, y, classes)
        if classes:
            assert (ours.predict(Xp) == peer.predict(Xp)).mean() > 0.9  # nearly the same model
        times = interleaved_medians(
            {"ours": lambda: ours.predict(Xp), "sklearn": lambda: peer.predict(Xp)}, 7
        )
        predict_rows.append((label, times, load()))

    print(
        f"\n{'predict':18s} {'ours ms':>8s} {'sklearn ms':>11s} {'ours/sklearn':>13s} {'load':>5s}"
    )
    for label, times, at_load in predict_rows:
        print(
            f"{label:18s} {times['ours'] * 1e3:8.0f} {times['sklearn'] * 1e3:11.0f} "
            f"{times['ours'] / times['sklearn']:12.2f}x {at_load:>5s}   "
            "(goal ours/sklearn <= 1, one thread)"
        )
    ours_mb = peak_memory("ours.predict(Xp)", 2, fitted=True) / 2**20
    peer_mb = peak_memory("peer.predict(Xp)", 2, fitted=True) / 2**20
    print(f"predict peak MB (2 classes): ours {ours_mb:.1f}, sklearn {peer_mb:.1f}")


if __name__ == "__main__":
    main()
