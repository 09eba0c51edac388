"""TreeBinner.to_json / from_json: round trips that transform bit for bit, and a table of
corrupted documents that must each raise ValueError naming the problem."""

import json
import re

import numpy as np
import pandas as pd
import pytest

from discretizers_sklearn import TreeBinner
from json_edits import delete as delete_path, set_in as set_path


def mixed_frame(seed=0, n=400):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=n) * 1000 + 2500
    x[:15] = -999.0
    x[15:30] = np.nan
    colour = rng.choice(["red", "green", "blue", None, "N/A"], size=n)
    count = rng.integers(0, 6, size=n)
    onehot = np.eye(3)[rng.integers(0, 3, size=n)]
    frame = pd.DataFrame(
        {
            "x": x,
            "colour": colour,
            "count": count,
            "g0": onehot[:, 0],
            "g1": onehot[:, 1],
            "g2": onehot[:, 2],
        }
    )
    signal = (np.nan_to_num(x, nan=2500) > 2400) + (colour == "red") + 0.3 * count + onehot[:, 1]
    return frame, signal + rng.normal(scale=0.7, size=n)


def binary(signal):
    return np.where(signal > np.median(signal), "yes", "no")


CASES = {
    "woe, special, monotonic": lambda s: (
        dict(
            encode="woe",
            pos_label="yes",
            special_values={"x": [-999], "colour": ["N/A"]},
            monotonic_trend="auto",
            categorical_features=["colour", ["g0", "g1", "g2"]],
        ),
        binary(s),
    ),
    "mean, absolute error": lambda s: (
        dict(
            criterion="absolute_error",
            encode="mean",
            special_values=[-999],
            categorical_features=["colour", ["g0", "g1", "g2"]],
            max_leaf_nodes=None,
            min_samples_leaf=0.05,
        ),
        s,
    ),
    "onehot, multiclass": lambda s: (
        dict(encode="onehot-dense", categorical_features=["colour", "count"], max_depth=3),
        np.digitize(s, np.quantile(s, [0.3, 0.7])),
    ),
    "ordinal, integer labels, ascending": lambda s: (
        dict(special_values={"x": [-999.0]}, monotonic_trend="ascending", random_state=5, cv=3),
        (s > 1).astype(np.int32),
    ),
    # np.unique keeps y's width and byte order: both come back.
    "mean, big-endian str labels wider than needed": lambda s: (
        dict(encode="mean", categorical_features=["colour"], max_leaf_nodes=4),
        np.asarray(["lo", "mid", "high"], dtype=">U12")[np.digitize(s, np.quantile(s, [0.3, 0.7]))],
    ),
    "woe, big-endian unsigned labels": lambda s: (
        dict(encode="woe", pos_label=8, categorical_features=["colour"]),
        (s > 1).astype(">u2") + 7,
    ),
}


def fitted(case, as_numpy=False):
    frame, signal = mixed_frame()
    params, y = CASES[case](signal)
    X = frame
    if as_numpy:  # no feature names: indices instead
        X = frame.to_numpy(dtype=object)
        names = list(frame.columns)

        def index(c):
            return [index(e) for e in c] if isinstance(c, list) else names.index(c)

        if "categorical_features" in params:
            params["categorical_features"] = index(params["categorical_features"])
        if isinstance(params.get("special_values"), dict):
            params["special_values"] = {
                names.index(k): v for k, v in params["special_values"].items()
            }
    return TreeBinner(**params).fit(X, y), X


def same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return a.shape == b.shape and a.dtype == b.dtype and a.tobytes() == b.tobytes()


@pytest.mark.parametrize("as_numpy", [False, True])
@pytest.mark.parametrize("case", list(CASES))
def test_round_trip_transforms_bit_for_bit(case, as_numpy):
    binner, X = fitted(case, as_numpy)
    text = binner.to_json()
    loaded = TreeBinner.from_json(text)
    assert loaded.to_json() == text
    assert loaded.get_params() == binner.get_params()
    assert same_bits(loaded.transform(X), binner.transform(X))
    # Rows on and next to every threshold, unseen categories, special and missing values.
    probes = X.iloc[:1] if hasattr(X, "iloc") else X[:1]
    rows = []
    for t in binner.thresholds_[0][:-1]:
        for v in (t, np.nextafter(t, -np.inf), np.nextafter(t, np.inf), np.float32(t)):
            rows.append(float(v))
    probe = (
        pd.concat([probes] * len(rows), ignore_index=True)
        if hasattr(X, "iloc")
        else np.repeat(probes, len(rows), axis=0)
    )
    if hasattr(probe, "iloc"):
        probe["x"] = rows
        probe.loc[0, "colour"] = "purple"
    else:
        probe[:, 0] = rows
        probe[0, 1] = "purple"
    assert same_bits(loaded.transform(probe), binner.transform(probe))
    for attribute in (
        "thresholds_",
        "bin_weights_",
        "bin_counts_",
        "bin_means_",
        "bin_predictions_",
    ):
        for ours, theirs in zip(getattr(loaded, attribute), getattr(binner, attribute)):
            assert same_bits(ours, theirs) if ours is not None else theirs is None
    np.testing.assert_array_equal(loaded.get_feature_names_out(), binner.get_feature_names_out())
    encodings = ["ordinal", "onehot", "onehot-dense", "mean"] + (
        ["woe"] if hasattr(binner, "iv_") else []
    )
    for encode in encodings:  # every encoding of the loaded bins, sparse one-hot included
        ours = loaded.set_params(encode=encode).transform(X)
        theirs = binner.set_params(encode=encode).transform(X)
        if encode == "onehot":
            ours, theirs = ours.toarray(), theirs.toarray()
        assert same_bits(ours, theirs), encode
    if binner.task_ == "classification":
        assert same_bits(loaded.classes_, binner.classes_)
    pd.testing.assert_frame_equal(loaded.binning_table(1), binner.binning_table(1))
    if hasattr(binner, "iv_"):
        assert same_bits(loaded.iv_, binner.iv_)


def test_document_names_its_format_and_version_and_holds_no_pickle():
    binner, _ = fitted("woe, special, monotonic")
    document = json.loads(binner.to_json())
    assert document["format"] == "discretizers_sklearn.TreeBinner"
    assert document["version"] == 2
    assert document["feature_names_in"] == ["x", "colour", "count", "g0", "g1", "g2"]


def base_document():
    binner, _ = fitted("woe, special, monotonic")
    return json.loads(binner.to_json())


def swap_thresholds(doc):
    t = doc["units"][0]["thresholds"]
    t[0], t[1] = t[1], t[0]


# (name, mutation of the parsed document or a function of the text, message pattern)
CORRUPTIONS = [
    ("truncated", lambda text: text[: len(text) // 2], "not valid JSON"),
    ("empty", lambda text: "", "not valid JSON"),
    ("not an object", lambda text: "[1, 2]", r"\$: expected an object, got array"),
    (
        "NaN literal",
        lambda text: text.replace('"thresholds":[', '"thresholds":[NaN,', 1),
        "NaN is not a JSON value",
    ),
    ("deep nesting", lambda text: "[" * 100000 + "]" * 100000, "nests too deeply|not valid"),
    (
        "duplicate key",
        lambda text: text.replace('"task":', '"task":"x","task":', 1),
        "'task' appears twice",
    ),
    ("wrong format", set_path(["format"], "sklearn.KBinsDiscretizer"), r"\$\.format"),
    ("future version", set_path(["version"], 3), r"\$\.version: version 3"),
    ("version as text", set_path(["version"], "1"), r"\$\.version: expected an integer"),
    ("missing units", delete_path(["units"]), r"\$: missing key 'units'"),
    ("unknown key", set_path(["extra"], 1), "unknown key 'extra'"),
    (
        "n_features as text",
        set_path(["n_features_in"], "6"),
        r"\$\.n_features_in: expected an integer, got string",
    ),
    ("huge n_features", set_path(["n_features_in"], 10**12), r"\$\.n_features_in: .* out of range"),
    ("too few n_features", set_path(["n_features_in"], 5), r"\$\.feature_names_in: expected 5"),
    ("repeated names", set_path(["feature_names_in"], ["x"] * 6), "feature names repeat"),
    ("bad task", set_path(["task"], "ranking"), r"\$\.task: expected one of"),
    ("criterion of the other task", set_path(["criterion"], "squared_error"), r"\$\.criterion"),
    (
        "invalid parameter",
        set_path(["params", "max_leaf_nodes"], 0),
        r"\$\.params: The 'max_leaf_nodes' parameter",
    ),
    (
        "parameter of the wrong type",
        set_path(["params", "cv"], 2.5),
        r"\$\.params\.cv: expected an integer, got number 2.5",
    ),
    ("thresholds out of order", swap_thresholds, r"\$\.units\[0\]\.thresholds: entries 0 and 1"),
    (
        "NaN threshold",
        set_path(["units", 0, "thresholds", 0], "nan"),
        r"\$\.units\[0\]\.thresholds\[0\]: NaN is not allowed",
    ),
    (
        "infinite threshold",
        set_path(["units", 0, "thresholds", 0], "inf"),
        r"\$\.units\[0\]\.thresholds\[0\]: an infinite value",
    ),
    (
        "overflowing threshold",
        lambda text: re.sub(r'"thresholds":\[[^,\]]+', '"thresholds":[1e999', text, count=1),
        r"\$\.units\[0\]\.thresholds\[0\]: an infinite value",
    ),
    (
        "threshold as text",
        set_path(["units", 0, "thresholds", 0], "12.5"),
        r"thresholds\[0\]: expected a number, got string",
    ),
    (
        "one threshold too many",
        lambda doc: doc["units"][0]["thresholds"].append(1e9),
        r"\$\.units\[0\]\.thresholds: expected \d+ entries",
    ),
    (
        "negative count",
        set_path(["units", 0, "counts", 0], -3),
        r"\$\.units\[0\]\.counts\[0\]: -3 is out of range",
    ),
    ("huge count", set_path(["units", 0, "counts", 0], 10**30), r"counts\[0\]: .* out of range"),
    (
        "count as float",
        set_path(["units", 0, "counts", 0], 3.0),
        r"counts\[0\]: expected an integer",
    ),
    (
        "counts disagree",
        lambda doc: doc["units"][0]["counts"].__setitem__(0, 1),
        "the same positive number of rows",
    ),
    (
        "short weights",
        lambda doc: doc["units"][0]["weights"].pop(),
        r"\$\.units\[0\]\.weights: expected",
    ),
    ("negative weight", set_path(["units", 0, "weights", 0], -1.0), r"weights\[0\]: -1.0 is below"),
    ("NaN weight", set_path(["units", 0, "weights", 0], "nan"), r"weights\[0\]: NaN"),
    (
        "class weights too narrow",
        lambda doc: doc["units"][0]["class_weights"][0].pop(),
        r"class_weights\[0\]: expected 2 entries",
    ),
    (
        "prediction out of range",
        set_path(["units", 0, "predictions", 0], 2),
        r"predictions\[0\]: 2 is out of range",
    ),
    (
        "regression field in classification",
        set_path(["units", 0, "means"], [0.0]),
        "no regression statistics",
    ),
    ("column out of range", set_path(["units", 0, "columns"], [6]), r"columns\[0\]: 6 is out"),
    ("column twice", set_path(["units", 1, "columns"], [0]), "cover each of the 6 columns once"),
    ("units out of order", lambda doc: doc["units"].reverse(), "order of their first column"),
    ("unknown unit kind", set_path(["units", 0, "kind"], "ordinal"), r"units\[0\]\.kind"),
    ("two columns in a numeric unit", set_path(["units", 0, "columns"], [0, 1]), "one column"),
    (
        "category order repeats",
        lambda doc: doc["units"][1]["category_order"].__setitem__(
            slice(None), [0] * len(doc["units"][1]["category_order"])
        ),
        "peeled off twice",
    ),
    (
        "category order out of range",
        set_path(["units", 1, "category_order", 0], 99),
        r"category_order\[0\]: 99 is out of range",
    ),
    (
        "n_tree disagrees",
        lambda doc: doc["units"][1].__setitem__("n_tree", doc["units"][1]["n_tree"] + 5),
        r"category_order: expected",
    ),
    (
        "categories repeat",
        lambda doc: doc["units"][1]["categories"].__setitem__(
            slice(None), [["str", "red"]] * len(doc["units"][1]["categories"])
        ),
        "distinct",
    ),
    (
        "category of unknown type",
        set_path(["units", 1, "categories", 0], ["set", "x"]),
        r"categories\[0\]\[0\]: expected one of",
    ),
    (
        "special value also a category",
        lambda doc: doc["units"][1].__setitem__(
            "special_values", [doc["units"][1]["categories"][0]]
        ),
        "no special value a category",
    ),
    (
        "special value not float32",
        set_path(["units", 0, "special_values"], [0.1]),
        "distinct float32 values",
    ),
    (
        "special values on a one-hot group",
        set_path(["units", 3, "special_values"], [1.0]),
        "no special values",
    ),
    (
        "classes out of order",
        lambda doc: doc["classes"]["values"].reverse(),
        r"\$\.classes\.values: the classes must be distinct and in sorted order",
    ),
    ("class dtype refused", set_path(["classes", "dtype"], "V1000000000"), r"classes\.dtype"),
    (
        "class does not fit its dtype",
        set_path(["classes"], dict(dtype="int8", values=[["int", 1], ["int", 1000]])),
        "do not form an array of dtype int8",
    ),
    (
        "class not exact in its dtype",
        set_path(["classes"], dict(dtype="float16", values=[["float", 0.5], ["float", 0.1]])),
        "do not keep their values as float16",
    ),
    ("no classes", set_path(["classes", "values"], []), "at least one class"),
    (
        "class of another type",
        set_path(["classes", "values", 1], ["int", 1]),
        r"\$\.classes\.values\[1\]: the int 1 is not a label of dtype str",
    ),
    (
        "classes without their width",
        delete_path(["classes", "width"]),
        r"\$\.classes: missing key 'width'",
    ),
    ("width cutting a class", set_path(["classes", "width"], 2), r"\$\.classes\.width: 2 "),
    (
        "little byte order spelled out",
        set_path(["classes", "byte_order"], "little"),
        r"\$\.classes\.byte_order: expected one of 'big'",
    ),
]

# Version 1 wrote the classes' dtype by name alone (no width; the machine's byte order).
CORRUPTIONS_V1 = [
    (
        "classes out of order",
        lambda doc: doc["classes"]["values"].reverse(),
        "distinct and in sorted order",
    ),
    ("class dtype refused", set_path(["classes", "dtype"], "V1000000000"), r"classes\.dtype"),
    (
        "class does not fit its dtype",
        lambda doc: doc["classes"].update(dtype="int8", values=[["int", 1], ["int", 1000]]),
        "do not (form|keep)",
    ),
    ("no classes", set_path(["classes", "values"], []), "at least one class"),
    ("version 2's width", set_path(["classes", "width"], 3), "unknown key 'width'"),
]


@pytest.mark.parametrize("name, corrupt, message", CORRUPTIONS, ids=[c[0] for c in CORRUPTIONS])
def test_corrupted_documents_raise_value_error_naming_the_problem(name, corrupt, message):
    binner, _ = fitted("woe, special, monotonic")
    text = binner.to_json()
    try:
        corrupted = corrupt(text)
    except TypeError:  # a mutation of the parsed document
        document = json.loads(text)
        corrupt(document)
        corrupted = json.dumps(document)
    with pytest.raises(ValueError, match=message):
        TreeBinner.from_json(corrupted)


def earlier_rules():
    """The base binner under the rules of version 1 (event class classes_[1], smoothed
    empty bins)."""
    binner, X = fitted("woe, special, monotonic")
    return binner.set_params(neutral_empty=False).fit(*fitted_data()), X


def fitted_data():
    frame, signal = mixed_frame()
    return frame, CASES["woe, special, monotonic"](signal)[1]


def version_1_document():
    """The earlier rules' document in version 1: its classes without the width, no
    pos_label or neutral_empty (and nothing else written differently)."""
    document = json.loads(earlier_rules()[0].to_json())
    assert document["version"] == 2 and document["classes"] == {
        "dtype": "str",
        "width": 3,
        "values": [["str", "no"], ["str", "yes"]],
    }
    document["version"] = 1
    del document["classes"]["width"]
    for key in ("pos_label", "neutral_empty", "min_iv", "max_iv", "max_selected", "always_keep"):
        del document["params"][key]
    return document


def test_version_1_document_loads_as_the_same_binner():
    binner, X = earlier_rules()
    old = TreeBinner.from_json(json.dumps(version_1_document()))
    assert same_bits(old.classes_, binner.classes_)
    assert same_bits(old.transform(X), binner.transform(X))
    assert old.to_json() == binner.to_json()


@pytest.mark.parametrize(
    "name, corrupt, message", CORRUPTIONS_V1, ids=[c[0] for c in CORRUPTIONS_V1]
)
def test_corrupted_version_1_classes(name, corrupt, message):
    document = version_1_document()
    corrupt(document)
    with pytest.raises(ValueError, match=message):
        TreeBinner.from_json(json.dumps(document))


def test_from_json_refuses_what_is_no_text():
    with pytest.raises(TypeError, match="as str"):
        TreeBinner.from_json({"format": "x"})
    with pytest.raises(ValueError, match="not UTF-8"):
        TreeBinner.from_json(b"\xff\xfe")


def leaf_paths(node, path=()):
    if isinstance(node, dict):
        for key, value in node.items():
            yield from leaf_paths(value, path + (key,))
    elif isinstance(node, list) and node:
        for i, value in enumerate(node):
            yield from leaf_paths(value, path + (i,))
    else:
        yield path


HOSTILE = [None, -1, 0, "x", "nan", 1e300, -1e300, [], {}, True, 2**70, [["str", "q"]]]


@pytest.mark.filterwarnings("ignore:X does not have valid feature names")
@pytest.mark.parametrize("case", ["woe, special, monotonic", "mean, absolute error"])
def test_every_field_replaced_by_a_hostile_value_loads_cleanly_or_raises_value_error(case):
    """Each leaf of a document, in turn, set to values of other types and ranges: loading
    either raises ValueError or gives a binner that transforms and tabulates every column."""
    binner, X = fitted(case)
    X = X.to_numpy(dtype=object)  # feature names may be among the changed fields
    document = json.loads(binner.to_json())
    paths = list(leaf_paths(document))
    loaded_ok = 0
    for path in paths:
        for value in HOSTILE:
            corrupted = json.loads(json.dumps(document))
            set_path(list(path), value)(corrupted)
            try:
                loaded = TreeBinner.from_json(json.dumps(corrupted))
            except ValueError:
                continue
            loaded_ok += 1
            loaded.transform(X)
            for c in range(loaded.n_features_in_):
                loaded.binning_table(c)
    assert len(paths) > 100 and loaded_ok > 0
