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

// With unit weights the entropy scan estimates every position's score from a table of c log2 c
// and scores only the positions whose bracket reaches the best. These tests hold it to the scan
// that scores every position with the formula: the same candidate and side statistics, bit for
// bit, on count data made to tie (mirrored halves, nodes of one class, flat stretches), for
// class counts from 2 to 40 and beyond a byte, and to the brackets themselves on large nodes.

namespace {

class EveryPositionEntropy final : public ClassificationSplitter {
 public:
  using ClassificationSplitter::ClassificationSplitter;
  double impurity(const Stats& stats, std::uint64_t, std::uint64_t) override {
    return classImpurity<EntropyCriterion>(stats);
  }
};

enum class Values { Distinct, Ties, Plateaus, TrailingNan };
// Mirrored: the second half mirrors the first, so mirrored splits score exactly alike.
// OneClass: every label 0 (every split scores the same). Dominant: one class in 50.
// Halves: two pure halves (a split of score 0 beside near-zero ones).
enum class Labels { Random, Mirrored, Bands, OneClass, Dominant, Halves };

struct ScanCase {
  std::string name;
  std::size_t n;
  std::uint64_t numClasses;
  Values values;
  Labels labels;
  std::uint64_t minLeafSize;
  bool unitWeights;
};

struct Rows {
  arma::Row<float> values;
  arma::Row<float> weights;
  arma::Row<arma::uword> labels;
};

Rows makeRows(const ScanCase& c, std::mt19937_64& rng) {
  Rows rows{arma::Row<float>(c.n), arma::Row<float>(c.n), arma::Row<arma::uword>(c.n)};
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  float v = -3.0f;
  for (std::size_t k = 0; k < c.n; ++k) {
    switch (c.values) {
      case Values::Distinct: v += 1e-3f + unit(rng); break;
      case Values::Ties: v += unit(rng) < 0.7f ? 0.0f : 1.0f; break;
      // Long runs of one value between single steps, and steps under the gap of 1e-7.
      case Values::Plateaus: v = std::nextafter(v, 1e30f); if (unit(rng) < 0.05f) v += 1.0f; break;
      case Values::TrailingNan: v += unit(rng) < 0.5f ? 0.0f : 1.0f; break;
    }
    rows.values[k] = v;
    arma::uword y = 0;
    switch (c.labels) {
      case Labels::Random: y = rng() % c.numClasses; break;
      case Labels::Mirrored: y = k < (c.n + 1) / 2 ? rng() % c.numClasses : rows.labels[c.n - 1 - k]; break;
      case Labels::Bands: y = (k / 97) % c.numClasses; break;
      case Labels::OneClass: y = 0; break;
      case Labels::Dominant: y = rng() % 50 == 0 ? 1 + rng() % (c.numClasses - 1) : 0; break;
      case Labels::Halves: y = k < c.n / 2 ? 0 : c.numClasses - 1; break;
    }
    rows.labels[k] = y;
    rows.weights[k] = c.unitWeights ? 1.0f : 0.5f + static_cast<float>(rng() % 4);
  }
  if (c.values == Values::TrailingNan) {
    // Sorted order puts NaN last; a scan stops at the first one.
    for (std::size_t k = c.n - c.n / 10; k < c.n; ++k) {
      rows.values[k] = std::numeric_limits<float>::quiet_NaN();
    }
  }
  return rows;
}

struct Outcome {
  bool found = false;
  std::string error;
  UnivariateSplitCandidate candidate;
  std::vector<std::vector<double>> sides;
};

Outcome scanNode(ClassificationSplitter& s, const Rows& rows, std::uint64_t numClasses,
                 std::uint64_t begin, std::uint64_t end, std::uint64_t minLeafSize) {
  UnivariateSplitCandidate c;
  c.begin = begin;
  c.end = end;
  c.count = end - begin + 1;
  c.weight = s.weightPrefix[end + 1] - s.weightPrefix[begin];
  std::vector<double> stats(numClasses, 0.0);
  for (std::uint64_t k = begin; k <= end; ++k) stats[rows.labels[k]] += rows.weights[k];
  c.impurity = EntropyCriterion::impurity(stats, classWeightTotal(stats));
  s.nodeStats[begin][end] = stats;
  Outcome out;
  try {
    out.found = s.findBestSplit(c, minLeafSize);
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  out.candidate = c;
  if (out.found) out.sides = s.splitStats[begin][end];
  return out;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

class EntropyCountScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(EntropyCountScan, EqualsTheScanOfEveryPositionBitForBit) {
  const ScanCase& c = GetParam();
  std::mt19937_64 rng(std::hash<std::string>{}(c.name));
  const int runs = c.n > 100000 ? 1 : 4;
  for (int run = 0; run < runs; ++run) {
    const Rows rows = makeRows(c, rng);
    EntropySplitter blocks(rows.values, rows.weights, rows.labels, c.numClasses);
    EveryPositionEntropy every(rows.values, rows.weights, rows.labels, c.numClasses);
    // The root, then nodes of random extent anywhere in the rows (after the root, so that the
    // count table is built for the largest node first, as in training, and also regrown).
    for (int node = 0; node < 8; ++node) {
      std::uint64_t begin = 0, end = c.n - 1;
      if (node > 0) {
        begin = rng() % c.n;
        end = begin + rng() % (c.n - begin);
      }
      const Outcome a = scanNode(blocks, rows, c.numClasses, begin, end, c.minLeafSize);
      const Outcome b = scanNode(every, rows, c.numClasses, begin, end, c.minLeafSize);
      const std::string where = "run " + std::to_string(run) + " node [" +
                                std::to_string(begin) + ", " + std::to_string(end) + "]";
      ASSERT_EQ(a.error, b.error) << where;
      ASSERT_EQ(a.found, b.found) << where;
      EXPECT_EQ(std::memcmp(&a.candidate, &b.candidate, sizeof a.candidate), 0)
          << where << ": split " << a.candidate.leftEnd << " against " << b.candidate.leftEnd;
      ASSERT_EQ(a.sides.size(), b.sides.size()) << where;
      for (std::size_t k = 0; k < a.sides.size(); ++k) {
        EXPECT_TRUE(sameBits(a.sides[k], b.sides[k])) << where;
      }
    }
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
        ScanCase{"FortyClassesMirroredLarge", (1u << 18) + 1, 40, Values::Distinct, Labels::Mirrored, 1, true},
        // Weights other than 1 take the scan of every position.
        ScanCase{"Weighted", 3000, 3, Values::Ties, Labels::Random, 1, false},
        ScanCase{"WeightedTrailingNan", 3000, 4, Values::TrailingNan, Labels::Random, 1, false}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return info.param.name; });

// Small nodes whose best split by the formula is not the best by the table's estimate: the
// two differ by a rounding (one table unit here), and the estimate alone would choose another
// position. Labels as digits, values 0, 1, 2, ...
TEST(EntropyCountScan, NearTiesAreDecidedByTheFormula) {
  for (const std::string labels :
       {"1011001", "0301030", "1002012", "0122100201122121101", "211101221120012",
        "1012202010222", "0202220120201011102", "111200133311200",
        "100211003123101220100122310333111", "110110311212233"}) {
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
    EveryPositionEntropy every(rows.values, rows.weights, rows.labels, numClasses);
    const Outcome a = scanNode(blocks, rows, numClasses, 0, n - 1, 1);
    const Outcome b = scanNode(every, rows, numClasses, 0, n - 1, 1);
    ASSERT_TRUE(a.found && b.found) << labels;
    EXPECT_EQ(a.candidate.leftEnd, b.candidate.leftEnd) << labels;
    EXPECT_EQ(std::memcmp(&a.candidate, &b.candidate, sizeof a.candidate), 0) << labels;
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
        case Labels::Dominant: label[k] = rng() % 50 == 0 ? 1 + rng() % (node.numClasses - 1) : 0; break;
        case Labels::Bands: label[k] = (k / (1 + rng() % 3000)) % node.numClasses; break;
        default: label[k] = rng() % node.numClasses; break;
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
           {{-(std::int64_t{1} << 62), -(std::int64_t{1} << 62) + 3}, 2, none, {0, 1},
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
