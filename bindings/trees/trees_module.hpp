#pragma once

#include <cstdint>

#include <pybind11/pybind11.h>

#include "trees/quenford_tree.hpp"

namespace py = pybind11;

void bindClassificationTree(py::module_& m);
void bindRegressionTree(py::module_& m);

struct SklearnLimits {
  std::uint64_t numFeatures;
  std::uint64_t maxDepth;      // 0: unlimited
  std::uint64_t maxLeafNodes;  // 0: unlimited
};

// Copies the structure and node limits of a fitted scikit-learn tree estimator into `tree`
// and checks the structure; returns the tree-wide limits, the caller adds the outputs.
SklearnLimits importSklearnCommon(qft::bindings::QuenfordTreePy& tree, const py::object& estimator);

template <typename Tree>
void importSklearnInto(Tree& tree, const py::object& estimator) {
  const SklearnLimits limits = importSklearnCommon(tree, estimator);
  tree.numFeatures = limits.numFeatures;
  tree.maxDepth = limits.maxDepth;
  tree.maxLeafNodes = limits.maxLeafNodes;
}
bool sklearnVersionAtLeast(int major, int minor);
