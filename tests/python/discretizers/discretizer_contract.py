"""What every class of Discretizers promises about its outputs, shared by the hostile-input
suite and the fuzz harness (tests/fuzz/harness.py) so that both judge a result the same way."""

import math
from dataclasses import dataclass

import numpy as np

UNTRAINED = "Cannot use discretizer outputs without first training it"
CLASSIFICATION_CRITERIA = ("gini", "entropy", "log_loss")
REGRESSION_CRITERIA = ("squared_error", "mse", "absolute_error", "mae")


@dataclass(frozen=True)
class Kind:
    name: str
    classification: bool
    categorical: bool

    @property
    def criteria(self):
        return CLASSIFICATION_CRITERIA if self.classification else REGRESSION_CRITERIA

    @property
    def prediction_dtype(self):
        return np.uint64 if self.classification else np.float32


KINDS = (
    Kind("UnivariateClassificationDiscretizer", classification=True, categorical=False),
    Kind("UnivariateRegressionDiscretizer", classification=False, categorical=False),
    Kind("CategoricalClassificationDiscretizer", classification=True, categorical=True),
    Kind("CategoricalRegressionDiscretizer", classification=False, categorical=True),
)


def train(obj, kind, X, features, y, numClasses=3, **limits):
    """Calls Train with the class's signature: the regression classes take no numClasses."""
    if kind.classification:
        return obj.Train(X, features, y, numClasses, **limits)
    return obj.Train(X, features, y, **limits)


def is_trained(obj):
    try:
        obj.getLeafNodeWeights()
    except RuntimeError as error:
        assert str(error) == UNTRAINED, str(error)
        return False
    return True


def outputs(d, X):
    """Everything a trained discretizer reports, and its bins for X, as plain values that
    compare with ==."""
    return (
        d.numLeaves,
        d.getBinPredictions().tolist(),
        d.getLeafNodeWeights(),
        [a.tolist() for a in d.getInSampleDiscretizations()],
        d.transform(X).tolist(),
        d.getInSampleBins().tolist(),
        d.getInSampleBinEnds().tolist(),
    )


def rebuilds_outputs(kind, X32, features):
    """Whether a successful Train on these (already float32, features-validated) inputs
    replaces the bins: a univariate discretizer keeps its earlier bins when the trained
    column has no finite value."""
    if kind.categorical:
        return True
    return bool(np.isfinite(X32[:, int(features[0])]).any())


def check_outputs(
    obj,
    kind,
    X32=None,
    features=None,
    numLeaves_overwritten=False,
    y=None,
    sample_weight=None,
    numClasses=3,
    criterion=None,
):
    """Asserts the outputs of obj are mutually consistent, and consistent with the data they
    were trained on (X32 as float32 samples by features, with its feature list) when given.
    With the training targets y (and sample_weight, numClasses, and for regression the
    criterion) each bin's prediction is also checked against the samples listed in it.
    An untrained object must refuse every output. Returns whether obj is trained."""
    if not is_trained(obj):
        for read in (
            obj.getInSampleDiscretizations,
            obj.getBinPredictions,
            obj.getInSampleBins,
            obj.getInSampleBinEnds,
            lambda: obj.transform(np.zeros((2, 8), np.float32)),
        ):
            try:
                read()
            except RuntimeError as error:
                assert str(error) == UNTRAINED, str(error)
            else:
                raise AssertionError("an untrained discretizer answered an output read")
        return False

    weights = obj.getLeafNodeWeights()
    members = obj.getInSampleDiscretizations()
    predictions = obj.getBinPredictions()
    num_bins = len(weights)
    assert num_bins >= 1 and len(members) == num_bins, (len(members), num_bins)
    assert all(isinstance(w, float) for w in weights)
    assert predictions.dtype == kind.prediction_dtype and predictions.ndim == 1
    assert len(predictions) == (num_bins if kind.categorical else num_bins - 1), (
        len(predictions),
        num_bins,
    )
    if not numLeaves_overwritten:
        assert obj.numLeaves == num_bins - 1, (obj.numLeaves, num_bins)
    for bin_members in members:
        assert bin_members.dtype == np.uint64 and bin_members.ndim == 1
    # The per-sample form of the lists and their ends, read off the lists here.
    listed = sum(len(m) for m in members)
    from_lists = np.full(listed, num_bins, np.uint64)
    for k, bin_members in enumerate(members):
        from_lists[bin_members.astype(np.int64)] = k
    in_sample = obj.getInSampleBins()
    assert in_sample.dtype == np.uint64 and in_sample.shape == (listed,)
    np.testing.assert_array_equal(in_sample, from_lists)
    ends = obj.getInSampleBinEnds()
    assert ends.dtype == np.uint64 and ends.shape == (num_bins, 2)
    for k, bin_members in enumerate(members):
        expected_ends = [bin_members[0], bin_members[-1]] if len(bin_members) else [listed] * 2
        assert ends[k].tolist() == expected_ends, (k, ends[k], expected_ends)
    if kind.categorical:
        assert len(members[-1]) == 0 and weights[-1] == 0.0

    if X32 is None:
        return True
    n = X32.shape[0]
    everyone = np.concatenate(members) if members else np.zeros(0, np.uint64)
    assert np.array_equal(np.sort(everyone), np.arange(n, dtype=np.uint64)), (
        "the bins do not partition the training samples"
    )
    bins = obj.transform(X32)
    assert bins.dtype == np.uint64 and bins.shape == (n,)
    expected = np.empty(n, np.uint64)
    for k, bin_members in enumerate(members):
        expected[bin_members.astype(np.int64)] = k
    if kind.categorical:
        # A sample with none of the trained categories goes to the extra last bin in
        # transform, although training kept it in the bin where the chain stopped.
        columns = np.asarray(features, dtype=np.int64)
        expected[~(X32[:, columns] >= 0.5).any(axis=1)] = num_bins - 1
    mismatched = np.flatnonzero(bins != expected)
    assert mismatched.size == 0, (
        "transform disagrees with the training bins",
        mismatched[:5],
        bins[mismatched[:5]],
        expected[mismatched[:5]],
    )
    if y is not None:
        check_predictions(
            kind, members, predictions, y, sample_weight, numClasses, criterion, weights
        )
    return True


def _exactly_summed(w):
    """Whether every sum of these weights, in any order, is exact in double precision: then
    ties between class weights and evenly split medians are decided exactly, as by the core."""
    return bool(np.all(w == np.round(w)) and np.abs(w).sum() < 2.0**52)


def majority_class(labels, w, numClasses):
    """The class of the largest summed weight; the smallest class wins ties."""
    weights = np.zeros(numClasses)
    for c in np.unique(labels):
        weights[c] = math.fsum(w[labels == c])
    return weights, int(np.argmax(weights))  # argmax takes the first of equal maxima


def weighted_median(values, w):
    """The smallest value whose cumulative weight, in ascending value order, exceeds half the
    total; the midpoint with the largest value below it (of any weight) when the weight below
    is half the total within 1e-12. 0 for a list without positive total weight."""
    total = math.fsum(w)
    if not total > 0:
        return 0.0
    distinct = np.unique(values)
    below = 0.0
    for d, value in enumerate(distinct):
        at = math.fsum(w[values == value])
        if below + at > total / 2:
            if d > 0 and abs(below - total / 2) <= 1e-12:
                return (float(distinct[d - 1]) + float(value)) * 0.5
            return float(value)
        below += at
    return float(distinct[-1])


def check_predictions(
    kind, members, predictions, y, sample_weight, numClasses, criterion, bin_weights_reported
):
    """Each bin's reported weight is the summed weight of its samples, and each tree bin
    predicts from its own samples: the majority class (smallest class on ties), or the weighted
    mean or weighted median of the targets, rounded to float32. A categorical discretizer's
    extra bin is empty and predicts 0. Only data with finite, non-negative weights (and finite
    targets) is judged; the rest has no defined prediction."""
    y = np.asarray(y).astype(np.uint64 if kind.classification else np.float32)
    n = len(y)
    w = (
        np.ones(n)
        if sample_weight is None
        else np.asarray(sample_weight, np.float32).astype(np.float64)
    )
    if not (np.isfinite(w).all() and (w >= 0).all()):
        return
    if not kind.classification and not np.isfinite(y).all():
        return
    exact = _exactly_summed(w)
    for k, bin_members in enumerate(members):
        summed = math.fsum(w[bin_members.astype(np.int64)])
        assert abs(bin_weights_reported[k] - summed) <= (0 if exact else 1e-12 * math.fsum(w)), (
            "bin",
            k,
            "weighs",
            bin_weights_reported[k],
            summed,
        )
    tree_bins = len(members) if kind.categorical else len(members) - 1
    for k in range(tree_bins):
        idx = members[k].astype(np.int64)
        predicted = predictions[k]
        if kind.classification:
            weights, expected = majority_class(y[idx].astype(np.int64), w[idx], numClasses)
            if exact:
                assert predicted == expected, ("bin", k, "predicts", predicted, weights)
            else:
                slack = 1e-9 * math.fsum(w)
                assert predicted < numClasses and weights[predicted] >= weights.max() - slack, (
                    "bin",
                    k,
                    "predicts",
                    predicted,
                    weights,
                )
            continue
        targets, bin_weights = y[idx].astype(np.float64), w[idx]
        if criterion.strip().lower() in ("absolute_error", "mae"):
            expected = weighted_median(targets, bin_weights)
            if exact:
                assert predicted == np.float32(expected), ("bin", k, predicted, expected)
            elif len(idx):
                assert targets.min() <= predicted <= targets.max(), ("bin", k, predicted)
            continue
        total = math.fsum(bin_weights)
        expected = math.fsum(bin_weights * targets) / total if total > 0 else 0.0
        # The right side of a univariate split takes its sums as the parent's minus the left.
        slack = 2.0**-22 * abs(expected)
        if total > 0:
            slack += 1e-12 * math.fsum(np.abs(w * y)) / total
        assert abs(float(predicted) - expected) <= slack, ("bin", k, predicted, expected)


def good_data(kind, n=30, seed=0):
    """A small well-formed training set: column 0 numeric, columns 1..3 one-hot categories.
    Returns (X, features, y) for the class's kind."""
    rng = np.random.default_rng(seed)
    category = rng.integers(0, 3, size=n)
    X = np.zeros((n, 4), np.float32)
    X[:, 0] = rng.normal(size=n).astype(np.float32)
    X[np.arange(n), 1 + category] = 1.0
    if kind.classification:
        y = ((X[:, 0] > 0).astype(np.uint64) + (category == 2)).astype(np.uint64)
    else:
        y = (X[:, 0] * 2 + category).astype(np.float32)
    features = np.array([1, 2, 3] if kind.categorical else [0], np.uint64)
    return X, features, y


def retrain_and_check(obj, kind, seed=1, criterion=None):
    """The object must still train on good data after whatever happened to it, and its
    outputs must then agree with that data (its predictions too, given the criterion of a
    regression object). Returns the (X, features) it was trained on."""
    X, features, y = good_data(kind, n=25, seed=seed)
    train(obj, kind, X, features, y, 3)
    judge_predictions = kind.classification or criterion is not None
    assert check_outputs(
        obj, kind, X, features, y=y if judge_predictions else None, criterion=criterion
    )
    return X, features
