#pragma once

#include <cstdint>
#include <vector>

#include "trees/quenford_tree.hpp"
#include "trees/tree_settings.hpp"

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

// A whole tree as plain data: what a pickle keeps of it, and what a tree from outside (a
// pickle, an import) is checked and built from. rootIndex, nodes, children and the outputs
// count only when fitted.
struct TreeRecord {
  SplitCriterion criterion = SplitCriterion::Gini;  // one of the tree kind's
  TreeSettings settings;
  std::uint64_t routingMaxDepth = 0;  // fitSettings.maxDepth
  bool fitted = false;
  std::uint64_t numFeatures = 0;
  std::uint64_t rootIndex = 0;
  std::vector<NodeRecord> nodes;
  std::vector<std::vector<std::uint64_t>> children;
};

struct ClassificationTreeRecord : TreeRecord {
  std::uint64_t numClasses = 0;
  std::vector<std::vector<double>> classWeights;  // per node
};

struct RegressionTreeRecord : TreeRecord {
  RegressionTreeRecord() { criterion = SplitCriterion::SquaredError; }
  // Per node.
  std::vector<std::vector<float>> statistics;
  std::vector<std::uint64_t> sampleCounts;
  std::vector<double> values;
};

// Fails as recordOf(node, index) does for a routing it cannot keep.
ClassificationTreeRecord recordOf(const bindings::ClassificationQuenfordTreePy& tree);
RegressionTreeRecord recordOf(const bindings::RegressionQuenfordTreePy& tree);

// Gives the record's criterion, settings and, when fitted, structure and outputs to the tree,
// checking them on the way (std::invalid_argument): the settings (checkFitSettings), every
// node (nodeFrom), the structure (checkStructure), for classification numClasses against the
// statistics memory (StatisticsMemoryError), the outputs (checkOutputs). A failure leaves the
// tree half written: restore into a new tree.
void restoreTree(bindings::ClassificationQuenfordTreePy& tree,
                 const ClassificationTreeRecord& record);
void restoreTree(bindings::RegressionQuenfordTreePy& tree, const RegressionTreeRecord& record);

// Structure of a binary tree in scikit-learn's layout (arrays of its tree_, one entry per node;
// leaves have -1 children) into record.nodes, children and rootIndex (0). Split nodes send
// values <= threshold to the left child, non-finite values to the left child where
// missingGoesLeft is non-zero (all left when it is empty), and must split on a feature below
// record.numFeatures. A threshold of +infinity (scikit-learn's split of missing values from the
// others) becomes a routing with one finite bin.
void importBinaryStructure(TreeRecord& record, const std::vector<std::int64_t>& childrenLeft,
                           const std::vector<std::int64_t>& childrenRight,
                           const std::vector<std::int64_t>& feature,
                           const std::vector<double>& threshold,
                           const std::vector<std::uint8_t>& missingGoesLeft);

}  // namespace qft
