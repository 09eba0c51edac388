/*
 * Routes samples through the tree and keeps, for each node, the list of samples that reach it. One
 * step reads a sample's routing features from its column of X, lets the node's discretizer turn
 * them into a bin, and maps that bin to a position in the node's child list. walkToLeaf repeats
 * the step for one sample, while splitDown applies it to a node's whole list and appends to the
 * lists of its children. A node's list must therefore be complete before the node is visited, and
 * a list that is refilled must be empty first.
 */
#include "tao/routing.hpp"

#include <algorithm>
#include <stdexcept>

#include "trees/tree_walk.hpp"

namespace {

// gatherRoutingFeatureValues into a caller's buffer, so routing many samples allocates once.
void gatherInto(const qft::TreeNode& node, const arma::Mat<float>& X, std::uint64_t sample,
                std::vector<float>& values) {
  if (node.routingFeatures.empty()) throw std::runtime_error("routingFeatures is empty");
  if (sample >= X.n_cols) {
    throw std::invalid_argument("gatherRoutingFeatureValues: sample column out of range for X");
  }
  // Clearing keeps the capacity, so a buffer reused over many calls allocates again only for a
  // node with more features than it has held so far.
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
  // The bin map must cover the bin returned: with binToPartition {0, 1, 1}, bin 2 gives partition
  // 1 and bin 3 throws.
  if (bin >= node.binToPartition.size()) throw std::runtime_error("bin out of range");
  return node.binToPartition[bin];
}

namespace tao {

// Counts capacities rather than sizes, because a list holds its reserved memory even after it is
// cleared. Two lists with capacities 3 and 0 count as two vector headers plus 24 bytes.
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
  std::vector<float> values;
  return qft::walkToLeaf(
      nodes.size(), startNode, [&nodes](std::uint64_t n) { return nodes[n].isLeaf; },
      [&](std::uint64_t n) {
        gatherInto(nodes[n], X, sample, values);
        const std::uint64_t p = routePartition(nodes[n], values);
        // routePartition leaves its result unchecked against the child list, so that is done here.
        // The test on n comes first because children may be shorter than nodes, and children[n]
        // must not be read then.
        if (n >= children.size() || p >= children[n].size()) {
          throw std::runtime_error("tao::walkToLeaf: routed partition out of range");
        }
        return children[n][p];
      },
      [](qft::WalkFault fault, std::uint64_t, std::uint64_t) {
        if (fault == qft::WalkFault::Cycle) {
          throw std::runtime_error(
              "tao::walkToLeaf: the walk revisits a node (the tree has a cycle)");
        }
        throw std::runtime_error("tao::walkToLeaf: node index out of range for nodes");
      });
}

namespace {

// The structural faults a node-sample computation meets, in its contract's words.
[[noreturn]] void failSampleLists(qft::WalkFault fault, std::uint64_t, std::uint64_t) {
  switch (fault) {
    case qft::WalkFault::NoChildList:
      throw std::runtime_error("tao::computeNodeSamples: internal node has no child list");
    case qft::WalkFault::ReachedTwice:
      throw std::runtime_error(
          "tao::computeNodeSamples: a node is reached twice from the root (a cycle or a "
          "shared subtree)");
    default:
      throw std::runtime_error("tao::computeNodeSamples: child index out of range for nodes");
  }
}

// The internal nodes hand their samples down; a node reached twice would be split twice
// (duplicated, unordered samples) and a cycle would queue forever.
template <typename Visit>
void visitSubtree(const std::vector<qft::TreeNode>& nodes,
                  const std::vector<std::vector<std::uint64_t>>& children, std::uint64_t start,
                  Visit&& visit) {
  // Breadth-first order matters to splitDown: a parent is visited before its children, so each
  // child's list is filled by the time the child itself is split.
  qft::visitNodes(
      nodes.size(), children, start, qft::VisitOrder::BreadthFirst,
      [&nodes](std::uint64_t n) { return !nodes[n].isLeaf; }, visit, failSampleLists);
}

// Splits the list of `start` down its subtree, breadth-first, appending to the (empty) lists
// below it. With a memory account, the entries about to be added (and the partitions of the
// node's samples, held while they are handed out) are counted on top of `built` before they
// are allocated.
void splitDown(const std::vector<qft::TreeNode>& nodes,
               const std::vector<std::vector<std::uint64_t>>& children, std::uint64_t start,
               const arma::Mat<float>& X, NodeSampleLists& lists, tao::RefinementMemory* memory,
               std::uint64_t built) {
  std::vector<float> values;
  std::vector<std::uint64_t> partitions;
  std::vector<std::uint64_t> counts;
  visitSubtree(nodes, children, start, [&](std::uint64_t n, std::uint64_t) {
    if (nodes[n].isLeaf) return;
    const std::vector<std::uint64_t>& kids = children[n];
    // This reference stays valid while the child lists grow, since only the inner vectors gain
    // elements and the outer one keeps its size.
    const std::vector<std::uint64_t>& samples = lists[n];
    const std::uint64_t entryBytes = tao::mulBytes(samples.size(), sizeof(std::uint64_t));
    // For 1000 samples this asks for 8000 bytes of new child entries plus 8000 for the partitions
    // buffer. Only the first amount is added to built afterwards, because the buffer is reused by
    // the next node.
    if (memory)
      memory->require(tao::addBytes(built, tao::addBytes(entryBytes, entryBytes)),
                      "the node sample lists");
    built = tao::addBytes(built, entryBytes);
    partitions.resize(samples.size());
    counts.assign(kids.size(), 0);
    // The first pass only routes and counts, so a sample that cannot be routed throws before any
    // child of this node has received entries.
    for (std::size_t k = 0; k < samples.size(); ++k) {
      gatherInto(nodes[n], X, samples[k], values);
      const std::uint64_t p = routePartition(nodes[n], values);
      if (p >= kids.size()) {
        throw std::runtime_error("tao::computeNodeSamples: routed partition out of range");
      }
      partitions[k] = p;
      ++counts[p];
    }
    // Samples {4, 7, 9} with partitions {1, 0, 1} give counts {1, 2}: the children reserve one and
    // two entries, then receive {7} and {4, 9}.
    for (std::size_t p = 0; p < kids.size(); ++p) {
      lists[kids[p]].reserve(lists[kids[p]].size() + counts[p]);
    }
    // Handing samples out in the parent's order keeps every child list in ascending order when the
    // parent's list is.
    for (std::size_t k = 0; k < samples.size(); ++k)
      lists[kids[partitions[k]]].push_back(samples[k]);
  });
}

}  // namespace

NodeSampleLists computeNodeSamples(const std::vector<qft::TreeNode>& nodes,
                                   const std::vector<std::vector<std::uint64_t>>& children,
                                   std::uint64_t rootIndex, const arma::Mat<float>& X,
                                   RefinementMemory* memory) {
  if (rootIndex >= nodes.size()) {
    throw std::runtime_error("tao::computeNodeSamples: rootIndex out of range for nodes");
  }
  // The starting account is one vector header per node plus the root's entries; splitDown adds
  // each internal node's entries on top of it.
  const std::uint64_t built = addBytes(mulBytes(nodes.size(), sizeof(std::vector<std::uint64_t>)),
                                       mulBytes(X.n_cols, sizeof(std::uint64_t)));
  if (memory) memory->require(built, "the node sample lists");
  NodeSampleLists lists(nodes.size());
  std::vector<std::uint64_t>& rootList = lists[rootIndex];
  rootList.reserve(X.n_cols);
  // Every column of X enters at the root in ascending order, an order the splits below preserve.
  for (std::uint64_t s = 0; s < X.n_cols; ++s) rootList.push_back(s);
  splitDown(nodes, children, rootIndex, X, lists, memory, built);
  return lists;
}

std::vector<std::uint64_t> recomputeSubtreeSamples(
    const std::vector<qft::TreeNode>& nodes,
    const std::vector<std::vector<std::uint64_t>>& children, std::uint64_t node,
    const arma::Mat<float>& X, NodeSampleLists& lists) {
  // The lists are indexed by node, so there must be exactly one per node before any is read or
  // cleared.
  if (node >= nodes.size() || lists.size() != nodes.size()) {
    throw std::runtime_error("tao::computeNodeSamples: node index out of range for nodes");
  }
  // The subtree, with the same structural checks as the split below.
  std::vector<std::uint64_t> subtree;
  // The whole subtree is walked before any list is cleared, so a structural fault throws while the
  // lists are still as the caller passed them.
  visitSubtree(nodes, children, node,
               [&subtree](std::uint64_t n, std::uint64_t) { subtree.push_back(n); });
  // Starts at 1 because position 0 is the start node, whose own list is still right and is the
  // input of the split. The others are emptied because splitDown appends.
  for (std::size_t k = 1; k < subtree.size(); ++k) lists[subtree[k]].clear();
  splitDown(nodes, children, node, X, lists, nullptr, 0);
  // Sorting has to wait until the clearing loop is done, since that loop relies on the start node
  // being first.
  std::sort(subtree.begin(), subtree.end());
  return subtree;
}

}  // namespace tao
