"""A fitted TreeBinner's transform: every unit's bins, then their encoding (ordinal, one-hot,
the bins' mean target or WoE). A numeric matrix under a dense encoding goes by blocks of rows
that stay in cache."""

import numpy as np
import scipy.sparse as sp

from . import _memory
from ._columns import MISSING
from ._event import event_index
from ._fit_state import neutral_empty
from ._settings import ABSOLUTE_ERROR
from ._stats import class_fractions
from ._units import column_names

# Codes of a categorical value at transform time that is no training category.
_SPECIAL, _UNKNOWN = -2, -3
# Rows per block when a numeric matrix is binned and encoded block by block: a block's float32
# cast and its output rows stay in cache.
ROW_BLOCK = 4096


def _bin_block(*args, **kwargs):
    """Discretizers._bin_block: a finite float32 value's bin is the number of the unit's
    thresholds strictly below it (a value equal to a threshold goes to the lower bin); a
    non-finite value goes to the unit's Missing bin."""
    import Discretizers  # imported on use, as the unit fit imports it

    return Discretizers._bin_block(*args, **kwargs)


def n_tree_bins(binner, u):
    return int(binner.n_bins_[u]) - 1 - (binner.special_values_[u] is not None)


def block_plan(binner, columns):
    """The numeric units of a numeric matrix, binned as one block: (their units, their columns
    or None for all in order, their thresholds, Missing bins), or None."""
    block = [u for u, (kind, _) in enumerate(binner.units_) if kind == "numeric"]
    if not columns.is_matrix or not block:
        return None
    cols = [binner.units_[u][1][0] for u in block]
    if cols == list(range(len(columns))):
        cols = None
    return block, cols, [binner.thresholds_[u] for u in block], binner.n_bins_[block] - 1


def unit_bins(binner, columns, plan=None, unknown=None, order="C"):
    """(n_samples, n_units) bin indices, in memory order `order`; `plan`:
    block_plan(binner, columns), when known. `unknown`: a dict that receives, per
    categorical unit with categories not seen in fit, the mask of their rows (which go to
    the Missing bin)."""
    plan = block_plan(binner, columns) if plan is None else plan
    in_block = set()
    shape = (columns.n_samples, len(binner.units_))
    if plan is not None:
        block, cols, thresholds, missing_bins = plan
        values = columns.matrix if cols is None else columns.matrix[:, cols]
        if len(block) == len(binner.units_) and order == "C":
            out = _bin_block(values, thresholds, missing_bins)
        elif len(block) == len(binner.units_):
            out = np.empty(shape, dtype=np.int64, order=order)
            # Column by column: each writes its contiguous output column.
            for u in range(len(block)):
                _bin_block(
                    values[:, u : u + 1],
                    thresholds[u : u + 1],
                    missing_bins[u : u + 1],
                    out=out[:, u : u + 1],
                )
        else:
            out = np.empty(shape, dtype=np.int64, order=order)
            out[:, block] = _bin_block(values, thresholds, missing_bins)
        in_block = set(block)
    else:
        out = np.empty(shape, dtype=np.int64, order=order)
    for u, (kind, cols) in enumerate(binner.units_):
        specials = binner.special_values_[u]
        n_tree = n_tree_bins(binner, u)
        missing_bin = int(binner.n_bins_[u]) - 1
        if kind != "categorical" and not columns.is_matrix:
            for c in cols:
                if not columns[c].numeric:
                    raise ValueError(
                        f"column {column_names(binner)[c]!r} was numeric in "
                        f"fit but holds non-numeric values"
                    )
        if u in in_block:
            if specials is not None:
                v32 = columns[cols[0]].data
                out[np.isin(v32, specials.astype(np.float32)), u] = n_tree
            continue
        if kind == "numeric":
            v32 = np.asarray(columns[cols[0]].data, dtype=np.float32)
            b = _bin_block(v32[:, None], [binner.thresholds_[u]], [missing_bin])[:, 0]
            if specials is not None:
                b[np.isin(v32, specials.astype(np.float32))] = n_tree
        elif kind == "onehot":
            present = columns.numeric_block(cols) >= 0.5
            b = np.full(columns.n_samples, n_tree - 1, dtype=np.int64)
            order = binner.category_order_[u]
            for k in range(len(order) - 1, -1, -1):
                b[present[:, order[k]]] = k
            b[~present.any(axis=1)] = missing_bin
        else:
            b = categorical_bins(
                binner, u, columns[cols[0]], n_tree, missing_bin, column_names(binner), unknown
            )
        out[:, u] = b
    return out


def categorical_bins(binner, u, column, n_tree, missing_bin, names, unknown=None):
    categories = binner.categories_[u]
    index = {c: i for i, c in enumerate(categories)}
    special_set = set(binner.special_values_[u] or ())
    codes, uniques = column.factorize()
    lookup = np.array(
        [_SPECIAL if v in special_set else index.get(v, _UNKNOWN) for v in uniques] + [MISSING],
        dtype=np.int64,
    )
    category = lookup[codes]
    if binner.handle_unknown == "error" and (category == _UNKNOWN).any():
        unseen = sorted({repr(v) for v, code in zip(uniques, lookup) if code == _UNKNOWN})
        raise ValueError(
            f"column {names[binner.units_[u][1][0]]!r} holds categories not seen "
            f"in fit: {', '.join(unseen[:5])}" + (", ..." if len(unseen) > 5 else "")
        )
    bin_of_category = np.full(len(categories) + 3, missing_bin, dtype=np.int64)
    bin_of_category[: len(categories)] = n_tree - 1
    order = binner.category_order_[u]
    bin_of_category[order] = np.arange(len(order))
    bin_of_category[_SPECIAL] = n_tree  # (negative codes index the three last entries)
    if unknown is not None and (category == _UNKNOWN).any():
        unknown[u] = category == _UNKNOWN
    return bin_of_category[category]


def dense_width(binner):
    """Columns of the dense output (0 for the sparse one-hot encoding)."""
    units = len(binner.units_)
    if binner.encode == "onehot-dense":
        return int(binner.n_bins_.sum())
    if binner.encode == "mean" and binner.task_ == "classification" and len(binner.classes_) > 2:
        return units * len(binner.classes_)
    return 0 if binner.encode == "onehot" else units


def require_output_memory(binner, n):
    """MemoryError, before anything is allocated, when encoding n rows cannot fit: the
    int64 bin of every row and unit, the sparse one-hot build (its row, column and value
    arrays and the CSR matrix: 40 bytes an entry), the dense float64 output."""
    units = len(binner.units_)
    sparse = 40 * n * units if binner.encode in ("onehot", "onehot-dense") else 0
    width = dense_width(binner)
    _memory.require(
        8 * n * units + sparse + 8 * n * width,
        f'the "{binner.encode}" encoding of {n} rows into {width or units} columns',
    )


def transform_columns(binner, columns):
    """The encoded columns. A numeric matrix under a dense encoding goes by blocks of
    rows that stay in cache (each cast to float32 on its own), encoded into their rows of
    the output."""
    n = columns.n_samples
    require_output_memory(binner, n)
    if not binner.units_:  # the selection kept no column
        if binner.encode == "onehot":
            return sp.csr_matrix((n, 0))
        return np.empty((n, 0))
    if (
        not columns.is_matrix
        or n <= ROW_BLOCK
        or binner.encode in ("onehot", "onehot-dense")
        or any(kind == "categorical" for kind, _ in binner.units_)
    ):
        unknown = {} if neutral_unknown(binner) else None
        out = encode(binner, unit_bins(binner, columns, unknown=unknown))
        for u, rows in (unknown or {}).items():
            width = out.shape[1] // len(binner.units_)
            out[rows, u * width : (u + 1) * width] = neutral_value(binner, u)
        return out
    # Each block is encoded into its rows of the output.
    out = np.empty((n, dense_width(binner)), dtype=np.float64)
    plan, lookup = block_plan(binner, columns), lookup_tables(binner)
    direct = direct_encoding(binner, plan, lookup)
    for start in range(0, n, ROW_BLOCK):
        stop = min(start + ROW_BLOCK, n)
        rows = columns.row_range(start, stop)
        if direct is None:
            encode(binner, unit_bins(binner, rows, plan), out[start:stop], lookup)
            continue
        # The kernel writes the encoded values themselves: the bins as numbers (ordinal), or
        # entries of the tables laid end to end (one gather).
        _, cols, thresholds, missing_bins = plan
        values = rows.matrix if cols is None else rows.matrix[:, cols]
        _bin_block(values, thresholds, missing_bins, out=out[start:stop], **direct)
    return out


def encoded_by_column(binner, columns):
    """transform_columns' values as a column-major float64 array. Numeric units without
    special values under an encoding of one value per bin ("woe", the "mean" of a
    regression or of a binary target) are binned and encoded one column at a time by the
    kernel, each written into its contiguous output column; other binners go through
    transform_columns."""
    lookup = lookup_tables(binner) if binner.units_ else None
    if (
        lookup is None
        or any(kind != "numeric" for kind, _ in binner.units_)
        or any(s is not None for s in binner.special_values_)
    ):
        return np.asfortranarray(transform_columns(binner, columns))
    n = columns.n_samples
    require_output_memory(binner, n)
    flat, starts = lookup
    out = np.empty((n, len(binner.units_)), dtype=np.float64, order="F")
    for u, (_, cols) in enumerate(binner.units_):
        column = columns[cols[0]]
        if not column.numeric:
            raise ValueError(
                f"column {column_names(binner)[cols[0]]!r} was numeric in fit but holds "
                f"non-numeric values"
            )
        values = np.asarray(column.data, dtype=np.float32)[:, None]
        table = flat[starts[u] : starts[u] + int(binner.n_bins_[u])]
        missing = [int(binner.n_bins_[u]) - 1]
        _bin_block(values, [binner.thresholds_[u]], missing, table=table, out=out[:, u : u + 1])
    return out


def direct_encoding(binner, plan, lookup):
    """The table arguments of _bin_block when one block bins every unit (numeric, without
    special values) and the kernel can write the encoding itself: {} for "ordinal", the tables
    laid end to end and each unit's first entry for a one-value encoding; else None."""
    if (
        plan is None
        or len(plan[0]) != len(binner.units_)
        or any(s is not None for s in binner.special_values_)
    ):
        return None
    if binner.encode == "ordinal":
        return {}
    if lookup is None:
        return None
    return dict(table=lookup[0], offsets=lookup[1])


def lookup_tables(binner):
    """(the tables laid end to end, each unit's first entry) when every unit encodes a bin
    as one value (the "mean" of a regression or of a binary target, "woe"), else None."""
    if binner.encode not in ("mean", "woe"):
        return None
    table = binner.bin_means_ if binner.encode == "mean" else binner.bin_woe_
    tables = [np.asarray(t) for t in table]
    if binner.encode == "mean" and binner.task_ == "classification" and len(binner.classes_) == 2:
        e = event_index(binner)
        tables = [t[:, 1 if e is None else e] for t in tables]
    if not all(t.ndim == 1 for t in tables):
        return None
    return np.concatenate(tables), np.cumsum([0] + [len(t) for t in tables[:-1]])


def encode(binner, bins, out=None, lookup=None):
    """The encoded rows of `bins`, written into `out` when given (a dense encoding);
    `lookup`: lookup_tables(binner), when known."""
    n = bins.shape[0]
    if binner.encode == "ordinal":
        if out is None:
            return bins.astype(np.float64)
        out[...] = bins
        return out
    if binner.encode in ("onehot", "onehot-dense"):
        offsets = np.concatenate([[0], np.cumsum(binner.n_bins_)[:-1]])
        columns = (bins + offsets).ravel()
        rows = np.repeat(np.arange(n), len(binner.units_))
        out = sp.csr_matrix(
            (np.ones(len(columns)), (rows, columns)), shape=(n, int(binner.n_bins_.sum()))
        )
        return out if binner.encode == "onehot" else out.toarray()
    lookup = lookup_tables(binner) if lookup is None else lookup
    if lookup is not None:
        # One gather from the tables laid end to end (every index is a bin of its unit).
        flat, starts = lookup
        return np.take(flat, bins + starts, out=out, mode="clip")
    tables = [np.asarray(t) for t in binner.bin_means_]
    tables = [t if t.ndim == 2 else t[:, None] for t in tables]
    ends = np.cumsum([t.shape[1] for t in tables])
    if out is None:
        out = np.empty((n, int(ends[-1]) if len(ends) else 0), dtype=np.float64)
    for u, t in enumerate(tables):
        out[:, ends[u] - t.shape[1] : ends[u]] = t[bins[:, u]]
    return out


def neutral_unknown(binner):
    """Whether categories not seen in fit encode as neutral (rather than as the Missing bin):
    under neutral_empty, for the encodings of one value per bin."""
    return neutral_empty(binner) and binner.encode in ("mean", "woe")


def neutral_value(binner, u):
    """What says nothing about the target: WoE 0, or the "mean" of the whole training set
    (its class fractions, or the value of a regression's bin without weight)."""
    if binner.encode == "woe":
        return 0.0
    if binner.task_ == "regression":
        return binner.target_median_ if binner.criterion_ in ABSOLUTE_ERROR else binner.target_mean_
    fractions = class_fractions(binner.bin_class_weights_[u].sum(axis=0, keepdims=True))[0]
    if len(binner.classes_) == 2:
        e = event_index(binner)
        return fractions[1 if e is None else e]
    return fractions
