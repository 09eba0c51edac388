"""Hostile input for every class of Discretizers: malformed shapes, dtypes, values, limits and
call sequences must end in a Python exception with a clear message or in the documented
result, never in a crash or a corrupted object.

One table drives everything. Each case is run on every class it applies to, with each of the
class's two criterion families, both on a new object and on a trained one. After the call the
object must be consistent (a rejected call leaves a trained object exactly as it was, a
successful one leaves outputs that agree with the data) and still usable (a good Train and
its outputs work)."""

import re
from collections.abc import Callable
from dataclasses import dataclass, field

import numpy as np
import pytest

import Discretizers
from discretizer_contract import (
    KINDS,
    UNTRAINED,
    check_outputs,
    good_data,
    is_trained,
    retrain_and_check,
    train,
)

pytestmark = pytest.mark.filterwarnings(
    "ignore::PendingDeprecationWarning",  # np.matrix is one of the hostile inputs
    "ignore:invalid value encountered in cast:RuntimeWarning",
)

X_2D = "X must be a 2D numpy array with shape (N_samples, N_features)"
BAD_INDEX = "Mat::operator(): index out of bounds"
FEATURE_MISSING_UNIVARIATE = "features(0) must be < X.n_rows"
FEATURE_MISSING_CATEGORICAL = "feature index out of range for X"
ZERO_WEIGHT_LEAF = "Not possible to have a partition of weight 0 for a decision tree"
INCOMPATIBLE = re.compile(r"incompatible (function|constructor) arguments")


@dataclass(frozen=True)
class Target:
    """A class of the module under one criterion."""

    kind: object
    criterion: str

    @property
    def univariate(self):
        return not self.kind.categorical

    @property
    def absolute_error(self):
        return self.criterion == "absolute_error"

    def make(self):
        return getattr(Discretizers, self.kind.name)(self.criterion)


TARGETS = [
    Target(kind, criterion)
    for kind in KINDS
    for criterion in (
        kind.criteria[0],
        kind.criteria[1] if kind.classification else "absolute_error",
    )
]


@dataclass
class Data:
    X: np.ndarray
    features: np.ndarray
    y: np.ndarray

    @property
    def n(self):
        return self.X.shape[0]


KEEP = object()


def T(obj, t, d, X=KEEP, features=KEEP, y=KEEP, numClasses=3, **kwargs):
    """Train with the good data of `d`, replacing whatever is given."""
    return train(
        obj,
        t.kind,
        d.X if X is KEEP else X,
        d.features if features is KEEP else features,
        d.y if y is KEEP else y,
        numClasses,
        **kwargs,
    )


# ---- expectations ----


@dataclass
class Raises:
    error: type
    message: str | None = None  # exact text
    match: object | None = None  # regular expression searched in the text
    # Whether a trained object must keep its outputs. False where training fails after the
    # old outputs were cleared: the object then refuses reads until trained again.
    preserves: bool = True


@dataclass
class Ok:
    # (X float32, features) the new bins must agree with; None when the call leaves the bins
    # as they were (a univariate column without any finite value).
    trained_on: Callable | None = None
    # Arguments of an equivalent plain call (float32 C-ordered arrays, default types): the
    # outputs must be identical to those of a fresh object trained with them.
    same_as: Callable | None = None
    # Further checks on the object after the call.
    check: Callable | None = None
    leaves_as_is: bool = False


@dataclass
class Case:
    id: str
    call: Callable  # (obj, target, data) -> None
    expect: object  # Raises / Ok, or a function of the target giving one
    applies: Callable = field(default=lambda t: True)
    new_only: bool = False
    trained_only: bool = False


def raises_for(univariate, categorical):
    return lambda t: univariate if t.univariate else categorical


def rebuilt(d_to_xf):
    return Ok(trained_on=d_to_xf)


def on_data(d):
    return d.X, d.features


def snapshot(obj, X):
    if not is_trained(obj):
        return None
    return (
        obj.numLeaves,
        obj.getLeafNodeWeights(),
        [m.tolist() for m in obj.getInSampleDiscretizations()],
        obj.getBinPredictions().tolist(),
        obj.transform(X).tolist(),
    )


def with_nan(d, rows, value=np.nan):
    X = d.X.copy()
    X[rows, 0] = value
    X[rows, 1:] = value if np.isnan(value) else 0.0
    return X


def y_for(t, values):
    return np.asarray(values, np.uint64 if t.kind.classification else np.float32)


def weights(d, fill):
    return np.full(d.n, fill, np.float32)


def masked(a):
    m = np.ma.masked_array(a, mask=np.zeros(a.shape, bool))
    m.mask.flat[0] = True  # the mask is NumPy's business; the data underneath is used
    return m


class Sub(np.ndarray):
    pass


def read_only(a):
    frozen = a.copy()
    frozen.flags.writeable = False
    return frozen


def num_leaves_is(expected):
    def check(obj, t, d):
        assert obj.numLeaves == expected

    return check


def at_most_two_leaves(obj, t, d):
    assert 1 <= obj.numLeaves <= 2


def one_bin_with_everyone(obj, t, d):
    assert obj.numLeaves == 1
    members = obj.getInSampleDiscretizations()
    assert len(members) == 2 and len(members[0]) == d.n and len(members[1]) == 0


def non_finite_in_last_bin(rows):
    def check(obj, t, d):
        if t.univariate:
            assert sorted(obj.getInSampleDiscretizations()[-1].tolist()) == sorted(rows)

    return check


def zero_weights(t):
    if t.univariate and not t.kind.classification and not t.absolute_error:
        return Raises(RuntimeError, ZERO_WEIGHT_LEAF, preserves=False)
    return Ok(trained_on=on_data)


def negative_weights(t):
    # Squared error has no mean for a leaf whose weight is not above 0.
    if t.univariate and not t.kind.classification and not t.absolute_error:
        return Raises(RuntimeError, ZERO_WEIGHT_LEAF, preserves=False)
    return Ok(trained_on=on_data)


def nan_targets(t):
    # The absolute-error tree orders the targets; NaN has no place in that order.
    if t.univariate and t.absolute_error:
        return Raises(ValueError, "absolute_error cannot order a NaN target (sample 0)")
    return Ok(trained_on=on_data)


def label_rejected(t):
    if t.univariate:
        return Raises(ValueError, "class label 3 of sample 0 must be < numClasses (3)")
    return Raises(ValueError, match="numClasses")


def fewer_classes(num_classes):
    def expect(t):
        if t.kind.categorical:
            return Raises(ValueError, "numClasses must be >= 2")
        return Raises(ValueError, match="must be < numClasses")

    return expect


def out_of_memory(num_classes):
    # Checked before any vector is allocated: the first split search of a univariate tree holds
    # 7 class-weight vectors, categorical growth 3. The available bytes vary by machine.
    def expect(t):
        count = 3 if t.kind.categorical else 7
        need = count * 8 * num_classes
        need = "more than 18446744073709551615" if need >= 2**64 else str(need)
        return Raises(
            MemoryError,
            match=re.escape(
                f"not enough memory to train: {count} statistics vectors of {num_classes} doubles "
                f"need {need} bytes, but only "
            )
            + r"\d+ bytes are available$",
        )

    return expect


def transform_too_narrow(t):
    if t.univariate:
        return Raises(ValueError, "Trained feature must be an index < X.n_rows")
    return Raises(IndexError, BAD_INDEX)


def classification(t):
    return t.kind.classification


def regression(t):
    return not t.kind.classification


def univariate(t):
    return t.univariate


def categorical(t):
    return t.kind.categorical


FEATURE_MISSING = raises_for(
    Raises(ValueError, FEATURE_MISSING_UNIVARIATE), Raises(ValueError, FEATURE_MISSING_CATEGORICAL)
)


def train_then_transform(X_transform, expected_bins):
    def call(obj, t, d):
        T(obj, t, d)
        np.testing.assert_array_equal(obj.transform(X_transform(d)), expected_bins(obj, d))

    return call


def sequence_twice(obj, t, d):
    T(obj, t, d)
    rng = np.random.default_rng(7)
    X2 = rng.normal(size=(41, 6)).astype(np.float32)
    X2[:, 1:4] = np.eye(3, dtype=np.float32)[rng.integers(0, 3, 41)]
    features = np.array([2, 3, 1] if t.kind.categorical else [5], np.uint64)
    y2 = y_for(t, rng.integers(0, 3, 41))
    T(obj, t, d, X=X2, features=features, y=y2)
    check_outputs(obj, t.kind, X2, features, y=y2, criterion=t.criterion)


def failed_then_good(obj, t, d):
    with pytest.raises(ValueError, match="y length must match"):
        T(obj, t, d, y=d.y[:-1])
    with pytest.raises(TypeError):
        T(obj, t, d, numClasses=-1) if t.kind.classification else T(obj, t, d, minLeafSize=-1)
    T(obj, t, d)
    check_outputs(obj, t.kind, d.X, d.features, y=d.y, criterion=t.criterion)


def overwrite_num_leaves(obj, t, d):
    T(obj, t, d)
    before = (obj.transform(d.X).tolist(), obj.getLeafNodeWeights())
    obj.numLeaves = 7
    assert obj.numLeaves == 7
    for bad in (-1, 2**64, 1.5, None):
        with pytest.raises(TypeError):
            obj.numLeaves = bad
        assert obj.numLeaves == 7
    obj.numLeaves = 2**64 - 1
    assert (obj.transform(d.X).tolist(), obj.getLeafNodeWeights()) == before
    check_outputs(
        obj, t.kind, d.X, d.features, numLeaves_overwritten=True, y=d.y, criterion=t.criterion
    )


def outputs_before_training(obj, t, d):
    assert obj.numLeaves == 0
    for read in (
        obj.getBinPredictions,
        obj.getLeafNodeWeights,
        obj.getInSampleDiscretizations,
        lambda: obj.transform(d.X),
    ):
        with pytest.raises(RuntimeError) as info:
            read()
        assert str(info.value) == UNTRAINED


def all_nan_column_keeps_bins(obj, t, d):
    """Training on a column without finite values builds no tree: earlier bins stay, and
    transform keeps reading the column they were built on."""
    before = snapshot(obj, d.X)
    X = d.X.copy()
    X[:, 2] = np.nan
    T(obj, t, d, X=X, features=np.array([2], np.uint64))
    assert snapshot(obj, d.X) == before


CASES = [
    # ---- shapes ----
    Case("X-0d", lambda o, t, d: T(o, t, d, X=np.float32(1.0)), Raises(ValueError, X_2D)),
    Case("X-python-scalar", lambda o, t, d: T(o, t, d, X=2.5), Raises(ValueError, X_2D)),
    Case("X-None", lambda o, t, d: T(o, t, d, X=None), Raises(ValueError, X_2D)),
    Case("X-1d", lambda o, t, d: T(o, t, d, X=d.X[:, 0]), Raises(ValueError, X_2D)),
    Case("X-3d", lambda o, t, d: T(o, t, d, X=d.X[:, :, None]), Raises(ValueError, X_2D)),
    Case(
        "X-3d-and-bad-y",
        lambda o, t, d: T(o, t, d, X=d.X[None], y=d.y[:3]),
        Raises(ValueError, X_2D),
    ),
    Case(
        "zero-samples",
        lambda o, t, d: T(o, t, d, X=d.X[:0], y=d.y[:0]),
        lambda t: (
            Ok(leaves_as_is=True)
            if t.univariate
            else Ok(trained_on=lambda d: (d.X[:0], d.features), check=num_leaves_is(1))
        ),
    ),
    Case("zero-features", lambda o, t, d: T(o, t, d, X=d.X[:, :0]), FEATURE_MISSING),
    Case(
        "zero-by-zero",
        lambda o, t, d: T(o, t, d, X=np.zeros((0, 0), np.float32), y=d.y[:0]),
        FEATURE_MISSING,
    ),
    Case(
        "zero-features-none-named",
        lambda o, t, d: T(o, t, d, X=d.X[:, :0], features=np.zeros(0, np.uint64)),
        raises_for(
            Raises(IndexError, BAD_INDEX),
            Ok(
                trained_on=lambda d: (d.X[:, :0], np.zeros(0, np.uint64)),
                check=one_bin_with_everyone,
            ),
        ),
    ),
    Case(
        "y-column",
        lambda o, t, d: T(o, t, d, y=d.y[:, None]),
        Raises(ValueError, "y must be a 1D numpy array"),
    ),
    Case(
        "y-0d",
        lambda o, t, d: T(o, t, d, y=d.y[0]),
        Raises(ValueError, "y must be a 1D numpy array"),
    ),
    Case(
        "y-short",
        lambda o, t, d: T(o, t, d, y=d.y[:-1]),
        Raises(ValueError, "y length must match X.shape[0]"),
    ),
    Case(
        "y-long",
        lambda o, t, d: T(o, t, d, y=np.concatenate([d.y, d.y[:1]])),
        Raises(ValueError, "y length must match X.shape[0]"),
    ),
    Case(
        "y-short-and-weights-2d",
        lambda o, t, d: T(o, t, d, y=d.y[:-1], sample_weight=np.ones((d.n, 1))),
        Raises(ValueError, "y length must match X.shape[0]"),
    ),
    Case(
        "weights-column",
        lambda o, t, d: T(o, t, d, sample_weight=np.ones((d.n, 1))),
        Raises(ValueError, "sample_weights must be a 1D numpy array"),
    ),
    Case(
        "weights-0d",
        lambda o, t, d: T(o, t, d, sample_weight=1.0),
        Raises(ValueError, "sample_weights must be a 1D numpy array"),
    ),
    Case(
        "weights-matrix",
        lambda o, t, d: T(o, t, d, sample_weight=np.matrix(np.ones(d.n))),
        Raises(ValueError, "sample_weights must be a 1D numpy array"),
    ),
    Case(
        "weights-short",
        lambda o, t, d: T(o, t, d, sample_weight=np.ones(d.n - 1)),
        Raises(ValueError, "sample_weights length must match X.shape[0]"),
    ),
    Case(
        "weights-empty",
        lambda o, t, d: T(o, t, d, sample_weight=[]),
        Raises(ValueError, "sample_weights length must match X.shape[0]"),
    ),
    Case(
        "features-empty",
        lambda o, t, d: T(o, t, d, features=np.zeros(0, np.uint64)),
        raises_for(
            Raises(IndexError, BAD_INDEX),
            Ok(trained_on=lambda d: (d.X, np.zeros(0, np.uint64)), check=one_bin_with_everyone),
        ),
    ),
    Case(
        "features-2d",
        lambda o, t, d: T(o, t, d, features=d.features[None, :]),
        Raises(ValueError, "features must be a 1D numpy array"),
    ),
    Case(
        "features-0d",
        lambda o, t, d: T(o, t, d, features=np.uint64(0)),
        Raises(ValueError, "features must be a 1D numpy array"),
    ),
    Case(
        "features-row-missing",
        lambda o, t, d: T(o, t, d, features=np.array([4], np.uint64)),
        FEATURE_MISSING,
    ),
    Case(
        "features-max-uint64",
        lambda o, t, d: T(o, t, d, features=np.array([2**64 - 1], np.uint64)),
        FEATURE_MISSING,
    ),
    Case(
        "features-negative-int64",
        lambda o, t, d: T(o, t, d, features=np.array([-1], np.int64)),
        FEATURE_MISSING,
    ),
    Case(
        "features-negative-list",
        lambda o, t, d: T(o, t, d, features=[-1]),
        Raises(TypeError, match=INCOMPATIBLE),
    ),
    Case(
        "features-later-row-missing",
        lambda o, t, d: T(o, t, d, features=np.array([0, 9], np.uint64)),
        raises_for(
            Ok(trained_on=lambda d: (d.X, np.array([0], np.uint64))),
            Raises(ValueError, FEATURE_MISSING_CATEGORICAL),
        ),
    ),
    *[
        Case(
            f"features-{name}",
            lambda o, t, d, rows=rows: T(o, t, d, features=np.array(rows, np.uint64)),
            Ok(trained_on=lambda d, rows=rows: (d.X, np.array(rows, np.uint64))),
            applies=categorical,
        )
        for name, rows in [
            ("repeated", [2, 2, 1, 2]),
            ("unordered", [3, 1, 2]),
            ("numeric-column-too", [0, 1, 2, 3]),
        ]
    ],
    # ---- dtypes and kinds ----
    *[
        Case(
            f"X-{name}",
            lambda o, t, d, make=make: T(o, t, d, X=make(d.X)),
            Ok(
                trained_on=lambda d, make=make: (np.array(make(d.X), np.float32), d.features),
                same_as=lambda d, make=make: dict(X=np.array(make(d.X), np.float32)),
            ),
        )
        for name, make in [
            ("int64", lambda X: (X * 4).astype(np.int64)),
            ("uint8", lambda X: (X > 0).astype(np.uint8)),
            ("bool", lambda X: X > 0),
            ("float64", lambda X: X.astype(np.float64)),
            ("float16", lambda X: X.astype(np.float16)),
            ("object", lambda X: X.astype(object)),
            ("nested-list", lambda X: X.tolist()),
            ("matrix", lambda X: np.matrix(X)),
            ("subclass", lambda X: X.view(Sub)),
            ("masked", masked),
            ("fortran", np.asfortranarray),
            ("strided", lambda X: np.repeat(X, 3, axis=1)[:, ::3]),
            ("negative-strides", lambda X: X[::-1][::-1, ::-1][:, ::-1]),
            ("read-only", read_only),
        ]
    ],
    Case(
        "X-read-only-untouched",
        lambda o, t, d: (d.X.setflags(write=False), T(o, t, d)),
        Ok(trained_on=on_data),
    ),
    Case(
        "X-rows-reversed",
        lambda o, t, d: T(o, t, d, X=d.X[::-1], y=d.y[::-1]),
        Ok(
            trained_on=lambda d: (d.X[::-1].copy(), d.features),
            same_as=lambda d: dict(X=d.X[::-1].copy(), y=d.y[::-1].copy()),
        ),
    ),
    Case(
        "X-strings",
        lambda o, t, d: T(o, t, d, X=np.full(d.X.shape, "a", object)),
        Raises(TypeError, match=INCOMPATIBLE),
    ),
    Case("X-text", lambda o, t, d: T(o, t, d, X="abc"), Raises(TypeError, match=INCOMPATIBLE)),
    Case(
        "y-float-for-labels",
        lambda o, t, d: T(o, t, d, y=d.y.astype(np.float64) + 0.75),
        Ok(trained_on=on_data, same_as=lambda d: dict()),
        applies=classification,
    ),
    Case(
        "y-labels-for-targets",
        lambda o, t, d: T(o, t, d, y=d.y.astype(np.uint64)),
        Ok(trained_on=on_data, same_as=lambda d: dict(y=d.y.astype(np.uint64).astype(np.float32))),
        applies=regression,
    ),
    Case(
        "y-list",
        lambda o, t, d: T(o, t, d, y=d.y.tolist()),
        Ok(trained_on=on_data, same_as=lambda d: dict()),
    ),
    Case(
        "y-bool",
        lambda o, t, d: T(o, t, d, y=d.y > 1),
        Ok(trained_on=on_data, same_as=lambda d: dict(y=(d.y > 1).astype(d.y.dtype))),
    ),
    Case(
        "y-matrix",
        lambda o, t, d: T(o, t, d, y=np.matrix(d.y)),
        Raises(ValueError, "y must be a 1D numpy array"),
    ),
    Case(
        "y-strings",
        lambda o, t, d: T(o, t, d, y=["a"] * d.n),
        Raises(TypeError, match=INCOMPATIBLE),
    ),
    Case(
        "y-None-labels",
        lambda o, t, d: T(o, t, d, y=[None] * d.n),
        Raises(TypeError, match=INCOMPATIBLE),
        applies=classification,
    ),
    Case(
        "features-float",
        lambda o, t, d: T(o, t, d, features=d.features + 0.9),
        Ok(trained_on=on_data, same_as=lambda d: dict()),
    ),
    Case(
        "features-list",
        lambda o, t, d: T(o, t, d, features=d.features.tolist()),
        Ok(trained_on=on_data, same_as=lambda d: dict()),
    ),
    Case(
        "features-None",
        lambda o, t, d: T(o, t, d, features=[None]),
        Raises(TypeError, match=INCOMPATIBLE),
    ),
    Case(
        "weights-list",
        lambda o, t, d: T(o, t, d, sample_weight=[1] * d.n),
        Ok(trained_on=on_data, same_as=lambda d: dict()),
    ),
    Case(
        "weights-masked",
        lambda o, t, d: T(o, t, d, sample_weight=masked(np.ones(d.n))),
        Ok(trained_on=on_data, same_as=lambda d: dict()),
    ),
    Case(
        "weights-strided-float64",
        lambda o, t, d: T(o, t, d, sample_weight=np.arange(2.0 * d.n)[::2] % 3 + 1),
        Ok(
            trained_on=on_data,
            same_as=lambda d: dict(sample_weight=(np.arange(d.n) * 2.0 % 3 + 1).astype(np.float32)),
        ),
    ),
    Case(
        "weights-text",
        lambda o, t, d: T(o, t, d, sample_weight="abc"),
        Raises(ValueError, "could not convert string to float: 'abc'"),
    ),
    Case(
        "weights-dict",
        lambda o, t, d: T(o, t, d, sample_weight={"w": 1}),
        Raises(TypeError, match="float"),
    ),
    Case(
        "weights-string-items",
        lambda o, t, d: T(o, t, d, sample_weight=["x"] * d.n),
        Raises(ValueError, match="could not convert string to float"),
    ),
    Case("criterion-None", lambda o, t, d: type(o)(None), Raises(TypeError, match=INCOMPATIBLE)),
    Case(
        "criterion-unknown",
        lambda o, t, d: type(o)("  Bogus\t"),
        Raises(ValueError, match=r"^criterion must be .*\(got 'bogus'\)$"),
    ),
    # ---- values ----
    Case(
        "X-nan-rows",
        lambda o, t, d: T(o, t, d, X=with_nan(d, [0, 5])),
        Ok(
            trained_on=lambda d: (with_nan(d, [0, 5]), d.features),
            check=non_finite_in_last_bin([0, 5]),
        ),
    ),
    Case(
        "X-inf-rows",
        lambda o, t, d: T(o, t, d, X=with_nan(d, [1, 2], np.inf)),
        Ok(
            trained_on=lambda d: (with_nan(d, [1, 2], np.inf), d.features),
            check=non_finite_in_last_bin([1, 2]),
        ),
    ),
    Case(
        "X-minus-inf-rows",
        lambda o, t, d: T(o, t, d, X=with_nan(d, [3], -np.inf)),
        Ok(
            trained_on=lambda d: (with_nan(d, [3], -np.inf), d.features),
            check=non_finite_in_last_bin([3]),
        ),
    ),
    Case(
        "X-all-nan",
        lambda o, t, d: T(o, t, d, X=np.full(d.X.shape, np.nan, np.float32)),
        lambda t: (
            Ok(leaves_as_is=True)
            if t.univariate
            else Ok(
                trained_on=lambda d: (np.full(d.X.shape, np.nan, np.float32), d.features),
                check=one_bin_with_everyone,
            )
        ),
    ),
    Case(
        "all-nan-column-keeps-bins",
        all_nan_column_keeps_bins,
        Ok(leaves_as_is=True),
        applies=univariate,
    ),
    Case(
        "X-extremes",
        lambda o, t, d: T(
            o,
            t,
            d,
            X=np.resize(
                np.array([3.4028235e38, -3.4028235e38, 1e-45, -1e-45, 0.0, -0.0], np.float32),
                d.X.shape,
            ),
        ),
        Ok(
            trained_on=lambda d: (
                np.resize(
                    np.array([3.4028235e38, -3.4028235e38, 1e-45, -1e-45, 0.0, -0.0], np.float32),
                    d.X.shape,
                ),
                d.features,
            )
        ),
    ),
    Case(
        "X-nearly-equal",
        lambda o, t, d: T(
            o,
            t,
            d,
            X=np.resize(np.float32([1.0, np.nextafter(np.float32(1), np.float32(2))]), d.X.shape),
        ),
        Ok(
            trained_on=lambda d: (
                np.resize(np.float32([1.0, np.nextafter(np.float32(1), np.float32(2))]), d.X.shape),
                d.features,
            )
        ),
    ),
    Case(
        "y-nan-labels",
        lambda o, t, d: T(o, t, d, y=np.full(d.n, np.nan)),
        lambda t: Raises(ValueError, match="numClasses"),
        applies=classification,
    ),
    Case(
        "y-nan-targets",
        lambda o, t, d: T(o, t, d, y=np.where(np.arange(d.n) % 4 == 0, np.nan, d.y)),
        nan_targets,
        applies=regression,
    ),
    Case(
        "y-all-nan-targets",
        lambda o, t, d: T(o, t, d, y=np.full(d.n, np.nan, np.float32)),
        nan_targets,
        applies=regression,
    ),
    Case(
        "y-inf-targets",
        lambda o, t, d: T(o, t, d, y=np.where(np.arange(d.n) % 3 == 0, np.inf, -np.inf)),
        Ok(trained_on=on_data),
        applies=regression,
    ),
    Case(
        "y-huge-targets",
        lambda o, t, d: T(
            o, t, d, y=np.resize(np.float32([3.4028235e38, -3.4028235e38, 1e30]), d.n)
        ),
        Ok(trained_on=on_data),
        applies=regression,
    ),
    Case(
        "labels-at-numClasses",
        lambda o, t, d: T(o, t, d, y=np.full(d.n, 3, np.uint64)),
        label_rejected,
        applies=classification,
    ),
    Case(
        "labels-max-uint64",
        lambda o, t, d: T(o, t, d, y=np.full(d.n, 2**64 - 1, np.uint64)),
        lambda t: Raises(ValueError, match="numClasses"),
        applies=classification,
    ),
    Case(
        "labels-negative",
        lambda o, t, d: T(o, t, d, y=-np.ones(d.n, np.int64)),
        lambda t: Raises(ValueError, match="numClasses"),
        applies=classification,
    ),
    *[
        Case(
            f"weights-{name}",
            lambda o, t, d, fill=fill: T(
                o, t, d, sample_weight=np.where(np.arange(d.n) % 3 == 0, fill, 1.0)
            ),
            Ok(trained_on=on_data),
        )
        for name, fill in [
            ("nan", np.nan),
            ("inf", np.inf),
            ("negative", -1.0),
            ("zero-some", 0.0),
            ("huge", 3e38),
        ]
    ],
    Case(
        "weights-minus-inf",
        lambda o, t, d: T(o, t, d, sample_weight=np.where(np.arange(d.n) % 3 == 0, -np.inf, 1.0)),
        negative_weights,
    ),
    Case(
        "weights-all-negative",
        lambda o, t, d: T(o, t, d, sample_weight=weights(d, -1.0)),
        negative_weights,
    ),
    Case(
        "weights-all-zero", lambda o, t, d: T(o, t, d, sample_weight=weights(d, 0.0)), zero_weights
    ),
    Case(
        "weights-all-nan",
        lambda o, t, d: T(o, t, d, sample_weight=weights(d, np.nan)),
        Ok(trained_on=on_data),
    ),
    Case(
        "numClasses-0",
        lambda o, t, d: T(o, t, d, numClasses=0),
        fewer_classes(0),
        applies=classification,
    ),
    Case(
        "numClasses-1",
        lambda o, t, d: T(o, t, d, numClasses=1),
        fewer_classes(1),
        applies=classification,
    ),
    Case(
        "numClasses-1-one-class",
        lambda o, t, d: T(o, t, d, y=np.zeros(d.n, np.uint64), numClasses=1),
        raises_for(
            Ok(trained_on=on_data, check=num_leaves_is(1)),
            Raises(ValueError, "numClasses must be >= 2"),
        ),
        applies=classification,
    ),
    Case(
        "numClasses-0-zero-samples",
        lambda o, t, d: T(o, t, d, X=d.X[:0], y=d.y[:0], numClasses=0),
        raises_for(Ok(leaves_as_is=True), Raises(ValueError, "numClasses must be >= 2")),
        applies=classification,
    ),
    # Class-weight vectors that long cannot be held: MemoryError before anything changes
    # (the features argument differs so that a premature change would show).
    Case(
        "numClasses-2**63",
        lambda o, t, d: T(
            o, t, d, features=np.array([1, 2, 3][: len(d.features)], np.uint64), numClasses=2**63
        ),
        out_of_memory(2**63),
        applies=classification,
    ),
    Case(
        "numClasses-2**40",
        lambda o, t, d: T(
            o, t, d, features=np.array([1, 2, 3][: len(d.features)], np.uint64), numClasses=2**40
        ),
        out_of_memory(2**40),
        applies=classification,
    ),
    Case(
        "numClasses-2**64",
        lambda o, t, d: T(o, t, d, numClasses=2**64),
        Raises(TypeError, match=INCOMPATIBLE),
        applies=classification,
    ),
    Case(
        "numClasses-negative",
        lambda o, t, d: T(o, t, d, numClasses=-1),
        Raises(TypeError, match=INCOMPATIBLE),
        applies=classification,
    ),
    Case(
        "numClasses-float",
        lambda o, t, d: T(o, t, d, numClasses=3.0),
        Raises(TypeError, match=INCOMPATIBLE),
        applies=classification,
    ),
    Case(
        "minLeafSize-0",
        lambda o, t, d: T(o, t, d, minLeafSize=0),
        Ok(trained_on=on_data, same_as=lambda d: dict(minLeafSize=1)),
    ),
    Case(
        "minLeafSize-max",
        lambda o, t, d: T(o, t, d, minLeafSize=2**64 - 1),
        Ok(trained_on=on_data, check=num_leaves_is(1)),
    ),
    Case(
        "minLeafSize-2**64",
        lambda o, t, d: T(o, t, d, minLeafSize=2**64),
        Raises(TypeError, match=INCOMPATIBLE),
    ),
    Case(
        "minLeafSize-negative",
        lambda o, t, d: T(o, t, d, minLeafSize=-1),
        Raises(TypeError, match=INCOMPATIBLE),
    ),
    Case(
        "maxLeafNodes-1",
        lambda o, t, d: T(o, t, d, maxLeafNodes=1),
        Ok(trained_on=on_data, check=num_leaves_is(1)),
    ),
    Case(
        "maxLeafNodes-max",
        lambda o, t, d: T(o, t, d, maxLeafNodes=2**64 - 1),
        Ok(trained_on=on_data, same_as=lambda d: dict(maxLeafNodes=0)),
    ),
    Case(
        "maxDepth-1",
        lambda o, t, d: T(o, t, d, maxDepth=1),
        Ok(trained_on=on_data, check=at_most_two_leaves),
    ),
    Case(
        "maxDepth-max",
        lambda o, t, d: T(o, t, d, maxDepth=2**64 - 1),
        Ok(trained_on=on_data, same_as=lambda d: dict(maxDepth=0)),
    ),
    Case(
        "minGainSplit-nan", lambda o, t, d: T(o, t, d, minGainSplit=np.nan), Ok(trained_on=on_data)
    ),
    Case(
        "minGainSplit-inf",
        lambda o, t, d: T(o, t, d, minGainSplit=np.inf),
        Ok(trained_on=on_data, check=num_leaves_is(1)),
    ),
    Case(
        "minGainSplit-minus-inf",
        lambda o, t, d: T(o, t, d, minGainSplit=-np.inf),
        Ok(trained_on=on_data),
    ),
    Case(
        "minGainSplit-negative",
        lambda o, t, d: T(o, t, d, minGainSplit=-1.0),
        Ok(trained_on=on_data),
    ),
    Case(
        "minGainSplit-text",
        lambda o, t, d: T(o, t, d, minGainSplit="0.1"),
        Raises(TypeError, match=INCOMPATIBLE),
    ),
    # ---- sequences of calls ----
    Case("outputs-before-training", outputs_before_training, Ok(leaves_as_is=True), new_only=True),
    Case("train-twice-other-shapes", sequence_twice, Ok()),
    Case("failed-then-good", failed_then_good, Ok()),
    Case(
        "transform-too-narrow",
        lambda o, t, d: o.transform(d.X[:, :1] if t.kind.categorical else d.X[:, :0]),
        transform_too_narrow,
        trained_only=True,
    ),
    Case(
        "transform-untrained",
        lambda o, t, d: o.transform(d.X),
        Raises(RuntimeError, UNTRAINED),
        new_only=True,
    ),
    Case("transform-1d", lambda o, t, d: o.transform(d.X[0]), Raises(ValueError, X_2D)),
    Case("transform-3d", lambda o, t, d: o.transform(d.X[None]), Raises(ValueError, X_2D)),
    Case(
        "transform-text", lambda o, t, d: o.transform("abc"), Raises(TypeError, match=INCOMPATIBLE)
    ),
    Case(
        "transform-zero-rows",
        train_then_transform(lambda d: d.X[:0], lambda o, d: np.zeros(0, np.uint64)),
        Ok(),
    ),
    Case(
        "transform-non-finite",
        train_then_transform(
            lambda d: with_nan(d, [0, 1, 2]),
            lambda o, d: np.where(
                np.isin(np.arange(d.n), [0, 1, 2]),
                len(o.getLeafNodeWeights()) - 1,
                o.transform(d.X),
            ),
        ),
        Ok(),
        applies=univariate,
    ),
    Case("numLeaves-overwritten", overwrite_num_leaves, Ok()),
]


def _params():
    for target in TARGETS:
        for case in CASES:
            if not case.applies(target):
                continue
            for state in ("new", "trained"):
                if (case.new_only and state == "trained") or (case.trained_only and state == "new"):
                    continue
                yield pytest.param(
                    target,
                    case,
                    state,
                    id=f"{target.kind.name}-{target.criterion}-{case.id}-{state}",
                )


@pytest.mark.parametrize("target, case, state", list(_params()))
def test_hostile_call(target, case, state):
    kind = target.kind
    d = Data(*good_data(kind))
    obj = target.make()
    if state == "trained":
        prior = Data(*good_data(kind, n=33, seed=5))
        T(obj, target, prior)
    else:
        prior = None
    before = snapshot(obj, d.X)
    expect = case.expect(target) if callable(case.expect) else case.expect

    if isinstance(expect, Raises):
        with pytest.raises(expect.error) as info:
            case.call(obj, target, d)
        text = str(info.value)
        assert text, "an exception without a message"
        if expect.message is not None:
            assert text == expect.message
        if expect.match is not None:
            assert re.search(expect.match, text), text
        if expect.preserves:
            assert snapshot(obj, d.X) == before
            if prior is not None:
                check_outputs(
                    obj, kind, prior.X, prior.features, y=prior.y, criterion=target.criterion
                )
        else:
            assert not is_trained(obj)
            check_outputs(obj, kind)
    else:
        case.call(obj, target, d)
        if expect.leaves_as_is:
            assert snapshot(obj, d.X) == before
        if expect.trained_on is not None:
            X32, features = expect.trained_on(d)
            assert check_outputs(obj, kind, np.asarray(X32, np.float32), features)
        if expect.same_as is not None:
            plain = {"X": d.X, "features": d.features, "y": d.y, **expect.same_as(d)}
            reference = target.make()
            T(reference, target, d, **plain)
            assert snapshot(obj, plain["X"]) == snapshot(reference, plain["X"])
        if expect.check is not None:
            assert expect.check(obj, target, d) is None

    retrain_and_check(obj, kind, criterion=target.criterion)
