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
    "n_iter_",
    "feature_importances_",
)
# The fit's inputs, also there without a refit.
_INPUTS = ("classes_", "n_classes_", "n_features_in_", "feature_names_in_")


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
        """Index of the leaf each row reaches in the refitted tree."""
        return self._best().apply(X)

    def get_depth(self):
        return self._best().get_depth()

    def get_n_leaves(self):
        return self._best().get_n_leaves()

    @property
    def feature_usage_(self):
        """The refitted estimator's `feature_usage_`."""
        return self._best().feature_usage_

    def alpha_path(self, X, y, sample_weight=None, *, alphas=None):
        """The base estimator's `alpha_path` with this estimator's parameters."""
        return self._base_estimator(self.n_jobs).alpha_path(
            X, y, sample_weight, alphas=self.alphas if alphas is None else alphas
        )

    @reads_fit
    def to_json(self):
        """The fitted estimator as a JSON document: its parameters, the grid, `cv_results_`,
        the choice and the refitted estimator's own document. `cv` must be None, an int or a
        scikit-learn splitter with plain parameters, `scoring` None or a scorer's name."""
        from . import _tao_cv_json

        check_is_fitted(self)
        return _tao_cv_json.dump(self)

    @classmethod
    def from_json(cls, text):
        """The estimator stored by `to_json`, checked before anything is built."""
        from . import _tao_cv_json

        return _tao_cv_json.load(cls, text)

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.input_tags.allow_nan = True
        return tags


_CV_DOC = """
    `alpha`, the charge per non-constant routing, is chosen by cross-validation along the
    alpha path (see `{base}.alpha_path`): on every split of `cv` the path is fitted on the
    training rows, warm started from alpha to alpha, and each of its trees scored on the test
    rows with `scoring`; `sample_weight` goes to every fit and every scorer.

    Parameters: those of `{base}` but `alpha`, and
    alphas : None, int or array-like, default None
        The grid, fixed on the whole training data before the splits: None for the
        weakest-link alphas of the tree refined at 0 (every alpha at which pruning it
        changes), an int n for 0 and n - 1 alphas spaced geometrically between the smallest
        positive and the largest of those, or the alphas (>= 0; sorted, repeats dropped).
    cv : int, splitter or iterable, default None
        scikit-learn's `check_cv`: None for 5 folds, {stratified}.
    scoring : str, callable or None, default None
        A scikit-learn scorer; None for the estimator's `score` ({score}).
    n_jobs : int or None, default None
        Splits fitted at once by joblib (None: one); the results do not depend on it. The
        fit on the whole data refines its starts with this many threads.
    refit : bool, default True
        Keep the whole data's tree at `alpha_`: the path's tree there (not a fit started
        anew at `alpha_`, which may differ, the refinement being local), as the splits'
        trees were scored. False keeps the results only (no prediction).
    select : "best" or "1se", default "best"
        "best": the alpha of the best mean test score, the largest of equal ones; "1se":
        the largest alpha whose mean test score is within one standard error (std over the
        splits / sqrt(n_splits)) of the best, for a smaller tree.

    Attributes: `alpha_`, `alphas_`, `best_index_`, `best_score_` (mean test score at
    `alpha_`), `n_splits_`, `cv_results_` (as GridSearchCV's: `param_alpha`, `params`,
    `split<i>_test_score`, `mean_test_score`, `std_test_score`, `rank_test_score`, and per
    split and on average the leaves a row can reach, `split<i>_n_leaves`, `mean_n_leaves`,
    `std_n_leaves`), `best_estimator_` (a `{base}` with `alpha=alpha_`), and the refitted
    estimator's `tree_`, {classes}`n_features_in_`, `feature_names_in_`, `n_iter_` and
    `feature_importances_`. predict, {methods}score, apply, export_text and plot_tree
    are the refitted estimator's.
"""


class TAOTreeClassifierCV(ClassifierMixin, _TAOTreeCV):
    __doc__ = "Decision tree refined by TAO, its size chosen by cross-validation.\n" + (
        _CV_DOC.format(
            base="TAOTreeClassifier",
            stratified="stratified for this classifier",
            score="accuracy",
            classes="`classes_`, `n_classes_`, ",
            methods="predict_proba, predict_log_proba, ",
        )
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
        self.alphas = alphas
        self.cv = cv
        self.scoring = scoring
        self.n_jobs = n_jobs
        self.refit = refit
        self.select = select

    @installs_fit
    @_fit_context(prefer_skip_nested_validation=False)
    def fit(self, X, y, sample_weight=None, groups=None):
        """Fits the path on the whole data and on every split, chooses alpha_ and (refit)
        keeps the whole data's tree there. `groups` goes to the splitter."""
        return self._fit(X, y, sample_weight, groups)

    @reads_fit
    def predict(self, X):
        return self._best().predict(X)

    @reads_fit
    def predict_proba(self, X):
        return self._best().predict_proba(X)

    @reads_fit
    def predict_log_proba(self, X):
        return self._best().predict_log_proba(X)

    def export_text(self, feature_names=None, class_names=None, *, decimals=2):
        """The refitted tree as text (see TAOTreeClassifier.export_text)."""
        return self._best().export_text(feature_names, class_names, decimals=decimals)

    def plot_tree(
        self, ax=None, *, feature_names=None, class_names=None, decimals=2, fontsize=None
    ):
        """The refitted tree drawn with matplotlib (see TAOTreeClassifier.plot_tree)."""
        return self._best().plot_tree(
            ax,
            feature_names=feature_names,
            class_names=class_names,
            decimals=decimals,
            fontsize=fontsize,
        )


class TAOTreeRegressorCV(RegressorMixin, _TAOTreeCV):
    __doc__ = "Regression tree refined by TAO, its size chosen by cross-validation.\n" + (
        _CV_DOC.format(
            base="TAOTreeRegressor",
            stratified="plain k-fold for this regressor",
            score="R^2",
            classes="",
            methods="",
        )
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
        self.alphas = alphas
        self.cv = cv
        self.scoring = scoring
        self.n_jobs = n_jobs
        self.refit = refit
        self.select = select

    @installs_fit
    @_fit_context(prefer_skip_nested_validation=False)
    def fit(self, X, y, sample_weight=None, groups=None):
        """Fits the path on the whole data and on every split, chooses alpha_ and (refit)
        keeps the whole data's tree there. `groups` goes to the splitter."""
        return self._fit(X, y, sample_weight, groups)

    @reads_fit
    def predict(self, X):
        return self._best().predict(X)

    def export_text(self, feature_names=None, *, decimals=2):
        """The refitted tree as text (see TAOTreeRegressor.export_text)."""
        return self._best().export_text(feature_names, decimals=decimals)

    def plot_tree(self, ax=None, *, feature_names=None, decimals=2, fontsize=None):
        """The refitted tree drawn with matplotlib (see TAOTreeRegressor.plot_tree)."""
        return self._best().plot_tree(
            ax, feature_names=feature_names, decimals=decimals, fontsize=fontsize
        )
