"""The refinement entry point: its surface, argument checks and their order, and what a call
may change."""

import copy
import pickle
import threading
import time

import numpy as np
import pytest

import Pellworth as pellworth_module
import QuenfordTrees as Q
from Pellworth import Pellworth
from refinement_data import classification_problem, regression_problem

DOC = (
    "Refine a fitted ClassificationQuenfordTree or RegressionQuenfordTree in place. X is "
    "(n_samples, n_features) float32; y is 1-D class labels (uint) or float targets matching "
    "the tree type. Runs up to n_runs bottom-up sweeps; lambda_ penalizes non-constant routing "
    "splits by lambda_ * totalSampleWeight in weighted reward units."
)
SIGNATURE = (
    "Pellworth(tree: object, X: numpy.ndarray, y: numpy.ndarray, sample_weight: object = None, "
    "n_runs: int = 10, lambda_: float = 0.0) -> None"
)
TYPE_ERROR = (
    "Pellworth: tree type is not supported; expected a ClassificationQuenfordTree or "
    "RegressionQuenfordTree from QuenfordTrees"
)


def fitted_classifier(criterion="gini", max_depth=3, seed=0):
    X, y = classification_problem(seed=seed)
    return Q.ClassificationQuenfordTree(criterion=criterion, maxDepth=max_depth).fit(X, y), X, y


def fitted_regressor(criterion="squared_error", max_depth=3, seed=0):
    X, y = regression_problem(seed=seed)
    return Q.RegressionQuenfordTree(criterion=criterion, maxDepth=max_depth).fit(X, y), X, y


TREES = {
    "gini": lambda: fitted_classifier("gini"),
    "entropy": lambda: fitted_classifier("entropy"),
    "squared_error": lambda: fitted_regressor("squared_error"),
    "absolute_error": lambda: fitted_regressor("absolute_error"),
}


def unaligned(a):
    """The same values in a buffer one byte off alignment, as an unpickled buffer can be."""
    raw = np.zeros(a.nbytes + 1, dtype=np.uint8)
    out = np.frombuffer(raw[1:].data, dtype=a.dtype).reshape(a.shape)
    out[...] = a
    assert not out.flags.aligned
    return out


def read_only(a):
    a = np.array(a)
    a.setflags(write=False)
    return a


def test_module_surface():
    assert pellworth_module.__doc__ == (
        "Tree-Alternating Optimization (TAO) refinement for fitted quenford trees."
    )
    assert [n for n in dir(pellworth_module) if not n.startswith("_")] == ["Pellworth"]
    # Private entries for the scikit-learn layer, beside the one public function.
    assert [n for n in dir(pellworth_module) if n.startswith("_") and not n.startswith("__")] == [
        "_refine"
    ]
    assert Pellworth.__doc__.startswith(SIGNATURE + "\n\n" + DOC)
    assert Pellworth.__doc__.strip() == SIGNATURE + "\n\n" + DOC


# Each case maps (tree, X, y) of a fitted tree to the arguments of one call; the expected
# error or None when the call is accepted. Several cases combine two faults to pin the order
# in which they are checked.
def _unfitted_like(tree):
    return type(tree)(criterion="gini" if isinstance(tree, Q.ClassificationQuenfordTree) else "mse")


ARGUMENT_CASES = [
    (
        "X 1-D, tree unfitted",
        lambda t, X, y: (_unfitted_like(t), X[:, 0], y),
        ValueError,
        r"^X must be 2-D \(n_samples, n_features\); got ndim=1$",
    ),
    (
        "X 3-D",
        lambda t, X, y: (t, X[:, :, None], y),
        ValueError,
        r"^X must be 2-D \(n_samples, n_features\); got ndim=3$",
    ),
    (
        "X 0-d",
        lambda t, X, y: (t, np.array(1.0), y),
        ValueError,
        r"^X must be 2-D \(n_samples, n_features\); got ndim=0$",
    ),
    ("X a list", lambda t, X, y: (t, X.tolist(), y), TypeError, "incompatible function arguments"),
    (
        "X read-only float32",
        lambda t, X, y: (t, read_only(X), y),
        ValueError,
        r"^array is not writeable$",
    ),
    (
        "X read-only float64 is cast",
        lambda t, X, y: (t, read_only(X.astype(np.float64)), y),
        None,
        None,
    ),
    ("X Fortran order is copied", lambda t, X, y: (t, np.asfortranarray(X), y), None, None),
    ("X and y unaligned are copied", lambda t, X, y: (t, unaligned(X), unaligned(y)), None, None),
    (
        "weights 2-D before the tree type",
        lambda t, X, y: (object(), X, y, np.ones((len(y), 1))),
        ValueError,
        r"^sample_weight must be 1-D; got ndim=2$",
    ),
    (
        "weights of another length before the tree type",
        lambda t, X, y: (object(), X, y, np.ones(len(y) - 1)),
        ValueError,
        r"^sample_weight length must equal X.shape\[0\]$",
    ),
    (
        "weights read-only float32",
        lambda t, X, y: (t, X, y, read_only(np.ones(len(y), np.float32))),
        ValueError,
        r"^array is not writeable$",
    ),
    ("weights as a list", lambda t, X, y: (t, X, y, [1.0] * len(y)), None, None),
    (
        "weights as a scalar",
        lambda t, X, y: (t, X, y, 2.0),
        ValueError,
        r"^sample_weight must be 1-D; got ndim=0$",
    ),
    (
        "another object as tree, before y",
        lambda t, X, y: (object(), X, np.ones((2, 2))),
        RuntimeError,
        "^" + TYPE_ERROR + "$",
    ),
    (
        "the tree's class itself",
        lambda t, X, y: (type(t), X, y),
        RuntimeError,
        "^" + TYPE_ERROR + "$",
    ),
    ("y 2-D", lambda t, X, y: (t, X, y[:, None]), ValueError, r"^y must be 1-D; got ndim=2$"),
    (
        "y of another length",
        lambda t, X, y: (t, X, y[:-1]),
        ValueError,
        r"^y.shape\[0\] must equal X.shape\[0\] \(number of samples\)$",
    ),
    ("y a list", lambda t, X, y: (t, X, list(y)), TypeError, "incompatible function arguments"),
    (
        "unfitted tree",
        lambda t, X, y: (_unfitted_like(t), X, y),
        RuntimeError,
        r"^Pellworth: model is not fitted$",
    ),
    ("n_runs negative", lambda t, X, y: (t, X, y, None, -1), TypeError, "incompatible"),
    ("n_runs a float", lambda t, X, y: (t, X, y, None, 1.0), TypeError, "incompatible"),
    ("lambda_ a string", lambda t, X, y: (t, X, y, None, 1, "0"), TypeError, "incompatible"),
    ("lambda_ an int", lambda t, X, y: (t, X, y, None, 1, 0), None, None),
    ("lambda_ negative", lambda t, X, y: (t, X, y, None, 1, -0.5), None, None),
]


def plain_arguments(args):
    """(X, y, sample_weight, n_runs, lambda_) as the refinement reads them without a cast or a
    copy; missing ones take their defaults."""
    X, y, w, n_runs, lambda_ = tuple(args) + (None, 10, 0.0)[len(args) - 2 :]
    return (
        np.array(X, np.float32, order="C"),
        np.array(y, order="C"),
        None if w is None else np.array(w, np.float32),
        n_runs,
        float(lambda_),
    )


# The public entry and the layer's private one, which shares its conversions and checks.
ENTRIES = {"Pellworth": Pellworth, "_refine": pellworth_module._refine}


@pytest.mark.parametrize("entry", sorted(ENTRIES))
@pytest.mark.parametrize("kind", sorted(TREES))
@pytest.mark.parametrize(
    "name,make_args,error,message", ARGUMENT_CASES, ids=[c[0] for c in ARGUMENT_CASES]
)
def test_arguments(kind, name, make_args, error, message, entry):
    call = ENTRIES[entry]
    tree, X, y = TREES[kind]()
    before = pickle.dumps(tree)
    args = make_args(tree, X, y)
    if error is None:
        call(*args)
        # The same refinement as one given C-contiguous float32 X and sample_weight, an aligned
        # y and a float lambda_.
        reference = pickle.loads(before)
        Pellworth(reference, *plain_arguments(args[1:]))
        assert pickle.dumps(tree) == pickle.dumps(reference)
        return
    with pytest.raises(error, match=message):
        call(*args)
    assert pickle.dumps(tree) == before
    assert tree.predict(X).shape == (X.shape[0],)


@pytest.mark.parametrize("kind", ["gini", "entropy"])
def test_labels_the_tree_does_not_know_are_refused_before_any_change(kind):
    tree, X, y = TREES[kind]()
    before = pickle.dumps(tree)
    bad = y.copy()
    bad[17] = 3  # the tree was fitted on classes 0..2
    with pytest.raises(
        ValueError,
        match=r"^Pellworth: class label 3 of sample 17 must be < "
        r"the tree's numClasses \(3\)$",
    ):
        Pellworth(tree, X, bad)
    negative = y.astype(np.int64)
    negative[0] = -1  # cast to a huge unsigned label
    with pytest.raises(ValueError, match="class label 18446744073709551615 of sample 0"):
        Pellworth(tree, X, negative)
    assert pickle.dumps(tree) == before


@pytest.mark.parametrize("kind", sorted(TREES))
def test_casts_and_defaults(kind):
    """Defaults are (None, 10, 0.0); X and y of other dtypes are cast."""
    tree, X, y = TREES[kind]()
    by_default, explicit, cast = (copy.deepcopy(tree) for _ in range(3))
    Pellworth(by_default, X, y)
    Pellworth(explicit, X, y, None, 10, 0.0)
    other_y = y.astype(np.int32) if y.dtype == np.uint64 else y.astype(np.float64)
    Pellworth(cast, X.astype(np.float64), other_y, sample_weight=np.ones(len(y), np.int64))
    assert pickle.dumps(by_default) == pickle.dumps(explicit) == pickle.dumps(cast)


@pytest.mark.parametrize("kind", sorted(TREES))
def test_zero_sweeps_leave_the_tree_untouched(kind):
    tree, X, y = TREES[kind]()
    before = pickle.dumps(tree)
    assert Pellworth(tree, X, y, n_runs=0) is None
    assert pickle.dumps(tree) == before


def test_caller_arrays_are_only_read():
    tree, X, y = fitted_regressor()
    X0, y0 = X.copy(), y.copy()
    Pellworth(tree, X, y, n_runs=3)
    np.testing.assert_array_equal(X, X0)
    np.testing.assert_array_equal(y, y0)


@pytest.mark.parametrize("kind", sorted(TREES))
def test_refined_tree_pickles_and_copies(kind):
    """Routings installed by the refinement are read back by the tree module: its pickling
    reaches their thresholds and its predictions go through them."""
    tree, X, y = TREES[kind]()
    Pellworth(tree, X, y, n_runs=5)
    X_nan = X.copy()
    X_nan[::7, 0] = np.nan
    X_nan[::11, 1] = np.inf
    for clone in (pickle.loads(pickle.dumps(tree)), copy.deepcopy(tree)):
        np.testing.assert_array_equal(clone.predict(X_nan), tree.predict(X_nan))
        np.testing.assert_array_equal(clone.apply(X_nan), tree.apply(X_nan))
        assert pickle.dumps(clone) == pickle.dumps(tree)
    del tree  # the refinement's routings are destroyed by the tree module


@pytest.mark.parametrize("odd_weight", [np.nan, np.inf, -np.inf], ids=["nan", "inf", "-inf"])
@pytest.mark.parametrize("kind", sorted(TREES))
def test_a_tree_refined_with_non_finite_weights_still_pickles(kind, odd_weight):
    """Weights are used as given, so non-finite ones reach the refreshed statistics; the tree
    that results must still pickle, restore and predict as before."""
    tree, X, y = TREES[kind]()
    w = np.ones(len(y), np.float32)
    w[0] = odd_weight
    # Targets the tree was not fitted on make nodes off sample 0's path change, after which
    # every leaf is refreshed, sample 0's with its weight.
    before = copy.deepcopy(tree)
    Pellworth(tree, X, y[::-1].copy(), w, n_runs=2)
    assert tree.export_text() != before.export_text(), "the refinement changed nothing"
    clone = pickle.loads(pickle.dumps(tree))
    assert pickle.dumps(clone) == pickle.dumps(tree)
    np.testing.assert_array_equal(clone.predict(X), tree.predict(X))
    np.testing.assert_array_equal(clone.apply(X), tree.apply(X))


def test_other_threads_run_during_a_refinement():
    X, y = classification_problem(n=40000, d=12, k=4, seed=3)
    tree = Q.ClassificationQuenfordTree(maxDepth=7).fit(X, y)
    finished = threading.Event()
    window = {}

    def refine():
        window["start"] = time.perf_counter()
        Pellworth(tree, X, y, n_runs=4)
        window["end"] = time.perf_counter()
        finished.set()

    ticks = []
    worker = threading.Thread(target=refine)
    worker.start()
    while not finished.is_set():
        ticks.append(time.perf_counter())
        time.sleep(0.001)
    worker.join()
    inside = [t for t in ticks if window["start"] < t < window["end"]]
    duration = window["end"] - window["start"]
    assert duration > 0.05, "refinement too short to observe"
    # With the lock held for the whole call, this thread could not run until it returned.
    assert len(inside) >= 10
    gaps = np.diff([window["start"]] + inside + [window["end"]])
    assert gaps.max() < duration / 2


class Interrupted(Exception):
    pass


def test_an_interrupt_ends_a_long_refinement_between_two_sweeps():
    """Ctrl-C reaches a refinement with a huge budget: the call ends with the handler's
    exception, and the tree is the whole tree that some number of sweeps leaves."""
    import _thread
    import signal

    X, y = classification_problem(n=40000, d=12, k=4, seed=3)
    y = y[::-1].copy()  # labels the tree was not fitted on: several sweeps of changes
    tree = Q.ClassificationQuenfordTree(maxDepth=7).fit(X, y[::-1].copy())
    start = copy.deepcopy(tree)

    returned = threading.Event()

    def interrupt_once_refining():
        while not returned.is_set():
            try:
                tree.rootIndex  # noqa: B018  (the read must raise)
                time.sleep(0.0005)
            except RuntimeError:  # the refinement holds the tree
                _thread.interrupt_main()
                return

    def handler(signum, frame):
        raise Interrupted()

    previous = signal.signal(signal.SIGINT, handler)
    try:
        interrupter = threading.Thread(target=interrupt_once_refining, daemon=True)
        interrupter.start()
        try:
            with pytest.raises(Interrupted):
                Pellworth(tree, X, y, n_runs=2**64 - 1)
        finally:
            returned.set()  # never spin on if the call ended first
            interrupter.join()
    finally:
        signal.signal(signal.SIGINT, previous)

    # Sweep by sweep from the same start (one sweep per call continues where the last ended)
    # until the interrupted tree comes up; the next sweep still changes it, so the call had
    # not finished.
    interrupted = pickle.dumps(tree)
    partial = copy.deepcopy(start)
    for _ in range(8):
        Pellworth(partial, X, y, n_runs=1)
        if pickle.dumps(partial) == interrupted:
            break
    assert pickle.dumps(partial) == interrupted, "not the tree of a whole number of sweeps"
    Pellworth(partial, X, y, n_runs=1)
    assert pickle.dumps(partial) != interrupted, "the refinement had ended by itself"
    assert pickle.loads(pickle.dumps(tree)).predict(X).shape == (len(X),)


def test_import_fails_clearly_without_numpy(tmp_path):
    """An unusable NumPy makes the import fail with the module's own message."""
    import subprocess
    import sys

    (tmp_path / "numpy").mkdir()
    (tmp_path / "numpy" / "__init__.py").write_text("")  # no C array interface behind it
    code = (
        "import sys\n"
        f"sys.path.insert(0, {str(tmp_path)!r})\n"
        "try:\n"
        "    import Pellworth\n"
        "except ImportError as e:\n"
        "    print('ImportError:', e)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == (
        "ImportError: Pellworth: numpy.core.multiarray failed to import; ensure numpy is "
        "installed and importable before importing this module"
    )


def test_without_the_tree_module_no_tree_type_matches():
    import subprocess
    import sys

    code = (
        "import numpy as np, sys\n"
        "from Pellworth import Pellworth\n"
        "assert 'QuenfordTrees' not in sys.modules\n"
        "try:\n"
        "    Pellworth(object(), np.zeros((3, 2), np.float32), np.zeros(3))\n"
        "except RuntimeError as e:\n"
        "    print(e)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == TYPE_ERROR
