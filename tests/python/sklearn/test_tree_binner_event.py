"""The event class of WoE and IV (pos_label), neutral empty bins and unseen categories, and the
binning defaults."""

import json
import pickle

import numpy as np
import pandas as pd
import pytest

from discretizers_sklearn import TreeBinner


def credit(seed=0, n=1000, labels=("bad", "good")):
    rng = np.random.default_rng(seed)
    income = rng.lognormal(8, 0.6, size=n)
    region = rng.choice(["north", "south", "east"], size=n)
    p = 1 / (1 + np.exp(-(-1 + 0.8 * (income < 2500) + 0.7 * (region == "east"))))
    y = np.where(rng.random(n) < p, labels[0], labels[1])
    return pd.DataFrame({"income": income, "region": region}), y


@pytest.mark.parametrize(
    "labels, event",
    [
        ((1, 0), 1),
        ((1, -1), 1),
        ((True, False), True),
        ((1.0, 0.0), 1.0),
        (("bad", "good"), None),
        ((2, 1), None),
        (("1", "0"), None),
    ],
)
def test_default_event_class_follows_scikit_learn_metrics(labels, event):
    X, y = credit(labels=labels)
    binner = TreeBinner().fit(X, y)
    assert binner.pos_label_ == event and (event is None) == (not hasattr(binner, "iv_"))
    if event is None:
        # No alphabetical guess: the table shows class rates, and the WoE asks for the event.
        assert "woe" not in binner.binning_table("income")
        assert "rate_" + str(binner.classes_[0]) in binner.binning_table("income")
        with pytest.raises(ValueError, match="pass pos_label="):
            TreeBinner(encode="woe").fit(X, y)
        with pytest.raises(ValueError, match="pass pos_label="):
            TreeBinner(monotonic_trend="auto").fit(X, y)


def test_pos_label_turns_the_woe_around_and_keeps_the_bins():
    X, y = credit()
    bad = TreeBinner(encode="woe", pos_label="bad").fit(X, y)
    good = TreeBinner(encode="woe", pos_label="good").fit(X, y)
    for u in range(2):
        np.testing.assert_array_equal(bad.bin_counts_[u], good.bin_counts_[u])
        np.testing.assert_allclose(bad.bin_woe_[u], -good.bin_woe_[u], rtol=1e-12, atol=1e-15)
    np.testing.assert_allclose(bad.iv_, good.iv_, rtol=1e-12)
    table = bad.binning_table("income").iloc[:-1]
    rows = bad.set_params(encode="ordinal").transform(X)[:, 0].astype(int)
    np.testing.assert_array_equal(
        table["event"], np.bincount(rows, weights=y == "bad", minlength=len(table))
    )
    # Low incomes carry the bad event: their WoE is negative (events over-represented).
    assert table["woe"].iloc[0] < 0 < table["woe"].iloc[-2]
    # The "mean" encoding of a binary target is the event class's rate.
    mean = TreeBinner(encode="mean", pos_label="bad").fit(X, y)
    np.testing.assert_allclose(
        mean.transform(X)[:, 0], table["event_rate"].to_numpy()[rows], rtol=1e-12
    )


@pytest.mark.parametrize("pos_label, trend", [("bad", "descending"), ("good", "ascending")])
def test_monotonic_trend_is_the_event_rate_of_pos_label(pos_label, trend):
    # Bad events fall with income: their rate descends, the good ones' rate ascends; the
    # other direction pools every bin into one.
    X, y = credit(seed=3, n=3000)
    for direction in (trend, "auto"):
        binner = TreeBinner(
            monotonic_trend=direction, pos_label=pos_label, max_leaf_nodes=12, min_samples_leaf=1
        ).fit(X[["income"]], y)
        rates = binner.binning_table("income")["event_rate"].to_numpy()[:-2]  # tree bins
        steps = np.diff(rates)
        assert len(rates) >= 3
        assert (steps > 0).all() if trend == "ascending" else (steps < 0).all()
    other = {"ascending": "descending", "descending": "ascending"}[trend]
    assert (
        TreeBinner(
            monotonic_trend=other, pos_label=pos_label, max_leaf_nodes=12, min_samples_leaf=1
        )
        .fit(X[["income"]], y)
        .n_bins_[0]
        == 2
    )


def test_empty_bins_and_unseen_categories_are_neutral_by_default():
    X, y = credit(seed=5)
    unseen = X.iloc[:4].copy()
    unseen["region"] = ["west", "north", "west", None]
    for encode in ("woe", "mean"):
        neutral = TreeBinner(encode=encode, pos_label="bad").fit(X, y)
        kept = TreeBinner(encode=encode, pos_label="bad", neutral_empty=False).fit(X, y)
        out, old = neutral.transform(unseen)[:, 1], kept.transform(unseen)[:, 1]
        missing = len(neutral.bin_counts_[1]) - 1
        assert neutral.bin_counts_[1][missing] == 0  # an empty Missing bin
        if encode == "woe":
            assert neutral.bin_woe_[1][missing] == 0 and neutral.bin_iv_[1][missing] == 0
            assert kept.bin_woe_[1][missing] != 0
            np.testing.assert_array_equal(out[[0, 2, 3]], 0.0)
            np.testing.assert_array_equal(old[[0, 2, 3]], kept.bin_woe_[1][missing])
        else:
            overall = np.mean(y == "bad")
            np.testing.assert_allclose(out[[0, 2, 3]], overall, rtol=1e-12)
            # Without neutral_empty an unseen category takes the Missing bin's value, which
            # for an empty bin is the whole set's too.
            np.testing.assert_allclose(old[[0, 2]], neutral.bin_means_[1][missing, 0], rtol=1e-12)
        # A seen category encodes as its bin in both.
        assert out[1] == old[1]


def test_regression_unseen_category_takes_the_training_centre():
    X, y = credit(seed=6)
    target = (X["income"] / 1000 + (X["region"] == "east")).to_numpy()
    for criterion, centre in (
        ("squared_error", "target_mean_"),
        ("absolute_error", "target_median_"),
    ):
        binner = TreeBinner(criterion=criterion, encode="mean").fit(X, target)
        out = binner.transform(pd.DataFrame({"income": [1.0], "region": ["west"]}))
        assert out[0, 1] == getattr(binner, centre)


def test_default_bins_hold_five_percent_of_the_rows():
    X, y = credit(seed=7, n=2000)
    binner = TreeBinner(max_leaf_nodes=None).fit(X, y)
    tree_bins = binner.bin_counts_[0][:-1]
    assert tree_bins.min() >= 100 and len(tree_bins) > 2
    assert (
        TreeBinner(min_samples_leaf=1, max_leaf_nodes=None).fit(X, y).n_bins_[0]
        > len(tree_bins) + 1
    )


def test_earlier_pickles_and_documents_keep_their_rules():
    # A binner of the earlier rules: its event class is classes_[1] and its empty bins smoothed.
    X, y = credit(seed=8)
    now = TreeBinner(encode="woe", pos_label="good", neutral_empty=False, min_samples_leaf=1).fit(
        X, y
    )
    state = dict(now.__getstate__())
    for key in ("pos_label", "neutral_empty", "pos_label_"):
        del state[key]
    earlier = pickle.loads(pickle.dumps(now))
    earlier.__dict__.clear()
    earlier.__setstate__(state)
    assert earlier.pos_label_ == "good" and earlier.neutral_empty is False
    np.testing.assert_array_equal(earlier.transform(X), now.transform(X))

    document = json.loads(now.to_json())
    document["version"] = 1
    del document["classes"]["width"]  # version 1 named the dtype alone
    for key in ("pos_label", "neutral_empty", "min_iv", "max_iv", "max_selected", "always_keep"):
        del document["params"][key]
    loaded = TreeBinner.from_json(json.dumps(document))
    assert loaded.pos_label_ == "good" and loaded.neutral_empty is False
    np.testing.assert_array_equal(loaded.transform(X), now.transform(X))
    # Version 2 keeps pos_label: a document of "bad" events loads with "bad" events.
    bad = TreeBinner(encode="woe", pos_label="bad").fit(X, y)
    np.testing.assert_array_equal(
        TreeBinner.from_json(bad.to_json()).transform(X), bad.transform(X)
    )


@pytest.mark.parametrize(
    "edit, message",
    [
        (
            lambda d: d["params"].update(pos_label=["str", "ugly"]),
            r"\$\.params\.pos_label: pos_label='ugly' is not a class of y",
        ),
        (lambda d: d["params"].update(pos_label=None), r"\$\.params: the WoE"),
    ],
)
def test_documents_with_a_wrong_event_class_are_refused(edit, message):
    X, y = credit(seed=9)
    document = json.loads(TreeBinner(encode="woe", pos_label="bad").fit(X, y).to_json())
    edit(document)
    with pytest.raises(ValueError, match=message):
        TreeBinner.from_json(json.dumps(document))
