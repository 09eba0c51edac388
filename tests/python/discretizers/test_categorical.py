import numpy as np
import pytest

import Discretizers

# Rows of categories 0..2 and class labels on which Gini peels category 2 first and entropy
# category 1, so the two criteria give different bins.
CLS_CATEGORY = np.array([0, 1, 0, 2, 2, 2, 2, 2, 0, 0, 0, 2])
CLS_X = np.eye(3, dtype=np.float32)[CLS_CATEGORY]
CLS_Y = np.array([2, 2, 2, 2, 2, 0, 0, 2, 0, 2, 2, 2], dtype=np.uint64)

# Category 0 has targets 1, 3 (an evenly split median), category 1 has 0, 0, 9 (mean 3,
# median 0); the last sample has no category.
REG_X = np.array([[1, 0], [1, 0], [0, 1], [0, 1], [0, 1], [0, 0]], dtype=np.float32)
REG_Y = np.array([1, 3, 0, 0, 9, 50], dtype=np.float32)


def train_classifier(criterion="gini", **kwargs):
    d = Discretizers.CategoricalClassificationDiscretizer(criterion)
    d.Train(CLS_X, np.arange(3, dtype=np.uint64), CLS_Y, 3, **kwargs)
    return d


def train_regressor(criterion="squared_error", **kwargs):
    d = Discretizers.CategoricalRegressionDiscretizer(criterion)
    d.Train(REG_X, np.arange(2, dtype=np.uint64), REG_Y, **kwargs)
    return d


TRAINERS = {
    "classification": (Discretizers.CategoricalClassificationDiscretizer, train_classifier),
    "regression": (Discretizers.CategoricalRegressionDiscretizer, train_regressor),
}


def outputs(d):
    return (
        d.numLeaves,
        d.getBinPredictions().tolist(),
        [a.tolist() for a in d.getInSampleDiscretizations()],
        d.getLeafNodeWeights(),
    )


@pytest.mark.parametrize("decoration", ["{}", "  {}  ", "\t{}\n", "UPPER", "Title"])
@pytest.mark.parametrize(
    "kind, alias, canonical, other",
    [
        ("classification", "gini", "gini", "entropy"),
        ("classification", "log_loss", "entropy", "gini"),
        ("classification", "entropy", "entropy", "gini"),
        ("regression", "mse", "squared_error", "absolute_error"),
        ("regression", "mae", "absolute_error", "squared_error"),
        ("regression", "absolute_error", "absolute_error", "squared_error"),
    ],
)
def test_criteria_and_aliases_select_the_criterion(kind, alias, canonical, other, decoration):
    _, train = TRAINERS[kind]
    if decoration == "UPPER":
        written = alias.upper()
    elif decoration == "Title":
        written = alias.title()
    else:
        written = decoration.format(alias)
    result = outputs(train(written))
    assert result == outputs(train(canonical))
    assert result != outputs(train(other))


@pytest.mark.parametrize(
    "kind, canonical", [("classification", "gini"), ("regression", "squared_error")]
)
def test_default_criterion(kind, canonical):
    cls, train = TRAINERS[kind]
    d = cls()
    if kind == "classification":
        d.Train(CLS_X, np.arange(3), CLS_Y, 3)
    else:
        d.Train(REG_X, np.arange(2), REG_Y)
    assert outputs(d) == outputs(train(canonical))


@pytest.mark.parametrize(
    "call",
    [
        lambda: train_classifier(minLeafSize=-1),
        lambda: train_classifier(maxDepth=1.5),
        lambda: Discretizers.CategoricalClassificationDiscretizer().Train(CLS_X, [0], CLS_Y, 2.0),
        lambda: train_regressor(maxLeafNodes=-2),
        lambda: Discretizers.CategoricalRegressionDiscretizer().Train(REG_X, [0], "abc"),
    ],
)
def test_wrong_kind_arguments_raise_type_error(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize("numClasses", [0, 1])
def test_numClasses_below_two_is_rejected(numClasses):
    d = Discretizers.CategoricalClassificationDiscretizer()
    with pytest.raises(ValueError, match=r"^numClasses must be >= 2$"):
        d.Train(CLS_X, np.arange(3), np.zeros(len(CLS_X), dtype=np.uint64), numClasses)
    assert d.numLeaves == 0


def test_label_not_below_numClasses_is_rejected_and_changes_nothing():
    d = train_classifier()
    before = outputs(d)
    with pytest.raises(ValueError, match="must be < numClasses"):
        d.Train(CLS_X, np.arange(3), CLS_Y, 2)
    assert outputs(d) == before


@pytest.mark.parametrize("kind", TRAINERS)
def test_feature_row_out_of_range(kind):
    cls, _ = TRAINERS[kind]
    d = cls()
    with pytest.raises(ValueError, match=r"^feature index out of range for X$"):
        if kind == "classification":
            d.Train(CLS_X, [0, 3], CLS_Y, 3)
        else:
            d.Train(REG_X, [2], REG_Y)


def test_regression_positional_fourth_argument_is_minLeafSize():
    d = Discretizers.CategoricalRegressionDiscretizer()
    d.Train(REG_X, np.arange(2), REG_Y, 3)
    assert outputs(d) == outputs(train_regressor(minLeafSize=3))
    assert outputs(d) != outputs(train_regressor())


def weighted_median(values, weights):
    order = np.argsort(values, kind="stable")
    v, w = values[order].astype(np.float64), weights[order].astype(np.float64)
    below = np.concatenate([[0.0], np.cumsum(w)[:-1]])
    k = int(np.argmax(below + w > w.sum() / 2))
    if k > 0 and abs(below[k] - w.sum() / 2) <= 1e-12:
        return (v[k - 1] + v[k]) / 2
    return v[k]


@pytest.mark.parametrize("criterion", ["squared_error", "absolute_error"])
def test_bins_agree_with_numpy_statistics_of_their_samples(criterion):
    rng = np.random.default_rng(5)
    category = rng.integers(-1, 6, 400)  # -1: no category
    X = np.zeros((400, 6), dtype=np.float32)
    X[category >= 0, category[category >= 0]] = 1
    y = (category * 3 + rng.normal(0, 1, 400)).astype(np.float32)
    w = rng.integers(1, 4, 400).astype(np.float32)
    d = Discretizers.CategoricalRegressionDiscretizer(criterion)
    d.Train(X, np.arange(6), y, sample_weight=w)
    members = d.getInSampleDiscretizations()
    predictions = d.getBinPredictions()
    weights = d.getLeafNodeWeights()
    assert len(members) == len(predictions) == len(weights) == d.numLeaves + 1
    assert np.array_equal(np.sort(np.concatenate(members[:-1])), np.arange(400))
    assert len(members[-1]) == 0 and predictions[-1] == 0 and weights[-1] == 0
    for bin_, samples in enumerate(members[:-1]):
        assert weights[bin_] == pytest.approx(w[samples].sum())
        if criterion == "squared_error":
            expected = np.average(y[samples].astype(np.float64), weights=w[samples])
        else:
            expected = weighted_median(y[samples], w[samples])
        assert predictions[bin_] == pytest.approx(expected, rel=1e-6)
    bins = d.transform(X)
    assert bins.dtype == np.uint64 and len(bins) == 400
    assert np.all(bins[category < 0] == d.numLeaves)
    for bin_, samples in enumerate(members[:-1]):
        with_category = samples[category[samples] >= 0]
        assert np.all(bins[with_category] == bin_)


@pytest.mark.parametrize(
    "order",
    [[0, 1, 2], [0, 2, 1], [2, 1, 0]],
    ids=["zero-weight-first", "zero-weight-last", "reversed"],
)
def test_absolute_error_median_with_a_zero_weight_copy_of_the_median_value(order):
    """Targets 1, 3, 3 with weights 1, 0, 1: the weight below 3 is exactly half, so the median
    is the midpoint of 3 and 1 whatever the order of the samples (the univariate discretizer
    answers 2 too)."""
    y = np.array([1, 3, 3], dtype=np.float32)[order]
    w = np.array([1, 0, 1], dtype=np.float32)[order]
    d = Discretizers.CategoricalRegressionDiscretizer("absolute_error")
    d.Train(np.ones((3, 1), dtype=np.float32), np.arange(1), y, sample_weight=w)
    assert d.getBinPredictions()[0] == 2.0
