#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/criteria/class_weights.hpp"
#include "core/criteria/gini_block.hpp"
#include "core/univariate/gini_splitter.hpp"
#include "core/univariate/univariate_classification_discretizer.hpp"
#include "tests/cpp/univariate/scan_comparison.hpp"

// The Gini scan evaluates blocks of positions at once and skips the positions whose bracketed
// score cannot be the best. These tests hold it to the scan that evaluates every position one
// at a time: the same candidate and side statistics, bit for bit, on data made to defeat the
// brackets (exact ties far apart, flat stretches, weights of every magnitude and sign,
// non-finite weights that turn the skipping off), on nodes shorter and longer than a block.

namespace {

using namespace scancomparison;

enum class Weights {
  Ones,
  Uniform,
  SomeZero,
  Tiny,
  Huge,
  Mixed,
  SomeNegative,
  OneInfinite,
  OneNan
};

struct PrunedCase {
  std::string name;
  std::size_t n;
  std::uint64_t numClasses;
  Weights weights;
  Values values;
  Labels labels;
  std::uint64_t minLeafSize;
};

Rows makeRows(const PrunedCase& c, std::mt19937_64& rng) {
  Rows rows{arma::Row<float>(c.n), arma::Row<float>(c.n), arma::Row<arma::uword>(c.n)};
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  float v = -3.0f;
  for (std::size_t k = 0; k < c.n; ++k) {
    v = nextValue(c.values, v, rng);
    rows.values[k] = v;
    rows.labels[k] = labelOf(c.labels, k, c.n, c.numClasses, rows.labels, rng);
    float w = 1.0f;
    switch (c.weights) {
      case Weights::Ones:
        break;
      case Weights::Uniform:
        w = 0.05f + 5.0f * unit(rng);
        break;
      case Weights::SomeZero:
        w = unit(rng) < 0.3f ? 0.0f : 0.5f + unit(rng);
        break;
      case Weights::Tiny:
        w = std::ldexp(1.0f + unit(rng), -140);
        break;  // subnormal floats
      case Weights::Huge:
        w = std::ldexp(1.0f + unit(rng), 120);
        break;
      case Weights::Mixed:
        w = std::ldexp(1.0f + unit(rng), static_cast<int>(rng() % 120) - 60);
        break;
      case Weights::SomeNegative:
        w = unit(rng) < 0.2f ? -unit(rng) : 3.0f * unit(rng);
        break;
      case Weights::OneInfinite:
      case Weights::OneNan:
        w = 0.5f + unit(rng);
        break;
    }
    rows.weights[k] = w;
  }
  if (c.values == Values::TrailingNan) endInNan(rows.values);
  if (c.weights == Weights::OneInfinite)
    rows.weights[c.n / 3] = std::numeric_limits<float>::infinity();
  if (c.weights == Weights::OneNan) rows.weights[c.n / 3] = std::numeric_limits<float>::quiet_NaN();
  if (c.labels == Labels::Mirrored) {
    // Mirrored weights too, so that mirrored splits tie exactly in value as well as in count.
    for (std::size_t k = (c.n + 1) / 2; k < c.n; ++k) rows.weights[k] = rows.weights[c.n - 1 - k];
  }
  return rows;
}

class GiniBlockScan : public ::testing::TestWithParam<PrunedCase> {};

TEST_P(GiniBlockScan, EqualsTheScanOfEveryPositionBitForBit) {
  const PrunedCase& c = GetParam();
  std::mt19937_64 rng(std::hash<std::string>{}(c.name));
  for (int run = 0; run < 6; ++run) {
    const Rows rows = makeRows(c, rng);
    expectSameSplitsAsEveryPosition<GiniSplitter, GiniCriterion>(rows, c.numClasses, c.minLeafSize,
                                                                 rng, "run " + std::to_string(run));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Splitters, GiniBlockScan,
    ::testing::Values(
        // Sizes around the scan's block of positions, and large nodes.
        PrunedCase{"TwoClassesSmall", 7, 2, Weights::Ones, Values::Distinct, Labels::Random, 1},
        PrunedCase{"TwoClassesOneBlock", 257, 2, Weights::Uniform, Values::Distinct, Labels::Random,
                   1},
        PrunedCase{"TwoClassesLarge", 20000, 2, Weights::Ones, Values::Distinct, Labels::Bands, 1},
        PrunedCase{"TwoClassesMirrored", 5001, 2, Weights::Ones, Values::Distinct, Labels::Mirrored,
                   1},
        PrunedCase{"TwoClassesMirroredWeighted", 4000, 2, Weights::Uniform, Values::Distinct,
                   Labels::Mirrored, 3},
        PrunedCase{"ThreeClassesTies", 3000, 3, Weights::SomeZero, Values::Ties, Labels::Random, 2},
        PrunedCase{"FourClassesPlateaus", 3000, 4, Weights::Uniform, Values::Plateaus,
                   Labels::Bands, 1},
        PrunedCase{"FourClassesNegative", 3000, 4, Weights::SomeNegative, Values::Ties,
                   Labels::Mirrored, 1},
        PrunedCase{"OneClass", 600, 1, Weights::Uniform, Values::Distinct, Labels::Random, 1},
        PrunedCase{"TenClassesLarge", 20000, 10, Weights::Uniform, Values::Distinct, Labels::Bands,
                   5},
        PrunedCase{"TenClassesMirrored", 3001, 10, Weights::SomeZero, Values::Distinct,
                   Labels::Mirrored, 1},
        PrunedCase{"SeventeenClasses", 3000, 17, Weights::Mixed, Values::Distinct, Labels::Random,
                   1},
        PrunedCase{"TinyWeights", 3000, 3, Weights::Tiny, Values::Distinct, Labels::Bands, 1},
        PrunedCase{"HugeWeights", 3000, 2, Weights::Huge, Values::Distinct, Labels::Random, 1},
        PrunedCase{"MixedMagnitudes", 3000, 5, Weights::Mixed, Values::Ties, Labels::Bands, 1},
        PrunedCase{"NegativeWeights", 3000, 3, Weights::SomeNegative, Values::Distinct,
                   Labels::Random, 1},
        PrunedCase{"InfiniteWeight", 1000, 2, Weights::OneInfinite, Values::Distinct,
                   Labels::Random, 1},
        PrunedCase{"NanWeight", 1000, 3, Weights::OneNan, Values::Distinct, Labels::Bands, 1},
        PrunedCase{"LargeMinLeafSize", 3000, 2, Weights::Uniform, Values::Distinct, Labels::Random,
                   700},
        // Unit weights: class counts, for every class count around and beyond the widths the
        // weighted scan handles, with exact ties, plateaus, one-byte and two-byte labels.
        PrunedCase{"CountsThreeClassesTies", 3000, 3, Weights::Ones, Values::Ties, Labels::Random,
                   1},
        PrunedCase{"CountsSixClassesMirrored", 3001, 6, Weights::Ones, Values::Distinct,
                   Labels::Mirrored, 1},
        PrunedCase{"CountsSevenClassesBands", 5000, 7, Weights::Ones, Values::Distinct,
                   Labels::Bands, 1},
        PrunedCase{"CountsEightClassesPlateaus", 3000, 8, Weights::Ones, Values::Plateaus,
                   Labels::Random, 2},
        PrunedCase{"CountsTenClassesLarge", 20000, 10, Weights::Ones, Values::Distinct,
                   Labels::Bands, 5},
        PrunedCase{"CountsTenClassesMirrored", 4000, 10, Weights::Ones, Values::Ties,
                   Labels::Mirrored, 1},
        PrunedCase{"CountsSixteenClasses", 3000, 16, Weights::Ones, Values::Distinct,
                   Labels::Random, 1},
        PrunedCase{"CountsSeventeenClasses", 3000, 17, Weights::Ones, Values::Plateaus,
                   Labels::Bands, 3},
        PrunedCase{"CountsFortyClassesMirrored", 2001, 40, Weights::Ones, Values::Distinct,
                   Labels::Mirrored, 1},
        PrunedCase{"CountsTwoByteLabels", 2000, 300, Weights::Ones, Values::Ties, Labels::Random,
                   1},
        PrunedCase{"CountsOneClass", 600, 1, Weights::Ones, Values::Distinct, Labels::Random, 1},
        PrunedCase{"CountsLargeMinLeafSize", 3000, 10, Weights::Ones, Values::Distinct,
                   Labels::Random, 900},
        PrunedCase{"CountsTrailingNan", 3000, 10, Weights::Ones, Values::TrailingNan, Labels::Bands,
                   1},
        // Two classes with counts, whose scan reads the labels directly: closed gaps singly,
        // in runs, and over whole blocks; exact ties in mirrored halves; every leaf size limit.
        PrunedCase{"CountsTwoClassesTies", 3000, 2, Weights::Ones, Values::Ties, Labels::Random, 1},
        PrunedCase{"CountsTwoClassesPlateaus", 3000, 2, Weights::Ones, Values::Plateaus,
                   Labels::Bands, 1},
        PrunedCase{"CountsTwoClassesLongPlateaus", 6000, 2, Weights::Ones, Values::LongPlateaus,
                   Labels::Random, 1},
        PrunedCase{"CountsTwoClassesMirroredTies", 4001, 2, Weights::Ones, Values::Ties,
                   Labels::Mirrored, 1},
        PrunedCase{"CountsTwoClassesMirroredLarge", 70001, 2, Weights::Ones, Values::Distinct,
                   Labels::Mirrored, 1},
        PrunedCase{"CountsTwoClassesNoLeafSize", 1030, 2, Weights::Ones, Values::Distinct,
                   Labels::Random, 0},
        PrunedCase{"CountsTwoClassesBlockEdges", 261, 2, Weights::Ones, Values::Distinct,
                   Labels::Random, 2},
        PrunedCase{"CountsTwoClassesLargeMinLeafSize", 3000, 2, Weights::Ones, Values::Distinct,
                   Labels::Bands, 1100},
        PrunedCase{"CountsTwoClassesTrailingNan", 3000, 2, Weights::Ones, Values::TrailingNan,
                   Labels::Random, 3},
        PrunedCase{"WeightedTrailingNan", 3000, 4, Weights::Uniform, Values::TrailingNan,
                   Labels::Random, 1}),
    [](const ::testing::TestParamInfo<PrunedCase>& info) { return info.param.name; });

// The kernel on class-weight vectors far from a scan's (entries of every magnitude, right sides
// as small residues of either sign, empty sides, exact copies of earlier positions): every
// lane equals the scalar formula bit for bit, and the survivors include every position of the
// highest score, with the same results.
TEST(GiniBlock, LanesEqualTheScalarFormulaAndSurvivorsKeepEveryMaximum) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  constexpr std::size_t B = kGiniBlockCapacity;
  for (std::size_t numClasses : {1u, 2u, 3u, 4u, 10u, 16u}) {
    for (int round = 0; round < 60; ++round) {
      const std::size_t count = 1 + rng() % B;
      std::vector<double> left(numClasses * count), right(numClasses * count);
      std::vector<double> wL(count), wR(count), scalarL(count), scalarR(count), scalar(count);
      for (std::size_t p = 0; p < count; ++p) {
        const std::size_t copyOf = p > 0 && rng() % 5 == 0 ? rng() % p : p;
        std::vector<double> l(numClasses), r(numClasses);
        for (std::size_t k = 0; k < numClasses; ++k) {
          const double scale = std::ldexp(1.0, static_cast<int>(rng() % 200) - 100);
          l[k] = p % 7 == 0 ? 0.0 : scale * unit(rng);
          r[k] = round % 3 == 0 ? scale * (unit(rng) - 0.5) * 1e-12 : scale * unit(rng);
          if (copyOf != p) {
            l[k] = left[k * count + copyOf];
            r[k] = right[k * count + copyOf];
          }
          left[k * count + p] = l[k];
          right[k * count + p] = r[k];
        }
        wL[p] = copyOf != p ? wL[copyOf] : classWeightTotal(l) * (1 + 1e-9 * unit(rng));
        wR[p] = copyOf != p ? wR[copyOf] : std::fabs(classWeightTotal(r));
        scalarL[p] = GiniCriterion::impurity(l, classWeightTotal(l));
        scalarR[p] = GiniCriterion::impurity(r, classWeightTotal(r));
        scalar[p] = (-wR[p]) * scalarR[p] - wL[p] * scalarL[p];
      }
      const GiniBlock block{left.data(), right.data(), wL.data(), wR.data(),
                            count,       numClasses,   count};
      std::vector<double> iL(B), iR(B), score(B);
      giniBlockScores(block, iL.data(), iR.data(), score.data());
      for (std::size_t p = 0; p < count; ++p) {
        ASSERT_EQ(std::memcmp(&iL[p], &scalarL[p], sizeof(double)), 0) << p;
        ASSERT_EQ(std::memcmp(&iR[p], &scalarR[p], sizeof(double)), 0) << p;
        ASSERT_EQ(std::memcmp(&score[p], &scalar[p], sizeof(double)), 0) << p;
      }
      double floor = -std::numeric_limits<double>::infinity();
      std::vector<std::size_t> index(B);
      const std::size_t kept =
          giniBlockSurvivors(block, floor, index.data(), iL.data(), iR.data(), score.data());
      const double best = *std::max_element(scalar.begin(), scalar.end());
      std::size_t q = 0;
      for (std::size_t p = 0; p < count; ++p) {
        const bool survives = q < kept && index[q] == p;
        if (scalar[p] == best) {
          EXPECT_TRUE(survives) << numClasses << " classes, round " << round << ", position " << p;
        }
        if (!survives) continue;
        EXPECT_EQ(std::memcmp(&score[q], &scalar[p], sizeof(double)), 0) << p;
        EXPECT_EQ(std::memcmp(&iL[q], &scalarL[p], sizeof(double)), 0) << p;
        EXPECT_EQ(std::memcmp(&iR[q], &scalarR[p], sizeof(double)), 0) << p;
        ++q;
      }
      EXPECT_EQ(q, kept) << "survivor indices must ascend";
      EXPECT_LE(floor, best);
    }
  }
}

// The count kernel on whole scans of large nodes (up to 2^22 samples, where its bound is
// widest in absolute terms), with labels made to tie exactly (mirrored halves) or nearly (one
// dominant class), and positions skipped as a gap test would: a position it drops must score
// strictly below one seen before it or in its block, and the vector and portable kernels agree.
TEST(GiniBlock, CountSurvivorsDropOnlyPositionsBeatenByAnother) {
  std::mt19937_64 rng(23);
  struct Node {
    std::size_t n;
    std::size_t numClasses;
    bool mirrored;
    bool dominant;
  };
  for (const Node node :
       {Node{5, 2, false, false}, Node{300, 2, true, false}, Node{4000, 3, false, true},
        Node{20001, 10, true, false}, Node{50000, 16, false, false}, Node{100000, 40, true, false},
        Node{std::size_t{1} << 22, 2, false, true},
        Node{(std::size_t{1} << 22) + 1, 10, true, false}}) {
    std::vector<std::size_t> label(node.n);
    for (std::size_t k = 0; k < node.n; ++k) {
      if (node.mirrored && k >= (node.n + 1) / 2) {
        label[k] = label[node.n - 1 - k];
      } else if (node.dominant) {
        label[k] = rng() % 50 == 0 ? 1 + rng() % (node.numClasses - 1) : 0;
      } else {
        label[k] = (k / (1 + rng() % 300)) % node.numClasses;
      }
    }
    std::vector<double> right(node.numClasses, 0.0), left(node.numClasses, 0.0);
    for (std::size_t y : label) right[y] += 1.0;
    const double n = static_cast<double>(node.n);
    constexpr std::size_t B = kGiniBlockCapacity;
    std::vector<double> squaresLeft(B), squaresRight(B), weightLeft(B), exact(B);
    std::vector<std::size_t> index(B), indexPortable(B);
    double floor = -std::numeric_limits<double>::infinity();
    double floorPortable = floor;
    double bestSoFar = -std::numeric_limits<double>::infinity();
    std::size_t m = 0, dropped = 0;
    for (std::size_t j = 1; j < node.n; ++j) {
      left[label[j - 1]] += 1.0;
      right[label[j - 1]] -= 1.0;
      const bool last = j + 1 == node.n;
      if (rng() % 4 != 0 || node.n < 10) {
        double sl = 0.0, sr = 0.0;
        for (std::size_t k = 0; k < node.numClasses; ++k) {
          sl += left[k] * left[k];
          sr += right[k] * right[k];
        }
        squaresLeft[m] = sl;
        squaresRight[m] = sr;
        weightLeft[m] = static_cast<double>(j);
        exact[m] = -(n - static_cast<double>(j)) *
                       GiniCriterion::impurity(right, classWeightTotal(right)) -
                   static_cast<double>(j) * GiniCriterion::impurity(left, classWeightTotal(left));
        ++m;
      }
      if (m == 0 || (m < B && !last)) continue;
      const GiniCountBlock block{
          squaresLeft.data(), squaresRight.data(), weightLeft.data(), n, node.numClasses, m};
      const std::size_t kept = giniCountSurvivors(block, floor, index.data());
      const std::size_t keptPortable =
          giniCountSurvivorsPortable(block, floorPortable, indexPortable.data());
      ASSERT_EQ(kept, keptPortable);
      ASSERT_EQ(std::memcmp(&floor, &floorPortable, sizeof floor), 0);
      for (std::size_t q = 0; q < kept; ++q) ASSERT_EQ(index[q], indexPortable[q]);
      for (std::size_t p = 0; p < m; ++p) bestSoFar = std::max(bestSoFar, exact[p]);
      std::size_t q = 0;
      for (std::size_t p = 0; p < m; ++p) {
        if (q < kept && index[q] == p) {
          ++q;
          continue;
        }
        ++dropped;
        ASSERT_LT(exact[p], bestSoFar) << node.n << " samples, position " << weightLeft[p];
      }
      ASSERT_EQ(q, kept) << "survivor indices must ascend";
      EXPECT_LE(floor, bestSoFar);
      m = 0;
    }
    // Nodes of more than a few blocks must let the kernel drop something.
    if (node.n > 4 * B) {
      EXPECT_GT(dropped, 0u) << node.n;
    }
  }
}

// The two-class kernel, given the labels and gaps of raw blocks of positions, against the count
// kernel given the estimates' inputs of the same blocks' open positions: the same floor and the
// same survivors, in the vector and portable forms alike, and ones[p] the class-1 count of the
// left side. Blocks of every length, gaps closed singly, in runs and over whole blocks.
TEST(GiniBlock, TwoClassSurvivorsAreTheCountKernelsOnTheOpenPositions) {
  std::mt19937_64 rng(31);
  constexpr std::size_t B = kGiniBlockCapacity;
  for (const TwoClassShape node : twoClassShapes()) {
    const TwoClassNode t = twoClassNode(node, rng);
    const std::vector<std::uint8_t>& label = t.label;
    const std::vector<std::uint8_t>& gap = t.gap;
    const std::uint32_t nodeOnes = t.ones;
    const double n = static_cast<double>(node.n);
    double floorTwo = -std::numeric_limits<double>::infinity();
    double floorPortable = floorTwo;
    double floorCount = floorTwo;
    std::vector<double> ones(B), onesPortable(B), squaresLeft(B), squaresRight(B), weightLeft(B);
    std::vector<std::size_t> index(B), indexPortable(B), indexCount(B), open(B);
    std::uint32_t onesBefore = 0;
    for (std::size_t j = 1; j < node.n;) {
      const std::size_t count = std::min<std::size_t>(1 + rng() % B, node.n - j);
      const GiniTwoClassBlock block{label.data() + j - 1,
                                    gap.data() + j,
                                    onesBefore,
                                    static_cast<std::uint32_t>(j),
                                    n,
                                    static_cast<double>(nodeOnes),
                                    count};
      const std::size_t kept = giniTwoClassSurvivors(block, floorTwo, index.data(), ones.data());
      const std::size_t keptPortable = giniTwoClassSurvivorsPortable(
          block, floorPortable, indexPortable.data(), onesPortable.data());
      // The count kernel's block: the open positions only, as the counts scan gives them.
      std::size_t m = 0;
      std::int64_t one = onesBefore;
      for (std::size_t p = 0; p < count; ++p) {
        one += label[j - 1 + p];
        ASSERT_EQ(ones[p], static_cast<double>(one)) << j + p;
        ASSERT_EQ(onesPortable[p], static_cast<double>(one)) << j + p;
        if (gap[j + p] == 0) continue;
        const std::int64_t tL = static_cast<std::int64_t>(j + p);
        const std::int64_t tR = static_cast<std::int64_t>(node.n) - tL;
        const std::int64_t r1 = static_cast<std::int64_t>(nodeOnes) - one;
        squaresLeft[m] = static_cast<double>(one * one + (tL - one) * (tL - one));
        squaresRight[m] = static_cast<double>(r1 * r1 + (tR - r1) * (tR - r1));
        weightLeft[m] = static_cast<double>(tL);
        open[m++] = p;
      }
      std::size_t keptCount = 0;
      if (m > 0) {
        const GiniCountBlock counts{
            squaresLeft.data(), squaresRight.data(), weightLeft.data(), n, 2, m};
        keptCount = giniCountSurvivors(counts, floorCount, indexCount.data());
      }
      const std::string where = std::to_string(node.n) + " samples, block at " + std::to_string(j);
      ASSERT_EQ(kept, keptCount) << where;
      ASSERT_EQ(keptPortable, keptCount) << where;
      ASSERT_EQ(std::memcmp(&floorTwo, &floorCount, sizeof floorTwo), 0) << where;
      ASSERT_EQ(std::memcmp(&floorPortable, &floorCount, sizeof floorTwo), 0) << where;
      for (std::size_t q = 0; q < kept; ++q) {
        ASSERT_EQ(index[q], open[indexCount[q]]) << where;
        ASSERT_EQ(indexPortable[q], open[indexCount[q]]) << where;
      }
      onesBefore = static_cast<std::uint32_t>(one);
      j += count;
    }
  }
}

// Labels are narrowed to 1, 2 or 4 bytes by the class count; classes without samples change no
// impurity, so every width gives the same bins as the narrowest.
TEST(GiniBlockScan, EveryLabelWidthGivesTheSameBins) {
  std::mt19937_64 rng(11);
  std::normal_distribution<float> normal;
  const arma::uword n = 400;
  arma::Mat<float> X(1, n);
  arma::Row<arma::uword> y(n);
  arma::Row<float> w(n);
  for (arma::uword s = 0; s < n; ++s) {
    X(0, s) = s % 41 == 0 ? std::numeric_limits<float>::quiet_NaN() : normal(rng);
    y[s] = (X(0, s) > 0.3f) != (rng() % 5 == 0) ? 2 : rng() % 2;
    w[s] = 0.5f + static_cast<float>(rng() % 4);
  }
  const arma::Col<arma::uword> features = {0};
  UnivariateClassificationDiscretizer<GiniSplitter> narrow;
  narrow.Train(X, features, y, 3, 1, 0.0, 0, 6, w);
  for (std::uint64_t numClasses : {256u, 257u, 65536u, 65537u}) {
    UnivariateClassificationDiscretizer<GiniSplitter> wide;
    wide.Train(X, features, y, numClasses, 1, 0.0, 0, 6, w);
    EXPECT_EQ(wide.thresholds(), narrow.thresholds()) << numClasses;
    EXPECT_EQ(wide.binPredictions, narrow.binPredictions) << numClasses;
    EXPECT_EQ(wide.inSampleDiscretizations, narrow.inSampleDiscretizations) << numClasses;
    ASSERT_EQ(wide.leafStats.size(), narrow.leafStats.size());
    for (std::size_t b = 0; b < wide.leafStats.size(); ++b) {
      EXPECT_TRUE(std::equal(narrow.leafStats[b].begin(), narrow.leafStats[b].end(),
                             wide.leafStats[b].begin()));
    }
  }
}

}  // namespace
