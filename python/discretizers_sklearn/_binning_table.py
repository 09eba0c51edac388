"""The binning table of a fitted TreeBinner's unit and its plot."""

import numpy as np
from sklearn.utils.validation import check_is_fitted

from ._stats import woe_table
from ._units import column_names, is_index


def interval_labels(thresholds):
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


def unit_of(binner, column):
    """The unit binning an input column given by name or index (a one-hot group also by
    its joined name)."""
    check_is_fitted(binner)
    names = [str(n) for n in column_names(binner)]
    if isinstance(column, str):
        joined = ["|".join(names[c] for c in cols) for _, cols in binner.units_]
        if column in joined:
            return joined.index(column)
        if column not in names:
            raise ValueError(f"no column is named {column!r}")
        column = names.index(column)
    elif not is_index(column) or not 0 <= int(column) < binner.n_features_in_:
        raise ValueError(f"column must be a column name or an index below "
                         f"{binner.n_features_in_}, got {column!r}")
    return next(u for u, (_, cols) in enumerate(binner.units_) if int(column) in cols)


def bin_labels(binner, u):
    """Interval labels, the category lists of categorical bins, "Special", "Missing"."""
    kind, cols = binner.units_[u]
    if kind == "numeric":
        labels = interval_labels(binner.thresholds_[u])
    else:
        if kind == "categorical":
            items = list(binner.categories_[u])
        else:
            names = column_names(binner)
            items = [str(names[c]) for c in cols]
        order = [int(i) for i in binner.category_order_[u]]
        labels = [[items[i]] for i in order]
        labels.append([item for i, item in enumerate(items) if i not in set(order)])
    if binner.special_values_[u] is not None:
        labels.append("Special")
    return labels + ["Missing"]


def binning_table(binner, column):
    """TreeBinner.binning_table."""
    import pandas as pd

    u = unit_of(binner, column)
    counts, weights = binner.bin_counts_[u], binner.bin_weights_[u]
    table = {"bin": bin_labels(binner, u) + ["Totals"],
             "count": np.append(counts, counts.sum()),
             "weight": np.append(weights, weights.sum())}
    with np.errstate(invalid="ignore", divide="ignore"):
        if binner.task_ == "classification":
            cw = binner.bin_class_weights_[u]
            cw = np.vstack([cw, cw.sum(axis=0)])
            totals = cw.sum(axis=1)
            if len(binner.classes_) == 2:
                event_share, non_event_share, _, _ = woe_table(
                    cw[:-1, 1], cw[:-1, 0], counts.sum())
                table.update(
                    event=cw[:, 1], non_event=cw[:, 0], event_rate=cw[:, 1] / totals,
                    event_share=np.append(event_share, event_share.sum()),
                    non_event_share=np.append(non_event_share, non_event_share.sum()),
                    woe=np.append(binner.bin_woe_[u], np.nan),
                    iv=np.append(binner.bin_iv_[u], binner.iv_[u]))
            else:
                for k, c in enumerate(binner.classes_):
                    table[f"rate_{c}"] = cw[:, k] / totals
        else:
            table["mean"] = np.append(binner.bin_target_means_[u], binner.target_mean_)
            if binner.bin_target_medians_[u] is not None:
                table["median"] = np.append(binner.bin_target_medians_[u],
                                            binner.target_median_)
    return pd.DataFrame(table)


def plot_binning(binner, column, ax=None):
    """TreeBinner.plot_binning."""
    import matplotlib.pyplot as plt

    table = binning_table(binner, column).iloc[:-1]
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
    names = column_names(binner)
    ax.set_title(" | ".join(str(names[c]) for c in binner.units_[unit_of(binner, column)][1]))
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
