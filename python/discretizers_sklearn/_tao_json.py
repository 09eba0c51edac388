"""JSON documents of fitted TAO estimators: the refined tree as plain data, checked field by
field on the way in before the tree module sees any of it.

The tree is rebuilt through the tree module's pickle state (`__setstate__`), the one entry
that takes a tree of any shape (multiway, refined) from plain data; `from_sklearn` only takes
binary scikit-learn trees. The state tuple is (layout version, criterion code, minLeafSize,
minGainSplit, routing maxDepth, maxBranches, maxDepth, maxLeafNodes, fitted, numFeatures,
(rootIndex, nodes, children), outputs), a node being (isLeaf, numPartitions, routingFeatures,
binToPartition, thresholds) and the outputs (numClasses, class weights per node) for
classification, (statistics, sample counts, values per node) for regression.
"""

import json
import math

import numpy as np

FORMAT = "discretizers_sklearn.TAOTree"
VERSION = 1
# The layout of the tree module's pickle state this file reads and writes.
_STATE_LAYOUT = 1
_UINT64_MAX = 2**64 - 1

_CRITERIA = {True: ("gini", "entropy"), False: ("squared_error", "absolute_error")}
_INIT_TREES = {True: "DecisionTreeClassifier", False: "DecisionTreeRegressor"}
_SETTINGS = ("minLeafSize", "minGainSplit", "routingMaxDepth", "maxBranches", "maxDepth",
             "maxLeafNodes")
_NODE_KEYS = ("isLeaf", "numPartitions", "routingFeatures", "binToPartition", "thresholds",
              "children")
_OUTPUT_KEYS = {True: ("classWeights",), False: ("value", "sampleCount", "statistics")}
_NON_FINITE = {"inf": math.inf, "-inf": -math.inf, "nan": math.nan}


def _tree_kind(classifier):
    import QuenfordTrees as Q

    return Q.ClassificationQuenfordTree if classifier else Q.RegressionQuenfordTree


# ---------------------------------------------------------------------------------------------
# Writing


def _number(x):
    """A float as JSON has it: a number when finite, else "inf", "-inf" or "nan"."""
    x = float(x)
    if math.isfinite(x):
        return x
    return "nan" if math.isnan(x) else ("inf" if x > 0 else "-inf")


def _plain(value, where):
    """A parameter value as JSON data that reads back as an equal value."""
    if isinstance(value, np.generic):
        value = value.item()
    if value is None or isinstance(value, (bool, int, str)):
        return value
    if isinstance(value, float) and math.isfinite(value):
        return value
    if isinstance(value, (list, tuple, np.ndarray)):
        return [_plain(v, where) for v in (value.tolist() if isinstance(value, np.ndarray) else value)]
    raise ValueError(f"{where} = {value!r} cannot be stored in JSON")


def _init_tree_document(estimator):
    init = estimator.init_tree
    if init is None:
        return None
    name = type(init).__name__
    if name != _INIT_TREES[estimator._classifier] or type(init).__module__.split(".")[0] != "sklearn":
        raise ValueError(f"init_tree of type {name} cannot be stored in JSON; only a scikit-learn "
                         f"{_INIT_TREES[estimator._classifier]} can")
    params = init.get_params(deep=False)
    return {"class": name,
            "params": {k: _plain(v, f"init_tree.{k}") for k, v in sorted(params.items())}}


def _classes_document(classes):
    kind = classes.dtype.kind
    if kind == "f":
        values = [_number(c) for c in classes]
    elif kind in "iubU":
        values = classes.tolist()
    elif kind == "O" and all(isinstance(c, (str, bool, int, float, np.generic)) for c in classes):
        values = [c.item() if isinstance(c, np.generic) else c for c in classes]
    else:
        raise ValueError(f"classes_ of dtype {classes.dtype} cannot be stored in JSON")
    return {"dtype": classes.dtype.str, "values": values}


def _tree_document(tree, classifier):
    state = tree.__getstate__()
    if len(state) != 12 or state[0] != _STATE_LAYOUT:
        raise ValueError("the tree module's state has a layout this version cannot store")
    (_, _, min_leaf, min_gain, routing_depth, branches, depth, leaves, _, n_features,
     (root, records, children), outputs) = state
    doc = {"criterion": tree.criterion, "minLeafSize": min_leaf, "minGainSplit": _number(min_gain),
           "routingMaxDepth": routing_depth, "maxBranches": branches, "maxDepth": depth,
           "maxLeafNodes": leaves, "numFeatures": n_features, "rootIndex": root}
    nodes = []
    for (is_leaf, partitions, features, bin_map, thresholds), kids in zip(records, children):
        nodes.append({"isLeaf": is_leaf, "numPartitions": partitions,
                      "routingFeatures": list(features), "binToPartition": list(bin_map),
                      "thresholds": [_number(t) for t in thresholds], "children": list(kids)})
    if classifier:
        doc["numClasses"] = outputs[0]
        for node, weights in zip(nodes, outputs[1]):
            node["classWeights"] = [_number(w) for w in weights]
    else:
        for node, stats, count, value in zip(nodes, *outputs):
            node.update(value=_number(value), sampleCount=count,
                        statistics=[_number(s) for s in stats])
    doc["nodes"] = nodes
    return doc


def dump(estimator):
    classifier = estimator._classifier
    params = estimator.get_params(deep=False)
    doc = {
        "format": FORMAT,
        "version": VERSION,
        "estimator": type(estimator).__name__,
        "params": {k: (_init_tree_document(estimator) if k == "init_tree"
                       else _plain(v, k)) for k, v in sorted(params.items())},
        "n_features_in_": int(estimator.n_features_in_),
        "n_iter_": int(estimator.n_iter_),
        "feature_names_in_": (None if not hasattr(estimator, "feature_names_in_")
                              else [str(n) for n in estimator.feature_names_in_]),
        "feature_importances_": [_number(v) for v in estimator.feature_importances_],
        "tree": _tree_document(estimator.tree_, classifier),
    }
    if classifier:
        doc["classes_"] = _classes_document(np.asarray(estimator.classes_))
    return json.dumps(doc, allow_nan=False)


# ---------------------------------------------------------------------------------------------
# Reading: every check raises ValueError naming the field.


def _fail(where, problem):
    raise ValueError(f"invalid TAO tree document: {where}: {problem}")


def _object(value, where, keys):
    if not isinstance(value, dict):
        _fail(where, f"expected an object, got {type(value).__name__}")
    missing = [k for k in keys if k not in value]
    if missing:
        _fail(where, f"missing key(s) {', '.join(map(repr, missing))}")
    unknown = sorted(set(value) - set(keys))
    if unknown:
        _fail(where, f"unknown key(s) {', '.join(map(repr, unknown))}")
    return value


def _list(value, where):
    if not isinstance(value, list):
        _fail(where, f"expected a list, got {type(value).__name__}")
    return value


def _integer(value, where, low=0, high=_UINT64_MAX):
    if isinstance(value, bool) or not isinstance(value, int):
        _fail(where, f"expected an integer, got {type(value).__name__}")
    if not low <= value <= high:
        _fail(where, f"{value} is out of range [{low}, {high}]")
    return value


def _flag(value, where):
    if not isinstance(value, bool):
        _fail(where, f"expected true or false, got {type(value).__name__}")
    return value


def _float(value, where, finite=True):
    if isinstance(value, str) and value in _NON_FINITE and not finite:
        return _NON_FINITE[value]
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        _fail(where, f"expected a {'finite ' if finite else ''}number, got {value!r:.40}")
    try:
        value = float(value)
    except OverflowError:
        _fail(where, "the number is out of the float range")
    if finite and not math.isfinite(value):
        _fail(where, f"expected a finite number, got {value}")
    return value


def _parse(text):
    if not isinstance(text, (str, bytes, bytearray)):
        raise TypeError(f"from_json expects a JSON string, got {type(text).__name__}")

    def refuse_constant(name):
        raise ValueError(f"{name} is not a JSON number")

    try:
        return json.loads(text, parse_constant=refuse_constant)
    except RecursionError:
        raise ValueError("invalid TAO tree document: nested too deeply") from None
    except ValueError as error:  # also JSONDecodeError and undecodable bytes
        raise ValueError(f"invalid TAO tree document: not valid JSON ({error})") from None


def _estimator(cls, params):
    from sklearn.utils._param_validation import InvalidParameterError

    classifier = cls._classifier
    expected = sorted(cls().get_params(deep=False))
    params = dict(_object(params, "params", expected))
    init = params["init_tree"]
    if init is not None:
        init = _object(init, "params.init_tree", ("class", "params"))
        if init["class"] != _INIT_TREES[classifier]:
            _fail("params.init_tree.class", f"expected {_INIT_TREES[classifier]!r}, got "
                  f"{init['class']!r:.40}")
        import sklearn.tree

        try:
            params["init_tree"] = getattr(sklearn.tree, init["class"])(
                **_object(init["params"], "params.init_tree.params", init["params"]))
            params["init_tree"]._validate_params()
        except (TypeError, InvalidParameterError) as error:
            _fail("params.init_tree.params", str(error))
    try:
        estimator = cls(**params)
        estimator._validate_params()
    except InvalidParameterError as error:
        _fail("params", str(error))
    return estimator


def _classes(doc):
    doc = _object(doc, "classes_", ("dtype", "values"))
    values = _list(doc["values"], "classes_.values")
    if not values:
        _fail("classes_.values", "no classes")
    try:
        dtype = np.dtype(doc["dtype"]) if isinstance(doc["dtype"], str) else None
    except TypeError:
        dtype = None
    if dtype is None or dtype.kind not in "iubfUO":
        _fail("classes_.dtype", f"unsupported dtype {doc['dtype']!r:.40}")
    checks = {"i": lambda v: isinstance(v, int) and not isinstance(v, bool),
              "u": lambda v: isinstance(v, int) and not isinstance(v, bool),
              "b": lambda v: isinstance(v, bool),
              "f": lambda v: isinstance(v, float) and math.isfinite(v),
              "U": lambda v: isinstance(v, str),
              "O": lambda v: isinstance(v, (str, int)) or (
                  isinstance(v, float) and math.isfinite(v))}
    for i, v in enumerate(values):
        if not checks[dtype.kind](v):
            _fail(f"classes_.values[{i}]", f"{v!r:.40} is not a {dtype} label")
    # np.unique makes strings exactly as wide as the longest label: a wider dtype would only
    # cost memory, a narrower one would cut labels.
    if dtype.kind == "U" and dtype.itemsize != 4 * max(1, max(len(v) for v in values)):
        _fail("classes_.dtype", f"{doc['dtype']} does not match the labels' length")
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
        _fail("classes_.values", f"the labels do not fit dtype {dtype}")
    if not ordered:
        _fail("classes_.values", "labels must be sorted and distinct")
    return classes


def _thresholds(values, where):
    thresholds = [_float(t, f"{where}[{i}]", finite=False) for i, t in enumerate(values)]
    for i, t in enumerate(thresholds):
        if math.isnan(t):
            _fail(f"{where}[{i}]", "a threshold is nan")
        if i and not thresholds[i - 1] < t:
            _fail(where, "thresholds must be strictly ascending")
    if thresholds and thresholds[-1] != math.inf:
        _fail(where, "the last threshold must be inf")
    return thresholds


def _node(doc, i, count, n_features, classifier, criterion, n_classes):
    where = f"tree.nodes[{i}]"
    doc = _object(doc, where, _NODE_KEYS + _OUTPUT_KEYS[classifier])
    is_leaf = _flag(doc["isLeaf"], f"{where}.isLeaf")
    partitions = _integer(doc["numPartitions"], f"{where}.numPartitions")
    features = [_integer(f, f"{where}.routingFeatures[{j}]", 0, n_features - 1)
                for j, f in enumerate(_list(doc["routingFeatures"], f"{where}.routingFeatures"))]
    bin_map = [_integer(p, f"{where}.binToPartition[{j}]")
               for j, p in enumerate(_list(doc["binToPartition"], f"{where}.binToPartition"))]
    thresholds = _thresholds(_list(doc["thresholds"], f"{where}.thresholds"), f"{where}.thresholds")
    children = [_integer(c, f"{where}.children[{j}]", 0, count - 1)
                for j, c in enumerate(_list(doc["children"], f"{where}.children"))]
    if is_leaf:
        if partitions or features or bin_map or thresholds or children:
            _fail(where, "a leaf has no routing, partitions or children")
    else:
        if not children:
            _fail(f"{where}.children", "an internal node needs children")
        if partitions != len(children):
            _fail(f"{where}.numPartitions", f"{partitions} differs from the {len(children)} "
                  "children")
        if not features or not thresholds:
            _fail(where, "an internal node needs routing features and thresholds")
        if len(bin_map) != len(thresholds) + 1:
            _fail(f"{where}.binToPartition", "needs one entry per threshold plus one for "
                  "non-finite values")
        if max(bin_map) >= len(children):
            _fail(f"{where}.binToPartition", "maps a bin to a partition out of range")
    record = (is_leaf, partitions, features, bin_map, thresholds)
    if classifier:
        weights = [_float(w, f"{where}.classWeights[{j}]")
                   for j, w in enumerate(_list(doc["classWeights"], f"{where}.classWeights"))]
        if len(weights) != n_classes:
            _fail(f"{where}.classWeights", f"has {len(weights)} entries, numClasses is {n_classes}")
        if min(weights) < 0:
            _fail(f"{where}.classWeights", "class weights are non-negative")
        return record, children, weights
    statistics = [_float(s, f"{where}.statistics[{j}]", finite=False)
                  for j, s in enumerate(_list(doc["statistics"], f"{where}.statistics"))]
    sums = 2 if criterion == "squared_error" else 0
    if len(statistics) != sums:
        _fail(f"{where}.statistics", f"{criterion} keeps {sums} statistics per node")
    value = _float(doc["value"], f"{where}.value", finite=False)
    count_rows = _integer(doc["sampleCount"], f"{where}.sampleCount")
    return record, children, (statistics, count_rows, value)


def _reach_each_once(children, root):
    """Every node reached from the root along exactly one path: no cycle, no shared child,
    no unreachable node."""
    seen = [False] * len(children)
    seen[root] = True
    stack = [root]
    while stack:
        for c in children[stack.pop()]:
            if seen[c]:
                _fail("tree.nodes", f"node {c} is reached along more than one path (a cycle or "
                      "a shared child)")
            seen[c] = True
            stack.append(c)
    if not all(seen):
        _fail("tree.nodes", f"node {seen.index(False)} is not reached from the root")


def _tree(doc, classifier, n_features_in):
    keys = ("criterion",) + _SETTINGS + ("numFeatures", "rootIndex", "nodes") + (
        ("numClasses",) if classifier else ())
    doc = _object(doc, "tree", keys)
    criterion = doc["criterion"]
    if criterion not in _CRITERIA[classifier]:
        _fail("tree.criterion", f"expected one of {_CRITERIA[classifier]}, got {criterion!r:.40}")
    min_leaf = _integer(doc["minLeafSize"], "tree.minLeafSize", 1)
    min_gain = _float(doc["minGainSplit"], "tree.minGainSplit", finite=False)
    if not min_gain >= 0:
        _fail("tree.minGainSplit", "must be a non-negative number")
    routing_depth = _integer(doc["routingMaxDepth"], "tree.routingMaxDepth")
    branches = _integer(doc["maxBranches"], "tree.maxBranches", 2)
    depth = _integer(doc["maxDepth"], "tree.maxDepth")
    leaves = _integer(doc["maxLeafNodes"], "tree.maxLeafNodes")
    if leaves == 1:
        _fail("tree.maxLeafNodes", "must be 0 (unlimited) or at least 2")
    n_features = _integer(doc["numFeatures"], "tree.numFeatures", 1)
    if n_features != n_features_in:
        _fail("tree.numFeatures", f"{n_features} differs from n_features_in_ ({n_features_in})")
    nodes = _list(doc["nodes"], "tree.nodes")
    if not nodes:
        _fail("tree.nodes", "a tree has at least one node")
    root = _integer(doc["rootIndex"], "tree.rootIndex", 0, len(nodes) - 1)
    n_classes = _integer(doc["numClasses"], "tree.numClasses", 1) if classifier else None
    parsed = [_node(node, i, len(nodes), n_features, classifier, criterion, n_classes)
              for i, node in enumerate(nodes)]
    records, children, outputs = (list(column) for column in zip(*parsed))
    _reach_each_once(children, root)
    if classifier:
        outputs = (n_classes, outputs)
    else:
        outputs = tuple(list(column) for column in zip(*outputs))
    kind = _tree_kind(classifier)
    state = (_STATE_LAYOUT, kind(criterion).criterionCode(), min_leaf, min_gain, routing_depth,
             branches, depth, leaves, True, n_features, (root, records, children), outputs)
    tree = kind.__new__(kind)
    try:
        tree.__setstate__(state)
    except (ValueError, TypeError, RuntimeError, MemoryError) as error:
        _fail("tree", f"refused by the tree module ({error})")
    return tree


def load(cls, text):
    doc = _parse(text)
    classifier = cls._classifier
    keys = ("format", "version", "estimator", "params", "n_features_in_", "n_iter_",
            "feature_names_in_", "feature_importances_", "tree") + (("classes_",) if classifier else ())
    doc = _object(doc, "document", keys)
    if doc["format"] != FORMAT:
        _fail("format", f"expected {FORMAT!r}, got {doc['format']!r:.60}")
    if type(doc["version"]) is not int or doc["version"] != VERSION:
        _fail("version", f"unsupported version {doc['version']!r:.40} (this reads {VERSION})")
    if doc["estimator"] != cls.__name__:
        _fail("estimator", f"a {doc['estimator']!r:.40} document cannot make a {cls.__name__}")
    estimator = _estimator(cls, doc["params"])
    n_features = _integer(doc["n_features_in_"], "n_features_in_", 1, 2**63 - 1)
    n_iter = _integer(doc["n_iter_"], "n_iter_", 0, estimator.max_iter)
    names = doc["feature_names_in_"]
    if names is not None:
        names = _list(names, "feature_names_in_")
        if len(names) != n_features or not all(isinstance(n, str) for n in names):
            _fail("feature_names_in_", f"expected {n_features} strings")
    importances = [_float(v, f"feature_importances_[{i}]")
                   for i, v in enumerate(_list(doc["feature_importances_"], "feature_importances_"))]
    if len(importances) != n_features or min(importances, default=0) < 0 or not (
            sum(importances) == 0 or abs(sum(importances) - 1) <= 1e-9):
        _fail("feature_importances_", f"expected {n_features} non-negative shares summing to "
              "1 (or all 0)")
    classes = _classes(doc["classes_"]) if classifier else None
    tree = _tree(doc["tree"], classifier, n_features)
    if classifier and tree.numClasses > len(classes):
        _fail("tree.numClasses", f"{tree.numClasses} exceeds the {len(classes)} classes_")
    estimator.tree_ = tree
    estimator.n_features_in_ = n_features
    estimator.n_iter_ = n_iter
    if names is not None:
        estimator.feature_names_in_ = np.array(names, dtype=object)
    estimator.feature_importances_ = np.array(importances, dtype=np.float64)
    if classifier:
        estimator.classes_ = classes
        estimator.n_classes_ = len(classes)
    return estimator
