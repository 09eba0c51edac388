"""What every fitted tree of QuenfordTrees promises, read from Python, shared by the trees'
hostile-input table (test_hostile_trees.py) and the fuzz harness (tests/fuzz/tree_families.py)
so that both judge a tree the same way: its structure, read through node(i), is sound, and
apply, predict, predict_proba, export_text and a pickle round trip all follow it."""

import pickle

import numpy as np

import QuenfordTrees as Q

# Rows of a wider tree are not built: a restored state may claim any feature count.
MAX_PROBE_WIDTH = 256


def probe_rows(num_features, seed=11):
    """Rows of every kind for a tree of this width (NaN, infinities, zeros, halves, a ramp and
    random values); None when the width is too large to build."""
    if num_features > MAX_PROBE_WIDTH:
        return None
    special = [
        np.zeros(num_features),
        np.full(num_features, np.nan),
        np.full(num_features, np.inf),
        np.full(num_features, -np.inf),
        np.linspace(-3, 3, num_features),
        np.full(num_features, 0.5),
    ]
    random = np.random.default_rng(seed).normal(size=(25, num_features))
    if num_features:
        random[0, :] = np.nan
        random[1, 0] = np.inf
        random[2, -1] = -np.inf
    return np.vstack([np.array(special).reshape(len(special), num_features), random]).astype(
        np.float32
    )


def _reach_once(tree, nodes):
    """Asserts that every node is reached exactly once from the root, along child indices in
    range; returns the depth of the deepest node (the root's is 0)."""
    count = len(nodes)
    assert 0 <= tree.rootIndex < count, "rootIndex out of range"
    reached = [0] * count
    reached[tree.rootIndex] = 1
    stack = [(tree.rootIndex, 0)]
    deepest = 0
    while stack:
        index, depth = stack.pop()
        deepest = max(deepest, depth)
        for child in nodes[index]["children"]:
            assert 0 <= child < count, f"node {index} has a child out of range"
            reached[child] += 1
            assert reached[child] == 1, f"node {child} is reached more than once from the root"
            stack.append((child, depth + 1))
    assert reached == [1] * count, "a node is not reached from the root"
    return deepest


def _leaf_texts(tree, node):
    """The accepted renderings of a leaf's prediction."""
    if isinstance(tree, Q.ClassificationQuenfordTree):
        return {f"class: {node['predictedClass']}"}
    value = node["value"]
    if np.isnan(value):
        return {"value: nan", "value: -nan"}  # the C library prints a NaN's sign
    return {f"value: {value:.2f}"}


def _check_text(tree, nodes):
    """export_text, in scikit-learn's layout: depth first from the root, each internal node's
    partitions in order, a partition's line (naming the node's routing features) right before
    its child's subtree one level deeper, a leaf's line holding its prediction."""
    lines = tree.export_text().splitlines()
    expected = []
    stack = [(tree.rootIndex, 0, None)]  # (node, depth, None) or (node, depth, partition)
    while stack:
        index, depth, partition = stack.pop()
        node = nodes[index]
        prefix = "|   " * depth + "|--- "
        if partition is not None:
            names = ", ".join(f"feature_{f}" for f in node["routingFeatures"])
            expected.append((prefix, (names, "routing on " + names), None))
        elif node["isLeaf"]:
            expected.append((prefix, None, _leaf_texts(tree, node)))
        else:
            for p in reversed(range(len(node["children"]))):
                stack.append((node["children"][p], depth + 1, None))
                stack.append((index, depth, p))
    assert len(lines) == len(expected), (len(lines), len(expected))
    for line, (prefix, starts, leaf) in zip(lines, expected):
        assert line.startswith(prefix), (line, prefix)
        rest = line[len(prefix) :]
        if leaf is not None:
            assert rest in leaf, (line, leaf)
        else:
            assert rest.startswith(starts), (line, starts)


def _expected_proba(weights, num_classes):
    """A leaf's class weights over their sum, summed in order; uniform when the sum is not
    positive."""
    total = 0.0
    for w in weights:
        total += w
    if total > 0:
        return [w / total for w in weights]
    return [1.0 / num_classes] * num_classes


def check_valid(tree, X=None):
    """Asserts that a fitted tree is sound: every node reached once from the root, partitions,
    routing features and bins in range, the leaf and node counts right, export_text following
    the structure; on X (rows of the tree's width; probe rows by default) apply reaches leaves,
    predict and predict_proba are the leaves' own, and a pickle round trip gives the same tree."""
    assert tree.fitted
    count = tree.numNodes
    nodes = [tree.node(i) for i in range(count)]
    deepest = _reach_once(tree, nodes)
    classification = isinstance(tree, Q.ClassificationQuenfordTree)
    for node in nodes:
        if node["isLeaf"]:
            assert node["children"] == []
            if classification:
                assert len(node["classWeights"]) == tree.numClasses
                assert node["predictedClass"] < tree.numClasses
            continue
        k = len(node["children"])
        assert k >= 1 and node["numPartitions"] == k
        assert node["routingFeatures"] and all(
            0 <= f < tree.numFeatures for f in node["routingFeatures"]
        )
        assert node["binToPartition"] and all(0 <= p < k for p in node["binToPartition"])
        if node["thresholds"] is not None:
            assert len(node["binToPartition"]) == len(node["thresholds"]) + 1
    assert tree.numLeaves == sum(node["isLeaf"] for node in nodes) and tree.depth == deepest
    _check_text(tree, nodes)

    clone = pickle.loads(pickle.dumps(tree))
    assert pickle.dumps(clone) == pickle.dumps(tree), "a pickle round trip changed the tree"
    if X is None:
        X = probe_rows(tree.numFeatures)
        if X is None:
            return
    leaves = tree.apply(X)
    assert leaves.dtype == np.uint64 and leaves.shape == (X.shape[0],)
    assert all(nodes[int(leaf)]["isLeaf"] for leaf in leaves), "apply gave an internal node"
    predictions = tree.predict(X)
    if classification:
        np.testing.assert_array_equal(
            predictions, [nodes[int(leaf)]["predictedClass"] for leaf in leaves]
        )
        proba = tree.predict_proba(X)
        assert proba.shape == (X.shape[0], tree.numClasses)
        np.testing.assert_array_equal(
            proba,
            np.array(
                [
                    _expected_proba(nodes[int(leaf)]["classWeights"], tree.numClasses)
                    for leaf in leaves
                ]
            ).reshape(proba.shape),
        )
    else:
        np.testing.assert_array_equal(predictions, [nodes[int(leaf)]["value"] for leaf in leaves])
    np.testing.assert_array_equal(clone.apply(X), leaves)
    np.testing.assert_array_equal(clone.predict(X), predictions)
