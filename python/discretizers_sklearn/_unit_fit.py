"""The fit of one binned unit (a numeric column, a categorical column, or a group of one-hot
columns): the one function that trains a unit's discretizer and turns it into plain data, run
in this process, in a joblib job, or in a Dask task on the worker that gathered the unit.

A unit's state holds its thresholds (numeric) or the order in which its categorical
discretizer peeled the categories off, and the statistics of every bin: the tree's bins, then
a Special bin when the unit has special values, then the Missing bin.
"""

import numpy as np

from . import _memory
from ._columns import MISSING, sorted_categories
from ._settings import ABSOLUTE_ERROR
from ._stats import monotone_blocks, unimodal_blocks, weighted_median, woe_table
from ._weights import float32_targets, positive_rows


def as_index(m):
    """Row indices or class labels as int64, without a copy when they come as uint64."""
    m = np.asarray(m)
    return m.view(np.int64) if m.dtype == np.uint64 else m.astype(np.int64)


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


def _merge_monotone(
    trend, task, sums, weights, squares, n_tree_rows, extra_event, extra_non_event, n_rows
):
    """Start of each block of adjacent tree bins merged so that the bins' event rate (binary
    classification) or mean target (regression) follows `trend`: strictly monotone
    ("ascending", "descending"), strictly up then down ("peak") or down then up ("valley"),
    see `unimodal_blocks`. "auto" keeps the direction whose blocks have the larger
    information value (classification) or the smaller weighted squared distance of the bins'
    means to their block's mean (regression), ascending on ties; "auto_unimodal" chooses
    among the four shapes by `_shape_score`. `sums` and `weights` are the tree bins' weighted
    event counts (of class code 1) or target sums and their weights, `squares` the weighted
    sums of squared targets (regression under "auto_unimodal"), over the n_tree_rows rows of
    the tree; `extra_event` and `extra_non_event` are the Special and Missing bins' weights
    (classification)."""
    n_tree = len(sums)
    if trend in ("ascending", "descending"):
        return monotone_blocks(sums, weights, trend == "ascending")
    if trend in ("peak", "valley"):
        return unimodal_blocks(sums, weights, trend == "peak")
    if trend == "auto_unimodal":
        candidates = [
            monotone_blocks(sums, weights, True),
            monotone_blocks(sums, weights, False),
            unimodal_blocks(sums, weights, True),
            unimodal_blocks(sums, weights, False),
        ]
        scores = [_shape_score(task, s, sums, weights, squares, n_tree_rows) for s in candidates]
        return candidates[int(np.argmax(scores))]
    candidates = [monotone_blocks(sums, weights, ascending) for ascending in (True, False)]
    scores = []
    for starts in candidates:
        block_of = np.searchsorted(starts, np.arange(n_tree), side="right") - 1
        if task == "classification":
            event = np.bincount(block_of, weights=sums, minlength=len(starts))
            total = np.bincount(block_of, weights=weights, minlength=len(starts))
            iv = woe_table(
                np.append(event, extra_event), np.append(total - event, extra_non_event), n_rows
            )[3]
            scores.append(iv.sum())
        else:
            means = sums / weights
            block_means = np.bincount(block_of, weights=sums, minlength=len(starts)) / np.bincount(
                block_of, weights=weights, minlength=len(starts)
            )
            scores.append(-np.sum(weights * (means - block_means[block_of]) ** 2))
    return candidates[0] if scores[0] >= scores[1] else candidates[1]


def _shape_score(task, starts, sums, weights, squares, n):
    """The Bayesian information criterion of the blocks as a model of the tree's n rows:
    their log-likelihood (a Bernoulli event rate, or a normal mean with one variance, per
    block), the weights scaled to sum to n, less log(n) / 2 per block. A turn in the trend
    is kept only where the rows support it beyond what noise gives one more block."""
    scale = n / weights.sum()
    total = np.add.reduceat(weights, starts) * scale
    part = np.add.reduceat(sums, starts) * scale
    if task == "classification":
        with np.errstate(divide="ignore", invalid="ignore"):
            log_likelihood = np.nansum(part * np.log(part / total)) + np.nansum(
                (total - part) * np.log((total - part) / total)
            )
    else:
        residual = max(float(squares.sum() * scale - np.sum(part**2 / total)), 0.0)
        log_likelihood = -0.5 * n * np.log(max(residual / n, np.finfo(float).tiny))
    return float(log_likelihood - 0.5 * np.log(n) * len(starts))


def _fit_unit(
    kind,
    data,
    special,
    y,
    w,
    unweighted,
    task,
    criterion,
    n_classes,
    params,
    trend,
    overall,
    n_categories,
):
    """Trains one discretizer and returns the unit's plain-data state.

    kind "numeric": `data` is the float32 column; "categorical": int64 category codes (MISSING
    for missing values), expanded here to indicator columns; "onehot": the float32 indicator
    columns. `special` marks the rows holding a special value (or is None): they are left out
    of the tree and make the Special bin. Bins: the tree's, Special (when `special` is not
    None), Missing.

    Statistics the discretizer holds are taken from it where they are the same numbers: its
    thresholds, peel order, the weights of its bins, and without sample weights the class
    counts of its bins. Sums over weighted rows (class weights, target sums) are recounted
    here from each row's bin: the discretizer sums the float32 weights in its own order
    (sorted values, or its in-bin lists), which may round differently from the row order the
    layer has always reported.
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
        _memory.require(
            2 * 4 * len(rows) * n_categories,
            f"training a categorical column of {n_categories} categories on "
            f"{len(rows)} rows ({len(rows)} x {n_categories} float32 indicators, "
            f"twice)",
        )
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
        d = _train_discretizer(
            kind, X, task, criterion, y_tree, None if unweighted else w_tree, n_classes, params
        )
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
        # What the discretizer holds: the thresholds it compares against, or the order in
        # which its chain peeled the categories off.
        if kind == "numeric":
            state["thresholds"] = d._thresholds()
        else:
            state["order"] = d._peel_order()
        if task == "classification" and unweighted:
            # Only the bins' class counts are needed (a monotone merge too pools them): the
            # discretizer's class weights of its bins are sums of 1.0, exact counts. Its last
            # bin (non-finite values, or rows of no category) is part of Missing, with the
            # rows left out of the tree that hold no special value.
            bin_of = None
            held = d._bin_statistics()["class_weights"].astype(np.int64)
            class_counts = np.zeros((n_bins, n_classes), dtype=np.int64)
            class_counts[:n_tree] = held[:n_tree]
            class_counts[n_bins - 1] = held[n_tree]
            if not every_row:
                outside = np.ones(n, dtype=bool)
                outside[rows] = False
                labels = as_index(y)
                if has_special:
                    class_counts[n_tree] = np.bincount(labels[special], minlength=n_classes)
                    outside &= ~special
                class_counts[n_bins - 1] += np.bincount(labels[outside], minlength=n_classes)
        else:
            # Each tree row's bin as the discretizer lists it: its bins, then its last list
            # (the non-finite values of a numeric column), which is the Missing bin here.
            local = as_index(d.getInSampleBins())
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
    if has_special and bin_of is not None:
        bin_of[special] = n_tree

    merged = None
    if trend is not None and kind == "numeric" and n_tree > 1:
        squares = None
        if bin_of is None:  # every bin's class counts, exact in float64
            sums = class_counts[:n_tree, 1].astype(np.float64)
            weights = class_counts[:n_tree].sum(axis=1).astype(np.float64)
            extra_event = class_counts[n_tree:, 1].astype(np.float64)
            extra_non_event = class_counts[n_tree:, 0].astype(np.float64)
            n_tree_rows = int(class_counts[:n_tree].sum())
        else:
            in_tree = bin_of < n_tree
            tree_bin, y_tree, w_tree = bin_of[in_tree], y[in_tree], w[in_tree]
            n_tree_rows = len(tree_bin)
            weights = np.bincount(tree_bin, weights=w_tree, minlength=n_tree)
            if task == "classification":
                sums = np.bincount(tree_bin, weights=w_tree * (y_tree == 1), minlength=n_tree)
            else:
                sums = np.bincount(tree_bin, weights=w_tree * y_tree, minlength=n_tree)
                if trend == "auto_unimodal":
                    squares = np.bincount(tree_bin, weights=w_tree * y_tree * y_tree)
            extra_bin = bin_of[~in_tree] - n_tree
            extra_event = np.bincount(
                extra_bin, weights=w[~in_tree] * (y[~in_tree] == 1), minlength=n_bins - n_tree
            )
            extra_non_event = np.bincount(
                extra_bin, weights=w[~in_tree] * (y[~in_tree] != 1), minlength=n_bins - n_tree
            )
        starts = _merge_monotone(
            trend, task, sums, weights, squares, n_tree_rows, extra_event, extra_non_event, n
        )
        if len(starts) < n_tree:
            ends = np.append(starts[1:], n_tree) - 1
            state["thresholds"] = state["thresholds"][ends]
            if bin_of is None:
                class_counts = np.concatenate(
                    [np.add.reduceat(class_counts[:n_tree], starts, axis=0), class_counts[n_tree:]]
                )
            else:
                block_of = np.empty(n_bins, dtype=np.int64)
                block_of[:n_tree] = np.searchsorted(starts, np.arange(n_tree), side="right") - 1
                block_of[n_tree:] = np.arange(len(starts), len(starts) + n_bins - n_tree)
                bin_of = block_of[bin_of]
            core_weights = np.append(
                np.add.reduceat(core_weights[:n_tree], starts), core_weights[n_tree:]
            )
            merged = np.diff(np.append(starts, n_tree)) > 1
            n_tree, n_bins = len(starts), len(starts) + n_bins - n_tree
            missing_bin = n_bins - 1
            predictions = predictions[starts]

    class_weights = None
    if task == "classification":
        # The class weights per bin, then the class fractions derived from them.
        _memory.require(
            2 * 8 * n_bins * n_classes, f"the class weights of {n_bins} bins x {n_classes} classes"
        )
        if unweighted:
            # Every weight is 1.0: the class weights are exact counts, and so are their sums.
            if class_counts is None:
                cells = bin_of * n_classes + as_index(y)
                class_counts = np.bincount(cells, minlength=n_bins * n_classes)
                class_counts = class_counts.reshape(n_bins, n_classes)
            counts = class_counts.sum(axis=1)
            class_weights = class_counts.astype(np.float64)
        else:
            cells = bin_of * n_classes + as_index(y)
            class_weights = np.bincount(cells, weights=w, minlength=n_bins * n_classes)
            class_weights = class_weights.reshape(n_bins, n_classes)
    if class_weights is None or not unweighted:
        counts = np.bincount(bin_of, minlength=n_bins)
    # Without sample weights every weight is 1.0 and every sum of weights an exact count.
    row_weights = (
        counts.astype(np.float64)
        if unweighted
        else np.bincount(bin_of, weights=w, minlength=n_bins)
    )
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
            predictions = np.where(merged, np.argmax(class_weights[:n_tree], axis=1), predictions)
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


def encode_labels(y):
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


def as_trained_targets(y):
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
    categories = sorted_categories([uniques[i] for i in candidates if not is_special[i]])
    index = {c: i for i, c in enumerate(categories)}
    lookup = np.array([index.get(v, MISSING) for v in uniques] + [MISSING], dtype=np.int64)
    special = None
    if specials is not None:
        special = np.append(is_special, False)[codes]  # (MISSING indexes the last entry)
    return categories, lookup[codes], special


def fit_unit(
    data,
    uniques,
    y,
    w,
    unweighted,
    targets,
    *,
    kind,
    specials,
    trend,
    task,
    criterion,
    n_classes,
    params,
):
    """The plain-data state of one unit, trained on every row given to fit: the one function
    that fits a unit, in this process, in a joblib job or in a Dask task on the worker that
    gathered the column.

    `data`: the unit's float32 values ("numeric"), its float32 indicator columns ("onehot"),
    or int64 codes into `uniques[0]` ("categorical"; MISSING for a missing value), whose
    categories are in order of first appearance when `uniques[1]`. `targets`: the
    regression's `target_statistics`. Rows of zero weight are left out.
    """
    # Without sample weights every weight is 1.0.
    rows = None if unweighted else positive_rows(w, required=False)
    reordered = rows is not None
    if reordered:
        data, y, w = data[rows], y[rows], w[rows]
    categories, special, n_categories = None, None, 0
    if kind == "numeric" and specials is not None:
        special = np.isin(data, specials.astype(np.float32))
    elif kind == "categorical":
        categories, data, special = _training_categories(data, *uniques, specials, reordered)
        n_categories = len(categories)
    overall = None if targets is None else targets[2]
    state = _fit_unit(
        kind,
        data,
        special,
        y,
        w,
        unweighted,
        task,
        criterion,
        n_classes,
        params,
        trend,
        overall,
        n_categories,
    )
    state["categories"] = categories
    return state
