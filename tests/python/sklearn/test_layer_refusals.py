"""Inputs a fit once accepted but could not stand behind (the fitted binner could not be saved,
or its statistics were NaN): refused at fit with a message saying what to change. Beside each,
the nearest input that must still be accepted, and saved and loaded unchanged."""

import numpy as np
import pandas as pd
import pytest

from discretizers_sklearn import TreeBinner

F32_MAX = float(np.finfo(np.float32).max)
NUMERIC = pd.DataFrame({"x": [0.0, 1.0, 2.0, 3.0, 4.0, 5.0]})
STRINGS = pd.DataFrame({"c": ["a", "b", "a", "b", "c", "c"]})
LABELS = np.array([0, 1, 0, 1, 1, 0])


@pytest.mark.parametrize(
    "X, y, params, message",
    [
        (
            NUMERIC,
            [1e300, 1.0, 2.0, 3.0, 4.0, 5.5],
            {},
            r"^y holds values beyond float32's range \(about 3\.4e38\), which the trees train in: "
            r"divide the targets by a constant$",
        ),
        (
            STRINGS,
            [-3.5e38, 1.0, 2.0, 3.0, 4.0, 5.5],
            dict(criterion="absolute_error"),
            r"^y holds values beyond float32's range \(about 3\.4e38\)",
        ),
        (
            STRINGS,
            LABELS,
            dict(special_values=[np.nan]),
            r"^special_values: special values of a numeric column must be finite numbers, got nan$",
        ),
        (
            STRINGS,
            LABELS,
            dict(special_values=["a"]),
            r"^special_values: special values of a numeric column must be finite numbers, got 'a'$",
        ),
        (
            STRINGS,
            LABELS,
            dict(special_values=[1e300]),
            r"^special_values: special values must be finite in float32$",
        ),
    ],
    ids=[
        "y 1e300",
        "y -3.5e38 mae",
        "list NaN, no numeric column",
        "list string, no numeric column",
        "list beyond float32, no numeric column",
    ],
)
def test_refused_at_fit(X, y, params, message):
    binner = TreeBinner(**params)
    with pytest.raises(ValueError, match=message):
        binner.fit(X, np.asarray(y))
    assert not hasattr(binner, "units_")


@pytest.mark.parametrize(
    "X, y, params",
    [
        (NUMERIC, [F32_MAX, 1.0, 2.0, 3.0, 4.0, 5.5], {}),
        (NUMERIC, [-F32_MAX, F32_MAX, 2.0, 3.0, 4.0, 5.5], dict(criterion="absolute_error")),
        (STRINGS, LABELS, dict(special_values={"c": ["a"]})),
        (STRINGS, LABELS, dict(special_values=[])),
        (pd.concat([NUMERIC, STRINGS], axis=1), LABELS, dict(special_values=[-999])),
    ],
    ids=[
        "y float32 max",
        "y +-float32 max",
        "categorical special by column",
        "empty list",
        "numeric special beside a categorical column",
    ],
)
def test_accepted_and_saved(X, y, params):
    binner = TreeBinner(**params).fit(X, np.asarray(y))
    out = binner.transform(X)
    twin = TreeBinner.from_json(binner.to_json())
    np.testing.assert_array_equal(twin.transform(X), out)
    for u in range(len(binner.units_)):
        table = binner.binning_table(u)
        assert table["count"].iloc[-1] == len(X)
        if binner.task_ == "regression":
            assert np.isfinite(table["mean"].iloc[-1])
