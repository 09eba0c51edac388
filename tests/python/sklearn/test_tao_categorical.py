"""String and categorical columns in the TAO estimators: the code order that puts the best
two-way split of a column's categories within one threshold (checked against every partition),
one tree whatever holds the column, missing and unseen categories routed together, category
names in the text and the plot, JSON and pickle round trips, and the refusals."""

import itertools
import json
import pickle
from pathlib import Path

import numpy as np
import pandas as pd
import polars as pl
import pytest
from sklearn.tree import DecisionTreeClassifier

from discretizers_sklearn import TAOTreeClassifier, TAOTreeRegressor
from discretizers_sklearn._tao_categories import branch_categories

FIXTURES = Path(__file__).resolve().parent / "fixtures"


# ---- the code order: brute force over every two-way partition ---------------------------------


def impurity(y, w, criterion):
    """A set of rows' weight times its impurity (Gini, entropy in bits, or the weighted squared
    error around the weighted mean)."""
    if criterion == "squared_error":
        mean = (w * y).sum() / w.sum()
        return (w * (y - mean) ** 2).sum()
    counts = np.bincount(y, weights=w, minlength=2)
    p = counts[counts > 0] / counts.sum()
    if criterion == "gini":
        return counts.sum() * (1 - (p**2).sum())
    return -counts.sum() * (p * np.log2(p)).sum()


def loss(groups, y, w, criterion):
    return sum(impurity(y[groups == g], w[groups == g], criterion) for g in np.unique(groups))


def small_table(seed, criterion):
    """One column of 2..6 categories (letters, so that their sorted order is not the order of
    their targets), integer weights, targets exact in float32."""
    rng = np.random.default_rng(seed)
    k, n = rng.integers(2, 7), rng.integers(12, 60)
    names = np.array(list("QWERTY"[:k]), dtype=object)
    category = rng.integers(0, k, n)
    w = rng.integers(1, 5, n).astype(np.float64)
    if criterion == "squared_error":
        y = rng.integers(-4, 5, n) * 0.5 + rng.normal(size=k).round(1)[category]
    else:
        y = (rng.random(n) < rng.random(k)[category]).astype(np.int64)
    return names[category][:, None], category, y, w


@pytest.mark.parametrize("seed", range(12))
@pytest.mark.parametrize(
    "criterion, max_iter",
    # The refinement trades the classification criteria for misclassified weight, which is
    # the tree's objective; under squared error it keeps the best split.
    [("gini", 0), ("entropy", 0), ("squared_error", 0), ("squared_error", 10)],
)
def test_depth_one_tree_reaches_the_best_two_way_partition(seed, criterion, max_iter):
    X, category, y, w = small_table(seed, criterion)
    cls = TAOTreeRegressor if criterion == "squared_error" else TAOTreeClassifier
    tree = cls(criterion=criterion, max_depth=1, max_iter=max_iter).fit(X, y, sample_weight=w)
    present = np.unique(category)
    best = loss(np.zeros(len(y)), y, w, criterion)  # no split
    for size in range(1, len(present)):
        for side in itertools.combinations(present[1:], size):  # 2**(K-1) - 1 partitions
            best = min(best, loss(np.isin(category, side), y, w, criterion))
    assert loss(tree.apply(X), y, w, criterion) == pytest.approx(best, rel=1e-9, abs=1e-9)


@pytest.mark.parametrize(
    "cls, y, expected",
    [
        # Event rates B 1/2, A 1/2, C 0, D 1: C, then A and B tied (sorted order), then D.
        (TAOTreeClassifier, [1, 0, 1, 0, 0, 0, 1, 1], ["C", "A", "B", "D"]),
        # Mean targets B 0.5, A 2, C -1, D 2: C, B, then A and D tied.
        (TAOTreeRegressor, [1.0, 0.0, 3.0, 1.0, -1.0, -1.0, 2.0, 2.0], ["C", "B", "A", "D"]),
    ],
)
def test_codes_follow_the_event_rate_or_the_mean_ties_in_sorted_order(cls, y, expected):
    X = pd.DataFrame({"c": ["B", "B", "A", "A", "C", "C", "D", "D"]})
    tree = cls(max_depth=1).fit(X, np.array(y))
    assert tree.categories_[0].tolist() == expected


def test_more_classes_follow_the_first_principal_component_of_the_class_proportions():
    # Each category's class proportions lie on one line, p = (0.6, 0.3, 0.1) + t (-0.5, 0, 0.5):
    # the first principal component is that line, so the codes follow t (up to its direction).
    t = {"k": 0.0, "b": 0.2, "z": 0.5, "a": 0.8, "m": 1.0}
    labels, rows = [], []
    for name, position in t.items():
        counts = np.round(np.array([0.6 - 0.5 * position, 0.3, 0.1 + 0.5 * position]) * 20)
        for c, count in enumerate(counts.astype(int)):
            labels += [c] * count
            rows += [name] * count
    X = pd.DataFrame({"c": rows})
    order = TAOTreeClassifier(max_depth=2).fit(X, np.array(labels)).categories_[0].tolist()
    by_t = sorted(t, key=t.get)
    assert order in (by_t, by_t[::-1])


# ---- the same column in every container --------------------------------------------------------

JOBS = ["Mgr", "Office", "Other", "ProfExe", "Sales", "Self"]


def credit_like(n=400, seed=0):
    rng = np.random.default_rng(seed)
    job = rng.integers(0, len(JOBS), n)
    missing = rng.random(n) < 0.1
    x = rng.normal(size=n)
    rate = np.array([0.1, 0.5, 0.25, 0.05, 0.7, 0.3])[job]
    y = (rng.random(n) < np.where(missing, 0.6, rate) + 0.1 * (x > 1)).astype(np.int64)
    values = [None if m else JOBS[j] for j, m in zip(job, missing)]
    return values, x, y


def numpy_objects(values, x, missing):
    return np.array([[missing if v is None else v, float(u)] for v, u in zip(values, x)], object)


def pandas_frame(job):
    return lambda values, x: pd.DataFrame({"job": job(values), "x": x})


def polars_frame(dtype):
    return lambda values, x: pl.DataFrame({"job": pl.Series(values, dtype=dtype), "x": x})


FORMS = {
    "numpy objects, None": lambda values, x: numpy_objects(values, x, None),
    "numpy objects, NaN": lambda values, x: numpy_objects(values, x, np.nan),
    "list of rows": lambda values, x: numpy_objects(values, x, None).tolist(),
    "pandas object": pandas_frame(lambda v: pd.Series(v, dtype=object)),
    "pandas object, pd.NA": pandas_frame(
        lambda v: pd.Series([pd.NA if s is None else s for s in v], dtype=object)
    ),
    "pandas category": pandas_frame(pd.Categorical),
    "pandas category, unused categories": pandas_frame(
        lambda v: pd.Categorical(v, categories=[*JOBS, "Retired"])
    ),
    "pandas string": pandas_frame(lambda v: pd.array(v, dtype="string")),
    "polars Utf8": polars_frame(pl.Utf8),
    "polars Categorical": polars_frame(pl.Categorical),
}
NAMES = ["job", "x"]


@pytest.fixture(scope="module")
def reference():
    values, x, y = credit_like()
    fits = {}
    for cls, target in ((TAOTreeClassifier, y), (TAOTreeRegressor, y + x)):
        tree = cls(max_depth=3, max_branches=3).fit(FORMS["pandas object"](values, x), target)
        fits[cls] = tree
    return values, x, y, fits


@pytest.mark.parametrize("form", list(FORMS))
@pytest.mark.parametrize("cls", [TAOTreeClassifier, TAOTreeRegressor])
def test_every_container_gives_the_same_tree(reference, form, cls):
    values, x, y, fits = reference
    X = FORMS[form](values, x)
    tree = cls(max_depth=3, max_branches=3).fit(X, y if cls is TAOTreeClassifier else y + x)
    expected = fits[cls]
    assert tree.categories_[1] is None
    assert tree.categories_[0].tolist() == expected.categories_[0].tolist()
    assert tree.export_text(feature_names=NAMES) == expected.export_text()
    X_ref = FORMS["pandas object"](values, x)
    np.testing.assert_array_equal(tree.predict(X), expected.predict(X_ref))
    np.testing.assert_array_equal(tree.apply(X), expected.apply(X_ref))


def test_categories_are_the_weighted_training_categories_in_code_order(reference):
    values, x, y, fits = reference
    categories = fits[TAOTreeClassifier].categories_
    assert categories[1] is None
    assert sorted(categories[0].tolist()) == JOBS  # no missing value, no unused category
    # Codes follow the event rate among the rows of each category.
    rate = [np.mean([t for v, t in zip(values, y) if v == c]) for c in categories[0]]
    assert rate == sorted(rate)


@pytest.mark.parametrize(
    "form, unseen",
    [
        ("pandas object", "Student"),
        ("pandas object", "mgr"),
        ("pandas object", 7),
        ("pandas category", "Student"),
        ("pandas string", "Student"),
        ("polars Utf8", "Student"),
        ("polars Categorical", "mgr"),
    ],
)
def test_unseen_categories_go_where_missing_values_go(reference, form, unseen):
    values, x, y, fits = reference
    tree = fits[TAOTreeClassifier]
    rows = len(JOBS) + 1
    with_unseen = FORMS[form]([*JOBS, unseen], x[:rows])
    with_missing = FORMS[form]([*JOBS, None], x[:rows])
    got, missing = tree.apply(with_unseen), tree.apply(with_missing)
    np.testing.assert_array_equal(got, missing)
    strict = pickle.loads(pickle.dumps(tree)).set_params(handle_unknown="error")
    np.testing.assert_array_equal(strict.apply(with_missing), missing)  # missing is no error
    with pytest.raises(
        ValueError, match=f"column 'job' holds categories not seen in fit: {unseen!r}"
    ):
        strict.predict(with_unseen)


def test_categories_of_rows_of_weight_zero_are_unseen():
    X = pd.DataFrame({"c": ["a", "a", "b", "b", "z", "z"]})
    y = np.array([0, 0, 1, 1, 1, 1])
    w = np.array([1.0, 1.0, 1.0, 1.0, 0.0, 0.0])
    tree = TAOTreeClassifier(max_depth=1).fit(X, y, sample_weight=w)
    assert tree.categories_[0].tolist() == ["a", "b"]
    np.testing.assert_array_equal(
        tree.apply(X.iloc[4:]), tree.apply(pd.DataFrame({"c": [None, None]}))
    )
    with pytest.raises(ValueError, match="not seen in fit: 'z'"):
        tree.set_params(handle_unknown="error").predict(X)


# ---- reading the tree: branch_categories against the tree's own routing ------------------------


def walk(nodes, root, categories, row):
    """The leaf a row reaches, taking at each node the partition that branch_categories (or,
    for a numeric column, the intervals) says receives the row's value."""
    n = root
    while not nodes[n]["isLeaf"]:
        (f,) = nodes[n]["routingFeatures"]
        value = row[f]
        chosen = []
        for p, branch in enumerate(nodes[n]["branches"]):
            if categories[f] is not None:
                members, missing = branch_categories(categories[f], branch)
                known = value in categories[f].tolist()
                hit = value in members if known else missing
            elif not np.isfinite(value):
                hit = branch["nonFinite"]
            else:
                hit = any(lo < value <= hi for lo, hi in branch["intervals"])
            if hit:
                chosen.append(p)
        assert len(chosen) == 1, "every value goes to exactly one partition"
        n = nodes[n]["children"][chosen[0]]
    return n


@pytest.mark.parametrize("max_branches", [2, 3])
@pytest.mark.parametrize("cls", [TAOTreeClassifier, TAOTreeRegressor])
def test_branch_categories_route_as_the_tree_does(max_branches, cls):
    rng = np.random.default_rng(3)
    n = 600
    a = rng.choice(["p", "q", "r", "s", "t", None], n)
    b = rng.choice(["u", "v", "w"], n)
    x = rng.normal(size=n)
    x[rng.random(n) < 0.05] = np.nan
    score = (
        np.isin(a, ["q", "s"])
        + (b == "v") * 0.7
        + np.nan_to_num(x) * 0.5
        + rng.normal(size=n) * 0.3
    )
    X = pd.DataFrame({"a": a, "x": x, "b": b})
    y = score > 0.8 if cls is TAOTreeClassifier else score
    tree = cls(max_depth=4, max_branches=max_branches).fit(X, y)
    nodes = tree.tree_._structure([], 2)["nodes"]
    routes = {f for node in nodes if not node["isLeaf"] for f in node["routingFeatures"]}
    assert {0, 2} <= routes  # both categorical columns are routed on
    probe = pd.DataFrame(
        {"a": [*"pqrst", None, "new"] * 3, "x": np.tile(x[:7], 3), "b": list("uvw") * 7}
    )
    for frame in (X, probe):
        rows = frame.astype(object).where(frame.notna(), None).to_numpy()
        rows[:, 1] = frame["x"].to_numpy(dtype=float)
        leaves = [walk(nodes, tree.tree_.rootIndex, tree.categories_, r) for r in rows]
        np.testing.assert_array_equal(leaves, tree.apply(frame))


@pytest.mark.parametrize(
    "branch, expected",
    [
        ({"intervals": [(-np.inf, 1.5)], "nonFinite": False}, (["c0", "c1"], False)),
        ({"intervals": [(1.5, np.inf)], "nonFinite": True}, (["c2", "c3"], True)),
        ({"intervals": [(-np.inf, 0.5), (2.5, np.inf)], "nonFinite": False}, (["c0", "c3"], False)),
        ({"intervals": [(0.5, 1.5)], "nonFinite": True}, (["c1"], True)),
        ({"intervals": [], "nonFinite": True}, ([], True)),
        # A bound on a code: the lower one leaves it out, the upper one takes it in.
        ({"intervals": [(0.0, 2.0)], "nonFinite": False}, (["c1", "c2"], False)),
    ],
)
def test_branch_categories_reads_intervals_lower_exclusive_upper_inclusive(branch, expected):
    assert branch_categories(np.array(["c0", "c1", "c2", "c3"], dtype=object), branch) == expected


# ---- text and plot ------------------------------------------------------------------------------


def known_table():
    """A (rate 0), C (rate 0), B and D (rate 1), and missing rows of class 1: one split, codes
    A, C, B, D; the missing rows follow the heavier side, B and D's."""
    jobs = ["A"] * 10 + ["C"] * 10 + ["B"] * 15 + ["D"] * 15 + [None] * 5
    y = np.array([0] * 20 + [1] * 35)
    return pd.DataFrame({"JOB": jobs}), y


def test_export_text_names_the_categories():
    X, y = known_table()
    tree = TAOTreeClassifier(max_depth=1).fit(X, y)
    # The leaves: the 20 rows of A and C (all class 0), the 35 of B, D and missing (class 1).
    assert tree.export_text() == (
        "|--- JOB in {A, C}\n|   |--- class: 0 (rate of 1: 0.00; weight: 20.00)\n"
        "|--- JOB in {B, D} (or missing)\n|   |--- class: 1 (rate of 1: 1.00; weight: 35.00)\n"
    )
    assert tree.export_text(show_rates=False, show_weights=False) == (
        "|--- JOB in {A, C}\n|   |--- class: 0\n"
        "|--- JOB in {B, D} (or missing)\n|   |--- class: 1\n"
    )
    X_reg, y_reg = known_table()
    regressor = TAOTreeRegressor(max_depth=1).fit(X_reg, y_reg * 2.0)
    assert regressor.export_text(decimals=1) == (
        "|--- JOB in {A, C}\n|   |--- value: 0.0 (samples: 20)\n"
        "|--- JOB in {B, D} (or missing)\n|   |--- value: 2.0 (samples: 35)\n"
    )
    assert regressor.export_text(decimals=1, show_samples=False) == (
        "|--- JOB in {A, C}\n|   |--- value: 0.0\n|--- JOB in {B, D} (or missing)\n"
        "|   |--- value: 2.0\n"
    )


def test_deeper_conditions_name_only_the_categories_that_reach_them():
    # Rates: a 0, b 0.1, c 0.9, d 1; depth 2 splits {a, b} and {c, d} again.
    X = pd.DataFrame({"k": ["a"] * 10 + ["b"] * 10 + ["c"] * 10 + ["d"] * 10})
    y = np.array([0] * 10 + [0] * 9 + [1] + [0] + [1] * 9 + [1] * 10)
    text = TAOTreeClassifier(criterion="entropy", max_depth=2, max_iter=0).fit(X, y).export_text()
    # (Missing values, none in training, follow one side of each tie: not looked at here.)
    lines = [line.strip("|- ").split(" (or")[0] for line in text.splitlines() if " in {" in line]
    assert lines == ["k in {a, b}", "k in {a}", "k in {b}", "k in {c, d}", "k in {c}", "k in {d}"]


@pytest.mark.parametrize(
    "names, written",
    [
        (["a,b", "plain", "{x}"], ['"a,b"', "plain", '"{x}"']),
        (
            ['say "hi"', "back\\slash", " padded"],
            ['"say \\"hi\\""', '"back\\\\slash"', '" padded"'],
        ),
        (["", "line\nbreak", "ok"], ['""', '"line\\nbreak"', "ok"]),
    ],
)
def test_category_names_that_would_read_ambiguously_are_quoted(names, written):
    X = pd.DataFrame({"c": np.repeat(names, [5, 10, 15])})
    y = np.repeat([0, 1, 1], [5, 10, 15])
    tree = TAOTreeClassifier(max_depth=1).fit(X, y)
    text = tree.export_text()
    assert f"c in {{{written[0]}}}" in text
    assert (
        f"c in {{{written[1]}, {written[2]}}}" in text
        or f"c in {{{written[2]}, {written[1]}}}" in text
    )


def test_numbers_and_strings_as_categories_keep_apart():
    X = pd.DataFrame({"c": np.array([1, "1", 2, "2", "2"] * 5, dtype=object)})
    y = np.array([0, 1, 0, 1, 1] * 5)
    tree = TAOTreeClassifier(max_depth=1, categorical_features=["c"]).fit(X, y)
    assert tree.export_text(show_rates=False, show_weights=False) == (
        "|--- c in {1, 2}\n|   |--- class: 0\n"
        '|--- c in {"1", "2"} (or missing)\n|   |--- class: 1\n'
    )


def test_multiway_root_lists_every_category_once():
    # Means A 0, B 1, D 2, C 3: codes A, B, D, C; four partitions; the missing rows (mean 1)
    # follow the heaviest, B's.
    X = pd.DataFrame({"JOB": ["A"] * 10 + ["C"] * 10 + ["B"] * 20 + ["D"] * 15 + [None] * 5})
    y = np.array([0.0] * 10 + [3.0] * 10 + [1.0] * 20 + [2.0] * 15 + [1.0] * 5)
    tree = TAOTreeRegressor(max_depth=1, max_branches=4).fit(X, y)
    root = tree.export_text().splitlines()[::2]
    assert root == [
        "|--- JOB in {A}",
        "|--- JOB in {B} (or missing)",
        "|--- JOB in {D}",
        "|--- JOB in {C}",
    ]


def test_plot_tree_draws_the_category_names():
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    X, y = known_table()
    fig, ax = plt.subplots()
    try:
        TAOTreeClassifier(max_depth=1).fit(X, y).plot_tree(ax=ax)
        texts = [t.get_text() for t in ax.texts]
    finally:
        plt.close(fig)
    assert "in {A, C}" in texts
    assert "in {B, D}\n(or missing)" in texts


# ---- saved models -------------------------------------------------------------------------------


@pytest.mark.parametrize("cls", [TAOTreeClassifier, TAOTreeRegressor])
def test_json_and_pickle_round_trips_predict_identically(reference, cls):
    values, x, y, fits = reference
    tree = fits[cls]
    X = pd.DataFrame({"job": [*JOBS, None, "new"] * 3, "x": np.linspace(-2, 2, 24)})
    document = tree.to_json()
    assert json.loads(document)["version"] == 3
    for loaded in (cls.from_json(document), pickle.loads(pickle.dumps(tree))):
        assert [None if c is None else c.tolist() for c in loaded.categories_] == [
            None if c is None else c.tolist() for c in tree.categories_
        ]
        np.testing.assert_array_equal(loaded.predict(X), tree.predict(X))
        assert loaded.export_text() == tree.export_text()
    assert cls.from_json(document).to_json() == document


def test_json_keeps_the_types_of_categories():
    X = pd.DataFrame({"c": np.array([3, "3", True, 2.5] * 6, dtype=object), "n": [1, 2, 3, 5] * 6})
    y = np.array([0, 1, 1, 0] * 6)
    tree = TAOTreeClassifier(max_depth=2, categorical_features=["c", "n"]).fit(X, y)
    loaded = TAOTreeClassifier.from_json(tree.to_json())
    for got, want in zip(loaded.categories_, tree.categories_):
        assert [(type(v), v) for v in got] == [(type(v), v) for v in want]
    np.testing.assert_array_equal(loaded.predict_proba(X), tree.predict_proba(X))


def edit(document, change):
    doc = json.loads(document)
    change(doc)
    return json.dumps(doc)


@pytest.mark.parametrize(
    "change, message",
    [
        (lambda d: d.pop("categories_"), "missing key.*categories_"),
        (lambda d: d["categories_"].pop(), r"\$\.categories_: expected 2"),
        (lambda d: d["categories_"][0].append(d["categories_"][0][0]), "distinct"),
        (lambda d: d["categories_"][0].append(["float", "nan"]), "NaN is not allowed"),
        (lambda d: d["categories_"][0].append(["float", "inf"]), "not a category"),
        (lambda d: d["categories_"][0].append(["list", 1]), r"categories_\[0\]"),
        (lambda d: d["params"].update(categorical_features=[["a"]]), "categorical_features"),
        (lambda d: d["params"].update(handle_unknown="ignore"), "handle_unknown"),
    ],
)
def test_corrupted_categories_are_refused(reference, change, message):
    document = reference[3][TAOTreeClassifier].to_json()
    with pytest.raises(ValueError, match=message):
        TAOTreeClassifier.from_json(edit(document, change))


@pytest.mark.parametrize("case", ["tao_object_str", "tao_regressor_squared"])
def test_pickles_of_numeric_estimators_from_before_load_as_numeric(case):
    with open(FIXTURES / f"{case}.pkl", "rb") as f:
        tree = pickle.load(f)
    assert tree.categories_ == [None] * tree.n_features_in_
    assert (tree.categorical_features, tree.handle_unknown) == ("auto", "missing")


# ---- numeric input and refusals ---------------------------------------------------------------


def test_numeric_frame_is_read_as_before():
    rng = np.random.default_rng(1)
    X = pd.DataFrame(
        {"a": rng.normal(size=200), "b": rng.integers(0, 9, 200), "c": rng.random(200) < 0.3}
    )
    y = (X["a"] + X["b"] * 0.2 > 1).to_numpy()
    frame = TAOTreeClassifier(max_depth=3).fit(X, y)
    array = TAOTreeClassifier(max_depth=3).fit(X.to_numpy(dtype=np.float32), y)
    assert frame.categories_ == [None, None, None]
    assert (
        frame.export_text(feature_names=["feature_0", "feature_1", "feature_2"])
        == array.export_text()
    )


def test_declared_numeric_column_is_coded_by_its_values():
    X = np.array([[1], [2], [3], [4]] * 10, dtype=np.int64)
    y = np.array([0, 1, 0, 1] * 10)  # 1 and 3 apart from 2 and 4: no threshold on the values
    numeric = TAOTreeClassifier(max_depth=1).fit(X, y)
    coded = TAOTreeClassifier(max_depth=1, categorical_features=[0]).fit(X, y)
    assert numeric.score(X, y) < 1.0
    assert coded.score(X, y) == 1.0
    assert coded.categories_[0].tolist() == [1, 3, 2, 4]


def strings_frame():
    return pd.DataFrame({"job": ["a", "b", "c"] * 10, "x": np.arange(30.0)}), np.arange(30) % 2


@pytest.mark.parametrize(
    "make, error, message",
    [
        (
            lambda: TAOTreeClassifier(
                init_tree=DecisionTreeClassifier(max_depth=2).fit(np.zeros((4, 2)), [0, 1, 0, 1])
            ),
            ValueError,
            "init_tree is fitted, but its tree cannot know the codes given to the categories "
            "of column(s) 'job'",
        ),
        (
            lambda: TAOTreeClassifier(categorical_features=None),
            ValueError,
            "column 'job' is not numeric: list it in categorical_features",
        ),
        (
            lambda: TAOTreeClassifier(categorical_features=["job", ["x"]]),
            ValueError,
            "takes no groups of one-hot columns",
        ),
        (
            lambda: TAOTreeClassifier(categorical_features=["nope"]),
            ValueError,
            "categorical_features names an unknown column 'nope'",
        ),
    ],
)
def test_refusals_before_anything_changes(make, error, message):
    X, y = strings_frame()
    tree = make()
    before = dict(tree.__dict__)
    with pytest.raises(error, match=message.replace("(", r"\(").replace(")", r"\)")):
        tree.fit(X, y)
    assert tree.__dict__.keys() == before.keys()


def test_unfitted_init_tree_is_fitted_on_the_codes():
    X, y = known_table()
    tree = TAOTreeClassifier(init_tree=DecisionTreeClassifier(max_depth=1), max_iter=0).fit(X, y)
    assert tree.export_text().splitlines()[0] == "|--- JOB in {A, C}"


def test_numbers_mixed_with_strings_follow_the_binner():
    X = pd.DataFrame({"m": np.array([1.5, "n/a", 2] * 10, dtype=object), "x": np.arange(30.0)})
    y = np.arange(30) % 2
    with pytest.raises(TypeError, match="column 'm' holds numbers mixed with strings: "):
        TAOTreeClassifier().fit(X, y)
    tree = TAOTreeClassifier(categorical_features=["m"]).fit(X, y)
    assert sorted(map(str, tree.categories_[0])) == ["1.5", "2", "n/a"]


def test_strings_where_fit_had_numbers_are_named():
    X, y = strings_frame()
    tree = TAOTreeClassifier(max_depth=2).fit(X, y)
    with pytest.raises(ValueError, match="column 'x' was numeric in fit but holds non-numeric"):
        tree.predict(X.assign(x="7"))
