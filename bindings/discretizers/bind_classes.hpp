#pragma once

#include <pybind11/pybind11.h>

// Each class of the module is bound by its own function, called in the module's class order.
void bindUnivariateClassificationDiscretizer(pybind11::module_& m);
void bindUnivariateRegressionDiscretizer(pybind11::module_& m);
void bindCategoricalClassificationDiscretizer(pybind11::module_& m);
void bindCategoricalRegressionDiscretizer(pybind11::module_& m);
