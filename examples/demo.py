"""Discretizes every feature of real datasets bundled with scikit-learn and shows the bins.

Classification: the breast cancer data (569 samples, 30 features), each feature split into bins
by a one-feature tree under the Gini and the entropy criterion. For every feature the table
shows the number of bins, each bin's predicted class and training weight, and how well the
bins alone separate the classes: the accuracy of predicting every sample by its bin's class,
next to always predicting the majority class.
"""

import importlib
import os
import sys

import numpy as np
from sklearn.datasets import load_breast_cancer

import Discretizers

sys.path.insert(0, os.path.dirname(__file__))


def classification_demo(max_leaf_nodes=6, min_leaf_size=10):
    data = load_breast_cancer()
    X = data.data.astype(np.float32)
    y = data.target.astype(np.uint64)
    majority = max(np.mean(y), 1 - np.mean(y))
    print(
        f"Breast cancer: {X.shape[0]} samples, {X.shape[1]} features, classes "
        f"{[str(c) for c in data.target_names]}; majority-class accuracy {majority:.3f}"
    )
    print(
        f"Bins per feature: at most {max_leaf_nodes} (best-first), at least "
        f"{min_leaf_size} samples each; the extra last bin holds non-finite values.\n"
    )
    for criterion in ("gini", "entropy"):
        print(f"criterion = {criterion}")
        print(f"  {'feature':<24} {'bins':>4} {'accuracy':>8}  bin classes / weights")
        accuracies = []
        for f, name in enumerate(data.feature_names):
            d = Discretizers.UnivariateClassificationDiscretizer(criterion)
            d.Train(
                X,
                np.array([f], dtype=np.uint64),
                y,
                2,
                minLeafSize=min_leaf_size,
                maxLeafNodes=max_leaf_nodes,
            )
            bins = d.transform(X)
            predictions = d.getBinPredictions()
            weights = d.getLeafNodeWeights()[:-1]
            accuracy = float(np.mean(predictions[bins] == y))
            accuracies.append(accuracy)
            cells = " ".join(f"{int(c)}/{w:g}" for c, w in zip(predictions, weights))
            print(f"  {name:<24} {d.numLeaves:>4} {accuracy:>8.3f}  {cells}")
        best = int(np.argmax(accuracies))
        print(f"  best single feature: {data.feature_names[best]} ({accuracies[best]:.3f})\n")


def optional_section(module_name):
    """Runs examples/<module_name>.py's run() when that part of the demonstration exists."""
    if os.path.exists(os.path.join(os.path.dirname(__file__), module_name + ".py")):
        importlib.import_module(module_name).run()


if __name__ == "__main__":
    classification_demo()
    optional_section("regression_demo")
    print()
    optional_section("categorical_demo")
    optional_section("trees_demo")
    print()
    optional_section("refinement_demo")
    print()
    optional_section("sklearn_demo")
    print()
    optional_section("credit_demo")
