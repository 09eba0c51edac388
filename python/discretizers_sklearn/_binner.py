"""TreeBinner: every column binned by a one-feature tree of the Discretizers module.

The discretizers are trained in joblib jobs (processes with the default backend, since they
hold the interpreter lock); each job hands back plain data only: the thresholds of a numeric
column, or the order in which a categorical discretizer peeled its categories off, with the
bins' predictions and training weights. `transform` applies the discretizers' own rules to that
data, without any discretizer object.
"""

import numbers

import numpy as np
import scipy.sparse as sp
from joblib import Parallel, delayed
from sklearn.base import BaseEstimator, TransformerMixin, _fit_context
from sklearn.utils._param_validation import Interval, StrOptions
from sklearn.utils.multiclass import check_classification_targets, type_of_target
from sklearn.utils.validation import (
    _check_feature_names_in,
    _check_sample_weight,
    check_is_fitted,
    validate_data,
)

CLASSIFICATION_CRITERIA = ("gini", "entropy", "log_loss")
REGRESSION_CRITERIA = ("squared_error", "mse", "absolute_error", "mae")


def weighted_median(values, weights):
    """The discretizers' median: the smallest value whose cumulative weight exceeds half the
    total; the midpoint with the value just below when the weight below is half (1e-12)."""
    order = np.argsort(values, kind="stable")
    v, w = values[order], weights[order]
    total = w.sum()
    if len(v) == 0 or total <= 0:
        return 0.0
    cumulative = np.cumsum(w)
    i = int(np.searchsorted(cumulative, total / 2, side="right"))
    i = min(i, len(v) - 1)
    below = cumulative[i] - w[i]
    if i > 0 and abs(below - total / 2) <= 1e-12:
        lower = v[:i][v[:i] < v[i]]
        if len(lower):
            return 0.5 * (float(v[i]) + float(lower.max()))
    return float(v[i])


def numeric_thresholds(x, members):
    """Thresholds of a univariate discretizer from its training column and in-sample bins.

    Each split lies between the largest value vi of one bin and the smallest value vj of the
    next: the midpoint vi/2 + vj/2 in double, or vi when that midpoint equals vj or is not
    finite. The last threshold is +inf. A value equal to a threshold belongs to the lower bin.
    """
    x = x.astype(np.float64)
    tree_bins = members[:-1]
    lengths = np.fromiter(map(len, tree_bins), dtype=np.int64, count=len(tree_bins))
    if (lengths == 0).any():
        raise RuntimeError("a bin of the discretizer holds no training value")
    values = x[np.concatenate(tree_bins)]
    starts = np.cumsum(lengths) - lengths
    vi = np.maximum.reduceat(values, starts)[:-1]
    vj = np.minimum.reduceat(values, starts)[1:]
    t = vi * 0.5 + vj * 0.5
    # (With float32 values the midpoint is always finite and below vj; kept as the rule.)
    t = np.where((t == vj) | ~np.isfinite(t), vi, t)
    return np.append(t, np.inf)


def categorical_order(discretizer, n_columns, n_leaves):
    """Positions (within the group) of the categories the chain peeled off, in bin order.

    Bin k < n_leaves - 1 holds the rows with the k-th peeled category; a row with none of the
    peeled categories but some category goes to bin n_leaves - 1. One probe row per category
    reads that routing off the trained discretizer.
    """
    probes = np.eye(n_columns, dtype=np.float32)
    bins = np.asarray(discretizer.transform(probes), dtype=np.int64)
    order = np.full(n_leaves - 1, -1, dtype=np.int64)
    for column, b in enumerate(bins):
        if b < n_leaves - 1:
            order[b] = column
    if (order < 0).any():
        raise RuntimeError("a categorical bin has no category that leads to it")
    return order


def _fit_unit(X, kind, task, criterion, y, w, n_classes, params):
    """Trains one discretizer on X (n_samples, n_columns) and returns its plain-data state."""
    import Discretizers  # imported in the worker

    X = np.ascontiguousarray(X, dtype=np.float32)
    n_columns = X.shape[1]
    unweighted = w is None  # all ones: nothing to send to Train
    if unweighted:
        w = np.ones(X.shape[0])
    family = "Univariate" if kind == "numeric" else "Categorical"
    suffix = "ClassificationDiscretizer" if task == "classification" else "RegressionDiscretizer"
    d = getattr(Discretizers, family + suffix)(criterion)
    features = np.arange(n_columns, dtype=np.uint64)
    if task == "classification":
        d.Train(X, features, y, n_classes, sample_weight=None if unweighted else w, **params)
    else:
        d.Train(X, features, y, sample_weight=None if unweighted else w, **params)
    n_leaves = int(d.numLeaves)
    members = d.getInSampleDiscretizations()
    state = {
        "n_leaves": n_leaves,
        "bin_predictions": np.asarray(d.getBinPredictions())[:n_leaves].copy(),
        "bin_weights": np.asarray(d.getLeafNodeWeights(), dtype=np.float64),
    }
    if kind == "numeric":
        state["thresholds"] = numeric_thresholds(X[:, 0], members)
    else:
        state["order"] = categorical_order(d, n_columns, n_leaves)
    state["bin_means"] = _bin_means(members, state["bin_predictions"], task, criterion, y, w,
                                    n_classes)
    return state


def _bin_means(members, predictions, task, criterion, y, w, n_classes):
    """Mean target per bin (rows listed in `members`, the extra bin last). Classification: the
    weighted class fractions (n_bins x n_classes). Regression: the discretizer's prediction
    (weighted mean, or weighted median under absolute error) of the tree bins, and the same
    statistic of the extra bin's rows. A bin without training weight takes the value of the
    whole training set."""
    n_bins = len(members)
    if task == "classification":
        bin_of = np.empty(len(y), dtype=np.int64)
        for k, rows in enumerate(members):
            bin_of[rows] = k
        table = np.bincount(bin_of * n_classes + y.astype(np.int64), weights=w,
                            minlength=n_bins * n_classes).reshape(n_bins, n_classes)
        overall = table.sum(axis=0)
        overall = overall / overall.sum() if overall.sum() > 0 else np.full(n_classes, 1 / n_classes)
        totals = table.sum(axis=1, keepdims=True)
        return np.where(totals > 0, table / np.where(totals > 0, totals, 1), overall)

    def centre(rows):
        if w[rows].sum() <= 0:
            return None
        if criterion in ("absolute_error", "mae"):
            return weighted_median(y[rows], w[rows])
        return float(np.average(y[rows], weights=w[rows]))

    extra = centre(members[-1])
    if extra is None:
        extra = centre(np.arange(len(y)))
    out = predictions.astype(np.float64)
    empty = np.fromiter(map(len, members[:-1]), dtype=np.int64, count=n_bins - 1) == 0
    if empty.any():  # (rows of zero weight are not trained on: a non-empty bin has weight)
        out[empty] = centre(np.arange(len(y)))
    return np.append(out, extra if extra is not None else 0.0)


class TreeBinner(TransformerMixin, BaseEstimator):
    """Supervised binning of every column by a one-feature decision tree.

    Rows of zero `sample_weight` are left out of the training; otherwise every column is binned
    exactly as the matching Discretizers class bins it.

    Numeric columns are binned by `Discretizers.Univariate*Discretizer`, groups of one-hot
    columns named in `categorical_features` by `Discretizers.Categorical*Discretizer`. Every
    binned unit has one extra last bin: non-finite values (numeric) or rows with no category
    (categorical).

    Parameters
    ----------
    criterion : {"auto", "gini", "entropy", "log_loss", "squared_error", "mse",
                 "absolute_error", "mae"}, default="auto"
        The criterion names the task. "auto": "gini" for class labels, "squared_error" for
        continuous targets (scikit-learn's `type_of_target`).
    minLeafSize, minGainSplit, maxDepth, maxLeafNodes :
        Passed to every discretizer's `Train` (0 = unlimited for the last two). The default
        `maxLeafNodes=8` grows at most 8 bins per column, best-first by gain.
    encode : {"ordinal", "onehot", "onehot-dense", "mean"}, default="ordinal"
        "ordinal": the bin index (float64, the extra bin is `n_bins_[i] - 1`). "onehot": a
        sparse CSR indicator of every bin (extra bin included); "onehot-dense": the same as a
        dense array. "mean": each bin's weighted mean target (regression: mean, or median
        under absolute error; classification: the fraction of `classes_[1]` for two classes,
        one column per class otherwise); a bin without training weight takes the value of the
        whole training set.
    categorical_features : None, list of column indices or names, or list of such lists
        Each list is one categorical variable given as its one-hot columns (a value >= 0.5 in
        float32 means the category is present). A flat list is a single variable.
    n_jobs : int or None
        Number of joblib jobs that train the discretizers (default backend: processes).
    """

    _parameter_constraints = {
        "criterion": [StrOptions({"auto", *CLASSIFICATION_CRITERIA, *REGRESSION_CRITERIA})],
        "minLeafSize": [Interval(numbers.Integral, 0, None, closed="left")],
        "minGainSplit": [Interval(numbers.Real, None, None, closed="neither")],
        "maxDepth": [Interval(numbers.Integral, 0, None, closed="left")],
        "maxLeafNodes": [Interval(numbers.Integral, 0, None, closed="left")],
        "encode": [StrOptions({"ordinal", "onehot", "onehot-dense", "mean"})],
        "categorical_features": [list, tuple, np.ndarray, None],
        "n_jobs": [numbers.Integral, None],
    }

    def __init__(self, criterion="auto", minLeafSize=1, minGainSplit=1e-7, maxDepth=0,
                 maxLeafNodes=8, encode="ordinal", categorical_features=None, n_jobs=None):
        self.criterion = criterion
        self.minLeafSize = minLeafSize
        self.minGainSplit = minGainSplit
        self.maxDepth = maxDepth
        self.maxLeafNodes = maxLeafNodes
        self.encode = encode
        self.categorical_features = categorical_features
        self.n_jobs = n_jobs

    # -- fitting ---------------------------------------------------------------------------

    def _groups(self):
        """The categorical groups as lists of column indices."""
        requested = self.categorical_features
        if requested is None or len(requested) == 0:
            return []
        requested = list(requested)
        nested = all(isinstance(g, (list, tuple, np.ndarray)) for g in requested)
        if not nested:
            if any(isinstance(g, (list, tuple, np.ndarray)) for g in requested):
                raise ValueError("categorical_features mixes columns and lists of columns")
            requested = [requested]
        names = getattr(self, "feature_names_in_", None)
        groups, seen = [], set()
        for group in requested:
            indices = []
            for c in group:
                if isinstance(c, str):
                    if names is None or c not in list(names):
                        raise ValueError(f"categorical_features names an unknown column {c!r}")
                    c = list(names).index(c)
                elif isinstance(c, numbers.Integral) and not isinstance(c, bool):
                    c = int(c)
                    if not 0 <= c < self.n_features_in_:
                        raise ValueError(f"categorical_features column {c} is out of range")
                else:
                    raise ValueError(f"categorical_features entries must be column indices "
                                     f"or names, got {c!r}")
                if c in seen:
                    raise ValueError(f"column {c} appears twice in categorical_features")
                seen.add(c)
                indices.append(c)
            if not indices:
                raise ValueError("categorical_features holds an empty group")
            groups.append(indices)
        return groups

    @_fit_context(prefer_skip_nested_validation=True)
    def fit(self, X, y, sample_weight=None):
        """Trains one discretizer per numeric column and per categorical group."""
        with np.errstate(over="ignore"):  # beyond float32's range: infinite, as in Train
            X, y = validate_data(self, X, y, dtype=np.float32, ensure_all_finite=False)
        if self.criterion == "auto":
            kind = type_of_target(y, input_name="y")
            task = "regression" if kind.startswith("continuous") else "classification"
            criterion = "gini" if task == "classification" else "squared_error"
        else:
            criterion = self.criterion
            task = "classification" if criterion in CLASSIFICATION_CRITERIA else "regression"
        w = _check_sample_weight(sample_weight, X, dtype=np.float64, ensure_non_negative=True)
        w = w.astype(np.float32).astype(np.float64)  # as the discretizers see the weights
        if task == "classification":
            check_classification_targets(y)
            self.classes_, y_fit = np.unique(y, return_inverse=True)
            y_fit = y_fit.astype(np.uint64)
            n_classes = max(len(self.classes_), 2)  # the categorical classes need two
        else:
            y_fit = np.asarray(y, dtype=np.float64).astype(np.float32).astype(np.float64)
            if hasattr(self, "classes_"):
                del self.classes_
            n_classes = 0

        # Rows of zero weight are left out: a row's influence on the bins is its weight.
        keep = w > 0
        if not keep.any():
            raise ValueError("sample_weight has no positive entry")
        if not keep.all():
            X, y_fit, w = X[keep], y_fit[keep], w[keep]

        groups = self._groups()
        in_group = {c for g in groups for c in g}
        units = [("numeric", [j]) for j in range(self.n_features_in_) if j not in in_group]
        units += [("categorical", g) for g in groups]
        units.sort(key=lambda unit: unit[1][0])
        params = dict(minLeafSize=int(self.minLeafSize), minGainSplit=float(self.minGainSplit),
                      maxDepth=int(self.maxDepth), maxLeafNodes=int(self.maxLeafNodes))
        states = Parallel(n_jobs=self.n_jobs)(
            delayed(_fit_unit)(X[:, cols], kind, task, criterion, y_fit,
                               None if sample_weight is None else w, n_classes, params)
            for kind, cols in units)

        self.task_ = task
        self.criterion_ = criterion
        self.units_ = [(kind, list(cols)) for kind, cols in units]
        self.thresholds_ = [s.get("thresholds") for s in states]
        self.category_order_ = [s.get("order") for s in states]
        self.n_bins_ = np.array([s["n_leaves"] + 1 for s in states], dtype=np.int64)
        self.bin_weights_ = [s["bin_weights"] for s in states]
        if task == "classification":
            preds = [self.classes_[s["bin_predictions"].astype(np.int64)] for s in states]
            self.bin_means_ = [s["bin_means"][:, :len(self.classes_)] for s in states]
        else:
            preds = [s["bin_predictions"].astype(np.float64) for s in states]
            self.bin_means_ = [s["bin_means"] for s in states]
        self.bin_predictions_ = preds
        return self

    # -- transforming ----------------------------------------------------------------------

    def _bins(self, X):
        """(n_samples, n_units) bin indices, X already float32."""
        out = np.empty((X.shape[0], len(self.units_)), dtype=np.int64)
        for u, (kind, cols) in enumerate(self.units_):
            extra = self.n_bins_[u] - 1
            if kind == "numeric":
                v = X[:, cols[0]].astype(np.float64)
                b = np.searchsorted(self.thresholds_[u], v, side="left")
                b[~np.isfinite(v)] = extra
            else:
                present = X[:, cols] >= 0.5
                b = np.full(X.shape[0], extra - 1, dtype=np.int64)
                for k in range(len(self.category_order_[u]) - 1, -1, -1):
                    b[present[:, self.category_order_[u][k]]] = k
                b[~present.any(axis=1)] = extra
            out[:, u] = b
        return out

    def transform(self, X):
        """Bin indices, a one-hot encoding of them, or each bin's mean target (`encode`)."""
        check_is_fitted(self)
        with np.errstate(over="ignore"):
            X = validate_data(self, X, dtype=np.float32, ensure_all_finite=False, reset=False)
        bins = self._bins(X)
        if self.encode == "ordinal":
            return bins.astype(np.float64)
        if self.encode in ("onehot", "onehot-dense"):
            offsets = np.concatenate([[0], np.cumsum(self.n_bins_)[:-1]])
            columns = (bins + offsets).ravel()
            rows = np.repeat(np.arange(X.shape[0]), len(self.units_))
            out = sp.csr_matrix((np.ones(len(columns)), (rows, columns)),
                                shape=(X.shape[0], int(self.n_bins_.sum())))
            return out if self.encode == "onehot" else out.toarray()
        parts = [np.asarray(self.bin_means_[u])[bins[:, u]] for u in range(len(self.units_))]
        if self.task_ == "classification" and len(self.classes_) == 2:
            parts = [p[:, 1] for p in parts]
        return np.column_stack([p.reshape(X.shape[0], -1) for p in parts]).astype(np.float64)

    def get_feature_names_out(self, input_features=None):
        """One name per output column: the column (or the group, names joined by "|"),
        followed for one-hot output by the bin ("_bin3", "_nonfinite" or "_none")."""
        check_is_fitted(self)
        input_features = _check_feature_names_in(self, input_features)
        units = ["|".join(str(input_features[c]) for c in cols) for _, cols in self.units_]
        if self.encode == "ordinal":
            return np.asarray(units, dtype=object)
        if self.encode == "mean":
            if self.task_ == "classification" and len(self.classes_) > 2:
                return np.asarray([f"{u}_{c}" for u in units for c in self.classes_],
                                  dtype=object)
            return np.asarray(units, dtype=object)
        names = []
        for (kind, _), name, n_bins in zip(self.units_, units, self.n_bins_):
            names += [f"{name}_bin{k}" for k in range(n_bins - 1)]
            names.append(f"{name}_nonfinite" if kind == "numeric" else f"{name}_none")
        return np.asarray(names, dtype=object)

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.input_tags.allow_nan = True
        tags.target_tags.required = True
        return tags
