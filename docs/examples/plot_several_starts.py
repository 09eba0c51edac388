"""
Several starts
==============

The refinement moves a tree only to a better one nearby, so refining several initial trees and
keeping the best usually fits the training rows better. Training accuracy of depth-2 and
depth-3 trees on the breast cancer table against the number of starts (``n_init``), with
scikit-learn's greedy tree as the reference.
"""

import matplotlib.pyplot as plt
from sklearn.datasets import load_breast_cancer
from sklearn.tree import DecisionTreeClassifier

from discretizers_sklearn import TAOTreeClassifier

X, y = load_breast_cancer(return_X_y=True)
starts = [1, 2, 4, 8]
fig, ax = plt.subplots(figsize=(6, 4))
for depth, color in ((2, "tab:blue"), (3, "tab:orange")):
    scores = [
        TAOTreeClassifier(max_depth=depth, n_init=n, random_state=0).fit(X, y).score(X, y)
        for n in starts
    ]
    cart = DecisionTreeClassifier(max_depth=depth, random_state=0).fit(X, y).score(X, y)
    ax.plot(starts, scores, "o-", color=color, label=f"TAO, depth {depth}")
    ax.axhline(cart, color=color, linestyle=":", label=f"CART, depth {depth}")
    print(depth, [round(s, 4) for s in scores], round(cart, 4))
ax.set_xscale("log", base=2)
ax.set_xticks(starts, [str(n) for n in starts])
ax.set_xlabel("n_init")
ax.set_ylabel("training accuracy")
ax.legend()
fig.tight_layout()
plt.show()
