#pragma once

#include <cmath>
#include <vector>

// The weighted median rule, one home for the sorted-list summary below (categorical splitter,
// tree module, refinement) and the wavelet tree's range queries (absolute-error splitter): the
// median is the smallest value whose cumulative weight, in ascending value order, exceeds half
// the total; when the weight below it is half the total within an absolute 1e-12, it is the
// midpoint of that value and the largest value below it.
struct WeightedMedianRule {
  // Absolute, not relative to the total weight.
  static constexpr double kEvenSplitTolerance = 1e-12;

  static double half(double totalWeight) { return totalWeight * 0.5; }
  // Whether a cumulative weight has passed half the total (strictly: reaching it is not enough).
  static bool passesHalf(double cumulativeWeight, double half) { return cumulativeWeight > half; }
  // Whether the weight below the median value leaves it evenly split.
  static bool splitsEvenly(double weightBelow, double half) {
    return std::fabs(weightBelow - half) <= kEvenSplitTolerance;
  }
  static double midpoint(double lower, double upper) { return (lower + upper) * 0.5; }
};

struct WeightedMedianSummary {
  double median = 0.0;
  double meanAbsoluteDeviation = 0.0;  // sum of w * |v - median| over the pairs, divided by W
  double totalWeight = 0.0;
};

// Weighted median of `values` under WeightedMedianRule, found by sorting the list. Degenerate
// input gives zeros rather than errors:
//   empty or mismatched lengths            -> {0, 0, 0}
//   a negative weight                      -> {0, 0, sum of the weights before it}
//   total weight not above 0 (or NaN)      -> {0, 0, total}
//   a NaN value                            -> {NaN, NaN, total}: the median is undefined.
WeightedMedianSummary weightedMedianSummary(const std::vector<float>& values,
                                            const std::vector<float>& weights);
