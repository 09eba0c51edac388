"""TAOTreeClassifier and TAOTreeRegressor: a QuenfordTrees tree (grown by the tree module or
imported from a scikit-learn tree) refined in place by Pellworth.

On a Dask collection, fit gathers every row on one worker and fits there (the refinement needs
all the rows of a node together); the predictions and apply are lazy Dask arrays."""

import contextlib
import copy
import numbers

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin, _fit_context
from sklearn.utils._param_validation import HasMethods, Interval, RealNotInt, StrOptions
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import _check_sample_weight, _check_y, check_is_fitted, validate_data

from . import _checks, _dask, _tao_categories, _tao_json, _tao_starts
from ._columns import first_unusable_dtype
from ._settings import CLASSIFICATION_CRITERIA, REGRESSION_CRITERIA, UINT64_MAX, min_leaf
from ._state import installs_fit, reads_fit
from ._weights import (
    float32_targets,
    positive_range,
    positive_rows,
    trained_weights,
    weight_exponent,
)


def _check_dtypes(estimator, X):
    """Refuses a column of datetimes, durations or complex numbers by name, before the cast
    to float32 turns it into an unnamed error or into numbers of an unstated unit."""
    found = first_unusable_dtype(X)
    if found is not None:
        name, note = found
        raise TypeError(
            f"column {name!r} holds {note}: {type(estimator).__name__} takes "
            f"numbers only; convert it first (a datetime, for example, to days "
            f"since a date)"
        )


def _writeable_float32(X):
    # Pellworth reads a writeable C-contiguous float32 array in place and refuses read-only ones.
    return np.array(X, dtype=np.float32, order="C", copy=True)


def _tree_nodes(tree, feature_names=(), decimals=2):
    """The tree's nodes as plain data, by index: what `node(i)` describes, and per partition
    of an internal node the values it receives and its `export_text` condition (written with
    these names and decimals)."""
    return tree._structure(list(feature_names), int(decimals))["nodes"]


def _preorder(nodes, root):
    """Reachable node indices, every parent before its children."""
    order, stack = [], [root]
    while stack:
        n = stack.pop()
        order.append(n)
        stack.extend(reversed(nodes[n]["children"]))
    return order


def _render(nodes, root, leaf_text):
    """The tree module's `export_text` layout: per internal node one line per partition (its
    condition), each followed by the lines of that child's subtree, and one line per leaf
    (`leaf_text(node)`), indented by depth."""
    lines, stack = [], [(root, 0)]
    while stack:
        item, depth = stack.pop()
        indent = "|   " * depth + "|--- "
        if isinstance(item, str):
            lines.append(indent + item + "\n")
            continue
        node = nodes[item]
        if node["isLeaf"]:
            lines.append(indent + leaf_text(node) + "\n")
            continue
        for child, condition in reversed(list(zip(node["children"], node["conditions"]))):
            stack.extend([(child, depth + 1), (condition, depth)])
    return "".join(lines)


@contextlib.contextmanager
def _leaf_weights_checked():
    """The trees add float32 weights by prefix sums, so a leaf of rows whose weights vanish
    beside those of the rows before them (below about 2**-24 of their sum) weighs 0 there and
    is refused by the tree module: said in terms of the weights given to fit."""
    from QuenfordTrees import _ZeroWeightPartitionError

    try:
        yield
    except _ZeroWeightPartitionError as error:
        raise ValueError(
            "sample_weight spans too wide a range for the float32 sums the trees "
            "are grown with: a leaf holds only rows whose weights vanish beside the "
            "others' (below about 2**-24 of their sum); raise those weights, drop "
            "those rows or raise min_samples_leaf"
        ) from error


def _refine(tree, X, y, w, budget, alpha):
    """Pellworth's refinement with a budget of `budget` sweeps, in one call; returns the
    number of sweeps the budget counts as run, from the refinement's own summary: those up to
    and including the first that leaves the tree as it found it (every later one would too),
    or the whole budget when the budget is spent or the trees come back in a cycle (the rest
    of the budget is then run modulo the cycle's period). No budget, no call."""
    if budget == 0:
        return 0
    from Pellworth import _refine as refine

    return refine(tree, X, y, sample_weight=w, n_runs=budget, lambda_=alpha)["sweeps_counted"]


class _TAOTree(BaseEstimator):
    """Shared fit, apply and inspection of the two TAO estimators."""

    _parameter_constraints = {
        "max_depth": [Interval(numbers.Integral, 1, UINT64_MAX, closed="both"), None],
        "min_samples_leaf": [
            Interval(numbers.Integral, 1, UINT64_MAX, closed="both"),
            Interval(RealNotInt, 0.0, 1.0, closed="neither"),
        ],
        "min_gain_split": [Interval(numbers.Real, 0.0, None, closed="left")],
        "max_leaf_nodes": [Interval(numbers.Integral, 2, UINT64_MAX, closed="both"), None],
        "max_branches": [Interval(numbers.Integral, 2, UINT64_MAX, closed="both")],
        "max_iter": [Interval(numbers.Integral, 0, UINT64_MAX, closed="both")],
        "alpha": [Interval(numbers.Real, 0.0, None, closed="left")],
        "init_tree": [HasMethods(["fit", "predict"]), None],
        "n_init": [Interval(numbers.Integral, 1, None, closed="left")],
        "init": [StrOptions({"mixed", *_tao_starts.INIT_KINDS}), list],
        "random_state": ["random_state"],
        "n_jobs": [
            Interval(numbers.Integral, 1, None, closed="left"),
            Interval(numbers.Integral, None, -1, closed="right"),
            None,
        ],
        "categorical_features": [StrOptions({"auto"}), list, tuple, np.ndarray, None],
        "handle_unknown": [StrOptions({"missing", "error"})],
    }

    def __init__(
        self,
        *,
        criterion,
        max_depth=5,
        min_samples_leaf=1,
        min_gain_split=0.0,
        max_leaf_nodes=None,
        max_branches=2,
        max_iter=10,
        alpha=0.0,
        init_tree=None,
        n_init=1,
        init="mixed",
        random_state=None,
        n_jobs=None,
        categorical_features="auto",
        handle_unknown="missing",
    ):
        self.criterion = criterion
        self.max_depth = max_depth
        self.min_samples_leaf = min_samples_leaf
        self.min_gain_split = min_gain_split
        self.max_leaf_nodes = max_leaf_nodes
        self.max_branches = max_branches
        self.max_iter = max_iter
        self.alpha = alpha
        self.init_tree = init_tree
        self.n_init = n_init
        self.init = init
        self.random_state = random_state
        self.n_jobs = n_jobs
        self.categorical_features = categorical_features
        self.handle_unknown = handle_unknown

    def __setstate__(self, state):
        # Pickles of estimators from before several starts lack those parameters: the
        # defaults, the single start they were fitted with.
        if isinstance(state, dict):
            for name, default in _tao_starts.SINGLE_START.items():
                state.setdefault(name, default)
            # Nor did they take categories: every column was numeric.
            state.setdefault("categorical_features", "auto")
            state.setdefault("handle_unknown", "missing")
            if "tree_" in state and "categories_" not in state:
                state["categories_"] = [None] * int(state["n_features_in_"])
        super().__setstate__(state)

    def _grown_tree(self, X, y_fit, w, n_rows):
        """The tree module's tree with the estimator's settings; n_rows sets the leaf size of
        a fractional min_samples_leaf."""
        import QuenfordTrees as Q

        kind = Q.ClassificationQuenfordTree if self._classifier else Q.RegressionQuenfordTree
        leaf = min_leaf(self.min_samples_leaf, n_rows)
        return kind(
            self.criterion,
            maxDepth=0 if self.max_depth is None else int(self.max_depth),
            minLeafSize=leaf,
            minGainSplit=float(self.min_gain_split),
            maxLeafNodes=0 if self.max_leaf_nodes is None else int(self.max_leaf_nodes),
            maxBranches=int(self.max_branches),
        ).fit(X, y_fit, sample_weight=w)

    def _initial_tree(self, X, y_fit, w, n_rows):
        """The tree to refine: grown by the tree module, or imported from `init_tree` (fitted
        here on the same data when it is not fitted yet)."""
        import QuenfordTrees as Q

        kind = Q.ClassificationQuenfordTree if self._classifier else Q.RegressionQuenfordTree
        if self.init_tree is None:
            return self._grown_tree(X, y_fit, w, n_rows)
        peer = self.init_tree
        if not hasattr(peer, "tree_"):
            peer = copy.deepcopy(peer).fit(X, y_fit, sample_weight=w)
        elif self._classifier:
            # A fitted classifier: the tree module needs classes 0..k-1.
            peer = copy.deepcopy(peer)
            peer.classes_ = np.arange(len(peer.classes_))
        return kind.from_sklearn(peer)

    def _fit(self, X, y, sample_weight):
        if _dask.is_dask_collection(X):
            return _dask.fit_tao(self, X, y, sample_weight)
        table = _tao_categories.read_fit(self, X, y)
        if table is None:
            X, y = validate_data(
                self,
                X,
                y,
                dtype=np.float32,
                ensure_all_finite=False,
                y_numeric=not self._classifier,
            )
            shape = X
        else:
            if self.init_tree is not None and hasattr(self.init_tree, "tree_"):
                names = [str(n) for n in _tao_categories.column_names(self)]
                raise ValueError(
                    f"init_tree is fitted, but its tree cannot know the codes given to the "
                    f"categories of column(s) {', '.join(repr(names[j]) for j in table[1])}: "
                    f"pass an unfitted tree (it is fitted here on the codes) or no init_tree"
                )
            y = _check_y(y, y_numeric=not self._classifier, estimator=self)
            _checks.check_lengths(table[0].n_samples, y)
            shape = np.empty((table[0].n_samples, 0))
        if self._classifier:
            check_classification_targets(y)
            fitted_peer = self.init_tree is not None and hasattr(self.init_tree, "tree_")
            if fitted_peer:
                self.classes_ = np.asarray(self.init_tree.classes_)
                y_fit = np.searchsorted(self.classes_, y)
                if np.any(y_fit >= len(self.classes_)) or np.any(
                    self.classes_[np.minimum(y_fit, len(self.classes_) - 1)] != y
                ):
                    raise ValueError("y holds labels that the fitted init_tree does not know")
            else:
                self.classes_, y_fit = np.unique(y, return_inverse=True)
            y_fit = y_fit.astype(np.uint64)
            self.n_classes_ = len(self.classes_)
        else:
            y_fit = float32_targets(y)
        w = _check_sample_weight(sample_weight, shape, dtype=np.float64, ensure_non_negative=True)
        w = trained_weights(w, weight_exponent(*positive_range(w))).astype(np.float32)
        n_given = len(shape)  # the fraction rule of min_samples_leaf counts every row given
        rows = positive_rows(w)
        if rows is not None:
            y_fit, w = y_fit[rows], w[rows]
        if table is None:
            X32 = _writeable_float32(X if rows is None else X[rows])
            categories = [None] * self.n_features_in_
        else:
            X32, categories = _tao_categories.fit_encode(
                table, y_fit, w, rows, self._classifier, getattr(self, "n_classes_", 0)
            )
        with _leaf_weights_checked():
            tree = self._initial_tree(X32, y_fit, None if sample_weight is None else w, n_given)
            tree, self.n_iter_ = self._refined(
                tree, X32, y_fit, w, sample_weight is not None, n_given
            )
        self.tree_ = tree
        self.categories_ = categories
        # One class total per class of the estimator, seen in a leaf or not.
        classes = (self.n_classes_,) if self._classifier else ()
        self.feature_importances_ = tree._feature_importances(X32, y_fit, w, *classes)
        return self

    def _starts(self, tree, X32, y_fit, w, weighted, n_given):
        """The starts of this fit (see _tao_starts), `tree` the first."""
        budget, alpha = int(self.max_iter), float(self.alpha)
        return _tao_starts.Starts(
            tree,
            lambda X, y, w: self._grown_tree(X, y, w, n_given),
            lambda t: _refine(t, X32, y_fit, w, budget, alpha),
            X32,
            y_fit,
            w,
            weighted=weighted,
            depth=int(tree.depth) if self.max_depth is None else int(self.max_depth),
            min_leaf=min_leaf(self.min_samples_leaf, n_given),
            alpha=alpha,
            classifier=self._classifier,
            n_classes=getattr(self, "n_classes_", 0),
        )

    def _refined(self, tree, X32, y_fit, w, weighted, n_given):
        """(refined tree, sweeps): the first tree alone when n_init is 1, else the best of the
        n_init starts."""
        _tao_starts.check_init(self.init)
        if self.n_init == 1:
            return tree, _refine(tree, X32, y_fit, w, int(self.max_iter), float(self.alpha))
        kinds = _tao_starts.start_kinds(self.init, self.n_init)
        seeds = _tao_starts.start_seeds(self.random_state, self.n_init)
        starts = self._starts(tree, X32, y_fit, w, weighted, n_given)
        return starts.run(kinds, seeds, self.n_jobs)

    def _validated(self, X):
        check_is_fitted(self)
        X32 = _tao_categories.read_predict(self, X)
        if X32 is not None:
            return X32
        _check_dtypes(self, X)
        X = validate_data(self, X, dtype=np.float32, ensure_all_finite=False, reset=False)
        return _writeable_float32(X)

    @reads_fit
    def apply(self, X):
        """Index of the leaf each row reaches."""
        if _dask.is_dask_collection(X):
            return _dask.predict_tao(self, X, "apply")
        X = self._validated(X)
        return np.asarray(self.tree_.apply(X), dtype=np.int64)

    def get_depth(self):
        check_is_fitted(self)
        return int(self.tree_.depth)

    def get_n_leaves(self):
        check_is_fitted(self)
        return int(self.tree_.numLeaves)

    def _feature_names(self, feature_names):
        """The names to print: the given ones, else those seen in fit, else none (the tree
        module then writes feature_0, feature_1, ...)."""
        if feature_names is None:
            names = getattr(self, "feature_names_in_", None)
            return [] if names is None else [str(n) for n in names]
        names = [str(n) for n in feature_names]
        if len(names) != self.n_features_in_:
            raise ValueError(
                f"feature_names has {len(names)} names; the estimator was fitted "
                f"with {self.n_features_in_} features"
            )
        return names

    def _text(self, feature_names, decimals, class_names=None):
        check_is_fitted(self)
        names = self._feature_names(feature_names)
        categorical = _tao_categories.has_categories(self)
        if not self._classifier and not categorical:
            return self.tree_.export_text(names, int(decimals))
        # The tree module's text with the class names in the leaves instead of the indices,
        # and the categories a partition receives instead of their codes.
        nodes = _tao_categories.categorical_conditions(
            self, _tree_nodes(self.tree_, names, decimals), names, self.tree_.rootIndex
        )
        if not self._classifier:
            return _render(
                nodes, self.tree_.rootIndex, lambda node: f"value: {node['value']:.{decimals}f}"
            )
        labels = self._class_names(class_names)
        return _render(
            nodes, self.tree_.rootIndex, lambda node: f"class: {labels[node['predictedClass']]}"
        )

    def _class_names(self, class_names):
        if class_names is None:
            return [str(c) for c in self.classes_]
        names = [str(c) for c in class_names]
        if len(names) != self.n_classes_:
            raise ValueError(
                f"class_names has {len(names)} names; the estimator knows {self.n_classes_} classes"
            )
        return names

    def _node_output_text(self, node, decimals, labels):
        if self._classifier:
            return (
                f"class = {labels[node['predictedClass']]}\nweight = {node['weight']:.{decimals}f}"
            )
        return f"value = {node['value']:.{decimals}f}\nsamples = {node['sampleCount']}"

    def _plot(self, ax, feature_names, class_names, decimals, fontsize):
        check_is_fitted(self)
        import matplotlib.pyplot as plt

        if ax is None:
            ax = plt.gca()
        # A line break inside a name would break the lines of the labels.
        names = [n.replace("\n", " ") for n in self._feature_names(feature_names)]
        labels = self._class_names(class_names) if self._classifier else None
        nodes = _tao_categories.categorical_conditions(
            self, _tree_nodes(self.tree_, names, decimals), names, self.tree_.rootIndex
        )
        root = self.tree_.rootIndex
        # Leaves side by side in the text's order, each child one level below its parent (the
        # nodes are drawn in the order `depth` takes them: each node's children last first).
        depth, position, leaves = {root: 0}, {}, 0
        for n in _preorder(nodes, root):
            for child in reversed(nodes[n]["children"]):
                depth[child] = depth[n] + 1
            if nodes[n]["isLeaf"]:
                position[n] = leaves
                leaves += 1
        # Internal nodes sit above the middle of their children.
        for n in reversed(_preorder(nodes, root)):
            children = nodes[n]["children"]
            if children:
                position[n] = (position[children[0]] + position[children[-1]]) / 2
        levels = max(depth.values()) + 1
        xy = {n: ((position[n] + 0.5) / leaves, 1 - (depth[n] + 0.5) / levels) for n in depth}
        box = dict(boxstyle="round,pad=0.3", fc="white", ec="0.3")
        for n, (x, y) in xy.items():
            node = nodes[n]
            text = self._node_output_text(node, decimals, labels)
            if not node["isLeaf"]:
                routed = ", ".join(
                    names[f] if names else f"feature_{f}" for f in node["routingFeatures"]
                )
                text = f"{routed}\n{text}"
            ax.text(x, y, text, ha="center", va="center", fontsize=fontsize, bbox=box, zorder=3)
            for child, condition in zip(node["children"], node["conditions"]):
                cx, cy = xy[child]
                ax.plot([x, cx], [y, cy], color="0.5", linewidth=0.8, zorder=1)
                # The node's box names the feature; the edge keeps the rest of the condition,
                # one alternative per line, nearer the child than the parent so that the
                # labels of siblings do not run into each other.
                label = condition
                if label.startswith(routed + " "):
                    label = label[len(routed) + 1 :]
                if node.get("categorical"):
                    # One set of categories (whose names may hold " or "), missing apart.
                    label = label.replace(" (or missing)", "\n(or missing)")
                else:
                    label = label.replace(" or ", "\nor ").replace(" (or ", "\n(or ")
                ax.text(
                    x + 0.6 * (cx - x),
                    y + 0.6 * (cy - y),
                    label,
                    ha="center",
                    va="center",
                    fontsize=fontsize,
                    color="0.2",
                    zorder=2,
                    bbox=dict(boxstyle="square,pad=0.1", fc="white", ec="none"),
                )
        ax.set_xlim(0, 1)
        ax.set_ylim(0, 1)
        ax.set_axis_off()
        return ax

    @reads_fit
    def to_json(self):
        """The fitted estimator as a JSON document: its parameters, classes, feature names,
        `categories_` (as typed values, so that 1, 1.0, True and "1" keep their types),
        `n_iter_`, `feature_importances_` and the refined tree's nodes as plain data (routing
        features, thresholds, bin-to-partition maps, children, class weights or values). `from_json`
        restores an estimator that predicts, and applies, exactly as this one; no pickle is
        involved. An `init_tree` is kept as its class and parameters (it comes back unfitted,
        as `clone` leaves it)."""
        check_is_fitted(self)
        return _tao_json.dump(self)

    @classmethod
    def from_json(cls, text):
        """The estimator stored by `to_json`. The document is checked before anything is
        built: a malformed or inconsistent one raises ValueError naming the problem."""
        return _tao_json.load(cls, text)

    @property
    def feature_usage_(self):
        """Per feature, the training weight (classifier) or number (regressor) of the samples
        reaching the internal nodes that route on it, constant routings excluded, over the
        total at those nodes: how much of the refined tree's routing each feature does. Not an
        impurity decrease (see `feature_importances_` for that)."""
        check_is_fitted(self)
        usage = np.zeros(self.n_features_in_)
        for node in _tree_nodes(self.tree_):
            if node["isLeaf"] or len(set(node["binToPartition"])) < 2:
                continue
            for f in node["routingFeatures"]:
                usage[f] += self._node_weight(node) / len(node["routingFeatures"])
        total = usage.sum()
        return usage / total if total > 0 else usage

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.input_tags.allow_nan = True
        tags.input_tags.string = True
        tags.input_tags.categorical = True
        return tags


_INPUT_DOC = """
    X is a NumPy array, a pandas or a polars DataFrame whose columns TreeBinner reads: numbers
    (NaN and infinities are routed as missing) and, under `categorical_features`, categories
    (strings, pandas and polars categoricals; missing as None, NaN, pd.NA or a polars null).
    A column of datetimes, durations, periods, complex numbers, numbers mixed with strings or
    other objects raises TypeError naming it unless it is listed in `categorical_features`.
    Sample weights are scale-free: when a positive weight would leave float32's normal range
    on the cast, all weights are first multiplied by the power of two that brings the
    largest into [1, 2); the weights kept in `tree_` (and drawn by `plot_tree`) are in that
    scale.

    Categories: each categorical column is coded 0..K-1 (float32) in an order computed once,
    on all training rows of positive weight, before the tree is grown, so that one threshold
    reaches the best two-way split of the column's categories: {order}; equal scores keep the
    categories' sorted order (numbers by value, then strings). Every node thresholds this
    same global order, so a deeper node splits the categories that reach it by the same
    ranking. A missing value gets code NaN and is routed, at every node, with the
    non-finite values (to the partition the fit chose for them); so is a category not seen
    in fit (`handle_unknown="missing"`; "error" raises ValueError naming the column and the
    categories), and so is a category whose training rows all weigh 0 (it is not in
    `categories_`: the fit learned nothing about it). `export_text` and `plot_tree` name the
    categories of each partition ("job in {{Mgr, Office}}", "... (or missing)"), only those
    the conditions above it let through; a name holding a comma, brace, quote, backslash,
    control character or blanks at an end is written in double quotes with JSON escapes.
    A fitted `init_tree` cannot know the codes and is refused when X has a categorical
    column (an unfitted one is fitted on the codes).
"""

_PARAMS_DOC = """
    Parameters
    ----------
    criterion : {criteria}
        Impurity the initial tree is grown with.
    max_depth : int >= 1 or None, default=5
        Depth limit; None: unlimited.
    min_samples_leaf : int >= 1 or float in (0, 1), default=1
        Fewest training rows in a leaf; a float is ceil(min_samples_leaf * n_samples).
    min_gain_split : float >= 0, default=0.0
        Smallest impurity decrease (relative to the node) a split must reach.
    max_leaf_nodes : int >= 2 or None, default=None
        Leaf limit; the tree then grows best-first. None: unlimited.
    max_branches : int >= 2, default=2
        Partitions per node (more than 2: multiway nodes).
    max_iter : int >= 0, default=10
        Most Pellworth sweeps; 0 keeps the initial tree.
    alpha : float >= 0, default=0.0
        Charge, times the total sample weight, of every non-constant routing.
    init_tree : scikit-learn {peer} or None, default=None
        The initial tree instead of the tree module's (see above).
    n_init : int >= 1, default=1
        Number of starts (see "Several starts").
    init : {{"mixed", "bootstrap", "random", "lookahead"}} or list, default="mixed"
        Kinds of the starts after the first.
    random_state : int, RandomState instance or None, default=None
        Seeds of the starts.
    n_jobs : int or None, default=None
        Threads refining starts at once (None: 1; -1: one per CPU).
    categorical_features : "auto", None, or a list, default="auto"
        TreeBinner's parameter: "auto": every column of strings or of a categorical dtype is
        categorical; None: none is (a non-numeric column then raises ValueError); a list of
        column names or indices, or a boolean mask, names them (a numeric column listed is
        coded by its distinct values). Groups of one-hot columns are refused.
    handle_unknown : {{"missing", "error"}}, default="missing"
        A category not seen in fit is routed as a missing value, or raises ValueError.

    Attributes
    ----------
    tree_ : QuenfordTrees.{tree}
        The refined tree; it reads categorical columns as their codes.
    categories_ : list
        Per input feature None for a numeric column, else an object array of the column's
        training categories (of positive weight) in code order: code k is categories_[j][k].
    n_iter_ : int
        Sweeps of the kept start.
    feature_importances_ : ndarray of shape (n_features_in_,)
        See above.{extra}
    n_features_in_ : int
        Number of columns seen in fit.
    feature_names_in_ : ndarray of shape (n_features_in_,)
        Column names seen in fit, when they are all strings.
"""

_STARTS_DOC = """
    Several starts: the refinement only moves a tree to a better one nearby, so with
    `n_init` > 1 the estimator refines `n_init` initial trees and keeps the refined tree of the
    lowest training objective ({loss} of the leaves' predictions, plus `alpha` times the total
    sample weight for every non-constant routing), the earliest start on ties. Start 0 is the
    tree above (the tree module's, or `init_tree`); the others follow `init`:
    "bootstrap": the tree module's tree with the settings above, grown on a bootstrap
    resample of the rows (also when `init_tree` is given); "random": a binary tree of depth
    `max_depth` (start 0's depth when None) routing each node on a random feature at the
    median of its rows; "lookahead": a binary tree of that depth grown top-down, each node
    routing as the root of the best tree of depth 2 below it, found exactly over at most 32
    thresholds per feature (512 in all) by {lookahead} on at most 16384 rows (drawn at random
    from more), the last two levels that whole tree (its cost grows with rows times the
    square of the thresholds: seconds at 10,000 rows and 10 features); "mixed" (default): one
    lookahead start, then bootstrap starts; a list of those names: used in turn. Nodes that
    cannot be split into parts of `min_samples_leaf` rows stay leaves, and
    every start is refined on all the rows. `random_state` (None, an int or a
    `numpy.random.RandomState`) draws one seed per start before any start is made, so the
    result depends on it alone, not on `n_jobs`, the number of threads refining starts at once
    (None: 1; -1: one per CPU). With `n_init=1` (default) `init`, `random_state` and `n_jobs`
    are unused and the estimator is the single-start one. `n_iter_` is the kept start's.
"""

_IMPORTANCES_DOC = """
    `feature_importances_` (after fit): for every internal node of the refined tree, the
    decrease of training loss L(node) - sum of L(child), where L of a set of training rows is
    their weight times the criterion's impurity ({loss}); each node's decrease is credited to
    the feature it routes on, and the totals are divided by their sum (all zeros when no node
    decreases the loss, as for a single leaf). The rows are the ones given to fit, routed
    through the refined tree; rows of zero weight count for nothing. For a scikit-learn tree
    imported unchanged (`max_iter=0`) and fitted on the same data, these are scikit-learn's
    impurity-based `feature_importances_`.
"""


class TAOTreeClassifier(ClassifierMixin, _TAOTree):
    # A docstring joined from parts is not one: set as __doc__.
    __doc__ = (
        """Decision tree refined by Tree-Alternating Optimization (Pellworth).

    Grows a `QuenfordTrees.ClassificationQuenfordTree` with `criterion`, `max_depth`,
    `min_samples_leaf`, `min_gain_split`, `max_leaf_nodes` and `max_branches` (or, with
    `init_tree`, a scikit-learn `DecisionTreeClassifier`: a fitted one is imported as it is,
    an unfitted one, and every clone, is fitted on the training data first), then refines it
    in place with at most `max_iter` Pellworth sweeps, charging `alpha` times the total sample
    weight to every non-constant routing. `max_depth=None` and `max_leaf_nodes=None` mean
    unlimited; a float `min_samples_leaf` in (0, 1) is ceil(min_samples_leaf * n_samples).
    Labels of any type; `classes_` holds them sorted.
    """
        + _INPUT_DOC.format(
            order="for two classes by the weighted rate of `classes_[1]` (the best split under "
            "Gini or entropy is a cut of that order); for more classes by the projection of "
            "each category's weighted class-proportion vector on the first principal "
            "component of those vectors, weighted by the categories' weights (a heuristic: "
            "the best split is not always a cut of it), the component's sign set so that its "
            "entry of largest magnitude is positive"
        )
        + _STARTS_DOC.format(
            loss="the misclassified sample weight", lookahead="misclassified weight"
        )
        + _IMPORTANCES_DOC.format(loss="Gini impurity, or entropy in bits")
        + _PARAMS_DOC.format(
            criteria='{"gini", "entropy", "log_loss"}, default="gini"',
            peer="DecisionTreeClassifier",
            tree="ClassificationQuenfordTree",
            extra="\n    classes_ : ndarray\n        The labels seen in fit, sorted."
            "\n    n_classes_ : int\n        Number of classes.",
        )
    )

    _parameter_constraints = {
        **_TAOTree._parameter_constraints,
        "criterion": [StrOptions(set(CLASSIFICATION_CRITERIA))],
    }
    _classifier = True

    def __init__(
        self,
        *,
        criterion="gini",
        max_depth=5,
        min_samples_leaf=1,
        min_gain_split=0.0,
        max_leaf_nodes=None,
        max_branches=2,
        max_iter=10,
        alpha=0.0,
        init_tree=None,
        n_init=1,
        init="mixed",
        random_state=None,
        n_jobs=None,
        categorical_features="auto",
        handle_unknown="missing",
    ):
        super().__init__(
            criterion=criterion,
            max_depth=max_depth,
            min_samples_leaf=min_samples_leaf,
            min_gain_split=min_gain_split,
            max_leaf_nodes=max_leaf_nodes,
            max_branches=max_branches,
            max_iter=max_iter,
            alpha=alpha,
            init_tree=init_tree,
            n_init=n_init,
            init=init,
            random_state=random_state,
            n_jobs=n_jobs,
            categorical_features=categorical_features,
            handle_unknown=handle_unknown,
        )

    @installs_fit
    @_fit_context(prefer_skip_nested_validation=False)
    def fit(self, X, y, sample_weight=None):
        return self._fit(X, y, sample_weight)

    @reads_fit
    def predict(self, X):
        if _dask.is_dask_collection(X):
            return _dask.predict_tao(self, X, "predict")
        X = self._validated(X)
        labels = np.asarray(self.tree_.predict(X), dtype=np.int64)
        return self.classes_[labels]

    @reads_fit
    def predict_proba(self, X):
        if _dask.is_dask_collection(X):
            return _dask.predict_tao(self, X, "predict_proba")
        X = self._validated(X)
        proba = np.asarray(self.tree_.predict_proba(X), dtype=np.float64)
        if proba.shape[1] < self.n_classes_:  # classes never seen in any leaf
            proba = np.pad(proba, ((0, 0), (0, self.n_classes_ - proba.shape[1])))
        return proba

    @reads_fit
    def predict_log_proba(self, X):
        if _dask.is_dask_collection(X):
            return _dask.predict_tao(self, X, "predict_log_proba")
        with np.errstate(divide="ignore"):
            return np.log(self.predict_proba(X))

    def export_text(self, feature_names=None, class_names=None, *, decimals=2):
        """The refined tree as text, one line per partition of each internal node and one per
        leaf ("class: <label>"). Feature names default to those seen in fit
        (`feature_names_in_`), else feature_0, feature_1, ...; class names to `classes_`."""
        return self._text(feature_names, decimals, class_names)

    def plot_tree(
        self, ax=None, *, feature_names=None, class_names=None, decimals=2, fontsize=None
    ):
        """Draws the refined tree with matplotlib on `ax` (the current Axes when None) and
        returns it. Every node shows its predicted class and training weight, internal nodes
        also the feature they route on; each edge carries the condition of its partition.
        Names default as in `export_text`."""
        return self._plot(ax, feature_names, class_names, decimals, fontsize)

    @staticmethod
    def _node_weight(node):
        return float(node["weight"])


class TAOTreeRegressor(RegressorMixin, _TAOTree):
    # A docstring joined from parts is not one: set as __doc__.
    __doc__ = (
        """Regression tree refined by Tree-Alternating Optimization (Pellworth).

    As `TAOTreeClassifier`, with a `QuenfordTrees.RegressionQuenfordTree` (`squared_error` /
    `mse` or `absolute_error` / `mae`) or a scikit-learn `DecisionTreeRegressor` as
    `init_tree`. Pellworth re-fits routings under Gini over the children and leaf values as
    weighted means (squared error) or weighted medians (absolute error). Targets must be
    finite in float32.
    """
        + _INPUT_DOC.format(
            order="by the weighted mean target (the best split under squared error is a cut "
            "of that order; under absolute error not always)"
        )
        + _STARTS_DOC.format(
            loss="the weighted squared (absolute) error",
            lookahead="squared error (under either criterion)",
        )
        + _IMPORTANCES_DOC.format(
            loss="the weighted variance around the weighted mean for squared error, the weighted "
            "mean absolute deviation from a weighted median for absolute error"
        )
        + _PARAMS_DOC.format(
            criteria='{"squared_error", "mse", "absolute_error", "mae"}, default="squared_error"',
            peer="DecisionTreeRegressor",
            tree="RegressionQuenfordTree",
            extra="",
        )
    )

    _parameter_constraints = {
        **_TAOTree._parameter_constraints,
        "criterion": [StrOptions(set(REGRESSION_CRITERIA))],
    }
    _classifier = False

    def __init__(
        self,
        *,
        criterion="squared_error",
        max_depth=5,
        min_samples_leaf=1,
        min_gain_split=0.0,
        max_leaf_nodes=None,
        max_branches=2,
        max_iter=10,
        alpha=0.0,
        init_tree=None,
        n_init=1,
        init="mixed",
        random_state=None,
        n_jobs=None,
        categorical_features="auto",
        handle_unknown="missing",
    ):
        super().__init__(
            criterion=criterion,
            max_depth=max_depth,
            min_samples_leaf=min_samples_leaf,
            min_gain_split=min_gain_split,
            max_leaf_nodes=max_leaf_nodes,
            max_branches=max_branches,
            max_iter=max_iter,
            alpha=alpha,
            init_tree=init_tree,
            n_init=n_init,
            init=init,
            random_state=random_state,
            n_jobs=n_jobs,
            categorical_features=categorical_features,
            handle_unknown=handle_unknown,
        )

    @installs_fit
    @_fit_context(prefer_skip_nested_validation=False)
    def fit(self, X, y, sample_weight=None):
        return self._fit(X, y, sample_weight)

    @reads_fit
    def predict(self, X):
        if _dask.is_dask_collection(X):
            return _dask.predict_tao(self, X, "predict")
        X = self._validated(X)
        return np.asarray(self.tree_.predict(X), dtype=np.float64)

    def export_text(self, feature_names=None, *, decimals=2):
        """The refined tree as text, one line per partition of each internal node and one per
        leaf ("value: <prediction>"). Feature names default to those seen in fit
        (`feature_names_in_`), else feature_0, feature_1, ..."""
        return self._text(feature_names, decimals)

    def plot_tree(self, ax=None, *, feature_names=None, decimals=2, fontsize=None):
        """Draws the refined tree with matplotlib on `ax` (the current Axes when None) and
        returns it. Every node shows its value and its number of training samples (the tree
        keeps counts, not weights, for regression), internal nodes also the feature they route
        on; each edge carries the condition of its partition. Names default as in
        `export_text`."""
        return self._plot(ax, feature_names, None, decimals, fontsize)

    @staticmethod
    def _node_weight(node):
        return float(node["sampleCount"])
