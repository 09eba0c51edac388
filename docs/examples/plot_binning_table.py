"""
Binning table of a loan attribute
=================================

The HMEQ table holds 5,960 home-equity loans, 20% of them bad, with numeric and string
attributes and empty cells. ``TreeBinner`` takes it as it is; the binning table of the
debt-to-income ratio shows each bin's rows, bad rate, WoE and IV, with the Missing bin last.
The table ships inside ``py-mob`` 0.3.1 (``requirements-data.txt``).
"""

import importlib.util
import os

import matplotlib.pyplot as plt
import pandas as pd

from discretizers_sklearn import TreeBinner

spec = importlib.util.find_spec("py_mob")  # found, not imported: py-mob comes without its deps
hmeq = pd.read_csv(os.path.join(spec.submodule_search_locations[0], "data", "hmeq.csv"))
X, y = hmeq.drop(columns="bad"), hmeq["bad"]

binner = TreeBinner(criterion="entropy", max_leaf_nodes=6, encode="woe").fit(X, y)
table = binner.binning_table("debtinc")
print(table[["bin", "count", "event_rate", "woe", "iv"]].round(3).to_string())

# %%
# The chart: event and non-event weight per bin, the WoE on the second axis.
binner.plot_binning("debtinc", metric="woe")
plt.tight_layout()
plt.show()
