#pragma once

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

// The walks through a tree's node arrays that every reader shares: a sample's walk to its
// leaf, and the visit of every node below a start node. Each takes an error policy,
// fail(fault, node, child), that throws its caller's exception for what a malformed tree
// makes the walk meet; nothing is read outside the node arrays before that check.
namespace qft {

enum class WalkFault {
  NodeOutOfRange,  // a child index (`child`, of `node`) or the start node is not below the count
  Cycle,           // a sample's walk takes more steps than there are nodes (at `node`)
  NoChildList,     // internal `node` has no child list
  ReachedTwice,    // `child` is reached a second time: a cycle or a shared subtree
};

// The leaf reached from `start` (a leaf start is returned without routing): while node n is
// internal, the walk moves to next(n), the child n routes to. Along one path no node repeats,
// so a walk longer than the node count is a cycle.
template <typename IsLeaf, typename Next, typename Fail>
std::uint64_t walkToLeaf(std::uint64_t numNodes, std::uint64_t start, IsLeaf&& isLeaf, Next&& next,
                         Fail&& fail) {
  if (start >= numNodes) fail(WalkFault::NodeOutOfRange, start, start);
  std::uint64_t n = start;
  for (std::uint64_t steps = 0;; ++steps) {
    if (isLeaf(n)) return n;
    if (steps >= numNodes) fail(WalkFault::Cycle, n, n);
    const std::uint64_t child = next(n);
    if (child >= numNodes) fail(WalkFault::NodeOutOfRange, n, child);
    n = child;
  }
}

enum class VisitOrder { BreadthFirst, DepthFirst };

// Visits `start` (below numNodes) and every node reached from it through the children lists
// of the nodes for which hasChildren(n) holds, each once, calling visit(n, depth) when n is
// taken: breadth-first (first in, first out) or depth-first (last in, first out; the last
// child is taken first). A node's children are checked and marked before it is visited and
// queued after it, so a node reached twice is reported before the node reaching it is visited.
template <typename HasChildren, typename Visit, typename Fail>
void visitNodes(std::uint64_t numNodes, const std::vector<std::vector<std::uint64_t>>& children,
                std::uint64_t start, VisitOrder order, HasChildren&& hasChildren, Visit&& visit,
                Fail&& fail) {
  std::vector<bool> reached(numNodes, false);
  reached[start] = true;
  std::deque<std::pair<std::uint64_t, std::uint64_t>> open{{start, 0}};
  while (!open.empty()) {
    std::pair<std::uint64_t, std::uint64_t> taken;
    if (order == VisitOrder::BreadthFirst) {
      taken = open.front();
      open.pop_front();
    } else {
      taken = open.back();
      open.pop_back();
    }
    const auto [n, depth] = taken;
    const bool inner = hasChildren(n);
    if (inner) {
      if (n >= children.size()) fail(WalkFault::NoChildList, n, n);
      for (const std::uint64_t c : children[n]) {
        if (c >= numNodes) fail(WalkFault::NodeOutOfRange, n, c);
        if (reached[c]) fail(WalkFault::ReachedTwice, n, c);
        reached[c] = true;
      }
    }
    visit(n, depth);
    if (inner) {
      for (const std::uint64_t c : children[n]) open.emplace_back(c, depth + 1);
    }
  }
}

}  // namespace qft
