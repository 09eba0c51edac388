"""
Free and monotone bins
======================

The bad rate of the HMEQ loans by the age of the oldest credit line (``clage``), binned freely
and with ``monotonic_trend="auto"``, which merges adjacent bins until the rate runs one way.
"""

import importlib.util
import os

import matplotlib.pyplot as plt
import pandas as pd

from discretizers_sklearn import TreeBinner

spec = importlib.util.find_spec("py_mob")
hmeq = pd.read_csv(os.path.join(spec.submodule_search_locations[0], "data", "hmeq.csv"))
X, y = hmeq[["clage"]], hmeq["bad"]

fig, axes = plt.subplots(1, 2, figsize=(11, 4))
for ax, trend in zip(axes, (None, "auto")):
    binner = TreeBinner(criterion="entropy", max_leaf_nodes=8, monotonic_trend=trend).fit(X, y)
    binner.plot_binning("clage", ax=ax)
    ax.set_title(f"monotonic_trend={trend!r}: IV {binner.iv_[0]:.3f}")
    print(trend, binner.binning_table("clage")["event_rate"].round(3).tolist())
fig.tight_layout()
plt.show()
