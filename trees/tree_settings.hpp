#pragma once

#include <cstdint>

#include "trees/quenford_tree.hpp"
#include "trees/tree_fit.hpp"

namespace qft {

// The limits a tree is grown with, as the tree classes take them.
struct TreeSettings {
  std::uint64_t maxDepth = 0;  // 0: unlimited
  std::uint64_t minLeafSize = 1;
  double minGainSplit = 0.0;
  std::uint64_t maxLeafNodes = 0;  // 0: unlimited, grown depth-first; else best-first
  std::uint64_t maxBranches = 2;   // the most children a node may have
};

// Checks the settings (checkFitSettings) and gives them to the tree. maxDepth and maxLeafNodes
// limit the whole tree; minLeafSize, minGainSplit and maxBranches (as its leaf count) limit
// each node's routing discretizer, which grows to depth routingMaxDepth (0: no depth limit).
template <typename Tree>
void applySettings(Tree& tree, const TreeSettings& settings, std::uint64_t routingMaxDepth = 0) {
  checkFitSettings(settings.minLeafSize, settings.minGainSplit, settings.maxLeafNodes,
                   settings.maxBranches);
  tree.fitSettings.minLeafSize = settings.minLeafSize;
  tree.fitSettings.minGainSplit = settings.minGainSplit;
  tree.fitSettings.maxDepth = routingMaxDepth;
  tree.fitSettings.maxLeafNodes = settings.maxBranches;
  tree.maxDepth = settings.maxDepth;
  tree.maxLeafNodes = settings.maxLeafNodes;
}

template <typename Tree>
TreeSettings settingsOf(const Tree& tree) {
  TreeSettings settings;
  settings.maxDepth = tree.maxDepth;
  settings.minLeafSize = tree.fitSettings.minLeafSize;
  settings.minGainSplit = tree.fitSettings.minGainSplit;
  settings.maxLeafNodes = tree.maxLeafNodes;
  settings.maxBranches = tree.fitSettings.maxLeafNodes;
  return settings;
}

}  // namespace qft
