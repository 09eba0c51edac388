#pragma once

#include <cstdint>

#include "core/categorical/categorical_discretizer.hpp"
#include "core/univariate/classification_discretizer.hpp"

// Bins of class labels over one-hot category rows, under Gini or entropy.
class CategoricalClassificationDiscretizer
    : public ClassificationDiscretizer,
      public CategoricalDiscretizer<double, unsigned long long> {
 public:
  // Accepts SplitCriterion::Gini or SplitCriterion::Entropy.
  explicit CategoricalClassificationDiscretizer(SplitCriterion criterion);

  void Train(const arma::Mat<float>& X, const arma::Col<arma::uword>& features,
             const arma::Row<arma::uword>& y, std::uint64_t numClasses, std::uint64_t minLeafSize,
             double minGainSplit, std::uint64_t maxDepth, std::uint64_t maxLeafNodes,
             const arma::Row<float>& sample_weights) override;
};
