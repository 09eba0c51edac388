"""The private reads of a trained discretizer (_thresholds, _peel_order, _bin_statistics) against
what its public outputs imply, and the module's _bin_block against a brute force in float64."""

import threading
import time

import numpy as np
import pytest

import Discretizers
from discretizer_contract import KINDS, UNTRAINED, train

UNIVARIATE = [k for k in KINDS if not k.categorical]
CATEGORICAL = [k for k in KINDS if k.categorical]
CRITERIA = {True: ("gini", "entropy"), False: ("squared_error", "absolute_error")}


def cases(kinds):
    return [(kind, criterion) for kind in kinds for criterion in CRITERIA[kind.classification]]


def case_id(case):
    return f"{case[0].name}-{case[1]}"


def numeric_problem(kind, seed, n=400, weighted=False, non_finite=True):
    """One float32 column, with NaN and infinities, labels or dyadic targets, and integer
    weights (their sums are exact in any order)."""
    rng = np.random.default_rng(seed)
    X = np.round(rng.normal(size=(n, 1)) * 8).astype(np.float32) / 4
    if non_finite:
        X[rng.choice(n, 6, replace=False), 0] = [np.nan, np.inf, -np.inf, np.nan, np.inf, np.nan]
    signal = np.nan_to_num(X[:, 0], posinf=3, neginf=-3) + rng.normal(size=n)
    y = (
        (signal > 0).astype(np.uint64) + (signal > 1.5)
        if kind.classification
        else (np.round(signal * 4) / 4).astype(np.float32)
    )
    w = rng.integers(1, 4, n).astype(np.float32) if weighted else None
    return X, np.array([0], dtype=np.uint64), y, w


def categorical_problem(kind, seed, n=500, n_categories=7, weighted=False):
    rng = np.random.default_rng(seed)
    codes = rng.integers(0, n_categories, n)
    X = np.zeros((n, n_categories), np.float32)
    X[np.arange(n), codes] = 1.0
    X[rng.choice(n, 5, replace=False)] = 0.0  # rows of no category
    effect = rng.normal(size=n_categories) * 2
    signal = effect[codes] + rng.normal(size=n)
    y = (
        (signal > 0).astype(np.uint64) + (signal > 1.5)
        if kind.classification
        else (np.round(signal * 4) / 4).astype(np.float32)
    )
    w = rng.integers(1, 4, n).astype(np.float32) if weighted else None
    return X, np.arange(n_categories, dtype=np.uint64), y, w


def trained(kind, criterion, problem, **limits):
    d = getattr(Discretizers, kind.name)(criterion)
    X, features, y, w = problem
    train(d, kind, X, features, y, 3, sample_weight=w, **limits)
    return d


LIMITS = [dict(maxLeafNodes=2), dict(maxLeafNodes=8), dict(maxDepth=6, minLeafSize=3)]


@pytest.mark.parametrize(
    "limits", LIMITS, ids=lambda lim: "-".join(f"{k}{v}" for k, v in lim.items())
)
@pytest.mark.parametrize("seed", [1, 2])
@pytest.mark.parametrize("case", cases(UNIVARIATE), ids=case_id)
def test_thresholds_are_the_boundaries_transform_applies(case, seed, limits):
    kind, criterion = case
    X, features, y, w = problem = numeric_problem(kind, seed)
    d = trained(kind, criterion, problem, **limits)
    t = d._thresholds()
    assert t.dtype == np.float64 and len(t) == d.numLeaves and t[-1] == np.inf
    assert (np.diff(t) > 0).all()
    for k, threshold in enumerate(t[:-1]):
        # The largest float32 at or below the threshold stays in bin k (a value equal to it
        # included); the next float32 goes to bin k + 1.
        below = np.float32(threshold)
        if below > threshold:
            below = np.nextafter(below, np.float32(-np.inf))
        above = np.nextafter(below, np.float32(np.inf))
        bins = d.transform(np.array([[below], [above]], dtype=np.float32))
        assert bins.tolist() == [k, k + 1], (k, threshold)
    # The midpoint rule between the bins' extreme training values, as the layer rebuilt it.
    ends = d.getInSampleBinEnds().astype(np.int64)[:-1]
    vi = X[ends[:-1, 1], 0].astype(np.float64)
    vj = X[ends[1:, 0], 0].astype(np.float64)
    mid = vi * 0.5 + vj * 0.5
    mid = np.where((mid == vj) | ~np.isfinite(mid), vi, mid)
    np.testing.assert_array_equal(t, np.append(mid, np.inf))


def probe_order(d, n_columns, n_leaves):
    """The peel order read off transform with one probe row per category."""
    bins = d.transform(np.eye(n_columns, dtype=np.float32)).astype(np.int64)
    order = np.full(n_leaves - 1, -1, dtype=np.int64)
    for column, b in enumerate(bins):
        if b < n_leaves - 1:
            order[b] = column
    return order


@pytest.mark.parametrize(
    "limits", LIMITS, ids=lambda lim: "-".join(f"{k}{v}" for k, v in lim.items())
)
@pytest.mark.parametrize("seed", [1, 2, 3])
@pytest.mark.parametrize("case", cases(CATEGORICAL), ids=case_id)
def test_peel_order_equals_the_probes(case, seed, limits):
    kind, criterion = case
    problem = categorical_problem(kind, seed)
    d = trained(kind, criterion, problem, **limits)
    order = d._peel_order()
    assert order.dtype == np.int64
    np.testing.assert_array_equal(order, probe_order(d, problem[0].shape[1], d.numLeaves))
    # Overwriting numLeaves (which the layer may do) changes nothing the discretizer holds.
    d.numLeaves = 1
    np.testing.assert_array_equal(d._peel_order(), order)


def recount(kind, members, y, w, n_classes=3):
    """(counts, weights, class weights or target sums) per in-sample list."""
    w = np.ones(len(y)) if w is None else w.astype(np.float64)
    counts = [len(m) for m in members]
    weights = [w[m].sum() for m in members]
    if kind.classification:
        stats = [[w[m][y[m] == c].sum() for c in range(n_classes)] for m in members]
    else:
        stats = [(w[m] * y[m].astype(np.float64)).sum() for m in members]
    return np.array(counts), np.array(weights), np.array(stats)


@pytest.mark.parametrize("weighted", [False, True], ids=["unweighted", "weighted"])
@pytest.mark.parametrize("case", cases(KINDS), ids=case_id)
def test_bin_statistics_equal_recounts(case, weighted):
    kind, criterion = case
    problem = (
        categorical_problem(kind, 4, weighted=weighted)
        if kind.categorical
        else numeric_problem(kind, 4, weighted=weighted)
    )
    d = trained(kind, criterion, problem, maxLeafNodes=5)
    _, _, y, w = problem
    stats = d._bin_statistics()
    members = [m.astype(np.int64) for m in d.getInSampleDiscretizations()]
    counts, weights, sums = recount(kind, members, y, w)
    assert len(members) == d.numLeaves + 1  # the extra bin included
    assert stats["counts"].dtype == np.uint64
    np.testing.assert_array_equal(stats["counts"], counts)
    np.testing.assert_array_equal(stats["weights"], d.getLeafNodeWeights())
    np.testing.assert_array_equal(stats["weights"], weights)
    if kind.classification:
        np.testing.assert_array_equal(stats["class_weights"], sums)
    elif criterion == "absolute_error" and not kind.categorical:
        # No sums for the tree's bins; the non-finite bin keeps its own.
        assert np.isnan(stats["target_sums"][:-1]).all()
        np.testing.assert_array_equal(stats["target_sums"][-1:], sums[-1:])
    elif criterion == "absolute_error":
        assert np.isnan(stats["target_sums"]).all()
    else:
        np.testing.assert_array_equal(stats["target_sums"], sums)
    # The results are copies: writing them changes nothing held.
    stats["counts"][:] = 0
    np.testing.assert_array_equal(d._bin_statistics()["counts"], counts)


READS = {
    "_bin_statistics": lambda d: d._bin_statistics(),
    "_thresholds": lambda d: d._thresholds(),
    "_peel_order": lambda d: d._peel_order(),
}


@pytest.mark.parametrize("read", READS)
@pytest.mark.parametrize("kind", KINDS, ids=lambda k: k.name)
def test_untrained_reads_are_refused(kind, read):
    d = getattr(Discretizers, kind.name)()
    if not hasattr(d, read):
        assert read == ("_peel_order" if not kind.categorical else "_thresholds")
        return
    with pytest.raises(RuntimeError, match=f"^{UNTRAINED}$"):
        READS[read](d)


# --- _bin_block ---------------------------------------------------------------------------

HOSTILE = np.array(
    [
        np.nan,
        np.inf,
        -np.inf,
        -0.0,
        0.0,
        np.finfo(np.float32).max,
        -np.finfo(np.float32).max,
        np.finfo(np.float32).tiny,
        np.float32(1e-45),
        -np.float32(1e-45),
    ],
    dtype=np.float32,
)


def brute_force(values, thresholds, missing_bins, offsets=None):
    """np.searchsorted on the float64 values: the count of thresholds strictly below."""
    values = np.asarray(values)
    out = np.empty(values.shape, dtype=np.int64)
    for c, t in enumerate(thresholds):
        v = values[:, c].astype(np.float64)
        b = np.searchsorted(np.asarray(t, dtype=np.float64), v, side="left")
        b[~np.isfinite(v)] = missing_bins[c]
        out[:, c] = b + (0 if offsets is None else offsets[c])
    return out


def column_thresholds(rng, count):
    """Ascending float64 thresholds, midpoints between float32 values and beyond float32's
    range among them, then +inf."""
    t = np.sort(rng.normal(size=count) * 3)
    if count > 2:
        t[0] = -1e300
        t[-1] = 1e300 if count > 3 else t[-1]
    return np.append(t, np.inf)


def random_block(rng, rows, thresholds):
    """Values around the thresholds (on their float32 floors and neighbours), random ones
    and hostile ones."""
    values = rng.normal(size=(rows, len(thresholds))).astype(np.float32) * 3
    for c, t in enumerate(thresholds):
        finite = t[np.isfinite(t) & (np.abs(t) < 3e38)]
        if len(finite) == 0 or rows == 0:
            continue
        near = finite[rng.integers(0, len(finite), rows)].astype(np.float32)
        step = rng.integers(-1, 2, rows)
        near = np.where(
            step > 0,
            np.nextafter(near, np.float32(np.inf)),
            np.where(step < 0, np.nextafter(near, np.float32(-np.inf)), near),
        )
        pick = rng.random(rows)
        values[:, c] = np.where(pick < 0.4, near, values[:, c])
        values[:, c] = np.where(
            pick > 0.9, HOSTILE[rng.integers(0, len(HOSTILE), rows)], values[:, c]
        )
    return values


LAYOUTS = {
    "C": lambda v: np.ascontiguousarray(v),
    "F": lambda v: np.asfortranarray(v),
    "strided": lambda v: np.repeat(np.repeat(v, 2, axis=0), 3, axis=1)[::2, ::3],
    "reversed": lambda v: np.ascontiguousarray(v[::-1, ::-1])[::-1, ::-1],
}


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize(
    "rows, depths",
    [
        (1000, [1, 3, 8, 32]),
        (2500, [0, 33, 200, 1]),
        (7, [0]),
        (0, [4, 5]),
        (600, []),
    ],
    ids=["few", "many", "only-inf", "no-rows", "no-columns"],
)
def test_bin_block_equals_brute_force(rows, depths, layout):
    rng = np.random.default_rng(len(depths) * 1000 + rows)
    thresholds = [column_thresholds(rng, d) for d in depths]
    values = random_block(rng, rows, thresholds) if depths else np.zeros((rows, 0), np.float32)
    missing = np.array([len(t) + 2 for t in thresholds], dtype=np.int64)
    offsets = np.cumsum([0] + [m + 1 for m in missing[:-1]]).astype(np.int64)[: len(depths)]
    block = LAYOUTS[layout](values)
    np.testing.assert_array_equal(block, values)
    expected = brute_force(values, thresholds, missing)
    got = Discretizers._bin_block(block, thresholds, missing)
    assert got.dtype == np.int64 and got.shape == values.shape
    np.testing.assert_array_equal(got, expected)
    shifted = brute_force(values, thresholds, missing, offsets)
    np.testing.assert_array_equal(
        Discretizers._bin_block(block, thresholds, missing, offsets=offsets), shifted
    )
    # Through a table: entry k of the tables laid end to end.
    table = rng.normal(size=int(offsets[-1] + missing[-1] + 1) if depths else 0)
    np.testing.assert_array_equal(
        Discretizers._bin_block(block, thresholds, missing, offsets=offsets, table=table),
        table[shifted],
    )


@pytest.mark.parametrize(
    "dtype", [np.uint8, np.uint16, np.uint32, np.int32, np.int64, np.uint64, np.float64]
)
@pytest.mark.parametrize("order", ["C", "F"])
def test_bin_block_writes_into_out(dtype, order):
    rng = np.random.default_rng(5)
    thresholds = [column_thresholds(rng, d) for d in (2, 9, 40)]
    values = random_block(rng, 1500, thresholds)
    missing = np.array([len(t) for t in thresholds])
    out = np.full((1500, 3), 77, dtype=dtype, order=order)
    returned = Discretizers._bin_block(values, thresholds, missing, out=out)
    assert returned is out
    np.testing.assert_array_equal(out, brute_force(values, thresholds, missing))
    # A column slice of a wider output, as a block's rows of the whole output.
    wide = np.zeros((1500, 5), dtype=dtype, order=order)
    Discretizers._bin_block(values, thresholds, missing, out=wide[:, 1:4])
    np.testing.assert_array_equal(wide[:, 1:4], out)
    assert not wide[:, [0, 4]].any()


def test_bin_block_matches_the_discretizers_transform():
    rng = np.random.default_rng(11)
    X = rng.normal(size=(3000, 1)).astype(np.float32)
    X[::97, 0] = np.nan
    y = (X[:, 0] + rng.normal(size=3000) > 0.2).astype(np.uint64)
    d = Discretizers.UnivariateClassificationDiscretizer()
    d.Train(X, np.array([0], dtype=np.uint64), y, 2, maxLeafNodes=12)
    probe = random_block(rng, 5000, [d._thresholds()])
    bins = Discretizers._bin_block(probe, [d._thresholds()], [d.numLeaves])
    np.testing.assert_array_equal(bins[:, 0], d.transform(probe).astype(np.int64))


def refusal(**changes):
    thresholds = [np.array([0.5, np.inf]), np.array([np.inf])]
    args = dict(
        values=np.zeros((4, 2), np.float32), thresholds=thresholds, missing_bins=np.array([2, 1])
    )
    args.update(changes)
    return args


BAD_CALLS = {
    "float64-values": (refusal(values=np.zeros((4, 2))), "values must be a float32 array"),
    "1d-values": (refusal(values=np.zeros(4, np.float32)), "values must be a 2D array"),
    "3d-values": (refusal(values=np.zeros((4, 2, 1), np.float32)), "values must be a 2D array"),
    "too-few-thresholds": (
        refusal(thresholds=[np.array([np.inf])]),
        r"thresholds must hold one array per column of values \(2\), got 1",
    ),
    "unsorted": (
        refusal(thresholds=[np.array([1.0, 0.5, np.inf]), np.array([np.inf])]),
        "must be ascending",
    ),
    "nan-threshold": (
        refusal(thresholds=[np.array([np.nan, np.inf]), np.array([np.inf])]),
        "hold no NaN",
    ),
    "2d-threshold": (
        refusal(thresholds=[np.zeros((2, 2)), np.array([np.inf])]),
        r"thresholds\[0\] must be a 1D array",
    ),
    "string-threshold": (
        refusal(thresholds=[np.array(["a"]), np.array([np.inf])]),
        r"thresholds\[0\] must be a 1D array of numbers",
    ),
    "missing-length": (refusal(missing_bins=np.array([1])), "missing_bins must hold one entry"),
    "missing-negative": (refusal(missing_bins=np.array([-1, 1])), "non-negative"),
    "missing-float": (
        refusal(missing_bins=np.array([1.0, 2.0])),
        "missing_bins must be a 1D array of integers",
    ),
    "missing-huge": (refusal(missing_bins=np.array([2**63, 1], dtype=np.uint64)), "below 2"),
    "offsets-negative": (refusal(offsets=np.array([0, -3])), "offsets must be non-negative"),
    "out-shape": (refusal(out=np.zeros((4, 3), np.int64)), r"out must have the shape of values"),
    "out-dtype": (refusal(out=np.zeros((4, 2), np.float32)), "out must be of dtype"),
    "out-too-narrow": (
        refusal(missing_bins=np.array([300, 1]), out=np.zeros((4, 2), np.uint8)),
        "cannot hold the bins, which reach 300",
    ),
    "out-read-only": (refusal(out=np.zeros((4, 2), np.int64).copy()), "out must be writable"),
    "out-not-array": (refusal(out=[[0, 0]] * 4), "out must be a numpy array"),
    "table-short": (refusal(table=np.zeros(2)), "table holds 2 entries, but a bin"),
    "table-int": (refusal(table=np.zeros(5, np.int64)), "table must be a 1D array of floats"),
    "table-int-out": (
        refusal(table=np.zeros(5), out=np.zeros((4, 2), np.int64)),
        "out must be float64 when a table is given",
    ),
}
BAD_CALLS["out-read-only"][0]["out"].flags.writeable = False


@pytest.mark.parametrize("name", BAD_CALLS)
def test_bin_block_refuses_bad_arguments(name):
    args, message = BAD_CALLS[name]
    with pytest.raises(ValueError, match=message):
        Discretizers._bin_block(**args)


def test_bin_block_refuses_out_sharing_values():
    buffer = np.zeros((4, 2), np.float64)
    values = buffer.view(np.float32)[:, :2]
    with pytest.raises(ValueError, match="out must not share memory with values"):
        Discretizers._bin_block(values, [np.array([np.inf])] * 2, [1, 1], out=buffer)


def test_bin_block_reads_unaligned_values():
    raw = np.zeros(4 * 6 + 1, dtype=np.uint8)
    values = np.frombuffer(raw.data, dtype=np.float32, count=6, offset=1).reshape(3, 2)
    assert not values.flags.aligned
    got = Discretizers._bin_block(values, [np.array([-1.0, np.inf])] * 2, [5, 5])
    np.testing.assert_array_equal(got, np.ones((3, 2), np.int64))


def test_other_threads_run_while_a_block_is_binned():
    rng = np.random.default_rng(2)
    values = rng.normal(size=(2_000_000, 4)).astype(np.float32)
    thresholds = [np.append(np.sort(rng.normal(size=500)), np.inf)] * 4
    missing = np.full(4, 501)
    finished = threading.Event()
    window = {}

    def bin_block():
        window["start"] = time.perf_counter()
        for _ in range(3):
            Discretizers._bin_block(values, thresholds, missing)
        window["end"] = time.perf_counter()
        finished.set()

    ticks = []
    worker = threading.Thread(target=bin_block)
    worker.start()
    while not finished.is_set():
        ticks.append(time.perf_counter())
        time.sleep(0.001)
    worker.join()
    inside = [t for t in ticks if window["start"] < t < window["end"]]
    duration = window["end"] - window["start"]
    assert duration > 0.05, "binning too short to observe"
    # With the lock held for each whole call, this thread could not run until it returned.
    assert len(inside) >= 10
    gaps = np.diff([window["start"]] + inside + [window["end"]])
    assert gaps.max() < duration / 3


def test_memory_headroom_is_the_available_memory():
    headroom = Discretizers._memory_headroom()
    assert headroom is None or (isinstance(headroom, int) and headroom > 0)
    with open("/proc/meminfo") as f:
        available = next(
            int(line.split()[1]) * 1024 for line in f if line.startswith("MemAvailable:")
        )
    # Never above what the system reports (a cgroup limit may lower it).
    assert headroom <= available + (256 << 20)
