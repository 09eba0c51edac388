#pragma once

#include <vector>

// Implemented by the univariate discretizers only: a dynamic_cast to it tells a holder of an
// InnerDiscretizerBase pointer whether the bins are value intervals.
class UnivariateThresholds {
 public:
  virtual ~UnivariateThresholds() = default;
  // Upper bounds of the bins, strictly ascending, +infinity last.
  virtual const std::vector<double>& thresholds() const = 0;
};
