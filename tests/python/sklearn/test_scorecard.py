"""Scorecard: the scaling identities, scores that are the exact sums of their bins' points,
rounding, min-max bounds attained over every combination of bins, reason codes against a
brute force, the model against the binner + linear model it is made of, JSON and pickle
round trips, set_output, scikit-learn's estimator checks and hostile inputs."""

import itertools
import json
import math
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.datasets import load_breast_cancer
from sklearn.linear_model import LogisticRegression
from sklearn.tree import DecisionTreeClassifier
from sklearn.utils.estimator_checks import parametrize_with_checks

from discretizers_sklearn import Scorecard, TreeBinner
from discretizers_sklearn._encoding import unit_bins
from discretizers_sklearn._scorecard import _event_class, default_binner
from discretizers_sklearn._stats import woe_table
from json_edits import delete, set_in


@pytest.fixture(scope="module")
def cancer():
    X, y = load_breast_cancer(return_X_y=True, as_frame=True)
    return X, y


def mixed_frame(n=600, seed=0):
    """A credit-like table: two numeric columns (one with a special value and NaN), a string
    column with a missing value, labels "good" / "bad"."""
    rng = np.random.default_rng(seed)
    income = rng.lognormal(10, 0.5, n)
    months = rng.integers(0, 120, n).astype(float)
    months[rng.random(n) < 0.05] = -1.0  # special: no history
    months[rng.random(n) < 0.05] = np.nan
    job = rng.choice(["clerk", "owner", "retired", "none"], n).astype(object)
    job[rng.random(n) < 0.05] = None
    risk = -0.5 * (np.log(income) - 10) - months / 60 + (job == "none") + rng.normal(0, 1, n)
    X = pd.DataFrame({"income": income, "months": months, "job": job})
    y = np.where(risk > 0, "bad", "good")
    return X, y


MIXED_BINNER = TreeBinner(max_leaf_nodes=5, special_values={"months": [-1]}, pos_label="bad")

SCALINGS = [
    dict(),
    dict(base_points=500, base_odds=20, pdo=50),
    dict(rounding=True),
    dict(scaling="min_max", min_points=300, max_points=850),
    dict(scaling="min_max", min_points=300, max_points=850, rounding=True),
    dict(scaling="min_max", min_points=-0.75, max_points=100.5),
]


def unit_points(card):
    return [np.ldexp(p, -card.points_exponent_) for p in card.bin_points_]


@pytest.mark.parametrize(
    "params",
    [
        dict(),
        dict(base_points=500, base_odds=20, pdo=50),
        dict(base_points=0, base_odds=0.5, pdo=1),
    ],
)
def test_pdo_odds_scaling_identities(cancer, params):
    X, y = cancer
    card = Scorecard(**params).fit(X, y)
    base_points = params.get("base_points", 600)
    base_odds = params.get("base_odds", 50)
    pdo = params.get("pdo", 20)
    # Odds of non-event to event, from the model's log-odds of the event (classes_[1]).
    log_odds = -card.decision_function(X)
    expected = base_points + pdo * (log_odds - math.log(base_odds)) / math.log(2)
    score = card.points(X)
    np.testing.assert_allclose(score, expected, rtol=0, atol=1e-9 * max(1.0, abs(base_points)))
    # Doubling the odds adds pdo: every pair of rows, through the same identity.
    i, j = np.argmin(log_odds), np.argmax(log_odds)
    np.testing.assert_allclose(
        score[j] - score[i], pdo * (log_odds[j] - log_odds[i]) / math.log(2), rtol=1e-9
    )
    # A row whose odds are base_odds scores base_points: the intercept moved to put row 0
    # exactly there.
    at_base = Scorecard(**params).fit(X, y)
    model = at_base.estimator_
    model.intercept_ = (
        model.intercept_ - at_base.decision_function(X.iloc[:1]) - math.log(base_odds)
    )
    at_base._set_fitted(at_base.binner_, model)
    np.testing.assert_allclose(at_base.points(X.iloc[:1]), [base_points], rtol=0, atol=1e-9)


@pytest.mark.parametrize("params", SCALINGS)
@pytest.mark.parametrize("data", ["cancer", "mixed"])
def test_score_is_the_exact_sum_of_the_bins_points(cancer, params, data):
    if data == "cancer":
        X, y = cancer
        card = Scorecard(**params).fit(X, y)
    else:
        X, y = mixed_frame()
        card = Scorecard(MIXED_BINNER, **params).fit(X, y)
    score, parts = card.points(X), card.transform(X)
    assert parts.shape == (len(X), len(card.binner_.units_))
    # Equal bit for bit whatever the order of the additions.
    np.testing.assert_array_equal(score, parts.sum(axis=1))
    np.testing.assert_array_equal(score, [math.fsum(row) for row in parts])
    np.testing.assert_array_equal(score, [sum(reversed(row.tolist())) for row in parts])
    # Every point value is a whole number of units 2**e.
    for units in unit_points(card):
        np.testing.assert_array_equal(units, np.round(units))
    # Each row's points are its bins' points.
    bins = unit_bins(card.binner_, card.binner_._read_X(X, reset=False))
    for u, points in enumerate(card.bin_points_):
        np.testing.assert_array_equal(parts[:, u], points[bins[:, u]])


@pytest.mark.parametrize(
    "scaling", [dict(), dict(scaling="min_max", min_points=0, max_points=1000)]
)
def test_rounding_gives_whole_points_near_the_unrounded_ones(cancer, scaling):
    X, y = cancer
    exact = Scorecard(**scaling).fit(X, y)
    whole = Scorecard(rounding=True, **scaling).fit(X, y)
    assert whole.points_exponent_ >= 0
    for a, b in zip(exact.bin_points_, whole.bin_points_):
        np.testing.assert_array_equal(b, np.round(b))
        # Rounding, and under min_max the one-point moves of the extreme bins.
        assert np.abs(a - b).max() <= (0.5 if not scaling else 1.5)
    np.testing.assert_array_equal(whole.points(X), np.round(whole.points(X)))


@pytest.mark.parametrize(
    "bounds, rounding",
    [
        ((300, 850), False),
        ((300, 850), True),
        ((-0.75, 100.5), False),
        ((0, 1), False),
        ((0, 1), True),
    ],
)
def test_min_max_bounds_are_attained_over_every_combination_of_bins(bounds, rounding):
    X, y = mixed_frame()
    card = Scorecard(
        MIXED_BINNER,
        scaling="min_max",
        min_points=bounds[0],
        max_points=bounds[1],
        rounding=rounding,
    ).fit(X, y)
    # Brute force: the score of every combination of one bin per variable.
    scores = [sum(combo) for combo in itertools.product(*card.bin_points_)]
    assert min(scores) == bounds[0] and max(scores) == bounds[1]
    assert ((card.points(X) >= bounds[0]) & (card.points(X) <= bounds[1])).all()
    # Each variable's lowest bin holds its share of the lower bound (the first variable
    # absorbs the rounding).
    if not rounding:
        for points in card.bin_points_[1:]:
            assert points.min() == pytest.approx(bounds[0] / 3, abs=1e-9)


@pytest.mark.parametrize(
    "params, message",
    [
        (dict(scaling="min_max"), "needs min_points and max_points"),
        (dict(scaling="min_max", min_points=5, max_points=5), "must be below"),
        (dict(scaling="min_max", min_points=0, max_points=10.5, rounding=True), "whole numbers"),
        (dict(scaling="min_max", min_points=0.1, max_points=10), "binary digits"),
        (dict(min_points=0, max_points=10), 'belong to scaling="min_max"'),
        (dict(base_points=math.inf), "base_points"),
        (dict(scaling="min_max", min_points=0, max_points=math.nan), "max_points"),
        (dict(pdo=0), "pdo"),
        (dict(base_odds=-1), "base_odds"),
        (dict(scaling="linear"), "scaling"),
    ],
)
def test_bad_scaling_parameters_are_refused_and_leave_nothing_fitted(cancer, params, message):
    X, y = cancer
    card = Scorecard(**params)
    with pytest.raises(ValueError, match=message):
        card.fit(X, y)
    assert not [name for name in vars(card) if name.endswith("_")]


def brute_force_reasons(parts, best, names, n):
    rows = []
    for row in parts:
        below = [(best[u] - row[u], names[u], u) for u in range(len(names)) if best[u] - row[u] > 0]
        below.sort(key=lambda t: (-t[0], t[1], t[2]))
        picked = [names[u] for _, _, u in below[:n]]
        rows.append(picked + [None] * (n - len(picked)))
    return rows


@pytest.mark.parametrize("n", [1, 3, 10])
@pytest.mark.parametrize(
    "params", [dict(), dict(scaling="min_max", min_points=0, max_points=30, rounding=True)]
)
def test_reason_codes_match_a_brute_force(cancer, n, params):
    X, y = cancer
    # Whole points on a narrow range make many equal shortfalls: the ties by name count.
    card = Scorecard(**params).fit(X, y)
    parts = card.transform(X)
    best = [p.max() for p in card.bin_points_]
    names = list(card.get_feature_names_out())
    got = card.reasons(X, n=n)
    assert list(got.columns) == [f"reason_{k + 1}" for k in range(n)]
    assert got.index.equals(X.index)
    expected = brute_force_reasons(parts, best, names, n)
    assert got.to_numpy().tolist() == expected
    if params:
        ties = sum(len(set(row)) < len(row) for row in (parts - best))
        assert ties > 0  # the fixture does exercise ties


def test_reasons_name_no_variable_at_its_best_and_refuse_bad_n():
    X, y = mixed_frame()
    card = Scorecard(MIXED_BINNER).fit(X, y)
    parts = card.transform(X)
    best = np.array([p.max() for p in card.bin_points_])
    at_best = np.flatnonzero((parts == best).all(axis=1))
    got = card.reasons(X, n=3)
    for i in at_best:
        assert got.iloc[i].isna().all()
    for bad in (0, -1, 1.5, True):
        with pytest.raises(ValueError, match="n must be a positive integer"):
            card.reasons(X, n=bad)


def test_predictions_are_the_binner_and_the_linear_model_it_is_made_of():
    X, y = mixed_frame()
    w = np.random.default_rng(1).uniform(0.5, 2.0, len(y))
    card = Scorecard(MIXED_BINNER, LogisticRegression(C=0.3, max_iter=500)).fit(
        X, y, sample_weight=w
    )
    binner = TreeBinner(
        max_leaf_nodes=5, special_values={"months": [-1]}, pos_label="bad", encode="woe"
    ).fit(X, y, sample_weight=w)
    assert binner.to_json() == card.binner_.to_json()
    model = LogisticRegression(C=0.3, max_iter=500).fit(binner.transform(X), y, sample_weight=w)
    # Rows with a category the fit never saw: the binner encodes them as neutral.
    X = pd.concat([X, X.iloc[:20].assign(job="astronaut")], ignore_index=True)
    woe = binner.transform(X)
    np.testing.assert_array_equal(card.predict_proba(X), model.predict_proba(woe))
    np.testing.assert_array_equal(card.decision_function(X), model.decision_function(woe))
    np.testing.assert_array_equal(card.predict(X), model.predict(woe))
    assert card.classes_.tolist() == ["bad", "good"] and _event_class(card.binner_) == "bad"
    # The model's log-odds are those of "good" (its classes_[1]); the card's, of the event.
    np.testing.assert_array_equal(card.coef_, -model.coef_[0])
    assert card.intercept_ == -model.intercept_[0]
    # The user's binner is cloned, never fitted in place.
    assert not hasattr(MIXED_BINNER, "units_")


def test_table_lists_every_bin_with_its_points():
    X, y = mixed_frame()
    card = Scorecard(MIXED_BINNER).fit(X, y)
    table = card.table()
    assert list(table.columns) == [
        "variable",
        "bin",
        "count",
        "event_rate",
        "woe",
        "coefficient",
        "points",
    ]
    for u, name in enumerate(card.get_feature_names_out()):
        rows = table[table["variable"] == name]
        n_bins = len(card.bin_points_[u])
        np.testing.assert_array_equal(rows["points"][:n_bins], card.bin_points_[u])
        np.testing.assert_array_equal(rows["woe"][:n_bins], card.binner_.bin_woe_[u])
        np.testing.assert_array_equal(rows["count"][:n_bins], card.binner_.bin_counts_[u])
        assert (rows["coefficient"] == card.coef_[u]).all()
        # The event rate of each bin: the share of "bad" among its training rows.
        bins = unit_bins(card.binner_, card.binner_._read_X(X, reset=False))[:, u]
        rates = [
            np.mean(y[bins == k] == "bad") if (bins == k).any() else np.nan for k in range(n_bins)
        ]
        np.testing.assert_allclose(rows["event_rate"][:n_bins], rates)
    # The categorical column's unseen categories: WoE 0, their own points.
    job = table[table["variable"] == "job"]
    assert len(job) == len(card.bin_points_[2]) + 1 and job["bin"].iloc[-1] == "Unseen"
    assert job["woe"].iloc[-1] == 0 and job["points"].iloc[-1] == card.unseen_points_[2]
    assert card.unseen_points_[:2] == [None, None]
    assert table[table["variable"] == "months"]["bin"].tolist()[-2:] == ["Special", "Missing"]
    assert table["count"].sum() == 3 * len(X)


@pytest.mark.parametrize("params", SCALINGS[:4])
@pytest.mark.parametrize("labels", ["str", "int8", "bool", "object"])
def test_json_round_trip_keeps_every_result(params, labels):
    X, y = mixed_frame()
    binner = MIXED_BINNER
    if labels == "object":
        y = y.astype(object)
    elif labels != "str":  # 1 and True: the event class of 0/1 and boolean labels
        y = (y == "bad").astype(labels)
        binner = clone(MIXED_BINNER).set_params(pos_label=None)
    card = Scorecard(binner, **params).fit(X, y)
    text = card.to_json()
    back = Scorecard.from_json(text)
    assert back.to_json() == text
    X = pd.concat([X, X.iloc[:5].assign(job="astronaut")], ignore_index=True)  # unseen
    for method in ("points", "transform", "predict_proba", "decision_function", "predict"):
        np.testing.assert_array_equal(getattr(back, method)(X), getattr(card, method)(X))
    pd.testing.assert_frame_equal(back.reasons(X, n=2), card.reasons(X, n=2))
    assert back.to_sql("t", reasons=2) == card.to_sql("t", reasons=2)
    assert back.classes_.dtype == card.classes_.dtype
    assert back.classes_.tolist() == card.classes_.tolist()
    doc = json.loads(text)
    assert doc["format"] == "discretizers_sklearn.Scorecard" and doc["version"] == 1


@pytest.mark.parametrize(
    "corrupt, message",
    [
        (set_in(["version"], 2), r"\$.version: version 2"),
        (set_in(["format"], "discretizers_sklearn.TreeBinner"), r"\$.format"),
        (set_in(["points", 0, 0], 1.5), r"\$.points\[0\]\[0\]: expected an integer"),
        (set_in(["points", 0, 0], 12345), r"\$.points: the points are not those"),
        (delete(["points", 1]), r"\$.points: expected 3 entries"),
        (set_in(["points_exponent"], "0"), r"\$.points_exponent: expected an integer"),
        (set_in(["estimator", "coef", 0], "nan"), r"\$.estimator.coef\[0\]: NaN"),
        (delete(["estimator", "coef", 0]), r"\$.estimator.coef: expected 3 entries"),
        (
            set_in(["estimator", "classes", "values", 0], ["str", "ugly"]),
            r"\$.estimator.classes.values: the classes must be distinct and in sorted order",
        ),
        (
            set_in(["estimator", "classes", "values"], [["str", "a"], ["str", "b"]]),
            r"\$.estimator.classes: the classes must be the binner's",
        ),
        (delete(["estimator", "classes", "width"]), r"\$.estimator.classes: missing key 'width'"),
        (set_in(["params", "pdo"], -1), r"\$.params:"),
        (set_in(["params", "extra"], 1), r"\$.params: unknown key 'extra'"),
        (set_in(["binner", "units", 0, "counts"], []), r"\$.binner: \$.units\[0\].counts"),
        (set_in(["binner", "params", "encode"], "ordinal"), r"\$.binner: the binner must"),
        (set_in(["surprise"], 1), "unknown key 'surprise'"),
    ],
)
def test_corrupted_documents_raise_value_error_naming_the_problem(corrupt, message):
    X, y = mixed_frame()
    doc = json.loads(Scorecard(MIXED_BINNER).fit(X, y).to_json())
    corrupt(doc)
    with pytest.raises(ValueError, match=message):
        Scorecard.from_json(json.dumps(doc))


def test_pickle_round_trip(cancer):
    X, y = cancer
    card = Scorecard(rounding=True).fit(X, y)
    back = pickle.loads(pickle.dumps(card))
    np.testing.assert_array_equal(back.points(X), card.points(X))
    np.testing.assert_array_equal(back.predict_proba(X), card.predict_proba(X))
    assert back.to_json() == card.to_json()


@pytest.mark.parametrize("container", ["pandas", "polars"])
def test_set_output_names_the_variables(container):
    pytest.importorskip(container)
    X, y = mixed_frame()
    card = Scorecard(MIXED_BINNER).fit(X, y).set_output(transform=container)
    out = card.transform(X)
    assert list(out.columns) == ["income", "months", "job"]
    np.testing.assert_array_equal(
        np.asarray(out), card.set_output(transform="default").transform(X)
    )


@pytest.mark.parametrize(
    "y_bad, error, message",
    [
        (np.repeat([0, 1, 2], 200), ValueError, "Only binary classification is supported"),
        (np.zeros(600), ValueError, "1 class"),
        (np.linspace(0, 1, 600), ValueError, "Unknown label type"),
        (None, ValueError, "requires y"),
        (np.array(["bad", "good"] * 2 + ["bad"]), ValueError, "inconsistent numbers of samples"),
    ],
)
def test_bad_targets_raise_and_leave_nothing_fitted(y_bad, error, message):
    X, _ = mixed_frame()
    card = Scorecard(MIXED_BINNER)
    with pytest.raises(error, match=message):
        card.fit(X, y_bad)
    assert not [name for name in vars(card) if name.endswith("_")]


@pytest.mark.parametrize(
    "estimator, message",
    [
        (DecisionTreeClassifier(max_depth=2), "must be a linear binary classifier"),
        ("not an estimator", "estimator"),
    ],
)
def test_estimators_that_are_not_linear_are_refused(estimator, message):
    X, y = mixed_frame()
    card = Scorecard(MIXED_BINNER, estimator)
    with pytest.raises((ValueError, TypeError), match=message):
        card.fit(X, y)
    assert not [name for name in vars(card) if name.endswith("_")]


def test_a_failed_refit_keeps_the_previous_fit():
    X, y = mixed_frame()
    card = Scorecard(MIXED_BINNER).fit(X, y)
    before = card.to_json()
    with pytest.raises(ValueError):
        card.fit(X, np.repeat([0, 1, 2], 200))
    assert card.to_json() == before


def test_scoring_refuses_other_columns_and_reports_unfitted(cancer):
    X, y = cancer
    card = Scorecard()
    with pytest.raises(Exception, match="not fitted"):
        card.points(X)
    card.fit(X, y)
    with (
        pytest.raises(ValueError, match="features"),
        pytest.warns(UserWarning, match="X does not have valid feature names"),
    ):
        card.points(X.to_numpy()[:, :5])
    with pytest.raises(ValueError, match="feature names"):
        card.points(X.rename(columns={"mean radius": "other"}))


# Two rules of the card, each shown by a test below:
# - Labels other than 0/1, -1/1 and booleans name no event class: fit refuses them until the
#   binner is given TreeBinner(pos_label=...). The checks below fit labels 1/2; given the
#   event class they pass (test_label_checks_pass_once_the_event_class_is_named).
#   check_classifiers_classes fits string labels and -1/1 labels in one check: no single
#   pos_label names the event of both.
# - The binner smooths each WoE cell by half the average row weight of the rows of positive
#   weight: a row of weight 2 and two rows of weight 1 weigh the same but differ in rows, so
#   a bin of one class gets another WoE. The bins and the linear model on equal WoE are
#   equal (test_weight_equivalence_fails_by_the_smoothing_alone).
NEEDS_POS_LABEL = "labels 1/2 name no event class: fit asks for TreeBinner(pos_label=...)"
LABEL_CHECKS = (
    "check_estimators_dtypes",
    "check_sample_weights_pandas_series",
    "check_sample_weights_not_an_array",
    "check_sample_weights_shape",
    "check_sample_weights_not_overwritten",
    "check_classifier_data_not_an_array",
)
EXPECTED_FAILURES = {
    "check_sample_weight_equivalence_on_dense_data": "WoE smoothing by half the average row "
    "weight: integer weights are not repeated rows",
    "check_classifiers_classes": "string labels and -1/1 labels in one check: no single "
    "pos_label names the event class of both",
    **{name: NEEDS_POS_LABEL for name in LABEL_CHECKS},
}


@pytest.mark.parametrize("name", LABEL_CHECKS)
def test_label_checks_pass_once_the_event_class_is_named(name):
    from sklearn.utils import estimator_checks

    binner = clone(default_binner()).set_params(pos_label=2)
    getattr(estimator_checks, name)("Scorecard", Scorecard(binner))


def test_weight_equivalence_fails_by_the_smoothing_alone():
    """scikit-learn's weight equivalence check, taken apart: weighted and repeated rows give
    the same bins and class weights, and a linear model on the same WoE gives the same
    probabilities; the WoE differ only by the smoothing, whose average row weight counts
    rows: the weighted fit's class weights smoothed with the repeated fit's row count give
    the repeated fit's WoE."""
    # The check's data: three classes drawn, made binary as it does for a binary classifier.
    rng = np.random.RandomState(42)
    X = rng.rand(15, 30)
    y = rng.randint(0, 3, size=15)
    sw = rng.randint(0, 5, size=15)
    y = np.where(y == y[0], y, y[0] + 1)
    repeated = Scorecard().fit(X.repeat(sw, axis=0), y.repeat(sw))
    weighted = Scorecard().fit(X, y, sample_weight=sw)
    a, b = repeated.binner_, weighted.binner_
    assert a.to_json() != b.to_json()
    for u in range(len(a.units_)):
        np.testing.assert_array_equal(a.thresholds_[u], b.thresholds_[u])
        np.testing.assert_array_equal(a.bin_class_weights_[u], b.bin_class_weights_[u])
        e = int(np.flatnonzero(b.classes_ == b.pos_label_)[0])
        cw = np.asarray(b.bin_class_weights_[u])
        woe = woe_table(cw[:, e], cw[:, 1 - e], sw.sum())[2]
        woe[cw.sum(axis=1) == 0] = 0.0  # neutral_empty
        np.testing.assert_allclose(woe, a.bin_woe_[u], rtol=1e-12, atol=1e-12)
    woe = a.transform(X)
    model = LogisticRegression(max_iter=1000)
    np.testing.assert_allclose(
        clone(model).fit(a.transform(X.repeat(sw, axis=0)), y.repeat(sw)).predict_proba(woe),
        clone(model).fit(a.transform(X), y, sample_weight=sw).predict_proba(woe),
        rtol=1e-6,
        atol=1e-9,
    )
    assert not np.allclose(repeated.predict_proba(X), weighted.predict_proba(X), rtol=1e-7)


def test_ambiguous_labels_are_refused_until_the_binner_names_the_event():
    X, y = mixed_frame()
    card = Scorecard(TreeBinner(max_leaf_nodes=4))
    with pytest.raises(ValueError, match=r"Scorecard\(TreeBinner\(pos_label=\.\.\.\)\)"):
        card.fit(X, y)
    assert not [name for name in vars(card) if name.endswith("_")]
    for event in ("bad", "good"):
        card = Scorecard(TreeBinner(max_leaf_nodes=4, pos_label=event)).fit(X, y)
        # A higher score is a lower risk of the event.
        assert np.corrcoef(card.points(X), y == event)[0, 1] < -0.3


@parametrize_with_checks([Scorecard()], expected_failed_checks=lambda est: EXPECTED_FAILURES)
def test_sklearn_compatible_estimator(estimator, check):
    check(estimator)


@pytest.mark.parametrize(
    "column, error, message",
    [
        (pd.to_datetime(np.arange(600), unit="D"), TypeError, "datetime64"),
        (np.array([1.0, "a"] * 300, dtype=object), TypeError, "numbers mixed with strings"),
        (np.full(600, np.inf), None, None),
        (np.full(600, np.nan), None, None),
    ],
)
def test_hostile_columns_raise_clearly_or_score(column, error, message):
    """A column the binner refuses fails the fit with its message and leaves nothing fitted;
    a column without a finite value is scored by its Missing bin alone."""
    X, y = mixed_frame()
    X["odd"] = column
    card = Scorecard(MIXED_BINNER)
    if error is not None:
        with pytest.raises(error, match=message):
            card.fit(X, y)
        assert not [name for name in vars(card) if name.endswith("_")]
        return
    card.fit(X, y)
    odd = list(card.get_feature_names_out()).index("odd")
    missing = card.bin_points_[odd][-1]
    np.testing.assert_array_equal(card.transform(X)[:, odd], missing)
    np.testing.assert_array_equal(card.points(X), card.transform(X).sum(axis=1))
