"""TAOTree*.to_sql run in SQLite (sqlite3) and DuckDB against predict / predict_proba on every
row: NULL, NaN, +-inf, values beyond float32's range, values exactly on the trees' thresholds
and on the ties between float32 neighbours around them (doubles that round to a threshold's
float32), and column, table, key names and class labels holding quotes, semicolons, comment
markers, newlines and non-ASCII text."""

import math
import sqlite3

import numpy as np
import pandas as pd
import pytest
from sklearn.tree import DecisionTreeClassifier

from discretizers_sklearn import TAOTreeClassifier, TAOTreeRegressor
from test_sql import as_floats, doubles_around, f32_neighbours, quote, same

duckdb = pytest.importorskip("duckdb")

pytestmark = pytest.mark.filterwarnings("ignore:overflow encountered in cast:RuntimeWarning")

DIALECTS = ["sqlite", "duckdb"]
F32_MAX = float(np.finfo(np.float32).max)
HOSTILE = ['amount "x"; DROP TABLE t; --', "age /* c */\n'years'", "zone ça -- ☃"]
TABLE = 'tab "1"; -- ☃'
KEY = 'id "k"'


def training(seed, n=600):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, 3))
    X[rng.random((n, 3)) < 0.05] = np.nan
    X[rng.random((n, 3)) < 0.02] = np.inf
    X[rng.random((n, 3)) < 0.02] = -np.inf
    clean = np.clip(np.nan_to_num(X, nan=0.0, posinf=2.0, neginf=-2.0), -3, 3)
    score = clean[:, 0] + 0.7 * clean[:, 1] ** 2 - 0.5 * clean[:, 2] + 1.5 * np.isnan(X[:, 1])
    return X, score + 0.2 * rng.normal(size=n)


def thresholds(est):
    """{feature: finite thresholds} of the fitted tree."""
    out = {}
    for node in est.tree_._structure([], 2)["nodes"]:
        if not node["isLeaf"]:
            f = node["routingFeatures"][0]
            out.setdefault(f, set()).update(t for t in node["thresholds"] if math.isfinite(t))
    return out


def boundary_values(ts):
    """Values on and around each threshold, the ties between the float32 neighbours of its
    float32 (doubles that round to it, or just not), non-finite values and the float32
    overflow tie."""
    values = []
    for t in sorted(ts):
        values += doubles_around(t)
        with np.errstate(over="ignore"):
            f = np.float32(t)
        for g in (f, *f32_neighbours(f)):
            if not np.isfinite(g):
                continue
            _, up = f32_neighbours(g)
            if np.isfinite(up):
                values += doubles_around((float(g) + float(up)) / 2)
            values += doubles_around(g)
    overflow = (F32_MAX + 2.0**128) / 2
    values += doubles_around(overflow) + doubles_around(-overflow)
    values += [1e300, -1e300, math.inf, -math.inf, math.nan, None, 0.0, -0.0, 2.0**-150]
    return values


def scoring_rows(est, X):
    """The training rows, then for every boundary value of every routed feature a training
    row with that value in that feature (cycling through the rows so that each value is
    seen on many paths). None is NULL in both engines."""
    rows = [[None if math.isnan(v) else float(v) for v in row] for row in X]
    k = 0
    for f, ts in sorted(thresholds(est).items()):
        for v in boundary_values(ts):
            for _ in range(3):
                row = list(rows[k % len(X)])
                row[f] = v
                rows.append(row)
                k += 7
    return rows


def table_of(dialect, names, rows, key=KEY, table=TABLE, integers=False):
    """A connection holding the rows under the column names, numbers as DOUBLE (SQLite: no
    declared type; integral values stored as integers when `integers`), a key column first."""
    columns = [key, *names]
    data = [(float(i), *r) for i, r in enumerate(rows)]
    if integers:
        data = [
            tuple(
                int(v) if isinstance(v, float) and v.is_integer() and abs(v) < 2**53 else v
                for v in r
            )
            for r in data
        ]
    marks = ", ".join("?" for _ in columns)
    if dialect == "sqlite":
        con = sqlite3.connect(":memory:")
        con.execute(f"CREATE TABLE {quote(table)} ({', '.join(quote(c) for c in columns)})")
    else:
        con = duckdb.connect()
        con.execute(
            f"CREATE TABLE {quote(table)} ({', '.join(quote(c) + ' DOUBLE' for c in columns)})"
        )
    con.executemany(f"INSERT INTO {quote(table)} VALUES ({marks})", data)
    return con


def run(con, sql, n_rows, table=TABLE):
    cursor = con.execute(sql)  # sqlite3's execute refuses a second statement
    names = [d[0] for d in cursor.description]
    result = pd.DataFrame(cursor.fetchall(), columns=names, dtype=object)
    # Nothing else happened to the table.
    assert con.execute(f"SELECT COUNT(*) FROM {quote(table)}").fetchone()[0] == n_rows
    return result


def as_frame(rows, names):
    return pd.DataFrame(
        np.array([[np.nan if v is None else v for v in r] for r in rows], dtype=np.float64),
        columns=names,
    )


def fit(kind, labels=None, seed=0, frame=True, **params):
    X, score = training(seed)
    Xf = pd.DataFrame(X, columns=HOSTILE) if frame else X
    if kind == "regressor":
        return TAOTreeRegressor(**params).fit(Xf, score), X
    if labels is None:
        labels = [0, 1]
    cuts = np.quantile(score, np.linspace(0, 1, len(labels) + 1)[1:-1])
    y = np.asarray(labels, dtype=object)[np.digitize(score, cuts)]
    y = np.array(list(y))  # the labels' own dtype (str, int, float, bool)
    return TAOTreeClassifier(**params).fit(Xf, y), X


CASES = {
    "binary-int": lambda: fit("classifier", [0, 1], max_depth=4),
    "three-strings": lambda: fit(
        "classifier", ["it's", 'say "hi"; --', "Zürich\n☃"], max_depth=4, max_branches=3
    ),
    "float-labels": lambda: fit("classifier", [-1.0, 2.0, 2.0**60], seed=1, max_depth=3),
    "bool-labels": lambda: fit("classifier", [False, True], seed=2, max_depth=3),
    "refined-alpha": lambda: fit("classifier", [0, 1, 2], seed=3, max_depth=5, alpha=0.01),
    "regressor": lambda: fit("regressor", max_depth=4),
    "regressor-branches3": lambda: fit("regressor", seed=4, max_depth=3, max_branches=3),
    "stump": lambda: fit("classifier", [0, 1], seed=5, max_depth=2, min_samples_leaf=400),
}


def check(est, rows, names, got):
    X = as_frame(rows, names)
    if not hasattr(est, "feature_names_in_"):
        X = X.to_numpy()
    np.testing.assert_array_equal(as_floats(got[KEY]), np.arange(len(rows)))
    if isinstance(est, TAOTreeRegressor):
        assert list(got.columns) == [KEY, "prediction"]
        assert same(as_floats(got["prediction"]), est.predict(X))
        return
    probas = [f"proba_{c}" for c in est.classes_]
    assert list(got.columns) == [KEY, "prediction", *probas]
    expected = est.predict(X)
    predicted = list(got["prediction"])
    if est.classes_.dtype == bool:
        assert all(v in (0, 1, True, False) for v in predicted)
        predicted = [bool(v) for v in predicted]
    if est.classes_.dtype.kind in "iub":
        assert all(isinstance(v, (int, bool, np.integer)) for v in predicted)
    assert predicted == list(expected)
    proba = np.column_stack([as_floats(got[p]) for p in probas])
    assert same(proba, est.predict_proba(X))


@pytest.mark.parametrize("dialect", DIALECTS)
@pytest.mark.parametrize("name", sorted(CASES))
def test_sql_predicts_as_predict_on_every_row(dialect, name):
    est, X = CASES[name]()
    rows = scoring_rows(est, X)
    con = table_of(dialect, HOSTILE, rows, integers=True)
    got = run(con, est.to_sql(TABLE, key=KEY, dialect=dialect), len(rows))
    con.close()
    check(est, rows, HOSTILE, got.sort_values(KEY).reset_index(drop=True))
    if name == "stump":
        assert est.get_n_leaves() == 1


@pytest.mark.parametrize("dialect", DIALECTS)
def test_sql_of_an_imported_tree_and_unnamed_columns(dialect):
    """A scikit-learn tree, imported and refined, fitted on an array: the columns are read as
    x0, x1, ...; a table given as (schema, name); several key columns."""
    X, score = training(6)
    y = (score > np.median(score)).astype(int)
    Xs = np.where(np.isinf(X), np.nan, X)
    peer = DecisionTreeClassifier(max_depth=4, random_state=0).fit(Xs, y)
    est = TAOTreeClassifier(init_tree=peer, max_iter=2).fit(X, y)
    rows = scoring_rows(est, X)
    names = ["x0", "x1", "x2"]
    con = table_of(dialect, names, rows, key="k1")
    con.execute(f"ALTER TABLE {quote(TABLE)} ADD COLUMN k2 DOUBLE")
    con.execute(f"UPDATE {quote(TABLE)} SET k2 = k1 * 2")
    schema = "main"
    sql = est.to_sql((schema, TABLE), key=["k1", "k2"], dialect=dialect)
    got = run(con, sql, len(rows)).sort_values("k1").reset_index(drop=True)
    con.close()
    np.testing.assert_array_equal(as_floats(got["k2"]), 2 * np.arange(len(rows)))
    got = got.drop(columns="k2").rename(columns={"k1": KEY})
    check(est, rows, names, got)
    # Without a key: the outputs alone.
    con = table_of(dialect, names, rows, key="k1")
    got = run(con, est.to_sql(TABLE, dialect=dialect), len(rows))
    assert list(got.columns) == ["prediction", "proba_0", "proba_1"]
    assert sorted(got["prediction"]) == sorted(est.predict(as_frame(rows, names).to_numpy()))


@pytest.mark.parametrize("dialect", DIALECTS)
def test_text_in_a_numeric_column_is_missing(dialect):
    """SQLite keeps text in a column without a declared type: such a value (or, in DuckDB, one
    that is not a number) is read as missing, the row going where NaN goes."""
    est, X = CASES["binary-int"]()
    con = sqlite3.connect(":memory:") if dialect == "sqlite" else duckdb.connect()
    kind = "" if dialect == "sqlite" else " VARCHAR"
    con.execute(
        f"CREATE TABLE {quote(TABLE)} ({quote(KEY)}{kind}, "
        + ", ".join(quote(c) + kind for c in HOSTILE)
        + ")"
    )
    rows = [("0", "abc", "1.5", "-0.2"), ("1", "0.3", "x", "nan?"), ("2", "", "", "")]
    con.executemany(f"INSERT INTO {quote(TABLE)} VALUES (?, ?, ?, ?)", rows)
    got = run(con, est.to_sql(TABLE, key=KEY, dialect=dialect), 3)
    got = got.sort_values(KEY)
    expected = []
    for _, *values in rows:
        parsed = []
        for v in values:
            try:
                number = float(v)
            except ValueError:
                number = math.nan
            # SQLite keeps every inserted str as text; DuckDB's TRY_CAST reads numbers.
            parsed.append(math.nan if dialect == "sqlite" else number)
        expected.append(parsed)
    frame = pd.DataFrame(expected, columns=HOSTILE)
    assert list(got["prediction"]) == list(est.predict(frame))


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda e: e.to_sql("t", dialect="postgres"), ValueError, "dialect must be one of"),
        (lambda e: e.to_sql("t", key="PREDICTION"), ValueError, "same name"),
        (lambda e: e.to_sql("t", key="proba_b"), ValueError, "same name"),
        (lambda e: e.to_sql("t", key=["id", "id"]), ValueError, "twice"),
        (lambda e: e.to_sql(3), TypeError, "table name must be a str"),
        (lambda e: e.to_sql("t\x00"), ValueError, "NUL character"),
        (lambda e: e.to_sql("t", key="\ud800"), ValueError, "not valid Unicode"),
        (lambda e: TAOTreeClassifier().to_sql("t"), Exception, "not fitted"),
    ],
)
def test_to_sql_refusals(call, error, message):
    X, score = training(7, n=80)
    est = TAOTreeClassifier(max_depth=2).fit(X, np.where(score > 0, "a", "b"))
    with pytest.raises(error, match=message):
        call(est)


@pytest.mark.parametrize(
    "labels, message",
    [
        (["a", "A"], "same name"),
        (np.array([0, 2**64 - 1], dtype=np.uint64), "64-bit"),
        (["a\x00b", "b"], "NUL character"),
    ],
)
def test_labels_sql_cannot_write_are_refused(labels, message):
    X, score = training(8, n=80)
    y = np.asarray(labels)[(score > 0).astype(int)]
    est = TAOTreeClassifier(max_depth=2).fit(X, y)
    with pytest.raises(ValueError, match=message):
        est.to_sql("t")


def test_column_names_with_nul_are_refused():
    X, score = training(9, n=80)
    names = ["a\x00", "b\x00", "c\x00"]
    est = TAOTreeRegressor(max_depth=2).fit(pd.DataFrame(X, columns=names), score)
    with pytest.raises(ValueError, match="NUL character"):
        est.to_sql("t")


# ---- categorical columns ------------------------------------------------------------------------

CAT_NAMES = ["job /* c */\n'kind'; --", 'zone "ça"', "grade, v2"]
# Category values SQL must quote: quotes, semicolons, comment markers, newlines, non-ASCII
# text, blanks, the empty string.
JOBS = [
    "Mgr",
    "it's",
    'say "hi"; DROP TABLE t; --',
    "/* x */ a,b {c}",
    "line\nbreak",
    "Zürich ☃",
    "",
]
ZONES = [" padded ", "--", "Ω", "nan"]
# A numeric column declared categorical: its categories are the float32 values.
GRADES = [0.1, -2.5, 3.0, 1e10]
UNSEEN_TEXT = ["never'; --", "MGR", "Mgr ", 'zone "ça"', "☃☃"]


def categorical_training(seed, n=500, mixed=False):
    """(frame, score): one numeric column with NaN and +-inf, two string columns with
    missing values (None, NaN), a numeric column of a few values (declared categorical);
    `mixed`: the last holds numbers and strings."""
    rng = np.random.default_rng(seed)
    x = rng.normal(size=n)
    x[rng.random(n) < 0.05] = np.nan
    x[rng.random(n) < 0.03] = np.inf
    jobs = np.array(JOBS, dtype=object)[rng.integers(0, len(JOBS), n)]
    jobs[rng.random(n) < 0.08] = None
    zones = np.array(ZONES, dtype=object)[rng.integers(0, len(ZONES), n)]
    zones[rng.random(n) < 0.05] = np.nan
    grade_values = [1, "1", 2.5, "x;y", "B'"] if mixed else GRADES
    grades = np.empty(n, dtype=object)
    grades[:] = [grade_values[i] for i in rng.integers(0, len(grade_values), n)]
    if not mixed:
        grades = grades.astype(np.float64)
        grades[rng.random(n) < 0.05] = np.nan
    job_effect = {j: e for j, e in zip(JOBS, [0.0, 1.5, -1.0, 2.0, 0.5, -2.0, 1.0])}
    zone_effect = {z: e for z, e in zip(ZONES, [1.0, -1.0, 0.3, 0.0])}
    grade_effect = {g: 0.7 * k for k, g in enumerate(grade_values)}
    score = (
        np.nan_to_num(np.clip(x, -3, 3), nan=1.0)
        + np.array([job_effect.get(j, 0.8) for j in jobs])
        + np.array([zone_effect.get(z, -0.5) if isinstance(z, str) else -0.5 for z in zones])
        + np.array([grade_effect.get(g, 0.2) if g == g else 0.2 for g in grades])
        + 0.3 * rng.normal(size=n)
    )
    X = pd.DataFrame({"amount": x, CAT_NAMES[0]: jobs, CAT_NAMES[1]: zones, CAT_NAMES[2]: grades})
    return X, score


def categorical_fit(kind, seed=0, mixed=False, **params):
    X, score = categorical_training(seed, mixed=mixed)
    params.setdefault("categorical_features", CAT_NAMES)
    if kind == "regressor":
        w = np.random.default_rng(seed).uniform(0.5, 2.0, len(X))
        return TAOTreeRegressor(**params).fit(X, score, sample_weight=w), X
    cuts = np.quantile(score, [1 / 3, 2 / 3] if kind == "three" else [0.5])
    y = np.digitize(score, cuts)
    if kind == "three":
        y = np.array(["low", "mid'; --", "hïgh"])[y]
    return TAOTreeClassifier(**params).fit(X, y), X


CATEGORICAL_CASES = {
    "binary": lambda: categorical_fit("binary", max_depth=5),
    "three-branches3": lambda: categorical_fit("three", seed=1, max_depth=3, max_branches=3),
    "regressor": lambda: categorical_fit("regressor", seed=2, max_depth=5),
    "mixed-numbers-and-strings": lambda: categorical_fit("binary", seed=3, mixed=True, max_depth=5),
    "handle-unknown-error": lambda: categorical_fit(
        "binary", seed=4, max_depth=4, handle_unknown="error"
    ),
}


def categorical_probes(est, X, mixed):
    """Training rows, then rows with each category, missing values, unseen categories and the
    empty string put into each categorical column (numbers near the float32 of a number
    category, which round to it, in the numeric one)."""
    rows = [list(r) for r in X.astype(object).itertuples(index=False)]
    probes = {
        1: [*JOBS, None, np.nan, *UNSEEN_TEXT, " "],
        2: [*ZONES, None, "", *UNSEEN_TEXT],
    }
    if mixed:
        probes[3] = [1, "1", 2.5, "x;y", "B'", None, "", 2, "2.5", "x", *UNSEEN_TEXT]
    else:
        near = [math.nextafter(float(np.float32(g)), math.inf) for g in GRADES]
        probes[3] = [*GRADES, *near, np.nan, 7.0, -0.0, math.inf]
    out, k = [], 0
    for j, values in probes.items():
        for v in values:
            for _ in range(3):
                row = list(rows[k % len(rows)])
                row[j] = v
                out.append(row)
                k += 11
    return rows + out


def sql_value(v):
    if v is None or (isinstance(v, float) and math.isnan(v)):
        return None
    return v


def categorical_table(dialect, rows, names):
    columns = [KEY, *names]
    data = [(float(i), *(sql_value(v) for v in r)) for i, r in enumerate(rows)]
    if dialect == "sqlite":
        con = sqlite3.connect(":memory:")
        con.execute(f"CREATE TABLE {quote(TABLE)} ({', '.join(quote(c) for c in columns)})")
    else:
        con = duckdb.connect()
        types = ["DOUBLE", "DOUBLE", "VARCHAR", "VARCHAR", "DOUBLE"]
        con.execute(
            f"CREATE TABLE {quote(TABLE)} "
            f"({', '.join(quote(c) + ' ' + t for c, t in zip(columns, types))})"
        )
    marks = ", ".join("?" for _ in columns)
    con.executemany(f"INSERT INTO {quote(TABLE)} VALUES ({marks})", data)
    return con


def expected_rows(est, frame):
    """predict / predict_proba row by row where predict raises for a row (an unseen category
    under handle_unknown="error"): None there."""
    try:
        if est._classifier:
            return list(est.predict(frame)), est.predict_proba(frame)
        return list(est.predict(frame)), None
    except ValueError:
        pass
    predicted, probas = [], []
    for i in range(len(frame)):
        row = frame.iloc[[i]]
        try:
            predicted.append(est.predict(row)[0])
            probas.append(est.predict_proba(row)[0] if est._classifier else None)
        except ValueError as error:
            assert "not seen in fit" in str(error)
            predicted.append(None)
            probas.append(np.full(len(est.classes_), np.nan) if est._classifier else None)
    return predicted, (np.array(probas, dtype=np.float64) if est._classifier else None)


@pytest.mark.parametrize("dialect", DIALECTS)
@pytest.mark.parametrize("name", sorted(CATEGORICAL_CASES))
def test_sql_predicts_as_predict_on_categorical_columns(dialect, name):
    mixed = name.startswith("mixed")
    if mixed and dialect == "duckdb":
        pytest.skip("a DuckDB column has one type: numbers and strings cannot share it")
    est, X = CATEGORICAL_CASES[name]()
    routed = {f for node in est.tree_._structure([], 2)["nodes"] for f in node["routingFeatures"]}
    assert {1, 2, 3} <= routed  # every categorical column is read by the SQL's conditions
    rows = categorical_probes(est, X, mixed)
    names = list(X.columns)
    frame = pd.DataFrame(rows, columns=names)
    if not mixed:
        frame[names[3]] = frame[names[3]].astype(np.float64)
        frame[names[0]] = frame[names[0]].astype(np.float64)
    con = categorical_table(dialect, rows, names)
    got = run(con, est.to_sql(TABLE, key=KEY, dialect=dialect), len(rows))
    con.close()
    got = got.sort_values(KEY).reset_index(drop=True)
    np.testing.assert_array_equal(as_floats(got[KEY]), np.arange(len(rows)))
    predicted, proba = expected_rows(est, frame)
    if est._classifier:
        assert list(got["prediction"]) == predicted
        sql_proba = np.column_stack([as_floats(got[f"proba_{c}"]) for c in est.classes_])
        assert same(sql_proba, proba)
    else:
        assert same(as_floats(got["prediction"]), [np.nan if p is None else p for p in predicted])
    if name == "handle-unknown-error":
        assert predicted.count(None) > 0  # unseen categories were met
