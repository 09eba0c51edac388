#include <pybind11/pybind11.h>

#include "bindings/common/zero_weight_error.hpp"
#include "bindings/discretizers/bind_class.hpp"
#include "bindings/discretizers/discretizer_py.hpp"
#include "bindings/discretizers/known_outputs.hpp"
#include "bindings/discretizers/module_functions.hpp"

// The module holds exactly these four classes, in this order, private functions and one
// private exception class.
PYBIND11_MODULE(Discretizers, m) {
  bindClass<UnivariateClassificationDiscretizerPy>(m, "UnivariateClassificationDiscretizer");
  bindClass<UnivariateRegressionDiscretizerPy>(m, "UnivariateRegressionDiscretizer");
  bindClass<CategoricalClassificationDiscretizerPy>(m, "CategoricalClassificationDiscretizer");
  bindClass<CategoricalRegressionDiscretizerPy>(m, "CategoricalRegressionDiscretizer");
  bindModuleFunctions(m);
  // A private RuntimeError subclass for a partition of vanishing weight, translated by this
  // module's functions only.
  registerZeroWeightPartitionError(m);
}
