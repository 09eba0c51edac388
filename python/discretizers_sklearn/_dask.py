"""Dask collections in, lazy Dask collections out, the rows never gathered in this process.

The estimators hand a `dask.array.Array` (rows in row chunks, any column chunks) or a
`dask.dataframe.DataFrame` (rows in partitions) to this module. Everything that reads rows
runs in Dask tasks, on the workers when a `distributed` client is active:

- TreeBinner.fit: small passes first (per piece of y its length, target type and classes;
  per piece of sample_weight its length and positive rows; per partition of a column of
  objects whether every value is a number; per partition of a categorical column its
  categories), combined here from their small results. Then one task per unit (a column, or
  a one-hot group) gathers that unit's data from small per-partition pieces cut on the
  workers that hold the partitions (float32 values, or int64 codes into the combined
  categories), with the targets and weights, and runs `fit_unit`, the function of an
  in-memory fit: only the unit's plain-data state comes back.
- TAO fit: one task gathers every row on one worker (the refinement needs all rows of a
  node together) and runs the estimator's own in-memory fit there; only the fitted
  estimator (its tree) comes back.
- transform / predict / predict_proba / apply: `map_blocks` / `map_partitions` over a copy
  of the fitted estimator, lazily, with the input's row partitioning.

Dask is imported only here and only when a Dask collection is given: a collection exists
only once dask is imported, so `dask_kind` looks in `sys.modules` first.
"""

import copy
import functools
import sys
import uuid
import warnings

import numpy as np

from . import _encoding, _fit_state
from ._columns import (
    MISSING,
    Column,
    Columns,
    array_form,
    dtype_note,
    kinds_note,
    kinds_numeric,
    pandas_form,
    value_kinds,
)
from ._settings import CLASSIFICATION_CRITERIA
from ._unit_fit import as_trained_targets, fit_unit, target_statistics
from ._weights import (
    check_total,
    positive_range,
    positive_rows,
    trained_weights,
    weight_exponent,
)


def dask_kind(X):
    """ "array" for a dask.array.Array, "frame" for a dask DataFrame, "series" for a dask
    Series, "other" for any other Dask collection, None when X is no Dask collection."""
    if sys.modules.get("dask") is None:  # never imported, or blocked
        return None
    # By the type alone: X itself is not touched before the estimator checked its parameters.
    if not (type(X).__module__ or "").startswith("dask"):
        return None
    import dask.array as da

    if isinstance(X, da.Array):
        return "array"
    try:
        import dask.dataframe as dd
    except ImportError:  # pragma: no cover - dask without its dataframe extra
        return "other"
    if isinstance(X, dd.DataFrame):
        return "frame"
    if isinstance(X, dd.Series):
        return "series"
    import dask

    return "other" if dask.is_dask_collection(X) else None


def is_dask_collection(X):
    return dask_kind(X) is not None


class DaskDispatch:
    """Mixin of an estimator whose methods named in `_dask_methods` ({method: name of this
    module's function}) answer a Dask collection with that function. scikit-learn wraps
    `transform` and `fit_transform` to build the set_output container from their result,
    which would compute a lazy result: a Dask input is answered outside that wrapper, and its
    own container is made lazily."""

    _dask_methods = {}

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)  # scikit-learn's wrappers first
        for name, on_dask in cls.__dict__.get("_dask_methods", {}).items():
            setattr(cls, name, _dask_first(cls.__dict__[name], globals()[on_dask]))


def _dask_first(method, on_dask):
    """`method` for in-memory input, `on_dask` for a Dask collection."""

    @functools.wraps(method)
    def dispatch(self, X, *args, **kwargs):
        if is_dask_collection(X):
            return on_dask(self, X, *args, **kwargs)
        return method(self, X, *args, **kwargs)

    return dispatch


def _delayed(function):
    from dask import delayed

    return delayed(function, pure=True)


def _key(prefix, token, *parts):
    return "-".join([prefix, *map(str, parts), token])


# ------------------------------------------------------------------------------------------
# The input's rows, as seen from this process


class Rows:
    """A Dask array or DataFrame X as row partitions whose columns are picked on the workers.

    `forms[j]` is the form of column j known from the dtype ("numeric", "coded", "values"),
    or "object" when the values decide; `meta` an empty NumPy array or pandas DataFrame
    standing for X in scikit-learn's checks of the number and names of the features.
    """

    def __init__(self, X, what="X"):
        kind = dask_kind(X)
        if kind == "array":
            if X.ndim != 2:
                raise ValueError(
                    f"Expected a 2-dimensional Dask array as {what}, got one of "
                    f"{X.ndim} dimension(s)"
                )
            self.meta = np.empty((0, X.shape[1]), dtype=X.dtype)
            self.forms = [array_form(X.dtype)] * X.shape[1]
            self.notes = [dtype_note(X.dtype)] * X.shape[1]
            self.n_rows = X.shape[0]  # NaN when the row chunks are unknown
            self._starts = np.cumsum((0,) + X.chunks[1])
        elif kind == "frame":
            self.meta = X._meta
            self.forms = [pandas_form(dtype) for dtype in X.dtypes]
            self.notes = [dtype_note(dtype) for dtype in X.dtypes]
            self.n_rows = np.nan
        else:
            raise TypeError(
                f"{what} must be a dask.array.Array or a dask DataFrame, got "
                f"{type(X).__module__}.{type(X).__name__}"
            )
        self.X = X
        self.kind = kind
        self._grid = None

    @property
    def n_columns(self):
        return len(self.forms)

    def sources(self, cols, project=False):
        """Per row partition, (the delayed objects holding columns `cols` of its rows, the
        locator `_table` reads them with). `project`: a DataFrame is cut to those columns
        before it is read (a pass that reads nothing else); otherwise every caller shares one
        set of partitions."""
        cols = [int(c) for c in cols]
        if self.kind == "frame":
            if project:
                parts = self.X.iloc[:, cols].to_delayed()
                return [([p], ("frame", list(range(len(cols))))) for p in parts]
            if self._grid is None:
                self._grid = self.X.to_delayed()
            return [([p], ("frame", cols)) for p in self._grid]
        if self._grid is None:
            self._grid = self.X.to_delayed()
        block_of = np.searchsorted(self._starts, cols, side="right") - 1
        blocks = sorted(set(block_of.tolist()))
        where = [(blocks.index(b), c - int(self._starts[b])) for b, c in zip(block_of, cols)]
        return [([row[b] for b in blocks], ("array", where)) for row in self._grid]

    def rows(self):
        """Per row partition, the delayed objects holding all of its columns."""
        return self.sources(range(self.n_columns))


def _table(objects, locator):
    """The columns a locator names, as a NumPy array or a pandas DataFrame (on a worker)."""
    kind, where = locator
    if kind == "frame":
        part = objects[0]
        return part if where == list(range(part.shape[1])) else part.iloc[:, where]
    if len(objects) == 1:
        block, cols = objects[0], [c for _, c in where]
        return block if cols == list(range(block.shape[1])) else block[:, cols]
    return np.column_stack([objects[b][:, c] for b, c in where])


def _columns(objects, locator, numeric):
    """The located columns as `Columns`; `numeric`: for columns of objects, whether the whole
    column is numeric, by position in the locator."""
    table = _table(objects, locator)
    if locator[0] == "frame":
        return Columns.from_frame(table, numeric)
    return Columns.from_array(np.asarray(table), numeric)


def _lengths_match(name_a, n_a, name_b, n_b):
    if n_a != n_b:
        raise ValueError(
            f"Found input variables with inconsistent numbers of samples: "
            f"[{n_a}, {n_b}] ({name_a}, {name_b})"
        )


def _pieces(values):
    """A 1-D target or weight vector as a list of delayed pieces: the chunks or partitions of
    a Dask collection, else the whole (in-memory) vector as one piece."""
    from dask import delayed

    kind = dask_kind(values)
    if kind == "array":
        if values.ndim == 2 and values.numblocks[1] > 1:
            values = values.rechunk({1: -1})
        return list(values.to_delayed().ravel())
    if kind in ("frame", "series"):
        return list(values.to_delayed())
    if kind is not None:
        raise TypeError(
            f"y and sample_weight must be Dask arrays or Series, or in memory; "
            f"got {type(values).__name__}"
        )
    return [delayed(values, pure=True)]


def _concatenate(pieces):
    """The pieces of a vector or table joined in order, as a single compute would join them
    (pandas objects by Dask's own concatenation)."""
    if len(pieces) == 1:
        return pieces[0]
    if all(hasattr(p, "iloc") for p in pieces):
        from dask.dataframe.dispatch import concat

        return concat(list(pieces))
    return np.concatenate([np.asarray(p) for p in pieces])


# ------------------------------------------------------------------------------------------
# TreeBinner.fit: the small passes


def _target_summary(y, criterion):
    """(length, continuous, sorted classes or None) of one piece of y."""
    from sklearn.utils.multiclass import check_classification_targets, type_of_target
    from sklearn.utils.validation import _check_y

    y = _check_y(y)
    if len(y) == 0:
        return 0, False, None
    continuous = type_of_target(y, input_name="y").startswith("continuous")
    if criterion in CLASSIFICATION_CRITERIA or (criterion == "auto" and not continuous):
        check_classification_targets(y)
        return len(y), continuous, np.unique(y)
    return len(y), continuous, None


def _checked_weights(w):
    from sklearn.utils.validation import _check_sample_weight

    w = np.asarray(w)
    if w.ndim == 1 and len(w) == 0:  # an empty partition
        return np.empty(0)
    n = len(w) if w.ndim else 1
    # A piece may hold only zeros; all of them together may not (checked when combined).
    return _check_sample_weight(
        w, np.empty((n, 0)), dtype=np.float64, ensure_non_negative=True, allow_all_zero_weights=True
    )


def _weights(w, exponent):
    """A piece of the weights as fit trains on them, 2**exponent times the given ones."""
    return trained_weights(_checked_weights(w), exponent)


def _constant(like, value):
    return np.full(len(like), value, dtype=np.float64)


def _weight_summary(w):
    """(rows, positive rows, smallest and largest positive weight, sum) of a piece."""
    w = _checked_weights(w)
    with np.errstate(over="ignore"):
        return (len(w), int(np.count_nonzero(w > 0)), *positive_range(w), float(np.sum(w)))


def _object_summary(objects, locator):
    """Per located column of objects: the `value_kinds` of this partition's values."""
    table = _table(objects, locator)
    if locator[0] == "frame":
        return [value_kinds(table.iloc[:, j].to_numpy()) for j in range(table.shape[1])]
    table = np.asarray(table)
    return [value_kinds(table[:, j]) for j in range(table.shape[1])]


def _category_summary(objects, locator, numeric):
    """Per located column: its categories in this partition, in first appearance order, or
    the categories its dtype lists."""
    columns = _columns(objects, locator, numeric)
    return [columns[j].factorize()[1] for j in range(len(columns))]


def _union(lists):
    """The distinct values of several lists, in order of first appearance."""
    seen = {}
    for values in lists:
        for v in values:
            seen.setdefault(v, len(seen))
    return list(seen)


# ------------------------------------------------------------------------------------------
# TreeBinner.fit: the unit tasks


def _unit_piece(objects, locator, numeric, kind, uniques):
    """The part of a unit's data in one row partition (on the worker holding it): float32
    values, float32 indicator columns, or int64 codes into `uniques`."""
    columns = _columns(objects, locator, numeric)
    if kind == "onehot":
        return columns.numeric_block(list(range(len(columns))))
    column = columns[0]
    if kind == "numeric":
        return column.data
    codes, local = column.factorize()
    index = {v: i for i, v in enumerate(uniques)}
    lookup = np.array([index.get(v, -2) for v in local] + [MISSING], dtype=np.int64)
    if (lookup == -2).any():
        raise RuntimeError(
            "a partition holds a category that an earlier pass over the same "
            "partition did not find: the data changed between two reads"
        )
    return lookup[codes]


def _targets(y, task, classes):
    from sklearn.utils.validation import _check_y

    y = _check_y(y)
    if task == "classification":
        return np.searchsorted(classes, y).astype(np.uint64)
    return as_trained_targets(y)


def _gathered_targets(y_pieces, w_pieces, criterion):
    """The regression's target statistics from its gathered targets and weights."""
    y = _concatenate(y_pieces)
    w = np.ones(len(y)) if w_pieces is None else _concatenate(w_pieces)
    rows = positive_rows(w, required=False)
    if rows is not None:
        y, w = y[rows], w[rows]
    return target_statistics(criterion, y, w)


def _gathered_unit(x_pieces, y_pieces, w_pieces, uniques, targets, settings):
    """A unit's discretizer trained on a worker, from the unit's pieces, the targets and the
    weights gathered there: `fit_unit` on the same arrays an in-memory fit gives it."""
    data = _concatenate(x_pieces)
    y = _concatenate(y_pieces)
    _lengths_match("X", len(data), "y", len(y))
    w = np.ones(len(y)) if w_pieces is None else _concatenate(w_pieces)
    return fit_unit(data, uniques, y, w, w_pieces is None, targets, **settings)


def fit_binner(binner, X, y, sample_weight):
    """TreeBinner.fit on a Dask X (see the module's notes)."""
    import dask
    from sklearn.utils.validation import validate_data

    rows = Rows(X)
    validate_data(binner, rows.meta, skip_check_array=True, reset=True)
    if rows.n_columns < 1:
        raise ValueError(
            f"Found array with 0 feature(s) (shape={X.shape}) while a minimum "
            f"of 1 is required by {type(binner).__name__}."
        )
    if y is None:
        raise ValueError(
            f"This {type(binner).__name__} estimator requires y to be passed, "
            f"but the target y is None."
        )
    token = uuid.uuid4().hex
    y_pieces = _pieces(y)
    scalar_weight = (
        sample_weight is not None
        and np.ndim(sample_weight) == 0
        and not is_dask_collection(sample_weight)
    )
    w_raw = None
    if sample_weight is not None:
        w_raw = (
            [_delayed(_constant)(p, sample_weight) for p in y_pieces]
            if scalar_weight
            else _pieces(sample_weight)
        )
    objects = [j for j, form in enumerate(rows.forms) if form == "object"]

    # Pass 1: the targets, the weights, the columns of objects.
    summary = _delayed(_target_summary)
    object_tasks = (
        [_delayed(_object_summary)(o, loc) for o, loc in rows.sources(objects, project=True)]
        if objects
        else []
    )
    targets, weights, flags = dask.compute(
        [summary(p, binner.criterion) for p in y_pieces],
        [_delayed(_weight_summary)(p) for p in w_raw] if w_raw is not None else [],
        object_tasks,
    )
    n = sum(t[0] for t in targets)
    if n < 1:
        raise ValueError(
            f"Found array with 0 sample(s) while a minimum of 1 is required by "
            f"{type(binner).__name__}."
        )
    if not np.isnan(rows.n_rows):
        _lengths_match("X", int(rows.n_rows), "y", n)
    if w_raw is not None:
        n_w = sum(t[0] for t in weights)
        if n_w != n:
            raise ValueError(f"sample_weight.shape == ({n_w},), expected ({n},)!")
        if sum(t[1] for t in weights) == 0:
            raise ValueError("Sample weights must contain at least one non-zero number.")
        check_total(np.array([t[4] for t in weights]))
        exponent = weight_exponent(
            min(t[2] for t in weights if t[1]), max(t[3] for t in weights if t[1])
        )
    task, criterion = _fit_state.task(binner, lambda: any(t[1] for t in targets))
    classes = None
    if task == "classification":
        classes = np.unique(np.concatenate([t[2] for t in targets if t[2] is not None]))
    numeric = _all_columns(flags, objects)
    notes = list(rows.notes)
    for i, j in enumerate(objects):
        notes[j] = None if numeric[j] else kinds_note([f[i] for f in flags])
    schema = [
        Column("numeric" if numeric.get(j, form == "numeric") else form, None, note=notes[j])
        for j, form in enumerate(rows.forms)
    ]
    _fit_state.set_task(binner, task, criterion, classes, schema)

    # Pass 2: the categories of the categorical units.
    categorical = [u for u, (kind, _) in enumerate(binner.units_) if kind == "categorical"]
    uniques = {}
    if categorical:
        cols = [binner.units_[u][1][0] for u in categorical]
        local = {i: numeric[c] for i, c in enumerate(cols) if c in numeric}
        found = dask.compute(
            [
                _delayed(_category_summary)(o, loc, local)
                for o, loc in rows.sources(cols, project=True)
            ]
        )[0]
        for i, (u, c) in enumerate(zip(categorical, cols)):
            uniques[u] = (_union(f[i] for f in found), rows.forms[c] != "coded")

    # Pass 3: one task per unit.
    y_fit = [_delayed(_targets)(p, task, classes) for p in y_pieces]
    w_fit = None if w_raw is None else [_delayed(_weights)(p, exponent) for p in w_raw]
    targets_task = None
    if task == "regression":
        targets_task = _delayed(_gathered_targets)(
            y_fit, w_fit, criterion, dask_key_name=_key("treebinner-targets", token)
        )
    settings = _fit_state.fit_settings(binner, n)
    units = []
    for u, (kind, cols) in enumerate(binner.units_):
        local = {i: numeric[c] for i, c in enumerate(cols) if c in numeric}
        pieces = [
            _delayed(_unit_piece)(
                o,
                loc,
                local,
                kind,
                uniques.get(u, (None,))[0],
                dask_key_name=_key("treebinner-piece", token, u, p),
            )
            for p, (o, loc) in enumerate(rows.sources(cols))
        ]
        units.append(
            _delayed(_gathered_unit)(
                pieces,
                y_fit,
                w_fit,
                uniques.get(u),
                targets_task,
                {**_fit_state.unit_settings(binner, u), **settings},
                dask_key_name=_key("treebinner-unit", token, u),
            )
        )
    states, targets = dask.compute(units, targets_task)
    return _fit_state.set_fitted(binner, states, targets, 0 if w_raw is None else exponent)


# ------------------------------------------------------------------------------------------
# Lazy results


def _frozen(estimator, prefix):
    """A copy of a fitted estimator as one key of the graph, sent once to each worker that
    needs it (not once per task); later changes to the estimator do not reach it."""
    from dask import delayed

    return delayed(copy.deepcopy(estimator), pure=False, name=f"{prefix}-{uuid.uuid4().hex}")


def _blockwise(rows, function, args, width, dtype, sparse, prefix):
    """function(block, *args) over the row partitions of `rows`, lazily: a Dask array of
    `width` columns (1-D when width is None) with the input's row chunks."""
    import dask.array as da

    X = rows.X
    shape = (0,) if width is None else (0, width)
    if sparse:
        import scipy.sparse as sp

        meta = sp.csr_matrix(shape)
    else:
        meta = np.empty(shape, dtype=dtype)
    name = f"{prefix}-{uuid.uuid4().hex}"
    if rows.kind == "array":
        if X.numblocks[1] > 1:
            X = X.rechunk({1: -1})
        if width is None:
            return X.map_blocks(function, *args, drop_axis=1, dtype=dtype, meta=meta, name=name)
        return X.map_blocks(
            function, *args, chunks=(X.chunks[0], (width,)), dtype=dtype, meta=meta, name=name
        )
    # A DataFrame's partitions have unknown lengths: one array chunk of unknown rows each.
    call = _delayed(function)
    parts = [
        da.from_delayed(
            call(p, *args, dask_key_name=(name, i)),
            shape=(np.nan,) + shape[1:],
            dtype=dtype,
            meta=meta,
        )
        for i, p in enumerate(X.to_delayed())
    ]
    return da.concatenate(parts, axis=0)


# ------------------------------------------------------------------------------------------
# TreeBinner.transform


def _numeric_flags(rows):
    """For the columns of objects, a delayed {position: whether every value is a number},
    so that every partition reads such a column in the form the whole column has; None
    when there is no such column."""
    objects = [j for j, form in enumerate(rows.forms) if form == "object"]
    if not objects:
        return None
    found = [_delayed(_object_summary)(o, loc) for o, loc in rows.sources(objects, project=True)]
    return _delayed(_all_columns)(found, objects)


def _all_columns(found, objects):
    return {j: kinds_numeric([f[i] for f in found]) for i, j in enumerate(objects)}


def _binner_block(block, binner, numeric, frame):
    """The encoding of one block or partition by a fitted binner (on a worker); `frame`: as
    a pandas DataFrame with the partition's index."""
    if hasattr(block, "iloc"):
        columns = Columns.from_frame(block, numeric)
    else:
        columns = Columns.from_array(np.asarray(block), numeric)
    out = _encoding.transform_columns(binner, columns)
    if frame:
        import pandas as pd

        return pd.DataFrame(out, index=block.index, columns=binner.get_feature_names_out())
    return out


def transform_binner(binner, X):
    """TreeBinner.transform on a Dask X: a lazy Dask collection of the same row partitions
    (a Dask array; a Dask DataFrame under set_output(transform="pandas"))."""
    from sklearn.utils._set_output import _get_output_config
    from sklearn.utils.validation import check_is_fitted, validate_data

    check_is_fitted(binner)
    rows = Rows(X)
    validate_data(binner, rows.meta, skip_check_array=True, reset=False)
    container = _get_output_config("transform", binner)["dense"]
    sparse = binner.encode == "onehot"
    if container not in ("default", "pandas"):
        raise ValueError(
            f'set_output(transform="{container}") has no lazy Dask form: use '
            f'"pandas" (a Dask DataFrame) or "default" (a Dask array) on Dask '
            f"input"
        )
    if sparse and container == "pandas":
        raise ValueError(
            "The transformer outputs a scipy sparse matrix. Try to set the "
            "transformer output to a dense array or disable Pandas output "
            "with set_output(transform='default')."
        )
    names = [str(n) for n in binner.get_feature_names_out()]
    frozen = _frozen(binner, "treebinner")
    flags = _numeric_flags(rows)
    if container == "pandas" and rows.kind == "frame":
        import pandas as pd

        meta = pd.DataFrame({n: pd.Series(dtype=np.float64) for n in names})
        return X.map_partitions(
            _binner_block, frozen, flags, True, meta=meta, enforce_metadata=False
        )
    out = _blockwise(
        rows,
        _binner_block,
        (frozen, flags, False),
        len(names),
        np.float64,
        sparse,
        "treebinner-transform",
    )
    if container == "pandas":
        import dask.dataframe as dd

        return dd.from_dask_array(out, columns=names)
    return out


def fit_transform_binner(binner, X, y=None, sample_weight=None):
    binner._validate_params()
    if binner.encode in ("mean", "woe"):
        raise ValueError(
            f'fit_transform with encode="{binner.encode}" is cross-fitted: every row is '
            f"encoded by bins fitted on the other folds, which needs the rows in memory. On "
            f"Dask input use fit(X, y).transform(X), which encodes every row with the bins "
            f"of all rows (not cross-fitted), or split the folds yourself"
        )
    return binner.fit(X, y, sample_weight).transform(X)


# ------------------------------------------------------------------------------------------
# TAO estimators


def _tao_rows(objects, locator):
    """One row partition of a TAO estimator's input, numeric columns in float32 (the fit
    casts them so), cut on the worker holding it."""
    table = _table(objects, locator)
    if locator[0] == "array" and array_form(table.dtype) == "numeric":
        return np.asarray(table, dtype=np.float32)
    return table


def _gathered_tao_fit(estimator, x_pieces, y_pieces, weights):
    """The estimator's in-memory fit, on one worker, on the rows gathered there; `weights`:
    pieces of sample_weight, or None or a number as fit takes them."""
    if isinstance(weights, list):
        weights = _concatenate(weights)
    return estimator.fit(_concatenate(x_pieces), _concatenate(y_pieces), sample_weight=weights)


def fit_tao(estimator, X, y, sample_weight):
    """TAO fit on a Dask X: every row gathered on one worker, the tree grown and refined
    there; the fitted attributes come back."""
    import dask

    rows = Rows(X)
    if y is None:
        raise ValueError(
            f"This {type(estimator).__name__} estimator requires y to be passed, "
            f"but the target y is None."
        )
    token = uuid.uuid4().hex
    x_pieces = [
        _delayed(_tao_rows)(o, loc, dask_key_name=_key("tao-rows", token, i))
        for i, (o, loc) in enumerate(rows.rows())
    ]
    weights = sample_weight
    if sample_weight is not None and (
        is_dask_collection(sample_weight) or np.ndim(sample_weight) > 0
    ):
        weights = _pieces(sample_weight)
    # A new instance with the same parameters: a fitted init_tree stays fitted.
    unfitted = type(estimator)(**estimator.get_params(deep=False))
    fitted = dask.compute(
        _delayed(_gathered_tao_fit)(
            unfitted, x_pieces, _pieces(y), weights, dask_key_name=_key("tao-fit", token)
        )
    )[0]
    if hasattr(estimator, "feature_names_in_") and not hasattr(fitted, "feature_names_in_"):
        del estimator.feature_names_in_
    for name, value in vars(fitted).items():
        if name.endswith("_") and not name.startswith("_"):
            setattr(estimator, name, value)
    return estimator


def _tao_block(block, estimator, method):
    """`method` of a fitted TAO estimator on one block or partition (on a worker)."""
    if len(block) == 0:
        width, dtype = _output_shape(estimator, method)
        return np.empty((0,) if width is None else (0, width), dtype=dtype)
    with warnings.catch_warnings():
        # Checked once for the whole collection when the lazy result was made.
        warnings.filterwarnings("ignore", message="X does not have valid feature names")
        return getattr(estimator, method)(block)


def _output_shape(estimator, method):
    """(width, or None for 1-D; dtype) of a TAO estimator's output."""
    if method in ("predict_proba", "predict_log_proba"):
        return estimator.n_classes_, np.float64
    if method == "apply":
        return None, np.int64
    if hasattr(estimator, "classes_"):
        return None, estimator.classes_.dtype
    return None, np.float64


def predict_tao(estimator, X, method):
    """predict / predict_proba / predict_log_proba / apply on a Dask X, lazily: a Dask array
    with X's row partitions."""
    from sklearn.utils.validation import check_is_fitted, validate_data

    check_is_fitted(estimator)
    rows = Rows(X)
    validate_data(estimator, rows.meta, skip_check_array=True, reset=False)
    width, dtype = _output_shape(estimator, method)
    return _blockwise(
        rows,
        _tao_block,
        (_frozen(estimator, "tao"), method),
        width,
        dtype,
        False,
        f"tao-{method.replace('_', '-')}",
    )
