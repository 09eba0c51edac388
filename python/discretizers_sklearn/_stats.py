"""Per-bin statistics of the binner: the weighted median rule, the monotone merge of adjacent
bins (pool adjacent violators) and the weight of evidence with its information value."""

import numpy as np

# Weight added to every cell of the event / non-event table before the shares are taken, as
# a fraction of the average training row's weight: half a row, the usual continuity
# correction, whatever scale the sample weights have.
WOE_SMOOTHING = 0.5


def weighted_median(values, weights):
    """The discretizers' median: the smallest value whose cumulative weight exceeds half the
    total; the midpoint with the value just below when the weight below is half (1e-12)."""
    order = np.argsort(values, kind="stable")
    v, w = values[order], weights[order]
    total = w.sum()
    if len(v) == 0 or total <= 0:
        return 0.0
    cumulative = np.cumsum(w)
    i = int(np.searchsorted(cumulative, total / 2, side="right"))
    i = min(i, len(v) - 1)
    below = cumulative[i] - w[i]
    if i > 0 and abs(below - total / 2) <= 1e-12:
        lower = v[:i][v[:i] < v[i]]
        if len(lower):
            return 0.5 * (float(v[i]) + float(lower.max()))
    return float(v[i])


def monotone_blocks(sums, weights, ascending):
    """Start index of each block of adjacent bins whose pooled means sums / weights are
    strictly increasing (ascending) or strictly decreasing: the level sets of the weighted
    isotonic regression of the bins' means, found by pooling adjacent violators. Equal
    neighbours are pooled too, so no two blocks share a mean. Every weight must be positive."""
    starts, block_sums, block_weights = [], [], []
    for k in range(len(sums)):
        starts.append(k)
        block_sums.append(float(sums[k]))
        block_weights.append(float(weights[k]))
        while len(starts) > 1:
            left = block_sums[-2] / block_weights[-2]
            right = block_sums[-1] / block_weights[-1]
            if (left < right) if ascending else (left > right):
                break
            right_sum, right_weight = block_sums.pop(), block_weights.pop()
            block_sums[-1] += right_sum
            block_weights[-1] += right_weight
            starts.pop()
    return np.asarray(starts, dtype=np.int64)


def _prefix_fits(sums, weights, ascending):
    """For every prefix of the bins (lengths 0 .. k): the start of each block of its monotone
    blocks (as monotone_blocks gives them) and the weighted squared distance of its bins'
    means to their block's mean. Pooling adjacent violators one bin at a time gives every
    prefix's blocks in turn; a pooled block's distance is its parts' plus
    w_a * w_b / (w_a + w_b) * (mean_a - mean_b)**2."""
    starts, block_sums, block_weights, block_losses = [], [], [], []
    fits, losses = [()], [0.0]
    sums, weights = sums.tolist(), weights.tolist()
    for k in range(len(sums)):
        starts.append(k)
        block_sums.append(sums[k])
        block_weights.append(weights[k])
        block_losses.append(0.0)
        while len(starts) > 1:
            left = block_sums[-2] / block_weights[-2]
            right = block_sums[-1] / block_weights[-1]
            if (left < right) if ascending else (left > right):
                break
            right_sum, right_weight = block_sums.pop(), block_weights.pop()
            right_loss = block_losses.pop()
            joined = block_weights[-1] + right_weight
            block_losses[-1] += (
                right_loss + block_weights[-1] * right_weight / joined * (left - right) ** 2
            )
            block_sums[-1] += right_sum
            block_weights[-1] = joined
            starts.pop()
        fits.append(tuple(starts))
        losses.append(sum(block_losses))
    return fits, losses


def unimodal_blocks(sums, weights, peak):
    """Start index of each block of adjacent bins whose pooled means rise strictly and then
    fall strictly (peak) or fall and then rise (valley); either part may be empty, so a
    monotone sequence is one too. The blocks are those of the weighted unimodal regression of
    the bins' means: for every turning position the first bins' monotone blocks, the others'
    in the opposite direction, and the position whose blocks are closest to the bins' means
    (weighted squared distance; the first on ties). Two blocks meeting at the turn with equal
    means are pooled, so no two adjacent blocks share a mean."""
    sums = np.asarray(sums, dtype=np.float64)
    weights = np.asarray(weights, dtype=np.float64)
    k = len(sums)
    heads, head_losses = _prefix_fits(sums, weights, peak)
    # The last bins' blocks in the opposite direction: the reversed bins' prefixes.
    tails, tail_losses = _prefix_fits(sums[::-1], weights[::-1], peak)
    totals = [head_losses[turn] + tail_losses[k - turn] for turn in range(k + 1)]
    turn = int(np.argmin(totals))  # bins [0, turn) go up (peak), bins [turn, k) go down
    tail = tails[k - turn]
    # The reversed bins' block starting at position a and ending before b starts at k - b.
    tail_starts = sorted(k - b for b in (*tail[1:], k - turn)) if tail else []
    best = np.array([*heads[turn], *tail_starts], dtype=np.int64)
    means = np.add.reduceat(sums, best) / np.add.reduceat(weights, best)
    return np.delete(best, np.flatnonzero(means[1:] == means[:-1]) + 1)


def woe_table(event, non_event, n_rows):
    """(event_share, non_event_share, woe, iv) per bin from the bins' event and non-event
    weights, for a training set of n_rows rows.

    Every cell gets WOE_SMOOTHING times the average row weight before the shares are taken,
    so an empty cell has a finite WoE and each share column still sums to one:
    share_k = (weight_k + a) / (total + a * n_bins). woe_k = ln(non_event_share_k /
    event_share_k) (positive where non-events are over-represented), iv_k = (non_event_share_k
    - event_share_k) * woe_k >= 0.
    """
    event = np.asarray(event, dtype=np.float64)
    non_event = np.asarray(non_event, dtype=np.float64)
    n_bins = len(event)
    a = WOE_SMOOTHING * (event.sum() + non_event.sum()) / max(n_rows, 1)
    if not a > 0:  # no training weight at all: every share is 1 / n_bins
        a = 1.0
    event_share = (event + a) / (event.sum() + a * n_bins)
    non_event_share = (non_event + a) / (non_event.sum() + a * n_bins)
    woe = np.log(non_event_share / event_share)
    iv = (non_event_share - event_share) * woe
    return event_share, non_event_share, woe, iv


def class_fractions(class_weights):
    """Weighted class fractions per bin; a bin without weight takes the whole set's."""
    overall = class_weights.sum(axis=0)
    n_classes = class_weights.shape[1]
    overall = overall / overall.sum() if overall.sum() > 0 else np.full(n_classes, 1 / n_classes)
    totals = class_weights.sum(axis=1, keepdims=True)
    return np.where(totals > 0, class_weights / np.where(totals > 0, totals, 1), overall)
