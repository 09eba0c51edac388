"""Scorecard: a credit scorecard on the bins of a TreeBinner.

The binner bins every column and encodes each bin by its weight of evidence; a linear model
on those columns gives the log-odds of the event, which the scaling turns into points per
bin. Every point value is a multiple of one power of two 2**e, chosen so that any sum of one
bin per variable stays below 2**52 units of it: a row's score, the sum of its bins' points,
is then exact in floating point whatever the order of the additions (numpy's, SQL's).
"""

import json
import math
import numbers
import warnings

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin, TransformerMixin, _fit_context, clone
from sklearn.linear_model import LogisticRegression
from sklearn.utils._param_validation import HasMethods, Interval, StrOptions
from sklearn.utils.multiclass import check_classification_targets, type_of_target
from sklearn.utils.validation import _check_sample_weight, _check_y, _num_samples, check_is_fitted

from . import _checks, _dask, _encoding, _json, _linear_fit, _sql
from ._binner import TreeBinner
from ._binning_table import bin_labels
from ._columns import Columns, is_pandas_frame
from ._encoding import neutral_unknown
from ._event import ambiguous_event_message, event_class
from ._selection import selected_view
from ._settings import REGRESSION_CRITERIA
from ._state import installs_fit, reads_fit
from ._unit_fit import encode_labels

JSON_FORMAT = "discretizers_sklearn.Scorecard"
JSON_VERSION = 1
# Units of 2**e per score: any sum of one bin's units per variable stays below 2**52 (exact in
# a double, and in a 64-bit integer sum in SQL).
_UNITS_LIMIT = 2.0**52


def _event_class(binner):
    """The class the binner counts as the event of its WoE (its pos_label_)."""
    return binner.pos_label_


def default_binner():
    """The binner a Scorecard uses when none is given: at most 16 bins per column, each of at
    least 5% of the training rows, numeric columns merged into an event rate that is
    monotone or has one peak or valley. More tree bins than the 6 of earlier versions, and
    the turn kept where the rows support it, give higher AUC and KS on credit-shaped data
    than monotone bins, which flatten a U-shaped risk; the unimodal merge and the 5% floor
    keep noise columns to a few bins."""
    return TreeBinner(
        encode="woe", max_leaf_nodes=16, min_samples_leaf=0.05, monotonic_trend="auto_unimodal"
    )


def default_estimator():
    return LogisticRegression(max_iter=1000)


def _lowest_bit(x):
    """The exponent of the lowest set bit of the double x (None for 0)."""
    if x == 0:
        return None
    numerator, denominator = float(x).as_integer_ratio()
    e = -(denominator.bit_length() - 1)
    while numerator % 2 == 0:
        numerator //= 2
        e += 1
    return e


def _warn_if_nothing_learned(estimator):
    """Every row scores the same when the linear model learns no coefficient: say so."""
    coef = getattr(estimator, "coef_", None)
    if coef is not None and np.size(coef) and not np.any(coef):
        warnings.warn(
            "the linear model's coefficients are all 0: every row gets the same score. "
            "A penalised model such as LogisticRegression weighs its penalty against the "
            "sum of sample_weight, so weights far below 1 leave it nothing to learn: "
            "scale the weights up or raise C",
            UserWarning,
            stacklevel=5,
        )


def _spread_to(units, points, target):
    """Moves the top bins (by the unrounded `points`) of the variables whose points vary by
    one unit at a time, a variable after another, until the sum of the variables' largest
    units is `target`. Rounding is monotone, so those bins hold the largest units; a top bin
    is moved down only while it stays at or above the variable's other bins, and the bins
    holding the minima are never moved."""
    varying = [j for j, p in enumerate(points) if p.max() > p.min()]
    if not varying:
        raise ValueError(
            "min_max scaling needs at least one variable whose points vary "
            "(every coefficient is 0 or every variable has one bin)"
        )
    gap = target - sum(int(m.max()) for m in units)
    step = 1 if gap > 0 else -1
    while gap != 0:
        moved = False
        for j in varying:
            if gap == 0:
                break
            top = points[j] == points[j].max()
            m = units[j]
            if step < 0 and m[top][0] - 1 < m[~top].max():
                continue
            m[top] += step
            gap -= step
            moved = True
        if not moved:
            raise ValueError(
                "min_points and max_points are too close for the rounding of the points: widen them"
            )


def _binary_classes(y):
    """y's classes, refusing what type_of_target would not call "binary". A 1-D integer y
    is binary or multiclass by its count of values alone: counted, not hashed twice."""
    if isinstance(y, np.ndarray) and y.ndim == 1 and y.dtype.kind in "iu" and len(y) > 0:
        classes = encode_labels(y)[0]
        target = "binary" if len(classes) <= 2 else "multiclass"
    else:
        check_classification_targets(y)
        target = type_of_target(y, input_name="y")
        classes = None
    if target != "binary":
        raise ValueError(
            f"Only binary classification is supported. The type of the target is {target}."
        )
    return np.unique(y) if classes is None else classes


class Scorecard(ClassifierMixin, TransformerMixin, BaseEstimator):
    """A points scorecard: weight-of-evidence bins, a linear model, scaled points per bin.

    Parameters
    ----------
    binner : TreeBinner or None, default=None
        Bins the columns; it is cloned and its `encode` set to "woe". None:
        ``TreeBinner(encode="woe", max_leaf_nodes=16, min_samples_leaf=0.05,
        monotonic_trend="auto_unimodal")``: at most 16 bins per column, each holding at least
        5% of the training rows, numeric columns merged into bins whose event rate is
        monotone or has one peak or valley, whichever the rows support best (see
        TreeBinner's `monotonic_trend`). The event is
        the binner's event class (`pos_label_`): 1 for 0/1 and -1/1 labels, True for booleans;
        other labels need ``TreeBinner(pos_label=...)``, or fit refuses them. Unseen
        categories score as the binner encodes them (under its `neutral_empty`, WoE 0).
    estimator : classifier or None, default=None
        A linear binary classifier (it must have `coef_` of one row and `intercept_` after
        fit), fitted on the WoE columns of the training rows. None: the objective of
        ``LogisticRegression(max_iter=1000)`` (L2 penalty, C=1, the intercept unpenalised),
        solved by Newton's method to its optimum; `estimator_` is that LogisticRegression
        holding the coefficients.
    scaling : {"pdo_odds", "min_max"}, default="pdo_odds"
        "pdo_odds": a higher score is a lower risk; a row whose odds (non-event : event)
        equal `base_odds` scores `base_points`, and doubling the odds adds `pdo` points:
        score = offset + factor * ln(odds), factor = pdo / ln 2, offset = base_points -
        factor * ln(base_odds). The intercept's points are split evenly over the variables
        (no separate intercept row). "min_max": the same direction, scaled so that the
        scores over every combination of bins (Special, Missing and empty bins included)
        span exactly [min_points, max_points]; each variable's lowest bin has
        min_points / n_variables points.
    base_points : float, default=600
        "pdo_odds": the score of a row whose odds are `base_odds`.
    base_odds : float > 0, default=50
        "pdo_odds": the odds (non-event : event) that score `base_points`.
    pdo : float > 0, default=20
        "pdo_odds": the points that double the odds.
    min_points, max_points : float or None, default=None
        Required by "min_max" (min_points < max_points), and None under "pdo_odds". With
        `rounding` they must be whole numbers.
    rounding : bool, default=False
        Whole points: each bin's points are rounded to the nearest integer (ties to even)
        after the intercept is split; a score is the exact sum of its bins' rounded points.
        Under "min_max" the bins holding a variable's extreme points are then moved by one
        point at a time so that the bounds are still attained exactly.

    Attributes
    ----------
    binner_ : TreeBinner
        The fitted binner (encode "woe").
    estimator_ : classifier
        The fitted linear model (after `from_json`, a LogisticRegression holding its
        coefficients).
    classes_ : ndarray
        The two classes; the event is the binner's `pos_label_`.
    coef_ : ndarray of shape (n_variables,)
        The log-odds of the event per unit of WoE of each variable.
    intercept_ : float
        The log-odds of the event at WoE 0.
    bin_points_ : list of ndarray
        Per variable (a unit the binner selected: a column or a one-hot group) the points of
        each of its bins, in the binner's bin order.
    unseen_points_ : list
        Per variable the points of a category not seen in fit, when the binner encodes it as
        neutral (WoE 0: categorical columns under `neutral_empty`), else None (it takes the
        Missing bin's points, or is refused under handle_unknown="error").
    points_exponent_ : int
        Every point value is a whole multiple of 2**points_exponent_.
    n_features_in_, feature_names_in_ : as scikit-learn's.

    See Also
    --------
    TreeBinner : The binning the points are built on.
    ScorecardMonitor : Stability and performance of a fitted scorecard on a new population.

    Notes
    -----
    The linear model learns from the training rows' WoE as `transform` gives it (bins and
    WoE of all the training rows, not cross-fitted). When the rows hold at most half as many
    distinct (WoE row, label) pairs, the default model is fitted on those pairs with their
    summed weights: the same weighted objective, the same model up to the solver's
    tolerance. A given estimator is fitted on every row.

    Dask input: `fit` bins on the cluster (the binner's Dask fit) and then fits the linear
    model in one task, on one worker, from the WoE columns: that worker holds 8 bytes per row
    and variable, with y and the weights. `points`, `transform`, `predict`,
    `predict_proba`, `decision_function` and `reasons` are lazy over X's row partitions.

    Examples
    --------
    >>> from sklearn.datasets import load_breast_cancer
    >>> from discretizers_sklearn import Scorecard
    >>> X, y = load_breast_cancer(return_X_y=True, as_frame=True)
    >>> card = Scorecard(pdo=20, base_points=600, base_odds=50).fit(X, y)
    >>> score = card.points(X.iloc[:3])
    >>> bool((score == card.transform(X.iloc[:3]).sum(axis=1)).all())
    True
    >>> card.table().columns.tolist()
    ['variable', 'bin', 'count', 'event_rate', 'woe', 'coefficient', 'points']
    """

    _parameter_constraints = {
        "binner": [TreeBinner, None],
        "estimator": [HasMethods(["fit"]), None],
        "scaling": [StrOptions({"pdo_odds", "min_max"})],
        "base_points": [Interval(numbers.Real, None, None, closed="neither")],
        "base_odds": [Interval(numbers.Real, 0, None, closed="neither")],
        "pdo": [Interval(numbers.Real, 0, None, closed="neither")],
        "min_points": [Interval(numbers.Real, None, None, closed="neither"), None],
        "max_points": [Interval(numbers.Real, None, None, closed="neither"), None],
        "rounding": ["boolean"],
    }

    def __init__(
        self,
        binner=None,
        estimator=None,
        *,
        scaling="pdo_odds",
        base_points=600,
        base_odds=50,
        pdo=20,
        min_points=None,
        max_points=None,
        rounding=False,
    ):
        self.binner = binner
        self.estimator = estimator
        self.scaling = scaling
        self.base_points = base_points
        self.base_odds = base_odds
        self.pdo = pdo
        self.min_points = min_points
        self.max_points = max_points
        self.rounding = rounding

    # -- parameters ------------------------------------------------------------------------

    def _check_scaling(self):
        for name in ("base_points", "base_odds", "pdo", "min_points", "max_points"):
            value = getattr(self, name)
            if value is not None and not math.isfinite(float(value)):
                raise ValueError(f"{name} must be finite, got {value!r}")
        bounds = (self.min_points, self.max_points)
        if self.scaling == "pdo_odds":
            if bounds != (None, None):
                raise ValueError(
                    'min_points and max_points belong to scaling="min_max"; '
                    'leave them None under "pdo_odds"'
                )
            return
        if None in bounds:
            raise ValueError('scaling="min_max" needs min_points and max_points')
        if not float(self.min_points) < float(self.max_points):
            raise ValueError(
                f"min_points ({self.min_points!r}) must be below max_points ({self.max_points!r})"
            )
        if self.rounding and not all(float(b).is_integer() for b in bounds):
            raise ValueError("with rounding=True, min_points and max_points must be whole numbers")

    # -- fitting ---------------------------------------------------------------------------

    def _new_binner(self):
        binner = clone(default_binner() if self.binner is None else self.binner)
        return binner.set_params(encode="woe")

    def _new_estimator(self):
        return clone(default_estimator() if self.estimator is None else self.estimator)

    @installs_fit
    @_fit_context(prefer_skip_nested_validation=False)
    def fit(self, X, y, sample_weight=None):
        """Bins X, fits the linear model on the WoE columns and scales the points.

        y must have two classes; the event is the binner's event class (see `binner`). X, y
        and sample_weight may be Dask collections (see the class notes).

        Parameters
        ----------
        X : array-like or DataFrame of shape (n_samples, n_features)
            Training columns: numbers, strings, categoricals (NumPy, pandas, polars or Dask).
        y : array-like of shape (n_samples,)
            Two classes.
        sample_weight : array-like of shape (n_samples,), default=None
            Non-negative weights, used by the binner and the linear model.

        Returns
        -------
        self : Scorecard
            The fitted scorecard.

        Raises
        ------
        ValueError
            y of other than two classes, labels without an event class, a missing y, a scaling
            whose parameters do not fit it (such as "min_max" without its bounds), or a linear
            model without one row of `coef_`.

        See Also
        --------
        Scorecard.table : The points of every bin.

        Examples
        --------
        >>> from sklearn.datasets import load_breast_cancer
        >>> from discretizers_sklearn import Scorecard
        >>> X, y = load_breast_cancer(return_X_y=True, as_frame=True)
        >>> X = X[["mean radius", "mean texture", "worst smoothness"]]
        >>> card = Scorecard(rounding=True).fit(X, y)
        >>> card.bin_points_[0]
        array([-43.,  53.,  70.,  89., 123., 152., 244., 310., 408., 159.])
        """
        self._check_scaling()
        if self.binner is not None and self.binner.criterion in REGRESSION_CRITERIA:
            raise ValueError(
                f"a Scorecard's binner bins a binary target: its criterion must be 'auto' or "
                f"a classification criterion, got criterion={self.binner.criterion!r}"
            )
        if _dask.is_dask_collection(X):
            return _fit_dask(self, X, y, sample_weight)
        if y is None:
            raise ValueError(
                f"This {type(self).__name__} estimator requires y to be passed, "
                f"but the target y is None."
            )
        y = _check_y(y, estimator=self)
        # X's shape and y's length before y's classes: an empty or short y is no class count.
        shape = getattr(X, "shape", None)
        if shape is not None and len(shape) != 1:
            _checks.check_shape(self, tuple(shape))
        _checks.check_lengths(_num_samples(X), y)
        classes = _binary_classes(y)
        if len(classes) != 2:
            raise ValueError(f"a Scorecard needs a binary target; y has {len(classes)} class")
        binner = self._new_binner()
        if event_class(binner.pos_label, classes) is None:
            raise ValueError(
                ambiguous_event_message(classes, "a Scorecard")
                + " to the binner: Scorecard(TreeBinner(pos_label=...))"
            )
        binner._validate_params()
        # The binner's own fit, keeping its reading of X for the WoE columns.
        columns, y_fit, w, unweighted, exponent = binner._prepare(X, y, sample_weight)
        binner._fit_prepared(columns, y_fit, w, unweighted, exponent)
        # transform's WoE: the selected units, unseen categories as the binner encodes them.
        view = selected_view(binner)
        woe = _encoding.encoded_by_column(view, columns)
        if sample_weight is not None:
            sample_weight = _check_sample_weight(sample_weight, woe, dtype=np.float64)
        estimator = _linear_fit.fit_linear(
            self.estimator,
            self._new_estimator(),
            woe,
            y,
            sample_weight,
            binner.classes_,
            view.bin_woe_,
        )
        _warn_if_nothing_learned(estimator)
        return self._set_fitted(binner, estimator)

    def _set_fitted(self, binner, estimator):
        """The fitted attributes from a fitted binner and linear model."""
        view = selected_view(binner)  # the units transform gives: the variables
        n_units = len(view.units_)
        coef = np.asarray(getattr(estimator, "coef_", np.empty(0)), dtype=np.float64)
        intercept = np.ravel(np.asarray(getattr(estimator, "intercept_", np.nan), dtype=np.float64))
        if coef.ndim == 2 and coef.shape[0] == 1:
            coef = coef[0]
        if coef.shape != (n_units,) or intercept.shape != (1,):
            raise ValueError(
                f"the estimator must be a linear binary classifier: after fit, "
                f"coef_ of shape (1, {n_units}) and one intercept_ (got "
                f"{type(estimator).__name__} with coef_ of shape {coef.shape})"
            )
        if not (np.isfinite(coef).all() and np.isfinite(intercept).all()):
            raise ValueError("the estimator's coefficients are not finite")
        event = _event_class(binner)
        est_classes = list(getattr(estimator, "classes_", binner.classes_))
        if len(est_classes) != 2 or event not in est_classes:
            raise ValueError(
                f"the estimator's classes {est_classes!r} are not the binner's two classes"
            )
        # The model's linear score is the log-odds of its classes_[1].
        sign = 1.0 if est_classes[1] == event else -1.0
        coef, intercept = sign * coef, float(sign * intercept[0])
        units, e = self._point_units(view, coef, intercept)
        # Only now that nothing can fail: the fitted attributes.
        if hasattr(self, "feature_names_in_"):
            del self.feature_names_in_
        self.n_features_in_ = binner.n_features_in_
        if hasattr(binner, "feature_names_in_"):
            self.feature_names_in_ = binner.feature_names_in_
        self.binner_ = binner
        self.estimator_ = estimator
        self.classes_ = binner.classes_
        self.coef_ = coef
        self.intercept_ = intercept
        self.points_exponent_ = e
        n_bins = view.n_bins_
        self.bin_points_ = [np.ldexp(m[:k].astype(np.float64), e) for m, k in zip(units, n_bins)]
        self.unseen_points_ = [
            float(np.ldexp(float(m[k]), e)) if len(m) > k else None for m, k in zip(units, n_bins)
        ]
        return self

    def _point_units(self, view, coef, intercept):
        """(per variable the integer points of its bins in units of 2**e, then of a category
        not seen in fit when the binner encodes it as neutral (WoE 0); e)."""
        woe = [np.asarray(t, dtype=np.float64) for t in view.bin_woe_]
        if neutral_unknown(view) and view.handle_unknown != "error":
            woe = [
                np.append(t, 0.0) if kind == "categorical" else t
                for t, (kind, _) in zip(woe, view.units_)
            ]
        n = len(woe)
        # Points rise as the log-odds of the event fall.
        raw = [-c * t for c, t in zip(coef, woe)]
        bounds = None
        if self.scaling == "pdo_odds":
            factor = float(self.pdo) / math.log(2.0)
            offset = float(self.base_points) - factor * math.log(float(self.base_odds))
            share = (offset - factor * intercept) / n
            points = [factor * r + share for r in raw]
        else:
            low, high = float(self.min_points), float(self.max_points)
            spread = sum(r.max() for r in raw) - sum(r.min() for r in raw)
            if not spread > 0:
                raise ValueError(
                    "min_max scaling needs at least one variable whose points "
                    "vary (every coefficient is 0 or every variable has one bin)"
                )
            scale = (high - low) / spread
            points = [scale * (r - r.min()) + low / n for r in raw]
            if all(np.isfinite(p).all() for p in points) and not any(
                p.max() > p.min() for p in points
            ):
                raise ValueError(
                    "min_points and max_points are too close for the points of the bins to "
                    "differ in floating point: widen them"
                )
            bounds = (low, high)
        largest = sum(float(np.abs(p).max()) for p in points)
        if bounds is not None:
            largest = max(largest, abs(bounds[0]), abs(bounds[1]))
        if not math.isfinite(largest):
            raise ValueError("the points are not finite: the scaling is too large")
        e = math.frexp(largest)[1] - 51 if largest > 0 else 0
        # Units below 2**-1074, the smallest subnormal, would not be exact multiples.
        e = max(e, -1074)
        if self.rounding:
            e = max(e, 0)
        if bounds is not None:
            e = min([e] + [b for b in map(_lowest_bit, bounds) if b is not None])
        if math.ldexp(largest, -e) + n >= _UNITS_LIMIT:
            raise ValueError(
                "min_points and max_points hold too many binary digits for exact sums of "
                "points at this scale (use whole numbers or simple fractions such as 0.5)"
                if bounds is not None
                else "the points are too large for exact sums"
            )
        units = [np.rint(np.ldexp(p, -e)).astype(np.int64) for p in points]
        if bounds is not None:
            low_units, high_units = (int(np.ldexp(b, -e)) for b in bounds)
            units[0] += low_units - sum(int(m.min()) for m in units)
            _spread_to(units, points, high_units)
        return units, e

    # -- scoring ---------------------------------------------------------------------------

    def _columns(self, X):
        """X as the binner's Columns, checked against this estimator's features."""
        check_is_fitted(self)
        return TreeBinner._read_X(self, X, reset=False)

    def _bins(self, columns):
        """(each row's bin of every variable, by the binner's rules; per variable the rows
        holding a category not seen in fit that the binner encodes as neutral, or None)."""
        view = selected_view(self.binner_)
        unknown = {} if any(v is not None for v in self.unseen_points_) else None
        # Column-major: each variable's bins, then its points, are read and written in turn.
        return _encoding.unit_bins(view, columns, unknown=unknown, order="F"), unknown

    def _unit_tables(self):
        """Per variable its points in units of 2**e, the unseen category's last if any."""
        e = self.points_exponent_
        return [
            np.ldexp(np.append(p, [] if x is None else [x]), -e).astype(np.int64)
            for p, x in zip(self.bin_points_, self.unseen_points_)
        ]

    def _units(self, bins, unknown):
        tables = self._unit_tables()
        out = np.empty(bins.shape, dtype=np.int64, order="F")
        for u, table in enumerate(tables):
            out[:, u] = table[bins[:, u]]
            if unknown and u in unknown:
                out[unknown[u], u] = table[-1]
        return out

    def _summed_units(self, columns):
        """Each row's points in units of 2**e summed in float64, the kernel writing each
        variable's points straight from its bins, one column at a time; None unless every
        variable is a numeric column without special values and every partial sum is an
        integer below 2**53 (exact in float64, so the sum is the int64 one's in any order)."""
        view = selected_view(self.binner_)
        if (
            any(kind != "numeric" for kind, _ in view.units_)
            or any(s is not None for s in view.special_values_)
            or any(x is not None for x in self.unseen_points_)
            or not all(columns[cols[0]].numeric for _, cols in view.units_)
        ):
            return None
        tables = self._unit_tables()
        if sum(float(np.max(np.abs(t), initial=0)) for t in tables) >= 2.0**53:
            return None
        total = np.zeros(columns.n_samples)
        part = np.empty((columns.n_samples, 1))
        for u, (_, cols) in enumerate(view.units_):
            values = np.asarray(columns[cols[0]].data, dtype=np.float32)[:, None]
            missing = [int(view.n_bins_[u]) - 1]
            table = tables[u].astype(np.float64)
            _encoding._bin_block(values, [view.thresholds_[u]], missing, table=table, out=part)
            total += part[:, 0]
        return total

    def _result(self, columns, method, index=None, n_reasons=None):
        """`method`'s result on the rows of `columns`."""
        if method not in ("points", "transform", "reasons"):
            woe = _encoding.transform_columns(selected_view(self.binner_), columns)
            return getattr(self.estimator_, method)(woe)
        if method == "points":
            total = self._summed_units(columns)
            if total is not None:
                return np.ldexp(total, self.points_exponent_)
        units = self._units(*self._bins(columns))
        if method == "points":
            return np.ldexp(units.sum(axis=1).astype(np.float64), self.points_exponent_)
        if method == "transform":
            return np.ldexp(units.astype(np.float64), self.points_exponent_)
        return self._reasons(units, index, n_reasons)

    @reads_fit
    def points(self, X):
        """The score of each row: the exact sum of its bins' points (`transform`'s row).

        Parameters
        ----------
        X : array-like or DataFrame of shape (n_samples, n_features)
            The columns seen in fit (NumPy, pandas, polars or Dask).

        Returns
        -------
        score : ndarray of shape (n_samples,)
            The scores (a lazy Dask array on Dask input).

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit`.

        See Also
        --------
        Scorecard.transform : The points of each variable.
        Scorecard.reasons : The variables that cost a row the most points.

        Examples
        --------
        >>> from sklearn.datasets import load_breast_cancer
        >>> from discretizers_sklearn import Scorecard
        >>> X, y = load_breast_cancer(return_X_y=True, as_frame=True)
        >>> X = X[["mean radius", "mean texture", "worst smoothness"]]
        >>> card = Scorecard(rounding=True).fit(X, y)
        >>> card.points(X.iloc[:3])
        array([592., 672., 790.])
        """
        return self._result(self._columns(X), "points")

    @reads_fit
    def transform(self, X):
        """Each variable's points per row (n_samples, n_variables).

        Parameters
        ----------
        X : array-like or DataFrame of shape (n_samples, n_features)
            The columns seen in fit (NumPy, pandas, polars or Dask).

        Returns
        -------
        points : ndarray of shape (n_samples, n_variables)
            Each row sums to its score.

        See Also
        --------
        Scorecard.points : The row sums.

        Examples
        --------
        >>> from sklearn.datasets import load_breast_cancer
        >>> from discretizers_sklearn import Scorecard
        >>> X, y = load_breast_cancer(return_X_y=True, as_frame=True)
        >>> X = X[["mean radius", "mean texture", "worst smoothness"]]
        >>> card = Scorecard(rounding=True).fit(X, y)
        >>> card.transform(X.iloc[:3])
        array([[310.,  57., 225.],
               [408., 130., 134.],
               [408., 193., 189.]])
        """
        return self._result(self._columns(X), "transform")

    @reads_fit
    def decision_function(self, X):
        """The linear model's decision function on the WoE columns (log-odds of
        `classes_[1]` for a logistic model).

        Parameters
        ----------
        X : array-like or DataFrame of shape (n_samples, n_features)
            The columns seen in fit (NumPy, pandas, polars or Dask).

        Returns
        -------
        decision : ndarray of shape (n_samples,)
            The linear model's decision function.

        See Also
        --------
        Scorecard.predict_proba : The same model's probabilities.

        Examples
        --------
        >>> from sklearn.datasets import load_breast_cancer
        >>> from discretizers_sklearn import Scorecard
        >>> X, y = load_breast_cancer(return_X_y=True, as_frame=True)
        >>> X = X[["mean radius", "mean texture", "worst smoothness"]]
        >>> card = Scorecard(rounding=True).fit(X, y)
        >>> card.decision_function(X.iloc[:3]).round(3)
        array([ -3.651,  -6.41 , -10.502])
        """
        return self._result(self._columns(X), "decision_function")

    @reads_fit
    def predict_proba(self, X):
        """The linear model's class probabilities on the WoE columns.

        Parameters
        ----------
        X : array-like or DataFrame of shape (n_samples, n_features)
            The columns seen in fit (NumPy, pandas, polars or Dask).

        Returns
        -------
        proba : ndarray of shape (n_samples, 2)
            Probabilities of `classes_`.

        See Also
        --------
        Scorecard.points : The scaled score.

        Examples
        --------
        >>> from sklearn.datasets import load_breast_cancer
        >>> from discretizers_sklearn import Scorecard
        >>> X, y = load_breast_cancer(return_X_y=True, as_frame=True)
        >>> X = X[["mean radius", "mean texture", "worst smoothness"]]
        >>> card = Scorecard(rounding=True).fit(X, y)
        >>> card.predict_proba(X.iloc[:3]).round(3)
        array([[0.975, 0.025],
               [0.998, 0.002],
               [1.   , 0.   ]])
        """
        return self._result(self._columns(X), "predict_proba")

    @reads_fit
    def predict(self, X):
        """The linear model's predicted class on the WoE columns.

        Parameters
        ----------
        X : array-like or DataFrame of shape (n_samples, n_features)
            The columns seen in fit (NumPy, pandas, polars or Dask).

        Returns
        -------
        labels : ndarray of shape (n_samples,)
            Labels of `classes_`.

        See Also
        --------
        Scorecard.predict_proba : The probabilities behind them.

        Examples
        --------
        >>> from sklearn.datasets import load_breast_cancer
        >>> from discretizers_sklearn import Scorecard
        >>> X, y = load_breast_cancer(return_X_y=True, as_frame=True)
        >>> X = X[["mean radius", "mean texture", "worst smoothness"]]
        >>> card = Scorecard(rounding=True).fit(X, y)
        >>> card.predict(X.iloc[:3])
        array([0, 0, 0])
        """
        return self._result(self._columns(X), "predict")

    def _reasons(self, units, index, n):
        import pandas as pd

        best = np.array([int(t.max()) for t in self._unit_tables()], dtype=np.int64)
        gap = best[None, :] - units
        names = [str(v) for v in self.get_feature_names_out()]
        rank = np.empty(len(names), dtype=np.int64)
        rank[sorted(range(len(names)), key=lambda u: (names[u], u))] = np.arange(len(names))
        # Largest gap first, ties by name.
        order = np.lexsort((np.broadcast_to(rank, gap.shape), -gap), axis=1)[:, :n]
        chosen = np.take_along_axis(gap, order, axis=1)
        labels = np.asarray(names, dtype=object)[order]
        labels[chosen <= 0] = None
        if labels.shape[1] < n:
            labels = np.hstack(
                [labels, np.full((len(labels), n - labels.shape[1]), None, dtype=object)]
            )
        # Object columns: None where fewer variables fall below their best.
        return pd.DataFrame(
            labels, columns=[f"reason_{k + 1}" for k in range(n)], index=index, dtype=object
        )

    @reads_fit
    def reasons(self, X, n=4):
        """Adverse-action reason codes: per row the `n` variables whose points fall furthest
        below that variable's best points, largest shortfall first, ties by variable name;
        variables at their best are not reasons (None fills the row). A pandas DataFrame with
        columns reason_1 ... reason_n (X's index for a pandas X); lazy on Dask input.

        Parameters
        ----------
        X : array-like or DataFrame of shape (n_samples, n_features)
            The columns seen in fit (NumPy, pandas, polars or Dask).
        n : int >= 1, default=4
            Reasons per row.

        Returns
        -------
        reasons : pandas.DataFrame of shape (n_samples, n)
            Variable names, or None.

        Raises
        ------
        ValueError
            `n` not a positive integer.

        See Also
        --------
        Scorecard.transform : The points the reasons are read from.

        Examples
        --------
        >>> from sklearn.datasets import load_breast_cancer
        >>> from discretizers_sklearn import Scorecard
        >>> X, y = load_breast_cancer(return_X_y=True, as_frame=True)
        >>> X = X[["mean radius", "mean texture", "worst smoothness"]]
        >>> card = Scorecard(rounding=True).fit(X, y)
        >>> card.reasons(X.iloc[:3], n=2)
                   reason_1      reason_2
        0      mean texture   mean radius
        1  worst smoothness  mean texture
        2  worst smoothness  mean texture
        """
        if not isinstance(n, numbers.Integral) or isinstance(n, bool) or n < 1:
            raise ValueError(f"n must be a positive integer, got {n!r}")
        if _dask.is_dask_collection(X):
            return _reasons_dask(self, X, int(n))
        index = X.index if is_pandas_frame(X) else None
        return self._result(self._columns(X), "reasons", index, int(n))

    @reads_fit
    def get_feature_names_out(self, input_features=None):
        """The variables: input columns (one-hot groups as their names joined by "|").

        Parameters
        ----------
        input_features : array-like of str or None, default=None
            The input column names; None takes `feature_names_in_`.

        Returns
        -------
        feature_names_out : ndarray of str objects
            One name per variable, in `transform`'s column order.

        See Also
        --------
        TreeBinner.get_feature_names_out : The binner's names.

        Examples
        --------
        >>> from sklearn.datasets import load_breast_cancer
        >>> from discretizers_sklearn import Scorecard
        >>> X, y = load_breast_cancer(return_X_y=True, as_frame=True)
        >>> X = X[["mean radius", "mean texture", "worst smoothness"]]
        >>> card = Scorecard(rounding=True).fit(X, y)
        >>> card.get_feature_names_out()
        array(['mean radius', 'mean texture', 'worst smoothness'], dtype=object)
        """
        check_is_fitted(self)
        return self.binner_.get_feature_names_out(input_features)

    @reads_fit
    def table(self):
        """A pandas DataFrame with one row per variable and bin: `variable`, `bin` (the
        binner's label), `count` (training rows), `event_rate`, `woe`, `coefficient` and
        `points`. The intercept is split into the bins' points: a row's score is the sum of
        its bins' `points`. A categorical variable whose unseen categories the binner encodes
        as neutral (WoE 0) has a last row "Unseen" with their points.

        Returns
        -------
        table : pandas.DataFrame
            One row per variable and bin.

        See Also
        --------
        TreeBinner.binning_table : The binner's statistics of each bin.

        Examples
        --------
        >>> from sklearn.datasets import load_breast_cancer
        >>> from discretizers_sklearn import Scorecard
        >>> X, y = load_breast_cancer(return_X_y=True, as_frame=True)
        >>> X = X[["mean radius", "mean texture", "worst smoothness"]]
        >>> card = Scorecard(rounding=True).fit(X, y)
        >>> card.table().head(4).round(3)
              variable               bin  count  event_rate    woe  coefficient  points
        0  mean radius    (-inf, 10.945]     82       1.000 -4.594       -1.518   -43.0
        1  mean radius  (10.945, 11.755]     68       0.956 -2.418       -1.518    53.0
        2  mean radius   (11.755, 12.33]     47       0.936 -2.031       -1.518    70.0
        3  mean radius   (12.33, 13.095]     68       0.897 -1.592       -1.518    89.0
        """
        import pandas as pd

        check_is_fitted(self)
        binner = selected_view(self.binner_)
        names = [str(v) for v in self.get_feature_names_out()]
        frames = []
        for u, name in enumerate(names):
            weights = np.asarray(binner.bin_class_weights_[u], dtype=np.float64)
            event = int(np.flatnonzero(binner.classes_ == _event_class(binner))[0])
            with np.errstate(invalid="ignore", divide="ignore"):
                rate = weights[:, event] / weights.sum(axis=1)
            table = {
                "variable": name,
                "bin": bin_labels(binner, u),
                "count": np.asarray(binner.bin_counts_[u], dtype=np.int64),
                "event_rate": rate,
                "woe": binner.bin_woe_[u],
                "coefficient": self.coef_[u],
                "points": self.bin_points_[u],
            }
            if self.unseen_points_[u] is not None:
                table = {
                    "variable": name,
                    "bin": table["bin"] + ["Unseen"],
                    "count": np.append(table["count"], 0),
                    "event_rate": np.append(rate, np.nan),
                    "woe": np.append(table["woe"], 0.0),
                    "coefficient": self.coef_[u],
                    "points": np.append(table["points"], self.unseen_points_[u]),
                }
            frames.append(pd.DataFrame(table))
        return pd.concat(frames, ignore_index=True)

    # -- SQL -------------------------------------------------------------------------------

    @reads_fit
    def to_sql(self, table, *, key=None, dialect="sqlite", reasons=0):
        """One SELECT over `table` giving per row the `key` column(s), `score`, each
        variable's points (named as the variable) and, when `reasons` > 0, the columns
        reason_1 ... of `reasons(X, n=reasons)`; equal to `points` / `transform` row for row.
        Dialects "sqlite" and "duckdb"; the binning rules are TreeBinner.to_sql's. A
        category not seen in fit gives NULL points when the binner's handle_unknown is
        "error" (where transform raises).

        Parameters
        ----------
        table : str
            The table (or view) holding the columns seen in fit, under their names.
        key : str, list of str or None, default=None
            Column(s) of `table` repeated in the output to identify each row.
        dialect : {"sqlite", "duckdb"}, default="sqlite"
            The SQL dialect.
        reasons : int >= 0, default=0
            Reason-code columns to add.

        Returns
        -------
        sql : str
            One SELECT statement.

        Raises
        ------
        ValueError
            A negative `reasons`, another dialect, output names that would collide, or names and
            values holding a NUL character.

        See Also
        --------
        TreeBinner.to_sql : The binner's encoding as SQL.

        Examples
        --------
        >>> import sqlite3
        >>> from sklearn.datasets import load_breast_cancer
        >>> from discretizers_sklearn import Scorecard
        >>> X, y = load_breast_cancer(return_X_y=True, as_frame=True)
        >>> X = X[["mean radius", "mean texture", "worst smoothness"]]
        >>> card = Scorecard(rounding=True).fit(X, y)
        >>> db = sqlite3.connect(":memory:")
        >>> X.assign(id=range(len(X))).to_sql("applicants", db, index=False)
        569
        >>> db.execute(card.to_sql("applicants", key="id") + " ORDER BY id LIMIT 2").fetchall()
        [(0, 592.0, 310.0, 57.0, 225.0), (1, 672.0, 408.0, 130.0, 134.0)]
        """
        check_is_fitted(self)
        if not isinstance(reasons, numbers.Integral) or isinstance(reasons, bool) or reasons < 0:
            raise ValueError(f"reasons must be a non-negative integer, got {reasons!r}")
        return _sql.scorecard_sql(self, table, key=key, dialect=dialect, reasons=int(reasons))

    # -- JSON ------------------------------------------------------------------------------

    def _params_out(self):
        def real(v):
            return None if v is None else _json.float_out(v)

        return {
            "scaling": self.scaling,
            "base_points": real(self.base_points),
            "base_odds": real(self.base_odds),
            "pdo": real(self.pdo),
            "min_points": real(self.min_points),
            "max_points": real(self.max_points),
            "rounding": bool(self.rounding),
        }

    @reads_fit
    def to_json(self):
        """The fitted scorecard as a JSON document: its parameters, the binner's own
        document, the linear model's coefficients and the integer points of every bin.
        `Scorecard.from_json` gives a scorecard with the same points, bins and
        probabilities (its estimator_ a LogisticRegression holding the coefficients).

        Returns
        -------
        document : str
            The JSON text.

        See Also
        --------
        Scorecard.from_json : The scorecard back from the document.

        Examples
        --------
        >>> import numpy as np
        >>> from sklearn.datasets import load_breast_cancer
        >>> from discretizers_sklearn import Scorecard
        >>> X, y = load_breast_cancer(return_X_y=True, as_frame=True)
        >>> X = X[["mean radius", "mean texture", "worst smoothness"]]
        >>> card = Scorecard(rounding=True).fit(X, y)
        >>> copy = Scorecard.from_json(card.to_json())
        >>> bool(np.array_equal(copy.points(X), card.points(X)))
        True
        """
        check_is_fitted(self)
        estimator = self.estimator_
        body = {
            "params": self._params_out(),
            "binner": json.loads(self.binner_.to_json()),
            "estimator": {
                "classes": _json.classes_out(np.asarray(estimator.classes_)),
                "coef": _json.floats_out(np.ravel(estimator.coef_)),
                "intercept": _json.float_out(np.ravel(estimator.intercept_)[0]),
            },
            "points_exponent": int(self.points_exponent_),
            "points": [[int(v) for v in t] for t in self._unit_tables()],
        }
        return _json.dump_document(JSON_FORMAT, JSON_VERSION, body)

    @classmethod
    def from_json(cls, text):
        """A fitted Scorecard from `to_json`'s document. Every field is checked; a document
        that is not one raises ValueError naming the JSON path of the problem.

        Parameters
        ----------
        text : str
            A document written by `to_json`.

        Returns
        -------
        scorecard : Scorecard
            A fitted scorecard.

        Raises
        ------
        ValueError
            A document that is not one, naming the JSON path of the problem.

        See Also
        --------
        Scorecard.to_json : Writes the document.

        Examples
        --------
        >>> from discretizers_sklearn import Scorecard
        >>> Scorecard.from_json('{"format": "discretizers_sklearn.Scorecard", "version": 1}')
        Traceback (most recent call last):
            ...
        ValueError: $: missing key 'params'
        """
        root = _json.load_document(text, JSON_FORMAT, (JSON_VERSION,))
        root.only_keys(
            {"format", "version", "params", "binner", "estimator", "points_exponent", "points"}
        )
        params = root.get("params")
        params.only_keys(
            {"scaling", "base_points", "base_odds", "pdo", "min_points", "max_points", "rounding"}
        )
        kwargs = {
            "scaling": params.get("scaling").as_str(),
            "rounding": params.get("rounding").as_bool(),
        }
        for name in ("base_points", "base_odds", "pdo"):
            kwargs[name] = params.get(name).as_float()
        for name in ("min_points", "max_points"):
            value = params.optional(name)
            kwargs[name] = None if value is None else value.as_float()
        card = cls(**kwargs)
        try:
            card._validate_params()
            card._check_scaling()
        except ValueError as e:
            raise ValueError(f"$.params: {e}") from None
        try:
            binner = TreeBinner.from_json(json.dumps(root.get("binner").as_dict()))
        except ValueError as e:
            raise ValueError(f"$.binner: {e}") from None
        if binner.task_ != "classification" or len(binner.classes_) != 2 or binner.encode != "woe":
            root.get("binner").fail("the binner must bin a binary target with encode 'woe'")
        n_units = len(selected_view(binner).units_)
        field = root.get("estimator")
        field.only_keys({"classes", "coef", "intercept"})
        classes = _json.classes_in(field.get("classes"))
        if classes.dtype != binner.classes_.dtype or not np.array_equal(classes, binner.classes_):
            field.get("classes").fail("the classes must be the binner's")
        estimator = LogisticRegression()
        estimator.classes_ = classes
        estimator.coef_ = field.get("coef").as_floats(length=n_units).reshape(1, n_units)
        estimator.intercept_ = np.array([field.get("intercept").as_float()])
        estimator.n_features_in_ = n_units
        e = root.get("points_exponent").as_int(-1100, 1100)
        units = [t.as_ints(lo=-(2**53), hi=2**53) for t in root.get("points").items(length=n_units)]
        try:
            card._set_fitted(binner, estimator)
        except ValueError as e:
            raise ValueError(f"$.estimator: {e}") from None
        # The points are derived again from the coefficients: the document's must be those.
        if card.points_exponent_ != e or any(
            len(t) != len(m) or not np.array_equal(t, m) for t, m in zip(card._unit_tables(), units)
        ):
            root.get("points").fail("the points are not those of the coefficients and the scaling")
        return card

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.input_tags.allow_nan = True
        tags.input_tags.string = True
        tags.input_tags.categorical = True
        tags.target_tags.required = True
        tags.classifier_tags.multi_class = False
        return tags


# ------------------------------------------------------------------------------------------
# Dask


def _woe_block(block, binner, numeric):
    """The WoE columns of one block or partition (on a worker)."""
    return _encoding.transform_columns(selected_view(binner), _block_columns(block, numeric))


def _block_columns(block, numeric):
    if hasattr(block, "iloc"):
        return Columns.from_frame(block, numeric)
    return Columns.from_array(np.asarray(block), numeric)


def _gathered_fit(given, estimator, classes, tables, woe_pieces, y_pieces, w_pieces):
    """The linear model fitted on one worker from the gathered WoE columns, as in memory."""
    woe = np.concatenate([np.asarray(p) for p in woe_pieces])
    y = np.asarray(_dask._concatenate(y_pieces)).ravel()
    if len(y) != len(woe):
        raise ValueError(
            f"Found input variables with inconsistent numbers of samples: [{len(woe)}, {len(y)}]"
        )
    w = None
    if w_pieces is not None:
        w = np.asarray(_dask._concatenate(w_pieces), dtype=np.float64).ravel()
    return _linear_fit.fit_linear(given, estimator, woe, y, w, classes, tables)


def _fit_dask(card, X, y, sample_weight):
    """Scorecard.fit on a Dask X: the binner's Dask fit, then the linear model in one task."""
    import dask

    if y is None:
        raise ValueError(
            f"This {type(card).__name__} estimator requires y to be passed, "
            f"but the target y is None."
        )
    binner = card._new_binner()
    binner.fit(X, y, sample_weight)
    rows = _dask.Rows(X)
    frozen = _dask._frozen(binner, "scorecard-binner")
    woe = _dask._blockwise(
        rows,
        _woe_block,
        (frozen, _dask._numeric_flags(rows)),
        len(selected_view(binner).units_),
        np.float64,
        False,
        "scorecard-woe",
    )
    y_pieces = _dask._pieces(y)
    weights = None
    if sample_weight is not None and (
        _dask.is_dask_collection(sample_weight) or np.ndim(sample_weight) > 0
    ):
        weights = _dask._pieces(sample_weight)
    elif sample_weight is not None:  # one number for every row, as in memory
        weights = [_dask._delayed(_dask._constant)(p, sample_weight) for p in y_pieces]
    estimator = dask.compute(
        _dask._delayed(_gathered_fit)(
            card.estimator,
            card._new_estimator(),
            binner.classes_,
            selected_view(binner).bin_woe_,
            list(woe.to_delayed().ravel()),
            y_pieces,
            weights,
        )
    )[0]
    _warn_if_nothing_learned(estimator)
    return card._set_fitted(binner, estimator)


def _scorecard_block(block, card, numeric, method, n_reasons=None):
    """`method` of a fitted scorecard on one block or partition (on a worker)."""
    columns = _block_columns(block, numeric)
    index = block.index if hasattr(block, "index") and hasattr(block, "iloc") else None
    return card._result(columns, method, index, n_reasons)


def _lazy(card, X, method):
    from sklearn.utils.validation import validate_data

    check_is_fitted(card)
    rows = _dask.Rows(X)
    validate_data(card, rows.meta, skip_check_array=True, reset=False)
    return rows, _dask._frozen(card, "scorecard"), _dask._numeric_flags(rows)


def _predict_dask(card, X, method):
    rows, frozen, flags = _lazy(card, X, method)
    width, dtype = {
        "points": (None, np.float64),
        "decision_function": (None, np.float64),
        "predict": (None, card.classes_.dtype),
        "predict_proba": (2, np.float64),
        "transform": (len(card.bin_points_), np.float64),
    }[method]
    out = _dask._blockwise(
        rows,
        _scorecard_block,
        (frozen, flags, method),
        width,
        dtype,
        False,
        f"scorecard-{method.replace('_', '-')}",
    )
    if method == "transform":
        from sklearn.utils._set_output import _get_output_config

        if _get_output_config("transform", card)["dense"] == "pandas":
            import dask.dataframe as dd

            return dd.from_dask_array(out, columns=[str(n) for n in card.get_feature_names_out()])
    return out


def _reasons_dask(card, X, n):
    """reasons on a Dask X: a lazy Dask DataFrame, one partition per row partition."""
    import dask.dataframe as dd
    import pandas as pd

    rows, frozen, flags = _lazy(card, X, "reasons")
    columns = [f"reason_{k + 1}" for k in range(n)]
    meta = pd.DataFrame({c: pd.Series(dtype=object) for c in columns})
    source = X
    if rows.kind == "array":
        if X.numblocks[1] > 1:
            source = X.rechunk({1: -1})
        parts = list(source.to_delayed().ravel())
    else:
        parts = list(source.to_delayed())
    call = _dask._delayed(_scorecard_block)
    return dd.from_delayed(
        [call(p, frozen, flags, "reasons", n) for p in parts], meta=meta, verify_meta=False
    )


def _dask_method(method):
    def on_dask(card, X):
        return _predict_dask(card, X, method)

    return on_dask


for _name in ("points", "transform", "decision_function", "predict_proba", "predict"):
    setattr(Scorecard, _name, _dask._dask_first(getattr(Scorecard, _name), _dask_method(_name)))
