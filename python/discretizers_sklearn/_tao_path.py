"""The TAO estimators' regularization path: refined trees for increasing `alpha`, each refined
from the tree of the alpha before it (a warm start), and the automatic grid of alphas.

The objective the refinement lowers, per unit of training weight W, is
    loss / W + alpha * (number of non-constant routings),
where loss is the misclassified weight (classifier) or the weighted squared or absolute error
(regressor) of the leaves' predictions. The grid is the weakest-link sequence of the tree
refined at alpha 0, under that same objective: pruning that tree (without refining it) changes
only at these alphas, the last one pruning it to a single leaf.

Warm starts: the tree at alphas[k] is a copy of the tree at alphas[k - 1] refined at
alphas[k] with the estimator's sweep budget. The first tree is the estimator's own fit at
alphas[0] (its several starts included), so it equals a cold fit there; a tree that the
refinement leaves unchanged at the next alpha is that alpha's tree too. Each step never raises
the objective at its alpha, but the number of leaves need not fall at every step: with the
other routings changed, a routing made constant at a smaller alpha can pay its charge again.
"""

import copy

import numpy as np
from sklearn.base import clone
from sklearn.utils import Bunch

from . import _dask


def _reachable(nodes, root):
    """(routings, leaves): the reachable internal nodes that route to two or more children and
    the reachable leaves, following from each node only the children its routing can send
    rows to (every bin, the one of missing values included)."""
    routings, leaves, stack = [], [], [root]
    while stack:
        n = stack.pop()
        node = nodes[n]
        if node["isLeaf"]:
            leaves.append(n)
            continue
        parts = sorted(set(node["binToPartition"]))
        if len(parts) > 1:
            routings.append(n)
        stack.extend(node["children"][p] for p in reversed(parts))
    return routings, leaves


def _non_constant(nodes):
    """Internal nodes, reachable or not, whose routing is not constant: what the refinement
    charges alpha for (it never revisits a node no row reaches, so such a node keeps its
    routing and its charge)."""
    return sum(1 for n in nodes if not n["isLeaf"] and len(set(n["binToPartition"])) > 1)


def _weighted_loss(tree, X, y, w, classifier, criterion):
    w64 = w.astype(np.float64)
    predicted = np.asarray(tree.predict(X))
    if classifier:
        return float(np.dot(w64, predicted.astype(np.int64) != y.astype(np.int64)))
    diff = predicted.astype(np.float64) - y.astype(np.float64)
    return float(np.dot(w64, diff * diff if criterion == "squared_error" else np.abs(diff)))


def _node_losses(tree, nodes, X, y, w, classifier, n_classes):
    """Per node, the loss of the best constant prediction of the rows reaching it: the
    misclassified weight (the tree module computes impurities, not this), or the weighted
    squared or absolute error about the weighted mean or median (the tree module's)."""
    if not classifier:
        return np.asarray(tree._node_losses(X, y, w), dtype=np.float64)
    leaves = np.asarray(tree.apply(X), dtype=np.int64)
    totals = np.bincount(
        leaves * n_classes + y.astype(np.int64),
        weights=w.astype(np.float64),
        minlength=len(nodes) * n_classes,
    ).reshape(len(nodes), n_classes)
    # Children before parents: each node's totals are its children's.
    order, stack = [], [tree.rootIndex]
    while stack:
        n = stack.pop()
        order.append(n)
        stack.extend(nodes[n]["children"])
    for n in reversed(order):
        if not nodes[n]["isLeaf"]:
            totals[n] = totals[nodes[n]["children"]].sum(axis=0)
    return totals.sum(axis=1) - totals.max(axis=1)


def weakest_links(tree, X, y, w, classifier, n_classes=0):
    """The alphas (per unit weight, increasing, from 0) at which pruning `tree` by the
    objective changes, down to a single leaf: cost-complexity pruning with the refinement's
    loss and its charge per non-constant routing (for binary trees, per leaf beyond the
    first). Constant routings pass their rows through; unreachable nodes do not count."""
    nodes = tree._structure([], 2)["nodes"]
    losses = _node_losses(tree, nodes, X, y, w, classifier, n_classes)
    total = float(w.astype(np.float64).sum())
    if not total > 0:
        return np.zeros(1)

    def effective(n):
        # The node a pass-through chain ends at.
        while not nodes[n]["isLeaf"] and len(set(nodes[n]["binToPartition"])) == 1:
            n = nodes[n]["children"][nodes[n]["binToPartition"][0]]
        return n

    def below(n):
        return [effective(nodes[n]["children"][p]) for p in sorted(set(nodes[n]["binToPartition"]))]

    root = effective(tree.rootIndex)
    active = set(_reachable(nodes, tree.rootIndex)[0])
    alphas = [0.0]
    while root in active:
        # Per active routing: the loss of its current leaves and its number of routings.
        leaf_loss, count, links = {}, {}, []
        order, stack = [], [root]
        while stack:
            n = stack.pop()
            order.append(n)
            if n in active:
                stack.extend(below(n))
        for n in reversed(order):
            if n not in active:
                continue
            kids = below(n)
            leaf_loss[n] = sum(leaf_loss.get(c, losses[c]) for c in kids)
            count[n] = 1 + sum(count.get(c, 0) for c in kids)
            # A finer partition never loses more; rounding may say otherwise by a hair.
            links.append((max(losses[n] - leaf_loss[n], 0.0) / count[n], n))
        weakest = min(g for g, _ in links)
        alphas.append(max(alphas[-1], weakest / total))
        for g, n in links:
            if g == weakest:
                active.discard(n)
    return np.unique(np.asarray(alphas))


def geometric_grid(links, n_points):
    """n_points alphas: 0, then n_points - 1 geometrically spaced from the smallest positive
    weakest-link alpha to the largest (fewer when the tree has no positive one)."""
    positive = links[links > 0]
    if n_points == 1 or len(positive) == 0:
        return np.zeros(1)
    if n_points == 2 or positive[0] == positive[-1]:
        return np.array([0.0, positive[-1]])
    return np.concatenate(([0.0], np.geomspace(positive[0], positive[-1], n_points - 1)))


def checked_alphas(alphas):
    """A given list of alphas, sorted, without repeats; ValueError unless finite and >= 0."""
    values = np.asarray(alphas, dtype=np.float64).ravel()
    if len(values) == 0 or not np.all(np.isfinite(values)) or np.any(values < 0):
        raise ValueError(f"alphas must be finite numbers >= 0, at least one; got {alphas!r}")
    return np.unique(values)


class _Recorder:
    """The estimator's refinement step, replaced by the whole path: called by `_fit` with the
    initial tree and the rows as the refinement sees them."""

    def __init__(self, estimator, alphas):
        self.estimator, self.alphas = estimator, alphas

    def __call__(self, tree, X32, y_fit, w, weighted, n_given):
        from ._tao import _refine

        est = self.estimator
        classifier = est._classifier
        n_classes = getattr(est, "n_classes_", 0)
        alphas = self.alphas
        if not isinstance(alphas, np.ndarray):  # None or a number of points: from alpha 0
            est.alpha = 0.0
        else:
            est.alpha = float(alphas[0])
        first, sweeps = est._refined(tree, X32, y_fit, w, weighted, n_given)
        if not isinstance(alphas, np.ndarray):
            links = weakest_links(first, X32, y_fit, w, classifier, n_classes)
            alphas = links if alphas is None else geometric_grid(links, int(alphas))
        trees, n_iter = [first], [sweeps]
        budget = int(est.max_iter)
        for alpha in alphas[1:]:
            tree = copy.deepcopy(trees[-1])
            n_iter.append(_refine(tree, X32, y_fit, w, budget, float(alpha)))
            trees.append(tree)
        self.alphas, self.trees, self.n_iter = alphas, trees, n_iter
        self.pieces = [_pieces(t, X32, y_fit, w, classifier) for t in trees]
        return first, sweeps


def _pieces(tree, X, y, w, classifier):
    """(loss per unit weight, non-constant routings, reachable leaves) of a refined tree."""
    nodes = tree._structure([], 2)["nodes"]
    total = float(w.astype(np.float64).sum())
    loss = _weighted_loss(tree, X, y, w, classifier, tree.criterion)
    return (
        loss / total if total > 0 else 0.0,
        _non_constant(nodes),
        len(_reachable(nodes, tree.rootIndex)[1]),
    )


def fit_path(estimator, X, y, sample_weight=None, alphas=None):
    """(fitted estimator, recorder): a clone of `estimator` fitted at the path's first alpha,
    and the path (recorder.alphas, .trees, .n_iter, .pieces). `alphas`: None (the weakest-link
    grid), an int (that many points, see geometric_grid) or the alphas themselves."""
    if _dask.is_dask_collection(X) or _dask.is_dask_collection(y):
        raise TypeError(
            "the alpha path and its cross-validation take in-memory data: compute the Dask "
            "collections first (the refinement needs all the rows together anyway)"
        )
    if alphas is not None and not isinstance(alphas, (int, np.integer)):
        alphas = checked_alphas(alphas)
    est = clone(estimator)
    est._validate_params()
    recorder = _Recorder(est, alphas)
    est._fit(X, y, sample_weight, refine=recorder)
    est.alpha = float(recorder.alphas[0])
    return est, recorder


def path_bunch(recorder):
    losses = np.array([p[0] for p in recorder.pieces], dtype=np.float64)
    routings = np.array([p[1] for p in recorder.pieces], dtype=np.int64)
    alphas = np.asarray(recorder.alphas, dtype=np.float64)
    return Bunch(
        alphas=alphas,
        losses=losses,
        n_routings=routings,
        objectives=losses + alphas * routings,
        n_leaves=np.array([p[2] for p in recorder.pieces], dtype=np.int64),
        n_iter=np.array(recorder.n_iter, dtype=np.int64),
    )
