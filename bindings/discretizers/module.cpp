#include <pybind11/pybind11.h>

#include "bindings/common/zero_weight_error.hpp"
#include "bindings/discretizers/bind_class.hpp"
#include "bindings/discretizers/categorical_classification_discretizer_py.hpp"
#include "bindings/discretizers/categorical_regression_discretizer_py.hpp"
#include "bindings/discretizers/univariate_classification_discretizer_py.hpp"
#include "bindings/discretizers/univariate_regression_discretizer_py.hpp"

// The module holds exactly these four classes, in this order, and one private exception class.
PYBIND11_MODULE(Discretizers, m) {
  bindClassificationClass<UnivariateClassificationDiscretizerPy>(
      m, "UnivariateClassificationDiscretizer");
  bindRegressionClass<UnivariateRegressionDiscretizerPy>(m, "UnivariateRegressionDiscretizer");
  bindClassificationClass<CategoricalClassificationDiscretizerPy>(
      m, "CategoricalClassificationDiscretizer");
  bindRegressionClass<CategoricalRegressionDiscretizerPy>(m, "CategoricalRegressionDiscretizer");
  // A private RuntimeError subclass for a partition of vanishing weight, translated by this
  // module's functions only.
  registerZeroWeightPartitionError(m);
}
