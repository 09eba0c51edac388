/*
 * Builds one-feature training sets, trains a discretizer on them and recomputes its outputs from
 * the raw samples. oneFeature fills a Data, train passes it with a Limits to Train, and
 * expectOutputsMatchData then needs the same Data, because it derives the expected counts, weights
 * and predictions from it. With L leaves, bins 0 to L-1 hold finite values and bin L holds the NaN
 * and infinite ones.
 */
#pragma once

// Training data and limits for the univariate classification discretizer tests, and a check of
// every output against the training data itself.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/univariate/classification_discretizer.hpp"
#include "core/univariate/entropy_splitter.hpp"
#include "core/univariate/gini_splitter.hpp"
#include "core/univariate/univariate_classification_discretizer.hpp"

namespace testdata {

using GiniDiscretizer = UnivariateClassificationDiscretizer<GiniSplitter>;
using EntropyDiscretizer = UnivariateClassificationDiscretizer<EntropySplitter>;
using Discretizer = UnivariateDiscretizer<double, unsigned long long>;

struct Data {
  arma::Mat<float> X;  // features by samples
  // The braces give a one-element list holding row 0, the single row that oneFeature creates.
  arma::Col<arma::uword> features{0};
  arma::Row<arma::uword> y;
  arma::Row<float> weights;  // empty: all 1
  std::uint64_t numClasses = 2;

  double weightOf(arma::uword s) const { return weights.empty() ? 1.0 : weights[s]; }
};

inline Data oneFeature(const std::vector<float>& values, const std::vector<arma::uword>& labels,
                       const std::vector<float>& weights = {}, std::uint64_t numClasses = 2) {
  Data data;
  data.X = arma::Mat<float>(1, values.size());
  for (std::size_t k = 0; k < values.size(); ++k) data.X(0, k) = values[k];
  data.y = arma::Row<arma::uword>(labels);
  // Without weights the field stays empty, which weightOf reads as 1 for each sample.
  if (!weights.empty()) data.weights = arma::Row<float>(weights);
  data.numClasses = numClasses;
  return data;
}

struct Limits {
  std::uint64_t minLeafSize = 1;
  double minGainSplit = 1e-7;
  std::uint64_t maxDepth = 0;
  std::uint64_t maxLeafNodes = 0;
};

inline void train(ClassificationDiscretizer& d, const Data& data, const Limits& limits = {}) {
  d.Train(data.X, data.features, data.y, data.numClasses, limits.minLeafSize, limits.minGainSplit,
          limits.maxDepth, limits.maxLeafNodes, data.weights);
}

// Checks the outputs of `d` against the data it was trained on: bin sizes, thresholds, the
// sample lists (a partition of the samples, ordered by value, consistent with the thresholds
// and with transform), and the per-bin counts, weights, class weights and predictions.
inline void expectOutputsMatchData(const Discretizer& d, const Data& data) {
  // A failed ASSERT returns from this function alone, so the calling test goes on. The size checks
  // come before the loops that index these vectors.
  ASSERT_TRUE(d.trained);
  const std::uint64_t L = d.numLeaves();
  ASSERT_EQ(L, d.leaves.size());
  ASSERT_GE(L, 1u);
  ASSERT_EQ(d.inSampleDiscretizations.size(), L + 1);
  ASSERT_EQ(d.leafSampleCounts.size(), L + 1);
  ASSERT_EQ(d.leafNodeWeights.size(), L + 1);
  ASSERT_EQ(d.leafStats.size(), L + 1);
  ASSERT_EQ(d.binPredictions.size(), L);
  ASSERT_EQ(d.thresholds().size(), L);
  const std::vector<double>& thr = d.thresholds();
  // The infinite last threshold lets the last tree bin take every finite value above the threshold
  // before it. With thresholds {2.5, inf}, 2.5 belongs to bin 0, 3 to bin 1 and NaN to bin 2.
  EXPECT_EQ(thr.back(), INFINITY);
  for (std::uint64_t k = 1; k < L; ++k) EXPECT_LT(thr[k - 1], thr[k]);

  const arma::uword n = data.X.n_cols;
  const arma::rowvec v = arma::conv_to<arma::rowvec>::from(data.X.row(d.feature));
  arma::Row<arma::uword> bins;
  d.transform(data.X, bins);
  ASSERT_EQ(bins.n_elem, n);
  std::vector<int> seen(n, 0);
  double totalWeight = 0;
  for (arma::uword s = 0; s < n; ++s) totalWeight += data.weightOf(s);
  // Floating-point sums depend on the order of addition, so they are compared with a margin that
  // grows with the total: a total weight of 999 allows 1e-6.
  const double tolerance = 1e-9 * (1.0 + std::fabs(totalWeight));
  for (std::uint64_t k = 0; k <= L; ++k) {
    const std::vector<arma::uword>& members = d.inSampleDiscretizations[k];
    EXPECT_EQ(d.leafSampleCounts[k], members.size()) << "bin " << k;
    std::vector<double> stats(data.numClasses, 0.0);
    double weight = 0;
    for (std::size_t m = 0; m < members.size(); ++m) {
      const arma::uword s = members[m];
      ASSERT_LT(s, n);
      // Counted across all bins, so the final loop catches a sample that is missing or listed
      // twice.
      ++seen[s];
      EXPECT_EQ(bins[s], k) << "sample " << s;
      if (k < L) {
        EXPECT_TRUE(std::isfinite(v[s]));
        EXPECT_LE(v[s], thr[k]);
        if (k > 0) EXPECT_GT(v[s], thr[k - 1]);
        if (m > 0) EXPECT_LE(v[members[m - 1]], v[s]) << "bin " << k << " is not in value order";
      } else {
        EXPECT_FALSE(std::isfinite(v[s]));
        if (m > 0) EXPECT_LT(members[m - 1], s) << "non-finite samples not in index order";
      }
      stats[data.y[s]] += data.weightOf(s);
      weight += data.weightOf(s);
    }
    EXPECT_NEAR(d.leafNodeWeights[k], weight, tolerance) << "bin " << k;
    ASSERT_EQ(d.leafStats[k].size(), data.numClasses);
    for (std::uint64_t c = 0; c < data.numClasses; ++c) {
      EXPECT_NEAR(d.leafStats[k][c], stats[c], tolerance) << "bin " << k << " class " << c;
    }
    if (k < L) {
      // Only the bin of non-finite samples may be empty.
      EXPECT_GT(members.size(), 0u) << "empty tree bin " << k;
      const std::vector<double>& s = d.leafStats[k];
      unsigned long long best = 0;
      for (std::size_t c = 1; c < s.size(); ++c) {
        // The strict comparison keeps the lowest class on a tie: class weights {3, 5, 5} predict
        // class 1.
        if (s[c] > s[best]) best = c;
      }
      EXPECT_EQ(d.binPredictions[k], best) << "bin " << k;
    }
  }
  for (arma::uword s = 0; s < n; ++s) EXPECT_EQ(seen[s], 1) << "sample " << s;
}

}  // namespace testdata
