"""The scikit-learn layer in scikit-learn's own tools, on data sets bundled with scikit-learn.

1. Binning before a linear model: Pipeline(TreeBinner(encode="onehot") -> LogisticRegression)
   against the same pipeline with KBinsDiscretizer(strategy="quantile"), both with at most 8
   bins per feature, in 5-fold stratified cross-validation.
2. TAOTreeClassifier (a tree grown by the tree module, refined by Pellworth) against
   scikit-learn's DecisionTreeClassifier of the same depth in cross_val_score.
"""

import time

import numpy as np
from sklearn.datasets import load_breast_cancer, load_digits, load_wine
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import StratifiedKFold, cross_val_score
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import KBinsDiscretizer
from sklearn.tree import DecisionTreeClassifier

from discretizers_sklearn import TAOTreeClassifier, TreeBinner

DATA = {"breast cancer": load_breast_cancer, "wine": load_wine, "digits": load_digits}
CV = StratifiedKFold(n_splits=5, shuffle=True, random_state=0)


def scored(model, X, y):
    start = time.perf_counter()
    scores = cross_val_score(model, X, y, cv=CV)
    return scores.mean(), scores.std(), time.perf_counter() - start


def row(data, model, result):
    mean, std, seconds = result
    print(f"  {data:<14} {model:<40} {mean:8.3f} {std:7.3f} {seconds:8.1f}")


def binning_table(bins=8):
    print("Binning before LogisticRegression (5-fold stratified CV accuracy)")
    print(f"  {'data':<14} {'pipeline':<40} {'accuracy':>8} {'std':>7} {'seconds':>8}")
    for name in ("breast cancer", "wine"):
        X, y = DATA[name](return_X_y=True)
        ours = make_pipeline(
            TreeBinner(max_leaf_nodes=bins, min_samples_leaf=5, encode="onehot"),
            LogisticRegression(max_iter=2000),
        )
        peer = make_pipeline(
            KBinsDiscretizer(
                n_bins=bins,
                encode="onehot",
                strategy="quantile",
                quantile_method="averaged_inverted_cdf",
            ),
            LogisticRegression(max_iter=2000),
        )
        row(name, f"TreeBinner(onehot, <= {bins} bins)", scored(ours, X, y))
        row(name, f"KBinsDiscretizer(quantile, {bins} bins)", scored(peer, X, y))


def tree_table(depths=(2, 4, 6)):
    print(
        "\nTAOTreeClassifier against DecisionTreeClassifier of the same depth "
        "(5-fold stratified CV accuracy)"
    )
    print(f"  {'data':<14} {'model':<40} {'accuracy':>8} {'std':>7} {'seconds':>8}")
    for name in DATA:
        X, y = DATA[name](return_X_y=True)
        for depth in depths:
            row(
                name,
                f"DecisionTreeClassifier(max_depth={depth})",
                scored(DecisionTreeClassifier(max_depth=depth, random_state=0), X, y),
            )
            row(
                name,
                f"TAOTreeClassifier(max_depth={depth})",
                scored(TAOTreeClassifier(max_depth=depth, max_iter=10), X, y),
            )


def run():
    np.set_printoptions(precision=3)
    binning_table()
    tree_table()


if __name__ == "__main__":
    run()
