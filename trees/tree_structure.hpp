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

// The leaf one sample reaches: internal node n sends it to
// children[n][binToPartition[routing.binForFeatureValues(row[routingFeatures...])]].
// Anything that would leave the node arrays or loop fails with std::runtime_error; errors of
// the routing itself pass through. `values` is scratch space reused between calls.
std::uint64_t leafFor(const bindings::QuenfordTreePy& tree, const float* row,
                      std::uint64_t numColumns, std::vector<float>& values);

// The tree predictions actually walk: from the root through the children of internal nodes.
std::uint64_t countLeaves(const bindings::QuenfordTreePy& tree);
std::uint64_t treeDepth(const bindings::QuenfordTreePy& tree);

// Class of largest weight, the first of equals.
std::uint64_t predictedClass(const std::vector<double>& classWeights);

}  // namespace qft
