"""Value -> bin kernels of numeric units: a finite float32 value's bin is the number of the
unit's thresholds strictly below it (a value equal to a threshold goes to the lower bin); a
non-finite value goes to the unit's Missing bin. The thresholds are doubles; the kernels
compare float32 values against each threshold's float32 floor, which gives the same answer
without widening the values."""

import numpy as np

# Rows per block when a numeric matrix is binned and encoded block by block: a block's float32
# values, comparison masks and bin indices stay in cache.
ROW_BLOCK = 4096
# Up to this many bytes (of the order of a core's cache), the floors of a block are laid out
# on the block's rows (as_rows); a block of many columns has long rows and needs it less.
ROWS_OF_FLOORS = 1 << 22
# Values per block when a column's rows above each threshold are counted (256 KB of float32).
_COUNT_BLOCK = 1 << 16
# Up to this many finite thresholds, a column is binned by one comparison pass per threshold
# rather than by a binary search per value (the bin counts fit in uint8).
FEW_THRESHOLDS = 32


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
    if len(thresholds) - 1 <= FEW_THRESHOLDS:
        return numeric_bins_block([thresholds], values[:, None], [missing_bin])[:, 0]
    b = np.searchsorted(float32_floor(thresholds), values, side="left")
    b[~np.isfinite(values)] = missing_bin
    return b


def numeric_bins_block(thresholds, values, missing_bins):
    """numeric_bins of each column of the float32 matrix `values` (rows x m) with its own
    thresholds (a list of m arrays, each of at most FEW_THRESHOLDS + 1 thresholds, the last
    +inf) and Missing bin, as uint8."""
    return bins_below(block_floors(thresholds), values, np.asarray(missing_bins, np.int64))


def block_floors(thresholds):
    """The floored finite thresholds of m columns as a (depth x m) float32 matrix; a column
    with fewer thresholds is padded with +inf, below no value."""
    depth = max(len(t) for t in thresholds) - 1
    floors = np.full((depth, len(thresholds)), np.inf, dtype=np.float32)
    for j, t in enumerate(thresholds):
        floors[:len(t) - 1, j] = float32_floor(t[:-1])
    return floors


def as_rows(a, rows):
    """`a` (its last axis the columns) repeated on `rows` rows before that axis, contiguous."""
    shape = a.shape[:-1] + (rows, a.shape[-1])
    return np.ascontiguousarray(np.broadcast_to(a[..., None, :], shape))


def bins_below(floors, values, missing_bins, first=None):
    """A value's bin counts the thresholds below it: one comparison pass over the block per
    row of `floors`; a non-finite value takes its column's Missing bin. As uint8: a unit of at
    most FEW_THRESHOLDS finite thresholds has at most FEW_THRESHOLDS + 3 bins. `first`:
    uint8 numbers per column added to its bins (the sums must stay below 256), or None.

    `floors` and `first` may also come as as_rows of themselves, with at least the block's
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
