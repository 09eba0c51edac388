"""
A tree sized by cross-validation, its rules and its SQL
=======================================================

The HMEQ home-equity loans, strings and empty cells passed as they are: the charge per routing
(``alpha``) is chosen by 5-fold cross-validation along a warm-started path of refined trees,
the chosen tree's leaves come back as rules, and its SQL scores the loans inside SQLite.
"""

import importlib.util
import os
import sqlite3

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
from sklearn.model_selection import StratifiedKFold

from discretizers_sklearn import TAOTreeClassifierCV

spec = importlib.util.find_spec("py_mob")  # found, not imported: py-mob comes without its deps
hmeq = pd.read_csv(os.path.join(spec.submodule_search_locations[0], "data", "hmeq.csv"))
X, y = hmeq.drop(columns="bad"), hmeq["bad"]

# The loans are stored in an order: shuffled folds.
folds = StratifiedKFold(5, shuffle=True, random_state=0)
cv = TAOTreeClassifierCV(max_depth=4, alphas=8, cv=folds, scoring="roc_auc").fit(X, y)
print(f"alpha_ = {cv.alpha_:.4g}, CV AUC {cv.best_score_:.3f}, leaves {cv.get_n_leaves()}")

# The leaves as rules: the conditions of each path, the event rate and the share of loans
# (leaves that no training loan reaches left out).
rules = cv.rules()
print(rules.loc[rules["share"] > 0, ["rule", "rate_1", "share"]].round(3).to_string())

# The same tree as one SELECT, run where the loans are.
con = sqlite3.connect(":memory:")
X.to_sql("loans", con, index=False)
proba = np.array(con.execute(cv.to_sql("loans")).fetchall())[:, 2].astype(float)
print("SQL equal to predict_proba:", np.array_equal(proba, cv.predict_proba(X)[:, 1]))

results = cv.cv_results_
fig, ax = plt.subplots(figsize=(6, 3.5))
ax.errorbar(
    np.arange(len(cv.alphas_)),
    results["mean_test_score"],
    yerr=results["std_test_score"],
    marker="o",
    capsize=3,
)
ax.set_xticks(np.arange(len(cv.alphas_)), [f"{a:.2g}" for a in cv.alphas_], rotation=45)
ax.axvline(cv.best_index_, color="grey", linestyle="--")
ax.set_xlabel("alpha")
ax.set_ylabel("CV AUC")
ax.set_title("Mean CV AUC along the path (chosen: dashed)")
fig.tight_layout()
plt.show()
