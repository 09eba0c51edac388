#pragma once

#include <cstdint>
#include <vector>

#include "core/common/armadillo.hpp"
#include "tao/refinement_memory.hpp"
#include "tao/tao_adapter.hpp"
#include "trees/quenford_tree.hpp"

// The values of `sample` for the node's routing features, in the node's feature order.
// Throws std::runtime_error if the node has no routing features and std::invalid_argument if
// `sample` or a routing feature lies outside X.
std::vector<float> gatherRoutingFeatureValues(const qft::TreeNode& node, const arma::Mat<float>& X,
                                              std::uint64_t sample);

// The partition (position in the node's child list) the node sends these values to. The
// result is not checked against the child count: callers know the child list.
std::uint64_t routePartition(const qft::TreeNode& node, const std::vector<float>& featureValues);

namespace tao {

// The leaf `sample` reaches when it enters the tree at `startNode`; a leaf start node is
// returned without routing. A malformed tree (a node index beyond the node count, a node
// without a child list, or a cycle) fails with std::runtime_error instead of reading outside
// the node arrays or walking forever: a walk takes at most as many steps as there are nodes.
std::uint64_t walkToLeaf(TaoAdapter& adapter, std::uint64_t startNode, std::uint64_t sample);

// The samples reaching each node from the root, breadth-first from rootIndex. Every node is
// taken from the queue at most once: rootIndex or a child index beyond the node count, an
// internal node without a child list, or a node reached twice (a cycle or a shared subtree)
// fails with std::runtime_error before anything is read outside the node arrays.
// With `memory`, the lists are counted against it before they are allocated (failing with
// StatisticsMemoryError).
NodeSampleLists computeNodeSamples(const std::vector<qft::TreeNode>& nodes,
                                   const std::vector<std::vector<std::uint64_t>>& children,
                                   std::uint64_t rootIndex, const arma::Mat<float>& X,
                                   RefinementMemory* memory = nullptr);

// The bytes the lists occupy (their headers and capacities).
std::uint64_t sampleListBytes(const NodeSampleLists& lists);

// After only `node`'s routing changed since `lists` was computed: recomputes the lists of the
// nodes below it, as computeNodeSamples would, and leaves every other list as it is. Returns
// the nodes of the subtree, `node` included, in ascending order. The rewritten lists reuse
// their capacities and are not counted against a memory account.
std::vector<std::uint64_t> recomputeSubtreeSamples(
    const std::vector<qft::TreeNode>& nodes,
    const std::vector<std::vector<std::uint64_t>>& children, std::uint64_t node,
    const arma::Mat<float>& X, NodeSampleLists& lists);

}  // namespace tao
