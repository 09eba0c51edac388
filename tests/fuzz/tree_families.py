"""Fuzz families for the tree module and the refinement, driven by harness.one_input.

`quenford-trees`: small random X/y/weights/limits/criteria; fit, predict, predict_proba, apply,
node, export_text, a pickle round trip and corrupted pickle states of both formats (format 2 by
name, format 1 positional: tests/python/trees/tree_states.py).
`refinement`: a small tree, fitted or restored from a (possibly altered) format-1 state, refined
by Pellworth with random arguments (n_runs, lambda_ with NaN and infinities, weights with NaN
and negative values, X and y of other shapes, dtypes and values).

Failures must reach Python as one of the documented exception classes with a message. After
every call, failed or not, a fitted tree must still be whole as the trees' hostile-input table
judges it (tests/python/trees/tree_contract.py): a sound structure, every sample routed to a
leaf, predictions and text following the leaves, a pickle that restores the same tree. With
no penalty and unit weights a refinement on the data the tree's statistics come from must not
raise its training loss, wherever its scoring of a routing agrees with the routing installed
(_loss_checkable says where).
"""

import math
import pickle

import numpy as np

import QuenfordTrees as Q
from Pellworth import Pellworth
from corruption import corrupt
from tree_contract import check_valid, probe_rows
from tree_states import format1

FAMILIES = ("quenford-trees", "refinement")

ALLOWED_ERRORS = (ValueError, TypeError, IndexError, RuntimeError, MemoryError, OverflowError)

CLASSIFICATION_CRITERIA = ("gini", "entropy", " GINI ", "log_loss", "")
REGRESSION_CRITERIA = ("squared_error", "absolute_error", " MAE ", "friedman_mse", "")
DEPTHS = (0, 1, 2, 3, 5, -1, 2**64 - 1, 2**64)
LEAF_SIZES = (1, 1, 2, 3, 0, -1, 2**63, 1.5)
GAINS = (0.0, 0.0, 1e-7, 0.5, -1.0, math.nan, math.inf)
LEAF_NODES = (0, 0, 2, 3, 5, 1, -1, 2**64 - 1)
BRANCHES = (2, 2, 3, 4, 1, 0, 2**64 - 1, -2)
N_RUNS = (1, 1, 2, 3, 10, 0, 100, -1, 2**64 - 1, 2**64, 1.5, None)
LAMBDAS = (0.0, 0.0, 0.0, 1e-3, 0.05, 1.0, 1e6, -0.5, -math.inf, math.inf, math.nan, 1e308, "0")
WEIGHTS = (1.0, 1.0, 1.0, 0.5, 2.0, 0.0, -1.0, math.nan, math.inf, -math.inf, 1e-45, 3.4e38)


def _float(d):
    mode = d.below(5)
    if mode == 0:
        return d.choice((math.nan, math.inf, -math.inf, 0.0, -0.0, 1e-45, 3.4e38, -3.4e38, 0.5))
    if mode == 1:
        return float(np.frombuffer(d.uint(4).to_bytes(4, "little"), np.float32)[0])
    return float(d.below(7) - 3) * 0.5


def _matrix(d, rows, cols):
    X = np.array([_float(d) for _ in range(rows * cols)], np.float32).reshape(rows, cols)
    return X


def _dress(d, a):
    """One of the forms callers pass arrays in."""
    mode = d.below(12)
    if mode == 1:
        return a.astype(np.float64)
    if mode == 2:
        return np.asfortranarray(a)
    if mode == 3:
        return a.tolist()
    if mode == 4:
        frozen = a.copy()
        frozen.flags.writeable = False
        return frozen
    if mode == 5 and a.ndim >= 1:
        return a[::-1]
    if mode == 6:
        return a.astype(object)
    if mode == 7:
        return a.reshape(-1) if a.ndim == 2 else a.reshape(-1, 1)
    if mode == 8:
        return a[:0]
    return a


def _labels(d, n, num_classes):
    mode = d.below(10)
    if mode == 0:
        return np.array([d.choice((0, 1, 2, 7, 2**63, 2**64 - 1)) for _ in range(n)], np.uint64)
    if mode == 1:
        return np.array([_float(d) for _ in range(n)], np.float64)
    if mode == 2:
        return np.array([d.below(num_classes + 1) - d.below(2) for _ in range(n)], np.int64)
    return np.array([d.below(max(num_classes, 1)) for _ in range(n)], np.uint64)


def _targets(d, n):
    if d.below(6) == 0:
        return np.array([d.below(4) for _ in range(n)], np.int64)
    return np.array([_float(d) for _ in range(n)], np.float32)


def _weights(d, n):
    mode = d.below(8)
    if mode < 3:
        return None
    if mode == 3:
        return np.ones(max(0, n + d.below(3) - 1), np.float32)
    if mode == 4:
        return d.choice(("w", 1.0, [None] * n))
    w = np.array([d.choice(WEIGHTS) for _ in range(n)], np.float64)
    return w.astype(np.float32) if d.flag() else w


def _new_tree(d, classification):
    cls = Q.ClassificationQuenfordTree if classification else Q.RegressionQuenfordTree
    criteria = CLASSIFICATION_CRITERIA if classification else REGRESSION_CRITERIA
    try:
        return cls(
            criterion=d.choice(criteria),
            maxDepth=d.choice(DEPTHS),
            minLeafSize=d.choice(LEAF_SIZES),
            minGainSplit=d.choice(GAINS),
            maxLeafNodes=d.choice(LEAF_NODES),
            maxBranches=d.choice(BRANCHES),
        )
    except ALLOWED_ERRORS as error:
        _message(error)
        return None


def _message(error):
    if not str(error):
        raise AssertionError(f"{type(error).__name__} without a message") from error


def _call(f, *args, **kwargs):
    """f(...) or None when it raised an allowed error (with a message)."""
    try:
        return f(*args, **kwargs)
    except ALLOWED_ERRORS as error:
        _message(error)
        return None


def _same(a, b):
    return a.shape == b.shape and np.array_equal(a, b, equal_nan=a.dtype.kind == "f")


def _hostile_entry(d, value):
    mode = d.below(12)
    if mode == 0:
        return None
    if mode == 1:
        return -1
    if mode == 2:
        return 2**64 - 1
    if mode == 3:
        return math.nan
    if mode == 4:
        return "x"
    if mode == 5:
        return []
    if mode == 6:
        return 2**31
    if mode == 7 and isinstance(value, bool):
        return not value
    if mode == 8 and isinstance(value, (int, float)) and not isinstance(value, bool):
        return value + d.below(5) - 2
    if mode == 9:
        return 0
    if mode == 10:
        return -math.inf
    return value


def _corrupt(d, value):
    """A copy of a state with one entry somewhere replaced by another of a hostile kind, or a
    field removed or added."""
    return corrupt(d, value, _hostile_entry, max_depth=6, odds=4)


def _restore(cls, state):
    clone = cls.__new__(cls)
    clone.__setstate__(state)
    return clone


def _fit(d, classification):
    n, cols = d.below(24), d.below(5)
    tree = _new_tree(d, classification)
    X = _matrix(d, n, cols)
    y = _labels(d, n, 1 + d.below(4)) if classification else _targets(d, n)
    w = _weights(d, n)
    Xa, ya = (_dress(d, X), y) if d.below(5) == 0 else (X, y)
    if d.below(8) == 0:
        ya = _dress(d, y)
    return tree, X, y, w, Xa, ya


def run_quenford_trees(d):
    classification = d.flag()
    cls = Q.ClassificationQuenfordTree if classification else Q.RegressionQuenfordTree
    tree, X, y, w, Xa, ya = _fit(d, classification)
    if tree is None:
        return
    for _ in range(1 + d.below(5)):
        op = d.below(9)
        fitted_before = tree.fitted
        probe = probe_rows(tree.numFeatures) if fitted_before else None
        before = (tree.predict(probe), tree.apply(probe)) if probe is not None else None
        if op <= 2:
            fitted = _call(tree.fit, Xa, ya, sample_weight=w)
            if fitted is None and before is not None:
                after = (tree.predict(probe), tree.apply(probe))
                assert _same(after[0], before[0]) and _same(after[1], before[1]), (
                    "a failed fit changed the fitted tree"
                )
            if fitted is not None:
                assert fitted is tree and tree.fitted
        elif op == 3:
            Xp = _dress(d, _matrix(d, d.below(6), d.below(5)))
            _call(tree.predict, Xp)
            _call(tree.apply, Xp)
            if classification:
                _call(tree.predict_proba, Xp)
        elif op == 4:
            _call(tree.node, d.choice((0, 1, 2, -1, 2**63, 2**64, 1.5, "0")))
            _call(
                tree.export_text,
                d.choice(([], ["a"], ["f"] * 9, [1, 2], "ab")),
                d.choice((0, 2, 17, -1, 2**64, 1.5)),
            )
        elif op == 5 and tree.fitted:
            state = tree.__getstate__()
            state = _corrupt(d, format1(state) if d.flag() else state)
            clone = _call(_restore, cls, state)
            if clone is not None and clone.fitted:
                check_valid(clone)
        elif op == 6:
            tree = pickle.loads(pickle.dumps(tree))
        elif op == 7:
            tree, X, y, w, Xa, ya = _fit(d, classification)
            if tree is None:
                return
        else:
            Xa, ya = X, y
        if tree.fitted:
            check_valid(tree)


def _small_tree(d, classification):
    """A fitted tree on small random data, possibly restored from an altered state."""
    cls = Q.ClassificationQuenfordTree if classification else Q.RegressionQuenfordTree
    n, cols = 2 + d.below(30), 1 + d.below(4)
    X = _matrix(d, n, cols)
    if classification:
        k = 2 + d.below(3)
        y = np.array([d.below(k) for _ in range(n)], np.uint64)
    else:
        y = np.array([_float(d) for _ in range(n)], np.float32)
        y[~np.isfinite(y)] = 1.0
    criteria = ("gini", "entropy") if classification else ("squared_error", "absolute_error")
    tree = cls(
        criterion=d.choice(criteria),
        maxDepth=d.choice((0, 1, 2, 3, 4)),
        minLeafSize=d.choice((1, 1, 2, 3)),
        maxBranches=d.choice((2, 2, 3, 4)),
    )
    if d.below(8) != 0:
        _call(tree.fit, X, y)
    consistent = tree.fitted
    if tree.fitted and d.below(3) == 0:
        state = format1(tree.__getstate__())
        altered = _call(_restore, cls, _corrupt(d, state))
        if altered is not None:
            tree, consistent = altered, False
    return tree, X, y, consistent


def run_refinement(d):
    classification = d.flag()
    # consistent: the tree's statistics are those of (X, y) with unit weights, as after a fit on
    # them or a refinement with them; only then can the loss be compared across a refinement.
    tree, X, y, consistent = _small_tree(d, classification)
    for _ in range(1 + d.below(3)):
        n = X.shape[0] if d.below(6) != 0 else d.below(8)
        width = tree.numFeatures if tree.fitted else 0
        cols = width if width <= 256 and d.below(6) != 0 else d.below(5)
        Xr = X if n == X.shape[0] and cols == X.shape[1] and d.flag() else _matrix(d, n, cols)
        if d.below(4) == 0:
            yr = _labels(d, n, 3) if d.flag() else _targets(d, n)
        elif n == y.shape[0]:
            yr = y
        else:
            yr = _labels(d, n, 3) if classification else _targets(d, n)
        w = _weights(d, n)
        n_runs, lambda_ = d.choice(N_RUNS), d.choice(LAMBDAS)
        target = tree if d.below(16) != 0 else d.choice((object(), None, Q, X))
        Xa = _dress(d, Xr) if d.below(5) == 0 else Xr
        ya = _dress(d, yr) if d.below(8) == 0 else yr
        kwargs = {}
        if w is not None:
            kwargs["sample_weight"] = w
        if n_runs is not None:
            kwargs["n_runs"] = n_runs
        kwargs["lambda_"] = lambda_

        same_data = Xa is X and ya is y and w is None
        loss_check = (
            consistent
            and same_data
            and _loss_checkable(tree, target, Xa, ya, w, n_runs, lambda_, classification)
        )
        loss_before = _loss(tree, Xa, ya, w, classification) if loss_check else None
        try:
            Pellworth(target, Xa, ya, **kwargs)
        except ALLOWED_ERRORS as error:
            _message(error)
        else:
            if target is tree:
                consistent = consistent and same_data
            if loss_check:
                loss_after = _loss(tree, Xa, ya, w, classification)
                slack = 1e-5 * (1.0 + abs(loss_before))
                assert loss_after <= loss_before + slack, (loss_before, loss_after)
        if tree.fitted:
            check_valid(tree)
            if isinstance(Xr, np.ndarray) and Xr.ndim == 2 and Xr.shape[1] == tree.numFeatures:
                check_valid(tree, Xr)


def _loss_checkable(tree, target, X, y, w, n_runs, lambda_, classification):
    """True when the call is one on which a refinement must not raise the training loss: the
    tree itself, no penalty, a sweep or more, finite positive weights, finite float32 X of the
    tree's width, valid labels or finite targets, and scoring that agrees with routing (below)."""
    if target is not tree or not tree.fitted or lambda_ != 0.0 or n_runs is None:
        return False
    if not (isinstance(n_runs, int) and 1 <= n_runs < 2**64):
        return False
    if not (
        isinstance(X, np.ndarray)
        and X.dtype == np.float32
        and X.ndim == 2
        and X.shape[1] == tree.numFeatures
        and X.shape[0] > 0
        and X.flags.writeable
    ):
        return False
    if not (isinstance(y, np.ndarray) and y.ndim == 1 and y.shape[0] == X.shape[0]):
        return False
    if w is not None:
        if not (isinstance(w, np.ndarray) and w.shape == (X.shape[0],)):
            return False
        if not (np.isfinite(w).all() and (w > 0).all() and (w < 1e30).all()):
            return False
    if not (np.isfinite(X).all() and not _midpoint_meets_float(X)):
        return False
    if classification:
        return (
            y.dtype == np.uint64
            and (y < tree.numClasses).all()
            and all(len(tree.node(i)["children"]) <= 2 for i in range(tree.numNodes))
        )
    return (
        y.dtype == np.float32
        and np.isfinite(y).all()
        and (np.abs(y) < 1e6).all()
        and (np.abs(X) < 1e30).all()
    )


# Where a candidate routing is scored by other rules than the ones it routes by once installed,
# the loss can rise; the promise is kept to data where the two agree:
# - a non-finite value is scored at the node's best constant child but routed through its bin;
# - scoring compares values with the thresholds rounded to float32, routing in double, so a value
#   equal to a threshold's float32 rounding (adjacent float32 values) is scored on the other side;
# - a classification sample that two or more children of a node predict correctly is rewarded
#   1/k at each of them, so reward sums count such samples as fractions: with three or more
#   children an equal reward can mean fewer samples classified (a tie then installs the constant
#   routing).
def _midpoint_meets_float(X):
    """True when some column has adjacent distinct values whose split threshold, rounded to
    float32, equals the upper value."""
    for column in X.T:
        values = np.unique(column)
        if values.size < 2:
            continue
        lower, upper = values[:-1].astype(np.float64), values[1:].astype(np.float64)
        if ((lower * 0.5 + upper * 0.5).astype(np.float32) == values[1:]).any():
            return True
    return False


def _loss(tree, X, y, w, classification):
    weights = np.ones(X.shape[0]) if w is None else np.asarray(w, np.float64)
    pred = tree.predict(X)
    if classification:
        return float(np.sum(weights * (pred != y)))
    err = pred.astype(np.float64) - y.astype(np.float64)
    if tree.criterion == "squared_error":
        return float(np.sum(weights * err * err))
    return float(np.sum(weights * np.abs(err)))


def run(d, family):
    if family == "quenford-trees":
        run_quenford_trees(d)
    else:
        run_refinement(d)
