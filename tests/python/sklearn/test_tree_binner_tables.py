"""Binning tables, weight of evidence and information value, the cross-fitted target
encodings of fit_transform, and plot_binning."""

import os
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

from discretizers_sklearn import TreeBinner


def credit_like(seed=0, n=800):
    """A numeric column with special and missing values, a categorical column, weights."""
    rng = np.random.default_rng(seed)
    income = rng.lognormal(8, 0.6, size=n)
    income[rng.random(n) < 0.06] = -1.0  # special: not declared
    income[rng.random(n) < 0.05] = np.nan
    region = rng.choice(["north", "south", "east", "west", None], size=n)
    logit = (
        -1.5
        + 0.8 * (np.nan_to_num(income, nan=2000.0) < 2500)
        + np.select([region == "north", region == "east"], [1.0, -0.8], 0.0)
    )
    y = np.where(rng.random(n) < 1 / (1 + np.exp(-logit)), "bad", "good")
    w = rng.uniform(0.5, 1.5, size=n)
    return pd.DataFrame({"income": income, "region": region}), y, w


@pytest.mark.parametrize("column", ["income", "region", 0, 1])
@pytest.mark.parametrize("weighted", [False, True])
def test_woe_and_iv_identities_against_the_table(column, weighted):
    X, y, w = credit_like()
    w = w if weighted else None
    binner = TreeBinner(
        max_leaf_nodes=6, special_values={"income": [-1.0, 0.5]}, encode="woe", pos_label="bad"
    ).fit(X, y, w)
    assert list(binner.classes_) == ["bad", "good"] and binner.pos_label_ == "bad"
    table = binner.binning_table(column)
    bins, totals = table.iloc[:-1], table.iloc[-1]
    assert totals["bin"] == "Totals"
    u = 0 if column in ("income", 0) else 1

    # Event and non-event weights per bin, from the rows' ordinal bins.
    ordinal = binner.set_params(encode="ordinal").transform(X)[:, u].astype(int)
    weights = np.ones(len(y)) if w is None else w.astype(np.float32).astype(np.float64)
    event = np.bincount(ordinal, weights=weights * (y == "bad"), minlength=len(bins))
    np.testing.assert_allclose(bins["event"], event, rtol=1e-12)
    np.testing.assert_allclose(
        bins["non_event"],
        np.bincount(ordinal, weights=weights * (y == "good"), minlength=len(bins)),
        rtol=1e-12,
    )
    np.testing.assert_array_equal(bins["count"], np.bincount(ordinal, minlength=len(bins)))

    for share in ("event_share", "non_event_share"):
        assert abs(bins[share].sum() - 1) < 1e-12 and abs(totals[share] - 1) < 1e-12
    # A bin without weight is neutral (WoE 0, IV 0); the others follow the smoothed shares.
    full = (bins["weight"] > 0).to_numpy()
    assert (bins["woe"][~full] == 0).all() and (bins["iv"][~full] == 0).all()
    bins = bins[full]
    np.testing.assert_allclose(
        bins["woe"], np.log(bins["non_event_share"] / bins["event_share"]), rtol=1e-12
    )
    np.testing.assert_allclose(
        bins["iv"],
        (bins["non_event_share"] - bins["event_share"]) * bins["woe"],
        rtol=1e-12,
        atol=1e-15,
    )
    assert (bins["iv"] >= 0).all() and np.isfinite(bins["woe"]).all()
    assert totals["iv"] == binner.iv_[u] and abs(bins["iv"].sum() - binner.iv_[u]) < 1e-12
    # Rows with a special value: none here for 0.5, so the Special bin holds the -1 rows.
    if u == 0:
        assert list(bins["bin"].iloc[-2:]) == ["Special", "Missing"]
        assert bins["count"].iloc[-2] == (X["income"] == -1).sum()

    # encode="woe" gives every row exactly its bin's woe.
    woe = binner.set_params(encode="woe").transform(X)[:, u]
    np.testing.assert_array_equal(woe, bins["woe"].to_numpy()[ordinal])


def test_an_empty_bin_has_a_finite_woe_with_half_a_row_of_smoothing():
    X = np.array([[0.0], [0.0], [1.0], [1.0], [1.0], [1.0]])
    y = np.array([0, 0, 1, 1, 1, 0])
    binner = TreeBinner(special_values=[7.0], encode="woe").fit(X, y)
    table = binner.binning_table(0)
    # Bins: (-inf, 0.5] with 2 non-events, (0.5, inf) with 3 events and 1 non-event, an empty
    # Special bin and an empty Missing bin; half a row (0.5) added to each of the 4 cells.
    assert list(table["bin"]) == ["(-inf, 0.5]", "(0.5, inf)", "Special", "Missing", "Totals"]
    event_share = (np.array([0, 3, 0, 0]) + 0.5) / (3 + 2)
    non_event_share = (np.array([2, 1, 0, 0]) + 0.5) / (3 + 2)
    np.testing.assert_allclose(table["woe"].iloc[:-1], np.log(non_event_share / event_share))
    assert table["woe"].iloc[2] == 0.0 and np.isnan(table["event_rate"].iloc[2])


def test_tables_of_regression_and_multiclass_targets():
    X, y, _ = credit_like(seed=1)
    rng = np.random.default_rng(1)
    target = np.where(y == "bad", 3.0, 1.0) + rng.normal(size=len(y))
    target = target.astype(np.float32).astype(np.float64)  # regression targets are float32
    table = TreeBinner(criterion="absolute_error").fit(X, target).binning_table("income")
    assert {"mean", "median"} <= set(table.columns) and "woe" not in table.columns
    binner = TreeBinner().fit(X, target)
    ordinal = binner.transform(X)[:, 0].astype(int)
    table = binner.binning_table("income")
    means = [target[ordinal == b].mean() for b in range(len(table) - 1)]
    np.testing.assert_allclose(table["mean"].iloc[:-1], means, rtol=1e-9)
    assert abs(table["mean"].iloc[-1] - target.mean()) < 1e-9

    classes = np.where(target > 2.5, "high", np.where(target > 1.0, "mid", "low"))
    table = TreeBinner().fit(X, classes).binning_table("region")
    rates = table[["rate_high", "rate_low", "rate_mid"]].to_numpy()
    np.testing.assert_allclose(rates[np.isfinite(rates[:, 0])].sum(axis=1), 1)
    for bad in (dict(encode="woe"), dict(monotonic_trend="ascending")):
        with pytest.raises(ValueError, match="binary"):
            TreeBinner(**bad).fit(X, classes)
    with pytest.raises(ValueError, match='encode="woe" needs a binary target'):
        TreeBinner(encode="woe").fit(X, target)


def correlation(a, b):
    return abs(np.corrcoef(a, b)[0, 1])


@pytest.mark.parametrize(
    "encode, task", [("woe", "classification"), ("mean", "classification"), ("mean", "regression")]
)
def test_cross_fitting_does_not_leak_the_target_of_pure_noise(encode, task):
    rng = np.random.default_rng(7)
    n = 2000
    X = rng.normal(size=(n, 3))
    y = rng.integers(0, 2, size=n) if task == "classification" else rng.normal(size=n)
    # Unlimited trees memorise the noise: each row's own bin knows its target.
    params = dict(max_leaf_nodes=None, min_samples_leaf=1, encode=encode, random_state=0)
    plain = TreeBinner(**params).fit(X, y).transform(X)
    crossed = TreeBinner(**params).fit_transform(X, y)
    for j in range(3):
        assert correlation(plain[:, j], y) > 0.5
        assert correlation(crossed[:, j], y) < 0.1


def test_cross_fitting_uses_stratified_folds_and_keeps_the_full_fit():
    X, y, w = credit_like(seed=2)
    binner = TreeBinner(encode="woe", pos_label="bad", cv=4, random_state=3)
    out = binner.fit_transform(X, y, sample_weight=w)
    full = TreeBinner(encode="woe", pos_label="bad").fit(X, y, sample_weight=w)
    np.testing.assert_array_equal(binner.thresholds_[0], full.thresholds_[0])
    np.testing.assert_array_equal(binner.transform(X), full.transform(X))
    assert not np.array_equal(out, full.transform(X))
    # The same folds again: the same encoding; an explicit list of the same folds too.
    np.testing.assert_array_equal(
        out,
        TreeBinner(encode="woe", pos_label="bad", cv=4, random_state=3).fit_transform(
            X, y, sample_weight=w
        ),
    )
    from sklearn.model_selection import StratifiedKFold

    folds = list(
        StratifiedKFold(4, shuffle=True, random_state=3).split(
            X, np.unique(y, return_inverse=True)[1]
        )
    )
    np.testing.assert_array_equal(
        out,
        TreeBinner(encode="woe", pos_label="bad", cv=folds).fit_transform(X, y, sample_weight=w),
    )
    with pytest.raises(ValueError, match="exactly one test fold"):
        TreeBinner(encode="woe", pos_label="bad", cv=folds[:2]).fit_transform(X, y)
    # Ordinal and one-hot: fit_transform is fit().transform().
    for encode in ("ordinal", "onehot-dense"):
        np.testing.assert_array_equal(
            TreeBinner(encode=encode).fit_transform(X, y),
            TreeBinner(encode=encode).fit(X, y).transform(X),
        )


@pytest.mark.parametrize("metric", ["event_rate", "woe"])
def test_plot_binning_draws_event_bars_the_metric_and_the_iv(metric):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    X, y, _ = credit_like(seed=4)
    binner = TreeBinner(special_values={"income": [-1.0]}, pos_label="bad").fit(X, y)
    table = binner.binning_table("income").iloc[:-1]
    ax = binner.plot_binning("income", metric=metric)
    n = len(table)
    heights = [p.get_height() for p in ax.patches]
    np.testing.assert_allclose(heights[:n], table["non_event"])
    np.testing.assert_allclose(heights[n:], table["event"])
    # Special and Missing are hatched and set apart from the tree's bins.
    n_tree = n - 2
    assert all(p.get_hatch() == "//" for p in ax.patches[n_tree:n])
    assert not any(p.get_hatch() for p in ax.patches[:n_tree])
    assert [t.get_text() for t in ax.get_xticklabels()] == list(table["bin"])
    assert f"IV {binner.iv_[0]:.4f}" in ax.get_title()
    assert {t.get_text() for t in ax.get_legend().get_texts()} >= {"non-event", "event (bad)"}
    line, apart = [a for a in ax.figure.axes if a is not ax][0].get_lines()
    np.testing.assert_allclose(line.get_ydata(), table[metric].iloc[:n_tree])
    np.testing.assert_allclose(apart.get_ydata(), table[metric].iloc[n_tree:])
    assert apart.get_linestyle() == "None"
    plt.close("all")


def test_plot_binning_draws_several_columns_as_a_grid():
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    X, y, _ = credit_like(seed=5)
    binner = TreeBinner(pos_label="bad").fit(X, y)
    axes = binner.plot_binning(["income", "region", 0], ncols=2)
    assert len(axes) == 3 and len(axes[0].figure.axes) == 4 + 3  # 2x2 grid and 3 twins
    assert not axes[0].figure.axes[3].get_visible()
    labels = [
        ", ".join(b) if isinstance(b, list) else b for b in binner.binning_table(1)["bin"].iloc[:-1]
    ]
    assert [t.get_text() for t in axes[1].get_xticklabels()] == labels
    _, given = plt.subplots(1, 2)
    assert list(binner.plot_binning(["income", "region"], ax=given)) == list(given)
    for bad, message in (
        (dict(columns=["nope"]), "no column is named 'nope'"),
        (dict(columns="income", metric="iv"), "metric must be"),
        (dict(columns=["income", "region"], ax=given[0]), "1 Axes for 2"),
    ):
        with pytest.raises(ValueError, match=message):
            binner.plot_binning(**bad)
    plt.close("all")


def test_the_package_fits_and_transforms_without_matplotlib():
    code = (
        "import sys; sys.modules['matplotlib'] = None; "
        "import numpy as np; from discretizers_sklearn import TreeBinner; "
        "X = np.array([['a', 1.0], ['b', 2.0], ['a', np.nan], ['c', 4.0]], dtype=object); "
        "print(TreeBinner().fit(X, [0, 1, 0, 1]).transform(X).tolist())"
    )
    import discretizers_sklearn

    package_root = os.path.dirname(os.path.dirname(discretizers_sklearn.__file__))
    env = dict(
        os.environ, PYTHONPATH=os.pathsep.join([package_root, os.environ.get("PYTHONPATH", "")])
    )
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)
    assert result.returncode == 0, result.stderr
    X = np.array([["a", 1.0], ["b", 2.0], ["a", np.nan], ["c", 4.0]], dtype=object)
    assert result.stdout.strip() == str(TreeBinner().fit(X, [0, 1, 0, 1]).transform(X).tolist())
