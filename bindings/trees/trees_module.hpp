#pragma once

#include <pybind11/pybind11.h>

#include "trees/tree_records.hpp"

namespace py = pybind11;

void bindClassificationTree(py::module_& m);
void bindRegressionTree(py::module_& m);

// Copies the structure, numFeatures and limits of a fitted scikit-learn tree estimator into
// `record` and marks it fitted; the caller adds the criterion and the outputs.
void importSklearnCommon(qft::TreeRecord& record, const py::object& estimator);

bool sklearnVersionAtLeast(int major, int minor);
