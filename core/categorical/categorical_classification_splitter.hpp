#pragma once

#include <cstdint>
#include <vector>

#include "core/categorical/categorical_splitter.hpp"
#include "core/common/split_criterion.hpp"

// Gini or entropy over class weights. Every label must be < numClasses: labels index the
// class-weight vector (the training entry rejects others before building a splitter).
class CategoricalClassificationSplitter final
    : public CategoricalSplitter<double, unsigned long long> {
 public:
  CategoricalClassificationSplitter(const arma::Mat<float>& X, const arma::Row<float>& weights,
                                    const std::vector<arma::uword>& categoryRows,
                                    const arma::Row<arma::uword>& labels, std::uint64_t numClasses,
                                    SplitCriterion criterion)
      : CategoricalSplitter(X, weights, categoryRows),
        labels(labels),
        numClasses(numClasses),
        criterion(criterion) {}

  // Class of the largest weight; the smallest class wins ties; an empty list gives class 0.
  unsigned long long leafValue(const SampleList& samples) override;
  double impurity(const SampleList& samples) override;
  Stats stats(const SampleList& samples) override { return classWeights(samples); }

  // Entry k: the summed weight of the listed samples labelled k.
  Stats classWeights(const SampleList& samples) const;

  const arma::Row<arma::uword>& labels;
  std::uint64_t numClasses;
  SplitCriterion criterion;
};
