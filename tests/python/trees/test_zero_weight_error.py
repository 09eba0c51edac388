"""The leaf of vanishing weight as its own exception class: a RuntimeError with the message it
always had, raised as the class of the module that raises it (Discretizers) or as the tree
module's class (QuenfordTrees, and Pellworth, whose trees come from it), which the
scikit-learn layer catches by type. Also when the C++ exception comes from another extension
module's copy of the core (the probe module's routing)."""

import os
import sys

import numpy as np
import pytest

import Discretizers
import QuenfordTrees as Q
from Pellworth import Pellworth, _refine

MESSAGE = "Not possible to have a partition of weight 0 for a decision tree"


@pytest.mark.parametrize(
    "cls",
    [Q._ZeroWeightPartitionError, Discretizers._ZeroWeightPartitionError],
    ids=["QuenfordTrees", "Discretizers"],
)
def test_the_classes_are_runtime_errors_that_show_as_runtime_error(cls):
    import pickle
    import traceback

    assert issubclass(cls, RuntimeError) and cls is not RuntimeError
    assert Q._ZeroWeightPartitionError is not Discretizers._ZeroWeightPartitionError
    error = cls(MESSAGE)
    assert (cls.__name__, cls.__qualname__, cls.__module__) == (
        "RuntimeError",
        "RuntimeError",
        "builtins",
    )
    assert repr(error) == repr(RuntimeError(MESSAGE))
    assert traceback.format_exception_only(error) == [f"RuntimeError: {MESSAGE}\n"]
    # Sent between processes, as a plain RuntimeError with the message.
    back = pickle.loads(pickle.dumps(error))
    assert type(back) is RuntimeError and back.args == (MESSAGE,)


def test_raised_by_a_discretizer():
    x = np.arange(12, dtype=np.float32).reshape(-1, 1)
    y = np.array([0, 0, 0, 0, 50, 0, 5, 5, 5, 5, 5, 5], dtype=np.float32)
    d = Discretizers.UnivariateRegressionDiscretizer("squared_error")
    with pytest.raises(Discretizers._ZeroWeightPartitionError) as info:
        d.Train(x, np.array([0], np.uint64), y, sample_weight=np.zeros(12, np.float32))
    assert str(info.value) == MESSAGE


# Two rows: the second's weight adds nothing to the float32 prefix sums, and its target is far
# enough from the first's for the split to pay: its leaf weighs 0.
VANISHING = (
    np.array([[-3.0], [-1.0]], np.float32),
    np.array([2.25, 3.4028235e38], np.float32),
    np.array([1.0, 1e-45], np.float32),
)


@pytest.mark.parametrize("n_threads", [None, 1, 2])
def test_raised_by_a_tree_fit(n_threads):
    X, y, w = VANISHING
    tree = Q.RegressionQuenfordTree("squared_error")
    with pytest.raises(Q._ZeroWeightPartitionError) as info:
        tree.fit(X, y, sample_weight=w, n_threads=n_threads)
    assert str(info.value) == MESSAGE
    assert not tree.fitted


def test_the_layer_catches_it_by_type():
    from discretizers_sklearn import TAOTreeRegressor

    X, y, w = VANISHING
    with pytest.raises(ValueError, match="sample_weight spans too wide a range") as info:
        TAOTreeRegressor().fit(X.astype(np.float64), y.astype(np.float64), sample_weight=w)
    assert type(info.value.__cause__) is Q._ZeroWeightPartitionError


def _probe():
    directory = os.environ.get("DISCRETIZERS_PROBE_DIR")
    if directory:
        sys.path.insert(0, directory)
        import QuenfordTreesProbe

        return QuenfordTreesProbe
    return pytest.importorskip("QuenfordTreesProbe", reason="built with the C++ tests")


@pytest.mark.parametrize(
    "call",
    [
        lambda tree, X, y: tree.predict(X),
        lambda tree, X, y: tree.apply(X),
        lambda tree, X, y: Pellworth(tree, X, y, n_runs=3),
        lambda tree, X, y: _refine(tree, X, y, n_runs=3),
    ],
    ids=["predict", "apply", "Pellworth", "_refine"],
)
def test_raised_from_another_modules_copy_of_the_core(call):
    """A routing made by the probe module throws the C++ exception of its own compiled core;
    the tree module's functions and the refinement's raise the tree module's class."""
    probe = _probe()
    rng = np.random.default_rng(4)
    X = rng.normal(size=(80, 2)).astype(np.float32)
    y = (X[:, 0] > 0).astype(np.uint64)
    tree = Q.ClassificationQuenfordTree(maxDepth=2).fit(X, y)
    probe.install_zero_weight_routing(tree, tree.rootIndex)
    with pytest.raises(Q._ZeroWeightPartitionError) as info:
        call(tree, X, y)
    assert str(info.value) == MESSAGE
