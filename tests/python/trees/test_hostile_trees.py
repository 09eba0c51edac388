"""Hostile input for the tree module (QuenfordTrees) and the refinement (Pellworth): malformed
shapes, dtypes, values, estimators, pickles and call sequences must end in a Python exception
with a clear message or in a valid tree, never in a crash or a tree that fails later.

One table drives everything. Each case runs on the four tree kinds (two classification and two
regression criteria), on a new tree, a fitted one and one imported from scikit-learn. A
rejected call must leave the tree exactly as it was (same pickle bytes, same predictions); an
accepted call must leave a tree
whose structure is sound, read back through node(i): every node reached once from the root,
every binToPartition entry and routing feature in range, predictions and pickles that agree
with the leaves. Afterwards the tree must still fit, predict and be refined."""

import copy
import pickle
import re
from collections.abc import Callable
from dataclasses import dataclass, field

import numpy as np
import pytest
from sklearn.ensemble import RandomForestClassifier
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

import Discretizers
import QuenfordTrees as Q
from Pellworth import Pellworth
from tree_contract import check_valid, probe_rows
from tree_states import format1

pytestmark = pytest.mark.filterwarnings(
    "ignore::PendingDeprecationWarning", "ignore:invalid value encountered in cast:RuntimeWarning"
)

NOT_FITTED = "this {name} is not fitted yet; call fit or from_sklearn first"
X_2D = "X must be a 2D numpy array with shape (N_samples, N_features)"
PREDICT_2D = "X must be a 2D array with shape (n_samples, n_features)"
INCOMPATIBLE = r"incompatible (function|constructor) arguments"
P_NOT_FITTED = "Pellworth: model is not fitted"
BAD_STATE = (
    "invalid tree state: an element has the wrong type or is out of range (counts, "
    "indices and flags are non-negative integers, lists hold numbers)"
)
UNSORTED = "routing thresholds must be strictly ascending numbers"
P_TYPE = (
    "Pellworth: tree type is not supported; expected a ClassificationQuenfordTree or "
    "RegressionQuenfordTree from QuenfordTrees"
)
F = 3  # features of the good data
N = 40


@dataclass(frozen=True)
class Target:
    classification: bool
    criterion: str

    @property
    def cls(self):
        return Q.ClassificationQuenfordTree if self.classification else Q.RegressionQuenfordTree

    @property
    def name(self):
        return self.cls.__name__

    def make(self, **settings):
        return self.cls(self.criterion, **settings)


TARGETS = [
    Target(True, "gini"),
    Target(True, "entropy"),
    Target(False, "squared_error"),
    Target(False, "absolute_error"),
]


@dataclass
class Data:
    X: np.ndarray
    y: np.ndarray
    labels: np.ndarray  # classification labels of the same rows
    targets: np.ndarray  # regression targets of the same rows
    original: object = None  # a copy of the tree before the call


def good_data(seed=0, n=N, f=F):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, f)).astype(np.float32)
    labels = (np.digitize(X[:, 0] + 0.5 * X[:, 1], [-0.6, 0.6])).astype(np.uint64)
    targets = (np.sin(2 * X[:, 0]) + X[:, 1] * X[:, 2]).astype(np.float32)
    return X, labels, targets


def data_for(t, seed=0, n=N, f=F):
    X, labels, targets = good_data(seed, n, f)
    return Data(X, labels if t.classification else targets, labels, targets)


def fingerprint(tree):
    """Everything a rejected call must leave as it was."""
    if not tree.fitted:
        return pickle.dumps(tree), None
    X = probe_rows(tree.numFeatures)
    return pickle.dumps(tree), tree.predict(X).tolist(), tree.apply(X).tolist()


def still_usable(tree, t):
    """A good fit, prediction and refinement on the same object after the case."""
    d = data_for(t, seed=3)
    tree.fit(d.X, d.y)
    check_valid(tree)
    Pellworth(tree, d.X, d.y, n_runs=2)
    check_valid(tree)


# ---- expectations ----


@dataclass
class Raises:
    error: type
    message: str | None = None  # exact text; {name} is the class name
    match: str | None = None  # regular expression searched in the text


@dataclass
class Ok:
    # Further checks on the result of the call and the tree after it.
    check: Callable | None = None  # (result, tree, target, data) -> None
    # The call does not touch the tree (reads, or builds another object).
    leaves_as_is: bool = False


@dataclass
class Case:
    id: str
    call: Callable  # (tree, target, data) -> result
    expect: object  # Raises / Ok, or a function (target, state) -> Raises / Ok
    applies: Callable = field(default=lambda t: True)
    states: tuple = ("new", "fitted", "imported")


def classification(t):
    return t.classification


def regression(t):
    return not t.classification


def fit(tree, t, d, X=None, y=None, w=None, **kw):
    return tree.fit(d.X if X is None else X, d.y if y is None else y, w, **kw)


def refine(tree, t, d, X=None, y=None, w=None, n_runs=3, lambda_=0.0, on=None):
    return Pellworth(
        tree if on is None else on,
        d.X if X is None else X,
        d.y if y is None else y,
        w,
        n_runs,
        lambda_,
    )


def rows_with(d, rows, value):
    X = d.X.copy()
    X[rows] = value
    return X


def by_state(new, fitted):
    return lambda t, state: new if state == "new" else fitted


def fitted_only(expect):
    """Calls that read a fitted tree: refused the same way on a new one."""
    return lambda t, state: (
        Raises(RuntimeError, NOT_FITTED)
        if state == "new"
        else (expect(t, state) if callable(expect) else expect)
    )


def pellworth(expect):
    """Pellworth checks the arguments it reads before the tree, the tree's fitted state last."""
    return lambda t, state: (
        Raises(RuntimeError, P_NOT_FITTED)
        if state == "new"
        else (expect(t, state) if callable(expect) else expect)
    )


def fitted_with(X_of, y_of=None, w_of=None):
    """Ok when the tree equals one fitted on the equivalent plain float32 arrays."""

    def check(result, tree, t, d):
        reference = t.make(maxDepth=3).fit(
            np.asarray(X_of(d), np.float32),
            d.y if y_of is None else y_of(d),
            None if w_of is None else w_of(d),
        )
        assert pickle.dumps(tree) == pickle.dumps(reference)

    return Ok(check=check)


def same_refinement(X_of=None, y_of=None, w_of=None):
    """Ok when the refinement equals one on the plain arrays."""

    def check(result, tree, t, d):
        assert result is None
        reference = copy.deepcopy(d.original)
        Pellworth(
            reference,
            d.X if X_of is None else X_of(d),
            d.y if y_of is None else y_of(d),
            None if w_of is None else w_of(d),
            3,
            0.0,
        )
        assert pickle.dumps(tree) == pickle.dumps(reference)

    return Ok(check=check)


def leaves_predict(values_of):
    def check(result, tree, t, d):
        np.testing.assert_array_equal(result, values_of(tree, d))

    return Ok(check=check, leaves_as_is=True)


def one_leaf(result, tree, t, d):
    assert tree.numLeaves == 1


def empty_result(result, tree, t, d):
    assert len(result) == 0


def same_pickle(result, tree, t, d):
    assert pickle.dumps(result) == pickle.dumps(tree)


def huge_width(result, tree, t, d):
    """Accepted: no routing reads beyond the width, and rows of that width cannot be made."""
    assert result.numFeatures == 2**64 - 1
    with pytest.raises(ValueError, match="but the tree was fitted with 18446744073709551615"):
        result.predict(d.X)


def all_leaves_one_class(result, tree, t, d):
    assert tree.numLeaves == 1 and tree.numClasses == 1


def nan_rows_follow_heaviest(result, tree, t, d):
    assert tree.numLeaves >= 2


def nan_outputs(result, tree, t, d):
    """Accepted: NaN statistics (what a refinement with NaN weights writes) are restored as
    they are and pickle again; a leaf whose weights do not sum to a positive number predicts
    uniform probabilities, a NaN value predicts NaN."""
    if t.classification:
        assert np.isnan(result.node(0)["classWeights"]).all()
        k = result.numClasses
        np.testing.assert_array_equal(result.predict_proba(d.X), np.full((len(d.X), k), 1.0 / k))
    else:
        assert np.isnan(result.predict(d.X)).all()
    again = pickle.loads(pickle.dumps(result))
    assert pickle.dumps(again) == pickle.dumps(result)


def state_with(change):
    """A tree restored from the tree's state in format 1 after change(state as lists)."""

    def call(tree, t, d):
        state = list(format1(tree.__getstate__()))
        if state[10] is not None:
            state[10] = [
                state[10][0],
                [list(n) for n in state[10][1]],
                [list(c) for c in state[10][2]],
            ]
            state[11] = list(state[11])
        change(state)
        clone = t.cls.__new__(t.cls)
        clone.__setstate__(
            tuple(
                tuple(s) if isinstance(s, list) and i in (10, 11) else s
                for i, s in enumerate(state)
            )
        )
        return clone

    return call


def named_state_with(change, version=2):
    """A tree restored from the tree's state in format 2 after change(fields) on a copy."""

    def call(tree, t, d):
        fields = copy.deepcopy(tree.__getstate__()[1])
        change(fields)
        clone = t.cls.__new__(t.cls)
        clone.__setstate__((version, fields))
        return clone

    return call


def set_field(name, value):
    def change(fields):
        fields[name] = value(fields) if callable(value) else value

    return change


def set_node_field(name, value):
    """In the first internal node of a fitted state."""

    def change(fields):
        node = next(n for n in fields["nodes"] if not n["isLeaf"])
        node[name] = value(node) if callable(value) else value

    return change


def other_criterion(t):
    return "squared_error" if t.classification else "gini"


def internal(state):
    """Index of the first internal node of a fitted state."""
    return next(i for i, n in enumerate(state[10][1]) if not n[0])


def set_node(i_of, position, value):
    def change(state):
        i = i_of(state)
        state[10][1][i][position] = value(state, i) if callable(value) else value

    return change


def set_children(value):
    def change(state):
        i = internal(state)
        state[10][2][i] = value(state, i)

    return change


def set_output(position, value):
    def change(state):
        state[11][position] = value(state) if callable(value) else value

    return change


def corrupt_pickle(transform):
    def call(tree, t, d):
        return pickle.loads(transform(pickle.dumps(tree)))

    return call


def sklearn_tree(make):
    return lambda tree, t, d: t.cls.from_sklearn(make(t, d))


def peer(t, d, **kw):
    cls = DecisionTreeClassifier if t.classification else DecisionTreeRegressor
    return cls(max_depth=3, random_state=0, **kw)


def imported(t, d):
    """A tree of the target's kind and criterion made by from_sklearn."""
    criterion = {
        "gini": "gini",
        "entropy": "entropy",
        "squared_error": "squared_error",
        "absolute_error": "absolute_error",
    }[t.criterion]
    return t.cls.from_sklearn(peer(t, d, criterion=criterion).fit(d.X, d.y))


def imported_valid(result, tree, t, d):
    check_valid(result)


def refit_other_shape(tree, t, d):
    d2 = data_for(t, seed=9, n=17, f=5)
    fit(tree, t, d2)
    assert tree.numFeatures == 5
    with pytest.raises(ValueError, match="X has 3 features, but the tree was fitted with 5"):
        tree.predict(d.X)
    check_valid(tree)


def failed_then_good(tree, t, d):
    with pytest.raises(RuntimeError if not tree.fitted else ValueError):
        refine(tree, t, d, X=d.X[:, :1])
    with pytest.raises(ValueError):
        fit(tree, t, d, y=d.y[:-1])
    fit(tree, t, d)
    with pytest.raises(ValueError):
        refine(tree, t, d, X=d.X[:, :1])
    refine(tree, t, d)
    check_valid(tree)


def pickled_pellworth_again(tree, t, d):
    """A refined tree pickles, comes back, and refines again as the original does."""
    fit(tree, t, d)
    refine(tree, t, d)
    clone = copy.deepcopy(tree)
    refine(tree, t, d)
    refine(clone, t, d)
    assert pickle.dumps(clone) == pickle.dumps(tree)


PROPERTIES = [
    "fitted",
    "numNodes",
    "numLeaves",
    "depth",
    "numFeatures",
    "rootIndex",
    "maxDepth",
    "maxLeafNodes",
    "minLeafSize",
    "minGainSplit",
    "maxBranches",
    "criterion",
]


def every_method(cls, d):
    """(name, call(self)) for every method and property of a tree class, called unbound."""
    calls = [
        ("fit", lambda o: cls.fit(o, d.X, d.y)),
        ("predict", lambda o: cls.predict(o, d.X)),
        ("apply", lambda o: cls.apply(o, d.X)),
        ("node", lambda o: cls.node(o, 0)),
        ("export_text", lambda o: cls.export_text(o)),
        ("__getstate__", lambda o: cls.__getstate__(o)),
        ("criterionCode", lambda o: cls.criterionCode(o)),
    ]
    if cls is Q.ClassificationQuenfordTree:
        calls += [
            ("predict_proba", lambda o: cls.predict_proba(o, d.X)),
            ("numClasses", lambda o: cls.numClasses.fget(o)),
        ]
    calls += [(name, lambda o, name=name: getattr(cls, name).fget(o)) for name in PROPERTIES]
    return calls


def foreign_selves(tree, t, d):
    """Unbound methods given another object as self refuse it: never read it as a tree."""
    other = (Q.RegressionQuenfordTree if t.classification else Q.ClassificationQuenfordTree)()
    for _name, call in every_method(t.cls, d):
        for self in (object(), 3, other, Discretizers.UnivariateRegressionDiscretizer("mse")):
            with pytest.raises(TypeError, match=INCOMPATIBLE):
                call(self)


def uninitialised_self(tree, t, d):
    """An instance made without its constructor is refused by every method."""
    blank = t.cls.__new__(t.cls)
    for name, call in every_method(t.cls, d):
        with pytest.raises(TypeError) as info:
            call(blank)
        assert str(info.value) == (
            f"this {t.name} was never initialised: create trees with the "
            "constructor, from_sklearn or pickle.loads"
        ), name
    with pytest.raises(TypeError):
        pickle.dumps(blank)


def pellworth_other_kind(t, state):
    # Float targets given to a classification tree are cast to unsigned labels: the negative
    # ones become huge labels and are refused.
    if t.classification:
        return Raises(
            ValueError,
            match=r"^Pellworth: class label \d+ of sample \d+ must be < "
            r"the tree's numClasses \(3\)$",
        )
    return same_refinement(y_of=lambda d: d.labels.astype(np.float32))


CASES = [
    # ---- fit: shapes ----
    Case("fit-X-0d", lambda o, t, d: fit(o, t, d, X=np.float32(1)), Raises(ValueError, X_2D)),
    Case("fit-X-1d", lambda o, t, d: fit(o, t, d, X=d.X[:, 0]), Raises(ValueError, X_2D)),
    Case("fit-X-3d", lambda o, t, d: fit(o, t, d, X=d.X[:, :, None]), Raises(ValueError, X_2D)),
    Case(
        "fit-zero-samples",
        lambda o, t, d: fit(o, t, d, X=d.X[:0], y=d.y[:0]),
        Raises(ValueError, "X must have at least one sample"),
    ),
    Case(
        "fit-zero-features",
        lambda o, t, d: fit(o, t, d, X=d.X[:, :0]),
        Raises(ValueError, "X must have at least one feature"),
    ),
    Case(
        "fit-zero-by-zero",
        lambda o, t, d: fit(o, t, d, X=np.zeros((0, 0), np.float32), y=d.y[:0]),
        Raises(ValueError, "X must have at least one sample"),
    ),
    Case(
        "fit-y-2d",
        lambda o, t, d: fit(o, t, d, y=d.y[:, None]),
        Raises(ValueError, "y must be a 1D array"),
    ),
    Case(
        "fit-y-0d",
        lambda o, t, d: fit(o, t, d, y=d.y[0]),
        Raises(ValueError, "y must be a 1D array"),
    ),
    Case(
        "fit-y-short",
        lambda o, t, d: fit(o, t, d, y=d.y[:-1]),
        Raises(ValueError, "y length must match X.shape[0]"),
    ),
    Case(
        "fit-y-long",
        lambda o, t, d: fit(o, t, d, y=np.concatenate([d.y, d.y[:1]])),
        Raises(ValueError, "y length must match X.shape[0]"),
    ),
    Case(
        "fit-weights-2d",
        lambda o, t, d: fit(o, t, d, w=np.ones((N, 1))),
        Raises(ValueError, "sample_weights must be a 1D numpy array"),
    ),
    Case(
        "fit-weights-0d",
        lambda o, t, d: fit(o, t, d, w=1.0),
        Raises(ValueError, "sample_weights must be a 1D numpy array"),
    ),
    Case(
        "fit-weights-short",
        lambda o, t, d: fit(o, t, d, w=np.ones(N - 1)),
        Raises(ValueError, "sample_weights length must match X.shape[0]"),
    ),
    # ---- fit: dtypes and kinds ----
    *[
        Case(
            f"fit-X-{name}",
            lambda o, t, d, make=make: fit(o, t, d, X=make(d.X)),
            fitted_with(lambda d, make=make: np.array(make(d.X), np.float32)),
        )
        for name, make in [
            ("int64", lambda X: (X * 4).astype(np.int64)),
            ("bool", lambda X: X > 0),
            ("float64", lambda X: X.astype(np.float64)),
            ("object", lambda X: X.astype(object)),
            ("nested-list", lambda X: X.tolist()),
            ("fortran", np.asfortranarray),
            ("strided", lambda X: np.repeat(X, 3, axis=1)[:, ::3]),
            ("read-only", lambda X: np.frombuffer(X.tobytes(), np.float32).reshape(X.shape)),
        ]
    ],
    Case(
        "fit-X-strings",
        lambda o, t, d: fit(o, t, d, X=np.full(d.X.shape, "a", object)),
        Raises(TypeError, match=INCOMPATIBLE),
    ),
    Case(
        "fit-X-text", lambda o, t, d: fit(o, t, d, X="abc"), Raises(TypeError, match=INCOMPATIBLE)
    ),
    Case(
        "fit-y-fractional-labels",
        lambda o, t, d: fit(o, t, d, y=d.y + 0.5),
        Raises(ValueError, "class labels must be whole numbers >= 0"),
        applies=classification,
    ),
    Case(
        "fit-y-integral-floats",
        lambda o, t, d: fit(o, t, d, y=d.y.astype(np.float64)),
        fitted_with(lambda d: d.X),
        applies=classification,
    ),
    Case(
        "fit-y-strings",
        lambda o, t, d: fit(o, t, d, y=np.array(["a"] * N)),
        lambda t, s: (
            Raises(TypeError, "y must hold integer class labels 0..k-1")
            if t.classification
            else Raises(ValueError, "could not convert string to float: np.str_('a')")
        ),
    ),
    Case(
        "fit-y-objects",
        lambda o, t, d: fit(o, t, d, y=[object()] * N),
        lambda t, s: (
            Raises(TypeError, "y must hold integer class labels 0..k-1")
            if t.classification
            else Raises(
                TypeError, "float() argument must be a string or a real number, not 'object'"
            )
        ),
    ),
    Case(
        "fit-y-bool",
        lambda o, t, d: fit(o, t, d, y=d.labels > 0),
        fitted_with(lambda d: d.X, y_of=lambda d: (d.labels > 0).astype(d.y.dtype)),
    ),
    Case(
        "fit-y-labels-for-targets",
        lambda o, t, d: fit(o, t, d, y=d.labels),
        fitted_with(lambda d: d.X, y_of=lambda d: d.labels.astype(np.float32)),
        applies=regression,
    ),
    Case("fit-weights-list", lambda o, t, d: fit(o, t, d, w=[1] * N), fitted_with(lambda d: d.X)),
    Case(
        "fit-weights-text",
        lambda o, t, d: fit(o, t, d, w="abc"),
        Raises(ValueError, "could not convert string to float: 'abc'"),
    ),
    # ---- fit: values ----
    Case(
        "fit-X-nan-rows",
        lambda o, t, d: fit(o, t, d, X=rows_with(d, [0, 5], np.nan)),
        Ok(check=nan_rows_follow_heaviest),
    ),
    Case("fit-X-inf-rows", lambda o, t, d: fit(o, t, d, X=rows_with(d, [1, 2], np.inf)), Ok()),
    Case(
        "fit-X-all-nan",
        lambda o, t, d: fit(o, t, d, X=np.full(d.X.shape, np.nan, np.float32)),
        Ok(check=one_leaf),
    ),
    Case(
        "fit-X-extremes",
        lambda o, t, d: fit(
            o, t, d, X=np.resize(np.float32([3.4028235e38, -3.4028235e38, 1e-45, -0.0]), d.X.shape)
        ),
        Ok(),
    ),
    Case(
        "fit-y-nan-labels",
        lambda o, t, d: fit(o, t, d, y=np.full(N, np.nan)),
        Raises(ValueError, "class labels must be whole numbers >= 0"),
        applies=classification,
    ),
    Case(
        "fit-y-nan-targets",
        lambda o, t, d: fit(o, t, d, y=np.where(np.arange(N) % 4, d.y, np.nan)),
        Raises(ValueError, "y must be finite"),
        applies=regression,
    ),
    Case(
        "fit-y-inf-targets",
        lambda o, t, d: fit(o, t, d, y=np.where(np.arange(N) % 4, d.y, np.inf)),
        Raises(ValueError, "y must be finite"),
        applies=regression,
    ),
    Case(
        "fit-y-huge-targets",
        lambda o, t, d: fit(
            o, t, d, y=np.resize(np.float32([3.4028235e38, -3.4028235e38, 1e30]), N)
        ),
        Ok(),
        applies=regression,
    ),
    Case(
        "fit-labels-negative",
        lambda o, t, d: fit(o, t, d, y=-np.ones(N, np.int64)),
        Raises(ValueError, "class labels must be >= 0"),
        applies=classification,
    ),
    Case(
        "fit-labels-one-class",
        lambda o, t, d: fit(o, t, d, y=np.zeros(N, np.uint64)),
        Ok(check=all_leaves_one_class),
        applies=classification,
    ),
    Case(
        "fit-labels-huge",
        lambda o, t, d: fit(o, t, d, y=np.full(N, 2**40, np.uint64)),
        Raises(
            MemoryError,
            match=r"^not enough memory to train: \d+ statistics vectors of "
            r"1099511627777 doubles need \d+ bytes, but only \d+ bytes "
            r"are available$",
        ),
        applies=classification,
    ),
    Case(
        "fit-labels-max-uint64",
        lambda o, t, d: fit(o, t, d, y=np.full(N, 2**64 - 1, np.uint64)),
        Raises(
            ValueError,
            "class label 18446744073709551615 of sample 0 is too large: labels must be 0..k-1",
        ),
        applies=classification,
    ),
    *[
        Case(
            f"fit-weights-{name}",
            lambda o, t, d, v=v: fit(o, t, d, w=np.where(np.arange(N) % 3, 1.0, v)),
            Raises(ValueError, "sample_weight must hold finite, non-negative numbers (sample 0)"),
        )
        for name, v in [("nan", np.nan), ("inf", np.inf), ("negative", -1.0)]
    ],
    Case(
        "fit-weights-all-zero",
        lambda o, t, d: fit(o, t, d, w=np.zeros(N)),
        Raises(ValueError, "sample_weight must have a positive sum"),
    ),
    Case(
        "fit-weights-some-zero",
        lambda o, t, d: fit(o, t, d, w=np.where(np.arange(N) % 2, 1.0, 0.0)),
        Ok(),
    ),
    Case("fit-weights-huge", lambda o, t, d: fit(o, t, d, w=np.full(N, 3e38)), Ok()),
    # ---- fit: call sequences ----
    Case("refit-other-shape", refit_other_shape, Ok()),
    Case("failed-then-good", failed_then_good, Ok()),
    Case("pickled-then-refined-again", pickled_pellworth_again, Ok()),
    # ---- reading methods ----
    *[
        Case(
            f"{method}-{name}",
            lambda o, t, d, method=method, X_of=X_of: getattr(o, method)(X_of(d)),
            fitted_only(expect),
            applies=(classification if method == "predict_proba" else lambda t: True),
        )
        for method in ("predict", "predict_proba", "apply")
        for name, X_of, expect in [
            ("good", lambda d: d.X, Ok(leaves_as_is=True)),
            (
                "fewer-features",
                lambda d: d.X[:, :2],
                Raises(ValueError, "X has 2 features, but the tree was fitted with 3"),
            ),
            (
                "more-features",
                lambda d: np.c_[d.X, d.X],
                Raises(ValueError, "X has 6 features, but the tree was fitted with 3"),
            ),
            ("1d", lambda d: d.X[0], Raises(ValueError, PREDICT_2D)),
            ("3d", lambda d: d.X[None], Raises(ValueError, PREDICT_2D)),
            ("0d", lambda d: 1.0, Raises(ValueError, PREDICT_2D)),
            (
                "strings",
                lambda d: np.full(d.X.shape, "a"),
                Raises(ValueError, "could not convert string to float: np.str_('a')"),
            ),
            ("zero-rows", lambda d: d.X[:0], Ok(leaves_as_is=True, check=empty_result)),
            ("nan-and-inf", lambda d: probe_rows(F), Ok(leaves_as_is=True)),
            (
                "float64-fortran",
                lambda d: np.asfortranarray(d.X, np.float64),
                Ok(leaves_as_is=True),
            ),
        ]
    ],
    Case(
        "node-out-of-range",
        lambda o, t, d: o.node(o.numNodes),
        fitted_only(Raises(IndexError, "node index out of range")),
    ),
    Case("node-negative", lambda o, t, d: o.node(-1), Raises(TypeError, match=INCOMPATIBLE)),
    Case(
        "node-huge",
        lambda o, t, d: o.node(2**64 - 1),
        fitted_only(Raises(IndexError, "node index out of range")),
    ),
    Case(
        "export-text-wrong-names",
        lambda o, t, d: o.export_text(["a"]),
        fitted_only(Raises(ValueError, "featureNames must have one name per feature")),
    ),
    Case(
        "export-text-names-not-strings",
        lambda o, t, d: o.export_text([1, 2, 3]),
        Raises(TypeError, match=INCOMPATIBLE),
    ),
    Case(
        "export-text-negative-decimals",
        lambda o, t, d: o.export_text(decimals=-3),
        fitted_only(Raises(ValueError, "decimals must be in 0..17")),
    ),
    Case("numLeaves", lambda o, t, d: o.numLeaves, fitted_only(Ok(leaves_as_is=True))),
    Case("depth", lambda o, t, d: o.depth, fitted_only(Ok(leaves_as_is=True))),
    Case("methods-on-foreign-self", foreign_selves, Ok(leaves_as_is=True)),
    Case("methods-on-uninitialised-instance", uninitialised_self, Ok(leaves_as_is=True)),
    # ---- from_sklearn ----
    Case(
        "from-sklearn-unfitted",
        sklearn_tree(lambda t, d: peer(t, d)),
        lambda t, s: Raises(
            ValueError,
            f"the {'DecisionTreeClassifier' if t.classification else 'DecisionTreeRegressor'} is not fitted",  # noqa: E501
        ),
    ),
    Case(
        "from-sklearn-other-class",
        sklearn_tree(
            lambda t, d: (DecisionTreeRegressor if t.classification else DecisionTreeClassifier)(
                max_depth=2
            ).fit(d.X, d.labels)
        ),
        lambda t, s: Raises(
            TypeError,
            "from_sklearn expects a fitted sklearn.tree."
            + ("DecisionTreeClassifier" if t.classification else "DecisionTreeRegressor"),
        ),
    ),
    Case(
        "from-sklearn-forest",
        sklearn_tree(
            lambda t, d: RandomForestClassifier(n_estimators=2, max_depth=2, random_state=0).fit(
                d.X, d.labels
            )
        ),
        lambda t, s: Raises(
            TypeError,
            "from_sklearn expects a fitted sklearn.tree."
            + ("DecisionTreeClassifier" if t.classification else "DecisionTreeRegressor"),
        ),
    ),
    Case(
        "from-sklearn-plain-object",
        sklearn_tree(lambda t, d: object()),
        lambda t, s: Raises(
            TypeError,
            "from_sklearn expects a fitted sklearn.tree."
            + ("DecisionTreeClassifier" if t.classification else "DecisionTreeRegressor"),
        ),
    ),
    Case(
        "from-sklearn-None",
        sklearn_tree(lambda t, d: None),
        lambda t, s: Raises(
            TypeError,
            "from_sklearn expects a fitted sklearn.tree."
            + ("DecisionTreeClassifier" if t.classification else "DecisionTreeRegressor"),
        ),
    ),
    Case(
        "from-sklearn-string-classes",
        sklearn_tree(
            lambda t, d: peer(t, d).fit(d.X, np.array(["a", "b", "c"])[d.labels.astype(int)])
        ),
        Raises(ValueError, "classes_ must be the integers 0..k-1 (got non-numeric labels)"),
        applies=classification,
    ),
    Case(
        "from-sklearn-gapped-classes",
        sklearn_tree(lambda t, d: peer(t, d).fit(d.X, d.labels * 2)),
        Raises(ValueError, "classes_ must be the integers 0..k-1; encode the labels first"),
        applies=classification,
    ),
    Case(
        "from-sklearn-multi-output",
        sklearn_tree(lambda t, d: peer(t, d).fit(d.X, np.c_[d.y, d.y])),
        Raises(ValueError, "only single-output trees can be imported"),
    ),
    Case(
        "from-sklearn-poisson",
        sklearn_tree(lambda t, d: peer(t, d, criterion="poisson").fit(d.X, np.abs(d.y) + 1)),
        Raises(ValueError, "cannot import a tree grown with criterion 'poisson'"),
        applies=regression,
    ),
    Case(
        "from-sklearn-nan-trained",
        sklearn_tree(lambda t, d: peer(t, d).fit(rows_with(d, [0, 1, 2, 3], np.nan), d.y)),
        Ok(check=imported_valid, leaves_as_is=True),
    ),
    Case(
        "from-sklearn-stump",
        sklearn_tree(lambda t, d: peer(t, d).fit(d.X, np.zeros(N, np.int64))),
        Ok(check=imported_valid, leaves_as_is=True),
    ),
    # ---- pickles ----
    Case(
        "pickle-round-trip", corrupt_pickle(lambda b: b), Ok(check=same_pickle, leaves_as_is=True)
    ),
    *[
        Case(
            f"pickle-truncated-{keep}",
            corrupt_pickle(lambda b, keep=keep: b[: int(len(b) * keep)]),
            Raises(pickle.UnpicklingError, "pickle data was truncated"),
        )
        for keep in (0.3, 0.9)
    ],
    Case(
        "state-too-short",
        state_with(lambda s: s.pop()),
        Raises(ValueError, "unsupported tree state"),
    ),
    Case(
        "state-other-version",
        state_with(lambda s: s.__setitem__(0, 2)),
        Raises(ValueError, "unsupported tree state"),
    ),
    Case(
        "state-other-kind",
        state_with(lambda s: s.__setitem__(1, 2 if s[1] < 2 else 0)),
        lambda t, s: Raises(
            ValueError,
            "invalid {} tree state: unknown criterion".format(
                "classification" if t.classification else "regression"
            ),
        ),
    ),
    Case(
        "state-maxBranches-0",
        state_with(lambda s: s.__setitem__(5, 0)),
        Raises(ValueError, "maxBranches must be at least 2"),
    ),
    Case(
        "state-negative-minLeafSize",
        state_with(lambda s: s.__setitem__(2, -1)),
        Raises(ValueError, BAD_STATE),
    ),
    Case(
        "state-root-out-of-range",
        state_with(lambda s: s[10].__setitem__(0, 10**6)),
        (Raises(ValueError, "invalid tree: rootIndex is out of range")),
        states=("fitted", "imported"),
    ),
    Case(
        "state-child-out-of-range",
        state_with(set_children(lambda s, i: [i + 1, 10**6])),
        (Raises(ValueError, "invalid tree: node 0 has a child index out of range")),
        states=("fitted", "imported"),
    ),
    Case(
        "state-child-negative",
        state_with(set_children(lambda s, i: [i + 1, -1])),
        (Raises(ValueError, BAD_STATE)),
        states=("fitted", "imported"),
    ),
    Case(
        "state-cycle",
        state_with(set_children(lambda s, i: [s[10][0], s[10][2][i][1]])),
        (Raises(ValueError, "invalid tree: node 0 is reached along more than one path")),
        states=("fitted", "imported"),
    ),
    Case(
        "state-shared-child",
        state_with(set_children(lambda s, i: [s[10][2][i][0]] * 2)),
        (Raises(ValueError, "invalid tree: node 1 is reached along more than one path")),
        states=("fitted", "imported"),
    ),
    Case(
        "state-children-missing",
        state_with(lambda s: s[10][2].pop()),
        (Raises(ValueError, "invalid tree: children must have one list per node")),
        states=("fitted", "imported"),
    ),
    Case(
        "state-bin-to-partition-beyond-children",
        state_with(set_node(internal, 3, lambda s, i: [0, 2, 0])),
        (Raises(ValueError, "invalid tree: node 0 maps a bin to a partition out of range")),
        states=("fitted", "imported"),
    ),
    Case(
        "state-bin-to-partition-short",
        state_with(set_node(internal, 3, [0])),
        (
            Raises(
                ValueError,
                "invalid tree: node 0 has a binToPartition of another length than "
                "its routing's bins",
            )
        ),
        states=("fitted", "imported"),
    ),
    Case(
        "state-bin-to-partition-negative",
        state_with(set_node(internal, 3, [0, -1, 0])),
        (Raises(ValueError, BAD_STATE)),
        states=("fitted", "imported"),
    ),
    Case(
        "state-num-partitions-huge",
        state_with(set_node(internal, 1, 2**64 - 1)),
        (
            Raises(
                ValueError, "invalid tree: node 0 has numPartitions different from its child count"
            )
        ),
        states=("fitted", "imported"),
    ),
    Case(
        "state-routing-feature-beyond",
        state_with(set_node(internal, 2, [F])),
        (Raises(ValueError, "invalid tree: node 0 routes on a feature out of range")),
        states=("fitted", "imported"),
    ),
    Case(
        "state-thresholds-unsorted",
        state_with(set_node(internal, 4, [1.0, 0.0, np.inf])),
        (Raises(ValueError, UNSORTED)),
        states=("fitted", "imported"),
    ),
    Case(
        "state-thresholds-nan",
        state_with(set_node(internal, 4, [np.nan, np.inf])),
        (Raises(ValueError, UNSORTED)),
        states=("fitted", "imported"),
    ),
    Case(
        "state-internal-without-routing",
        state_with(set_node(internal, 4, [])),
        (Raises(ValueError, "invalid tree: internal node 0 has no routing")),
        states=("fitted", "imported"),
    ),
    Case(
        "state-leaf-made-internal",
        state_with(set_node(lambda s: next(i for i, n in enumerate(s[10][1]) if n[0]), 0, False)),
        (Raises(ValueError, match=r"^invalid tree: internal node \d+ has no children$")),
        states=("fitted", "imported"),
    ),
    Case(
        "state-numFeatures-0",
        state_with(lambda s: s.__setitem__(9, 0)),
        (Raises(ValueError, "invalid tree: node 0 routes on a feature out of range")),
        states=("fitted", "imported"),
    ),
    Case(
        "state-numFeatures-huge",
        state_with(lambda s: s.__setitem__(9, 2**64 - 1)),
        Ok(check=huge_width, leaves_as_is=True),
        states=("fitted", "imported"),
    ),
    Case(
        "state-numClasses-huge",
        state_with(set_output(0, 2**62)),
        (
            Raises(
                MemoryError,
                match=r"^not enough memory to train: \d+ statistics vectors of "
                r"4611686018427387904 doubles need more than "
                r"18446744073709551615 bytes, but only \d+ bytes are available$",
            )
        ),
        applies=classification,
        states=("fitted", "imported"),
    ),
    Case(
        "state-numClasses-negative",
        state_with(set_output(0, -1)),
        (Raises(ValueError, BAD_STATE)),
        applies=classification,
        states=("fitted", "imported"),
    ),
    Case(
        "state-class-weights-nan",
        state_with(set_output(1, lambda s: [[np.nan] * len(w) for w in s[11][1]])),
        Ok(check=nan_outputs),
        applies=classification,
        states=("fitted", "imported"),
    ),
    Case(
        "state-class-weights-short",
        state_with(set_output(1, lambda s: s[11][1][:-1])),
        (Raises(ValueError, "invalid tree: nodeClassWeights must have one entry per node")),
        applies=classification,
        states=("fitted", "imported"),
    ),
    Case(
        "state-counts-negative",
        state_with(set_output(1, lambda s: [-1] * len(s[11][1]))),
        (Raises(ValueError, BAD_STATE)),
        applies=regression,
        states=("fitted", "imported"),
    ),
    Case(
        "state-values-nan",
        state_with(set_output(2, lambda s: [np.nan] * len(s[11][2]))),
        Ok(check=nan_outputs),
        applies=regression,
        states=("fitted", "imported"),
    ),
    Case(
        "state-statistics-empty",
        state_with(set_output(0, lambda s: [[]] * len(s[11][0]))),
        (
            lambda t, s: (
                Raises(ValueError, "invalid tree: node 0 must have 2 statistics for its criterion")
                if t.criterion == "squared_error"
                else Ok(leaves_as_is=True)
            )
        ),
        applies=regression,
        states=("fitted", "imported"),
    ),
    Case(
        "state-outputs-text",
        state_with(set_output(0, "abc")),
        (Raises(ValueError, BAD_STATE)),
        states=("fitted", "imported"),
    ),
    Case(
        "state-not-a-tuple",
        lambda o, t, d: t.cls.__new__(t.cls).__setstate__([1, 2]),
        Raises(TypeError, match=INCOMPATIBLE),
    ),
    # Format 2, the fields by name.
    Case(
        "named-state-other-version",
        named_state_with(lambda f: None, version=3),
        Raises(ValueError, "unsupported tree state"),
    ),
    Case(
        "named-state-version-as-text",
        named_state_with(lambda f: None, version="2"),
        Raises(ValueError, "unsupported tree state"),
    ),
    Case(
        "named-state-unknown-field",
        named_state_with(set_field("maxdepth", 3)),
        Raises(ValueError, "invalid tree state: unknown field 'maxdepth'"),
    ),
    Case(
        "named-state-missing-field",
        named_state_with(lambda f: f.pop("minGainSplit")),
        Raises(ValueError, "invalid tree state: missing field 'minGainSplit'"),
    ),
    Case(
        "named-state-other-kind",
        lambda o, t, d: named_state_with(set_field("criterion", other_criterion(t)))(o, t, d),
        lambda t, s: Raises(
            ValueError,
            "invalid {} tree state: unknown criterion".format(
                "classification" if t.classification else "regression"
            ),
        ),
    ),
    Case(
        "named-state-criterion-alias",
        named_state_with(
            set_field(
                "criterion",
                lambda f: {
                    "gini": "GINI",
                    "entropy": "log_loss",
                    "squared_error": "mse",
                    "absolute_error": "mae",
                }[f["criterion"]],
            )
        ),
        lambda t, s: Raises(
            ValueError,
            "invalid {} tree state: unknown criterion".format(
                "classification" if t.classification else "regression"
            ),
        ),
    ),
    Case(
        "named-state-criterion-code",
        named_state_with(set_field("criterion", 0)),
        Raises(ValueError, BAD_STATE),
    ),
    Case(
        "named-state-maxBranches-1",
        named_state_with(set_field("maxBranches", 1)),
        Raises(ValueError, "maxBranches must be at least 2"),
    ),
    Case(
        "named-state-negative-maxDepth",
        named_state_with(set_field("maxDepth", -1)),
        Raises(ValueError, BAD_STATE),
    ),
    Case(
        "named-state-fields-not-a-dict",
        lambda o, t, d: t.cls.__new__(t.cls).__setstate__((2, list(o.__getstate__()[1].items()))),
        Raises(ValueError, BAD_STATE),
    ),
    Case(
        "named-state-made-fitted",
        named_state_with(set_field("fitted", True)),
        Raises(ValueError, "invalid tree state: missing field 'rootIndex'"),
        states=("new",),
    ),
    Case(
        "named-state-made-unfitted",
        named_state_with(set_field("fitted", False)),
        Raises(ValueError, "invalid tree state: unknown field 'rootIndex'"),
        states=("fitted", "imported"),
    ),
    Case(
        "named-state-nodes-not-a-list",
        named_state_with(set_field("nodes", "abc")),
        Raises(ValueError, BAD_STATE),
        states=("fitted", "imported"),
    ),
    Case(
        "named-state-node-not-a-dict",
        named_state_with(
            set_field("nodes", lambda f: [list(f["nodes"][0].values())] + f["nodes"][1:])
        ),
        Raises(ValueError, BAD_STATE),
        states=("fitted", "imported"),
    ),
    Case(
        "named-state-node-missing-field",
        named_state_with(lambda f: f["nodes"][0].pop("children")),
        Raises(ValueError, "invalid tree state: node 0: missing field 'children'"),
        states=("fitted", "imported"),
    ),
    Case(
        "named-state-node-unknown-field",
        named_state_with(lambda f: f["nodes"][2].__setitem__("weight", 1.0)),
        Raises(ValueError, "invalid tree state: node 2: unknown field 'weight'"),
        states=("fitted", "imported"),
    ),
    Case(
        "named-state-node-without-outputs",
        named_state_with(
            lambda f: [n.pop("value", n.pop("classWeights", None)) for n in f["nodes"][:1]]
        ),
        lambda t, s: Raises(
            ValueError,
            "invalid tree state: node 0: missing field '{}'".format(
                "classWeights" if t.classification else "value"
            ),
        ),
        states=("fitted", "imported"),
    ),
    Case(
        "named-state-root-out-of-range",
        named_state_with(set_field("rootIndex", 10**6)),
        Raises(ValueError, "invalid tree: rootIndex is out of range"),
        states=("fitted", "imported"),
    ),
    Case(
        "named-state-cycle",
        named_state_with(set_node_field("children", lambda n: [0, n["children"][1]])),
        Raises(ValueError, "invalid tree: node 0 is reached along more than one path"),
        states=("fitted", "imported"),
    ),
    Case(
        "named-state-thresholds-unsorted",
        named_state_with(set_node_field("thresholds", [1.0, 0.0, np.inf])),
        Raises(ValueError, UNSORTED),
        states=("fitted", "imported"),
    ),
    Case(
        "named-state-bin-to-partition-beyond-children",
        named_state_with(set_node_field("binToPartition", [0, 2, 0])),
        Raises(ValueError, "invalid tree: node 0 maps a bin to a partition out of range"),
        states=("fitted", "imported"),
    ),
    Case(
        "named-state-numFeatures-0",
        named_state_with(set_field("numFeatures", 0)),
        Raises(ValueError, "invalid tree: node 0 routes on a feature out of range"),
        states=("fitted", "imported"),
    ),
    Case(
        "named-state-numClasses-huge",
        named_state_with(set_field("numClasses", 2**62)),
        Raises(MemoryError, match=r"^not enough memory to train: "),
        applies=classification,
        states=("fitted", "imported"),
    ),
    Case(
        "named-state-class-weights-short",
        named_state_with(lambda f: f["nodes"][0]["classWeights"].pop()),
        Raises(ValueError, "invalid tree: node 0 must have numClasses class weights"),
        applies=classification,
        states=("fitted", "imported"),
    ),
    Case(
        "named-state-class-weights-nan",
        named_state_with(
            lambda f: [
                n.__setitem__("classWeights", [np.nan] * len(n["classWeights"])) for n in f["nodes"]
            ]
        ),
        Ok(check=nan_outputs),
        applies=classification,
        states=("fitted", "imported"),
    ),
    Case(
        "named-state-sample-count-negative",
        named_state_with(lambda f: f["nodes"][1].__setitem__("sampleCount", -1)),
        Raises(ValueError, BAD_STATE),
        applies=regression,
        states=("fitted", "imported"),
    ),
    Case(
        "named-state-values-nan",
        named_state_with(lambda f: [n.__setitem__("value", np.nan) for n in f["nodes"]]),
        Ok(check=nan_outputs),
        applies=regression,
        states=("fitted", "imported"),
    ),
    Case(
        "named-state-statistics-empty",
        named_state_with(lambda f: [n.__setitem__("statistics", []) for n in f["nodes"]]),
        (
            lambda t, s: (
                Raises(ValueError, "invalid tree: node 0 must have 2 statistics for its criterion")
                if t.criterion == "squared_error"
                else Ok(leaves_as_is=True)
            )
        ),
        applies=regression,
        states=("fitted", "imported"),
    ),
    # ---- Pellworth ----
    Case("pellworth-good", refine, pellworth(same_refinement())),
    Case(
        "pellworth-fewer-features",
        lambda o, t, d: refine(o, t, d, X=d.X[:, :2]),
        pellworth(
            Raises(ValueError, "Pellworth: X has 2 features, but the tree was fitted with 3")
        ),
    ),
    Case(
        "pellworth-more-features",
        lambda o, t, d: refine(o, t, d, X=np.c_[d.X, d.X]),
        pellworth(
            Raises(ValueError, "Pellworth: X has 6 features, but the tree was fitted with 3")
        ),
    ),
    Case(
        "pellworth-zero-samples",
        lambda o, t, d: refine(o, t, d, X=d.X[:0], y=d.y[:0]),
        pellworth(Ok()),
    ),
    Case(
        "pellworth-X-nan-rows",
        lambda o, t, d: refine(o, t, d, X=rows_with(d, [0, 3], np.nan)),
        pellworth(Ok()),
    ),
    Case(
        "pellworth-X-all-inf",
        lambda o, t, d: refine(o, t, d, X=np.full(d.X.shape, np.inf, np.float32)),
        pellworth(Ok()),
    ),
    Case(
        "pellworth-y-other-kind",
        lambda o, t, d: refine(o, t, d, y=d.targets - 3 if t.classification else d.labels),
        pellworth(pellworth_other_kind),
    ),
    Case(
        "pellworth-labels-at-numClasses",
        lambda o, t, d: refine(o, t, d, y=np.where(np.arange(N) == 7, 3, d.y).astype(np.uint64)),
        pellworth(
            Raises(
                ValueError,
                "Pellworth: class label 3 of sample 7 must be < the tree's numClasses (3)",
            )
        ),
        applies=classification,
    ),
    Case(
        "pellworth-labels-nan",
        lambda o, t, d: refine(o, t, d, y=np.full(N, np.nan)),
        pellworth(
            Raises(
                ValueError,
                "Pellworth: class label 9223372036854775808 of sample 0 must be < "
                "the tree's numClasses (3)",
            )
        ),
        applies=classification,
    ),
    *[
        Case(
            f"pellworth-targets-{name}",
            lambda o, t, d, v=v: refine(
                o, t, d, y=np.where(np.arange(N) % 5 != 3, d.y, v).astype(np.float32)
            ),
            pellworth(
                Raises(
                    ValueError,
                    "Pellworth: regression targets must be finite; sample 3 "
                    f"holds {name.replace('minus-', '-')}",
                )
            ),
            applies=regression,
        )
        for name, v in [("nan", np.nan), ("inf", np.inf), ("minus-inf", -np.inf)]
    ],
    Case(
        "pellworth-targets-huge",
        lambda o, t, d: refine(o, t, d, y=np.resize(np.float32([3.4e38, -3.4e38, 1.0]), N)),
        pellworth(Ok()),
        applies=regression,
    ),
    *[
        Case(
            f"pellworth-weights-{name}",
            lambda o, t, d, w=w: refine(
                o, t, d, w=np.where(np.arange(N) % 3, 1.0, w).astype(np.float32)
            ),
            pellworth(Ok()),
        )
        for name, w in [
            ("nan", np.nan),
            ("inf", np.inf),
            ("minus-inf", -np.inf),
            ("negative", -1.0),
            ("zero", 0.0),
            ("huge", 3e38),
        ]
    ],
    Case(
        "pellworth-weights-all-zero",
        lambda o, t, d: refine(o, t, d, w=np.zeros(N, np.float32)),
        pellworth(Ok()),
    ),
    Case(
        "pellworth-weights-all-nan",
        lambda o, t, d: refine(o, t, d, w=np.full(N, np.nan, np.float32)),
        pellworth(Ok()),
    ),
    Case(
        "pellworth-n-runs-huge", lambda o, t, d: refine(o, t, d, n_runs=2**64 - 1), pellworth(Ok())
    ),
    Case(
        "pellworth-n-runs-2**64",
        lambda o, t, d: refine(o, t, d, n_runs=2**64),
        Raises(TypeError, match=INCOMPATIBLE),
    ),
    *[
        Case(
            f"pellworth-lambda-{name}",
            lambda o, t, d, lam=lam: refine(o, t, d, lambda_=lam),
            pellworth(Ok()),
        )
        for name, lam in [
            ("nan", np.nan),
            ("inf", np.inf),
            ("minus-inf", -np.inf),
            ("negative", -0.5),
            ("huge", 1e300),
        ]
    ],
    Case(
        "pellworth-plain-object",
        lambda o, t, d: refine(o, t, d, on=object()),
        Raises(RuntimeError, P_TYPE),
    ),
    Case(
        "pellworth-discretizer",
        lambda o, t, d: refine(
            o, t, d, on=Discretizers.UnivariateClassificationDiscretizer("gini")
        ),
        Raises(RuntimeError, P_TYPE),
    ),
    Case(
        "pellworth-sklearn-tree",
        lambda o, t, d: refine(o, t, d, on=peer(t, d).fit(d.X, d.y)),
        Raises(RuntimeError, P_TYPE),
    ),
    Case(
        "pellworth-tree-without-init",
        lambda o, t, d: refine(o, t, d, on=t.cls.__new__(t.cls)),
        Raises(
            TypeError,
            "Pellworth: the tree was never initialised; create trees with their "
            "constructor, from_sklearn or pickle.loads",
        ),
    ),
]


def _params():
    for target in TARGETS:
        for case in CASES:
            if not case.applies(target):
                continue
            for state in case.states:
                yield pytest.param(
                    target,
                    case,
                    state,
                    id=f"{target.name[:5]}-{target.criterion}-{case.id}-{state}",
                )


def resolve(expect, target, state):
    return expect(target, state) if callable(expect) else expect


@pytest.mark.parametrize("target, case, state", list(_params()))
def test_hostile_call(target, case, state):
    d = data_for(target)
    tree = target.make(maxDepth=3)
    if state == "fitted":
        tree.fit(d.X, d.y)
    elif state == "imported":
        tree = imported(target, d)
    d.original = copy.deepcopy(tree)
    before = fingerprint(tree)
    expect = resolve(case.expect, target, state)

    if isinstance(expect, Raises):
        with pytest.raises(expect.error) as info:
            case.call(tree, target, d)
        text = str(info.value)
        assert text, "an exception without a message"
        if expect.message is not None:
            assert text == expect.message.format(name=target.name)
        if expect.match is not None:
            assert re.search(expect.match, text), text
        assert fingerprint(tree) == before
    else:
        result = case.call(tree, target, d)
        if expect.leaves_as_is:
            assert fingerprint(tree) == before
        if tree.fitted:
            check_valid(tree)
        if expect.check is not None:
            assert expect.check(result, tree, target, d) is None
    still_usable(tree, target)
