"""Categorical columns of the TAO estimators: read as TreeBinner reads its columns (`_columns`),
resolved by the same `categorical_features` rules (`_units`), and encoded to float32 codes that
the trees split by thresholds.

A categorical column's codes 0..K-1 follow an order of its training categories computed once,
on all training rows of positive weight, so that one threshold reaches the best two-way split
of them (every node of the tree thresholds the same global order):

- two classes: by the weighted rate of the second class (Breiman: the best split under Gini or
  entropy is a cut of this order);
- regression: by the weighted mean target (Fisher: the best split under squared error is a
  cut of this order);
- more classes: by the projection of each category's weighted class-proportion vector on the
  first principal component of those vectors, weighted by the categories' weights
  (Coppersmith, Hong and Hosking's heuristic), the component's sign fixed so that its entry
  of largest magnitude (the first of equals) is positive.

Equal scores keep the categories' sorted order (numbers by value before strings). A missing
value, a category not seen in fit and a category whose training rows all weigh 0 get code NaN,
so every node routes them with the non-finite values.
"""

import json
import numbers

import numpy as np
from sklearn.utils.validation import check_array, validate_data

from . import _checks
from ._columns import (
    MISSING,
    Columns,
    array_form,
    first_unusable_dtype,
    is_pandas_frame,
    is_polars_frame,
    pandas_form,
)
from ._units import column_names, resolve_units

# Scores of the principal-component order closer than this are equal: the eigenvector's
# rounding must not decide between categories of the same class proportions.
_SCORE_DECIMALS = 12


def undeclared_message(estimator):
    def message(name, note):
        return (
            f"column {name!r} holds {note}: {type(estimator).__name__} takes numbers and "
            f"categories; convert it to numbers first (a datetime, for example, to days "
            f"since a date), or list it in categorical_features to use its values as "
            f"categories"
        )

    return message


def _numeric_dtypes(X):
    """Whether every column of a frame has a numeric (or boolean) dtype."""
    if is_pandas_frame(X):
        return all(pandas_form(dtype) == "numeric" for dtype in X.dtypes)
    return all(dtype.is_numeric() or str(dtype) == "Boolean" for dtype in X.dtypes)


def _auto_or_none(estimator):
    return estimator.categorical_features is None or isinstance(estimator.categorical_features, str)


def _as_array(X):
    if isinstance(X, (list, tuple)):
        as_array = np.asarray(X)
        # Mixed numbers and strings: keep every value as it is.
        return np.asarray(X, dtype=object) if as_array.dtype.kind in "US" else as_array
    return X


def _read(estimator, X, y, reset):
    """X as Columns, after scikit-learn's checks of its shape and feature names."""
    if is_pandas_frame(X) or is_polars_frame(X):
        validate_data(estimator, X, y, skip_check_array=True, reset=reset)
        _checks.check_shape(estimator, X.shape)
        return Columns.from_frame(X)
    X = check_array(X, dtype=None, ensure_all_finite=False, input_name="X", estimator=estimator)
    validate_data(estimator, X, y, skip_check_array=True, reset=reset)
    return Columns.from_array(X)


def read_fit(estimator, X, y):
    """(Columns, categorical column indices) of a training X with at least one categorical
    column; None when every column is numeric (the estimator then reads X as a float32
    matrix, as it always has). Refuses one-hot groups and undeclared columns that are
    neither numbers, strings nor categories."""
    X = _as_array(X)
    frame = is_pandas_frame(X) or is_polars_frame(X)
    if _auto_or_none(estimator):
        if frame and _numeric_dtypes(X):
            return None
        dtype = getattr(X, "dtype", None)
        if not frame and isinstance(dtype, np.dtype) and array_form(dtype) == "numeric":
            return None
    columns = _read(estimator, X, y, reset=True)
    units = resolve_units(estimator, columns, undeclared_message(estimator))
    if any(kind == "onehot" for kind, _ in units):
        raise ValueError(
            f"{type(estimator).__name__} takes no groups of one-hot columns in "
            f"categorical_features: give the category as one column"
        )
    categorical = [cols[0] for kind, cols in units if kind == "categorical"]
    return (columns, categorical) if categorical else None


def _rank(categories):
    """Each category's position in sorted order: numbers by value, then strings."""
    keys = [(0, c, "") if isinstance(c, numbers.Real) else (1, 0, str(c)) for c in categories]
    order = sorted(range(len(categories)), key=keys.__getitem__)
    rank = np.empty(len(categories), dtype=np.int64)
    rank[order] = np.arange(len(categories))
    return rank


def _scores(codes, k, y, w, classifier, n_classes):
    """(score per category, weight per category) of the rows with a category."""
    weight = np.bincount(codes, weights=w, minlength=k)
    with np.errstate(invalid="ignore", divide="ignore"):
        if not classifier:
            return np.bincount(codes, weights=w * y, minlength=k) / weight, weight
        if n_classes <= 2:
            event = w * (y == 1)
            return np.bincount(codes, weights=event, minlength=k) / weight, weight
        proportions = np.zeros((k, n_classes))
        for c in range(n_classes):
            proportions[:, c] = np.bincount(codes, weights=w * (y == c), minlength=k)
        proportions /= weight[:, None]
    kept = weight > 0
    scores = np.full(k, np.nan)
    if kept.sum() < 2:
        scores[kept] = 0.0
        return scores, weight
    p, n = proportions[kept], weight[kept]
    centred = p - (n @ p) / n.sum()
    _, vectors = np.linalg.eigh((centred.T * n) @ centred)
    first = vectors[:, -1]
    if first[np.argmax(np.abs(first))] < 0:
        first = -first
    scores[kept] = np.round(centred @ first, _SCORE_DECIMALS)
    return scores, weight


def fit_column(column, y, w, classifier, n_classes):
    """(float32 codes, categories in code order) of one categorical training column; `y`
    the class indices or float targets, `w` the positive training weights."""
    raw, uniques = column.factorize()
    present = raw != MISSING
    k = len(uniques)
    scores, weight = _scores(
        raw[present],
        k,
        np.asarray(y, dtype=np.float64)[present] if not classifier else y[present],
        w[present].astype(np.float64),
        classifier,
        n_classes,
    )
    kept = np.flatnonzero(weight > 0)
    # Sorted by score, equal scores by the categories' sorted order.
    order = kept[np.lexsort((_rank(uniques)[kept], scores[kept]))]
    code_of = np.full(k + 1, np.nan, dtype=np.float32)  # the last entry: MISSING (-1)
    code_of[order] = np.arange(len(order), dtype=np.float32)
    categories = np.empty(len(order), dtype=object)
    categories[:] = [uniques[i] for i in order]
    return code_of[raw], categories


def matrix(columns, categorical, fit=None):
    """The float32 matrix the trees read: numeric columns as they are read, categorical
    ones as codes. `fit(j, column)` gives the codes of categorical column j."""
    out = np.empty((columns.n_samples, len(columns)), dtype=np.float32)
    for j in range(len(columns)):
        out[:, j] = fit(j, columns[j]) if j in categorical else columns[j].data
    return out


def fit_encode(table, y, w, rows, classifier, n_classes):
    """(float32 training matrix, categories_) of the training rows `rows` (None: all)."""
    columns, categorical = table
    if rows is not None:
        columns = columns.take(rows)
    categories = [None] * len(columns)

    def fit(j, column):
        codes, categories[j] = fit_column(column, y, w, classifier, n_classes)
        return codes

    return matrix(columns, set(categorical), fit), categories


def has_categories(estimator):
    return any(c is not None for c in getattr(estimator, "categories_", ()))


def _codes(estimator, j, column, names):
    categories = estimator.categories_[j]
    index = {c: k for k, c in enumerate(categories.tolist())}
    raw, uniques = column.factorize()
    lookup = np.array([index.get(u, -2) for u in uniques] + [MISSING], dtype=np.int64)
    category = lookup[raw]
    if estimator.handle_unknown == "error" and (category == -2).any():
        unseen = sorted({repr(u) for u, code in zip(uniques, lookup) if code == -2})
        raise ValueError(
            f"column {names[j]!r} holds categories not seen in fit: "
            + ", ".join(unseen[:5])
            + (", ..." if len(unseen) > 5 else "")
        )
    codes = np.full(len(categories) + 3, np.nan, dtype=np.float32)
    codes[: len(categories)] = np.arange(len(categories), dtype=np.float32)
    return codes[category]  # (-2 and -1 index NaN entries)


def _non_numeric(estimator, columns, numeric):
    names = column_names(estimator)
    for j in numeric:
        if not columns[j].numeric:
            raise ValueError(f"column {names[j]!r} was numeric in fit but holds non-numeric values")


def read_predict(estimator, X):
    """The float32 matrix of X for a fitted estimator with categorical columns; None for an
    estimator without them (it then reads X as a float32 matrix, as it always has), after
    refusing, by name, a column of strings or other non-numbers where fit had numbers."""
    X = _as_array(X)
    if has_categories(estimator):
        columns = _read(estimator, X, "no_validation", reset=False)
        names = column_names(estimator)
        categorical = {j for j, c in enumerate(estimator.categories_) if c is not None}
        _non_numeric(estimator, columns, [j for j in range(len(columns)) if j not in categorical])
        return matrix(columns, categorical, lambda j, column: _codes(estimator, j, column, names))
    frame = is_pandas_frame(X) or is_polars_frame(X)
    dtype = getattr(X, "dtype", None)
    if frame and (_numeric_dtypes(X) or first_unusable_dtype(X) is not None):
        return None  # (datetimes and the like keep their own refusal)
    if not frame and (not isinstance(dtype, np.dtype) or dtype.kind in "biufcmM"):
        return None
    if frame:
        columns = Columns.from_frame(X)
    elif X.ndim == 2:
        columns = Columns.from_array(X)
    else:
        return None  # scikit-learn's own refusal
    if len(columns) == estimator.n_features_in_:
        _non_numeric(estimator, columns, range(len(columns)))
    return None


# ---------------------------------------------------------------------------------------------
# Reading the tree


def branch_categories(categories, branch):
    """(categories, receives_missing) of one partition of a node routing on a categorical
    column: `categories` the column's categories in code order (an entry of `categories_`),
    `branch` the partition's entry of the tree's `branches` (intervals (lower, upper] of codes
    and whether the non-finite values go there). The categories come in code order;
    receives_missing also covers categories not seen in fit."""
    codes = np.arange(len(categories), dtype=np.float64)
    inside = np.zeros(len(codes), dtype=bool)
    for lower, upper in branch["intervals"]:
        inside |= (codes > lower) & (codes <= upper)
    return [categories[k] for k in np.flatnonzero(inside)], bool(branch["nonFinite"])


_QUOTED = set(',{}"\\')


def category_label(category, quote_strings=False):
    """A category as written in a condition: a string in double quotes (JSON escapes) when it
    is empty, holds a comma, brace, quote, backslash or control character, has blanks at an
    end, or `quote_strings` (a column also holding numbers); numbers as Python writes them."""
    if not isinstance(category, str):
        return str(category)
    if (
        quote_strings
        or not category
        or category != category.strip()
        or any(ch in _QUOTED or not ch.isprintable() for ch in category)
    ):
        return json.dumps(category, ensure_ascii=False)
    return category


def condition(name, categories, branch, reaching=None):
    """The text of one partition: "JOB in {Mgr, Office}", "... (or missing)", "JOB is
    missing" for a partition of the missing values alone, "JOB: no category" for none.
    `reaching`: (codes, missing) that the path to the node lets through: the others are
    left out of the text."""
    members, missing = branch_categories(categories, branch)
    if reaching is not None:
        codes, through = reaching
        members = [c for k, c in enumerate(categories) if k in codes and c in members]
        missing = missing and through
    if not members:
        return f"{name} is missing" if missing else f"{name}: no category"
    quote = any(not isinstance(c, str) for c in categories)
    text = f"{name} in {{" + ", ".join(category_label(c, quote) for c in members) + "}"
    return text + " (or missing)" if missing else text


def categorical_conditions(estimator, nodes, names, root):
    """Rewrites in place the conditions of the nodes that route on a categorical column, each
    naming only the categories that the conditions above it let through."""
    categories = getattr(estimator, "categories_", None) or ()
    stack = [(root, {})]
    while stack:
        n, allowed = stack.pop()
        node = nodes[n]
        if node["isLeaf"]:
            continue
        features = node["routingFeatures"]
        f = features[0]
        cats = categories[f] if len(features) == 1 and f < len(categories) else None
        if cats is None or node["branches"] is None:
            stack.extend((child, allowed) for child in node["children"])
            continue
        reaching = allowed.get(f, (set(range(len(cats))), True))
        name = names[f] if names else f"feature_{f}"
        node["conditions"] = [condition(name, cats, b, reaching) for b in node["branches"]]
        node["categorical"] = True
        for child, branch in zip(node["children"], node["branches"]):
            members, missing = branch_categories(np.arange(len(cats)), branch)
            passed = (reaching[0] & set(members), reaching[1] and missing)
            stack.append((child, {**allowed, f: passed}))
    return nodes
