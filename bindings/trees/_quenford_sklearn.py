"""What QuenfordTrees' from_sklearn reads of a fitted scikit-learn decision tree.

ClassificationQuenfordTree.from_sklearn(estimator) calls classifier_arrays(estimator) (the
regression tree regressor_arrays), which returns the arguments of the class's _from_arrays by
name, and builds the tree from them as _from_arrays does, checks included. What depends on
scikit-learn lives
here: which estimators and criteria are taken, how tree_.value holds the node outputs, the
squared-error sums from the node means and variances, the leaf size that a fractional
min_samples_leaf means. The routing of each split (values <= threshold to the left, missing
values where missing_go_to_left says, a threshold of +inf splitting the missing values from
the rest) is the tree module's.
"""

import math
import re

import numpy as np


def classifier_arrays(estimator):
    """The _from_arrays arguments of a fitted DecisionTreeClassifier whose classes_ are the
    integers 0..k-1; the class weights of a node are its weighted sample counts per class."""
    _require_fitted_single_output(estimator, "DecisionTreeClassifier")
    # Predictions are class indices here, so the labels must already be the indices 0..k-1.
    classes = estimator.classes_
    try:
        kind = np.asarray(classes).dtype.kind
    except (TypeError, ValueError):
        kind = "O"
    if kind not in ("i", "u", "b", "f"):
        raise ValueError("classes_ must be the integers 0..k-1 (got non-numeric labels)")
    labels = _vector(estimator, "classes_", np.float64)
    if np.any(labels != np.arange(len(labels))):
        raise ValueError("classes_ must be the integers 0..k-1; encode the labels first")
    tree = estimator.tree_
    structure = _structure(tree)
    count = len(structure["children_left"])
    weighted = _vector(tree, "weighted_n_node_samples", np.float64)
    value = np.asarray(tree.value, dtype=np.float64)
    if value.shape != (count, 1, len(labels)) or len(weighted) != count:
        raise ValueError("tree_.value must have shape (node_count, 1, n_classes)")
    class_weights = value[:, 0, :]
    if _value_holds_fractions():
        class_weights = class_weights * weighted[:, np.newaxis]
    return {
        "criterion": str(estimator.criterion),
        **structure,
        "class_weights": np.ascontiguousarray(class_weights),
        **_settings(estimator, tree),
    }


def regressor_arrays(estimator):
    """The _from_arrays arguments of a fitted DecisionTreeRegressor grown with squared error,
    friedman_mse or absolute error: per node the weighted mean (absolute error: the weighted
    median), the sample count and, for squared error, the weighted sums of y and y*y."""
    _require_fitted_single_output(estimator, "DecisionTreeRegressor")
    # friedman_mse grows with another split score, but its leaves hold weighted means and its
    # impurity is the variance, as with squared error.
    criterion = str(estimator.criterion)
    if criterion not in ("squared_error", "friedman_mse", "absolute_error"):
        raise ValueError(f"cannot import a tree grown with criterion '{criterion}'")
    squared = criterion != "absolute_error"
    tree = estimator.tree_
    structure = _structure(tree)
    count = len(structure["children_left"])
    weighted = _vector(tree, "weighted_n_node_samples", np.float64)
    impurity = _vector(tree, "impurity", np.float64)
    sample_counts = _vector(tree, "n_node_samples", np.uint64)
    value = np.asarray(tree.value, dtype=np.float64)
    if value.shape != (count, 1, 1) or not (
        len(weighted) == len(impurity) == len(sample_counts) == count
    ):
        raise ValueError("tree_.value must have shape (node_count, 1, 1)")
    values = np.ascontiguousarray(value[:, 0, 0])
    if squared:
        # The sums back from the weighted mean and variance, in double, then as stored.
        statistics = np.stack(
            [weighted * values, weighted * (impurity + values * values)], axis=1
        ).astype(np.float32)
    else:
        statistics = np.empty((count, 0), dtype=np.float32)
    return {
        "criterion": "squared_error" if squared else "absolute_error",
        **structure,
        "values": values,
        "sample_counts": sample_counts,
        "statistics": statistics,
        **_settings(estimator, tree),
    }


def _require_fitted_single_output(estimator, class_name):
    import sklearn.tree

    if not isinstance(estimator, getattr(sklearn.tree, class_name)):
        raise TypeError(f"from_sklearn expects a fitted sklearn.tree.{class_name}")
    if not hasattr(estimator, "tree_"):
        raise ValueError(f"the {class_name} is not fitted")
    if estimator.n_outputs_ != 1:
        raise ValueError("only single-output trees can be imported")


def _vector(owner, name, dtype):
    """Attribute `name` of `owner` as a one-dimensional array of dtype (any cast allowed)."""
    array = np.asarray(getattr(owner, name), dtype=dtype)
    if array.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional")
    return array


def _structure(tree):
    """The split arrays of tree_ (missing_go_to_left only where scikit-learn has it)."""
    arrays = {
        name: _vector(tree, name, dtype)
        for name, dtype in (
            ("children_left", np.int64),
            ("children_right", np.int64),
            ("feature", np.int64),
            ("threshold", np.float64),
        )
    }
    arrays["missing_go_to_left"] = (
        _vector(tree, "missing_go_to_left", np.uint8)
        if hasattr(tree, "missing_go_to_left")
        else None
    )
    return arrays


def _settings(estimator, tree):
    """numFeatures and the limits the estimator was grown with."""
    leaf = estimator.min_samples_leaf
    if isinstance(leaf, float):
        # A fraction of the training set, which the root holds.
        min_leaf_size = math.ceil(leaf * float(_vector(tree, "n_node_samples", np.float64)[0]))
    else:
        min_leaf_size = int(leaf)
    return {
        "numFeatures": estimator.n_features_in_,
        "minLeafSize": max(1, min_leaf_size),
        "maxDepth": _limit(estimator.max_depth),
        "maxLeafNodes": _limit(estimator.max_leaf_nodes),
    }


def _limit(value):
    """An estimator limit that is None (unlimited) or a positive integer; 0 for unlimited."""
    return 0 if value is None else max(0, int(value))


def _value_holds_fractions():
    """Since scikit-learn 1.4 tree_.value holds class fractions, before it the weighted
    counts."""
    import sklearn

    version = re.match(r"\s*(\d+)\.(\d+)", str(sklearn.__version__))
    return version is None or (int(version[1]), int(version[2])) >= (1, 4)
