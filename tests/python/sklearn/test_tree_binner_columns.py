"""TreeBinner on the columns practitioners have: every column kind (numeric, boolean, strings
in NumPy object arrays, pandas object / string / Categorical, polars String / Categorical /
Enum) with every spelling of a missing value, categories not seen in fit, and special values
given as a list or per column. Categorical columns are checked against the categorical
discretizer trained on the indicator columns of the rows that have a category, numeric ones
against the univariate discretizer."""

import numpy as np
import pandas as pd
import pytest

import Discretizers
from discretizers_sklearn import TreeBinner

pl = pytest.importorskip("polars")

N = 240
CATEGORIES = ["a", "b", "c", "d"]


def problem(seed=0):
    """Category per row (None for the missing rows), a numeric column with missing rows and
    a label that depends on both."""
    rng = np.random.default_rng(seed)
    category = rng.choice(CATEGORIES, size=N)
    missing = rng.random(N) < 0.12
    x = np.round(rng.normal(size=N), 2)
    rate = np.select([category == "a", category == "b", category == "c"], [0.9, 0.2, 0.6], 0.4)
    y = (rng.random(N) < rate).astype(int)
    values = [None if m else c for c, m in zip(category, missing)]
    numbers = [None if m else v for v, m in zip(x, missing)]
    return values, numbers, y


NAN, NA = float("nan"), pd.NA


def spelled(values, spelling):
    return [spelling if v is None else v for v in values]


# A categorical column kind: a function of the values (missing as None), the spelling of a
# missing value and the categories its dtype declares; it returns the input of `fit`.
CATEGORICAL_KINDS = {
    "numpy object": lambda v, s, cats: np.array(spelled(v, s), dtype=object).reshape(-1, 1),
    "pandas object": lambda v, s, cats: pd.DataFrame({"c": pd.Series(spelled(v, s), dtype=object)}),
    "pandas string": lambda v, s, cats: pd.DataFrame(
        {"c": pd.Series(spelled(v, s), dtype="string")}
    ),
    "pandas Categorical": lambda v, s, cats: pd.DataFrame(
        {"c": pd.Categorical(spelled(v, s), categories=cats)}
    ),
    "polars String": lambda v, s, cats: pl.DataFrame({"c": pl.Series(v, dtype=pl.String)}),
    "polars Categorical": lambda v, s, cats: pl.DataFrame(
        {"c": pl.Series(v, dtype=pl.Categorical)}
    ),
    "polars Enum": lambda v, s, cats: pl.DataFrame({"c": pl.Series(v, dtype=pl.Enum(cats))}),
}
SPELLINGS = {"None": None, "NaN": NAN, "pd.NA": NA}
# polars has one missing value, its null; pandas' Categorical and string dtypes read NaN and
# None as their own missing value.
CATEGORICAL_CASES = [
    (kind, spelling)
    for kind in CATEGORICAL_KINDS
    for spelling in SPELLINGS
    if not (kind.startswith("polars") and spelling != "None")
]


def expected_categorical_bins(values, y, max_leaf_nodes):
    """Bins from the categorical discretizer trained on the indicator columns (categories in
    sorted order) of the rows that have a category; missing rows: the Missing bin after the
    tree's bins."""
    present = np.array([v is not None for v in values])
    codes = np.array([CATEGORIES.index(v) if v is not None else -1 for v in values])
    onehot = np.eye(len(CATEGORIES), dtype=np.float32)[codes[present]]
    d = Discretizers.CategoricalClassificationDiscretizer("gini")
    d.Train(
        onehot,
        np.arange(len(CATEGORIES), dtype=np.uint64),
        y[present].astype(np.uint64),
        2,
        maxLeafNodes=max_leaf_nodes,
    )
    bin_of_category = np.asarray(d.transform(np.eye(len(CATEGORIES), dtype=np.float32)))
    bins = np.full(len(values), d.numLeaves, dtype=np.int64)  # the Missing bin
    bins[present] = bin_of_category[codes[present]]
    return bins, int(d.numLeaves)


@pytest.mark.parametrize("kind, spelling", CATEGORICAL_CASES)
def test_categorical_column_kinds_with_missing_values_and_unseen_categories(kind, spelling):
    values, _, y = problem()
    make = CATEGORICAL_KINDS[kind]
    declared = CATEGORIES + ["e"]  # "e" is declared by the dtype but never seen in fit
    X = make(values, SPELLINGS[spelling], declared)
    binner = TreeBinner(max_leaf_nodes=3).fit(X, y)
    assert binner.units_ == [("categorical", [0])]
    assert binner.categories_[0] == CATEGORIES
    expected, n_tree = expected_categorical_bins(values, y, 3)
    assert binner.n_bins_[0] == n_tree + 1
    np.testing.assert_array_equal(binner.transform(X)[:, 0], expected)

    # New rows: an unseen category, a known one and a missing value.
    new = make(["e", "a", None], SPELLINGS[spelling], declared)
    bins = binner.transform(new)[:, 0]
    assert bins[0] == bins[2] == n_tree  # unseen and missing: the Missing bin
    assert bins[1] == expected[values.index("a")]
    with pytest.raises(ValueError, match="not seen in fit: 'e'"):
        binner.set_params(handle_unknown="error").transform(new)

    table = binner.binning_table(0)
    assert table["bin"].iloc[-2] == "Missing"
    assert table["count"].iloc[-2] == sum(v is None for v in values)
    assert sorted(c for b in table["bin"].iloc[:-2] for c in b) == CATEGORIES


# A numeric column kind: (input of fit, float64 column with NaN for the missing rows).
def numeric_kinds(numbers):
    missing = [v is None for v in numbers]
    floats = np.array([np.nan if v is None else v for v in numbers])
    flags = [None if m else v > 0 for v, m in zip(floats, missing)]
    flag_floats = np.array([np.nan if f is None else float(f) for f in flags])
    ints = [None if v is None else int(round(v * 100)) for v in numbers]
    int_floats = np.array([np.nan if v is None else float(v) for v in ints])
    return {
        "numpy float64 NaN": (floats.reshape(-1, 1), floats),
        "numpy object None": (np.array(numbers, dtype=object).reshape(-1, 1), floats),
        "numpy object pd.NA": (np.array(spelled(numbers, NA), dtype=object).reshape(-1, 1), floats),
        "numpy bool": (
            np.nan_to_num(flag_floats).astype(bool).reshape(-1, 1),
            np.nan_to_num(flag_floats),
        ),
        "pandas Float64 pd.NA": (pd.DataFrame({"x": pd.array(numbers, dtype="Float64")}), floats),
        "pandas Int64 pd.NA": (pd.DataFrame({"x": pd.array(ints, dtype="Int64")}), int_floats),
        "pandas boolean pd.NA": (
            pd.DataFrame({"x": pd.array(flags, dtype="boolean")}),
            flag_floats,
        ),
        "pandas object bool None": (
            pd.DataFrame({"x": pd.Series(flags, dtype=object)}),
            flag_floats,
        ),
        "polars Float64 null": (pl.DataFrame({"x": pl.Series(numbers, dtype=pl.Float64)}), floats),
        "polars Int64 null": (pl.DataFrame({"x": pl.Series(ints, dtype=pl.Int64)}), int_floats),
        "polars Boolean null": (
            pl.DataFrame({"x": pl.Series(flags, dtype=pl.Boolean)}),
            flag_floats,
        ),
    }


@pytest.mark.parametrize("kind", list(numeric_kinds([0.0])))
def test_numeric_and_boolean_column_kinds_bin_as_the_univariate_discretizer(kind):
    _, numbers, y = problem(seed=1)
    X, floats = numeric_kinds(numbers)[kind]
    binner = TreeBinner(max_leaf_nodes=4, min_samples_leaf=1).fit(X, y)
    assert binner.units_ == [("numeric", [0])]
    d = Discretizers.UnivariateClassificationDiscretizer("gini")
    d.Train(
        floats.reshape(-1, 1),
        np.array([0], dtype=np.uint64),
        y.astype(np.uint64),
        2,
        maxLeafNodes=4,
    )
    expected = np.asarray(d.transform(floats.reshape(-1, 1)))
    np.testing.assert_array_equal(binner.transform(X)[:, 0], expected)
    assert (expected[np.isnan(floats)] == binner.n_bins_[0] - 1).all()


def test_auto_takes_non_numeric_columns_as_categorical_and_a_list_or_mask_picks_them():
    values, numbers, y = problem(seed=2)
    frame = pd.DataFrame(
        {"x": numbers, "c": values, "k": [str(i % 3) for i in range(N)], "n": np.arange(N) % 3}
    )
    auto = TreeBinner().fit(frame, y)
    assert [kind for kind, _ in auto.units_] == ["numeric", "categorical", "categorical", "numeric"]
    by_name = TreeBinner(categorical_features=["c", "k", "n"]).fit(frame, y)
    by_index = TreeBinner(categorical_features=[1, 2, 3]).fit(frame, y)
    by_mask = TreeBinner(categorical_features=[False, True, True, True]).fit(frame, y)
    for binner in (by_name, by_index, by_mask):
        assert [kind for kind, _ in binner.units_] == ["numeric"] + ["categorical"] * 3
        assert binner.categories_[3] == [0, 1, 2]  # integer categories stay integers
        np.testing.assert_array_equal(binner.transform(frame), by_name.transform(frame))
    with pytest.raises(ValueError, match="column 'c' is not numeric"):
        TreeBinner(categorical_features=["k"]).fit(frame, y)
    with pytest.raises(ValueError, match="boolean mask needs 4 entries"):
        TreeBinner(categorical_features=[True, False]).fit(frame, y)
    with pytest.raises(ValueError, match="was numeric in fit"):
        auto.transform(frame.assign(x=["?"] * N))


def test_mixed_object_values_and_unhashable_values_are_categories_when_declared():
    """Integers, floats and strings in one object column declared categorical are distinct
    categories (2.5 is not "2.5"); an unhashable value is taken as its str(), which a later
    row spelled the same way matches; NumPy scalars equal their Python values."""
    rng = np.random.default_rng(3)
    pool = np.array([1, 2.5, "2.5", "x", {"k": 1}], dtype=object)
    pick = rng.integers(0, 5, size=N)
    y = (rng.random(N) < np.array([0.1, 0.9, 0.2, 0.7, 0.4])[pick]).astype(int)
    binner = TreeBinner(max_leaf_nodes=None, categorical_features=[0]).fit(
        pool[pick].reshape(-1, 1), y
    )
    assert set(map(repr, binner.categories_[0])) == {"1", "2.5", "'2.5'", "'x'", "\"{'k': 1}\""}
    trained = binner.transform(pool[pick].reshape(-1, 1))[:, 0]
    bin_of = {repr(pool[k]): trained[pick == k][0] for k in range(5)}
    assert bin_of["2.5"] != bin_of["'2.5'"]  # their rates differ: the tree separates them
    new = np.array(
        [[np.float32(2.5)], ["2.5"], [{"k": 1}], ["{'k': 1}"], [np.int64(1)]], dtype=object
    )
    np.testing.assert_array_equal(
        binner.transform(new)[:, 0],
        [bin_of["2.5"], bin_of["'2.5'"], bin_of["{'k': 1}"], bin_of["{'k': 1}"], bin_of["1"]],
    )


@pytest.mark.parametrize("special_values", [[-999, 0.1], {"x": [0.1, -999], 0: [-999, 0.1]}])
def test_special_values_of_numeric_columns_have_a_bin_outside_the_tree(special_values):
    rng = np.random.default_rng(4)
    x = rng.normal(size=N)
    x[:20] = -999.0
    x[20:30] = 0.1  # a special value that float32 cannot hold exactly
    x[30:40] = np.nan
    y = ((x > 0) ^ (rng.random(N) < 0.15)).astype(int)
    y[:20] = 1
    frame = pd.DataFrame({"x": x})
    if isinstance(special_values, dict) and 0 in special_values:
        special_values = {0: special_values[0]}
    binner = TreeBinner(max_leaf_nodes=4, min_samples_leaf=1, special_values=special_values).fit(
        frame, y
    )
    n_tree = binner.n_bins_[0] - 2
    np.testing.assert_array_equal(
        binner.special_values_[0], np.float32([-999, 0.1]).astype(np.float64)
    )
    bins = binner.transform(frame)[:, 0]
    assert (bins[:30] == n_tree).all() and (bins[30:40] == n_tree + 1).all()
    assert (bins[40:] < n_tree).all()
    # The special rows are left out of the tree: the discretizer on the other rows.
    d = Discretizers.UnivariateClassificationDiscretizer("gini")
    d.Train(
        x[30:].reshape(-1, 1),
        np.array([0], dtype=np.uint64),
        y[30:].astype(np.uint64),
        2,
        maxLeafNodes=4,
    )
    np.testing.assert_array_equal(bins[40:], d.transform(x[40:].reshape(-1, 1)))
    assert d.numLeaves == n_tree
    table = binner.binning_table("x")
    assert list(table["bin"].iloc[-3:]) == ["Special", "Missing", "Totals"]
    assert list(table["count"].iloc[-3:-1]) == [30, 10]
    assert list(binner.get_feature_names_out()) == ["x"]
    onehot = binner.set_params(encode="onehot-dense").get_feature_names_out()
    assert list(onehot[-2:]) == ["x_special", "x_missing"]


def test_special_values_per_column_reach_categorical_columns_and_are_checked():
    values, numbers, y = problem(seed=5)
    values = ["N/A" if i % 9 == 0 else v for i, v in enumerate(values)]
    frame = pd.DataFrame({"x": numbers, "c": values})
    binner = TreeBinner(special_values={"c": ["N/A"], "x": []}).fit(frame, y)
    assert binner.special_values_ == [None, ["N/A"]]
    assert "N/A" not in binner.categories_[1]
    bins = binner.transform(frame)[:, 1]
    special = np.array([v == "N/A" for v in values])
    assert (bins[special] == binner.n_bins_[1] - 2).all()
    assert (bins[~special] != binner.n_bins_[1] - 2).all()
    # A list applies to the numeric columns only: the categorical column has no Special bin.
    listed = TreeBinner(special_values=[-1.0]).fit(frame, y)
    assert listed.special_values_[1] is None and listed.special_values_[0] is not None
    for bad, message in [
        ({"x": [np.nan]}, "finite numbers"),
        ({"x": ["a"]}, "finite numbers"),
        ({"x": [1e39]}, "finite in float32"),
        ({"c": [None]}, "missing value"),
        ({"z": [1]}, "unknown column"),
        ({5: [1]}, "out of range"),
    ]:
        with pytest.raises(ValueError, match=message):
            TreeBinner(special_values=bad).fit(frame, y)


def test_both_factorizations_agree_on_messy_object_values():
    """pandas' hash table and the plain-Python loop give the same categories and codes."""
    from discretizers_sklearn._columns import _factorize_python, factorize

    values = np.array(
        [
            "b",
            None,
            2,
            2.0,
            np.int64(2),
            "2",
            float("nan"),
            pd.NA,
            True,
            np.str_("b"),
            1.5,
            np.float32(1.5),
            pd.NaT,
            "a",
            None,
        ],
        dtype=object,
    )
    codes, uniques = factorize(values)
    plain_codes, plain_uniques = _factorize_python(values)
    np.testing.assert_array_equal(codes, plain_codes)
    assert uniques == plain_uniques == ["b", 2, "2", True, 1.5, "a"]
    assert [type(u) for u in uniques] == [str, int, str, bool, float, str]
    assert (codes[[1, 6, 7, 12, 14]] == -1).all()
