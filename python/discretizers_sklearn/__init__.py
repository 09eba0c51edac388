"""scikit-learn estimators over the Discretizers, QuenfordTrees and Pellworth modules."""

from ._binner import TreeBinner
from ._monitor import ScorecardMonitor
from ._scorecard import Scorecard
from ._tao import TAOTreeClassifier, TAOTreeRegressor
from ._tao_cv import TAOTreeClassifierCV, TAOTreeRegressorCV

__all__ = [
    "TreeBinner",
    "Scorecard",
    "ScorecardMonitor",
    "TAOTreeClassifier",
    "TAOTreeRegressor",
    "TAOTreeClassifierCV",
    "TAOTreeRegressorCV",
]
