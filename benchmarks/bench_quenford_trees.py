"""Fit and predict times of QuenfordTrees against scikit-learn's DecisionTree* on the same
data, with the same limits, measured in this run.

fit: a binary tree of depth 8 on 100,000 x 20 float32 samples (Gini with 2 and with 10
classes; squared error). predict: 1,000,000 rows through the 2-class tree. Targets: fit at least
as fast as scikit-learn (ratio <= 1), predict within 1.5x. Peak memory is the growth of the
peak resident set size during one call, in a fresh interpreter.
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


def fit_ours(X, y, classes):
    import QuenfordTrees as Q

    if classes:
        return Q.ClassificationQuenfordTree("gini", maxDepth=DEPTH).fit(X, y)
    return Q.RegressionQuenfordTree("squared_error", maxDepth=DEPTH).fit(X, y)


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
    setup = (f"import sys; sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})\n"
             "import numpy as np, bench_quenford_trees as bench, QuenfordTrees, sklearn.tree\n"
             f"X, y = bench.make_data({N_FIT}, {classes})\n")
    if fitted:
        setup += (f"Xp = np.random.default_rng(1).standard_normal(({N_PREDICT}, {N_FEATURES}), "
                  "dtype=np.float32)\n"
                  f"ours = bench.fit_ours(X, y, {classes}); "
                  f"peer = bench.fit_sklearn(X, y, {classes})")
    return peak_rss_growth_bytes(setup, call_code)


def main():
    print(f"bench_quenford_trees: depth-{DEPTH} binary trees, {N_FIT:,} x {N_FEATURES} float32 "
          "for fit, medians of interleaved repeats")
    print(f"\n{'case':28s} {'ours ms':>9s} {'sklearn ms':>11s} {'ratio':>7s} "
          f"{'ours peak MB':>13s} {'sklearn peak MB':>16s}")
    for classes, label in ((2, "fit gini, 2 classes"), (10, "fit gini, 10 classes"),
                           (0, "fit squared error")):
        X, y = make_data(N_FIT, classes)
        times = interleaved_medians({"ours": lambda: fit_ours(X, y, classes),
                                     "sklearn": lambda: fit_sklearn(X, y, classes)}, 5)
        ours_mb = peak_memory(f"bench.fit_ours(X, y, {classes})", classes) / 2**20
        peer_mb = peak_memory(f"bench.fit_sklearn(X, y, {classes})", classes) / 2**20
        print(f"{label:28s} {times['ours'] * 1e3:9.1f} {times['sklearn'] * 1e3:11.1f} "
              f"{times['ours'] / times['sklearn']:6.2f}x {ours_mb:13.1f} {peer_mb:16.1f}"
              "   (target ratio <= 1)")

    X, y = make_data(N_FIT, 2)
    ours, peer = fit_ours(X, y, 2), fit_sklearn(X, y, 2)
    Xp = np.random.default_rng(1).standard_normal((N_PREDICT, N_FEATURES), dtype=np.float32)
    assert (ours.predict(Xp) == peer.predict(Xp)).mean() > 0.9  # the same model, nearly
    times = interleaved_medians({"ours": lambda: ours.predict(Xp),
                                 "sklearn": lambda: peer.predict(Xp)}, 7)
    ours_mb = peak_memory("ours.predict(Xp)", 2, fitted=True) / 2**20
    peer_mb = peak_memory("peer.predict(Xp)", 2, fitted=True) / 2**20
    print(f"{'predict 1,000,000 rows':28s} {times['ours'] * 1e3:9.1f} "
          f"{times['sklearn'] * 1e3:11.1f} {times['ours'] / times['sklearn']:6.2f}x "
          f"{ours_mb:13.1f} {peer_mb:16.1f}   (target ratio <= 1.5)")


if __name__ == "__main__":
    main()
