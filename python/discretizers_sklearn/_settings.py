"""Settings rules shared by the estimators: criterion names and the task they name, the
unsigned 64-bit limit the modules take counts in, the fraction rule of min_samples_leaf."""

import math
import numbers

CLASSIFICATION_CRITERIA = ("gini", "entropy", "log_loss")
REGRESSION_CRITERIA = ("squared_error", "mse", "absolute_error", "mae")
ABSOLUTE_ERROR = ("absolute_error", "mae")

# The modules take their counts and limits as unsigned 64-bit integers.
UINT64_MAX = 2**64 - 1


def task_of(criterion):
    """ "classification" or "regression": the task a criterion name belongs to."""
    if criterion in CLASSIFICATION_CRITERIA:
        return "classification"
    if criterion in REGRESSION_CRITERIA:
        return "regression"
    raise ValueError(f"unknown criterion {criterion!r}")


def min_leaf(min_samples_leaf, n_rows):
    """Fewest rows in a leaf: an int as it is, a float as a fraction of the n_rows rows given
    to fit, rounded up (as scikit-learn's trees count it), at least 1."""
    if isinstance(min_samples_leaf, numbers.Integral):
        return int(min_samples_leaf)
    return max(1, math.ceil(min_samples_leaf * n_rows))
