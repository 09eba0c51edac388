"""Node-by-node comparison of a binary QuenfordTree with a scikit-learn tree on the
training data.

The two builders may legitimately part ways only where two features give splits of exactly
equal quality (scikit-learn visits features in random order, the tree here takes the lowest
index). When both tied splits part the node's samples alike the comparison goes on below
them. Everywhere else the same samples must reach corresponding nodes, split on the same
feature at the same threshold, and the leaves must hold the same predictions.
"""

import numpy as np


def impurity_sum(kind, y, w):
    """Weight times impurity of one child, in double precision."""
    W = w.sum()
    if W <= 0:
        return 0.0
    if kind in ("gini", "entropy"):
        p = np.bincount(y, weights=w) / W
        if kind == "gini":
            return W * (1.0 - np.sum(p * p))
        p = p[p > 0]
        return W * -np.sum(p * np.log2(p))
    if kind == "squared_error":
        m = np.sum(w * y) / W
        return np.sum(w * (y - m) ** 2)
    order = np.argsort(y, kind="stable")
    cum = np.cumsum(w[order])
    median = y[order][np.searchsorted(cum, W / 2.0)]
    return np.sum(w * np.abs(y - median))


def split_quality(kind, x, threshold, y, w):
    left = x.astype(np.float64) <= threshold
    return impurity_sum(kind, y[left], w[left]) + impurity_sum(kind, y[~left], w[~left])


def _ours(tree, i):
    d = tree.node(i)
    if d["isLeaf"]:
        return None
    return d["routingFeatures"][0], d["thresholds"][0], d["children"]


def compare(tree, est, X, y, kind, w=None):
    """Returns (nodes matched, ties that part the samples differently, all ties); raises
    AssertionError on any other difference. Below a diverging tie the trees are not compared
    further."""
    X = np.asarray(X, dtype=np.float32)
    w = np.ones(len(y)) if w is None else np.asarray(w, dtype=np.float64)
    t = est.tree_
    ties = diverging = matched = 0
    pending = [(0, 0, np.arange(len(y)))]
    while pending:
        ours, theirs, rows = pending.pop()
        split = _ours(tree, ours)
        matched += 1
        their_leaf = t.children_left[theirs] == -1
        if split is None or their_leaf:
            assert split is None and their_leaf, (
                f"node {ours}/{theirs} ({len(rows)} samples): one side splits, the other not"
            )
            if kind in ("gini", "entropy"):
                assert tree.node(ours)["predictedClass"] == int(np.argmax(t.value[theirs, 0]))
            else:
                np.testing.assert_allclose(
                    tree.node(ours)["value"], t.value[theirs, 0, 0], rtol=1e-6, atol=1e-9
                )
            continue
        f, thr, children = split
        if f != t.feature[theirs] or thr != t.threshold[theirs]:
            mine = split_quality(kind, X[rows, f], thr, y[rows], w[rows])
            other = split_quality(
                kind, X[rows, t.feature[theirs]], t.threshold[theirs], y[rows], w[rows]
            )
            assert np.isclose(mine, other, rtol=1e-9, atol=1e-12), (
                f"node {ours}/{theirs} ({len(rows)} samples): feature {f} <= {thr} "
                f"(score {mine}) against feature {t.feature[theirs]} <= "
                f"{t.threshold[theirs]} (score {other})"
            )
            left = X[rows, f].astype(np.float64) <= thr
            their_left = X[rows, t.feature[theirs]].astype(np.float64) <= t.threshold[theirs]
            ties += 1
            # A tie between splits that part the samples the same way changes nothing below.
            if not np.array_equal(left, their_left):
                diverging += 1
                continue
        left = X[rows, f].astype(np.float64) <= thr
        pending.append((children[0], t.children_left[theirs], rows[left]))
        pending.append((children[1], t.children_right[theirs], rows[~left]))
    return matched, diverging, ties
