"""
A refined tree
==============

A depth-3 tree on the breast cancer table, grown greedily and refined by Tree-Alternating
Optimization, beside scikit-learn's greedy tree of the same depth.
"""

import matplotlib.pyplot as plt
from sklearn.datasets import load_breast_cancer
from sklearn.tree import DecisionTreeClassifier

from discretizers_sklearn import TAOTreeClassifier

data = load_breast_cancer(as_frame=True)
X, y = data.data, data.target
cart = DecisionTreeClassifier(max_depth=3, random_state=0).fit(X, y)
tao = TAOTreeClassifier(max_depth=3).fit(X, y)
print(f"training accuracy: CART {cart.score(X, y):.4f}, TAO {tao.score(X, y):.4f}")
print(tao.export_text(class_names=list(data.target_names)))

fig, ax = plt.subplots(figsize=(12, 6))
tao.plot_tree(ax=ax, class_names=list(data.target_names), fontsize=8)
plt.show()
