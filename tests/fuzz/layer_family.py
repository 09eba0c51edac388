"""Fuzz family `sklearn-layer`: the scikit-learn estimators under inputs built from the bytes.

A run builds a table (pandas, polars or NumPy; float, integer, boolean, nullable, categorical,
string and mixed object columns; NaN, infinities, huge and tiny values), a target (class
labels or continuous values, some of them hostile), sample weights and parameters, then fits
TreeBinner, TAOTreeClassifier or TAOTreeRegressor and uses the result: transform,
fit_transform, binning_table, predict, predict_proba, apply, pickle and JSON round trips, and
corrupted JSON documents given to `from_json`.

The promise checked: no crash, no hang, and every failure one of ValueError, TypeError or
MemoryError with a message. Accepted inputs get checks that hold for any data: repeated
transforms are identical, a round trip through pickle or JSON changes no output, an ordinal
transform gives whole bin indices below each unit's bin count, a one-hot row holds one bin per
unit, the count column of a binning table sums to the training rows, class probabilities sum
to one.
"""

import json
import math
import pickle
import re
import warnings

import numpy as np
import pandas as pd

from corruption import corrupt
from discretizers_sklearn import TAOTreeClassifier, TAOTreeRegressor, TreeBinner

try:
    import polars as pl
except ImportError:  # the frames are then pandas ones
    pl = None

FAMILIES = ("sklearn-layer",)

ALLOWED_ERRORS = (ValueError, TypeError, MemoryError)

# Faults of the extension modules recorded in tests/fuzz/open-findings, met through the layer:
# (exception class, pattern its message matches); an input meeting one ends the run unjudged.
OPEN_FAULTS = ()


class KnownFault(Exception):
    pass


FLOATS = (
    0.0,
    -0.0,
    1.0,
    -1.0,
    0.5,
    2.0,
    3.0,
    7.25,
    -2.5,
    1e-7,
    1e-45,
    5e-324,
    1e-300,
    3.4028235e38,
    3.5e38,
    1e300,
    -1e300,
    math.nan,
    math.inf,
    -math.inf,
)
WEIGHTS = (1.0, 1.0, 1.0, 2.0, 0.5, 0.0, 3.0, 1e-45, 3.4e38)
HOSTILE_WEIGHTS = (1e-300, 1e300, 3.5e38, -1.0, -0.0, math.nan, math.inf)
STRINGS = ("a", "b", "c", "", "N/A", " a", "é", "1", "nan", "None")
CLASS_CRITERIA = ("gini", "entropy", "log_loss")
REGRESSION_CRITERIA = ("squared_error", "absolute_error", "mse", "mae")


def _value(d):
    mode = d.below(4)
    if mode == 0:
        return d.choice(FLOATS)
    if mode == 1:
        return float(np.frombuffer(d.uint(8).to_bytes(8, "little"), np.float64)[0])
    return float(d.below(9) - 4) * d.choice((1.0, 0.5, 1000.0))


def _column(d, n, kind=None):
    """(kind, values): one column of n rows in one of the forms tables hold (of `kind` when
    given)."""
    kind = kind or d.choice(
        (
            "float",
            "float",
            "float",
            "float32",
            "int",
            "bool",
            "Int64",
            "boolean",
            "Float64",
            "category",
            "string",
            "object-str",
            "object-mixed",
            "object-num",
            "datetime",
            "constant",
        )
    )
    if kind in ("float", "float32", "Float64", "constant"):
        values = [_value(d) for _ in range(n)]
        if kind == "constant":
            values = [values[0] if values else 1.0] * n
        return kind, values
    if kind in ("int", "Int64"):
        return kind, [d.below(7) - 3 for _ in range(n)]
    if kind in ("bool", "boolean"):
        return kind, [d.flag() for _ in range(n)]
    if kind in ("category", "string", "object-str"):
        return kind, [None if d.below(8) == 0 else d.choice(STRINGS) for _ in range(n)]
    if kind == "object-mixed":
        return kind, [d.choice(STRINGS) if d.flag() else _value(d) for _ in range(n)]
    if kind == "object-num":
        return kind, [None if d.below(6) == 0 else d.below(5) for _ in range(n)]
    return kind, [d.below(4) * 86400 for _ in range(n)]  # datetime: seconds


def _pandas_series(kind, values, n, missing):
    if kind == "float":
        return pd.Series(values, dtype=np.float64)
    if kind == "constant":
        return pd.Series(values, dtype=np.float64)
    if kind == "float32":
        with np.errstate(over="ignore"):
            return pd.Series(np.array(values, np.float64).astype(np.float32))
    if kind == "int":
        return pd.Series(values, dtype=np.int64)
    if kind == "bool":
        return pd.Series(values, dtype=bool)
    if kind in ("Int64", "boolean", "Float64"):
        return pd.Series([pd.NA if i in missing else v for i, v in enumerate(values)], dtype=kind)
    if kind == "category":
        return pd.Series(values, dtype="category")
    if kind == "string":
        return pd.Series(values, dtype="string")
    if kind == "datetime":
        return pd.Series(pd.to_datetime(values, unit="s"))
    return pd.Series(values, dtype=object)


def _polars_series(kind, values, missing):
    if kind in ("float", "constant", "Float64"):
        return pl.Series(values, dtype=pl.Float64)
    if kind == "float32":
        with np.errstate(over="ignore"):
            return pl.Series(np.array(values, np.float64).astype(np.float32))
    if kind in ("int", "Int64"):
        return pl.Series(
            [None if i in missing else v for i, v in enumerate(values)], dtype=pl.Int64
        )
    if kind in ("bool", "boolean"):
        return pl.Series(
            [None if i in missing else v for i, v in enumerate(values)], dtype=pl.Boolean
        )
    if kind == "category":
        return pl.Series(values, dtype=pl.Categorical)
    if kind in ("string", "object-str"):
        return pl.Series(values, dtype=pl.String)
    if kind == "datetime":
        return pl.Series([v * 1_000_000 for v in values], dtype=pl.Datetime("us"))
    return pl.Series([None if v is None else str(v) for v in values], dtype=pl.String)


def _table(d, n, schema=None):
    """(X, schema): a table of n rows; `schema` (kinds, names, container) repeats the columns
    of an earlier table with new values."""
    if schema is None:
        n_cols = 1 + d.below(4)
        container = d.choice(("pandas", "pandas", "numpy", "numpy", "polars", "list"))
        kinds = []
        names = [
            d.choice(("a", "b", "x0", "x0", 0, 1)) if d.below(16) == 0 else f"c{j}"
            for j in range(n_cols)
        ]
    else:
        kinds, names, container = schema
        n_cols = len(names)
    columns = []
    for j in range(n_cols):
        # Now and then a column changes kind between fit and transform.
        kind, values = _column(d, n, kinds[j] if schema is not None and d.below(8) else None)
        if schema is None:
            kinds.append(kind)
        columns.append((kind, values))
    missing = {d.below(max(n, 1)) for _ in range(d.below(3))}
    if container == "polars" and pl is not None:
        X = pl.DataFrame(
            {
                str(name) + ("" if i == names.index(name) else f"_{i}"): _polars_series(
                    kind, values, missing
                )
                for i, (name, (kind, values)) in enumerate(zip(names, columns))
            }
        )
    elif container in ("pandas", "polars"):
        X = pd.DataFrame(
            {
                i: _pandas_series(kind, values, n, missing)
                for i, (kind, values) in enumerate(columns)
            }
        )
        X.columns = names
    else:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            rows = [[columns[j][1][i] for j in range(n_cols)] for i in range(n)]
            numeric = all(
                k not in ("category", "string", "object-str", "object-mixed", "datetime")
                for k, _ in columns
            )
            if container == "list":
                X = rows
            elif numeric and d.flag():
                X = np.array(
                    [[math.nan if v is None else v for v in r] for r in rows], dtype=np.float64
                ).reshape(n, n_cols)
            else:
                X = np.array(rows, dtype=object).reshape(n, n_cols)
    return X, (kinds, names, container)


def _target(d, n, classification):
    mode = d.below(10)
    if mode == 0:
        return [d.choice(FLOATS) for _ in range(n)]
    if mode == 1:
        return np.array([d.choice(("yes", "no", "maybe")) for _ in range(n)], dtype=object)
    if mode == 2:
        return [d.choice((True, False)) for _ in range(n)]
    if mode == 3:
        return np.array([[d.below(2)] for _ in range(n)])
    if mode == 4 and n:
        return [d.below(3) for _ in range(n + d.choice((-1, 1)))]
    if classification:
        top = d.choice((2, 2, 2, 3, 1, 5, 40))
        return np.array([d.below(top) for _ in range(n)], dtype=np.int64)
    return np.array([_value(d) if d.below(4) == 0 else float(d.below(20)) / 4 for _ in range(n)])


def _weights(d, n):
    mode = d.below(8)
    if mode < 4:
        return None
    if mode == 4:
        return np.full(n, d.choice(WEIGHTS + HOSTILE_WEIGHTS))
    if mode == 5:
        return np.ones(max(n + d.choice((1, -1)), 0))
    w = np.array([d.choice(WEIGHTS) for _ in range(n)])
    if n and d.flag():
        w[d.below(n)] = d.choice(HOSTILE_WEIGHTS)
    return w


def _pick(d, good, bad):
    """Mostly one of `good`, now and then one of `bad` (a value the estimator must refuse)."""
    return d.choice(bad) if d.below(16) == 0 else d.choice(good)


def _binner_params(d, n_cols):
    params = dict(
        criterion=d.choice(("auto", "auto") + CLASS_CRITERIA + REGRESSION_CRITERIA),
        max_leaf_nodes=_pick(d, (8, 2, 3, 1, None, 2**64 - 1), (0, 2**64)),
        max_depth=_pick(d, (None, None, 1, 2), (0, -1)),
        min_samples_leaf=_pick(d, (1, 1, 2, 0.25, 0.999), (0, 1.5)),
        min_gain_split=_pick(d, (1e-7, 0.0, 0.5), (-1.0, math.nan)),
        encode=d.choice(("ordinal", "onehot", "onehot-dense", "mean", "woe")),
        handle_unknown=d.choice(("missing", "missing", "error")),
        monotonic_trend=d.choice((None, None, None, "auto", "ascending", "descending")),
        cv=d.choice((2, 3, 5)),
        random_state=0,
        n_jobs=d.choice((None, None, 2)),
    )
    mode = d.below(8)
    if mode == 1:
        params["categorical_features"] = None
    elif mode == 2:
        params["categorical_features"] = [d.below(n_cols + 1)]
    elif mode == 3:
        params["categorical_features"] = [[j for j in range(n_cols) if d.flag()]]
    elif mode == 4:
        params["categorical_features"] = [d.flag() for _ in range(n_cols)]
    mode = d.below(8)
    if mode == 1:
        params["special_values"] = [d.choice((0.0, -1.0, 1e300, math.nan, "a", 2.0))]
    elif mode == 2:
        params["special_values"] = {d.below(n_cols): [d.choice(("a", "N/A", 0, 1.0, None))]}
    elif mode == 3:
        params["special_values"] = {f"c{d.below(n_cols)}": [d.choice((0.0, "b", -1.0))]}
    return params


def _tao_params(d):
    return dict(
        max_depth=_pick(d, (1, 2, 3, None), (0,)),
        max_iter=d.choice((0, 1, 2, 3)),
        min_samples_leaf=_pick(d, (1, 1, 2, 0.3), (0,)),
        max_leaf_nodes=_pick(d, (None, None, 2, 3), (1,)),
        max_branches=_pick(d, (2, 2, 3), (1,)),
        alpha=_pick(d, (0.0, 0.0, 0.1), (-1.0,)),
    )


def _allowed(error):
    """Whether `error` is an expected refusal; raises KnownFault for the listed faults."""
    for kind, pattern in OPEN_FAULTS:
        if isinstance(error, kind) and re.search(pattern, str(error)):
            raise KnownFault(str(error)) from error
    if isinstance(error, ALLOWED_ERRORS):
        if not str(error):
            raise AssertionError(f"{type(error).__name__} without a message") from error
        return True
    return False


def _call(f, *args, **kwargs):
    """f(...), or None when it raised an expected error."""
    try:
        return f(*args, **kwargs)
    except Exception as error:
        if _allowed(error):
            return None
        raise


def _dense(a):
    return a.toarray() if hasattr(a, "toarray") else np.asarray(a)


def _same(a, b):
    a, b = _dense(a), _dense(b)
    return (
        a.shape == b.shape
        and a.dtype == b.dtype
        and np.array_equal(a, b, equal_nan=a.dtype.kind in "fc")
    )


def _n_rows(X):
    return len(X) if isinstance(X, list) else X.shape[0]


def _check_binner_output(binner, out, n):
    n_units = len(binner.units_)
    total_bins = int(binner.n_bins_.sum())
    out = _dense(out)
    assert out.shape[0] == n, (out.shape, n)
    if binner.encode == "ordinal":
        assert out.shape == (n, n_units)
        assert np.array_equal(out, np.floor(out)) and (out >= 0).all()
        assert (out < binner.n_bins_).all(), "a bin index beyond the unit's bins"
    elif binner.encode in ("onehot", "onehot-dense"):
        assert out.shape == (n, total_bins)
        assert np.array_equal(out.sum(axis=1), np.full(n, n_units)), "one bin per unit"


def _check_binner(d, binner, X, n_fit_rows, schema):
    """Uses a fitted binner the ways callers do and checks what holds for any data."""
    first = _call(binner.transform, X)
    if first is not None:
        _check_binner_output(binner, first, _n_rows(X))
        again = binner.transform(X)
        assert _same(first, again), "two transforms of the same rows differ"
    for u in range(len(binner.units_)):
        column = binner.units_[u][1][0]
        names = getattr(binner, "feature_names_in_", None)
        key = column if names is None or d.flag() else names[column]
        table = _call(binner.binning_table, key)
        if table is not None:
            counts = table["count"].to_numpy()
            assert counts[-1] == counts[:-1].sum() == sum(binner.bin_counts_[u])
            assert counts[-1] <= n_fit_rows
            assert len(table) == binner.n_bins_[u] + 1
    for copy_of in (
        lambda b: pickle.loads(pickle.dumps(b)),
        lambda b: TreeBinner.from_json(b.to_json()),
    ):
        twin = copy_of(binner)
        if first is not None:
            assert _same(first, twin.transform(X)), "a round trip changed transform"
        assert twin.to_json() == binner.to_json(), "a round trip changed the document"
    n = d.below(12)
    X_new, _ = _table(d, n, schema)
    out = _call(binner.transform, X_new)
    if out is not None:
        _check_binner_output(binner, out, n)
    _corrupted_documents(d, TreeBinner, binner.to_json(), X)


def _check_tao(d, est, X, classifier):
    predictions = _call(est.predict, X)
    if predictions is not None:
        assert len(predictions) == _n_rows(X)
        if classifier:
            assert np.isin(predictions, est.classes_).all()
            proba = est.predict_proba(X)
            assert proba.shape == (_n_rows(X), len(est.classes_))
            assert np.allclose(proba.sum(axis=1), 1.0) and (proba >= 0).all()
        leaves = est.apply(X)
        assert len(leaves) == _n_rows(X)
        assert _same(predictions, est.predict(X))
    _call(est.export_text)
    for copy_of in (
        lambda e: pickle.loads(pickle.dumps(e)),
        lambda e: type(e).from_json(e.to_json()),
    ):
        twin = copy_of(est)
        if predictions is not None:
            assert _same(predictions, twin.predict(X)), "a round trip changed predict"
            assert _same(est.apply(X), twin.apply(X)), "a round trip changed apply"
        assert twin.to_json() == est.to_json(), "a round trip changed the document"
    _corrupted_documents(d, type(est), est.to_json(), X)


def _hostile_entry(d, value):
    return d.choice(
        (
            None,
            -1,
            0,
            1,
            2**64,
            2**31,
            1e308,
            -0.0,
            0.5,
            "x",
            "nan",
            "inf",
            [],
            {},
            True,
            [value],
            {"": value},
            value,
        )
    )


def _corrupt(d, value):
    """A copy of parsed JSON with one entry replaced by a hostile one, removed or added."""
    return corrupt(d, value, _hostile_entry, max_depth=8, odds=5)


def _corrupted_documents(d, cls, text, X):
    for _ in range(d.below(3)):
        mode = d.below(6)
        if mode == 0:  # a broken text
            cut = d.below(len(text) + 1)
            bad = (
                text[:cut]
                + d.choice(("", "}", "]", '"', "x", "1e999", "\\u0000", "[" * 50))
                + text[cut + d.below(3) :]
            )
        elif mode == 1:
            bad = d.choice((b"\xff\xfe", None, 3, text.encode(), "", "[]", "null"))
        else:
            bad = json.dumps(_corrupt(d, json.loads(text)))
        loaded = _call(cls.from_json, bad)
        if loaded is None:
            continue
        if cls is TreeBinner:
            out = _call(loaded.transform, X)
            if out is not None:
                _check_binner_output(loaded, out, _n_rows(X))
            for u in range(len(loaded.units_)):
                _call(loaded.binning_table, u)
        else:
            _call(loaded.predict, X)
            if cls is TAOTreeClassifier:
                _call(loaded.predict_proba, X)
        _call(loaded.to_json)


def _run(d):
    n = d.below(24) + (d.choice((0, 0, 0, 200)) if d.below(8) == 0 else 0)
    X, schema = _table(d, n)
    which = d.below(4)
    classification = d.flag() if which == 0 else which == 1
    y = _target(d, n, classification)
    w = _weights(d, n)
    if which <= 1:
        est = TreeBinner(**_binner_params(d, len(schema[1])))
    elif which == 2:
        est = TAOTreeClassifier(criterion=_pick(d, ("gini", "entropy"), ("x",)), **_tao_params(d))
    else:
        est = TAOTreeRegressor(
            criterion=_pick(d, ("squared_error", "absolute_error"), ("x",)), **_tao_params(d)
        )
    if isinstance(est, TreeBinner) and est.encode not in ("mean", "woe") and d.flag():
        out = _call(est.fit_transform, X, y, sample_weight=w)
        if out is None:
            return
        assert _same(out, est.transform(X)), "fit_transform differs from fit then transform"
    elif _call(est.fit, X, y, sample_weight=w) is None:
        return
    n_fit_rows = n if w is None else int((np.asarray(w) > 0).sum())
    if isinstance(est, TreeBinner):
        _check_binner(d, est, X, n_fit_rows, schema)
    else:
        _check_tao(d, est, X, isinstance(est, TAOTreeClassifier))


def run(d, family):
    try:
        with warnings.catch_warnings(), np.errstate(all="ignore"):
            warnings.simplefilter("ignore")
            _run(d)
    except KnownFault:
        pass
