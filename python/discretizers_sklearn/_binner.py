"""TreeBinner: every column binned by a one-feature tree of the Discretizers module.

The discretizers are trained in joblib jobs, threads by default (the discretizers train without
the interpreter lock, so the columns are shared, not copied); each job hands back plain data
only: the thresholds of a numeric column, or the order in which a categorical discretizer
peeled its categories off, with the bins' statistics. `transform` applies the discretizers'
own rules to that data, without any discretizer object.

Bin layout of every binned unit (a column, or a group of one-hot columns): the tree's bins
first (intervals in increasing order, or the peeled categories in peeling order followed by the
bin of the categories left at the end of the chain), then a "Special" bin when the unit has
special values, then the "Missing" bin last.
"""

import functools
import math
import numbers

import numpy as np
import scipy.sparse as sp
from joblib import Parallel, delayed, effective_n_jobs
from sklearn.base import BaseEstimator, TransformerMixin, _fit_context, clone
from sklearn.model_selection import KFold, StratifiedKFold, check_cv
from sklearn.utils._param_validation import Interval, RealNotInt, StrOptions
from sklearn.utils.multiclass import check_classification_targets, type_of_target
from sklearn.utils.validation import (
    _check_feature_names_in,
    _check_sample_weight,
    _check_y,
    check_array,
    check_consistent_length,
    check_is_fitted,
    validate_data,
)

from . import _dask, _json, _memory
from ._columns import (
    MISSING,
    Columns,
    category_value,
    is_missing,
    is_pandas_frame,
    is_polars_frame,
)
from ._stats import monotone_blocks, weighted_median, woe_table
from ._weights import (
    check_total,
    float32_targets,
    positive_range,
    trained_weights,
    user_scale,
    weight_exponent,
)
from ._state import installs_fit, reads_fit

CLASSIFICATION_CRITERIA = ("gini", "entropy", "log_loss")
REGRESSION_CRITERIA = ("squared_error", "mse", "absolute_error", "mae")
ABSOLUTE_ERROR = ("absolute_error", "mae")
# The discretizers take their limits as unsigned 64-bit integers.
_U64_MAX = 2**64 - 1

JSON_FORMAT = "discretizers_sklearn.TreeBinner"
JSON_VERSION = 1

# Rows per block when a numeric matrix is binned and encoded block by block: a block's float32
# values, comparison masks and bin indices stay in cache.
_ROW_BLOCK = 4096
# Up to this many bytes (of the order of a core's cache), the floors of a block are laid out
# on the block's rows (_as_rows); a block of many columns has long rows and needs it less.
_ROWS_OF_FLOORS = 1 << 22
# Values per block when a column's rows above each threshold are counted (256 KB of float32).
_COUNT_BLOCK = 1 << 16
# Up to this many finite thresholds, a column is binned by one comparison pass per threshold
# rather than by a binary search per value (the bin counts fit in uint8).
_FEW_THRESHOLDS = 32

# Codes of a categorical value at transform time that is no training category.
_SPECIAL, _UNKNOWN = -2, -3


def numeric_thresholds(x, ends):
    """Thresholds of a univariate discretizer from the float32 column it was trained on and
    the first and last row of each of its in-sample bins (getInSampleBinEnds: a bin lists its
    rows in increasing order of value, so these hold its smallest and largest value).

    Each split lies between the largest value vi of one bin and the smallest value vj of the
    next: the midpoint vi/2 + vj/2 in double, or vi when that midpoint equals vj or is not
    finite. The last threshold is +inf. A value equal to a threshold belongs to the lower bin.
    """
    tree_bins = ends[:-1]
    if (tree_bins >= len(x)).any():  # an empty bin's ends are one past the last row
        raise RuntimeError("a bin of the discretizer holds no training value")
    # Float32 values, widened exactly.
    vi = np.asarray(x[tree_bins[:-1, 1]], dtype=np.float64)
    vj = np.asarray(x[tree_bins[1:, 0]], dtype=np.float64)
    t = vi * 0.5 + vj * 0.5
    # (With float32 values the midpoint is always finite and below vj; kept as the rule.)
    t = np.where((t == vj) | ~np.isfinite(t), vi, t)
    return np.append(t, np.inf)


def _as_index(m):
    """Row indices or class labels as int64, without a copy when they come as uint64."""
    m = np.asarray(m)
    return m.view(np.int64) if m.dtype == np.uint64 else m.astype(np.int64)


def float32_floor(values):
    """The largest float32 at or below each value: for a float32 v and a double t, t < v
    exactly when float32_floor(t) < v, so float32 columns meet the thresholds unwidened."""
    t = np.asarray(values, dtype=np.float64)
    with np.errstate(over="ignore"):  # beyond float32's range: infinite, stepped down below
        f = t.astype(np.float32)
    above = f.astype(np.float64) > t
    f[above] = np.nextafter(f[above], np.float32(-np.inf))
    return f


def numeric_bins(thresholds, values, missing_bin):
    """Bins of float32 values: the number of thresholds strictly below the value, the
    Missing bin for a non-finite value."""
    values = np.asarray(values, dtype=np.float32)
    if len(thresholds) - 1 <= _FEW_THRESHOLDS:
        return numeric_bins_block([thresholds], values[:, None], [missing_bin])[:, 0]
    b = np.searchsorted(float32_floor(thresholds), values, side="left")
    b[~np.isfinite(values)] = missing_bin
    return b


def numeric_bins_block(thresholds, values, missing_bins):
    """numeric_bins of each column of the float32 matrix `values` (rows x m) with its own
    thresholds (a list of m arrays, each of at most _FEW_THRESHOLDS + 1 thresholds, the last
    +inf) and Missing bin, as uint8."""
    return _bins_below(_block_floors(thresholds), values, np.asarray(missing_bins, np.int64))


def _block_floors(thresholds):
    """The floored finite thresholds of m columns as a (depth x m) float32 matrix; a column
    with fewer thresholds is padded with +inf, below no value."""
    depth = max(len(t) for t in thresholds) - 1
    floors = np.full((depth, len(thresholds)), np.inf, dtype=np.float32)
    for j, t in enumerate(thresholds):
        floors[:len(t) - 1, j] = float32_floor(t[:-1])
    return floors


def _as_rows(a, rows):
    """`a` (its last axis the columns) repeated on `rows` rows before that axis, contiguous."""
    shape = a.shape[:-1] + (rows, a.shape[-1])
    return np.ascontiguousarray(np.broadcast_to(a[..., None, :], shape))


def _bins_below(floors, values, missing_bins, first=None):
    """A value's bin counts the thresholds below it: one comparison pass over the block per
    row of `floors`; a non-finite value takes its column's Missing bin. As uint8: a unit of at
    most _FEW_THRESHOLDS finite thresholds has at most _FEW_THRESHOLDS + 3 bins. `first`:
    uint8 numbers per column added to its bins (the sums must stay below 256), or None.

    `floors` and `first` may also come as _as_rows of themselves, with at least the block's
    rows: a row-major block then meets them in passes along contiguous arrays, rather than a
    short row of numbers broadcast over each of its rows."""
    def per_row(a, ndim):
        if a.ndim == ndim:
            return a
        return a[..., :len(values), :] if values.flags.c_contiguous else a[..., 0, :]

    floors = per_row(floors, 2)
    # In the layout of `values`, so that each pass runs along its contiguous axis.
    if first is None:
        counts = np.zeros_like(values, dtype=np.uint8)
        missing_bins = np.asarray(missing_bins)
    else:
        counts = np.empty_like(values, dtype=np.uint8)
        missing_bins = np.asarray(missing_bins) + (first if first.ndim == 1 else first[0])
        first = per_row(first, 1)
        if len(floors) == 0:
            counts[...] = first
    above = np.empty_like(values, dtype=bool)
    for k, row in enumerate(floors):
        np.greater(values, row, out=above)
        # A bool is the byte 0 or 1: added as uint8, without a cast.
        np.add(first if k == 0 and first is not None else counts, above.view(np.uint8),
               out=counts)
    finite = np.isfinite(values)
    if finite.all():
        return counts
    return np.where(finite, counts, missing_bins.astype(np.uint8))


def binary_class_counts(x, thresholds, event, finite=False):
    """(n_bins, 2) rows of class code 0 and 1 (`event` marks code 1) per bin of the float32
    column `x` binned by `thresholds` (numeric_bins' rule; the Missing bin last), counted from
    the rows above each threshold without each row's bin: exact counts, as a bincount of the
    bins gives. `finite`: x is known to hold finite values only."""
    floors = float32_floor(thresholds[:-1])
    if not finite:
        # Above -inf: the finite values and +inf; above the largest float32: +inf alone (which
        # is above every threshold but goes to Missing; NaN and -inf are above none).
        floors = np.concatenate([[-np.inf], floors, [np.finfo(np.float32).max]])
        floors = floors.astype(np.float32)
    rows_above = np.zeros(len(floors), dtype=np.int64)
    events_above = np.zeros(len(floors), dtype=np.int64)
    # One block of values and its mask stay in cache through every comparison.
    above = np.empty(min(len(x), _COUNT_BLOCK), dtype=bool)
    for start in range(0, len(x), _COUNT_BLOCK):
        values, in_event = x[start:start + _COUNT_BLOCK], event[start:start + _COUNT_BLOCK]
        mask = above[:len(values)]
        for k, floor in enumerate(floors):
            np.greater(values, floor, out=mask)
            rows_above[k] += np.count_nonzero(mask)
            np.logical_and(mask, in_event, out=mask)
            events_above[k] += np.count_nonzero(mask)
    n_events = np.count_nonzero(event)
    if finite:
        rows_above = np.append(len(x), rows_above)
        events_above = np.append(n_events, events_above)
    else:
        rows_above = rows_above[:-1] - rows_above[-1]
        events_above = events_above[:-1] - events_above[-1]
    rows = np.append(-np.diff(np.append(rows_above, 0)), len(x) - rows_above[0])
    events = np.append(-np.diff(np.append(events_above, 0)), n_events - events_above[0])
    return np.stack([rows - events, events], axis=1).astype(np.int64)


def categorical_order(discretizer, n_columns, n_leaves):
    """Positions (within the group) of the categories the chain peeled off, in bin order.

    Bin k < n_leaves - 1 holds the rows with the k-th peeled category; a row with none of the
    peeled categories but some category goes to bin n_leaves - 1. One probe row per category
    reads that routing off the trained discretizer.
    """
    probes = np.eye(n_columns, dtype=np.float32)
    bins = np.asarray(discretizer.transform(probes), dtype=np.int64)
    order = np.full(n_leaves - 1, -1, dtype=np.int64)
    for column, b in enumerate(bins):
        if b < n_leaves - 1:
            order[b] = column
    if (order < 0).any():
        raise RuntimeError("a categorical bin has no category that leads to it")
    return order


def class_fractions(class_weights):
    """Weighted class fractions per bin; a bin without weight takes the whole set's."""
    overall = class_weights.sum(axis=0)
    n_classes = class_weights.shape[1]
    overall = overall / overall.sum() if overall.sum() > 0 else np.full(n_classes, 1 / n_classes)
    totals = class_weights.sum(axis=1, keepdims=True)
    return np.where(totals > 0, class_weights / np.where(totals > 0, totals, 1), overall)


def _centre(criterion, y, w):
    """The regression bins' value: weighted median under absolute error, else weighted mean;
    None without weight."""
    if w.sum() <= 0:
        return None
    if criterion in ABSOLUTE_ERROR:
        return weighted_median(y, w)
    return float(np.average(y, weights=w))


def _train_discretizer(kind, X, task, criterion, y, w, n_classes, params):
    import Discretizers  # imported in the worker

    family = "Univariate" if kind == "numeric" else "Categorical"
    suffix = "ClassificationDiscretizer" if task == "classification" else "RegressionDiscretizer"
    d = getattr(Discretizers, family + suffix)(criterion)
    features = np.arange(X.shape[1], dtype=np.uint64)
    if task == "classification":
        d.Train(X, features, y, n_classes, sample_weight=w, **params)
    else:
        d.Train(X, features, y, sample_weight=w, **params)
    return d


def _merge_monotone(trend, task, tree_bin, y, w, n_tree, extra_event, extra_non_event, n_rows):
    """Start of each block of adjacent tree bins merged so that the bins' event rate (binary
    classification) or mean target (regression) is strictly monotone; `trend` "auto" keeps the
    direction whose blocks have the larger information value (classification) or the smaller
    weighted squared distance of the bins' means to their block's mean (regression), ascending
    on ties. `tree_bin` holds the tree bin of the rows of the tree; `extra_event` and
    `extra_non_event` are the Special and Missing bins' weights (classification)."""
    weights = np.bincount(tree_bin, weights=w, minlength=n_tree)
    if task == "classification":
        sums = np.bincount(tree_bin, weights=w * (y == 1), minlength=n_tree)
    else:
        sums = np.bincount(tree_bin, weights=w * y, minlength=n_tree)
    if trend != "auto":
        return monotone_blocks(sums, weights, trend == "ascending")
    candidates = [monotone_blocks(sums, weights, ascending) for ascending in (True, False)]
    scores = []
    for starts in candidates:
        block_of = np.searchsorted(starts, np.arange(n_tree), side="right") - 1
        if task == "classification":
            event = np.bincount(block_of, weights=sums, minlength=len(starts))
            total = np.bincount(block_of, weights=weights, minlength=len(starts))
            iv = woe_table(np.append(event, extra_event),
                           np.append(total - event, extra_non_event), n_rows)[3]
            scores.append(iv.sum())
        else:
            means = sums / weights
            block_means = (np.bincount(block_of, weights=sums, minlength=len(starts))
                           / np.bincount(block_of, weights=weights, minlength=len(starts)))
            scores.append(-np.sum(weights * (means - block_means[block_of]) ** 2))
    return candidates[0] if scores[0] >= scores[1] else candidates[1]


def _fit_unit(kind, data, special, y, w, unweighted, task, criterion, n_classes, params, trend,
              overall, n_categories, event=None):
    """Trains one discretizer and returns the unit's plain-data state.

    kind "numeric": `data` is the float32 column; "categorical": int64 category codes (MISSING
    for missing values), expanded here to indicator columns; "onehot": the float32 indicator
    columns. `special` marks the rows holding a special value (or is None): they are left out
    of the tree and make the Special bin. Bins: the tree's, Special (when `special` is not
    None), Missing. `event`: y == 1, when the caller has it.
    """
    n = len(y)
    every_row, rows = True, None
    if special is not None or kind == "categorical":
        tree_rows = np.ones(n, dtype=bool) if special is None else ~special
        if kind == "categorical":
            tree_rows &= data >= 0
        every_row = kind != "categorical" and bool(tree_rows.all())
        rows = None if every_row else np.flatnonzero(tree_rows)
    if kind == "categorical":
        # The indicator columns, and the discretizer's own copy of them.
        _memory.require(2 * 4 * len(rows) * n_categories,
                        f"training a categorical column of {n_categories} categories on "
                        f"{len(rows)} rows ({len(rows)} x {n_categories} float32 indicators, "
                        f"twice)")
        X = np.zeros((len(rows), n_categories), dtype=np.float32)
        X[np.arange(len(rows)), data[rows]] = 1.0
    elif every_row:
        # The discretizer copies its input itself, whatever the strides: a column of a
        # row-major matrix goes as it is.
        X = np.asarray(data, dtype=np.float32)
    else:
        X = np.ascontiguousarray(data[rows], dtype=np.float32)
    if kind == "numeric":
        X = X.reshape(-1, 1)
    has_special = special is not None
    state = {}
    d = None
    if X.shape[0] > 0 and X.shape[1] > 0:
        y_tree, w_tree = (y, w) if every_row else (y[rows], w[rows])
        d = _train_discretizer(kind, X, task, criterion, y_tree, None if unweighted else w_tree,
                               n_classes, params)
        # A new univariate discretizer stays untrained, without leaves, on a column with no
        # finite value.
        if d.numLeaves == 0:
            d = None
    class_counts = None
    if d is not None:
        n_tree = int(d.numLeaves)
        n_bins = n_tree + has_special + 1
        core_weights = np.asarray(d.getLeafNodeWeights(), dtype=np.float64)
        predictions = np.asarray(d.getBinPredictions())[:n_tree].copy()
        if kind == "numeric":
            ends = _as_index(d.getInSampleBinEnds())
            state["thresholds"] = numeric_thresholds(X[:, 0], ends)
        else:
            state["order"] = categorical_order(d, X.shape[1], n_tree)
        if (kind == "numeric" and task == "classification" and unweighted and n_classes == 2
                and not has_special and trend is None and n_tree - 1 <= _FEW_THRESHOLDS):
            # Only the bins' class counts are needed: counted from the thresholds.
            bin_of = None
            # The discretizer's last list, of the non-finite values, is empty when its
            # ends are one past the last row.
            class_counts = binary_class_counts(X[:, 0], state["thresholds"],
                                               y == 1 if event is None else event,
                                               finite=ends[-1, 0] == len(X))
        else:
            # Each tree row's bin as the discretizer lists it: its bins, then its last list
            # (the non-finite values of a numeric column), which is the Missing bin here.
            local = _as_index(d.getInSampleBins())
            if has_special:
                local = np.append(np.arange(n_tree), n_bins - 1)[local]
            if every_row:
                bin_of = local
            else:
                bin_of = np.full(n, n_bins - 1, dtype=np.int64)
                bin_of[rows] = local
    else:  # nothing to grow a tree on: one empty tree bin
        n_tree = 1
        n_bins = n_tree + has_special + 1
        bin_of = np.full(n, n_bins - 1, dtype=np.int64)
        core_weights = None
        predictions = None
        if kind == "numeric":
            state["thresholds"] = np.array([np.inf])
        else:
            state["order"] = np.zeros(0, dtype=np.int64)
    missing_bin = n_bins - 1
    if has_special:
        bin_of[special] = n_tree

    merged = None
    if trend is not None and kind == "numeric" and n_tree > 1:
        in_tree = bin_of < n_tree
        extra_bin = bin_of[~in_tree] - n_tree
        extra_event = np.bincount(extra_bin, weights=w[~in_tree] * (y[~in_tree] == 1),
                                  minlength=n_bins - n_tree)
        extra_non_event = np.bincount(extra_bin, weights=w[~in_tree] * (y[~in_tree] != 1),
                                      minlength=n_bins - n_tree)
        starts = _merge_monotone(trend, task, bin_of[in_tree], y[in_tree], w[in_tree], n_tree,
                                 extra_event, extra_non_event, n)
        if len(starts) < n_tree:
            ends = np.append(starts[1:], n_tree) - 1
            state["thresholds"] = state["thresholds"][ends]
            block_of = np.empty(n_bins, dtype=np.int64)
            block_of[:n_tree] = np.searchsorted(starts, np.arange(n_tree), side="right") - 1
            block_of[n_tree:] = np.arange(len(starts), len(starts) + n_bins - n_tree)
            bin_of = block_of[bin_of]
            core_weights = np.append(np.add.reduceat(core_weights[:n_tree], starts),
                                     core_weights[n_tree:])
            merged = np.diff(np.append(starts, n_tree)) > 1
            n_tree, n_bins = len(starts), len(starts) + n_bins - n_tree
            missing_bin = n_bins - 1
            predictions = predictions[starts]

    class_weights = None
    if task == "classification":
        # The class weights per bin, then the class fractions derived from them.
        _memory.require(2 * 8 * n_bins * n_classes,
                        f"the class weights of {n_bins} bins x {n_classes} classes")
        if unweighted:
            # Every weight is 1.0: the class weights are exact counts, and so are their sums.
            if class_counts is None:
                cells = bin_of * n_classes + _as_index(y)
                class_counts = np.bincount(cells, minlength=n_bins * n_classes)
                class_counts = class_counts.reshape(n_bins, n_classes)
            counts = class_counts.sum(axis=1)
            class_weights = class_counts.astype(np.float64)
        else:
            cells = bin_of * n_classes + _as_index(y)
            class_weights = np.bincount(cells, weights=w, minlength=n_bins * n_classes)
            class_weights = class_weights.reshape(n_bins, n_classes)
    if class_weights is None or not unweighted:
        counts = np.bincount(bin_of, minlength=n_bins)
    # Without sample weights every weight is 1.0 and every sum of weights an exact count.
    row_weights = (counts.astype(np.float64) if unweighted
                   else np.bincount(bin_of, weights=w, minlength=n_bins))
    weights = row_weights.copy()
    if core_weights is not None:  # the discretizer's own sums for its bins
        weights[:n_tree] = core_weights[:n_tree]
        if kind != "categorical":
            weights[missing_bin] = core_weights[-1]
    state.update(n_tree=n_tree, counts=counts, weights=weights)

    if task == "classification":
        if predictions is None:
            predictions = np.array([int(np.argmax(class_weights.sum(axis=0)))])
        elif merged is not None:
            # A merged bin predicts its class of largest weight (the first of equals).
            predictions = np.where(merged, np.argmax(class_weights[:n_tree], axis=1),
                                   predictions)
        state.update(class_weights=class_weights, predictions=predictions.astype(np.int64))
        return state

    sums = np.bincount(bin_of, weights=w * y, minlength=n_bins)
    with np.errstate(invalid="ignore", divide="ignore"):
        means = np.where(row_weights > 0, sums / row_weights, np.nan)
    medians = None
    if criterion in ABSOLUTE_ERROR:
        order = np.argsort(bin_of, kind="stable")
        groups = np.split(order, np.cumsum(counts)[:-1])
        medians = np.array([weighted_median(y[g], w[g]) if len(g) else np.nan for g in groups])
    if predictions is None:
        predictions = np.array([overall])
    predictions = predictions.astype(np.float64)
    # The "mean" encoding: an unmerged tree bin encodes as the discretizer's prediction; a
    # merged bin, Special and Missing as the weighted mean (median) of their rows; a bin
    # without weight as the whole training set.
    encoding = np.empty(n_bins, dtype=np.float64)
    encoding[:n_tree] = predictions
    own = np.zeros(n_bins, dtype=bool)
    own[n_tree:] = True
    if merged is not None:
        own[:n_tree] = merged
    for k in np.flatnonzero(own):
        in_bin = np.flatnonzero(bin_of == k)
        centre = _centre(criterion, y[in_bin], w[in_bin])
        encoding[k] = overall if centre is None else centre
    if merged is not None:
        predictions = np.where(merged, encoding[:n_tree], predictions)
    state.update(means=means, medians=medians, encoding=encoding, predictions=predictions)
    return state


def _encode_labels(y):
    """(classes, codes): np.unique(y, return_inverse=True), the codes as uint64. Non-negative
    integer labels of a small range are counted instead of sorted; the result is the same."""
    if y.dtype.kind in "iu" and y.ndim == 1 and len(y) > 0:
        low, high = y.min(), y.max()
        if low >= 0 and high <= 4 * len(y) + 1024:
            present = np.bincount(y.astype(np.intp, copy=False), minlength=int(high) + 1) > 0
            classes = np.flatnonzero(present).astype(y.dtype)
            if present.all():  # the labels 0, 1, ... are their own codes
                return classes, y.astype(np.uint64)
            codes = (np.cumsum(present) - 1).astype(np.uint64)
            return classes, codes[y]
    classes, codes = np.unique(y, return_inverse=True)
    return classes, codes.astype(np.uint64)


def _as_trained_targets(y):
    """Regression targets as the discretizers see them (through float32), in float64."""
    return float32_targets(y).astype(np.float64)


def target_statistics(criterion, y, w):
    """(weighted mean, weighted median under absolute error else None, the value of a bin
    without weight) of a regression's training rows."""
    mean = float(np.average(y, weights=w))
    median = weighted_median(y, w) if criterion in ABSOLUTE_ERROR else None
    return mean, median, _centre(criterion, y, w)


def _training_categories(codes, uniques, by_appearance, specials, reordered):
    """(categories, codes into them, special rows) of a categorical column.

    `codes` index `uniques` (MISSING for missing values). The training categories are the
    values present and not special, sorted when they compare, else in order of first
    appearance (`by_appearance`; `uniques` are in that order over the rows they were found
    in, `reordered` tells that rows were left out since) or in the order of `uniques`
    (a categorical dtype's). Codes of missing, special and non-training values: MISSING.
    """
    special_set = set(specials or ())
    is_special = np.array([v in special_set for v in uniques], dtype=bool)
    valid = codes[codes >= 0]
    candidates = np.flatnonzero(np.bincount(valid, minlength=len(uniques)) > 0)
    if by_appearance and reordered and len(candidates) > 1:
        present, first = np.unique(valid, return_index=True)
        candidates = present[np.argsort(first, kind="stable")]
    categories = _sorted_categories([uniques[i] for i in candidates if not is_special[i]])
    index = {c: i for i, c in enumerate(categories)}
    lookup = np.array([index.get(v, MISSING) for v in uniques] + [MISSING], dtype=np.int64)
    special = None
    if specials is not None:
        special = np.append(is_special, False)[codes]  # (MISSING indexes the last entry)
    return categories, lookup[codes], special


def fit_unit(data, uniques, y, w, unweighted, targets, *, kind, specials, trend, task,
             criterion, n_classes, params, event=None):
    """The plain-data state of one unit, trained on every row given to fit: the one function
    that fits a unit, in this process, in a joblib job or in a Dask task on the worker that
    gathered the column.

    `data`: the unit's float32 values ("numeric"), its float32 indicator columns ("onehot"),
    or int64 codes into `uniques[0]` ("categorical"; MISSING for a missing value), whose
    categories are in order of first appearance when `uniques[1]`. `targets`: the
    regression's `target_statistics`. Rows of zero weight are left out. `event`: y == 1,
    worked out once for the units that share y (or None).
    """
    # Without sample weights every weight is 1.0.
    keep = None if unweighted else w > 0
    reordered = keep is not None and not keep.all()
    if reordered:
        rows = np.flatnonzero(keep)
        data, y, w = data[rows], y[rows], w[rows]
        event = None
    categories, special, n_categories = None, None, 0
    if kind == "numeric" and specials is not None:
        special = np.isin(data, specials.astype(np.float32))
    elif kind == "categorical":
        categories, data, special = _training_categories(data, *uniques, specials, reordered)
        n_categories = len(categories)
    overall = None if targets is None else targets[2]
    state = _fit_unit(kind, data, special, y, w, unweighted, task, criterion, n_classes,
                      params, trend, overall, n_categories, event)
    state["categories"] = categories
    return state


def undeclared_message(name, note):
    """The refusal of a column that is neither numeric, nor strings, nor categorical, when it
    is not declared categorical."""
    return (f"column {name!r} holds {note}: convert it to numbers (a datetime, for example, to "
            f"days since a date; string codes to NaN or to numbers listed in special_values), "
            f"or list it in categorical_features to bin its values as categories")


def _is_index(c):
    return isinstance(c, numbers.Integral) and not isinstance(c, (bool, np.bool_))


def _sorted_categories(values):
    """Categories in sorted order when they compare, else in order of appearance."""
    try:
        return sorted(values)
    except TypeError:
        return list(values)


def _interval_labels(thresholds):
    """"(-inf, 2500.5]", "(2500.5, 3000.25]", "(3000.25, inf)": six significant digits, more
    when the column needs them to tell two thresholds apart."""
    finite = np.asarray(thresholds[:-1], dtype=np.float64)
    for digits in range(6, 18):
        edges = [format(t, f".{digits}g") for t in finite]
        if len(set(edges)) == len(edges):
            break
    edges = ["-inf", *edges, "inf"]
    labels = [f"({edges[k]}, {edges[k + 1]}]" for k in range(len(finite))]
    return labels + [f"({edges[-2]}, inf)"]


def _as_list(values):
    """A list of values from a list-like, or a one-element list from a single value."""
    if isinstance(values, (str, bytes)) or not isinstance(values, (list, tuple, np.ndarray, set)):
        return [values]
    return list(values.tolist() if isinstance(values, np.ndarray) else values)


def _special_list(values, kind, column):
    """A unit's special values: numeric ones as the sorted distinct float32 values (kept in
    float64), categorical ones as distinct categories; None for an empty list."""
    where = "special_values" if column is None else f"special_values[{column!r}]"
    values = _as_list(values)
    if not values:
        return None
    if kind == "numeric":
        for v in values:
            if not (isinstance(v, (numbers.Real, np.bool_)) and np.isfinite(float(v))):
                raise ValueError(f"{where}: special values of a numeric column must be finite "
                                 f"numbers, got {v!r}")
        with np.errstate(over="ignore"):
            as32 = np.asarray(values, dtype=np.float64).astype(np.float32)
        if not np.isfinite(as32).all():
            raise ValueError(f"{where}: special values must be finite in float32")
        return np.unique(as32).astype(np.float64)
    out = []
    for v in values:
        if is_missing(v):
            raise ValueError(f"{where}: a missing value cannot be a special value (it has the "
                             f"Missing bin)")
        v = category_value(v)
        if v not in out:
            out.append(v)
    return _sorted_categories(out)


class TreeBinner(TransformerMixin, BaseEstimator):
    """Supervised binning of every column by a one-feature decision tree.

    Numeric columns are binned by `Discretizers.Univariate*Discretizer` into intervals;
    categorical columns (strings, pandas or polars categoricals, anything non-numeric) by
    `Discretizers.Categorical*Discretizer` on their categories (expanded internally to
    indicator columns), which peels categories off one at a time. Rows of zero
    `sample_weight` are left out of the training; otherwise every numeric column is binned
    exactly as the matching Discretizers class bins it.

    Bin layout of every binned column, in transform's bin order: the tree's bins (intervals
    in increasing order; or the peeled categories, then the bin of the categories the chain
    kept together), then one "Special" bin when the column has special values, then the
    "Missing" bin. Missing holds NaN, infinite values (also float64 values beyond float32's
    range), None, pd.NA and polars nulls, and, at transform time, categories not seen in fit
    (unless `handle_unknown="error"`).

    Parameters
    ----------
    criterion : {"auto", "gini", "entropy", "log_loss", "squared_error", "mse",
                 "absolute_error", "mae"}, default="auto"
        The criterion names the task. "auto": "gini" for class labels, "squared_error" for
        continuous targets (scikit-learn's `type_of_target`).
    max_leaf_nodes : int >= 1 or None, default=8
        At most this many tree bins per column, grown best-first by gain; None: unlimited.
    max_depth : int >= 1 or None, default=None
        Depth limit of each column's tree; None: unlimited.
    min_samples_leaf : int >= 1 or float in (0, 1), default=1
        Fewest training rows in a tree bin; a float is a fraction of the rows given to fit,
        rounded up.
    min_gain_split : float >= 0, default=1e-7
        A split is kept when its impurity decrease plus 2**-52 reaches this value.
    encode : {"ordinal", "onehot", "onehot-dense", "mean", "woe"}, default="ordinal"
        "ordinal": the bin index (float64). "onehot": a sparse CSR indicator of every bin;
        "onehot-dense": the same as a dense array. "mean": each bin's training target mean
        (regression: the mean, or the median under absolute error; classification: the
        fraction of `classes_[1]` for two classes, one column per class otherwise); a bin
        without training weight takes the value of the whole training set. "woe": each bin's
        weight of evidence (binary targets only), the `woe` column of `binning_table`.
    categorical_features : "auto", None, or a list, default="auto"
        "auto": every column of strings or of a categorical dtype is categorical. None: no
        column is. A column of datetimes, durations, periods, complex numbers, numbers mixed
        with strings or other objects is binned only when listed here (as categories);
        otherwise fit raises TypeError naming it. A list of column
        names or indices, or a boolean mask, names the categorical columns (other columns
        must be numeric). An entry that is itself a list names a group of one-hot indicator
        columns binned as one categorical variable (an indicator >= 0.5 in float32 means the
        category is present). Transform sends a row with no category to the group's Missing
        bin; the categorical discretizer trains such rows in the chain's last bin, and the
        group's bin statistics count them there.
    special_values : list, dict or None, default=None
        Values that mean something other than a measurement (-999, "N/A"). A list applies to
        every numeric column; a dict maps column names or indices to lists (numeric or
        categorical columns). Rows holding a special value are left out of that column's
        tree and go to its Special bin. Numeric special values are compared after the cast
        to float32 and must be finite.
    monotonic_trend : {None, "auto", "ascending", "descending"}, default=None
        For binary classification (the event rate) and regression (the mean target): adjacent
        tree bins of every numeric column are merged by pooling adjacent violators until the
        statistic is strictly monotone in that direction. "auto" keeps the direction whose
        bins have the larger information value (classification) or fit the bins' means
        better (regression). Special and Missing bins stay outside the trend.
    handle_unknown : {"missing", "error"}, default="missing"
        A category not seen in fit goes to the column's Missing bin, or raises ValueError.
    cv : int >= 2, cross-validation splitter or iterable of (train, test) pairs, default=5
        Folds of the cross-fitting in `fit_transform` with encode "mean" or "woe". An int (or
        None, 5) makes shuffled folds, stratified for classification; the test folds must
        hold every row once.
    n_jobs : int or None
        Number of joblib jobs that train the discretizers: threads, unless a joblib
        `parallel_config` asks for another backend.
        Not used on Dask input, whose units are Dask tasks on the cluster's workers.
    random_state : int, RandomState instance or None
        Shuffles the rows before they are split into the cross-fitting folds.

    Notes
    -----
    A numeric column without a finite training value (all missing, infinite, or beyond
    float32's range), or whose finite values are all special, has one empty tree bin
    "(-inf, inf)" besides its Special and Missing bins; every training row is in those. Its
    statistics follow the rules of every bin: the empty tree bin's "mean" encoding is the
    whole training set's and its WoE the smoothed one of an empty bin; the Missing bin's
    "mean" is the whole set's (it holds every row), its WoE is near 0 and the column's IV
    near 0 (both exactly 0 for a balanced target).

    Sample weights are scale-free: when a positive weight would leave float32's normal range
    on the cast the discretizers train with, all weights are first multiplied by the power
    of two that brings the largest into [1, 2) (other weights are cast as they are).
    `bin_weights_`, `bin_class_weights_` and the `weight`, `event` and `non_event` columns of
    `binning_table` are sums of the trained weights in the scale of the weights given to
    fit; weights whose sum float64 cannot hold are refused. Regression targets must be
    finite in float32.

    `fit(X, y).transform(X)` and `fit_transform(X, y)` give the same result for the ordinal
    and one-hot encodings. With encode "mean" or "woe" they do not: `fit_transform` is
    cross-fitted like scikit-learn's TargetEncoder. The rows are split into `cv` folds
    (stratified for classification, shuffled with `random_state`) and each fold is encoded by
    a binner fitted on the other folds, so a row's encoding never saw its own target; the
    fitted attributes are those of a fit on all rows, which `transform` uses. Use
    `fit_transform` on training data that a later model learns from, `transform` on new data.

    Dask input (a dask.array.Array or dask DataFrame X, y and sample_weight as Dask arrays or
    Series with the same rows, or in memory): `fit` trains every unit in a Dask task on a
    worker, from the unit's column gathered there, and only the fitted plain data comes
    back; the result equals the in-memory fit. `transform` returns a lazy Dask collection.

    Attributes
    ----------
    units_ : list of (kind, columns)
        The binned units in output order: ("numeric", [j]), ("categorical", [j]) or
        ("onehot", [j, ...]).
    n_bins_ : ndarray of int
        Bins per unit, Special and Missing included.
    thresholds_ : list
        Per numeric unit its increasing thresholds, the last +inf (a value equal to a
        threshold goes to the lower bin); None for the other units.
    categories_ : list
        Per categorical unit its training categories (sorted when they compare); None for
        the others.
    category_order_ : list
        Per categorical or one-hot unit the positions (in `categories_`, or in the group) of
        the categories the chain peeled off, in bin order.
    special_values_ : list
        Per unit its special values, or None when it has no Special bin.
    bin_counts_, bin_weights_ : list of ndarray
        Training rows and their weight per bin.
    bin_predictions_ : list of ndarray
        Per unit the prediction of each tree bin (class label, or mean / median).
    bin_means_ : list of ndarray
        The "mean" encoding of every bin (n_bins x n_classes for classification).
    bin_class_weights_ : list of ndarray
        Classification: training weight per bin and class.
    bin_target_means_, bin_target_medians_ : list of ndarray
        Regression: weighted mean (and, under absolute error, median) target per bin; NaN for
        a bin without rows. `target_mean_` and `target_median_` are those of all rows.
    bin_woe_, bin_iv_ : list of ndarray
        Binary classification: weight of evidence and information value per bin.
    iv_ : ndarray
        Binary classification: information value of every unit (a column, or a one-hot
        group), in `units_` order, the sum of its bins'.
    """

    _parameter_constraints = {
        "criterion": [StrOptions({"auto", *CLASSIFICATION_CRITERIA, *REGRESSION_CRITERIA})],
        "max_leaf_nodes": [Interval(numbers.Integral, 1, _U64_MAX, closed="both"), None],
        "max_depth": [Interval(numbers.Integral, 1, _U64_MAX, closed="both"), None],
        "min_samples_leaf": [Interval(numbers.Integral, 1, _U64_MAX, closed="both"),
                             Interval(RealNotInt, 0.0, 1.0, closed="neither")],
        "min_gain_split": [Interval(numbers.Real, 0.0, None, closed="left")],
        "encode": [StrOptions({"ordinal", "onehot", "onehot-dense", "mean", "woe"})],
        "categorical_features": [StrOptions({"auto"}), list, tuple, np.ndarray, None],
        "special_values": [list, tuple, np.ndarray, dict, None],
        "monotonic_trend": [StrOptions({"auto", "ascending", "descending"}), None],
        "handle_unknown": [StrOptions({"missing", "error"})],
        "cv": ["cv_object"],
        "n_jobs": [numbers.Integral, None],
        "random_state": ["random_state"],
    }

    def __init__(self, *, criterion="auto", max_leaf_nodes=8, max_depth=None, min_samples_leaf=1,
                 min_gain_split=1e-7, encode="ordinal", categorical_features="auto",
                 special_values=None, monotonic_trend=None, handle_unknown="missing", cv=5,
                 n_jobs=None, random_state=None):
        self.criterion = criterion
        self.max_leaf_nodes = max_leaf_nodes
        self.max_depth = max_depth
        self.min_samples_leaf = min_samples_leaf
        self.min_gain_split = min_gain_split
        self.encode = encode
        self.categorical_features = categorical_features
        self.special_values = special_values
        self.monotonic_trend = monotonic_trend
        self.handle_unknown = handle_unknown
        self.cv = cv
        self.n_jobs = n_jobs
        self.random_state = random_state

    # -- reading the input -----------------------------------------------------------------

    def _read_X(self, X, reset):
        if is_pandas_frame(X) or is_polars_frame(X):
            validate_data(self, X, skip_check_array=True, reset=reset)
            for count, what in ((X.shape[0], "sample(s)"), (X.shape[1], "feature(s)")):
                if count < 1:
                    raise ValueError(f"Found array with 0 {what} (shape={X.shape}) while a "
                                     f"minimum of 1 is required by {type(self).__name__}.")
            return Columns.from_frame(X)
        if isinstance(X, (list, tuple)):
            as_array = np.asarray(X)
            # Mixed numbers and strings: keep every value as it is.
            X = np.asarray(X, dtype=object) if as_array.dtype.kind in "US" else as_array
        X = check_array(X, dtype=None, ensure_all_finite=False, input_name="X", estimator=self)
        validate_data(self, X, skip_check_array=True, reset=reset)
        return Columns.from_array(X)

    def _column_names(self):
        return _check_feature_names_in(self, None)

    def _column_index(self, c, what):
        """Input column index of a name or an index in a parameter."""
        if isinstance(c, str):
            names = getattr(self, "feature_names_in_", None)
            if names is None or c not in list(names):
                raise ValueError(f"{what} names an unknown column {c!r}")
            return list(names).index(c)
        if _is_index(c):
            if not 0 <= int(c) < self.n_features_in_:
                raise ValueError(f"{what} column {int(c)} is out of range")
            return int(c)
        raise ValueError(f"{what} entries must be column indices or names, got {c!r}")

    def _resolve_units(self, columns):
        """The binned units, in output order (by first column)."""
        requested = self.categorical_features
        singles, groups = [], []
        if isinstance(requested, str):  # "auto": strings and categorical dtypes
            singles = [j for j in range(len(columns))
                       if not columns[j].numeric and columns[j].note is None]
        elif requested is not None:
            entries = list(requested)
            if entries and all(isinstance(e, (bool, np.bool_)) for e in entries):
                if len(entries) != len(columns):
                    raise ValueError(f"categorical_features as a boolean mask needs "
                                     f"{len(columns)} entries, got {len(entries)}")
                singles = [j for j, e in enumerate(entries) if e]
            else:
                for e in entries:
                    if isinstance(e, (list, tuple, np.ndarray)):
                        group = [self._column_index(c, "categorical_features") for c in e]
                        if not group:
                            raise ValueError("categorical_features holds an empty group")
                        groups.append(group)
                    else:
                        singles.append(self._column_index(e, "categorical_features"))
        seen = set()
        for c in singles + [c for g in groups for c in g]:
            if c in seen:
                raise ValueError(f"column {c} appears twice in categorical_features")
            seen.add(c)
        names = self._column_names()
        for c in [c for g in groups for c in g]:
            if not columns[c].numeric:
                raise ValueError(f"column {names[c]!r} of a one-hot group is not numeric")
        units = [("categorical", [j]) for j in singles] + [("onehot", g) for g in groups]
        for j in range(len(columns)):
            if j not in seen:
                if columns[j].note is not None:
                    raise TypeError(undeclared_message(names[j], columns[j].note))
                if not columns[j].numeric:
                    raise ValueError(
                        f"column {names[j]!r} is not numeric: list it in categorical_features "
                        f"or leave categorical_features='auto'")
                units.append(("numeric", [j]))
        units.sort(key=lambda unit: unit[1][0])
        return units

    def _resolve_special_values(self, units):
        requested = self.special_values
        out = [None] * len(units)
        if requested is None:
            return out
        if isinstance(requested, dict):
            unit_of = {c: u for u, (_, cols) in enumerate(units) for c in cols}
            for key, values in requested.items():
                u = unit_of[self._column_index(key, "special_values")]
                kind = units[u][0]
                if kind == "onehot":
                    raise ValueError(f"special_values names column {key!r} of a one-hot group; "
                                     f"special values apply to numeric and categorical columns")
                out[u] = _special_list(values, kind, key)
        else:
            # Checked even when no column is numeric: the list is the numeric columns'.
            values = _special_list(requested, "numeric", None)
            for u, (kind, _) in enumerate(units):
                if kind == "numeric":
                    out[u] = values
        return out

    def _prepare(self, X, y, sample_weight):
        """Validates the data and sets what every fit on (part of) it shares: the feature
        names, the task, the classes, the units and their special values."""
        columns = self._read_X(X, reset=True)
        if y is None:
            raise ValueError(f"This {type(self).__name__} estimator requires y to be passed, "
                             f"but the target y is None.")
        y = _check_y(y, estimator=self)
        if len(y) != columns.n_samples:
            raise ValueError(f"Found input variables with inconsistent numbers of samples: "
                             f"[{columns.n_samples}, {len(y)}]")
        target_type = []  # type_of_target(y), worked out once when it is needed
        # type_of_target calls a non-empty 1-D integer y "binary" (at most two values) or
        # "multiclass", never continuous.
        integer = (isinstance(y, np.ndarray) and y.ndim == 1 and y.dtype.kind in "iu"
                   and len(y) > 0)

        def continuous():
            if integer:
                return False
            target_type.append(type_of_target(y, input_name="y"))
            return target_type[0].startswith("continuous")

        task, criterion = self._task(continuous)
        if sample_weight is None:
            # Weights of 1.0: normal in float32, cast exactly, with a finite sum.
            w, exponent = np.ones(columns.n_samples), 0
        else:
            w = _check_sample_weight(sample_weight, np.empty((columns.n_samples, 0)),
                                     dtype=np.float64, ensure_non_negative=True)
            check_total(w)
            exponent = weight_exponent(*positive_range(w))
            w = trained_weights(w, exponent)
        classes = None
        if task == "classification":
            labels = _encode_labels(y) if integer else None
            # A binary target passes check_classification_targets without a warning.
            if target_type != ["binary"] and not (integer and len(labels[0]) <= 2):
                check_classification_targets(y)
            classes, y_fit = _encode_labels(y) if labels is None else labels
        else:
            y_fit = _as_trained_targets(y)
        self._set_task(task, criterion, classes, columns)
        return columns, y_fit, w, sample_weight is None, exponent

    def _task(self, continuous):
        """(task, criterion); `continuous()` tells whether y is a continuous target."""
        if self.criterion == "auto":
            task = "regression" if continuous() else "classification"
            return task, "gini" if task == "classification" else "squared_error"
        task = "classification" if self.criterion in CLASSIFICATION_CRITERIA else "regression"
        return task, self.criterion

    def _set_task(self, task, criterion, classes, columns):
        """Sets the task, the classes, the units and their special values; `columns` tells
        how many columns there are and which are numeric."""
        for name in ("classes_", "iv_", "bin_woe_", "bin_iv_", "bin_class_weights_",
                     "bin_target_means_", "bin_target_medians_", "target_mean_",
                     "target_median_"):
            if hasattr(self, name):
                delattr(self, name)
        if task == "classification":
            self.classes_ = classes
        binary = task == "classification" and len(classes) == 2
        if self.encode == "woe" and not binary:
            raise ValueError(f'encode="woe" needs a binary target (two classes); y is '
                             f'{"continuous" if task == "regression" else "not binary"}')
        if self.monotonic_trend is not None and task == "classification" and not binary:
            raise ValueError(f"monotonic_trend needs a binary or continuous target; y has "
                             f"{len(classes)} classes")
        self.task_ = task
        self.criterion_ = criterion
        self.units_ = self._resolve_units(columns)
        self.special_values_ = self._resolve_special_values(self.units_)

    # -- fitting ---------------------------------------------------------------------------

    def _min_leaf(self, n_rows):
        if isinstance(self.min_samples_leaf, numbers.Integral):
            return int(self.min_samples_leaf)
        return max(1, math.ceil(self.min_samples_leaf * n_rows))

    def _fit_settings(self, n_rows):
        """The settings every unit's discretizer trains with, for a fit on n_rows rows."""
        params = dict(
            minLeafSize=self._min_leaf(n_rows), minGainSplit=float(self.min_gain_split),
            maxDepth=0 if self.max_depth is None else int(self.max_depth),
            maxLeafNodes=0 if self.max_leaf_nodes is None else int(self.max_leaf_nodes))
        # The categorical discretizers need two classes.
        n_classes = max(len(self.classes_), 2) if self.task_ == "classification" else 0
        return dict(task=self.task_, criterion=self.criterion_, n_classes=n_classes,
                    params=params)

    def _unit_settings(self, u):
        kind = self.units_[u][0]
        return dict(kind=kind, specials=self.special_values_[u],
                    trend=self.monotonic_trend if kind == "numeric" else None)

    def _fit_prepared(self, columns, y, w, unweighted, exponent=0):
        """Trains the units on the prepared data and sets the fitted state; `w` are the
        trained weights, 2**exponent times the given ones."""
        n_given = len(y)
        keep = None if unweighted else w > 0
        if keep is not None and not keep.any():
            raise ValueError("sample_weight has no positive entry")
        if keep is not None and not keep.all():
            # A row's influence on the bins is its weight: rows of weight 0 are left out.
            rows = np.flatnonzero(keep)
            columns, y, w = columns.take(rows), y[rows], w[rows]
        settings = self._fit_settings(n_given)
        if columns.is_matrix:
            # Cast before the jobs read their columns, with as many threads as jobs.
            columns.make_matrix(effective_n_jobs(self.n_jobs))
        targets = None
        if self.task_ == "regression":
            targets = target_statistics(self.criterion_, y, w)
        # Binary classes: the rows of code 1, for every unit.
        event = y == 1 if settings["n_classes"] == 2 and unweighted else None
        jobs = []
        for u, (kind, cols) in enumerate(self.units_):
            uniques = None
            if kind == "numeric":
                data = columns[cols[0]].data
            elif kind == "onehot":
                data = columns.numeric_block(cols)
            else:
                data, uniques = columns[cols[0]].factorize()
                # Categories in first appearance order, or in the order their dtype lists.
                uniques = (uniques, columns[cols[0]].form != "coded")
            jobs.append(delayed(fit_unit)(data, uniques, y, w, unweighted, targets,
                                          **self._unit_settings(u), **settings, event=event))
        return self._set_fitted(Parallel(n_jobs=self.n_jobs, prefer="threads")(jobs), targets,
                                exponent)

    def _set_fitted(self, states, targets, exponent=0):
        """The fitted attributes from the units' plain-data states, whose weights are 2**exponent
        times those of the given sample weights: reported in the given scale."""
        if targets is not None:
            self.target_mean_, self.target_median_ = targets[0], targets[1]
        self.categories_ = [s.get("categories") for s in states]
        self.thresholds_ = [s.get("thresholds") for s in states]
        self.category_order_ = [s.get("order") for s in states]
        self.n_bins_ = np.array([len(s["counts"]) for s in states], dtype=np.int64)
        self.bin_counts_ = [s["counts"] for s in states]
        self.bin_weights_ = [user_scale(s["weights"], exponent) for s in states]
        if self.task_ == "classification":
            k = len(self.classes_)
            self.bin_class_weights_ = [user_scale(s["class_weights"][:, :k], exponent)
                                       for s in states]
            self.bin_predictions_ = [self.classes_[s["predictions"]] for s in states]
        else:
            self.bin_target_means_ = [s["means"] for s in states]
            self.bin_target_medians_ = [s["medians"] for s in states]
            self.bin_means_ = [s["encoding"] for s in states]
            self.bin_predictions_ = [s["predictions"] for s in states]
        self._derive()
        return self

    def _derive(self):
        """The class fractions, WoE and IV of a classification's bins, from the class weights
        (at fit and when a model is loaded)."""
        if self.task_ != "classification":
            return
        self.bin_means_ = [class_fractions(cw) for cw in self.bin_class_weights_]
        if len(self.classes_) != 2:
            return
        self.bin_woe_, self.bin_iv_ = [], []
        for cw, counts in zip(self.bin_class_weights_, self.bin_counts_):
            _, _, woe, iv = woe_table(cw[:, 1], cw[:, 0], counts.sum())
            self.bin_woe_.append(woe)
            self.bin_iv_.append(iv)
        self.iv_ = np.array([iv.sum() for iv in self.bin_iv_])

    @installs_fit
    @_fit_context(prefer_skip_nested_validation=True)
    def fit(self, X, y, sample_weight=None):
        """Trains one discretizer per numeric column, categorical column and one-hot group.

        X, y and sample_weight may be Dask collections (X a dask.array.Array or a dask
        DataFrame; y and sample_weight Dask arrays or Series with X's rows, or in memory):
        each unit is then trained in a Dask task on a worker, from the unit's column
        gathered there, and equals the in-memory fit on the same rows."""
        if _dask.is_dask_collection(X):
            return _dask.fit_binner(self, X, y, sample_weight)
        return self._fit_prepared(*self._prepare(X, y, sample_weight))

    @installs_fit
    @_fit_context(prefer_skip_nested_validation=True)
    def fit_transform(self, X, y=None, sample_weight=None):
        """Fits on all rows and encodes X: cross-fitted for encode "mean" and "woe" (see the
        class notes), as `fit(X, y).transform(X)` for the other encodings. In the folds, a
        category that the other folds lack takes the Missing bin's value, whatever
        `handle_unknown` says. On Dask input: `fit(X, y).transform(X)`, lazily, for the
        ordinal and one-hot encodings; "mean" and "woe" raise ValueError there (the folds
        would need the rows in memory)."""
        columns, y_fit, w, unweighted, exponent = self._prepare(X, y, sample_weight)
        self._fit_prepared(columns, y_fit, w, unweighted, exponent)
        if self.encode not in ("mean", "woe"):
            return self._transform_columns(columns)
        cv = 5 if self.cv is None else self.cv
        if _is_index(cv) and self.task_ == "classification":
            folds = StratifiedKFold(cv, shuffle=True, random_state=self.random_state)
        elif _is_index(cv):
            folds = KFold(cv, shuffle=True, random_state=self.random_state)
        else:
            folds = check_cv(cv, y_fit, classifier=self.task_ == "classification")
        out = None
        tested = np.zeros(len(y_fit), dtype=np.int64)
        for train, test in folds.split(np.zeros((len(y_fit), 1)), y_fit):
            np.add.at(tested, test, 1)
            part = clone(self).set_params(handle_unknown="missing")
            for name in ("n_features_in_", "feature_names_in_", "task_", "criterion_",
                         "classes_", "units_", "special_values_"):
                if hasattr(self, name):
                    setattr(part, name, getattr(self, name))
            part._fit_prepared(columns.take(train), y_fit[train], w[train], unweighted)
            values = part._transform_columns(columns.take(test))
            if out is None:
                out = np.empty((len(y_fit), values.shape[1]), dtype=np.float64)
            out[test] = values
        if (tested != 1).any():
            raise ValueError("the cross-fitting folds must hold every row in exactly one "
                             "test fold")
        return out

    # -- transforming ----------------------------------------------------------------------

    def _n_tree_bins(self, u):
        return int(self.n_bins_[u]) - 1 - (self.special_values_[u] is not None)

    def _block_plan(self, columns, rows=None):
        """The numeric columns of a numeric matrix with few thresholds, binned as one block:
        (their units, their columns or None for all in order, floors, Missing bins), or
        None. `rows`: the rows of the blocks, for floors laid out as they are."""
        block = [u for u, (kind, _) in enumerate(self.units_) if kind == "numeric"
                 and len(self.thresholds_[u]) - 1 <= _FEW_THRESHOLDS]
        if not columns.is_matrix or len(block) < 2:
            return None
        cols = [self.units_[u][1][0] for u in block]
        if cols == list(range(len(columns))):
            cols = None
        floors = _block_floors([self.thresholds_[u] for u in block])
        if rows is not None and floors.nbytes * rows <= _ROWS_OF_FLOORS:
            floors = _as_rows(floors, rows)
        return block, cols, floors, self.n_bins_[block] - 1

    def _bins(self, columns, plan=None):
        """(n_samples, n_units) bin indices; `plan`: _block_plan(columns), when known."""
        plan = self._block_plan(columns) if plan is None else plan
        in_block = set()
        if plan is not None:
            block, cols, floors, missing_bins = plan
            values = columns.matrix if cols is None else columns.matrix[:, cols]
            bins = _bins_below(floors, values, missing_bins)
            if len(block) == len(self.units_):
                out = bins
            else:
                out = np.empty((columns.n_samples, len(self.units_)), dtype=np.int64)
                out[:, block] = bins
            in_block = set(block)
        else:
            out = np.empty((columns.n_samples, len(self.units_)), dtype=np.int64)
        for u, (kind, cols) in enumerate(self.units_):
            specials = self.special_values_[u]
            n_tree = self._n_tree_bins(u)
            missing_bin = int(self.n_bins_[u]) - 1
            if kind != "categorical" and not columns.is_matrix:
                for c in cols:
                    if not columns[c].numeric:
                        raise ValueError(f"column {self._column_names()[c]!r} was numeric in "
                                         f"fit but holds non-numeric values")
            if u in in_block:
                if specials is not None:
                    v32 = columns[cols[0]].data
                    out[np.isin(v32, specials.astype(np.float32)), u] = n_tree
                continue
            if kind == "numeric":
                v32 = columns[cols[0]].data
                b = numeric_bins(self.thresholds_[u], v32, missing_bin)
                if specials is not None:
                    b[np.isin(v32, specials.astype(np.float32))] = n_tree
            elif kind == "onehot":
                present = columns.numeric_block(cols) >= 0.5
                b = np.full(columns.n_samples, n_tree - 1, dtype=np.int64)
                order = self.category_order_[u]
                for k in range(len(order) - 1, -1, -1):
                    b[present[:, order[k]]] = k
                b[~present.any(axis=1)] = missing_bin
            else:
                b = self._categorical_bins(u, columns[cols[0]], n_tree, missing_bin,
                                           self._column_names())
            out[:, u] = b
        return out

    def _categorical_bins(self, u, column, n_tree, missing_bin, names):
        categories = self.categories_[u]
        index = {c: i for i, c in enumerate(categories)}
        special_set = set(self.special_values_[u] or ())
        codes, uniques = column.factorize()
        lookup = np.array([_SPECIAL if v in special_set else index.get(v, _UNKNOWN)
                           for v in uniques] + [MISSING], dtype=np.int64)
        category = lookup[codes]
        if self.handle_unknown == "error" and (category == _UNKNOWN).any():
            unknown = sorted({repr(v) for v, code in zip(uniques, lookup) if code == _UNKNOWN})
            raise ValueError(f"column {names[self.units_[u][1][0]]!r} holds categories not seen "
                             f"in fit: {', '.join(unknown[:5])}"
                             + (", ..." if len(unknown) > 5 else ""))
        bin_of_category = np.full(len(categories) + 3, missing_bin, dtype=np.int64)
        bin_of_category[:len(categories)] = n_tree - 1
        order = self.category_order_[u]
        bin_of_category[order] = np.arange(len(order))
        bin_of_category[_SPECIAL] = n_tree  # (negative codes index the three last entries)
        return bin_of_category[category]

    def _dense_width(self):
        """Columns of the dense output (0 for the sparse one-hot encoding)."""
        units = len(self.units_)
        if self.encode == "onehot-dense":
            return int(self.n_bins_.sum())
        if self.encode == "mean" and self.task_ == "classification" and len(self.classes_) > 2:
            return units * len(self.classes_)
        return 0 if self.encode == "onehot" else units

    def _require_output_memory(self, n):
        """MemoryError, before anything is allocated, when encoding n rows cannot fit: the
        int64 bin of every row and unit, the sparse one-hot build (its row, column and value
        arrays and the CSR matrix: 40 bytes an entry), the dense float64 output."""
        units = len(self.units_)
        sparse = 40 * n * units if self.encode in ("onehot", "onehot-dense") else 0
        width = self._dense_width()
        _memory.require(8 * n * units + sparse + 8 * n * width,
                        f'the "{self.encode}" encoding of {n} rows into {width or units} '
                        f'columns')

    def _transform_columns(self, columns):
        """The encoded columns. A numeric matrix under a dense encoding goes by blocks of
        rows that stay in cache (each cast to float32 on its own), encoded into their rows of
        the output."""
        n = columns.n_samples
        self._require_output_memory(n)
        if (not columns.is_matrix or n <= _ROW_BLOCK
                or self.encode in ("onehot", "onehot-dense")
                or any(kind == "categorical" for kind, _ in self.units_)):
            return self._encode(self._bins(columns))
        # Each block is encoded into its rows of the output.
        out = np.empty((n, self._dense_width()), dtype=np.float64)
        plan, lookup = self._block_plan(columns, _ROW_BLOCK), self._lookup()
        first = self._table_starts(plan, lookup)
        if first is not None and plan[2].ndim == 3:
            first = _as_rows(first, _ROW_BLOCK)
        for start in range(0, n, _ROW_BLOCK):
            stop = min(start + _ROW_BLOCK, n)
            rows = columns.row_range(start, stop)
            if first is None:
                self._encode(self._bins(rows, plan), out[start:stop], lookup)
                continue
            # The bins come out as entries of the tables laid end to end: one gather.
            _, cols, floors, missing_bins = plan
            values = rows.matrix if cols is None else rows.matrix[:, cols]
            np.take(lookup[0], _bins_below(floors, values, missing_bins, first),
                    out=out[start:stop], mode="clip")
        return out

    def _table_starts(self, plan, lookup):
        """Each unit's first entry in the tables laid end to end, as uint8, when one block
        bins every unit (numeric, without special values) and the tables hold at most 256
        entries; else None."""
        if (plan is None or lookup is None or len(plan[0]) != len(self.units_)
                or len(lookup[0]) > 256
                or any(s is not None for s in self.special_values_)):
            return None
        return lookup[1].astype(np.uint8)

    def _lookup(self):
        """(the tables laid end to end, each unit's first entry) when every unit encodes a bin
        as one value (the "mean" of a regression or of a binary target, "woe"), else None."""
        if self.encode not in ("mean", "woe"):
            return None
        table = self.bin_means_ if self.encode == "mean" else self.bin_woe_
        tables = [np.asarray(t) for t in table]
        if self.encode == "mean" and self.task_ == "classification" and len(self.classes_) == 2:
            tables = [t[:, 1] for t in tables]
        if not all(t.ndim == 1 for t in tables):
            return None
        return np.concatenate(tables), np.cumsum([0] + [len(t) for t in tables[:-1]])

    def _encode(self, bins, out=None, lookup=None):
        """The encoded rows of `bins`, written into `out` when given (a dense encoding);
        `lookup`: self._lookup(), when known."""
        n = bins.shape[0]
        if self.encode == "ordinal":
            if out is None:
                return bins.astype(np.float64)
            out[...] = bins
            return out
        if self.encode in ("onehot", "onehot-dense"):
            offsets = np.concatenate([[0], np.cumsum(self.n_bins_)[:-1]])
            columns = (bins + offsets).ravel()
            rows = np.repeat(np.arange(n), len(self.units_))
            out = sp.csr_matrix((np.ones(len(columns)), (rows, columns)),
                                shape=(n, int(self.n_bins_.sum())))
            return out if self.encode == "onehot" else out.toarray()
        lookup = self._lookup() if lookup is None else lookup
        if lookup is not None:
            # One gather from the tables laid end to end (every index is a bin of its unit).
            flat, starts = lookup
            return np.take(flat, bins + starts, out=out, mode="clip")
        tables = [np.asarray(t) for t in self.bin_means_]
        tables = [t if t.ndim == 2 else t[:, None] for t in tables]
        ends = np.cumsum([t.shape[1] for t in tables])
        if out is None:
            out = np.empty((n, int(ends[-1]) if len(ends) else 0), dtype=np.float64)
        for u, t in enumerate(tables):
            out[:, ends[u] - t.shape[1]:ends[u]] = t[bins[:, u]]
        return out

    @reads_fit
    def transform(self, X):
        """Bin indices, a one-hot encoding of them, each bin's mean target or its WoE.

        On a Dask collection: a lazy Dask array with X's row partitions (scipy.sparse chunks
        for "onehot"), or a Dask DataFrame under set_output(transform="pandas"); computed on
        the workers, it equals the in-memory result."""
        check_is_fitted(self)
        return self._transform_columns(self._read_X(X, reset=False))

    @reads_fit
    def get_feature_names_out(self, input_features=None):
        """One name per output column: the column (or the group, names joined by "|"),
        followed for one-hot output by the bin ("_bin3", "_special" or "_missing")."""
        check_is_fitted(self)
        input_features = _check_feature_names_in(self, input_features)
        units = ["|".join(str(input_features[c]) for c in cols) for _, cols in self.units_]
        if self.encode in ("ordinal", "woe"):
            return np.asarray(units, dtype=object)
        if self.encode == "mean":
            if self.task_ == "classification" and len(self.classes_) > 2:
                return np.asarray([f"{u}_{c}" for u in units for c in self.classes_],
                                  dtype=object)
            return np.asarray(units, dtype=object)
        names = []
        for u, name in enumerate(units):
            names += [f"{name}_bin{k}" for k in range(self._n_tree_bins(u))]
            if self.special_values_[u] is not None:
                names.append(f"{name}_special")
            names.append(f"{name}_missing")
        return np.asarray(names, dtype=object)

    # -- inspection ------------------------------------------------------------------------

    def _unit_of(self, column):
        """The unit binning an input column given by name or index (a one-hot group also by
        its joined name)."""
        check_is_fitted(self)
        names = [str(n) for n in self._column_names()]
        if isinstance(column, str):
            joined = ["|".join(names[c] for c in cols) for _, cols in self.units_]
            if column in joined:
                return joined.index(column)
            if column not in names:
                raise ValueError(f"no column is named {column!r}")
            column = names.index(column)
        elif not _is_index(column) or not 0 <= int(column) < self.n_features_in_:
            raise ValueError(f"column must be a column name or an index below "
                             f"{self.n_features_in_}, got {column!r}")
        return next(u for u, (_, cols) in enumerate(self.units_) if int(column) in cols)

    def _bin_labels(self, u):
        """Interval labels, the category lists of categorical bins, "Special", "Missing"."""
        kind, cols = self.units_[u]
        if kind == "numeric":
            labels = _interval_labels(self.thresholds_[u])
        else:
            if kind == "categorical":
                items = list(self.categories_[u])
            else:
                names = self._column_names()
                items = [str(names[c]) for c in cols]
            order = [int(i) for i in self.category_order_[u]]
            labels = [[items[i]] for i in order]
            labels.append([item for i, item in enumerate(items) if i not in set(order)])
        if self.special_values_[u] is not None:
            labels.append("Special")
        return labels + ["Missing"]

    @reads_fit
    def binning_table(self, column):
        """A pandas DataFrame with one row per bin of `column` (name or index), in transform's
        bin order, and a last row "Totals".

        Columns: `bin` (interval label such as "(-inf, 2500.5]", the list of categories of a
        categorical bin, "Special", "Missing"), `count` (training rows), `weight`; for binary
        targets `event` and `non_event` (weights; event = `classes_[1]`), `event_rate`,
        `event_share` and `non_event_share` (smoothed shares, see below), `woe` =
        ln(non_event_share / event_share) and `iv` = (non_event_share - event_share) * woe;
        for more classes `rate_<class>` per class; for regression `mean` (and `median` under
        absolute error). Rates and means of a bin without rows are NaN.

        Each event / non-event cell gets half the average training row's weight before the
        shares are taken, so an empty bin has a finite WoE and each share column sums to one.
        """
        import pandas as pd

        u = self._unit_of(column)
        counts, weights = self.bin_counts_[u], self.bin_weights_[u]
        table = {"bin": self._bin_labels(u) + ["Totals"],
                 "count": np.append(counts, counts.sum()),
                 "weight": np.append(weights, weights.sum())}
        with np.errstate(invalid="ignore", divide="ignore"):
            if self.task_ == "classification":
                cw = self.bin_class_weights_[u]
                cw = np.vstack([cw, cw.sum(axis=0)])
                totals = cw.sum(axis=1)
                if len(self.classes_) == 2:
                    event_share, non_event_share, _, _ = woe_table(
                        cw[:-1, 1], cw[:-1, 0], counts.sum())
                    table.update(
                        event=cw[:, 1], non_event=cw[:, 0], event_rate=cw[:, 1] / totals,
                        event_share=np.append(event_share, event_share.sum()),
                        non_event_share=np.append(non_event_share, non_event_share.sum()),
                        woe=np.append(self.bin_woe_[u], np.nan),
                        iv=np.append(self.bin_iv_[u], self.iv_[u]))
                else:
                    for k, c in enumerate(self.classes_):
                        table[f"rate_{c}"] = cw[:, k] / totals
            else:
                table["mean"] = np.append(self.bin_target_means_[u], self.target_mean_)
                if self.bin_target_medians_[u] is not None:
                    table["median"] = np.append(self.bin_target_medians_[u],
                                                self.target_median_)
        return pd.DataFrame(table)

    def plot_binning(self, column, ax=None):
        """Bars of each bin's training weight with the event rate (binary), the class rates
        (more classes) or the mean target (regression) as lines on a second axis. Returns the
        Axes of the bars (matplotlib is imported here only)."""
        import matplotlib.pyplot as plt

        table = self.binning_table(column).iloc[:-1]
        if ax is None:
            _, ax = plt.subplots(figsize=(max(6.0, 0.9 * len(table)), 4.0))
        labels = [", ".join(map(str, b)) if isinstance(b, list) else str(b)
                  for b in table["bin"]]
        labels = [label if len(label) <= 30 else label[:27] + "..." for label in labels]
        x = np.arange(len(table))
        ax.bar(x, table["weight"], color="tab:blue", alpha=0.6, label="weight")
        ax.set_xticks(x)
        ax.set_xticklabels(labels, rotation=45, ha="right")
        ax.set_ylabel("weight")
        names = self._column_names()
        ax.set_title(" | ".join(str(names[c]) for c in self.units_[self._unit_of(column)][1]))
        line = ax.twinx()
        if "event_rate" in table:
            series = {"event rate": table["event_rate"]}
        elif "mean" in table:
            series = {"mean": table["mean"]}
        else:
            series = {c[len("rate_"):]: table[c] for c in table if c.startswith("rate_")}
        for name, values in series.items():
            line.plot(x, values, marker="o", label=name)
        line.set_ylabel("event rate" if "event_rate" in table else
                        "mean target" if "mean" in table else "class rate")
        if len(series) > 1:
            line.legend(loc="best")
        return ax

    # -- JSON ------------------------------------------------------------------------------

    def _params_out(self):
        p = self.get_params()
        out = {k: p[k] for k in ("criterion", "encode", "monotonic_trend", "handle_unknown")}
        for k in ("max_leaf_nodes", "max_depth", "n_jobs"):
            out[k] = None if p[k] is None else int(p[k])
        # A splitter or a list of folds is not data: it is written as null (5 folds).
        out["cv"] = int(p["cv"]) if _is_index(p["cv"]) else None
        out["min_samples_leaf"] = (int(p["min_samples_leaf"])
                                   if _is_index(p["min_samples_leaf"])
                                   else _json.float_out(p["min_samples_leaf"]))
        out["min_gain_split"] = _json.float_out(p["min_gain_split"])
        # A RandomState instance is not data: it is written as null.
        out["random_state"] = int(p["random_state"]) if _is_index(p["random_state"]) else None
        requested = p["categorical_features"]
        if requested is None or isinstance(requested, str):
            out["categorical_features"] = requested
        else:
            out["categorical_features"] = [
                [category_value(c) for c in e] if isinstance(e, (list, tuple, np.ndarray))
                else category_value(e) for e in list(requested)]
        requested = p["special_values"]
        if requested is None:
            out["special_values"] = None
        elif isinstance(requested, dict):
            out["special_values"] = {"columns": [
                [category_value(key), [_json.typed_out(category_value(v))
                                       for v in _as_list(values)]]
                for key, values in requested.items()]}
        else:
            out["special_values"] = {"all": [_json.typed_out(category_value(v))
                                             for v in _as_list(requested)]}
        return out

    @reads_fit
    def to_json(self):
        """The fitted binner as a JSON document (no pickle): `TreeBinner.from_json` gives a
        binner that transforms bit for bit as this one. Floats are written in their shortest
        exact form; a `random_state` that is a RandomState instance is written as null."""
        check_is_fitted(self)
        names = getattr(self, "feature_names_in_", None)
        body = {
            "params": self._params_out(),
            "n_features_in": int(self.n_features_in_),
            "feature_names_in": None if names is None else [str(n) for n in names],
            "task": self.task_,
            "criterion": self.criterion_,
        }
        classification = self.task_ == "classification"
        if classification:
            dtype = self.classes_.dtype
            body["classes"] = {
                "dtype": "str" if dtype.kind == "U" else "object" if dtype.kind == "O"
                else dtype.name,
                "values": [_json.typed_out(category_value(c)) for c in self.classes_.tolist()]}
        else:
            body["target_mean"] = _json.float_out(self.target_mean_)
            body["target_median"] = (None if self.target_median_ is None
                                     else _json.float_out(self.target_median_))
        units = []
        for u, (kind, cols) in enumerate(self.units_):
            specials = self.special_values_[u]
            unit = {"kind": kind, "columns": [int(c) for c in cols],
                    "n_tree": self._n_tree_bins(u)}
            if kind == "numeric":
                unit["thresholds"] = _json.floats_out(self.thresholds_[u][:-1])
                unit["special_values"] = None if specials is None else _json.floats_out(specials)
            else:
                unit["category_order"] = [int(i) for i in self.category_order_[u]]
            if kind == "categorical":
                unit["categories"] = [_json.typed_out(c) for c in self.categories_[u]]
                unit["special_values"] = (None if specials is None
                                          else [_json.typed_out(v) for v in specials])
            unit["counts"] = [int(c) for c in self.bin_counts_[u]]
            unit["weights"] = _json.floats_out(self.bin_weights_[u])
            if classification:
                unit["predictions"] = np.searchsorted(
                    self.classes_, self.bin_predictions_[u]).astype(int).tolist()
                unit["class_weights"] = [_json.floats_out(row)
                                         for row in self.bin_class_weights_[u]]
            else:
                medians = self.bin_target_medians_[u]
                unit.update(predictions=_json.floats_out(self.bin_predictions_[u]),
                            means=_json.floats_out(self.bin_target_means_[u]),
                            medians=None if medians is None else _json.floats_out(medians),
                            encoding=_json.floats_out(self.bin_means_[u]))
            units.append(unit)
        body["units"] = units
        return _json.dump_document(JSON_FORMAT, JSON_VERSION, body)

    @classmethod
    def from_json(cls, text):
        """A fitted binner from `to_json`'s document. Every field is checked; a document that
        is not one (truncated, wrong types, missing keys, inconsistent lengths or orders, NaN
        where no NaN can be) raises ValueError naming the JSON path of the problem."""
        root = _json.load_document(text, JSON_FORMAT, (JSON_VERSION,))
        root.only_keys({"format", "version", "params", "n_features_in", "feature_names_in",
                        "task", "criterion", "classes", "target_mean", "target_median",
                        "units"})
        binner = cls(**_params_in(root.get("params")))
        try:
            binner._validate_params()
        except ValueError as e:
            raise ValueError(f"$.params: {e}") from None
        n = root.get("n_features_in").as_int(1, 2**31)
        binner.n_features_in_ = n
        names = root.optional("feature_names_in")
        if names is not None:
            names = [f.as_str() for f in names.items(length=n)]
            if len(set(names)) != n:
                root.get("feature_names_in").fail("feature names repeat")
            binner.feature_names_in_ = np.asarray(names, dtype=object)
        task = root.get("task").as_str(("classification", "regression"))
        classification = task == "classification"
        binner.task_ = task
        binner.criterion_ = root.get("criterion").as_str(
            CLASSIFICATION_CRITERIA if classification else REGRESSION_CRITERIA)
        absolute = binner.criterion_ in ABSOLUTE_ERROR
        n_classes = 0
        if classification:
            binner.classes_ = _classes_in(root.get("classes"))
            n_classes = len(binner.classes_)
        else:
            binner.target_mean_ = root.get("target_mean").as_float()
            median = root.optional("target_median")
            if absolute != (median is not None):
                root.fail("target_median is given exactly under absolute error")
            binner.target_median_ = None if median is None else median.as_float()

        fields = root.get("units").items(max_length=n)
        binner.units_, covered, states = [], [], []
        for f in fields:
            state = _unit_in(f, n, classification, n_classes, absolute)
            binner.units_.append((state["kind"], state["columns"]))
            covered += state["columns"]
            states.append(state)
        if sorted(covered) != list(range(n)):
            root.get("units").fail(f"the units must cover each of the {n} columns once")
        if [cols[0] for _, cols in binner.units_] != sorted(c[0] for _, c in binner.units_):
            root.get("units").fail("the units must be in the order of their first column")
        totals = {int(s["counts"].sum()) for s in states}
        if len(totals) != 1 or 0 in totals:
            root.get("units").fail("every unit must count the same positive number of rows")

        def each(key):
            return [s.get(key) for s in states]

        binner.thresholds_ = each("thresholds")
        binner.categories_ = each("categories")
        binner.category_order_ = each("order")
        binner.special_values_ = each("special")
        binner.n_bins_ = np.array([len(s["counts"]) for s in states], dtype=np.int64)
        binner.bin_counts_ = each("counts")
        binner.bin_weights_ = each("weights")
        if classification:
            binner.bin_class_weights_ = each("class_weights")
            binner.bin_predictions_ = [binner.classes_[p] for p in each("predictions")]
        else:
            binner.bin_predictions_ = each("predictions")
            binner.bin_target_means_ = each("means")
            binner.bin_target_medians_ = each("medians")
            binner.bin_means_ = each("encoding")
        binner._derive()
        return binner

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.input_tags.allow_nan = True
        tags.input_tags.string = True
        tags.input_tags.categorical = True
        tags.target_tags.required = True
        return tags


def _dask_first(method, on_dask):
    """`method` for in-memory input, `on_dask` for a Dask collection. scikit-learn wraps
    `transform` and `fit_transform` to build the set_output container from their result,
    which would compute a lazy result here: a Dask input is answered before that wrapper,
    and its own container is made lazily."""

    @functools.wraps(method)
    def dispatch(self, X, *args, **kwargs):
        if _dask.is_dask_collection(X):
            return on_dask(self, X, *args, **kwargs)
        return method(self, X, *args, **kwargs)

    return dispatch


def _fit_transform_dask(binner, X, y=None, sample_weight=None):
    binner._validate_params()
    return _dask.fit_transform_binner(binner, X, y, sample_weight)


TreeBinner.transform = _dask_first(TreeBinner.transform, _dask.transform_binner)
TreeBinner.fit_transform = _dask_first(TreeBinner.fit_transform, _fit_transform_dask)


_CLASS_DTYPES = ("bool", "int8", "int16", "int32", "int64", "uint8", "uint16", "uint32",
                 "uint64", "float16", "float32", "float64", "str", "object")


def _params_in(field):
    """The constructor arguments written by `_params_out` (their values are checked by the
    estimator's own parameter validation)."""
    field.only_keys({"criterion", "max_leaf_nodes", "max_depth", "min_samples_leaf",
                     "min_gain_split", "encode", "categorical_features", "special_values",
                     "monotonic_trend", "handle_unknown", "cv", "n_jobs", "random_state"})
    params = {}
    for key in ("criterion", "encode", "handle_unknown"):
        params[key] = field.get(key).as_str()
    trend = field.optional("monotonic_trend")
    params["monotonic_trend"] = None if trend is None else trend.as_str()
    for key in ("max_leaf_nodes", "max_depth", "n_jobs", "random_state", "cv"):
        value = field.optional(key)
        params[key] = None if value is None else value.as_int()
    leaf = field.get("min_samples_leaf")
    params["min_samples_leaf"] = leaf.value if isinstance(leaf.value, int) and not isinstance(
        leaf.value, bool) else leaf.as_float()
    params["min_gain_split"] = field.get("min_gain_split").as_float(allow_inf=True)

    requested = field.optional("categorical_features")
    if requested is None or isinstance(requested.value, str):
        params["categorical_features"] = None if requested is None else requested.as_str()
    else:
        def entry(e):
            if isinstance(e.value, bool):
                return e.as_bool()
            return e.as_str() if isinstance(e.value, str) else e.as_int()

        params["categorical_features"] = [
            [entry(c) for c in e.items()] if isinstance(e.value, list) else entry(e)
            for e in requested.items()]

    special = field.optional("special_values")
    if special is None:
        params["special_values"] = None
    elif "all" in (special.value if isinstance(special.value, dict) else {}):
        special.only_keys({"all"})
        params["special_values"] = [v.as_typed() for v in special.get("all").items()]
    else:
        special.only_keys({"columns"})
        out = {}
        for pair in special.get("columns").items():
            key, values = pair.items(length=2)
            key = key.as_str() if isinstance(key.value, str) else key.as_int()
            if key in out:
                pair.fail(f"column {key!r} appears twice")
            out[key] = [v.as_typed() for v in values.items()]
        params["special_values"] = out
    return params


def _classes_in(field):
    field.only_keys({"dtype", "values"})
    dtype = field.get("dtype").as_str(_CLASS_DTYPES)
    values = [v.as_typed() for v in field.get("values").items()]
    if not values:
        field.get("values").fail("there must be at least one class")
    try:
        classes = np.array(values, dtype=object if dtype == "object" else dtype)
        ordered = np.unique(classes)
    except (TypeError, ValueError, OverflowError) as e:
        field.fail(f"the classes do not form a {dtype} array: {e}")
    if len(ordered) != len(classes) or not all(a == b for a, b in zip(ordered, classes)):
        field.get("values").fail("the classes must be distinct and in sorted order")
    if dtype != "object" and [category_value(c) for c in classes.tolist()] != values:
        field.get("values").fail(f"the classes do not keep their values as {dtype}")
    return classes


def _distinct_values(field, exclude=()):
    values = [v.as_typed() for v in field.items()]
    if len({*values, *exclude}) != len(values) + len(set(exclude)):
        field.fail("the values must be distinct (and no special value a category)")
    return values


def _unit_in(field, n_features, classification, n_classes, absolute):
    """One unit of a document, checked: its kind, columns, tree and bin statistics."""
    field.only_keys({"kind", "columns", "n_tree", "thresholds", "categories",
                     "category_order", "special_values", "counts", "weights", "predictions",
                     "class_weights", "means", "medians", "encoding"})
    kind = field.get("kind").as_str(("numeric", "categorical", "onehot"))
    columns = field.get("columns").as_ints(lo=0, hi=n_features - 1).tolist()
    if (len(columns) != 1 and kind != "onehot") or not columns:
        field.get("columns").fail(f"a {kind} unit has "
                                  + ("columns" if kind == "onehot" else "one column"))
    if len(set(columns)) != len(columns):
        field.get("columns").fail("a column repeats")
    n_tree = field.get("n_tree").as_int(1, 2**31)
    state = {"kind": kind, "columns": columns}
    special = field.optional("special_values")
    if kind == "numeric":
        thresholds = field.get("thresholds").as_floats(length=n_tree - 1, increasing=True)
        state["thresholds"] = np.append(thresholds, np.inf)
        if special is not None:
            values = special.as_floats(increasing=True)
            with np.errstate(over="ignore"):
                as32 = values.astype(np.float32)
            if not values.size or not np.array_equal(as32, values):
                special.fail("special values are distinct float32 values")
            state["special"] = values
    else:
        n_items = len(columns)
        if kind == "categorical":
            categories = _distinct_values(field.get("categories"))
            if any(category_value(c) != c or isinstance(c, float) and math.isnan(c)
                   for c in categories):
                field.get("categories").fail("a category is not a plain value")
            state["categories"] = categories
            n_items = len(categories)
            if special is not None:
                values = _distinct_values(special, exclude=categories)
                if not values:
                    special.fail("an empty list is written as null")
                state["special"] = values
        elif special is not None:
            special.fail("a one-hot group has no special values")
        order = field.get("category_order").as_ints(length=n_tree - 1, lo=0, hi=n_items - 1)
        if len(set(order.tolist())) != len(order):
            field.get("category_order").fail("a category is peeled off twice")
        state["order"] = order
    n_bins = n_tree + (special is not None) + 1
    state["counts"] = field.get("counts").as_ints(length=n_bins, lo=0, hi=2**53)
    state["weights"] = field.get("weights").as_floats(length=n_bins, lo=0.0)
    if classification:
        state["predictions"] = field.get("predictions").as_ints(length=n_tree, lo=0,
                                                                 hi=n_classes - 1)
        state["class_weights"] = np.array(
            [row.as_floats(length=n_classes, lo=0.0)
             for row in field.get("class_weights").items(length=n_bins)],
            dtype=np.float64).reshape(n_bins, n_classes)
        for key in ("means", "medians", "encoding"):
            if field.optional(key) is not None:
                field.get(key).fail("a classification unit has no regression statistics")
    else:
        state["predictions"] = field.get("predictions").as_floats(length=n_tree)
        state["means"] = field.get("means").as_floats(length=n_bins, allow_nan=True)
        medians = field.optional("medians")
        if absolute != (medians is not None):
            field.fail("medians are given exactly under absolute error")
        state["medians"] = None if medians is None else medians.as_floats(length=n_bins,
                                                                          allow_nan=True)
        state["encoding"] = field.get("encoding").as_floats(length=n_bins)
        if field.optional("class_weights") is not None:
            field.get("class_weights").fail("a regression unit has no class weights")
    return state
