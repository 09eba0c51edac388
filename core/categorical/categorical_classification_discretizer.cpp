#include "core/categorical/categorical_classification_discretizer.hpp"

#include <stdexcept>

#include "core/categorical/categorical_classification_splitter.hpp"
#include "core/common/label_check.hpp"
#include "core/common/statistics_budget.hpp"

namespace {

constexpr std::uint64_t kGrowthStatistics = 3;

bool isClassificationCriterion(SplitCriterion criterion) {
  return criterion == SplitCriterion::Entropy || criterion == SplitCriterion::Gini;
}

SplitCriterion checkedCriterion(SplitCriterion criterion) {
  if (!isClassificationCriterion(criterion)) {
    throw std::invalid_argument("CategoricalClassificationDiscretizer requires Gini or Entropy");
  }
  return criterion;
}

}  // namespace

CategoricalClassificationDiscretizer::CategoricalClassificationDiscretizer(SplitCriterion criterion)
    : CategoricalDiscretizer(checkedCriterion(criterion)) {}

void CategoricalClassificationDiscretizer::Train(const arma::Mat<float>& X,
                                                 const arma::Col<arma::uword>& features,
                                                 const arma::Row<arma::uword>& y,
                                                 std::uint64_t numClasses,
                                                 std::uint64_t minLeafSize, double minGainSplit,
                                                 std::uint64_t maxDepth, std::uint64_t maxLeafNodes,
                                                 const arma::Row<float>& sample_weights) {
  requireYLength(y.n_elem, X);
  if (numClasses < 2) throw std::invalid_argument("numClasses must be >= 2");
  requireCategoryRows(X, features);
  // Labels index the class-weight vectors; reject out-of-range ones before anything changes.
  requireLabelsBelow(y, numClasses);
  // Growing holds a few class-weight vectors at a time (a node's and its two sides'); the
  // leaves' copies are checked once their number is known.
  StatisticsBudget budget;
  budget.require(numClasses, kGrowthStatistics);
  const arma::Row<float> weights = adoptFeaturesAndWeights(features, sample_weights, X.n_cols);
  if (!isClassificationCriterion(criterion)) {
    throw std::invalid_argument("CategoricalClassificationSplitter requires Gini or Entropy");
  }
  CategoricalClassificationSplitter splitter(X, weights, featureIndices, y, numClasses, criterion);
  buildTree(X, splitter, minLeafSize, minGainSplit, maxDepth, maxLeafNodes);
  // One vector per leaf and the no-category bin, plus the one being computed.
  budget.require(numClasses, numLeaves_ + 2);
  processLeaves(splitter);
}
