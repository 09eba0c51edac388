#pragma once

#include <cstdint>

#include "trees/quenford_tree.hpp"

namespace qft {

// Predictions of a fitted tree for numRows rows of a row-major matrix with numFeatures
// columns, written to out. Every row walks from the root as TreeRouter walks it (its errors
// pass through); the leaf's output is read with a range check (std::out_of_range).

// The leaf index of every row.
void applyRows(const bindings::QuenfordTreePy& tree, std::uint64_t numFeatures, const float* rows,
               std::uint64_t numRows, std::uint64_t* out);
// The leaf's predictedClass.
void predictClasses(const bindings::ClassificationQuenfordTreePy& tree, const float* rows,
                    std::uint64_t numRows, std::uint64_t* out);
// numRows x numClasses, row-major: the leaf's class weights over their sum, uniform for a leaf
// whose weights do not sum to a positive number.
void predictProbabilities(const bindings::ClassificationQuenfordTreePy& tree, const float* rows,
                          std::uint64_t numRows, double* out);
// The leaf's value.
void predictValues(const bindings::RegressionQuenfordTreePy& tree, const float* rows,
                   std::uint64_t numRows, double* out);

}  // namespace qft
