/*
 * Converts trees to plain records and back, and fills such a record from the arrays of a binary
 * tree. Saving goes node by node through recordOf, which reduces a routing to its thresholds.
 * Restoring applies the settings first, rebuilds the nodes with nodeFrom, checks the structure,
 * and then copies and checks the outputs. An import writes only into the record, so shared
 * children, cycles and unreachable nodes come to light when restoreTree runs checkStructure. The
 * two tree kinds share recordCommon and restoreCommon, whose boolean result tells the caller
 * whether there are outputs to handle.
 */
#include "trees/tree_records.hpp"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/common/statistics_budget.hpp"
#include "core/univariate/univariate_thresholds.hpp"
#include "trees/threshold_routing.hpp"
#include "trees/tree_structure.hpp"

namespace qft {

NodeRecord recordOf(const TreeNode& node, std::uint64_t index) {
  NodeRecord record;
  record.isLeaf = node.isLeaf;
  record.numPartitions = node.numPartitions;
  record.routingFeatures = node.routingFeatures;
  record.binToPartition = node.binToPartition;
  // Without a routing the thresholds stay empty, which nodeFrom takes as the sign to build none.
  if (!node.innerDiscretizer) return record;
  const std::string where = "node " + std::to_string(index) + ": ";
  const InnerDiscretizerBase<double>& routing = *node.innerDiscretizer;
  // The routing may come from another extension module's copy of the core; the cast finds
  // its thresholds through the shared interface either way.
  if (const auto* univariate = dynamic_cast<const UnivariateThresholds*>(&routing)) {
    if (!routing.trained) throw std::invalid_argument(where + "cannot save an untrained routing");
    record.thresholds = univariate->thresholds();
    // The rebuilt routing knows only its thresholds, so the bin count must follow from them:
    // thresholds (2.5, +infinity) need three leafStats entries, the third for the extra bin.
    if (routing.leafStats.size() != record.thresholds.size() + 1) {
      throw std::invalid_argument(where + "routing bins do not match its thresholds");
    }
    return record;
  }
  // A routing that sends every bin to one partition is rebuilt as a single-bin routing.
  const std::vector<std::uint64_t>& map = node.binToPartition;
  // An empty map starts as not constant, so it ends in the exception below and map.front() is not
  // read from an empty vector.
  bool constant = !map.empty();
  for (std::uint64_t p : map) constant = constant && p == map.front();
  if (!constant) {
    throw std::invalid_argument(where + "cannot save a routing that has no thresholds");
  }
  // A single +infinity threshold leaves one finite bin and the extra bin. A constant map {1, 1, 1,
  // 1} is therefore saved as {1, 1}, one entry for each of the two.
  record.thresholds = {HUGE_VAL};
  record.binToPartition = {map.front(), map.front()};
  return record;
}

TreeNode nodeFrom(const NodeRecord& record) {
  TreeNode node;
  node.isLeaf = record.isLeaf;
  node.numPartitions = record.numPartitions;
  node.routingFeatures = record.routingFeatures;
  node.binToPartition = record.binToPartition;
  if (!record.thresholds.empty()) {
    // Must come before routingFeatures[0] is read below.
    if (record.routingFeatures.empty()) {
      throw std::invalid_argument("a node with a routing needs a routing feature");
    }
    node.innerDiscretizer =
        std::make_shared<ThresholdRouting>(record.thresholds, record.routingFeatures[0]);
  }
  return node;
}

namespace {

// The part both kinds share; true when the outputs are to be recorded.
template <typename Tree>
bool recordCommon(const Tree& tree, TreeRecord& record) {
  record.criterion = tree.criterion;
  record.settings = settingsOf(tree);
  // Kept beside the settings because settings.maxDepth is the limit of the whole tree, while this
  // one limits each node's routing.
  record.routingMaxDepth = tree.fitSettings.maxDepth;
  record.fitted = tree.fitted;
  record.numFeatures = tree.numFeatures;
  // An unfitted tree leaves the structure fields at their defaults.
  if (!tree.fitted) return false;
  record.rootIndex = tree.rootIndex;
  for (std::uint64_t n = 0; n < tree.nodes.size(); ++n) {
    record.nodes.push_back(recordOf(tree.nodes[n], n));
  }
  record.children = tree.children;
  return true;
}

// The settings, and when fitted the structure; true when the outputs are to be restored.
template <typename Tree>
bool restoreCommon(Tree& tree, const TreeRecord& record) {
  tree.criterion = record.criterion;
  // checkFitSettings runs first in here, so bad settings fail before a node is built.
  applySettings(tree, record.settings, record.routingMaxDepth);
  tree.fitted = record.fitted;
  tree.numFeatures = record.numFeatures;
  if (!record.fitted) return false;
  tree.rootIndex = record.rootIndex;
  // The nodes are appended, so old ones left in place would shift the indices that rootIndex and
  // children refer to.
  tree.nodes.clear();
  for (const NodeRecord& node : record.nodes) tree.nodes.push_back(nodeFrom(node));
  tree.children = record.children;
  // Needs the rebuilt routings, since it compares each map's length with the thresholds of its
  // routing.
  checkStructure(tree, tree.numFeatures);
  return true;
}

}  // namespace

ClassificationTreeRecord recordOf(const bindings::ClassificationQuenfordTreePy& tree) {
  ClassificationTreeRecord record;
  if (recordCommon(tree, record)) {
    record.numClasses = tree.numClasses;
    record.classWeights = tree.nodeClassWeights;
  }
  return record;
}

RegressionTreeRecord recordOf(const bindings::RegressionQuenfordTreePy& tree) {
  RegressionTreeRecord record;
  if (recordCommon(tree, record)) {
    record.statistics = tree.nodeStatistics;
    record.sampleCounts = tree.nodeSampleCounts;
    record.values = tree.nodeValues;
  }
  return record;
}

void restoreTree(bindings::ClassificationQuenfordTreePy& tree,
                 const ClassificationTreeRecord& record) {
  if (!restoreCommon(tree, record)) return;
  tree.numClasses = record.numClasses;
  // The class-weight vectors a refinement of this tree would hold.
  StatisticsBudget budget;
  // Needs the node count, hence after restoreCommon, and comes before the weights are copied.
  budget.require(tree.numClasses, tree.nodes.size());
  tree.nodeClassWeights = record.classWeights;
  checkOutputs(tree);
}

void restoreTree(bindings::RegressionQuenfordTreePy& tree, const RegressionTreeRecord& record) {
  if (!restoreCommon(tree, record)) return;
  tree.nodeStatistics = record.statistics;
  tree.nodeSampleCounts = record.sampleCounts;
  tree.nodeValues = record.values;
  // Relies on the criterion set by restoreCommon, which decides how many statistics a node must
  // have.
  checkOutputs(tree);
}

void importBinaryStructure(TreeRecord& record, const std::vector<std::int64_t>& childrenLeft,
                           const std::vector<std::int64_t>& childrenRight,
                           const std::vector<std::int64_t>& feature,
                           const std::vector<double>& threshold,
                           const std::vector<std::uint8_t>& missingGoesLeft) {
  const std::size_t count = childrenLeft.size();
  if (count == 0 || childrenRight.size() != count || feature.size() != count ||
      threshold.size() != count || (!missingGoesLeft.empty() && missingGoesLeft.size() != count)) {
    throw std::invalid_argument("tree arrays must be non-empty and of equal length");
  }
  std::vector<NodeRecord> nodes(count);
  std::vector<std::vector<std::uint64_t>> children(count);
  for (std::size_t n = 0; n < count; ++n) {
    const std::int64_t left = childrenLeft[n];
    const std::int64_t right = childrenRight[n];
    // Only a pair of -1 marks a leaf. A node with a single -1 goes on and fails the range check.
    if (left == -1 && right == -1) continue;
    const std::string where = "node " + std::to_string(n) + ": ";
    const auto inRange = [count](std::int64_t c) {
      return c >= 0 && static_cast<std::uint64_t>(c) < count;
    };
    if (!inRange(left) || !inRange(right)) {
      throw std::invalid_argument(where + "child index out of range");
    }
    // The caller must set record.numFeatures beforehand; at its default of 0 every split is
    // refused.
    if (feature[n] < 0 || static_cast<std::uint64_t>(feature[n]) >= record.numFeatures) {
      throw std::invalid_argument(where + "split feature out of range");
    }
    const double t = threshold[n];
    if (std::isnan(t) || t == -HUGE_VAL) {
      throw std::invalid_argument(where + "threshold must be a number below +infinity");
    }
    // The partition for the extra bin: 0 is the left child, 1 the right.
    const std::uint64_t missing = missingGoesLeft.empty() || missingGoesLeft[n] != 0 ? 0 : 1;
    NodeRecord& node = nodes[n];
    node.isLeaf = false;
    node.numPartitions = 2;
    node.routingFeatures = {static_cast<std::uint64_t>(feature[n])};
    if (t == HUGE_VAL) {
      // A split of the missing values from the rest: every finite value goes left.
      node.binToPartition = {0, missing};
      node.thresholds = {t};
    } else {
      // With t = 2.5, the value 2.5 falls in bin 0 and goes left, 3.0 falls in bin 1 and goes
      // right, and NaN falls in bin 2 and follows missing.
      node.binToPartition = {0, 1, missing};
      node.thresholds = {t, HUGE_VAL};
    }
    children[n] = {static_cast<std::uint64_t>(left), static_cast<std::uint64_t>(right)};
  }
  // The record is written only after the loop has accepted all nodes, so a failure leaves it as it
  // was.
  record.nodes = std::move(nodes);
  record.children = std::move(children);
  record.rootIndex = 0;
}

}  // namespace qft
