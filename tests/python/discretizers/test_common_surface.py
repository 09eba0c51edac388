"""What the four classes of Discretizers share at the Python surface: reads before training,
the numLeaves property, results handed out as new objects, criterion names, and predictions
that follow the samples of each bin. Every test runs on every class under both of its
criterion families."""

import numpy as np
import pytest

import Discretizers
from discretizer_contract import KINDS, UNTRAINED, check_outputs, good_data, outputs, train

CLASSIFICATION_MESSAGE = "criterion must be 'gini', 'entropy', or 'log_loss' (got '{}')"
REGRESSION_MESSAGE = "criterion must be 'squared_error' or 'absolute_error' (got '{}')"
ZERO_WEIGHT_LEAF = "Not possible to have a partition of weight 0 for a decision tree"

TARGETS = [
    (kind, criterion)
    for kind in KINDS
    for criterion in (
        ("gini", "entropy") if kind.classification else ("squared_error", "absolute_error")
    )
]
TARGET_IDS = [f"{kind.name}-{criterion}" for kind, criterion in TARGETS]


def make(kind, criterion=None):
    cls = getattr(Discretizers, kind.name)
    return cls() if criterion is None else cls(criterion)


def problem(kind):
    """good_data with a NaN and an infinity in the numeric column (the non-finite bin of a
    univariate discretizer; categorical ones ignore that column)."""
    X, features, y = good_data(kind, n=40, seed=3)
    X[3, 0] = np.nan
    X[10, 0] = np.inf
    return X, features, y


def trained(kind, criterion):
    d = make(kind, criterion)
    X, features, y = problem(kind)
    train(d, kind, X, features, y, 3, maxDepth=3)
    return d, X


# Untrained reads: transform is refused before its input is looked at, whatever its width.
READS = {
    "getBinPredictions": lambda d: d.getBinPredictions(),
    "getLeafNodeWeights": lambda d: d.getLeafNodeWeights(),
    "getInSampleDiscretizations": lambda d: d.getInSampleDiscretizations(),
    "getInSampleBins": lambda d: d.getInSampleBins(),
    "getInSampleBinEnds": lambda d: d.getInSampleBinEnds(),
    "transform-1-column": lambda d: d.transform(np.zeros((2, 1), np.float32)),
    "transform-3-columns": lambda d: d.transform(np.zeros((2, 3), np.float32)),
    "transform-non-finite": lambda d: d.transform(problem(KINDS[0])[0]),
}


@pytest.mark.parametrize("read", READS.values(), ids=READS.keys())
@pytest.mark.parametrize("kind, criterion", TARGETS, ids=TARGET_IDS)
def test_new_object_refuses_outputs(kind, criterion, read):
    d = make(kind, criterion)
    assert d.numLeaves == 0
    with pytest.raises(RuntimeError) as info:
        read(d)
    assert str(info.value) == UNTRAINED


@pytest.mark.parametrize("kind, criterion", TARGETS, ids=TARGET_IDS)
def test_num_leaves_is_writable_without_changing_bins(kind, criterion):
    d, X = trained(kind, criterion)
    before = d.transform(X)
    d.numLeaves = 1000  # no leaf count of these trees, so a stale read shows
    assert d.numLeaves == 1000
    with pytest.raises(TypeError):
        d.numLeaves = -1
    assert d.numLeaves == 1000
    np.testing.assert_array_equal(d.transform(X), before)
    assert len(d.getLeafNodeWeights()) == len(d.getInSampleDiscretizations())


@pytest.mark.parametrize("kind, criterion", TARGETS, ids=TARGET_IDS)
def test_results_are_fresh_objects(kind, criterion):
    d, X = trained(kind, criterion)
    first, second = d.getBinPredictions(), d.getBinPredictions()
    assert first is not second and np.array_equal(first, second)
    assert first.flags.c_contiguous and first.flags.writeable
    assert first.dtype == kind.prediction_dtype
    assert len(first) == d.numLeaves + (1 if kind.categorical else 0)
    assert d.transform(X).dtype == np.uint64
    snapshot = outputs(d, X)
    first[:] = 99
    d.getInSampleDiscretizations()[0][:] = 0
    d.getInSampleBins()[:] = 7
    d.getInSampleBinEnds()[:] = 7
    d.getLeafNodeWeights()[0] = -1.0
    d.transform(X)[:] = 5
    assert outputs(d, X) == snapshot
    assert outputs(d, X) == outputs(trained(kind, criterion)[0], X)


# Each string is refused by the classes of the family named, with the normalised string in
# the message; names of the other family are unknown too.
UNKNOWN = {
    True: [
        (" Foo Bar\n", "foo bar"),
        ("GINI INDEX", "gini index"),
        ("", ""),
        ("  Log Loss \t", "log loss"),
        ("MSE", "mse"),
        ("absolute_error", "absolute_error"),
    ],
    False: [
        ("gini", "gini"),
        ("  Log_Loss\t", "log_loss"),
        ("", ""),
        ("mean squared", "mean squared"),
        (" GINI ", "gini"),
        ("squared error", "squared error"),
    ],
}


@pytest.mark.parametrize(
    "kind, given, shown",
    [
        pytest.param(kind, given, shown, id=f"{kind.name}-{given!r}")
        for kind in KINDS
        for given, shown in UNKNOWN[kind.classification]
    ],
)
def test_unknown_criterion_names_the_normalised_string(kind, given, shown):
    with pytest.raises(ValueError) as info:
        make(kind, given)
    message = CLASSIFICATION_MESSAGE if kind.classification else REGRESSION_MESSAGE
    assert str(info.value) == message.format(shown)


@pytest.mark.parametrize("criterion", [None, 3], ids=["None", "int"])
@pytest.mark.parametrize("kind", KINDS, ids=[kind.name for kind in KINDS])
def test_criterion_of_another_type_is_a_type_error(kind, criterion):
    with pytest.raises(TypeError):
        getattr(Discretizers, kind.name)(criterion)


# ---- predictions against the samples of each bin ---------------------------------------------


def tied_problem(kind, rng, weighting):
    """Few distinct feature values and targets, labels spread over many classes: bins stopped
    early by the limits hold tied class weights and evenly split medians."""
    n = int(rng.integers(8, 60))
    category = rng.integers(0, 4, n)
    X = np.zeros((n, 5), np.float32)
    X[:, 0] = rng.integers(0, 6, n)
    X[np.arange(n), 1 + category] = 1.0
    if kind.classification:
        y = rng.integers(0, 5, n).astype(np.uint64)
    else:
        y = (rng.integers(-3, 4, n) * 0.5).astype(np.float32)
    if weighting == "unit":
        w = None
    elif weighting == "integer":
        w = rng.integers(1, 4, n).astype(np.float32)
    elif weighting == "integer-with-zeros":
        w = rng.integers(0, 4, n).astype(np.float32)
    else:
        w = rng.uniform(0.1, 3.0, n).astype(np.float32)
    features = np.arange(1, 5, dtype=np.uint64) if kind.categorical else np.zeros(1, np.uint64)
    return X, features, y, w


@pytest.mark.parametrize("weighting", ["unit", "integer", "integer-with-zeros", "continuous"])
@pytest.mark.parametrize("kind, criterion", TARGETS, ids=TARGET_IDS)
def test_bin_predictions_follow_their_members(kind, criterion, weighting):
    rng = np.random.default_rng(17)
    for trial in range(25):
        X, features, y, w = tied_problem(kind, rng, weighting)
        limits = dict(maxDepth=int(rng.integers(0, 3)), minLeafSize=int(rng.integers(1, 4)))
        d = make(kind, criterion)
        try:
            train(d, kind, X, features, y, 5, sample_weight=w, **limits)
        except RuntimeError as error:
            # A univariate leaf of zero weight has no mean.
            assert not kind.categorical and criterion == "squared_error", error
            assert str(error) == ZERO_WEIGHT_LEAF
            continue
        assert check_outputs(
            d, kind, X, features, y=y, sample_weight=w, numClasses=5, criterion=criterion
        ), trial


@pytest.mark.parametrize(
    "criterion_kind",
    [t for t in TARGETS if not t[0].categorical],
    ids=[i for t, i in zip(TARGETS, TARGET_IDS) if not t[0].categorical],
)
@pytest.mark.parametrize("column", ["continuous", "ties", "few values"])
def test_univariate_bins_list_their_rows_in_increasing_order_of_value(criterion_kind, column):
    """Each bin of a univariate discretizer lists its rows by increasing value (ties in any
    order), so a bin's first and last rows hold its extremes; the bins follow each other in
    increasing order of value."""
    kind, criterion = criterion_kind
    rng = np.random.default_rng(11)
    n = 500
    x = {
        "continuous": rng.normal(size=n),
        "ties": np.round(rng.normal(size=n), 1),
        "few values": rng.integers(0, 5, n).astype(float),
    }[column].astype(np.float32)
    x[::37] = np.nan
    signal = np.nan_to_num(x) + rng.normal(size=n) * 0.5
    y = (
        np.digitize(signal, [-0.3, 0.6]).astype(np.uint64)
        if kind.classification
        else signal.astype(np.float32)
    )
    d = make(kind, criterion)
    train(d, kind, x[:, None], np.array([0], np.uint64), y, 3, maxLeafNodes=8)
    members = d.getInSampleDiscretizations()
    assert len(members) >= 4
    previous_largest = -np.inf
    for m in members[:-1]:
        values = x[m.astype(np.int64)]
        assert np.all(np.diff(values) >= 0), values
        assert values[0] > previous_largest
        previous_largest = values[-1]
    assert np.isnan(x[members[-1].astype(np.int64)]).all()
