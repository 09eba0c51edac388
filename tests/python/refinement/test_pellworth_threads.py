"""Refinements and other threads: a tree being refined refuses every other use with a
RuntimeError until the refinement returns, refinements of different trees run side by side
with the results of running them one after the other, and no mix of calls from several
threads crashes the process."""

import copy
import pickle
import threading
import time

import numpy as np
import pytest

import QuenfordTrees as Q
from Pellworth import Pellworth
from refinement_data import classification_problem, regression_problem

BUSY = (
    "this {} is being refined by Pellworth in another thread; wait for that call to return "
    "before using the tree"
)
PELLWORTH_BUSY = (
    "Pellworth: this tree is already being refined in another thread; wait for that call to return"
)


def long_problem(classification):
    if classification:
        # Long enough (about half a second here) that a loaded machine still finishes every
        # probe of the busy tree before the refinement ends.
        X, y = classification_problem(n=40000, d=12, k=4, seed=3)
        return Q.ClassificationQuenfordTree(maxDepth=7).fit(X, y), X, y
    X, y = regression_problem(n=40000, d=12, seed=3)
    return Q.RegressionQuenfordTree("absolute_error", maxDepth=7).fit(X, y), X, y


def uses(tree, X, y):
    """Every use of a tree from Python, by name."""
    calls = {
        "fit": lambda: tree.fit(X[:50], y[:50]),
        "predict": lambda: tree.predict(X[:5]),
        "apply": lambda: tree.apply(X[:5]),
        "node": lambda: tree.node(0),
        "export_text": lambda: tree.export_text(),
        "pickle.dumps": lambda: pickle.dumps(tree),
        "copy.deepcopy": lambda: copy.deepcopy(tree),
        "copy.copy": lambda: copy.copy(tree),
        "__getstate__": lambda: tree.__getstate__(),
        "numNodes": lambda: tree.numNodes,
        "numLeaves": lambda: tree.numLeaves,
        "depth": lambda: tree.depth,
        "rootIndex": lambda: tree.rootIndex,
    }
    if isinstance(tree, Q.ClassificationQuenfordTree):
        calls["predict_proba"] = lambda: tree.predict_proba(X[:5])
    return calls


def start_refinement(tree, X, y, n_runs, errors):
    def run():
        try:
            Pellworth(tree, X, y, n_runs=n_runs)
        except BaseException as e:  # reported by the test
            errors.append(e)

    worker = threading.Thread(target=run)
    worker.start()
    deadline = time.monotonic() + 30
    while True:  # until the refinement holds the tree
        try:
            tree.rootIndex  # noqa: B018  (the read must raise)
        except RuntimeError:
            return worker
        assert worker.is_alive() and time.monotonic() < deadline, "refinement never started"
        time.sleep(0.0005)


@pytest.mark.parametrize("classification", [True, False], ids=["classification", "regression"])
def test_a_tree_being_refined_refuses_every_use(classification):
    tree, X, y = long_problem(classification)
    reference = copy.deepcopy(tree)
    Pellworth(reference, X, y, n_runs=3)
    busy = BUSY.format(type(tree).__name__)

    errors = []
    worker = start_refinement(tree, X, y, 3, errors)
    refused = {}
    calls = uses(tree, X, y)
    # A second refinement of the same tree in the middle: refused without lifting the mark.
    calls = dict(
        list(calls.items())[:6]
        + [("Pellworth", lambda: Pellworth(tree, X, y))]
        + list(calls.items())[6:]
    )
    for name, call in calls.items():
        with pytest.raises(RuntimeError) as info:
            call()
        refused[name] = str(info.value)
    # pybind11 ignores a second __init__ or __setstate__ on a constructed object: they return
    # without touching the tree (the result below shows it).
    assert tree.__init__() is None
    assert tree.__setstate__(type(tree)().__getstate__()) is None
    still_running = worker.is_alive()
    worker.join()

    assert not errors
    assert still_running, "the refinement ended before every use was tried; make it longer"
    assert refused.pop("Pellworth") == PELLWORTH_BUSY
    assert refused == {name: busy for name in refused}
    assert len(refused) == len(uses(tree, X, y))
    # The refused calls changed nothing: the result is that of a refinement on its own, and
    # the tree is usable again.
    assert pickle.dumps(tree) == pickle.dumps(reference)
    np.testing.assert_array_equal(tree.predict(X), reference.predict(X))
    assert tree.numFeatures == 12 and tree.fitted  # settings stay readable throughout


def test_two_refinements_of_two_trees_at_once_equal_sequential_runs():
    problems = [long_problem(True), long_problem(False)]
    X2, y2 = classification_problem(n=3000, d=6, k=3, seed=8)
    problems.append((Q.ClassificationQuenfordTree("entropy", maxDepth=6).fit(X2, y2), X2, y2))
    sequential = []
    for tree, X, y in problems:
        alone = copy.deepcopy(tree)
        Pellworth(alone, X, y, n_runs=3)
        sequential.append(pickle.dumps(alone))

    start = threading.Barrier(len(problems))
    errors = []

    def run(tree, X, y):
        try:
            start.wait()
            Pellworth(tree, X, y, n_runs=3)
        except BaseException as e:
            errors.append(e)

    workers = [threading.Thread(target=run, args=p) for p in problems]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert not errors
    assert [pickle.dumps(tree) for tree, _, _ in problems] == sequential


def test_the_call_keeps_the_tree_alive_when_every_other_reference_goes():
    events = []

    class Watched(Q.ClassificationQuenfordTree):
        def __del__(self):
            events.append("freed")

    X, y = classification_problem(n=6000, d=12, k=4, seed=3)
    tree = Watched(maxDepth=7).fit(X, y)
    expected = Q.ClassificationQuenfordTree(maxDepth=7).fit(X, y)
    Pellworth(expected, X, y, n_runs=3)
    result = {}
    box = [tree]

    def run():
        refined = box.pop()
        try:
            Pellworth(refined, X, y, n_runs=3)
            events.append("returned")
            result["state"] = refined.__getstate__()
        except BaseException as e:
            result["error"] = e
        finally:
            del refined  # the last reference, unless the main thread still holds its own

    worker = threading.Thread(target=run)
    worker.start()
    while box:  # the worker took the tree
        time.sleep(0.0001)
    # Drop the main thread's reference while the refinement holds the tree, if we catch it
    # in time; either way the tree may only go after the call returned.
    while worker.is_alive():
        try:
            tree.rootIndex  # noqa: B018  (the read must raise)
            time.sleep(0.0005)
        except RuntimeError:
            break
    del tree
    import gc

    gc.collect()
    worker.join()
    gc.collect()
    assert "error" not in result, result.get("error")
    assert events == ["returned", "freed"], "the tree was freed while the refinement ran"
    assert result["state"] == expected.__getstate__()


def test_threads_hammering_one_tree_never_crash():
    """Predictions, pickles, refinements, refits and reads of one tree from several threads:
    every call either works or is refused with the RuntimeError of a tree being refined."""
    X, y = classification_problem(n=1500, d=6, k=3, seed=5)
    tree = Q.ClassificationQuenfordTree(maxDepth=6).fit(X, y)
    busy = {BUSY.format("ClassificationQuenfordTree"), PELLWORTH_BUSY}
    stop = time.monotonic() + 3.0
    counts = {"ok": 0, "refused": 0}
    lock = threading.Lock()
    errors = []

    def hammer(ops):
        rng = np.random.default_rng(len(ops))
        while time.monotonic() < stop:
            op = ops[rng.integers(len(ops))]
            try:
                op()
                outcome = "ok"
            except RuntimeError as e:
                if str(e) not in busy:
                    errors.append(e)
                outcome = "refused"
            except BaseException as e:
                errors.append(e)
                return
            with lock:
                counts[outcome] += 1

    refine = lambda: Pellworth(tree, X, y, n_runs=2)  # noqa: E731
    refit = lambda: tree.fit(X, y)  # noqa: E731
    read = [
        lambda: tree.predict(X),
        lambda: tree.predict_proba(X[:100]),
        lambda: pickle.loads(pickle.dumps(tree)).predict(X[:10]),
        lambda: copy.deepcopy(tree),
        lambda: tree.node(tree.numNodes - 1),
        lambda: tree.export_text(),
        lambda: tree.depth,
    ]
    workers = [
        threading.Thread(target=hammer, args=(ops,))
        for ops in ([refine], [refine, refit], read, read, [refine] + read)
    ]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert not errors, errors[:3]
    assert counts["ok"] > 0 and counts["refused"] > 0
    # The tree is whole: it pickles, predicts and equals its own round trip.
    clone = pickle.loads(pickle.dumps(tree))
    np.testing.assert_array_equal(clone.predict(X), tree.predict(X))
    assert pickle.dumps(clone) == pickle.dumps(tree)
