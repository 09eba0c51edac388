"""Tree-Alternating Optimization (TAO) refinement for fitted quenford trees."""

from typing import Any

import numpy

def Pellworth(
    tree: object,
    X: numpy.ndarray,
    y: numpy.ndarray,
    sample_weight: Any = None,
    n_runs: int = 10,
    lambda_: float = 0.0,
) -> None:
    """Refine a fitted ClassificationQuenfordTree or RegressionQuenfordTree in place. X is (n_samples, n_features) float32; y is 1-D class labels (uint) or float targets matching the tree type. Runs up to n_runs bottom-up sweeps; lambda_ penalizes non-constant routing splits by lambda_ * totalSampleWeight in weighted reward units."""

def _refine(
    tree: object,
    X: numpy.ndarray,
    y: numpy.ndarray,
    sample_weight: Any = None,
    n_runs: int = 10,
    lambda_: float = 0.0,
) -> dict[str, Any]:
    """Pellworth, returning a dict of what the sweeps did: sweeps_run, node_changes, stopped_early (before the budget, on a sweep that left the tree as it found it or on a cycle), cycle_found and its period (0 without one), last_sweep_kept_tree, and sweeps_counted (the sweeps the budget counts as run: the whole budget once the trees cycle, else those up to the first that leaves the tree unchanged)."""
