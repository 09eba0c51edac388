#include "trees/tree_structure.hpp"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace qft {

namespace {

std::string nodeName(std::uint64_t n) { return "node " + std::to_string(n); }

void fail(const std::string& message) { throw std::invalid_argument("invalid tree: " + message); }

// Visits the nodes predictions can reach, calling visit(node, depth).
template <typename Visit>
void walk(const bindings::QuenfordTreePy& tree, Visit&& visit) {
  if (tree.nodes.empty()) return;
  std::vector<char> seen(tree.nodes.size(), 0);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> stack{{tree.rootIndex, 0}};
  while (!stack.empty()) {
    const auto [n, depth] = stack.back();
    stack.pop_back();
    if (n >= tree.nodes.size() || seen[n]) {
      throw std::runtime_error("tree structure is corrupt at " + nodeName(n));
    }
    seen[n] = 1;
    visit(n, depth);
    if (tree.nodes[n].isLeaf) continue;
    if (n >= tree.children.size()) throw std::runtime_error("tree has no child list for " + nodeName(n));
    for (std::uint64_t c : tree.children[n]) stack.emplace_back(c, depth + 1);
  }
}

}  // namespace

void checkStructure(const bindings::QuenfordTreePy& tree, std::uint64_t numFeatures) {
  const std::uint64_t count = tree.nodes.size();
  if (count == 0) fail("it has no nodes");
  if (tree.children.size() != count) fail("children must have one list per node");
  if (tree.rootIndex >= count) fail("rootIndex is out of range");
  std::vector<char> reached(count, 0);
  std::vector<std::uint64_t> stack{tree.rootIndex};
  reached[tree.rootIndex] = 1;
  std::uint64_t reachedCount = 1;
  while (!stack.empty()) {
    const std::uint64_t n = stack.back();
    stack.pop_back();
    for (std::uint64_t c : tree.children[n]) {
      if (c >= count) fail(nodeName(n) + " has a child index out of range");
      if (reached[c]) fail(nodeName(c) + " is reached along more than one path");
      reached[c] = 1;
      ++reachedCount;
      stack.push_back(c);
    }
  }
  if (reachedCount != count) fail("some nodes are not reached from the root");
  for (std::uint64_t n = 0; n < count; ++n) {
    const TreeNode& node = tree.nodes[n];
    if (node.isLeaf) continue;
    const std::uint64_t numChildren = tree.children[n].size();
    if (numChildren == 0) fail("internal " + nodeName(n) + " has no children");
    if (node.numPartitions != numChildren) {
      fail(nodeName(n) + " has numPartitions different from its child count");
    }
    if (!node.innerDiscretizer) fail("internal " + nodeName(n) + " has no routing");
    if (node.routingFeatures.empty()) fail("internal " + nodeName(n) + " has no routing features");
    for (std::uint64_t f : node.routingFeatures) {
      if (f >= numFeatures) fail(nodeName(n) + " routes on a feature out of range");
    }
    if (node.binToPartition.empty()) fail("internal " + nodeName(n) + " has no binToPartition");
    for (std::uint64_t p : node.binToPartition) {
      if (p >= numChildren) fail(nodeName(n) + " maps a bin to a partition out of range");
    }
  }
}

void checkOutputs(const bindings::ClassificationQuenfordTreePy& tree) {
  if (tree.numClasses == 0) fail("numClasses must be at least 1");
  if (tree.nodeClassWeights.size() != tree.nodes.size()) {
    fail("nodeClassWeights must have one entry per node");
  }
  for (std::uint64_t n = 0; n < tree.nodes.size(); ++n) {
    const std::vector<double>& w = tree.nodeClassWeights[n];
    if (w.size() != tree.numClasses) fail(nodeName(n) + " must have numClasses class weights");
    for (double v : w) {
      if (!std::isfinite(v)) fail(nodeName(n) + " has a non-finite class weight");
    }
  }
}

void checkOutputs(const bindings::RegressionQuenfordTreePy& tree) {
  const std::uint64_t count = tree.nodes.size();
  if (tree.nodeValues.size() != count || tree.nodeStatistics.size() != count ||
      tree.nodeSampleCounts.size() != count) {
    fail("nodeValues, nodeStatistics and nodeSampleCounts must have one entry per node");
  }
  for (std::uint64_t n = 0; n < count; ++n) {
    if (!std::isfinite(tree.nodeValues[n])) fail(nodeName(n) + " has a non-finite value");
  }
}

std::uint64_t leafFor(const bindings::QuenfordTreePy& tree, const float* row,
                      std::uint64_t numColumns, std::vector<float>& values) {
  const std::uint64_t count = tree.nodes.size();
  std::uint64_t n = tree.rootIndex;
  // A path longer than the node count can only be a loop.
  for (std::uint64_t steps = 0; steps <= count; ++steps) {
    if (n >= count) throw std::runtime_error("tree routes to a node index out of range");
    const TreeNode& node = tree.nodes[n];
    if (node.isLeaf) return n;
    if (!node.innerDiscretizer) throw std::runtime_error(nodeName(n) + ": innerDiscretizer is not set");
    if (node.routingFeatures.empty()) throw std::runtime_error(nodeName(n) + ": routingFeatures is empty");
    values.clear();
    for (std::uint64_t f : node.routingFeatures) {
      if (f >= numColumns) throw std::runtime_error(nodeName(n) + ": routing feature out of range for X");
      values.push_back(row[f]);
    }
    const std::uint64_t bin = node.innerDiscretizer->binForFeatureValues(values);
    if (bin >= node.binToPartition.size()) throw std::runtime_error(nodeName(n) + ": bin out of range");
    const std::uint64_t p = node.binToPartition[bin];
    if (n >= tree.children.size() || p >= tree.children[n].size()) {
      throw std::runtime_error(nodeName(n) + ": routed partition out of range");
    }
    n = tree.children[n][p];
  }
  throw std::runtime_error("tree routing does not reach a leaf");
}

std::uint64_t countLeaves(const bindings::QuenfordTreePy& tree) {
  std::uint64_t leaves = 0;
  walk(tree, [&](std::uint64_t n, std::uint64_t) { leaves += tree.nodes[n].isLeaf; });
  return leaves;
}

std::uint64_t treeDepth(const bindings::QuenfordTreePy& tree) {
  std::uint64_t depth = 0;
  walk(tree, [&](std::uint64_t, std::uint64_t d) { depth = d > depth ? d : depth; });
  return depth;
}

std::uint64_t predictedClass(const std::vector<double>& classWeights) {
  std::uint64_t best = 0;
  for (std::uint64_t k = 1; k < classWeights.size(); ++k) {
    if (classWeights[k] > classWeights[best]) best = k;
  }
  return best;
}

}  // namespace qft
