"""The classes of Discretizers used from several threads. Train runs without the interpreter
lock; every method of one object holds that object's own lock, so threads sharing an object
take turns: each read sees the outputs of one whole training, never a mixture or a training in
progress, and the results equal those of serial runs. Threads on separate objects train at
the same time with the serial results."""

import threading

import numpy as np
import pytest

import Discretizers
from discretizer_contract import KINDS, outputs, train

THREADS = 4
ROUNDS = 12


def problem(kind, seed, n=3000):
    """A problem big enough that Train takes a while; the univariate ones get a NaN."""
    rng = np.random.default_rng(seed)
    if kind.categorical:
        codes = rng.integers(0, 6, n)
        X = np.zeros((n, 6), np.float32)
        X[np.arange(n), codes] = 1.0
        features = np.arange(6, dtype=np.uint64)
        signal = codes.astype(np.float64) % 3
    else:
        X = rng.normal(size=(n, 1)).astype(np.float32)
        X[5, 0] = np.nan
        features = np.array([0], dtype=np.uint64)
        signal = np.nan_to_num(X[:, 0]) * 2
    noisy = signal + rng.normal(size=n)
    y = (
        (noisy > 0.5).astype(np.uint64) + (noisy > 1.5)
        if kind.classification
        else noisy.astype(np.float32)
    )
    return X, features, y


def make(kind, criterion):
    return getattr(Discretizers, kind.name)(criterion)


CASES = [
    (kind, criterion)
    for kind in KINDS
    for criterion in (
        ("gini", "entropy") if kind.classification else ("squared_error", "absolute_error")
    )
]
IDS = [f"{kind.name}-{criterion}" for kind, criterion in CASES]


def run_threads(work):
    """Runs work(t) in THREADS threads released together; re-raises the first failure."""
    barrier = threading.Barrier(THREADS)
    failures = []

    def body(t):
        try:
            barrier.wait()
            work(t)
        except BaseException as error:  # noqa: BLE001 - handed to the main thread
            failures.append(error)

    threads = [threading.Thread(target=body, args=(t,)) for t in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=300)
        assert not thread.is_alive(), "a thread is stuck"
    if failures:
        raise failures[0]


def assert_threads_match_serial(fitted):
    """fitted(t) run three times in each of THREADS threads at once gives its serial result."""
    serial = [fitted(t) for t in range(THREADS)]
    parallel = [None] * THREADS

    def work(t):
        for _ in range(3):
            parallel[t] = fitted(t)

    run_threads(work)
    assert parallel == serial


@pytest.mark.parametrize("kind, criterion", CASES, ids=IDS)
def test_threads_sharing_one_object_see_whole_trainings(kind, criterion):
    problems = [problem(kind, seed) for seed in (1, 2)]
    limits = dict(maxLeafNodes=6, minLeafSize=20)
    probe = problems[0][0][:200]
    serial = []
    for X, features, y in problems:
        d = make(kind, criterion)
        train(d, kind, X, features, y, 3, **limits)
        serial.append(outputs(d, probe))
    assert serial[0] != serial[1], "the two problems must train apart"
    reads = {
        "numLeaves": lambda d: d.numLeaves,
        "getBinPredictions": lambda d: d.getBinPredictions().tolist(),
        "getLeafNodeWeights": lambda d: d.getLeafNodeWeights(),
        "getInSampleDiscretizations": lambda d: [
            a.tolist() for a in d.getInSampleDiscretizations()
        ],
        "transform": lambda d: d.transform(probe).tolist(),
        "getInSampleBins": lambda d: d.getInSampleBins().tolist(),
        "getInSampleBinEnds": lambda d: d.getInSampleBinEnds().tolist(),
    }
    shared = make(kind, criterion)
    train(shared, kind, *problems[0], 3, **limits)

    def work(t):
        for r in range(ROUNDS):
            X, features, y = problems[(t + r) % 2]
            train(shared, kind, X, features, y, 3, **limits)
            for position, (name, read) in enumerate(reads.items()):
                got = read(shared)
                assert got in (serial[0][position], serial[1][position]), (name, t, r)

    run_threads(work)
    # Once the threads are done, a last training gives the serial outputs again.
    train(shared, kind, *problems[1], 3, **limits)
    assert outputs(shared, probe) == serial[1]


@pytest.mark.parametrize("kind, criterion", CASES, ids=IDS)
def test_threads_on_their_own_objects_match_serial_runs(kind, criterion):
    problems = [problem(kind, seed) for seed in range(THREADS)]

    def fitted(t):
        X, features, y = problems[t]
        d = make(kind, criterion)
        train(d, kind, X, features, y, 3, maxDepth=4)
        return outputs(d, X)

    assert_threads_match_serial(fitted)


@pytest.mark.parametrize("kind, criterion", CASES, ids=IDS)
@pytest.mark.parametrize("failure", ["y length", "feature index"])
def test_a_failed_training_lets_the_object_go(kind, criterion, failure):
    """A training that fails in the argument checks (before it takes the object's lock) or in
    the core (holding it) gives its error and leaves the object usable from other threads."""
    X, features, y = problem(kind, 3, n=300)
    d = make(kind, criterion)
    train(d, kind, X, features, y, 3, maxDepth=3)
    if failure == "y length":
        with pytest.raises(ValueError, match="y length must match"):
            train(d, kind, X, features, y[:-1], 3)
    else:
        with pytest.raises(ValueError, match="feature"):
            train(d, kind, X, features + np.uint64(X.shape[1]), y, 3)
    answered = []
    reader = threading.Thread(
        target=lambda: answered.append(
            train(d, kind, X, features, y, 3, maxDepth=3) or outputs(d, X)
        )
    )
    reader.start()
    reader.join(timeout=60)
    assert not reader.is_alive(), "the object's lock was left held"
    expected = make(kind, criterion)
    train(expected, kind, X, features, y, 3, maxDepth=3)
    assert answered == [outputs(expected, X)]


def test_entropy_count_scans_in_threads_match_serial_runs():
    # Finite values and unit weights take the entropy scan on class counts, whose table of
    # c log2 c is shared by every training of the module: threads of growing sizes replace it
    # while the others read it.
    sizes = [1500, 6000, 24000, 60000]

    def fitted(t):
        rng = np.random.default_rng(100 + t)
        n = sizes[t % len(sizes)]
        X = rng.normal(size=(n, 1)).astype(np.float32)
        y = (
            (X[:, 0] + rng.normal(size=n) > 0.3).astype(np.uint64)
            + (X[:, 0] > 1.0)
            + (X[:, 0] < -1.2)
        )
        d = Discretizers.UnivariateClassificationDiscretizer("entropy")
        d.Train(X, np.array([0], dtype=np.uint64), y, 4, minLeafSize=5, maxLeafNodes=12)
        return outputs(d, X)

    assert_threads_match_serial(fitted)
