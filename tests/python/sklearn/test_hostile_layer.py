"""Odd and hostile input for the scikit-learn layer: TreeBinner under every encoding, the two
TAO estimators and their JSON loaders. Valid data, however odd, must fit; anything else must
end in the exception kind and message of the table, never in a crash, a silent infinity or a
model that fails later.

One table drives the fits. An accepted fit is walked: its output is finite where it must be
(on the training rows and on rows of NaN, infinities and extremes), pickle and JSON round trips
give the same output (and the same document again), and every binning table counts exactly
the rows of positive weight, with their total weight in the scale of the given weights."""

import datetime
import pickle
from collections.abc import Callable
from dataclasses import dataclass

import numpy as np
import pandas as pd
import polars as pl
import pytest

from discretizers_sklearn import TAOTreeClassifier, TAOTreeRegressor, TreeBinner

pytestmark = pytest.mark.filterwarnings("ignore::RuntimeWarning")

N = 60
COLUMNS = ["a", "b", "c"]


@dataclass(frozen=True)
class Target:
    id: str
    make: Callable
    regression: bool = False

    @property
    def binner(self):
        return self.id.startswith("binner")

    @property
    def name(self):
        return type(self.make()).__name__


TARGETS = [
    *[
        Target(f"binner-{encode}", lambda encode=encode: TreeBinner(encode=encode))
        for encode in ("ordinal", "onehot", "onehot-dense", "mean", "woe")
    ],
    Target(
        "binner-mean-regression",
        lambda: TreeBinner(encode="mean", criterion="squared_error"),
        regression=True,
    ),
    Target(
        "binner-mean-absolute-error",
        lambda: TreeBinner(encode="mean", criterion="absolute_error", max_leaf_nodes=None),
        regression=True,
    ),
    Target("tao-classifier", lambda: TAOTreeClassifier(max_depth=3, max_iter=2)),
    Target("tao-regressor", lambda: TAOTreeRegressor(max_depth=3, max_iter=2), regression=True),
    Target(
        "tao-regressor-absolute-error",
        lambda: TAOTreeRegressor(criterion="absolute_error", max_depth=3, max_iter=2),
        regression=True,
    ),
]


def good(seed=0, n=N):
    """(X, labels, targets, weights): weights in [0.5, 1.9), the largest in [1, 2)."""
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, 3))
    labels = (X[:, 0] + 0.5 * rng.normal(size=n) > 0).astype(np.int64)
    targets = np.sin(2 * X[:, 0]) + X[:, 1]
    w = np.round(rng.uniform(0.5, 1.9, size=n), 3)
    return X, labels, targets, w


def frame(X):
    return pd.DataFrame(X, columns=COLUMNS)


def with_column(column, X=None):
    """The good frame with column "b" replaced."""
    out = frame(good()[0] if X is None else X)
    out["b"] = column
    return out


# ---- expectations ----


@dataclass
class Raises:
    error: type
    message: str | None = None  # exact text; {name} is the estimator's class name
    match: str | None = None  # regular expression searched in the text


@dataclass
class Ok:
    check: Callable | None = None  # (estimator, X, y, w, target) -> None


@dataclass
class Case:
    id: str
    fit: Callable  # target -> (X, y, sample_weight)
    expect: object  # Raises / Ok, or target -> Raises / Ok
    applies: Callable = lambda t: True
    params: dict | None = None  # set on the estimator before the fit
    # The rows the binner trains on, from the weights: by default those of positive weight.
    kept: Callable | None = None


def data(X=None, y=None, w=None):
    """fit inputs from the good data: X a frame unless given, the target's y."""

    def inputs(t):
        X0, labels, targets, _ = good()
        return (
            frame(X0) if X is None else X(X0) if callable(X) else X,
            (targets if t.regression else labels) if y is None else y(t) if callable(y) else y,
            w(good()[3]) if callable(w) else w,
        )

    return inputs


def by_family(binner, tao):
    return lambda t: binner if t.binner else tao


def binner_only(t):
    return t.binner


def classification(t):
    return not t.regression


def regression(t):
    return t.regression


def not_woe(t):
    return t.id != "binner-woe"


# ---- checks on accepted fits ----


def output(estimator, X):
    if isinstance(estimator, TreeBinner):
        out = estimator.transform(X)
        return out.toarray() if hasattr(out, "toarray") else np.asarray(out)
    if isinstance(estimator, TAOTreeClassifier):
        return np.c_[
            estimator.predict_proba(X), np.searchsorted(estimator.classes_, estimator.predict(X))
        ]
    return estimator.predict(X)


def probe(X):
    """X's first rows with NaN, infinities and float32's extremes in every numeric column."""
    rows = X.iloc[:6].copy() if isinstance(X, pd.DataFrame) else None
    if rows is None:
        return None
    values = np.resize([np.nan, np.inf, -np.inf, 3.4e38, -3.4e38, 1e-45], len(rows))
    for c in rows.columns:
        if pd.api.types.is_float_dtype(rows[c].dtype) and not isinstance(
            rows[c].dtype, pd.api.extensions.ExtensionDtype
        ):
            rows[c] = values
    return rows


def walk(estimator, X, y, w, t, kept=None):
    """The consistency walk of an accepted fit; `kept`: the rows trained on, when not those
    of positive weight."""
    out = output(estimator, X)
    n = len(X)
    assert out.shape[0] == n
    assert np.isfinite(out).all()
    if isinstance(estimator, TAOTreeClassifier):
        np.testing.assert_allclose(out[:, :-1].sum(axis=1), 1.0)
    extremes = probe(X)
    if extremes is not None:
        assert np.isfinite(output(estimator, extremes)).all()
    again = pickle.loads(pickle.dumps(estimator))
    np.testing.assert_array_equal(output(again, X), out)
    document = estimator.to_json()
    loaded = type(estimator).from_json(document)
    np.testing.assert_array_equal(output(loaded, X), out)
    assert loaded.to_json() == document
    if not isinstance(estimator, TreeBinner):
        return
    assert len(estimator.get_feature_names_out()) == out.shape[1]
    if kept is None:
        kept = np.ones(n, dtype=bool) if w is None else np.broadcast_to(np.asarray(w) > 0, (n,))
    total = kept.sum() if w is None else np.sum(np.broadcast_to(w, (n,))[kept])
    for j in range(estimator.n_features_in_):
        table = estimator.binning_table(j)
        totals = table.iloc[-1]
        assert totals["bin"] == "Totals"
        assert totals["count"] == kept.sum() == table["count"].iloc[:-1].sum()
        np.testing.assert_allclose(totals["weight"], total, rtol=1e-6)


def only_missing_bin(column):
    """The column's unit has no finite training value: one empty tree bin, then Missing."""

    def check(estimator, X, y, w, t):
        if not isinstance(estimator, TreeBinner):
            assert estimator.feature_importances_[column] == 0.0
            return
        u = estimator._unit_of(column)
        np.testing.assert_array_equal(estimator.thresholds_[u], [np.inf])
        table = estimator.binning_table(column)
        assert table["bin"].tolist() == ["(-inf, inf)", "Missing", "Totals"]
        assert table["count"].tolist() == [0, len(X), len(X)]
        if estimator.encode == "ordinal":
            np.testing.assert_array_equal(estimator.transform(X)[:, u], 1.0)
        names = estimator.set_params(encode="onehot").get_feature_names_out()
        assert [n for n in names if n.startswith("b_")] == ["b_bin0", "b_missing"]

    return check


def special_and_missing_only(estimator, X, y, w, t):
    table = estimator.binning_table("b")
    assert table["bin"].tolist() == ["(-inf, inf)", "Special", "Missing", "Totals"]
    assert table["count"].tolist() == [0, 40, 20, 60]


def scaled_like_reference(exponent):
    """Weights 2**exponent times the good ones train exactly as the good ones (whose largest
    is in [1, 2)); the binner reports its bin weights 2**exponent times the reference's."""

    def check(estimator, X, y, w, t):
        reference = t.make().fit(X, y, sample_weight=good()[3])
        np.testing.assert_array_equal(output(estimator, X), output(reference, X))
        if isinstance(estimator, TreeBinner):
            for got, want in zip(estimator.bin_weights_, reference.bin_weights_):
                np.testing.assert_array_equal(got, np.ldexp(want, exponent))
        else:
            np.testing.assert_array_equal(
                estimator.feature_importances_, reference.feature_importances_
            )

    return check


def binned_as_categories(column, n_categories):
    def check(estimator, X, y, w, t):
        if not isinstance(estimator, TreeBinner):
            # The TAO estimators code the categories, each with training weight.
            assert [c is None for c in estimator.categories_] == [
                j != column for j in range(estimator.n_features_in_)
            ]
            assert len(estimator.categories_[column]) == n_categories
            return
        u = estimator._unit_of(column)
        assert estimator.units_[u][0] == "categorical"
        assert len(estimator.categories_[u]) == n_categories

    return check


def many_classes(estimator, X, y, w, t):
    assert len(estimator.classes_) == len(np.unique(y)) > 250


DATETIMES = pd.date_range("2020-01-01", periods=N, freq="D")
DATETIME_REFUSAL = by_family(
    Raises(
        TypeError,
        "column 'b' holds {dtype} values: convert it to numbers (a datetime, for "
        "example, to days since a date; string codes to NaN or to numbers listed "
        "in special_values), or list it in categorical_features to bin its values "
        "as categories",
    ),
    Raises(
        TypeError,
        "column 'b' holds {dtype} values: {name} takes numbers and categories; convert it "
        "to numbers first (a datetime, for example, to days since a date), or list it in "
        "categorical_features to use its values as categories",
    ),
)


def dtype_refusal(X):
    """The refusal of column "b" of X, whose dtype the message names as the library prints
    it (pandas and polars differ in their default time units)."""
    dtype = str(X.schema["b"] if isinstance(X, pl.DataFrame) else X["b"].dtype)

    def expect(t):
        r = DATETIME_REFUSAL(t)
        return Raises(r.error, r.message.replace("{dtype}", dtype))

    return expect


def odd_column(values):
    """(fit inputs, expectation) of the good frame with column "b" replaced by values, or
    with a polars frame of values as "b"."""
    if isinstance(values, pl.DataFrame):
        return data(X=values), dtype_refusal(values)
    return data(X=lambda X: with_column(values, X)), dtype_refusal(with_column(values))


def undeclared(what):
    return (
        "column 'b' holds " + what + ": convert it to numbers (a datetime, for example, "
        "to days since a date; string codes to NaN or to numbers listed in special_values), "
        "or list it in categorical_features to bin its values as categories"
    )


def tao_undeclared(what):
    return (
        "column 'b' holds " + what + ": {name} takes numbers and categories; convert it to "
        "numbers first (a datetime, for example, to days since a date), or list it in "
        "categorical_features to use its values as categories"
    )


MIXED = np.array([1.5, "n/a", 2] * (N // 3), dtype=object)
DATES = np.array(list(DATETIMES.date), dtype=object)
NOT_BINARY = 'encode="woe" needs a binary target (two classes); y is not binary'
AMBIGUOUS_EVENT = (
    "encode=\"woe\" needs the event class, and the labels ['no', 'yes'] do not "
    "say which it is: pass pos_label= (only 0/1, -1/1 and boolean labels have a "
    "default event class, 1 or True)"
)

CASES = [
    # ---- sample weights ----
    *[
        Case(
            f"weights-{name}",
            data(w=lambda w, v=v: np.where(np.arange(N) % 3, w, v)),
            Raises(ValueError, message),
        )
        for name, v, message in [
            ("negative", -1.0, "Negative values in data passed to `sample_weight`."),
            ("nan", np.nan, "Input sample_weight contains NaN."),
            (
                "inf",
                np.inf,
                "Input sample_weight contains infinity or a value too large for dtype('float64').",
            ),
        ]
    ],
    Case(
        "weights-all-zero",
        data(w=np.zeros(N)),
        Raises(ValueError, "Sample weights must contain at least one non-zero number."),
    ),
    Case(
        "weights-short",
        data(w=np.ones(N - 1)),
        Raises(ValueError, f"sample_weight.shape == ({N - 1},), expected ({N},)!"),
    ),
    Case(
        "weights-2d",
        data(w=np.ones((N, 1))),
        Raises(
            ValueError,
            f"Sample weights must be 1D array or scalar, got 2D array. Expected "
            f"either a scalar value or a 1D array of length {N}.",
        ),
    ),
    Case(
        "weights-sum-beyond-float64",
        data(w=np.full(N, 1e308)),
        by_family(
            Raises(
                ValueError,
                "sample_weight sums to more than float64 can hold (about 1.8e308); "
                "divide the weights by a constant",
            ),
            Ok(),
        ),
    ),
    *[
        Case(
            f"weights-times-2**{k}",
            data(w=lambda w, k=k: np.ldexp(w, k)),
            Ok(scaled_like_reference(k)),
        )
        for k in (-1000, -140, 60, 200, 1000)
    ],
    # Weights that stay in float32's normal range are cast as given. The absolute-error trees
    # compare weight-scaled gains with fixed tolerances inside the modules, so small ones
    # grow other bins there.
    Case(
        "weights-times-2**-60",
        data(w=lambda w: np.ldexp(w, -60)),
        lambda t: Ok() if "absolute" in t.id else Ok(scaled_like_reference(-60)),
    ),
    *[
        Case(f"weights-{name}", data(w=make), Ok())
        for name, make in [
            ("all-1e-300", lambda w: np.full(N, 1e-300)),
            ("all-1e300", lambda w: np.full(N, 1e300)),
            ("all-float32-subnormal", lambda w: np.full(N, 1e-40)),
            ("smallest-double", lambda w: np.full(N, 5e-324)),
            ("1e-30-and-1e30", lambda w: np.where(np.arange(N) % 2, 1e-30, 1e30)),
            ("some-zero", lambda w: np.where(np.arange(N) % 4, w, 0.0)),
            ("scalar", lambda w: 3.0),
            ("float32", lambda w: w.astype(np.float32)),
        ]
    ],
    # Weights more than 2**149 below the largest become 0 in float32: their rows count as
    # rows of weight 0.
    Case(
        "weights-1e-300-and-1",
        data(w=lambda w: np.where(np.arange(N) % 2, 1e-300, 1.0)),
        Ok(),
        kept=lambda w: w == 1.0,
    ),
    Case("weights-1e-40-and-1", data(w=lambda w: np.where(np.arange(N) % 2, 1e-40, 1.0)), Ok()),
    # ---- targets ----
    Case(
        "y-short",
        data(y=lambda t: np.zeros(N - 1)),
        Raises(
            ValueError,
            f"Found input variables with inconsistent numbers of samples: [{N}, {N - 1}]",
        ),
    ),
    Case(
        "y-2d",
        data(y=lambda t: np.zeros((N, 2))),
        Raises(ValueError, f"y should be a 1d array, got an array of shape ({N}, 2) instead."),
    ),
    Case(
        "y-None",
        data(y=lambda t: None),
        Raises(
            ValueError, "This {name} estimator requires y to be passed, but the target y is None."
        ),
    ),
    Case(
        "y-nan",
        data(y=lambda t: np.where(np.arange(N) % 5, 1.0, np.nan)),
        Raises(ValueError, "Input y contains NaN."),
    ),
    Case(
        "y-beyond-float32",
        data(y=lambda t: np.where(np.arange(N) % 2, 1e300, -1e300)),
        Raises(
            ValueError,
            "y holds values beyond float32's range (about 3.4e38), which the "
            "trees train in: divide the targets by a constant",
        ),
        applies=regression,
    ),
    Case(
        "y-continuous-labels",
        data(y=lambda t: good()[2]),
        Raises(
            ValueError,
            "Unknown label type: continuous. Maybe you are trying to fit a "
            "classifier, which expects discrete classes on a regression target "
            "with continuous values.",
        ),
        applies=lambda t: t.id == "tao-classifier",
    ),
    Case(
        "y-one-class",
        data(y=lambda t: np.full(N, 7)),
        lambda t: Raises(ValueError, NOT_BINARY) if t.id == "binner-woe" else Ok(),
        applies=classification,
    ),
    Case("y-constant-target", data(y=lambda t: np.full(N, 2.5)), Ok(), applies=regression),
    # Labels other than 0/1, -1/1 and booleans leave the event class open: the WoE asks for it.
    Case(
        "y-string-labels",
        data(y=lambda t: np.array(["no", "yes"])[good()[1]]),
        lambda t: Raises(ValueError, AMBIGUOUS_EVENT) if t.id == "binner-woe" else Ok(),
        applies=classification,
    ),
    Case(
        "y-string-labels-with-pos_label",
        data(y=lambda t: np.array(["no", "yes"])[good()[1]]),
        Ok(),
        applies=lambda t: classification(t) and binner_only(t),
        params={"pos_label": "yes"},
    ),
    Case(
        "pos_label-not-a-class",
        data(),
        Raises(ValueError, match=r"^pos_label=7 is not a class of y; the classes are "),
        applies=lambda t: classification(t) and binner_only(t),
        params={"pos_label": 7},
    ),
    Case(
        "y-hundreds-of-classes",
        lambda t: (frame(good(1, 1200)[0]), np.arange(1200) % 300, None),
        lambda t: Raises(ValueError, NOT_BINARY) if t.id == "binner-woe" else Ok(many_classes),
        applies=classification,
    ),
    # ---- shapes and names ----
    Case(
        "X-1d",
        data(X=lambda X: X[:, 0]),
        Raises(ValueError, match=r"^Expected 2D array, got 1D array instead:"),
    ),
    Case(
        "X-3d",
        data(X=lambda X: X[:, :, None]),
        Raises(ValueError, "Found array with dim 3, while dim <= 2 is required by {name}."),
    ),
    Case(
        "X-zero-rows",
        lambda t: (frame(good()[0])[:0], np.zeros(0), None),
        Raises(
            ValueError,
            "Found array with 0 sample(s) (shape=(0, 3)) while a minimum of 1 "
            "is required by {name}.",
        ),
    ),
    Case(
        "X-zero-columns",
        data(X=lambda X: X[:, :0]),
        Raises(
            ValueError,
            f"Found array with 0 feature(s) (shape=({N}, 0)) while a minimum "
            f"of 1 is required by {{name}}.",
        ),
    ),
    Case(
        "X-one-row",
        lambda t: (frame(good()[0][:1]), np.ones(1), None),
        lambda t: Raises(ValueError, NOT_BINARY) if t.id == "binner-woe" else Ok(),
    ),
    Case("X-two-rows", lambda t: (frame(good()[0][:2]), np.array([0.0, 1.0]), None), Ok()),
    Case(
        "frame-duplicate-names",
        data(X=lambda X: pd.DataFrame(X, columns=["a", "a", "c"])),
        Raises(ValueError, "Expected unique column names, got:\n- 'a' 2 times"),
    ),
    Case(
        "frame-mixed-name-types",
        data(X=lambda X: pd.DataFrame(X, columns=["a", 1, "c"])),
        Raises(
            TypeError,
            match=r"^Feature names are only supported if all input features "
            r"have string names, but your input has \['int', 'str'\]",
        ),
    ),
    Case("frame-integer-names", data(X=lambda X: pd.DataFrame(X)), Ok()),
    # ---- columns without a finite value ----
    *[
        Case(f"column-{name}", data(X=lambda X, v=v: with_column(v, X)), Ok(only_missing_bin(1)))
        for name, v in [
            ("all-nan", np.full(N, np.nan)),
            ("all-inf", np.full(N, np.inf)),
            ("nan-and-minus-inf", np.where(np.arange(N) % 2, np.nan, -np.inf)),
            ("beyond-float32", np.where(np.arange(N) % 2, 1e300, -1e300)),
            ("all-none-objects", np.full(N, None, dtype=object)),
            ("nullable-all-na", pd.array([None] * N, dtype="Float64")),
        ]
    ],
    Case(
        "polars-column-of-nulls",
        data(X=lambda X: pl.DataFrame({"a": X[:, 0], "b": pl.Series([None] * N), "c": X[:, 2]})),
        Ok(only_missing_bin(1)),
    ),
    Case(
        "column-special-and-missing-only",
        data(X=lambda X: with_column(np.where(np.arange(N) % 3, -999.0, np.nan), X)),
        Ok(special_and_missing_only),
        applies=binner_only,
        params=dict(special_values={"b": [-999]}),
    ),
    # ---- column kinds that keep working ----
    *[
        Case(f"column-{name}", data(X=lambda X, make=make: with_column(make(X), X)), Ok())
        for name, make in [
            ("constant", lambda X: np.full(N, 4.0)),
            ("boolean", lambda X: X[:, 1] > 0),
            (
                "nullable-boolean",
                lambda X: pd.array(np.where(np.arange(N) % 7, X[:, 1] > 0, None), dtype="boolean"),
            ),
            (
                "nullable-integer",
                lambda X: pd.array(
                    np.where(np.arange(N) % 7, (X[:, 1] * 9).round(), None), dtype="Int64"
                ),
            ),
            ("float16", lambda X: X[:, 1].astype(np.float16)),
            ("uint64", lambda X: (np.abs(X[:, 1]) * 1e6).astype(np.uint64)),
            ("extremes", lambda X: np.resize([3.4e38, -3.4e38, 1e-45, -0.0, 1.0], N)),
            ("objects-all-numbers", lambda X: np.array(X[:, 1].tolist(), dtype=object)),
        ]
    ],
    Case(
        "column-strings",
        data(X=lambda X: with_column(np.resize(["u", "v", "w"], N), X)),
        Ok(binned_as_categories(1, 3)),
    ),
    Case(
        "column-pandas-categorical",
        data(X=lambda X: with_column(pd.Categorical(np.resize(["u", "v"], N)), X)),
        Ok(binned_as_categories(1, 2)),
    ),
    Case(
        "polars-frame-with-nulls",
        data(
            X=lambda X: pl.DataFrame(
                {
                    "a": X[:, 0],
                    "b": [None if i % 5 == 0 else v for i, v in enumerate(X[:, 1])],
                    "c": X[:, 2],
                }
            )
        ),
        Ok(),
    ),
    # ---- column kinds that are refused unless declared ----
    *[
        Case(f"column-{name}", *odd_column(values))
        for name, values in [
            ("datetime", DATETIMES),
            ("datetime-utc", DATETIMES.tz_localize("UTC")),
            ("timedelta", pd.to_timedelta(np.arange(N), "s")),
            ("period", pd.period_range("2020", periods=N, freq="D")),
            ("complex", good()[0][:, 1] + 1j),
            ("interval", pd.interval_range(0, N)),
            ("polars-datetime", pl.DataFrame({"a": good()[0][:, 0], "b": DATETIMES})),
            (
                "polars-duration",
                pl.DataFrame({"a": good()[0][:, 0], "b": pd.to_timedelta(np.arange(N), "s")}),
            ),
            (
                "polars-time",
                pl.DataFrame(
                    {"a": good()[0][:, 0], "b": [datetime.time(i % 24) for i in range(N)]}
                ),
            ),
        ]
    ],
    Case(
        "numpy-complex",
        data(X=lambda X: X + 1j),
        Raises(ValueError, match=r"^Complex data not supported"),
    ),
    Case(
        "column-numbers-mixed-with-strings",
        data(X=lambda X: with_column(MIXED, X)),
        by_family(
            Raises(TypeError, undeclared("numbers mixed with strings")),
            Raises(TypeError, tao_undeclared("numbers mixed with strings")),
        ),
    ),
    Case(
        "column-date-objects",
        data(X=lambda X: with_column(DATES, X)),
        by_family(
            Raises(TypeError, undeclared("values of type date")),
            Raises(TypeError, tao_undeclared("values of type date")),
        ),
    ),
    *[
        Case(
            f"declared-{name}",
            data(X=lambda X, v=v: with_column(v, X)),
            Ok(binned_as_categories(1, n)),
            params=dict(categorical_features=["b"]),
        )
        for name, v, n in [
            ("datetime", DATETIMES, N),
            ("numbers-mixed-with-strings", MIXED, 3),
            ("date-objects", DATES, N),
        ]
    ],
]


def run_case(case, t):
    estimator = t.make()
    if case.params:
        estimator.set_params(**case.params)
    X, y, w = case.fit(t)
    expect = case.expect(t) if callable(case.expect) else case.expect
    if isinstance(expect, Raises):
        with pytest.raises(expect.error) as info:
            estimator.fit(X, y, sample_weight=w)
        if expect.message is not None:
            assert str(info.value) == expect.message.replace("{name}", t.name)
        if expect.match is not None:
            assert info.match(expect.match)
        return
    estimator.fit(X, y, sample_weight=w)
    walk(estimator, X, y, w, t, None if case.kept is None else case.kept(w))
    if expect.check is not None:
        expect.check(estimator, X, y, w, t)


@pytest.mark.parametrize("t", TARGETS, ids=lambda t: t.id)
@pytest.mark.parametrize("case", CASES, ids=lambda c: c.id)
def test_fit(case, t):
    if not case.applies(t):
        pytest.skip("not this estimator's input")
    run_case(case, t)


# ---- a fitted estimator given odd input ----


def fitted(t):
    X, labels, targets, _ = good()
    return t.make().fit(frame(X), targets if t.regression else labels)


def apply(estimator, X):
    return estimator.transform(X) if isinstance(estimator, TreeBinner) else estimator.predict(X)


LATER = [
    (
        "other-names",
        lambda X: X.rename(columns={"a": "z"}),
        Raises(
            ValueError,
            "The feature names should match those that were passed during fit.\n"
            "Feature names unseen at fit time:\n- z\nFeature names seen at fit time, "
            "yet now missing:\n- a\n",
        ),
    ),
    (
        "fewer-columns",
        lambda X: X[["a", "b"]],
        Raises(
            ValueError,
            "The feature names should match those that were passed during fit.\n"
            "Feature names seen at fit time, yet now missing:\n- c\n",
        ),
    ),
    (
        "strings",
        lambda X: X.assign(b="q"),
        Raises(ValueError, "column 'b' was numeric in fit but holds non-numeric values"),
    ),
    (
        "datetime",
        lambda X: X.assign(b=DATETIMES),
        by_family(
            Raises(ValueError, "column 'b' was numeric in fit but holds non-numeric values"),
            Raises(
                TypeError,
                f"column 'b' holds {with_column(DATETIMES)['b'].dtype} values: {{name}} "
                f"takes numbers only; convert it first (a datetime, for example, to "
                f"days since a date)",
            ),
        ),
    ),
    (
        "zero-rows",
        lambda X: X[:0],
        Raises(
            ValueError,
            "Found array with 0 sample(s) (shape=(0, 3)) while a minimum of 1 is "
            "required by {name}.",
        ),
    ),
    ("nan-inf-and-extremes", probe, Ok()),
    ("array-of-the-same-columns", lambda X: X.to_numpy(), Ok()),
]


@pytest.mark.parametrize("t", TARGETS, ids=lambda t: t.id)
@pytest.mark.parametrize("name, make, expect", LATER, ids=[c[0] for c in LATER])
def test_fitted_estimator_given(name, make, expect, t):
    estimator = fitted(t)
    before = estimator.to_json()
    X = make(frame(good()[0]))
    expect = expect(t) if callable(expect) else expect
    if isinstance(expect, Raises):
        with pytest.raises(expect.error) as info:
            apply(estimator, X)
        assert str(info.value) == expect.message.replace("{name}", t.name)
    else:
        out = apply(estimator, X)
        assert out.shape[0] == len(X)
        assert np.isfinite(out.toarray() if hasattr(out, "toarray") else out).all()
    assert estimator.to_json() == before  # nothing a call reads changes the model


def test_unknown_categories_raise_when_asked():
    X = pd.DataFrame({"c": np.resize(["u", "v"], N)})
    binner = TreeBinner(handle_unknown="error").fit(X, np.arange(N) % 2)
    with pytest.raises(ValueError) as info:
        binner.transform(pd.DataFrame({"c": ["u", "w", "zz", None]}))
    assert str(info.value) == "column 'c' holds categories not seen in fit: 'w', 'zz'"
    # A missing value is no unknown category: it has the Missing bin.
    np.testing.assert_array_equal(
        binner.transform(pd.DataFrame({"c": [None]})), [[binner.n_bins_[0] - 1]]
    )


# ---- the JSON loaders ----

ESTIMATORS = [TreeBinner, TAOTreeClassifier, TAOTreeRegressor]


def document_of(cls):
    X, labels, targets, _ = good()
    y = targets if cls is TAOTreeRegressor else labels
    return cls().fit(frame(X), y).to_json()


DOCUMENTS = [
    (
        "truncated",
        lambda cls: document_of(cls)[:50],
        Raises(ValueError, match=r"^the document is not valid JSON: Unterminated string"),
    ),
    (
        "not-json",
        lambda cls: "nope",
        Raises(
            ValueError, "the document is not valid JSON: Expecting value: line 1 column 1 (char 0)"
        ),
    ),
    (
        "nan-literal",
        lambda cls: "NaN",
        Raises(
            ValueError,
            "the document is not valid JSON: NaN is not a JSON value (write "
            "non-finite floats as strings)",
        ),
    ),
    ("empty-object", lambda cls: "{}", Raises(ValueError, "$: missing key 'format'")),
    ("deep-nesting", lambda cls: "[" * 100000, Raises(ValueError, "the document nests too deeply")),
    ("none", lambda cls: None, Raises(TypeError, "expected the JSON text as str, got NoneType")),
    (
        "another-estimators",
        lambda cls: document_of(TAOTreeClassifier if cls is TreeBinner else TreeBinner),
        lambda cls: Raises(
            ValueError,
            "$.format: expected 'discretizers_sklearn.TreeBinner', got "
            "'discretizers_sklearn.TAOTree'"
            if cls is TreeBinner
            else "$.format: expected 'discretizers_sklearn.TAOTree', got "
            "'discretizers_sklearn.TreeBinner'",
        ),
    ),
]


@pytest.mark.parametrize("cls", ESTIMATORS, ids=lambda c: c.__name__)
@pytest.mark.parametrize("name, make, expect", DOCUMENTS, ids=[d[0] for d in DOCUMENTS])
def test_json_loader_refuses(name, make, expect, cls):
    expect = expect(cls) if callable(expect) else expect
    with pytest.raises(expect.error) as info:
        cls.from_json(make(cls))
    if expect.message is not None:
        assert str(info.value) == expect.message
    else:
        assert info.match(expect.match)


@pytest.mark.parametrize("cls", ESTIMATORS, ids=lambda c: c.__name__)
def test_json_of_odd_fits_round_trips(cls):
    """Fits of a column without finite values and of extreme weights come back from their
    documents predicting the same."""
    X, labels, targets, w = good()
    X = with_column(np.full(N, np.nan), X)
    y = targets if cls is TAOTreeRegressor else labels
    for weights in (None, np.ldexp(w, -1000), np.ldexp(w, 1000)):
        estimator = cls().fit(X, y, sample_weight=weights)
        loaded = cls.from_json(estimator.to_json())
        np.testing.assert_array_equal(output(loaded, X), output(estimator, X))


VANISHED = (
    "sample_weight spans too wide a range for the float32 sums the trees are grown with: "
    "a leaf holds only rows whose weights vanish beside the others' (below about 2**-24 "
    "of their sum); raise those weights, drop those rows or raise min_samples_leaf"
)


def test_leaf_of_vanishing_weights():
    """A leaf of rows whose float32 weights add nothing to the prefix sums weighs 0 in the tree
    module (here the second row, split off by a target difference huge enough to beat the
    gain threshold): a ValueError saying what to change, the estimator left unfitted."""
    X, y, w = np.array([[-3.0], [-1.0]]), np.array([2.25, 3.4028235e38]), np.array([1.0, 1e-45])
    estimator = TAOTreeRegressor()
    with pytest.raises(ValueError) as info:
        estimator.fit(X, y, sample_weight=w)
    assert str(info.value) == VANISHED
    assert not hasattr(estimator, "tree_")
    # With min_samples_leaf covering both rows, as the message suggests, the fit works.
    assert np.isfinite(
        TAOTreeRegressor(min_samples_leaf=2).fit(X, y, sample_weight=w).predict(X)
    ).all()
