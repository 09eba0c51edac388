"""Work that cannot fit in memory is refused with MemoryError, naming what it needed, before the
layer allocates it: a categorical column expanded to indicators at fit, a dense encoding of
many rows at transform. The sizes asked for are far beyond any machine's memory (a terabyte
and more)."""

import json
import re

import numpy as np
import pytest

from discretizers_sklearn import TreeBinner
from discretizers_sklearn._memory import available_bytes

TERABYTE = 10**12
NEEDS = re.compile(r"it needs (\d+) bytes, but only (\d+) bytes are available$")


def _needed(error):
    """The bytes a MemoryError's message says were needed, checked against the bytes it says
    were available."""
    match = NEEDS.search(str(error))
    assert match, str(error)
    needed, available = int(match.group(1)), int(match.group(2))
    assert needed > available
    return needed


def _binary_document(n_tree, n_classes=2):
    """The JSON document of a fitted binner of one numeric column with n_tree tree bins (one
    training row in each) and classes 0 .. n_classes - 1: made by hand, as fitting that many
    bins or classes takes long."""
    n_bins = n_tree + 1
    class_weights = np.zeros((n_bins, n_classes))
    class_weights[np.arange(n_tree), np.arange(n_tree) % n_classes] = 1.0
    counts = [1] * n_tree + [0]
    return json.dumps(
        {
            "format": "discretizers_sklearn.TreeBinner",
            "version": 1,
            "params": {
                "criterion": "gini",
                "encode": "ordinal",
                "monotonic_trend": None,
                "handle_unknown": "missing",
                "max_leaf_nodes": None,
                "max_depth": None,
                "n_jobs": None,
                "cv": 5,
                "min_samples_leaf": 1,
                "min_gain_split": 0.0,
                "random_state": None,
                "categorical_features": "auto",
                "special_values": None,
            },
            "n_features_in": 1,
            "feature_names_in": None,
            "task": "classification",
            "criterion": "gini",
            "classes": {"dtype": "int64", "values": [["int", k] for k in range(n_classes)]},
            "units": [
                {
                    "kind": "numeric",
                    "columns": [0],
                    "n_tree": n_tree,
                    "thresholds": [k + 0.5 for k in range(n_tree - 1)],
                    "special_values": None,
                    "counts": counts,
                    "weights": [float(c) for c in counts],
                    "predictions": [k % n_classes for k in range(n_tree)],
                    "class_weights": class_weights.tolist(),
                }
            ],
        }
    )


def test_available_memory_is_read():
    available = available_bytes()
    assert available is not None and 0 < available < 100 * TERABYTE


def test_categorical_column_of_too_many_categories_is_refused_before_its_indicators():
    n = 400_000  # distinct categories on as many rows: 2 x 4 x n^2 bytes of indicators
    X = np.array([f"c{i}" for i in range(n)], dtype=object).reshape(-1, 1)
    y = np.arange(n) % 2
    binner = TreeBinner()
    with pytest.raises(
        MemoryError,
        match=r"^not enough memory for training a categorical "
        r"column of 400000 categories on 400000 rows",
    ) as caught:
        binner.fit(X, y)
    assert _needed(caught.value) == 8 * n * n
    assert not hasattr(binner, "units_"), "a refused fit left fitted attributes"


@pytest.mark.parametrize(
    "encode, n_tree, n_classes, width",
    [
        ("onehot-dense", 200_000, 2, 200_001),
        ("mean", 2, 100_000, 100_000),
    ],
)
def test_dense_encoding_of_too_many_rows_is_refused_before_it_is_made(
    encode, n_tree, n_classes, width
):
    binner = TreeBinner.from_json(_binary_document(n_tree, n_classes)).set_params(encode=encode)
    small = np.arange(4, dtype=np.float64).reshape(-1, 1)
    assert binner.transform(small).shape == (4, width)
    n = 2_000_000
    with pytest.raises(
        MemoryError,
        match=rf'^not enough memory for the "{encode}" encoding '
        rf"of {n} rows into {width} columns",
    ) as caught:
        binner.transform(np.zeros((n, 1)))
    assert _needed(caught.value) >= 8 * n * width > TERABYTE


@pytest.mark.parametrize("encode", ["ordinal", "onehot"])
def test_encodings_proportional_to_the_input_are_made(encode):
    # The same binner and rows: ordinal and sparse one-hot output grow with the input alone.
    binner = TreeBinner.from_json(_binary_document(200_000)).set_params(encode=encode)
    out = binner.transform(np.arange(2_000_000, dtype=np.float64).reshape(-1, 1) % 7)
    assert out.shape[0] == 2_000_000
