/*
 * Checks two functions, thresholdBin, which maps a float to a bin index, and splitThreshold, which
 * picks the cut between two neighbouring values. The bin table holds thresholdBin and the counting
 * rule countBelow to the same expected bins, and the random test then uses countBelow as its
 * reference. The midpoint table ties both functions together: a cut at or above the lower value
 * and strictly below the upper one sends the two to different sides.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/univariate/univariate_thresholds.hpp"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kNanF = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfF = std::numeric_limits<float>::infinity();
// Larger than any count these tests can reach (at most 6 thresholds), so the extra bin cannot be
// mistaken for a counted one.
constexpr std::uint64_t kExtra = 99;

// The rule written out: count the thresholds strictly below the value.
std::uint64_t countBelow(const std::vector<double>& thresholds, float value) {
  // Needed because counting alone would give the infinities and NaN an ordinary bin: against {0.5,
  // inf}, NaN and -inf would count 0 and +inf would count 1.
  if (!std::isfinite(value)) return kExtra;
  return static_cast<std::uint64_t>(std::count_if(thresholds.begin(), thresholds.end(),
                                                  [value](double t) { return t < double(value); }));
}

// The name becomes part of the test name through the lambda at the end of the table, so it must be
// unique there.
struct BinCase {
  std::string name;
  std::vector<double> thresholds;
  float value;
  std::uint64_t bin;
};

class ThresholdBin : public ::testing::TestWithParam<BinCase> {};

TEST_P(ThresholdBin, CountsThresholdsStrictlyBelowTheValue) {
  const BinCase& c = GetParam();
  EXPECT_EQ(thresholdBin(c.thresholds, kExtra, c.value), c.bin);
  EXPECT_EQ(countBelow(c.thresholds, c.value), c.bin);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ThresholdBin,
    ::testing::Values(
        BinCase{"binary_below", {0.5, kInf}, 0.25f, 0},
        BinCase{"binary_equal_goes_left", {0.5, kInf}, 0.5f, 0},
        BinCase{"binary_above", {0.5, kInf}, 0.75f, 1},
        BinCase{"binary_largest_float", {0.5, kInf}, std::numeric_limits<float>::max(), 1},
        BinCase{"nan_to_extra", {0.5, kInf}, kNanF, kExtra},
        BinCase{"plus_inf_to_extra", {0.5, kInf}, kInfF, kExtra},
        BinCase{"minus_inf_to_extra", {0.5, kInf}, -kInfF, kExtra},
        // Two finite thresholds: a value above both is counted past the second.
        BinCase{"two_finite_above_both", {0.5, 1.5}, 2.0f, 2},
        BinCase{"two_finite_between", {0.5, 1.5}, 1.0f, 1}, BinCase{"single_bin", {kInf}, -3.0f, 0},
        BinCase{"many_equal_goes_left", {-1.0, 0.0, 1.0, 2.0, kInf}, 1.0f, 2},
        BinCase{"many_last_finite_bin", {-1.0, 0.0, 1.0, 2.0, kInf}, 7.0f, 4},
        // Compared in double: 0.1f lies above the double 0.1.
        BinCase{"double_comparison", {0.1, kInf}, 0.1f, 1},
        BinCase{"negative_zero_equals_zero", {0.0, kInf}, -0.0f, 0}),
    [](const ::testing::TestParamInfo<BinCase>& info) { return info.param.name; });

// Against the written-out rule on random ascending thresholds of every small count, with
// values drawn from the thresholds themselves (ties) and around them.
TEST(ThresholdBinRandom, AgreesWithCountingBelow) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(-4.0f, 4.0f);
  for (int trial = 0; trial < 2000; ++trial) {
    // One to six thresholds, never none, so back() and the modulo by size() below are valid.
    std::vector<double> thresholds(1 + rng() % 6);
    // Quarters such as 1.3 -> 5.2 -> 5 -> 1.25 are exact in float, so the cast below keeps ties
    // exact.
    for (double& t : thresholds) t = std::round(double(value(rng)) * 4) / 4;
    std::sort(thresholds.begin(), thresholds.end());
    thresholds.erase(std::unique(thresholds.begin(), thresholds.end()), thresholds.end());
    // Done after sorting and removing duplicates; infinity in the last place keeps the order
    // ascending.
    if (rng() % 2) thresholds.back() = kInf;
    for (int k = 0; k < 8; ++k) {
      // May pick the infinite threshold, in which case both sides must give kExtra. The other
      // values are eighths, which fall on a quarter or halfway between two.
      const float v = k < 4 ? static_cast<float>(thresholds[rng() % thresholds.size()])
                            : std::round(value(rng) * 8) / 8;
      ASSERT_EQ(thresholdBin(thresholds, kExtra, v), countBelow(thresholds, v))
          << "trial " << trial << " value " << v;
    }
  }
}

struct MidpointCase {
  std::string name;
  double vi;
  double vj;
  double threshold;
};

class SplitThreshold : public ::testing::TestWithParam<MidpointCase> {};

TEST_P(SplitThreshold, LiesBelowTheUpperValue) {
  const MidpointCase& c = GetParam();
  const double t = splitThreshold(c.vi, c.vj);
  EXPECT_EQ(t, c.threshold);
  // Strict, because a value equal to the threshold goes left: with t equal to vj, both values
  // would land in the same bin.
  EXPECT_LT(t, c.vj);
  EXPECT_GE(t, c.vi);
}

// Held as a double, so that kMaxF * 0.75 in the table is exact.
const double kMaxF = std::numeric_limits<float>::max();
const double kOneUp = std::nextafter(1.0, 2.0);

INSTANTIATE_TEST_SUITE_P(
    Table, SplitThreshold,
    ::testing::Values(
        MidpointCase{"midpoint", 1.0, 2.0, 1.5}, MidpointCase{"negative", -3.0, -1.0, -2.0},
        MidpointCase{"largest_floats", kMaxF * 0.5, kMaxF, kMaxF * 0.75},
        // Adjacent doubles: the midpoint rounds to the upper one, so the lower one is taken.
        MidpointCase{"adjacent_doubles", 1.0, kOneUp, 1.0},
        // Halved before adding: the plain sum would overflow to infinity.
        MidpointCase{"huge_doubles", 1e308, std::numeric_limits<double>::max(),
                     1e308 * 0.5 + std::numeric_limits<double>::max() * 0.5}),
    [](const ::testing::TestParamInfo<MidpointCase>& info) { return info.param.name; });

}  // namespace
