"""The TAO estimators' text, plot and importances come from the tree module's own entries
(_structure, _feature_importances): checked here against the tree module's text rendering,
read back line by line as the layer used to read it, and against the NumPy losses."""

import re

import matplotlib
import numpy as np
import pytest

from discretizers_sklearn import TAOTreeClassifier, TAOTreeRegressor

matplotlib.use("Agg")

# The tree module's rendering: indentation, "|--- ", then a condition or a leaf's output.
LINE = re.compile(r"^((?:\|   )*)\|--- (.*)$")


def data(seed, n=240):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, 3))
    X[rng.random(size=(n, 3)) < 0.03] = np.nan
    signal = np.nan_to_num(X[:, 0]) - np.nan_to_num(X[:, 1]) ** 2 + 0.3 * rng.normal(size=n)
    return X, signal


def fitted(kind, seed, **params):
    X, signal = data(seed)
    if kind == "classifier":
        y = np.array(["low", "mid", "high"])[np.digitize(signal, [-0.6, 0.4])]
        return TAOTreeClassifier(**params).fit(X, y), X
    return TAOTreeRegressor(**params).fit(X, 3 * signal), X


PARAMS = [{}, {"max_branches": 3, "max_depth": 3}, {"alpha": 0.02, "max_iter": 3}, {"max_iter": 0}]
NAMES = [None, ["a", "b b", "c\nd"], ["x|--- class: 1", "y", "z"]]


@pytest.mark.parametrize("names", NAMES, ids=["default", "spaces-newline", "text-like"])
@pytest.mark.parametrize("params", PARAMS, ids=[str(p) for p in PARAMS])
@pytest.mark.parametrize("seed", [0, 1])
def test_export_text_with_class_names_is_the_tree_modules_text_with_labels(seed, params, names):
    estimator, _ = fitted("classifier", seed, **params)
    labels = ["L0", "class: 1", "3\n4"]
    # Without the leaves' rates and weights (written after the label by default).
    plain = dict(show_rates=False, show_weights=False)
    text = estimator.export_text(names, labels, decimals=3, **plain)
    reference = estimator.tree_.export_text([] if names is None else names, 3)
    # The tree module's leaves, in its text's order, name their class by index; the layer
    # writes the label instead, and nothing else changes.
    structure = estimator.tree_._structure([] if names is None else names, 3)
    nodes, leaves, stack = structure["nodes"], [], [structure["rootIndex"]]
    while stack:
        n = stack.pop()
        if nodes[n]["isLeaf"]:
            leaves.append(nodes[n]["predictedClass"])
        stack.extend(reversed(nodes[n]["children"]))
    expected = reference
    for k in leaves:
        expected = expected.replace(f"|--- class: {k}\n", f"|--- class: \0{k}\n", 1)
    for k in range(3):
        expected = expected.replace(f"|--- class: \0{k}\n", f"|--- class: {labels[k]}\n")
    assert text == expected
    # Integer classes 0..k-1 by default: exactly the tree module's text.
    as_indices = estimator.export_text(names, [0, 1, 2], decimals=3, **plain)
    assert as_indices == reference


@pytest.mark.parametrize("kind", ["classifier", "regressor"])
@pytest.mark.parametrize("params", PARAMS, ids=[str(p) for p in PARAMS])
def test_plot_edges_carry_the_conditions_of_the_text(kind, params):
    """Every edge label is its partition's line of export_text (less the feature name the
    node's box shows, one alternative per line), in the order the text has them."""
    import matplotlib.pyplot as plt

    estimator, _ = fitted(kind, 3, **params)
    fig, ax = plt.subplots()
    estimator.plot_tree(ax, feature_names=["a", "b", "c"], decimals=1)
    edge_labels = [t.get_text() for t in ax.texts if t.get_color() == "0.2"]
    plt.close(fig)
    lines = estimator.tree_.export_text(["a", "b", "c"], 1).split("\n")[:-1]
    conditions = []
    for line in lines:
        text = LINE.match(line).group(2)
        if not (text.startswith("class: ") or text.startswith("value: ")):
            for name in ("a ", "b ", "c "):
                if text.startswith(name):
                    text = text[len(name) :]
            conditions.append(text.replace(" or ", "\nor ").replace(" (or ", "\n(or "))
    assert sorted(edge_labels) == sorted(conditions)
    assert len(edge_labels) == estimator.tree_.numNodes - 1


@pytest.mark.parametrize("kind", ["classifier", "regressor"])
def test_importances_are_the_trees_own_for_the_training_rows(kind):
    """With every row of positive weight, feature_importances_ is the tree's importances for
    the rows given to fit (as float32, with their weights)."""
    X, signal = data(5)
    w = np.random.default_rng(6).uniform(0.5, 2.0, size=len(signal))
    if kind == "classifier":
        y = (signal > 0).astype(np.int64)
        estimator = TAOTreeClassifier(max_iter=3).fit(X, y, sample_weight=w)
        own = estimator.tree_._feature_importances(
            X.astype(np.float32), y.astype(np.uint64), w.astype(np.float32), 2
        )
    else:
        y = 3 * signal
        estimator = TAOTreeRegressor(max_iter=3).fit(X, y, sample_weight=w)
        own = estimator.tree_._feature_importances(
            X.astype(np.float32), y.astype(np.float32), w.astype(np.float32)
        )
    assert estimator.feature_importances_.tobytes() == np.asarray(own).tobytes()
    assert np.isclose(estimator.feature_importances_.sum(), 1.0)
