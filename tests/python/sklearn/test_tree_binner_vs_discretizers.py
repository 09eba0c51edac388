"""TreeBinner(encode="ordinal") against the Discretizers classes it is built on: per column the
same bins, bin predictions and bin weights, on rows that sit on and next to every threshold,
non-finite values, float64 values that only tie in float32, and one-hot groups with rows that
carry several categories, none, or indicators next to 0.5."""

import numpy as np
import pytest

import Discretizers
from discretizers_sklearn import TreeBinner

# The discretizers cast 1e39 and 1e300 to float32 (infinite) with NumPy's overflow warning.
pytestmark = pytest.mark.filterwarnings("ignore:overflow encountered in cast:RuntimeWarning")

CLASSIFICATION = ("gini", "entropy")
REGRESSION = ("squared_error", "absolute_error")


def numeric_problem(seed, n=300):
    rng = np.random.default_rng(seed)
    X = np.column_stack(
        [
            rng.normal(size=n),  # continuous
            np.round(rng.normal(size=n), 1),  # many ties
            rng.integers(0, 4, size=n).astype(float),  # four values
            rng.normal(size=n) * 1e-3 + 1.0,  # close values: float32 rounding matters
        ]
    )
    X[rng.choice(n, 8, replace=False), 0] = np.nan
    X[rng.choice(n, 4, replace=False), 1] = np.inf
    X[rng.choice(n, 4, replace=False), 1] = -np.inf
    X[rng.choice(n, 3, replace=False), 3] = 1e39  # finite in float64, infinite in float32
    score = np.nan_to_num(X[:, 0]) + 0.5 * X[:, 2] + rng.normal(size=n)
    labels = np.digitize(score, np.quantile(score, [0.33, 0.66]))
    return X, labels, score.astype(np.float32)


def probe_rows(X, binner):
    """Rows holding, per column, every threshold (as float64 and as the float32 neighbours
    around it), the training values and non-finite values."""
    values = [X]
    for u, (kind, cols) in enumerate(binner.units_):
        if kind != "numeric":
            continue
        t = binner.thresholds_[u][:-1]
        t32 = t.astype(np.float32)
        candidates = np.concatenate(
            [
                t,
                t32,
                np.nextafter(t32, np.float32(-np.inf)),
                np.nextafter(t32, np.float32(np.inf)),
                [np.nan, np.inf, -np.inf, 1e300, -1e300, 0.0],
            ]
        )
        block = np.tile(X[:1], (len(candidates), 1))
        block[:, cols[0]] = candidates
        values.append(block)
    return np.vstack(values)


@pytest.mark.parametrize("weighted", [False, True])
# The discretizers' limits and the same limits in TreeBinner's names (0 = None = unlimited).
@pytest.mark.parametrize(
    "limits, binner_limits",
    [
        (dict(maxLeafNodes=0), dict(max_leaf_nodes=None)),
        (dict(maxLeafNodes=2), dict(max_leaf_nodes=2)),
        (dict(maxLeafNodes=8, minLeafSize=5), dict(max_leaf_nodes=8, min_samples_leaf=5)),
        (
            dict(maxLeafNodes=0, maxDepth=3, minGainSplit=1e-3),
            dict(max_leaf_nodes=None, max_depth=3, min_gain_split=1e-3),
        ),
    ],
)
@pytest.mark.parametrize("criterion", CLASSIFICATION + REGRESSION)
def test_numeric_columns_bin_as_the_univariate_discretizers(
    criterion, limits, binner_limits, weighted
):
    X, labels, targets = numeric_problem(seed=len(criterion) + len(limits))
    rng = np.random.default_rng(1)
    w = rng.uniform(0.1, 3.0, size=len(X)) if weighted else None
    classification = criterion in CLASSIFICATION
    y = labels if classification else targets
    # The discretizers' default minLeafSize is 1.
    binner = TreeBinner(criterion=criterion, **{"min_samples_leaf": 1, **binner_limits})
    binner.fit(X, y, w)
    rows = probe_rows(X, binner)
    ours = binner.transform(rows)
    params = dict(dict(maxLeafNodes=8), **limits)
    for j in range(X.shape[1]):
        if classification:
            d = Discretizers.UnivariateClassificationDiscretizer(criterion)
            d.Train(
                X,
                np.array([j], dtype=np.uint64),
                labels.astype(np.uint64),
                3,
                sample_weight=w,
                **params,
            )
        else:
            d = Discretizers.UnivariateRegressionDiscretizer(criterion)
            d.Train(X, np.array([j], dtype=np.uint64), targets, sample_weight=w, **params)
        theirs = d.transform(rows)
        np.testing.assert_array_equal(ours[:, j], theirs, err_msg=f"column {j}")
        assert binner.n_bins_[j] == d.numLeaves + 1
        np.testing.assert_array_equal(binner.bin_weights_[j], d.getLeafNodeWeights())
        predictions = d.getBinPredictions()
        means = binner.bin_means_[j][:-1]  # "mean" encoding of the tree bins
        if classification:
            np.testing.assert_array_equal(binner.bin_predictions_[j], predictions)
            # The class of largest weight in a bin has the largest weighted fraction.
            np.testing.assert_array_equal(means.argmax(axis=1), predictions)
        else:
            np.testing.assert_array_equal(
                binner.bin_predictions_[j], predictions.astype(np.float64)
            )
            np.testing.assert_array_equal(means, predictions)
            # The extra bin's value: the discretizer's statistic of its rows, which a
            # one-bin discretizer trained on those rows alone reports.
            nonfinite = ~np.isfinite(X[:, j].astype(np.float32))
            if nonfinite.any():
                alone = Discretizers.UnivariateRegressionDiscretizer(criterion)
                alone.Train(
                    np.zeros((nonfinite.sum(), 1)),
                    np.array([0], dtype=np.uint64),
                    targets[nonfinite],
                    sample_weight=None if w is None else w[nonfinite],
                    maxLeafNodes=1,
                )
                np.testing.assert_allclose(
                    binner.bin_means_[j][-1], alone.getBinPredictions()[0], rtol=1e-6
                )


def categorical_problem(seed, n=240, k=5):
    """A numeric column, then k one-hot columns with multi-hot, empty and near-0.5 rows."""
    rng = np.random.default_rng(seed)
    category = rng.integers(0, k, size=n)
    onehot = np.eye(k)[category]
    onehot[:10] = 0.0  # no category
    onehot[10:20, [1, 3]] = 1.0  # two categories
    onehot[20:25, 2] = 0.49999999999  # rounds to 0.5 in float32: present
    onehot[25:30, 4] = 0.4999  # absent
    onehot[30:33, 0] = np.nan
    x = rng.normal(size=n)
    X = np.column_stack([x, onehot])
    signal = np.array([0.0, 2.0, -1.0, 1.0, 3.0])[category] + x
    labels = np.digitize(signal + rng.normal(size=n) * 0.5, [0.0, 1.5])
    return X, labels, signal.astype(np.float32)


@pytest.mark.parametrize("maxLeafNodes", [0, 2, 3])
@pytest.mark.parametrize("criterion", CLASSIFICATION + REGRESSION)
def test_categorical_groups_bin_as_the_categorical_discretizers(criterion, maxLeafNodes):
    X, labels, targets = categorical_problem(seed=maxLeafNodes)
    classification = criterion in CLASSIFICATION
    binner = TreeBinner(
        criterion=criterion,
        max_leaf_nodes=maxLeafNodes or None,
        categorical_features=[[1, 2, 3, 4, 5]],
    ).fit(X, labels if classification else targets)
    assert [kind for kind, _ in binner.units_] == ["numeric", "onehot"]
    # Every pattern of two indicators, plus the training rows.
    patterns = np.array(
        [
            [a, b, c, d, e]
            for a in (0, 1)
            for b in (0, 1)
            for c in (0, 1)
            for d in (0, 1)
            for e in (0, 1)
        ],
        dtype=float,
    )
    rows = np.vstack([X, np.column_stack([np.zeros(len(patterns)), patterns])])
    features = np.arange(1, 6, dtype=np.uint64)
    if classification:
        d = Discretizers.CategoricalClassificationDiscretizer(criterion)
        d.Train(X, features, labels.astype(np.uint64), 3, maxLeafNodes=maxLeafNodes)
    else:
        d = Discretizers.CategoricalRegressionDiscretizer(criterion)
        d.Train(X, features, targets, maxLeafNodes=maxLeafNodes)
    np.testing.assert_array_equal(binner.transform(rows)[:, 1], d.transform(rows))
    assert binner.n_bins_[1] == d.numLeaves + 1
    np.testing.assert_array_equal(binner.bin_weights_[1], d.getLeafNodeWeights())
    if maxLeafNodes != 2:
        assert len(binner.category_order_[1]) >= 2  # the chain peeled several categories


@pytest.mark.parametrize("n_jobs, backend", [(None, None), (2, None), (2, "loky")])
def test_fitted_state_is_plain_data_and_the_same_for_any_n_jobs(n_jobs, backend):
    """Serial, in threads (the default) and in processes."""
    from contextlib import nullcontext

    from joblib import parallel_config

    X, labels, _ = numeric_problem(seed=3)
    reference = TreeBinner(max_leaf_nodes=6).fit(X, labels)
    with nullcontext() if backend is None else parallel_config(backend=backend):
        binner = TreeBinner(max_leaf_nodes=6, n_jobs=n_jobs).fit(X, labels)
    for attribute in ("thresholds_", "bin_weights_", "bin_predictions_", "bin_means_"):
        for ours, theirs in zip(getattr(binner, attribute), getattr(reference, attribute)):
            assert isinstance(ours, np.ndarray)
            np.testing.assert_array_equal(ours, theirs)
    np.testing.assert_array_equal(binner.transform(X), reference.transform(X))


@pytest.mark.parametrize("special_values", [None, [0.0, 1.0]])
def test_rows_follow_the_member_lists_where_thresholds_would_misplace_them(
    monkeypatch, special_values
):
    """Fit reads each row's bin off the discretizer's members, never off the thresholds:
    thresholds moved just below a bin's largest value (as a tie split between two bins would)
    leave the rows' bins, and so every bin statistic, as the members give them."""
    from discretizers_sklearn import _unit_fit

    X, labels, _ = numeric_problem(seed=5, n=400)
    params = dict(max_leaf_nodes=6, special_values=special_values)
    reference = TreeBinner(**params).fit(X, labels)
    train = _unit_fit._train_discretizer

    class BelowLargest:
        """The trained discretizer, its thresholds moved just below each bin's largest
        training value."""

        def __init__(self, d, x):
            self._d, self._x = d, x

        def __getattr__(self, name):
            return getattr(self._d, name)

        def _thresholds(self):
            t = self._d._thresholds()
            ends = self._d.getInSampleBinEnds().astype(np.int64)
            largest = self._x[ends[:-2, 1]].astype(np.float64)  # a bin lists its largest last
            t[:-1] = np.nextafter(largest, -np.inf)
            return t

    def train_then_move(kind, X, *args):
        return BelowLargest(train(kind, X, *args), X[:, 0])

    monkeypatch.setattr(_unit_fit, "_train_discretizer", train_then_move)
    moved = TreeBinner(**params).fit(X, labels)
    assert any(not np.array_equal(a, b) for a, b in zip(moved.thresholds_, reference.thresholds_))
    for attribute in ("bin_counts_", "bin_weights_", "bin_class_weights_", "bin_predictions_"):
        for ours, theirs in zip(getattr(moved, attribute), getattr(reference, attribute)):
            np.testing.assert_array_equal(ours, theirs)
