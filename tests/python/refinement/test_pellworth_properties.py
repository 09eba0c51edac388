"""What a refinement promises on data: with no penalty the tree's own training loss never goes
up from one sweep to the next; with a large penalty every internal node becomes constant."""

import numpy as np
import pytest
from sklearn.datasets import load_breast_cancer, load_diabetes
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

import QuenfordTrees as Q
from Pellworth import Pellworth
from refinement_data import classification_problem, regression_problem, weighted_loss


def _weights(n, weighted, seed):
    if not weighted:
        return np.ones(n, dtype=np.float32)
    return np.random.default_rng(seed).uniform(0.2, 3.0, size=n).astype(np.float32)


def _problems():
    cancer = load_breast_cancer()
    diabetes = load_diabetes()
    yield (
        "random-classification",
        *classification_problem(n=400, d=5, k=2, seed=11),
        "classification",
    )
    yield "random-regression", *regression_problem(n=400, d=5, seed=12), "regression"
    yield (
        "breast-cancer",
        cancer.data.astype(np.float32),
        cancer.target.astype(np.uint64),
        "classification",
    )
    yield (
        "diabetes",
        diabetes.data.astype(np.float32),
        diabetes.target.astype(np.float32),
        "regression",
    )


PROBLEMS = {name: (X, y, task) for name, X, y, task in _problems()}
CRITERIA = {
    "classification": ["gini", "entropy"],
    "regression": ["squared_error", "absolute_error"],
}


def _grown_tree(task, criterion, X, y, w, origin, depth):
    if origin == "sklearn":
        if task == "classification":
            est = DecisionTreeClassifier(criterion=criterion, max_depth=depth, random_state=0)
            return Q.ClassificationQuenfordTree.from_sklearn(est.fit(X, y, sample_weight=w))
        est = DecisionTreeRegressor(criterion=criterion, max_depth=depth, random_state=0)
        return Q.RegressionQuenfordTree.from_sklearn(est.fit(X, y, sample_weight=w))
    cls = Q.ClassificationQuenfordTree if task == "classification" else Q.RegressionQuenfordTree
    return cls(criterion=criterion, maxDepth=depth).fit(X, y, sample_weight=w)


CASES = [
    (p, c, origin, weighted)
    for p, (_, _, task) in PROBLEMS.items()
    for c in CRITERIA[task]
    for origin in ("own", "sklearn")
    for weighted in (False, True)
]


@pytest.mark.parametrize("problem,criterion,origin,weighted", CASES)
def test_loss_never_goes_up_sweep_by_sweep(problem, criterion, origin, weighted):
    X, y, task = PROBLEMS[problem]
    w = _weights(len(y), weighted, seed=len(problem))
    tree = _grown_tree(task, criterion, X, y, w, origin, depth=4)
    loss_kind = "zero_one" if task == "classification" else criterion
    losses = [weighted_loss(tree, X, y, w, loss_kind)]
    for _ in range(6):
        Pellworth(tree, X, y, sample_weight=w, n_runs=1)
        losses.append(weighted_loss(tree, X, y, w, loss_kind))
    # Samples within the reward tolerance of a tie may move at a cost of that tolerance.
    slack = 1e-7 * (1.0 + losses[0])
    assert all(b <= a + slack for a, b in zip(losses, losses[1:])), losses


@pytest.mark.parametrize("problem", sorted(PROBLEMS))
def test_large_penalty_makes_every_internal_node_constant(problem):
    X, y, task = PROBLEMS[problem]
    tree = _grown_tree(task, CRITERIA[task][0], X, y, None, "own", depth=3)
    assert len(np.unique(tree.apply(X))) > 1
    Pellworth(tree, X, y, lambda_=1e6, n_runs=10)
    # Every node that sees a sample whose child matters sends everything to one child, finite
    # or not; a classification node that serves every sample equally through both children is
    # left as it is, so there the predictions, not the leaves, are what ends up constant.
    X_odd = np.vstack(
        [
            X,
            np.full((1, X.shape[1]), np.nan, np.float32),
            np.full((1, X.shape[1]), -np.inf, np.float32),
        ]
    )
    assert len(np.unique(tree.predict(X_odd))) == 1
    if task == "regression":
        assert len(np.unique(tree.apply(X_odd))) == 1
