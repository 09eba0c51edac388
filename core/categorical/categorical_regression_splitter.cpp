#include "core/categorical/categorical_regression_splitter.hpp"

#include <stdexcept>

#include "core/categorical/weighted_median_summary.hpp"

void CategoricalRegressionSplitter::requireCriterion() const {
  if (criterion != SplitCriterion::SquaredError && criterion != SplitCriterion::AbsoluteError) {
    throw std::invalid_argument(
        "CategoricalRegressionSplitter requires SquaredError or AbsoluteError");
  }
}

CategoricalRegressionSplitter::Stats CategoricalRegressionSplitter::sums(
    const SampleList& samples) const {
  double s1 = 0.0;
  double s2 = 0.0;
  for (arma::uword s : samples) {
    const double y = static_cast<double>(targets(s));
    const double wy = static_cast<double>(weights(s)) * y;
    s1 += wy;
    s2 += wy * y;
  }
  return {s1, s2};
}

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
  if (total <= 0) return 0.0;
  requireCriterion();
  if (criterion == SplitCriterion::AbsoluteError) return absoluteErrorSummary(samples, false);
  const Stats s = sums(samples);
  const double m = s[0] / total;
  // Weighted variance, same evaluation order as the univariate squared-error splitter.
  return ((s[1] - (m + m) * s[0]) + (m * total) * m) / total;
}
