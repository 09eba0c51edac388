"""Refines scikit-learn CART trees with Pellworth on datasets bundled with scikit-learn.

Each tree is fitted by scikit-learn on a training split, imported with from_sklearn and refined
in place on the same training split (n_runs=10, lambda_=0). The table shows training and held-out
accuracy (classification) or mean error (regression) before and after, the sweeps run, the
internal nodes whose routing changed, and the time. A second table raises lambda_, which charges
every non-constant routing, and shows how many internal nodes become constant and what that
costs; the same numbers are plotted to refinement_lambda.png.
"""

import copy
import os
import time

import numpy as np
from sklearn.datasets import load_breast_cancer, load_diabetes, load_digits, load_wine
from sklearn.model_selection import train_test_split
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

import QuenfordTrees as Q
from Pellworth import Pellworth, _refine

N_RUNS = 10
PLOT = os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "build", "refinement_lambda.png"
)


def split(load, task):
    data = load()
    X = data.data.astype(np.float32)
    y = data.target.astype(np.uint64 if task == "classification" else np.float32)
    return train_test_split(X, y, test_size=0.3, random_state=0)


def score(tree, X, y, task, criterion):
    pred = tree.predict(X)
    if task == "classification":
        return float(np.mean(pred == y))
    err = pred.astype(np.float64) - y
    return float(np.mean(err * err) if criterion == "squared_error" else np.mean(np.abs(err)))


def routings(tree):
    """The internal nodes of the tree by index, as the tree module describes them."""
    nodes = (tree.node(i) for i in range(tree.numNodes))
    return {node["index"]: node for node in nodes if not node["isLeaf"]}


def changed_nodes(before, after):
    return sum(
        1
        for i, node in before.items()
        if (node["routingFeatures"], node["thresholds"], node["binToPartition"])
        != (after[i]["routingFeatures"], after[i]["thresholds"], after[i]["binToPartition"])
    )


def constant_nodes(tree):
    return sum(1 for node in routings(tree).values() if len(set(node["binToPartition"])) == 1)


def imported_tree(task, criterion, depth, X, y):
    if task == "classification":
        est = DecisionTreeClassifier(criterion=criterion, max_depth=depth, random_state=0)
        return Q.ClassificationQuenfordTree.from_sklearn(est.fit(X, y))
    est = DecisionTreeRegressor(criterion=criterion, max_depth=depth, random_state=0)
    return Q.RegressionQuenfordTree.from_sklearn(est.fit(X, y))


CASES = [
    ("breast cancer", load_breast_cancer, "classification", "gini", (2, 4, 6)),
    ("wine", load_wine, "classification", "gini", (2, 4)),
    ("digits", load_digits, "classification", "gini", (4, 6, 8)),
    ("diabetes", load_diabetes, "regression", "squared_error", (2, 4, 6)),
    ("diabetes", load_diabetes, "regression", "absolute_error", (2, 4)),
]


def refinement_table():
    print(f"Refining scikit-learn CART trees (70/30 split, n_runs={N_RUNS}, lambda_=0)")
    header = (
        f"  {'data':<14} {'criterion':<15} {'depth':>5} {'measure':<9} {'train':>15} "
        f"{'test':>15} {'sweeps':>6} {'changed':>9} {'time s':>7}"
    )
    print(header)
    for name, load, task, criterion, depths in CASES:
        X_train, X_test, y_train, y_test = split(load, task)
        measure = (
            "accuracy"
            if task == "classification"
            else ("MSE" if criterion == "squared_error" else "MAE")
        )
        for depth in depths:
            tree = imported_tree(task, criterion, depth, X_train, y_train)
            before = [
                score(tree, X, y, task, criterion)
                for X, y in ((X_train, y_train), (X_test, y_test))
            ]
            nodes_before = routings(tree)
            start = time.perf_counter()
            # The refinement's own count: the sweeps up to the first that changes nothing.
            sweeps = _refine(tree, X_train, y_train, n_runs=N_RUNS)["sweeps_counted"]
            seconds = time.perf_counter() - start
            after = [
                score(tree, X, y, task, criterion)
                for X, y in ((X_train, y_train), (X_test, y_test))
            ]
            cells = [
                f"{b:.3f} -> {a:.3f}" if task == "classification" else f"{b:.0f} -> {a:.0f}"
                for b, a in zip(before, after)
            ]
            print(
                f"  {name:<14} {criterion:<15} {depth:>5} {measure:<9} {cells[0]:>15} "
                f"{cells[1]:>15} {sweeps:>6} {changed_nodes(nodes_before, routings(tree)):>4}"
                f"/{len(nodes_before):<4} {seconds:>7.3f}"
            )


def lambda_table():
    X_train, X_test, y_train, y_test = split(load_breast_cancer, "classification")
    base = imported_tree("classification", "gini", 6, X_train, y_train)
    internal = len(routings(base))
    lambdas = [0.0, 1e-4, 1e-3, 3e-3, 1e-2, 3e-2, 1e-1, 1.0]
    print(f"\nBreast cancer, depth-6 tree ({internal} internal nodes): raising lambda_")
    print(f"  {'lambda_':>8} {'constant':>8} {'train':>7} {'test':>7}")
    rows = []
    for lam in lambdas:
        tree = copy.deepcopy(base)
        Pellworth(tree, X_train, y_train, n_runs=N_RUNS, lambda_=lam)
        row = (
            lam,
            constant_nodes(tree),
            score(tree, X_train, y_train, "classification", ""),
            score(tree, X_test, y_test, "classification", ""),
        )
        rows.append(row)
        print(f"  {row[0]:>8g} {row[1]:>8} {row[2]:>7.3f} {row[3]:>7.3f}")
    plot(rows, internal)


def plot(rows, internal):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    lambdas = [max(r[0], 1e-5) for r in rows]
    fig, left = plt.subplots(figsize=(6.4, 4.0))
    left.plot(lambdas, [r[2] for r in rows], "o-", label="train accuracy")
    left.plot(lambdas, [r[3] for r in rows], "s-", label="test accuracy")
    left.set_xscale("log")
    left.set_xlabel("lambda_ (0 drawn at 1e-5)")
    left.set_ylabel("accuracy")
    right = left.twinx()
    right.bar(
        lambdas,
        [r[1] for r in rows],
        width=[lam * 0.3 for lam in lambdas],
        alpha=0.3,
        color="gray",
        label="constant nodes",
    )
    right.set_ylabel(f"constant internal nodes (of {internal})")
    left.legend(loc="lower left")
    left.set_title("Breast cancer, depth-6 CART tree refined by Pellworth")
    fig.tight_layout()
    os.makedirs(os.path.dirname(PLOT), exist_ok=True)
    fig.savefig(PLOT, dpi=100)
    plt.close(fig)
    print(f"  plot written to {os.path.normpath(PLOT)}")


def run():
    refinement_table()
    lambda_table()


if __name__ == "__main__":
    run()
