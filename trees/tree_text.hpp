#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "trees/quenford_tree.hpp"

namespace qft {

// A text rendering in the style of scikit-learn's export_text: one line per partition of each
// internal node ("|--- feature_3 <= 0.50"), indented by depth, and one per leaf ("class: 1",
// "value: 12.50"). featureNames, when not empty, has one name per feature; numbers get
// `decimals` digits after the point. Only the tree predictions walk is rendered.
std::string renderTree(const bindings::ClassificationQuenfordTreePy& tree,
                       const std::vector<std::string>& featureNames, int decimals);
std::string renderTree(const bindings::RegressionQuenfordTreePy& tree,
                       const std::vector<std::string>& featureNames, int decimals);

// The text of the rendering's line for partition p of internal node `node`, routing on
// `name` (the names of its routing features joined by ", ").
std::string partitionCondition(const TreeNode& node, std::uint64_t p, const std::string& name,
                               int decimals);

// The values a node's univariate routing sends to one partition: finite values v with
// lower < v <= upper for one of the intervals (in increasing order), and the non-finite values
// when nonFinite is set.
struct Branch {
  std::vector<std::pair<double, double>> intervals;
  bool nonFinite = false;
};

// One branch per partition (numPartitions of them), from the routing's thresholds and the bin
// map; empty when the node's routing does not route by thresholds.
std::vector<Branch> branchesOf(const TreeNode& node, std::uint64_t numPartitions);

}  // namespace qft
