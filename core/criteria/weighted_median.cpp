#include "core/criteria/weighted_median.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "core/common/sample_order.hpp"

namespace {

// (value, weight) pairs widened to double, in ascending value order; the order among equal
// values is unspecified. Values must not be NaN.
std::vector<std::pair<double, double>> sortedPairs(const std::vector<float>& values,
                                                   const std::vector<float>& weights) {
  const std::size_t n = values.size();
  std::vector<std::pair<double, double>> pairs(n);
  // Every impurity of a large node sorts one list: use the linear-time sample ordering.
  // It places infinite values last, so lists holding one take the comparison sort.
  const SampleOrder order = orderSamplesByValue(values.data(), n);
  if (order.numFinite == n) {
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t j = order.order[k];
      pairs[k] = {static_cast<double>(values[j]), static_cast<double>(weights[j])};
    }
    return pairs;
  }
  for (std::size_t j = 0; j < n; ++j) {
    pairs[j] = {static_cast<double>(values[j]), static_cast<double>(weights[j])};
  }
  std::sort(pairs.begin(), pairs.end(),
            [](const std::pair<double, double>& a, const std::pair<double, double>& b) {
              return a.first < b.first;
            });
  return pairs;
}

}  // namespace

WeightedMedianSummary weightedMedianSummary(const std::vector<float>& values,
                                            const std::vector<float>& weights) {
  if (values.empty() || values.size() != weights.size()) return {0.0, 0.0, 0.0};

  const std::size_t n = values.size();
  double total = 0.0;
  bool anyNaN = false;
  for (std::size_t j = 0; j < n; ++j) {
    const double w = static_cast<double>(weights[j]);
    if (w < 0) return {0.0, 0.0, total};
    anyNaN = anyNaN || std::isnan(values[j]);
    total += w;
  }
  // Written so that a NaN total also ends here.
  if (!(total > 0)) return {0.0, 0.0, total};
  // A NaN breaks the strict weak order that sorting needs (undefined behaviour, possibly a
  // read past the buffer), and no median is defined: report NaN, as a mean would.
  if (anyNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, nan, total};
  }

  const std::vector<std::pair<double, double>> pairs = sortedPairs(values, weights);
  double sumWV = 0.0;
  for (const auto& p : pairs) sumWV += p.second * p.first;

  const double half = WeightedMedianRule::half(total);
  double below = 0.0;    // weight of the pairs before position k
  double belowWV = 0.0;  // their sum of w * v
  std::size_t k = n;
  for (std::size_t j = 0; j < n; ++j) {
    if (WeightedMedianRule::passesHalf(below + pairs[j].second, half)) {
      k = j;
      break;
    }
    below += pairs[j].second;
    belowWV += pairs[j].second * pairs[j].first;
  }
  if (k == n) {
    // Reached only through rounding: the cumulative weight never passed half the total.
    k = n - 1;
    below = total - pairs[k].second;
    belowWV = sumWV - pairs[k].second * pairs[k].first;
  }

  // The midpoint is taken with the largest value strictly below the median value, and only
  // when the weight of the values strictly below it is half: copies of the median value that
  // sort before position k are not "below" it (a zero-weight copy there would otherwise make
  // the answer depend on the list order).
  std::size_t lower = k;
  while (lower > 0 && pairs[lower - 1].first == pairs[k].first) --lower;
  double strictlyBelow = below;
  if (lower < k) {
    strictlyBelow = 0.0;  // summed in the scan's order, so it is the scan's running weight
    for (std::size_t j = 0; j < lower; ++j) strictlyBelow += pairs[j].second;
  }
  double median = pairs[k].first;
  if (lower > 0 && WeightedMedianRule::splitsEvenly(strictlyBelow, half)) {
    median = WeightedMedianRule::midpoint(pairs[lower - 1].first, pairs[k].first);
  }
  // Split once at position k; the wavelet tree sums the deviation from its own counting
  // queries in another order, so the two are kept apart (they can differ in the last bit).
  const double mad =
      ((sumWV - belowWV) - (total - below) * median + (median * below - belowWV)) / total;
  return {median, mad, total};
}
