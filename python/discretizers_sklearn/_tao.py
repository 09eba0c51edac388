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

from . import (
    _checks,
    _dask,
    _tao_categories,
    _tao_json,
    _tao_plot,
    _tao_rules,
    _tao_sql,
    _tao_starts,
)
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

    def _fit(self, X, y, sample_weight, refine=None):
        # refine: what replaces _refined (same arguments and result), as the alpha path does.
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
            tree, self.n_iter_ = (refine or self._refined)(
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
        """Index of the leaf each row reaches.

        Parameters
        ----------
        X : array-like or DataFrame of shape (n_samples, n_features)
            Numeric columns seen in fit (NumPy, pandas, polars, or Dask for a lazy result).

        Returns
        -------
        leaves : ndarray of int64 of shape (n_samples,)
            Node indices of the refined tree's leaves.

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit`.
        ValueError
            X of another width.

        See Also
        --------
        TAOTreeClassifier.predict : The leaves' predictions.

        Examples
        --------
        >>> from sklearn.datasets import load_iris
        >>> from discretizers_sklearn import TAOTreeClassifier
        >>> X, y = load_iris(return_X_y=True, as_frame=True)
        >>> tree = TAOTreeClassifier(max_depth=2).fit(X, y)
        >>> tree.apply(X.iloc[[0, 60, 120]])
        array([1, 3, 4])
        """
        if _dask.is_dask_collection(X):
            return _dask.predict_tao(self, X, "apply")
        X = self._validated(X)
        return np.asarray(self.tree_.apply(X), dtype=np.int64)

    def get_depth(self):
        """Depth of the refined tree: the longest path from the root to a leaf.

        Returns
        -------
        depth : int
            Edges on the longest root-to-leaf path.

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit`.

        See Also
        --------
        TAOTreeClassifier.export_text : The whole tree as text.

        Examples
        --------
        >>> from sklearn.datasets import load_iris
        >>> from discretizers_sklearn import TAOTreeClassifier
        >>> X, y = load_iris(return_X_y=True, as_frame=True)
        >>> tree = TAOTreeClassifier(max_depth=2).fit(X, y)
        >>> tree.get_depth()
        2
        """
        check_is_fitted(self)
        return int(self.tree_.depth)

    def get_n_leaves(self):
        """Number of leaves of the refined tree.

        Returns
        -------
        n_leaves : int
            Leaves of the tree.

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit`.

        See Also
        --------
        TAOTreeClassifier.export_text : The whole tree as text.

        Examples
        --------
        >>> from sklearn.datasets import load_iris
        >>> from discretizers_sklearn import TAOTreeClassifier
        >>> X, y = load_iris(return_X_y=True, as_frame=True)
        >>> tree = TAOTreeClassifier(max_depth=2).fit(X, y)
        >>> tree.get_n_leaves()
        3
        """
        check_is_fitted(self)
        return int(self.tree_.numLeaves)

    def alpha_path(self, X, y, sample_weight=None, *, alphas=None):
        """The refined trees along increasing `alpha`, as scikit-learn's
        `cost_complexity_pruning_path` is for its trees; the estimator itself is not fitted.

        The first tree is this estimator fitted at the first alpha (its several starts
        included), so it equals a fit there; each later one is the tree before it refined at
        the next alpha with the same sweep budget (a warm start). A step whose refinement
        changes nothing keeps the tree before it. Each step never raises the objective at its
        own alpha on binary trees; the leaves need not fall at every step (with the other
        routings changed, a routing made constant at a smaller alpha can pay its charge
        again).

        Parameters
        ----------
        X : array-like or DataFrame of shape (n_samples, n_features)
            Training rows, as for `fit` (in memory; not Dask).
        y : array-like of shape (n_samples,)
            Targets, as for `fit`.
        sample_weight : array-like of shape (n_samples,) or None, default=None
            Row weights, as for `fit`.
        alphas : None, int or array-like, default=None
            None: 0, then the weakest-link alphas of the tree refined at 0, every alpha at
            which pruning that tree (without refining it) by the objective changes, the last
            pruning it to one leaf; an int n: 0 and n - 1 alphas spaced geometrically from
            the smallest positive to the largest of those; or the alphas themselves (>= 0,
            sorted, repeats dropped). Per unit of training weight, as the `alpha` parameter.

        Returns
        -------
        path : sklearn.utils.Bunch
            Arrays with one entry per alpha: `alphas`; `losses`, the training loss per unit
            weight (misclassified share, mean squared or absolute error); `n_routings`, the
            non-constant routings alpha is charged for; `objectives`, losses + alphas *
            n_routings; `n_leaves`, the leaves a row can reach; `n_iter`, the sweeps each
            step counted.

        See Also
        --------
        TAOTreeClassifierCV : Chooses alpha along this path by cross-validation.
        sklearn.tree.DecisionTreeClassifier.cost_complexity_pruning_path : Its greedy analogue.

        Examples
        --------
        >>> from sklearn.datasets import load_iris
        >>> from discretizers_sklearn import TAOTreeClassifier
        >>> X, y = load_iris(return_X_y=True, as_frame=True)
        >>> path = TAOTreeClassifier(max_depth=3).alpha_path(X, y)
        >>> path.alphas.round(4)
        array([0.    , 0.02  , 0.2933, 0.3333])
        >>> path.n_leaves
        array([5, 4, 2, 1])
        >>> path.losses.round(4)
        array([0.02  , 0.04  , 0.3333, 0.6667])
        """
        from . import _tao_path

        _, recorder = _tao_path.fit_path(self, X, y, sample_weight, alphas)
        return _tao_path.path_bunch(recorder)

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

    def _text(self, feature_names, decimals, class_names=None, show_rates=False, show_amount=False):
        check_is_fitted(self)
        names = self._feature_names(feature_names)
        categorical = _tao_categories.has_categories(self)
        if not self._classifier and not show_amount and not categorical:
            return self.tree_.export_text(names, int(decimals))
        # The tree module's layout, with the class names in the leaves instead of the indices,
        # what the leaves hold, and the categories a partition receives instead of their codes.
        nodes = _tao_categories.categorical_conditions(
            self, _tree_nodes(self.tree_, names, decimals), names, self.tree_.rootIndex
        )
        if not self._classifier:
            samples = " (samples: {})" if show_amount else ""
            return _render(
                nodes,
                self.tree_.rootIndex,
                lambda node: (
                    f"value: {node['value']:.{decimals}f}" + samples.format(node["sampleCount"])
                ),
            )
        labels = self._class_names(class_names)
        return _render(
            nodes,
            self.tree_.rootIndex,
            lambda node: (
                f"class: {labels[node['predictedClass']]}"
                + _tao_rules.leaf_summary(node, labels, decimals, show_rates, show_amount)
            ),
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

    def _plot(self, ax, feature_names, class_names, decimals, fontsize, show_rates, proportion):
        check_is_fitted(self)
        names = self._feature_names(feature_names)
        labels = self._class_names(class_names) if self._classifier else None
        return _tao_plot.plot(self, ax, names, labels, decimals, fontsize, show_rates, proportion)

    @reads_fit
    def rules(self, feature_names=None, *, decimals=2):
        """The leaves as rules: a pandas DataFrame with one row per leaf, in `export_text`'s
        order. Columns: `leaf` (the index `apply` gives), `rule` (the conditions of the path,
        one per feature, those on one feature merged: `0.20 < age <= 1.50`; where missing
        values (NaN, +inf, -inf) go on the path is said, e.g. `(age <= 1.50 or age is
        missing)`), `conditions` (the same as a list of `Condition(feature, intervals,
        categories, missing)`: a row meets a condition when its value, read as float32, is
        finite and lower < value <= upper for one (lower, upper) of `intervals`, the tree's
        own thresholds, or is missing and `missing` is True; on a categorical column
        `intervals` is None and a row meets it when its value is one of `categories`, or is
        missing or a category unseen in fit and `missing` is True: `job in {Mgr, Office}`),
        `prediction`, then for the
        classifier `rate_<class>` per class of `classes_` (the leaf's `predict_proba`) and
        `weight`, for the regressor `samples` (training rows of positive weight; the tree
        keeps counts, not weights, for regression), and `share` of the total weight
        (samples). Names as `export_text` writes them; `decimals` for the text only.

        Parameters
        ----------
        feature_names : list of str or None, default=None
            One name per feature seen in fit; None: as `export_text` names them.
        decimals : int, default=2
            Decimals of the thresholds in the `rule` text.

        Returns
        -------
        rules : pandas.DataFrame
            One row per leaf.

        Raises
        ------
        ValueError
            A list of names of the wrong length.

        See Also
        --------
        export_text : The same tree as text.
        to_sql : The same leaves as a SQL query.

        Examples
        --------
        >>> from sklearn.datasets import load_iris
        >>> from discretizers_sklearn import TAOTreeClassifier
        >>> X, y = load_iris(return_X_y=True, as_frame=True)
        >>> tree = TAOTreeClassifier(max_depth=2).fit(X, y)
        >>> rules = tree.rules()
        >>> print(rules["rule"].iloc[0])
        petal length (cm) <= 2.45
        >>> float(rules["share"].sum())
        1.0
        """
        check_is_fitted(self)
        names = self._feature_names(feature_names)
        return _tao_rules.rules_frame(self, names, decimals)

    @reads_fit
    def to_sql(self, table, *, key=None, dialect="sqlite"):
        """One SELECT over `table` giving per row the `key` column(s), "prediction" (the
        class label, as a literal of its type, or the value) and for the classifier one
        column "proba_<class>" per class of `classes_`: equal to `predict` and
        `predict_proba` row for row. The columns are read by the names seen in fit (else x0,
        x1, ...); NULL, NaN, +-inf and values beyond float32's range go where `predict` sends
        missing values, and numbers are compared through float32 as `predict` reads them
        (see `_sql` for the rules). A categorical column is read as it is: strings match a
        category by exact text, numbers a number category through float32; NULL, NaN and
        values matching no category of `categories_` go where `predict` sends missing
        values, or, under ``handle_unknown="error"``, a row holding a category unseen in fit
        gets NULL outputs (where `predict` raises). Dialects "sqlite" and "duckdb".

        Parameters
        ----------
        table : str
            The table (or view) to read; quoted as one identifier.
        key : str, list of str or None, default=None
            Column(s) of `table` returned first on every row.
        dialect : {"sqlite", "duckdb"}, default="sqlite"
            The SQL engine the statement is written for.

        Returns
        -------
        sql : str
            One SELECT statement.

        Raises
        ------
        ValueError
            An unknown dialect, a name that cannot be quoted safely, or output column names
            that clash.

        See Also
        --------
        rules : The leaves as a DataFrame.

        Examples
        --------
        >>> import sqlite3
        >>> from sklearn.datasets import load_iris
        >>> from discretizers_sklearn import TAOTreeClassifier
        >>> X, y = load_iris(return_X_y=True, as_frame=True)
        >>> tree = TAOTreeClassifier(max_depth=2).fit(X, y)
        >>> con = sqlite3.connect(":memory:")
        >>> _ = X.to_sql("flowers", con, index=False)
        >>> rows = con.execute(tree.to_sql("flowers")).fetchall()
        >>> [row[0] for row in rows] == tree.predict(X).tolist()
        True
        """
        return _tao_sql.tao_sql(self, table, key=key, dialect=dialect)

    @reads_fit
    def to_json(self):
        """The fitted estimator as a JSON document: its parameters, classes, feature names,
        `categories_` (as typed values, so that 1, 1.0, True and "1" keep their types),
        `n_iter_`, `feature_importances_` and the refined tree's nodes as plain data (routing
        features, thresholds, bin-to-partition maps, children, class weights or values). `from_json`
        restores an estimator that predicts, and applies, exactly as this one; no pickle is
        involved. An `init_tree` is kept as its class and parameters (it comes back unfitted,
        as `clone` leaves it).

        Returns
        -------
        document : str
            The JSON text.

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit`.

        See Also
        --------
        TAOTreeClassifier.from_json : The estimator back from the document.

        Examples
        --------
        >>> import numpy as np
        >>> from sklearn.datasets import load_iris
        >>> from discretizers_sklearn import TAOTreeClassifier
        >>> X, y = load_iris(return_X_y=True, as_frame=True)
        >>> tree = TAOTreeClassifier(max_depth=2).fit(X, y)
        >>> copy = TAOTreeClassifier.from_json(tree.to_json())
        >>> bool(np.array_equal(copy.predict_proba(X), tree.predict_proba(X)))
        True
        """
        check_is_fitted(self)
        return _tao_json.dump(self)

    @classmethod
    def from_json(cls, text):
        """The estimator stored by `to_json`. The document is checked before anything is
        built: a malformed or inconsistent one raises ValueError naming the problem.

        Parameters
        ----------
        text : str
            A document written by `to_json` of the same class.

        Returns
        -------
        estimator : TAOTreeClassifier or TAOTreeRegressor
            A fitted estimator of the class called.

        Raises
        ------
        ValueError
            A document that is not one, naming the problem.

        See Also
        --------
        TAOTreeClassifier.to_json : Writes the document.

        Examples
        --------
        >>> from discretizers_sklearn import TAOTreeClassifier
        >>> TAOTreeClassifier.from_json("{}")
        Traceback (most recent call last):
            ...
        ValueError: $: missing key 'format'
        """
        return _tao_json.load(cls, text)

    @property
    def feature_usage_(self):
        """Per feature, the training weight (classifier) or number (regressor) of the samples
        reaching the internal nodes that route on it, constant routings excluded, over the
        total at those nodes: how much of the refined tree's routing each feature does. Not an
        impurity decrease (see `feature_importances_` for that).

        See Also
        --------
        TAOTreeClassifier.export_text : The routings, feature by feature.

        Examples
        --------
        >>> from sklearn.datasets import load_iris
        >>> from discretizers_sklearn import TAOTreeClassifier
        >>> X, y = load_iris(return_X_y=True, as_frame=True)
        >>> tree = TAOTreeClassifier(max_depth=2).fit(X, y)
        >>> tree.feature_usage_.round(3)
        array([0. , 0. , 0.6, 0.4])
        """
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


_PARAMS_DOC = """
    Parameters
    ----------
    criterion : {criteria}, default="{default}"
        The tree's criterion, for growing and refining.
    max_depth : int >= 1 or None, default=5
        Depth limit of the grown tree; None: unlimited.
    min_samples_leaf : int >= 1 or float in (0, 1), default=1
        Fewest training rows in a child; a float is ceil(min_samples_leaf * n_samples).
    min_gain_split : float >= 0, default=0.0
        A node is split when its impurity decrease reaches this value.
    max_leaf_nodes : int >= 2 or None, default=None
        At most this many leaves, grown best-first; None: unlimited.
    max_branches : int >= 2, default=2
        Children per internal node (the bins of its routing discretizer).
    max_iter : int >= 0, default=10
        Budget of refinement sweeps; 0 keeps the grown (or imported) tree as it is.
    alpha : float >= 0, default=0.0
        Charge per non-constant routing, times the total sample weight: larger values turn
        more internal nodes into constant routings.
    init_tree : {init_tree} or None, default=None
        The first tree, imported instead of grown (fitted first when unfitted).
    n_init : int >= 1, default=1
        Starts refined; the refined tree of the lowest training objective is kept.
    init : {{"mixed", "bootstrap", "random", "lookahead"}} or list, default="mixed"
        How the starts after the first are made (see above).
    random_state : int, RandomState instance or None, default=None
        Seeds of the starts.
    n_jobs : int or None, default=None
        Threads refining starts at once (None: 1; -1: one per CPU).
    categorical_features : "auto", None, list or array-like of bool, default="auto"
        The categorical columns, as TreeBinner reads them. "auto": every column of strings
        or of a categorical dtype; None: none (a non-numeric column then raises
        ValueError); a list of column names or indices, or a boolean mask, names them (a
        numeric column listed is coded by its distinct values). Groups of one-hot columns
        are refused.
    handle_unknown : {{"missing", "error"}}, default="missing"
        A category not seen in fit is routed as a missing value, or raises ValueError.

    Attributes
    ----------
    tree_ : {tree}
        The refined tree; it reads categorical columns as their codes.
{classes}    categories_ : list of (ndarray or None)
        Per input feature None for a numeric column, else an object array of the column's
        training categories (of positive weight) in code order: code k is
        ``categories_[j][k]``.
    n_iter_ : int
        Sweeps the budget counts as run: up to the first that leaves the tree unchanged, or
        the whole budget when the trees cycle.
    feature_importances_ : ndarray of shape (n_features_in_,)
        Impurity-based importances of the refined tree (see above).
    feature_usage_ : ndarray of shape (n_features_in_,)
        Share of the routing each feature does.
    n_features_in_ : int
        Number of columns seen in fit.
    feature_names_in_ : ndarray of str
        Column names seen in fit, when X has string column names.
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
    Labels of any type; `classes_` holds them sorted. With `max_branches` > 2 a sweep can
    raise the misclassified weight: a node's routing is chosen by a reward in which a row that
    k > 1 of its children would classify correctly earns 1/k of its weight at each of them,
    and the routing of largest reward need not misclassify the least.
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
            criteria='{"gini", "entropy", "log_loss"}',
            default="gini",
            init_tree="sklearn.tree.DecisionTreeClassifier",
            tree="QuenfordTrees.ClassificationQuenfordTree",
            classes="    classes_ : ndarray\n        The class labels, sorted.\n"
            "    n_classes_ : int\n        Number of classes.\n",
        )
        + """
    See Also
    --------
    TAOTreeRegressor : The same refinement for continuous targets.
    sklearn.tree.DecisionTreeClassifier : The greedy tree these trees refine.

    Examples
    --------
    >>> from sklearn.datasets import load_iris
    >>> from discretizers_sklearn import TAOTreeClassifier
    >>> X, y = load_iris(return_X_y=True, as_frame=True)
    >>> tree = TAOTreeClassifier(max_depth=2).fit(X, y)
    >>> tree.predict(X.iloc[[0, 60, 120]])
    array([0, 1, 2])
    >>> tree.feature_importances_.round(3)
    array([0.   , 0.   , 0.562, 0.438])
    >>> best = TAOTreeClassifier(max_depth=2, n_init=4, random_state=0).fit(X, y)
    >>> bool(best.score(X, y) >= tree.score(X, y))
    True
    """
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
        """Grows (or imports) the tree, refines it and keeps the best start.

        Parameters
        ----------
        X : array-like or DataFrame of shape (n_samples, n_features)
            Numeric columns (NumPy, pandas, polars, or a Dask collection: the fit then runs on one
            worker).
        y : array-like of shape (n_samples,)
            Class labels of any type.
        sample_weight : array-like of shape (n_samples,), default=None
            Non-negative weights; None weighs every row 1.

        Returns
        -------
        self : TAOTreeClassifier
            The fitted estimator.

        Raises
        ------
        sklearn.utils._param_validation.InvalidParameterError
            A parameter out of its range, before any work.
        TypeError
            A column of datetimes, durations, periods, complex numbers or strings.
        ValueError
            Targets or weights that cannot be used, such as weights spanning too wide a range
            for the float32 sums of the trees.

        See Also
        --------
        TAOTreeClassifier.export_text : The fitted tree as text.

        Examples
        --------
        >>> from sklearn.datasets import load_iris
        >>> from discretizers_sklearn import TAOTreeClassifier
        >>> X, y = load_iris(return_X_y=True, as_frame=True)
        >>> tree = TAOTreeClassifier(max_depth=2).fit(X, y)
        >>> tree.n_iter_, tree.get_depth(), tree.get_n_leaves()
        (1, 2, 3)
        """
        return self._fit(X, y, sample_weight)

    @reads_fit
    def predict(self, X):
        """The class of each row's leaf.

        Parameters
        ----------
        X : array-like or DataFrame of shape (n_samples, n_features)
            Numeric columns seen in fit (NumPy, pandas, polars, or Dask for a lazy result).

        Returns
        -------
        labels : ndarray of shape (n_samples,)
            Labels of `classes_`.

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit`.
        ValueError
            X of another width.

        See Also
        --------
        TAOTreeClassifier.predict_proba : The class probabilities.

        Examples
        --------
        >>> from sklearn.datasets import load_iris
        >>> from discretizers_sklearn import TAOTreeClassifier
        >>> X, y = load_iris(return_X_y=True, as_frame=True)
        >>> tree = TAOTreeClassifier(max_depth=2).fit(X, y)
        >>> tree.predict(X.iloc[[0, 60, 120]])
        array([0, 1, 2])
        """
        if _dask.is_dask_collection(X):
            return _dask.predict_tao(self, X, "predict")
        X = self._validated(X)
        labels = np.asarray(self.tree_.predict(X), dtype=np.int64)
        return self.classes_[labels]

    @reads_fit
    def predict_proba(self, X):
        """Each row's leaf's class weights over their sum.

        Parameters
        ----------
        X : array-like or DataFrame of shape (n_samples, n_features)
            Numeric columns seen in fit (NumPy, pandas, polars, or Dask for a lazy result).

        Returns
        -------
        proba : ndarray of shape (n_samples, n_classes_)
            Probabilities of `classes_`.

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit`.

        See Also
        --------
        TAOTreeClassifier.predict : The most probable class.

        Examples
        --------
        >>> from sklearn.datasets import load_iris
        >>> from discretizers_sklearn import TAOTreeClassifier
        >>> X, y = load_iris(return_X_y=True, as_frame=True)
        >>> tree = TAOTreeClassifier(max_depth=2).fit(X, y)
        >>> tree.predict_proba(X.iloc[[0, 60, 120]]).round(3)
        array([[1.   , 0.   , 0.   ],
               [0.   , 0.907, 0.093],
               [0.   , 0.022, 0.978]])
        """
        if _dask.is_dask_collection(X):
            return _dask.predict_tao(self, X, "predict_proba")
        X = self._validated(X)
        proba = np.asarray(self.tree_.predict_proba(X), dtype=np.float64)
        if proba.shape[1] < self.n_classes_:  # classes never seen in any leaf
            proba = np.pad(proba, ((0, 0), (0, self.n_classes_ - proba.shape[1])))
        return proba

    @reads_fit
    def predict_log_proba(self, X):
        """The logarithm of `predict_proba` (-inf for a probability of 0).

        Parameters
        ----------
        X : array-like or DataFrame of shape (n_samples, n_features)
            Numeric columns seen in fit (NumPy, pandas, polars, or Dask for a lazy result).

        Returns
        -------
        log_proba : ndarray of shape (n_samples, n_classes_)
            Log-probabilities of `classes_`.

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit`.

        See Also
        --------
        TAOTreeClassifier.predict_proba : The probabilities.

        Examples
        --------
        >>> from sklearn.datasets import load_iris
        >>> from discretizers_sklearn import TAOTreeClassifier
        >>> X, y = load_iris(return_X_y=True, as_frame=True)
        >>> tree = TAOTreeClassifier(max_depth=2).fit(X, y)
        >>> tree.predict_log_proba(X.iloc[[0]])
        array([[  0., -inf, -inf]])
        """
        if _dask.is_dask_collection(X):
            return _dask.predict_tao(self, X, "predict_log_proba")
        with np.errstate(divide="ignore"):
            return np.log(self.predict_proba(X))

    def export_text(
        self,
        feature_names=None,
        class_names=None,
        *,
        decimals=2,
        show_rates=True,
        show_weights=True,
    ):
        """The refined tree as text, one line per partition of each internal node and one per
        leaf: "class: <label>", then in parentheses the leaf's class rates (`show_rates`; for
        two classes the rate of the second, "rate of <label>: 0.12", else "rates: <label>
        0.70, ...") and its training weight (`show_weights`). Feature names default to those
        seen in fit (`feature_names_in_`), else feature_0, feature_1, ...; class names to
        `classes_`.

        Parameters
        ----------
        feature_names : list of str or None, default=None
            One name per feature seen in fit.
        class_names : list of str or None, default=None
            One name per class of `classes_`.
        decimals : int, default=2
            Decimals of the thresholds, rates and weights.
        show_rates : bool, default=True
            End each leaf line with the leaf's class rates.
        show_weights : bool, default=True
            End each leaf line with the leaf's training weight.

        Returns
        -------
        text : str
            The tree, one line per condition and per leaf.

        Raises
        ------
        ValueError
            Lists of the wrong length.

        See Also
        --------
        TAOTreeClassifier.plot_tree : The same tree drawn.
        TAOTreeClassifier.rules : One row per leaf, as a DataFrame.

        Examples
        --------
        >>> from sklearn.datasets import load_iris
        >>> from discretizers_sklearn import TAOTreeClassifier
        >>> X, y = load_iris(return_X_y=True, as_frame=True)
        >>> tree = TAOTreeClassifier(max_depth=2).fit(X, y)
        >>> print(tree.export_text(class_names=["setosa", "versicolor", "virginica"],
        ...                        show_rates=False, show_weights=False))
        |--- petal length (cm) <= 2.45
        |   |--- class: setosa
        |--- petal length (cm) >  2.45 (or not finite)
        |   |--- petal width (cm) <= 1.75 (or not finite)
        |   |   |--- class: versicolor
        |   |--- petal width (cm) >  1.75
        |   |   |--- class: virginica
        <BLANKLINE>
        """
        return self._text(feature_names, decimals, class_names, show_rates, show_weights)

    def plot_tree(
        self,
        ax=None,
        *,
        feature_names=None,
        class_names=None,
        decimals=2,
        fontsize=None,
        show_rates=True,
        proportion=False,
    ):
        """Draws the refined tree with matplotlib on `ax` and returns it. Every node shows
        its predicted class, training weight (`proportion`: as a percentage of the total) and
        class rates (`show_rates`; for two classes the rate of the second), internal nodes
        also the feature they route on; each edge carries the condition of its partition.
        With `ax` None: the current Axes when a figure is open, else a new figure sized to
        the tree (wider with more leaves, taller with more levels). `fontsize` None: the
        largest size (4 to 12 points) at which the boxes fit. Names default as in
        `export_text`.

        Parameters
        ----------
        ax : matplotlib Axes or None, default=None
            Where to draw; None: the current Axes when a figure is open, else a new figure
            sized to the tree.
        feature_names : list of str or None, default=None
            One name per feature seen in fit.
        class_names : list of str or None, default=None
            One name per class of `classes_`.
        decimals : int, default=2
            Decimals of the thresholds, rates and weights.
        fontsize : float or None, default=None
            Font size of the node boxes; None: the largest (4 to 12 points) that fits.
        show_rates : bool, default=True
            Show each node's class rates.
        proportion : bool, default=False
            Show each node's training weight as a percentage of the total.

        Returns
        -------
        ax : matplotlib Axes
            The Axes drawn into.

        See Also
        --------
        TAOTreeClassifier.export_text : The same tree as text.

        Examples
        --------
        >>> from sklearn.datasets import load_iris
        >>> from discretizers_sklearn import TAOTreeClassifier
        >>> X, y = load_iris(return_X_y=True, as_frame=True)
        >>> tree = TAOTreeClassifier(max_depth=2).fit(X, y)
        >>> ax = tree.plot_tree()
        >>> len(ax.texts)  # 3 leaves, 2 internal nodes, 4 edge labels
        9
        """
        return self._plot(
            ax, feature_names, class_names, decimals, fontsize, show_rates, proportion
        )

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
            criteria='{"squared_error", "mse", "absolute_error", "mae"}',
            default="squared_error",
            init_tree="sklearn.tree.DecisionTreeRegressor",
            tree="QuenfordTrees.RegressionQuenfordTree",
            classes="",
        )
        + """
    See Also
    --------
    TAOTreeClassifier : The same refinement for class labels.
    sklearn.tree.DecisionTreeRegressor : The greedy tree these trees refine.

    Examples
    --------
    >>> from sklearn.datasets import load_diabetes
    >>> from discretizers_sklearn import TAOTreeRegressor
    >>> X, y = load_diabetes(return_X_y=True, as_frame=True)
    >>> tree = TAOTreeRegressor(max_depth=2).fit(X, y)
    >>> tree.predict(X.iloc[:3]).round(1)
    array([225.9,  96.3, 225.9])
    >>> tree.feature_importances_.round(2)
    array([0.  , 0.  , 0.33, 0.  , 0.  , 0.  , 0.  , 0.  , 0.67, 0.  ])
    """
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
        """Grows (or imports) the tree, refines it and keeps the best start.

        Parameters
        ----------
        X : array-like or DataFrame of shape (n_samples, n_features)
            Numeric columns (NumPy, pandas, polars, or a Dask collection: the fit then runs on one
            worker).
        y : array-like of shape (n_samples,)
            Targets, finite in float32.
        sample_weight : array-like of shape (n_samples,), default=None
            Non-negative weights; None weighs every row 1.

        Returns
        -------
        self : TAOTreeRegressor
            The fitted estimator.

        Raises
        ------
        sklearn.utils._param_validation.InvalidParameterError
            A parameter out of its range, before any work.
        TypeError
            A column of datetimes, durations, periods, complex numbers or strings.
        ValueError
            Targets or weights that cannot be used, such as targets beyond float32's range.

        See Also
        --------
        TAOTreeRegressor.export_text : The fitted tree as text.

        Examples
        --------
        >>> from sklearn.datasets import load_diabetes
        >>> from discretizers_sklearn import TAOTreeRegressor
        >>> X, y = load_diabetes(return_X_y=True, as_frame=True)
        >>> tree = TAOTreeRegressor(max_depth=2).fit(X, y)
        >>> tree.n_iter_, tree.get_n_leaves()
        (1, 4)
        """
        return self._fit(X, y, sample_weight)

    @reads_fit
    def predict(self, X):
        """The value of each row's leaf: the weighted mean or median of its training targets.

        Parameters
        ----------
        X : array-like or DataFrame of shape (n_samples, n_features)
            Numeric columns seen in fit (NumPy, pandas, polars, or Dask for a lazy result).

        Returns
        -------
        values : ndarray of float64 of shape (n_samples,)
            The leaves' values.

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit`.

        See Also
        --------
        TAOTreeRegressor.apply : The leaves reached.

        Examples
        --------
        >>> from sklearn.datasets import load_diabetes
        >>> from discretizers_sklearn import TAOTreeRegressor
        >>> X, y = load_diabetes(return_X_y=True, as_frame=True)
        >>> tree = TAOTreeRegressor(max_depth=2).fit(X, y)
        >>> tree.predict(X.iloc[:3]).round(1)
        array([225.9,  96.3, 225.9])
        """
        if _dask.is_dask_collection(X):
            return _dask.predict_tao(self, X, "predict")
        X = self._validated(X)
        return np.asarray(self.tree_.predict(X), dtype=np.float64)

    def export_text(self, feature_names=None, *, decimals=2, show_samples=True):
        """The refined tree as text, one line per partition of each internal node and one per
        leaf: "value: <prediction>", then "(samples: <n>)", the leaf's training rows of
        positive weight (`show_samples`; the tree keeps counts, not weights, for regression).
        Feature names default to those seen in fit (`feature_names_in_`), else feature_0,
        feature_1, ...

        Parameters
        ----------
        feature_names : list of str or None, default=None
            One name per feature seen in fit.
        decimals : int, default=2
            Decimals of the thresholds and values.
        show_samples : bool, default=True
            End each leaf line with the leaf's number of training rows.

        Returns
        -------
        text : str
            The tree, one line per condition and per leaf.

        Raises
        ------
        ValueError
            A list of the wrong length.

        See Also
        --------
        TAOTreeRegressor.plot_tree : The same tree drawn.
        TAOTreeRegressor.rules : One row per leaf, as a DataFrame.

        Examples
        --------
        >>> from sklearn.datasets import load_diabetes
        >>> from discretizers_sklearn import TAOTreeRegressor
        >>> X, y = load_diabetes(return_X_y=True, as_frame=True)
        >>> tree = TAOTreeRegressor(max_depth=2).fit(X, y)
        >>> print(tree.export_text(decimals=3, show_samples=False))
        |--- s5 <= -0.004
        |   |--- bmi <= 0.006 (or not finite)
        |   |   |--- value: 96.310
        |   |--- bmi >  0.006
        |   |   |--- value: 159.745
        |--- s5 >  -0.004 (or not finite)
        |   |--- bmi <= 0.015 (or not finite)
        |   |   |--- value: 162.681
        |   |--- bmi >  0.015
        |   |   |--- value: 225.880
        <BLANKLINE>
        """
        return self._text(feature_names, decimals, None, False, show_samples)

    def plot_tree(
        self, ax=None, *, feature_names=None, decimals=2, fontsize=None, proportion=False
    ):
        """Draws the refined tree with matplotlib on `ax` and returns it. Every node shows its
        value and its number of training samples (the tree keeps counts, not weights, for
        regression; `proportion`: as a percentage of the total), internal nodes also the
        feature they route on; each edge carries the condition of its partition. `ax` and
        `fontsize` as in `TAOTreeClassifier.plot_tree`. Names default as in `export_text`.

        Parameters
        ----------
        ax : matplotlib Axes or None, default=None
            Where to draw; None: the current Axes when a figure is open, else a new figure
            sized to the tree.
        feature_names : list of str or None, default=None
            One name per feature seen in fit.
        decimals : int, default=2
            Decimals of the thresholds and values.
        fontsize : float or None, default=None
            Font size of the node boxes; None: the largest (4 to 12 points) that fits.
        proportion : bool, default=False
            Show each node's training rows as a percentage of the total.

        Returns
        -------
        ax : matplotlib Axes
            The Axes drawn into.

        See Also
        --------
        TAOTreeRegressor.export_text : The same tree as text.

        Examples
        --------
        >>> from sklearn.datasets import load_diabetes
        >>> from discretizers_sklearn import TAOTreeRegressor
        >>> X, y = load_diabetes(return_X_y=True, as_frame=True)
        >>> tree = TAOTreeRegressor(max_depth=2).fit(X, y)
        >>> ax = tree.plot_tree()
        >>> len(ax.texts)
        22
        """
        return self._plot(ax, feature_names, None, decimals, fontsize, False, proportion)

    @staticmethod
    def _node_weight(node):
        return float(node["sampleCount"])
