"""The estimators on Dask collections, on a local cluster of two worker processes started and
closed here. Every chunk and partition is made by a function that refuses to run outside a
worker, so nothing here can quietly build the data in this process; the in-memory references
are built from the same rows by the plain generator.

Fits on Dask equal the in-memory fits (the JSON documents hold every fitted number in its
exact form) for numeric, categorical, special-value and one-hot columns, Dask arrays and
DataFrames, several row and column chunkings; transform and the predictions are lazy, keep
the row partitions and compute to the in-memory results; this process's memory stays far
below the data's size during a fit; a worker killed during a wide fit does not change the
model."""

import json
import os
import signal
import sys
import threading
import time

import numpy as np
import pandas as pd
import pytest
from sklearn.tree import DecisionTreeClassifier

from discretizers_sklearn import TAOTreeClassifier, TAOTreeRegressor, TreeBinner

distributed = pytest.importorskip("distributed")
da = pytest.importorskip("dask.array")
dd = pytest.importorskip("dask.dataframe")
dask = pytest.importorskip("dask")
psutil = pytest.importorskip("psutil")
import cloudpickle  # noqa: E402  (installed with distributed)

# The workers cannot import this file: its functions travel by value.
cloudpickle.register_pickle_by_value(sys.modules[__name__])

N = 3000
TILE = 64
CITIES = ["berlin", "lima", "oslo", "pune", "quito"]
GRADES = ["A", "B", "C", "D", "unused"]
TAGS = ["x", 2, "7", 3, "y"]  # strings and numbers: categories that do not sort


@pytest.fixture(scope="module")
def client():
    with (
        dask.config.set({"dataframe.convert-string": False}),
        distributed.LocalCluster(
            n_workers=2, processes=True, threads_per_worker=1, dashboard_address=None
        ) as cluster,
        distributed.Client(cluster) as client,
    ):
        yield client


def on_worker():
    """Raises outside a Dask worker: the test data exists only on the workers."""
    try:
        distributed.get_worker()
    except ValueError:
        raise AssertionError("test data was made outside a Dask worker") from None


# -- the test table: the same rows whatever the chunking ------------------------------------


def _tile(t, seed):
    rng = np.random.default_rng([seed, t])
    n = TILE
    x0 = rng.normal(size=n)
    x1 = rng.normal(size=n)
    x1[rng.random(n) < 0.05] = np.nan
    x2 = np.round(rng.normal(size=n) * 3)
    x2[rng.random(n) < 0.1] = -999.0
    x3 = rng.random(n) < 0.4
    group = np.eye(3)[rng.integers(0, 3, n)]
    group[rng.random(n) < 0.05] = 0.0  # rows of no category
    city = rng.integers(0, len(CITIES), n)
    grade = rng.integers(0, 4, n)
    tag = rng.integers(0, len(TAGS), n)
    count = rng.integers(0, 5, n)
    score = (
        x0
        + (city == 1)
        - 0.8 * (grade == 2)
        + 0.5 * group[:, 0]
        + 0.3 * (tag == 1)
        + rng.normal(size=n)
    )
    w = rng.uniform(0.2, 2.0, n)
    w[rng.random(n) < 0.05] = 0.0
    return dict(
        x0=x0,
        x1=x1,
        x2=x2,
        x3=x3,
        g0=group[:, 0],
        g1=group[:, 1],
        g2=group[:, 2],
        city=city,
        city_missing=rng.random(n) < 0.08,
        grade=grade,
        tag=tag,
        count=count,
        score=score,
        w=w,
        u=rng.random(n),
    )


def rows(start, stop, seed=0):
    """Rows [start, stop) of the test table as plain arrays."""
    tiles = [_tile(t, seed) for t in range(start // TILE, -(-stop // TILE))]
    offset = start - (start // TILE) * TILE
    return {
        k: np.concatenate([t[k] for t in tiles])[offset : offset + stop - start] for k in tiles[0]
    }


NUMERIC = ["x0", "x1", "x2", "x3", "g0", "g1", "g2"]
TARGETS = {
    "binary": lambda r: (r["score"] > 0.3).astype(np.int64),
    "classes": lambda r: np.array(["low", "mid", "high"])[np.digitize(r["score"], [-0.5, 0.8])],
    "regression": lambda r: r["score"],
}


def matrix(start, stop):
    r = rows(start, stop)
    return np.column_stack([r[k] for k in NUMERIC]).astype(np.float64)


def frame(start, stop, target="binary"):
    """A pandas frame of every column kind (with the target `y` and the weight `w`)."""
    r = rows(start, stop)
    city = np.array(CITIES, dtype=object)[r["city"]]
    city[r["city_missing"]] = None
    tags = np.empty(len(city), dtype=object)
    tags[:] = [TAGS[i] for i in r["tag"]]
    index = pd.RangeIndex(start, stop)
    out = pd.DataFrame(
        {
            "x0": r["x0"].astype(np.float32),
            "x1": r["x1"],
            "x2": r["x2"],
            "flag": r["x3"],
            "count": pd.array(r["count"], dtype="Int64"),
            "city": pd.Series(city, dtype=object, index=index),
            "city_str": pd.array(city, dtype="string"),
            "grade": pd.Categorical(np.array(GRADES)[r["grade"]], categories=GRADES),
            "tag": pd.Series(tags, dtype=object, index=index),
            "as_object": pd.Series(r["count"].tolist(), dtype=object, index=index),
            "g0": r["g0"],
            "g1": r["g1"],
            "g2": r["g2"],
        },
        index=index,
    )
    out["y"] = TARGETS[target](r)
    out["w"] = r["w"]
    return out


# What a binner with categorical_features="auto" reads of a frame: the tag column mixes numbers
# and strings, which are categories only when declared.
NOT_AUTO = ["y", "w", "tag"]


def worker_matrix(block_info=None):
    on_worker()
    (start, stop), _ = block_info[None]["array-location"]
    return matrix(start, stop)


def worker_vector(name, target, block_info=None):
    on_worker()
    start, stop = block_info[None]["array-location"][0]
    r = rows(start, stop)
    return TARGETS[target](r) if name == "y" else r[name]


def worker_frame(bounds, target):
    on_worker()
    return frame(*bounds, target)


def dask_matrix(row_chunks, col_chunks):
    chunks = (tuple(row_chunks), tuple(col_chunks))
    assert sum(chunks[0]) == N and sum(chunks[1]) == len(NUMERIC)
    full = da.map_blocks(
        worker_matrix, chunks=(chunks[0], (len(NUMERIC),)), dtype=np.float64, meta=np.empty((0, 0))
    )
    return full.rechunk({1: chunks[1]}) if len(chunks[1]) > 1 else full


def dask_vector(name, target, row_chunks):
    dtype = np.float64 if name != "y" else np.asarray(TARGETS[target](rows(0, 1))).dtype
    out = da.map_blocks(
        worker_vector,
        name,
        target,
        chunks=(tuple(row_chunks),),
        dtype=dtype,
        meta=np.empty((0,), dtype=dtype),
    )
    return out


def dask_frame(row_chunks, target="binary"):
    bounds = np.cumsum((0,) + tuple(row_chunks))
    meta = frame(0, 1, target).iloc[:0]
    divisions = tuple(bounds[:-1]) + (N - 1,) if min(row_chunks) > 0 else None
    return dd.from_map(
        worker_frame,
        list(zip(bounds[:-1], bounds[1:])),
        target=target,
        meta=meta,
        divisions=divisions,
    )


def document(estimator):
    return json.loads(estimator.to_json())


# -- TreeBinner.fit ----------------------------------------------------------------------------

ARRAY_CHUNKINGS = {
    "even rows": ([1000, 1000, 1000], [7]),
    "uneven rows and column blocks": ([1, 499, 1700, 800], [2, 3, 2]),
    "one chunk": ([N], [7]),
}
BINNER_CASES = {
    "binary, weights, special values, monotone, one-hot group": (
        "binary",
        True,
        dict(
            special_values={2: [-999]},
            monotonic_trend="auto",
            categorical_features=[[4, 5, 6]],
            encode="woe",
        ),
    ),
    "classes of strings, categorical numeric column": (
        "classes",
        False,
        dict(categorical_features=[3], max_leaf_nodes=4, encode="mean"),
    ),
    "regression under absolute error, weights, trend": (
        "regression",
        True,
        dict(
            criterion="absolute_error",
            special_values=[-999],
            monotonic_trend="descending",
            encode="mean",
            min_samples_leaf=0.02,
        ),
    ),
}


@pytest.mark.parametrize("case", list(BINNER_CASES))
@pytest.mark.parametrize("chunking", list(ARRAY_CHUNKINGS))
def test_binner_on_a_dask_array_equals_the_in_memory_fit(client, chunking, case):
    target, weighted, params = BINNER_CASES[case]
    row_chunks, col_chunks = ARRAY_CHUNKINGS[chunking]
    X = matrix(0, N)
    r = rows(0, N)
    y, w = TARGETS[target](r), (r["w"] if weighted else None)
    # y and the weights in row chunks of their own.
    dy = dask_vector("y", target, [700] * 4 + [200])
    dw = dask_vector("w", target, [N // 2, N - N // 2]) if weighted else None
    local = TreeBinner(**params).fit(X, y, sample_weight=w)
    remote = TreeBinner(**params).fit(dask_matrix(row_chunks, col_chunks), dy, sample_weight=dw)
    assert document(remote) == document(local)
    if target == "binary":
        np.testing.assert_array_equal(remote.iv_, local.iv_)
    pd.testing.assert_frame_equal(remote.binning_table(2), local.binning_table(2))


FRAME_CASES = {
    "binary, weights, special categories and values": (
        "binary",
        True,
        dict(
            special_values={"city": ["quito"], "x2": [-999], "tag": [3]},
            categorical_features=["city", "city_str", "grade", "tag", ["g0", "g1", "g2"]],
            encode="woe",
        ),
    ),
    "classes, auto categorical columns": ("classes", False, dict(max_leaf_nodes=5)),
    "regression, weights, trend": (
        "regression",
        True,
        dict(
            criterion="squared_error",
            monotonic_trend="auto",
            special_values={"x2": [-999]},
            encode="mean",
        ),
    ),
}
FRAME_CHUNKINGS = {"three partitions": [1000, 1000, 1000], "uneven": [3, 1200, 997, 800]}


@pytest.mark.parametrize("case", list(FRAME_CASES))
@pytest.mark.parametrize("chunking", list(FRAME_CHUNKINGS))
def test_binner_on_a_dask_dataframe_equals_the_pandas_fit(client, chunking, case):
    target, weighted, params = FRAME_CASES[case]
    ddf = dask_frame(FRAME_CHUNKINGS[chunking], target)
    pdf = frame(0, N, target)
    auto = "categorical_features" not in params
    dropped = NOT_AUTO if auto else ["y", "w"]
    X, dX = pdf.drop(columns=dropped), ddf.drop(columns=dropped)
    local = TreeBinner(**params).fit(X, pdf["y"], sample_weight=pdf["w"] if weighted else None)
    remote = TreeBinner(**params).fit(dX, ddf["y"], sample_weight=ddf["w"] if weighted else None)
    doc = document(remote)
    assert doc == document(local)
    kinds = {u["columns"][0]: u["kind"] for u in doc["units"]}
    names = list(X.columns)
    # The column kinds the case is about were binned as such.
    assert kinds[names.index("city")] == kinds[names.index("grade")] == "categorical"
    assert auto or kinds[names.index("tag")] == "categorical"
    assert kinds[names.index("x0")] == "numeric"
    assert kinds[names.index("as_object")] == "numeric"  # objects that are all numbers
    for column in ("city", "grade", "x2") + (() if auto else ("tag",)):
        pd.testing.assert_frame_equal(remote.binning_table(column), local.binning_table(column))
    out = remote.transform(dX)
    np.testing.assert_array_equal(out.compute(), local.transform(X))


def test_categories_that_do_not_sort_keep_their_first_appearance_among_weighted_rows(client):
    """The tag column mixes strings and numbers: its categories keep the order in which the
    rows of positive weight show them, whichever partition a category first appears in."""
    pdf = frame(0, N)
    tags = pdf["tag"].to_numpy()
    w = pdf["w"].to_numpy().copy()
    order = list(dict.fromkeys(tags))
    # No weight for the rows of the first category up to the first row of the last one: the
    # rows fit trains on show it last.
    w[: tags.tolist().index(order[-1])][tags[: tags.tolist().index(order[-1])] == order[0]] = 0
    ddf = dask_frame([500, 500, 2000])
    params = dict(categorical_features=["tag"], max_leaf_nodes=None, min_gain_split=0.0)
    X = pdf[["tag"]]
    local = TreeBinner(**params).fit(X, pdf["y"], sample_weight=w)
    remote = TreeBinner(**params).fit(
        ddf[["tag"]], ddf["y"], sample_weight=da.from_array(w, chunks=1000)
    )
    assert remote.categories_ == local.categories_
    kept = list(dict.fromkeys(t for t, wi in zip(tags, w) if wi > 0))
    assert kept == order[1:] + order[:1]
    assert local.categories_[0] == kept
    assert document(remote) == document(local)


def test_unknown_categories_of_a_dask_categorical_column_are_found_on_the_workers(client):
    ddf = dask_frame([1000, 1000, 1000])
    dX = ddf[["grade", "x0"]]
    dX = dX.assign(grade=dX["grade"].cat.as_unknown())
    assert not dX["grade"].cat.known
    pdf = frame(0, N)
    local = TreeBinner().fit(pdf[["grade", "x0"]], pdf["y"])
    remote = TreeBinner().fit(dX, ddf["y"])
    assert remote.categories_[0] == ["A", "B", "C", "D"]
    assert document(remote) == document(local)


def test_in_memory_targets_and_weights_with_a_dask_array(client):
    r = rows(0, N)
    y = TARGETS["binary"](r)
    X = matrix(0, N)
    local = TreeBinner().fit(X, y, sample_weight=2.0)
    remote = TreeBinner().fit(dask_matrix([1500, 1500], [7]), y, sample_weight=2.0)
    assert document(remote) == document(local)
    remote = TreeBinner().fit(dask_matrix([1500, 1500], [7]), y, sample_weight=r["w"])
    assert document(remote) == document(TreeBinner().fit(X, y, sample_weight=r["w"]))


@pytest.mark.parametrize(
    "problem, message",
    [
        ("short y", r"inconsistent numbers of samples: \[3000, 2000\]"),
        ("short y of a frame", r"inconsistent numbers of samples: \[3000, 2000\]"),
        ("no weight", "Sample weights must contain at least one non-zero number"),
        ("a piece of zero weights", None),
        ("negative weight", "Negative values in data passed to"),
        ("weights of another length", r"sample_weight.shape == \(2000,\), expected \(3000,\)"),
        ("continuous labels", "Unknown label type"),
        ("woe of a regression", 'encode="woe" needs a binary target'),
    ],
)
def test_bad_targets_and_weights_raise_as_in_memory(client, problem, message):
    dX = dask_matrix([1000] * 3, [7])
    dy = dask_vector("y", "binary", [1000] * 3)
    y_reg = dask_vector("y", "regression", [1000] * 3)
    params, w = {}, None
    if problem == "short y":
        dy = dy[:2000]
    elif problem == "short y of a frame":  # found by the column tasks, on the workers
        dX, dy = dask_frame([1000] * 3).drop(columns=NOT_AUTO), dy[:2000]
    elif problem == "no weight":
        w = da.zeros(N, chunks=1000)
    elif problem == "a piece of zero weights":  # fine: other pieces have weight
        w = da.concatenate([da.zeros(1000, chunks=1000), da.ones(2000, chunks=1000)])
    elif problem == "negative weight":
        w = -da.ones(N, chunks=1000)
    elif problem == "weights of another length":
        w = da.ones(2000, chunks=1000)
    elif problem == "continuous labels":
        dy, params = y_reg, dict(criterion="gini")
    else:
        dy, params = y_reg, dict(encode="woe")
    if message is None:
        X, y = matrix(0, N), TARGETS["binary"](rows(0, N))
        assert document(TreeBinner().fit(dX, dy, sample_weight=w)) == document(
            TreeBinner().fit(X, y, sample_weight=w.compute())
        )
        return
    with pytest.raises(ValueError, match=message):
        TreeBinner(**params).fit(dX, dy, sample_weight=w)


def odd_frame(case):
    """(pandas frame, weights) of 600 rows with one odd column or odd weights."""
    r = rows(0, 600)
    x = np.asarray(r["x0"], dtype=np.float64)
    odd = {
        "numbers mixed with strings under auto": np.array([1.5, "n/a", 2] * 200, dtype=object),
        "datetimes": pd.date_range("2020-01-01", periods=600, freq="h"),
        "durations": pd.to_timedelta(np.arange(600), unit="s"),
        "no finite value": np.where(np.arange(600) % 3, np.nan, -np.inf),
        "beyond float32": np.where(np.arange(600) % 2, 1e300, -1e300),
    }
    frame = pd.DataFrame({"x": x, "odd": odd.get(case, x * 2)})
    w = {
        "weights 2**-1000": np.ldexp(np.asarray(r["w"], dtype=np.float64), -1000),
        "weights 2**1000": np.ldexp(np.asarray(r["w"], dtype=np.float64), 1000),
        "weights 1e-300 to 1": np.where(np.arange(600) % 2, 1e-300, 1.0),
    }.get(case)
    return frame, w


@pytest.mark.parametrize(
    "case",
    [
        "numbers mixed with strings under auto",
        "datetimes",
        "durations",
        "no finite value",
        "beyond float32",
        "weights 2**-1000",
        "weights 2**1000",
        "weights 1e-300 to 1",
    ],
)
def test_odd_columns_and_weights_fit_or_fail_as_in_memory(client, case):
    frame, w = odd_frame(case)
    y = TARGETS["binary"](rows(0, 600))
    dX = dd.from_pandas(frame, npartitions=3)
    dw = None if w is None else da.from_array(w, chunks=200)
    if case in ("numbers mixed with strings under auto", "datetimes", "durations"):
        with pytest.raises(TypeError) as refusal:
            TreeBinner(encode="woe").fit(frame, y, sample_weight=w)
        with pytest.raises(TypeError) as remote_refusal:
            TreeBinner(encode="woe").fit(dX, da.from_array(y, chunks=200), sample_weight=dw)
        assert str(remote_refusal.value) == str(refusal.value)
        assert str(refusal.value).startswith("column 'odd' holds ")
        return
    local = TreeBinner(encode="woe").fit(frame, y, sample_weight=w)
    remote = TreeBinner(encode="woe").fit(dX, da.from_array(y, chunks=200), sample_weight=dw)
    assert document(remote) == document(local)
    np.testing.assert_array_equal(remote.transform(dX).compute(), local.transform(frame))


# -- lazy results ------------------------------------------------------------------------------


def tasks_run_during(client, call):
    with distributed.get_task_stream(client) as stream:
        result = call()
    return result, len(stream.data)


ENCODINGS = ["ordinal", "onehot", "onehot-dense", "mean", "woe"]


@pytest.mark.parametrize("encode", ENCODINGS)
@pytest.mark.parametrize("source", ["array", "frame"])
def test_transform_is_lazy_keeps_the_partitions_and_computes_the_in_memory_result(
    client, source, encode
):
    if source == "array":
        dX, X = dask_matrix([1, 1999, 1000], [3, 4]), matrix(0, N)
        dy = dask_vector("y", "binary", [1000] * 3)
    else:
        ddf = dask_frame([1000, 200, 1800])
        dX, X = ddf.drop(columns=NOT_AUTO), frame(0, N).drop(columns=NOT_AUTO)
        dy = ddf["y"]
    y = TARGETS["binary"](rows(0, N))
    binner = TreeBinner(encode=encode, special_values={2: [-999]}).fit(dX, dy)
    local = TreeBinner(encode=encode, special_values={2: [-999]}).fit(X, y)
    out, n_tasks = tasks_run_during(client, lambda: binner.transform(dX))
    assert n_tasks == 0 and dask.is_dask_collection(out)
    expected = local.transform(X)
    if source == "array":
        assert out.chunks[0] == dX.chunks[0]
    else:
        assert out.numblocks[0] == dX.npartitions
    computed = out.compute()
    if encode == "onehot":
        assert out._meta.format == "csr" and computed.format == "csr"
        computed, expected = computed.toarray(), expected.toarray()
    np.testing.assert_array_equal(computed, expected)
    # fit_transform of the encodings without cross-fitting: the same, lazily.
    if encode not in ("mean", "woe") and source == "array":
        again = TreeBinner(encode=encode, special_values={2: [-999]}).fit_transform(dX, dy)
        assert dask.is_dask_collection(again)
        np.testing.assert_array_equal(
            again.compute().toarray() if encode == "onehot" else again.compute(), expected
        )


@pytest.mark.parametrize("source", ["array", "frame"])
def test_pandas_output_is_a_lazy_dask_dataframe(client, source):
    if source == "array":
        dX, X = dask_matrix([700, 2300], [7]), matrix(0, N)
        dy = dask_vector("y", "binary", [1000] * 3)
    else:
        ddf = dask_frame([1000, 2000])
        dX, X, dy = ddf.drop(columns=NOT_AUTO), frame(0, N).drop(columns=NOT_AUTO), ddf["y"]
    y = TARGETS["binary"](rows(0, N))
    binner = TreeBinner(encode="woe").fit(dX, dy).set_output(transform="pandas")
    local = TreeBinner(encode="woe").fit(X, y).set_output(transform="pandas")
    out, n_tasks = tasks_run_during(client, lambda: binner.transform(dX))
    assert n_tasks == 0 and isinstance(out, dd.DataFrame)
    assert out.npartitions == (dX.numblocks[0] if source == "array" else dX.npartitions)
    pd.testing.assert_frame_equal(out.compute(), local.transform(X))


def test_combinations_without_a_lazy_form_raise(client):
    dX, dy = dask_matrix([1000] * 3, [7]), dask_vector("y", "binary", [1000] * 3)
    binner = TreeBinner(encode="onehot").fit(dX, dy)
    with pytest.raises(ValueError, match="sparse"):
        binner.set_output(transform="pandas").transform(dX)
    with pytest.raises(ValueError, match='"polars".*no lazy Dask form'):
        binner.set_params(encode="ordinal").set_output(transform="polars").transform(dX)
    for encode in ("mean", "woe"):
        with pytest.raises(ValueError, match=r"cross-fitted.*fit\(X, y\)\.transform\(X\)"):
            TreeBinner(encode=encode).fit_transform(dX, dy)


@pytest.mark.parametrize("source", ["array", "frame"])
def test_an_object_column_is_read_as_the_whole_column_reads_in_every_partition(client, source):
    """One partition holds only numbers of a column that also holds strings: it must still
    read them as categories (0.1, not float32's 0.10000000149). The second column holds
    numbers only: numeric, in every partition."""
    values = [0.1, 2.5, 0.1, 2.5, "a", "b", "a", 0.1]
    numbers = [1, 2, None, 4, 5, 6.5, 7, 8]
    table = np.array([values, numbers], dtype=object).T
    pdf = pd.DataFrame(
        {"v": pd.Series(values, dtype=object), "n": pd.Series(numbers, dtype=object)}
    )
    y = np.array([0, 1, 0, 1, 1, 0, 1, 0])

    def part(i):
        on_worker()
        return pdf.iloc[4 * i : 4 * i + 4] if source == "frame" else table[4 * i : 4 * i + 4]

    if source == "frame":
        X, dX = pdf, dd.from_map(part, [0, 1], meta=pdf.iloc[:0], divisions=(0, 4, 7))
    else:
        X = table
        dX = da.concatenate(
            [da.from_delayed(dask.delayed(part)(i), shape=(4, 2), dtype=object) for i in (0, 1)]
        )
    params = dict(max_leaf_nodes=None, min_gain_split=0.0, categorical_features=[0])
    local = TreeBinner(**params).fit(X, y)
    remote = TreeBinner(**params).fit(dX, da.from_array(y, 4))
    assert remote.units_ == local.units_ == [("categorical", [0]), ("numeric", [1])]
    assert remote.categories_[0] == local.categories_[0] == [0.1, 2.5, "a", "b"]
    assert document(remote) == document(local)
    np.testing.assert_array_equal(remote.transform(dX).compute(), local.transform(X))


def test_empty_partitions_fit_and_transform_as_the_rows_around_them(client):
    ddf = dask_frame([1000, 0, 2000])
    assert [len(p) for p in dask.compute(*ddf.to_delayed())] == [1000, 0, 2000]
    pdf = frame(0, N)
    names = ["x0", "x2", "city", "grade"]
    local = TreeBinner().fit(pdf[names], pdf["y"], sample_weight=pdf["w"])
    remote = TreeBinner().fit(ddf[names], ddf["y"], sample_weight=ddf["w"])
    assert document(remote) == document(local)
    for encode in ENCODINGS:
        local.set_params(encode=encode)
        remote.set_params(encode=encode)
        out, expected = remote.transform(ddf[names]).compute(), local.transform(pdf[names])
        if encode == "onehot":
            out, expected = out.toarray(), expected.toarray()
        np.testing.assert_array_equal(out, expected)
    local = TAOTreeClassifier(max_depth=3).fit(pdf[["x0", "x2"]], pdf["y"])
    remote = TAOTreeClassifier(max_depth=3).fit(ddf[["x0", "x2"]], ddf["y"])
    np.testing.assert_array_equal(
        remote.predict_proba(ddf[["x0", "x2"]]).compute(), local.predict_proba(pdf[["x0", "x2"]])
    )


# -- TAO estimators ----------------------------------------------------------------------------

TAO_CASES = {
    "classifier, string labels, weights": (
        TAOTreeClassifier,
        "classes",
        True,
        dict(max_depth=4, max_iter=3),
    ),
    "classifier from a fitted scikit-learn tree": (
        TAOTreeClassifier,
        "binary",
        False,
        dict(max_iter=2),
    ),
    "regressor, absolute error": (
        TAOTreeRegressor,
        "regression",
        True,
        dict(criterion="absolute_error", max_depth=3, max_iter=2, min_samples_leaf=0.01),
    ),
}


@pytest.mark.parametrize("source", ["array", "frame"])
@pytest.mark.parametrize("case", list(TAO_CASES))
def test_tao_fit_on_one_worker_equals_the_in_memory_fit_and_predicts_lazily(client, case, source):
    cls, target, weighted, params = TAO_CASES[case]
    params = dict(params)
    r = rows(0, N)
    y, w = TARGETS[target](r), (r["w"] if weighted else None)
    if source == "array":
        X, dX = matrix(0, N), dask_matrix([400, 1600, 1000], [4, 3])
        dy = dask_vector("y", target, [1000] * 3)
        dw = dask_vector("w", target, [3000]) if weighted else None
    else:
        names = ["x0", "x1", "x2", "flag", "count", "g0"]
        pdf = frame(0, N, target)
        X, y, w = pdf[names], pdf["y"], (pdf["w"] if weighted else None)
        ddf = dask_frame([1000, 2000], target)
        dX, dy, dw = ddf[names], ddf["y"], (ddf["w"] if weighted else None)
    if "scikit-learn" in case:
        X_peer = np.nan_to_num(np.asarray(X, dtype=np.float32))
        params["init_tree"] = DecisionTreeClassifier(max_depth=3, random_state=0).fit(X_peer, y)
    local = cls(**params).fit(X, y, sample_weight=w)
    with distributed.get_task_stream(client) as stream:
        remote = cls(**params).fit(dX, dy, sample_weight=dw)
    fits = [t for t in stream.data if "tao-fit" in str(t["key"])]
    assert len(fits) == 1  # grown and refined in one task, on one worker
    assert document(remote) == document(local)
    np.testing.assert_array_equal(remote.feature_importances_, local.feature_importances_)
    methods = ["predict", "apply"] + (
        ["predict_proba", "predict_log_proba"] if cls is TAOTreeClassifier else []
    )
    for method in methods:
        out, n_tasks = tasks_run_during(client, lambda: getattr(remote, method)(dX))  # noqa: B023  (called within the iteration)
        assert n_tasks == 0 and dask.is_dask_collection(out)
        assert out.numblocks[0] == (dX.numblocks[0] if source == "array" else dX.npartitions)
        with np.errstate(divide="ignore"):
            np.testing.assert_array_equal(out.compute(), getattr(local, method)(X))


@pytest.mark.parametrize(
    "cls, target", [(TAOTreeClassifier, "classes"), (TAOTreeRegressor, "regression")]
)
def test_tao_string_and_categorical_columns_fit_on_one_worker_and_predict_lazily(
    client, cls, target
):
    # city: objects with None; city_str: pandas strings with pd.NA; grade: a categorical
    # dtype with a category no row holds.
    names = ["x0", "city", "city_str", "grade", "count"]
    pdf, ddf = frame(0, N, target), dask_frame([700, 1300, 1000], target)
    params = dict(max_depth=4, max_iter=2, max_branches=3)
    local = cls(**params).fit(pdf[names], pdf["y"], sample_weight=pdf["w"])
    remote = cls(**params).fit(ddf[names], ddf["y"], sample_weight=ddf["w"])
    assert document(remote) == document(local)
    assert [c is None for c in remote.categories_] == [True, False, False, False, True]
    assert sorted(remote.categories_[3]) == ["A", "B", "C", "D"]
    methods = ["predict", "apply"] + (["predict_proba"] if cls is TAOTreeClassifier else [])
    for method in methods:
        out, n_tasks = tasks_run_during(client, lambda: getattr(remote, method)(ddf[names]))  # noqa: B023  (called within the iteration)
        assert n_tasks == 0 and dask.is_dask_collection(out)
        assert out.numblocks[0] == ddf.npartitions
        np.testing.assert_array_equal(out.compute(), getattr(local, method)(pdf[names]))


# -- memory, faults -------------------------------------------------------------------

BIG_ROWS, BIG_COLUMNS, BIG_CHUNK = 1_250_000, 20, 125_000  # 200 MB of float64


def worker_big(block_info=None):
    on_worker()
    (start, stop), _ = block_info[None]["array-location"]
    return np.random.default_rng(start).standard_normal((stop - start, BIG_COLUMNS))


def big_labels(X):
    return (X[:, 0] + X[:, 1] * X[:, 2] > 0).astype(np.int64)


def test_client_memory_stays_below_a_quarter_of_the_data_during_fit(client):
    dX = da.map_blocks(
        worker_big,
        chunks=((BIG_CHUNK,) * (BIG_ROWS // BIG_CHUNK), (BIG_COLUMNS,)),
        dtype=np.float64,
        meta=np.empty((0, 0)),
    )
    dy = dX.map_blocks(big_labels, drop_axis=1, dtype=np.int64, meta=np.empty((0,), dtype=np.int64))
    process = psutil.Process()
    peak, done = [process.memory_info().rss], threading.Event()

    def sample():
        while not done.is_set():
            peak.append(process.memory_info().rss)
            time.sleep(0.002)

    sampler = threading.Thread(target=sample)
    start = process.memory_info().rss
    sampler.start()
    try:
        with distributed.get_task_stream(client) as stream:
            binner = TreeBinner(max_leaf_nodes=4).fit(dX, dy)
    finally:
        done.set()
        sampler.join()
    # One task per column, spread over both workers.
    units = [t for t in stream.data if "treebinner-unit" in str(t["key"])]
    assert len(units) == BIG_COLUMNS
    assert len({t["worker"] for t in units}) == 2
    data = BIG_ROWS * BIG_COLUMNS * 8
    growth = max(peak) - start
    assert growth < data / 4, f"the client grew by {growth / 2**20:.0f} MB during fit"
    assert binner.n_bins_.tolist() == [5] * BIG_COLUMNS
    assert binner.bin_counts_[0].sum() == BIG_ROWS


WIDE = 24


def wide_rows(block_info=None):
    on_worker()
    (start, stop), _ = block_info[None]["array-location"]
    return wide_table(start, stop)


def wide_table(start, stop):
    rng = np.random.default_rng(start)
    return rng.standard_normal((stop - start, WIDE)).astype(np.float32)


def test_a_worker_killed_during_a_wide_fit_leaves_the_same_model(client):
    n, chunk = 200_000, 50_000
    dX = da.map_blocks(
        wide_rows,
        chunks=((chunk,) * (n // chunk), (WIDE,)),
        dtype=np.float32,
        meta=np.empty((0, 0), dtype=np.float32),
    )
    X = np.concatenate([wide_table(s, s + chunk) for s in range(0, n, chunk)])
    y = (X[:, 0] + X[:, 1] > 0).astype(np.int64)
    pids = client.run(os.getpid)
    result, errors = {}, []

    def fit():
        try:
            result["binner"] = TreeBinner().fit(dX, da.from_array(y, chunks=chunk))
        except Exception as e:  # reported below
            errors.append(e)

    thread = threading.Thread(target=fit)
    thread.start()
    victim, deadline = None, time.monotonic() + 60
    while victim is None and time.monotonic() < deadline and thread.is_alive():
        for address, keys in client.processing().items():
            if any("treebinner-unit" in str(k) for k in keys):
                victim = address
                break
        time.sleep(0.01)
    assert victim is not None, "no column task ran"
    os.kill(pids[victim], signal.SIGKILL)
    killed_while_fitting = thread.is_alive()
    thread.join(timeout=180)
    assert not thread.is_alive() and not errors, errors
    assert killed_while_fitting
    client.wait_for_workers(2, timeout=60)
    assert set(client.run(os.getpid).values()) != set(pids.values())  # a new worker process
    assert document(result["binner"]) == document(TreeBinner().fit(X, y))


def test_the_joblib_dask_backend_trains_in_memory_data_on_the_workers(client):
    """Data in this process, n_jobs through joblib's Dask backend: the discretizers train in
    the worker processes and give the local bins."""
    from joblib import parallel_config

    rng = np.random.default_rng(0)
    X = rng.normal(size=(2000, 6))
    X[::97, 2] = np.nan
    onehot = np.eye(3)[rng.integers(0, 3, size=2000)]
    X = np.column_stack([X, onehot])
    y = (X[:, 0] + onehot[:, 1] + 0.3 * rng.normal(size=2000) > 0.5).astype(int)
    params = dict(max_leaf_nodes=6, categorical_features=[[6, 7, 8]])
    local = TreeBinner(**params).fit(X, y)

    pids = set(client.run(os.getpid).values())
    with parallel_config(backend="dask"), distributed.get_task_stream(client) as stream:
        remote = TreeBinner(n_jobs=-1, **params).fit(X, y)
    # The discretizers were trained in the workers, not here.
    ran_in = client.run(lambda: "Discretizers" in sys.modules)
    assert len(pids) == 2 and os.getpid() not in pids
    assert all(ran_in.values())
    assert stream.data and {t["worker"] for t in stream.data} <= set(client.run(os.getpid))

    np.testing.assert_array_equal(remote.transform(X), local.transform(X))
    np.testing.assert_array_equal(remote.n_bins_, local.n_bins_)
    for a, b in zip(
        remote.thresholds_ + remote.category_order_, local.thresholds_ + local.category_order_
    ):
        np.testing.assert_array_equal(a, b)
