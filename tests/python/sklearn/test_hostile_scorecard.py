"""Odd and hostile input for Scorecard and ScorecardMonitor.

The hostile table of test_hostile_layer drives Scorecards of several settings: the card
refuses what its binner (encode "woe") refuses, with the binner's message, except for the
checks of y that are the card's own (two classes, an event class), and leaves nothing fitted
behind (an earlier fit intact). An accepted fit is walked: points, per-variable points and
probabilities finite on the training rows and on rows of NaN, infinities and extremes; the
score the exact sum of the variables' points; pickle and JSON round trips identical; the SQL
of to_sql run in SQLite equal to points, transform and reasons; the tables counting the rows
of positive weight. Then ScorecardMonitor on odd populations, and hand-edited JSON documents
of a Scorecard."""

import copy
import json
import math
import pickle
import sqlite3
from dataclasses import dataclass

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone

from discretizers_sklearn import Scorecard, ScorecardMonitor, TreeBinner
from discretizers_sklearn._scorecard import default_binner
from json_edits import delete, set_in
from test_hostile_layer import (
    AMBIGUOUS_EVENT,
    CASES,
    DOCUMENTS,
    NOT_BINARY,
    N,
    Raises,
    Target,
    frame,
    good,
    probe,
    walk,
)

pytestmark = [
    pytest.mark.filterwarnings("ignore::RuntimeWarning"),
    pytest.mark.filterwarnings("ignore:X does not have valid feature names:UserWarning"),
    pytest.mark.filterwarnings("ignore:the linear model's coefficients are all 0:UserWarning"),
]

# The table's expectations are written for each estimator; a card's are its binner's.
WOE = Target("binner-woe", lambda: TreeBinner(encode="woe"))


@dataclass(frozen=True)
class Card:
    id: str
    make: object
    pos_label: object = None  # the event class the card's binner is given


def event_binner(pos_label):
    return clone(default_binner()).set_params(pos_label=pos_label)


CARDS = [
    Card("default", lambda: Scorecard()),
    # The event is class 0: points rise with the odds of 1.
    Card("pos_label-0", lambda: Scorecard(event_binner(0)), pos_label=0),
    Card("rounding", lambda: Scorecard(rounding=True)),
    Card("min_max", lambda: Scorecard(scaling="min_max", min_points=300, max_points=850)),
    Card(
        "min_max-rounding",
        lambda: Scorecard(scaling="min_max", min_points=0, max_points=1000, rounding=True),
    ),
]

ONE_CLASS = "a Scorecard needs a binary target; y has 1 class"
# The card's own checks of y come before its binner's.
OWN_Y_CHECKS = {
    "y-one-class": ONE_CLASS,
    "X-one-row": ONE_CLASS,
    "y-hundreds-of-classes": "Only binary classification is supported. "
    "The type of the target is multiclass.",
}


def card_expectation(case, card):
    """The table's expectation for the binner under encode "woe", as a card meets it."""
    expect = case.expect(WOE) if callable(case.expect) else case.expect
    if not isinstance(expect, Raises) or expect.message is None:
        return expect
    message = expect.message.replace("{name}", "Scorecard")
    if message == NOT_BINARY:
        message = OWN_Y_CHECKS[case.id]
    elif message == AMBIGUOUS_EVENT:
        message = (
            f"pos_label={card.pos_label!r} is not a class of y; the classes are ['no', 'yes']"
            if card.pos_label is not None
            else AMBIGUOUS_EVENT.replace('encode="woe"', "a Scorecard")
            + " to the binner: Scorecard(TreeBinner(pos_label=...))"
        )
    return Raises(expect.error, message)


def fitted_attributes(estimator):
    return [name for name in vars(estimator) if name.endswith("_") and not name.startswith("_")]


# ---- SQLite ----


def sql_rows(X):
    """X as rows SQLite stores (numbers as REAL, NaN as NULL, text as TEXT), or None when a
    column holds values SQLite would store otherwise than the card reads them (dates,
    intervals, polars frames)."""
    if not isinstance(X, pd.DataFrame):
        return None
    kinds = []
    for c in X.columns:
        column = X[c]
        if pd.api.types.is_bool_dtype(column.dtype) or (
            pd.api.types.is_numeric_dtype(column.dtype)
            and not pd.api.types.is_complex_dtype(column.dtype)
        ):
            kinds.append("number")
        elif all(isinstance(v, str) for v in column.dropna()):
            kinds.append("text")
        else:
            return None
    rows = []
    for row in X.astype(object).itertuples(index=False):
        out = []
        for v, kind in zip(row, kinds):
            if v is None or v is pd.NA or (isinstance(v, float) and math.isnan(v)):
                out.append(None)
            else:
                out.append(float(v) if kind == "number" else v)
        rows.append(tuple(out))
    return rows


def run_sql(card, X, reasons):
    rows = sql_rows(X)
    if rows is None:
        return None
    con = sqlite3.connect(":memory:")
    # The columns as the card names them (x0, x1, ... for a frame without string names).
    columns = getattr(card, "feature_names_in_", [f"x{i}" for i in range(X.shape[1])])
    names = ", ".join('"' + str(c).replace('"', '""') + '"' for c in columns)
    con.execute(f"CREATE TABLE t ({names})")
    con.executemany(f"INSERT INTO t VALUES ({', '.join('?' * len(X.columns))})", rows)
    cursor = con.execute(card.to_sql("t", reasons=reasons))
    out = pd.DataFrame(cursor.fetchall(), columns=[d[0] for d in cursor.description], dtype=object)
    con.close()
    return out


# ---- the walk of an accepted fit ----


def outputs(card, X):
    return {
        "points": card.points(X),
        "transform": card.transform(X),
        "proba": card.predict_proba(X),
        "decision": card.decision_function(X),
    }


def assert_same_outputs(a, b):
    for key in a:
        np.testing.assert_array_equal(a[key], b[key], err_msg=key)


def walk_card(card, X, y, w, kept):
    out = outputs(card, X)
    assert out["points"].shape == (len(X),)
    # A score is the exact sum of its variables' points, whatever the order.
    np.testing.assert_array_equal(out["points"], out["transform"].sum(axis=1))
    np.testing.assert_array_equal(out["points"], [math.fsum(r) for r in out["transform"]])
    for key, values in out.items():
        assert np.isfinite(values).all(), key
    np.testing.assert_allclose(out["proba"].sum(axis=1), 1.0)
    if card.scaling == "min_max":
        assert (out["points"] >= card.min_points).all() and (out["points"] <= card.max_points).all()
    if card.rounding:
        np.testing.assert_array_equal(out["points"], np.round(out["points"]))
    extremes = probe(X)
    if extremes is not None:
        for key, values in outputs(card, extremes).items():
            assert np.isfinite(values).all(), key
    again = pickle.loads(pickle.dumps(card))
    assert_same_outputs(outputs(again, X), out)
    document = card.to_json()
    loaded = Scorecard.from_json(document)
    assert_same_outputs(outputs(loaded, X), out)
    assert loaded.to_json() == document
    # Every variable's table counts the rows trained on.
    table = card.table()
    for name in card.get_feature_names_out():
        assert table.loc[table["variable"] == str(name), "count"].sum() == kept.sum()
    # SQL on the rows of extremes: the same scores, points and reasons.
    rows = X if extremes is None else pd.concat([extremes, X.iloc[6:12]], ignore_index=True)
    got = run_sql(card, rows, reasons=2)
    if got is not None:
        names = [str(n) for n in card.get_feature_names_out()]
        np.testing.assert_array_equal(got["score"].to_numpy(float), card.points(rows))
        np.testing.assert_array_equal(got[names].to_numpy(float), card.transform(rows))
        expected = card.reasons(rows, n=2)
        assert got[["reason_1", "reason_2"]].to_numpy().tolist() == expected.to_numpy().tolist()


NOTHING_TO_SPREAD = (
    "min_max scaling needs at least one variable whose points vary (every coefficient is 0 "
    "or every variable has one bin)"
)


def learns(X, y, w, card):
    """Whether the card's linear model learns a coefficient on this data (as a "pdo_odds"
    card of the same binner and model finds). LogisticRegression weighs its penalty against
    the sum of the weights: with tiny weights it learns nothing."""
    twin = clone(card).set_params(scaling="pdo_odds", min_points=None, max_points=None)
    twin.fit(X, y, sample_weight=w)
    return bool(np.any(twin.coef_))


@pytest.mark.parametrize("card", CARDS, ids=lambda c: c.id)
@pytest.mark.parametrize("case", CASES, ids=lambda c: c.id)
def test_fit(case, card):
    if not case.applies(WOE):
        pytest.skip("not a binary classifier's input")
    estimator = card.make()
    if case.params:
        estimator.set_params(binner=clone(estimator._new_binner()).set_params(**case.params))
    X, y, w = case.fit(WOE)
    expect = card_expectation(case, card)
    if isinstance(expect, Raises):
        with pytest.raises(expect.error) as info:
            estimator.fit(X, y, sample_weight=w)
        if expect.message is not None:
            assert str(info.value) == expect.message
        if expect.match is not None:
            assert info.match(expect.match)
        assert fitted_attributes(estimator) == []
        return
    if estimator.scaling == "min_max" and not learns(X, y, w, estimator):
        # Nothing for the bounds to spread: refused, and said why.
        with pytest.raises(ValueError) as info:
            estimator.fit(X, y, sample_weight=w)
        assert str(info.value) == NOTHING_TO_SPREAD
        return
    estimator.fit(X, y, sample_weight=w)
    kept = np.ones(len(X), dtype=bool) if w is None else np.broadcast_to(np.asarray(w) > 0, (N,))
    if case.kept is not None:
        kept = case.kept(w)
    walk_card(estimator, X, y, w, kept)
    if card.id not in ("default", "pos_label-0"):
        return  # the binner of the other cards is the default card's
    # The card's binner is the binner of the table, fitted as that binner is.
    binner = Target(WOE.id, estimator._new_binner)
    walk(copy.deepcopy(estimator.binner_), X, y, w, binner, kept)
    if expect.check is not None:
        expect.check(copy.deepcopy(estimator.binner_), X, y, w, binner)


@pytest.fixture(scope="module")
def fitted_cards():
    X, labels, _, w = good()
    return {card.id: card.make().fit(frame(X), labels, sample_weight=w) for card in CARDS}


@pytest.mark.parametrize("card", CARDS, ids=lambda c: c.id)
@pytest.mark.parametrize(
    "case",
    [c for c in CASES if c.applies(WOE) and isinstance(card_expectation(c, CARDS[0]), Raises)],
    ids=lambda c: c.id,
)
def test_a_refused_refit_keeps_the_earlier_fit(case, card, fitted_cards):
    estimator = copy.deepcopy(fitted_cards[card.id])
    before = estimator.to_json()
    if case.params:  # parameters change, the fitted attributes stay
        estimator.set_params(binner=clone(estimator._new_binner()).set_params(**case.params))
    X, y, w = case.fit(WOE)
    with pytest.raises((ValueError, TypeError)):
        estimator.fit(X, y, sample_weight=w)
    assert estimator.to_json() == before


@pytest.mark.parametrize(
    "params, message",
    [
        (
            dict(binner=TreeBinner(criterion="squared_error")),
            "a Scorecard's binner bins a binary target: its criterion must be 'auto' or a "
            "classification criterion, got criterion='squared_error'",
        ),
        (
            dict(binner=TreeBinner(criterion="absolute_error")),
            "a Scorecard's binner bins a binary target: its criterion must be 'auto' or a "
            "classification criterion, got criterion='absolute_error'",
        ),
        # The scale rounds every point to the same value: no bin differs from another.
        (
            dict(scaling="min_max", min_points=0, max_points=5e-324),
            "min_points and max_points are too close for the points of the bins to differ in "
            "floating point: widen them",
        ),
        (
            dict(scaling="min_max", min_points=-1e308, max_points=1e308),
            "the points are not finite: the scaling is too large",
        ),
    ],
    ids=["squared-error", "absolute-error", "min-max-underflow", "min-max-overflow"],
)
def test_settings_a_card_cannot_score_with_are_refused(params, message):
    X, labels, _, _ = good()
    card = Scorecard(**params)
    with pytest.raises(ValueError) as info:
        card.fit(frame(X), labels)
    assert str(info.value) == message
    assert fitted_attributes(card) == []


@pytest.mark.parametrize(
    "params",
    [
        dict(pdo=5e-324, base_odds=1, base_points=0),
        dict(pdo=1e-300),
        dict(pdo=1e300),
        dict(base_points=1e308),
        dict(base_odds=1e-320),
        dict(base_odds=1e308),
        dict(scaling="min_max", min_points=1e300, max_points=1e300 * (1 + 2**-50)),
        dict(scaling="min_max", min_points=0, max_points=2**60, rounding=True),
    ],
    ids=lambda p: ",".join(f"{k}={v}" for k, v in p.items()),
)
def test_extreme_scalings_score_exactly_and_round_trip(params):
    """Scalings at the ends of float64: points are whole multiples of a power of two that a
    double holds exactly (never below the smallest subnormal), so scores are exact sums and
    the saved document loads back."""
    X, labels, _, w = good()
    X = frame(X)
    card = Scorecard(**params).fit(X, labels, sample_weight=w)
    assert card.points_exponent_ >= -1074
    for points in card.bin_points_:
        units = np.ldexp(points, -card.points_exponent_)
        np.testing.assert_array_equal(units, np.round(units))
        assert np.abs(units).max() < 2**52
    walk_card(card, X, labels, w, np.ones(N, dtype=bool))


# ---- the monitor ----


@pytest.fixture(scope="module")
def monitored():
    X, labels, _, _ = good()
    return Scorecard().fit(frame(X), labels)


def population(rows=None, **columns):
    X = frame(good()[0])
    if rows is not None:
        X = X.iloc[rows]
    return X.assign(**columns) if columns else X


LABELS = good()[1]


@dataclass
class Populations:
    id: str
    kwargs: dict  # fit's arguments beyond X_expected (the good frame unless given)
    expect: object  # Raises, or a check of the fitted monitor (or None)


def single_band(monitor):
    assert len(monitor.band_edges_) == 0 and monitor.psi_ == 0.0


def one_class_actual(monitor):
    # KS and AUC need both classes (NaN), the expected population's stay finite.
    assert all(math.isnan(v) for v in monitor.performance_["actual"].values())
    assert all(np.isfinite(v) for v in monitor.performance_["expected"].values())


def counts_positive_rows(n_expected, n_actual):
    def check(monitor):
        assert monitor.n_rows_ == (n_expected, n_actual)

    return check


POPULATIONS = [
    Populations("actual-nan-inf-extremes", dict(X_actual=probe(population())), None),
    Populations("actual-all-nan", dict(X_actual=population(a=np.nan, b=np.nan, c=np.nan)), None),
    Populations("actual-one-row", dict(X_actual=population([0])), counts_positive_rows(N, 1)),
    Populations(
        "both-one-row", dict(X_expected=population([0]), X_actual=population([0])), single_band
    ),
    Populations("actual-all-in-one-bin", dict(X_actual=population(a=5.0, b=5.0, c=5.0)), None),
    # Every expected row has one score: one band, holding every actual row too.
    Populations(
        "expected-all-in-one-bin",
        dict(X_expected=population(a=5.0, b=5.0, c=5.0)),
        single_band,
    ),
    Populations(
        "some-zero-weights",
        dict(sample_weight_actual=np.where(np.arange(N) % 3, 1.0, 0.0)),
        counts_positive_rows(N, 40),
    ),
    Populations("scalar-weight", dict(sample_weight_expected=3.0), None),
    Populations("numpy-actual", dict(X_actual=population().to_numpy()), None),
    Populations(
        "labels-one-class-in-actual",
        dict(y_expected=LABELS, y_actual=np.ones(N, dtype=np.int64)),
        one_class_actual,
    ),
    Populations("boolean-labels", dict(y_expected=LABELS > 0, y_actual=LABELS > 0), None),
    # ---- refused ----
    Populations(
        "column-missing-in-actual",
        dict(X_actual=population()[["a", "b"]]),
        Raises(
            ValueError,
            "X_actual: The feature names should match those that were passed during fit.\n"
            "Feature names seen at fit time, yet now missing:\n- c\n",
        ),
    ),
    Populations(
        "columns-in-another-order",
        dict(X_actual=population()[["c", "b", "a"]]),
        Raises(
            ValueError,
            "X_actual: The feature names should match those that were passed during fit.\n"
            "Feature names must be in the same order as they were in fit.\n",
        ),
    ),
    Populations(
        "actual-zero-rows",
        dict(X_actual=population([])),
        Raises(
            ValueError,
            "X_actual: Found array with 0 sample(s) (shape=(0, 3)) while a minimum of 1 is "
            "required by Scorecard.",
        ),
    ),
    Populations(
        "expected-strings-in-a-numeric-column",
        dict(X_expected=population(b="q")),
        Raises(
            ValueError, "X_expected: column 'b' was numeric in fit but holds non-numeric values"
        ),
    ),
    Populations(
        "labels-short",
        dict(y_expected=LABELS, y_actual=LABELS[:-1]),
        Raises(ValueError, f"y_actual has {N - 1} entries for {N} rows"),
    ),
    Populations(
        "labels-2d",
        dict(y_expected=np.c_[LABELS, LABELS], y_actual=LABELS),
        Raises(
            ValueError,
            f"y_expected: y should be a 1d array, got an array of shape ({N}, 2) instead.",
        ),
    ),
    Populations(
        "labels-of-one-population",
        dict(y_expected=LABELS),
        Raises(
            ValueError,
            "give the labels of both populations (y_expected and y_actual) or of neither",
        ),
    ),
    Populations(
        "labels-not-the-classes",
        dict(y_expected=LABELS, y_actual=np.where(LABELS > 0, "yes", "no")),
        Raises(
            ValueError,
            "y_actual holds labels that are not the scorecard's classes [0, 1]: "
            + repr(np.where(LABELS > 0, "yes", "no")[:5].tolist()),
        ),
    ),
    Populations(
        "labels-nan",
        dict(y_expected=np.where(np.arange(N) % 7, LABELS, np.nan), y_actual=LABELS),
        Raises(
            ValueError,
            "y_expected holds labels that are not the scorecard's classes [0, 1]: "
            "[nan, nan, nan, nan, nan]",
        ),
    ),
    Populations(
        "weights-short",
        dict(sample_weight_actual=np.ones(N - 1)),
        Raises(
            ValueError, f"sample_weight_actual: sample_weight.shape == ({N - 1},), expected ({N},)!"
        ),
    ),
    Populations(
        "weights-all-zero",
        dict(sample_weight_actual=np.zeros(N)),
        Raises(
            ValueError,
            "sample_weight_actual: Sample weights must contain at least one non-zero number.",
        ),
    ),
    Populations(
        "weights-negative",
        dict(sample_weight_expected=np.where(np.arange(N) % 2, 1.0, -1.0)),
        Raises(
            ValueError, "sample_weight_expected: Negative values in data passed to `sample_weight`."
        ),
    ),
    Populations(
        "weights-nan",
        dict(sample_weight_actual=np.full(N, np.nan)),
        Raises(ValueError, "sample_weight_actual: Input sample_weight contains NaN."),
    ),
    Populations(
        "weights-inf",
        dict(sample_weight_actual=np.full(N, np.inf)),
        Raises(
            ValueError,
            "sample_weight_actual: Input sample_weight contains infinity or a value too large "
            "for dtype('float64').",
        ),
    ),
    Populations(
        "weights-sum-beyond-float64",
        dict(sample_weight_actual=np.full(N, 1e308)),
        Raises(
            ValueError,
            "sample_weight_actual: sample_weight sums to more than float64 can hold (about "
            "1.8e308); divide the weights by a constant",
        ),
    ),
]


def monitor_values(monitor):
    """Everything a fitted monitor reports free of the weights' scale, for comparisons bit
    for bit (the chi-square counts weights as rows: it scales with them)."""
    return (
        monitor.psi_,
        monitor.csi_.tolist(),
        monitor.band_edges_.tolist(),
        monitor.performance_,
        monitor.psi_table().drop(columns=["expected_weight", "actual_weight"]),
        monitor.variable_table().drop(columns=["chi2", "p_value"], errors="ignore"),
    )


def assert_same_monitor(a, b):
    *head, psi_a, var_a = monitor_values(a)
    *head_b, psi_b, var_b = monitor_values(b)
    assert repr(head) == repr(head_b)  # NaN compares equal in its text
    pd.testing.assert_frame_equal(psi_a, psi_b, check_exact=True)
    pd.testing.assert_frame_equal(var_a, var_b, check_exact=True)


def walk_monitor(monitor):
    assert np.isfinite(monitor.psi_) and monitor.psi_ >= 0
    assert np.isfinite(monitor.csi_).all() and (monitor.csi_ >= 0).all()
    psi_table = monitor.psi_table()
    assert np.isfinite(psi_table.drop(columns="band").to_numpy(float)).all()
    np.testing.assert_allclose(psi_table["contribution"].iloc[-1], monitor.psi_, rtol=1e-12)
    np.testing.assert_allclose(psi_table[["expected_share", "actual_share"]].iloc[-1], 1.0)
    table = monitor.variable_table()
    for column in ("expected_share", "actual_share", "contribution", "csi"):
        assert np.isfinite(table[column].to_numpy(float)).all(), column
    if monitor.labelled_:
        assert np.isfinite(table["chi2"].to_numpy(float)).all()
    assert "Score PSI" in monitor.report()
    assert_same_monitor(pickle.loads(pickle.dumps(monitor)), monitor)


@pytest.mark.parametrize("case", POPULATIONS, ids=lambda c: c.id)
def test_monitor_populations(case, monitored):
    kwargs = dict(case.kwargs)
    X_expected = kwargs.pop("X_expected", population())
    X_actual = kwargs.pop("X_actual", population())
    monitor = ScorecardMonitor(monitored, n_bins=5)
    if isinstance(case.expect, Raises):
        with pytest.raises(case.expect.error) as info:
            monitor.fit(X_expected, X_actual, **kwargs)
        assert str(info.value) == case.expect.message
        assert fitted_attributes(monitor) == []
        # An earlier fit stays as it was.
        earlier = ScorecardMonitor(monitored, n_bins=5).fit(population(), population([0, 1, 2]))
        before = copy.deepcopy(earlier)
        with pytest.raises(case.expect.error):
            earlier.fit(X_expected, X_actual, **kwargs)
        assert_same_monitor(earlier, before)
        return
    monitor.fit(X_expected, X_actual, **kwargs)
    walk_monitor(monitor)
    if case.expect is not None:
        case.expect(monitor)


def labelled_fit(card, X_expected, X_actual, w_expected=None, w_actual=None):
    labels = good()[1]
    return ScorecardMonitor(card, n_bins=5).fit(
        X_expected,
        X_actual,
        labels[: len(X_expected)],
        labels[: len(X_actual)],
        w_expected,
        w_actual,
    )


@pytest.mark.parametrize("exponent", [-1000, -140, 200, 1000])
def test_monitor_is_free_of_the_weights_scale(monitored, exponent):
    """Weights times a power of two leave every share, index, rate and statistic as they
    were, bit for bit (the band weights scale exactly); before, tiny weights smoothed empty
    cells by 0 and huge ones overflowed the chi-square."""
    w = good()[3]
    X_actual = population(np.arange(40))
    reference = labelled_fit(monitored, population(), X_actual, w, w[:40])
    scaled = labelled_fit(
        monitored, population(), X_actual, np.ldexp(w, exponent), np.ldexp(w[:40], exponent)
    )
    assert_same_monitor(scaled, reference)
    for got, want in zip(scaled.band_weights_, reference.band_weights_):
        np.testing.assert_array_equal(got, np.ldexp(want, exponent))
    # The chi-square, of degree 1 in the weights, scales exactly and stays finite.
    chi2 = scaled.variable_table()["chi2"].to_numpy(float)
    np.testing.assert_array_equal(
        chi2, np.ldexp(reference.variable_table()["chi2"].to_numpy(float), exponent)
    )
    walk_monitor(scaled)


@pytest.mark.parametrize("weight", [2.0**-1074, 2.0**-1000, 1e-300, 1e300, 2.0**1000])
def test_monitor_equal_weights_are_no_weights(monitored, weight):
    """Equal weights, at the ends of float64, compare as unweighted rows: exactly for a
    power of two (every sum scales exactly), to rounding for others."""
    X_actual = population(np.arange(40))
    reference = labelled_fit(monitored, population(), X_actual)
    equal = labelled_fit(monitored, population(), X_actual, np.full(N, weight), np.full(40, weight))
    if math.frexp(weight)[0] == 0.5:
        assert_same_monitor(equal, reference)
    else:
        np.testing.assert_allclose(equal.psi_, reference.psi_, rtol=1e-12)
        np.testing.assert_allclose(equal.csi_, reference.csi_, rtol=1e-12)
        np.testing.assert_array_equal(equal.band_edges_, reference.band_edges_)
    walk_monitor(equal)


def test_monitor_rows_of_weight_zero_are_rows_left_out(monitored):
    """A row of weight 0 is no part of its population: not in the average row weight of the
    smoothing, not as the largest expected score."""
    w = good()[3]
    points = monitored.points(population())
    # The highest-scoring expected row and every third actual row weigh 0.
    zero_e = np.arange(N) == np.argmax(points)
    zero_a = np.arange(N) % 3 == 0
    weighted = labelled_fit(
        monitored, population(), population(), np.where(zero_e, 0.0, w), np.where(zero_a, 0.0, w)
    )
    labels = good()[1]
    left_out = ScorecardMonitor(monitored, n_bins=5).fit(
        population(np.flatnonzero(~zero_e)),
        population(np.flatnonzero(~zero_a)),
        labels[~zero_e],
        labels[~zero_a],
        w[~zero_e],
        w[~zero_a],
    )
    assert_same_monitor(weighted, left_out)
    assert weighted.n_rows_ == (N - 1, N - zero_a.sum())


def test_monitor_clone_pickle_repr_and_params(monitored):
    monitor = ScorecardMonitor(monitored, n_bins=4)
    assert repr(monitor) == "ScorecardMonitor(n_bins=4, scorecard=Scorecard())"
    params = monitor.get_params(deep=False)
    assert params == {"scorecard": monitored, "n_bins": 4}
    assert monitor.get_params()["scorecard__pdo"] == 20
    # A clone watches the same fitted scorecard (a copy of it would be unfitted), unfitted.
    twin = clone(monitor)
    assert twin is not monitor and twin.scorecard is monitored and twin.n_bins == 4
    assert fitted_attributes(twin) == []
    assert twin.set_params(n_bins=7).n_bins == 7 and monitor.n_bins == 4
    X_actual = population(np.arange(30))
    fitted = clone(monitor).fit(population(), X_actual)
    assert fitted_attributes(clone(fitted)) == []
    assert_same_monitor(fitted, ScorecardMonitor(monitored, n_bins=4).fit(population(), X_actual))
    again = pickle.loads(pickle.dumps(fitted))
    assert_same_monitor(again, fitted)
    assert again.report() == fitted.report()
    assert repr(again) == repr(fitted)


# ---- JSON documents of a Scorecard ----


def document():
    X, labels, _, _ = good()
    X = frame(X).assign(b=np.resize(["u", "v", "w"], N))
    card = Scorecard(TreeBinner(max_leaf_nodes=3, special_values={"a": [-999]}))
    return card.fit(X, labels), X


@pytest.mark.parametrize("name, make, expect", DOCUMENTS, ids=[d[0] for d in DOCUMENTS])
def test_json_loader_refuses(name, make, expect):
    if name == "another-estimators":
        text = TreeBinner().fit(frame(good()[0]), good()[1]).to_json()
        expect = Raises(
            ValueError,
            "$.format: expected 'discretizers_sklearn.Scorecard', got "
            "'discretizers_sklearn.TreeBinner'",
        )
    else:
        text = make(Scorecard) if name not in ("truncated",) else document()[0].to_json()[:50]
    expect = expect(Scorecard) if callable(expect) else expect
    with pytest.raises(expect.error) as info:
        Scorecard.from_json(text)
    if expect.message is not None:
        assert str(info.value) == expect.message
    else:
        assert info.match(expect.match)


def leaves(node, path=()):
    """Every path into a parsed document."""
    if path:
        yield path
    if isinstance(node, dict):
        for key, value in node.items():
            yield from leaves(value, path + (key,))
    elif isinstance(node, list):
        for i, value in enumerate(node):
            yield from leaves(value, path + (i,))


HOSTILE_VALUES = [None, "x", "nan", "-inf", -1, 0, 1.5, 2**70, -(2**70), 1e308, [], {}, [1], True]


def edits(doc, section):
    for path in leaves(doc[section], (section,)):
        here = doc
        for key in path[:-1]:
            here = here[key]
        old = here[path[-1]]
        for value in HOSTILE_VALUES:
            if type(value) is type(old) and value == old:
                continue  # no edit
            yield path, repr(value), set_in(list(path), value)
        if old is not None:  # an absent optional value reads as null: no edit
            yield path, "deleted", delete(list(path))


@pytest.mark.parametrize("section", ["params", "estimator", "points_exponent", "points"])
def test_every_edit_of_the_cards_own_fields_is_refused(section):
    """The card's own fields (beside its binner's document) are all checked: the points are
    derived again from the coefficients and the scaling, so any change of a value, a type or
    a length is refused with a ValueError naming the JSON path."""
    card, _ = document()
    original = json.loads(card.to_json())
    n = 0
    for path, value, edit in edits(original, section):
        doc = copy.deepcopy(original)
        edit(doc)
        with pytest.raises(ValueError) as info:
            Scorecard.from_json(json.dumps(doc))
        assert str(info.value).startswith("$"), (path, value, str(info.value))
        n += 1
    assert n > 0


def test_edits_of_the_binners_document_are_refused_or_score():
    """The binner's document, edited anywhere: refused with a ValueError, or a card that
    loads into one that scores (finite points on the training rows and on rows of NaN,
    infinities and extremes) and saves the same document again."""
    card, X = document()
    original = json.loads(card.to_json())
    accepted = 0
    for path, value, edit in edits(original, "binner"):
        doc = copy.deepcopy(original)
        edit(doc)
        try:
            loaded = Scorecard.from_json(json.dumps(doc))
        except ValueError:
            continue
        accepted += 1
        names = loaded.feature_names_in_.tolist() if hasattr(loaded, "feature_names_in_") else None
        rows = X if names == X.columns.tolist() else X.set_axis(names, axis=1) if names else None
        if rows is None:
            rows = X.to_numpy()
        for values in (loaded.points(rows), loaded.predict_proba(rows)):
            assert np.isfinite(values).all(), (path, value)
        if isinstance(rows, pd.DataFrame):
            assert np.isfinite(loaded.points(probe(rows))).all(), (path, value)
        assert Scorecard.from_json(loaded.to_json()).to_json() == loaded.to_json()
    assert accepted > 0  # settings without effect on the scores, at least
