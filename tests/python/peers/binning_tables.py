"""Rows rebuilt from a TreeBinner binning table, for checks that recompute a binning's
information value from what the table says each bin holds."""

import numpy as np


def rows_of(table):
    """(codes, y): for every bin of the table with rows, `event` rows labelled 1 and
    `non_event` rows labelled 0 under that bin's index (unit weights)."""
    bins = table.iloc[:-1]
    bins = bins[bins["count"] > 0]
    events = bins["event"].to_numpy().astype(np.int64)
    non_events = bins["non_event"].to_numpy().astype(np.int64)
    codes = np.repeat(np.arange(len(bins)), events + non_events)
    y = np.concatenate([np.repeat([1, 0], [e, n]) for e, n in zip(events, non_events)])
    return codes, y
