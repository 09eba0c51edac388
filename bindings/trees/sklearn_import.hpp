#pragma once

#include <cstdint>

#include <pybind11/pybind11.h>

#include "trees/tree_records.hpp"

namespace py = pybind11;

// A fitted binary tree in scikit-learn's layout, as _from_arrays takes it (the arrays named as
// scikit-learn names them; missingGoToLeft may be None), into the record: numFeatures, the
// limits (binary routings: maxBranches 2, no minimum gain) and the structure, as
// qft::importBinaryStructure reads it. The caller adds the criterion and the outputs.
void readBinaryTree(qft::TreeRecord& record, std::uint64_t numFeatures,
                    const py::object& childrenLeft, const py::object& childrenRight,
                    const py::object& feature, const py::object& threshold,
                    const py::object& missingGoToLeft, std::uint64_t minLeafSize,
                    std::uint64_t maxDepth, std::uint64_t maxLeafNodes);

// What from_sklearn reads of a fitted estimator: the dict of _from_arrays arguments that
// `reader`, a function of the pure-Python module _quenford_sklearn installed beside this module,
// returns (it refuses what cannot be imported, with the messages of from_sklearn).
py::dict readSklearnTree(const char* reader, const py::object& estimator);
