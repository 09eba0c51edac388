/*
 * Turns scikit-learn's parallel node arrays into a tree record, and calls the Python function that
 * extracts those arrays from an estimator.
 */
#include "bindings/trees/sklearn_import.hpp"

#include <cstdint>
#include <vector>

#include "bindings/trees/arrays.hpp"

void readBinaryTree(qft::TreeRecord& record, std::uint64_t numFeatures,
                    const py::object& childrenLeft, const py::object& childrenRight,
                    const py::object& feature, const py::object& threshold,
                    const py::object& missingGoToLeft, std::uint64_t minLeafSize,
                    std::uint64_t maxDepth, std::uint64_t maxLeafNodes) {
  // Positional, in the order maxDepth, minLeafSize, minGainSplit, maxLeafNodes, maxBranches: a
  // depth limit of 3 with leaves of at least 1 gives {3, 1, 0.0, 0, 2} when maxLeafNodes is 0.
  // Most are integers, so a swap would still compile.
  record.settings = {maxDepth, minLeafSize, 0.0, maxLeafNodes, 2};
  record.fitted = true;
  record.numFeatures = numFeatures;
  const std::vector<std::int64_t> left =
      vectorArgument<std::int64_t>(childrenLeft, "children_left");
  const std::vector<std::int64_t> right =
      vectorArgument<std::int64_t>(childrenRight, "children_right");
  const std::vector<std::int64_t> features = vectorArgument<std::int64_t>(feature, "feature");
  const std::vector<double> thresholds = vectorArgument<double>(threshold, "threshold");
  // None becomes an empty vector, which is how importBinaryStructure sees that no directions were
  // given.
  const std::vector<std::uint8_t> missing =
      missingGoToLeft.is_none()
          ? std::vector<std::uint8_t>()
          : vectorArgument<std::uint8_t>(missingGoToLeft, "missing_go_to_left");
  qft::importBinaryStructure(record, left, right, features, thresholds, missing);
}

py::dict readSklearnTree(const char* reader, const py::object& estimator) {
  return py::module_::import("_quenford_sklearn").attr(reader)(estimator);
}
