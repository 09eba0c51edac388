"""ScorecardMonitor: a sample against itself is exactly stable, a shifted one is flagged major;
the PSI, CSI, event rates, chi-square, KS and AUC against direct computations; bands from the
expected scores' weighted quantiles; the plot, the report and hostile inputs."""

import math

import matplotlib
import numpy as np
import pytest
from scipy.stats import chi2_contingency, ks_2samp
from sklearn.datasets import load_breast_cancer
from sklearn.metrics import roc_auc_score

from discretizers_sklearn import Scorecard, ScorecardMonitor
from discretizers_sklearn._encoding import unit_bins
from discretizers_sklearn._monitor import weighted_quantile_edges

matplotlib.use("Agg")


@pytest.fixture(scope="module")
def fitted():
    X, y = load_breast_cancer(return_X_y=True, as_frame=True)
    return Scorecard().fit(X, y), X, y


def smoothed(weights, n_rows):
    a = 0.5 * weights.sum() / n_rows
    return (weights + a) / (weights.sum() + a * len(weights))


@pytest.mark.parametrize("weighted", [False, True])
def test_a_sample_against_itself_is_exactly_stable(fitted, weighted):
    card, X, y = fitted
    w = np.random.default_rng(0).uniform(0.1, 3, len(X)) if weighted else None
    monitor = ScorecardMonitor(card).fit(X, X, y, y, w, w)
    assert monitor.psi_ == 0.0 and monitor.psi_flag_ == "stable"
    assert (monitor.csi_ == 0).all()
    table = monitor.variable_table()
    assert (table["flag"] == "stable").all() and (table["chi2"] == 0).all()
    p = monitor.performance_
    assert p["expected"] == p["actual"]


def test_a_shifted_sample_is_flagged_major(fitted):
    card, X, y = fitted
    # A population of malignant tumours only: its scores move far down.
    monitor = ScorecardMonitor(card).fit(X, X[y == 0])
    assert monitor.psi_flag_ == "major" and monitor.psi_ >= 0.25
    # One column scaled: that variable alone moves.
    shifted = X.copy()
    shifted["worst area"] *= 1.8
    flags = ScorecardMonitor(card).fit(X, shifted).variable_table()
    flags = flags.drop_duplicates("variable").set_index("variable")["flag"]
    assert flags["worst area"] == "major"
    assert (flags.drop("worst area") == "stable").all()


@pytest.mark.parametrize("n_bins", [2, 5, 10, 40])
def test_psi_table_against_a_direct_computation(fitted, n_bins):
    card, X, y = fitted
    rng = np.random.default_rng(n_bins)
    expected_rows = rng.random(len(X)) < 0.6
    Xe, Xa = X[expected_rows], X[~expected_rows].sample(frac=0.7, random_state=1)
    we = rng.uniform(0.5, 2, len(Xe))
    monitor = ScorecardMonitor(card, n_bins=n_bins).fit(Xe, Xa, sample_weight_expected=we)
    se, sa = card.points(Xe), card.points(Xa)
    edges = monitor.band_edges_
    assert len(edges) <= n_bins - 1 and (np.diff(edges) > 0).all() and edges.max() < se.max()
    # Each band holds about 1/n_bins of the expected weight.
    table = monitor.psi_table()
    assert table["band"].iloc[-1] == "Totals" and len(table) == len(edges) + 2
    band_e = np.array([sum(s > e for e in edges) for s in se])
    band_a = np.array([sum(s > e for e in edges) for s in sa])
    ew = np.array([we[band_e == k].sum() for k in range(len(edges) + 1)])
    aw = np.array([(band_a == k).sum() for k in range(len(edges) + 1)], dtype=float)
    np.testing.assert_allclose(table["expected_weight"].iloc[:-1], ew)
    np.testing.assert_array_equal(table["actual_weight"].iloc[:-1], aw)
    e, a = smoothed(ew, len(Xe)), smoothed(aw, len(Xa))
    np.testing.assert_allclose(table["expected_share"].iloc[:-1], e)
    psi = sum((a - e) * np.log(a / e))
    assert monitor.psi_ == pytest.approx(psi, rel=1e-12)
    assert table["contribution"].iloc[-1] == pytest.approx(psi, rel=1e-12)


def test_band_edges_are_weighted_quantiles_and_equal_repeated_rows():
    rng = np.random.default_rng(5)
    scores = rng.integers(0, 50, 300).astype(float)
    counts = rng.integers(1, 4, 300)
    by_weight = weighted_quantile_edges(scores, counts.astype(float), 7)
    by_rows = weighted_quantile_edges(np.repeat(scores, counts), np.ones(counts.sum()), 7)
    np.testing.assert_array_equal(by_weight, by_rows)
    # The inverted CDF: the smallest score reaching k/7 of the rows.
    repeated = np.sort(np.repeat(scores, counts))
    expected = {repeated[math.ceil(k * len(repeated) / 7) - 1] for k in range(1, 7)}
    np.testing.assert_array_equal(by_rows, sorted(e for e in expected if e < scores.max()))


def test_labelled_tables_against_direct_computations(fitted):
    card, X, y = fitted
    half = np.arange(len(X)) % 2 == 0
    Xe, ye, Xa, ya = X[half], y[half], X[~half], y[~half]
    monitor = ScorecardMonitor(card).fit(Xe, Xa, ye, ya)
    table = monitor.variable_table()
    bins_e = unit_bins(card.binner_, card.binner_._read_X(Xe, reset=False))
    bins_a = unit_bins(card.binner_, card.binner_._read_X(Xa, reset=False))
    event_e, event_a = ye.to_numpy() == 1, ya.to_numpy() == 1
    for u, name in enumerate(card.get_feature_names_out()):
        rows = table[table["variable"] == name]
        n_bins = len(rows)
        stat, dof = 0.0, 0
        for k in range(n_bins):
            ie, ia = bins_e[:, u] == k, bins_a[:, u] == k
            rate_e = event_e[ie].mean() if ie.any() else np.nan
            rate_a = event_a[ia].mean() if ia.any() else np.nan
            np.testing.assert_allclose(rows["expected_event_rate"].iloc[k], rate_e)
            np.testing.assert_allclose(rows["actual_event_rate"].iloc[k], rate_a)
            cells = np.array(
                [
                    [event_e[ie].sum(), (~event_e[ie]).sum()],
                    [event_a[ia].sum(), (~event_a[ia]).sum()],
                ]
            )
            if (cells.sum(axis=0) > 0).all() and (cells.sum(axis=1) > 0).all():
                stat += chi2_contingency(cells, correction=False)[0]
                dof += 1
        assert rows["chi2"].iloc[0] == pytest.approx(stat, rel=1e-9, abs=1e-12)
        assert rows["dof"].iloc[0] == dof
    for name, s, labels in (
        ("expected", card.points(Xe), event_e),
        ("actual", card.points(Xa), event_a),
    ):
        p = monitor.performance_[name]
        # A higher score is a lower risk of the event.
        assert p["auc"] == pytest.approx(roc_auc_score(labels, -s), rel=1e-12)
        assert p["gini"] == pytest.approx(2 * p["auc"] - 1, rel=1e-12)
        assert p["ks"] == pytest.approx(ks_2samp(s[labels], s[~labels]).statistic, rel=1e-12)


def test_weighted_auc_matches_scikit_learn(fitted):
    card, X, y = fitted
    w = np.random.default_rng(2).uniform(0.2, 5, len(X))
    monitor = ScorecardMonitor(card).fit(X, X, y, y, w, w)
    s = card.points(X)
    assert monitor.performance_["actual"]["auc"] == pytest.approx(
        roc_auc_score(y == 1, -s, sample_weight=w), rel=1e-12
    )


def test_plot_and_report(fitted):
    card, X, y = fitted
    monitor = ScorecardMonitor(card, n_bins=5).fit(
        X.iloc[:300], X.iloc[300:], y.iloc[:300], y.iloc[300:]
    )
    ax = monitor.plot()
    assert len(ax.patches) == 2 * (len(monitor.band_edges_) + 1)
    assert "PSI" in ax.get_title()
    text = monitor.report()
    assert f"{monitor.psi_:.4f}" in text and "KS" in text
    assert all(str(name) in text for name in card.get_feature_names_out())


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(y_expected=np.zeros(569)), "both populations"),
        (dict(y_expected=np.full(569, 7), y_actual=np.zeros(569)), "not the scorecard's classes"),
        (dict(sample_weight_actual=np.zeros(569)), "non-zero"),
        (dict(sample_weight_actual=-np.ones(569)), "Negative"),
        (dict(y_expected=np.zeros(3), y_actual=np.zeros(569)), "3 entries"),
    ],
)
def test_hostile_inputs_leave_nothing_fitted(fitted, kwargs, message):
    card, X, y = fitted
    monitor = ScorecardMonitor(card)
    with pytest.raises(ValueError, match=message):
        monitor.fit(X, X, **kwargs)
    assert not [name for name in vars(monitor) if name.endswith("_")]


def test_an_unfitted_scorecard_and_bad_parameters_are_refused(fitted):
    card, X, y = fitted
    with pytest.raises(Exception, match="not fitted"):
        ScorecardMonitor(Scorecard()).fit(X, X)
    with pytest.raises(ValueError, match="n_bins"):
        ScorecardMonitor(card, n_bins=1).fit(X, X)
    with pytest.raises(ValueError, match="scorecard"):
        ScorecardMonitor("card").fit(X, X)
    with pytest.raises(ValueError, match="feature names"):
        ScorecardMonitor(card).fit(X, X.rename(columns=str.upper))
