"""JSON documents of the TAO estimators: round trips that predict bit for bit, and hostile
documents refused with a ValueError naming the problem before the tree module sees them."""

import copy
import json

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

from discretizers_sklearn import TAOTreeClassifier, TAOTreeRegressor, _json
from json_edits import delete, set_in


def data(seed=0, n=300):
    """Four features (NaNs and an infinity in the last one) and a score to make targets of."""
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, 4))
    score = X[:, 0] + np.sin(2 * X[:, 1]) + 0.3 * rng.normal(size=n)
    X[rng.choice(n, 10, replace=False), 3] = np.nan
    X[0, 3] = np.inf
    return X, score


def finite_or_nan(X):
    """scikit-learn's trees take NaN but refuse infinities."""
    return np.where(np.isinf(X), np.nan, X)


def classes_of(score, labels):
    return np.asarray(labels)[np.digitize(score, np.quantile(score, [0.33, 0.66]))]


def strict_json(text):
    """Standard JSON only: no NaN or Infinity literals."""

    def refuse(name):
        raise AssertionError(f"{name} in the document")

    return json.loads(text, parse_constant=refuse)


def frame(X):
    pd = pytest.importorskip("pandas")
    return pd.DataFrame(X, columns=["height", "width", "depth", "age"])


CASES = {
    "string labels": lambda X, s: TAOTreeClassifier(max_depth=4).fit(
        X, classes_of(s, ["low", "mid", "high"])
    ),
    "integer labels, entropy, weighted": lambda X, s: TAOTreeClassifier(
        criterion="entropy", max_depth=4
    ).fit(X, classes_of(s, [-5, 7, 1000]), np.linspace(0.1, 2.0, len(X))),
    "bool labels": lambda X, s: TAOTreeClassifier(max_depth=3).fit(X, s > 0),
    "float labels": lambda X, s: TAOTreeClassifier(max_depth=3).fit(
        X, classes_of(s, [-1.0, 0.0, 3.0])
    ),
    "object labels": lambda X, s: TAOTreeClassifier(max_depth=3).fit(
        X, classes_of(s, ["a", "b", "c"]).astype(object)
    ),
    "labels of a wider str dtype": lambda X, s: TAOTreeClassifier(max_depth=3).fit(
        X, classes_of(s, ["a", "bb", "c"]).astype("<U9")
    ),
    "big-endian labels": lambda X, s: TAOTreeClassifier(max_depth=3).fit(
        X, classes_of(s, [-300, 2, 7]).astype(">i2")
    ),
    "multiway classifier": lambda X, s: TAOTreeClassifier(max_depth=3, max_branches=4).fit(
        X, classes_of(s, ["low", "mid", "high"])
    ),
    "constant routings": lambda X, s: TAOTreeClassifier(max_depth=4, alpha=0.01).fit(
        X, classes_of(s, ["low", "mid", "high"])
    ),
    "fitted init_tree": lambda X, s: TAOTreeClassifier(
        init_tree=DecisionTreeClassifier(max_depth=4, random_state=0).fit(
            finite_or_nan(X), classes_of(s, ["x", "y", "z"])
        )
    ).fit(finite_or_nan(X), classes_of(s, ["x", "y", "z"])),
    "unfitted init_tree": lambda X, s: TAOTreeClassifier(
        init_tree=DecisionTreeClassifier(
            max_depth=5, min_samples_leaf=3, class_weight="balanced", random_state=0
        )
    ).fit(finite_or_nan(X), classes_of(s, ["x", "y", "z"])),
    "feature names": lambda X, s: TAOTreeClassifier(max_depth=3).fit(
        frame(X), classes_of(s, ["low", "mid", "high"])
    ),
    "single leaf": lambda X, s: TAOTreeClassifier().fit(X, np.full(len(X), "only")),
    "squared error": lambda X, s: TAOTreeRegressor(max_depth=4).fit(X, s),
    "absolute error, multiway": lambda X, s: TAOTreeRegressor(
        criterion="absolute_error", max_depth=3, max_branches=3
    ).fit(X, s),
    "mae alias, refined with alpha": lambda X, s: TAOTreeRegressor(
        criterion="mae", max_depth=4, alpha=0.005
    ).fit(X, s),
    "regressor init_tree": lambda X, s: TAOTreeRegressor(
        init_tree=DecisionTreeRegressor(criterion="absolute_error", max_depth=3, random_state=0),
        max_iter=3,
    ).fit(finite_or_nan(X), s),
    "unlimited, fraction": lambda X, s: TAOTreeRegressor(
        max_depth=None, max_leaf_nodes=None, min_samples_leaf=0.05
    ).fit(frame(X), s),
    "large targets": lambda X, s: TAOTreeRegressor(max_depth=3).fit(X, s * 1e20),
}


@pytest.mark.parametrize("case", CASES)
@pytest.mark.filterwarnings("ignore:overflow encountered in cast:RuntimeWarning")
def test_round_trip_predicts_bit_for_bit(case):
    X, score = data()
    est = CASES[case](X, score)
    text = est.to_json()
    doc = strict_json(text)
    assert (doc["format"], doc["version"]) == ("discretizers_sklearn.TAOTree", 3)
    loaded = type(est).from_json(text)
    assert loaded.tree_.__getstate__() == est.tree_.__getstate__()
    X_new, _ = data(seed=1, n=200)
    X_new[:5, 0] = [np.nan, np.inf, -np.inf, 1e39, -0.0]
    if hasattr(est, "feature_names_in_"):
        X_new = frame(X_new)
        np.testing.assert_array_equal(loaded.feature_names_in_, est.feature_names_in_)
    else:
        assert not hasattr(loaded, "feature_names_in_")
    outputs = ["predict", "apply"] + (["predict_proba"] if hasattr(est, "classes_") else [])
    for method in outputs:
        expected, got = getattr(est, method)(X_new), getattr(loaded, method)(X_new)
        assert got.dtype == expected.dtype
        np.testing.assert_array_equal(got, expected)
    if hasattr(est, "classes_"):
        assert loaded.classes_.dtype.str == est.classes_.dtype.str
        np.testing.assert_array_equal(loaded.classes_, est.classes_)
        assert loaded.n_classes_ == est.n_classes_
    np.testing.assert_array_equal(loaded.feature_importances_, est.feature_importances_)
    assert (loaded.n_features_in_, loaded.n_iter_) == (est.n_features_in_, est.n_iter_)
    assert loaded.export_text() == est.export_text()
    assert (loaded.get_depth(), loaded.get_n_leaves()) == (est.get_depth(), est.get_n_leaves())
    # The parameters come back; an init_tree as an unfitted copy, as clone leaves it.
    params, again = est.get_params(deep=False), loaded.get_params(deep=False)
    init, init_again = params.pop("init_tree"), again.pop("init_tree")
    assert again == params
    if init is None:
        assert init_again is None
    else:
        assert type(init_again) is type(init) and not hasattr(init_again, "tree_")
        assert init_again.get_params() == init.get_params()
    # Saving the loaded estimator gives the same document.
    assert loaded.to_json() == text


def test_loaded_estimator_refits_as_its_parameters_say():
    X, score = data(seed=2)
    labels = classes_of(score, ["low", "mid", "high"])
    est = TAOTreeClassifier(max_depth=3, max_branches=3, alpha=0.001).fit(X, labels)
    loaded = TAOTreeClassifier.from_json(est.to_json())
    refit, fresh = loaded.fit(X[:200], labels[:200]), clone(est).fit(X[:200], labels[:200])
    assert refit.tree_.__getstate__() == fresh.tree_.__getstate__()


@pytest.mark.parametrize(
    "init_tree, problem",
    [
        (DecisionTreeClassifier(random_state=np.random.RandomState(0)), "random_state"),
        (DecisionTreeClassifier(class_weight={0: 1.0, 1: 2.0}), "class_weight"),
    ],
)
def test_init_tree_parameters_that_json_cannot_keep_are_refused(init_tree, problem):
    X, score = data(seed=3)
    est = TAOTreeClassifier(max_depth=2, init_tree=init_tree).fit(
        finite_or_nan(X), (score > 0).astype(int)
    )
    with pytest.raises(ValueError, match=problem):
        est.to_json()


def test_unfitted_estimator_has_no_document():
    from sklearn.exceptions import NotFittedError

    with pytest.raises(NotFittedError):
        TAOTreeRegressor().to_json()


# ---------------------------------------------------------------------------------------------
# Hostile documents. Each mutation edits a valid document (a multiway classifier with string
# labels, or a squared-error regressor) and must raise ValueError naming the problem.


def classifier_document():
    X, score = data(seed=4)
    est = TAOTreeClassifier(max_depth=3, max_branches=3).fit(X, classes_of(score, ["a", "b", "c"]))
    return json.loads(est.to_json())


def regressor_document():
    X, score = data(seed=5)
    return json.loads(TAOTreeRegressor(max_depth=3).fit(X, score).to_json())


def internal(doc):
    """Index of the first internal node after the root."""
    return next(
        i
        for i, n in enumerate(doc["tree"]["nodes"])
        if not n["isLeaf"] and i != doc["tree"]["rootIndex"]
    )


def first_leaf(doc):
    return next(i for i, n in enumerate(doc["tree"]["nodes"]) if n["isLeaf"])


def node(doc, i):
    return doc["tree"]["nodes"][i]


def root(doc):
    return node(doc, doc["tree"]["rootIndex"])


CORRUPT = [
    # Whole document.
    ("truncated", "text", lambda text: text[: len(text) // 2], "not valid JSON"),
    ("empty", "text", lambda text: "", "not valid JSON"),
    ("a list", "text", lambda text: "[1, 2]", "expected an object"),
    ("deep nesting", "text", lambda text: "[" * 200000 + "]" * 200000, "nests too deeply"),
    (
        "NaN literal",
        "text",
        lambda text: text.replace('"alpha": 0.0', '"alpha": NaN'),
        "NaN is not a JSON value",
    ),
    (
        "Infinity literal",
        "text",
        lambda text: text.replace('"alpha": 0.0', '"alpha": Infinity'),
        "Infinity",
    ),
    (
        "repeated key",
        "text",
        lambda text: text.replace('"n_iter_": ', '"n_iter_": 0, "n_iter_": '),
        "the key 'n_iter_' appears twice",
    ),
    ("wrong format", "doc", set_in(["format"], "sklearn.tree"), "format"),
    ("future version", "doc", set_in(["version"], 4), "version"),
    ("version true", "doc", set_in(["version"], True), "version"),
    ("regressor document", "doc", set_in(["estimator"], "TAOTreeRegressor"), "estimator"),
    ("missing tree", "doc", delete(["tree"]), "missing key.*'tree'"),
    ("unknown key", "doc", set_in(["pickle"], "gASV"), "unknown key.*'pickle'"),
    # Parameters.
    ("invalid parameter", "doc", set_in(["params", "max_depth"], 0), "max_depth"),
    ("negative alpha", "doc", set_in(["params", "alpha"], -1.0), "alpha"),
    ("unknown parameter", "doc", set_in(["params", "maxDepth"], 3), "maxDepth"),
    ("missing parameter", "doc", delete(["params", "max_iter"]), "max_iter"),
    (
        "init_tree of another class",
        "doc",
        set_in(["params", "init_tree"], {"class": "os.system", "params": {}}),
        "init_tree.class",
    ),
    (
        "init_tree with a bad parameter",
        "doc",
        set_in(
            ["params", "init_tree"],
            {"class": "DecisionTreeClassifier", "params": {"max_depth": -3}},
        ),
        "max_depth",
    ),
    (
        "init_tree with an unknown parameter",
        "doc",
        set_in(["params", "init_tree"], {"class": "DecisionTreeClassifier", "params": {"evil": 1}}),
        "evil",
    ),
    ("init_tree as a string", "doc", set_in(["params", "init_tree"], "tree"), "init_tree"),
    # Estimator attributes.
    ("more sweeps than the budget", "doc", set_in(["n_iter_"], 11), "n_iter_"),
    ("version as a float", "doc", set_in(["version"], 1.0), "version"),
    ("n_features_in_ as a string", "doc", set_in(["n_features_in_"], "4"), "n_features_in_"),
    ("negative n_features_in_", "doc", set_in(["n_features_in_"], -4), "n_features_in_"),
    ("huge n_features_in_", "doc", set_in(["n_features_in_"], 2**70), "n_features_in_"),
    (
        "n_features_in_ not the tree's",
        "doc",
        lambda d: (
            set_in(["n_features_in_"], 5)(d),
            set_in(["feature_names_in_"], None)(d),
            d["feature_importances_"].append(0.0),
        ),
        "numFeatures",
    ),
    (
        "feature names of the wrong length",
        "doc",
        set_in(["feature_names_in_"], ["a"]),
        "feature_names_in_",
    ),
    (
        "feature names not strings",
        "doc",
        set_in(["feature_names_in_"], [1, 2, 3, 4]),
        "feature_names_in_",
    ),
    (
        "importances of the wrong length",
        "doc",
        set_in(["feature_importances_"], [1.0]),
        "feature_importances_",
    ),
    (
        "negative importances",
        "doc",
        set_in(["feature_importances_"], [1.5, -0.5, 0, 0]),
        "feature_importances_",
    ),
    (
        "importances not summing to 1",
        "doc",
        set_in(["feature_importances_"], [0.5, 0, 0, 0]),
        "feature_importances_",
    ),
    (
        "labels cut by the width",
        "doc",
        set_in(["classes_", "values"], [["str", "a"], ["str", "bb"], ["str", "c"]]),
        "classes_.width",
    ),
    (
        "width far wider than the labels",
        "doc",
        set_in(["classes_", "width"], 100000000),
        "classes_.width",
    ),
    (
        "str labels without a width",
        "doc",
        delete(["classes_", "width"]),
        "classes_: missing key 'width'",
    ),
    ("numpy's dtype string", "doc", set_in(["classes_", "dtype"], "<U1"), "classes_.dtype"),
    ("unsupported dtype", "doc", set_in(["classes_", "dtype"], "datetime64"), "classes_.dtype"),
    ("labels out of order", "doc", lambda d: d["classes_"]["values"].reverse(), "sorted"),
    ("repeated labels", "doc", set_in(["classes_", "values", 1], ["str", "a"]), "distinct"),
    (
        "label of another type",
        "doc",
        set_in(["classes_", "values", 1], ["int", 2]),
        r"classes_.values\[1\]: the int 2 is not a label of dtype str",
    ),
    (
        "label as a plain value",
        "doc",
        set_in(["classes_", "values", 1], "b"),
        r"classes_.values\[1\]: expected an array",
    ),
    ("no labels", "doc", set_in(["classes_", "values"], []), "at least one class"),
    (
        "more tree classes than labels",
        "doc",
        lambda d: (
            set_in(["tree", "numClasses"], 4)(d),
            [n["classWeights"].append(0.0) for n in d["tree"]["nodes"]],
        ),
        "numClasses",
    ),
    # Tree settings.
    ("unknown criterion", "doc", set_in(["tree", "criterion"], "squared_error"), "criterion"),
    ("maxBranches 1", "doc", set_in(["tree", "maxBranches"], 1), "maxBranches"),
    ("maxLeafNodes 1", "doc", set_in(["tree", "maxLeafNodes"], 1), "maxLeafNodes"),
    ("minLeafSize 0", "doc", set_in(["tree", "minLeafSize"], 0), "minLeafSize"),
    ("negative minGainSplit", "doc", set_in(["tree", "minGainSplit"], -1.0), "minGainSplit"),
    ("huge maxDepth", "doc", set_in(["tree", "maxDepth"], 2**64), "maxDepth"),
    ("huge numClasses", "doc", set_in(["tree", "numClasses"], 10**12), "classWeights"),
    ("no nodes", "doc", set_in(["tree", "nodes"], []), "at least one node"),
    (
        "nodes as an object",
        "doc",
        set_in(["tree", "nodes"], {"0": {}}),
        r"tree\.nodes: expected an array",
    ),
    (
        "rootIndex out of range",
        "doc",
        lambda d: set_in(["tree", "rootIndex"], len(d["tree"]["nodes"]))(d),
        "rootIndex",
    ),
    # Nodes.
    (
        "node not an object",
        "doc",
        lambda d: d["tree"]["nodes"].__setitem__(1, [1, 2]),
        r"nodes\[1\]: expected an object",
    ),
    ("node without children key", "doc", lambda d: delete(["children"])(root(d)), "children"),
    ("isLeaf as a string", "doc", lambda d: root(d).__setitem__("isLeaf", "no"), "isLeaf"),
    (
        "negative numPartitions",
        "doc",
        lambda d: root(d).__setitem__("numPartitions", -1),
        "numPartitions",
    ),
    (
        "huge numPartitions",
        "doc",
        lambda d: root(d).__setitem__("numPartitions", 10**30),
        "numPartitions",
    ),
    (
        "numPartitions not the child count",
        "doc",
        lambda d: root(d).__setitem__("numPartitions", 5),
        "numPartitions",
    ),
    (
        "child index out of range",
        "doc",
        lambda d: root(d)["children"].__setitem__(0, len(d["tree"]["nodes"])),
        "children",
    ),
    ("negative child index", "doc", lambda d: root(d)["children"].__setitem__(0, -1), "children"),
    (
        "cycle back to the root",
        "doc",
        lambda d: node(d, internal(d))["children"].__setitem__(0, d["tree"]["rootIndex"]),
        "more than one path",
    ),
    (
        "self loop",
        "doc",
        lambda d: node(d, internal(d))["children"].__setitem__(0, internal(d)),
        "more than one path",
    ),
    (
        "shared child",
        "doc",
        lambda d: root(d)["children"].__setitem__(1, root(d)["children"][0]),
        "more than one path",
    ),
    (
        "unreachable node",
        "doc",
        lambda d: (
            root(d)["children"].pop(),
            root(d)["binToPartition"].__setitem__(
                slice(None), [0] * len(root(d)["binToPartition"])
            ),
            root(d).__setitem__("numPartitions", len(root(d)["children"])),
        ),
        "not reached",
    ),
    ("leaf with children", "doc", lambda d: node(d, first_leaf(d))["children"].append(0), "leaf"),
    (
        "internal node without children",
        "doc",
        lambda d: (root(d).__setitem__("children", []), root(d).__setitem__("numPartitions", 0)),
        "children",
    ),
    (
        "thresholds out of order",
        "doc",
        lambda d: root(d)["thresholds"].__setitem__(slice(0, 2), root(d)["thresholds"][1::-1]),
        "thresholds: entries 0 and 1 are not in increasing order",
    ),
    (
        "repeated threshold",
        "doc",
        lambda d: root(d)["thresholds"].__setitem__(1, root(d)["thresholds"][0]),
        "thresholds: entries 0 and 1 are not in increasing order",
    ),
    (
        "last threshold finite",
        "doc",
        lambda d: root(d)["thresholds"].__setitem__(-1, 1e30),
        "last threshold",
    ),
    (
        "nan threshold",
        "doc",
        lambda d: root(d)["thresholds"].__setitem__(0, "nan"),
        r"thresholds\[0\]: NaN is not allowed",
    ),
    (
        "threshold as a word",
        "doc",
        lambda d: root(d)["thresholds"].__setitem__(0, "zero"),
        "thresholds",
    ),
    (
        "no thresholds",
        "doc",
        lambda d: (
            root(d).__setitem__("thresholds", []),
            root(d).__setitem__("binToPartition", [0]),
        ),
        "thresholds",
    ),
    (
        "binToPartition too short",
        "doc",
        lambda d: root(d)["binToPartition"].pop(),
        "binToPartition",
    ),
    (
        "bin to a partition out of range",
        "doc",
        lambda d: root(d)["binToPartition"].__setitem__(0, 7),
        "partition out of range",
    ),
    (
        "routing feature out of range",
        "doc",
        lambda d: root(d)["routingFeatures"].__setitem__(0, 4),
        "routingFeatures",
    ),
    (
        "no routing feature",
        "doc",
        lambda d: root(d).__setitem__("routingFeatures", []),
        "routing features",
    ),
    (
        "class weights of the wrong length",
        "doc",
        lambda d: node(d, first_leaf(d))["classWeights"].pop(),
        "classWeights",
    ),
    (
        "negative class weight",
        "doc",
        lambda d: node(d, first_leaf(d))["classWeights"].__setitem__(0, -1.0),
        r"classWeights\[0\]: -1.0 is below 0",
    ),
    (
        "infinite class weight",
        "doc",
        lambda d: node(d, first_leaf(d))["classWeights"].__setitem__(0, "inf"),
        "classWeights",
    ),
    (
        "class weight as a string",
        "doc",
        lambda d: node(d, first_leaf(d))["classWeights"].__setitem__(0, "1.0"),
        "classWeights",
    ),
    (
        "class weight beyond the float range",
        "doc",
        lambda d: node(d, first_leaf(d))["classWeights"].__setitem__(0, 10**400),
        "float range",
    ),
    (
        "class weight as a bool",
        "doc",
        lambda d: node(d, first_leaf(d))["classWeights"].__setitem__(0, True),
        "classWeights",
    ),
    (
        "regression outputs in a classifier",
        "doc",
        lambda d: node(d, first_leaf(d)).__setitem__("value", 1.0),
        "unknown key",
    ),
]

CORRUPT_REGRESSION = [
    ("missing value", delete(["tree", "nodes", 0, "value"]), "value"),
    ("value as a string", set_in(["tree", "nodes", 0, "value"], "1.5"), "value"),
    (
        "statistics of the wrong length",
        set_in(["tree", "nodes", 0, "statistics"], [1.0]),
        "statistics",
    ),
    ("negative sampleCount", set_in(["tree", "nodes", 0, "sampleCount"], -1), "sampleCount"),
    ("huge sampleCount", set_in(["tree", "nodes", 0, "sampleCount"], 2**64), "sampleCount"),
    ("classification criterion", set_in(["tree", "criterion"], "gini"), "criterion"),
    (
        "class weights in a regressor",
        set_in(["tree", "nodes", 0, "classWeights"], [1.0]),
        "unknown key",
    ),
    (
        "classes_ in a regressor",
        set_in(["classes_"], {"dtype": "<i8", "values": [0]}),
        "unknown key",
    ),
    ("classifier document", set_in(["estimator"], "TAOTreeClassifier"), "estimator"),
]


@pytest.mark.parametrize("name, kind, mutate, message", CORRUPT, ids=[c[0] for c in CORRUPT])
def test_corrupted_classifier_documents(name, kind, mutate, message):
    doc = classifier_document()
    if kind == "text":
        text = mutate(json.dumps(doc))
    else:
        mutate(doc)
        text = json.dumps(doc)
    with pytest.raises(ValueError, match=message):
        TAOTreeClassifier.from_json(text)


def classifier_document_v2():
    """classifier_document() in version 2, which had no categories_ and no parameters
    categorical_features and handle_unknown (every column numeric)."""
    doc = classifier_document()
    assert doc["version"] == 3 and doc["categories_"] == [None] * doc["n_features_in_"]
    assert (doc["params"]["categorical_features"], doc["params"]["handle_unknown"]) == (
        "auto",
        "missing",
    )
    doc["version"] = 2
    del doc["categories_"], doc["params"]["categorical_features"], doc["params"]["handle_unknown"]
    return doc


def classifier_document_v1():
    """classifier_document() in version 1, which wrote classes_ as NumPy's dtype string and
    the plain labels (and nothing else differently from version 2)."""
    doc = classifier_document_v2()
    assert doc["version"] == 2 and doc["classes_"] == {
        "dtype": "str",
        "width": 1,
        "values": [["str", "a"], ["str", "b"], ["str", "c"]],
    }
    doc["version"] = 1
    doc["classes_"] = {"dtype": "<U1", "values": ["a", "b", "c"]}
    return doc


@pytest.mark.parametrize("make_old", [classifier_document_v1, classifier_document_v2])
def test_older_document_loads_as_the_same_estimator(make_old):
    doc = classifier_document()
    est, old = (TAOTreeClassifier.from_json(json.dumps(d)) for d in (doc, make_old()))
    assert old.classes_.dtype.str == est.classes_.dtype.str == "<U1"
    np.testing.assert_array_equal(old.classes_, est.classes_)
    assert old.categories_ == est.categories_ == [None] * est.n_features_in_
    assert old.to_json() == est.to_json() == json.dumps(doc)


# Version 1's classes_: NumPy's dtype string and plain labels, read as that version did (a
# string width wider than the longest label is kept, within the same bound as version 2's).
CORRUPT_V1 = [
    (
        "labels cut by the dtype",
        set_in(["classes_", "values"], ["a", "bb", "c"]),
        r"classes_\.dtype: <U1 does not match the labels' length",
    ),
    (
        "dtype far wider than the labels",
        set_in(["classes_", "dtype"], "<U100000000"),
        "classes_.dtype",
    ),
    ("unsupported dtype", set_in(["classes_", "dtype"], "<M8[s]"), "classes_.dtype"),
    ("not a dtype", set_in(["classes_", "dtype"], "no such dtype"), "classes_.dtype"),
    ("labels out of order", set_in(["classes_", "values"], ["c", "b", "a"]), "sorted"),
    ("repeated labels", set_in(["classes_", "values"], ["a", "a", "c"]), "distinct"),
    (
        "label of another type",
        set_in(["classes_", "values"], ["a", 2, "c"]),
        r"classes_.values\[1\]",
    ),
    (
        "typed labels",
        set_in(["classes_", "values"], [["str", "a"], ["str", "b"], ["str", "c"]]),
        r"classes_.values\[0\]",
    ),
    ("no labels", set_in(["classes_", "values"], []), "no classes"),
    (
        "version 2's encoding",
        set_in(
            ["classes_"],
            {"dtype": "str", "width": 1, "values": [["str", "a"], ["str", "b"], ["str", "c"]]},
        ),
        "unknown key 'width'",
    ),
]


@pytest.mark.parametrize("name, mutate, message", CORRUPT_V1, ids=[c[0] for c in CORRUPT_V1])
def test_corrupted_version_1_classes(name, mutate, message):
    doc = classifier_document_v1()
    mutate(doc)
    with pytest.raises(ValueError, match=message):
        TAOTreeClassifier.from_json(json.dumps(doc))


@pytest.mark.parametrize("width, loads", [(1, True), (5, True), (10, True), (11, False)])
def test_version_1_string_width_wider_than_the_labels_is_kept(monkeypatch, width, loads):
    # Version 1 wrote y's width as np.unique kept it. Padding is bounded (here to 30
    # characters over the 3 labels).
    monkeypatch.setattr(_json, "MAX_PADDED_CHARS", 30)
    doc = classifier_document_v1()
    doc["classes_"]["dtype"] = f"<U{width}"
    if not loads:
        with pytest.raises(ValueError, match=r"classes_\.dtype: <U11 does not match"):
            TAOTreeClassifier.from_json(json.dumps(doc))
        return
    est = TAOTreeClassifier.from_json(json.dumps(doc))
    assert est.classes_.dtype.str == f"<U{width}"
    X, _ = data(seed=7, n=20)
    assert est.predict(X).dtype.str == f"<U{width}"
    assert json.loads(est.to_json())["classes_"]["width"] == width


@pytest.mark.parametrize(
    "name, mutate, message", CORRUPT_REGRESSION, ids=[c[0] for c in CORRUPT_REGRESSION]
)
def test_corrupted_regressor_documents(name, mutate, message):
    doc = regressor_document()
    mutate(doc)
    with pytest.raises(ValueError, match=message):
        TAOTreeRegressor.from_json(json.dumps(doc))


def test_random_edits_fail_cleanly_or_load_a_working_model():
    """Any single value of the document replaced by another JSON value: either a ValueError,
    or a model whose every method works."""
    X, _ = data(seed=6, n=50)
    rng = np.random.default_rng(0)
    replacements = [
        None,
        True,
        -1,
        0,
        1,
        2,
        3,
        7,
        2**64,
        0.5,
        -1e300,
        "inf",
        "nan",
        "a",
        [],
        [0],
        [1, 0],
        {},
    ]
    for maker, cls in (
        (classifier_document, TAOTreeClassifier),
        (regressor_document, TAOTreeRegressor),
    ):
        base = maker()
        paths = []

        def collect(value, path):
            paths.append(path)  # noqa: B023  (called within the iteration)
            children = (
                value.items()
                if isinstance(value, dict)
                else enumerate(value)
                if isinstance(value, list)
                else []
            )
            for key, child in children:
                collect(child, path + [key])

        collect(base, [])
        loaded = refused = 0
        for i in rng.choice(len(paths), min(len(paths), 400), replace=False):
            if not paths[i]:
                continue
            doc = copy.deepcopy(base)
            set_in(paths[i], replacements[rng.integers(len(replacements))])(doc)
            try:
                est = cls.from_json(json.dumps(doc))
            except ValueError:
                refused += 1
                continue
            loaded += 1
            est.predict(X)
            est.apply(X)
            est.export_text()
            if cls is TAOTreeClassifier:
                est.predict_proba(X)
        assert refused > 0 and loaded > 0
