"""The layer's settings rules agree with the modules that apply them."""

import numpy as np
import pytest

import Discretizers
import QuenfordTrees
from discretizers_sklearn._settings import (
    CLASSIFICATION_CRITERIA,
    REGRESSION_CRITERIA,
    UINT64_MAX,
    min_leaf,
    task_of,
)

CLASSES = {
    "classification": (
        Discretizers.UnivariateClassificationDiscretizer,
        QuenfordTrees.ClassificationQuenfordTree,
    ),
    "regression": (
        Discretizers.UnivariateRegressionDiscretizer,
        QuenfordTrees.RegressionQuenfordTree,
    ),
}


@pytest.mark.parametrize("criterion", CLASSIFICATION_CRITERIA + REGRESSION_CRITERIA)
def test_criterion_names_name_the_task_the_modules_accept_them_for(criterion):
    task = task_of(criterion)
    other = "regression" if task == "classification" else "classification"
    for cls in CLASSES[task]:
        cls(criterion)
    for cls in CLASSES[other]:
        with pytest.raises(ValueError):
            cls(criterion)


def test_unknown_criterion_has_no_task():
    with pytest.raises(ValueError, match="unknown criterion"):
        task_of("hinge")


def test_uint64_limit_is_the_modules_own():
    X, y = np.zeros((4, 1), dtype=np.float32), np.array([0, 1, 0, 1], dtype=np.uint64)
    d = Discretizers.UnivariateClassificationDiscretizer("gini")
    d.Train(X, np.array([0], dtype=np.uint64), y, 2, maxLeafNodes=UINT64_MAX)
    with pytest.raises(TypeError):
        d.Train(X, np.array([0], dtype=np.uint64), y, 2, maxLeafNodes=UINT64_MAX + 1)


@pytest.mark.parametrize(
    "value, rows, expected",
    [
        (7, 100, 7),
        (0.05, 400, 20),
        (0.013, 400, 6),
        (1e-9, 400, 1),
        (0.5, 3, 2),
    ],
)
def test_min_samples_leaf_fraction_rounds_up(value, rows, expected):
    assert min_leaf(value, rows) == expected
