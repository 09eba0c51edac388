/*
 * Trains a chain of one-versus-rest category splits on float targets. Arguments are checked first,
 * then the category rows and weights are adopted, and a splitter over them grows the tree and
 * fills the bins. The order of the last two calls is fixed: processLeaves throws unless buildTree
 * has left the tree in the Grown state.
 */
#include "core/categorical/categorical_regression_discretizer.hpp"

#include <stdexcept>

#include "core/categorical/categorical_regression_splitter.hpp"

namespace {

bool isRegressionCriterion(SplitCriterion criterion) {
  return criterion == SplitCriterion::SquaredError || criterion == SplitCriterion::AbsoluteError;
}

// Hands its argument back so the check can sit in the base-class initialiser, where a wrong
// criterion throws before the const member is set.
SplitCriterion checkedCriterion(SplitCriterion criterion) {
  if (!isRegressionCriterion(criterion)) {
    throw std::invalid_argument(
        "CategoricalRegressionDiscretizer requires SquaredError or AbsoluteError");
  }
  return criterion;
}

}  // namespace

CategoricalRegressionDiscretizer::CategoricalRegressionDiscretizer(SplitCriterion criterion)
    : CategoricalDiscretizer(checkedCriterion(criterion)) {}

void CategoricalRegressionDiscretizer::Train(const arma::Mat<float>& X,
                                             const arma::Col<arma::uword>& features,
                                             const arma::Row<float>& y, std::uint64_t minLeafSize,
                                             double minGainSplit, std::uint64_t maxDepth,
                                             std::uint64_t maxLeafNodes,
                                             const arma::Row<float>& sample_weights) {
  requireYLength(y.n_elem, X);
  requireCategoryRows(X, features);
  // Comes after both checks, so a wrong y length or row index leaves the featureIndices of the
  // previous training in place.
  const arma::Row<float> weights = adoptFeaturesAndWeights(features, sample_weights, X.n_cols);
  if (!isRegressionCriterion(criterion)) {
    throw std::invalid_argument(
        "CategoricalRegressionSplitter requires SquaredError or AbsoluteError");
  }
  CategoricalRegressionSplitter splitter(X, weights, featureIndices, y, criterion);
  buildTree(X, splitter, minLeafSize, minGainSplit, maxDepth, maxLeafNodes);
  processLeaves(splitter);
}
