#pragma once

#include <cstdint>
#include <vector>

#include "trees/quenford_tree.hpp"

namespace qft {

// Accepting a tree from outside (an import or a pickle) requires, else std::invalid_argument:
// children has one list per node; every node is reached from rootIndex along exactly one
// path through the children lists (no cycle, no shared child, no unreachable node); an
// internal node has a routing, routing features below numFeatures, numPartitions equal to its
// child count, and binToPartition entries below that count.
void checkStructure(const bindings::QuenfordTreePy& tree, std::uint64_t numFeatures);
// One class-weight vector of numClasses finite entries per node.
void checkOutputs(const bindings::ClassificationQuenfordTreePy& tree);
// One value, statistics vector and sample count per node; finite values.
void checkOutputs(const bindings::RegressionQuenfordTreePy& tree);

// Walks samples to leaves: internal node n sends a sample to
// children[n][binToPartition[routing.binForFeatureValues(row[routingFeatures...])]].
// Anything that would leave the node arrays or loop fails with std::runtime_error; errors of
// the routing itself pass through. A router reads the tree it was made from: build it for
// one pass over the samples and do not change the tree meanwhile.
class TreeRouter {
 public:
  // numColumns: the row length of the samples this router will walk.
  TreeRouter(const bindings::QuenfordTreePy& tree, std::uint64_t numColumns);
  std::uint64_t leafFor(const float* row);

  // Whether every node a walk can reach from the root routes by the threshold rule into the
  // node arrays, along one path per node: then no walk can fail, and leavesFor applies.
  bool flat() const { return flat_; }
  // The leaves of numRows rows (row-major, numColumns wide), only when flat(): the walks of
  // leafFor over the flattened nodes, without its checks.
  void leavesFor(const float* rows, std::uint64_t numRows, std::uint64_t* leaves) const;

 private:
  // A node of the flattened tree: a leaf has no bins; an internal node sends a value to
  // binChild[firstBin + thresholdBin(...)].
  struct FlatNode {
    std::uint64_t feature = 0;
    const double* thresholds = nullptr;
    std::uint64_t numThresholds = 0;
    std::uint64_t extraBin = 0;
    std::uint64_t firstBin = 0;
    bool isLeaf = true;
    bool binary = false;  // two thresholds, the second +infinity
  };
  void flatten();
  std::uint64_t flatStep(std::uint64_t n, const float* row) const;

  // The node's members, read once per pass.
  struct Step {
    bool isLeaf = true;
    // Set when the routing is one whose binForFeatureValues is known to be the threshold
    // rule and every index that rule can produce has been checked against the node arrays:
    // the walk then applies the rule inline, without the virtual call or per-sample checks.
    bool inlineThresholds = false;
    std::uint64_t feature = 0;
    const double* thresholds = nullptr;
    std::uint64_t numThresholds = 0;
    std::uint64_t extraBin = 0;
    const std::uint64_t* binToPartition = nullptr;
    std::uint64_t numBins = 0;
    const std::uint64_t* children = nullptr;
    std::uint64_t numChildren = 0;
    const TreeNode* node = nullptr;
  };
  std::uint64_t checkedChild(const Step& step, std::uint64_t n, const float* row);

  std::vector<Step> steps_;
  std::vector<FlatNode> flatNodes_;
  std::vector<std::uint64_t> binChild_;
  bool flat_ = false;
  std::uint64_t flatDepth_ = 0;
  // Trees up to this deep are walked in lockstep (see leavesFor).
  static constexpr std::uint64_t kLockstepDepth = 24;
  std::uint64_t root_;
  std::uint64_t numColumns_;
  std::vector<float> values_;
};

// The tree predictions actually walk: from the root through the children of internal nodes.
std::uint64_t countLeaves(const bindings::QuenfordTreePy& tree);
std::uint64_t treeDepth(const bindings::QuenfordTreePy& tree);

// Class of largest weight, the first of equals.
std::uint64_t predictedClass(const std::vector<double>& classWeights);

}  // namespace qft
