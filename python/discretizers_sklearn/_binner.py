"""TreeBinner: every column binned by a one-feature tree of the Discretizers module.

The discretizers are trained in joblib jobs, threads by default (the discretizers train without
the interpreter lock, so the columns are shared, not copied); each job hands back plain data
only: the thresholds of a numeric column, or the order in which a categorical discretizer
peeled its categories off, with the bins' statistics. `transform` applies the discretizers'
own rules to that data, without any discretizer object.

Bin layout of every binned unit (a column, or a group of one-hot columns): the tree's bins
first (intervals in increasing order, or the peeled categories in peeling order followed by the
bin of the categories left at the end of the chain), then a "Special" bin when the unit has
special values, then the "Missing" bin last.
"""

import numbers

import numpy as np
from joblib import Parallel, delayed, effective_n_jobs
from sklearn.base import BaseEstimator, TransformerMixin, _fit_context, clone
from sklearn.model_selection import KFold, StratifiedKFold, check_cv
from sklearn.utils._param_validation import Interval, RealNotInt, StrOptions
from sklearn.utils.multiclass import check_classification_targets, type_of_target
from sklearn.utils.validation import (
    _check_feature_names_in,
    _check_sample_weight,
    _check_y,
    check_array,
    check_is_fitted,
    validate_data,
)

from . import (
    _binner_json,
    _binning_table,
    _checks,
    _dask,
    _encoding,
    _fit_state,
    _sql,
    _summary,
)
from ._columns import Columns, is_pandas_frame, is_polars_frame
from ._selection import selected_view, support
from ._settings import CLASSIFICATION_CRITERIA, REGRESSION_CRITERIA, UINT64_MAX
from ._state import installs_fit, reads_fit
from ._unit_fit import as_trained_targets, encode_labels, fit_unit, target_statistics
from ._units import is_index
from ._weights import check_total, positive_range, positive_rows, trained_weights, weight_exponent


class TreeBinner(_dask.DaskDispatch, TransformerMixin, BaseEstimator):
    """Supervised binning of every column by a one-feature decision tree.

    Numeric columns are binned by `Discretizers.Univariate*Discretizer` into intervals;
    categorical columns (strings, pandas or polars categoricals, anything non-numeric) by
    `Discretizers.Categorical*Discretizer` on their categories (expanded internally to
    indicator columns), which peels categories off one at a time. Rows of zero
    `sample_weight` are left out of the training; otherwise every numeric column is binned
    exactly as the matching Discretizers class bins it.

    Bin layout of every binned column, in transform's bin order: the tree's bins (intervals
    in increasing order; or the peeled categories, then the bin of the categories the chain
    kept together), then one "Special" bin when the column has special values, then the
    "Missing" bin. Missing holds NaN, infinite values (also float64 values beyond float32's
    range), None, pd.NA and polars nulls, and, at transform time, categories not seen in fit
    (unless `handle_unknown="error"`).

    Parameters
    ----------
    criterion : {"auto", "gini", "entropy", "log_loss", "squared_error", "mse",
                 "absolute_error", "mae"}, default="auto"
        The criterion names the task. "auto": "gini" for class labels, "squared_error" for
        continuous targets (scikit-learn's `type_of_target`).
    max_leaf_nodes : int >= 1 or None, default=8
        At most this many tree bins per column, grown best-first by gain; None: unlimited.
    max_depth : int >= 1 or None, default=None
        Depth limit of each column's tree; None: unlimited.
    min_samples_leaf : int >= 1 or float in (0, 1), default=0.05
        Fewest training rows in a tree bin; a float is a fraction of the rows given to fit,
        rounded up. The default, 5% of the rows, is the usual floor of a credit bin: a
        smaller bin's WoE rests on too few rows to be trusted (with 1, a single row may make
        a bin). Pass 1 for the discretizers' own default.
    min_gain_split : float >= 0, default=1e-7
        A split is kept when its impurity decrease plus 2**-52 reaches this value.
    encode : {"ordinal", "onehot", "onehot-dense", "mean", "woe"}, default="ordinal"
        "ordinal": the bin index (float64). "onehot": a sparse CSR indicator of every bin;
        "onehot-dense": the same as a dense array. "mean": each bin's training target mean
        (regression: the mean, or the median under absolute error; classification: the
        fraction of the event class (`pos_label_`; `classes_[1]` when there is none) for two
        classes, one column per class otherwise); a bin
        without training weight takes the value of the whole training set. "woe": each bin's
        weight of evidence (binary targets only), the `woe` column of `binning_table`.
    categorical_features : "auto", None, or a list, default="auto"
        "auto": every column of strings or of a categorical dtype is categorical. None: no
        column is. A column of datetimes, durations, periods, complex numbers, numbers mixed
        with strings or other objects is binned only when listed here (as categories);
        otherwise fit raises TypeError naming it. A list of column
        names or indices, or a boolean mask, names the categorical columns (other columns
        must be numeric). An entry that is itself a list names a group of one-hot indicator
        columns binned as one categorical variable (an indicator >= 0.5 in float32 means the
        category is present). Transform sends a row with no category to the group's Missing
        bin; the categorical discretizer trains such rows in the chain's last bin, and the
        group's bin statistics count them there.
    special_values : list, dict or None, default=None
        Values that mean something other than a measurement (-999, "N/A"). A list applies to
        every numeric column; a dict maps column names or indices to lists (numeric or
        categorical columns). Rows holding a special value are left out of that column's
        tree and go to its Special bin. Numeric special values are compared after the cast
        to float32 and must be finite.
    monotonic_trend : {None, "auto", "ascending", "descending"}, default=None
        For binary classification (the event rate) and regression (the mean target): adjacent
        tree bins of every numeric column are merged by pooling adjacent violators until the
        statistic is strictly monotone in that direction. "auto" keeps the direction whose
        bins have the larger information value (classification) or fit the bins' means
        better (regression). Special and Missing bins stay outside the trend.
    handle_unknown : {"missing", "error"}, default="missing"
        A category not seen in fit goes to the column's Missing bin, or raises ValueError.
        Under `neutral_empty` the "woe" and "mean" encodings give it the neutral value.
    pos_label : str, int, float, bool or None, default=None
        Binary targets: the class counted as the event in the WoE, the IV, the binning table,
        the "mean" encoding and the monotonic trend. None: 1 for labels 0/1 or -1/1, True for
        booleans (as scikit-learn's metrics read them); other labels (such as "bad"/"good")
        have no event class until it is given, and encode="woe", monotonic_trend and
        everything that reports WoE or IV then raise ValueError asking for it.
    neutral_empty : bool, default=True
        A bin without training weight (an empty Missing or Special bin, a tree bin of rows of
        weight 0) has WoE 0 and no IV, and, under the "woe" and "mean" encodings, a category
        not seen in fit encodes as neutral too: WoE 0, or the whole training set's "mean".
        False keeps the smoothed WoE of an empty bin and the Missing bin's encoding for an
        unseen category.
    cv : int >= 2, cross-validation splitter or iterable of (train, test) pairs, default=5
        Folds of the cross-fitting in `fit_transform` with encode "mean" or "woe". An int (or
        None, 5) makes shuffled folds, stratified for classification; the test folds must
        hold every row once.
    n_jobs : int or None
        Number of joblib jobs that train the discretizers: threads, unless a joblib
        `parallel_config` asks for another backend.
        Not used on Dask input, whose units are Dask tasks on the cluster's workers.
    random_state : int, RandomState instance or None
        Shuffles the rows before they are split into the cross-fitting folds.
    min_iv, max_iv : float >= 0 or None, default=None
        Selection by information value (binary targets with an event class): a unit is kept
        when its IV lies in [min_iv, max_iv]. The selection changes the output columns of
        every encoding, `get_support` and `get_feature_names_out`; the binning tables and
        `summary` still cover every unit.
    max_selected : int >= 1, float in (0, 1] or None, default=None
        Of the units within [min_iv, max_iv], keep the largest IVs: a count, or a fraction
        of the units rounded up; the earlier unit on equal IVs.
    always_keep : list or None, default=None
        Column names or indices whose units are kept whatever their IV.

    Attributes
    ----------
    units_ : list of (kind, columns)
        The binned units in output order: ("numeric", [j]), ("categorical", [j]) or
        ("onehot", [j, ...]).
    n_bins_ : ndarray of int
        Bins per unit, Special and Missing included.
    thresholds_ : list
        Per numeric unit its increasing thresholds, the last +inf (a value equal to a
        threshold goes to the lower bin); None for the other units.
    categories_ : list
        Per categorical unit its training categories (sorted when they compare); None for
        the others.
    category_order_ : list
        Per categorical or one-hot unit the positions (in `categories_`, or in the group) of
        the categories the chain peeled off, in bin order.
    special_values_ : list
        Per unit its special values, or None when it has no Special bin.
    bin_counts_, bin_weights_ : list of ndarray
        Training rows and their weight per bin.
    bin_predictions_ : list of ndarray
        Per unit the prediction of each tree bin (class label, or mean / median).
    bin_means_ : list of ndarray
        The "mean" encoding of every bin (n_bins x n_classes for classification).
    bin_class_weights_ : list of ndarray
        Classification: training weight per bin and class.
    bin_target_means_, bin_target_medians_ : list of ndarray
        Regression: weighted mean (and, under absolute error, median) target per bin; NaN for
        a bin without rows. `target_mean_` and `target_median_` are those of all rows.
    pos_label_ : class label or None
        Binary classification: the event class (see `pos_label`); None otherwise.
    bin_woe_, bin_iv_ : list of ndarray
        Binary classification with an event class: weight of evidence and information value
        per bin.
    iv_ : ndarray
        Binary classification: information value of every unit (a column, or a one-hot
        group), in `units_` order, the sum of its bins'.

    n_features_in_ : int
        Number of columns seen in fit.
    feature_names_in_ : ndarray of str
        Column names seen in fit, when X has string column names.
    task_ : {"classification", "regression"}
        The task `criterion` named.
    criterion_ : str
        The criterion trained, "auto" resolved.
    classes_ : ndarray
        Classification: the class labels, sorted.
    selected_ : ndarray of bool
        Per unit, whether the selection by IV keeps it.
    target_mean_, target_median_ : float
        Regression: weighted mean (and, under absolute error, median) target of all rows.

    See Also
    --------
    Scorecard : Points per bin from the WoE of this binner and a linear model.
    sklearn.preprocessing.KBinsDiscretizer : Unsupervised bins (uniform, quantile, k-means).
    sklearn.preprocessing.TargetEncoder : Cross-fitted target encoding of categories.

    Notes
    -----
    A numeric column without a finite training value (all missing, infinite, or beyond
    float32's range), or whose finite values are all special, has one empty tree bin
    "(-inf, inf)" besides its Special and Missing bins; every training row is in those. Its
    statistics follow the rules of every bin: the empty tree bin's "mean" encoding is the
    whole training set's and its WoE the smoothed one of an empty bin; the Missing bin's
    "mean" is the whole set's (it holds every row), its WoE is near 0 and the column's IV
    near 0 (both exactly 0 for a balanced target).

    Sample weights are scale-free: when a positive weight would leave float32's normal range
    on the cast the discretizers train with, all weights are first multiplied by the power
    of two that brings the largest into [1, 2) (other weights are cast as they are).
    `bin_weights_`, `bin_class_weights_` and the `weight`, `event` and `non_event` columns of
    `binning_table` are sums of the trained weights in the scale of the weights given to
    fit; weights whose sum float64 cannot hold are refused. Regression targets must be
    finite in float32.

    `fit(X, y).transform(X)` and `fit_transform(X, y)` give the same result for the ordinal
    and one-hot encodings. With encode "mean" or "woe" they do not: `fit_transform` is
    cross-fitted like scikit-learn's TargetEncoder. The rows are split into `cv` folds
    (stratified for classification, shuffled with `random_state`) and each fold is encoded by
    a binner fitted on the other folds, so a row's encoding never saw its own target; the
    fitted attributes are those of a fit on all rows, which `transform` uses. Use
    `fit_transform` on training data that a later model learns from, `transform` on new data.

    Dask input (a dask.array.Array or dask DataFrame X, y and sample_weight as Dask arrays or
    Series with the same rows, or in memory): `fit` trains every unit in a Dask task on a
    worker, from the unit's column gathered there, and only the fitted plain data comes
    back; the result equals the in-memory fit. `transform` returns a lazy Dask collection.

    Examples
    --------
    >>> from sklearn.datasets import load_breast_cancer
    >>> from discretizers_sklearn import TreeBinner
    >>> X, y = load_breast_cancer(return_X_y=True, as_frame=True)
    >>> X = X[["mean radius", "mean texture", "worst area"]]
    >>> binner = TreeBinner(max_leaf_nodes=4, encode="woe").fit(X, y)
    >>> binner.n_bins_
    array([5, 5, 5])
    >>> binner.iv_.round(2)
    array([4.58, 1.21, 5.91])
    >>> binner.transform(X.iloc[:3]).round(3)
    array([[ 4.877, -1.91 ,  5.098],
           [ 4.877, -0.502,  5.098],
           [ 4.877,  1.113,  5.098]])
    """

    _parameter_constraints = {
        "criterion": [StrOptions({"auto", *CLASSIFICATION_CRITERIA, *REGRESSION_CRITERIA})],
        "max_leaf_nodes": [Interval(numbers.Integral, 1, UINT64_MAX, closed="both"), None],
        "max_depth": [Interval(numbers.Integral, 1, UINT64_MAX, closed="both"), None],
        "min_samples_leaf": [
            Interval(numbers.Integral, 1, UINT64_MAX, closed="both"),
            Interval(RealNotInt, 0.0, 1.0, closed="neither"),
        ],
        "min_gain_split": [Interval(numbers.Real, 0.0, None, closed="left")],
        "encode": [StrOptions({"ordinal", "onehot", "onehot-dense", "mean", "woe"})],
        "categorical_features": [StrOptions({"auto"}), list, tuple, np.ndarray, None],
        "special_values": [list, tuple, np.ndarray, dict, None],
        "monotonic_trend": [StrOptions({"auto", "ascending", "descending"}), None],
        "handle_unknown": [StrOptions({"missing", "error"})],
        "pos_label": [str, numbers.Integral, numbers.Real, np.bool_, None],
        "neutral_empty": ["boolean"],
        "min_iv": [Interval(numbers.Real, 0.0, None, closed="left"), None],
        "max_iv": [Interval(numbers.Real, 0.0, None, closed="left"), None],
        "max_selected": [
            Interval(numbers.Integral, 1, None, closed="left"),
            Interval(RealNotInt, 0.0, 1.0, closed="right"),
            None,
        ],
        "always_keep": [list, tuple, np.ndarray, None],
        "cv": ["cv_object"],
        "n_jobs": [numbers.Integral, None],
        "random_state": ["random_state"],
    }

    _dask_methods = {"transform": "transform_binner", "fit_transform": "fit_transform_binner"}

    def __init__(
        self,
        *,
        criterion="auto",
        max_leaf_nodes=8,
        max_depth=None,
        min_samples_leaf=0.05,
        min_gain_split=1e-7,
        encode="ordinal",
        categorical_features="auto",
        special_values=None,
        monotonic_trend=None,
        handle_unknown="missing",
        pos_label=None,
        neutral_empty=True,
        min_iv=None,
        max_iv=None,
        max_selected=None,
        always_keep=None,
        cv=5,
        n_jobs=None,
        random_state=None,
    ):
        self.criterion = criterion
        self.max_leaf_nodes = max_leaf_nodes
        self.max_depth = max_depth
        self.min_samples_leaf = min_samples_leaf
        self.min_gain_split = min_gain_split
        self.encode = encode
        self.categorical_features = categorical_features
        self.special_values = special_values
        self.monotonic_trend = monotonic_trend
        self.handle_unknown = handle_unknown
        self.pos_label = pos_label
        self.neutral_empty = neutral_empty
        self.min_iv = min_iv
        self.max_iv = max_iv
        self.max_selected = max_selected
        self.always_keep = always_keep
        self.cv = cv
        self.n_jobs = n_jobs
        self.random_state = random_state

    # -- reading the input -----------------------------------------------------------------

    def _read_X(self, X, reset, y="no_validation"):
        """X as Columns; `y`: given to fit, for scikit-learn's refusal of a missing one."""
        if is_pandas_frame(X) or is_polars_frame(X):
            validate_data(self, X, y, skip_check_array=True, reset=reset)
            _checks.check_shape(self, X.shape)
            return Columns.from_frame(X)
        if isinstance(X, (list, tuple)):
            as_array = np.asarray(X)
            # Mixed numbers and strings: keep every value as it is.
            X = np.asarray(X, dtype=object) if as_array.dtype.kind in "US" else as_array
        X = check_array(X, dtype=None, ensure_all_finite=False, input_name="X", estimator=self)
        validate_data(self, X, y, skip_check_array=True, reset=reset)
        return Columns.from_array(X)

    def _prepare(self, X, y, sample_weight):
        """Validates the data and sets what every fit on (part of) it shares: the feature
        names, the task, the classes, the units and their special values."""
        columns = self._read_X(X, reset=True, y=y)
        y = _check_y(y, estimator=self)
        _checks.check_lengths(columns.n_samples, y)
        target_type = []  # type_of_target(y), worked out once when it is needed
        # type_of_target calls a non-empty 1-D integer y "binary" (at most two values) or
        # "multiclass", never continuous.
        integer = isinstance(y, np.ndarray) and y.ndim == 1 and y.dtype.kind in "iu" and len(y) > 0

        def continuous():
            if integer:
                return False
            target_type.append(type_of_target(y, input_name="y"))
            return target_type[0].startswith("continuous")

        task, criterion = _fit_state.task(self, continuous)
        if sample_weight is None:
            # Weights of 1.0: normal in float32, cast exactly, with a finite sum.
            w, exponent = np.ones(columns.n_samples), 0
        else:
            w = _check_sample_weight(
                sample_weight,
                np.empty((columns.n_samples, 0)),
                dtype=np.float64,
                ensure_non_negative=True,
            )
            check_total(w)
            exponent = weight_exponent(*positive_range(w))
            w = trained_weights(w, exponent)
        classes = None
        if task == "classification":
            labels = encode_labels(y) if integer else None
            # A binary target passes check_classification_targets without a warning.
            if target_type != ["binary"] and not (integer and len(labels[0]) <= 2):
                check_classification_targets(y)
            classes, y_fit = encode_labels(y) if labels is None else labels
        else:
            y_fit = as_trained_targets(y)
        _fit_state.set_task(self, task, criterion, classes, columns)
        return columns, y_fit, w, sample_weight is None, exponent

    def _fit_prepared(self, columns, y, w, unweighted, exponent=0):
        """Trains the units on the prepared data and sets the fitted state; `w` are the
        trained weights, 2**exponent times the given ones."""
        n_given = len(y)
        rows = None if unweighted else positive_rows(w)
        if rows is not None:
            columns, y, w = columns.take(rows), y[rows], w[rows]
        settings = _fit_state.fit_settings(self, n_given)
        if columns.is_matrix:
            # Cast before the jobs read their columns, with as many threads as jobs.
            columns.make_matrix(effective_n_jobs(self.n_jobs))
        targets = None
        if self.task_ == "regression":
            targets = target_statistics(self.criterion_, y, w)
        jobs = []
        for u, (kind, cols) in enumerate(self.units_):
            uniques = None
            if kind == "numeric":
                data = columns[cols[0]].data
            elif kind == "onehot":
                data = columns.numeric_block(cols)
            else:
                data, uniques = columns[cols[0]].factorize()
                # Categories in first appearance order, or in the order their dtype lists.
                uniques = (uniques, columns[cols[0]].form != "coded")
            jobs.append(
                delayed(fit_unit)(
                    data,
                    uniques,
                    y,
                    w,
                    unweighted,
                    targets,
                    **_fit_state.unit_settings(self, u),
                    **settings,
                )
            )
        states = Parallel(n_jobs=self.n_jobs, prefer="threads")(jobs)
        return _fit_state.set_fitted(self, states, targets, exponent)

    @installs_fit
    @_fit_context(prefer_skip_nested_validation=True)
    def fit(self, X, y, sample_weight=None):
        """Trains one discretizer per numeric column, categorical column and one-hot group.

        X, y and sample_weight may be Dask collections (X a dask.array.Array or a dask
        DataFrame; y and sample_weight Dask arrays or Series with X's rows, or in memory):
        each unit is then trained in a Dask task on a worker, from the unit's column
        gathered there, and equals the in-memory fit on the same rows.

        Parameters
        ----------
        X : array-like or DataFrame of shape (n_samples, n_features)
            NumPy array, pandas or polars DataFrame, or a Dask array or DataFrame.
        y : array-like of shape (n_samples,)
            Class labels of any type, or continuous targets (see `criterion`).
        sample_weight : array-like of shape (n_samples,), default=None
            Non-negative, finite weights; None weighs every row 1. Rows of weight 0 are left out
            of the training.

        Returns
        -------
        self : TreeBinner
            The fitted binner.

        Raises
        ------
        sklearn.utils._param_validation.InvalidParameterError
            A parameter out of its range, before any work.
        TypeError
            A column of datetimes, durations, periods, complex numbers or other objects that
            `categorical_features` does not list.
        ValueError
            Targets, weights or columns that cannot be binned, such as encode="woe" on labels
            without an event class (pass `pos_label`).

        See Also
        --------
        TreeBinner.fit_transform : Fit, and encode the training rows cross-fitted.
        TreeBinner.binning_table : The bins of one column and their statistics.

        Examples
        --------
        >>> import pandas as pd
        >>> from discretizers_sklearn import TreeBinner
        >>> X = pd.DataFrame({"income": [10, 20, 30, 40, 50, 60, 70, 80],
        ...                   "region": ["n", "n", "s", "s", "n", "e", "e", "e"]})
        >>> y = [1, 1, 1, 0, 1, 0, 0, 0]
        >>> binner = TreeBinner(min_samples_leaf=2).fit(X, y)
        >>> binner.units_
        [('numeric', [0]), ('categorical', [1])]
        >>> binner.thresholds_[0]
        array([35., 55., inf])
        >>> binner.categories_[1]
        ['e', 'n', 's']
        """
        if _dask.is_dask_collection(X):
            return _dask.fit_binner(self, X, y, sample_weight)
        return self._fit_prepared(*self._prepare(X, y, sample_weight))

    @installs_fit
    @_fit_context(prefer_skip_nested_validation=True)
    def fit_transform(self, X, y=None, sample_weight=None):
        """Fits on all rows and encodes X: cross-fitted for encode "mean" and "woe" (see the
        class notes), as `fit(X, y).transform(X)` for the other encodings. In the folds, a
        category that the other folds lack takes the Missing bin's value, whatever
        `handle_unknown` says. On Dask input: `fit(X, y).transform(X)`, lazily, for the
        ordinal and one-hot encodings; "mean" and "woe" raise ValueError there (the folds
        would need the rows in memory).

        Parameters
        ----------
        X : array-like or DataFrame of shape (n_samples, n_features)
            NumPy array, pandas or polars DataFrame, or a Dask array or DataFrame.
        y : array-like of shape (n_samples,)
            Class labels of any type, or continuous targets (see `criterion`).
        sample_weight : array-like of shape (n_samples,), default=None
            Non-negative, finite weights; None weighs every row 1. Rows of weight 0 are left out
            of the training.

        Returns
        -------
        X_out : ndarray, scipy.sparse matrix or DataFrame
            The encoding of X, as `transform` gives it (cross-fitted for "mean" and "woe").

        Raises
        ------
        ValueError
            As `fit`; on Dask input with encode "mean" or "woe"; when `cv` leaves a row out of the
            test folds or puts it in two.

        See Also
        --------
        TreeBinner.fit : Fit without encoding.
        TreeBinner.transform : Encode with the bins of all the training rows.

        Examples
        --------
        >>> from sklearn.datasets import load_breast_cancer
        >>> from discretizers_sklearn import TreeBinner
        >>> X, y = load_breast_cancer(return_X_y=True)
        >>> binner = TreeBinner(encode="woe", random_state=0)
        >>> crossfit = binner.fit_transform(X, y)
        >>> crossfit.shape
        (569, 30)
        >>> bool((crossfit == binner.transform(X)).all())  # the folds' WoE differ from the fit's
        False
        """
        columns, y_fit, w, unweighted, exponent = self._prepare(X, y, sample_weight)
        self._fit_prepared(columns, y_fit, w, unweighted, exponent)
        if self.encode not in ("mean", "woe"):
            return _encoding.transform_columns(selected_view(self), columns)
        cv = 5 if self.cv is None else self.cv
        if is_index(cv) and self.task_ == "classification":
            folds = StratifiedKFold(cv, shuffle=True, random_state=self.random_state)
        elif is_index(cv):
            folds = KFold(cv, shuffle=True, random_state=self.random_state)
        else:
            folds = check_cv(cv, y_fit, classifier=self.task_ == "classification")
        out = None
        tested = np.zeros(len(y_fit), dtype=np.int64)
        for train, test in folds.split(np.zeros((len(y_fit), 1)), y_fit):
            np.add.at(tested, test, 1)
            # Every unit in the folds; the output keeps the units the whole fit selected.
            part = clone(self).set_params(
                handle_unknown="missing",
                min_iv=None,
                max_iv=None,
                max_selected=None,
                always_keep=None,
            )
            for name in (
                "n_features_in_",
                "feature_names_in_",
                "task_",
                "criterion_",
                "classes_",
                "pos_label_",
                "units_",
                "special_values_",
            ):
                if hasattr(self, name):
                    setattr(part, name, getattr(self, name))
            part._fit_prepared(columns.take(train), y_fit[train], w[train], unweighted)
            values = _encoding.transform_columns(part, columns.take(test))
            if out is None:
                out = np.empty((len(y_fit), values.shape[1]), dtype=np.float64)
            out[test] = values
        if (tested != 1).any():
            raise ValueError("the cross-fitting folds must hold every row in exactly one test fold")
        return out[:, self.selected_]

    # -- transforming ----------------------------------------------------------------------

    @reads_fit
    def transform(self, X):
        """Bin indices, a one-hot encoding of them, each bin's mean target or its WoE.

        On a Dask collection: a lazy Dask array with X's row partitions (scipy.sparse chunks
        for "onehot"), or a Dask DataFrame under set_output(transform="pandas"); computed on
        the workers, it equals the in-memory result.

        Parameters
        ----------
        X : array-like or DataFrame of shape (n_samples, n_features)
            The columns seen in fit, in the same order; a Dask collection gives a lazy result.

        Returns
        -------
        X_out : ndarray, scipy.sparse CSR matrix, DataFrame or Dask collection
            "ordinal": bin indices as float64, one column per selected unit; "onehot": a sparse
            indicator of every bin; "onehot-dense": the same, dense; "mean" and "woe": each bin's
            value. pandas or polars under `set_output`.

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit`.
        ValueError
            X of another width, or, with `handle_unknown="error"`, a category not seen in fit.

        See Also
        --------
        TreeBinner.get_feature_names_out : Names of the output columns.
        TreeBinner.to_sql : The same encoding as one SQL query.

        Examples
        --------
        >>> import numpy as np
        >>> from discretizers_sklearn import TreeBinner
        >>> X = np.array([[1.0], [2.0], [3.0], [4.0], [5.0], [6.0]])
        >>> binner = TreeBinner(min_samples_leaf=1).fit(X, [0, 0, 0, 1, 1, 1])
        >>> binner.thresholds_[0]
        array([3.5, inf])
        >>> binner.transform([[3.0], [3.5], [np.nan]])  # a tie goes to the lower bin
        array([[0.],
               [0.],
               [2.]])
        >>> binner.set_params(encode="onehot-dense").transform([[3.0], [np.nan]])
        array([[1., 0., 0.],
               [0., 0., 1.]])
        """
        check_is_fitted(self)
        return _encoding.transform_columns(selected_view(self), self._read_X(X, reset=False))

    @reads_fit
    def get_feature_names_out(self, input_features=None):
        """One name per output column: the column (or the group, names joined by "|"),
        followed for one-hot output by the bin ("_bin3", "_special" or "_missing").

        Parameters
        ----------
        input_features : array-like of str or None, default=None
            The input column names; None takes `feature_names_in_`, or "x0", "x1", ... without.

        Returns
        -------
        feature_names_out : ndarray of str objects
            One name per output column.

        See Also
        --------
        TreeBinner.get_support : The input columns the selection keeps.

        Examples
        --------
        >>> import pandas as pd
        >>> from discretizers_sklearn import TreeBinner
        >>> X = pd.DataFrame({"a": [1.0, 2, 3, 4, 5, 6], "b": [6.0, 1, 5, 2, 4, 3]})
        >>> binner = TreeBinner(min_samples_leaf=1, encode="onehot").fit(X, [0, 0, 0, 1, 1, 1])
        >>> binner.get_feature_names_out()
        array(['a_bin0', 'a_bin1', 'a_missing', 'b_bin0', 'b_bin1', 'b_bin2',
               'b_missing'], dtype=object)
        """
        check_is_fitted(self)
        input_features = _check_feature_names_in(self, input_features)
        self = selected_view(self)  # the selected units alone
        units = ["|".join(str(input_features[c]) for c in cols) for _, cols in self.units_]
        if self.encode in ("ordinal", "woe"):
            return np.asarray(units, dtype=object)
        if self.encode == "mean":
            if self.task_ == "classification" and len(self.classes_) > 2:
                return np.asarray([f"{u}_{c}" for u in units for c in self.classes_], dtype=object)
            return np.asarray(units, dtype=object)
        names = []
        for u, name in enumerate(units):
            names += [f"{name}_bin{k}" for k in range(_encoding.n_tree_bins(self, u))]
            if self.special_values_[u] is not None:
                names.append(f"{name}_special")
            names.append(f"{name}_missing")
        return np.asarray(names, dtype=object)

    @reads_fit
    def get_support(self, indices=False):
        """The input columns whose unit the selection by IV keeps (see `min_iv`): a boolean
        mask over the input columns, or their indices.

        Parameters
        ----------
        indices : bool, default=False
            Return the indices of the kept columns instead of a mask.

        Returns
        -------
        support : ndarray of bool of shape (n_features_in_,), or ndarray of int
            The kept input columns.

        See Also
        --------
        TreeBinner.summary : Every unit's IV and whether it is selected.

        Examples
        --------
        >>> from sklearn.datasets import load_breast_cancer
        >>> from discretizers_sklearn import TreeBinner
        >>> X, y = load_breast_cancer(return_X_y=True, as_frame=True)
        >>> binner = TreeBinner(max_selected=3).fit(X, y)
        >>> list(X.columns[binner.get_support()])
        ['worst radius', 'worst perimeter', 'worst area']
        >>> binner.get_support(indices=True)
        array([20, 22, 23])
        """
        check_is_fitted(self)
        return support(self, indices)

    # -- inspection ------------------------------------------------------------------------

    @reads_fit
    def summary(self):
        """A pandas DataFrame with one row per binned unit (a column, or a one-hot group), in
        `units_` order: `name`, `kind` ("numeric", "categorical" or "group"), `bins` (Special
        and Missing included), `iv`, `gini` (of the binned column: 2 AUC - 1 of the bins'
        event rates as a score, ties counted half), `js` (Jensen-Shannon divergence of the
        event and non-event distributions over the bins, in bits, between 0 and 1),
        `missing` (share of the training weight in the Missing bin) and `selected`.

        `iv`, `gini` and `js` need a binary target with an event class (see `pos_label`):
        NaN for other targets; labels without an event class raise ValueError.

        Returns
        -------
        summary : pandas.DataFrame
            One row per unit.

        Raises
        ------
        ValueError
            Two classes without an event class (pass `pos_label`).

        See Also
        --------
        TreeBinner.binning_table : The bins of one column.

        Examples
        --------
        >>> from sklearn.datasets import load_breast_cancer
        >>> from discretizers_sklearn import TreeBinner
        >>> X, y = load_breast_cancer(return_X_y=True, as_frame=True)
        >>> binner = TreeBinner(max_leaf_nodes=4).fit(X[["mean radius", "mean texture"]], y)
        >>> binner.summary().round(3)
                   name     kind  bins     iv   gini     js  missing  selected
        0   mean radius  numeric     5  4.575  0.854  0.556      0.0      True
        1  mean texture  numeric     5  1.210  0.551  0.203      0.0      True
        """
        check_is_fitted(self)
        return _summary.summary(self)

    def _unit_of(self, column):
        return _binning_table.unit_of(self, column)

    @reads_fit
    def binning_table(self, column):
        """A pandas DataFrame with one row per bin of `column` (name or index), in transform's
        bin order, and a last row "Totals".

        Columns: `bin` (interval label such as "(-inf, 2500.5]", the list of categories of a
        categorical bin, "Special", "Missing"), `count` (training rows), `weight`; for binary
        targets with an event class (`pos_label_`) `event` and `non_event` (weights),
        `event_rate`, `event_share` and `non_event_share` (smoothed shares, see below),
        `woe` = ln(non_event_share / event_share) and `iv` = (non_event_share - event_share)
        * woe; for more classes, and two classes without an event class, `rate_<class>` per
        class; for regression `mean` (and `median` under absolute error). Rates and means of
        a bin without rows are NaN.

        Each event / non-event cell gets half the average training row's weight before the
        shares are taken, so an empty bin has a finite WoE and each share column sums to one;
        under `neutral_empty` a bin without weight has WoE 0 and IV 0.

        Parameters
        ----------
        column : str or int
            A column name, or an index into the columns seen in fit; a column of a one-hot group
            gives the group's table.

        Returns
        -------
        table : pandas.DataFrame
            One row per bin, then "Totals".

        Raises
        ------
        ValueError
            A name or index that is no column seen in fit.

        See Also
        --------
        TreeBinner.summary : One row per column.
        TreeBinner.plot_binning : The table as a chart.

        Examples
        --------
        >>> from sklearn.datasets import load_breast_cancer
        >>> from discretizers_sklearn import TreeBinner
        >>> X, y = load_breast_cancer(return_X_y=True, as_frame=True)
        >>> binner = TreeBinner(max_leaf_nodes=3).fit(X[["mean radius"]], y)
        >>> table = binner.binning_table("mean radius")
        >>> table[["bin", "count", "event_rate", "woe", "iv"]].round(3)
                        bin  count  event_rate    woe     iv
        0    (-inf, 13.095]    265       0.951 -2.411  1.544
        1  (13.095, 15.045]    132       0.712 -0.381  0.032
        2     (15.045, inf)    172       0.064  3.160  2.283
        3           Missing      0         NaN  0.000  0.000
        4            Totals    569       0.627    NaN  3.859
        """
        return _binning_table.binning_table(self, column)

    @reads_fit
    def to_sql(self, table, *, key=None, dialect="sqlite"):
        """One SELECT over `table` giving, per row, the `key` column(s) and `transform`'s
        "ordinal", "woe" or "mean" encoding, bin for bin (see `_sql` for the rules);
        dialect "sqlite" or "duckdb".

        Parameters
        ----------
        table : str
            The table (or view) holding the columns seen in fit, under their names.
        key : str, list of str or None, default=None
            Column(s) of `table` repeated in the output to identify each row.
        dialect : {"sqlite", "duckdb"}, default="sqlite"
            The SQL dialect.

        Returns
        -------
        sql : str
            One SELECT statement; its columns are the key(s), then one per output column of
            `transform`, named as `get_feature_names_out` names them.

        Raises
        ------
        ValueError
            An encoding other than "ordinal", "woe" and "mean"; another dialect; output names that
            would collide; names or values holding a NUL character.

        See Also
        --------
        Scorecard.to_sql : A scorecard's points as SQL.

        Examples
        --------
        >>> import sqlite3
        >>> import pandas as pd
        >>> from discretizers_sklearn import TreeBinner
        >>> binner = TreeBinner(min_samples_leaf=1).fit(pd.DataFrame({"x": [1.0, 2, 3, 4, 5, 6]}),
        ...                                             [0, 0, 0, 1, 1, 1])
        >>> db = sqlite3.connect(":memory:")
        >>> _ = db.execute("CREATE TABLE rows (id INTEGER, x REAL)")
        >>> _ = db.executemany("INSERT INTO rows VALUES (?, ?)", [(1, 2.0), (2, 5.0), (3, None)])
        >>> db.execute(binner.to_sql("rows", key="id")).fetchall()
        [(1, 0.0), (2, 1.0), (3, 2.0)]
        >>> binner.transform(pd.DataFrame({"x": [2.0, 5.0, None]})).ravel()
        array([0., 1., 2.])
        """
        return _sql.binner_sql(self, table, key=key, dialect=dialect)

    def plot_binning(self, columns, metric="event_rate", ax=None, ncols=2):
        """Draws the bins of one or several columns (names or indices): for a binary target
        with an event class, stacked bars of each bin's event and non-event weight with the
        event rate (`metric="event_rate"`) or the WoE (`metric="woe"`) on a second axis and
        the IV in the title; for other targets the bins' weight with the class rates or the
        mean target. Special and Missing stand apart (hatched, past a dotted line, their
        rates as unconnected points).

        One column gives its Axes; a list gives an array of Axes, drawn as a grid of `ncols`
        columns when `ax` is None (else into the given Axes, one per column). matplotlib is
        imported here only.

        Parameters
        ----------
        columns : str, int or list of those
            The column(s) to draw.
        metric : {"event_rate", "woe"}, default="event_rate"
            The line drawn over the bars of a binary target.
        ax : matplotlib Axes, array of Axes or None, default=None
            Where to draw; None makes a new figure.
        ncols : int, default=2
            Columns of the grid drawn for several columns.

        Returns
        -------
        ax : matplotlib Axes, or ndarray of Axes
            The Axes drawn into.

        Raises
        ------
        ValueError
            An unknown metric or column; metric="woe" without an event class.

        See Also
        --------
        TreeBinner.binning_table : The numbers drawn.

        Examples
        --------
        >>> import matplotlib
        >>> matplotlib.use("Agg")
        >>> from sklearn.datasets import load_breast_cancer
        >>> from discretizers_sklearn import TreeBinner
        >>> X, y = load_breast_cancer(return_X_y=True, as_frame=True)
        >>> binner = TreeBinner(max_leaf_nodes=4).fit(X[["mean radius", "mean texture"]], y)
        >>> ax = binner.plot_binning("mean radius", metric="woe")
        >>> ax.get_title()
        'mean radius  (IV 4.5752)'
        >>> binner.plot_binning(["mean radius", "mean texture"]).shape
        (2,)
        """
        return _binning_table.plot_binning(self, columns, metric, ax, ncols)

    # -- JSON ------------------------------------------------------------------------------

    @reads_fit
    def to_json(self):
        """The fitted binner as a JSON document (no pickle): `TreeBinner.from_json` gives a
        binner that transforms bit for bit as this one. Floats are written in their shortest
        exact form; a `random_state` that is a RandomState instance is written as null.

        Returns
        -------
        document : str
            The JSON text.

        See Also
        --------
        TreeBinner.from_json : The binner back from the document.
        TreeBinner.to_sql : The encoding as an SQL query.

        Examples
        --------
        >>> import numpy as np
        >>> from sklearn.datasets import load_breast_cancer
        >>> from discretizers_sklearn import TreeBinner
        >>> X, y = load_breast_cancer(return_X_y=True)
        >>> binner = TreeBinner(encode="woe").fit(X, y)
        >>> copy = TreeBinner.from_json(binner.to_json())
        >>> bool(np.array_equal(copy.transform(X), binner.transform(X)))
        True
        """
        return _binner_json.to_document(self)

    @classmethod
    def from_json(cls, text):
        """A fitted binner from `to_json`'s document. Every field is checked; a document that
        is not one (truncated, wrong types, missing keys, inconsistent lengths or orders, NaN
        where no NaN can be) raises ValueError naming the JSON path of the problem.

        Parameters
        ----------
        text : str
            A document written by `to_json` (of this version or an earlier one).

        Returns
        -------
        binner : TreeBinner
            A fitted binner.

        Raises
        ------
        ValueError
            A document that is not one, naming the JSON path of the problem.

        See Also
        --------
        TreeBinner.to_json : Writes the document.

        Examples
        --------
        >>> from sklearn.datasets import load_breast_cancer
        >>> from discretizers_sklearn import TreeBinner
        >>> X, y = load_breast_cancer(return_X_y=True)
        >>> text = TreeBinner().fit(X, y).to_json()
        >>> TreeBinner.from_json(text).n_bins_[:3]
        array([9, 9, 9])
        >>> TreeBinner.from_json(text[:100])
        Traceback (most recent call last):
            ...
        ValueError: the document is not valid JSON: ...: line 1 column ... (char ...)
        """
        return _binner_json.from_document(cls, text)

    def __setstate__(self, state):
        # A binner pickled before pos_label and neutral_empty keeps its rules: the event
        # class classes_[1] and the smoothed WoE of empty bins.
        state = dict(state)
        state.setdefault("pos_label", None)
        state.setdefault("neutral_empty", False)
        for key in ("min_iv", "max_iv", "max_selected", "always_keep"):
            state.setdefault(key, None)
        if "units_" in state and "selected_" not in state:
            state["selected_"] = np.ones(len(state["units_"]), dtype=bool)
        classes = state.get("classes_")
        if "task_" in state and "pos_label_" not in state:
            binary = classes is not None and len(classes) == 2
            state["pos_label_"] = classes[1] if binary else None
        super().__setstate__(state)

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.input_tags.allow_nan = True
        tags.input_tags.string = True
        tags.input_tags.categorical = True
        tags.target_tags.required = True
        return tags
