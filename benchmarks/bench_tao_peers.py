"""TAOTreeClassifier against the optimal-tree solvers pystreed (STreeD) and pydl8-5 (DL8.5) and
against scikit-learn's CART, on training accuracy at a fixed depth.

Small tables: five binary tables that ship inside PyPI packages (scikit-learn: breast_cancer,
diabetes with the target cut at its median, wine class 1 against the rest; statsmodels: fair,
any affair, and anes96, a vote for Dole). Each cell is a table at depth d in {2, 3, 4}, over 3
random stratified 75/25 splits. The solvers get the training rows binarized at 10 quantile
thresholds per feature (levels 1/11 .. 10/11 of the training rows, duplicates and constant
columns dropped: "x <= t" per threshold); both get the same binary matrix. CART
(DecisionTreeClassifier, max_depth=d, random_state=0) and TAO (TAOTreeClassifier, max_depth=d,
otherwise its defaults, or the settings given with --tao) see the raw features. Printed per cell:
the mean training accuracy over the splits of each method, whether every solver run proved its
tree optimal within the time limit, the share of the CART -> optimum gap TAO closes
((TAO - CART) / (best solver - CART), on the split means), and fit times (the solvers' fit on
the binary matrix; median over splits of each split's median over repeats), with TAO's time
against the fastest solver's measured in the same run. The goal: TAO's training accuracy at
least the best solver's on every cell.

Timing rows: synthetic tables (10 or 20 standard-normal features, a binary label from a
non-linear signal plus noise) at 10,000 rows, depth 4, where the solvers finish, and at 100,000
and 1,000,000 rows, depths 6-8, ours and CART only; there the solvers run at depth 6 only (the
easiest of those cells) with --large-time-limit. The goal: TAO no slower than the fastest solver
that finishes at 10,000 rows, depth 4; seconds at 100,000-1,000,000 rows, depths 6-8
(--large-tao picks the TAO columns run there).

A fit taking under 2 seconds is repeated --repeats times (median); slower ones run once. The
solvers are peers installed only for this benchmark: scripts/bench-tao-peers.sh puts them in
build/bench-tao-peers-venv and runs this file there. Without them the benchmark says so and
skips.
"""

import argparse
import ast
import os
import statistics
import time
import warnings

import numpy as np
from sklearn.model_selection import train_test_split
from sklearn.tree import DecisionTreeClassifier

from discretizers_sklearn import TAOTreeClassifier

N_THRESHOLDS = 10
SPLITS = 3
DEPTHS = (2, 3, 4)
REPEAT_BELOW_SECONDS = 2.0


def _sklearn_table(name):
    from sklearn import datasets

    if name == "breast_cancer":
        return datasets.load_breast_cancer(return_X_y=True)
    if name == "diabetes":
        X, target = datasets.load_diabetes(return_X_y=True)
        return X, (target > np.median(target)).astype(np.int64)
    if name == "wine":
        X, label = datasets.load_wine(return_X_y=True)
        return X, (label == 1).astype(np.int64)
    raise KeyError(name)


def _statsmodels_table(name):
    from statsmodels import datasets

    if name == "fair":
        frame = datasets.fair.load_pandas().data
        return frame.drop(columns="affairs").to_numpy(float), (frame["affairs"] > 0).to_numpy(int)
    if name == "anes96":
        frame = datasets.anes96.load_pandas().data
        return frame.drop(columns="vote").to_numpy(float), frame["vote"].to_numpy(int)
    raise KeyError(name)


TABLES = {
    "breast_cancer": _sklearn_table,
    "diabetes": _sklearn_table,
    "wine": _sklearn_table,
    "fair": _statsmodels_table,
    "anes96": _statsmodels_table,
}


def load_table(name):
    X, y = TABLES[name](name)
    return np.asarray(X, dtype=np.float64), np.asarray(y, dtype=np.int64)


def synthetic(n, n_features, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.standard_normal((n, n_features))
    signal = np.sin(2 * X[:, 0]) + X[:, 1] * X[:, 2] + 0.5 * X[:, 3] ** 2 - X[:, 4]
    y = (signal + 0.5 * rng.standard_normal(n) > np.median(signal)).astype(np.int64)
    return X, y


def binarize(X):
    """The solvers' view of X: one 0/1 column "x_j <= t" per distinct quantile threshold t of
    feature j (levels 1/11 .. 10/11), columns that are constant on X dropped."""
    levels = np.arange(1, N_THRESHOLDS + 1) / (N_THRESHOLDS + 1)
    columns = []
    for j in range(X.shape[1]):
        for t in np.unique(np.quantile(X[:, j], levels)):
            column = X[:, j] <= t
            if 0 < column.sum() < len(column):
                columns.append(column)
    return np.ascontiguousarray(np.column_stack(columns), dtype=np.int32)


def timed(fit, repeats):
    """(result of the last fit, median seconds): repeated only when a fit is fast."""
    start = time.perf_counter()
    result = fit()
    times = [time.perf_counter() - start]
    if times[0] < REPEAT_BELOW_SECONDS:
        for _ in range(repeats - 1):
            start = time.perf_counter()
            result = fit()
            times.append(time.perf_counter() - start)
    return result, statistics.median(times)


def fit_streed(B, y, depth, time_limit):
    """(training accuracy, proved optimal) of STreeD's tree on the binary matrix B."""
    from pystreed import STreeDClassifier

    model = STreeDClassifier(max_depth=depth, time_limit=time_limit).fit(B, y)
    if not hasattr(model, "fit_result"):  # no tree within the time limit
        return float("nan"), False
    return float(np.mean(model.predict(B) == y)), bool(model.fit_result.is_optimal())


def fit_dl85(B, y, depth, time_limit):
    from pydl85 import DL85Classifier

    model = DL85Classifier(max_depth=depth, time_limit=time_limit).fit(B, y)
    return float(np.mean(model.predict(B) == y)), not model.timeout_


SOLVERS = {"STreeD": fit_streed, "DL8.5": fit_dl85}


def fit_cart(X, y, depth):
    model = DecisionTreeClassifier(max_depth=depth, random_state=0).fit(X, y)
    return float(model.score(X, y))


def fit_tao(X, y, depth, settings):
    model = TAOTreeClassifier(max_depth=depth, **settings).fit(X, y)
    return float(model.score(X, y))


def run_cell(X_train, y_train, depth, tao_settings, solvers, time_limit, repeats):
    """{method: (training accuracy, seconds, proved optimal or None)} on one training set."""
    results = {}
    acc, seconds = timed(lambda: fit_cart(X_train, y_train, depth), repeats)
    results["CART"] = (acc, seconds, None)
    for name, settings in tao_settings.items():
        acc, seconds = timed(lambda s=settings: fit_tao(X_train, y_train, depth, s), repeats)
        results[name] = (acc, seconds, None)
    if solvers:
        B = binarize(X_train)
        for name in solvers:
            (acc, optimal), seconds = timed(
                lambda n=name: SOLVERS[n](B, y_train, depth, time_limit), repeats
            )
            results[name] = (acc, seconds, optimal)
    return results


def summarise(per_split, tao_names, solvers):
    """Means of the accuracies over the splits, medians of the times, all-proved flags."""
    methods = per_split[0].keys()
    acc = {m: float(np.mean([r[m][0] for r in per_split])) for m in methods}
    sec = {m: statistics.median(r[m][1] for r in per_split) for m in methods}
    proved = {m: all(r[m][2] for r in per_split) for m in solvers}
    best = max((acc[m] for m in solvers), default=float("nan"))
    fastest = min((sec[m] for m in solvers if proved[m]), default=float("nan"))
    return acc, sec, proved, best, fastest


def gap_closed(tao, cart, best):
    return (tao - cart) / (best - cart) if best > cart else float("nan")


def print_small(args, tao_settings):
    solvers = list(SOLVERS)
    names = list(tao_settings)
    print(
        f"\n== Small tables: training accuracy, mean over {args.splits} splits (75% train); "
        f"solvers on {N_THRESHOLDS} quantile thresholds per feature, time limit "
        f"{args.time_limit:g} s; times: median over splits of the median of {args.repeats} "
        f"repeats (fits under {REPEAT_BELOW_SECONDS:g} s)"
    )
    for name, settings in tao_settings.items():
        print(f"  {name}: TAOTreeClassifier(max_depth=d, {settings})")
    head = (
        f"  {'table':<13} {'rows':>5} {'bin':>4} {'d':>1} {'CART':>6} "
        + " ".join(f"{n:>{max(len(n), 6)}}" for n in names)
        + " "
        + " ".join(f"{s:>7}" for s in solvers)
        + " "
        + " ".join(f"{'gap ' + n:>{max(len(n) + 4, 8)}}" for n in names)
        + f" {'CART s':>7} "
        + " ".join(f"{n + ' s':>{max(len(n) + 2, 8)}}" for n in names)
        + " "
        + " ".join(f"{s + ' s':>9}" for s in solvers)
        + " "
        + " ".join(f"{n + '/fastest':>{max(len(n) + 8, 9)}}" for n in names)
    )
    print(head)
    gaps = {n: [] for n in names}
    met = {n: 0 for n in names}
    cells = 0
    for table in args.tables:
        X, y = load_table(table)
        for depth in args.depths:
            per_split = []
            for split in range(args.splits):
                X_train, _, y_train, _ = train_test_split(
                    X, y, test_size=0.25, stratify=y, random_state=split
                )
                per_split.append(
                    run_cell(
                        X_train,
                        y_train,
                        depth,
                        tao_settings,
                        solvers,
                        args.time_limit,
                        args.repeats,
                    )
                )
            n_bin = binarize(X_train).shape[1]
            acc, sec, proved, best, fastest = summarise(per_split, names, solvers)
            cells += 1
            line = f"  {table:<13} {len(X_train):>5} {n_bin:>4} {depth:>1} {acc['CART']:.4f} "
            line += " ".join(f"{acc[n]:>{max(len(n), 6)}.4f}" for n in names) + " "
            line += " ".join(f"{acc[s]:.4f}{'' if proved[s] else 'T':<1}" for s in solvers) + " "
            for n in names:
                gap = gap_closed(acc[n], acc["CART"], best)
                if not np.isnan(gap):
                    gaps[n].append(gap)
                met[n] += acc[n] >= best
                line += f"{gap:>{max(len(n) + 4, 8)}.0%} "
            line += f"{sec['CART']:7.3f} "
            line += " ".join(f"{sec[n]:>{max(len(n) + 2, 8)}.3f}" for n in names) + " "
            line += " ".join(f"{sec[s]:9.3f}" for s in solvers) + " "
            line += " ".join(f"{sec[n] / fastest:>{max(len(n) + 8, 9)}.4f}" for n in names)
            print(line, flush=True)
    print(
        "  (T: a solver run hit the time limit on some split, so its tree is not proved "
        "optimal; gap: the share of the CART -> best-solver gap closed; fastest: the "
        "fastest solver that proved every split optimal)"
    )
    for n in names:
        print(
            f"  {n}: mean gap closed {np.mean(gaps[n]) if gaps[n] else float('nan'):.0%} over "
            f"the {len(gaps[n])} cells with a gap; training accuracy >= the best solver's on "
            f"{met[n]} of {cells} cells (goal: all)"
        )


def print_timing(args, tao_settings):
    names = list(tao_settings)
    print(
        f"\n== Synthetic tables: training accuracy and fit seconds (the solvers with time "
        f"limits: {args.time_limit:g} s at 10,000 rows, {args.large_time_limit:g} s beyond, "
        f"and only at depth 6 there)"
    )
    print(
        f"  {'rows':>9} {'feat':>4} {'d':>1} {'method':<12} {'train acc':>9} {'seconds':>8} "
        f"{'proved':>6}"
    )
    cases = [(10_000, 10, 4, args.time_limit)]
    if args.large:
        cases += [(n, 20, d, args.large_time_limit) for n in args.large_rows for d in (6, 7, 8)]
    large_settings = {
        n: v for n, v in tao_settings.items() if args.large_tao is None or n in args.large_tao
    }
    for n, n_features, depth, limit in cases:
        X, y = synthetic(n, n_features)
        solvers = list(SOLVERS) if depth <= 6 and limit > 0 else []
        settings = tao_settings if n <= 10_000 else large_settings
        results = run_cell(X, y, depth, settings, solvers, limit, args.repeats)
        fastest = min(
            (s for s in solvers if results[s][2]), key=lambda s: results[s][1], default=None
        )
        for method, (acc, seconds, optimal) in results.items():
            proved = "" if optimal is None else ("yes" if optimal else "no")
            print(
                f"  {n:>9,} {n_features:>4} {depth:>1} {method:<12} {acc:9.4f} {seconds:8.2f} "
                f"{proved:>6}",
                flush=True,
            )
        for name in [n for n in names if n in settings]:
            if fastest is not None:
                print(
                    f"  {'':>9} {'':>4} {'':>1} {name} / {fastest} (fastest proved): "
                    f"{results[name][1] / results[fastest][1]:.4f}x time, training accuracy "
                    f"{results[name][0] - results[fastest][0]:+.4f}"
                )
            elif solvers:
                print(
                    f"  {'':>9} {'':>4} {'':>1} no solver proved its tree optimal within "
                    f"{limit:g} s; {name} took {results[name][1]:.2f} s"
                )


def parse_tao(specs):
    """ "NAME:key=value;key=value" ... -> {NAME: settings}; today's defaults as "TAO"."""
    settings = {"TAO": {}}
    for spec in specs:
        name, _, rest = spec.partition(":")
        pairs = [p.split("=", 1) for p in rest.split(";") if p]
        settings[name] = {k.strip(): ast.literal_eval(v.strip()) for k, v in pairs}
    return settings


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tables", nargs="+", default=list(TABLES), choices=list(TABLES))
    parser.add_argument("--depths", type=int, nargs="+", default=list(DEPTHS))
    parser.add_argument("--splits", type=int, default=SPLITS)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument(
        "--time-limit",
        type=float,
        default=120.0,
        help="the solvers' time limit per fit on the small tables and at 10,000 rows (seconds)",
    )
    parser.add_argument(
        "--large-time-limit",
        type=float,
        default=60.0,
        help="the solvers' time limit at 100,000 rows and more; 0 skips them",
    )
    parser.add_argument("--large-rows", type=int, nargs="+", default=[100_000, 1_000_000])
    parser.add_argument("--no-large", dest="large", action="store_false")
    parser.add_argument(
        "--large-tao",
        nargs="+",
        default=None,
        help="the TAO columns (names given with --tao, or TAO) run at 100,000 rows and more "
        "(default: all)",
    )
    parser.add_argument("--no-small", dest="small", action="store_false")
    parser.add_argument("--no-timing", dest="timing", action="store_false")
    parser.add_argument(
        "--tao",
        action="append",
        default=[],
        help='another TAO column, "NAME:key=value;key=value" with '
        "TAOTreeClassifier settings as Python literals, e.g. "
        "\"x8:n_init=8;init='mixed'\"",
    )
    args = parser.parse_args(argv)
    try:
        import pydl85
        import pystreed
        import statsmodels
    except ImportError as error:
        print(
            f"bench_tao_peers: skipped, {error.name} is not installed in this environment "
            f"(scripts/bench-tao-peers.sh installs the solvers in build/bench-tao-peers-venv "
            f"and runs this)"
        )
        return
    from importlib.metadata import version

    import sklearn

    warnings.filterwarnings("ignore", category=UserWarning)
    warnings.filterwarnings("ignore", category=FutureWarning)
    tao_settings = parse_tao(args.tao)
    print(
        f"bench_tao_peers: pystreed {version('pystreed')}, pydl8.5 {version('pydl8.5')}, "
        f"scikit-learn {sklearn.__version__}, statsmodels {statsmodels.__version__}; "
        f"{os.cpu_count()} CPUs, 1-minute load average {os.getloadavg()[0]:.2f}"
    )
    del pydl85, pystreed
    if args.small:
        print_small(args, tao_settings)
    if args.timing:
        print_timing(args, tao_settings)
    print(f"\n1-minute load average at the end: {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
