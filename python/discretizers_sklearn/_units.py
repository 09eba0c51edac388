"""The binned units of a TreeBinner (a numeric column, a categorical column, or a group of
one-hot columns) and their special values, resolved from the parameters and the columns."""

import numbers

import numpy as np
from sklearn.utils.validation import _check_feature_names_in

from ._columns import category_value, is_missing, sorted_categories


def column_names(binner):
    """The input column names: those seen in fit, else x0, x1, ..."""
    return _check_feature_names_in(binner, None)


def undeclared_message(name, note):
    """The refusal of a column that is neither numeric, nor strings, nor categorical, when it
    is not declared categorical."""
    return (
        f"column {name!r} holds {note}: convert it to numbers (a datetime, for example, to "
        f"days since a date; string codes to NaN or to numbers listed in special_values), "
        f"or list it in categorical_features to bin its values as categories"
    )


def is_index(c):
    return isinstance(c, numbers.Integral) and not isinstance(c, (bool, np.bool_))


def as_list(values):
    """A list of values from a list-like, or a one-element list from a single value."""
    if isinstance(values, (str, bytes)) or not isinstance(values, (list, tuple, np.ndarray, set)):
        return [values]
    return list(values.tolist() if isinstance(values, np.ndarray) else values)


def special_list(values, kind, column):
    """A unit's special values: numeric ones as the sorted distinct float32 values (kept in
    float64), categorical ones as distinct categories; None for an empty list."""
    where = "special_values" if column is None else f"special_values[{column!r}]"
    values = as_list(values)
    if not values:
        return None
    if kind == "numeric":
        for v in values:
            if not (isinstance(v, (numbers.Real, np.bool_)) and np.isfinite(float(v))):
                raise ValueError(
                    f"{where}: special values of a numeric column must be finite numbers, got {v!r}"
                )
        with np.errstate(over="ignore"):
            as32 = np.asarray(values, dtype=np.float64).astype(np.float32)
        if not np.isfinite(as32).all():
            raise ValueError(f"{where}: special values must be finite in float32")
        return np.unique(as32).astype(np.float64)
    out = []
    for v in values:
        if is_missing(v):
            raise ValueError(
                f"{where}: a missing value cannot be a special value (it has the Missing bin)"
            )
        v = category_value(v)
        if v not in out:
            out.append(v)
    return sorted_categories(out)


def column_index(binner, c, what):
    """Input column index of a name or an index in a parameter."""
    if isinstance(c, str):
        names = getattr(binner, "feature_names_in_", None)
        if names is None or c not in list(names):
            raise ValueError(f"{what} names an unknown column {c!r}")
        return list(names).index(c)
    if is_index(c):
        if not 0 <= int(c) < binner.n_features_in_:
            raise ValueError(f"{what} column {int(c)} is out of range")
        return int(c)
    raise ValueError(f"{what} entries must be column indices or names, got {c!r}")


def resolve_units(binner, columns, undeclared=undeclared_message):
    """The binned units, in output order (by first column); `undeclared(name, note)`: the
    refusal of a column that is neither numeric, nor strings, nor categorical, when it is
    not declared categorical."""
    requested = binner.categorical_features
    singles, groups = [], []
    if isinstance(requested, str):  # "auto": strings and categorical dtypes
        singles = [
            j for j in range(len(columns)) if not columns[j].numeric and columns[j].note is None
        ]
    elif requested is not None:
        entries = list(requested)
        if entries and all(isinstance(e, (bool, np.bool_)) for e in entries):
            if len(entries) != len(columns):
                raise ValueError(
                    f"categorical_features as a boolean mask needs "
                    f"{len(columns)} entries, got {len(entries)}"
                )
            singles = [j for j, e in enumerate(entries) if e]
        else:
            for e in entries:
                if isinstance(e, (list, tuple, np.ndarray)):
                    group = [column_index(binner, c, "categorical_features") for c in e]
                    if not group:
                        raise ValueError("categorical_features holds an empty group")
                    groups.append(group)
                else:
                    singles.append(column_index(binner, e, "categorical_features"))
    seen = set()
    for c in singles + [c for g in groups for c in g]:
        if c in seen:
            raise ValueError(f"column {c} appears twice in categorical_features")
        seen.add(c)
    names = column_names(binner)
    for c in [c for g in groups for c in g]:
        if not columns[c].numeric:
            raise ValueError(f"column {names[c]!r} of a one-hot group is not numeric")
    units = [("categorical", [j]) for j in singles] + [("onehot", g) for g in groups]
    for j in range(len(columns)):
        if j not in seen:
            if columns[j].note is not None:
                raise TypeError(undeclared(names[j], columns[j].note))
            if not columns[j].numeric:
                raise ValueError(
                    f"column {names[j]!r} is not numeric: list it in categorical_features "
                    f"or leave categorical_features='auto'"
                )
            units.append(("numeric", [j]))
    units.sort(key=lambda unit: unit[1][0])
    return units


def resolve_special_values(binner, units):
    requested = binner.special_values
    out = [None] * len(units)
    if requested is None:
        return out
    if isinstance(requested, dict):
        unit_of = {c: u for u, (_, cols) in enumerate(units) for c in cols}
        for key, values in requested.items():
            u = unit_of[column_index(binner, key, "special_values")]
            kind = units[u][0]
            if kind == "onehot":
                raise ValueError(
                    f"special_values names column {key!r} of a one-hot group; "
                    f"special values apply to numeric and categorical columns"
                )
            out[u] = special_list(values, kind, key)
    else:
        # Checked even when no column is numeric: the list is the numeric columns'.
        values = special_list(requested, "numeric", None)
        for u, (kind, _) in enumerate(units):
            if kind == "numeric":
                out[u] = values
    return out
