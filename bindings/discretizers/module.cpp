#include <pybind11/pybind11.h>

#include "bindings/discretizers/bind_classes.hpp"

PYBIND11_MODULE(Discretizers, m) {
  bindUnivariateClassificationDiscretizer(m);
  bindUnivariateRegressionDiscretizer(m);
  bindCategoricalClassificationDiscretizer(m);
  bindCategoricalRegressionDiscretizer(m);
}
