#pragma once

#include <cstdint>
#include <vector>

#include "trees/quenford_tree.hpp"

namespace qft {

// A node as plain data: what a pickle keeps of it and what an import builds it from. The
// routing is kept as its thresholds only and comes back as a ThresholdRouting on the first
// routing feature, which sends every value to the same bin as before.
struct NodeRecord {
  bool isLeaf = true;
  std::uint64_t numPartitions = 0;
  std::vector<std::uint64_t> routingFeatures;
  std::vector<std::uint64_t> binToPartition;
  std::vector<double> thresholds;  // empty: the node has no routing
};

// The routing of `node` (number `index`, for messages) must be a trained univariate one
// (read through UnivariateThresholds, whichever module created it) or a constant one (every
// bin to the same partition); anything else cannot be rebuilt and fails with
// std::invalid_argument.
NodeRecord recordOf(const TreeNode& node, std::uint64_t index);
TreeNode nodeFrom(const NodeRecord& record);

// Structure of a fitted scikit-learn tree (arrays of its tree_, one entry per node; leaves
// have -1 children). Split nodes send values <= threshold to the left child, non-finite
// values to the left child where missingGoesLeft is non-zero (all left when it is empty). A
// threshold of +infinity (scikit-learn's split of missing values from the others) becomes a
// routing with one finite bin.
void importBinaryStructure(bindings::QuenfordTreePy& tree, std::uint64_t numFeatures,
                           const std::vector<std::int64_t>& childrenLeft,
                           const std::vector<std::int64_t>& childrenRight,
                           const std::vector<std::int64_t>& feature,
                           const std::vector<double>& threshold,
                           const std::vector<std::uint8_t>& missingGoesLeft);

}  // namespace qft
