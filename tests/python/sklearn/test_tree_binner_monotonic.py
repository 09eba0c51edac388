"""Monotone bins: the merged bins of a numeric column against a brute-force search over every
way of merging adjacent bins of the unconstrained tree, for binary classification (event
rate) and regression (mean target), both directions and "auto"."""

import itertools

import numpy as np
import pytest

from discretizers_sklearn import TreeBinner


def problem(task, seed, n=600, sign=1.0):
    """Data whose trend in x rises (sign 1) or falls (sign -1) with wiggles on the way."""
    rng = np.random.default_rng(seed)
    x = rng.normal(size=n)
    x[rng.random(n) < 0.05] = np.nan
    signal = sign * (np.sin(2.5 * np.nan_to_num(x)) + 0.4 * np.nan_to_num(x))
    w = rng.uniform(0.5, 2.0, size=n)
    if task == "classification":
        y = (rng.random(n) < 1 / (1 + np.exp(-2 * signal))).astype(int)
    else:
        y = signal + rng.normal(scale=0.5, size=n)
    return x.reshape(-1, 1), y, w


def tree_bin_statistics(binner, X, y, w):
    """Weight and weighted target sum of each tree bin, from the rows' bins (not the table)."""
    n_tree = binner.n_bins_[0] - 1
    bins = binner.transform(X)[:, 0].astype(int)
    rows = bins < n_tree
    weights = np.bincount(bins[rows], weights=w[rows], minlength=n_tree)
    sums = np.bincount(bins[rows], weights=(w * y)[rows], minlength=n_tree)
    return weights, sums


def brute_force_blocks(weights, sums, ascending):
    """The partition of the bins into adjacent blocks whose means are strictly monotone and
    that is closest to the bins' means in weighted squared distance."""
    k = len(weights)
    means = sums / weights
    best, best_loss = None, np.inf
    for cuts in itertools.product([False, True], repeat=k - 1):
        starts = [0] + [i + 1 for i, cut in enumerate(cuts) if cut]
        ends = starts[1:] + [k]
        block_means = np.array([sums[a:b].sum() / weights[a:b].sum() for a, b in zip(starts, ends)])
        steps = np.diff(block_means)
        if not (np.all(steps > 0) if ascending else np.all(steps < 0)):
            continue
        fitted = np.repeat(block_means, np.subtract(ends, starts))
        loss = np.sum(weights * (means - fitted) ** 2)
        if loss < best_loss:
            best, best_loss = starts, loss
    return best


@pytest.mark.parametrize("seed", [0, 1, 2])
@pytest.mark.parametrize("trend", ["ascending", "descending"])
@pytest.mark.parametrize("task", ["classification", "regression"])
def test_merged_bins_are_the_best_monotone_merge_of_the_tree_bins(task, trend, seed):
    X, y, w = problem(task, seed, sign=1.0 if trend == "ascending" else -1.0)
    free = TreeBinner(max_leaf_nodes=8).fit(X, y, w)
    weights, sums = tree_bin_statistics(free, X, y, w)
    starts = brute_force_blocks(weights, sums, trend == "ascending")
    merged = TreeBinner(max_leaf_nodes=8, monotonic_trend=trend).fit(X, y, w)
    ends = np.array(starts[1:] + [len(weights)]) - 1
    np.testing.assert_array_equal(merged.thresholds_[0], free.thresholds_[0][ends])
    assert 2 < len(starts) < len(weights)  # some bins were merged, others kept apart

    table = merged.binning_table(0)
    statistic = table["event_rate" if task == "classification" else "mean"].to_numpy()
    steps = np.diff(statistic[: len(starts)])
    assert np.all(steps > 0) if trend == "ascending" else np.all(steps < 0)
    # The Missing bin keeps its own rows, outside the trend.
    assert table["count"].iloc[-2] == np.isnan(X[:, 0]).sum()
    # Merged bins' weights are the sums of the tree bins they join.
    np.testing.assert_allclose(
        merged.bin_weights_[0][:-1], np.add.reduceat(free.bin_weights_[0][:-1], starts)
    )


@pytest.mark.parametrize("seed, sign", [(0, 1.0), (3, -1.0), (4, 0.2)])
@pytest.mark.parametrize("task", ["classification", "regression"])
def test_auto_keeps_the_direction_with_more_information_or_less_loss(task, seed, sign):
    X, y, w = problem(task, seed, sign=sign)
    fits = {
        trend: TreeBinner(max_leaf_nodes=8, monotonic_trend=trend).fit(X, y, w)
        for trend in ("ascending", "descending", "auto")
    }

    def score(binner):
        if task == "classification":
            return binner.iv_[0]
        bins = binner.transform(X)[:, 0].astype(int)
        rows = bins < len(binner.thresholds_[0])
        means = np.bincount(bins[rows], weights=(w * y)[rows]) / np.bincount(
            bins[rows], weights=w[rows]
        )
        return -np.sum(w[rows] * (y[rows] - means[bins[rows]]) ** 2)

    best = max(("ascending", "descending"), key=lambda trend: score(fits[trend]))
    np.testing.assert_array_equal(fits["auto"].thresholds_[0], fits[best].thresholds_[0])


def test_trend_needs_a_binary_or_continuous_target_and_leaves_categorical_columns():
    X, y, _ = problem("classification", 0)
    with pytest.raises(ValueError, match="binary or continuous target; y has 3 classes"):
        TreeBinner(monotonic_trend="auto").fit(X, y + (X[:, 0] > 1))
    rng = np.random.default_rng(0)
    colour = rng.choice(["r", "g", "b"], size=len(y)).reshape(-1, 1).astype(object)
    both = np.hstack([X.astype(object), colour])
    merged = TreeBinner(monotonic_trend="ascending").fit(both, y)
    free = TreeBinner().fit(both, y)
    np.testing.assert_array_equal(merged.transform(both)[:, 1], free.transform(both)[:, 1])


def is_unimodal(values, peak):
    """Strictly up then strictly down (peak) or down then up (valley); either part may be
    empty."""
    steps = np.diff(values) * (1 if peak else -1)
    rising = 0
    while rising < len(steps) and steps[rising] > 0:
        rising += 1
    return bool(np.all(steps[rising:] < 0))


def brute_force_unimodal(weights, sums, peak):
    """The partition into adjacent blocks whose means rise and then fall (peak) or fall and
    then rise, closest to the bins' means in weighted squared distance."""
    k = len(weights)
    means = sums / weights
    best, best_loss = None, np.inf
    for cuts in itertools.product([False, True], repeat=k - 1):
        starts = [0] + [i + 1 for i, cut in enumerate(cuts) if cut]
        ends = starts[1:] + [k]
        block_means = np.array([sums[a:b].sum() / weights[a:b].sum() for a, b in zip(starts, ends)])
        if not is_unimodal(block_means, peak):
            continue
        loss = np.sum(weights * (means - np.repeat(block_means, np.subtract(ends, starts))) ** 2)
        if loss < best_loss:
            best, best_loss = starts, loss
    return best


def humped(task, seed, n=900, peak=True):
    """A target whose rate or mean has one hump (peak) or dip (valley) in x, with noise."""
    rng = np.random.default_rng(seed)
    x = rng.normal(size=n)
    x[rng.random(n) < 0.05] = np.nan
    signal = (1.0 if peak else -1.0) * (1.5 - np.nan_to_num(x) ** 2) + 0.3 * np.nan_to_num(x)
    w = rng.uniform(0.5, 2.0, size=n)
    if task == "classification":
        y = (rng.random(n) < 1 / (1 + np.exp(-signal))).astype(int)
    else:
        y = signal + rng.normal(scale=1.0, size=n)
    return x.reshape(-1, 1), y, w


@pytest.mark.parametrize("weighted", [False, True])
@pytest.mark.parametrize("seed", [0, 1, 2])
@pytest.mark.parametrize("shape", ["peak", "valley"])
@pytest.mark.parametrize("task", ["classification", "regression"])
def test_peak_and_valley_bins_are_the_best_unimodal_merge(task, shape, seed, weighted):
    X, y, w = humped(task, seed, peak=(shape == "peak") == (seed != 2))  # seed 2: the other
    w = w if weighted else np.ones(len(y))
    free = TreeBinner(max_leaf_nodes=9, min_samples_leaf=0.03).fit(X, y, w if weighted else None)
    weights, sums = tree_bin_statistics(free, X, y, w)
    starts = brute_force_unimodal(weights, sums, shape == "peak")
    merged = TreeBinner(max_leaf_nodes=9, min_samples_leaf=0.03, monotonic_trend=shape).fit(
        X, y, w if weighted else None
    )
    ends = np.array(starts[1:] + [len(weights)]) - 1
    np.testing.assert_array_equal(merged.thresholds_[0], free.thresholds_[0][ends])
    table = merged.binning_table(0)
    statistic = table["event_rate" if task == "classification" else "mean"].to_numpy()
    assert is_unimodal(statistic[: len(starts)], shape == "peak")
    np.testing.assert_allclose(
        merged.bin_weights_[0][:-1], np.add.reduceat(free.bin_weights_[0][:-1], starts)
    )


def test_the_shape_follows_the_event_rate_whichever_class_is_the_event():
    X, y, _ = humped("classification", 0, n=1500, peak=True)
    labels = np.where(y == 1, "yes", "no")
    for event, shape in (("yes", "peak"), ("no", "valley")):
        binner = TreeBinner(max_leaf_nodes=9, monotonic_trend=shape, pos_label=event)
        table = binner.fit(X, labels).binning_table(0)
        rate = table["event_rate"].to_numpy()[: len(binner.thresholds_[0])]
        assert is_unimodal(rate, shape == "peak") and not is_unimodal(rate, shape != "peak")


def bic(task, binner, X, y, w):
    """The tree bins' log-likelihood (weights scaled to sum to the rows) less log(n) / 2 per
    bin, from the rows' bins."""
    bins = binner.transform(X)[:, 0].astype(int)
    rows = bins < len(binner.thresholds_[0])
    b, yy, ww = bins[rows], y[rows], w[rows] * rows.sum() / w[rows].sum()
    total = np.bincount(b, weights=ww)
    if task == "classification":
        event = np.bincount(b, weights=ww * yy)
        cells = [(event, total), (total - event, total)]
        ll = sum(
            np.sum(np.where(a > 0, a * np.log(np.where(a > 0, a, 1) / t), 0)) for a, t in cells
        )
    else:
        means = np.bincount(b, weights=ww * yy) / total
        residual = np.sum(ww * (yy - means[b]) ** 2)
        ll = -0.5 * rows.sum() * np.log(residual / rows.sum())
    return ll - 0.5 * np.log(rows.sum()) * len(total)


@pytest.mark.parametrize("weighted", [False, True])
@pytest.mark.parametrize("seed, hump", [(0, True), (1, False), (3, None), (4, None)])
@pytest.mark.parametrize("task", ["classification", "regression"])
def test_auto_unimodal_keeps_the_shape_of_the_best_information_criterion(
    task, seed, hump, weighted
):
    if hump is None:  # a monotone trend
        X, y, w = problem(task, seed, n=900, sign=1.0 if seed % 2 else -1.0)
    else:
        X, y, w = humped(task, seed, peak=hump)
    w = w if weighted else np.ones(len(y))
    fits = {
        trend: TreeBinner(max_leaf_nodes=9, min_samples_leaf=0.03, monotonic_trend=trend).fit(
            X, y, w if weighted else None
        )
        for trend in ("ascending", "descending", "peak", "valley", "auto_unimodal")
    }
    scores = {t: bic(task, fits[t], X, y, w) for t in ("ascending", "descending", "peak", "valley")}
    best = max(scores, key=scores.get)
    np.testing.assert_array_equal(fits["auto_unimodal"].thresholds_[0], fits[best].thresholds_[0])
    if hump is not None:  # the hump is real: the criterion keeps it
        assert best == ("peak" if hump else "valley")
