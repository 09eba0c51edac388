/*
 * Scores and summarises lists of samples with float targets. Growth compares lists through
 * impurity, and each finished bin takes its prediction and statistics from leafValue and stats.
 * Squared error is derived from two weighted sums, absolute error from one weighted-median
 * summary. Nothing is cached, so each call walks its list again.
 */
#include "core/categorical/categorical_regression_splitter.hpp"

#include <stdexcept>

#include "core/criteria/squared_error.hpp"
#include "core/criteria/weighted_median.hpp"

void CategoricalRegressionSplitter::requireCriterion() const {
  if (criterion != SplitCriterion::SquaredError && criterion != SplitCriterion::AbsoluteError) {
    throw std::invalid_argument(
        "CategoricalRegressionSplitter requires SquaredError or AbsoluteError");
  }
}

// Weights 1 and 3 with targets 2 and 4 give s1 = 2 + 12 = 14 and s2 = 4 + 48 = 52. With total
// weight 4 the mean is 3.5 and the variance 52/4 - 3.5^2 = 0.75.
CategoricalRegressionSplitter::Stats CategoricalRegressionSplitter::sums(
    const SampleList& samples) const {
  double s1 = 0.0;
  double s2 = 0.0;
  for (arma::uword s : samples) {
    const SquaredErrorTerms t =
        squaredErrorTerms(static_cast<double>(weights(s)), static_cast<double>(targets(s)));
    s1 += t.wy;
    s2 += t.wyy;
  }
  return {s1, s2};
}

// Copies targets and weights into parallel vectors, entry j of both belonging to samples[j]; the
// flag picks which half of the one summary is returned.
double CategoricalRegressionSplitter::absoluteErrorSummary(const SampleList& samples,
                                                           bool wantMedian) const {
  std::vector<float> values(samples.size());
  std::vector<float> listWeights(samples.size());
  for (std::size_t j = 0; j < samples.size(); ++j) {
    values[j] = targets(samples[j]);
    listWeights[j] = weights(samples[j]);
  }
  const WeightedMedianSummary summary = weightedMedianSummary(values, listWeights);
  return wantMedian ? summary.median : summary.meanAbsoluteDeviation;
}

CategoricalRegressionSplitter::Stats CategoricalRegressionSplitter::stats(
    const SampleList& samples) {
  requireCriterion();
  // An empty vector here also makes the no-category bin's entry empty, since processLeaves copies
  // its width from the first leaf.
  if (criterion == SplitCriterion::AbsoluteError) return {};
  return sums(samples);
}

float CategoricalRegressionSplitter::leafValue(const SampleList& samples) {
  requireCriterion();
  if (criterion == SplitCriterion::AbsoluteError) {
    return static_cast<float>(absoluteErrorSummary(samples, true));
  }
  const double total = weightOf(samples);
  // A leaf of weight 0 predicts 0 rather than failing.
  if (!(total > 0)) return 0.0f;
  return static_cast<float>(sums(samples)[0] / total);
}

double CategoricalRegressionSplitter::impurity(const SampleList& samples) {
  const double total = weightOf(samples);
  // Leaves before any division by the total, and before the criterion is checked.
  if (total <= 0) return 0.0;
  requireCriterion();
  if (criterion == SplitCriterion::AbsoluteError) return absoluteErrorSummary(samples, false);
  // The total is the sample weights summed in list order.
  const Stats s = sums(samples);
  return weightedVariance(s[0], s[1], total);
}
