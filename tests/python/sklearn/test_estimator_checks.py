"""scikit-learn's own estimator checks on the three estimators. None is expected to fail (the
array-API check is skipped by scikit-learn itself unless SCIPY_ARRAY_API is set)."""

from sklearn.utils.estimator_checks import parametrize_with_checks

from discretizers_sklearn import TAOTreeClassifier, TAOTreeRegressor, TreeBinner

ESTIMATORS = [
    TreeBinner(),
    TAOTreeClassifier(),
    TAOTreeRegressor(),
    # Several starts, refined in two threads: the same contract.
    TAOTreeClassifier(n_init=3, init="mixed", random_state=0, n_jobs=2),
    TAOTreeRegressor(n_init=3, init="mixed", random_state=0, n_jobs=2),
]


@parametrize_with_checks(ESTIMATORS)
def test_sklearn_compatible_estimator(estimator, check):
    check(estimator)
