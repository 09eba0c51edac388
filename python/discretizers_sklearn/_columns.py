"""The columns of a binner's input, whatever holds them: a NumPy array (numeric, string or
object), a pandas DataFrame or a polars DataFrame.

Every column is read as one of three forms:

- "numeric": float32 values, NaN for a missing value (None, NaN, pd.NA, a polars null);
- "values": an object array of non-numeric values (strings, mixed objects);
- "coded": integer codes into a list of categories (pandas Categorical), -1 for missing.

A column is numeric when its dtype is (booleans included), or when it holds objects that are
all numbers or missing. Category values are normalised by `category_value`, the one rule that
decides which values are the same category.

A "values" column that is neither strings nor a categorical dtype (datetimes, durations,
complex numbers, numbers mixed with strings, other objects) carries a `note` saying what it
holds: such a column is binned by its categories only when the user declares it categorical.
"""

import numbers

import numpy as np

MISSING = -1  # code of a missing value in `factorize`


def is_missing(v):
    """None, NaN, pd.NA, NaT: the spellings of a missing value inside object columns."""
    if v is None or type(v).__name__ == "NAType":
        return True
    try:
        return bool(v != v)
    except (TypeError, ValueError):
        return False


def category_value(v):
    """The category a value stands for: strings, booleans, integers and floats as the Python
    value (so NumPy scalars equal their Python twins), anything else as its str()."""
    if isinstance(v, str):
        return str(v)
    if isinstance(v, (bool, np.bool_)):
        return bool(v)
    if isinstance(v, numbers.Integral):
        return int(v)
    if isinstance(v, numbers.Real):
        return float(v)
    return str(v)


def _is_number(v):
    return isinstance(v, (numbers.Real, np.bool_)) and not isinstance(v, str)


def _codes_of(raw_values):
    """Codes of raw values in order of first appearance of their normalised category (MISSING for
    a missing value), and the categories."""
    lookup, uniques = {}, []
    codes = np.empty(len(raw_values), dtype=np.int64)
    for i, v in enumerate(raw_values):
        if is_missing(v):
            codes[i] = MISSING
            continue
        key = category_value(v)
        code = lookup.get(key)
        if code is None:
            code = lookup[key] = len(uniques)
            uniques.append(key)
        codes[i] = code
    return codes, uniques


def _factorize_python(values):
    return _codes_of(values.tolist())


def factorize(values):
    """(codes, uniques): codes index the normalised category values `uniques`, MISSING for a
    missing value. pandas' hash table does the work when pandas is installed; raw values that
    normalise to one category are joined afterwards."""
    values = np.asarray(values, dtype=object)
    try:
        import pandas as pd
    except ImportError:  # pragma: no cover - pandas is optional
        return _factorize_python(values)
    try:
        raw_codes, raw_uniques = pd.factorize(values, use_na_sentinel=True)
    except TypeError:  # unhashable values
        return _factorize_python(values)
    raw_uniques = np.asarray(raw_uniques, dtype=object)
    # pandas takes NaN, None, pd.NA and NaT as missing; what it kept must not be missing here.
    codes, uniques = _codes_of(raw_uniques.tolist())
    remap = np.append(codes, MISSING)  # pandas' sentinel -1 picks the last entry
    return remap[raw_codes], uniques


class Column:
    """One input column in one of the three forms."""

    __slots__ = ("form", "data", "categories", "note")

    def __init__(self, form, data, categories=None, note=None):
        self.form = form  # "numeric", "values" or "coded"
        self.data = data  # float32 array, object array or int64 codes
        self.categories = categories  # "coded": the normalised categories of the codes
        self.note = note  # "values" not made of strings: what the column holds

    @property
    def numeric(self):
        return self.form == "numeric"

    def take(self, rows):
        return Column(self.form, self.data[rows], self.categories, self.note)

    def factorize(self):
        """(codes, uniques) of the column's values as categories, MISSING for missing."""
        if self.form == "coded":
            return self.data, self.categories
        if self.form == "values":
            return factorize(self.data)
        values = self.data
        finite = ~np.isnan(values)
        uniques, inverse = np.unique(values[finite], return_inverse=True)
        codes = np.full(len(values), MISSING, dtype=np.int64)
        codes[finite] = inverse
        return codes, [category_value(u) for u in uniques.astype(np.float64)]


def all_numbers(values):
    """Whether every present value of an object array is a number: such a column is numeric."""
    return all(_is_number(v) or is_missing(v) for v in np.asarray(values, dtype=object).tolist())


def value_kinds(values):
    """(holds a string, holds a number, sorted type names of the other present values) of a
    column of objects, or of a part of one."""
    others = set()
    has_string = has_number = False
    for v in np.asarray(values, dtype=object).tolist():
        if isinstance(v, (str, bytes)):
            has_string = True
        elif is_missing(v):  # (NaN too, which is also a float)
            continue
        elif _is_number(v):
            has_number = True
        else:
            others.add(type(v).__name__)
    return has_string, has_number, tuple(sorted(others))


def kinds_numeric(parts):
    """Whether a column of objects is numeric, from the `value_kinds` of its parts: no part
    holds a string or another object (as `all_numbers`)."""
    return not any(has_string or others for has_string, _, others in parts)


def kinds_note(parts):
    """What a column of objects holds, from the `value_kinds` of its parts, when its present
    values are neither all numbers nor all strings: the type names of the other values, or
    "numbers mixed with strings"; None otherwise."""
    others = sorted({name for _, _, names in parts for name in names})
    if others:
        return "values of type " + ", ".join(others[:3]) + (", ..." if len(others) > 3 else "")
    if any(p[0] for p in parts) and any(p[1] for p in parts):
        return "numbers mixed with strings"
    return None


def dtype_note(dtype):
    """What a column of this NumPy, pandas or polars dtype holds when it is neither numeric,
    nor strings, nor categorical: e.g. "datetime64[ns] values"; None otherwise (and for
    object columns, whose values decide)."""
    kind = getattr(dtype, "kind", None)
    if isinstance(dtype, np.dtype):
        return None if kind in "biufOUS" else f"{dtype} values"
    module = type(dtype).__module__.split(".")[0]
    if module == "polars":
        import polars as pl

        if (
            dtype.is_numeric()
            or dtype in (pl.Boolean, pl.String, pl.Object, pl.Null)
            or isinstance(dtype, (pl.Categorical, pl.Enum))
        ):
            return None
        return f"{dtype} values"
    import pandas as pd

    if (
        isinstance(dtype, pd.CategoricalDtype)
        or pd.api.types.is_string_dtype(dtype)
        or pd.api.types.is_object_dtype(dtype)
        or (pd.api.types.is_numeric_dtype(dtype) and not pd.api.types.is_complex_dtype(dtype))
    ):
        return None
    return f"{dtype} values"


def _object_column(values, numeric=None):
    """A column of Python objects: numeric when every present value is a number. `numeric`,
    when given, is that decision taken over the whole column of which `values` is a part."""
    values = np.asarray(values, dtype=object)
    if numeric is None:
        numeric = all_numbers(values)
    if numeric:
        floats = np.array(
            [np.nan if is_missing(v) else float(v) for v in values.tolist()], dtype=np.float64
        )
        return Column("numeric", floats.astype(np.float32))
    return Column("values", values, note=kinds_note([value_kinds(values)]))


def pandas_form(dtype):
    """The form of a pandas column of this dtype: "coded", "numeric", "values", or "object"
    when the values decide (numeric when every present one is a number)."""
    import pandas as pd

    if isinstance(dtype, pd.CategoricalDtype):
        return "coded"
    if pd.api.types.is_numeric_dtype(dtype) and not pd.api.types.is_complex_dtype(dtype):
        return "numeric"
    if pd.api.types.is_object_dtype(dtype):
        return "object"
    return "values"


def array_form(dtype):
    """The form of the columns of a NumPy array of this dtype, as `pandas_form`."""
    if dtype.kind in "biuf":
        return "numeric"
    return "object" if dtype.kind == "O" else "values"


def _pandas_column(series, numeric=None):
    import pandas as pd

    dtype = series.dtype
    form = pandas_form(dtype)
    if form == "coded":
        categories = [category_value(c) for c in dtype.categories.tolist()]
        return Column("coded", series.cat.codes.to_numpy().astype(np.int64), categories)
    if form == "numeric":
        if pd.api.types.is_bool_dtype(dtype) or isinstance(dtype, pd.api.extensions.ExtensionDtype):
            return Column("numeric", series.to_numpy(dtype=np.float32, na_value=np.nan))
        return Column("numeric", series.to_numpy().astype(np.float32))
    if form == "object":
        return _object_column(series.to_numpy(), numeric)
    return Column("values", series.to_numpy(dtype=object), note=dtype_note(dtype))


def _polars_column(series):
    import polars as pl

    dtype = series.dtype
    if dtype == pl.Null:  # no value at all: a numeric column without a finite value
        return Column("numeric", np.full(len(series), np.nan, dtype=np.float32))
    if dtype == pl.Boolean:
        return Column("numeric", series.cast(pl.Float32).to_numpy().astype(np.float32))
    if dtype.is_numeric():
        return Column("numeric", series.to_numpy().astype(np.float32))
    if isinstance(dtype, (pl.Categorical, pl.Enum)):
        series = series.cast(pl.String)
    if dtype == pl.Object:
        return _object_column(series.to_numpy())
    return Column("values", np.asarray(series.to_list(), dtype=object), note=dtype_note(dtype))


def is_pandas_frame(X):
    return type(X).__name__ == "DataFrame" and type(X).__module__.split(".")[0] == "pandas"


def is_polars_frame(X):
    return type(X).__name__ == "DataFrame" and type(X).__module__.split(".")[0] == "polars"


# Rows per block when a numeric array is cast to float32 column by column: a block of the
# source and of its float32 columns stays in cache.
_CAST_BLOCK = 4096


def float32_by_column(X, n_threads=1):
    """X (n x m, numbers) as float32 in an (n x m) view of an (m x n) array, so that every
    column is contiguous: the discretizers copy one column at a time, and a strided column
    costs a cache line per value. The cast is the same as astype's (beyond float32's range:
    infinite); the blocks of rows, cast in `n_threads` threads, only change the order in
    which values are written. A column-major X is cast as it lies (not copied when float32)."""
    if X.flags.f_contiguous:
        with np.errstate(over="ignore"):
            return np.asarray(X, dtype=np.float32, order="F")
    n = X.shape[0]
    out = np.empty((X.shape[1], n), dtype=np.float32)

    def cast(start, stop):
        with np.errstate(over="ignore"):  # (the error state is the thread's own)
            for s in range(start, stop, _CAST_BLOCK):
                out[:, s : min(s + _CAST_BLOCK, stop)] = X[s : min(s + _CAST_BLOCK, stop)].T

    n_threads = max(1, min(n_threads, n // _CAST_BLOCK))
    if n_threads == 1:
        cast(0, n)
    else:
        from joblib import Parallel, delayed

        bounds = [n * k // n_threads for k in range(n_threads + 1)]
        Parallel(n_jobs=n_threads, require="sharedmem")(
            delayed(cast)(bounds[k], bounds[k + 1]) for k in range(n_threads)
        )
    return out.T


class Columns:
    """The input as a list of columns, with the number of rows.

    A numeric array keeps a reference to itself (`source`): its float32 matrix, contiguous by
    column, is made the first time a column or the matrix is asked for, and a row range of it
    is cast on its own without that matrix (transform reads the input one block of rows at a
    time)."""

    def __init__(self, columns, n_samples, matrix=None, source=None):
        self._columns = columns
        self.n_samples = n_samples
        # A float32 matrix of every column when the input was numeric: units of several
        # columns slice it without stacking the columns again.
        self._matrix = matrix
        self._source = source

    @property
    def is_matrix(self):
        """Whether the input is a numeric matrix (every column numeric)."""
        return self._matrix is not None or self._source is not None

    @property
    def matrix(self):
        """The float32 (n_samples, n_columns) matrix of a numeric input, else None."""
        return self.make_matrix()

    def make_matrix(self, n_threads=1):
        """The matrix, cast in `n_threads` threads when it is not made yet."""
        if self._matrix is None and self._source is not None:
            self._matrix = float32_by_column(self._source, n_threads)
        return self._matrix

    @property
    def columns(self):
        if self._columns is None:
            matrix = self.matrix
            self._columns = [Column("numeric", matrix[:, j]) for j in range(matrix.shape[1])]
        return self._columns

    @classmethod
    def from_frame(cls, X, numeric=None):
        """`numeric`: for columns of objects, {position: whether the whole column is numeric}
        when X holds only some of its rows."""
        numeric = numeric or {}
        with np.errstate(over="ignore"):  # beyond float32's range: infinite
            if is_pandas_frame(X):
                columns = [_pandas_column(X.iloc[:, j], numeric.get(j)) for j in range(X.shape[1])]
            else:
                columns = [_polars_column(X.to_series(j)) for j in range(X.shape[1])]
        return cls(columns, X.shape[0])

    @classmethod
    def from_array(cls, X, numeric=None):
        """X: a validated 2-D NumPy array of any dtype; `numeric` as in `from_frame`."""
        numeric = numeric or {}
        form = array_form(X.dtype)
        if form == "numeric":
            return cls(None, X.shape[0], source=X)
        with np.errstate(over="ignore"):
            if form == "object":
                columns = [_object_column(X[:, j], numeric.get(j)) for j in range(X.shape[1])]
            else:  # strings, bytes, dates: values
                note = dtype_note(X.dtype)
                columns = [
                    Column("values", X[:, j].astype(object), note=note) for j in range(X.shape[1])
                ]
        return cls(columns, X.shape[0])

    def __len__(self):
        if self._columns is None:
            return (self._source if self._matrix is None else self._matrix).shape[1]
        return len(self._columns)

    def __getitem__(self, j):
        return self.columns[j]

    def numeric_block(self, cols):
        """float32 (n_samples, len(cols)) of numeric columns."""
        if self.is_matrix:
            return self.matrix[:, cols]
        return np.column_stack([self.columns[c].data for c in cols]).astype(np.float32)

    def row_range(self, start, stop):
        """Rows start..stop of a numeric matrix: views of its float32 matrix when it is made,
        else those rows of the source cast on their own."""
        if self._matrix is None:
            with np.errstate(over="ignore"):
                part = np.asarray(self._source[start:stop], dtype=np.float32)
            return Columns(None, part.shape[0], part)
        return Columns(None, min(stop, self.n_samples) - start, self._matrix[start:stop])

    def take(self, rows):
        if self.is_matrix:
            # Taken from the (n_columns, n_samples) array: the columns stay contiguous.
            return Columns(None, len(rows), self.matrix.T[:, rows].T)
        return Columns([c.take(rows) for c in self.columns], len(rows))


def first_unusable_dtype(X):
    """(name or index, note) of the first column of X (a pandas or polars DataFrame, or a
    NumPy array) whose dtype holds neither numbers, strings nor categories (datetimes,
    durations, periods, intervals, complex numbers in a frame), or None. A NumPy array's
    complex dtype is left to scikit-learn's own check."""
    if is_pandas_frame(X) or is_polars_frame(X):
        for name, dtype in zip(X.columns, X.dtypes):
            note = dtype_note(dtype)
            if note is not None:
                return name, note
        return None
    dtype = getattr(X, "dtype", None)
    if isinstance(dtype, np.dtype) and dtype.kind in "mM" and getattr(X, "ndim", 0) >= 1:
        return 0, dtype_note(dtype)
    return None


def sorted_categories(values):
    """Categories in sorted order when they compare, else in order of appearance."""
    try:
        return sorted(values)
    except TypeError:
        return list(values)
