#pragma once

#include <cstdint>
#include <vector>

#include "core/common/armadillo.hpp"
#include "trees/node_criterion.hpp"
#include "trees/quenford_tree.hpp"

namespace qft {

struct GrownStructure {
  std::vector<TreeNode> nodes;
  std::vector<std::vector<std::uint64_t>> children;
};

// Grows a tree over every sample of X (features by samples) on the core's growTree: each
// node's split is chosen by chooseNodeSplit, the criterion records the node outputs.
// Depth-first without a leaf limit, node indices in pre-order (a node, then its children's
// subtrees in partition order). Best-first with a leaf limit, by gain, equal gains by the
// lower node index, node indices in creation order (a split's children consecutive); a split
// into more children than the leaf budget has left keeps the node a leaf. maxDepth 0 and
// maxLeafNodes 0 mean unlimited. `threads` search each node's features (0: one per core);
// the tree does not depend on their number.
GrownStructure buildTree(const arma::Mat<float>& X, const FitSettings& settings,
                         std::uint64_t maxDepth, std::uint64_t maxLeafNodes,
                         NodeCriterion& criterion, std::uint64_t threads = 1);

}  // namespace qft
