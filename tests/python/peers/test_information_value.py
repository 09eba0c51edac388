"""The information value that benchmarks/bench_binning_peers.py computes for every method:
hand-made binnings, the invariances the comparison relies on, and the same quantity from
scipy, optbinning and TreeBinner."""

import math
import os
import sys

import numpy as np
import pytest
from scipy.stats import entropy

from discretizers_sklearn import TreeBinner

sys.path.insert(
    0, os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, os.pardir, "benchmarks")
)
from bench_binning_peers import information_value, make_data  # noqa: E402
from binning_tables import rows_of  # noqa: E402


def jeffreys(e, n):
    return math.fsum((a - b) * math.log(a / b) for a, b in zip(e, n))


@pytest.mark.parametrize(
    "codes, y, expected",
    [
        # one bin: nothing separates the classes
        ([7, 7, 7, 7], [0, 1, 0, 1], 0.0),
        # two bins of equal event rate
        ([0, 0, 1, 1, 1, 1], [1, 0, 1, 0, 1, 0], 0.0),
        # events 1, 2 of 3; non-events 3, 1 of 4
        ([0, 0, 0, 0, 1, 1, 1], [1, 0, 0, 0, 1, 1, 0], jeffreys([1 / 3, 2 / 3], [3 / 4, 1 / 4])),
        # a bin without events: 0.5 added to both its counts, shares of the corrected totals
        (
            [0, 0, 1, 1, 1, 2, 2],
            [1, 0, 1, 1, 0, 0, 0],
            jeffreys([1 / 3.5, 2 / 3.5, 0.5 / 3.5], [1 / 4.5, 1 / 4.5, 2.5 / 4.5]),
        ),
        # a bin without non-events, codes given as WoE-like floats in no particular order
        (
            [0.7, 0.7, -1.2, -1.2, -1.2],
            [1, 1, 0, 1, 0],
            jeffreys([2.5 / 3.5, 1 / 3.5], [0.5 / 2.5, 2 / 2.5]),
        ),
    ],
    ids=["one bin", "equal rates", "hand-made", "no events", "no non-events"],
)
def test_hand_made_binnings(codes, y, expected):
    assert information_value(np.array(codes), np.array(y)) == pytest.approx(expected, abs=1e-12)


@pytest.fixture
def random_binning():
    rng = np.random.default_rng(3)
    codes = rng.integers(0, 6, size=400)
    y = (rng.random(400) < 0.15 + 0.1 * codes).astype(np.int64)
    return codes, y


@pytest.mark.parametrize(
    "transform",
    [
        lambda c, y: (c, 1 - y),  # the other class as the event
        lambda c, y: (np.array([0.31, -2.0, 5.5, 1e9, -7.25, 0.0])[c], y),  # WoE-like float codes
        lambda c, y: (5 - c, y),  # bins renumbered
        lambda c, y: (np.concatenate([c, c]), np.concatenate([y, y])),  # every row twice
    ],
    ids=["classes swapped", "float codes", "renumbered", "rows doubled"],
)
def test_unchanged_by(random_binning, transform):
    codes, y = random_binning
    assert information_value(*transform(codes, y)) == pytest.approx(
        information_value(codes, y), rel=1e-12
    )


def test_merging_bins_of_equal_event_rate_keeps_the_value():
    # bins 0 and 1 both have event rate 1/4, so one WoE value stands for both
    codes = np.repeat([0, 1, 2], [8, 4, 6])
    y = np.array([1, 0, 0, 0] * 2 + [1, 0, 0, 0] + [1, 1, 1, 0, 0, 0])
    merged = np.where(codes == 1, 0, codes)
    assert information_value(merged, y) == pytest.approx(information_value(codes, y), rel=1e-12)


def test_equals_symmetrised_kullback_leibler_divergence(random_binning):
    codes, y = random_binning
    events = np.bincount(codes, weights=y)
    non_events = np.bincount(codes) - events
    assert events.min() > 0 and non_events.min() > 0
    expected = entropy(events, non_events) + entropy(non_events, events)
    assert information_value(codes, y) == pytest.approx(expected, rel=1e-12)


def test_matches_optbinning_binning_table():
    # optbinning is only in build/bench-peers-venv (scripts/bench-peers.sh); skipped elsewhere
    optbinning = pytest.importorskip("optbinning")
    X, y = make_data(20_000, seed=5)
    for column in (0, 4, 8, 9):
        fitted = optbinning.OptimalBinning(
            max_n_bins=8, min_bin_size=0.05, monotonic_trend=None
        ).fit(X[:, column], y)
        table = fitted.binning_table.build()
        codes = fitted.transform(X[:, column], metric="indices")
        assert information_value(codes, y) == pytest.approx(table.loc["Totals", "IV"], rel=1e-9)


def test_matches_tree_binner():
    X, y = make_data(20_000, seed=6)
    fitted = TreeBinner(max_leaf_nodes=8, min_samples_leaf=1000, encode="woe").fit(X, y)
    codes = fitted.transform(X)
    for j in range(X.shape[1]):
        ours = information_value(codes[:, j], y)
        # grouping rows by their WoE code recovers the bins the table describes
        assert ours == pytest.approx(information_value(*rows_of(fitted.binning_table(j))), rel=1e-9)
        # TreeBinner adds half an average row to every cell, its empty Missing bin included;
        # on 20,000 rows that moves a column's IV by well under 0.002
        assert fitted.iv_[j] == pytest.approx(ours, abs=2e-3)
