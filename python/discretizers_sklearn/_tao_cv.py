"""TAOTreeClassifierCV and TAOTreeRegressorCV: the TAO estimators with `alpha` chosen by
cross-validation along the alpha path (see _tao_path), as LassoCV is to Lasso."""

import copy
import numbers

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin, _fit_context, clone
from sklearn.exceptions import NotFittedError
from sklearn.metrics import check_scoring
from sklearn.model_selection import check_cv
from sklearn.utils import _safe_indexing
from sklearn.utils._param_validation import Interval, StrOptions
from sklearn.utils.parallel import Parallel, delayed
from sklearn.utils.validation import check_is_fitted, indexable

from . import _tao_path
from ._state import installs_fit, reads_fit
from ._tao import TAOTreeClassifier, TAOTreeRegressor

# What the refitted estimator's fit leaves that the CV estimator shows as its own.
_EXPOSED = (
    "tree_",
    "classes_",
    "n_classes_",
    "n_features_in_",
    "feature_names_in_",
    "categories_",
    "n_iter_",
    "feature_importances_",
)
# The fit's inputs, also there without a refit.
_INPUTS = ("classes_", "n_classes_", "n_features_in_", "feature_names_in_", "categories_")


def _fold_scores(base, X, y, sample_weight, train, test, alphas, scorer):
    """(score, reachable leaves) per alpha of the path fitted on the train rows, scored on the
    test rows, both with their sample weights."""
    weights = None if sample_weight is None else _safe_indexing(sample_weight, train)
    est, path = _tao_path.fit_path(
        base, _safe_indexing(X, train), _safe_indexing(y, train), weights, alphas
    )
    X_test, y_test = _safe_indexing(X, test), _safe_indexing(y, test)
    extra = {} if sample_weight is None else {"sample_weight": _safe_indexing(sample_weight, test)}
    scores = []
    for alpha, tree in zip(path.alphas, path.trees):
        est.alpha, est.tree_ = float(alpha), tree
        scores.append(float(scorer(est, X_test, y_test, **extra)))
    return np.array(scores), np.array([p[2] for p in path.pieces], dtype=np.float64)


def chosen_index(alphas, mean, std, n_splits, select):
    """The index of the chosen alpha: the best mean score, the largest alpha among equal ones
    (the smaller tree); with "1se" the largest alpha whose mean is within one standard error
    (std / sqrt(n_splits)) of that best. A NaN mean never wins."""
    usable = np.where(np.isnan(mean), -np.inf, mean)
    best = int(np.flatnonzero(usable == usable.max())[-1])
    if select == "best":
        return best
    bar = usable[best] - std[best] / np.sqrt(n_splits)
    return int(np.flatnonzero(usable >= bar)[-1])


class _TAOTreeCV(BaseEstimator):
    """Shared fit and forwarding of the two CV estimators."""

    _parameter_constraints = {
        **{
            name: rule
            for name, rule in TAOTreeClassifier._parameter_constraints.items()
            if name not in ("alpha", "criterion")
        },
        "alphas": [Interval(numbers.Integral, 1, None, closed="left"), "array-like", None],
        "cv": ["cv_object"],
        "scoring": [str, callable, None],
        "refit": ["boolean"],
        "select": [StrOptions({"best", "1se"})],
    }

    def _base_estimator(self, n_jobs=None):
        names = set(self._base._get_param_names()) - {"alpha", "n_jobs"}
        params = {name: getattr(self, name) for name in names if hasattr(self, name)}
        return self._base(**params, n_jobs=n_jobs)

    def _fit(self, X, y, sample_weight, groups):
        alphas = self.alphas
        if alphas is not None and not isinstance(alphas, numbers.Integral):
            alphas = _tao_path.checked_alphas(alphas)
        # The whole training data first: the grid, the inputs checked before any fold runs,
        # and the path the chosen tree is taken from.
        full, path = _tao_path.fit_path(
            self._base_estimator(self.n_jobs), X, y, sample_weight, alphas
        )
        alphas = np.asarray(path.alphas, dtype=np.float64)
        base = self._base_estimator()
        # Array-likes that cannot be indexed by rows become arrays, as the search CVs do.
        X, y, sample_weight = indexable(X, y, sample_weight)
        cv = check_cv(self.cv, y, classifier=self._classifier)
        splits = list(cv.split(X, y, groups))
        scorer = check_scoring(base, self.scoring)
        # Threads: the tree module and the refinement release the interpreter lock.
        folds = Parallel(n_jobs=self.n_jobs, prefer="threads")(
            delayed(_fold_scores)(base, X, y, sample_weight, train, test, alphas, scorer)
            for train, test in splits
        )
        scores = np.array([f[0] for f in folds]).reshape(len(splits), len(alphas))
        leaves = np.array([f[1] for f in folds]).reshape(len(splits), len(alphas))
        for name in _EXPOSED:
            self.__dict__.pop(name, None)
        self.__dict__.pop("best_estimator_", None)
        self._install_results(alphas, scores, leaves)
        index = self.best_index_
        if self.refit:
            best = clone(full).set_params(alpha=self.alpha_, n_jobs=self.n_jobs)
            tree, sweeps = path.trees[index], path.n_iter[index]
            # The path's tree at alpha_, as the folds scored theirs: the refit fit keeps it.
            best._fit(X, y, sample_weight, refine=lambda *_: (copy.deepcopy(tree), sweeps))
            self.best_estimator_ = best
            source = best
        else:
            source = full
        for name in _EXPOSED if self.refit else _INPUTS:
            if hasattr(source, name):
                setattr(self, name, getattr(source, name))
        return self

    def _install_results(self, alphas, scores, leaves):
        """The fitted attributes of the grid and the split results (n_splits, n_alphas):
        cv_results_, the choice by `select`, best_score_."""
        n_splits = len(scores)
        mean, std = scores.mean(axis=0), scores.std(axis=0)
        index = chosen_index(alphas, mean, std, n_splits, self.select)
        results = {"param_alpha": alphas.copy(), "params": [{"alpha": float(a)} for a in alphas]}
        for i in range(n_splits):
            results[f"split{i}_test_score"] = scores[i]
        results["mean_test_score"] = mean
        results["std_test_score"] = std
        # Rank 1 for the best mean, equal means sharing a rank; NaN last.
        order = np.where(np.isnan(mean), -np.inf, mean)
        results["rank_test_score"] = (
            1 + np.searchsorted(np.sort(-order), -order, side="left")
        ).astype(np.int32)
        for i in range(n_splits):
            results[f"split{i}_n_leaves"] = leaves[i]
        results["mean_n_leaves"] = leaves.mean(axis=0)
        results["std_n_leaves"] = leaves.std(axis=0)
        self.alphas_ = alphas
        self.cv_results_ = results
        self.best_index_ = index
        self.alpha_ = float(alphas[index])
        self.best_score_ = float(mean[index])
        self.n_splits_ = n_splits

    def _best(self):
        check_is_fitted(self)
        if not hasattr(self, "best_estimator_"):
            raise NotFittedError(
                f"this {type(self).__name__} was fitted with refit=False: it keeps the "
                f"cross-validation results only; fit it with refit=True to predict"
            )
        return self.best_estimator_

    @reads_fit
    def apply(self, X):
        """Index of the leaf each row reaches in the refitted tree.

        Parameters
        ----------
        X : array-like or DataFrame of shape (n_samples, n_features)
            Numeric columns seen in fit.

        Returns
        -------
        leaves : ndarray of shape (n_samples,)
            Node index of each row's leaf.

        See Also
        --------
        TAOTreeClassifier.apply : The same on the base estimator.

        Examples
        --------
        >>> from sklearn.datasets import load_iris
        >>> from discretizers_sklearn import TAOTreeClassifierCV
        >>> X, y = load_iris(return_X_y=True, as_frame=True)
        >>> cv = TAOTreeClassifierCV(max_depth=3, cv=3).fit(X, y)
        >>> cv.apply(X.iloc[[0, 60, 120]])
        array([1, 4, 8])
        """
        return self._best().apply(X)

    def get_depth(self):
        """Depth of the refitted tree.

        Returns
        -------
        depth : int
            Depth of the tree predictions walk.

        See Also
        --------
        TAOTreeClassifierCV.get_n_leaves : Its number of leaves.

        Examples
        --------
        >>> from sklearn.datasets import load_iris
        >>> from discretizers_sklearn import TAOTreeClassifierCV
        >>> X, y = load_iris(return_X_y=True, as_frame=True)
        >>> TAOTreeClassifierCV(max_depth=3, cv=3).fit(X, y).get_depth()
        3
        """
        return self._best().get_depth()

    def get_n_leaves(self):
        """Number of leaves of the refitted tree, constant routings' unreachable ones
        included (`cv_results_` counts the leaves a row can reach).

        Returns
        -------
        n_leaves : int
            Leaves of the tree.

        See Also
        --------
        TAOTreeClassifierCV.get_depth : Its depth.

        Examples
        --------
        >>> from sklearn.datasets import load_iris
        >>> from discretizers_sklearn import TAOTreeClassifierCV
        >>> X, y = load_iris(return_X_y=True, as_frame=True)
        >>> TAOTreeClassifierCV(max_depth=3, cv=3).fit(X, y).get_n_leaves()
        5
        """
        return self._best().get_n_leaves()

    @property
    def feature_usage_(self):
        """The refitted estimator's `feature_usage_`: per feature, its share of the routing.

        See Also
        --------
        TAOTreeClassifier : Its feature_usage_ says how it is counted.

        Examples
        --------
        >>> from sklearn.datasets import load_iris
        >>> from discretizers_sklearn import TAOTreeClassifierCV
        >>> X, y = load_iris(return_X_y=True, as_frame=True)
        >>> TAOTreeClassifierCV(max_depth=3, cv=3).fit(X, y).feature_usage_.round(3)
        array([0.   , 0.   , 0.714, 0.286])
        """
        return self._best().feature_usage_

    def alpha_path(self, X, y, sample_weight=None, *, alphas=None):
        """The base estimator's alpha path with this estimator's parameters.

        Parameters
        ----------
        X : array-like or DataFrame of shape (n_samples, n_features)
            Training rows.
        y : array-like of shape (n_samples,)
            Targets.
        sample_weight : array-like of shape (n_samples,) or None, default=None
            Row weights.
        alphas : None, int or array-like, default=None
            The grid, as the `alphas` parameter (None: that parameter).

        Returns
        -------
        path : sklearn.utils.Bunch
            As `TAOTreeClassifier.alpha_path` returns it.

        See Also
        --------
        TAOTreeClassifier.alpha_path : What it computes.

        Examples
        --------
        >>> from sklearn.datasets import load_iris
        >>> from discretizers_sklearn import TAOTreeClassifierCV
        >>> X, y = load_iris(return_X_y=True, as_frame=True)
        >>> TAOTreeClassifierCV(max_depth=3).alpha_path(X, y).n_leaves
        array([5, 4, 2, 1])
        """
        return self._base_estimator(self.n_jobs).alpha_path(
            X, y, sample_weight, alphas=self.alphas if alphas is None else alphas
        )

    def rules(self, *args, **kwargs):
        """The refitted tree's rules (see `TAOTreeClassifier.rules`).

        Parameters
        ----------
        *args, **kwargs
            Those of the base estimator's `rules`.

        Returns
        -------
        rules : pandas.DataFrame
            One row per leaf, as the base estimator's.

        See Also
        --------
        TAOTreeClassifier.rules : What it returns.

        Examples
        --------
        >>> from sklearn.datasets import load_iris
        >>> from discretizers_sklearn import TAOTreeClassifierCV
        >>> X, y = load_iris(return_X_y=True, as_frame=True)
        >>> len(TAOTreeClassifierCV(max_depth=3, cv=3).fit(X, y).rules())
        5
        """
        return self._best().rules(*args, **kwargs)

    def to_sql(self, *args, **kwargs):
        """The refitted tree's SQL query (see `TAOTreeClassifier.to_sql`).

        Parameters
        ----------
        *args, **kwargs
            Those of the base estimator's `to_sql`.

        Returns
        -------
        sql : str
            The query, as the base estimator's.

        See Also
        --------
        TAOTreeClassifier.to_sql : What it writes.

        Examples
        --------
        >>> from sklearn.datasets import load_iris
        >>> from discretizers_sklearn import TAOTreeClassifierCV
        >>> X, y = load_iris(return_X_y=True)
        >>> sql = TAOTreeClassifierCV(max_depth=2, cv=3).fit(X, y).to_sql("flowers")
        >>> sql.startswith("SELECT")
        True
        """
        return self._best().to_sql(*args, **kwargs)

    @reads_fit
    def to_json(self):
        """The fitted estimator as a JSON document.

        The document keeps the parameters, the grid, the split scores and leaves (the rest of
        `cv_results_`, the choice and `best_score_` are recomputed from them when loaded) and
        the refitted estimator's own document.

        Returns
        -------
        text : str
            The JSON document.

        Raises
        ------
        ValueError
            `cv` other than None, an int or one of scikit-learn's splitters with plain
            parameters, or `scoring` other than None or a scorer's name.

        See Also
        --------
        TAOTreeClassifierCV.from_json : Reads it back.

        Examples
        --------
        >>> from sklearn.datasets import load_iris
        >>> from discretizers_sklearn import TAOTreeClassifierCV
        >>> X, y = load_iris(return_X_y=True, as_frame=True)
        >>> cv = TAOTreeClassifierCV(max_depth=3, cv=3).fit(X, y)
        >>> TAOTreeClassifierCV.from_json(cv.to_json()).alpha_ == cv.alpha_
        True
        """
        from . import _tao_cv_json

        check_is_fitted(self)
        return _tao_cv_json.dump(self)

    @classmethod
    def from_json(cls, text):
        """The estimator stored by `to_json`, checked before anything is built.

        Parameters
        ----------
        text : str or bytes
            A document written by `to_json`.

        Returns
        -------
        estimator : TAOTreeClassifierCV or TAOTreeRegressorCV
            The fitted estimator.

        Raises
        ------
        ValueError
            A malformed or inconsistent document, naming the field.

        See Also
        --------
        TAOTreeClassifierCV.to_json : Writes it.

        Examples
        --------
        >>> from sklearn.datasets import load_iris
        >>> from discretizers_sklearn import TAOTreeClassifierCV
        >>> X, y = load_iris(return_X_y=True, as_frame=True)
        >>> text = TAOTreeClassifierCV(max_depth=3, cv=3).fit(X, y).to_json()
        >>> TAOTreeClassifierCV.from_json(text).predict(X.iloc[[0, 60, 120]])
        array([0, 1, 2])
        """
        from . import _tao_cv_json

        return _tao_cv_json.load(cls, text)

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.input_tags.allow_nan = True
        tags.input_tags.string = True
        tags.input_tags.categorical = True
        return tags


_CV_DOC = """
    `alpha`, the charge per non-constant routing, is chosen by cross-validation along the
    alpha path (see `{base}.alpha_path`): on every split of `cv` the path is fitted on the
    training rows, warm started from alpha to alpha, and each of its trees scored on the test
    rows with `scoring`; `sample_weight` goes to every fit and every scorer. The grid is fixed
    on the whole training data first, and the refitted tree is that data's path tree at
    `alpha_` (as the splits' trees were scored), not a fit started anew at `alpha_`, which
    may differ since the refinement is local.

    Parameters
    ----------
    criterion : {criteria}, default="{default}"
        As `{base}`.
    max_depth : int >= 1 or None, default=5
        As `{base}`.
    min_samples_leaf : int >= 1 or float in (0, 1), default=1
        As `{base}`.
    min_gain_split : float >= 0, default=0.0
        As `{base}`.
    max_leaf_nodes : int >= 2 or None, default=None
        As `{base}`.
    max_branches : int >= 2, default=2
        As `{base}`.
    max_iter : int >= 0, default=10
        Sweep budget of every refinement, each step of the path included.
    init_tree : estimator or None, default=None
        As `{base}`.
    n_init : int >= 1, default=1
        Starts of the path's first tree, as `{base}`'s.
    init : str or list, default="mixed"
        As `{base}`.
    random_state : int, RandomState instance or None, default=None
        As `{base}`.
    categorical_features : "auto", None, list or array-like of bool, default="auto"
        As `{base}`.
    handle_unknown : {{"missing", "error"}}, default="missing"
        As `{base}`.
    alphas : None, int or array-like, default=None
        The grid: None for the weakest-link alphas of the tree refined at 0 (every alpha at
        which pruning it changes); an int n for 0 and n - 1 alphas spaced geometrically
        between the smallest positive and the largest of those; or the alphas (>= 0; sorted,
        repeats dropped).
    cv : int, cross-validation generator, iterable or None, default=None
        As scikit-learn's `check_cv`: None for 5 folds, {stratified}.
    scoring : str, callable or None, default=None
        A scikit-learn scorer; None for the estimator's `score` ({score}).
    n_jobs : int or None, default=None
        Splits fitted at once by joblib threads (None: one); the results do not depend on it.
        The fit on the whole data also refines its starts with this many threads.
    refit : bool, default=True
        Keep the whole data's tree at `alpha_`; False keeps the results only (no prediction).
    select : {{"best", "1se"}}, default="best"
        "best": the alpha of the best mean test score, the largest of equal ones; "1se": the
        largest alpha whose mean test score is within one standard error (std over the
        splits / sqrt(n_splits)) of the best, for a smaller tree.

    Attributes
    ----------
    alpha_ : float
        The chosen alpha.
    alphas_ : ndarray of shape (n_alphas,)
        The grid.
    best_index_ : int
        Index of `alpha_` in the grid.
    best_score_ : float
        Mean test score at `alpha_`.
    n_splits_ : int
        Number of splits.
    cv_results_ : dict of ndarrays
        As GridSearchCV's: `param_alpha`, `params`, `split<i>_test_score`,
        `mean_test_score`, `std_test_score`, `rank_test_score`, and the leaves a row can
        reach, `split<i>_n_leaves`, `mean_n_leaves`, `std_n_leaves`.
    best_estimator_ : {base}
        With `alpha=alpha_` and the whole data's path tree there (refit only).
    tree_ : object
        The refitted estimator's tree (refit only).
{classes}    n_iter_ : int
        Sweeps of the last path step to `alpha_` (refit only).
    feature_importances_ : ndarray of shape (n_features_in_,)
        The refitted estimator's (refit only).
    n_features_in_ : int
        Number of columns seen in fit.
    feature_names_in_ : ndarray of str
        Column names seen in fit, when X has string column names.
    categories_ : list of (ndarray or None)
        Per input feature None for a numeric column, else its training categories in code
        order, as `{base}`'s.

    See Also
    --------
    {base} : The estimator at a given alpha.
    sklearn.model_selection.GridSearchCV : The general search.
"""

_CLASSIFIER_EXAMPLES = """
    Examples
    --------
    >>> from sklearn.datasets import load_iris
    >>> from discretizers_sklearn import TAOTreeClassifierCV
    >>> X, y = load_iris(return_X_y=True, as_frame=True)
    >>> cv = TAOTreeClassifierCV(max_depth=3, cv=3).fit(X, y)
    >>> cv.alphas_.round(4)
    array([0.    , 0.02  , 0.2933, 0.3333])
    >>> cv.alpha_, cv.cv_results_["mean_n_leaves"].round(2)
    (0.0, array([3.67, 3.  , 2.33, 1.  ]))
    >>> cv.predict(X.iloc[[0, 60, 120]])
    array([0, 1, 2])
"""

_REGRESSOR_EXAMPLES = """
    Examples
    --------
    >>> from sklearn.datasets import load_diabetes
    >>> from discretizers_sklearn import TAOTreeRegressorCV
    >>> X, y = load_diabetes(return_X_y=True, as_frame=True)
    >>> cv = TAOTreeRegressorCV(max_depth=2, cv=3, alphas=5).fit(X, y)
    >>> cv.alphas_.round(1)
    array([   0. ,  335.6,  579.6, 1001. , 1728.8])
    >>> round(cv.alpha_, 1), cv.get_n_leaves()
    (335.6, 4)
"""

_FIT_DOC = """Fits the path on the whole data and on every split, chooses `alpha_` and
        (refit) keeps the whole data's tree there.

        Parameters
        ----------
        X : array-like or DataFrame of shape (n_samples, n_features)
            Numeric training columns (NaN and infinities routed as missing).
        y : array-like of shape (n_samples,)
            {targets}
        sample_weight : array-like of shape (n_samples,) or None, default=None
            Row weights, given to every fit and every scorer.
        groups : array-like of shape (n_samples,) or None, default=None
            Group labels for a group splitter.

        Returns
        -------
        self : {name}
            The fitted estimator.

        Raises
        ------
        ValueError
            Bad alphas or inputs, before any state changes.

        See Also
        --------
        {name}.alpha_path : The path of one fit.

        Examples
        --------
        >>> from sklearn.datasets import load_iris
        >>> from discretizers_sklearn import TAOTreeClassifierCV
        >>> X, y = load_iris(return_X_y=True, as_frame=True)
        >>> cv = TAOTreeClassifierCV(max_depth=3, cv=3, select="1se").fit(X, y)
        >>> cv.alpha_, cv.n_splits_
        (0.0, 3)
        """

_FORWARD_EXAMPLE = """
        Examples
        --------
        >>> from sklearn.datasets import {loader}
        >>> from discretizers_sklearn import {name}
        >>> X, y = {loader}(return_X_y=True, as_frame=True)
        >>> cv = {name}({settings}).fit(X, y)
        >>> import matplotlib.pyplot as plt
        >>> cv.{call}
        {result}
        """
_SETUPS = {
    True: dict(loader="load_iris", name="TAOTreeClassifierCV", settings="max_depth=3, cv=3"),
    False: dict(
        loader="load_diabetes", name="TAOTreeRegressorCV", settings="max_depth=2, cv=3, alphas=5"
    ),
}


def _forwarded(summary, returns, see, call, result, classifier=True):
    params = """
        Parameters
        ----------
        X : array-like or DataFrame of shape (n_samples, n_features)
            Numeric columns seen in fit.
"""
    return (
        summary
        + "\n"
        + params
        + f"""
        Returns
        -------
        {returns}

        See Also
        --------
        {see}
"""
        + _FORWARD_EXAMPLE.format(call=call, result=result, **_SETUPS[classifier])
    )


def _passed_on(summary, returns, see, call, result, classifier=True):
    return (
        summary
        + f"""

        Parameters
        ----------
        *args, **kwargs
            Those of the base estimator's method.

        Returns
        -------
        {returns}

        See Also
        --------
        {see}
"""
        + _FORWARD_EXAMPLE.format(call=call, result=result, **_SETUPS[classifier])
    )


class TAOTreeClassifierCV(ClassifierMixin, _TAOTreeCV):
    __doc__ = (
        "Decision tree refined by TAO, its size chosen by cross-validation.\n"
        + _CV_DOC.format(
            base="TAOTreeClassifier",
            criteria='{"gini", "entropy", "log_loss"}',
            default="gini",
            stratified="stratified for this classifier",
            score="accuracy",
            classes="    classes_ : ndarray\n        The class labels, sorted.\n"
            "    n_classes_ : int\n        Number of classes.\n",
        )
        + _CLASSIFIER_EXAMPLES
    )
    _base = TAOTreeClassifier
    _classifier = True
    _parameter_constraints = {
        **_TAOTreeCV._parameter_constraints,
        "criterion": TAOTreeClassifier._parameter_constraints["criterion"],
    }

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
        init_tree=None,
        n_init=1,
        init="mixed",
        random_state=None,
        categorical_features="auto",
        handle_unknown="missing",
        alphas=None,
        cv=None,
        scoring=None,
        n_jobs=None,
        refit=True,
        select="best",
    ):
        self.criterion = criterion
        self.max_depth = max_depth
        self.min_samples_leaf = min_samples_leaf
        self.min_gain_split = min_gain_split
        self.max_leaf_nodes = max_leaf_nodes
        self.max_branches = max_branches
        self.max_iter = max_iter
        self.init_tree = init_tree
        self.n_init = n_init
        self.init = init
        self.random_state = random_state
        self.categorical_features = categorical_features
        self.handle_unknown = handle_unknown
        self.alphas = alphas
        self.cv = cv
        self.scoring = scoring
        self.n_jobs = n_jobs
        self.refit = refit
        self.select = select

    @installs_fit
    @_fit_context(prefer_skip_nested_validation=False)
    def fit(self, X, y, sample_weight=None, groups=None):
        return self._fit(X, y, sample_weight, groups)

    fit.__doc__ = _FIT_DOC.format(targets="Class labels of any type.", name="TAOTreeClassifierCV")

    @reads_fit
    def predict(self, X):
        return self._best().predict(X)

    predict.__doc__ = _forwarded(
        "The refitted tree's class for each row.",
        "labels : ndarray of shape (n_samples,)\n            Predicted class labels.",
        "TAOTreeClassifier.predict : The same on the base estimator.",
        "predict(X.iloc[[0, 60, 120]])",
        "array([0, 1, 2])",
    )

    @reads_fit
    def predict_proba(self, X):
        return self._best().predict_proba(X)

    predict_proba.__doc__ = _forwarded(
        "The refitted tree's class probabilities for each row.",
        "proba : ndarray of shape (n_samples, n_classes_)\n            The leaf's class shares.",
        "TAOTreeClassifierCV.predict : The most likely class.",
        "predict_proba(X.iloc[[0]])",
        "array([[1., 0., 0.]])",
    )

    @reads_fit
    def predict_log_proba(self, X):
        return self._best().predict_log_proba(X)

    predict_log_proba.__doc__ = _forwarded(
        "Logarithms of `predict_proba`.",
        "log_proba : ndarray of shape (n_samples, n_classes_)\n            Log of the shares.",
        "TAOTreeClassifierCV.predict_proba : The shares.",
        "predict_log_proba(X.iloc[[60]]).argmax(axis=1)",
        "array([1])",
    )

    def export_text(self, *args, **kwargs):
        return self._best().export_text(*args, **kwargs)

    export_text.__doc__ = _passed_on(
        "The refitted tree as text (see `TAOTreeClassifier.export_text`).",
        "text : str\n            One line per partition and per leaf.",
        "TAOTreeClassifier.export_text : The layout.",
        "export_text().splitlines()[0]",
        "'|--- petal length (cm) <= 2.45'",
    )

    def plot_tree(self, *args, **kwargs):
        return self._best().plot_tree(*args, **kwargs)

    plot_tree.__doc__ = _passed_on(
        "The refitted tree drawn with matplotlib (see `TAOTreeClassifier.plot_tree`).",
        "ax : matplotlib.axes.Axes\n            The Axes drawn on.",
        "TAOTreeClassifier.plot_tree : The drawing.",
        "plot_tree(ax=plt.figure().gca()).get_xlim() == (0, 1)",
        "True",
    )


class TAOTreeRegressorCV(RegressorMixin, _TAOTreeCV):
    __doc__ = (
        "Regression tree refined by TAO, its size chosen by cross-validation.\n"
        + _CV_DOC.format(
            base="TAOTreeRegressor",
            criteria='{"squared_error", "mse", "absolute_error", "mae"}',
            default="squared_error",
            stratified="plain k-fold for this regressor",
            score="R^2",
            classes="",
        )
        + _REGRESSOR_EXAMPLES
    )
    _base = TAOTreeRegressor
    _classifier = False
    _parameter_constraints = {
        **_TAOTreeCV._parameter_constraints,
        "criterion": TAOTreeRegressor._parameter_constraints["criterion"],
    }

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
        init_tree=None,
        n_init=1,
        init="mixed",
        random_state=None,
        categorical_features="auto",
        handle_unknown="missing",
        alphas=None,
        cv=None,
        scoring=None,
        n_jobs=None,
        refit=True,
        select="best",
    ):
        self.criterion = criterion
        self.max_depth = max_depth
        self.min_samples_leaf = min_samples_leaf
        self.min_gain_split = min_gain_split
        self.max_leaf_nodes = max_leaf_nodes
        self.max_branches = max_branches
        self.max_iter = max_iter
        self.init_tree = init_tree
        self.n_init = n_init
        self.init = init
        self.random_state = random_state
        self.categorical_features = categorical_features
        self.handle_unknown = handle_unknown
        self.alphas = alphas
        self.cv = cv
        self.scoring = scoring
        self.n_jobs = n_jobs
        self.refit = refit
        self.select = select

    @installs_fit
    @_fit_context(prefer_skip_nested_validation=False)
    def fit(self, X, y, sample_weight=None, groups=None):
        return self._fit(X, y, sample_weight, groups)

    fit.__doc__ = _FIT_DOC.format(
        targets="Numeric targets, finite in float32.", name="TAOTreeRegressorCV"
    )

    @reads_fit
    def predict(self, X):
        return self._best().predict(X)

    predict.__doc__ = _forwarded(
        "The refitted tree's value for each row.",
        "values : ndarray of shape (n_samples,)\n            Predicted values.",
        "TAOTreeRegressor.predict : The same on the base estimator.",
        "predict(X.iloc[[0]]).round(1)",
        "array([225.9])",
        classifier=False,
    )

    def export_text(self, *args, **kwargs):
        return self._best().export_text(*args, **kwargs)

    export_text.__doc__ = _passed_on(
        "The refitted tree as text (see `TAOTreeRegressor.export_text`).",
        "text : str\n            One line per partition and per leaf.",
        "TAOTreeRegressor.export_text : The layout.",
        "export_text().splitlines()[0]",
        "'|--- s5 <= -0.00'",
        classifier=False,
    )

    def plot_tree(self, *args, **kwargs):
        return self._best().plot_tree(*args, **kwargs)

    plot_tree.__doc__ = _passed_on(
        "The refitted tree drawn with matplotlib (see `TAOTreeRegressor.plot_tree`).",
        "ax : matplotlib.axes.Axes\n            The Axes drawn on.",
        "TAOTreeRegressor.plot_tree : The drawing.",
        "plot_tree(ax=plt.figure().gca()).get_xlim() == (0, 1)",
        "True",
        classifier=False,
    )
