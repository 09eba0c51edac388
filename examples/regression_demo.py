"""Bins every feature of scikit-learn's diabetes data (shipped with scikit-learn) under both
regression criteria, and reports how well each bin's prediction fits the training samples
in it: squared-error bins predict the bin mean and are scored by mean squared error,
absolute-error bins predict the bin median and are scored by mean absolute error."""

import numpy as np
from sklearn.datasets import load_diabetes

import Discretizers

LIMITS = dict(minLeafSize=20, maxLeafNodes=6)


def bin_fit(criterion, column, y):
    """Trains one discretizer on one feature; returns the bin upper bounds and the in-bin
    prediction error of the training samples (MSE or MAE, following the criterion)."""
    d = Discretizers.UnivariateRegressionDiscretizer(criterion)
    d.Train(column.reshape(-1, 1), np.array([0], dtype=np.uint64), y, **LIMITS)
    predicted = d.getBinPredictions()[d.transform(column.reshape(-1, 1))]
    residual = y.astype(np.float64) - predicted
    error = np.mean(residual**2) if criterion == "squared_error" else np.mean(np.abs(residual))
    # Upper bound of each bin: the largest training value it holds (the last bin is open).
    members = d.getInSampleDiscretizations()[: d.numLeaves]
    bounds = [float(column[m].max()) for m in members if len(m)]
    return d.numLeaves, bounds, error


def run():
    data = load_diabetes()
    X = data.data.astype(np.float32)
    y = data.target.astype(np.float32)
    print(
        f"diabetes: {X.shape[0]} samples, {X.shape[1]} features; target 'disease "
        f"progression' (mean {y.mean():.1f}, median {np.median(y):.1f})"
    )
    print(
        f"limits {LIMITS}; one bin would give MSE {np.var(y):.0f} (mean) and "
        f"MAE {np.mean(np.abs(y - np.median(y))):.1f} (median)\n"
    )
    print(f"{'feature':8} | {'squared error':^26} | {'absolute error':^26}")
    print(
        f"{'':8} | {'bins':>4} {'in-bin MSE':>10} {'vs 1 bin':>9} | "
        f"{'bins':>4} {'in-bin MAE':>10} {'vs 1 bin':>9}"
    )
    one_bin_mse = np.var(y.astype(np.float64))
    one_bin_mae = np.mean(np.abs(y - np.median(y)))
    fits = []
    for f, name in enumerate(data.feature_names):
        se_bins, _, mse = bin_fit("squared_error", X[:, f], y)
        ae_bins, ae_bounds, mae = bin_fit("absolute_error", X[:, f], y)
        fits.append((mae, name, ae_bounds))
        print(
            f"{name:8} | {se_bins:4d} {mse:10.0f} {mse / one_bin_mse:8.0%} | "
            f"{ae_bins:4d} {mae:10.1f} {mae / one_bin_mae:8.0%}"
        )
    _, best, bounds = min(fits)
    print(
        f"\nmost informative feature under absolute error: {best}; its bins end at "
        + ", ".join(f"{b:.3f}" for b in bounds[:-1])
        + ", then the rest"
    )


if __name__ == "__main__":
    run()
