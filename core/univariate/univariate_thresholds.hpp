#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// Implemented by the univariate discretizers only: a dynamic_cast to it tells a holder of an
// InnerDiscretizerBase pointer whether the bins are value intervals.
class UnivariateThresholds {
 public:
  virtual ~UnivariateThresholds() = default;
  // Upper bounds of the bins, strictly ascending, +infinity last.
  virtual const std::vector<double>& thresholds() const = 0;
};

// Whether a split may fall between neighbouring sorted values vi <= vj: they must differ by
// more than a gap, tested in single precision like the stored values.
inline bool splitsBetween(float vi, float vj) {
  const float minGap = 1e-7f;
  return vj > static_cast<float>(vi + minGap);
}

// The threshold between adjacent sorted values vi < vj: their midpoint in double, or vi when
// the midpoint rounds to vj or is not finite, so that vj always lies above it.
inline double splitThreshold(double vi, double vj) {
  const double threshold = vi * 0.5 + vj * 0.5;
  return threshold == vj || !std::isfinite(threshold) ? vi : threshold;
}

// The bin of `value` among `count` thresholds (ascending, +infinity last): the number of
// thresholds strictly below it, compared in double, so a value equal to a threshold belongs to
// the bin on its left. NaN and infinite values go to `extraBin`.
inline std::uint64_t thresholdBin(const double* thresholds, std::uint64_t count,
                                  std::uint64_t extraBin, float value) {
  const double v = static_cast<double>(value);
  if (!std::isfinite(v)) return extraBin;
  // Two thresholds (a binary split: [t, +inf]) are the common case.
  if (count == 2) return thresholds[0] < v ? (thresholds[1] < v ? 2 : 1) : 0;
  return static_cast<std::uint64_t>(std::lower_bound(thresholds, thresholds + count, v) -
                                    thresholds);
}

inline std::uint64_t thresholdBin(const std::vector<double>& thresholds, std::uint64_t extraBin,
                                  float value) {
  return thresholdBin(thresholds.data(), thresholds.size(), extraBin, value);
}
