#pragma once

#include <cstdint>

#include "core/categorical/categorical_discretizer.hpp"
#include "core/univariate/regression_discretizer.hpp"

// Bins of float targets over one-hot category rows, under squared or absolute error.
class CategoricalRegressionDiscretizer : public RegressionDiscretizer,
                                         public CategoricalDiscretizer<double, float> {
 public:
  // Accepts SplitCriterion::SquaredError or SplitCriterion::AbsoluteError.
  explicit CategoricalRegressionDiscretizer(SplitCriterion criterion);

  void Train(const arma::Mat<float>& X, const arma::Col<arma::uword>& features,
             const arma::Row<float>& y, std::uint64_t minLeafSize, double minGainSplit,
             std::uint64_t maxDepth, std::uint64_t maxLeafNodes,
             const arma::Row<float>& sample_weights) override;
};
