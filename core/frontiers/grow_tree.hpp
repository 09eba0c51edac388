#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/frontiers/growth_limits.hpp"
#include "core/frontiers/heap.hpp"
#include "core/frontiers/stack.hpp"

// Grows a tree from `root`: depth-first (Stack) without a leaf limit, best-first by gain (Heap)
// with one. C needs the fields depth, impurity and gain. The callbacks are
//   bool trySplit(C&, std::uint64_t minLeafSize)  evaluates a candidate's best split;
//   std::vector<C> splitCandidate(const C&)       returns its children;
//   void replaceLeaf(const C&, const std::vector<C>&) records the split in the caller's tree.
// Children that are never pushed and candidates left in the frontier stay leaves.
template <typename C, typename TrySplit, typename SplitCandidate, typename ReplaceLeaf>
void growTree(const GrowthLimits& limits, C root, TrySplit&& trySplit,
              SplitCandidate&& splitCandidate, ReplaceLeaf&& replaceLeaf) {
  std::unique_ptr<frontiers::IFrontier<C>> frontier;
  if (limits.maxLeafNodes == 0) {
    frontier = std::make_unique<frontiers::Stack<C>>();
  } else {
    frontier = std::make_unique<frontiers::Heap<C>>();
  }
  const double epsilon = limits.epsilon;

  std::uint64_t leafCount = 0;
  if (root.impurity > epsilon && trySplit(root, limits.minLeafSize)) {
    frontier->push(root);
    leafCount = 1;
  }

  while (!frontier->empty() &&
         (limits.maxLeafNodes == 0 || leafCount < limits.maxLeafNodes)) {
    C candidate = frontier->top();
    frontier->pop();
    // Written so that a NaN gain does not stop the split (a NaN impurity never gets here:
    // admission above and below requires impurity > epsilon).
    if (candidate.impurity <= epsilon || epsilon + candidate.gain < limits.minGainSplit ||
        (limits.maxDepth != 0 && candidate.depth >= limits.maxDepth)) {
      continue;
    }
    std::vector<C> children = splitCandidate(candidate);
    replaceLeaf(candidate, children);
    // Children that are never pushed count too, so best-first growth ends with exactly
    // maxLeafNodes leaves whenever enough splittable nodes exist.
    leafCount += children.size() - 1;
    for (C& child : children) {
      if (child.impurity > epsilon && (limits.maxDepth == 0 || child.depth < limits.maxDepth) &&
          trySplit(child, limits.minLeafSize)) {
        frontier->push(child);
      }
    }
  }
}
