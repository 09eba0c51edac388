"""Fuzz harness for the four classes of Discretizers, the tree module, the refinement and the
scikit-learn layer (the families of the last three live in tree_families.py and
layer_family.py).

`one_input(data, family)` turns arbitrary bytes into a short sequence of calls on one object
(construction, Train with hostile shapes, dtypes, values and limits, transform, the output
reads, numLeaves assignment, then a good Train) and fails with an exception when the module
misbehaves: an exception of an unexpected class, a different error than the argument checks
require, or outputs that contradict each other or the data they were trained on. Native
faults (out-of-bounds access, use after free) are caught by AddressSanitizer in the fuzz build.

The bytes are decoded by ByteDecoder alone, so a kept input replays identically under the
fuzzer (scripts/fuzz.sh) and under pytest (tests/python/test_fuzz_corpus.py), with or without
atheris installed.
"""

import math
import os
import sys
import warnings

import numpy as np

# The contracts the tests judge results by: the discretizers' and the trees'.
_TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python")
sys.path[:0] = [os.path.join(_TESTS, "discretizers"), os.path.join(_TESTS, "trees")]

import Discretizers  # noqa: E402
import layer_family  # noqa: E402
import tree_families  # noqa: E402
from discretizer_contract import (  # noqa: E402
    KINDS,
    UNTRAINED,
    check_outputs,
    rebuilds_outputs,
    retrain_and_check,
    train,
)

FAMILIES = {
    "univariate-classification": KINDS[0],
    "univariate-regression": KINDS[1],
    "categorical-classification": KINDS[2],
    "categorical-regression": KINDS[3],
    **{name: None for name in tree_families.FAMILIES + layer_family.FAMILIES},
}

# Every failure must reach Python as one of these, never as a crash or another exception.
ALLOWED_ERRORS = (ValueError, TypeError, IndexError, RuntimeError, MemoryError, OverflowError)

FLOATS = (
    0.0,
    -0.0,
    1.0,
    -1.0,
    0.5,
    0.49999997,
    2.0,
    3.0,
    1e-7,
    1.0000001,
    1e-45,
    1e-38,
    3.4028235e38,
    -3.4028235e38,
    1e30,
    math.nan,
    math.inf,
    -math.inf,
)
WEIGHTS = (
    1.0,
    1.0,
    0.0,
    -1.0,
    0.5,
    2.0,
    math.nan,
    math.inf,
    -math.inf,
    1e30,
    1e-45,
    3.4028235e38,
    -0.0,
)
# No value that fits std::vector but not memory: under GCC's AddressSanitizer a failed
# operator new aborts instead of throwing, so replays under scripts/sanitize.sh could not run it.
NUM_CLASSES = (2, 2, 3, 3, 4, 0, 1, 5, 17, 2**63, 2**64 - 1, 2**61, 2**64, -1, 2.0)
MIN_LEAF_SIZES = (1, 1, 0, 2, 3, 5, 2**63, 2**64 - 1, -1, 1.5)
MIN_GAINS = (1e-7, 1e-7, 0.0, -0.0, -1.0, 0.1, 1e-300, math.nan, math.inf, -math.inf, "0")
MAX_DEPTHS = (0, 0, 1, 2, 3, 2**64 - 1, -1)
MAX_LEAF_NODES = (0, 0, 1, 2, 3, 5, 2**64 - 1, 2**64)
NUM_LEAVES = (0, 3, 2**64 - 1, 2**64, -1, 1.5, None)
LABELS = (0, 1, 2, 3, 4, 17, 2**63, 2**64 - 1)

X_MESSAGE = "X must be a 2D numpy array with shape (N_samples, N_features)"
BAD_INDEX = "Mat::operator(): index out of bounds"


class ByteDecoder:
    """Reads values off the fuzzer's bytes in order; past the end every read gives 0."""

    def __init__(self, data):
        self._data = bytes(data)
        self._pos = 0

    def uint(self, nbytes):
        chunk = self._data[self._pos : self._pos + nbytes]
        self._pos += nbytes
        return int.from_bytes(chunk.ljust(nbytes, b"\0"), "little")

    def below(self, k):
        return self.uint(1 if k <= 256 else 2) % k

    def choice(self, options):
        return options[self.below(len(options))]

    def flag(self):
        return self.uint(1) & 1 == 1

    def float32(self):
        mode = self.below(4)
        if mode == 0:
            return self.choice(FLOATS)
        if mode == 1:
            return float(self.below(9) - 4)
        if mode == 2:
            return float(np.frombuffer(self.uint(4).to_bytes(4, "little"), np.float32)[0])
        return float(self.below(2))


class Rejected(Exception):
    """The exception the call must raise, when the arguments decide it."""

    def __init__(self, error_type, message=None):
        super().__init__(error_type, message)
        self.error_type = error_type
        self.message = message


def _quiet_cast(value, dtype):
    """NumPy's forced cast, as the module's argument conversion does it; None when NumPy
    cannot convert the object (the call must then fail with TypeError)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            return np.array(value, dtype=dtype)
        except Exception:
            return None


class _Matrix(np.ndarray):
    """A user-defined ndarray subclass."""


def _dress(d, base):
    """Presents a float32 array in one of the forms callers use; returns the object."""
    mode = d.below(13)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if mode == 1:
            return base.astype(np.float64)
        if mode == 2:
            return base.astype(np.int64)
        if mode == 3:
            return base.astype(bool)
        if mode == 4:
            return base.astype(np.float16)
        if mode == 5:
            return base.astype(object)
        if mode == 6:
            return base.tolist()
        if mode == 7:
            return np.asfortranarray(base)
        if mode == 8:
            wide = np.repeat(base, 2, axis=-1) if base.ndim else base
            return wide[..., ::2] if base.ndim else wide
        if mode == 9:
            return base[::-1] if base.ndim else base
        if mode == 10:
            frozen = base.copy()
            frozen.flags.writeable = False
            return frozen
        if mode == 11:
            if base.ndim == 2:
                return np.asmatrix(base)
            return np.ma.masked_array(base, mask=np.zeros(base.shape, bool))
        if mode == 12:
            return base.view(_Matrix)
    return base


def _samples(d, max_rows=40, max_cols=6):
    shape_mode = d.below(16)
    rows, cols = d.below(max_rows + 1), d.below(max_cols + 1)
    if shape_mode == 0:
        shape = ()
    elif shape_mode == 1:
        shape = (rows,)
    elif shape_mode == 2:
        shape = (rows, cols, 2)
    else:
        shape = (rows, cols)
    count = int(np.prod(shape)) if shape else 1
    base = np.array([d.float32() for _ in range(count)], np.float32).reshape(shape)
    if base.ndim == 2 and rows > 0 and d.below(10) == 0:
        # Long enough for the radix-sort path of the sample ordering.
        base = np.tile(base, (-(-1030 // rows), 1))
    return _dress(d, base)


def _features(d, num_cols):
    mode = d.below(10)
    if mode == 0:
        return np.zeros(0, np.uint64)
    if mode == 1:
        return np.zeros((1, 1), np.uint64)
    if mode == 2:
        return [-1]
    if mode == 3:
        return np.array([2**64 - 1], np.uint64)
    if mode == 4:
        return np.array([num_cols], np.int64)
    if mode == 5:
        return np.array([0.7, 1.2])
    length = 1 + d.below(4)
    return np.array([d.below(max(num_cols, 1)) for _ in range(length)], np.uint64)


def _targets(d, kind, n, num_classes):
    mode = d.below(12)
    length = n + 1 if mode == 1 else n
    if kind.classification:
        if mode == 2:
            values = np.array([d.choice(LABELS) for _ in range(length)], np.uint64)
        elif mode == 3:
            values = np.array([d.float32() for _ in range(length)], np.float64)
        else:
            top = num_classes if isinstance(num_classes, int) and 0 < num_classes < 6 else 3
            values = np.array([d.below(top) for _ in range(length)], np.uint64)
    else:
        values = np.array([d.float32() for _ in range(length)], np.float32)
    if mode == 0:
        values = values.reshape(-1, 1)
    return _dress(d, values) if d.below(4) == 0 else values


def _sample_weight(d, n):
    mode = d.below(10)
    if mode < 4:
        return None
    if mode == 4:
        return 1.0
    if mode == 5:
        return np.ones((n, 1))
    if mode == 6:
        return np.ones(n + 1, np.float32)
    if mode == 7:
        return d.choice(("abc", [None] * n, {"w": 1}, ["1"] * n))
    values = np.array([d.choice(WEIGHTS) for _ in range(n)], np.float64)
    return values.astype(np.float32) if d.flag() else values


def _is_uint64(value):
    return isinstance(value, int) and not isinstance(value, bool) and 0 <= value < 2**64


def _expected_train_rejection(kind, X, features, y, num_classes, limits, sample_weight):
    """The error the arguments require, checked in the module's order, or None when the
    outcome depends on the core's work (success, or any allowed error)."""
    scalars = [limits["minLeafSize"], limits["maxDepth"], limits["maxLeafNodes"]]
    if kind.classification:
        scalars.append(num_classes)
    X32, f64 = _quiet_cast(X, np.float32), _quiet_cast(features, np.uint64)
    y_cast = _quiet_cast(y, np.uint64 if kind.classification else np.float32)
    if (
        not all(_is_uint64(s) for s in scalars)
        or isinstance(limits["minGainSplit"], str)
        or X32 is None
        or f64 is None
        or y_cast is None
    ):
        raise Rejected(TypeError)
    if X32.ndim != 2:
        raise Rejected(ValueError, X_MESSAGE)
    if f64.ndim != 1:
        raise Rejected(ValueError, "features must be a 1D numpy array")
    if y_cast.ndim != 1:
        raise Rejected(ValueError, "y must be a 1D numpy array")
    if y_cast.shape[0] != X32.shape[0]:
        raise Rejected(ValueError, "y length must match X.shape[0]")
    if sample_weight is not None:
        w32 = _quiet_cast(sample_weight, np.float32)
        if w32 is None:
            raise Rejected(Exception)
        if w32.ndim != 1:
            raise Rejected(ValueError, "sample_weights must be a 1D numpy array")
        if w32.shape[0] != X32.shape[0]:
            raise Rejected(ValueError, "sample_weights length must match X.shape[0]")
    num_features = X32.shape[1]
    if kind.categorical:
        if kind.classification and num_classes < 2:
            raise Rejected(ValueError, "numClasses must be >= 2")
        if (f64 >= num_features).any():
            raise Rejected(ValueError, "feature index out of range for X")
        if kind.classification and (y_cast >= num_classes).any():
            raise Rejected(ValueError)
    else:
        if f64.shape[0] == 0:
            raise Rejected(IndexError, BAD_INDEX)
        if f64[0] >= num_features:
            raise Rejected(ValueError, "features(0) must be < X.n_rows")
        if kind.classification and (y_cast >= num_classes).any():
            raise Rejected(ValueError)
    # Class-weight vectors of 2^40 doubles and more exceed any machine's memory.
    if kind.classification and num_classes >= 2**40:
        raise Rejected(MemoryError)
    return X32, f64


class _Session:
    """One object under test and what its outputs must agree with."""

    def __init__(self, kind, obj):
        self.kind = kind
        self.obj = obj
        self.trained_on = None  # (float32 X, features) of the training that made the bins
        self.numLeaves_overwritten = False

    def check(self):
        trained = check_outputs(
            self.obj,
            self.kind,
            *(self.trained_on or (None, None)),
            numLeaves_overwritten=self.numLeaves_overwritten,
        )
        if not trained:
            self.trained_on = None

    def train(self, d):
        kind = self.kind
        X = _samples(d)
        X32 = _quiet_cast(X, np.float32)
        rows = X32.shape[0] if X32 is not None and X32.ndim >= 1 else 0
        cols = X32.shape[1] if X32 is not None and X32.ndim >= 2 else 0
        features = _features(d, cols)
        num_classes = d.choice(NUM_CLASSES)
        y = _targets(d, kind, rows, num_classes)
        limits = dict(
            minLeafSize=d.choice(MIN_LEAF_SIZES),
            minGainSplit=d.choice(MIN_GAINS),
            maxDepth=d.choice(MAX_DEPTHS),
            maxLeafNodes=d.choice(MAX_LEAF_NODES),
        )
        sample_weight = _sample_weight(d, rows)
        try:
            converted = _expected_train_rejection(
                kind, X, features, y, num_classes, limits, sample_weight
            )
        except Rejected as rejected:
            expected = rejected
        else:
            expected = None
        try:
            train(
                self.obj, kind, X, features, y, num_classes, sample_weight=sample_weight, **limits
            )
        except ALLOWED_ERRORS as error:
            _check_error(error, expected)
        else:
            if expected is not None:
                raise AssertionError(f"Train accepted arguments that must fail with {expected}")
            X32, f64 = converted
            self.numLeaves_overwritten = False
            if rebuilds_outputs(kind, X32, f64):
                self.trained_on = (X32, f64)
                if not check_outputs(self.obj, kind, X32, f64):
                    raise AssertionError("a successful Train left the discretizer untrained")
                return
        self.check()

    def transform(self, d):
        X = _samples(d)
        X32 = _quiet_cast(X, np.float32)
        trained = self.trained_on is not None
        try:
            bins = self.obj.transform(X)
        except ALLOWED_ERRORS as error:
            if X32 is None:
                expected = Rejected(TypeError)
            elif X32.ndim != 2:
                expected = Rejected(ValueError, X_MESSAGE)
            elif not trained:
                expected = Rejected(RuntimeError, UNTRAINED)
            elif self.kind.categorical:
                expected = Rejected(IndexError, BAD_INDEX)
            else:
                expected = Rejected(ValueError, "Trained feature must be an index < X.n_rows")
            _check_error(error, expected)
            return
        if X32 is None or X32.ndim != 2 or not trained:
            raise AssertionError("transform accepted an input it must refuse")
        num_bins = len(self.obj.getLeafNodeWeights())
        assert bins.dtype == np.uint64 and bins.shape == (X32.shape[0],)
        assert (bins < num_bins).all(), "transform produced a bin that does not exist"
        if not self.kind.categorical:
            column = X32[:, int(self.trained_on[1][0])]
            finite = np.isfinite(column)
            assert (bins[~finite] == num_bins - 1).all()
            order = np.argsort(column[finite], kind="stable")
            assert (np.diff(bins[finite][order].astype(np.int64)) >= 0).all(), (
                "bins are not ordered like the values"
            )

    def set_num_leaves(self, d):
        value = d.choice(NUM_LEAVES)
        before = self.obj.numLeaves
        try:
            self.obj.numLeaves = value
        except TypeError:
            assert not _is_uint64(value), value
            assert self.obj.numLeaves == before
            return
        assert _is_uint64(value), value
        assert self.obj.numLeaves == value
        self.numLeaves_overwritten = True


def _check_error(error, expected):
    if expected is not None and not isinstance(error, expected.error_type):
        raise AssertionError(
            f"expected {expected.error_type.__name__}, got {type(error).__name__}: {error}"
        ) from error
    if expected is not None and expected.message is not None and str(error) != expected.message:
        raise AssertionError(f"expected message {expected.message!r}, got {str(error)!r}")
    if not str(error):
        raise AssertionError(f"{type(error).__name__} without a message") from error


def one_input(data, family):
    # NumPy warns about the casts it is asked to force (NaN to an integer, say); they are
    # the point of the exercise.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        _run(data, family)


def _run(data, family):
    kind = FAMILIES[family]
    d = ByteDecoder(data)
    if family in layer_family.FAMILIES:
        layer_family.run(d, family)
        return
    if kind is None:
        tree_families.run(d, family)
        return
    cls = getattr(Discretizers, kind.name)
    criterion = d.choice(kind.criteria + ("  GINI\t", " MAE\n", "log loss", ""))
    try:
        obj = cls(criterion)
    except ValueError as error:
        assert str(error).startswith("criterion must be "), str(error)
        return
    session = _Session(kind, obj)
    for _ in range(1 + d.below(4)):
        op = d.below(10)
        if op <= 4:
            session.train(d)
        elif op == 5:
            session.transform(d)
        elif op == 6:
            session.check()
        elif op == 7:
            session.set_num_leaves(d)
        else:
            session.trained_on = retrain_and_check(obj, kind, seed=d.below(4))
            session.numLeaves_overwritten = False
    session.check()
    retrain_and_check(obj, kind)
