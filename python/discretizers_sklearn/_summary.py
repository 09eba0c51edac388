"""The summary of a fitted TreeBinner: one row per unit with its bins' strength."""

import numpy as np

from ._event import ambiguous_event_message, event_index
from ._units import column_names


def gini_of_bins(event, non_event):
    """2 AUC - 1 of a score that gives each row its bin's event rate (rows of one rate tie,
    counted half), from the bins' event and non-event weights; NaN without both classes."""
    total_event, total_non_event = event.sum(), non_event.sum()
    if total_event <= 0 or total_non_event <= 0:
        return np.nan
    with np.errstate(invalid="ignore"):
        rate = event / (event + non_event)
    full = (event + non_event) > 0
    rates, group = np.unique(rate[full], return_inverse=True)
    e = np.bincount(group, weights=event[full], minlength=len(rates))
    n = np.bincount(group, weights=non_event[full], minlength=len(rates))
    below = np.cumsum(n) - n  # non-event weight of the lower rates
    auc = np.sum(e * (below + 0.5 * n)) / (total_event * total_non_event)
    return 2 * auc - 1


def js_divergence(event, non_event):
    """Jensen-Shannon divergence (base 2) of the event and non-event distributions over the
    bins; NaN without both classes."""
    if event.sum() <= 0 or non_event.sum() <= 0:
        return np.nan
    p, q = event / event.sum(), non_event / non_event.sum()
    m = (p + q) / 2

    def kl(a):
        held = a > 0
        return np.sum(a[held] * np.log2(a[held] / m[held]))

    return 0.5 * kl(p) + 0.5 * kl(q)


def summary(binner):
    """TreeBinner.summary."""
    import pandas as pd

    names = [str(n) for n in column_names(binner)]
    binary = binner.task_ == "classification" and len(binner.classes_) == 2
    e = event_index(binner) if binary else None
    if binary and e is None:
        raise ValueError(ambiguous_event_message(binner.classes_, "summary()"))
    kinds = {"numeric": "numeric", "categorical": "categorical", "onehot": "group"}
    rows = []
    for u, (kind, cols) in enumerate(binner.units_):
        weights = binner.bin_weights_[u]
        row = {
            "name": "|".join(names[c] for c in cols),
            "kind": kinds[kind],
            "bins": int(binner.n_bins_[u]),
            "iv": np.nan,
            "gini": np.nan,
            "js": np.nan,
            "missing": weights[-1] / weights.sum() if weights.sum() > 0 else np.nan,
            "selected": bool(binner.selected_[u]),
        }
        if e is not None:
            cw = binner.bin_class_weights_[u]
            row.update(
                iv=binner.iv_[u],
                gini=gini_of_bins(cw[:, e], cw[:, 1 - e]),
                js=js_divergence(cw[:, e], cw[:, 1 - e]),
            )
        rows.append(row)
    return pd.DataFrame(
        rows, columns=["name", "kind", "bins", "iv", "gini", "js", "missing", "selected"]
    )
