#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/absolute_error/wavelet_tree_mae.hpp"
#include "core/criteria/weighted_median.hpp"
#include "tests/cpp/absolute_error/wavelet_tree_queries.hpp"

namespace {

// The obvious O(n log n) answer to every query, computed from the raw elements.
struct BruteForce {
  std::vector<float> v;
  std::vector<float> w;
  std::vector<float> distinct;

  // NaN has no place among the distinct values (its code is 0, the lower bound of NaN). -0
  // and +0 are one value: the stable sort keeps them in sequence order, so the first one met
  // represents both.
  BruteForce(const std::vector<float>& values, const std::vector<float>& weights)
      : v(values), w(weights) {
    for (float x : values) {
      if (!std::isnan(x)) distinct.push_back(x);
    }
    std::stable_sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  }
  int code(float x) const {
    return static_cast<int>(std::lower_bound(distinct.begin(), distinct.end(), x) -
                            distinct.begin());
  }
  double weightAtMost(int l, int r, int c) const {
    double s = 0;
    for (int i = l; i <= r; ++i) s += code(v[i]) <= c ? w[i] : 0.0;
    return s;
  }
  double weightedValueAtMost(int l, int r, int c) const {
    double s = 0;
    for (int i = l; i <= r; ++i) s += code(v[i]) <= c ? double(v[i]) * w[i] : 0.0;
    return s;
  }
  int countAtMost(int l, int r, int c) const {
    int s = 0;
    for (int i = l; i <= r; ++i) s += code(v[i]) <= c ? 1 : 0;
    return s;
  }
  std::vector<int> sortedCodes(int l, int r) const {
    std::vector<int> codes;
    for (int i = l; i <= r; ++i) codes.push_back(code(v[i]));
    std::sort(codes.begin(), codes.end());
    return codes;
  }
  int weightedQuantileCode(int l, int r, double t) const {
    std::vector<std::pair<int, double>> byCode;
    for (int i = l; i <= r; ++i) byCode.emplace_back(code(v[i]), w[i]);
    std::sort(byCode.begin(), byCode.end());
    double cumulative = 0;
    for (std::size_t k = 0; k < byCode.size(); ++k) {
      cumulative += byCode[k].second;
      const bool lastOfCode = k + 1 == byCode.size() || byCode[k + 1].first != byCode[k].first;
      if (lastOfCode && cumulative > t) return byCode[k].first;
    }
    return -1;
  }
  double deviation(int l, int r, double x) const {
    double s = 0;
    double total = 0;
    for (int i = l; i <= r; ++i) {
      s += w[i] * std::abs(double(v[i]) - x);
      total += w[i];
    }
    return s / total;
  }
  MedianStats medianStats(int l, int r) const {
    MedianStats out;
    double total = 0;
    for (int i = l; i <= r; ++i) total += w[i];
    if (!(total > 0)) return out;
    const double half = total * 0.5;
    const int d = weightedQuantileCode(l, r, half);
    out.median = distinct[d];
    const double below = weightAtMost(l, r, d - 1);
    const int m = countAtMost(l, r, d - 1);
    out.lowerRank = m > 0 ? m - 1 : 0;
    if (m > 0 && std::abs(below - half) <= 1e-12) {
      out.median = (double(distinct[sortedCodes(l, r)[m - 1]]) + distinct[d]) * 0.5;
    }
    for (int i = l; i <= r; ++i) {
      // Below by code: a NaN, of code 0, is below any larger median.
      if (distinct[code(v[i])] < out.median) out.weightedValueBelow += double(v[i]) * w[i];
      out.weightedValueSum += double(v[i]) * w[i];
    }
    out.count = r - l + 1;
    out.meanAbsoluteDeviation = deviation(l, r, out.median);
    return out;
  }
};

arma::Row<float> row(const std::vector<float>& values) {
  return arma::Row<float>(values.data(), values.size());
}

void expectZeroRecord(const MedianStats& s) {
  EXPECT_EQ(s.median, 0.0);
  EXPECT_EQ(s.weightedValueBelow, 0.0);
  EXPECT_EQ(s.weightedValueSum, 0.0);
  EXPECT_EQ(s.lowerRank, 0);
  EXPECT_EQ(s.count, 0);
  EXPECT_EQ(s.meanAbsoluteDeviation, 0.0);
}

// The median record as the individual queries define it, step by step. The tree answers
// medianStats in a single descent; this checks it against the composition to the last bit.
MedianStats composedMedianStats(const WaveletTreeMAE& t, const arma::Row<float>& w, int l, int r) {
  MedianStats out;
  double W = 0;  // same summation as the tree's prefix sums
  std::vector<double> prefix{0.0};
  for (float x : w) prefix.push_back(prefix.back() + double(x));
  W = prefix[r + 1] - prefix[l];
  if (!(W > 0)) return out;
  const double half = W * 0.5;
  const int d = queries(t).weightedQuantileCode(l, r, half);
  if (d < 0) return out;
  out.median = queries(t).distinctValues()[d];
  if (d > 0) {
    const double below = queries(t).weightAtMost(l, r, d - 1);
    const int m = queries(t).countAtMost(l, r, d - 1);
    out.lowerRank = m > 0 ? m - 1 : 0;
    if (std::abs(below - half) <= 1e-12 && m > 0) {
      const int k = queries(t).kthSmallestCode(l, r, m);
      out.median =
          (double(queries(t).distinctValues()[k]) + double(queries(t).distinctValues()[d])) * 0.5;
    }
  }
  const int h = queries(t).codeBelow(out.median);
  out.weightedValueBelow = h >= 0 ? queries(t).weightedValueAtMost(l, r, h) : 0.0;
  out.meanAbsoluteDeviation = queries(t).meanAbsoluteDeviation(l, r, out.median);
  out.weightedValueSum = queries(t).rangeWeightedValueSum(l, r);
  out.count = r - l + 1;
  return out;
}

void expectSameBits(const MedianStats& a, const MedianStats& b) {
  EXPECT_EQ(a.median, b.median);
  EXPECT_EQ(a.weightedValueBelow, b.weightedValueBelow);
  EXPECT_EQ(a.weightedValueSum, b.weightedValueSum);
  EXPECT_EQ(a.lowerRank, b.lowerRank);
  EXPECT_EQ(a.count, b.count);
  EXPECT_EQ(a.meanAbsoluteDeviation, b.meanAbsoluteDeviation);
}

struct RandomCase {
  int n;
  int distinct;         // size of the pool the values are drawn from
  bool integerWeights;  // small integer weights (0..3) keep every sum exact
};

class WaveletTreeRandom : public ::testing::TestWithParam<RandomCase> {};

// Values from a pool of exactly representable numbers and weights in {0, 0.5, 1, 2, 3}: every
// sum is exact in double, so the tree and the brute force must agree exactly.
TEST_P(WaveletTreeRandom, MatchesBruteForceOnEveryQuery) {
  const RandomCase param = GetParam();
  std::mt19937 rng(1234 + param.n * 7 + param.distinct);
  std::vector<float> pool;
  for (int k = 0; k < param.distinct; ++k) pool.push_back(static_cast<float>(k * 3 - 40) * 0.25f);
  const float weightChoices[] = {0.0f, 0.5f, 1.0f, 2.0f, 3.0f};
  for (int trial = 0; trial < 5; ++trial) {
    std::vector<float> values(param.n);
    std::vector<float> weights(param.n);
    for (int i = 0; i < param.n; ++i) {
      values[i] = pool[rng() % pool.size()];
      weights[i] = param.integerWeights ? weightChoices[rng() % 5] : 1.0f;
    }
    const BruteForce ref(values, weights);
    const arma::Row<float> wRow = row(weights);
    const WaveletTreeMAE tree(row(values), wRow);
    ASSERT_EQ(queries(tree).numDistinct(), static_cast<int>(ref.distinct.size()));
    ASSERT_EQ(queries(tree).length(), param.n);
    EXPECT_EQ(queries(tree).distinctValues(), ref.distinct);

    for (int q = 0; q < 200; ++q) {
      // Ranges include invalid ones: negative ends, l > r, r >= n.
      const int l = static_cast<int>(rng() % (param.n + 3)) - 2;
      const int r = static_cast<int>(rng() % (param.n + 3)) - 2;
      const int c = static_cast<int>(rng() % (ref.distinct.size() + 2)) - 1;
      SCOPED_TRACE("trial " + std::to_string(trial) + " l=" + std::to_string(l) +
                   " r=" + std::to_string(r) + " c=" + std::to_string(c));
      const bool valid = l >= 0 && r >= 0 && l <= r && r < param.n;
      if (!valid) {
        EXPECT_EQ(queries(tree).weightAtMost(l, r, c), 0.0);
        EXPECT_EQ(queries(tree).weightedValueAtMost(l, r, c), 0.0);
        EXPECT_EQ(queries(tree).countAtMost(l, r, c), 0);
        EXPECT_EQ(queries(tree).kthSmallestCode(l, r, 1), -1);
        EXPECT_EQ(queries(tree).weightedQuantileCode(l, r, 0.0), -1);
        EXPECT_EQ(queries(tree).rangeWeightedValueSum(l, r), 0.0);
        EXPECT_EQ(queries(tree).meanAbsoluteDeviation(l, r, 1.0), 0.0);
        expectZeroRecord(tree.medianStats(l, r));
        continue;
      }
      EXPECT_EQ(queries(tree).weightAtMost(l, r, c), ref.weightAtMost(l, r, c));
      EXPECT_EQ(queries(tree).weightedValueAtMost(l, r, c), ref.weightedValueAtMost(l, r, c));
      EXPECT_EQ(queries(tree).countAtMost(l, r, c), ref.countAtMost(l, r, c));
      const std::vector<int> codes = ref.sortedCodes(l, r);
      EXPECT_EQ(queries(tree).kthSmallestCode(l, r, 0), -1);
      const int k = 1 + static_cast<int>(rng() % codes.size());
      EXPECT_EQ(queries(tree).kthSmallestCode(l, r, k), codes[k - 1]);
      const double total = ref.weightAtMost(l, r, ref.distinct.size());
      EXPECT_EQ(queries(tree).rangeWeightedValueSum(l, r),
                ref.weightedValueAtMost(l, r, ref.distinct.size()));
      if (total > 0) {
        const double t = total * (rng() % 1000) / 1000.0;
        EXPECT_EQ(queries(tree).weightedQuantileCode(l, r, t), ref.weightedQuantileCode(l, r, t));
        const double x = pool[rng() % pool.size()] + ((rng() % 2) ? 0.125 : 0.0);
        EXPECT_EQ(queries(tree).meanAbsoluteDeviation(l, r, x), ref.deviation(l, r, x));
        expectSameBits(tree.medianStats(l, r), ref.medianStats(l, r));
      } else {
        expectZeroRecord(tree.medianStats(l, r));
        EXPECT_EQ(queries(tree).meanAbsoluteDeviation(l, r, 1.0), 0.0);
      }
      expectSameBits(tree.medianStats(l, r), composedMedianStats(tree, wRow, l, r));
    }
    for (double x : {-1e9, -10.0, 0.0, 0.1, 2.0, 1e9}) {
      const auto lower = std::lower_bound(ref.distinct.begin(), ref.distinct.end(), x,
                                          [](float a, double b) { return a < b; });
      const auto upper = std::upper_bound(ref.distinct.begin(), ref.distinct.end(), x,
                                          [](double a, float b) { return a < b; });
      EXPECT_EQ(queries(tree).codeBelow(x), lower - ref.distinct.begin() - 1);
      EXPECT_EQ(queries(tree).codeAtMost(x), upper - ref.distinct.begin() - 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, WaveletTreeRandom,
                         ::testing::Values(RandomCase{1, 1, true}, RandomCase{7, 3, true},
                                           RandomCase{40, 5, true}, RandomCase{64, 64, true},
                                           RandomCase{97, 13, true}, RandomCase{150, 150, false},
                                           RandomCase{300, 40, true}));

// Below the root, a depth keeps its elements' values as floats, as 16- or 8-bit offsets from
// the node's lowest code, or not at all (odd depths), by how many codes its widest node spans.
// The distinct counts put the widest node of depth 1 at 255 and 256 codes past its lowest, and
// that of depth 2 at 255 and 256, and at 65535 and 65536. Values are multiples of 1/4 and
// weights small integers, so every sum is exact and the brute force must agree to the bit. The
// codes at the ends of the top nodes repeat often, so that an offset that wraps or a value
// read from the wrong node is summed by many queries.
struct LayoutCase {
  const char* name;
  int numDistinct;
  bool unitWeights;
};

class WaveletTreeLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(WaveletTreeLayout, RangesAndSweepsMatchBruteForce) {
  const LayoutCase c = GetParam();
  std::mt19937 rng(static_cast<unsigned>(c.numDistinct) + (c.unitWeights ? 0u : 1u));
  std::vector<int> nodeEnds;
  auto collectEnds = [&nodeEnds](auto& self, int lo, int hi, int depth) -> void {
    nodeEnds.push_back(lo);
    nodeEnds.push_back(hi);
    if (depth == 3 || lo == hi) return;
    const int mid = lo + (hi - lo) / 2;
    self(self, lo, mid, depth + 1);
    self(self, mid + 1, hi, depth + 1);
  };
  collectEnds(collectEnds, 0, c.numDistinct - 1, 0);
  // Every distinct value occurs once; half as many elements again repeat node ends or others.
  const int n = c.numDistinct + c.numDistinct / 2;
  std::vector<float> values(n);
  for (int i = 0; i < n; ++i) {
    const int code = i < c.numDistinct ? i
                     : rng() % 2       ? nodeEnds[rng() % nodeEnds.size()]
                                       : static_cast<int>(rng() % c.numDistinct);
    values[i] = static_cast<float>(code) * 0.25f - 1000.0f;
  }
  std::shuffle(values.begin(), values.end(), rng);
  std::vector<float> weights(n, 1.0f);
  if (!c.unitWeights) {
    for (float& w : weights) w = static_cast<float>(rng() % 4);
  }
  const BruteForce ref(values, weights);
  const WaveletTreeMAE tree(row(values), row(weights));
  ASSERT_EQ(queries(tree).numDistinct(), c.numDistinct);
  for (int q = 0; q < 16; ++q) {
    // Short ranges stay inside deep nodes; long ones cross the top ones.
    const int span = q % 2 ? 1 + static_cast<int>(rng() % 64) : 1 + static_cast<int>(rng() % n);
    const int l = static_cast<int>(rng() % (n - span + 1));
    const int r = l + span - 1;
    const int code = static_cast<int>(rng() % c.numDistinct);
    SCOPED_TRACE("l=" + std::to_string(l) + " r=" + std::to_string(r));
    expectSameBits(tree.medianStats(l, r), ref.medianStats(l, r));
    EXPECT_EQ(queries(tree).weightedValueAtMost(l, r, code), ref.weightedValueAtMost(l, r, code));
  }
  const int l = static_cast<int>(rng() % (n / 2));
  WaveletTreeMAE::Sweep grow(tree);
  WaveletTreeMAE::Sweep shrink(tree);
  for (int k = 0; k < 48; ++k) {
    SCOPED_TRACE("k=" + std::to_string(k));
    expectSameBits(grow(l, l + k), ref.medianStats(l, l + k));
    expectSameBits(shrink(l + k, l + 60), ref.medianStats(l + k, l + 60));
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, WaveletTreeLayout,
                         ::testing::Values(LayoutCase{"Depth1Offsets8", 512, true},
                                           LayoutCase{"Depth1Offsets8Weighted", 512, false},
                                           LayoutCase{"Depth1NotKept", 513, true},
                                           LayoutCase{"Depth1NotKeptWeighted", 513, false},
                                           LayoutCase{"Depth2Offsets8", 1024, true},
                                           LayoutCase{"Depth2Offsets16", 1025, true},
                                           LayoutCase{"Depth2Offsets16Weighted", 1025, false},
                                           LayoutCase{"Depth2Offsets16Widest", 262144, true},
                                           LayoutCase{"Depth2Floats", 262145, true},
                                           LayoutCase{"Depth2FloatsWeighted", 262145, false}),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) {
                           return std::string(info.param.name);
                         });

// Equal to the last bit, so that -0 and +0 differ; NaN matches NaN whatever its payload.
::testing::AssertionResult sameBits(double got, double want) {
  std::uint64_t a;
  std::uint64_t b;
  std::memcpy(&a, &got, sizeof a);
  std::memcpy(&b, &want, sizeof b);
  if (a == b || (std::isnan(got) && std::isnan(want))) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << got << " (bits " << std::hex << a << ") instead of " << want << " (bits " << b << ")";
}

void expectIdenticalBits(const MedianStats& got, const MedianStats& want) {
  EXPECT_TRUE(sameBits(got.median, want.median)) << "median";
  EXPECT_TRUE(sameBits(got.weightedValueBelow, want.weightedValueBelow)) << "weightedValueBelow";
  EXPECT_TRUE(sameBits(got.weightedValueSum, want.weightedValueSum)) << "weightedValueSum";
  EXPECT_TRUE(sameBits(got.meanAbsoluteDeviation, want.meanAbsoluteDeviation)) << "deviation";
  EXPECT_EQ(got.lowerRank, want.lowerRank);
  EXPECT_EQ(got.count, want.count);
}

// -0 and +0 are one distinct value, represented by the one met first, while every element
// keeps its own sign at the root and in a sweep's moves; below the root the values are read
// from the distinct values by code, so a -0 is read as +0 or the other way round. No sum may
// change by it (a prefix sum is never -0), and a median at the zeros is the representative.
// A NaN shares code 0 with the zeros: every depth then keeps its values as floats, and the
// NaN stays in every sum that covers it. (It also enters every prefix sum after it, so the
// NaNs close the sequence: a range either covers one or lies wholly before them, in every
// node.) Without NaN, 262145 distinct values make depth 2 keep floats filled from the
// distinct values. Values are multiples of 1/4 and weights small integers or halves, so every
// sum is exact and compared to the bit.
struct SignedZeroCase {
  const char* name;
  int numDistinct;
  bool unitWeights;
  bool negativeFirst;  // sign of the first zero of the sequence, which represents them all
  bool withNaN;        // the zeros are then the smallest value, sharing code 0 with the NaNs
};

class WaveletTreeSignedZeros : public ::testing::TestWithParam<SignedZeroCase> {};

TEST_P(WaveletTreeSignedZeros, SumsAndMediansMatchBruteForceToTheBit) {
  const SignedZeroCase c = GetParam();
  std::mt19937 rng(static_cast<unsigned>(c.numDistinct) * 8u + (c.unitWeights ? 4u : 0u) +
                   (c.negativeFirst ? 2u : 0u) + (c.withNaN ? 1u : 0u));
  const int zeroCode = c.withNaN ? 0 : c.numDistinct / 2;
  auto valueOf = [zeroCode](int code) { return static_cast<float>(code - zeroCode) * 0.25f; };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Every code once, then as many elements again, mostly zeros of either sign; NaNs last.
  std::vector<float> values;
  for (int code = 0; code < c.numDistinct; ++code) values.push_back(valueOf(code));
  for (int k = 0; k < c.numDistinct; ++k) {
    values.push_back(rng() % 10 < 6 ? (rng() % 2 ? -0.0f : 0.0f)
                                    : valueOf(static_cast<int>(rng() % c.numDistinct)));
  }
  std::shuffle(values.begin(), values.end(), rng);
  // The sequence opens with the representative zero, so that a prefix sum of the root's first
  // elements is the sum of zeros of that sign.
  std::iter_swap(values.begin(), std::find(values.begin(), values.end(), 0.0f));
  values[0] = c.negativeFirst ? -0.0f : 0.0f;
  if (c.withNaN) values.insert(values.end(), 8, nan);
  const int n = static_cast<int>(values.size());
  std::vector<float> weights(n, 1.0f);
  if (!c.unitWeights) {
    const float weightChoices[] = {0.0f, 0.5f, 1.0f, 2.0f, 3.0f};
    for (float& w : weights) w = weightChoices[rng() % 5];
  }
  const BruteForce ref(values, weights);
  const WaveletTreeMAE tree(row(values), row(weights));
  ASSERT_EQ(queries(tree).numDistinct(), c.numDistinct);
  ASSERT_EQ(std::signbit(queries(tree).distinctValues()[zeroCode]), c.negativeFirst);

  bool zeroMedian = false;
  auto check = [&](const MedianStats& got, int l, int r) {
    const MedianStats want = ref.medianStats(l, r);
    expectIdenticalBits(got, want);
    zeroMedian = zeroMedian || want.median == 0.0;
  };
  // The brute force takes O(n log n) a range: fewer ranges for the long sequences.
  const int numRanges = n > 100000 ? 8 : 24;
  for (int q = 0; q < numRanges; ++q) {
    // Short ranges stay inside deep nodes (and often miss the NaNs); long ones cross the top.
    const int span = q % 2 ? 1 + static_cast<int>(rng() % 24) : 1 + static_cast<int>(rng() % n);
    const int l = static_cast<int>(rng() % (n - span + 1));
    const int r = l + span - 1;
    SCOPED_TRACE("l=" + std::to_string(l) + " r=" + std::to_string(r));
    check(tree.medianStats(l, r), l, r);
    for (int code : {zeroCode - 1, zeroCode, zeroCode + 1}) {
      if (code < 0) continue;
      EXPECT_TRUE(sameBits(queries(tree).weightedValueAtMost(l, r, code),
                           ref.weightedValueAtMost(l, r, code)));
      EXPECT_TRUE(sameBits(queries(tree).weightAtMost(l, r, code), ref.weightAtMost(l, r, code)));
    }
  }
  // The sweeps add the moved element with its own sign to sums that the build added with the
  // representative's.
  for (int start : {0, n / 3, n - 64}) {
    WaveletTreeMAE::Sweep grow(tree);
    WaveletTreeMAE::Sweep shrink(tree);
    for (int k = 0; k < 48; ++k) {
      SCOPED_TRACE("start=" + std::to_string(start) + " k=" + std::to_string(k));
      check(grow(start, start + k), start, start + k);
      check(shrink(start + k, start + 63), start + k, start + 63);
    }
  }
  EXPECT_TRUE(zeroMedian) << "no range had its median at the zeros";
}

INSTANTIATE_TEST_SUITE_P(
    Zeros, WaveletTreeSignedZeros,
    ::testing::Values(SignedZeroCase{"Offsets", 700, true, true, false},
                      SignedZeroCase{"OffsetsPositiveFirst", 700, true, false, false},
                      SignedZeroCase{"OffsetsWeighted", 700, false, true, false},
                      SignedZeroCase{"NaNFloats", 300, true, true, true},
                      SignedZeroCase{"NaNFloatsPositiveFirst", 300, true, false, true},
                      SignedZeroCase{"NaNFloatsWeighted", 300, false, true, true},
                      SignedZeroCase{"NaNFloatsWeightedPositiveFirst", 300, false, false, true},
                      SignedZeroCase{"Depth2Floats", 262145, true, true, false},
                      SignedZeroCase{"Depth2FloatsWeighted", 262145, false, true, false},
                      SignedZeroCase{"Depth2FloatsPositiveFirst", 262145, false, false, false}),
    [](const ::testing::TestParamInfo<SignedZeroCase>& info) {
      return std::string(info.param.name);
    });

// Continuous values and weights: sums are no longer exact, so compare with the brute force
// within rounding, and with the composed queries bit for bit.
TEST(WaveletTreeMAE, ContinuousValuesAgreeWithinRoundingAndComposeExactly) {
  std::mt19937 rng(99);
  std::normal_distribution<float> normal(0.0f, 10.0f);
  std::uniform_real_distribution<float> uniform(0.0f, 2.0f);
  // Mixed weights, then unit weights: with those an even count splits the weight evenly, so
  // the midpoint path is taken for half of the ranges.
  const std::pair<int, bool> sequences[] = {{2, false}, {33, false}, {1000, false}, {3000, false},
                                            {2, true},  {33, true},  {1000, true},  {3000, true}};
  for (const auto& [n, unitWeights] : sequences) {
    std::vector<float> values(n);
    std::vector<float> weights(n);
    for (int i = 0; i < n; ++i) {
      values[i] = normal(rng);
      weights[i] = (unitWeights || i % 5 == 0) ? 1.0f : uniform(rng);
    }
    const BruteForce ref(values, weights);
    const arma::Row<float> wRow = row(weights);
    const WaveletTreeMAE tree(row(values), wRow);
    for (int q = 0; q < 300; ++q) {
      int l = static_cast<int>(rng() % n);
      int r = static_cast<int>(rng() % n);
      if (l > r) std::swap(l, r);
      const MedianStats got = tree.medianStats(l, r);
      const MedianStats want = ref.medianStats(l, r);
      EXPECT_EQ(got.median, want.median);
      EXPECT_EQ(got.count, want.count);
      EXPECT_EQ(got.lowerRank, want.lowerRank);
      EXPECT_NEAR(got.meanAbsoluteDeviation, want.meanAbsoluteDeviation,
                  1e-9 * (1 + std::abs(want.meanAbsoluteDeviation)));
      EXPECT_NEAR(got.weightedValueSum, want.weightedValueSum, 1e-7 * n);
      expectSameBits(got, composedMedianStats(tree, wRow, l, r));
    }
  }
}

// A level keeps prefix sums only at every 16th position and goes-left counts per 64
// positions; everything in between is added up from the elements. Ranges whose ends fall on,
// just before and just after those boundaries, in sequences a little shorter and longer than
// them, with exact sums: any element added twice or left out shows in the bits. Each range is
// also reached by both sweeps, whose sums move by one element at a time instead.
TEST(WaveletTreeMAE, RangesAroundStoredBoundariesMatchBruteForce) {
  std::mt19937 rng(77);
  const float weightChoices[] = {0.5f, 1.0f, 2.0f, 3.0f};
  std::vector<int> ends;
  for (int b : {0, 16, 32, 48, 64, 128, 192}) {
    for (int e : {b - 1, b, b + 1}) {
      if (e >= 0) ends.push_back(e);
    }
  }
  for (bool unitWeights : {true, false}) {
    for (int n : {15, 16, 17, 63, 64, 65, 129, 200}) {
      std::vector<float> values(n);
      std::vector<float> weights(n, 1.0f);
      for (int i = 0; i < n; ++i) {
        values[i] = static_cast<float>(static_cast<int>(rng() % 37) - 18) * 0.5f;
        if (!unitWeights) weights[i] = weightChoices[rng() % 4];
      }
      const BruteForce ref(values, weights);
      const WaveletTreeMAE tree(row(values), row(weights));
      for (int l : ends) {
        if (l >= n) continue;
        WaveletTreeMAE::Sweep grow(tree);
        for (int r = l; r < n; ++r) {
          SCOPED_TRACE("n=" + std::to_string(n) + " l=" + std::to_string(l) +
                       " r=" + std::to_string(r));
          const MedianStats want = ref.medianStats(l, r);
          expectSameBits(grow(l, r), want);
          if (std::find(ends.begin(), ends.end(), r) == ends.end()) continue;
          expectSameBits(tree.medianStats(l, r), want);
          for (int c = 0; c < static_cast<int>(ref.distinct.size()); c += 3) {
            EXPECT_EQ(queries(tree).weightedValueAtMost(l, r, c), ref.weightedValueAtMost(l, r, c));
            EXPECT_EQ(queries(tree).weightAtMost(l, r, c), ref.weightAtMost(l, r, c));
          }
        }
      }
      for (int r : ends) {
        if (r >= n) continue;
        WaveletTreeMAE::Sweep shrink(tree);
        for (int l = 0; l <= r; ++l) expectSameBits(shrink(l, r), ref.medianStats(l, r));
      }
    }
  }
}

// A sweep carries its descent from range to range; every answer must be the one a fresh
// medianStats gives, bit for bit, whatever the ranges (growing, shrinking by one or several
// positions, jumping, invalid).
TEST(WaveletTreeMAE, SweepAnswersEqualFreshQueries) {
  std::mt19937 rng(5);
  std::normal_distribution<float> normal(0.0f, 3.0f);
  for (bool unitWeights : {true, false}) {
    for (int n : {1, 2, 9, 200, 2000}) {
      std::vector<float> values(n);
      std::vector<float> weights(n, 1.0f);
      for (int i = 0; i < n; ++i) {
        // Rounded values repeat, so equal values and evenly split weights are common.
        values[i] = (i % 3 == 0) ? std::round(normal(rng)) : normal(rng);
        if (!unitWeights) weights[i] = static_cast<float>(rng() % 4) * 0.5f;
      }
      const WaveletTreeMAE tree(row(values), row(weights));
      WaveletTreeMAE::Sweep grow(tree);
      WaveletTreeMAE::Sweep shrink(tree);
      WaveletTreeMAE::Sweep mixed(tree);
      const int begin = static_cast<int>(rng() % n);
      for (int r = begin; r < n; ++r) expectSameBits(grow(begin, r), tree.medianStats(begin, r));
      for (int l = 0; l <= begin; ++l) expectSameBits(shrink(l, begin), tree.medianStats(l, begin));
      int l = 0;
      int r = n / 2;
      for (int step = 0; step < 3 * n; ++step) {
        // Scans skip positions, so an end also moves by several positions at once, by
        // fewer or more than a sweep steps over one at a time.
        const unsigned move = rng() % 10;
        if (move < 3) {
          ++r;
        } else if (move == 3) {
          r += 2 + static_cast<int>(rng() % 12);
        } else if (move < 7) {
          ++l;
        } else if (move == 7) {
          l += 2 + static_cast<int>(rng() % 12);
        } else {
          l = static_cast<int>(rng() % (n + 2)) - 1;
          r = static_cast<int>(rng() % (n + 2)) - 1;
        }
        SCOPED_TRACE("l=" + std::to_string(l) + " r=" + std::to_string(r));
        expectSameBits(mixed(l, r), tree.medianStats(l, r));
      }
    }
  }
}

struct MedianCase {
  std::string name;
  std::vector<float> values;
  std::vector<float> weights;
  double median;
  double deviation;
};

class WaveletTreeMedian : public ::testing::TestWithParam<MedianCase> {};

TEST_P(WaveletTreeMedian, WholeRange) {
  const MedianCase& c = GetParam();
  const WaveletTreeMAE tree(row(c.values), row(c.weights));
  const MedianStats s = tree.medianStats(0, static_cast<int>(c.values.size()) - 1);
  EXPECT_EQ(s.median, c.median);
  EXPECT_DOUBLE_EQ(s.meanAbsoluteDeviation, c.deviation);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaveletTreeMedian,
    ::testing::Values(
        MedianCase{"EvenSplitTakesMidpoint", {1, 3}, {1, 1}, 2.0, 1.0},
        MedianCase{"HeavierLowerValue", {1, 3}, {2, 1}, 1.0, 2.0 / 3.0},
        MedianCase{"HeavierUpperValue", {1, 3}, {1, 2}, 3.0, 2.0 / 3.0},
        // The weight below 3 is exactly half; the largest value below it is the zero-weight 2.
        MedianCase{"ZeroWeightMiddleElementCounts", {1, 2, 3}, {1, 0, 1}, 2.5, 1.0},
        MedianCase{"AllEqual", {4, 4, 4}, {1, 2, 3}, 4.0, 0.0},
        // The weight below 7 falls short of half by ~6e-14, inside the absolute 1e-12
        // tolerance, so the split still counts as even.
        MedianCase{"EvenWithinTolerance", {5, 7}, {1e-6f, std::nextafter(1e-6f, 1.0f)}, 6.0, 1.0},
        MedianCase{"ThreeValuesOddCount", {9, -1, 4}, {1, 1, 1}, 4.0, 10.0 / 3.0}),
    [](const ::testing::TestParamInfo<MedianCase>& info) { return info.param.name; });

// The tree and the sorted-list summary apply one median rule. With positive weights that are
// small multiples of 1/4 every partial sum is exact, so both see the same even splits and must
// pick the same median, to the bit, on every range; their deviations are summed in different
// orders and agree to rounding. (Zero weights are left out: see the next test.)
TEST(WaveletTreeMAE, MediansEqualTheSortedListSummaryOnEveryRange) {
  std::mt19937 rng(23);
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE(trial);
    const int n = 1 + static_cast<int>(rng() % 40);
    std::vector<float> values(n), weights(n);
    for (int i = 0; i < n; ++i) {
      values[i] = static_cast<float>(static_cast<int>(rng() % 9) - 4) * (trial % 2 ? 0.5f : 1.3f);
      weights[i] = static_cast<float>(1 + rng() % 4) * 0.25f;
    }
    const WaveletTreeMAE tree(row(values), row(weights));
    for (int l = 0; l < n; ++l) {
      for (int r = l; r < n; ++r) {
        const std::vector<float> v(values.begin() + l, values.begin() + r + 1);
        const std::vector<float> w(weights.begin() + l, weights.begin() + r + 1);
        const WeightedMedianSummary list = weightedMedianSummary(v, w);
        const MedianStats range = tree.medianStats(l, r);
        SCOPED_TRACE("l=" + std::to_string(l) + " r=" + std::to_string(r));
        EXPECT_EQ(range.median, list.median);
        EXPECT_NEAR(range.meanAbsoluteDeviation, list.meanAbsoluteDeviation, 1e-12);
      }
    }
  }
}

// An even split whose lower neighbour in the sorted list is a zero-weight copy of the median
// value: both take the largest value strictly below the median value, in any list order.
TEST(WaveletTreeMAE, ZeroWeightCopyOfTheMedianValueIsNotTheValueBelowIt) {
  struct Case {
    std::vector<float> values;
    std::vector<float> weights;
  };
  for (const Case& c :
       {Case{{1, 2, 2}, {1, 0, 1}}, Case{{1, 2, 2}, {1, 1, 0}}, Case{{2, 2, 1}, {0, 1, 1}}}) {
    const WaveletTreeMAE tree(row(c.values), row(c.weights));
    EXPECT_EQ(tree.medianStats(0, 2).median, 1.5);
    EXPECT_EQ(weightedMedianSummary(c.values, c.weights).median, 1.5);
  }
}

// -0 and +0 are one distinct value; the one met first in the sequence represents it.
TEST(WaveletTreeMAE, SignedZerosShareOneCode) {
  const WaveletTreeMAE negativeFirst(row({-0.0f, 0.0f, 2}), row({1, 1, 1}));
  const WaveletTreeMAE positiveFirst(row({0.0f, -0.0f, 2}), row({1, 1, 1}));
  ASSERT_EQ(queries(negativeFirst).numDistinct(), 2);
  EXPECT_TRUE(std::signbit(queries(negativeFirst).distinctValues()[0]));
  EXPECT_FALSE(std::signbit(queries(positiveFirst).distinctValues()[0]));
  EXPECT_EQ(queries(negativeFirst).countAtMost(0, 2, 0), 2);
}

TEST(WaveletTreeMAE, AllZeroWeightRangeGivesTheZeroRecord) {
  const WaveletTreeMAE tree(row({1, 2, 3, 4}), row({1, 0, 0, 1}));
  expectZeroRecord(tree.medianStats(1, 2));
  EXPECT_EQ(queries(tree).meanAbsoluteDeviation(1, 2, 2.0), 0.0);
  // Over the whole range the weight below 4 is exactly half, and the largest element below
  // 4 is the zero-weight 3.
  EXPECT_EQ(tree.medianStats(0, 3).median, 3.5);
}

TEST(WaveletTreeMAE, EmptySequenceHasNoTree) {
  const WaveletTreeMAE tree{arma::Row<float>(), arma::Row<float>()};
  EXPECT_EQ(queries(tree).numDistinct(), 0);
  EXPECT_EQ(queries(tree).length(), 0);
  expectZeroRecord(tree.medianStats(0, 0));
  EXPECT_EQ(queries(tree).kthSmallestCode(0, 0, 1), -1);
  EXPECT_EQ(queries(tree).weightedQuantileCode(0, 0, 0.0), -1);
  EXPECT_EQ(queries(tree).weightAtMost(0, 0, 0), 0.0);
  EXPECT_EQ(queries(tree).codeBelow(1.0), -1);
  EXPECT_EQ(queries(tree).codeAtMost(1.0), -1);
}

TEST(WaveletTreeMAE, RejectsWeightsOfAnotherLength) {
  try {
    WaveletTreeMAE tree(row({1, 2, 3}), row({1, 1}));
    FAIL() << "expected invalid_argument";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "WaveletTreeMAE: weights length must match arr length");
  }
}

TEST(WaveletTreeMAE, PositionsFollowTheInputOrder) {
  const WaveletTreeMAE a(row({1, 2, 10, 20}), row({1, 1, 1, 1}));
  const WaveletTreeMAE b(row({20, 10, 2, 1}), row({1, 1, 1, 1}));
  EXPECT_EQ(a.medianStats(0, 1).median, 1.5);
  EXPECT_EQ(b.medianStats(0, 1).median, 15.0);
  EXPECT_EQ(a.medianStats(0, 3).median, b.medianStats(0, 3).median);
}

// Infinite values are ordered like any other; the sums they enter become infinite or NaN,
// but nothing reads outside the tree.
TEST(WaveletTreeMAE, InfiniteValuesAreOrdered) {
  const float inf = std::numeric_limits<float>::infinity();
  const WaveletTreeMAE tree(row({-inf, 1, 2, inf, inf}), row({1, 1, 1, 1, 0}));
  EXPECT_EQ(queries(tree).numDistinct(), 4);
  EXPECT_EQ(tree.medianStats(0, 2).median, 1.0);
  EXPECT_EQ(tree.medianStats(3, 4).median, std::numeric_limits<double>::infinity());
  EXPECT_EQ(queries(tree).kthSmallestCode(0, 4, 5), 3);
}

// A NaN shares code 0 with the smallest value, so the leaf of code 0 (here at depth 1, where
// values may be taken from the leaf's code) must still add the NaN itself.
TEST(WaveletTreeMAE, NaNValueStaysInTheSumsOfItsLeaf) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const std::vector<float>& weights :
       {std::vector<float>{1, 1, 1}, std::vector<float>{2, 1, 0.5f}}) {
    const WaveletTreeMAE tree(row({nan, 1, 2}), row(weights));
    ASSERT_EQ(queries(tree).numDistinct(), 2);
    EXPECT_TRUE(std::isnan(queries(tree).weightedValueAtMost(0, 2, 0)));
    EXPECT_TRUE(std::isnan(queries(tree).weightedValueAtMost(0, 0, 0)));
  }
}

}  // namespace
