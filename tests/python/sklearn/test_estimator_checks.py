"""scikit-learn's own estimator checks on the three estimators."""

from sklearn.utils.estimator_checks import parametrize_with_checks

from discretizers_sklearn import TAOTreeClassifier, TAOTreeRegressor, TreeBinner

ESTIMATORS = [TreeBinner(), TAOTreeClassifier(), TAOTreeRegressor()]


def expected_failed_checks(estimator):
    return getattr(estimator, "_expected_failed_checks", {})


@parametrize_with_checks(ESTIMATORS, expected_failed_checks=expected_failed_checks)
def test_sklearn_compatible_estimator(estimator, check):
    check(estimator)
