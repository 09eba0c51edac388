"""Selection of columns by information value, the summary of every column."""

import json
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.metrics import roc_auc_score

from discretizers_sklearn import TreeBinner


def table(seed=0, n=2000):
    rng = np.random.default_rng(seed)
    strong = rng.normal(size=n)
    weak = rng.normal(size=n)
    noise = rng.normal(size=n)
    region = rng.choice(["a", "b", "c"], size=n)
    logit = 1.5 * strong + 0.3 * weak + 0.8 * (region == "c")
    y = (rng.random(n) < 1 / (1 + np.exp(-logit))).astype(int)
    X = pd.DataFrame({"noise": noise, "strong": strong, "region": region, "weak": weak})
    X.loc[:99, "weak"] = np.nan
    return X, y


@pytest.mark.parametrize(
    "params, kept",
    [
        ({}, ["noise", "strong", "region", "weak"]),
        ({"min_iv": 0.02}, "iv >= 0.02"),
        ({"max_iv": 0.5}, "iv <= 0.5"),
        ({"max_selected": 2}, "top 2"),
        ({"max_selected": 0.5}, "top 2"),  # half of four units
        ({"max_selected": 0.6}, "top 3"),  # rounded up
        ({"min_iv": 10.0, "always_keep": ["noise"]}, ["noise"]),
        ({"min_iv": 10.0}, []),  # nothing kept: no output column
        ({"max_selected": 1, "always_keep": [3]}, "top 1 + weak"),
    ],
)
@pytest.mark.parametrize("encode", ["ordinal", "woe", "onehot-dense"])
def test_selection_keeps_the_units_the_rule_names(params, kept, encode):
    X, y = table()
    full = TreeBinner(encode=encode).fit(X, y)
    iv = pd.Series(full.iv_, index=X.columns)
    if isinstance(kept, str):
        ranked = list(iv.sort_values(ascending=False, kind="stable").index)
        rules = {
            "iv >= 0.02": list(iv[iv >= 0.02].index),
            "iv <= 0.5": list(iv[iv <= 0.5].index),
            "top 2": ranked[:2],
            "top 3": ranked[:3],
            "top 1 + weak": [ranked[0], "weak"],
        }
        kept = [c for c in X.columns if c in rules[kept]]
    binner = TreeBinner(encode=encode, **params).fit(X, y)
    assert list(X.columns[binner.get_support()]) == kept
    np.testing.assert_array_equal(
        binner.get_support(indices=True), [list(X.columns).index(c) for c in kept]
    )
    # Every encoding and the names follow the selection: the full output's columns of the kept
    # units, in order.
    names = list(full.get_feature_names_out())
    out_names = list(binner.get_feature_names_out())
    chosen = [
        i for i, name in enumerate(names) if name.split("_bin")[0].split("_missing")[0] in kept
    ]
    assert out_names == [names[i] for i in chosen]
    np.testing.assert_array_equal(binner.transform(X), full.transform(X)[:, chosen])
    assert list(binner.summary()["selected"]) == [c in kept for c in X.columns]
    # The same selection after a JSON or pickle round trip.
    for loaded in (TreeBinner.from_json(binner.to_json()), pickle.loads(pickle.dumps(binner))):
        np.testing.assert_array_equal(loaded.transform(X), binner.transform(X))


def test_cross_fitted_output_keeps_the_selection_of_the_whole_fit():
    X, y = table(seed=1)
    binner = TreeBinner(encode="woe", max_selected=2, random_state=0)
    out = binner.fit_transform(X, y)
    full = TreeBinner(encode="woe", random_state=0).fit_transform(X, y)
    np.testing.assert_array_equal(out, full[:, binner.get_support()])


@pytest.mark.parametrize(
    "y_kind, message",
    [
        ("continuous", "needs a binary target"),
        ("three classes", "needs a binary target"),
        ("strings", "pass pos_label="),
    ],
)
def test_selection_needs_an_information_value(y_kind, message):
    X, y = table(seed=2)
    y = {
        "continuous": X["strong"].to_numpy() + 0.0,
        "three classes": y + (X["weak"] > 1),
        "strings": np.where(y == 1, "bad", "good"),
    }[y_kind]
    with pytest.raises(ValueError, match=message):
        TreeBinner(min_iv=0.1).fit(X, y)


def test_summary_against_direct_computations():
    X, y = table(seed=3)
    binner = TreeBinner(pos_label=1, min_iv=0.05).fit(X, y)
    summary = binner.summary()
    assert list(summary.columns) == [
        "name",
        "kind",
        "bins",
        "iv",
        "gini",
        "js",
        "missing",
        "selected",
    ]
    assert list(summary["name"]) == list(X.columns)
    assert list(summary["kind"]) == ["numeric", "numeric", "categorical", "numeric"]
    np.testing.assert_array_equal(summary["iv"], binner.iv_)
    np.testing.assert_array_equal(summary["bins"], binner.n_bins_)
    ordinal = binner.set_params(min_iv=None).fit(X, y).transform(X).astype(int)
    for u, row in summary.iterrows():
        rates = binner.binning_table(u)["event_rate"].to_numpy()[:-1]
        score = rates[ordinal[:, u]]
        assert abs(row["gini"] - (2 * roc_auc_score(y, score) - 1)) < 1e-12
        events = np.bincount(ordinal[:, u], weights=y == 1, minlength=len(rates))
        others = np.bincount(ordinal[:, u], weights=y == 0, minlength=len(rates))
        p, q = events / events.sum(), others / others.sum()
        m = (p + q) / 2
        with np.errstate(divide="ignore", invalid="ignore"):
            js = 0.5 * np.nansum(p * np.log2(p / m)) + 0.5 * np.nansum(q * np.log2(q / m))
        assert abs(row["js"] - js) < 1e-12 and 0 <= row["js"] <= 1
        assert row["missing"] == (100 / len(X) if row["name"] == "weak" else 0.0)
    assert summary.set_index("name")["gini"].idxmax() == "strong"


def test_summary_of_targets_without_an_information_value():
    X, y = table(seed=4)
    target = X["strong"].to_numpy() * 2
    summary = TreeBinner().fit(X, target).summary()
    assert summary[["iv", "gini", "js"]].isna().all().all()
    assert summary["selected"].all()
    with pytest.raises(ValueError, match="summary\\(\\) needs the event class"):
        TreeBinner().fit(X, np.where(y == 1, "bad", "good")).summary()


def test_documents_keep_the_selection_parameters():
    X, y = table(seed=5)
    binner = TreeBinner(min_iv=0.01, max_selected=0.75, always_keep=["noise"]).fit(X, y)
    document = json.loads(binner.to_json())
    assert document["params"]["always_keep"] == ["noise"]
    loaded = TreeBinner.from_json(json.dumps(document))
    assert loaded.get_params() == binner.get_params()
    np.testing.assert_array_equal(loaded.get_support(), binner.get_support())
