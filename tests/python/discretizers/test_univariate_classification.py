"""Python surface of UnivariateClassificationDiscretizer: criteria, conversions, checks, results."""

import numpy as np
import pytest

import Discretizers
from discretizer_contract import outputs

UCD = Discretizers.UnivariateClassificationDiscretizer
UNTRAINED = "Cannot use discretizer outputs without first training it"
F0 = np.array([0], dtype=np.uint64)


def trained(criterion="gini", problem=None, **kwargs):
    d = UCD(criterion)
    X, features, y = problem
    d.Train(X, features, y, 3, **kwargs)
    return d


@pytest.mark.parametrize(
    "given, plain",
    [
        ("GINI", "gini"),
        ("  Gini\t\n", "gini"),
        ("\x0bentropy\x0c\r", "entropy"),
        ("Log_Loss", "entropy"),
        ("log_loss", "entropy"),
    ],
)
def test_criterion_strings_normalise_to_the_plain_word(small_problem, given, plain):
    X = small_problem[0]
    assert outputs(trained(given, small_problem), X) == outputs(trained(plain, small_problem), X)


def test_default_criterion_is_gini_and_entropy_differs_somewhere():
    rng = np.random.default_rng(3)
    X = rng.normal(size=(400, 1)).astype(np.float32)
    y = rng.integers(0, 3, 400).astype(np.uint64)
    default, gini, entropy = UCD(), UCD("gini"), UCD("entropy")
    for d in (default, gini, entropy):
        d.Train(X, F0, y, 3, maxLeafNodes=12)
    assert outputs(default, X) == outputs(gini, X)
    assert outputs(gini, X) != outputs(entropy, X)


@pytest.mark.parametrize(
    "kwargs",
    [{"minLeafSize": -1}, {"maxDepth": 1.5}, {"maxLeafNodes": 2**64}, {"numClasses": 2.0}],
)
def test_integer_arguments_reject_wrong_kinds(small_problem, kwargs):
    X, features, y = small_problem
    args = {"numClasses": 3, **kwargs}
    with pytest.raises(TypeError):
        UCD().Train(X, features, y, **args)


def test_arguments_by_keyword_in_any_order(small_problem):
    X, features, y = small_problem
    a, b = UCD(), UCD()
    a.Train(X, features, y, 3, 2, 0.0, 3, 0, None)
    b.Train(
        sample_weight=None,
        maxDepth=3,
        y=y,
        numClasses=3,
        minGainSplit=0.0,
        features=features,
        minLeafSize=2,
        X=X,
    )
    assert outputs(a, X) == outputs(b, X)


def test_model_does_not_keep_the_callers_arrays(small_problem):
    X, features, y = small_problem
    X, y = X.copy(), y.copy()
    d = UCD()
    d.Train(X, features, y, 3)
    reference = outputs(d, small_problem[0])
    X[:] = 0
    y[:] = 0
    assert outputs(d, small_problem[0]) == reference


# --- conversions and their check order ------------------------------------------------------

N = 8
X_OK = np.arange(N * 2, dtype=np.float32).reshape(N, 2)
Y_OK = np.array([0, 1] * (N // 2), dtype=np.uint64)


@pytest.mark.parametrize(
    "X, features, y, weights, exc, message",
    [
        (
            X_OK[:, 0],
            F0,
            Y_OK,
            None,
            ValueError,
            "X must be a 2D numpy array with shape (N_samples, N_features)",
        ),
        (
            X_OK[None],
            F0,
            Y_OK,
            None,
            ValueError,
            "X must be a 2D numpy array with shape (N_samples, N_features)",
        ),
        (
            np.float32(1),
            F0,
            Y_OK,
            None,
            ValueError,
            "X must be a 2D numpy array with shape (N_samples, N_features)",
        ),
        (X_OK, F0[None], Y_OK, None, ValueError, "features must be a 1D numpy array"),
        (X_OK, F0, Y_OK[:, None], None, ValueError, "y must be a 1D numpy array"),
        (X_OK, F0, Y_OK[:-1], None, ValueError, "y length must match X.shape[0]"),
        # y's length is checked before the weights are looked at
        (X_OK, F0, Y_OK[:-1], np.ones((N, 1)), ValueError, "y length must match X.shape[0]"),
        (X_OK, F0, Y_OK, np.ones((N, 1)), ValueError, "sample_weights must be a 1D numpy array"),
        (X_OK, F0, Y_OK, 1.0, ValueError, "sample_weights must be a 1D numpy array"),
        (X_OK, F0, Y_OK, np.ones(N + 1), ValueError, "sample_weights length must match X.shape[0]"),
        (
            X_OK,
            np.array([], dtype=np.uint64),
            Y_OK,
            None,
            IndexError,
            "Mat::operator(): index out of bounds",
        ),
        (
            X_OK,
            np.array([2], dtype=np.uint64),
            Y_OK,
            None,
            ValueError,
            "features(0) must be < X.n_rows",
        ),
    ],
)
def test_bad_training_inputs(X, features, y, weights, exc, message):
    d = UCD()
    with pytest.raises(exc) as err:
        d.Train(X, features, y, 2, sample_weight=weights)
    assert str(err.value) == message
    assert d.numLeaves == 0
    with pytest.raises(RuntimeError, match=UNTRAINED):
        d.getBinPredictions()


def test_failed_checks_leave_a_trained_object_unchanged(small_problem):
    X, features, y = small_problem
    d = trained(problem=small_problem)
    before = outputs(d, X)
    with pytest.raises(ValueError):
        d.Train(X, features, y[:-1], 3)
    with pytest.raises(ValueError, match="class label 3 of sample 0 must be < numClasses \\(3\\)"):
        d.Train(X, features, np.full(len(y), 3, dtype=np.uint64), 3)
    assert outputs(d, X) == before


@pytest.mark.parametrize("numClasses", [0, 1])
def test_labels_at_or_above_num_classes_are_rejected(small_problem, numClasses):
    X, features, y = small_problem
    with pytest.raises(ValueError, match=f"must be < numClasses \\({numClasses}\\)"):
        UCD().Train(X, features, y, numClasses)


def test_unconvertible_weights_fail_before_training(small_problem):
    X, features, y = small_problem
    d = UCD()
    with pytest.raises(ValueError):
        d.Train(X, features, y, 3, sample_weight=["a"] * len(y))
    assert d.numLeaves == 0


def test_unconvertible_arrays_are_type_errors(small_problem):
    X, features, y = small_problem
    with pytest.raises(TypeError):
        UCD().Train([["a", "b"]], features, y, 3)
    with pytest.raises(TypeError):
        UCD().Train(X, features, ["x"] * len(y), 3)


@pytest.mark.parametrize(
    "convert",
    [
        lambda X: X.astype(np.float64),
        lambda X: np.asfortranarray(X),
        lambda X: X.tolist(),
        lambda X: np.repeat(X, 2, axis=1)[:, ::2],
        lambda X: (X * 4).astype(np.int64) / 4,
    ],
    ids=["float64", "fortran", "list", "strided", "from-int"],
)
def test_any_numpy_convertible_X_gives_the_same_model(convert):
    rng = np.random.default_rng(5)
    X = (rng.integers(-40, 40, size=(50, 2)) / 4).astype(np.float32)
    y = (X[:, 0] > 1).astype(np.uint64)
    base, other = UCD(), UCD()
    base.Train(X, F0, y, 2)
    other.Train(convert(X), F0, y.astype(np.float32), 2)
    assert outputs(base, X) == outputs(other, X)
    np.testing.assert_array_equal(other.transform(convert(X)), base.transform(X))


def test_no_weights_equals_unit_weights(small_problem):
    X, features, y = small_problem
    a, b = UCD(), UCD()
    a.Train(X, features, y, 3)
    b.Train(X, features, y, 3, sample_weight=np.ones(len(y)))
    assert outputs(a, X) == outputs(b, X)


def test_outputs_describe_the_bins(small_problem):
    X, features, y = small_problem
    d = trained(problem=small_problem)
    k = d.numLeaves
    members = d.getInSampleDiscretizations()
    bins = d.transform(X)
    assert bins.dtype == np.uint64 and bins.shape == (len(X),)
    assert len(d.getBinPredictions()) == k
    assert len(members) == len(d.getLeafNodeWeights()) == k + 1
    assert sorted(np.concatenate(members).tolist()) == list(range(len(X)))
    for b, idx in enumerate(members):
        assert (bins[idx] == b).all()
    assert sorted(members[k].tolist()) == [3, 10]  # NaN and inf rows
    assert d.getLeafNodeWeights() == [float(len(m)) for m in members]
    non_finite = np.array([[np.nan, 0], [-np.inf, 0], [np.inf, 0]], dtype=np.float32)
    assert d.transform(non_finite).tolist() == [k, k, k]


def test_transform_with_too_few_features_names_the_trained_feature():
    X = np.random.default_rng(0).normal(size=(20, 3)).astype(np.float32)
    y = (X[:, 2] > 0).astype(np.uint64)
    d = UCD()
    d.Train(X, np.array([2], dtype=np.uint64), y, 2)
    with pytest.raises(ValueError, match="^Trained feature must be an index < X.n_rows$"):
        d.transform(X[:, :2])


def test_all_non_finite_training_keeps_an_untrained_object_untrained():
    X = np.full((5, 1), np.nan, dtype=np.float32)
    d = UCD()
    d.Train(X, F0, np.zeros(5, dtype=np.uint64), 2)
    assert d.numLeaves == 0
    with pytest.raises(RuntimeError, match=UNTRAINED):
        d.getLeafNodeWeights()


def test_training_twice_replaces_the_model(small_problem):
    X, features, y = small_problem
    d = trained(problem=small_problem)
    X2 = np.linspace(0, 1, 9, dtype=np.float32)[:, None]
    y2 = np.array([0, 0, 0, 1, 1, 1, 0, 0, 0], dtype=np.uint64)
    d.Train(X2, F0, y2, 2)
    assert d.numLeaves == 3
    assert d.getBinPredictions().tolist() == [0, 1, 0]
    assert [m.tolist() for m in d.getInSampleDiscretizations()] == [
        [0, 1, 2],
        [3, 4, 5],
        [6, 7, 8],
        [],
    ]


def test_classes_report_the_module():
    assert UCD.__module__ == "Discretizers"
    with pytest.raises(AttributeError):
        UCD().extra = 1
