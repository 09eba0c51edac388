"""TAOTreeClassifierCV against scikit-learn's pruned CART, on held-out accuracy and tree size.

Tables bundled with scikit-learn: breast_cancer, wine and iris (all their classes), digits,
diabetes with the target cut at its median, and a synthetic make_classification table (1,000
rows, 20 features, 6 informative, 3 classes, 5% of labels flipped); statsmodels' fair and
anes96 too when statsmodels is installed. Each table gets 3 random stratified 75/25 splits.
On each split:
- ours: TAOTreeClassifierCV(max_depth=6) (5 stratified folds, the automatic grid, otherwise
  its defaults, or the settings given with --tao);
- CART: DecisionTreeClassifier(max_depth=6, random_state=0) with ccp_alpha chosen by
  GridSearchCV (5 stratified folds, accuracy) over the `cost_complexity_pruning_path` alphas
  of the training rows.
Printed per table, as means over the splits: test accuracy, leaves (the leaves the training
rows reach: every leaf of a CART tree, the reachable ones of a refined tree), fit time in
seconds (the whole search, refit included). The goal: our test accuracy equal or better on
every table, and no more leaves on average over the tables.
"""

import argparse
import ast
import time
import warnings

import numpy as np
from sklearn import datasets
from sklearn.model_selection import GridSearchCV, train_test_split
from sklearn.tree import DecisionTreeClassifier

from common import print_table
from discretizers_sklearn import TAOTreeClassifierCV

SPLITS = 3
DEPTH = 6


def _median_cut(loader):
    X, target = loader(return_X_y=True)
    return X, (target > np.median(target)).astype(np.int64)


def _statsmodels(name):
    from statsmodels import datasets as sm

    if name == "fair":
        frame = sm.fair.load_pandas().data
        return frame.drop(columns="affairs").to_numpy(float), (frame["affairs"] > 0).to_numpy(int)
    frame = sm.anes96.load_pandas().data
    return frame.drop(columns="vote").to_numpy(float), frame["vote"].to_numpy(int)


TABLES = {
    "breast_cancer": lambda: datasets.load_breast_cancer(return_X_y=True),
    "wine": lambda: datasets.load_wine(return_X_y=True),
    "iris": lambda: datasets.load_iris(return_X_y=True),
    "digits": lambda: datasets.load_digits(return_X_y=True),
    "diabetes": lambda: _median_cut(datasets.load_diabetes),
    "synthetic": lambda: datasets.make_classification(
        n_samples=1000,
        n_features=20,
        n_informative=6,
        n_redundant=2,
        n_classes=3,
        flip_y=0.05,
        random_state=0,
    ),
    "fair": lambda: _statsmodels("fair"),
    "anes96": lambda: _statsmodels("anes96"),
}


def _leaves(model, X):
    return len(np.unique(model.apply(X)))


def _ours(X, y, settings):
    model = TAOTreeClassifierCV(max_depth=DEPTH, **settings)
    start = time.perf_counter()
    model.fit(X, y)
    return model, time.perf_counter() - start


def _cart(X, y):
    start = time.perf_counter()
    path = DecisionTreeClassifier(max_depth=DEPTH, random_state=0).cost_complexity_pruning_path(
        X, y
    )
    alphas = np.unique(np.maximum(path.ccp_alphas, 0.0))
    search = GridSearchCV(
        DecisionTreeClassifier(max_depth=DEPTH, random_state=0),
        {"ccp_alpha": alphas},
        cv=5,
        scoring="accuracy",
    ).fit(X, y)
    return search.best_estimator_, time.perf_counter() - start


def run(tables, settings):
    rows, ours_acc, cart_acc, ours_leaves, cart_leaves = [], [], [], [], []
    for name in tables:
        try:
            X, y = TABLES[name]()
        except ImportError:
            print(f"{name}: skipped (statsmodels is not installed)")
            continue
        cells = []
        for split in range(SPLITS):
            X_train, X_test, y_train, y_test = train_test_split(
                X, y, test_size=0.25, stratify=y, random_state=split
            )
            ours, ours_time = _ours(X_train, y_train, settings)
            cart, cart_time = _cart(X_train, y_train)
            cells.append(
                (
                    ours.score(X_test, y_test),
                    cart.score(X_test, y_test),
                    _leaves(ours, X_train),
                    _leaves(cart, X_train),
                    ours_time,
                    cart_time,
                    ours.alpha_,
                )
            )
        m = np.mean(np.array(cells), axis=0)
        ours_acc.append(m[0])
        cart_acc.append(m[1])
        ours_leaves.append(m[2])
        cart_leaves.append(m[3])
        rows.append(
            (
                name,
                f"{m[0]:.4f}",
                f"{m[1]:.4f}",
                "yes" if m[0] >= m[1] else "no",
                f"{m[2]:.1f}",
                f"{m[3]:.1f}",
                f"{m[4]:.2f}",
                f"{m[5]:.2f}",
                f"{m[6]:.4g}",
            )
        )
    print_table(
        f"TAOTreeClassifierCV(max_depth={DEPTH}, {settings}) vs CART + ccp_alpha by GridSearchCV "
        f"(means over {SPLITS} stratified 75/25 splits)",
        (
            "table",
            "acc ours",
            "acc CART",
            "ours >=",
            "leaves ours",
            "leaves CART",
            "fit s ours",
            "fit s CART",
            "alpha_ ours",
        ),
        rows,
    )
    wins = sum(a >= b for a, b in zip(ours_acc, cart_acc))
    print(
        f"\nequal or better test accuracy on {wins} of {len(rows)} tables; mean leaves "
        f"{np.mean(ours_leaves):.2f} (ours) vs {np.mean(cart_leaves):.2f} (CART); mean test "
        f"accuracy {np.mean(ours_acc):.4f} vs {np.mean(cart_acc):.4f}"
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tables", nargs="*", default=list(TABLES))
    parser.add_argument(
        "--tao",
        default="{}",
        help="TAOTreeClassifierCV settings as a Python dict literal, e.g. \"{'select': '1se'}\"",
    )
    args = parser.parse_args()
    settings = ast.literal_eval(args.tao)
    with warnings.catch_warnings():
        # Small classes of some folds.
        warnings.simplefilter("ignore", UserWarning)
        run(args.tables, settings)


if __name__ == "__main__":
    main()
