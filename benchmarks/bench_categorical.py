"""Training time of the categorical discretizers against the number of categories.

1e5 samples, one-hot with k = 10, 50 and 200 categories. Every category carries its own
target effect, so the chain peels all of them: one split search per chain node over every
remaining category, each a pass over the node's samples, so Train grows like k^2 * n. The
ratios between category counts are printed next to that reference, (k2/k1)^2.

Run: .venv/bin/python benchmarks/bench_categorical.py [--repeats N]
"""

import argparse
import statistics
import time

import numpy as np

import Discretizers

N_SAMPLES = 100_000
CATEGORY_COUNTS = (10, 50, 200)
NUM_CLASSES = 5


def make_data(k, rng):
    category = rng.integers(0, k, N_SAMPLES)
    X = np.zeros((N_SAMPLES, k), dtype=np.float32)
    X[np.arange(N_SAMPLES), category] = 1.0
    effect = rng.permutation(k)
    noisy = rng.random(N_SAMPLES) >= 0.7
    labels = np.where(
        noisy, rng.integers(0, NUM_CLASSES, N_SAMPLES), effect[category] % NUM_CLASSES
    )
    targets = effect[category] + rng.normal(0.0, 1.0, N_SAMPLES)
    return X, np.arange(k, dtype=np.uint64), labels.astype(np.uint64), targets.astype(np.float32)


def cases():
    def classification(criterion):
        def train(X, features, labels, targets):
            d = Discretizers.CategoricalClassificationDiscretizer(criterion)
            d.Train(X, features, labels, NUM_CLASSES)
            return d

        return train

    def regression(criterion):
        def train(X, features, labels, targets):
            d = Discretizers.CategoricalRegressionDiscretizer(criterion)
            d.Train(X, features, targets)
            return d

        return train

    return [
        ("classification gini", classification("gini")),
        ("regression squared_error", regression("squared_error")),
        ("regression absolute_error", regression("absolute_error")),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=3, help="timed runs per case (median)")
    args = parser.parse_args()

    rng = np.random.default_rng(12345)
    data = {k: make_data(k, rng) for k in CATEGORY_COUNTS}
    print(f"categorical Train, n = {N_SAMPLES} samples, median of {args.repeats} runs")
    for name, train in cases():
        medians = {}
        for k in CATEGORY_COUNTS:
            times = []
            for _ in range(args.repeats):
                start = time.perf_counter()
                d = train(*data[k])
                times.append(time.perf_counter() - start)
            medians[k] = statistics.median(times)
            print(
                f"  {name:26s} k={k:4d}  median {medians[k]:8.3f} s  bins {d.numLeaves}", flush=True
            )
        for k1, k2 in ((10, 50), (50, 200), (10, 200)):
            ratio = medians[k2] / medians[k1]
            reference = (k2 / k1) ** 2
            print(
                f"  {name:26s} t(k={k2})/t(k={k1}) = {ratio:7.1f}   (k2/k1)^2 = {reference:5.0f}"
                f"   ratio/reference = {ratio / reference:5.2f}"
            )


if __name__ == "__main__":
    main()
