/*
 * Checks the weighted variance that regression splitting uses as its impurity. A table drives
 * weightedVariance with precomputed sums of w*y and w*y*y and a total weight, and a second test
 * fixes the rounding order of the two products. The last test then feeds random samples one by one
 * into both regression splitters and requires each to match weightedVariance bit for bit, given
 * the same sums and that splitter's own weight.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/categorical/categorical_regression_splitter.hpp"
#include "core/criteria/squared_error.hpp"
#include "core/univariate/squared_error_splitter.hpp"

namespace {

// Stricter than ==: 0.0 and -0.0 count as different, while two NaNs with the same bits count as
// equal.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct VarianceCase {
  std::string name;
  // s1 is the sum of w*y, s2 the sum of w*y*y and w the sum of the weights. Weights 2 and 1 on
  // targets 1 and 4 give 6, 18 and 3, so the variance is 18/3 - (6/3)^2 = 2.
  double s1, s2, w;
  double variance;
};

void PrintTo(const VarianceCase& c, std::ostream* os) { *os << c.name; }

class WeightedVariance : public ::testing::TestWithParam<VarianceCase> {};

TEST_P(WeightedVariance, FromTheTwoSums) {
  const VarianceCase& c = GetParam();
  // Exact comparison works because every quotient in the table is a small whole number. A weight
  // of zero or less must give 0 instead of a division.
  EXPECT_EQ(weightedVariance(c.s1, c.s2, c.w), c.variance);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WeightedVariance,
    ::testing::Values(VarianceCase{"targets_1_and_3", 4, 10, 2, 1.0},
                      VarianceCase{"weights_2_and_1_on_1_and_4", 6, 18, 3, 2.0},
                      VarianceCase{"constant_target", 15, 45, 5, 0.0},
                      VarianceCase{"zero_weight", 3, 9, 0, 0.0},
                      VarianceCase{"negative_weight", 3, 9, -1, 0.0}),
    [](const ::testing::TestParamInfo<VarianceCase>& info) { return info.param.name; });

TEST(SquaredErrorTerms, ProductsInDouble) {
  const SquaredErrorTerms t = squaredErrorTerms(2.0, 3.0);
  EXPECT_EQ(t.wy, 6.0);
  EXPECT_EQ(t.wyy, 18.0);
  // (w*y)*y, not w*(y*y): 0.1 * 3 rounds before the second product.
  const SquaredErrorTerms r = squaredErrorTerms(0.1, 3.0);
  // The order shows in the last bit: (0.1 * 3) * 3 gives 0.9000000000000001, while 0.1 * 9 gives
  // 0.9.
  EXPECT_TRUE(sameBits(r.wyy, (0.1 * 3.0) * 3.0));
}

// Both engines compute the variance through weightedVariance: the numeric splitter with the
// range weight from its prefix sums, the categorical one with the list's weight in list order.
TEST(WeightedVariance, BothEnginesComputeThroughThePolicy) {
  std::mt19937 rng(5);
  std::normal_distribution<float> target(0.0f, 3.0f);
  std::uniform_real_distribution<float> weight(0.0f, 2.0f);
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(trial);
    const arma::uword n = 1 + rng() % 50;
    // The values rise with the index, so value order equals sample order and the range 0..k holds
    // the same samples as the list below.
    const arma::Row<float> values = arma::linspace<arma::Row<float>>(0, 1, n);
    arma::Row<float> weights(n), targets(n);
    for (arma::uword s = 0; s < n; ++s) {
      weights[s] = trial % 4 == 0 ? 1.0f : weight(rng);
      targets[s] = trial % 3 == 0 ? std::round(target(rng)) : target(rng);
    }
    SquaredErrorSplitter numeric(values, weights, targets);
    const arma::Mat<float> X(1, n, arma::fill::zeros);
    const std::vector<arma::uword> rows = {0};
    CategoricalRegressionSplitter categorical(X, weights, rows, targets,
                                              SplitCriterion::SquaredError);
    std::vector<double> sums(2, 0.0);
    std::vector<arma::uword> list;
    for (arma::uword k = 0; k < n; ++k) {
      const SquaredErrorTerms t = squaredErrorTerms(weights[k], targets[k]);
      sums[0] += t.wy;
      sums[1] += t.wyy;
      list.push_back(k);
      // Taken as a difference of prefix entries, as the splitter does; a weight summed another way
      // could differ in the last bits and fail the bitwise check.
      const double rangeWeight = numeric.weightPrefix[k + 1] - numeric.weightPrefix[0];
      EXPECT_TRUE(
          sameBits(numeric.impurity(sums, 0, k), weightedVariance(sums[0], sums[1], rangeWeight)));
      // Exact equality holds only while stats adds the same double products in list order, as the
      // running sums here do.
      EXPECT_EQ(categorical.stats(list), sums);
      EXPECT_TRUE(sameBits(categorical.impurity(list),
                           weightedVariance(sums[0], sums[1], categorical.weightOf(list))));
    }
  }
}

}  // namespace
