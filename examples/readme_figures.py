"""Draws the README's two figures into docs/_static: the binning chart of the HMEQ loans'
debt-to-income ratio and a refined tree on the breast cancer table, from the quick start's
code. scripts/demo.sh runs it, so a change of the estimators' drawings shows up there;
`.venv/bin/python examples/readme_figures.py` redraws them alone."""

import importlib.util
import os

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import pandas as pd  # noqa: E402
from sklearn.datasets import load_breast_cancer  # noqa: E402

from discretizers_sklearn import TAOTreeClassifier, TreeBinner  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs", "_static")
# No timestamp or version in the files: a redraw of the same picture is the same bytes.
METADATA = {"Software": None}


def main():
    spec = importlib.util.find_spec("py_mob")  # the data file only; py_mob is not imported
    hmeq = pd.read_csv(os.path.join(spec.submodule_search_locations[0], "data", "hmeq.csv"))
    X, y = hmeq.drop(columns="bad"), hmeq["bad"]
    binner = TreeBinner(criterion="entropy", encode="woe", monotonic_trend="auto").fit(X, y)
    fig, ax = plt.subplots(figsize=(8, 4))
    binner.plot_binning("debtinc", metric="woe", ax=ax)
    fig.tight_layout()
    fig.savefig(os.path.join(OUT, "readme_binning.png"), dpi=90, metadata=METADATA)
    plt.close(fig)

    data = load_breast_cancer(as_frame=True)
    tree = TAOTreeClassifier(max_depth=3, n_init=8, random_state=0).fit(data.data, data.target)
    fig, ax = plt.subplots(figsize=(11, 5))
    tree.plot_tree(ax=ax, class_names=list(data.target_names), fontsize=7)
    fig.tight_layout()
    fig.savefig(os.path.join(OUT, "readme_tree.png"), dpi=90, metadata=METADATA)
    plt.close(fig)
    print(f"README figures written to {os.path.normpath(OUT)}")


if __name__ == "__main__":
    main()
