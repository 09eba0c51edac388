"""The trees' private inspection entries: _node_losses and _feature_importances against a NumPy
brute force (bit for bit: the C++ adds in NumPy's order), _structure against node(i), apply and
export_text, and hostile arguments to all three."""

import copy

import numpy as np
import pytest
from threadpoolctl import threadpool_limits

import QuenfordTrees as Q
from Pellworth import Pellworth

# ----------------------------------------------------------------------------------------
# The NumPy brute force: a node's rows are its children's, one child after another.


def _gini(y, w, n_classes):
    totals = np.bincount(y, weights=w, minlength=n_classes)
    weight = totals.sum()
    return weight - np.dot(totals, totals) / weight if weight > 0 else 0.0


def _entropy(y, w, n_classes):
    totals = np.bincount(y, weights=w, minlength=n_classes)
    weight = totals.sum()
    totals = totals[totals > 0]
    return -np.dot(totals, np.log2(totals / weight)) if weight > 0 else 0.0


def _squared(y, w, n_classes):
    weight = w.sum()
    if not weight > 0:
        return 0.0
    mean = np.dot(w, y) / weight
    return np.dot(w, (y - mean) ** 2)


def _absolute(y, w, n_classes):
    weight = w.sum()
    if not weight > 0:
        return 0.0
    order = np.argsort(y, kind="stable")
    cumulative = np.cumsum(w[order])
    median = y[order][np.searchsorted(cumulative, cumulative[-1] / 2)]
    return np.dot(w, np.abs(y - median))


LOSS = {"gini": _gini, "entropy": _entropy, "squared_error": _squared, "absolute_error": _absolute}


def _preorder(nodes, root):
    order, stack = [], [root]
    while stack:
        n = stack.pop()
        order.append(n)
        stack.extend(reversed(nodes[n]["children"]))
    return order


def brute_force(tree, X, y, w, n_classes):
    """(losses per node, importances) computed with NumPy from the rows each node receives."""
    nodes = [tree.node(i) for i in range(tree.numNodes)]
    leaves = np.asarray(tree.apply(X), dtype=np.int64)
    y = np.asarray(y)
    w = np.ones(len(y)) if w is None else np.asarray(w, dtype=np.float64)
    rows, losses = {}, np.zeros(tree.numNodes)
    importances = np.zeros(tree.numFeatures)
    for n in reversed(_preorder(nodes, tree.rootIndex)):
        node = nodes[n]
        if node["isLeaf"]:
            rows[n] = np.flatnonzero(leaves == n)
        else:
            rows[n] = np.concatenate([rows[c] for c in node["children"]])
        losses[n] = LOSS[tree.criterion](y[rows[n]], w[rows[n]], n_classes)
        if not node["isLeaf"]:
            decrease = max(losses[n] - sum(losses[c] for c in node["children"]), 0.0)
            for f in node["routingFeatures"]:
                importances[f] += decrease / len(node["routingFeatures"])
    total = importances.sum()
    return losses, (importances / total if total > 0 else importances)


# ----------------------------------------------------------------------------------------
# Trees


def data(classification, n, d, seed, k=3):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, d)).astype(np.float32)
    X[rng.random(size=(n, d)) < 0.03] = np.nan
    signal = X[:, 0] - 0.7 * np.nan_to_num(X[:, 1]) ** 2 + 0.3 * rng.normal(size=n)
    signal = np.nan_to_num(signal)
    if classification:
        y = np.digitize(signal, np.quantile(signal, np.linspace(0, 1, k + 1)[1:-1]))
        return X, y.astype(np.uint64)
    return X, (3 * signal + rng.normal(size=n)).astype(np.float32)


def weights(n, kind, seed):
    rng = np.random.default_rng(seed + 7)
    if kind == "none":
        return None
    if kind == "uniform":
        return rng.uniform(0.1, 5.0, size=n).astype(np.float32)
    w = rng.uniform(0.1, 5.0, size=n).astype(np.float32)  # some rows weigh nothing
    w[rng.random(n) < 0.2] = 0.0
    return w


def make_tree(criterion, how, X, y, w, seed):
    classification = criterion in ("gini", "entropy")
    cls = Q.ClassificationQuenfordTree if classification else Q.RegressionQuenfordTree
    if how == "imported":
        from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

        Xs = np.nan_to_num(X)
        peer = (DecisionTreeClassifier if classification else DecisionTreeRegressor)(
            criterion=criterion, max_depth=4, random_state=seed
        )
        peer.fit(Xs, y.astype(np.int64) if classification else y, sample_weight=w)
        return cls.from_sklearn(peer)
    branches = 3 if how == "multiway" else 2
    tree = cls(criterion, maxDepth=4, maxBranches=branches, minLeafSize=2)
    if w is not None:  # grown on the rows that weigh something, as the layer grows them
        X, y, w = X[w > 0], y[w > 0], w[w > 0]
    if how == "refined":
        half = len(y) // 2
        tree.fit(X[:half], y[:half], sample_weight=None if w is None else w[:half])
        Pellworth(tree, X.copy(), y, sample_weight=w, n_runs=5, lambda_=0.01)
        return tree
    return tree.fit(X, y, sample_weight=w)


def same_bits(a, b):
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    return a.shape == b.shape and a.tobytes() == b.tobytes()


@pytest.mark.parametrize("how", ["grown", "multiway", "refined", "imported"])
@pytest.mark.parametrize("weight_kind", ["none", "uniform", "zeros"])
@pytest.mark.parametrize("criterion", ["gini", "entropy", "squared_error", "absolute_error"])
def test_losses_and_importances_match_numpy_bit_for_bit(criterion, weight_kind, how):
    classification = criterion in ("gini", "entropy")
    for seed in range(3):
        X, y = data(classification, 150 + 50 * seed, 4, seed)
        w = weights(len(y), weight_kind, seed)
        tree = make_tree(criterion, how, X, y, w, seed)
        n_classes = 3 if classification else 0
        labels = y.astype(np.int64) if classification else y.astype(np.float64)
        losses, importances = brute_force(tree, X, labels, w, n_classes)
        extra = {"n_classes": n_classes} if classification else {}
        assert same_bits(tree._node_losses(X, y, sample_weight=w, **extra), losses)
        assert same_bits(tree._feature_importances(X, y, sample_weight=w, **extra), importances)


@pytest.mark.parametrize("n_classes", [None, 3, 9, 17])
@pytest.mark.parametrize("criterion", ["gini", "entropy"])
def test_class_totals_have_n_classes_entries(criterion, n_classes):
    # NumPy sums 8 or more totals pairwise and dots 16 or more in blocks: the count matters.
    X, y = data(True, 200, 3, 5)
    tree = Q.ClassificationQuenfordTree(criterion, maxDepth=3).fit(X, y)
    w = weights(len(y), "uniform", 5)
    losses, importances = brute_force(
        tree, X, y.astype(np.int64), w, tree.numClasses if n_classes is None else n_classes
    )
    assert same_bits(tree._node_losses(X, y, w, n_classes), losses)
    assert same_bits(tree._feature_importances(X, y, w, n_classes), importances)


@pytest.mark.parametrize("criterion", ["squared_error", "absolute_error", "gini"])
def test_nodes_of_more_than_ten_thousand_rows_match_one_blas_thread(criterion):
    # NumPy's dot of more than 10000 entries is split among the BLAS threads; one thread adds
    # in the order the C++ does.
    classification = criterion == "gini"
    X, y = data(classification, 25000, 3, 11)
    w = weights(len(y), "uniform", 11)
    tree = make_tree(criterion, "grown", X, y, w, 11)
    with threadpool_limits(1):
        losses, importances = brute_force(
            tree, X, y.astype(np.int64) if classification else y.astype(np.float64), w, 3
        )
    assert same_bits(tree._node_losses(X, y, w), losses)
    assert same_bits(tree._feature_importances(X, y, w), importances)


@pytest.mark.parametrize("criterion", ["gini", "entropy", "squared_error", "absolute_error"])
def test_a_single_leaf_and_unreached_nodes_lose_nothing(criterion):
    classification = criterion in ("gini", "entropy")
    X, y = data(classification, 60, 2, 3)
    cls = Q.ClassificationQuenfordTree if classification else Q.RegressionQuenfordTree
    leaf = cls(criterion, minLeafSize=60).fit(X, y)
    assert leaf.numNodes == 1
    assert same_bits(leaf._feature_importances(X, y), np.zeros(2))
    assert leaf._node_losses(X, y).shape == (1,)
    tree = cls(criterion, maxDepth=3).fit(X, y)
    # Rows that all reach one leaf: every other node receives nothing.
    one = np.repeat(X[:1], 5, axis=0)
    losses = tree._node_losses(one, y[:5])
    reached = set(np.asarray(tree.apply(one)).tolist())
    assert len(reached) == 1
    path = _path_to(tree, reached.pop())
    assert len(path) > 1
    assert all(losses[i] == 0.0 for i in range(tree.numNodes) if i not in path)
    assert same_bits(tree._node_losses(X[:0], y[:0]), np.zeros(tree.numNodes))
    assert same_bits(tree._feature_importances(X[:0], y[:0]), np.zeros(2))


def _path_to(tree, leaf):
    parent = {}
    for i in range(tree.numNodes):
        for c in tree.node(i)["children"]:
            parent[c] = i
    path = {leaf}
    while leaf in parent:
        leaf = parent[leaf]
        path.add(leaf)
    return path


# ----------------------------------------------------------------------------------------
# _structure


def fitted_trees():
    out = []
    for criterion in ("gini", "entropy", "squared_error", "absolute_error"):
        classification = criterion in ("gini", "entropy")
        X, y = data(classification, 180, 3, 21)
        for how in ("grown", "multiway", "refined", "imported"):
            out.append((f"{criterion}-{how}", make_tree(criterion, how, X, y, None, 21), X))
    return out


TREES = fitted_trees()


def leaf_of(structure, row):
    """The leaf a row reaches when each node sends it along the branch holding its value."""
    nodes = structure["nodes"]
    n = structure["rootIndex"]
    while not nodes[n]["isLeaf"]:
        value = float(row[nodes[n]["routingFeatures"][0]])
        hits = [
            p
            for p, b in enumerate(nodes[n]["branches"])
            if (b["nonFinite"] and not np.isfinite(value))
            or (np.isfinite(value) and any(lo < value <= hi for lo, hi in b["intervals"]))
        ]
        assert len(hits) == 1, (n, value, nodes[n]["branches"])
        n = nodes[n]["children"][hits[0]]
    return n


def render(structure, leaf_text):
    """export_text's layout from the structure: partition lines from "conditions"."""
    nodes, out = structure["nodes"], []
    stack = [(structure["rootIndex"], 0)]
    while stack:
        n, depth = stack.pop()
        if isinstance(n, str):
            out.append(n)
            continue
        node = nodes[n]
        if node["isLeaf"]:
            out.append("|   " * depth + "|--- " + leaf_text(node) + "\n")
            continue
        for p in reversed(range(len(node["children"]))):
            stack.append((node["children"][p], depth + 1))
            stack.append(("|   " * depth + "|--- " + node["conditions"][p] + "\n", None))
    return "".join(out)


@pytest.mark.parametrize("name,tree,X", TREES, ids=[t[0] for t in TREES])
def test_structure_agrees_with_node_apply_and_export_text(name, tree, X):
    structure = tree._structure()
    assert structure["rootIndex"] == tree.rootIndex
    assert len(structure["nodes"]) == tree.numNodes
    for i, node in enumerate(structure["nodes"]):
        described = tree.node(i)
        assert {k: node[k] for k in described} == described
        assert set(node) == set(described) | {"conditions", "branches"}
        if node["isLeaf"]:
            assert node["conditions"] == [] and node["branches"] is None
        else:
            assert len(node["conditions"]) == len(node["branches"]) == len(node["children"])
    applied = np.asarray(tree.apply(X))
    assert [leaf_of(structure, row) for row in X] == applied.tolist()
    for names, decimals in (([], 2), (["a", "b b", "c, d"], 0), ([], 5)):
        shown = tree._structure(names, decimals)
        if isinstance(tree, Q.ClassificationQuenfordTree):
            text = render(shown, lambda node: f"class: {node['predictedClass']}")
        else:
            text = render(shown, lambda node, d=decimals: f"value: {node['value']:.{d}f}")
        assert text == tree.export_text(names, decimals)


def test_structure_of_a_copy_and_of_a_pickle_are_the_same():
    import pickle

    _, tree, _ = TREES[0]
    assert pickle.loads(pickle.dumps(tree))._structure() == tree._structure()
    assert copy.deepcopy(tree)._structure() == tree._structure()


# ----------------------------------------------------------------------------------------
# Hostile arguments: clear errors, the tree unchanged.

CLASSIFIER = make_tree("gini", "grown", *data(True, 120, 3, 31), None, 31)
REGRESSOR = make_tree("squared_error", "grown", *data(False, 120, 3, 31), None, 31)
XC, YC = data(True, 120, 3, 31)
XR, YR = data(False, 120, 3, 31)

HOSTILE = [
    ("X 1-D", lambda X, y: (X[:, 0], y), ValueError, "2D array"),
    ("X too narrow", lambda X, y: (X[:, :2], y), ValueError, "features, but the tree was fitted"),
    ("X strings", lambda X, y: (np.full(X.shape, "a"), y), (ValueError, TypeError), None),
    ("y short", lambda X, y: (X, y[:-1]), ValueError, "one entry per row"),
    ("y 2-D", lambda X, y: (X, y[:, None]), ValueError, "1D"),
    ("weights short", lambda X, y: (X, y, np.ones(len(y) - 1)), ValueError, "one weight per row"),
    ("weights 2-D", lambda X, y: (X, y, np.ones((len(y), 1))), ValueError, "one-dimensional"),
    ("weights negative", lambda X, y: (X, y, -np.ones(len(y))), ValueError, "non-negative"),
    ("weights NaN", lambda X, y: (X, y, np.full(len(y), np.nan)), ValueError, "finite"),
    ("weights text", lambda X, y: (X, y, "w"), (ValueError, TypeError), None),
]


@pytest.mark.parametrize("entry", ["_node_losses", "_feature_importances"])
@pytest.mark.parametrize("kind", ["classifier", "regressor"])
@pytest.mark.parametrize("name,make,error,message", HOSTILE, ids=[h[0] for h in HOSTILE])
def test_hostile_arguments_to_the_loss_entries(kind, entry, name, make, error, message):
    import pickle

    tree, X, y = (CLASSIFIER, XC, YC) if kind == "classifier" else (REGRESSOR, XR, YR)
    before = pickle.dumps(tree)
    with pytest.raises(error, match=message):
        getattr(tree, entry)(*make(X, y))
    assert pickle.dumps(tree) == before


@pytest.mark.parametrize("entry", ["_node_losses", "_feature_importances"])
def test_labels_beyond_n_classes_are_refused(entry):
    bad = YC.copy()
    bad[4] = 3
    with pytest.raises(ValueError, match=r"class label 3 of sample 4 must be < n_classes \(3\)"):
        getattr(CLASSIFIER, entry)(XC, bad)
    with pytest.raises(ValueError, match=r"must be < n_classes \(2\)"):
        getattr(CLASSIFIER, entry)(XC, YC, None, 2)
    with pytest.raises(ValueError, match="class labels must be >= 0"):
        getattr(CLASSIFIER, entry)(XC, YC.astype(np.int64) - 1)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        getattr(CLASSIFIER, entry)(XC, YC, None, -1)


@pytest.mark.parametrize("cls", [Q.ClassificationQuenfordTree, Q.RegressionQuenfordTree])
@pytest.mark.parametrize(
    "call",
    [
        lambda t, X, y: t._node_losses(X, y),
        lambda t, X, y: t._feature_importances(X, y),
        lambda t, X, y: t._structure(),
    ],
    ids=["_node_losses", "_feature_importances", "_structure"],
)
def test_unfitted_and_uninitialised_trees_are_refused(cls, call):
    X, y = (XC, YC) if cls is Q.ClassificationQuenfordTree else (XR, YR)
    with pytest.raises(RuntimeError, match="is not fitted yet"):
        call(cls(), X, y)
    with pytest.raises(TypeError, match="was never initialised"):
        call(cls.__new__(cls), X, y)


@pytest.mark.parametrize(
    "names,decimals,error,message",
    [
        (["a"], 2, ValueError, "one name per feature"),
        ([], -1, ValueError, r"decimals must be in 0\.\.17"),
        ([], 18, ValueError, r"decimals must be in 0\.\.17"),
        ("abc", 2, TypeError, "incompatible function arguments"),
    ],
)
def test_hostile_arguments_to_structure(names, decimals, error, message):
    with pytest.raises(error, match=message):
        CLASSIFIER._structure(names, decimals)
