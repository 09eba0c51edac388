"""TreeBinner on a Dask array against the in-memory fit.

10,000,000 x 20 float32 rows (800 MB; two classes, at most 8 bins per column) are generated in
row chunks on the workers of a local cluster of two single-threaded worker processes and kept
there. TreeBinner.fit on that Dask array (one task per column on the workers) is timed against
TreeBinner(n_jobs=2).fit on the same rows in this process (two joblib processes), and the
lazy transform, persisted on the workers, against the in-memory transform. This process's
peak resident memory above its level before the call is sampled during the Dask calls (it
must stay far below the data's size: the rows never come here). The rows come here only
afterwards, for the in-memory reference, whose fitted state must equal the cluster's.

    python benchmarks/bench_dask.py                 # the full size
    python benchmarks/bench_dask.py --rows 1000000  # a smoke run
"""

import argparse
import json
import os
import statistics
import threading
import time

import numpy as np
import psutil

from common import print_table
from discretizers_sklearn import TreeBinner

N_FEATURES, BINS = 20, 8


def make_block(block_info=None):
    """One row chunk of the data, generated on the worker that computes it."""
    (start, stop), _ = block_info[None]["array-location"]
    rng = np.random.default_rng(start)
    return rng.standard_normal((stop - start, N_FEATURES), dtype=np.float32)


def make_labels(X):
    score = X[:, 0] + 0.5 * X[:, 1] * X[:, 2] + np.sin(3 * X[:, 3])
    noise = np.random.default_rng(len(X)).standard_normal(len(X)).astype(np.float32)
    return (score + 0.5 * noise > 0).astype(np.int64)


class PeakRSS:
    """This process's resident memory sampled every millisecond while the block runs; `growth`
    is the peak above the level at entry."""

    def __enter__(self):
        self._process = psutil.Process()
        self.start = self.peak = self._process.memory_info().rss
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._sample, daemon=True)
        self._thread.start()
        return self

    def _sample(self):
        while not self._stop.is_set():
            self.peak = max(self.peak, self._process.memory_info().rss)
            time.sleep(0.001)

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        self.peak = max(self.peak, self._process.memory_info().rss)
        self.growth = self.peak - self.start


def fitted_state(binner):
    """The fitted part of a binner's JSON document (its parameters differ in n_jobs)."""
    document = json.loads(binner.to_json())
    del document["params"]
    return document


def timed(call, repeats):
    """(median seconds, largest peak memory growth) over the repeats; the last result."""
    times, growth = [], 0
    for _ in range(repeats):
        with PeakRSS() as rss:
            start = time.perf_counter()
            result = call()
            times.append(time.perf_counter() - start)
        growth = max(growth, rss.growth)
    return statistics.median(times), growth, result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--chunk-rows", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=1)
    args = parser.parse_args()

    import dask.array as da
    from distributed import Client, LocalCluster, get_task_stream, wait

    n, mb = args.rows, args.rows * N_FEATURES * 4 / 1e6
    print(
        f"bench_dask: {n:,} x {N_FEATURES} float32 ({mb:.0f} MB), 2 classes, {BINS} bins per "
        f"column, row chunks of {args.chunk_rows:,}; medians of {args.repeats}; load average "
        f"at start {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores"
    )
    with (
        LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None
        ) as cluster,
        Client(cluster) as client,
    ):
        dX = da.map_blocks(
            make_block,
            chunks=(
                (args.chunk_rows,) * (n // args.chunk_rows)
                + ((n % args.chunk_rows,) if n % args.chunk_rows else ()),
                (N_FEATURES,),
            ),
            dtype=np.float32,
            meta=np.empty((0, 0), dtype=np.float32),
        )
        dy = dX.map_blocks(
            make_labels, drop_axis=1, dtype=np.int64, meta=np.empty((0,), dtype=np.int64)
        )
        dX, dy = client.persist([dX, dy])
        wait([dX, dy])

        with get_task_stream(client) as stream:
            fit_s, fit_mem, remote = timed(
                lambda: TreeBinner(max_leaf_nodes=BINS).fit(dX, dy), args.repeats
            )
        per_worker = {}
        for task in stream.data:
            if str(task["key"]).startswith("('treebinner-unit") or "treebinner-unit" in str(
                task["key"]
            ):
                per_worker[task["worker"]] = per_worker.get(task["worker"], 0) + 1

        def lazy_transform():
            out = remote.transform(dX).persist()
            wait(out)
            return out

        tr_s, tr_mem, out = timed(lazy_transform, args.repeats)
        del out

        X, y = dX.compute(), dy.compute()  # the in-memory reference, here from now on
    TreeBinner(max_leaf_nodes=BINS, n_jobs=2).fit(X[:1000], y[:1000])  # start the job pool
    local_s, _, local = timed(
        lambda: TreeBinner(max_leaf_nodes=BINS, n_jobs=2).fit(X, y), args.repeats
    )
    local_tr_s, _, _ = timed(lambda: local.transform(X), args.repeats)
    same = fitted_state(remote) == fitted_state(local)

    data = X.nbytes
    print_table(
        "TreeBinner: Dask array on 2 worker processes vs in memory (n_jobs=2)",
        [
            "call",
            "in memory s",
            "Dask s",
            "Dask / in memory",
            "client peak growth MB",
            "of the data",
        ],
        [
            [
                "fit",
                f"{local_s:.2f}",
                f"{fit_s:.2f}",
                f"{fit_s / local_s:.2f}x",
                f"{fit_mem / 1e6:.1f}",
                f"{100 * fit_mem / data:.1f}%",
            ],
            [
                "transform",
                f"{local_tr_s:.2f}",
                f"{tr_s:.2f}",
                f"{tr_s / local_tr_s:.2f}x",
                f"{tr_mem / 1e6:.1f}",
                f"{100 * tr_mem / data:.1f}%",
            ],
        ],
    )
    print(
        f"\ncolumn tasks per worker: {sorted(per_worker.values())}; fitted state equal to "
        f"the in-memory fit: {same}; load average at end {os.getloadavg()[0]:.1f}"
    )
    print("goals: fit within 1.3x of in memory, client peak under 10% of the data")


if __name__ == "__main__":
    main()
