#pragma once

#include <cstdint>

#include "core/univariate/inner_discretizer_base.hpp"

// Train is its only virtual operation of its own (first in its virtual table); destruction
// goes through the base's virtual destructor.
class RegressionDiscretizer : public virtual InnerDiscretizerBase<double> {
 public:
  virtual void Train(const arma::Mat<float>& X, const arma::Col<arma::uword>& features,
                     const arma::Row<float>& y, std::uint64_t minLeafSize, double minGainSplit,
                     std::uint64_t maxDepth, std::uint64_t maxLeafNodes,
                     const arma::Row<float>& sample_weights) = 0;
};
