"""The state a TreeBinner's fit sets, shared by the in-memory and the Dask fit: the task,
the classes, the units, the settings every unit's discretizer trains with, and the fitted
attributes made from the units' plain-data states."""

import numpy as np

from ._event import ambiguous_event_message, event_class, event_index
from ._selection import check_selection, select_units
from ._settings import min_leaf, task_of
from ._stats import class_fractions, woe_table
from ._units import resolve_special_values, resolve_units
from ._weights import user_scale


def task(binner, continuous):
    """(task, criterion); `continuous()` tells whether y is a continuous target."""
    if binner.criterion == "auto":
        task = "regression" if continuous() else "classification"
        return task, "gini" if task == "classification" else "squared_error"
    return task_of(binner.criterion), binner.criterion


def set_task(binner, task, criterion, classes, columns):
    """Sets the task, the classes, the units and their special values; `columns` tells
    how many columns there are and which are numeric."""
    for name in (
        "classes_",
        "pos_label_",
        "iv_",
        "bin_woe_",
        "bin_iv_",
        "bin_class_weights_",
        "bin_target_means_",
        "bin_target_medians_",
        "target_mean_",
        "target_median_",
    ):
        if hasattr(binner, name):
            delattr(binner, name)
    if task == "classification":
        binner.classes_ = classes
    binary = task == "classification" and len(classes) == 2
    if binner.pos_label is not None and not binary:
        raise ValueError(
            f"pos_label names the event class of a binary target; y is "
            f"{'continuous' if task == 'regression' else 'not binary'}"
        )
    if binner.encode == "woe" and not binary:
        raise ValueError(
            f'encode="woe" needs a binary target (two classes); y is '
            f"{'continuous' if task == 'regression' else 'not binary'}"
        )
    if binner.monotonic_trend is not None and task == "classification" and not binary:
        raise ValueError(
            f"monotonic_trend needs a binary or continuous target; y has {len(classes)} classes"
        )
    binner.pos_label_ = event_class(binner.pos_label, classes) if binary else None
    if binary and binner.pos_label_ is None:
        needs = (
            'encode="woe"'
            if binner.encode == "woe"
            else "monotonic_trend"
            if binner.monotonic_trend is not None
            else None
        )
        if needs is not None:
            raise ValueError(ambiguous_event_message(classes, needs))
    binner.task_ = task
    binner.criterion_ = criterion
    binner.units_ = resolve_units(binner, columns)
    binner.special_values_ = resolve_special_values(binner, binner.units_)
    check_selection(binner)


def fit_settings(binner, n_rows):
    """The settings every unit's discretizer trains with, for a fit on n_rows rows."""
    params = dict(
        minLeafSize=min_leaf(binner.min_samples_leaf, n_rows),
        minGainSplit=float(binner.min_gain_split),
        maxDepth=0 if binner.max_depth is None else int(binner.max_depth),
        maxLeafNodes=0 if binner.max_leaf_nodes is None else int(binner.max_leaf_nodes),
    )
    # The categorical discretizers need two classes.
    n_classes = max(len(binner.classes_), 2) if binner.task_ == "classification" else 0
    return dict(task=binner.task_, criterion=binner.criterion_, n_classes=n_classes, params=params)


def unit_settings(binner, u):
    kind = binner.units_[u][0]
    trend = binner.monotonic_trend if kind == "numeric" else None
    if trend in _FLIPPED and event_index(binner) == 0:
        # The units merge by the rate of class code 1, the non-event here.
        trend = _FLIPPED[trend]
    return dict(kind=kind, specials=binner.special_values_[u], trend=trend)


def set_fitted(binner, states, targets, exponent=0):
    """The fitted attributes from the units' plain-data states, whose weights are 2**exponent
    times those of the given sample weights: reported in the given scale."""
    if targets is not None:
        binner.target_mean_, binner.target_median_ = targets[0], targets[1]
    binner.categories_ = [s.get("categories") for s in states]
    binner.thresholds_ = [s.get("thresholds") for s in states]
    binner.category_order_ = [s.get("order") for s in states]
    binner.n_bins_ = np.array([len(s["counts"]) for s in states], dtype=np.int64)
    binner.bin_counts_ = [s["counts"] for s in states]
    binner.bin_weights_ = [user_scale(s["weights"], exponent) for s in states]
    if binner.task_ == "classification":
        k = len(binner.classes_)
        binner.bin_class_weights_ = [
            user_scale(s["class_weights"][:, :k], exponent) for s in states
        ]
        binner.bin_predictions_ = [binner.classes_[s["predictions"]] for s in states]
    else:
        binner.bin_target_means_ = [s["means"] for s in states]
        binner.bin_target_medians_ = [s["medians"] for s in states]
        binner.bin_means_ = [s["encoding"] for s in states]
        binner.bin_predictions_ = [s["predictions"] for s in states]
    derive(binner)
    select_units(binner)
    return binner


def derive(binner):
    """The class fractions, WoE and IV of a classification's bins, from the class weights
    (at fit and when a model is loaded)."""
    if binner.task_ != "classification":
        return
    binner.bin_means_ = [class_fractions(cw) for cw in binner.bin_class_weights_]
    if len(binner.classes_) != 2:
        return
    e = event_index(binner)
    if e is None:  # no event class: no WoE, no IV
        return
    binner.bin_woe_, binner.bin_iv_ = [], []
    for cw, counts in zip(binner.bin_class_weights_, binner.bin_counts_):
        _, _, woe, iv = woe_table(cw[:, e], cw[:, 1 - e], counts.sum())
        if neutral_empty(binner):
            # A bin without training weight says nothing about the event: WoE 0, no IV.
            empty = cw.sum(axis=1) == 0
            woe[empty] = 0.0
            iv[empty] = 0.0
        binner.bin_woe_.append(woe)
        binner.bin_iv_.append(iv)
    binner.iv_ = np.array([iv.sum() for iv in binner.bin_iv_])


_FLIPPED = {
    "ascending": "descending",
    "descending": "ascending",
    "peak": "valley",
    "valley": "peak",
}


def neutral_empty(binner):
    return getattr(binner, "neutral_empty", False)
