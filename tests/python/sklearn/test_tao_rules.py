"""TAOTree*.rules, and the leaves' rates and weights in export_text and plot_tree.

Each rule's structured conditions are evaluated here, independently of the tree, on the
training rows (read as float32, as predict reads them): every row meets exactly one rule, the
one of the leaf apply gives; the rates, values and weights are checked against the training
rows each leaf holds."""

import math
import re

import matplotlib
import numpy as np
import pandas as pd
import pytest
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

from discretizers_sklearn import TAOTreeClassifier, TAOTreeRegressor
from discretizers_sklearn._tao_rules import Condition, condition_text

matplotlib.use("Agg")
# Values beyond float32's range are part of the data: their cast warns.
pytestmark = pytest.mark.filterwarnings("ignore:overflow encountered in cast:RuntimeWarning")


def features(seed, n=400, frame=False):
    """Three features with NaN, +-inf and values beyond float32's range mixed in."""
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, 3))
    X[rng.random((n, 3)) < 0.05] = np.nan
    X[rng.random((n, 3)) < 0.02] = np.inf
    X[rng.random((n, 3)) < 0.02] = -np.inf
    X[rng.random((n, 3)) < 0.01] = 1e300  # an infinite float32
    if frame:
        return pd.DataFrame(X, columns=["age", "income (k$)", "score, v2"])
    return X


def signal(X):
    X = np.asarray(X, dtype=np.float64)
    clean = np.nan_to_num(X, nan=0.0, posinf=2.0, neginf=-2.0)
    clean = np.clip(clean, -3, 3)
    return clean[:, 0] + 0.7 * clean[:, 1] ** 2 - 0.5 * clean[:, 2] + 2.0 * np.isnan(X[:, 2])


def labels(X, k):
    s = signal(X)
    return np.digitize(s, np.quantile(s, np.linspace(0, 1, k + 1)[1:-1]))


def case(name):
    """(estimator, X, y, sample_weight) of one fitted tree."""
    rng = np.random.default_rng(len(name))
    if name == "binary":
        X = features(1)
        return TAOTreeClassifier(max_depth=4).fit(X, labels(X, 2)), X, labels(X, 2), None
    if name == "three-weighted":
        X = features(2, frame=True)
        y = np.array(["low", "mid", "high"])[labels(X, 3)]
        w = rng.uniform(0.2, 3.0, len(y))
        w[:20] = 0.0  # rows of no weight: in no leaf's weight
        return TAOTreeClassifier(max_depth=4).fit(X, y, sample_weight=w), X, y, w
    if name == "branches3":
        X = features(3)
        y = labels(X, 3)
        est = TAOTreeClassifier(max_depth=3, max_branches=3, max_iter=20).fit(X, y)
        return est, X, y, None
    if name == "cyclic-labels":
        # Labels periodic in one feature: partitions receiving several separate intervals.
        X = features(5)
        x = np.clip(np.nan_to_num(X[:, 0], nan=0, posinf=0, neginf=0), -9, 9)
        y = (x * 3).astype(int) % 3
        est = TAOTreeClassifier(max_depth=4, max_branches=4, max_iter=20).fit(X, y)
        return est, X, y, None
    if name == "sklearn-import":
        X = features(6)
        y = labels(X, 2)
        Xs = np.where(np.isinf(X) | (np.abs(X) > 1e38), np.nan, X)
        peer = DecisionTreeClassifier(max_depth=4, random_state=0).fit(Xs, y)
        return TAOTreeClassifier(init_tree=peer, max_iter=2).fit(X, y), X, y, None
    if name == "regressor":
        X = features(7, frame=True)
        y = signal(X) + rng.normal(0, 0.1, len(X))
        w = rng.uniform(0.5, 2.0, len(y))
        return TAOTreeRegressor(max_depth=4).fit(X, y, sample_weight=w), X, y, w
    if name == "regressor-branches3":
        X = features(8)
        y = signal(X)
        return TAOTreeRegressor(max_depth=3, max_branches=3).fit(X, y), X, y, None
    if name == "regressor-sklearn-import":
        X = features(9)
        y = signal(X)
        Xs = np.where(np.isinf(X) | (np.abs(X) > 1e38), np.nan, X)
        peer = DecisionTreeRegressor(max_depth=3, random_state=0).fit(Xs, y)
        return TAOTreeRegressor(init_tree=peer, max_iter=0).fit(X, y), X, y, None
    if name == "stump":
        X = features(10)
        y = np.zeros(len(X), dtype=int)
        y[0] = 1
        est = TAOTreeClassifier(max_depth=3, min_samples_leaf=300).fit(X, y)
        return est, X, y, None
    raise KeyError(name)


CASES = [
    "binary",
    "three-weighted",
    "branches3",
    "cyclic-labels",
    "sklearn-import",
    "regressor",
    "regressor-branches3",
    "regressor-sklearn-import",
    "stump",
]


JOBS = ["Mgr", "a,b", "{Office}", 'say "hi"', "Zürich", "", " padded"]


def categorical_case(name):
    """(estimator, X, y, sample_weight) of a tree on three columns: a number (NaN, +-inf,
    beyond float32), strings with missing values (some names that must be quoted), and a
    pandas categorical with an unused category, a numeric column declared categorical, or
    numbers mixed with strings."""
    rng = np.random.default_rng(100 + len(name))
    n = 400
    x = rng.normal(size=n)
    x[rng.random(n) < 0.05] = np.nan
    x[rng.random(n) < 0.02] = np.inf
    x[rng.random(n) < 0.01] = 1e300
    jobs = np.array(JOBS, dtype=object)[rng.integers(0, len(JOBS), n)]
    jobs[rng.random(n) < 0.08] = None
    effect = dict(zip(JOBS, [0.0, 1.2, -0.8, 2.0, 0.4, -1.5, 0.9]))
    s = np.nan_to_num(np.clip(x, -3, 3), nan=1.0) + np.array([effect.get(j, 0.6) for j in jobs])
    third = rng.integers(0, 4, n)
    s = s + 0.6 * third
    if name == "cat-mixed":
        values = np.array([1, "1", 2.5, "x"], dtype=object)[third]
        params = {"categorical_features": ["job", "kind"]}
    elif name == "cat-regressor-numeric-codes":
        values = np.array([0.1, -2.5, 3.0, 1e10])[third]
        values[rng.random(n) < 0.05] = np.nan
        params = {"categorical_features": ["job", "kind"]}
    else:
        values = pd.Categorical(
            np.array(["north", "south", "east", "west"])[third],
            categories=["north", "south", "east", "west", "unused"],
        )
        params = {}
    X = pd.DataFrame({"amount": x, "job": jobs, "kind": values})
    y = s + 0.3 * rng.normal(size=n)
    if name.startswith("cat-regressor"):
        w = rng.uniform(0.5, 2.0, n)
        return TAOTreeRegressor(max_depth=4, **params).fit(X, y, sample_weight=w), X, y, w
    if name == "cat-three-weighted-branches3":
        y = np.array(["low", "mid", "high"])[np.digitize(y, np.quantile(y, [1 / 3, 2 / 3]))]
        w = rng.uniform(0.2, 3.0, n)
        w[jobs == " padded"] = 0.0  # a category of rows of no weight: unseen in fit
        est = TAOTreeClassifier(max_depth=3, max_branches=3, **params)
        return est.fit(X, y, sample_weight=w), X, y, w
    y = (y > np.median(y)).astype(int)
    return TAOTreeClassifier(max_depth=4, **params).fit(X, y), X, y, None


CATEGORICAL_CASES = [
    "cat-binary",
    "cat-three-weighted-branches3",
    "cat-regressor-numeric-codes",
    "cat-mixed",
]


def any_case(name):
    return categorical_case(name) if name in CATEGORICAL_CASES else case(name)


def meets(condition, column):
    """The rows whose value (float64, read as float32) meets the condition."""
    with np.errstate(over="ignore"):
        v = np.asarray(column, dtype=np.float64).astype(np.float32).astype(np.float64)
    finite = np.isfinite(v)
    inside = np.zeros(len(v), dtype=bool)
    for lower, upper in condition.intervals:
        inside |= finite & (v > lower) & (v <= upper)
    return inside | (~finite & condition.missing)


def column_of(est, X, name):
    names = list(X.columns) if isinstance(X, pd.DataFrame) else [f"feature_{j}" for j in range(3)]
    return np.asarray(X, dtype=np.float64)[:, names.index(name)]


@pytest.mark.parametrize("name", CASES)
def test_every_training_row_meets_exactly_the_rule_of_its_leaf(name):
    est, X, y, w = case(name)
    rules = est.rules()
    leaves = est.apply(X)
    assert len(rules) == est.get_n_leaves()
    assert sorted(rules["leaf"]) == sorted(set(rules["leaf"]))
    met = np.zeros((len(rules), len(y)), dtype=bool)
    for i, conditions in enumerate(rules["conditions"]):
        mask = np.ones(len(y), dtype=bool)
        seen = set()
        for c in conditions:
            assert isinstance(c, Condition) and c.categories is None
            assert c.feature not in seen  # one condition per feature
            seen.add(c.feature)
            mask &= meets(c, column_of(est, X, c.feature))
        met[i] = mask
    assert np.all(met.sum(axis=0) == 1)
    np.testing.assert_array_equal(rules["leaf"].to_numpy()[met.argmax(axis=0)], leaves)
    # Rows placed by the rules, beyond the training rows: every value around the thresholds.
    probe = np.asarray(X, dtype=np.float64).copy()
    bounds = [b for cs in rules["conditions"] for c in cs for iv in c.intervals for b in iv]
    bounds = [b for b in bounds if math.isfinite(b)]
    extra = []
    for b in bounds:
        f32 = np.float32(b)
        for x in (b, math.nextafter(b, -math.inf), math.nextafter(b, math.inf), float(f32)):
            row = probe[len(extra) % len(probe)].copy()
            row[len(extra) % 3] = x
            extra.append(row)
    if extra:
        extra = np.array(extra)
        frame = pd.DataFrame(extra, columns=X.columns) if isinstance(X, pd.DataFrame) else extra
        got = []
        for row in range(len(extra)):
            hits = [
                leaf
                for leaf, conditions in zip(rules["leaf"], rules["conditions"])
                if all(
                    meets(c, column_of(est, frame, c.feature)[row : row + 1])[0] for c in conditions
                )
            ]
            got.append(hits)
        assert all(len(h) == 1 for h in got)
        np.testing.assert_array_equal([h[0] for h in got], est.apply(frame))


@pytest.mark.parametrize("name", CASES + CATEGORICAL_CASES)
def test_rates_values_and_weights_are_those_of_the_leaves_training_rows(name):
    est, X, y, w = any_case(name)
    rules = est.rules()
    weights = np.ones(len(y)) if w is None else np.asarray(w, dtype=np.float64)
    leaves = est.apply(X)
    assert math.isclose(rules["share"].sum(), 1.0, rel_tol=1e-12)
    for _, row in rules.iterrows():
        rows = (leaves == row["leaf"]) & (weights > 0)
        if est._classifier:
            assert math.isclose(row["weight"], weights[rows].sum(), rel_tol=1e-6)
            total = weights[rows].sum()
            if total > 0:
                shares = [weights[rows & (y == c)].sum() / total for c in est.classes_]
            else:  # a leaf the refinement left empty: predict_proba's uniform rates
                shares = np.full(len(est.classes_), 1 / len(est.classes_))
            rates = [row[f"rate_{c}"] for c in est.classes_]
            np.testing.assert_allclose(rates, shares, rtol=1e-6, atol=1e-12)
            if rows.any():
                proba = est.predict_proba(X[rows])
                assert np.all(proba == np.array(rates))  # bit for bit
                assert np.all(est.predict(X[rows]) == row["prediction"])
            assert row["prediction"] == est.classes_[int(np.argmax(rates))]
        else:
            assert row["samples"] == rows.sum()
            if rows.any():
                assert np.all(est.predict(X[rows]) == row["prediction"])
    total = "weight" if est._classifier else "samples"
    assert math.isclose(
        rules[total].sum(),
        weights[weights > 0].sum() if total == "weight" else (weights > 0).sum(),
        rel_tol=1e-6,
    )
    np.testing.assert_allclose(rules["share"], rules[total] / rules[total].sum(), rtol=1e-12)
    expected = ["leaf", "rule", "conditions", "prediction"]
    if est._classifier:
        expected += [f"rate_{c}" for c in est.classes_] + ["weight", "share"]
    else:
        expected += ["samples", "share"]
    assert list(rules.columns) == expected


def leaf_lines(text):
    return [
        line.split("|--- ", 1)[1]
        for line in text.splitlines()
        if "class:" in line or "value:" in line
    ]


@pytest.mark.parametrize("name", CASES + CATEGORICAL_CASES)
def test_rules_follow_the_texts_leaf_order_and_names(name):
    est, X, y, w = any_case(name)
    rules = est.rules()
    # The leaves in the text's order: the tree module's own rendering, leaf by leaf.
    plain = est.tree_.export_text(list(getattr(est, "feature_names_in_", [])), 2)
    assert len(leaf_lines(plain)) == len(rules)
    if isinstance(X, pd.DataFrame):
        assert "feature_" not in " ".join(rules["rule"])
        used = {c.feature for cs in rules["conditions"] for c in cs}
        assert used <= set(X.columns)
    if name == "stump":
        assert list(rules["rule"]) == ["(all rows)"]
    # Given names replace the default ones.
    renamed = est.rules(["A", "B", "C"])
    assert {c.feature for cs in renamed["conditions"] for c in cs} <= {"A", "B", "C"}
    with pytest.raises(ValueError, match="feature_names"):
        est.rules(["A"])


def category_of(v, numeric):
    """The category a value stands for, as fit reads a column: a numeric column's values
    through float32, others as the Python value; None for a missing value."""
    if v is None or v is pd.NA or (isinstance(v, float) and math.isnan(v)):
        return None
    if numeric:
        with np.errstate(over="ignore"):
            return float(np.float32(v))
    return v.item() if isinstance(v, np.generic) else v


def meets_categorical(condition, values, known, numeric):
    """The rows whose category is one the condition lists, or that are missing or unseen in
    fit (not in `known`) when the condition takes missing values."""
    chosen, known = list(condition.categories), list(known)
    out = []
    for v in values:
        key = category_of(v, numeric)
        seen = key is not None and any(key == k and type(key) is type(k) for k in known)
        if not seen:
            out.append(condition.missing)
        else:
            out.append(any(key == c and type(key) is type(c) for c in chosen))
    return np.array(out, dtype=bool)


def rows_meeting(est, frame, conditions):
    mask = np.ones(len(frame), dtype=bool)
    for c in conditions:
        j = list(frame.columns).index(c.feature)
        known = est.categories_[j]
        column = frame.iloc[:, j]
        if known is None:
            assert c.categories is None
            mask &= meets(c, column.to_numpy(dtype=np.float64))
        else:
            assert c.intervals is None
            numeric = pd.api.types.is_float_dtype(column.dtype)
            mask &= meets_categorical(c, column.tolist(), known, numeric)
    return mask


def probe_frame(est, X):
    """Rows of X with, in each categorical column, each category of fit, missing values, an
    unseen category and the empty string (numbers in a numeric column: near a category's
    float32, which rounds to it, and unseen ones)."""
    frame = X.copy()
    for j, known in enumerate(est.categories_):
        if known is not None and isinstance(frame.iloc[:, j].dtype, pd.CategoricalDtype):
            frame.isetitem(j, frame.iloc[:, j].astype(object))
    rows = []
    for j, known in enumerate(est.categories_):
        if known is None:
            continue
        if pd.api.types.is_float_dtype(frame.iloc[:, j].dtype):
            near = [math.nextafter(float(k), math.inf) for k in known]
            values = [*known, *near, np.nan, 7.0, -1e300]
        else:
            values = [*known, None, np.nan, "never seen", "", "MGR", 1, "1"]
        for k, v in enumerate(values):
            row = frame.iloc[(7 * k + j) % len(frame)].copy()
            row.iloc[j] = v
            rows.append(row)
    probes = pd.DataFrame(rows).reset_index(drop=True)
    for j in range(probes.shape[1]):
        if pd.api.types.is_float_dtype(frame.iloc[:, j].dtype):
            probes.isetitem(j, probes.iloc[:, j].astype(np.float64))
    return probes


@pytest.mark.parametrize("name", CATEGORICAL_CASES)
def test_rules_on_categorical_columns_place_every_row_in_its_leaf(name):
    est, X, y, w = categorical_case(name)
    rules = est.rules()
    routed = {c.feature for cs in rules["conditions"] for c in cs if c.categories is not None}
    assert routed  # the tree reads at least one categorical column
    for conditions in rules["conditions"]:
        for c in conditions:
            if c.categories is not None:
                # The categories in code order, each a category of fit.
                known = list(est.categories_[list(X.columns).index(c.feature)])
                positions = [known.index(v) for v in c.categories]
                assert positions == sorted(positions)
    for frame in (X, probe_frame(est, X)):
        met = np.array([rows_meeting(est, frame, cs) for cs in rules["conditions"]])
        assert np.all(met.sum(axis=0) == 1)
        np.testing.assert_array_equal(
            rules["leaf"].to_numpy()[met.argmax(axis=0)], est.apply(frame)
        )


@pytest.mark.parametrize(
    "condition, quote_strings, text",
    [
        (Condition("job", None, ("a,b", "Mgr"), False), False, 'job in {"a,b", Mgr}'),
        (Condition("job", None, ("{x}", ""), True), False, 'job in {"{x}", ""} or job is missing'),
        (Condition("job", None, ('say "hi"',), False), False, 'job in {"say \\"hi\\""}'),
        (
            Condition("job", None, ("line\nbreak", " pad"), False),
            False,
            'job in {"line\\nbreak", " pad"}',
        ),
        (Condition("kind", None, (1, "1", 2.5), False), True, 'kind in {1, "1", 2.5}'),
        (Condition("kind", None, ("Zürich",), False), False, "kind in {Zürich}"),
        (Condition("kind", None, (), True), False, "kind is missing"),
    ],
)
def test_categories_in_rules_read_as_in_export_text(condition, quote_strings, text):
    expected = text if not condition.missing or not condition.categories else f"({text})"
    assert condition_text(condition, 2, quote_strings) == expected


INF = math.inf


@pytest.mark.parametrize(
    "condition, text",
    [
        (Condition("age", ((-INF, 1.5),), None, False), "age <= 1.50"),
        (Condition("age", ((0.2, INF),), None, False), "age > 0.20"),
        (Condition("age", ((0.2, 1.5),), None, False), "0.20 < age <= 1.50"),
        (Condition("age", ((-INF, 1.5),), None, True), "(age <= 1.50 or age is missing)"),
        (
            Condition("age", ((-INF, -1.0), (0.25, 0.5)), None, False),
            "(age <= -1.00 or 0.25 < age <= 0.50)",
        ),
        (Condition("age", ((-INF, INF),), None, False), "age is not missing"),
        (Condition("age", (), None, True), "age is missing"),
        (Condition("age", (), None, False), "age takes no value"),
        (Condition("city", None, ("a", "b c"), False), "city in {a, b c}"),
        (Condition("city", None, ("a",), True), "(city in {a} or city is missing)"),
    ],
)
def test_condition_text(condition, text):
    assert condition_text(condition, 2) == text


def test_a_path_through_one_feature_merges_into_one_interval():
    """A hand-made staircase: y changes at x = 1, 2, 3, so the tree routes on x alone, and
    every leaf's rule is one interval of x (or its missing values) with the bounds of the
    tree's thresholds."""
    x = np.repeat(np.arange(4.0), 25) + np.tile(np.linspace(0.1, 0.9, 25), 4)
    X = np.column_stack([x, np.zeros_like(x)])
    X[::10, 0] = np.nan
    y = np.floor(np.nan_to_num(X[:, 0], nan=0.5)).astype(int)
    est = TAOTreeClassifier(max_depth=3, max_iter=0).fit(X, y)
    rules = est.rules(["x", "z"], decimals=3)
    assert len(rules) == 4
    for rule, conditions in zip(rules["rule"], rules["conditions"]):
        assert len(conditions) == 1 and conditions[0].feature == "x"
        assert len(conditions[0].intervals) == 1
        assert rule.count("x") == 1 + conditions[0].missing
    pattern = re.compile(r"^\(?(?:x <= [\d.]+|[\d.]+ < x <= [\d.]+|x > [\d.]+)")
    assert all(pattern.match(r) for r in rules["rule"])
    # The leaves' intervals tile the line, at thresholds between the steps.
    spans = sorted(c[0].intervals[0] for c in rules["conditions"])
    assert spans[0][0] == -math.inf and spans[-1][1] == math.inf
    assert all(a[1] == b[0] for a, b in zip(spans, spans[1:]))
    # (the rows of step i lie in [i + 0.1, i + 0.9]: each threshold in a gap between them)
    assert [round(hi) for _, hi in spans[:-1]] == [1, 2, 3]
    assert all(abs(hi - round(hi)) < 0.1 for _, hi in spans[:-1])
    # One leaf takes the missing values: the one apply sends NaN to.
    missing = rules[[c[0].missing for c in rules["conditions"]]]
    assert list(missing["leaf"]) == list(est.apply([[np.nan, 0.0]]))


# -- export_text and plot_tree ---------------------------------------------------------------


RATE = re.compile(r"class: (\S+) \(rate of (\S+): ([\d.]+); weight: ([\d.]+)\)$")
RATES = re.compile(r"class: (\S+) \(rates: (.*); weight: ([\d.]+)\)$")


@pytest.mark.parametrize("name", ["binary", "three-weighted", "branches3", "sklearn-import"])
def test_export_text_shows_rates_and_weights(name):
    est, X, y, w = case(name)
    weights = np.ones(len(y)) if w is None else np.asarray(w, dtype=np.float64)
    text = est.export_text(decimals=6)
    lines = leaf_lines(text)
    rules = est.rules()
    leaves = est.apply(X)
    for line, leaf, prediction in zip(lines, rules["leaf"], rules["prediction"]):
        rows = (leaves == leaf) & (weights > 0)
        total = max(weights[rows].sum(), 1e-300)  # (an empty leaf: uniform, checked above)
        shares = {str(c): weights[rows & (y == c)].sum() / total for c in est.classes_}
        if not rows.any():
            shares = {str(c): 1 / len(est.classes_) for c in est.classes_}
        if len(est.classes_) == 2:
            label, event, rate, weight = RATE.match(line).groups()
            assert event == str(est.classes_[1])
            assert abs(float(rate) - shares[event]) <= 1e-6
        else:
            label, listed, weight = RATES.match(line).groups()
            pairs = [p.rsplit(" ", 1) for p in listed.split(", ")]
            assert [c for c, _ in pairs] == [str(c) for c in est.classes_]
            for c, r in pairs:
                assert abs(float(r) - shares[c]) <= 1e-6
        assert label == str(prediction)
        assert abs(float(weight) - weights[rows].sum()) <= 1e-6 * max(1, weights[rows].sum())
    # Each part can be left out; without both, the label alone.
    assert "weight" not in est.export_text(show_weights=False)
    assert "rate" not in est.export_text(show_rates=False)
    bare = leaf_lines(est.export_text(show_rates=False, show_weights=False))
    assert all(re.fullmatch(r"class: \S+", line) for line in bare)


def test_regressor_text_shows_values_and_samples():
    est, X, y, w = case("regressor")
    leaves = est.apply(X)
    lines = leaf_lines(est.export_text(decimals=6))
    for line, leaf in zip(lines, est.rules()["leaf"]):
        value, samples = re.fullmatch(r"value: (-?[\d.]+) \(samples: (\d+)\)", line).groups()
        assert int(samples) == ((leaves == leaf) & (w > 0)).sum()
        assert abs(float(value) - est.predict(X[leaves == leaf])[0]) <= 5e-7
    assert est.export_text(show_samples=False) == est.tree_.export_text(list(X.columns), 2)


def boxes(ax):
    return [t for t in ax.texts if t.get_color() != "0.2"]


@pytest.mark.parametrize("name", ["binary", "three-weighted", "regressor"])
def test_plot_tree_boxes_show_rates_and_weights(name):
    import matplotlib.pyplot as plt

    est, X, y, w = case(name)
    fig, ax = plt.subplots()
    try:
        est.plot_tree(ax=ax)
        texts = [t.get_text() for t in boxes(ax)]
        assert len(texts) == est.tree_.numNodes
        if name == "binary":
            assert all(f"\nrate of {est.classes_[1]} = " in t for t in texts)
            root = next(t for t in texts if f"weight = {len(y)}.00" in t)
            assert f"rate of 1 = {np.mean(y == 1):.2f}" in root
        elif name == "three-weighted":
            assert all("\nrates = [" in t for t in texts)
        else:
            assert all("\nsamples = " in t for t in texts)
        ax.clear()
        est.plot_tree(ax=ax, proportion=True)
        amounts = [
            float(m)
            for t in boxes(ax)
            for m in re.findall(r"(?:weight|samples) = ([\d.]+)%", t.get_text())
        ]
        assert len(amounts) == est.tree_.numNodes and max(amounts) == 100.0
        if est._classifier:
            ax.clear()
            est.plot_tree(ax=ax, show_rates=False)
            assert not any("rate" in t.get_text() for t in boxes(ax))
    finally:
        plt.close(fig)


def overlapping(ax):
    """Pairs of node boxes whose drawn extents overlap."""
    fig = ax.figure
    fig.canvas.draw()
    renderer = fig.canvas.get_renderer()
    shapes = [t.get_bbox_patch().get_window_extent(renderer) for t in boxes(ax)]
    return [
        (i, j)
        for i in range(len(shapes))
        for j in range(i + 1, len(shapes))
        if shapes[i].overlaps(shapes[j])
    ]


def test_plot_tree_makes_a_figure_that_grows_with_the_tree():
    import matplotlib.pyplot as plt

    X = features(11, n=3000)
    y = labels(X, 3)
    plt.close("all")
    sizes = {}
    try:
        for depth in (1, 3, 5):
            est = TAOTreeClassifier(max_depth=depth, max_iter=2).fit(X, y)
            ax = est.plot_tree()
            sizes[depth] = tuple(ax.figure.get_size_inches())
            # Readable: no two boxes run into each other, at a font of at least 6 points.
            assert overlapping(ax) == []
            assert min(t.get_fontsize() for t in boxes(ax)) >= 6
            plt.close("all")
        assert sizes[1][0] < sizes[3][0] < sizes[5][0]
        assert sizes[1][1] <= sizes[3][1] < sizes[5][1]
        # An open figure is drawn into as it is; the font shrinks to fit it.
        fig = plt.figure(figsize=(5, 4))
        ax = est.plot_tree()
        assert ax.figure is fig and tuple(fig.get_size_inches()) == (5, 4)
        small = min(t.get_fontsize() for t in boxes(ax))
        assert small < 9
        assert est.plot_tree(ax=plt.figure().add_subplot(), fontsize=7).texts[0].get_fontsize() == 7
    finally:
        plt.close("all")
