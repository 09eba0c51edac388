"""TAOTreeClassifier and TAOTreeRegressor: a QuenfordTrees tree (grown by the tree module or
imported from a scikit-learn tree) refined in place by Pellworth."""

import copy
import numbers

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin, _fit_context
from sklearn.utils._param_validation import HasMethods, Interval, StrOptions
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import _check_sample_weight, check_is_fitted, validate_data


def _writeable_float32(X):
    # Pellworth reads a writeable C-contiguous float32 array in place and refuses read-only ones.
    return np.array(X, dtype=np.float32, order="C", copy=True)


class _TAOTree(BaseEstimator):
    """Shared fit, apply and inspection of the two TAO estimators."""

    _parameter_constraints = {
        "maxDepth": [Interval(numbers.Integral, 0, None, closed="left")],
        "minLeafSize": [Interval(numbers.Integral, 0, None, closed="left")],
        "minGainSplit": [Interval(numbers.Real, None, None, closed="neither")],
        "maxLeafNodes": [Interval(numbers.Integral, 0, None, closed="left")],
        "maxBranches": [Interval(numbers.Integral, 2, None, closed="left")],
        "n_runs": [Interval(numbers.Integral, 0, None, closed="left")],
        "lambda_": [Interval(numbers.Real, None, None, closed="neither")],
        "init_tree": [HasMethods(["fit", "predict"]), None],
    }

    def __init__(self, criterion, maxDepth=5, minLeafSize=1, minGainSplit=0.0, maxLeafNodes=0,
                 maxBranches=2, n_runs=10, lambda_=0.0, init_tree=None):
        self.criterion = criterion
        self.maxDepth = maxDepth
        self.minLeafSize = minLeafSize
        self.minGainSplit = minGainSplit
        self.maxLeafNodes = maxLeafNodes
        self.maxBranches = maxBranches
        self.n_runs = n_runs
        self.lambda_ = lambda_
        self.init_tree = init_tree

    def _initial_tree(self, X, y_fit, w):
        """The tree to refine: grown by the tree module, or imported from `init_tree` (fitted
        here on the same data when it is not fitted yet)."""
        import QuenfordTrees as Q

        kind = Q.ClassificationQuenfordTree if self._classifier else Q.RegressionQuenfordTree
        if self.init_tree is None:
            return kind(self.criterion, maxDepth=self.maxDepth, minLeafSize=self.minLeafSize,
                        minGainSplit=self.minGainSplit, maxLeafNodes=self.maxLeafNodes,
                        maxBranches=self.maxBranches).fit(X, y_fit, sample_weight=w)
        peer = self.init_tree
        if not hasattr(peer, "tree_"):
            peer = copy.deepcopy(peer).fit(X, y_fit, sample_weight=w)
        elif self._classifier:
            # A fitted classifier: the tree module needs classes 0..k-1.
            peer = copy.deepcopy(peer)
            peer.classes_ = np.arange(len(peer.classes_))
        return kind.from_sklearn(peer)

    def _fit(self, X, y, sample_weight):
        X, y = validate_data(self, X, y, dtype=np.float32, ensure_all_finite=False,
                             y_numeric=not self._classifier)
        if self._classifier:
            check_classification_targets(y)
            fitted_peer = self.init_tree is not None and hasattr(self.init_tree, "tree_")
            if fitted_peer:
                self.classes_ = np.asarray(self.init_tree.classes_)
                y_fit = np.searchsorted(self.classes_, y)
                if np.any(y_fit >= len(self.classes_)) or np.any(self.classes_[np.minimum(
                        y_fit, len(self.classes_) - 1)] != y):
                    raise ValueError("y holds labels that the fitted init_tree does not know")
            else:
                self.classes_, y_fit = np.unique(y, return_inverse=True)
            y_fit = y_fit.astype(np.uint64)
            self.n_classes_ = len(self.classes_)
        else:
            y_fit = np.asarray(y, dtype=np.float32)
        w = _check_sample_weight(sample_weight, X, dtype=np.float32, ensure_non_negative=True)
        keep = w > 0  # rows of zero weight are left out, so that they change nothing
        if not keep.any():
            raise ValueError("sample_weight has no positive entry")
        X32 = _writeable_float32(X[keep])
        y_fit, w = y_fit[keep], w[keep]
        from Pellworth import Pellworth

        tree = self._initial_tree(X32, y_fit, None if sample_weight is None else w)
        Pellworth(tree, X32, y_fit, sample_weight=w, n_runs=int(self.n_runs),
                  lambda_=float(self.lambda_))
        self.tree_ = tree
        return self

    def __sklearn_is_fitted__(self):
        # `lambda_` is a parameter whose name ends with "_": fitted means having a tree.
        return hasattr(self, "tree_")

    def _validated(self, X):
        check_is_fitted(self)
        X = validate_data(self, X, dtype=np.float32, ensure_all_finite=False, reset=False)
        return _writeable_float32(X)

    def apply(self, X):
        """Index of the leaf each row reaches."""
        X = self._validated(X)
        return np.asarray(self.tree_.apply(X), dtype=np.int64)

    def get_depth(self):
        check_is_fitted(self)
        return int(self.tree_.depth)

    def get_n_leaves(self):
        check_is_fitted(self)
        return int(self.tree_.numLeaves)

    def export_text(self, feature_names=None, decimals=2):
        check_is_fitted(self)
        if feature_names is None:
            names = getattr(self, "feature_names_in_", None)
            feature_names = [] if names is None else [str(n) for n in names]
        return self.tree_.export_text(list(feature_names), decimals)

    @property
    def feature_usage_(self):
        """Per feature, the training weight (classifier) or number (regressor) of the samples
        reaching the internal nodes that route on it, constant routings excluded, over the
        total at those nodes: how much of the refined tree's routing each feature does. Not an
        impurity decrease."""
        check_is_fitted(self)
        usage = np.zeros(self.n_features_in_)
        for i in range(self.tree_.numNodes):
            node = self.tree_.node(i)
            if node["isLeaf"] or len(set(node["binToPartition"])) < 2:
                continue
            for f in node["routingFeatures"]:
                usage[f] += self._node_weight(node) / len(node["routingFeatures"])
        total = usage.sum()
        return usage / total if total > 0 else usage

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.input_tags.allow_nan = True
        return tags


class TAOTreeClassifier(ClassifierMixin, _TAOTree):
    """Decision tree refined by Tree-Alternating Optimization (Pellworth).

    Grows a `QuenfordTrees.ClassificationQuenfordTree` with `criterion`, `maxDepth`,
    `minLeafSize`, `minGainSplit`, `maxLeafNodes` and `maxBranches` (or, with `init_tree`, a
    scikit-learn `DecisionTreeClassifier`: a fitted one is imported as it is, an unfitted one,
    and every clone, is fitted on the training data first), then refines it in place with
    `Pellworth(tree, X, y, sample_weight, n_runs, lambda_)`. Labels of any type; `classes_`
    holds them sorted.
    """

    _parameter_constraints = {
        **_TAOTree._parameter_constraints,
        "criterion": [StrOptions({"gini", "entropy", "log_loss"})],
    }
    _classifier = True

    def __init__(self, criterion="gini", maxDepth=5, minLeafSize=1, minGainSplit=0.0,
                 maxLeafNodes=0, maxBranches=2, n_runs=10, lambda_=0.0, init_tree=None):
        super().__init__(criterion, maxDepth, minLeafSize, minGainSplit, maxLeafNodes,
                         maxBranches, n_runs, lambda_, init_tree)

    @_fit_context(prefer_skip_nested_validation=False)
    def fit(self, X, y, sample_weight=None):
        return self._fit(X, y, sample_weight)

    def predict(self, X):
        X = self._validated(X)
        labels = np.asarray(self.tree_.predict(X), dtype=np.int64)
        return self.classes_[labels]

    def predict_proba(self, X):
        X = self._validated(X)
        proba = np.asarray(self.tree_.predict_proba(X), dtype=np.float64)
        if proba.shape[1] < self.n_classes_:  # classes never seen in any leaf
            proba = np.pad(proba, ((0, 0), (0, self.n_classes_ - proba.shape[1])))
        return proba

    def predict_log_proba(self, X):
        with np.errstate(divide="ignore"):
            return np.log(self.predict_proba(X))

    @staticmethod
    def _node_weight(node):
        return float(node["weight"])


class TAOTreeRegressor(RegressorMixin, _TAOTree):
    """Regression tree refined by Tree-Alternating Optimization (Pellworth).

    As `TAOTreeClassifier`, with a `QuenfordTrees.RegressionQuenfordTree` (`squared_error` /
    `mse` or `absolute_error` / `mae`) or a scikit-learn `DecisionTreeRegressor` as
    `init_tree`. Pellworth re-fits routings under Gini over the children and leaf values as
    weighted means (squared error) or weighted medians (absolute error).
    """

    _parameter_constraints = {
        **_TAOTree._parameter_constraints,
        "criterion": [StrOptions({"squared_error", "mse", "absolute_error", "mae"})],
    }
    _classifier = False

    def __init__(self, criterion="squared_error", maxDepth=5, minLeafSize=1, minGainSplit=0.0,
                 maxLeafNodes=0, maxBranches=2, n_runs=10, lambda_=0.0, init_tree=None):
        super().__init__(criterion, maxDepth, minLeafSize, minGainSplit, maxLeafNodes,
                         maxBranches, n_runs, lambda_, init_tree)

    @_fit_context(prefer_skip_nested_validation=False)
    def fit(self, X, y, sample_weight=None):
        return self._fit(X, y, sample_weight)

    def predict(self, X):
        X = self._validated(X)
        return np.asarray(self.tree_.predict(X), dtype=np.float64)

    @staticmethod
    def _node_weight(node):
        return float(node["sampleCount"])
