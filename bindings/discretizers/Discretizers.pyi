from typing import Any

import numpy
import numpy.typing

class UnivariateClassificationDiscretizer:
    def __init__(self, criterion: str = "gini") -> None: ...
    def Train(
        self,
        X: numpy.typing.ArrayLike,
        features: numpy.typing.ArrayLike,
        y: numpy.typing.ArrayLike,
        numClasses: int,
        minLeafSize: int = 1,
        minGainSplit: float = 1e-07,
        maxDepth: int = 0,
        maxLeafNodes: int = 0,
        sample_weight: Any = None,
    ) -> None: ...
    def getLeafNodeWeights(self) -> list[float]: ...
    def transform(self, X: numpy.typing.ArrayLike) -> numpy.ndarray: ...
    def getInSampleDiscretizations(self) -> list[numpy.ndarray]: ...
    def getBinPredictions(self) -> numpy.ndarray: ...
    @property
    def numLeaves(self) -> int: ...
    @numLeaves.setter
    def numLeaves(self, value: int) -> None: ...
