#pragma once

#include <cstdint>
#include <vector>

#include "core/univariate/inner_discretizer_base.hpp"
#include "core/univariate/univariate_thresholds.hpp"

namespace qft {

// Node routing rebuilt from thresholds alone: for trees imported from scikit-learn and for
// unpickled trees, whose original discretizers (and their training samples) are gone. Bins
// follow the univariate discretizers of the core exactly, so a routing keeps sending every
// value to the same bin after a pickle round trip: the first value only; NaN or infinite ->
// the extra last bin; otherwise the number of thresholds strictly below the value, in double.
class ThresholdRouting : public UnivariateThresholds, public InnerDiscretizerBase<double> {
 public:
  // `thresholds`: strictly ascending, +infinity last, no NaN (std::invalid_argument
  // otherwise). `feature` is the sample-matrix row transform() reads.
  ThresholdRouting(std::vector<double> thresholds, std::uint64_t feature);

  const std::vector<double>& thresholds() const override { return thresholds_; }
  void transform(const arma::Mat<float>& X, arma::Row<arma::uword>& out) const override;
  std::uint64_t binForFeatureValues(const std::vector<float>& featureValues) const override;

 private:
  std::uint64_t binOf(float value) const;

  std::vector<double> thresholds_;
  std::uint64_t feature_;
};

}  // namespace qft
