from typing import Any

import numpy
import numpy.typing

class _ZeroWeightPartitionError(RuntimeError): ...

class ClassificationQuenfordTree:
    """A decision tree classifier whose nodes route with univariate discretizers; labels are
    0..k-1.

    While Pellworth refines the tree (in another thread: it releases the interpreter lock),
    fit, predict, predict_proba, apply, node, export_text, pickling and copying, numNodes,
    numLeaves, depth, rootIndex and a second Pellworth on it raise RuntimeError; the settings,
    fitted, numFeatures and numClasses stay readable."""

    def apply(self, X: numpy.typing.ArrayLike) -> numpy.ndarray: ...
    def criterionCode(self) -> int: ...
    def export_text(self, featureNames: list[str] = [], decimals: int = 2) -> str: ...
    def node(self, index: int) -> dict[str, Any]: ...
    def _structure(self, featureNames: list[str] = [], decimals: int = 2) -> dict[str, Any]: ...
    def _node_losses(
        self,
        X: numpy.typing.ArrayLike,
        y: numpy.typing.ArrayLike,
        sample_weight: Any = None,
        n_classes: int | None = None,
    ) -> numpy.ndarray: ...
    def _feature_importances(
        self,
        X: numpy.typing.ArrayLike,
        y: numpy.typing.ArrayLike,
        sample_weight: Any = None,
        n_classes: int | None = None,
    ) -> numpy.ndarray: ...
    def __getstate__(self) -> tuple: ...
    def __setstate__(self, state: tuple) -> None: ...
    @property
    def criterion(self) -> str: ...
    @property
    def fitted(self) -> bool: ...
    @property
    def numNodes(self) -> int: ...
    @property
    def numLeaves(self) -> int: ...
    @property
    def depth(self) -> int: ...
    @property
    def numFeatures(self) -> int: ...
    @property
    def rootIndex(self) -> int: ...
    @property
    def maxDepth(self) -> int: ...
    @property
    def maxLeafNodes(self) -> int: ...
    @property
    def minLeafSize(self) -> int: ...
    @property
    def minGainSplit(self) -> float: ...
    @property
    def maxBranches(self) -> int: ...
    def __init__(
        self,
        criterion: str = "gini",
        maxDepth: int = 0,
        minLeafSize: int = 1,
        minGainSplit: float = 0.0,
        maxLeafNodes: int = 0,
        maxBranches: int = 2,
    ) -> None: ...
    def fit(
        self,
        X: numpy.typing.ArrayLike,
        y: numpy.typing.ArrayLike,
        sample_weight: Any = None,
        *,
        n_threads: int | None = None,
    ) -> ClassificationQuenfordTree:
        """Grows the tree. n_threads threads search each node's features (None: one per
        core, at most one per feature); the tree is the same for every thread count. The
        interpreter lock is released while the tree grows."""
    def predict(self, X: numpy.typing.ArrayLike) -> numpy.ndarray: ...
    def predict_proba(self, X: numpy.typing.ArrayLike) -> numpy.ndarray: ...
    @staticmethod
    def from_sklearn(estimator: Any) -> ClassificationQuenfordTree: ...
    @staticmethod
    def _from_arrays(
        criterion: str,
        numFeatures: int,
        children_left: numpy.typing.ArrayLike,
        children_right: numpy.typing.ArrayLike,
        feature: numpy.typing.ArrayLike,
        threshold: numpy.typing.ArrayLike,
        missing_go_to_left: numpy.typing.ArrayLike | None,
        class_weights: numpy.typing.ArrayLike,
        minLeafSize: int = 1,
        maxDepth: int = 0,
        maxLeafNodes: int = 0,
    ) -> ClassificationQuenfordTree:
        """A fitted binary tree from arrays laid out as a scikit-learn tree_'s (one entry per
        node, -1 children for a leaf; values <= threshold go left, missing values where
        missing_go_to_left says, all left when it is None) and class_weights of shape
        (node_count, numClasses). from_sklearn reads these from the estimator."""
    @property
    def numClasses(self) -> int: ...

class RegressionQuenfordTree:
    """A decision tree regressor whose nodes route with univariate discretizers; leaves
    predict the weighted mean or median.

    While Pellworth refines the tree (in another thread: it releases the interpreter lock),
    fit, predict, apply, node, export_text, pickling and copying, numNodes, numLeaves, depth,
    rootIndex and a second Pellworth on it raise RuntimeError; the settings, fitted and
    numFeatures stay readable."""

    def apply(self, X: numpy.typing.ArrayLike) -> numpy.ndarray: ...
    def criterionCode(self) -> int: ...
    def export_text(self, featureNames: list[str] = [], decimals: int = 2) -> str: ...
    def node(self, index: int) -> dict[str, Any]: ...
    def _structure(self, featureNames: list[str] = [], decimals: int = 2) -> dict[str, Any]: ...
    def _node_losses(
        self,
        X: numpy.typing.ArrayLike,
        y: numpy.typing.ArrayLike,
        sample_weight: Any = None,
    ) -> numpy.ndarray: ...
    def _feature_importances(
        self,
        X: numpy.typing.ArrayLike,
        y: numpy.typing.ArrayLike,
        sample_weight: Any = None,
    ) -> numpy.ndarray: ...
    def __getstate__(self) -> tuple: ...
    def __setstate__(self, state: tuple) -> None: ...
    @property
    def criterion(self) -> str: ...
    @property
    def fitted(self) -> bool: ...
    @property
    def numNodes(self) -> int: ...
    @property
    def numLeaves(self) -> int: ...
    @property
    def depth(self) -> int: ...
    @property
    def numFeatures(self) -> int: ...
    @property
    def rootIndex(self) -> int: ...
    @property
    def maxDepth(self) -> int: ...
    @property
    def maxLeafNodes(self) -> int: ...
    @property
    def minLeafSize(self) -> int: ...
    @property
    def minGainSplit(self) -> float: ...
    @property
    def maxBranches(self) -> int: ...
    def __init__(
        self,
        criterion: str = "squared_error",
        maxDepth: int = 0,
        minLeafSize: int = 1,
        minGainSplit: float = 0.0,
        maxLeafNodes: int = 0,
        maxBranches: int = 2,
    ) -> None: ...
    def fit(
        self,
        X: numpy.typing.ArrayLike,
        y: numpy.typing.ArrayLike,
        sample_weight: Any = None,
        *,
        n_threads: int | None = None,
    ) -> RegressionQuenfordTree:
        """Grows the tree. n_threads threads search each node's features (None: one per
        core, at most one per feature); the tree is the same for every thread count. The
        interpreter lock is released while the tree grows."""
    def predict(self, X: numpy.typing.ArrayLike) -> numpy.ndarray: ...
    @staticmethod
    def from_sklearn(estimator: Any) -> RegressionQuenfordTree: ...
    @staticmethod
    def _from_arrays(
        criterion: str,
        numFeatures: int,
        children_left: numpy.typing.ArrayLike,
        children_right: numpy.typing.ArrayLike,
        feature: numpy.typing.ArrayLike,
        threshold: numpy.typing.ArrayLike,
        missing_go_to_left: numpy.typing.ArrayLike | None,
        values: numpy.typing.ArrayLike,
        sample_counts: numpy.typing.ArrayLike,
        statistics: numpy.typing.ArrayLike,
        minLeafSize: int = 1,
        maxDepth: int = 0,
        maxLeafNodes: int = 0,
    ) -> RegressionQuenfordTree:
        """A fitted binary tree from arrays laid out as a scikit-learn tree_'s (see
        ClassificationQuenfordTree._from_arrays), with per node its value, sample count and
        statistics (shape (node_count, 2): the weighted sums of y and y*y, for squared error;
        (node_count, 0) for absolute error). from_sklearn reads these from the estimator."""
