"""Sample weights (scale-free) and regression targets as the extension modules take them:
float32.

The modules read weights in float32, whose normal range is [2**-126, 3.4e38]. Every estimator
of this package is invariant under multiplying all weights by a power of two (the products and
sums scale exactly), so weights whose cast would leave that range are multiplied by one first:
the largest positive weight then lies in [1, 2). Weights whose cast stays normal are cast as
they are, so their results do not move by a bit.
"""

import numpy as np

FLOAT32_TINY = float(np.finfo(np.float32).tiny)  # 2**-126, the smallest normal float32
FLOAT32_MAX = float(np.finfo(np.float32).max)


def weight_exponent(lo, hi):
    """The power of two (its exponent) that the weights are multiplied by before the cast,
    from the smallest and the largest positive weight (float64; None when there is none):
    0 when every positive weight casts to a normal float32, else the one that brings the
    largest into [1, 2). Weights more than 2**126 below the largest then become subnormal,
    and those more than 2**149 below it become 0 (their rows count as rows of weight 0)."""
    if lo is None or (lo >= FLOAT32_TINY and hi <= FLOAT32_MAX):
        return 0
    return 1 - int(np.frexp(hi)[1])


def positive_range(w):
    """(smallest, largest) positive weight of a float64 array, or (None, None)."""
    positive = w[w > 0]
    if positive.size == 0:
        return None, None
    return float(positive.min()), float(positive.max())


def trained_weights(w, exponent):
    """Validated float64 weights as the modules see them: times 2**exponent, through float32,
    back in float64 (exactly the float32 values)."""
    if exponent:
        w = np.ldexp(w, exponent)
    with np.errstate(over="ignore", under="ignore"):
        return w.astype(np.float32).astype(np.float64)


def user_scale(values, exponent):
    """Sums of trained weights back in the scale of the weights given to fit (exact unless
    they leave float64's normal range)."""
    return np.ldexp(values, -exponent) if exponent else values


def check_total(w):
    """Refuses weights whose sum float64 cannot hold: the sums reported per bin are in the
    scale of the given weights."""
    with np.errstate(over="ignore"):
        total = np.sum(w)
    if not np.isfinite(total):
        raise ValueError(
            "sample_weight sums to more than float64 can hold (about 1.8e308); "
            "divide the weights by a constant"
        )


def float32_targets(y):
    """Finite regression targets in float32; values beyond float32's range are refused
    rather than trained on as infinities."""
    with np.errstate(over="ignore"):
        y32 = np.asarray(y, dtype=np.float64).astype(np.float32)
    if not np.isfinite(y32).all():
        raise ValueError(
            "y holds values beyond float32's range (about 3.4e38), which the "
            "trees train in: divide the targets by a constant"
        )
    return y32


def positive_rows(w, *, required=True):
    """Indices of the rows of positive weight, or None when every row has one. A row's
    influence on a fit is its weight, so rows of weight 0 are left out of every fit (also
    from the sums of weight that decide the bins). `required`: no positive weight at all
    raises ValueError."""
    keep = w > 0
    if keep.all():
        return None
    if required and not keep.any():
        raise ValueError("sample_weight has no positive entry")
    return np.flatnonzero(keep)
