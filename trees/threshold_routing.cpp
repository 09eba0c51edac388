/*
 * Sends values to bins by a fixed, checked list of thresholds, with no training of its own. The
 * constructor validates the list and sizes the inherited per-bin outputs; transform() and
 * binForFeatureValues() both go through binOf(), so a matrix entry and a single value get the same
 * bin.
 */
#include "trees/threshold_routing.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace qft {

ThresholdRouting::ThresholdRouting(std::vector<double> thresholds, std::uint64_t feature)
    : thresholds_(std::move(thresholds)), feature_(feature) {
  if (thresholds_.empty() || thresholds_.back() != HUGE_VAL) {
    throw std::invalid_argument("routing thresholds must end with +infinity");
  }
  for (std::size_t k = 0; k < thresholds_.size(); ++k) {
    // The NaN test is needed for the first entry, which has no predecessor to be compared with.
    // Strict order also rejects duplicates and a second +infinity.
    if (std::isnan(thresholds_[k]) || (k > 0 && !(thresholds_[k - 1] < thresholds_[k]))) {
      throw std::invalid_argument("routing thresholds must be strictly ascending numbers");
    }
  }
  // The per-bin outputs exist only to give the bin count (the extra bin is always
  // leafStats.size() - 1); a rebuilt routing has no training samples to report.
  const std::size_t bins = thresholds_.size() + 1;
  inSampleDiscretizations.assign(bins, {});
  leafSampleCounts.assign(bins, 0);
  leafNodeWeights.assign(bins, 0.0);
  leafStats.assign(bins, {});
  numLeaves_ = thresholds_.size();
  trained = true;
}

std::uint64_t ThresholdRouting::binOf(float value) const {
  // With thresholds {1.5, +infinity} there are 3 bins: 1.5 goes to bin 0, 2.0 to bin 1, NaN to bin
  // 2.
  return thresholdBin(thresholds_, leafStats.size() - 1, value);
}

void ThresholdRouting::transform(const arma::Mat<float>& X, arma::Row<arma::uword>& out) const {
  if (feature_ >= X.n_rows)
    throw std::invalid_argument("Trained feature must be an index < X.n_rows");
  out.zeros(X.n_cols);
  for (arma::uword i = 0; i < X.n_cols; ++i) out[i] = binOf(X.at(feature_, i));
}

std::uint64_t ThresholdRouting::binForFeatureValues(const std::vector<float>& featureValues) const {
  if (featureValues.empty()) throw std::runtime_error("featureValues is empty");
  return binOf(featureValues[0]);
}

}  // namespace qft
