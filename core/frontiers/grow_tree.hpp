#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/frontiers/growth_limits.hpp"
#include "core/frontiers/heap.hpp"
#include "core/frontiers/i_frontier.hpp"
#include "core/frontiers/stack.hpp"

// Grows a tree from `root`, taking open candidates from `frontier` (empty at the start). C
// needs the fields depth, impurity and gain. The callbacks are
//   bool trySplit(C&, std::uint64_t minLeafSize)  evaluates a candidate's best split;
//   std::vector<C> splitCandidate(const C&)       returns its children;
//   void replaceLeaf(const C&, std::vector<C>&)   records the split in the caller's tree; it
//                                                 may complete the children (their impurity)
//                                                 before they are evaluated.
// Children that are never pushed and candidates left in the frontier stay leaves. With a leaf
// limit, a split into more children than the limit has left keeps the candidate a leaf
// (a binary split always fits).
template <typename C, typename TrySplit, typename SplitCandidate, typename ReplaceLeaf>
void growTree(const GrowthLimits& limits, frontiers::IFrontier<C>& frontier, C root,
              TrySplit&& trySplit, SplitCandidate&& splitCandidate, ReplaceLeaf&& replaceLeaf) {
  const double epsilon = limits.epsilon;

  std::uint64_t leafCount = 0;
  if (root.impurity > epsilon && trySplit(root, limits.minLeafSize)) {
    frontier.push(root);
    leafCount = 1;
  }

  while (!frontier.empty() && (limits.maxLeafNodes == 0 || leafCount < limits.maxLeafNodes)) {
    C candidate = frontier.top();
    frontier.pop();
    // Written so that a NaN gain does not stop the split (a NaN impurity never gets here:
    // admission above and below requires impurity > epsilon).
    if (candidate.impurity <= epsilon || epsilon + candidate.gain < limits.minGainSplit ||
        (limits.maxDepth != 0 && candidate.depth >= limits.maxDepth)) {
      continue;
    }
    std::vector<C> children = splitCandidate(candidate);
    if (limits.maxLeafNodes != 0 && leafCount + (children.size() - 1) > limits.maxLeafNodes) {
      continue;
    }
    replaceLeaf(candidate, children);
    // Children that are never pushed count too, so best-first growth ends with exactly
    // maxLeafNodes leaves whenever enough splittable nodes exist.
    leafCount += children.size() - 1;
    for (C& child : children) {
      if (child.impurity > epsilon && (limits.maxDepth == 0 || child.depth < limits.maxDepth) &&
          trySplit(child, limits.minLeafSize)) {
        frontier.push(child);
      }
    }
  }
}

// Depth-first (Stack) without a leaf limit, best-first by gain (Heap) with one.
template <typename C, typename TrySplit, typename SplitCandidate, typename ReplaceLeaf>
void growTree(const GrowthLimits& limits, C root, TrySplit&& trySplit,
              SplitCandidate&& splitCandidate, ReplaceLeaf&& replaceLeaf) {
  if (limits.maxLeafNodes == 0) {
    frontiers::Stack<C> frontier;
    growTree(limits, frontier, std::move(root), trySplit, splitCandidate, replaceLeaf);
  } else {
    frontiers::Heap<C> frontier;
    growTree(limits, frontier, std::move(root), trySplit, splitCandidate, replaceLeaf);
  }
}
