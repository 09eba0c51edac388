#pragma once

#include <pybind11/pybind11.h>

#include "trees/tree_records.hpp"

namespace py = pybind11;

// The split arrays of a binary tree in scikit-learn's layout (arguments of _from_arrays, named
// as scikit-learn names them; missingGoToLeft may be None) into the record's structure, as
// qft::importBinaryStructure reads them. The record's numFeatures must be set.
void readBinaryArrays(qft::TreeRecord& record, const py::object& childrenLeft,
                      const py::object& childrenRight, const py::object& feature,
                      const py::object& threshold, const py::object& missingGoToLeft);

// from_sklearn of a tree class `cls`: `reader`, a function of the pure-Python module
// _quenford_sklearn installed beside this module, reads the fitted estimator (and refuses
// what cannot be imported); cls._from_arrays builds the tree from what it read.
py::object importFromSklearn(const py::object& cls, const char* reader,
                             const py::object& estimator);
