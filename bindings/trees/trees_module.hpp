/*
 * Declares one binding function per tree kind, each taking the extension module by reference.
 */
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

void bindClassificationTree(py::module_& m);
void bindRegressionTree(py::module_& m);
