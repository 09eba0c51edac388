"""scikit-learn's own input checks, for inputs that do not reach them as arrays (data frames
read column by column, Dask collections): their messages come from scikit-learn's functions,
not from copies of their text."""

import numpy as np
from sklearn.utils.validation import check_array, check_consistent_length


def _shaped(shape):
    # A read-only view of one byte: any shape, at no cost.
    return np.broadcast_to(np.zeros((), dtype=bool), shape)


def check_shape(estimator, shape):
    """Refuses an X of this shape without rows or without columns, as check_array does."""
    check_array(_shaped(shape), estimator=estimator, input_name="X")


def check_lengths(n_samples, y):
    """Refuses a y whose length is not n_samples, as check_consistent_length does."""
    check_consistent_length(_shaped((n_samples, 0)), y)
