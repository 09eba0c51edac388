#include "tao/routing.hpp"

#include <algorithm>
#include <deque>
#include <stdexcept>

namespace {

// gatherRoutingFeatureValues into a caller's buffer, so routing many samples allocates once.
void gatherInto(const qft::TreeNode& node, const arma::Mat<float>& X, std::uint64_t sample,
                std::vector<float>& values) {
  if (node.routingFeatures.empty()) throw std::runtime_error("routingFeatures is empty");
  if (sample >= X.n_cols) {
    throw std::invalid_argument("gatherRoutingFeatureValues: sample column out of range for X");
  }
  values.clear();
  values.reserve(node.routingFeatures.size());
  for (const std::uint64_t f : node.routingFeatures) {
    if (f >= X.n_rows) {
      throw std::invalid_argument(
          "gatherRoutingFeatureValues: routing feature index out of range for X");
    }
    values.push_back(X.at(f, sample));
  }
}

}  // namespace

std::vector<float> gatherRoutingFeatureValues(const qft::TreeNode& node, const arma::Mat<float>& X,
                                              std::uint64_t sample) {
  std::vector<float> values;
  gatherInto(node, X, sample, values);
  return values;
}

std::uint64_t routePartition(const qft::TreeNode& node, const std::vector<float>& featureValues) {
  if (!node.innerDiscretizer) throw std::runtime_error("innerDiscretizer is not set");
  if (node.binToPartition.empty()) throw std::runtime_error("binToPartition is empty");
  const std::uint64_t bin = node.innerDiscretizer->binForFeatureValues(featureValues);
  if (bin >= node.binToPartition.size()) throw std::runtime_error("bin out of range");
  return node.binToPartition[bin];
}

namespace tao {

std::uint64_t sampleListBytes(const NodeSampleLists& lists) {
  std::uint64_t bytes = mulBytes(lists.size(), sizeof(std::vector<std::uint64_t>));
  for (const std::vector<std::uint64_t>& list : lists) {
    bytes = addBytes(bytes, mulBytes(list.capacity(), sizeof(std::uint64_t)));
  }
  return bytes;
}

std::uint64_t walkToLeaf(TaoAdapter& adapter, std::uint64_t startNode, std::uint64_t sample) {
  const std::vector<qft::TreeNode>& nodes = adapter.nodes();
  const std::vector<std::vector<std::uint64_t>>& children = adapter.children();
  const arma::Mat<float>& X = adapter.X();
  if (startNode >= nodes.size()) {
    throw std::runtime_error("tao::walkToLeaf: node index out of range for nodes");
  }
  std::uint64_t n = startNode;
  std::vector<float> values;
  // Along one path no node repeats, so a walk longer than the node count is a cycle.
  for (std::uint64_t steps = 0;; ++steps) {
    if (nodes[n].isLeaf) return n;
    if (steps >= nodes.size()) {
      throw std::runtime_error("tao::walkToLeaf: the walk revisits a node (the tree has a cycle)");
    }
    gatherInto(nodes[n], X, sample, values);
    const std::uint64_t p = routePartition(nodes[n], values);
    if (n >= children.size() || p >= children[n].size()) {
      throw std::runtime_error("tao::walkToLeaf: routed partition out of range");
    }
    n = children[n][p];
    if (n >= nodes.size()) {
      throw std::runtime_error("tao::walkToLeaf: node index out of range for nodes");
    }
  }
}

namespace {

// Splits the list of `start` down its subtree, breadth-first, appending to the (empty) lists
// below it. `queued` marks the nodes already taken: a node reached twice is an error. With a
// memory account, the entries about to be added (and the partitions of the node's samples,
// held while they are handed out) are counted on top of `built` before they are allocated.
void splitDown(const std::vector<qft::TreeNode>& nodes,
               const std::vector<std::vector<std::uint64_t>>& children, std::uint64_t start,
               const arma::Mat<float>& X, NodeSampleLists& lists, std::vector<bool>& queued,
               tao::RefinementMemory* memory, std::uint64_t built) {
  // A node queued twice would be split twice (duplicated, unordered samples) and a cycle
  // would queue forever; either breaks the tree's one-path invariant.
  queued[start] = true;
  std::deque<std::uint64_t> queue{start};
  std::vector<float> values;
  std::vector<std::uint64_t> partitions;
  std::vector<std::uint64_t> counts;
  while (!queue.empty()) {
    const std::uint64_t n = queue.front();
    queue.pop_front();
    if (nodes[n].isLeaf) continue;
    if (n >= children.size()) {
      throw std::runtime_error("tao::computeNodeSamples: internal node has no child list");
    }
    const std::vector<std::uint64_t>& kids = children[n];
    for (const std::uint64_t c : kids) {
      if (c >= nodes.size()) {
        throw std::runtime_error("tao::computeNodeSamples: child index out of range for nodes");
      }
      if (queued[c]) {
        throw std::runtime_error(
            "tao::computeNodeSamples: a node is reached twice from the root (a cycle or a "
            "shared subtree)");
      }
      queued[c] = true;
    }
    const std::vector<std::uint64_t>& samples = lists[n];
    const std::uint64_t entryBytes = tao::mulBytes(samples.size(), sizeof(std::uint64_t));
    if (memory) memory->require(tao::addBytes(built, tao::addBytes(entryBytes, entryBytes)),
                                "the node sample lists");
    built = tao::addBytes(built, entryBytes);
    partitions.resize(samples.size());
    counts.assign(kids.size(), 0);
    for (std::size_t k = 0; k < samples.size(); ++k) {
      gatherInto(nodes[n], X, samples[k], values);
      const std::uint64_t p = routePartition(nodes[n], values);
      if (p >= kids.size()) {
        throw std::runtime_error("tao::computeNodeSamples: routed partition out of range");
      }
      partitions[k] = p;
      ++counts[p];
    }
    for (std::size_t p = 0; p < kids.size(); ++p) {
      lists[kids[p]].reserve(lists[kids[p]].size() + counts[p]);
    }
    for (std::size_t k = 0; k < samples.size(); ++k) lists[kids[partitions[k]]].push_back(samples[k]);
    for (const std::uint64_t c : kids) queue.push_back(c);
  }
}

}  // namespace

NodeSampleLists computeNodeSamples(const std::vector<qft::TreeNode>& nodes,
                                   const std::vector<std::vector<std::uint64_t>>& children,
                                   std::uint64_t rootIndex, const arma::Mat<float>& X,
                                   RefinementMemory* memory) {
  if (rootIndex >= nodes.size()) {
    throw std::runtime_error("tao::computeNodeSamples: rootIndex out of range for nodes");
  }
  const std::uint64_t built = addBytes(mulBytes(nodes.size(), sizeof(std::vector<std::uint64_t>)),
                                       mulBytes(X.n_cols, sizeof(std::uint64_t)));
  if (memory) memory->require(built, "the node sample lists");
  NodeSampleLists lists(nodes.size());
  std::vector<std::uint64_t>& rootList = lists[rootIndex];
  rootList.reserve(X.n_cols);
  for (std::uint64_t s = 0; s < X.n_cols; ++s) rootList.push_back(s);
  std::vector<bool> queued(nodes.size(), false);
  splitDown(nodes, children, rootIndex, X, lists, queued, memory, built);
  return lists;
}

std::vector<std::uint64_t> recomputeSubtreeSamples(
    const std::vector<qft::TreeNode>& nodes,
    const std::vector<std::vector<std::uint64_t>>& children, std::uint64_t node,
    const arma::Mat<float>& X, NodeSampleLists& lists) {
  if (node >= nodes.size() || lists.size() != nodes.size()) {
    throw std::runtime_error("tao::computeNodeSamples: node index out of range for nodes");
  }
  // The subtree, with the same structural checks as the split below.
  std::vector<bool> seen(nodes.size(), false);
  std::vector<std::uint64_t> subtree{node};
  seen[node] = true;
  for (std::size_t k = 0; k < subtree.size(); ++k) {
    const std::uint64_t n = subtree[k];
    if (nodes[n].isLeaf) continue;
    if (n >= children.size()) {
      throw std::runtime_error("tao::computeNodeSamples: internal node has no child list");
    }
    for (const std::uint64_t c : children[n]) {
      if (c >= nodes.size()) {
        throw std::runtime_error("tao::computeNodeSamples: child index out of range for nodes");
      }
      if (seen[c]) {
        throw std::runtime_error(
            "tao::computeNodeSamples: a node is reached twice from the root (a cycle or a "
            "shared subtree)");
      }
      seen[c] = true;
      subtree.push_back(c);
    }
  }
  for (std::size_t k = 1; k < subtree.size(); ++k) lists[subtree[k]].clear();
  std::vector<bool> queued(nodes.size(), false);
  splitDown(nodes, children, node, X, lists, queued, nullptr, 0);
  std::sort(subtree.begin(), subtree.end());
  return subtree;
}

}  // namespace tao
