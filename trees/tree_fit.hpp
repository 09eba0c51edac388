#pragma once

#include <cstdint>
#include <functional>

#include "core/common/armadillo.hpp"
#include "trees/quenford_tree.hpp"

namespace qft {

// Rejects settings a tree cannot be grown with (std::invalid_argument): maxBranches below 2,
// minLeafSize 0, a NaN or negative minGainSplit, maxLeafNodes 1.
void checkFitSettings(std::uint64_t minLeafSize, double minGainSplit, std::uint64_t maxLeafNodes,
                      std::uint64_t maxBranches);

// How a fit runs: `threads` search each node's features (0: one per core); the tree, its
// outputs and any exception are the same for every count. `outsideCaller`, when set, is given
// the growth to run (the bindings run it with the interpreter lock released); it runs after
// every check of the arguments and before anything of the tree changes.
struct FitOptions {
  std::uint64_t threads = 1;
  std::function<void(const std::function<void()>&)> outsideCaller;
};

// Grow a tree with the limits and criterion already held by `tree`. X is features by samples;
// y has one entry per column of X; weights one non-negative finite entry per column (checked
// by the caller). The tree's structure and statistics are replaced only once growth has
// completed, so a failure leaves the tree as it was.
//
// At each node and for each feature, a univariate discretizer of the core with the tree's
// criterion is trained on the node's samples with the node limits of fitSettings; the feature
// whose bins give the lowest weighted child impurity wins (lowest index on ties) and its bins
// become the children. Samples with a non-finite value of the winning feature follow the
// heaviest child. Depth-first without a tree leaf limit; best-first by weighted impurity
// decrease with one.
void fitTree(bindings::ClassificationQuenfordTreePy& tree, const arma::Mat<float>& X,
             const arma::Row<arma::uword>& y, std::uint64_t numClasses,
             const arma::Row<float>& weights, const FitOptions& options = {});
void fitTree(bindings::RegressionQuenfordTreePy& tree, const arma::Mat<float>& X,
             const arma::Row<float>& y, const arma::Row<float>& weights,
             const FitOptions& options = {});

}  // namespace qft
