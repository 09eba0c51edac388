"""Selection of a fitted TreeBinner's units by information value, and the view of the binner
restricted to the selected units that transform and the feature names read."""

import copy
import math
import numbers

import numpy as np

from ._event import ambiguous_event_message
from ._units import column_index

# The fitted attributes that hold one entry per unit.
_PER_UNIT = (
    "units_",
    "thresholds_",
    "categories_",
    "category_order_",
    "special_values_",
    "bin_counts_",
    "bin_weights_",
    "bin_class_weights_",
    "bin_predictions_",
    "bin_means_",
    "bin_target_means_",
    "bin_target_medians_",
    "bin_woe_",
    "bin_iv_",
)


def selecting(binner):
    return any(getattr(binner, p, None) is not None for p in ("min_iv", "max_iv", "max_selected"))


def check_selection(binner):
    """Refuses a selection by IV where there is no IV (before anything is trained)."""
    if not selecting(binner):
        return
    classes = getattr(binner, "classes_", None)
    if binner.task_ != "classification" or len(classes) != 2:
        raise ValueError(
            "min_iv, max_iv and max_selected select by information value, "
            "which needs a binary target"
        )
    if binner.pos_label_ is None:
        raise ValueError(ambiguous_event_message(classes, "selecting by information value"))


def select_units(binner):
    """Sets `selected_`: per unit, whether it is kept. Units are kept when their IV lies in
    [min_iv, max_iv]; of those, max_selected keeps the largest IVs (a count, or a fraction
    of the units rounded up; the earlier unit on equal IVs); the units of `always_keep` are
    kept whatever their IV."""
    n = len(binner.units_)
    keep = np.ones(n, dtype=bool)
    if selecting(binner):
        iv = getattr(binner, "iv_", None)
        if iv is None:  # a document or a state that selects without an IV
            raise ValueError(
                "min_iv, max_iv and max_selected select by information value, "
                "which needs a binary target with an event class"
            )
        if binner.min_iv is not None:
            keep &= iv >= binner.min_iv
        if binner.max_iv is not None:
            keep &= iv <= binner.max_iv
        if binner.max_selected is not None:
            k = binner.max_selected
            if not isinstance(k, numbers.Integral):
                k = math.ceil(k * n)
            ranked = sorted(np.flatnonzero(keep), key=lambda u: (-iv[u], u))
            keep[:] = False
            keep[ranked[: int(k)]] = True
    for c in binner.always_keep or ():
        j = column_index(binner, c, "always_keep")
        keep[next(u for u, (_, cols) in enumerate(binner.units_) if j in cols)] = True
    binner.selected_ = keep


def selected_view(binner):
    """The binner itself when every unit is selected, else a copy holding only the selected
    units (their order kept)."""
    selected = getattr(binner, "selected_", None)
    if selected is None or selected.all():
        return binner
    units = np.flatnonzero(selected)
    view = copy.copy(binner)
    for name in _PER_UNIT:
        values = getattr(binner, name, None)
        if values is not None:
            setattr(view, name, [values[u] for u in units])
    view.n_bins_ = binner.n_bins_[units]
    if hasattr(binner, "iv_"):
        view.iv_ = binner.iv_[units]
    view.selected_ = np.ones(len(units), dtype=bool)
    return view


def support(binner, indices=False):
    """Input columns whose unit is selected: a mask, or their indices."""
    mask = np.zeros(binner.n_features_in_, dtype=bool)
    for u, (_, cols) in enumerate(binner.units_):
        mask[cols] = binner.selected_[u]
    return np.flatnonzero(mask) if indices else mask
