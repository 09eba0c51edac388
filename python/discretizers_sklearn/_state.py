"""Fitted state that threads can share: a fit never shows half of itself.

A fit works on a scratch estimator that starts from the estimator's attributes, and installs
the scratch's attribute dictionary in one assignment when it succeeds; the readers (transform,
predict, ...) run on a view holding the dictionary they found when called. Under the
interpreter lock the assignment and the read are atomic, so a reader racing with fits sees the
attributes of one fit (or of none, and raises NotFittedError), never parameters of one fit and
results of another; a failed fit leaves the estimator as it was.
"""

import functools


def _view(estimator, attributes):
    view = object.__new__(type(estimator))
    view.__dict__ = attributes
    return view


def installs_fit(method):
    """Runs a fitting method on a scratch copy; the copy's attributes replace the estimator's
    at once when it returns. A method returning the scratch returns the estimator."""

    @functools.wraps(method)
    def fit(self, *args, **kwargs):
        scratch = _view(self, dict(self.__dict__))
        result = method(scratch, *args, **kwargs)
        self.__dict__ = scratch.__dict__
        return self if result is scratch else result

    return fit


def reads_fit(method):
    """Runs a reading method on the attributes the estimator holds when it is called."""

    @functools.wraps(method)
    def read(self, *args, **kwargs):
        return method(_view(self, dict(self.__dict__)), *args, **kwargs)

    return read
