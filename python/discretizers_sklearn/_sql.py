"""SQL that bins and encodes rows as a fitted TreeBinner (or a Scorecard) does, for SQLite and
DuckDB.

Every statement is one SELECT over nested derived tables: the innermost reads the named table
(its columns qualified by a table alias, so no column name can be taken for an alias), the
next one gives every unit its bin, the outer ones encode. Only the bins need the binner's
rules; each of them is written from the binner's fitted state:

- numeric values: the binner casts to float32 (round to nearest, ties to even), then a value v
  is above a threshold t when v > float32_floor(t). The SQL engines hold doubles: the double x
  is above exactly when it lies above the tie between f = float32_floor(t) and the next
  float32, or on that tie when the tie rounds up (`float32_above`). x goes to Missing when it
  is NULL, NaN or rounds to an infinite float32 (|x| >= (2 - 2**-24) * 2**127);
- special numeric values: x rounds to the special float32 s, the interval between the ties
  on either side of s;
- categories: strings by exact text (byte equality, as Python's ==), numbers as a numeric
  column's values are read (through float32);
- literals: never parsed from decimal text (engines differ in how they round it): a double
  M * 2**E is written as an integer M cast to a double and scaled by exact powers of two.

Dialects:
- "sqlite": doubles are REAL (CAST(... AS REAL)); NaN cannot be stored (SQLite stores NULL),
  infinities are REAL values (a literal infinity is written 9e999); a value stored as TEXT or
  BLOB in a numeric column goes to Missing (transform would refuse the column); strings are
  told by typeof(x) = 'text' and compared with =, byte for byte (the BINARY collation).
- "duckdb": REAL is a float32 there, so doubles are DOUBLE; NaN exists and compares above
  every number and equal to itself, so it is tested with isnan before any comparison;
  infinities are written CAST('inf' AS DOUBLE); TRY_CAST makes a non-numeric value NULL;
  strings (VARCHAR and ENUM columns) are told by typeof and compared byte for byte.
- both: integer columns are read as doubles (an integer beyond 2**53 is first rounded to a
  double, as a column of Python integers is read); integer sums are 64-bit (BIGINT), cast
  to a double before any scaling (SQLite's integer division truncates).
"""

import math

import numpy as np

from ._encoding import lookup_tables, n_tree_bins, neutral_unknown, neutral_value
from ._selection import selected_view
from ._units import column_names

DIALECTS = ("sqlite", "duckdb")
_F32_MAX = float(np.finfo(np.float32).max)
# Doubles at or beyond this magnitude round to an infinite float32 (the tie goes to infinity).
_F32_OVERFLOW = (2.0 - 2.0**-24) * 2.0**127
# Largest power of two written as one integer literal.
_POW2_STEP = 62


def float32_floor(values):
    """The largest float32 at or below each double: a float32 v exceeds the double t exactly
    when it exceeds float32_floor(t) (-inf below float32's range, its largest value above)."""
    t = np.asarray(values, dtype=np.float64)
    with np.errstate(over="ignore"):
        f = t.astype(np.float32)
    above = f.astype(np.float64) > t
    f[above] = np.nextafter(f[above], np.float32(-np.inf))
    return f


def check_dialect(dialect):
    if dialect not in DIALECTS:
        raise ValueError(
            f"dialect must be one of {', '.join(map(repr, DIALECTS))}, got {dialect!r}"
        )


def _check_text(text, what):
    if not isinstance(text, str):
        raise TypeError(f"{what} must be a str, got {type(text).__name__}")
    if "\x00" in text:
        raise ValueError(f"{what} {text!r} holds a NUL character, which SQL text cannot carry")
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        raise ValueError(f"{what} {text!r} is not valid Unicode text") from None
    return text


def identifier(name, what="a column name"):
    """A quoted identifier: inside double quotes every double quote is doubled; nothing else
    is special there in SQLite or DuckDB."""
    return '"' + _check_text(name, what).replace('"', '""') + '"'


def string(text, what="a category"):
    """A quoted string literal: inside single quotes every single quote is doubled."""
    return "'" + _check_text(text, what).replace("'", "''") + "'"


def table_reference(table):
    """A table name, or a (schema, table) pair, quoted."""
    if isinstance(table, (tuple, list)):
        if not 1 <= len(table) <= 3:
            raise ValueError(f"table must be a name or a (schema, name) pair, got {table!r}")
        return ".".join(identifier(part, "a table name") for part in table)
    return identifier(table, "a table name")


def key_columns(key):
    if key is None:
        return []
    keys = [key] if isinstance(key, str) else list(key)
    for k in keys:
        _check_text(k, "a key column name")
    if len(set(keys)) != len(keys):
        raise ValueError(f"key names a column twice: {keys!r}")
    return keys


def check_output_names(names):
    """Output column names must differ (as the engines compare names: without case)."""
    seen = {}
    for name in names:
        folded = name.lower()
        if folded in seen:
            raise ValueError(
                f"the output columns {seen[folded]!r} and {name!r} would have the "
                f"same name; rename the key or the column"
            )
        seen[folded] = name


def double_type(dialect):
    # DuckDB's REAL is a float32.
    return "REAL" if dialect == "sqlite" else "DOUBLE"


def _pow2_factors(e):
    """Integer literals whose product is 2**|e|."""
    out, left = [], abs(e)
    while left > 0:
        step = min(left, _POW2_STEP)
        out.append(str(2**step))
        left -= step
    return out


def scaled(expression, e, dialect):
    """expression (a double) times 2**e, exactly: one multiplication or division by an
    integer power of two at a time."""
    out = expression
    for factor in _pow2_factors(e):
        out = f"({out} {'*' if e > 0 else '/'} CAST({factor} AS {double_type(dialect)}))"
    return out


def double(x, dialect):
    """An exact double literal, built from integers."""
    x = float(x)
    if math.isnan(x):
        return "NULL" if dialect == "sqlite" else "CAST('nan' AS DOUBLE)"
    if math.isinf(x):
        if dialect == "sqlite":
            return "9e999" if x > 0 else "-9e999"
        return f"CAST('{'inf' if x > 0 else '-inf'}' AS DOUBLE)"
    if x == 0.0:
        return f"CAST(0 AS {double_type(dialect)})"
    numerator, denominator = x.as_integer_ratio()
    e = -(denominator.bit_length() - 1)
    while numerator % 2 == 0:
        numerator //= 2
        e += 1
    # |numerator| < 2**53: its conversion to a double is exact, and so is each scaling.
    return scaled(f"CAST({numerator} AS {double_type(dialect)})", e, dialect)


def float32_above(f):
    """(tie, inclusive) such that a double x rounds to a float32 above the float32 f exactly
    when x > tie, or x == tie when `inclusive` (the tie rounds up, to the even neighbour)."""
    f = np.float32(f)
    if np.isneginf(f):
        return -_F32_OVERFLOW, False  # (the tie at -overflow rounds to -inf)
    if f == np.float32(_F32_MAX):
        return _F32_OVERFLOW, True
    up = np.nextafter(f, np.float32(np.inf))
    tie = (float(f) + float(up)) / 2.0  # exact: float32 neighbours differ in one more bit
    with np.errstate(over="ignore"):
        inclusive = bool(np.float64(tie).astype(np.float32) > f)
    return tie, inclusive


def above(v, f, dialect):
    """SQL predicate: the double v (not NULL, not NaN) rounds to a float32 above f."""
    tie, inclusive = float32_above(f)
    return f"{v} {'>=' if inclusive else '>'} {double(tie, dialect)}"


def rounds_to(v, s, dialect):
    """SQL predicate: the double v (not NULL, not NaN) rounds to the finite float32 s."""
    s = np.float32(s)
    below = np.nextafter(s, np.float32(-np.inf))
    return f"({above(v, below, dialect)} AND NOT ({above(v, s, dialect)}))"


def numeric_value(column, dialect):
    """The double value of a column of numbers; NULL for any other value."""
    if dialect == "sqlite":
        return (
            f"(CASE WHEN typeof({column}) IN ('integer', 'real') THEN CAST({column} AS REAL) END)"
        )
    return f"TRY_CAST({column} AS DOUBLE)"


def non_finite32(v, dialect):
    """SQL predicate: the double v is NULL, NaN or rounds to an infinite float32."""
    nan = f" OR isnan({v})" if dialect == "duckdb" else ""
    bound = double(_F32_OVERFLOW, dialect)
    return f"({v} IS NULL{nan} OR NOT ({v} > -{bound} AND {v} < {bound}))"


def _is_text(column, dialect):
    if dialect == "sqlite":
        return f"typeof({column}) = 'text'"
    return f"(typeof({column}) = 'VARCHAR' OR typeof({column}) LIKE 'ENUM%')"


def category_match(column, value, dialect):
    """SQL predicate: the raw column value is the category `value` (a category_value)."""
    if isinstance(value, str):
        text = column if dialect == "sqlite" else f"CAST({column} AS VARCHAR)"
        return f"({_is_text(column, dialect)} AND {text} = {string(value)})"
    x = float(value)  # booleans and integers are the numbers they equal
    v = numeric_value(column, dialect)
    guard = f"NOT ({_is_text(column, dialect)}) AND {v} IS NOT NULL"
    if dialect == "duckdb":
        guard += f" AND NOT isnan({v})"
    with np.errstate(over="ignore"):
        as32 = np.float32(x)
    if math.isinf(x):
        bound = double(_F32_OVERFLOW, dialect)
        return f"({guard} AND {v} {'>=' if x > 0 else '<='} {'' if x > 0 else '-'}{bound})"
    if float(as32) == x:  # a numeric column's category: the float32 its values round to
        return f"({guard} AND {rounds_to(v, as32, dialect)})"
    return f"({guard} AND {v} = {double(x, dialect)})"


def category_missing(column, dialect):
    if dialect == "sqlite":
        return f"{column} IS NULL"
    v = numeric_value(column, dialect)
    return f"({column} IS NULL OR (NOT ({_is_text(column, dialect)}) AND isnan({v})))"


def _any(predicates):
    return " OR ".join(predicates) if predicates else "FALSE"


def unit_bin(binner, u, columns, dialect):
    """SQL expression of unit u's bin (an integer). A category not seen in fit: NULL when the
    binner's handle_unknown is "error" (where transform raises), the index n_bins (one past
    the Missing bin) when the binner encodes it as neutral, else the Missing bin.
    `columns[j]`: the SQL of input column j (a double for a numeric column, the raw value
    for a categorical one)."""
    kind, cols = binner.units_[u]
    n_tree = n_tree_bins(binner, u)
    missing = int(binner.n_bins_[u]) - 1
    specials = binner.special_values_[u]
    if kind == "numeric":
        v = columns[cols[0]]
        parts = [f"WHEN {non_finite32(v, dialect)} THEN {missing}"]
        if specials is not None:
            hits = [rounds_to(v, s, dialect) for s in np.asarray(specials, np.float32)]
            parts.append(f"WHEN {_any(hits)} THEN {n_tree}")
        floors = float32_floor(binner.thresholds_[u][:-1])
        for k, f in enumerate(floors):
            parts.append(f"WHEN NOT ({above(v, f, dialect)}) THEN {k}")
        parts.append(f"ELSE {n_tree - 1}")
        return "CASE " + " ".join(parts) + " END"
    order = [int(i) for i in binner.category_order_[u]]
    if kind == "onehot":
        half = np.nextafter(np.float32(0.5), np.float32(-np.inf))

        def present(i):
            v = columns[cols[i]]
            nan = f" AND NOT isnan({v})" if dialect == "duckdb" else ""
            return f"({v} IS NOT NULL{nan} AND {above(v, half, dialect)})"

        parts = [f"WHEN {present(i)} THEN {k}" for k, i in enumerate(order)]
        rest = [present(i) for i in range(len(cols)) if i not in set(order)]
        if rest:
            parts.append(f"WHEN {_any(rest)} THEN {n_tree - 1}")
        return "CASE " + " ".join(parts) + f" ELSE {missing} END"
    column = columns[cols[0]]
    categories = list(binner.categories_[u])
    parts = [f"WHEN {category_missing(column, dialect)} THEN {missing}"]
    if specials is not None:
        parts.append(
            f"WHEN {_any([category_match(column, s, dialect) for s in specials])} THEN {n_tree}"
        )
    for k, i in enumerate(order):
        parts.append(f"WHEN {category_match(column, categories[i], dialect)} THEN {k}")
    rest = [
        category_match(column, c, dialect) for i, c in enumerate(categories) if i not in set(order)
    ]
    if rest:
        parts.append(f"WHEN {_any(rest)} THEN {n_tree - 1}")
    if binner.handle_unknown == "error":
        unknown = "NULL"
    else:
        unknown = str(missing + 1 if neutral_unknown(binner) else missing)
    return "CASE " + " ".join(parts) + f" ELSE {unknown} END"


def bins_query(binner, table, keys, dialect):
    """SQL of a derived table with the key columns "_k0", ... and each unit's bin "_b0", ...
    of a fitted binner."""
    from sklearn.utils.validation import check_is_fitted

    check_is_fitted(binner)
    check_dialect(dialect)
    binner = selected_view(binner)
    names = [str(n) for n in column_names(binner)]
    source = table_reference(table)
    used = sorted({c for _, cols in binner.units_ for c in cols})
    kinds = {c: kind for kind, cols in binner.units_ for c in cols}
    inner = [f'"_t".{identifier(k, "a key column name")} AS "_k{i}"' for i, k in enumerate(keys)]
    for c in used:
        raw = f'"_t".{identifier(names[c])}'
        value = raw if kinds[c] == "categorical" else numeric_value(raw, dialect)
        inner.append(f'{value} AS "_c{c}"')
    columns = {c: f'"_l1"."_c{c}"' for c in used}
    middle = [f'"_l1"."_k{i}" AS "_k{i}"' for i in range(len(keys))]
    for u in range(len(binner.units_)):
        middle.append(f'{unit_bin(binner, u, columns, dialect)} AS "_b{u}"')
    sql = (
        f"SELECT {', '.join(middle)}\nFROM (SELECT {', '.join(inner)}\n"
        f'      FROM {source} AS "_t") AS "_l1"'
    )
    return sql


def _lookup(b, values, dialect):
    """CASE mapping the bin expression b to the double values[b]."""
    cases = " ".join(f"WHEN {k} THEN {double(x, dialect)}" for k, x in enumerate(values))
    return f"CASE {b} {cases} END"


def binner_sql(binner, table, *, key=None, dialect="sqlite"):
    """TreeBinner.to_sql: one SELECT giving the key columns, then one column per output of
    `transform` (named as get_feature_names_out) for the "ordinal", "woe" and "mean"
    encodings."""
    check_dialect(dialect)
    if binner.encode not in ("ordinal", "woe", "mean"):
        raise ValueError(
            f'to_sql writes the "ordinal", "woe" and "mean" encodings, not "{binner.encode}"'
        )
    keys = key_columns(key)
    bins = bins_query(binner, table, keys, dialect)
    out_names = [str(n) for n in binner.get_feature_names_out()]
    check_output_names(keys + out_names)
    view = selected_view(binner)
    select = [f'"_l2"."_k{i}" AS {identifier(k)}' for i, k in enumerate(keys)]
    position = 0
    one_value = lookup_tables(view)  # the binner's tables of one value per bin
    for u in range(len(view.units_)):
        b = f'"_l2"."_b{u}"'
        n_bins = int(view.n_bins_[u])
        if view.encode == "ordinal":
            tables = [None]
        elif one_value is not None:
            start = int(one_value[1][u])
            tables = [one_value[0][start : start + n_bins]]
        else:  # "mean" of several classes: one column per class
            t = np.asarray(view.bin_means_[u])
            tables = [t[:, k] for k in range(t.shape[1])]
        if tables[0] is not None and neutral_unknown(view) and view.units_[u][0] == "categorical":
            # The index past the Missing bin: a category not seen in fit, encoded as neutral.
            neutral = np.atleast_1d(neutral_value(view, u))
            tables = [np.append(t, x) for t, x in zip(tables, neutral)]
        for values in tables:
            expression = (
                f"CAST({b} AS {double_type(dialect)})"
                if values is None
                else _lookup(b, values, dialect)
            )
            select.append(f"{expression} AS {identifier(out_names[position])}")
            position += 1
    return f'SELECT {", ".join(select)}\nFROM ({bins}) AS "_l2"'


def scorecard_sql(card, table, *, key=None, dialect="sqlite", reasons=0):
    """Scorecard.to_sql: the key columns, "score", each variable's points, reason_1 ...

    Each bin's points are an integer number of units of 2**e summed as 64-bit integers, the
    sum (below 2**52) cast to a double and scaled by 2**e: exactly `points`. Reasons rank
    the variables by their shortfall below their best points (in units), ties by name."""
    check_dialect(dialect)
    keys = key_columns(key)
    names = [str(n) for n in card.get_feature_names_out()]
    reason_names = [f"reason_{k + 1}" for k in range(reasons)]
    check_output_names(keys + ["score"] + names + reason_names)
    bins = bins_query(card.binner_, table, keys, dialect)
    e = int(card.points_exponent_)
    # Per variable its bins' points in units, then those of an unseen category (the bin
    # index past Missing) when the binner encodes it as neutral.
    units = card._unit_tables()
    n = len(units)
    carry = [f'"_l{{level}}"."_k{i}" AS "_k{i}"' for i in range(len(keys))]

    def passed(level, extra):
        return [c.format(level=level) for c in carry] + extra

    # Level 3: each variable's integer points.
    third = []
    for u, m in enumerate(units):
        cases = " ".join(f"WHEN {k} THEN {int(v)}" for k, v in enumerate(m))
        third.append(f'CAST(CASE "_l2"."_b{u}" {cases} END AS BIGINT) AS "_m{u}"')
    sql = f'SELECT {", ".join(passed(2, third))}\nFROM ({bins}) AS "_l2"'
    # Level 4: the score and the points as doubles, the shortfalls.
    total = " + ".join(f'"_l3"."_m{u}"' for u in range(n))
    kind = double_type(dialect)
    fourth = [scaled(f"CAST({total} AS {kind})", e, dialect) + ' AS "_s"']
    for u in range(n):
        points = scaled(f'CAST("_l3"."_m{u}" AS {kind})', e, dialect)
        fourth.append(f'{points} AS "_p{u}"')
    fourth += [f'({int(m.max())} - "_l3"."_m{u}") AS "_g{u}"' for u, m in enumerate(units)]
    sql = f'SELECT {", ".join(passed(3, fourth))}\nFROM ({sql}) AS "_l3"'
    outputs = ['"_l{level}"."_s" AS "_s"'] + [f'"_l{{level}}"."_p{u}" AS "_p{u}"' for u in range(n)]
    level = 4
    if reasons:
        # Level 5: each variable's rank: 1 + the variables before it (larger shortfall, or
        # the same and an earlier name).
        position = {u: (names[u], u) for u in range(n)}
        ranks = []
        for u in range(n):
            terms = []
            for w in range(n):
                if w == u:
                    continue
                op = ">=" if position[w] < position[u] else ">"
                terms.append(f'CASE WHEN "_l4"."_g{w}" {op} "_l4"."_g{u}" THEN 1 ELSE 0 END')
            ranks.append(f'(1{"".join(" + " + t for t in terms)}) AS "_r{u}"')
        fifth = (
            [o.format(level=4) for o in outputs]
            + [f'"_l4"."_g{u}" AS "_g{u}"' for u in range(n)]
            + ranks
        )
        sql = f'SELECT {", ".join(passed(4, fifth))}\nFROM ({sql}) AS "_l4"'
        level = 5
    select = [f'"_l{level}"."_k{i}" AS {identifier(k)}' for i, k in enumerate(keys)]
    select.append(f'"_l{level}"."_s" AS "score"')
    select += [f'"_l{level}"."_p{u}" AS {identifier(name)}' for u, name in enumerate(names)]
    for r in range(1, reasons + 1):
        cases = " ".join(
            f'WHEN "_l5"."_r{u}" = {r} AND "_l5"."_g{u}" > 0 THEN '
            f"{string(names[u], 'a variable name')}"
            for u in range(n)
        )
        select.append(f'CASE {cases} END AS "reason_{r}"')
    return f'SELECT {", ".join(select)}\nFROM ({sql}) AS "_l{level}"'
