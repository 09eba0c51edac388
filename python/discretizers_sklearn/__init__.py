"""scikit-learn estimators over the Discretizers, QuenfordTrees and Pellworth modules."""

from ._binner import TreeBinner
from ._tao import TAOTreeClassifier, TAOTreeRegressor

__all__ = ["TreeBinner", "TAOTreeClassifier", "TAOTreeRegressor"]
