"""The estimators shared between threads: a fitted estimator used from 8 threads at once gives
the serial results, and a fit racing with readers on the same object leaves each reader the
results of one whole fit, never a mix of two."""

import threading

import numpy as np
import pandas as pd
import pytest
import scipy.sparse as sp

from discretizers_sklearn import TAOTreeClassifier, TAOTreeRegressor, TreeBinner

N_THREADS = 8


def _frame(seed, n=400, categories="abcdef"):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=n)
    x[rng.random(n) < 0.05] = np.nan
    c = rng.choice(list(categories), size=n)
    z = rng.integers(0, 4, size=n).astype(np.float64)
    return pd.DataFrame({"x": x, "c": pd.Series(c, dtype=object), "z": z}), rng


def _binary(seed):
    X, rng = _frame(seed)
    y = (np.nan_to_num(X["x"]) + (X["c"] == "b") + rng.normal(scale=0.5, size=len(X))) > 0.3
    return X, y.astype(int).to_numpy()


def _three_classes(seed):
    X, rng = _frame(seed, categories="pqr")
    y = np.digitize(np.nan_to_num(X["x"]) + rng.normal(scale=0.3, size=len(X)), [-0.5, 0.5])
    return X, y


def _continuous(seed):
    X, rng = _frame(seed)
    return X, np.nan_to_num(X["x"]) * 3 + X["z"] + rng.normal(size=len(X))


def _numeric(data):
    X, y = data
    return X[["x", "z"]].to_numpy(), y


# name: (estimator factory, training data, other training data of another shape of result,
# the reading methods)
BINNER_READS = ("transform", "binning_table x", "binning_table c", "get_feature_names_out")
CASES = {
    **{
        f"TreeBinner {encode}": (
            lambda encode=encode: TreeBinner(encode=encode),
            _binary(0),
            _binary(1),
            BINNER_READS,
        )
        for encode in ("ordinal", "onehot", "onehot-dense", "mean", "woe")
    },
    "TreeBinner mean, three classes": (
        lambda: TreeBinner(encode="mean", max_leaf_nodes=4),
        _three_classes(0),
        _binary(2),
        BINNER_READS,
    ),
    "TreeBinner mean, regression": (
        lambda: TreeBinner(encode="mean"),
        _continuous(0),
        _binary(3),
        BINNER_READS,
    ),
    "TAOTreeClassifier": (
        lambda: TAOTreeClassifier(max_depth=3, max_iter=2),
        _numeric(_binary(0)),
        _numeric(_three_classes(1)),
        ("predict", "predict_proba", "apply"),
    ),
    "TAOTreeRegressor": (
        lambda: TAOTreeRegressor(max_depth=3, max_iter=2),
        _numeric(_continuous(0)),
        _numeric(_continuous(1)),
        ("predict", "apply"),
    ),
}


def _read(est, method, X):
    if method.startswith("binning_table"):
        return est.binning_table(method.split()[1])
    if method == "get_feature_names_out":
        return est.get_feature_names_out()
    return getattr(est, method)(X)


def _same(a, b):
    if isinstance(a, pd.DataFrame):
        return a.equals(b)
    if sp.issparse(a):
        return sp.issparse(b) and a.shape == b.shape and (a != b).nnz == 0
    a, b = np.asarray(a), np.asarray(b)
    return (
        a.shape == b.shape
        and a.dtype == b.dtype
        and np.array_equal(a, b, equal_nan=a.dtype.kind == "f")
    )


def _in_threads(work):
    """Runs work(i) in N_THREADS threads started together; the exceptions they raised."""
    barrier = threading.Barrier(N_THREADS)
    errors = []

    def run(i):
        try:
            barrier.wait()
            work(i)
        except BaseException as error:  # noqa: BLE001  reported by the test
            errors.append(error)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(N_THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return errors


@pytest.mark.parametrize("case", CASES)
def test_fitted_estimator_read_from_threads_gives_the_serial_results(case):
    make, (X, y), _, reads = CASES[case]
    est = make().fit(X, y)
    serial = {m: _read(est, m, X) for m in reads}
    mismatches = []

    def work(i):
        for round_ in range(3):
            for m in reads[i % len(reads) :] + reads[: i % len(reads)]:
                if not _same(_read(est, m, X), serial[m]):
                    mismatches.append((i, round_, m))

    assert _in_threads(work) == []
    assert mismatches == []


@pytest.mark.parametrize("case", CASES)
def test_fit_racing_with_readers_gives_the_results_of_one_fit(case):
    make, (Xa, ya), (Xb, yb), reads = CASES[case]
    # The readers read rows both fits can take: the first training set's.
    expected = [{m: _read(make().fit(X, y), m, Xa) for m in reads} for X, y in ((Xa, ya), (Xb, yb))]
    est = make().fit(Xa, ya)
    stop = threading.Event()
    mixed = []

    def work(i):
        if i == 0:
            for k in range(6):
                X, y = ((Xb, yb), (Xa, ya))[k % 2]
                est.fit(X, y)
            stop.set()
            return
        while not stop.is_set():
            for m in reads:
                out = _read(est, m, Xa)
                if not any(_same(out, e[m]) for e in expected):
                    mixed.append((i, m))

    assert _in_threads(work) == []
    assert mixed == []
    # The last fit was on the first training set.
    assert all(_same(_read(est, m, Xa), expected[0][m]) for m in reads)
