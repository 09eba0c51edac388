#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "core/criteria/weighted_median.hpp"

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

struct MedianCase {
  std::string name;
  std::vector<float> values;
  std::vector<float> weights;
  double median;
  double meanAbsoluteDeviation;
  double totalWeight;
};

void PrintTo(const MedianCase& c, std::ostream* os) { *os << c.name; }

class WeightedMedianSummaryTable : public ::testing::TestWithParam<MedianCase> {};

// NaN expectations must come back as NaN; everything else to rounding.
void expectValue(double actual, double expected) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << actual;
  } else {
    EXPECT_NEAR(actual, expected, 1e-12);
  }
}

TEST_P(WeightedMedianSummaryTable, Summarises) {
  const MedianCase& c = GetParam();
  const WeightedMedianSummary s = weightedMedianSummary(c.values, c.weights);
  expectValue(s.median, c.median);
  expectValue(s.meanAbsoluteDeviation, c.meanAbsoluteDeviation);
  expectValue(s.totalWeight, c.totalWeight);
}

std::vector<float> manyWithNaN() {
  std::vector<float> values(200);
  for (std::size_t j = 0; j < values.size(); ++j) {
    values[j] =
        (j % 3 == 0) ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>((j * 37) % 101);
  }
  return values;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WeightedMedianSummaryTable,
    ::testing::Values(
        MedianCase{"empty", {}, {}, 0, 0, 0}, MedianCase{"lengths_differ", {1, 2}, {1}, 0, 0, 0},
        MedianCase{"single", {4}, {2}, 4, 0, 2},
        MedianCase{"evenly_split_takes_midpoint", {1, 3}, {1, 1}, 2, 1, 2},
        MedianCase{"evenly_split_across_zero_weight", {1, 2, 3}, {1, 0, 1}, 2.5, 1, 2},
        MedianCase{"heavier_lower_value", {1, 3}, {2, 1}, 1, 2.0 / 3.0, 3},
        MedianCase{"unsorted_even_count_midpoint", {9, 1, 5, 3}, {1, 1, 1, 1}, 4, 2.5, 4},
        MedianCase{"unsorted_weighted", {9, 1, 5, 3}, {1, 1, 1, 2}, 3, 2, 5},
        MedianCase{"odd_count", {5, 1, 3}, {1, 1, 1}, 3, 4.0 / 3.0, 3},
        MedianCase{"equal_values", {2, 2, 2}, {1, 3, 1}, 2, 0, 5},
        MedianCase{"negative_weight_stops_the_walk", {1, 2, 3}, {1.5f, -1, 4}, 0, 0, 1.5},
        MedianCase{"negative_weight_first", {1, 2}, {-1, 4}, 0, 0, 0},
        MedianCase{"zero_total_weight", {1, 2}, {0, 0}, 0, 0, 0},
        MedianCase{"nan_weight", {1, 2}, {1, std::numeric_limits<float>::quiet_NaN()}, 0, 0, nan},
        MedianCase{
            "nan_value", {1, std::numeric_limits<float>::quiet_NaN(), 3}, {1, 1, 1}, nan, nan, 3},
        MedianCase{"many_nan_values", manyWithNaN(), std::vector<float>(200, 1.0f), nan, nan, 200}),
    [](const ::testing::TestParamInfo<MedianCase>& info) { return info.param.name; });

// The rule's tests, case by case: the even-split tolerance is absolute and inclusive, and
// passing half is strict.
struct RuleCase {
  std::string name;
  double weightBelow;
  double half;
  bool passes;
  bool even;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class WeightedMedianRuleTable : public ::testing::TestWithParam<RuleCase> {};

TEST_P(WeightedMedianRuleTable, Tests) {
  const RuleCase& c = GetParam();
  EXPECT_EQ(WeightedMedianRule::passesHalf(c.weightBelow, c.half), c.passes);
  EXPECT_EQ(WeightedMedianRule::splitsEvenly(c.weightBelow, c.half), c.even);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WeightedMedianRuleTable,
    ::testing::Values(RuleCase{"exactly_half", 2.0, 2.0, false, true},
                      RuleCase{"just_above_half", std::nextafter(2.0, 3.0), 2.0, true, true},
                      RuleCase{"above_within_the_tolerance", 0.5 + 0.5e-12, 0.5, true, true},
                      RuleCase{"tolerance_is_inclusive", 1e-12, 0.0, true, true},
                      RuleCase{"just_beyond_the_tolerance", std::nextafter(1e-12, 1.0), 0.0, true,
                               false},
                      RuleCase{"beyond_the_tolerance", 0.5 + 2e-12, 0.5, true, false},
                      RuleCase{"below_within_the_tolerance", 0.5 - 0.5e-12, 0.5, false, true},
                      // Absolute, not relative: a 1e-9 gap on a half of 1e6 is not even.
                      RuleCase{"absolute_not_relative", 1e6 - 1e-9, 1e6, false, false},
                      RuleCase{"far_below", 1.0, 3.0, false, false}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return info.param.name; });

TEST(WeightedMedianRule, HalfAndMidpoint) {
  EXPECT_EQ(WeightedMedianRule::half(5.0), 2.5);
  EXPECT_EQ(WeightedMedianRule::midpoint(1.0, 4.0), 2.5);
  // Summed before halving (not a/2 + b/2): the midpoint of two huge values overflows.
  const double big = std::numeric_limits<double>::max();
  EXPECT_TRUE(std::isinf(WeightedMedianRule::midpoint(big, big)));
}

// The median rule against its definition, and the closed-form deviation against the direct sum,
// on random lists with small integer weights (so that exact halves occur often). Short lists
// and long ones (sorted another way) both.
TEST(WeightedMedianSummary, MatchesTheDefinitionOnRandomLists) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 2100; ++trial) {
    SCOPED_TRACE(trial);
    const std::size_t n = trial < 2000 ? 1 + rng() % 9 : 1024 + rng() % 3000;
    std::vector<float> values(n), weights(n);
    for (std::size_t j = 0; j < n; ++j) {
      values[j] = static_cast<float>(static_cast<int>(rng() % 11) - 5) * 0.5f;
      if (values[j] == 0.0f && rng() % 2) values[j] = -0.0f;
      if (trial % 7 == 0 && rng() % 50 == 0) {
        values[j] = (rng() % 2 ? 1 : -1) * std::numeric_limits<float>::infinity();
      }
      weights[j] = static_cast<float>(rng() % 4);
    }
    const double total = std::accumulate(weights.begin(), weights.end(), 0.0);
    const WeightedMedianSummary s = weightedMedianSummary(values, weights);
    if (total <= 0) {
      EXPECT_EQ(s.median, 0.0);
      EXPECT_EQ(s.meanAbsoluteDeviation, 0.0);
      continue;
    }
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
    // The rule itself: the smallest value whose cumulative weight passes half the total; the
    // midpoint with the largest value below it when the values below it weigh half the total.
    double below = 0.0;
    double expected = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      const double w = weights[order[j]];
      if (below + w > total / 2) {
        expected = values[order[j]];
        break;
      }
      below += w;
    }
    double weightBelow = 0.0;
    bool anyBelow = false;
    double largestBelow = -std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < n; ++j) {
      if (values[j] < expected) {
        weightBelow += weights[j];
        anyBelow = true;
        largestBelow = std::max(largestBelow, static_cast<double>(values[j]));
      }
    }
    if (anyBelow && weightBelow == total / 2) expected = (largestBelow + expected) / 2;
    EXPECT_EQ(s.median, expected);
    // An infinite value makes the deviation infinite or NaN; only the median is defined then.
    if (std::any_of(values.begin(), values.end(), [](float v) { return std::isinf(v); })) continue;
    double deviation = 0.0;
    for (std::size_t j = 0; j < n; ++j) deviation += weights[j] * std::fabs(values[j] - expected);
    EXPECT_NEAR(s.meanAbsoluteDeviation, deviation / total, 1e-12);
    EXPECT_EQ(s.totalWeight, total);
  }
}

}  // namespace
