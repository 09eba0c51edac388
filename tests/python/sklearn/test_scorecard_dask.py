"""Scorecard on Dask collections, on a local cluster of one worker process: a fit on Dask
equals the in-memory fit (the same JSON document), and points, transform, the predictions and
the reason codes are lazy, keep the row partitions and compute to the in-memory results."""

import numpy as np
import pandas as pd
import pytest

from discretizers_sklearn import Scorecard, TreeBinner

distributed = pytest.importorskip("distributed")
da = pytest.importorskip("dask.array")
dd = pytest.importorskip("dask.dataframe")
dask = pytest.importorskip("dask")


@pytest.fixture(scope="module")
def client():
    with (
        dask.config.set({"dataframe.convert-string": False}),
        distributed.LocalCluster(
            n_workers=1, processes=True, threads_per_worker=1, dashboard_address=":0"
        ) as cluster,
        distributed.Client(cluster) as client,
    ):
        yield client


def frame(n=900, seed=0):
    rng = np.random.default_rng(seed)
    a = rng.normal(size=n)
    a[rng.random(n) < 0.05] = np.nan
    b = rng.integers(0, 9, n).astype(float)
    c = rng.choice(["p", "q", "r", "s"], n).astype(object)
    y = ((np.nan_to_num(a) + (b > 5) + (c == "q") + rng.normal(0, 1, n)) > 1).astype(int)
    return pd.DataFrame({"a": a, "b": b, "c": c}), y


BINNER = TreeBinner(max_leaf_nodes=5, special_values={"b": [0]})


@pytest.mark.parametrize("weights", [None, "per row", "one number"])
def test_fit_on_dask_equals_the_in_memory_fit(client, weights):
    X, y = frame()
    w = {
        None: None,
        "one number": 2.5,
        "per row": np.random.default_rng(1).uniform(0.5, 2.0, len(y)),
    }[weights]
    memory = Scorecard(BINNER, rounding=True).fit(X, y, sample_weight=w)
    parts = dd.from_pandas(X, npartitions=4)
    y_parts = dd.from_pandas(pd.Series(y), npartitions=4)
    w_parts = dd.from_pandas(pd.Series(w), npartitions=4) if weights == "per row" else w
    lazy = Scorecard(BINNER, rounding=True).fit(parts, y_parts, sample_weight=w_parts)
    assert lazy.to_json() == memory.to_json()
    np.testing.assert_array_equal(lazy.points(X), memory.points(X))


def fitted(kind):
    """(fitted scorecard, in-memory X, lazy X): a numeric array in chunks of rows and
    columns, or a DataFrame with a string column in partitions, the last rows holding a
    category the fit never saw."""
    X, y = frame()
    if kind == "array":
        source = X[["a", "b"]].to_numpy()
        card = Scorecard(TreeBinner(max_leaf_nodes=5, special_values={1: [0]})).fit(source, y)
        return card, source, da.from_array(source, chunks=(200, 1))
    card = Scorecard(BINNER).fit(X, y)
    scoring = pd.concat([X, X.iloc[:30].assign(c="unseen")], ignore_index=True)
    return card, scoring, dd.from_pandas(scoring, npartitions=3)


@pytest.mark.parametrize("kind", ["array", "frame"])
@pytest.mark.parametrize(
    "method", ["points", "transform", "predict_proba", "decision_function", "predict"]
)
def test_predictions_are_lazy_and_equal_the_in_memory_ones(client, kind, method):
    card, source, lazy = fitted(kind)
    out = getattr(card, method)(lazy)
    assert dask.is_dask_collection(out)
    np.testing.assert_array_equal(out.compute(), getattr(card, method)(source))


@pytest.mark.parametrize("kind", ["array", "frame"])
def test_reasons_are_a_lazy_frame(client, kind):
    card, source, lazy = fitted(kind)
    out = card.reasons(lazy, n=2)
    assert isinstance(out, dd.DataFrame)
    got = out.compute()
    assert list(got.columns) == ["reason_1", "reason_2"]
    assert got.to_numpy().tolist() == card.reasons(source, n=2).to_numpy().tolist()


def test_transform_under_set_output_pandas_is_a_lazy_frame(client):
    card, source, lazy = fitted("frame")
    card.set_output(transform="pandas")
    out = card.transform(lazy)
    assert isinstance(out, dd.DataFrame) and list(out.columns) == ["a", "b", "c"]
    np.testing.assert_array_equal(out.compute().to_numpy(), card.transform(source).to_numpy())
