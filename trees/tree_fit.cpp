/*
 * Checks the arguments of a fit, grows the tree and stores the result in it. Each fitTree()
 * validates its input, builds the criterion that collects the node outputs, and hands both to
 * growInto(), which replaces the structure once growth has returned. The outputs are moved out of
 * the criterion after that, so an exception from a check or from growth leaves the tree untouched.
 */
#include "trees/tree_fit.hpp"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/common/label_check.hpp"
#include "core/common/statistics_budget.hpp"
#include "trees/node_criterion.hpp"
#include "trees/tree_builder.hpp"

namespace qft {

namespace {

// X holds one sample per column here, so n_cols is the sample count, while the messages speak of
// the caller's samples-by-features shape.
void requireSamples(const arma::Mat<float>& X, arma::uword yLength, arma::uword wLength) {
  if (X.n_cols == 0) throw std::invalid_argument("X must have at least one sample");
  if (X.n_rows == 0) throw std::invalid_argument("X must have at least one feature");
  if (yLength != X.n_cols) throw std::invalid_argument("y length must match X.shape[0]");
  if (wLength != X.n_cols) {
    throw std::invalid_argument("sample_weight length must match X.shape[0]");
  }
}

void requireUsableWeights(const arma::Row<float>& weights) {
  double total = 0.0;
  for (arma::uword s = 0; s < weights.n_elem; ++s) {
    // The negated comparison catches NaN as well as negative weights; +infinity passes it and is
    // caught by isfinite.
    if (!(weights[s] >= 0.0f) || !std::isfinite(weights[s])) {
      throw std::invalid_argument("sample_weight must hold finite, non-negative numbers (sample " +
                                  std::to_string(s) + ")");
    }
    // Summed in double because large finite float weights could overflow a float total to
    // infinity.
    total += static_cast<double>(weights[s]);
  }
  // Single zero weights are allowed, but not all of them zero.
  if (!(total > 0.0)) throw std::invalid_argument("sample_weight must have a positive sum");
}

// Grows the tree's structure with its limits. The criterion keeps the node outputs, which the
// caller moves in next: nothing of the tree changes unless growth completes.
template <typename Tree>
void growInto(Tree& tree, const arma::Mat<float>& X, NodeCriterion& criterion,
              const FitOptions& options) {
  // The growth reads copies: the caller may let other threads at the tree meanwhile.
  const FitSettings settings = tree.fitSettings;
  const std::uint64_t maxDepth = tree.maxDepth;
  const std::uint64_t maxLeafNodes = tree.maxLeafNodes;
  GrownStructure grown;
  const std::function<void()> grow = [&] {
    grown = buildTree(X, settings, maxDepth, maxLeafNodes, criterion, options.threads);
  };
  // The outside caller must run the growth before it returns and must not keep it: it refers to
  // locals of this call, and its result is read right below. An exception from either path skips
  // the assignments.
  if (options.outsideCaller) {
    options.outsideCaller(grow);
  } else {
    grow();
  }
  tree.nodes = std::move(grown.nodes);
  tree.children = std::move(grown.children);
  tree.rootIndex = 0;
  tree.numFeatures = X.n_rows;
}

}  // namespace

void checkFitSettings(std::uint64_t minLeafSize, double minGainSplit, std::uint64_t maxLeafNodes,
                      std::uint64_t maxBranches) {
  if (maxBranches < 2) throw std::invalid_argument("maxBranches must be at least 2");
  if (minLeafSize < 1) throw std::invalid_argument("minLeafSize must be at least 1");
  // Written as a negation so that NaN, for which every comparison is false, is refused too.
  if (!(minGainSplit >= 0.0)) {
    throw std::invalid_argument("minGainSplit must be a non-negative number");
  }
  if (maxLeafNodes == 1) {
    throw std::invalid_argument("maxLeafNodes must be 0 (unlimited) or at least 2");
  }
}

void fitTree(bindings::ClassificationQuenfordTreePy& tree, const arma::Mat<float>& X,
             const arma::Row<arma::uword>& y, std::uint64_t numClasses,
             const arma::Row<float>& weights, const FitOptions& options) {
  requireSamples(X, y.n_elem, weights.n_elem);
  requireUsableWeights(weights);
  requireLabelsBelow(y, numClasses);
  if (tree.criterion != SplitCriterion::Gini && tree.criterion != SplitCriterion::Entropy) {
    throw std::invalid_argument("classification trees use the Gini or entropy criterion");
  }
  // One class-weight vector per node: refuse before the first one rather than be killed.
  StatisticsBudget budget;
  // If every split gives at least two children with a sample each, n samples make at most n leaves
  // and 2n - 1 nodes: 100 samples give at most 199, within the 200 asked for here.
  budget.require(numClasses, 2 * X.n_cols);
  ClassificationCriterion criterion(y, weights, numClasses, tree.criterion);
  growInto(tree, X, criterion, options);
  // Safe to move only now: growth fills these vectors, and a depth-first build renumbers them at
  // its end to match the tree's node indices.
  tree.nodeClassWeights = std::move(criterion.classWeights);
  tree.numClasses = numClasses;
  tree.fitted = true;
}

void fitTree(bindings::RegressionQuenfordTreePy& tree, const arma::Mat<float>& X,
             const arma::Row<float>& y, const arma::Row<float>& weights,
             const FitOptions& options) {
  requireSamples(X, y.n_elem, weights.n_elem);
  requireUsableWeights(weights);
  // One NaN or infinite target would spread into every weighted sum it enters, so it is refused
  // before growth.
  for (arma::uword s = 0; s < y.n_elem; ++s) {
    if (!std::isfinite(y[s])) throw std::invalid_argument("y must be finite");
  }
  if (tree.criterion != SplitCriterion::SquaredError &&
      tree.criterion != SplitCriterion::AbsoluteError) {
    throw std::invalid_argument("regression trees use the squared or absolute error criterion");
  }
  RegressionCriterion criterion(y, weights, tree.criterion);
  growInto(tree, X, criterion, options);
  tree.nodeStatistics = std::move(criterion.nodeStatistics);
  tree.nodeSampleCounts = std::move(criterion.nodeSampleCounts);
  tree.nodeValues = std::move(criterion.nodeValues);
  tree.fitted = true;
}

}  // namespace qft
