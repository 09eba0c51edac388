#pragma once

#include <vector>

struct WeightedMedianSummary {
  double median = 0.0;
  double meanAbsoluteDeviation = 0.0;  // sum of w * |v - median| over the pairs, divided by W
  double totalWeight = 0.0;
};

// Weighted median of `values`: the smallest value whose cumulative weight, in ascending value
// order, exceeds half the total; the midpoint with the value just below when the weight below
// is exactly half (within an absolute 1e-12). Degenerate input gives zeros rather than errors:
//   empty or mismatched lengths            -> {0, 0, 0}
//   a negative weight                      -> {0, 0, sum of the weights before it}
//   total weight not above 0 (or NaN)      -> {0, 0, total}
//   a NaN value                            -> {NaN, NaN, total}: the median is undefined.
WeightedMedianSummary weightedMedianSummary(const std::vector<float>& values,
                                            const std::vector<float>& weights);
