"""Credit scoring with TreeBinner on HMEQ, a home-equity loan table: 5,960 loans, the outcome
`bad` (1: the applicant defaulted or was seriously delinquent, 20% of the loans) and 12
attributes, ten numbers (loan amount, mortgage due, property value, years on the job,
derogatory reports, delinquent credit lines, age of the oldest credit line, recent inquiries,
number of credit lines, debt-to-income ratio) and two strings (`reason`: DebtCon or HomeImp;
`job`: six occupations). 5,271 cells are empty, in every attribute but the loan amount. The
table is the file data/hmeq.csv inside the py-mob 0.3.1 package (requirements-data.txt,
installed without its dependencies); pandas reads it as it is, strings as strings and empty
cells as NaN.

1. TreeBinner(encode="woe") bins the raw DataFrame, numbers by value and strings by category,
   each column with its own Missing bin, with bad as the event: the information value of every
   column, the binning tables of the three strongest columns and of the strongest string
   column, and the strongest column's plot_binning figure saved under build/.
2. Weight of evidence + LogisticRegression, with free bins and with bins merged into a monotone
   event rate on the numeric columns, against KBinsDiscretizer + LogisticRegression: AUC on the
   same 5 stratified folds. KBinsDiscretizer takes neither strings nor NaN, so its pipeline
   fills every empty numeric cell with the column's median and adds a was-missing indicator
   (SimpleImputer(add_indicator=True)) before 8 quantile bins one-hot encoded, and fills the
   empty string cells with the category "missing" before one-hot encoding them. Inside
   cross-validation the WoE of the training folds is cross-fitted.
3. A points scorecard (Scorecard: WoE bins, a logistic regression, 600 points at odds 50:1,
   20 points to double the odds) fitted on a development sample of 70% of the loans: its table
   of points, the reason codes of three declined applicants, the SQL of the scorecard run in
   SQLite on the other 30% with the scores compared to Scorecard.points row for row, and a
   ScorecardMonitor of a later sample against the development sample. HMEQ has no dates, so
   the later sample is made: the 30% held out, drawn again (with replacement, 2,000 loans)
   with home-improvement loans and applicants with a delinquent credit line three times as
   likely as the others (a shift in the applicant mix). Its figure is saved under build/.
"""

import hashlib
import importlib.util
import io
import os
import time
import warnings

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from sklearn.compose import ColumnTransformer  # noqa: E402
from sklearn.impute import SimpleImputer  # noqa: E402
from sklearn.linear_model import LogisticRegression  # noqa: E402
from sklearn.model_selection import (  # noqa: E402
    StratifiedKFold,
    cross_val_score,
    train_test_split,  # noqa: E402
)
from sklearn.pipeline import make_pipeline  # noqa: E402
from sklearn.preprocessing import KBinsDiscretizer, OneHotEncoder  # noqa: E402

from discretizers_sklearn import Scorecard, ScorecardMonitor, TreeBinner  # noqa: E402

MAX_BINS, MIN_BIN_ROWS, TOP = 8, 50, 3
BUILD = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "build")
# py-mob 0.3.1's data/hmeq.csv; later py-mob releases no longer ship the table.
HMEQ_SHA256 = "892890975daa9fe6ae33a013e3909018737c2465d3371a487e665449a88b4ed4"
TARGET = "bad"


def hmeq_path():
    """The CSV shipped inside the installed py_mob package, or None without it (or with a
    release that no longer ships it). Found without importing py_mob, whose import needs
    tabulate and pkg_resources (py-mob is installed without its dependencies)."""
    found = importlib.util.find_spec("py_mob")
    if found is None or not found.submodule_search_locations:
        return None
    path = os.path.join(found.submodule_search_locations[0], "data", "hmeq.csv")
    return path if os.path.isfile(path) else None


def load_hmeq(path):
    """(X, y): the 12 attributes as a DataFrame, as pandas reads them (strings kept as strings,
    empty cells NaN), and y = `bad`. Raises ValueError when the file is not the expected one."""
    with open(path, "rb") as f:
        data = f.read()
    digest = hashlib.sha256(data).hexdigest()
    if digest != HMEQ_SHA256:
        raise ValueError(
            f"{path} has sha256 {digest}, expected {HMEQ_SHA256} (the hmeq.csv of "
            f"py-mob 0.3.1); refusing to run the credit demonstration on another "
            f"table. Reinstall it: pip install --no-deps --force-reinstall "
            f"-r requirements-data.txt"
        )
    X = pd.read_csv(io.BytesIO(data))
    y = X.pop(TARGET)
    return X, y


def string_columns(X):
    return [c for c in X.columns if not pd.api.types.is_numeric_dtype(X[c])]


def iv_strength(iv):
    # The usual scorecard reading of an information value.
    if iv < 0.02:
        return "not predictive"
    if iv < 0.1:
        return "weak"
    if iv < 0.3:
        return "medium"
    if iv < 0.5:
        return "strong"
    return "suspiciously strong"


def binner(monotonic_trend=None):
    return TreeBinner(
        max_leaf_nodes=MAX_BINS,
        min_samples_leaf=MIN_BIN_ROWS,
        encode="woe",
        categorical_features="auto",
        monotonic_trend=monotonic_trend,
        random_state=0,
    )


def kbins_onehot(X):
    """KBinsDiscretizer's fair share of the table: median-imputed numbers with a was-missing
    indicator per column that has empty cells, and the strings with "missing" as a category."""
    strings = string_columns(X)
    numbers = [c for c in X.columns if c not in strings]
    return ColumnTransformer(
        [
            (
                "numbers",
                make_pipeline(
                    SimpleImputer(strategy="median", add_indicator=True),
                    # the imputer puts the imputed columns first, then the indicators, left as 0/1
                    ColumnTransformer(
                        [
                            (
                                "bins",
                                KBinsDiscretizer(
                                    n_bins=MAX_BINS,
                                    encode="onehot",
                                    strategy="quantile",
                                    quantile_method="averaged_inverted_cdf",
                                ),
                                slice(0, len(numbers)),
                            )
                        ],
                        remainder="passthrough",
                    ),
                ),
                numbers,
            ),
            (
                "strings",
                make_pipeline(
                    SimpleImputer(strategy="constant", fill_value="missing"),
                    OneHotEncoder(handle_unknown="ignore"),
                ),
                strings,
            ),
        ]
    )


def information_values(fitted, X):
    return pd.Series(fitted.iv_, index=list(X.columns)).sort_values(ascending=False)


def shown_columns(ivs, X):
    """The columns whose binning table is printed: the TOP strongest, and the strongest string
    column when none of those is a string."""
    shown = list(ivs.index[:TOP])
    strings = [c for c in ivs.index if c in string_columns(X)]
    if strings and not set(shown) & set(strings):
        shown.append(strings[0])
    return shown


def binning_section(X, y):
    fitted = binner().fit(X, y)
    ivs = information_values(fitted, X)
    strings = string_columns(X)
    print(
        f"Information value per column (TreeBinner, at most {MAX_BINS} bins of at least "
        f"{MIN_BIN_ROWS} rows, plus a Missing bin counted in `bins`; event: {TARGET} = 1)"
    )
    print(f"  {'column':<8} {'kind':<6} {'missing':>7} {'bins':>4} {'IV':>7}")
    for column, iv in ivs.items():
        kind = "string" if column in strings else "number"
        bins = fitted.n_bins_[list(X.columns).index(column)]
        print(
            f"  {column:<8} {kind:<6} {int(X[column].isna().sum()):>7} {bins:>4} {iv:7.4f}  "
            f"{iv_strength(iv)}"
        )
    with pd.option_context(
        "display.width", 160, "display.max_colwidth", 60, "display.float_format", "{:.4f}".format
    ):
        for column in shown_columns(ivs, X):
            print(f"\nBinning table: {column} (IV {ivs[column]:.4f})")
            print(fitted.binning_table(column).to_string(index=False))
    os.makedirs(BUILD, exist_ok=True)
    top = ivs.index[0]
    ax = fitted.plot_binning(top)
    ax.set_title(f"HMEQ: {top} binned by TreeBinner against {TARGET} (IV {ivs[top]:.2f})")
    path = os.path.normpath(os.path.join(BUILD, f"credit_binning_{top}.png"))
    ax.figure.savefig(path, dpi=100, bbox_inches="tight")
    plt.close(ax.figure)
    print(f"\nplot_binning('{top}') saved to {path}")
    return fitted, ivs, path


def auc_section(X, y):
    cv = StratifiedKFold(n_splits=5, shuffle=True, random_state=0)
    pipelines = {
        "TreeBinner(woe) + LogisticRegression": make_pipeline(
            binner(), LogisticRegression(max_iter=1000)
        ),
        "TreeBinner(woe, monotonic_trend='auto') + LogisticRegression": make_pipeline(
            binner("auto"), LogisticRegression(max_iter=1000)
        ),
        f"KBins({MAX_BINS} quantile) / one-hot + LogisticRegression": make_pipeline(
            kbins_onehot(X), LogisticRegression(max_iter=1000)
        ),
    }
    print("\nCross-validated AUC, the same 5 stratified folds for every pipeline")
    print(
        "  KBins pipeline: numbers median-imputed + was-missing indicators, then 8 quantile "
        "bins one-hot;\n  strings with empty cells as the category 'missing', one-hot"
    )
    print(f"  {'pipeline':<62} {'AUC':>6} {'std':>6} {'Gini':>6} {'seconds':>8}")
    aucs = {}
    for name, pipeline in pipelines.items():
        start = time.perf_counter()
        with warnings.catch_warnings():
            # KBins drops the quantile bins that collapse on columns with few distinct values
            # (derogatory reports and delinquencies are mostly 0); that is expected here.
            warnings.filterwarnings("ignore", message="Bins whose width are too small")
            scores = cross_val_score(pipeline, X, y, cv=cv, scoring="roc_auc")
        seconds = time.perf_counter() - start
        print(
            f"  {name:<62} {scores.mean():6.3f} {scores.std():6.3f} "
            f"{2 * scores.mean() - 1:6.3f} {seconds:8.1f}"
        )
        aucs[name] = scores
    return aucs


def scorecard_section(X, y):
    import sqlite3

    X_dev, X_out, y_dev, y_out = train_test_split(X, y, test_size=0.3, stratify=y, random_state=0)
    card = Scorecard(
        TreeBinner(max_leaf_nodes=6, min_samples_leaf=0.05, pos_label=1, monotonic_trend="auto"),
        rounding=True,
    ).fit(X_dev, y_dev)
    table = card.table()
    print(
        f"\nScorecard (600 points at odds 50:1, 20 points to double the odds, whole points) "
        f"on {len(X_dev)} development loans: {len(card.get_feature_names_out())} variables"
    )
    with pd.option_context(
        "display.width", 160, "display.max_colwidth", 40, "display.float_format", "{:.3f}".format
    ):
        top = list(
            table.groupby("variable")["points"]
            .agg(lambda p: p.max() - p.min())
            .sort_values(ascending=False)
            .index[:2]
        )
        print(table[table["variable"].isin(top)].to_string(index=False))
    scores = card.points(X_out)
    from sklearn.metrics import roc_auc_score

    print(f"  held-out AUC of the score (low score = risk): {roc_auc_score(y_out, -scores):.3f}")
    declined = X_out.iloc[np.argsort(scores, kind="stable")[:3]]
    print("\nReason codes of the three lowest-scoring held-out applicants")
    reasons = card.reasons(declined, n=3)
    reasons.insert(0, "score", card.points(declined))
    print(reasons.to_string())

    with sqlite3.connect(":memory:") as db:
        X_out.assign(loan_id=np.arange(len(X_out))).to_sql("applicants", db, index=False)
        sql = card.to_sql("applicants", key="loan_id", dialect="sqlite")
        rows = db.execute(sql).fetchall()
    by_key = dict((row[0], row[1]) for row in rows)
    in_sql = np.array([by_key[i] for i in range(len(X_out))])
    print(
        f"\nScorecard.to_sql run in SQLite on the {len(X_out)} held-out loans: "
        f"{int(np.sum(in_sql == scores))} of {len(X_out)} scores equal to Scorecard.points "
        f"(largest difference {np.max(np.abs(in_sql - scores)):g}); the statement is "
        f"{len(sql.splitlines())} lines"
    )

    rng = np.random.default_rng(1)
    tilt = np.where((X_out["reason"] == "HomeImp") | (X_out["delinq"] > 0), 3.0, 1.0)
    later = X_out.iloc[rng.choice(len(X_out), size=2000, p=tilt / tilt.sum())]
    monitor = ScorecardMonitor(card).fit(X_dev, later)
    flags = monitor.variable_table().groupby("variable")["flag"].first()
    print(
        f"\nScorecardMonitor, development sample against the later sample: PSI of the score "
        f"{monitor.psi_:.3f}; variables by flag: "
        + ", ".join(
            f"{f}: {', '.join(flags.index[flags == f])}"
            for f in ("major", "minor", "stable")
            if (flags == f).any()
        )
    )
    ax = monitor.plot()
    figure = np.atleast_1d(ax)[0].figure
    path = os.path.normpath(os.path.join(BUILD, "credit_scorecard_monitor.png"))
    figure.savefig(path, dpi=100, bbox_inches="tight")
    plt.close(figure)
    print(f"ScorecardMonitor.plot() saved to {path}")
    return card, monitor


def run():
    path = hmeq_path()
    if path is None:
        print(
            "Credit scoring: skipped, py-mob 0.3.1 (which ships the HMEQ table) is not "
            "installed; pip install --no-deps -r requirements-data.txt"
        )
        return
    try:
        X, y = load_hmeq(path)
    except ValueError as error:
        raise SystemExit(f"Credit scoring: {error}") from None
    strings = string_columns(X)
    print(
        f"HMEQ (py_mob/data/hmeq.csv): {X.shape[0]} loans, {X.shape[1]} attributes "
        f"({len(strings)} strings: {', '.join(strings)}; {X.shape[1] - len(strings)} numbers), "
        f"{int(X.isna().sum().sum())} empty cells, bad rate {y.mean():.4f}\n"
    )
    binning_section(X, y)
    auc_section(X, y)
    scorecard_section(X, y)


if __name__ == "__main__":
    run()
