#include <pybind11/pybind11.h>

#include "bindings/discretizers/bind_class.hpp"
#include "bindings/discretizers/discretizer_py.hpp"
#include "bindings/discretizers/known_outputs.hpp"
#include "bindings/discretizers/module_functions.hpp"

// The module holds exactly these four classes, in this order, and private functions.
PYBIND11_MODULE(Discretizers, m) {
  bindClass<UnivariateClassificationDiscretizerPy>(m, "UnivariateClassificationDiscretizer");
  bindClass<UnivariateRegressionDiscretizerPy>(m, "UnivariateRegressionDiscretizer");
  bindClass<CategoricalClassificationDiscretizerPy>(m, "CategoricalClassificationDiscretizer");
  bindClass<CategoricalRegressionDiscretizerPy>(m, "CategoricalRegressionDiscretizer");
  bindModuleFunctions(m);
}
