"""TreeBinner's encodings, labels, pandas round trip, categorical column names and its use in
scikit-learn's model selection tools."""

import os
import pickle
import subprocess
import sys

import numpy as np
import pytest
import scipy.sparse as sp
from sklearn.base import clone
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import GridSearchCV, cross_val_score
from sklearn.pipeline import make_pipeline

from discretizers_sklearn import TreeBinner

# Column 0: values 1..8, classes change after 3 and after 6; column 1: a constant with a NaN.
X_SMALL = np.array(
    [[1, 0], [2, 0], [3, 0], [4, 0], [5, 0], [6, 0], [7, 0], [8, np.nan]], dtype=float
)
Y_SMALL = np.array(["a", "a", "a", "b", "b", "b", "c", "c"])


def test_hand_made_bins_thresholds_and_labels():
    binner = TreeBinner(max_leaf_nodes=3).fit(X_SMALL, Y_SMALL)
    np.testing.assert_array_equal(binner.thresholds_[0], [3.5, 6.5, np.inf])
    np.testing.assert_array_equal(binner.bin_predictions_[0], ["a", "b", "c"])
    np.testing.assert_array_equal(binner.classes_, ["a", "b", "c"])
    # Values equal to a threshold go to the lower bin; NaN/inf to the extra bin 3.
    rows = np.array([[3.5, 0], [3.5000002, 0], [6.5, 0], [-1e9, 0], [np.inf, 0], [np.nan, 0]])
    np.testing.assert_array_equal(binner.transform(rows)[:, 0], [0, 1, 1, 0, 3, 3])
    # The constant column is one bin; its NaN training row is in the extra bin.
    np.testing.assert_array_equal(binner.thresholds_[1], [np.inf])
    np.testing.assert_array_equal(binner.bin_weights_[1], [7.0, 1.0])


def test_encodings_agree_with_the_ordinal_bins():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(200, 3))
    X[:5, 1] = np.nan
    y = (X[:, 0] + X[:, 1] > 0).astype(int)
    ordinal = TreeBinner(max_leaf_nodes=4).fit(X, y)
    bins = ordinal.transform(X).astype(int)
    sparse = TreeBinner(max_leaf_nodes=4, encode="onehot").fit(X, y).transform(X)
    dense = TreeBinner(max_leaf_nodes=4, encode="onehot-dense").fit(X, y).transform(X)
    assert sp.issparse(sparse) and sparse.format == "csr"
    np.testing.assert_array_equal(sparse.toarray(), dense)
    offsets = np.concatenate([[0], np.cumsum(ordinal.n_bins_)[:-1]])
    assert dense.shape == (200, ordinal.n_bins_.sum())
    for u in range(3):
        block = dense[:, offsets[u] : offsets[u] + ordinal.n_bins_[u]]
        np.testing.assert_array_equal(block.sum(axis=1), 1)
        np.testing.assert_array_equal(block.argmax(axis=1), bins[:, u])
    # "mean": the fraction of class 1 among the training rows of each bin.
    means = TreeBinner(max_leaf_nodes=4, encode="mean").fit(X, y).transform(X)
    for u in range(3):
        for b in np.unique(bins[:, u]):
            rows = bins[:, u] == b
            np.testing.assert_allclose(means[rows, u], y[rows].mean())


@pytest.mark.parametrize(
    "criterion, centre", [("squared_error", np.mean), ("absolute_error", np.median)]
)
def test_mean_encoding_of_regression_bins(criterion, centre):
    y = np.array([1.0, 2.0, 3.0, 10.0, 11.0, 30.0, 0.0, 5.0])
    binner = TreeBinner(criterion=criterion, max_leaf_nodes=2, encode="mean").fit(X_SMALL, y)
    out = binner.transform(X_SMALL)
    bins = binner.set_params(encode="ordinal").transform(X_SMALL).astype(int)
    for b in range(2):
        rows = bins[:, 0] == b
        np.testing.assert_allclose(out[rows, 0], centre(y[rows]), rtol=1e-6)
    # Column 1: the NaN row is alone in the extra bin and takes its own target.
    assert out[-1, 1] == 5.0
    np.testing.assert_allclose(
        binner.bin_predictions_[0],
        [centre(y[b]) for b in (bins[:, 0] == 0, bins[:, 0] == 1)],
        rtol=1e-6,
    )


def test_multiclass_mean_encoding_has_one_column_per_class():
    binner = TreeBinner(max_leaf_nodes=3, encode="mean").fit(X_SMALL, Y_SMALL)
    out = binner.transform(X_SMALL)
    assert list(binner.get_feature_names_out()) == ["x0_a", "x0_b", "x0_c", "x1_a", "x1_b", "x1_c"]
    np.testing.assert_allclose(out[:3, :3], [[1, 0, 0]] * 3)
    np.testing.assert_allclose(out[6:, :3], [[0, 0, 1]] * 2)
    np.testing.assert_allclose(out.reshape(8, 2, 3).sum(axis=2), 1)
    # Column 1's extra bin holds the one NaN row (class "c").
    np.testing.assert_allclose(out[7, 3:], [0, 0, 1])


def test_pandas_in_pandas_out_with_categorical_columns_named():
    pd = pytest.importorskip("pandas")
    rng = np.random.default_rng(2)
    colour = rng.choice(["red", "green", "blue"], size=150)
    size = rng.normal(size=150)
    frame = pd.DataFrame(
        {
            "size": size,
            "is_red": colour == "red",
            "is_green": colour == "green",
            "is_blue": colour == "blue",
        }
    )
    y = np.where((colour == "red") | (size > 1), "yes", "no")
    binner = TreeBinner(max_leaf_nodes=4, categorical_features=[["is_red", "is_green", "is_blue"]])
    binner.set_output(transform="pandas")
    out = binner.fit_transform(frame, y)
    assert list(out.columns) == ["size", "is_red|is_green|is_blue"]
    assert list(out.index) == list(frame.index)
    first_peeled = frame.columns[1 + binner.category_order_[1][0]]
    assert first_peeled == "is_red"
    np.testing.assert_array_equal(out.iloc[:, 1] == 0, colour == "red")
    onehot = clone(binner).set_params(encode="onehot-dense").fit_transform(frame, y)
    assert onehot.columns[-1] == "is_red|is_green|is_blue_missing"
    assert onehot.shape[1] == binner.n_bins_.sum()


@pytest.mark.parametrize(
    "categorical_features, message",
    [
        ([0, 0], "appears twice"),
        ([[0], [0, 1]], "appears twice"),
        ([5], "out of range"),
        (["a"], "unknown column"),
        ([[]], "empty group"),
    ],
)
def test_bad_categorical_features_are_refused(categorical_features, message):
    with pytest.raises(ValueError, match=message):
        TreeBinner(categorical_features=categorical_features).fit(X_SMALL, Y_SMALL)


def test_pipeline_grid_search_cross_validation_and_pickle():
    rng = np.random.default_rng(4)
    X = rng.normal(size=(300, 4))
    y = np.where(np.sin(2 * X[:, 0]) + X[:, 1] ** 2 > 1, "in", "out")
    pipe = make_pipeline(TreeBinner(encode="onehot"), LogisticRegression(max_iter=500))
    search = GridSearchCV(pipe, {"treebinner__max_leaf_nodes": [2, 6]}, cv=3).fit(X, y)
    assert search.best_params_ == {"treebinner__max_leaf_nodes": 6}
    scores = cross_val_score(search.best_estimator_, X, y, cv=3)
    assert scores.mean() > 0.85  # the bins capture the non-linear boundary
    fitted = search.best_estimator_
    again = pickle.loads(pickle.dumps(fitted))
    np.testing.assert_array_equal(again.predict_proba(X), fitted.predict_proba(X))


class Untouchable:
    """An X that fails on any use: parameters must be refused before the data is read."""

    def __getattr__(self, name):
        raise AssertionError(f"X was used ({name}) before the parameters were checked")

    def __array__(self, *args, **kwargs):
        raise AssertionError("X was converted before the parameters were checked")

    def __len__(self):
        raise AssertionError("X was measured before the parameters were checked")


@pytest.mark.parametrize(
    "params",
    [
        dict(criterion="gini2"),
        dict(criterion=None),
        dict(max_leaf_nodes=0),
        dict(max_leaf_nodes=-1),
        dict(max_leaf_nodes=2**64),
        dict(max_leaf_nodes=2.5),
        dict(max_leaf_nodes="8"),
        dict(max_depth=0),
        dict(max_depth=2**64),
        dict(max_depth=1.0),
        dict(min_samples_leaf=0),
        dict(min_samples_leaf=1.0),
        dict(min_samples_leaf=1.5),
        dict(min_samples_leaf=0.0),
        dict(min_samples_leaf=-0.1),
        dict(min_samples_leaf=2**64),
        dict(min_gain_split=-1e-9),
        dict(min_gain_split=np.nan),
        dict(min_gain_split=np.inf),
        dict(min_gain_split="0"),
        dict(encode="woe2"),
        dict(encode=None),
        dict(categorical_features="all"),
        dict(categorical_features=3),
        dict(special_values="-999"),
        dict(special_values=-999),
        dict(monotonic_trend="up"),
        dict(monotonic_trend=True),
        dict(handle_unknown="ignore"),
        dict(cv=1),
        dict(cv=0),
        dict(cv="5"),
        dict(n_jobs=1.5),
        dict(random_state="seed"),
    ],
    ids=lambda p: "-".join(f"{k}={v!r}" for k, v in p.items()),
)
def test_invalid_parameters_are_refused_before_any_work(params):
    from sklearn.utils._param_validation import InvalidParameterError

    name = next(iter(params))
    with pytest.raises(InvalidParameterError, match=f"'{name}' parameter of TreeBinner"):
        TreeBinner(**params).fit(Untouchable(), Y_SMALL)
    with pytest.raises(InvalidParameterError, match=f"'{name}' parameter of TreeBinner"):
        TreeBinner(**params).fit_transform(Untouchable(), Y_SMALL)


@pytest.mark.parametrize(
    "params",
    [
        dict(max_leaf_nodes=1),
        dict(max_leaf_nodes=2**64 - 1),
        dict(max_leaf_nodes=None),
        dict(max_depth=1),
        dict(max_depth=2**64 - 1),
        dict(min_samples_leaf=2**64 - 1),
        dict(min_samples_leaf=0.5),
        dict(min_samples_leaf=np.float64(0.3)),
        dict(min_gain_split=0),
        dict(min_gain_split=1e300),
        dict(cv=2),
    ],
)
def test_boundary_parameters_reach_the_discretizers(params):
    binner = TreeBinner(**params).fit(X_SMALL, Y_SMALL)
    assert binner.n_bins_[0] >= 2


@pytest.mark.parametrize(
    "min_samples_leaf, n_rows, smallest", [(0.25, 8, 2), (0.3, 8, 3), (0.125, 8, 1), (0.01, 8, 1)]
)
def test_a_fraction_of_rows_is_rounded_up_as_in_scikit_learn(min_samples_leaf, n_rows, smallest):
    X = np.arange(n_rows, dtype=float).reshape(-1, 1)
    y = np.arange(n_rows) % 2  # alternating: every split is worth taking
    binner = TreeBinner(min_samples_leaf=min_samples_leaf, max_leaf_nodes=None).fit(X, y)
    assert binner.bin_counts_[0][:-1].min() == smallest
    reference = TreeBinner(min_samples_leaf=smallest, max_leaf_nodes=None).fit(X, y)
    np.testing.assert_array_equal(binner.thresholds_[0], reference.thresholds_[0])


def test_parameters_are_keyword_only_and_the_old_names_are_gone():
    with pytest.raises(TypeError):
        TreeBinner("gini")
    with pytest.raises(TypeError, match="maxLeafNodes"):
        TreeBinner(maxLeafNodes=3)


def test_sample_weight_is_routed_through_a_pipeline():
    from sklearn import config_context

    rng = np.random.default_rng(5)
    X = rng.normal(size=(300, 2))
    y = (X[:, 0] + rng.normal(size=300) > 0).astype(int)
    w = np.where(X[:, 1] > 0, 5.0, 0.2)
    with config_context(enable_metadata_routing=True):
        pipe = make_pipeline(
            TreeBinner(encode="onehot").set_fit_request(sample_weight=True),
            LogisticRegression().set_fit_request(sample_weight=True),
        )
        pipe.fit(X, y, sample_weight=w)
    weighted = TreeBinner().fit(X, y, sample_weight=w)
    unweighted = TreeBinner().fit(X, y)
    routed = pipe[0]
    np.testing.assert_array_equal(routed.thresholds_[0], weighted.thresholds_[0])
    np.testing.assert_array_equal(routed.bin_weights_[0], weighted.bin_weights_[0])
    assert not np.array_equal(routed.bin_weights_[0], unweighted.bin_weights_[0])


def test_polars_in_polars_out():
    pl = pytest.importorskip("polars")
    frame = pl.DataFrame(
        {
            "size": X_SMALL[:, 0],
            "flag": X_SMALL[:, 1],
            "kind": ["u", "v", None, "u", "v", "w", "u", "v"],
        }
    )
    out = (
        TreeBinner(encode="onehot-dense")
        .set_output(transform="polars")
        .fit_transform(frame, Y_SMALL)
    )
    assert isinstance(out, pl.DataFrame)
    binner = TreeBinner(encode="onehot-dense").fit(frame, Y_SMALL)
    assert out.columns == list(binner.get_feature_names_out())
    np.testing.assert_array_equal(out.to_numpy(), binner.transform(frame))


def test_the_package_imports_and_fits_without_dask():
    """Dask is optional: with its import failing, the package imports, fits and predicts."""
    code = (
        "import sys, numpy as np\n"
        "sys.modules['dask'] = None\n"  # import dask now fails
        "from discretizers_sklearn import TreeBinner, TAOTreeClassifier\n"
        "X = np.arange(40.0).reshape(20, 2); y = np.arange(20) % 2\n"
        "print(TreeBinner().fit(X, y).transform(X).shape,"
        " TAOTreeClassifier().fit(X, y).predict(X).shape)\n"
    )
    out = subprocess.run(
        [sys.executable, "-c", code],
        capture_output=True,
        text=True,
        env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)},
    )
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "(20, 2) (20,)"


def _edge_thresholds(rng):
    """Doubles that float32 rounds up, down or holds exactly, around zero, subnormals and
    float32's range limits."""
    f32 = np.finfo(np.float32)
    exact = rng.standard_normal(200).astype(np.float32).astype(np.float64)
    between = exact + np.abs(exact) * rng.uniform(-1e-7, 1e-7, 200)
    limits = [
        -1e300,
        -f32.max * (1 + 1e-9),
        -f32.max,
        -f32.tiny,
        -f32.smallest_subnormal / 4,
        0.0,
        f32.smallest_subnormal * 1.5,
        f32.tiny * 0.75,
        f32.max,
        f32.max * (1 + 1e-9),
        1e300,
    ]
    return np.concatenate([exact, between, limits])


@pytest.mark.parametrize("seed", [0, 1])
def test_float32_values_meet_double_thresholds_as_in_double(seed):
    from Discretizers import _bin_block

    rng = np.random.default_rng(seed)
    thresholds = _edge_thresholds(rng)
    # Each threshold's float32 neighbours are where widening or rounding would go wrong.
    with np.errstate(over="ignore"):
        near = thresholds.astype(np.float32)
        near = near[np.isfinite(near)]
        values = np.concatenate(
            [
                near,
                np.nextafter(near, np.float32(np.inf)),
                np.nextafter(near, np.float32(-np.inf)),
                np.float32([np.nan, np.inf, -np.inf, -0.0]),
            ]
        )
    for chosen in (thresholds, rng.choice(thresholds, 7, replace=False)):
        t = np.append(np.sort(chosen), np.inf)
        expected = np.searchsorted(t, values.astype(np.float64), side="left")
        expected[~np.isfinite(values)] = len(t) + 1
        got = _bin_block(values[:, None], [t], [len(t) + 1])[:, 0]
        np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("encode", ["ordinal", "woe"])
@pytest.mark.parametrize("n_columns", [3, 40])  # WoE tables of fewer and more than 256 entries
@pytest.mark.parametrize("order", ["C", "F"])  # each block's float32 rows as they lie
def test_a_large_numeric_matrix_encodes_row_by_row(encode, n_columns, order):
    # Beyond one block of rows, with missing and infinite values near the block edges.
    from discretizers_sklearn._encoding import ROW_BLOCK

    rng = np.random.default_rng(5)
    n = 2 * ROW_BLOCK + 123
    X = np.asarray(rng.standard_normal((n, n_columns)), order=order)
    X[ROW_BLOCK - 1 :: ROW_BLOCK, 1] = np.nan
    X[ROW_BLOCK::ROW_BLOCK, 2] = -np.inf
    y = (X[:, 0] + rng.standard_normal(n) > 0).astype(int)
    binner = TreeBinner(max_leaf_nodes=5 if n_columns == 3 else 8, encode=encode).fit(X, y)
    assert (binner.n_bins_.sum() > 256) == (n_columns == 40)
    out = binner.transform(X)
    for u in range(n_columns):
        v = X[:, u].astype(np.float32).astype(np.float64)
        bins = np.searchsorted(binner.thresholds_[u], v, side="left")
        bins[~np.isfinite(v)] = binner.n_bins_[u] - 1
        expected = bins if encode == "ordinal" else binner.bin_woe_[u][bins]
        np.testing.assert_array_equal(out[:, u], expected)


def _counting_columns(rng, n):
    """Columns whose bins are counted from the thresholds: ties on the thresholds, NaN, both
    infinities (+inf compares above every threshold yet is Missing), a constant column, a
    column without a finite value, beyond float32's range."""
    X = np.column_stack(
        [
            rng.integers(0, 6, n).astype(float),  # ties: every value at a threshold
            rng.normal(size=n),
            rng.normal(size=n),
            np.full(n, 2.5),
            np.full(n, np.nan),
            rng.lognormal(10, 30, size=n),  # some values overflow float32 to +inf
        ]
    )
    X[rng.choice(n, 40, replace=False), 1] = np.nan
    X[rng.choice(n, 30, replace=False), 2] = np.inf
    X[rng.choice(n, 20, replace=False), 2] = -np.inf
    return X


@pytest.mark.parametrize("labels", ["binary", "one class"])
@pytest.mark.parametrize("max_leaf_nodes", [1, 4, 40])  # no split, few and many thresholds
@pytest.mark.parametrize("special_values", [None, {0: [2.0], 1: [0.0]}])  # rows off the tree
def test_unweighted_binary_counts_equal_those_of_unit_weights(
    labels, max_leaf_nodes, special_values
):
    # Without sample weights a binary column's class counts are the discretizer's own (with
    # the rows of special values counted apart); weights of 1.0 take the general path
    # through each row's bin: every statistic is equal.
    rng = np.random.default_rng(11)
    n = 3000
    X = _counting_columns(rng, n)
    y = ((X[:, 0] > 2) ^ (rng.random(n) < 0.2)).astype(int)
    if labels == "one class":
        y[:] = 1
    params = dict(
        max_leaf_nodes=max_leaf_nodes,
        min_samples_leaf=5,
        encode="woe" if labels == "binary" else "mean",
        special_values=special_values,
    )
    with np.errstate(over="ignore"):
        plain = TreeBinner(**params).fit(X, y)
        weighted = TreeBinner(**params).fit(X, y, sample_weight=np.ones(n))
    names = [
        "thresholds_",
        "bin_counts_",
        "bin_weights_",
        "bin_class_weights_",
        "bin_predictions_",
        "bin_means_",
    ] + (["bin_woe_", "bin_iv_"] if labels == "binary" else [])
    for name in names:
        for u, (a, b) in enumerate(zip(getattr(plain, name), getattr(weighted, name))):
            assert a.dtype == b.dtype, (name, u)
            np.testing.assert_array_equal(a, b, err_msg=f"{name}[{u}]")
    np.testing.assert_array_equal(plain.transform(X), weighted.transform(X))


@pytest.mark.parametrize("n_threads", [1, 2, 3])
@pytest.mark.parametrize(
    "make",
    [
        lambda X: X,  # row-major float64
        lambda X: np.asfortranarray(X),  # column-major: cast as it lies
        lambda X: np.asfortranarray(X.astype(np.float32)),  # ... and not copied
        lambda X: X[::3, ::-1],  # strided both ways
        lambda X: (X * 1e3).astype(np.int64),
        lambda X: X > 0,
        lambda X: X * 1e37,  # overflows float32 to infinity
    ],
)
def test_float32_columns_are_the_cast_of_the_input(make, n_threads):
    from discretizers_sklearn._columns import _CAST_BLOCK, float32_by_column

    rng = np.random.default_rng(2)
    X = make(rng.normal(size=(3 * _CAST_BLOCK + 77, 5)))
    with np.errstate(over="ignore"):
        expected = X.astype(np.float32)
    out = float32_by_column(X, n_threads)
    assert out.dtype == np.float32 and out.flags.f_contiguous
    np.testing.assert_array_equal(out, expected)


@pytest.mark.parametrize(
    "encode, n_classes", [("ordinal", 2), ("ordinal", 3), ("mean", 2), ("mean", 3), ("woe", 2)]
)
def test_a_matrix_encoded_by_row_blocks_equals_its_columns_encoded_whole(encode, n_classes):
    # A numeric array goes block by block into the output; the same values as a DataFrame go
    # column by column: both give the same bits, special values and a column of many
    # thresholds (binned apart from the block) included.
    pd = pytest.importorskip("pandas")
    from discretizers_sklearn._encoding import ROW_BLOCK

    rng = np.random.default_rng(8)
    n = 3 * ROW_BLOCK + 41
    X = np.column_stack(
        [
            rng.normal(size=n),
            rng.integers(-1, 5, n).astype(float),
            rng.lognormal(size=n),
            rng.normal(size=n),
        ]
    )
    X[rng.choice(n, 50, replace=False), 0] = np.nan
    X[rng.choice(n, 50, replace=False), 3] = -np.inf
    y = (X[:, 0] > 0).astype(int) + (X[:, 1] > 2) * (n_classes - 2)
    binner = TreeBinner(
        max_leaf_nodes=None, min_samples_leaf=20, encode=encode, special_values={1: [-1.0]}
    ).fit(X, y)
    assert len(binner.thresholds_[2]) - 1 > 32
    by_blocks = binner.transform(X)
    whole = binner.transform(pd.DataFrame(X))
    assert by_blocks.dtype == whole.dtype and by_blocks.shape == whole.shape
    np.testing.assert_array_equal(by_blocks, whole)


@pytest.mark.parametrize("n_rows", [500, 40000])  # one block of rows, and several
@pytest.mark.parametrize("onehot", [False, True])
def test_numeric_matrix_bins_are_the_thresholds_below_each_value(n_rows, onehot):
    """transform of a numeric matrix, its columns binned together where they have few
    thresholds and one by one where they have many, against each column's bins read off its
    thresholds in double: the number below the value, Special, Missing."""
    rng = np.random.default_rng(4)
    X = np.column_stack(
        [
            rng.normal(size=n_rows),  # continuous: many bins
            rng.integers(0, 4, n_rows).astype(float),  # four values: few bins
            rng.normal(size=n_rows).round(1),  # ties, special values
            rng.lognormal(size=n_rows),
            np.eye(2)[rng.integers(0, 2, n_rows)][:, 0],  # a one-hot group with the next
            np.zeros(n_rows),
        ]
    )
    X[:, 5] = 1 - X[:, 4]
    X[rng.choice(n_rows, 9, replace=False), 0] = np.nan
    X[rng.choice(n_rows, 5, replace=False), 3] = np.inf
    y = X[:, 0] * 3 + np.sin(8 * X[:, 0]) + X[:, 1] + rng.normal(size=n_rows) > 0.5
    binner = TreeBinner(
        max_leaf_nodes=None,
        min_samples_leaf=3,
        special_values={2: [0.0, 0.5]},
        categorical_features=[[4, 5]] if onehot else "auto",
    ).fit(X, y)
    assert len(binner.thresholds_[0]) - 1 > 32 >= len(binner.thresholds_[1]) - 1
    bins = binner.transform(X)
    for u, (kind, cols) in enumerate(binner.units_):
        if kind != "numeric":
            continue
        values = X[:, cols[0]].astype(np.float32).astype(np.float64)
        expected = np.searchsorted(binner.thresholds_[u], values, side="left")
        n_tree = len(binner.thresholds_[u])
        if u == 2:
            expected[np.isin(values, [0.0, 0.5])] = n_tree
        expected[~np.isfinite(values)] = binner.n_bins_[u] - 1
        np.testing.assert_array_equal(bins[:, u], expected, err_msg=f"unit {u}")


@pytest.mark.parametrize(
    "labels",
    [
        np.array([3, 0, 3, 7, 7, 0], dtype=np.int64),
        np.array([5, 5, 5], dtype=np.uint8),
        np.array([2, 9, 2**40], dtype=np.int64),  # a range too wide to count
        np.array([2**63 + 5, 1, 2**63 + 5], dtype=np.uint64),
        np.array([-1, 4, -1, 0], dtype=np.int32),  # negative labels
        np.array([1, 0, 2], dtype=np.uint64),
        np.array([True, False, True]),
        np.array(["b", "a", "b"]),
        np.array([0.5, -1.0, 0.5]),
    ],
    ids=lambda labels: str(labels.dtype) + "-" + "-".join(map(str, labels.tolist()))[:30],
)
def test_label_codes_are_numpy_unique_ones(labels):
    from discretizers_sklearn._unit_fit import encode_labels

    classes, codes = encode_labels(labels)
    expected_classes, expected_codes = np.unique(labels, return_inverse=True)
    assert classes.dtype == expected_classes.dtype and codes.dtype == np.uint64
    np.testing.assert_array_equal(classes, expected_classes)
    np.testing.assert_array_equal(codes, expected_codes)


_LABEL_ROWS = np.arange(60)


@pytest.mark.parametrize("criterion", ["auto", "gini"])
@pytest.mark.parametrize(
    "y",
    [
        _LABEL_ROWS % 2,  # binary int64
        (_LABEL_ROWS % 2 * 8 - 3).astype(np.int8),  # binary, negative labels
        np.full(60, 7, dtype=np.uint64),  # one class
        _LABEL_ROWS % 3,  # multiclass
        _LABEL_ROWS % 40,  # classes above half the rows: warned
        (_LABEL_ROWS % 2).astype(float),  # integral floats
        _LABEL_ROWS / 7.0,  # continuous
        np.array(["no", "yes"])[_LABEL_ROWS % 2],
    ],
    ids=["int64-2", "int8-2", "uint64-1", "int64-3", "int64-40", "float-2", "continuous", "str-2"],
)
def test_target_checks_are_scikit_learns(criterion, y):
    # Integer labels skip scikit-learn's target checks where they cannot fail: the task, the
    # classes, the errors and the warnings stay those of type_of_target and
    # check_classification_targets.
    import warnings

    from sklearn.utils.multiclass import check_classification_targets, type_of_target

    X = np.column_stack([_LABEL_ROWS % 7, _LABEL_ROWS % 5]).astype(float)
    continuous = criterion == "auto" and type_of_target(y).startswith("continuous")
    error = None
    with warnings.catch_warnings(record=True) as expected:
        warnings.simplefilter("always")
        if not continuous:
            try:
                check_classification_targets(y)
            except ValueError as e:
                error = str(e)
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        if error is not None:
            with pytest.raises(ValueError) as raised:
                TreeBinner(criterion=criterion).fit(X, y)
            assert str(raised.value) == error
        else:
            binner = TreeBinner(criterion=criterion).fit(X, y)
            assert binner.task_ == ("regression" if continuous else "classification")
            if not continuous:
                np.testing.assert_array_equal(binner.classes_, np.unique(y))
    assert [str(w.message) for w in seen] == [str(w.message) for w in expected]
