/*
 * Checks the regression discretizer under squared and absolute error, which share the growth code
 * but differ in their splitter. The helpers turn plain vectors into a one-row matrix with samples
 * as columns, then train on row 0. The tests cover how leaf values and statistics are formed, how
 * zero weights and NaN or infinite targets are treated, and what state remains after a failure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/absolute_error/absolute_error_discretizer.hpp"
#include "core/univariate/squared_error_splitter.hpp"
#include "core/univariate/univariate_regression_discretizer.hpp"

namespace {

using SquaredError = UnivariateRegressionDiscretizer<SquaredErrorSplitter>;
using AbsoluteError = UnivariateRegressionDiscretizer<AbsoluteErrorSplitter>;

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const char* const kWeightZero = "Not possible to have a partition of weight 0 for a decision tree";

// One row and one column per sample. Armadillo copies from a const pointer, so the matrix does not
// depend on the vector's lifetime.
arma::Mat<float> oneFeature(const std::vector<float>& values) {
  return arma::Mat<float>(values.data(), 1, values.size());
}
arma::Row<float> row(const std::vector<float>& values) {
  return arma::Row<float>(values.data(), values.size());
}

template <typename D>
void train(D& d, const std::vector<float>& x, const std::vector<float>& y,
           const std::vector<float>& w = {}, std::uint64_t minLeafSize = 1,
           double minGainSplit = 1e-7) {
  // The two zeros switch off the depth and leaf count limits, so only minLeafSize and minGainSplit
  // hold back growth.
  d.Train(oneFeature(x), arma::Col<arma::uword>{0}, row(y), minLeafSize, minGainSplit, 0, 0,
          row(w));
}

template <typename D>
std::string trainError(D& d, const std::vector<float>& x, const std::vector<float>& y,
                       const std::vector<float>& w, std::uint64_t minLeafSize = 1,
                       double minGainSplit = 1e-7) {
  // Catches runtime_error only. An invalid_argument is a logic_error, so it passes through and
  // fails the calling test.
  try {
    train(d, x, y, w, minLeafSize, minGainSplit);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(SquaredErrorRegression, AllWeightsZeroFailsAfterGrowing) {
  SquaredError d;
  EXPECT_EQ(trainError(d, {1, 2, 3}, {1, 5, 9}, {0, 0, 0}), kWeightZero);
  EXPECT_EQ(d.numLeaves(), 1u);  // the tree was grown before the leaf failed
  // The flag is set only once the leaves have their values, so a failure there leaves it false
  // although a tree exists.
  EXPECT_FALSE(d.trained);
}

// With minLeafSize 2 the only split position isolates the two zero-weight samples.
TEST(SquaredErrorRegression, ZeroWeightLeafFails) {
  SquaredError d;
  // The left leaf holds all the weight, so the cut does not reduce the error; minGainSplit 0.0
  // keeps it from being refused for that.
  EXPECT_EQ(trainError(d, {1, 2, 3, 4}, {0, 10, 3, 3}, {1, 1, 0, 0}, 2, 0.0), kWeightZero);
  EXPECT_EQ(d.numLeaves(), 2u);
}

// Absolute error has no such failure: a zero-weight leaf predicts 0.
TEST(AbsoluteErrorRegression, ZeroWeightLeafPredictsZero) {
  AbsoluteError d;
  train(d, {1, 2, 3, 4}, {0, 10, 3, 3}, {1, 1, 0, 0}, 2, 0.0);
  ASSERT_EQ(d.numLeaves(), 2u);
  EXPECT_EQ(d.binPredictions[1], 0.0f);
  EXPECT_EQ(d.leafNodeWeights[1], 0.0);
}

TEST(SquaredErrorRegression, LeafValueIsTheWeightedMeanRoundedToFloat) {
  SquaredError d;
  // Equal feature values leave no place to cut, so all samples share one leaf with the mean 5/3.
  train(d, {3, 3, 3}, {1, 2, 2}, {1, 1, 1});
  ASSERT_EQ(d.binPredictions.size(), 1u);
  EXPECT_EQ(d.binPredictions[0], static_cast<float>(5.0 / 3.0));
  // Shows that 5/3 is not exactly a float; without that, the check above could not tell whether
  // rounding took place.
  EXPECT_NE(static_cast<double>(d.binPredictions[0]), 5.0 / 3.0);
  ASSERT_EQ(d.leafStats[0].size(), 2u);
  // The statistics are the weighted sums of y and y*y: 1 + 2 + 2 = 5 and 1 + 4 + 4 = 9.
  EXPECT_EQ(d.leafStats[0][0], 5.0);
  EXPECT_EQ(d.leafStats[0][1], 9.0);
}

TEST(SquaredErrorRegression, SplitsTwoPlateaus) {
  SquaredError d;
  train(d, {4, 1, 3, 2}, {5, 1, 5, 1});
  // Sorted by feature the targets read 1, 1, 5, 5, so the cut falls midway between 2 and 3.
  EXPECT_EQ(d.thresholds(), (std::vector<double>{2.5, std::numeric_limits<double>::infinity()}));
  EXPECT_EQ(d.binPredictions, (std::vector<float>{1, 5}));
  // Holds sample indices, not feature values: samples 1 and 3 have the values 1 and 2.
  EXPECT_EQ(d.inSampleDiscretizations[0], (std::vector<arma::uword>{1, 3}));
}

// The non-finite bin keeps (sum of w*y, sum of w*y*y) of its samples under both criteria;
// a NaN target there is fine even for absolute error, since it is never ordered.
template <typename D>
void expectNonFiniteSums() {
  D d;
  train(d, {1, kNaN, 2, kInf, -kInf}, {7, 3, 8, 2, 0.5f}, {1, 2, 1, 0.5f, 4});
  ASSERT_EQ(d.leafStats.back().size(), 2u);
  // Samples 1, 3 and 4 give 6 + 1 + 2 = 9 here and 18 + 2 + 1 = 21 below. All terms are exact in
  // binary, so exact comparison works.
  EXPECT_EQ(d.leafStats.back()[0], 2 * 3 + 0.5 * 2 + 4 * 0.5);
  EXPECT_EQ(d.leafStats.back()[1], 2 * 9 + 0.5 * 4 + 4 * 0.25);
  EXPECT_EQ(d.inSampleDiscretizations.back(), (std::vector<arma::uword>{1, 3, 4}));
  EXPECT_EQ(d.leafNodeWeights.back(), 6.5);

  D withNaN;
  train(withNaN, {1, kNaN, 2}, {7, kNaN, 8});
  EXPECT_TRUE(std::isnan(withNaN.leafStats.back()[0]));
  EXPECT_TRUE(withNaN.trained);
}
TEST(SquaredErrorRegression, NonFiniteBinSums) { expectNonFiniteSums<SquaredError>(); }
TEST(AbsoluteErrorRegression, NonFiniteBinSums) { expectNonFiniteSums<AbsoluteError>(); }

struct MedianLeafCase {
  std::string name;
  std::vector<float> targets;
  std::vector<float> weights;
  float prediction;
};

class AbsoluteErrorLeaf : public ::testing::TestWithParam<MedianLeafCase> {};

// One feature value for all samples, so the tree is a single leaf predicting the median.
TEST_P(AbsoluteErrorLeaf, PredictsTheWeightedMedian) {
  const MedianLeafCase& c = GetParam();
  AbsoluteError d;
  train(d, std::vector<float>(c.targets.size(), 1.0f), c.targets, c.weights);
  ASSERT_EQ(d.binPredictions.size(), 1u);
  EXPECT_EQ(d.binPredictions[0], c.prediction);
  // Absolute error keeps no statistics for its leaves, unlike the non-finite bin, which has two
  // sums under both criteria.
  EXPECT_TRUE(d.leafStats[0].empty());
}

// With weights 1 and 1 the lower target holds exactly half the weight, so the median is the
// midpoint 2; with 2 and 1 it holds more than half and is the median itself. A target of weight 0
// still moves the midpoint: for 1, 2, 3 with weights 1, 0, 1 the result is (2 + 3) / 2 = 2.5, not
// (1 + 3) / 2. If all weights are 0 the prediction is 0, not a midpoint.
INSTANTIATE_TEST_SUITE_P(
    Cases, AbsoluteErrorLeaf,
    ::testing::Values(MedianLeafCase{"EvenWeightMidpoint", {1, 3}, {1, 1}, 2.0f},
                      MedianLeafCase{"HeavierLower", {1, 3}, {2, 1}, 1.0f},
                      MedianLeafCase{"ZeroWeightStillCounts", {1, 2, 3}, {1, 0, 1}, 2.5f},
                      MedianLeafCase{"AllZeroWeights", {4, 5}, {0, 0}, 0.0f},
                      MedianLeafCase{"AllEqual", {6, 6, 6}, {1, 3, 1}, 6.0f},
                      // The double midpoint is rounded to float.
                      MedianLeafCase{"MidpointRoundedToFloat",
                                     {1.0f, 1.0000001f},
                                     {1, 1},
                                     static_cast<float>((1.0 + double(1.0000001f)) / 2)}),
    [](const ::testing::TestParamInfo<MedianLeafCase>& info) { return info.param.name; });

TEST(AbsoluteErrorRegression, NaNTargetOfAFiniteSampleIsRejectedBeforeAnyChange) {
  AbsoluteError d;
  train(d, {1, 2, 3, 4}, {0, 0, 5, 5});
  const std::vector<float> before = d.binPredictions;
  arma::Mat<float> X(2, 3);
  X.row(0) = row({1, 2, 3});
  // Sample 1 is non-finite and sample 2 is finite, so the NaN target of sample 2 would have to be
  // ordered.
  X.row(1) = row({5, kNaN, 6});
  const arma::Row<float> y = row({1, 2, kNaN});
  try {
    // Calls Train directly because the helper always uses row 0. Asking for row 1 lets the check
    // on d.feature below show that the rejected call did not store its feature.
    d.Train(X, arma::Col<arma::uword>{1}, y, 1, 1e-7, 0, 0, arma::Row<float>());
    FAIL() << "expected invalid_argument";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "absolute_error cannot order a NaN target (sample 2)");
  }
  EXPECT_EQ(d.feature, 0u);
  EXPECT_EQ(d.binPredictions, before);
  EXPECT_TRUE(d.trained);
  // Squared error keeps such a target: it only enters the sums.
  SquaredError s;
  s.Train(X, arma::Col<arma::uword>{1}, y, 1, 1e-7, 0, 0, arma::Row<float>());
  EXPECT_TRUE(s.trained);
}

// Infinite targets are ordered; the deviations they enter are infinite or NaN, and a NaN
// score is taken by the split scan, so the infinite target ends up in a leaf of its own.
TEST(AbsoluteErrorRegression, InfiniteTargetIsIsolated) {
  AbsoluteError d;
  train(d, {1, 2, 3, 4}, {0, 0, 0, kInf});
  // The three zeros form the first leaf. The infinite target is the median of its own leaf, so it
  // is also the prediction.
  EXPECT_EQ(d.binPredictions, (std::vector<float>{0, kInf}));
  EXPECT_EQ(d.thresholds().front(), 3.5);
}

TEST(AbsoluteErrorRegression, TargetsWithoutRowsFail) {
  const arma::Row<float> values{1, 2};
  const arma::Row<float> weights{1, 1};
  // The two columns match the targets and weights, leaving the absent row as the only cause of the
  // failure. Armadillo's bounds check raises it inside the constructor.
  const arma::Mat<float> noRows(0, 2);
  try {
    AbsoluteErrorSplitter splitter(values, weights, noRows);
    FAIL() << "expected out_of_range";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Mat::row(): index out of bounds");
  }
}

}  // namespace
