"""SQL that predicts as a fitted TAO tree does, for SQLite and DuckDB.

One SELECT over nested derived tables: the innermost reads the named table (the key columns
and, per feature the tree routes on, its value: a double for a numeric feature, the raw value
for a categorical one), the next one finds each row's leaf, the outer one maps the leaf to the
prediction. Each leaf is found by its rule (`_tao_rules.leaf_regions`): per feature the
intervals (lower, upper] of values and whether missing values reach it. The leaves' regions
split the float32 values exactly, so one WHEN per leaf, without ELSE, finds every row's leaf
(under handle_unknown="error" a row holding a category unseen in fit gets none: NULL, where
predict raises).

A numeric value is compared as predict reads it, through float32 (`_sql.above` on the float32
floor of each bound); NULL, NaN and doubles that round to an infinite float32 are missing,
as +-inf are. A categorical value meets a set of categories by `_sql.category_match`; one
that matches no known category (NULL, unseen) is missing. Literals are exact (`_sql.double`)
and every identifier and string is quoted."""

import math
import numbers

import numpy as np
from sklearn.utils.validation import _check_feature_names_in, check_is_fitted

from ._sql import (
    above,
    category_match,
    category_missing,
    check_dialect,
    check_output_names,
    double,
    float32_floor,
    identifier,
    key_columns,
    non_finite32,
    numeric_value,
    string,
    table_reference,
)
from ._tao_rules import _branch_categories, class_rates, leaf_regions

_INT64 = (-(2**63), 2**63 - 1)


def _all(predicates):
    return "(" + " AND ".join(predicates) + ")" if predicates else "TRUE"


def _any(predicates):
    return "(" + " OR ".join(predicates) + ")" if predicates else "FALSE"


def _numeric_predicate(v, intervals, missing, dialect):
    """The double v (NULL when not a number) is in one of the intervals, or missing when
    `missing`. The interval tests are guarded by the missing test: NaN compares above every
    number in DuckDB, and NULL makes any comparison NULL."""
    finite = []
    for lower, upper in intervals:
        bounds = []
        if lower != -math.inf:
            bounds.append(above(v, float32_floor(lower), dialect))
        if upper != math.inf:
            bounds.append(f"NOT ({above(v, float32_floor(upper), dialect)})")
        finite.append(_all(bounds))
    nf = non_finite32(v, dialect)
    if missing:
        return _any([nf, *finite]) if finite else nf
    return f"(NOT {nf} AND {_any(finite)})"


def _matches(column, categories, dialect):
    """The raw value is one of the categories. A match can be NULL (DuckDB compares NULL text
    to NULL): it counts as none."""
    return f"COALESCE({_any([category_match(column, c, dialect) for c in categories])}, FALSE)"


def _categorical_predicate(column, categories, intervals, missing, dialect):
    """The raw value is one of the categories the branch receives or, when the branch receives
    missing values, none of the categories routed elsewhere (missing or unseen)."""
    codes, receives_missing = _branch_categories(range(len(categories)), intervals, missing)
    if receives_missing:
        others = [c for k, c in enumerate(categories) if k not in codes]
        return f"NOT {_matches(column, others, dialect)}"
    return _matches(column, [categories[k] for k in codes], dialect)


def _known(column, categories, dialect):
    """The raw value is missing or one of the categories: not a category unseen in fit."""
    return f"({category_missing(column, dialect)} OR {_matches(column, categories, dialect)})"


def _label(value, dialect):
    """A class label as a SQL literal of its type."""
    if isinstance(value, (bool, np.bool_)):
        return "TRUE" if value else "FALSE"
    if isinstance(value, numbers.Integral):
        if not _INT64[0] <= int(value) <= _INT64[1]:
            raise ValueError(f"the class label {value!r} does not fit a 64-bit SQL integer")
        return f"CAST({int(value)} AS BIGINT)"
    if isinstance(value, numbers.Real):
        return double(float(value), dialect)
    if isinstance(value, str):
        return string(value, "a class label")
    raise TypeError(
        f"to_sql writes class labels that are numbers, booleans or strings, not "
        f"{type(value).__name__} ({value!r})"
    )


def _leaf_case(leaf, values):
    """CASE mapping the leaf expression to the SQL literal of each leaf's value."""
    cases = " ".join(f"WHEN {n} THEN {v}" for n, v in zip(leaf[1], values))
    return f"CASE {leaf[0]} {cases} END"


def tao_sql(estimator, table, *, key=None, dialect="sqlite"):
    """TAOTree*.to_sql: one SELECT giving the key columns, then "prediction" and, for a
    classifier, one column "proba_<class>" per class of classes_."""
    check_is_fitted(estimator)
    check_dialect(dialect)
    keys = key_columns(key)
    source = table_reference(table)
    classifier = estimator._classifier
    outputs = ["prediction"]
    if classifier:
        probas = [f"proba_{c}" for c in estimator.classes_]
        folded = {}
        for c, name in zip(estimator.classes_, probas):
            if name.lower() in folded:
                raise ValueError(
                    f"the classes {folded[name.lower()]!r} and {c!r} would give probability "
                    f"columns of the same name ({name!r}; SQL names ignore case)"
                )
            folded[name.lower()] = c
        outputs += probas
    check_output_names(keys + outputs)
    names = [str(n) for n in _check_feature_names_in(estimator, None)]
    structure = estimator.tree_._structure([], 2)
    nodes = structure["nodes"]
    regions = leaf_regions(nodes, int(structure["rootIndex"]))
    categories = getattr(estimator, "categories_", None)

    def categorical(f):
        return categories is not None and categories[f] is not None

    # Under handle_unknown="error" predict refuses a category unseen in fit in any categorical
    # column: such a row gets no leaf (NULL outputs).
    refused = []
    if getattr(estimator, "handle_unknown", "missing") == "error":
        refused = [f for f in range(len(names)) if categorical(f)]
    used = sorted({f for _, region in regions for f in region} | set(refused))
    inner = [f'"_t".{identifier(k, "a key column name")} AS "_k{i}"' for i, k in enumerate(keys)]
    for f in used:
        raw = f'"_t".{identifier(names[f])}'
        inner.append(f'{raw if categorical(f) else numeric_value(raw, dialect)} AS "_c{f}"')
    if not inner:
        inner.append('1 AS "_one"')
    whens = []
    if refused:
        known = [_known(f'"_l1"."_c{f}"', categories[f], dialect) for f in refused]
        whens.append(f"WHEN NOT {_all(known)} THEN NULL")
    for leaf, region in regions:
        tests = []
        for f, (intervals, missing) in region.items():
            column = f'"_l1"."_c{f}"'
            if categorical(f):
                tests.append(
                    _categorical_predicate(column, categories[f], intervals, missing, dialect)
                )
            else:
                tests.append(_numeric_predicate(column, intervals, missing, dialect))
        whens.append(f"WHEN {_all(tests)} THEN {leaf}")
    middle = [f'"_l1"."_k{i}" AS "_k{i}"' for i in range(len(keys))]
    middle.append(f'CASE {" ".join(whens)} END AS "_leaf"')
    leaves = ('"_l2"."_leaf"', [leaf for leaf, _ in regions])
    select = [f'"_l2"."_k{i}" AS {identifier(k)}' for i, k in enumerate(keys)]
    if classifier:
        labels = [_label(c, dialect) for c in estimator.classes_]
        predicted = [labels[int(nodes[n]["predictedClass"])] for n in leaves[1]]
        select.append(f'{_leaf_case(leaves, predicted)} AS "prediction"')
        rates = np.array([class_rates(nodes[n], estimator.n_classes_) for n in leaves[1]])
        for k, name in enumerate(probas):
            values = [double(r, dialect) for r in rates[:, k]]
            select.append(f"{_leaf_case(leaves, values)} AS {identifier(name)}")
    else:
        values = [double(float(nodes[n]["value"]), dialect) for n in leaves[1]]
        select.append(f'{_leaf_case(leaves, values)} AS "prediction"')
    return (
        f"SELECT {', '.join(select)}\n"
        f"FROM (SELECT {', '.join(middle)}\n"
        f"      FROM (SELECT {', '.join(inner)}\n"
        f'            FROM {source} AS "_t") AS "_l1") AS "_l2"'
    )
