"""TreeBinner.fit through joblib's Dask backend on a local cluster of two worker processes,
started and stopped here: the same fitted state and bins as a fit in this process."""

import numpy as np
import pytest

from discretizers_sklearn import TreeBinner

distributed = pytest.importorskip("distributed")


def test_fit_on_a_two_process_dask_cluster_gives_the_local_bins():
    from joblib import parallel_config

    rng = np.random.default_rng(0)
    X = rng.normal(size=(2000, 6))
    X[::97, 2] = np.nan
    onehot = np.eye(3)[rng.integers(0, 3, size=2000)]
    X = np.column_stack([X, onehot])
    y = (X[:, 0] + onehot[:, 1] + 0.3 * rng.normal(size=2000) > 0.5).astype(int)
    params = dict(max_leaf_nodes=6, categorical_features=[[6, 7, 8]])
    local = TreeBinner(**params).fit(X, y)

    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        pids = set(client.run(lambda: __import__("os").getpid()).values())
        with parallel_config(backend="dask"):
            remote = TreeBinner(n_jobs=-1, **params).fit(X, y)
        # The discretizers were trained in the workers, not here.
        ran_in = client.run(lambda: "Discretizers" in __import__("sys").modules)
    assert len(pids) == 2 and __import__("os").getpid() not in pids
    assert all(ran_in.values())

    np.testing.assert_array_equal(remote.transform(X), local.transform(X))
    np.testing.assert_array_equal(remote.n_bins_, local.n_bins_)
    for a, b in zip(remote.thresholds_ + remote.category_order_,
                    local.thresholds_ + local.category_order_):
        np.testing.assert_array_equal(a, b)
