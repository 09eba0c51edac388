"""The Scorecard's linear fit: the default logistic regression's Newton solver against
scikit-learn's solver run to a tight tolerance, rows folded into their distinct (WoE row,
label) pairs against a brute-force grouping and against the unfolded fit, the column-major
WoE columns against transform's, and Scorecards saved by earlier versions."""

import importlib.util
import json
import pickle
from pathlib import Path

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

from discretizers_sklearn import Scorecard, TreeBinner, _linear_fit
from discretizers_sklearn._encoding import encoded_by_column, transform_columns
from discretizers_sklearn._selection import selected_view

SAVED = Path(__file__).parent / "fixtures" / "scorecard"


def exact_logistic(X, y, w, C):
    """scikit-learn's Newton-Cholesky solver run far past its default tolerance."""
    model = LogisticRegression(C=C, solver="newton-cholesky", tol=1e-12, max_iter=200)
    model.fit(X, y, sample_weight=w)
    return model.coef_[0], model.intercept_[0]


def linear_problem(n, p, seed, scale=1.0, weighted=True):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, p)) * rng.uniform(0.01, 2.0, size=p)
    beta = scale * rng.normal(size=p)
    y = (rng.random(n) < 1 / (1 + np.exp(-(X @ beta - 0.7)))).astype(float)
    w = rng.uniform(0.2, 3.0, size=n) if weighted else np.ones(n)
    return X, y, w


@pytest.mark.parametrize(
    "n, p, seed, scale, C, weighted",
    [
        (500, 3, 0, 1.0, 1.0, True),
        (2000, 8, 1, 4.0, 1.0, False),  # steep: the line search works from the start
        (3000, 5, 2, 1.0, 0.01, True),  # a penalty that matters
        (70000, 6, 3, 1.0, 1.0, True),  # a start from a subsample first
    ],
)
def test_newton_solver_finds_the_regularised_logistic_optimum(n, p, seed, scale, C, weighted):
    X, y, w = linear_problem(n, p, seed, scale, weighted)
    coef, intercept, n_iter = _linear_fit.logistic_newton(np.asfortranarray(X), y, w, C=C)
    expected_coef, expected_intercept = exact_logistic(X, y, w, C)
    np.testing.assert_allclose(coef, expected_coef, rtol=0, atol=1e-7)
    assert abs(intercept - expected_intercept) < 1e-7
    assert 1 <= n_iter < 30


def woe_like_problem(n, seed):
    """Columns of few values, as WoE columns are: strong ones, and weak ones whose rare value
    holds a few rows (their coefficients move far between a subsample and every row)."""
    rng = np.random.default_rng(seed)
    strong = [rng.normal(0, 0.5, 12)[rng.integers(0, 12, n)] for _ in range(4)]
    weak = [np.where(rng.random(n) < 0.002, rng.normal(0, 0.4), 0.003) for _ in range(4)]
    X = np.column_stack(strong + weak)
    eta = X @ np.append(np.full(4, -1.2), np.full(4, -0.5)) - 1.0
    y = (rng.random(n) < 1 / (1 + np.exp(-eta))).astype(float)
    return X, y, np.ones(n)


def newton_step(X, y, w, C, coef, intercept):
    """The exact Newton step of the penalised weighted log-loss at (coef, intercept)."""
    Z = np.column_stack([X, np.ones(len(y))])
    theta = np.append(coef, intercept)
    penalty = np.append(np.full(X.shape[1], 1.0 / C), 0.0)
    prob = 1 / (1 + np.exp(-(Z @ theta)))
    grad = Z.T @ (w * (prob - y)) + penalty * theta
    hess = (Z * (w * prob * (1 - prob))[:, None]).T @ Z + np.diag(penalty)
    return np.linalg.solve(hess, grad)


@pytest.mark.parametrize(
    "problem",
    [
        lambda: linear_problem(70000, 6, 3, 1.0, True),
        lambda: linear_problem(80000, 5, 4, 3.0, False),
        lambda: woe_like_problem(120000, 5),
        lambda: woe_like_problem(3000, 6),
    ],
)
@pytest.mark.parametrize("C", [1.0, 1e-3])
def test_newton_solver_stops_where_an_exact_newton_step_moves_nothing(problem, C):
    # The steps after the first use corrected rather than recomputed Hessians: the stop must
    # still be at the optimum to far below the tolerance scikit-learn is compared at.
    X, y, w = problem()
    coef, intercept, _ = _linear_fit.logistic_newton(np.asfortranarray(X), y, w, C=C)
    step = newton_step(X, y, w, C, coef, intercept)
    scale = max(1.0, np.max(np.abs(coef)), abs(intercept))
    assert np.max(np.abs(step)) < 1e-9 * scale


def brute_force_fold(X, y, w):
    groups = {}
    for row, label, weight in zip(map(tuple, X), y, w):
        key = (row, label)
        groups[key] = groups.get(key, 0.0) + weight
    return groups


def coarse_problem(n, seed, n_columns=3):
    """WoE-like columns of few values each (some shared between bins), labels and weights."""
    rng = np.random.default_rng(seed)
    tables = [np.array([-0.4, 0.0, 0.25, 0.9]), np.array([0.3, -0.2, 0.3]), np.array([-1.0, 1.0])]
    tables = tables[:n_columns]
    bins = [rng.integers(0, len(t), n) for t in tables]
    X = np.column_stack([t[b] for t, b in zip(tables, bins)])
    y = (rng.random(n) < 1 / (1 + np.exp(-(X.sum(axis=1) - 0.5)))).astype(np.int64)
    return X, y, rng.uniform(0.5, 2.0, n), tables


@pytest.mark.parametrize("n, seed", [(40, 0), (500, 1), (5000, 2)])
def test_folded_rows_are_the_distinct_pairs_with_their_summed_weights(n, seed):
    X, y, w, tables = coarse_problem(n, seed)
    folded = _linear_fit.fold(np.asfortranarray(X), y, w, tables)
    assert folded is not None
    Xf, yf, wf = folded
    expected = brute_force_fold(X, y, w)
    assert len(yf) == len(expected)
    for row, label, weight in zip(map(tuple, Xf), yf, wf):
        assert weight == pytest.approx(expected[(row, label)], rel=1e-12)
    # In order of first appearance.
    firsts = [
        next(i for i in range(n) if tuple(X[i]) == r and y[i] == c)
        for r, c in zip(map(tuple, Xf), yf)
    ]
    assert firsts == sorted(firsts)
    assert wf.sum() == pytest.approx(w.sum(), rel=1e-12)


def test_rows_that_do_not_fold_to_half_are_left_as_they_are():
    rng = np.random.default_rng(0)
    n = 4000
    tables = [np.linspace(-1, 1, 40) for _ in range(4)]  # 40**4 combinations for 4000 rows
    X = np.column_stack([t[rng.integers(0, 40, n)] for t in tables])
    assert _linear_fit.fold(X, rng.integers(0, 2, n), np.ones(n), tables) is None
    # A value outside its column's table: no folding on a guess.
    X, y, w, tables = coarse_problem(500, 0)
    X[7, 0] = 0.123
    assert _linear_fit.fold(X, y, w, tables) is None


@pytest.mark.parametrize("weighted", [False, True])
def test_folded_fits_equal_the_fits_on_every_row(weighted):
    X, y, w, tables = coarse_problem(6000, 3)
    w = w if weighted else None
    classes = np.array([0, 1])
    ones = np.ones(len(y)) if w is None else w
    # The default model: folded inside fit_linear, against the solver on every row.
    default = _linear_fit.fit_linear(
        None, LogisticRegression(max_iter=1000), X, y, w, classes, tables
    )
    coef, intercept, _ = _linear_fit.logistic_newton(np.asfortranarray(X), y.astype(float), ones)
    np.testing.assert_allclose(default.coef_[0], coef, rtol=0, atol=1e-7)
    assert abs(default.intercept_[0] - intercept) < 1e-7
    assert default.classes_.tolist() == [0, 1] and default.n_features_in_ == X.shape[1]
    # A given estimator gets every row, even one that takes sample weights: its model is
    # exactly the one fitted on transform's WoE.
    given = LogisticRegression(C=0.5, max_iter=100)
    seen = {}
    original_fit = given.fit

    def recording_fit(X_fit, y_fit, sample_weight=None):
        seen["rows"] = len(X_fit)
        return original_fit(X_fit, y_fit, sample_weight=sample_weight)

    given.fit = recording_fit
    fitted = _linear_fit.fit_linear(LogisticRegression(), given, X, y, w, classes, tables)
    assert seen["rows"] == len(y)
    every_row = LogisticRegression(C=0.5, max_iter=100).fit(X, y, sample_weight=w)
    np.testing.assert_array_equal(fitted.coef_, every_row.coef_)


class NoWeights:
    """A linear classifier whose fit takes no sample weights: fitted on every row."""

    def fit(self, X, y):
        self.rows_ = len(X)
        model = LogisticRegression().fit(X, y)
        self.coef_, self.intercept_, self.classes_ = model.coef_, model.intercept_, model.classes_
        return self

    def get_params(self, deep=True):
        return {}

    def set_params(self, **params):
        return self


def test_an_estimator_without_sample_weight_gets_every_row():
    rng = np.random.default_rng(0)
    X = pd.DataFrame({"a": rng.integers(0, 3, 3000).astype(float), "b": rng.normal(size=3000)})
    y = (rng.random(3000) < 0.3 + 0.1 * X["a"]).astype(int)
    card = Scorecard(TreeBinner(max_leaf_nodes=3), NoWeights()).fit(X, y)
    assert card.estimator_.rows_ == 3000


def test_default_scorecard_model_is_the_logistic_optimum_on_its_woe_columns():
    rng = np.random.default_rng(5)
    n = 4000
    X = pd.DataFrame(
        {"u": rng.normal(size=n), "v": rng.uniform(size=n), "k": rng.integers(0, 9, n)}
    )
    X.loc[rng.random(n) < 0.05, "u"] = np.nan
    logit = -1 + X["u"].fillna(0) - 4 * (X["v"] - 0.5) ** 2 + 0.1 * X["k"]
    y = np.where(rng.random(n) < 1 / (1 + np.exp(-logit)), "bad", "good")
    w = rng.uniform(0.5, 2, n)
    binner = TreeBinner(pos_label="bad")
    card = Scorecard(binner).fit(X, y, sample_weight=w)
    woe = card.binner_.transform(X)
    model = LogisticRegression(solver="newton-cholesky", tol=1e-12, max_iter=100)
    model.fit(woe, y, sample_weight=w)
    np.testing.assert_allclose(card.estimator_.coef_, model.coef_, rtol=0, atol=1e-7)
    # The card's log-odds are the event's ("bad", the model's classes_[0]).
    np.testing.assert_allclose(card.coef_, -model.coef_[0], rtol=0, atol=1e-7)
    np.testing.assert_allclose(card.predict_proba(X), model.predict_proba(woe), rtol=0, atol=1e-9)


@pytest.mark.parametrize("source", ["frame", "array"])
@pytest.mark.parametrize(
    "binner",
    [
        TreeBinner(encode="woe", max_leaf_nodes=5),
        TreeBinner(encode="mean", max_leaf_nodes=4, monotonic_trend="peak"),
        TreeBinner(encode="woe", special_values=[-1.0]),  # through transform_columns
    ],
)
def test_column_major_woe_equals_transform(binner, source):
    rng = np.random.default_rng(2)
    n = 9000  # more than one of transform's row blocks
    X = np.column_stack([rng.normal(size=n), rng.integers(-1, 6, n).astype(float)])
    X[rng.random(n) < 0.05, 0] = np.nan
    X[:3, 0] = [np.inf, -np.inf, 1e39]
    y = (rng.random(n) < 0.3 + 0.05 * np.abs(X[:, 1])).astype(int)
    data = pd.DataFrame(X, columns=["p", "q"]) if source == "frame" else X
    fitted = binner.fit(data, y)
    view = selected_view(fitted)
    columns = fitted._read_X(data, reset=False)
    got = encoded_by_column(view, columns)
    assert got.flags.f_contiguous
    np.testing.assert_array_equal(got, transform_columns(view, fitted._read_X(data, reset=False)))


def saved_rows():
    """The evaluation rows of the saved cards, made by the script that saved them."""
    spec = importlib.util.spec_from_file_location(
        "make_scorecard_fixtures", SAVED / "make_scorecard_fixtures.py"
    )
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    X, _ = module.table()
    return module.evaluation_rows(X)


@pytest.mark.parametrize("source", ["json", "pickle"])
@pytest.mark.parametrize("case", ["scorecard_default", "scorecard_given_estimator"])
def test_scorecards_saved_by_earlier_versions_score_as_they_did(case, source):
    if source == "json":
        card = Scorecard.from_json((SAVED / f"{case}.json").read_text())
    else:
        with open(SAVED / f"{case}.pkl", "rb") as f:
            card = pickle.load(f)
    recorded = np.load(SAVED / f"{case}.npz")
    E = saved_rows()
    np.testing.assert_array_equal(card.points(E), recorded["points"])
    np.testing.assert_array_equal(np.asarray(card.transform(E)), recorded["transform"])
    np.testing.assert_array_equal(card.predict_proba(E), recorded["predict_proba"])
    np.testing.assert_array_equal(card.decision_function(E), recorded["decision_function"])
    if case == "scorecard_default":
        # Its binner is the one it was fitted with, not today's default.
        params = json.loads((SAVED / f"{case}.json").read_text())["binner"]["params"]
        assert (params["max_leaf_nodes"], params["monotonic_trend"]) == (6, "auto")
        assert card.binner_.max_leaf_nodes == 6 and card.binner_.monotonic_trend == "auto"
