#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "core/absolute_error/wavelet_tree_mae.hpp"
#include "core/criteria/weighted_median.hpp"

// The univariate absolute-error splitter takes its medians from the wavelet tree, the
// categorical one from weightedMedianSummary. Both follow one rule, so the same samples must
// get the same prediction and impurity from either family.

namespace {

arma::Row<float> row(const std::vector<float>& values) {
  return arma::Row<float>(values.data(), values.size());
}

void expectSameMedian(const WaveletTreeMAE& tree, const std::vector<float>& values,
                      const std::vector<float>& weights, int l, int r) {
  SCOPED_TRACE("range " + std::to_string(l) + ".." + std::to_string(r));
  const std::vector<float> v(values.begin() + l, values.begin() + r + 1);
  const std::vector<float> w(weights.begin() + l, weights.begin() + r + 1);
  const MedianStats fromTree = tree.medianStats(l, r);
  const WeightedMedianSummary fromList = weightedMedianSummary(v, w);
  EXPECT_EQ(fromTree.median, fromList.median);
  EXPECT_NEAR(fromTree.meanAbsoluteDeviation, fromList.meanAbsoluteDeviation,
              1e-9 * (1.0 + std::fabs(fromList.meanAbsoluteDeviation)));
}

struct AgreementCase {
  std::string name;
  int n;           // sequence length; from 1024 on the list is radix-sorted
  int poolSize;    // distinct values the positive-weight samples are drawn from
  int weightKind;  // 0: unit, 1: {0.5, 1, 2, 3} with zeros, 2: continuous with zeros
};

class WeightedMedianAgreement : public ::testing::TestWithParam<AgreementCase> {};

// Small pools make ties; unit and half-integer weights make the weight below the median
// exactly half (the midpoint path) in a large share of the ranges, and every sum exact.
// Zero-weight samples count as "the largest value below" the median in both
// implementations; they get values of their own (see ZeroWeightCopyOfTheMedianValue for zero
// weights on a value shared with other samples).
TEST_P(WeightedMedianAgreement, OnRandomRanges) {
  const AgreementCase& c = GetParam();
  std::mt19937 rng(31 + c.n * 3 + c.poolSize + c.weightKind);
  const float choices[] = {0.5f, 1.0f, 2.0f, 3.0f};
  std::uniform_real_distribution<float> continuous(0.01f, 4.0f);
  for (int trial = 0; trial < 4; ++trial) {
    std::vector<float> values(c.n), weights(c.n);
    for (int i = 0; i < c.n; ++i) {
      values[i] = static_cast<float>(static_cast<int>(rng() % c.poolSize) - c.poolSize / 2) * 0.25f;
      if (c.weightKind == 0) {
        weights[i] = 1.0f;
      } else if (rng() % 6 == 0) {
        // Between two pool values, and unlike any other sample's value.
        weights[i] = 0.0f;
        values[i] += 0.0625f + std::ldexp(static_cast<float>(i), -14);
      } else {
        weights[i] = c.weightKind == 1 ? choices[rng() % 4] : continuous(rng);
      }
    }
    const WaveletTreeMAE tree(row(values), row(weights));
    expectSameMedian(tree, values, weights, 0, c.n - 1);
    for (int q = 0; q < 120; ++q) {
      int l = static_cast<int>(rng() % c.n);
      int r = static_cast<int>(rng() % c.n);
      if (l > r) std::swap(l, r);
      expectSameMedian(tree, values, weights, l, r);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, WeightedMedianAgreement,
                         ::testing::Values(AgreementCase{"Two", 2, 2, 0},
                                           AgreementCase{"FewTiesUnit", 9, 3, 0},
                                           AgreementCase{"FewTiesHalves", 12, 4, 1},
                                           AgreementCase{"ManyTiesHalves", 60, 6, 1},
                                           AgreementCase{"MostlyDistinctHalves", 60, 200, 1},
                                           AgreementCase{"ContinuousWeights", 80, 10, 2},
                                           AgreementCase{"LongUnit", 1500, 40, 0},
                                           AgreementCase{"LongHalves", 1500, 25, 1}),
                         [](const ::testing::TestParamInfo<AgreementCase>& info) {
                           return info.param.name;
                         });

// A zero-weight copy of the median value may sort just before the median position; the
// midpoint is still taken with the largest value strictly below it. Values 1, 3, 3 with weights
// 1, 0, 1: the weight below 3 is exactly half, so the median is (1 + 3) / 2 = 2 in any order.
TEST(WeightedMedianAgreement, ZeroWeightCopyOfTheMedianValue) {
  const std::vector<std::vector<float>> orders[] = {{{1, 3, 3}, {1, 0, 1}},
                                                    {{1, 3, 3}, {1, 1, 0}},
                                                    {{3, 3, 1}, {0, 1, 1}},
                                                    {{2, 5, 5, 5}, {2, 0, 0, 2}}};
  for (const auto& pair : orders) {
    const WaveletTreeMAE tree(row(pair[0]), row(pair[1]));
    expectSameMedian(tree, pair[0], pair[1], 0, static_cast<int>(pair[0].size()) - 1);
  }
  EXPECT_EQ(weightedMedianSummary({1, 3, 3}, {1, 0, 1}).median, 2.0);
  EXPECT_EQ(weightedMedianSummary({3, 3, 1}, {0, 1, 1}).median, 2.0);
  // A positive-weight copy before the median position is below nothing: no midpoint.
  EXPECT_EQ(weightedMedianSummary({1, 3, 3, 3}, {1, 1, 1, 1}).median, 3.0);
}

}  // namespace
