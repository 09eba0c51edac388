"""JSON documents of fitted TAO estimators: the refined tree as plain data, checked field by
field on the way in (with the checked readers of _json) before the tree module sees any of it.

The tree is written from, and rebuilt through, the tree module's pickle state in format 2, the
one entry that takes a tree of any shape (multiway, refined) from plain data: (2, fields), the
fields named as the tree document names them (criterion, minLeafSize, minGainSplit,
routingMaxDepth, maxBranches, maxDepth, maxLeafNodes, numFeatures, rootIndex, numClasses for
classification, nodes) plus "fitted", and each node a dict of the document's node fields.
"""

import json
import math

import numpy as np

from ._columns import category_value
from ._json import (
    classes_in,
    classes_out,
    float_out,
    load_document,
    str_width_fits,
    typed_out,
)
from ._settings import UINT64_MAX
from ._tao_starts import SINGLE_START

FORMAT = "discretizers_sklearn.TAOTree"
# Version 3 adds categories_ (per feature null, or its categories in code order as typed
# values) and the parameters categorical_features and handle_unknown; version 2 writes
# classes_ in the class-label encoding of _json (the dtype by name, typed labels); version 1
# wrote NumPy's dtype string and plain labels. Versions 1 and 2 are still read (every column
# numeric).
VERSION = 3
VERSIONS = (1, 2, 3)
# The parameters documents before version 3 lack, and the values they were fitted with.
_BEFORE_CATEGORIES = {"categorical_features": "auto", "handle_unknown": "missing"}
# The format of the tree module's pickle state this file reads and writes.
_STATE_FORMAT = 2

_CRITERIA = {True: ("gini", "entropy"), False: ("squared_error", "absolute_error")}
_INIT_TREES = {True: "DecisionTreeClassifier", False: "DecisionTreeRegressor"}
_SETTINGS = (
    "minLeafSize",
    "minGainSplit",
    "routingMaxDepth",
    "maxBranches",
    "maxDepth",
    "maxLeafNodes",
)
_NODE_KEYS = (
    "isLeaf",
    "numPartitions",
    "routingFeatures",
    "binToPartition",
    "thresholds",
    "children",
)
_OUTPUT_KEYS = {True: ("classWeights",), False: ("value", "sampleCount", "statistics")}
_FLOAT_LISTS = ("thresholds", "classWeights", "statistics")


def _tree_kind(classifier):
    import QuenfordTrees as Q

    return Q.ClassificationQuenfordTree if classifier else Q.RegressionQuenfordTree


# ---------------------------------------------------------------------------------------------
# Writing


def _plain(value, where):
    """A parameter value as JSON data that reads back as an equal value."""
    if isinstance(value, np.generic):
        value = value.item()
    if value is None or isinstance(value, (bool, int, str)):
        return value
    if isinstance(value, float) and math.isfinite(value):
        return value
    if isinstance(value, (list, tuple, np.ndarray)):
        return [
            _plain(v, where) for v in (value.tolist() if isinstance(value, np.ndarray) else value)
        ]
    raise ValueError(f"{where} = {value!r} cannot be stored in JSON")


def _init_tree_document(estimator):
    init = estimator.init_tree
    if init is None:
        return None
    name = type(init).__name__
    if (
        name != _INIT_TREES[estimator._classifier]
        or type(init).__module__.split(".")[0] != "sklearn"
    ):
        raise ValueError(
            f"init_tree of type {name} cannot be stored in JSON; only a scikit-learn "
            f"{_INIT_TREES[estimator._classifier]} can"
        )
    params = init.get_params(deep=False)
    return {
        "class": name,
        "params": {k: _plain(v, f"init_tree.{k}") for k, v in sorted(params.items())},
    }


def _node_document(node, classifier):
    doc = {}
    for key in _NODE_KEYS + _OUTPUT_KEYS[classifier]:
        value = node[key]
        if key in _FLOAT_LISTS:
            value = [float_out(v) for v in value]
        elif key == "value":
            value = float_out(value)
        doc[key] = value
    return doc


def _tree_document(tree, classifier):
    version, fields = tree.__getstate__()
    if version != _STATE_FORMAT:
        raise ValueError("the tree module's state has a format this version cannot store")
    doc = {key: fields[key] for key in ("criterion",) + _SETTINGS + ("numFeatures", "rootIndex")}
    doc["minGainSplit"] = float_out(doc["minGainSplit"])
    if classifier:
        doc["numClasses"] = fields["numClasses"]
    doc["nodes"] = [_node_document(node, classifier) for node in fields["nodes"]]
    return doc


def dump(estimator):
    classifier = estimator._classifier
    params = estimator.get_params(deep=False)
    doc = {
        "format": FORMAT,
        "version": VERSION,
        "estimator": type(estimator).__name__,
        "params": {
            k: (_init_tree_document(estimator) if k == "init_tree" else _plain(v, k))
            for k, v in sorted(params.items())
        },
        "n_features_in_": int(estimator.n_features_in_),
        "n_iter_": int(estimator.n_iter_),
        "feature_names_in_": (
            None
            if not hasattr(estimator, "feature_names_in_")
            else [str(n) for n in estimator.feature_names_in_]
        ),
        "feature_importances_": [float_out(v) for v in estimator.feature_importances_],
        "tree": _tree_document(estimator.tree_, classifier),
        "categories_": [
            None if c is None else [typed_out(v) for v in c.tolist()] for c in estimator.categories_
        ],
    }
    if classifier:
        doc["classes_"] = classes_out(np.asarray(estimator.classes_))
    return json.dumps(doc, allow_nan=False)


# ---------------------------------------------------------------------------------------------
# Reading: every check raises ValueError naming the field by its JSON path.


def _uints(field, high=UINT64_MAX):
    return [entry.as_int(0, high) for entry in field.items()]


def _estimator(cls, params):
    from sklearn.utils._param_validation import InvalidParameterError

    classifier = cls._classifier
    expected = sorted(cls().get_params(deep=False))
    params.only_keys(expected)
    # Documents written before the estimators took several starts lack those parameters:
    # their defaults, the single start those documents were fitted with.
    given = params.as_dict()
    values = {
        name: params.get(name).value
        for name in expected
        if name in given or (name not in SINGLE_START and name not in _BEFORE_CATEGORIES)
    }
    requested = values.get("categorical_features")
    if isinstance(requested, list):
        for entry in requested:
            if isinstance(entry, list) or not isinstance(entry, (str, int)):
                params.get("categorical_features").fail(
                    f"entries must be column names, indices or booleans, got {entry!r:.40}"
                )
    init = params.get("init_tree")
    if not init.is_null:
        init.only_keys(("class", "params"))
        name = init.get("class").as_str((_INIT_TREES[classifier],))
        init_params = init.get("params")
        import sklearn.tree

        try:
            values["init_tree"] = getattr(sklearn.tree, name)(**init_params.as_dict())
            values["init_tree"]._validate_params()
        except (TypeError, InvalidParameterError) as error:
            init_params.fail(str(error))
    try:
        estimator = cls(**values)
        estimator._validate_params()
    except InvalidParameterError as error:
        params.fail(str(error))
    return estimator


def _classes_v1(field):
    """classes_ of a version 1 document: NumPy's dtype string and the labels as plain JSON
    values."""
    field.only_keys(("dtype", "values"))
    values_field = field.get("values")
    entries = values_field.items()
    if not entries:
        values_field.fail("no classes")
    dtype_field = field.get("dtype")
    try:
        dtype = np.dtype(dtype_field.value) if isinstance(dtype_field.value, str) else None
    except TypeError:
        dtype = None
    if dtype is None or dtype.kind not in "iubfUO":
        dtype_field.fail(f"unsupported dtype {dtype_field.value!r:.40}")
    checks = {
        "i": lambda v: isinstance(v, int) and not isinstance(v, bool),
        "u": lambda v: isinstance(v, int) and not isinstance(v, bool),
        "b": lambda v: isinstance(v, bool),
        "f": lambda v: isinstance(v, float) and math.isfinite(v),
        "U": lambda v: isinstance(v, str),
        "O": lambda v: isinstance(v, (str, int)) or (isinstance(v, float) and math.isfinite(v)),
    }
    for entry in entries:
        if not checks[dtype.kind](entry.value):
            entry.fail(f"{entry.value!r:.40} is not a {dtype} label")
    values = [entry.value for entry in entries]
    # np.unique keeps y's string width, which can exceed the longest label; a narrower
    # width would cut labels, padding beyond _json.MAX_PADDED_CHARS only costs memory.
    if dtype.kind == "U" and not str_width_fits(dtype.itemsize // 4, values):
        dtype_field.fail(f"{dtype_field.value} does not match the labels' length")
    try:
        if dtype.kind == "O":
            classes = np.empty(len(values), dtype=object)
            classes[:] = values
        else:
            classes = np.array(values, dtype=dtype)
        exact = classes.tolist() == values
        ordered = exact and np.array_equal(np.unique(classes), classes)
    except (OverflowError, TypeError, ValueError):
        exact = ordered = False
    if not exact:
        values_field.fail(f"the labels do not fit dtype {dtype}")
    if not ordered:
        values_field.fail("labels must be sorted and distinct")
    return classes


def _thresholds(field):
    """Strictly ascending numbers (infinities allowed, not NaN), +inf last."""
    thresholds = field.as_floats(allow_inf=True, increasing=True)
    if len(thresholds) and thresholds[-1] != math.inf:
        field.fail("the last threshold must be inf")
    return thresholds.tolist()


def _node(field, count, n_features, classifier, criterion, n_classes):
    """The node's fields of the tree module's state."""
    field.only_keys(_NODE_KEYS + _OUTPUT_KEYS[classifier])
    is_leaf = field.get("isLeaf").as_bool()
    partitions = field.get("numPartitions").as_int(0, UINT64_MAX)
    features = _uints(field.get("routingFeatures"), n_features - 1)
    bin_map = _uints(field.get("binToPartition"))
    thresholds = _thresholds(field.get("thresholds"))
    children = _uints(field.get("children"), count - 1)
    if is_leaf:
        if partitions or features or bin_map or thresholds or children:
            field.fail("a leaf has no routing, partitions or children")
    else:
        if not children:
            field.get("children").fail("an internal node needs children")
        if partitions != len(children):
            field.get("numPartitions").fail(
                f"{partitions} differs from the {len(children)} children"
            )
        if not features or not thresholds:
            field.fail("an internal node needs routing features and thresholds")
        if len(bin_map) != len(thresholds) + 1:
            field.get("binToPartition").fail(
                "needs one entry per threshold plus one for non-finite values"
            )
        if max(bin_map) >= len(children):
            field.get("binToPartition").fail("maps a bin to a partition out of range")
    node = {
        "isLeaf": is_leaf,
        "numPartitions": partitions,
        "routingFeatures": features,
        "binToPartition": bin_map,
        "thresholds": thresholds,
        "children": children,
    }
    if classifier:
        node["classWeights"] = field.get("classWeights").as_floats(n_classes, lo=0.0).tolist()
        return node
    statistics = field.get("statistics")
    sums = 2 if criterion == "squared_error" else 0
    node["statistics"] = statistics.as_floats(allow_nan=True, allow_inf=True).tolist()
    if len(node["statistics"]) != sums:
        statistics.fail(f"{criterion} keeps {sums} statistics per node")
    node["value"] = field.get("value").as_float(allow_nan=True, allow_inf=True)
    node["sampleCount"] = field.get("sampleCount").as_int(0, UINT64_MAX)
    return node


def _reach_each_once(nodes, root, field):
    """Every node reached from the root along exactly one path: no cycle, no shared child,
    no unreachable node."""
    seen = [False] * len(nodes)
    seen[root] = True
    stack = [root]
    while stack:
        for c in nodes[stack.pop()]["children"]:
            if seen[c]:
                field.fail(
                    f"node {c} is reached along more than one path (a cycle or a shared child)"
                )
            seen[c] = True
            stack.append(c)
    if not all(seen):
        field.fail(f"node {seen.index(False)} is not reached from the root")


def _tree(field, classifier, n_features_in):
    field.only_keys(
        ("criterion",)
        + _SETTINGS
        + ("numFeatures", "rootIndex", "nodes")
        + (("numClasses",) if classifier else ())
    )
    fields = {
        "criterion": field.get("criterion").as_str(_CRITERIA[classifier]),
        "minLeafSize": field.get("minLeafSize").as_int(1, UINT64_MAX),
        "minGainSplit": field.get("minGainSplit").as_float(allow_inf=True, lo=0.0),
        "routingMaxDepth": field.get("routingMaxDepth").as_int(0, UINT64_MAX),
        "maxBranches": field.get("maxBranches").as_int(2, UINT64_MAX),
        "maxDepth": field.get("maxDepth").as_int(0, UINT64_MAX),
        "maxLeafNodes": field.get("maxLeafNodes").as_int(0, UINT64_MAX),
        "fitted": True,
        "numFeatures": field.get("numFeatures").as_int(1, UINT64_MAX),
    }
    if fields["maxLeafNodes"] == 1:
        field.get("maxLeafNodes").fail("must be 0 (unlimited) or at least 2")
    if fields["numFeatures"] != n_features_in:
        field.get("numFeatures").fail(
            f"{fields['numFeatures']} differs from n_features_in_ ({n_features_in})"
        )
    nodes_field = field.get("nodes")
    entries = nodes_field.items()
    if not entries:
        nodes_field.fail("a tree has at least one node")
    fields["rootIndex"] = field.get("rootIndex").as_int(0, len(entries) - 1)
    n_classes = None
    if classifier:
        n_classes = fields["numClasses"] = field.get("numClasses").as_int(1, UINT64_MAX)
    fields["nodes"] = [
        _node(
            entry, len(entries), fields["numFeatures"], classifier, fields["criterion"], n_classes
        )
        for entry in entries
    ]
    _reach_each_once(fields["nodes"], fields["rootIndex"], nodes_field)
    kind = _tree_kind(classifier)
    tree = kind.__new__(kind)
    try:
        tree.__setstate__((_STATE_FORMAT, fields))
    except (ValueError, TypeError, RuntimeError, MemoryError) as error:
        field.fail(f"refused by the tree module ({error})")
    return tree


def _categories(field, n_features):
    """categories_: per feature null, or its distinct categories (plain str, bool, int or
    finite float values) in code order."""
    entries = field.items(length=n_features)
    out = []
    for entry in entries:
        if entry.is_null:
            out.append(None)
            continue
        values = [v.as_typed() for v in entry.items()]
        for v, item in zip(values, entry.items()):
            if category_value(v) != v or isinstance(v, float) and not math.isfinite(v):
                item.fail(f"{v!r:.40} is not a category")
        if len(set(values)) != len(values):
            entry.fail("the categories must be distinct")
        categories = np.empty(len(values), dtype=object)
        categories[:] = values
        out.append(categories)
    return out


def load(cls, text):
    root = load_document(text, FORMAT, VERSIONS)
    classifier = cls._classifier
    root.only_keys(
        (
            "format",
            "version",
            "estimator",
            "params",
            "n_features_in_",
            "n_iter_",
            "feature_names_in_",
            "feature_importances_",
            "tree",
        )
        + (("classes_",) if classifier else ())
        + (("categories_",) if root.get("version").value >= 3 else ())
    )
    name = root.get("estimator")
    if name.value != cls.__name__:
        name.fail(f"a {name.value!r:.40} document cannot make a {cls.__name__}")
    estimator = _estimator(cls, root.get("params"))
    n_features = root.get("n_features_in_").as_int(1, 2**63 - 1)
    n_iter = root.get("n_iter_").as_int(0, estimator.max_iter)
    names = root.get("feature_names_in_")
    if not names.is_null:
        entries = names.items()
        if len(entries) != n_features or not all(isinstance(e.value, str) for e in entries):
            names.fail(f"expected {n_features} strings")
    importances_field = root.get("feature_importances_")
    importances = importances_field.as_floats(n_features, lo=0.0)
    if not (importances.sum() == 0 or abs(importances.sum() - 1) <= 1e-9):
        importances_field.fail(f"expected {n_features} non-negative shares summing to 1 (or all 0)")
    classes = None
    if classifier:
        classes = root.get("classes_")
        classes = classes_in(classes) if root.get("version").value >= 2 else _classes_v1(classes)
    tree = _tree(root.get("tree"), classifier, n_features)
    categories = [None] * n_features
    if root.get("version").value >= 3:
        categories = _categories(root.get("categories_"), n_features)
    if classifier and tree.numClasses > len(classes):
        root.get("tree").get("numClasses").fail(
            f"{tree.numClasses} exceeds the {len(classes)} classes_"
        )
    estimator.tree_ = tree
    estimator.n_features_in_ = n_features
    estimator.n_iter_ = n_iter
    if not names.is_null:
        estimator.feature_names_in_ = np.array(names.value, dtype=object)
    estimator.feature_importances_ = importances
    estimator.categories_ = categories
    if classifier:
        estimator.classes_ = classes
        estimator.n_classes_ = len(classes)
    return estimator
