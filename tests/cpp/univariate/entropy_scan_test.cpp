#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/criteria/class_weights.hpp"
#include "core/criteria/entropy_block.hpp"
#include "core/univariate/entropy_splitter.hpp"
#include "tests/cpp/univariate/scan_comparison.hpp"

// With unit weights the entropy scan estimates every position's score from a table of c log2 c
// and scores only the positions whose bracket reaches the best. These tests hold it to the scan
// that scores every position with the formula: the same candidate and side statistics, bit for
// bit, on count data made to tie (mirrored halves, nodes of one class, flat stretches), for
// class counts from 2 to 40 and beyond a byte, and to the brackets themselves on large nodes.

namespace {

using namespace scancomparison;

struct ScanCase {
  std::string name;
  std::size_t n;
  std::uint64_t numClasses;
  Values values;
  Labels labels;
  std::uint64_t minLeafSize;
  bool unitWeights;
};

Rows makeRows(const ScanCase& c, std::mt19937_64& rng) {
  Rows rows{arma::Row<float>(c.n), arma::Row<float>(c.n), arma::Row<arma::uword>(c.n)};
  float v = -3.0f;
  for (std::size_t k = 0; k < c.n; ++k) {
    v = nextValue(c.values, v, rng);
    rows.values[k] = v;
    rows.labels[k] = labelOf(c.labels, k, c.n, c.numClasses, rows.labels, rng);
    rows.weights[k] = c.unitWeights ? 1.0f : 0.5f + static_cast<float>(rng() % 4);
  }
  if (c.values == Values::TrailingNan) endInNan(rows.values);
  return rows;
}

class EntropyCountScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(EntropyCountScan, EqualsTheScanOfEveryPositionBitForBit) {
  const ScanCase& c = GetParam();
  std::mt19937_64 rng(std::hash<std::string>{}(c.name));
  const int runs = c.n > 100000 ? 1 : 4;
  for (int run = 0; run < runs; ++run) {
    const Rows rows = makeRows(c, rng);
    expectSameSplitsAsEveryPosition<EntropySplitter, EntropyCriterion>(
        rows, c.numClasses, c.minLeafSize, rng, "run " + std::to_string(run));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Splitters, EntropyCountScan,
    ::testing::Values(
        // Sizes around the block of positions and beyond it.
        ScanCase{"TwoClassesSmall", 7, 2, Values::Distinct, Labels::Random, 1, true},
        ScanCase{"TwoClassesOneBlock", 257, 2, Values::Distinct, Labels::Random, 1, true},
        ScanCase{"TwoClassesBands", 20000, 2, Values::Distinct, Labels::Bands, 1, true},
        ScanCase{"TwoClassesMirrored", 5001, 2, Values::Distinct, Labels::Mirrored, 1, true},
        ScanCase{"TwoClassesMirroredTies", 4000, 2, Values::Ties, Labels::Mirrored, 3, true},
        ScanCase{"TwoClassesDominant", 6000, 2, Values::Distinct, Labels::Dominant, 1, true},
        ScanCase{"TwoClassesPureHalves", 3000, 2, Values::Distinct, Labels::Halves, 1, true},
        // Two classes, whose scan reads the labels directly: closed gaps singly, in runs and
        // over whole blocks; blocks cut short by the last position; a class without samples.
        ScanCase{"TwoClassesTies", 3000, 2, Values::Ties, Labels::Random, 1, true},
        ScanCase{"TwoClassesPlateaus", 3000, 2, Values::Plateaus, Labels::Bands, 1, true},
        ScanCase{"TwoClassesLongPlateaus", 6000, 2, Values::LongPlateaus, Labels::Random, 1, true},
        ScanCase{"TwoClassesMirroredLarge", 70001, 2, Values::Distinct, Labels::Mirrored, 1, true},
        ScanCase{"TwoClassesNoLeafSize", 1030, 2, Values::Distinct, Labels::Random, 0, true},
        ScanCase{"TwoClassesBlockEdges", 261, 2, Values::Distinct, Labels::Random, 2, true},
        ScanCase{"TwoClassesOneClass", 1000, 2, Values::Ties, Labels::OneClass, 1, true},
        ScanCase{"TwoClassesTrailingNan", 3000, 2, Values::TrailingNan, Labels::Random, 3, true},
        ScanCase{"ThreeClassesTies", 3000, 3, Values::Ties, Labels::Random, 2, true},
        ScanCase{"ThreeClassesOneClass", 1000, 3, Values::Distinct, Labels::OneClass, 1, true},
        ScanCase{"FourClassesPlateaus", 3000, 4, Values::Plateaus, Labels::Bands, 1, true},
        ScanCase{"FiveClassesMirrored", 3001, 5, Values::Distinct, Labels::Mirrored, 1, true},
        ScanCase{"SevenClassesDominant", 5000, 7, Values::Ties, Labels::Dominant, 1, true},
        ScanCase{"TenClassesLarge", 20000, 10, Values::Distinct, Labels::Bands, 5, true},
        ScanCase{"TenClassesMirroredTies", 4000, 10, Values::Ties, Labels::Mirrored, 1, true},
        ScanCase{"SixteenClasses", 3000, 16, Values::Distinct, Labels::Random, 1, true},
        ScanCase{"SeventeenClassesPlateaus", 3000, 17, Values::Plateaus, Labels::Bands, 3, true},
        ScanCase{"FortyClassesMirrored", 2001, 40, Values::Distinct, Labels::Mirrored, 1, true},
        ScanCase{"FortyClassesRandom", 6000, 40, Values::Ties, Labels::Random, 2, true},
        ScanCase{"TwoByteLabels", 2000, 300, Values::Ties, Labels::Random, 1, true},
        ScanCase{"OneClass", 600, 1, Values::Distinct, Labels::Random, 1, true},
        // minLeafSize: none, most of the node, exactly half, more than half.
        ScanCase{"MinLeafSizeZero", 500, 3, Values::Ties, Labels::Random, 0, true},
        ScanCase{"LargeMinLeafSize", 3000, 10, Values::Distinct, Labels::Random, 900, true},
        ScanCase{"MinLeafSizeHalf", 1000, 2, Values::Distinct, Labels::Mirrored, 500, true},
        ScanCase{"MinLeafSizeAboveHalf", 1000, 2, Values::Distinct, Labels::Random, 501, true},
        ScanCase{"TrailingNan", 3000, 10, Values::TrailingNan, Labels::Bands, 1, true},
        // Large nodes: the widest brackets in absolute terms.
        ScanCase{"TwoClassesMillion", 1u << 20, 2, Values::Distinct, Labels::Random, 50000, true},
        ScanCase{"FortyClassesMirroredLarge", (1u << 18) + 1, 40, Values::Distinct,
                 Labels::Mirrored, 1, true},
        // Weights other than 1 take the scan of every position.
        ScanCase{"Weighted", 3000, 3, Values::Ties, Labels::Random, 1, false},
        ScanCase{"TwoClassesWeighted", 3000, 2, Values::Ties, Labels::Random, 1, false},
        ScanCase{"WeightedTrailingNan", 3000, 4, Values::TrailingNan, Labels::Random, 1, false}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return info.param.name; });

// Small nodes whose best split by the formula is not the best by the table's estimate: the
// two differ by a rounding (one table unit here), and the estimate alone would choose another
// position. Labels as digits, values 0, 1, 2, ...
TEST(EntropyCountScan, NearTiesAreDecidedByTheFormula) {
  for (const std::string labels :
       {"1011001", "0301030", "1002012", "0122100201122121101", "211101221120012", "1012202010222",
        "0202220120201011102", "111200133311200", "100211003123101220100122310333111",
        "110110311212233"}) {
    const std::size_t n = labels.size();
    Rows rows{arma::Row<float>(n), arma::Row<float>(n, arma::fill::ones),
              arma::Row<arma::uword>(n)};
    std::uint64_t numClasses = 2;
    for (std::size_t k = 0; k < n; ++k) {
      rows.values[k] = static_cast<float>(k);
      rows.labels[k] = static_cast<arma::uword>(labels[k] - '0');
      numClasses = std::max<std::uint64_t>(numClasses, rows.labels[k] + 1);
    }
    EntropySplitter blocks(rows.values, rows.weights, rows.labels, numClasses);
    EveryPosition<EntropyCriterion> every(rows.values, rows.weights, rows.labels, numClasses);
    const Outcome a = scanNode<EntropyCriterion>(blocks, rows, numClasses, 0, n - 1, 1);
    const Outcome b = scanNode<EntropyCriterion>(every, rows, numClasses, 0, n - 1, 1);
    ASSERT_TRUE(a.found && b.found) << labels;
    expectSameOutcome(a, b, labels);
  }
}

// The brackets on whole scans of large nodes: at every position, the exact score (the formula
// in double) lies within the bound of the table's estimate, for every class count and for
// labels near a tie (mirrored), near purity (one dominant class) and in long runs.
TEST(EntropyCountBound, HoldsAtEveryPositionOfLargeNodes) {
  struct Node {
    std::size_t n;
    std::size_t numClasses;
    Labels labels;
  };
  std::mt19937_64 rng(29);
  std::vector<std::int64_t> T;
  double widest = 0.0;
  for (const Node node : {Node{5, 2, Labels::Random}, Node{3000, 3, Labels::Dominant},
                          Node{20001, 10, Labels::Mirrored}, Node{50000, 16, Labels::Random},
                          Node{100000, 40, Labels::Mirrored}, Node{200000, 40, Labels::Bands},
                          Node{std::size_t{1} << 22, 2, Labels::Dominant},
                          Node{(std::size_t{1} << 22) + 1, 5, Labels::Mirrored}}) {
    std::vector<std::size_t> label(node.n);
    for (std::size_t k = 0; k < node.n; ++k) {
      switch (node.labels) {
        case Labels::Mirrored:
          label[k] = k < (node.n + 1) / 2 ? rng() % node.numClasses : label[node.n - 1 - k];
          break;
        case Labels::Dominant:
          label[k] = rng() % 50 == 0 ? 1 + rng() % (node.numClasses - 1) : 0;
          break;
        case Labels::Bands:
          label[k] = (k / (1 + rng() % 3000)) % node.numClasses;
          break;
        default:
          label[k] = rng() % node.numClasses;
          break;
      }
    }
    entropyCountTerms(node.n, T);
    const std::int64_t bound = entropyCountBound(node.n, node.numClasses);
    std::vector<double> left(node.numClasses, 0.0), right(node.numClasses, 0.0);
    for (std::size_t y : label) right[y] += 1.0;
    for (std::size_t j = 1; j < node.n; ++j) {
      left[label[j - 1]] += 1.0;
      right[label[j - 1]] -= 1.0;
      // Sampled positions of the largest nodes; the formula costs a log per class.
      if (node.n > 100000 && rng() % 16 != 0) continue;
      std::int64_t estimate = -T[j] - T[node.n - j];
      for (std::size_t k = 0; k < node.numClasses; ++k) {
        estimate += T[static_cast<std::size_t>(left[k])] + T[static_cast<std::size_t>(right[k])];
      }
      const double wL = static_cast<double>(j);
      const double wR = static_cast<double>(node.n - j);
      const double exact = (-wR) * EntropyCriterion::impurity(right, classWeightTotal(right)) -
                           wL * EntropyCriterion::impurity(left, classWeightTotal(left));
      // Both sides exactly in a long double (64-bit significand on x86-64).
      const long double gap =
          std::fabs(std::ldexp(static_cast<long double>(exact), kEntropyFractionBits) -
                    static_cast<long double>(estimate));
      ASSERT_LE(gap, static_cast<long double>(bound))
          << node.n << " samples, " << node.numClasses << " classes, position " << j;
      widest = std::max(widest, static_cast<double>(gap / bound));
    }
  }
  // Not a requirement, a record: how much of the bound the data used.
  RecordProperty("widestGapOverBound", std::to_string(widest));
}

// Survivors: the block's positions within twice the bound of its best estimate or of an
// earlier block's, ascending; the others are dropped, and the floor only rises.
TEST(EntropyCountSurvivors, KeepExactlyThePositionsThatReachTheFloor) {
  struct Case {
    std::vector<std::int64_t> estimate;
    std::int64_t bound;
    std::int64_t floorBefore;
    std::vector<std::size_t> kept;
    std::int64_t floorAfter;
  };
  constexpr std::int64_t none = std::numeric_limits<std::int64_t>::min();
  for (const Case& c : std::vector<Case>{
           // Within 2 * bound of the top survive, the edge included.
           {{-100, -61, -80, -40, -70}, 10, none, {3}, -50},
           {{-100, -60, -80, -40, -60}, 10, none, {1, 3, 4}, -50},
           // Equal estimates all survive (ties).
           {{-7, -7, -7}, 0, none, {0, 1, 2}, -7},
           // A higher floor from an earlier block drops the whole block...
           {{-100, -90}, 5, -70, {}, -70},
           // ... and a lower one is raised by this block's top.
           {{-100, -90}, 5, -200, {0, 1}, -95},
           {{-101, -90, -120}, 5, -200, {1}, -95},
           // An empty block keeps the floor.
           {{}, 5, -3, {}, -3},
           // Estimates of the largest magnitudes allowed.
           {{-(std::int64_t{1} << 62), -(std::int64_t{1} << 62) + 3},
            2,
            none,
            {0, 1},
            -(std::int64_t{1} << 62) + 1},
       }) {
    std::int64_t floor = c.floorBefore;
    std::vector<std::size_t> index(c.estimate.size() + 1);
    const std::size_t kept =
        entropyCountSurvivors(c.estimate.data(), c.estimate.size(), c.bound, floor, index.data());
    index.resize(kept);
    EXPECT_EQ(index, c.kept) << c.estimate.size() << " positions, bound " << c.bound;
    EXPECT_EQ(floor, c.floorAfter);
  }
}

// The two-class kernel, given the labels and gaps of raw blocks of positions, against
// entropyCountSurvivors given the running sums' estimates of the same blocks' open positions:
// the same floor and the same survivors, in the vector and portable forms alike, and ones[p]
// the class-1 count of the left side. Blocks of every length, gaps closed singly, in runs and
// over whole blocks.
TEST(EntropyCountSurvivors, TwoClassKernelIsTheRunningSumsOnTheOpenPositions) {
  std::mt19937_64 rng(37);
  constexpr std::size_t B = kEntropyBlockCapacity;
  for (const TwoClassShape node : twoClassShapes()) {
    const TwoClassNode t = twoClassNode(node, rng);
    const auto table = entropyCountTable(node.n);
    const std::int64_t* const T = table->data();
    const std::int64_t bound = entropyCountBound(node.n, 2);
    std::int64_t floorKernel = std::numeric_limits<std::int64_t>::min();
    std::int64_t floorPortable = floorKernel;
    std::int64_t floorSums = floorKernel;
    std::vector<double> ones(B), onesPortable(B);
    std::vector<std::int64_t> estimate(B);
    std::vector<std::size_t> index(B), indexPortable(B), indexSums(B), open(B);
    // The scan's running sums: each side's sum of T over its two counts.
    std::int64_t left[2] = {0, 0};
    std::int64_t right[2] = {static_cast<std::int64_t>(node.n - t.ones), t.ones};
    std::int64_t termsLeft = 0;
    std::int64_t termsRight = T[right[0]] + T[right[1]];
    std::uint32_t onesBefore = 0;
    for (std::size_t j = 1; j < node.n;) {
      const std::size_t count = std::min<std::size_t>(1 + rng() % B, node.n - j);
      const EntropyTwoClassBlock block{t.label.data() + j - 1,
                                       t.gap.data() + j,
                                       T,
                                       onesBefore,
                                       static_cast<std::uint32_t>(j),
                                       static_cast<std::uint32_t>(node.n),
                                       t.ones,
                                       count};
      const std::size_t kept =
          entropyTwoClassSurvivors(block, bound, floorKernel, index.data(), ones.data());
      const std::size_t keptPortable = entropyTwoClassSurvivorsPortable(
          block, bound, floorPortable, indexPortable.data(), onesPortable.data());
      std::size_t m = 0;
      for (std::size_t p = 0; p < count; ++p) {
        const std::size_t y = t.label[j - 1 + p];
        termsLeft += T[left[y] + 1] - T[left[y]];
        termsRight += T[right[y] - 1] - T[right[y]];
        ++left[y];
        --right[y];
        ASSERT_EQ(ones[p], static_cast<double>(left[1])) << j + p;
        ASSERT_EQ(onesPortable[p], static_cast<double>(left[1])) << j + p;
        if (t.gap[j + p] == 0) continue;
        estimate[m] = (termsLeft - T[j + p]) + (termsRight - T[node.n - j - p]);
        open[m++] = p;
      }
      const std::size_t keptSums =
          entropyCountSurvivors(estimate.data(), m, bound, floorSums, indexSums.data());
      const std::string where = std::to_string(node.n) + " samples, block at " + std::to_string(j);
      ASSERT_EQ(kept, keptSums) << where;
      ASSERT_EQ(keptPortable, keptSums) << where;
      ASSERT_EQ(floorKernel, floorSums) << where;
      ASSERT_EQ(floorPortable, floorSums) << where;
      for (std::size_t q = 0; q < kept; ++q) {
        ASSERT_EQ(index[q], open[indexSums[q]]) << where;
        ASSERT_EQ(indexPortable[q], open[indexSums[q]]) << where;
      }
      onesBefore = static_cast<std::uint32_t>(left[1]);
      j += count;
    }
  }
}

// The table against c log2 c in long double, up to counts where entries pass 2^47: within the
// error the bound allows for it (10 ulps of c log2 c and half a unit).
TEST(EntropyCountTerms, EntriesAreCLog2CInFixedPoint) {
  std::vector<std::int64_t> T;
  entropyCountTerms(1, T);
  ASSERT_EQ(T, (std::vector<std::int64_t>{0, 0}));
  entropyCountTerms(1u << 21, T);  // grows the table from where it was
  ASSERT_EQ(T.size(), (1u << 21) + 1);
  for (std::uint64_t c : {2ull, 3ull, 4ull, 5ull, 1000ull, 65536ull, 999999ull, 1ull << 21}) {
    const long double x = static_cast<long double>(c);
    const long double expected = std::ldexp(x * std::log2(x), kEntropyFractionBits);
    const long double allowed = expected * 10.0L * 0x1p-53L + 0.5L;
    EXPECT_LE(std::fabs(static_cast<long double>(T[c]) - expected), allowed) << c;
  }
  // Powers of two have exact values.
  EXPECT_EQ(T[2], std::int64_t{2} << kEntropyFractionBits);
  EXPECT_EQ(T[1u << 20], std::int64_t{20} << (20 + kEntropyFractionBits));
  std::vector<std::int64_t> beyond;
  EXPECT_THROW(entropyCountTerms(kEntropyMaxCount + 1, beyond), std::invalid_argument);
}

// Scans share one table: a request within the kept table's range returns it, its entries are
// the ones built afresh, and a table beyond the shared size is built for its request alone.
TEST(EntropyCountTable, SharedUpToItsSizeLimit) {
  const auto first = entropyCountTable(1000);
  ASSERT_GT(first->size(), 1000u);
  std::vector<std::int64_t> fresh;
  entropyCountTerms(first->size() - 1, fresh);
  EXPECT_EQ(*first, fresh);
  EXPECT_EQ(entropyCountTable(500).get(), first.get());
  EXPECT_EQ(entropyCountTable(first->size() - 1).get(), first.get());
  const auto wide = entropyCountTable(kEntropySharedCount);
  ASSERT_EQ(wide->size(), kEntropySharedCount + 1);
  EXPECT_TRUE(std::equal(first->begin(), first->end(), wide->begin()));
  EXPECT_NE(entropyCountTable(kEntropySharedCount).get(), wide.get());
  EXPECT_EQ(entropyCountTable(1000).get(), first.get());
}

}  // namespace
