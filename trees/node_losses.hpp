#pragma once

#include <cstdint>
#include <vector>

#include "trees/quenford_tree.hpp"

namespace qft {

// The rows of a sample that reach each node, gathered so that every node's rows are one
// contiguous run of `order`: the leaves' rows in increasing order, leaves in preorder (children
// in their order), so that an internal node's run is its children's runs one after another.
// The losses below add a node's rows in that order.
struct NodeRows {
  std::vector<std::uint64_t> order;
  std::vector<std::uint64_t> start;  // per node; a node no row reaches has an empty run
  std::vector<std::uint64_t> count;
  std::vector<std::uint64_t> preorder;  // the nodes reached from the root, parents first
};

// leaves[r]: the leaf row r reaches (as applyRows gives it). std::runtime_error when the
// structure loops or a leaf index is not a leaf reached from the root.
NodeRows gatherNodeRows(const bindings::QuenfordTreePy& tree, const std::uint64_t* leaves,
                        std::uint64_t numRows);

// L(node): the weight of the node's rows times the impurity of the tree's criterion, 0 for a
// node whose rows weigh nothing (or no row reaches). Gini: W - sum of squared class totals / W;
// entropy: -sum of t * log2(t / W) over the positive class totals t; squared error: the
// weighted squared deviation from the weighted mean; absolute error: the weighted absolute
// deviation from the lower weighted median. Labels must be below numClasses, the number of
// class totals; weights are per row.
std::vector<double> nodeLosses(const bindings::ClassificationQuenfordTreePy& tree,
                               const NodeRows& rows, const std::uint64_t* labels,
                               const double* weights, std::uint64_t numClasses);
std::vector<double> nodeLosses(const bindings::RegressionQuenfordTreePy& tree, const NodeRows& rows,
                               const double* targets, const double* weights);

// Each feature's share of the decrease L(node) - sum of L(child) at the internal nodes reached
// (clipped at 0; a node routing on k features credits each with 1/k of it), over the total:
// all zeros when the total is not positive.
std::vector<double> featureImportances(const bindings::QuenfordTreePy& tree, const NodeRows& rows,
                                       const std::vector<double>& losses,
                                       std::uint64_t numFeatures);

}  // namespace qft
