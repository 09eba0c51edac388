"""The binning table of a fitted TreeBinner's unit and its plot."""

import numpy as np
from sklearn.utils.validation import check_is_fitted

from ._encoding import n_tree_bins
from ._event import event_index
from ._stats import woe_table
from ._units import column_names, is_index


def interval_labels(thresholds):
    """ "(-inf, 2500.5]", "(2500.5, 3000.25]", "(3000.25, inf)": six significant digits, more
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
        raise ValueError(
            f"column must be a column name or an index below "
            f"{binner.n_features_in_}, got {column!r}"
        )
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
    table = {
        "bin": bin_labels(binner, u) + ["Totals"],
        "count": np.append(counts, counts.sum()),
        "weight": np.append(weights, weights.sum()),
    }
    with np.errstate(invalid="ignore", divide="ignore"):
        if binner.task_ == "classification":
            cw = binner.bin_class_weights_[u]
            cw = np.vstack([cw, cw.sum(axis=0)])
            totals = cw.sum(axis=1)
            e = event_index(binner)
            if e is not None:
                event_share, non_event_share, _, _ = woe_table(
                    cw[:-1, e], cw[:-1, 1 - e], counts.sum()
                )
                table.update(
                    event=cw[:, e],
                    non_event=cw[:, 1 - e],
                    event_rate=cw[:, e] / totals,
                    event_share=np.append(event_share, event_share.sum()),
                    non_event_share=np.append(non_event_share, non_event_share.sum()),
                    woe=np.append(binner.bin_woe_[u], np.nan),
                    iv=np.append(binner.bin_iv_[u], binner.iv_[u]),
                )
            else:
                for k, c in enumerate(binner.classes_):
                    table[f"rate_{c}"] = cw[:, k] / totals
        else:
            table["mean"] = np.append(binner.bin_target_means_[u], binner.target_mean_)
            if binner.bin_target_medians_[u] is not None:
                table["median"] = np.append(binner.bin_target_medians_[u], binner.target_median_)
    return pd.DataFrame(table)


def plot_binning(binner, columns, metric="event_rate", ax=None, ncols=2):
    """TreeBinner.plot_binning."""
    import matplotlib.pyplot as plt

    if metric not in ("event_rate", "woe"):
        raise ValueError(f'metric must be "event_rate" or "woe", got {metric!r}')
    single = isinstance(columns, (str, int, np.integer))
    columns = [columns] if single else list(columns)
    if not columns:
        raise ValueError("columns names no column")
    units = [unit_of(binner, c) for c in columns]  # refuses unknown columns before drawing
    if ax is None:
        ncols = min(ncols, len(columns))
        nrows = -(-len(columns) // ncols)
        width = max(max(len(binner.bin_counts_[u]) for u in units) * 0.9, 6.0)
        _, axes = plt.subplots(
            nrows, ncols, figsize=(width * ncols, 4.2 * nrows), squeeze=False, layout="constrained"
        )
        for extra in axes.ravel()[len(columns) :]:
            extra.set_visible(False)
    else:
        axes = np.atleast_1d(np.asarray(ax, dtype=object))
        if axes.size < len(columns):
            raise ValueError(f"ax holds {axes.size} Axes for {len(columns)} columns")
    axes = axes.ravel()
    for u, axis in zip(units, axes):
        _plot_unit(binner, u, metric, axis)
    return axes[0] if single else axes[: len(columns)]


def _plot_unit(binner, u, metric, ax):
    table = binning_table(binner, u_column(binner, u)).iloc[:-1]
    labels = [", ".join(map(str, b)) if isinstance(b, list) else str(b) for b in table["bin"]]
    labels = [label if len(label) <= 30 else label[:27] + "..." for label in labels]
    n_tree = n_tree_bins(binner, u)
    # Special and Missing stand apart from the tree's bins, past a gap.
    x = np.arange(len(table), dtype=np.float64)
    x[n_tree:] += 0.6
    names = column_names(binner)
    title = " | ".join(str(names[c]) for c in binner.units_[u][1])
    line = ax.twinx()
    handles = []
    if "event" in table:
        handles.append(
            ax.bar(x, table["non_event"], color="tab:blue", alpha=0.7, label="non-event")
        )
        handles.append(
            ax.bar(
                x,
                table["event"],
                bottom=table["non_event"],
                color="tab:red",
                alpha=0.7,
                label=f"event ({binner.pos_label_})",
            )
        )
        series = {"WoE" if metric == "woe" else "event rate": table[metric]}
        title += f"  (IV {binner.iv_[u]:.4f})"
    else:
        handles.append(ax.bar(x, table["weight"], color="tab:blue", alpha=0.6, label="weight"))
        if "mean" in table:
            series = {"mean": table["mean"]}
        else:
            series = {c[len("rate_") :]: table[c] for c in table if c.startswith("rate_")}
    for bars in handles:
        for patch in bars.patches[n_tree:]:
            patch.set_hatch("//")
    for name, values in series.items():
        values = np.asarray(values, dtype=np.float64)
        # A line through the tree's bins; Special and Missing as points of their own.
        (drawn,) = line.plot(x[:n_tree], values[:n_tree], marker="o", label=name)
        line.plot(
            x[n_tree:], values[n_tree:], marker="D", linestyle="none", color=drawn.get_color()
        )
        handles.append(drawn)
    if n_tree < len(table):
        ax.axvline(n_tree - 0.2, color="grey", linestyle=":", linewidth=1)
    ax.set_xticks(x)
    ax.set_xticklabels(labels, rotation=45, ha="right")
    ax.set_ylabel("weight")
    line.set_ylabel(
        {"event rate": "event rate", "WoE": "WoE", "mean": "mean target"}.get(
            next(iter(series)), "class rate"
        )
    )
    ax.set_title(title)
    ax.legend(handles=handles, loc="upper left", fontsize="small")


def u_column(binner, u):
    """A column index that names unit u."""
    return int(binner.units_[u][1][0])
