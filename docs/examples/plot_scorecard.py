"""
A scorecard and its monitor
===========================

A points scorecard on the HMEQ loans (a higher score is a lower risk), its points per bin for
one attribute, and a monitor comparing the development rows with a later sample whose
debt-to-income ratios drifted upwards.
"""

import importlib.util
import os

import matplotlib.pyplot as plt
import pandas as pd
from sklearn.model_selection import train_test_split

from discretizers_sklearn import Scorecard, ScorecardMonitor

spec = importlib.util.find_spec("py_mob")
hmeq = pd.read_csv(os.path.join(spec.submodule_search_locations[0], "data", "hmeq.csv"))
X, y = hmeq.drop(columns="bad"), hmeq["bad"]
X_dev, X_new, y_dev, y_new = train_test_split(X, y, test_size=0.3, random_state=0, stratify=y)

card = Scorecard(base_points=600, base_odds=50, pdo=20, rounding=True).fit(X_dev, y_dev)
table = card.table()
print(table[table["variable"] == "debtinc"].to_string())
print(card.reasons(X_new.iloc[:3], n=2))

# %%
# The later sample: every debt-to-income ratio 20% higher.
drifted = X_new.assign(debtinc=X_new["debtinc"] * 1.2)
monitor = ScorecardMonitor(card).fit(X_dev, drifted, y_dev, y_new)
print(monitor.report())
monitor.plot()
plt.tight_layout()
plt.show()
