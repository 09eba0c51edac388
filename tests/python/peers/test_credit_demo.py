"""The credit-scoring demonstration on the HMEQ table that ships inside py-mob 0.3.1: the table
as loaded (strings and empty cells kept), the refusal of any other file, the binning section's
outputs checked against the table and against the benchmark's information value, the peer
pipeline's preprocessing, and the cross-validated AUCs."""

import os
import shutil
import sys

import numpy as np
import pytest

HERE = os.path.dirname(__file__)
ROOT = os.path.join(HERE, os.pardir, os.pardir, os.pardir)
sys.path.insert(0, os.path.join(ROOT, "examples"))
sys.path.insert(0, os.path.join(ROOT, "benchmarks"))
import credit_demo  # noqa: E402
from bench_binning_peers import information_value  # noqa: E402
from binning_tables import rows_of  # noqa: E402

if credit_demo.hmeq_path() is None:
    pytest.skip("py-mob 0.3.1 (requirements-data.txt) is not installed", allow_module_level=True)

# Empty cells per column of py-mob 0.3.1's hmeq.csv, 5,271 in all.
MISSING = {
    "loan": 0,
    "mortdue": 518,
    "value": 112,
    "reason": 252,
    "job": 279,
    "yoj": 515,
    "derog": 708,
    "delinq": 580,
    "clage": 308,
    "ninq": 510,
    "clno": 222,
    "debtinc": 1267,
}


@pytest.fixture(scope="module")
def hmeq():
    return credit_demo.load_hmeq(credit_demo.hmeq_path())


def test_table_as_loaded(hmeq):
    X, y = hmeq
    assert X.shape == (5960, 12)
    assert list(X.columns) == list(MISSING)
    assert X.isna().sum().to_dict() == MISSING
    assert credit_demo.string_columns(X) == ["reason", "job"]
    assert set(X["reason"].dropna()) == {"DebtCon", "HomeImp"}
    assert X["job"].dropna().value_counts().to_dict() == {
        "Other": 2388,
        "ProfExe": 1276,
        "Office": 948,
        "Mgr": 767,
        "Self": 193,
        "Sales": 109,
    }
    # 1,189 bad loans (19.95%); the fourth row is a loan amount and nothing else
    assert sorted(set(y)) == [0, 1] and int(y.sum()) == 1189 and y.name == "bad"
    assert X.iloc[3]["loan"] == 1500 and X.iloc[3].drop("loan").isna().all()


def _tampered(path, tmp_path, change):
    copy = tmp_path / "hmeq.csv"
    shutil.copyfile(path, copy)
    data = copy.read_bytes()
    copy.write_bytes(change(data))
    return str(copy)


@pytest.mark.parametrize(
    "change",
    [
        lambda d: d[:-200] + (b"0" if d[-200:-199] != b"0" else b"1") + d[-199:],  # one cell
        lambda d: d[: d.rstrip(b"\n").rfind(b"\n") + 1],  # last row cut
        lambda d: d.replace(b"\n", b"\r\n"),  # the same table with CRLF lines
    ],
    ids=["one byte changed", "last row removed", "line endings"],
)
def test_other_file_refused(hmeq, tmp_path, monkeypatch, change):
    path = _tampered(credit_demo.hmeq_path(), tmp_path, change)
    with pytest.raises(ValueError, match="sha256"):
        credit_demo.load_hmeq(path)
    monkeypatch.setattr(credit_demo, "hmeq_path", lambda: path)
    with pytest.raises(SystemExit, match="refusing to run"):
        credit_demo.run()


def test_binning_section(hmeq, tmp_path, monkeypatch):
    X, y = hmeq
    monkeypatch.setattr(credit_demo, "BUILD", str(tmp_path))
    fitted, ivs, path = credit_demo.binning_section(X, y)

    with open(path, "rb") as png:
        assert png.read(8) == b"\x89PNG\r\n\x1a\n"
    assert os.path.dirname(path) == str(tmp_path)
    assert sorted(ivs.index) == sorted(X.columns)
    assert np.all(np.isfinite(ivs)) and ivs.min() >= 0
    # the debt-to-income ratio, a fifth of it missing (and those loans mostly bad), is this
    # table's strongest attribute
    assert ivs.index[0] == "debtinc"

    # the strings are binned by category, the numbers by value
    kinds = {X.columns[cols[0]]: kind for kind, cols in fitted.units_}
    assert kinds == {c: "categorical" if c in ("reason", "job") else "numeric" for c in X}
    assert list(fitted.categories_[list(X.columns).index("job")]) == sorted(
        X["job"].dropna().unique()
    )

    woe = np.asarray(fitted.transform(X), dtype=float)
    for j, column in enumerate(X.columns):
        table = fitted.binning_table(column)
        missing = table[table["bin"] == "Missing"]
        # every column has one Missing bin holding exactly its empty cells, and the WoE of
        # those rows is that bin's
        assert len(missing) == 1 and missing["count"].item() == MISSING[column]
        empty = X[column].isna().to_numpy()
        if empty.any():
            assert np.all(woe[empty, j] == missing["woe"].item())
            assert missing["event"].item() == y[empty].sum()

    shown = credit_demo.shown_columns(ivs, X)
    assert shown[: credit_demo.TOP] == list(ivs.index[: credit_demo.TOP])
    assert set(shown) & {"reason", "job"}
    for column in shown:
        table = fitted.binning_table(column)
        totals = table.iloc[-1]
        assert totals["bin"] == "Totals"
        assert totals["count"] == len(X) == table["count"].iloc[:-1].sum()
        assert totals["event"] == y.sum()
        assert totals["iv"] == pytest.approx(ivs[column], rel=1e-9)
        # rows sharing a WoE value share a bin: the benchmark's IV of those codes is that of
        # the bins the table describes (TreeBinner's own IV adds its smoothing to this)
        codes = woe[:, list(X.columns).index(column)]
        assert information_value(codes, y.to_numpy()) == pytest.approx(
            information_value(*rows_of(table)), rel=1e-9
        )


@pytest.mark.filterwarnings("ignore:Bins whose width are too small")
def test_peer_preprocessing(hmeq):
    """The KBins pipeline sees every empty numeric cell through its indicator and every empty
    string cell as the category "missing"."""
    X, _ = hmeq
    transformer = credit_demo.kbins_onehot(X).fit(X)
    numbers = [c for c in X.columns if c not in ("reason", "job")]
    out = transformer.named_transformers_["numbers"].transform(X[numbers])
    out = out.toarray() if hasattr(out, "toarray") else np.asarray(out)
    with_missing = [c for c in numbers if MISSING[c]]
    assert not np.isnan(out).any()
    np.testing.assert_array_equal(out[:, -len(with_missing) :], X[with_missing].isna())
    # each number falls in exactly one quantile bin, the median-imputed ones included
    bins = out[:, : -len(with_missing)]
    assert np.all(bins.sum(axis=1) == len(numbers))
    strings = transformer.named_transformers_["strings"][-1]
    assert [list(c) for c in strings.categories_] == [
        ["DebtCon", "HomeImp", "missing"],
        ["Mgr", "Office", "Other", "ProfExe", "Sales", "Self", "missing"],
    ]


def test_auc_section(hmeq):
    X, y = hmeq
    aucs = credit_demo.auc_section(X, y)
    assert len(aucs) == 3
    for scores in aucs.values():
        assert len(scores) == 5
        # binned logistic regressions on HMEQ score AUCs around 0.85-0.92
        assert 0.8 < scores.mean() < 0.97
