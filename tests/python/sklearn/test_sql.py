"""TreeBinner.to_sql and Scorecard.to_sql run in SQLite (sqlite3) and DuckDB against transform /
points on every row: NULL, NaN, +-inf, values beyond float32's range, special values, unseen and
empty categories, values exactly on thresholds and on the ties between float32 neighbours
(subnormal ones and the overflow tie included), and column names, category values and table
names holding quotes, semicolons, comment markers, newlines and non-ASCII text."""

import json
import math
import sqlite3
import struct

import numpy as np
import pandas as pd
import pytest

from discretizers_sklearn import Scorecard, TreeBinner, _sql

duckdb = pytest.importorskip("duckdb")

DIALECTS = ["sqlite", "duckdb"]
F32_MAX = float(np.finfo(np.float32).max)


# -- running a query -------------------------------------------------------------------------


def quote(name):
    return '"' + name.replace('"', '""') + '"'


def python_value(v):
    if v is None or v is pd.NA or (isinstance(v, float) and math.isnan(v)):
        return None
    if isinstance(v, (np.floating, float)):
        return float(v)
    if isinstance(v, (np.integer,)):
        return int(v)
    return v


def load(dialect, frame, table="t"):
    """A connection holding `frame` as `table`: columns of numbers as DOUBLE (SQLite: no
    declared type, values stored as given), others as text; NaN kept where the engine can."""
    numeric = [pd.api.types.is_numeric_dtype(frame[c]) for c in frame.columns]
    # A missing value of a text column is NULL; numeric columns keep NaN (SQLite stores it
    # as NULL).
    rows = [
        tuple(float(v) if n and v is not None else python_value(v) for v, n in zip(row, numeric))
        for row in frame.astype(object).itertuples(index=False)
    ]
    marks = ", ".join("?" for _ in frame.columns)
    if dialect == "sqlite":
        con = sqlite3.connect(":memory:")
        columns = ", ".join(quote(c) for c in frame.columns)
    else:
        con = duckdb.connect()
        columns = ", ".join(
            f"{quote(c)} {'DOUBLE' if n else 'VARCHAR'}" for c, n in zip(frame.columns, numeric)
        )
    con.execute(f"CREATE TABLE {quote(table)} ({columns})")
    con.executemany(f"INSERT INTO {quote(table)} VALUES ({marks})", rows)
    return con


def run(dialect, frame, sql, table="t"):
    con = load(dialect, frame, table)
    cursor = con.execute(sql)  # sqlite3's execute refuses a second statement
    names = [d[0] for d in cursor.description]
    result = pd.DataFrame(cursor.fetchall(), columns=names, dtype=object)
    # Nothing else happened to the table.
    assert con.execute(f"SELECT COUNT(*) FROM {quote(table)}").fetchone()[0] == len(frame)
    con.close()
    return result


def as_floats(column):
    return np.array([np.nan if v is None else float(v) for v in column], dtype=np.float64)


def same(a, b):
    """Equal bit for bit, NaN where NaN (NULL read as NaN)."""
    a, b = np.asarray(a, np.float64), np.asarray(b, np.float64)
    return a.shape == b.shape and bool(np.all((a == b) | (np.isnan(a) & np.isnan(b))))


# -- the values ------------------------------------------------------------------------------


def f32_neighbours(f):
    f = np.float32(f)
    with np.errstate(over="ignore"):  # the neighbour of the largest float32 is infinite
        return np.nextafter(f, np.float32(-np.inf)), np.nextafter(f, np.float32(np.inf))


def doubles_around(x):
    x = float(x)
    return [x, math.nextafter(x, -math.inf), math.nextafter(x, math.inf)]


def boundary_values(binner, u):
    """Values on and around every threshold of numeric unit u, the ties between the float32
    neighbours of its floors (computed here from the float32 grid), its special values and
    their ties, the float32 overflow tie, zeros and subnormal ties, non-finite values."""
    values = []
    for t in binner.thresholds_[u][:-1]:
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
    for s in binner.special_values_[u] or ():
        down, up = f32_neighbours(s)
        for g in (down, up):
            values += doubles_around((float(g) + float(s)) / 2)
    overflow = (F32_MAX + 2.0**128) / 2
    values += doubles_around(overflow) + doubles_around(-overflow)
    values += doubles_around(2.0**-150) + doubles_around(-(2.0**-150)) + [0.0, -0.0]
    values += [1e300, -1e300, math.inf, -math.inf, math.nan, None]
    return values


# -- the helpers -----------------------------------------------------------------------------


@pytest.mark.parametrize("dialect", DIALECTS)
def test_double_literals_are_exact(dialect):
    rng = np.random.default_rng(3)
    bits = rng.integers(0, 2**63, size=300, dtype=np.uint64) | rng.choice(
        [0, 1 << 63], size=300
    ).astype(np.uint64)
    values = [v for v in bits.view(np.float64).tolist() if math.isfinite(v)]
    values += [
        5e-324,
        -5e-324,
        2.2250738585072014e-308,
        1.7976931348623157e308,
        0.1,
        -1 / 3,
        2.0**62,
        2.0**63 + 2048,
        123456789.0,
        1.0,
    ]
    con = sqlite3.connect(":memory:") if dialect == "sqlite" else duckdb.connect()
    literals = ", ".join(_sql.double(v, dialect) for v in values)
    got = con.execute(f"SELECT {literals}").fetchone()
    assert [struct.pack("<d", v) for v in got] == [struct.pack("<d", v) for v in values]


def test_float32_ties_are_where_numpy_rounds():
    rng = np.random.default_rng(4)
    floats = rng.integers(0, 2**32, size=2000, dtype=np.uint64).astype(np.uint32).view(np.float32)
    floats = [f for f in floats if np.isfinite(f)]
    floats += [
        np.float32(0.0),
        np.float32(-0.0),
        np.float32(1e-45),
        np.float32(-1e-45),
        np.float32(F32_MAX),
        np.float32(-F32_MAX),
        np.float32(1.0),
        np.float32(-np.inf),
    ]
    with np.errstate(over="ignore"):
        for f in floats:
            tie, inclusive = _sql.float32_above(f)
            assert bool(np.float32(tie) > f) == inclusive
            assert not np.float32(math.nextafter(tie, -math.inf)) > f
            assert np.float32(math.nextafter(tie, math.inf)) > f


@pytest.mark.parametrize(
    "bad, message, where",
    [
        *[("a\x00b", "NUL character", where) for where in ("column", "category", "table", "key")],
        ("\ud800", "not valid Unicode", "table"),
        ("\ud800", "not valid Unicode", "key"),
    ],
)
def test_nul_and_broken_text_are_refused(bad, message, where):
    X = pd.DataFrame({"x": np.arange(40.0), "c": ["u", "v"] * 20})
    y = np.arange(40) % 3 == 0
    table, key = "t", None
    if where == "column":
        X = X.rename(columns={"x": bad})
    elif where == "category":
        X["c"] = [bad, "v"] * 20
    elif where == "table":
        table = bad
    else:
        key = bad
    binner = TreeBinner(encode="woe").fit(X, y)
    with pytest.raises(ValueError, match=message):
        binner.to_sql(table, key=key)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda b: b.to_sql("t", dialect="postgres"), ValueError, "dialect must be one of"),
        (lambda b: b.set_params(encode="onehot").to_sql("t"), ValueError, "onehot"),
        (lambda b: b.to_sql("t", key="x"), ValueError, "same name"),
        (lambda b: b.to_sql("t", key=["id", "id"]), ValueError, "twice"),
        (lambda b: b.to_sql(3), TypeError, "table name must be a str"),
        (lambda b: TreeBinner().to_sql("t"), Exception, "not fitted"),
    ],
)
def test_to_sql_refusals(call, error, message):
    X = pd.DataFrame({"x": np.arange(40.0), "c": ["u", "v"] * 20})
    binner = TreeBinner().fit(X, np.arange(40) % 3 == 0)
    with pytest.raises(error, match=message):
        call(binner)


# -- TreeBinner.to_sql ---------------------------------------------------------------------

HOSTILE = [
    'amount "x"; DROP TABLE t; --',
    "job /* c */\n'name'",
    "zone ça -- ☃",
    "grp|a",
    "grp|b",
    "code",
]
CATEGORIES = ["clerk", "it's", "a;b", "-- no", "/* x */", "two\nlines", "Zürich ☃", "", 'say "hi"']


def hostile_frames(seed=0, n=500):
    """(training frame with hostile column names and categories, y)."""
    rng = np.random.default_rng(seed)
    amount = rng.normal(1000, 300, n)
    amount[rng.random(n) < 0.05] = -999.0
    amount[rng.random(n) < 0.04] = np.nan
    job = rng.choice(CATEGORIES, n).astype(object)
    job[rng.random(n) < 0.05] = None
    zone = pd.Categorical(
        rng.choice(["north", "south", "east"], n), categories=["north", "south", "east", "unused"]
    )
    group = rng.integers(0, 3, n)
    code = rng.choice([1.0, 2.0, 3.0, 7.0], n)
    X = pd.DataFrame(
        {
            HOSTILE[0]: amount,
            HOSTILE[1]: job,
            HOSTILE[2]: zone,
            HOSTILE[3]: (group == 0).astype(float),
            HOSTILE[4]: (group == 1).astype(float),
            HOSTILE[5]: code,
        }
    )
    risk = (
        (np.nan_to_num(amount) > 1000)
        + (job == "it's")
        + (group == 2)
        + (code == 7)
        + rng.normal(0, 0.8, n)
    )
    y = (risk > 1).astype(int)
    return X, y


def scoring_frame(binner, X):
    """The training rows, then rows holding every boundary value of the numeric unit, unseen
    and empty categories, missing values, stray one-hot values."""
    u = next(u for u, (kind, _) in enumerate(binner.units_) if kind == "numeric")
    values = boundary_values(binner, u)
    m = len(values)
    extra = pd.DataFrame(
        {
            HOSTILE[0]: [np.nan if v is None else v for v in values],
            HOSTILE[1]: (["never seen", None, "", "it's", "Zürich ☃", "CLERK", " clerk"] * m)[:m],
            HOSTILE[2]: pd.Categorical(
                (["unused", "north", None, "east"] * m)[:m],
                categories=["north", "south", "east", "unused"],
            ),
            HOSTILE[3]: ([0.4999999999, 0.49999998, 0.5, np.nan, np.inf, -np.inf, 1e300, 0.0] * m)[
                :m
            ],
            HOSTILE[4]: ([0.0, 1.0, np.nan, 0.0] * m)[:m],
            HOSTILE[5]: ([2.0000001, 9.0, np.nan, 7.0, np.inf, 3.0000004] * m)[:m],
        }
    )
    return pd.concat([X, extra], ignore_index=True)


def keyed(frame):
    return pd.concat([pd.DataFrame({'id "k"': np.arange(len(frame), dtype=float)}), frame], axis=1)


BINNERS = {
    "woe": dict(encode="woe"),
    "ordinal": dict(encode="ordinal"),
    "mean": dict(encode="mean"),
    "mean-regression": dict(encode="mean", criterion="squared_error"),
    "mean-3-classes": dict(encode="mean"),
    "unknown-error": dict(encode="woe", handle_unknown="error"),
    # Unseen categories and empty bins as the Missing bin / smoothed, not neutral.
    "woe-not-neutral": dict(encode="woe", neutral_empty=False),
    # The event class 0: the "mean" of a binary target is its share.
    "mean-event-0": dict(encode="mean", pos_label=0),
    # Units selected by IV: the other columns are not output.
    "woe-selected": dict(encode="woe", max_selected=3),
}


@pytest.mark.parametrize("dialect", DIALECTS)
@pytest.mark.parametrize("case", sorted(BINNERS))
def test_binner_sql_equals_transform_on_every_row(dialect, case):
    X, y = hostile_frames()
    if case == "mean-3-classes":
        y = y + (X[HOSTILE[5]].to_numpy() == 3)
    if case == "mean-regression":
        y = y + np.random.default_rng(1).normal(0, 0.1, len(y))
    binner = TreeBinner(
        max_leaf_nodes=6,
        special_values={HOSTILE[0]: [-999]},
        categorical_features=[HOSTILE[1], HOSTILE[2], [HOSTILE[3], HOSTILE[4]], HOSTILE[5]],
        **BINNERS[case],
    ).fit(X, y)
    scoring = scoring_frame(binner, X)
    table = keyed(scoring)
    sql = binner.to_sql('tab "1"; --', key='id "k"', dialect=dialect)
    got = run(dialect, table, sql, table='tab "1"; --')
    names = [str(n) for n in binner.get_feature_names_out()]
    assert list(got.columns) == ['id "k"'] + names
    if case != "mean-3-classes":  # (one column per class there)
        assert len(names) == (3 if case == "woe-selected" else len(binner.units_))
    got = got.sort_values('id "k"')
    if case == "unknown-error":
        # transform refuses a row holding a category not seen in fit; the SQL gives NULL
        # for that variable, and the bins handle_unknown="missing" gives for the others.
        values = np.column_stack([as_floats(got[c]) for c in names])
        lenient = binner.set_params(handle_unknown="missing").transform(scoring)
        binner.set_params(handle_unknown="error")
        refused = 0
        for i in range(len(scoring)):
            try:
                expected = binner.transform(scoring.iloc[[i]])[0]
            except ValueError:
                refused += 1
                nulls = np.isnan(values[i])
                assert nulls.any()
                assert same(values[i][~nulls], lenient[i][~nulls])
                continue
            assert same(values[i], expected)
        assert refused > 0
        return
    expected = binner.transform(scoring)
    assert same(np.column_stack([as_floats(got[c]) for c in names]), expected)
    np.testing.assert_array_equal(as_floats(got['id "k"']), np.arange(len(scoring)))


@pytest.mark.parametrize("dialect", DIALECTS)
def test_thresholds_at_the_edges_of_float32(dialect):
    """Thresholds whose float32 floors are -inf, the largest float32, subnormal and huge:
    written into a fitted binner's document."""
    x = np.repeat(np.arange(5.0), 20)
    y = np.tile([0, 1, 1, 0, 1], 20) ^ (x > 2)
    binner = TreeBinner(encode="ordinal", max_leaf_nodes=5, min_gain_split=0.0).fit(
        x.reshape(-1, 1), y
    )
    doc = json.loads(binner.to_json())
    assert len(doc["units"][0]["thresholds"]) == 4
    doc["units"][0]["thresholds"] = [-1e300, 2.0**-149 * 1.5, 3.3e38, 3.5e38]
    edged = TreeBinner.from_json(json.dumps(doc))
    values = boundary_values(edged, 0) + [-1e301, 1e-45, 2e-45, 3e38, 3.4e38]
    frame = pd.DataFrame({"x0": [np.nan if v is None else v for v in values]})
    got = run(dialect, frame, edged.to_sql("t", dialect=dialect))
    assert same(as_floats(got["x0"]), edged.transform(frame.to_numpy())[:, 0])


@pytest.mark.parametrize("dialect", DIALECTS)
def test_tiny_and_huge_columns(dialect):
    """Columns whose thresholds lie among subnormal float32 values and near float32's
    largest value."""
    rng = np.random.default_rng(7)
    n = 400
    tiny = rng.integers(-30, 30, n) * 2.0**-149
    huge = rng.uniform(3.0e38, 3.4e38, n)
    y = ((tiny > 0) ^ (huge > 3.2e38) ^ (rng.random(n) < 0.1)).astype(int)
    X = pd.DataFrame({"tiny": tiny, "huge": huge})
    binner = TreeBinner(encode="ordinal", max_leaf_nodes=8).fit(X, y)
    rows = {c: boundary_values(binner, u) for u, c in enumerate(X.columns)}
    m = max(len(v) for v in rows.values())
    extra = pd.DataFrame(
        {c: [np.nan if v is None else v for v in (vals * m)[:m]] for c, vals in rows.items()}
    )
    frame = pd.concat([X, extra], ignore_index=True)
    got = run(dialect, frame, binner.to_sql("t", dialect=dialect))
    assert same(np.column_stack([as_floats(got[c]) for c in X.columns]), binner.transform(frame))


@pytest.mark.parametrize("dialect", DIALECTS)
def test_sqlite_text_in_a_numeric_column_is_missing(dialect):
    X = pd.DataFrame({"x": np.arange(60.0)})
    binner = TreeBinner(encode="ordinal").fit(X, np.arange(60) % 4 == 0)
    if dialect == "sqlite":
        con = sqlite3.connect(":memory:")
        con.execute('CREATE TABLE t ("x")')
        con.executemany("INSERT INTO t VALUES (?)", [("12",), (b"\x01",), (3,), (4.5,)])
    else:
        con = duckdb.connect()
        con.execute('CREATE TABLE t ("x" VARCHAR)')
        con.executemany("INSERT INTO t VALUES (?)", [("abc",), ("3",)])
    got = [r[0] for r in con.execute(binner.to_sql("t", dialect=dialect)).fetchall()]
    missing = float(binner.n_bins_[0] - 1)
    expected = binner.transform(pd.DataFrame({"x": [3.0, 4.5]}))[:, 0].tolist()
    if dialect == "sqlite":
        assert got == [missing, missing] + expected
    else:
        assert got == [missing, expected[0]]


# -- Scorecard.to_sql ------------------------------------------------------------------------


@pytest.mark.parametrize("dialect", DIALECTS)
@pytest.mark.parametrize(
    "params",
    [
        dict(),
        dict(rounding=True),
        dict(scaling="min_max", min_points=0, max_points=60, rounding=True),
        dict(selected=4),
    ],
)
def test_scorecard_sql_equals_points_and_reasons_on_every_row(dialect, params):
    X, y = hostile_frames(seed=2)
    params = dict(params)
    binner = TreeBinner(
        max_leaf_nodes=5,
        special_values={HOSTILE[0]: [-999]},
        categorical_features=[HOSTILE[1], HOSTILE[2], [HOSTILE[3], HOSTILE[4]], HOSTILE[5]],
        max_selected=params.pop("selected", None),
    )
    card = Scorecard(binner, **params).fit(X, y)
    assert len(card.bin_points_) == (4 if binner.max_selected else 5)
    scoring = scoring_frame(card.binner_, X)
    sql = card.to_sql("t", key='id "k"', dialect=dialect, reasons=3)
    got = run(dialect, keyed(scoring), sql).sort_values('id "k"')
    names = [str(n) for n in card.get_feature_names_out()]
    assert list(got.columns) == ['id "k"', "score"] + names + ["reason_1", "reason_2", "reason_3"]
    assert same(as_floats(got["score"]), card.points(scoring))
    assert same(np.column_stack([as_floats(got[c]) for c in names]), card.transform(scoring))
    reasons = card.reasons(scoring, n=3)
    assert (
        got[["reason_1", "reason_2", "reason_3"]].to_numpy().tolist() == reasons.to_numpy().tolist()
    )
    assert reasons.notna().any().all()


@pytest.mark.parametrize("dialect", DIALECTS)
def test_scorecard_sql_with_one_variable_and_tuple_table(dialect):
    X = pd.DataFrame({"score": np.arange(200.0)})
    y = (np.arange(200) % 7 < 3) ^ (np.arange(200) > 120)
    card = Scorecard().fit(X, y)
    with pytest.raises(ValueError, match="same name"):
        card.to_sql("t")
    X = X.rename(columns={"score": "v"})
    card = Scorecard().fit(X, y)
    con = sqlite3.connect(":memory:") if dialect == "sqlite" else duckdb.connect()
    if dialect == "sqlite":
        con.execute("ATTACH ':memory:' AS s")
    else:
        con.execute("CREATE SCHEMA s")
    con.execute('CREATE TABLE s.t ("v" DOUBLE)')
    con.executemany("INSERT INTO s.t VALUES (?)", [(float(v),) for v in X["v"]])
    got = con.execute(card.to_sql(("s", "t"), dialect=dialect, reasons=1)).fetchall()
    assert [r[0] for r in got] == card.points(X).tolist()
    assert [r[2] for r in got] == card.reasons(X, n=1)["reason_1"].tolist()
    with pytest.raises(ValueError, match="reasons must be"):
        card.to_sql("t", reasons=-1)


def test_the_duckdb_fixture_holds_nan_and_infinity():
    """The DuckDB tables above hold NaN and infinities as such (SQLite turns NaN into NULL),
    so the NaN tests of the SQL run."""
    con = load("duckdb", pd.DataFrame({"x": [math.nan, math.inf, -math.inf, 1.0, None]}))
    assert con.execute('SELECT COUNT(*) FROM t WHERE isnan("x")').fetchone()[0] == 2
    assert con.execute('SELECT COUNT(*) FROM t WHERE isinf("x")').fetchone()[0] == 2


def test_duckdb_enum_columns_are_text():
    X = pd.DataFrame({"c": ["a", "b", "c", "a'x"] * 30})
    binner = TreeBinner(encode="woe").fit(X, np.arange(120) % 3 == 0)
    con = duckdb.connect()
    con.execute("CREATE TYPE e AS ENUM ('a', 'b', 'c', 'a''x', 'zz')")
    con.execute('CREATE TABLE t ("c" e)')
    values = ["a", "b", "c", "a'x", "zz", None]
    con.executemany("INSERT INTO t VALUES (?)", [(v,) for v in values])
    got = [r[0] for r in con.execute(binner.to_sql("t", dialect="duckdb")).fetchall()]
    assert got == binner.transform(pd.DataFrame({"c": values}))[:, 0].tolist()


@pytest.fixture(scope="module")
def hmeq():
    """The HMEQ home-equity loans of examples/credit_demo.py (py-mob 0.3.1's hmeq.csv)."""
    import os
    import sys

    sys.path.insert(
        0, os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, os.pardir, "examples")
    )
    import credit_demo

    path = credit_demo.hmeq_path()
    if path is None:
        pytest.skip("py-mob 0.3.1 (requirements-data.txt) is not installed")
    X, y = credit_demo.load_hmeq(path)
    # Strings as plain objects, empty cells None: as a database table holds them.
    for c in ("reason", "job"):
        X[c] = X[c].astype(object).where(X[c].notna(), None)
    return X, y


@pytest.mark.parametrize("dialect", DIALECTS)
def test_hmeq_scorecard_in_sql(hmeq, dialect):
    """A credit scorecard on real loans (strings, 5,271 empty cells): every row's score,
    points and reason codes from the SQL equal the estimator's."""
    X, y = hmeq
    card = Scorecard(rounding=True).fit(X, y)
    got = run(dialect, keyed(X), card.to_sql("t", key='id "k"', dialect=dialect, reasons=4))
    got = got.sort_values('id "k"')
    names = [str(n) for n in card.get_feature_names_out()]
    assert same(as_floats(got["score"]), card.points(X))
    assert same(np.column_stack([as_floats(got[c]) for c in names]), card.transform(X))
    reasons = [f"reason_{k}" for k in range(1, 5)]
    assert got[reasons].to_numpy().tolist() == card.reasons(X).to_numpy().tolist()
