#pragma once

#include <vector>

#include "core/categorical/categorical_splitter.hpp"
#include "core/common/split_criterion.hpp"

// Float targets under squared error (weighted variance about the weighted mean) or absolute
// error (weighted mean absolute deviation about the weighted median). Works on explicit
// sample lists: every absolute-error evaluation sorts the list's targets.
class CategoricalRegressionSplitter final : public CategoricalSplitter<double, float> {
 public:
  CategoricalRegressionSplitter(const arma::Mat<float>& X, const arma::Row<float>& weights,
                                const std::vector<arma::uword>& categoryRows,
                                const arma::Row<float>& targets, SplitCriterion criterion)
      : CategoricalSplitter(X, weights, categoryRows), targets(targets), criterion(criterion) {}

  float leafValue(const SampleList& samples) override;
  double impurity(const SampleList& samples) override;
  // Squared error: [sum of w*y, sum of (w*y)*y]; absolute error: empty.
  Stats stats(const SampleList& samples) override;

  const arma::Row<float>& targets;
  SplitCriterion criterion;

 private:
  void requireCriterion() const;
  Stats sums(const SampleList& samples) const;
  double absoluteErrorSummary(const SampleList& samples, bool wantMedian) const;
};
