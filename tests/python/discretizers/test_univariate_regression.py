import re

import numpy as np
import pytest
from sklearn.tree import DecisionTreeRegressor

import Discretizers

FEATURE0 = np.array([0], dtype=np.uint64)


def random_problem(seed, positive_weights):
    """One feature on a coarse grid (duplicates, well separated distinct values), continuous
    targets with a step, and optionally positive sample weights."""
    rng = np.random.default_rng(seed)
    n = int(rng.integers(20, 400))
    x = (rng.integers(0, int(rng.integers(2, 120)), n) * 0.25).astype(np.float32)
    y = (rng.standard_t(3, n) + np.where(x > np.median(x), 2.0, 0.0)).astype(np.float32)
    w = rng.uniform(0.5, 2.0, n).astype(np.float32) if positive_weights else None
    limits = dict(
        min_leaf=int(rng.integers(1, 8)),
        min_gain=float(rng.choice([0.0, rng.uniform(0, 0.02)])),
        max_depth=int(rng.choice([0, 1, 2, 3, 5, 8])),
    )
    return x, y, w, limits, rng


def train_both(criterion, x, y, w, min_leaf, min_gain, max_depth, max_leaf):
    ours = Discretizers.UnivariateRegressionDiscretizer(criterion)
    ours.Train(
        x.reshape(-1, 1), FEATURE0, y, min_leaf, min_gain, max_depth, max_leaf, sample_weight=w
    )
    ref = DecisionTreeRegressor(
        criterion=criterion,
        min_samples_leaf=min_leaf,
        min_impurity_decrease=min_gain,
        max_depth=max_depth or None,
        max_leaf_nodes=max_leaf or None,
        random_state=0,
    ).fit(x.reshape(-1, 1), y, sample_weight=w)
    return ours, ref


def assert_same_tree(ours, ref, x):
    """Our bins and scikit-learn's leaves partition the training samples identically, and
    each bin predicts the leaf value rounded to float32."""
    bins = ours.transform(x.reshape(-1, 1))
    leaves = ref.apply(x.reshape(-1, 1))
    pairs = set(zip(bins.tolist(), leaves.tolist()))
    assert len(pairs) == len(set(bins.tolist())) == len(set(leaves.tolist()))
    assert ours.numLeaves == ref.get_n_leaves()
    predictions = ours.getBinPredictions()
    for b, leaf in pairs:
        assert predictions[b] == np.float32(ref.tree_.value[leaf, 0, 0]), (b, leaf)
    # The training samples listed per bin are the ones transform puts there.
    for b, members in enumerate(ours.getInSampleDiscretizations()[:-1]):
        assert sorted(members.tolist()) == np.flatnonzero(bins == b).tolist()


@pytest.mark.parametrize("seed", range(60))
@pytest.mark.parametrize("best_first", [False, True])
@pytest.mark.parametrize("weighted", [False, True])
def test_squared_error_matches_sklearn(seed, best_first, weighted):
    x, y, w, limits, rng = random_problem(seed, weighted)
    max_leaf = int(rng.integers(2, 24)) if best_first else 0
    ours, ref = train_both(
        "squared_error",
        x,
        y,
        w,
        limits["min_leaf"],
        limits["min_gain"],
        limits["max_depth"],
        max_leaf,
    )
    assert_same_tree(ours, ref, x)


# scikit-learn takes the same weighted median, including the midpoint when the weight below
# the median value is exactly half. It differs where a zero-weight sample sits below the
# median (it skips such samples, we do not), so the weights here are positive.
@pytest.mark.parametrize("seed", range(60))
@pytest.mark.parametrize("best_first", [False, True])
@pytest.mark.parametrize("weighted", [False, True])
def test_absolute_error_matches_sklearn(seed, best_first, weighted):
    x, y, w, limits, rng = random_problem(1000 + seed, weighted)
    max_leaf = int(rng.integers(2, 24)) if best_first else 0
    ours, ref = train_both(
        "absolute_error",
        x,
        y,
        w,
        limits["min_leaf"],
        limits["min_gain"],
        limits["max_depth"],
        max_leaf,
    )
    assert_same_tree(ours, ref, x)


def test_absolute_error_midpoint_counts_zero_weight_samples():
    """The documented difference: scikit-learn's midpoint skips zero-weight samples."""
    X = np.zeros((3, 1), dtype=np.float32)
    y = np.array([1, 2, 3], dtype=np.float32)
    w = np.array([1, 0, 1], dtype=np.float32)
    ours = Discretizers.UnivariateRegressionDiscretizer("mae")
    ours.Train(X, FEATURE0, y, sample_weight=w)
    ref = DecisionTreeRegressor(criterion="absolute_error").fit(X, y, sample_weight=w)
    assert ours.getBinPredictions().tolist() == [2.5]
    assert ref.tree_.value.ravel().tolist() == [2.0]


def outlier_problem():
    x = np.arange(12, dtype=np.float32).reshape(-1, 1)
    y = np.array([0, 0, 0, 0, 50, 0, 5, 5, 5, 5, 5, 5], dtype=np.float32)
    return x, y


def trained(criterion, **kwargs):
    d = Discretizers.UnivariateRegressionDiscretizer(criterion)
    x, y = outlier_problem()
    d.Train(x, FEATURE0, y, **kwargs)
    return d


def outputs(d):
    x, _ = outlier_problem()
    return (
        d.numLeaves,
        d.getBinPredictions().tolist(),
        d.getLeafNodeWeights(),
        [a.tolist() for a in d.getInSampleDiscretizations()],
        d.transform(x).tolist(),
    )


@pytest.mark.parametrize("alias", ["mse", " MSE ", "Squared_Error", "\tsquared_error\n"])
def test_squared_error_aliases(alias):
    assert outputs(trained(alias, maxDepth=2)) == outputs(trained("squared_error", maxDepth=2))


@pytest.mark.parametrize("alias", ["mae", "  MAE", "Absolute_Error\r\n", "absolute_error"])
def test_absolute_error_aliases(alias):
    assert outputs(trained(alias, maxDepth=2)) == outputs(trained("absolute_error", maxDepth=2))


def test_default_is_squared_error_and_criteria_differ():
    default = Discretizers.UnivariateRegressionDiscretizer()
    x, y = outlier_problem()
    default.Train(x, FEATURE0, y, maxDepth=2)
    assert outputs(default) == outputs(trained("squared_error", maxDepth=2))
    assert outputs(default) != outputs(trained("absolute_error", maxDepth=2))


@pytest.mark.parametrize("criterion", ["squared_error", "absolute_error"])
@pytest.mark.parametrize(
    "args,kwargs",
    [
        ((-1,), {}),  # negative minLeafSize
        ((2.0,), {}),  # float minLeafSize
        ((), {"maxLeafNodes": -3}),
        ((), {"numClasses": 2}),  # regression has no numClasses
        ((), {"minGainSplit": "x"}),
    ],
)
def test_wrong_kind_of_argument(criterion, args, kwargs):
    x, y = outlier_problem()
    d = Discretizers.UnivariateRegressionDiscretizer(criterion)
    with pytest.raises(TypeError):
        d.Train(x, FEATURE0, y, *args, **kwargs)
    assert d.numLeaves == 0


@pytest.mark.parametrize("criterion", ["squared_error", "absolute_error"])
def test_fourth_positional_argument_is_min_leaf_size(criterion):
    x, y = outlier_problem()
    positional = Discretizers.UnivariateRegressionDiscretizer(criterion)
    positional.Train(x, FEATURE0, y, 5)
    assert outputs(positional) == outputs(trained(criterion, minLeafSize=5))
    assert positional.numLeaves == 2


@pytest.mark.parametrize("criterion", ["squared_error", "absolute_error"])
def test_integer_targets_are_cast_to_float32(criterion):
    x, y = outlier_problem()
    d = Discretizers.UnivariateRegressionDiscretizer(criterion)
    d.Train(x, FEATURE0, y.astype(np.uint64), maxDepth=2)
    assert outputs(d) == outputs(trained(criterion, maxDepth=2))


@pytest.mark.parametrize("criterion", ["squared_error", "absolute_error"])
@pytest.mark.parametrize(
    "y,message",
    [
        (np.zeros((12, 1), dtype=np.float32), "y must be a 1D numpy array"),
        (np.zeros(11, dtype=np.float32), "y length must match X.shape[0]"),
    ],
)
def test_target_shape_checks(criterion, y, message):
    d = Discretizers.UnivariateRegressionDiscretizer(criterion)
    with pytest.raises(ValueError, match=re.escape(message)):
        d.Train(outlier_problem()[0], FEATURE0, y)


def test_absolute_error_rejects_nan_target_of_finite_sample():
    x, y = outlier_problem()
    y[3] = np.nan
    with pytest.raises(ValueError, match=r"absolute_error cannot order a NaN target \(sample 3\)"):
        Discretizers.UnivariateRegressionDiscretizer("mae").Train(x, FEATURE0, y)
    squared = Discretizers.UnivariateRegressionDiscretizer("mse")
    squared.Train(x, FEATURE0, y)
    assert np.isnan(squared.getBinPredictions()).any()
    x[3] = np.inf  # a non-finite feature value keeps the sample out of the tree
    absolute = Discretizers.UnivariateRegressionDiscretizer("mae")
    absolute.Train(x, FEATURE0, y)
    assert absolute.getInSampleDiscretizations()[-1].tolist() == [3]


@pytest.mark.parametrize(
    "criterion,error", [("squared_error", RuntimeError), ("absolute_error", None)]
)
def test_all_zero_weights(criterion, error):
    x, y = outlier_problem()
    d = Discretizers.UnivariateRegressionDiscretizer(criterion)
    w = np.zeros(len(y), dtype=np.float32)
    if error is None:
        d.Train(x, FEATURE0, y, sample_weight=w)
        assert d.getBinPredictions().tolist() == [0.0]
    else:
        with pytest.raises(
            error, match="Not possible to have a partition of weight 0 for a decision tree"
        ):
            d.Train(x, FEATURE0, y, sample_weight=w)
