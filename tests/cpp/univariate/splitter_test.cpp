/*
 * Checks the Gini and entropy splitters against hand-worked tables and against a brute-force
 * search on random rows. The tests follow the order in which a node is handled: makeRoot stores
 * the root's class weights, findBestSplit reads them and fills in the candidate, and makeChildren
 * turns the result into two new nodes. These steps pass class weights on through two tables keyed
 * by a node's first and last position, nodeStats for nodes and splitStats for the two sides of a
 * found split. Some tests write nodeStats entries by hand, which lets them examine a node that no
 * split produced.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "core/univariate/entropy_splitter.hpp"
#include "core/univariate/gini_splitter.hpp"

namespace {

enum class Criterion { Gini, Entropy };

// The result becomes part of gtest parameter names, so it has to stay alphanumeric and differ
// between the criteria.
std::string criterionName(Criterion c) { return c == Criterion::Gini ? "Gini" : "Entropy"; }

// Sorted rows and a splitter over them (the splitter only refers to the rows).
struct Scan {
  // The three rows must stay declared before splitter: members are built in this order and
  // destroyed in reverse, so the rows outlive the object that refers to them.
  arma::Row<float> values;
  arma::Row<float> weights;
  arma::Row<arma::uword> labels;
  std::unique_ptr<ClassificationSplitter> splitter;

  // An empty w stands for weight 1 on each sample. The splitter is made in the body, when the rows
  // it is given are already filled.
  Scan(Criterion criterion, const std::vector<float>& v, const std::vector<arma::uword>& y,
       const std::vector<float>& w = {}, std::uint64_t numClasses = 2)
      : values(v),
        weights(w.empty() ? arma::Row<float>(v.size(), arma::fill::ones) : arma::Row<float>(w)),
        labels(y) {
    if (criterion == Criterion::Gini) {
      splitter = std::make_unique<GiniSplitter>(values, weights, labels, numClasses);
    } else {
      splitter = std::make_unique<EntropySplitter>(values, weights, labels, numClasses);
    }
  }
};

// Every field, bit for bit (the record is nineteen 8-byte scalars, no padding).
static_assert(sizeof(UnivariateSplitCandidate) == 19 * 8, "unexpected candidate layout");
// Comparing bytes is stricter than comparing values: 0.0 and -0.0 count as different, while two
// NaNs with the same bits count as equal.
bool sameBits(const UnivariateSplitCandidate& a, const UnivariateSplitCandidate& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Marks "no split" in the table's leftEnd column, where no real position can reach it. The case
// MinLeafSizeMax also passes it as the largest possible minLeafSize.
constexpr std::uint64_t kNoSplit = std::numeric_limits<std::uint64_t>::max();
const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

struct SplitCase {
  std::string name;
  std::vector<float> values;
  std::vector<arma::uword> labels;
  std::vector<float> weights;  // empty: all 1
  std::uint64_t minLeafSize;
  // Last position of the left side, inclusive: 1 puts samples 0 and 1 on the left.
  std::uint64_t leftEnd;  // kNoSplit: no split is found
  // Midpoint of the values at leftEnd and leftEnd + 1, compared exactly. It is not looked at when
  // leftEnd is kNoSplit.
  double threshold;
};

// The expected split does not depend on the criterion in any of these cases.
const std::vector<SplitCase> kSplitCases = {
    {"EqualValuesStayTogether", {1, 1, 2}, {0, 0, 1}, {}, 1, 1, 1.5},
    // 1.0f + 1e-7f rounds up to the next float, so the next float is not above it.
    {"GapWithinOneFloatStepIsNoPosition",
     {1.0f, std::nextafter(1.0f, 2.0f), 2.0f},
     {0, 1, 1},
     {},
     1,
     1,
     1.5 + std::ldexp(1.0, -24)},
    {"GapOfTwoFloatStepsIsAPosition",
     {1.0f, std::nextafter(std::nextafter(1.0f, 2.0f), 2.0f), 2.0f},
     {0, 1, 1},
     {},
     1,
     0,
     1.0 + std::ldexp(1.0, -23)},
    {"AllValuesEqual", {3, 3, 3, 3}, {0, 1, 0, 1}, {}, 1, kNoSplit, 0},
    {"SingleSample", {1}, {0}, {}, 1, kNoSplit, 0},
    {"LeftmostOfEqualScores", {1, 2, 3, 4}, {0, 1, 0, 1}, {}, 1, 0, 1.5},
    {"WeightsMoveTheSplit", {1, 2, 3, 4}, {0, 1, 0, 1}, {1, 1, 1, 10}, 1, 2, 3.5},
    {"ZeroWeights", {1, 2}, {0, 1}, {0, 0}, 1, kNoSplit, 0},
    {"NegativeNodeWeight", {1, 2}, {0, 1}, {1, -2}, 1, kNoSplit, 0},
    {"MinLeafSize0ActsAs1", {1, 2, 3, 4, 5, 6}, {1, 0, 0, 0, 0, 0}, {}, 0, 0, 1.5},
    {"MinLeafSize1", {1, 2, 3, 4, 5, 6}, {1, 0, 0, 0, 0, 0}, {}, 1, 0, 1.5},
    {"MinLeafSize2", {1, 2, 3, 4, 5, 6}, {1, 0, 0, 0, 0, 0}, {}, 2, 1, 2.5},
    {"MinLeafSizeHalfTheCount", {1, 2, 3, 4, 5, 6}, {1, 0, 0, 0, 0, 0}, {}, 3, 2, 3.5},
    {"MinLeafSizeAboveHalfTheCount", {1, 2, 3, 4, 5, 6}, {1, 0, 0, 0, 0, 0}, {}, 4, kNoSplit, 0},
    // 2 * minLeafSize wraps around to 0 in 64 bits here.
    {"MinLeafSize2Pow63",
     {1, 2, 3, 4, 5, 6},
     {1, 0, 0, 0, 0, 0},
     {},
     std::uint64_t{1} << 63,
     kNoSplit,
     0},
    {"MinLeafSizeMax", {1, 2, 3, 4, 5, 6}, {1, 0, 0, 0, 0, 0}, {}, kNoSplit, kNoSplit, 0},
    // A non-finite value on the right ends the scan; the better split after it is not seen.
    {"InfinityOnTheRightEndsTheScan", {1, 2, kInf}, {0, 0, 1}, {}, 1, 0, 1.5},
    {"NanOnTheRightEndsTheScan", {1, 2, kNan}, {0, 0, 1}, {}, 1, 0, 1.5},
    // Ended, not skipped: a skip would reach the NaN from the left and fail.
    {"NanAtTheSecondPositionEndsTheScan", {1, kNan, 2, 3}, {0, 1, 1, 1}, {}, 1, kNoSplit, 0},
    // The midpoint is taken in double precision: in float it would round up to vj here...
    {"MidpointOfLargeAdjacentFloats", {16777218.0f, 16777220.0f}, {0, 1}, {}, 1, 0, 16777219.0},
    // ...and overflow here.
    {"MidpointNearFloatMax",
     {std::nextafter(FLT_MAX, 0.0f), FLT_MAX},
     {0, 1},
     {},
     1,
     0,
     std::ldexp(2.0 - 3.0 * std::ldexp(1.0, -24), 127)},
    {"MidpointOfOppositeExtremes", {-FLT_MAX, FLT_MAX}, {0, 1}, {}, 1, 0, 0.0},
    {"MidpointFarApartInMagnitude",
     {1e-30f, 1e30f},
     {0, 1},
     {},
     1,
     0,
     static_cast<double>(1e30f) * 0.5},
};

class FindBestSplit : public ::testing::TestWithParam<std::tuple<SplitCase, Criterion>> {};

// Runs one table row from the root. In WeightsMoveTheSplit, for example, splitting after position
// 2 leaves class weights {2, 1} and {0, 10}, a weighted Gini impurity of 3 * 4/9 = 1.33, against
// 1.83 after position 0 and 2.82 after position 1, so leftEnd is 2.
TEST_P(FindBestSplit, ChoosesTheExpectedPosition) {
  const SplitCase& c = std::get<0>(GetParam());
  Scan scan(std::get<1>(GetParam()), c.values, c.labels, c.weights);
  UnivariateSplitCandidate root = scan.splitter->makeRoot();
  // Copied before the search because findBestSplit writes its result into the candidate it is
  // given.
  const UnivariateSplitCandidate before = root;
  const bool found = scan.splitter->findBestSplit(root, c.minLeafSize);
  // A search without a result must leave no trace: neither a changed candidate nor an entry in
  // splitStats, not even an empty one for this node.
  if (c.leftEnd == kNoSplit) {
    EXPECT_FALSE(found);
    EXPECT_TRUE(sameBits(root, before)) << "the candidate changed without a split";
    EXPECT_TRUE(scan.splitter->splitStats.empty());
    return;
  }
  ASSERT_TRUE(found);
  const std::uint64_t n = c.values.size();
  EXPECT_EQ(root.threshold, c.threshold);
  EXPECT_EQ(root.leftBegin, 0u);
  EXPECT_EQ(root.leftEnd, c.leftEnd);
  EXPECT_EQ(root.rightBegin, c.leftEnd + 1);
  EXPECT_EQ(root.rightEnd, n - 1);
  EXPECT_EQ(root.leftCount, c.leftEnd + 1);
  EXPECT_EQ(root.rightCount, n - c.leftEnd - 1);
  // Summing in double and comparing with EXPECT_EQ works because the table's weights are small
  // whole numbers, whose sums are exact. A row with fractional weights could differ in the last
  // bit.
  double wL = 0, wR = 0;
  for (std::uint64_t k = 0; k < n; ++k) {
    (k <= c.leftEnd ? wL : wR) += c.weights.empty() ? 1.0 : c.weights[k];
  }
  EXPECT_EQ(root.leftWeight, wL);
  EXPECT_EQ(root.rightWeight, wR);
}

INSTANTIATE_TEST_SUITE_P(
    Splitters, FindBestSplit,
    ::testing::Combine(::testing::ValuesIn(kSplitCases),
                       ::testing::Values(Criterion::Gini, Criterion::Entropy)),
    [](const ::testing::TestParamInfo<std::tuple<SplitCase, Criterion>>& info) {
      // Joins both parameters, as in ZeroWeights_Gini, since gtest requires names to be unique
      // within the suite.
      return std::get<0>(info.param).name + "_" + criterionName(std::get<1>(info.param));
    });

TEST(FindBestSplit, NonFiniteValueOnTheLeftFails) {
  // The bad value sits at position 0, so it is the left neighbour of the first split tried. There
  // it raises an error, whereas a non-finite value met on the right ends the scan quietly, as in
  // the table above.
  for (float bad : {kNan, kInf, -kInf}) {
    Scan scan(Criterion::Gini, {bad, 1, 2}, {0, 1, 0});
    UnivariateSplitCandidate root = scan.splitter->makeRoot();
    try {
      scan.splitter->findBestSplit(root, 1);
      // Reached when nothing was thrown. The try block is written out, rather than using
      // EXPECT_THROW, so that the message can be checked as well.
      ADD_FAILURE() << "no error for " << bad;
    } catch (const std::runtime_error& e) {
      // Infinities are expected to give this same text, although it speaks of NaN.
      EXPECT_STREQ(e.what(), "NaN value passed to findBestSplit");
    }
  }
}

// Impurities and leaf values straight from a statistics vector.
struct StatsCase {
  // One weight per class; its length is also the number of classes the splitter is built with.
  std::vector<double> stats;
  // 1 minus the sum of squared shares. For {1, 3} the shares are 0.25 and 0.75, giving 1 - 0.0625
  // - 0.5625 = 0.375. For {2, -1} they are 2 and -1, giving 1 - 4 - 1 = -4.
  double gini;
  // In bits, so two equal classes give 1. A class without positive weight adds nothing: {2, -1}
  // has total 1 and gives -2 * log2(2) = -2.
  double entropy;
  // Index of the class with the largest weight, the lowest index winning a tie.
  unsigned long long leafValue;
};

class NodeStatistics : public ::testing::TestWithParam<StatsCase> {};

TEST_P(NodeStatistics, ImpurityAndLeafValue) {
  const StatsCase& c = GetParam();
  for (Criterion criterion : {Criterion::Gini, Criterion::Entropy}) {
    // Both labels are 0 so that they remain valid class indices even in the case with a single
    // class.
    Scan scan(criterion, {1, 2}, {0, 0}, {}, c.stats.size());
    // Positions 3 and 4 lie outside the two rows, so the values checked below can come from this
    // planted entry and not from the samples.
    scan.splitter->nodeStats[3][4] = c.stats;
    UnivariateSplitCandidate node;
    node.begin = 3;
    node.end = 4;
    const double expected = criterion == Criterion::Gini ? c.gini : c.entropy;
    // Passes the weights directly, while nodeImpurity below finds them through the node's begin
    // and end; both routes must agree.
    EXPECT_NEAR(scan.splitter->impurity(c.stats, 0, 0), expected, 1e-15)
        << criterionName(criterion);
    EXPECT_NEAR(scan.splitter->nodeImpurity(node), expected, 1e-15) << criterionName(criterion);
    EXPECT_EQ(scan.splitter->leafValue(node), c.leafValue);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Splitters, NodeStatistics,
    ::testing::Values(StatsCase{{1, 1}, 0.5, 1.0, 0},  // tie: lowest class
                      StatsCase{{1, 3}, 0.375, 0.8112781244591328, 1},
                      StatsCase{{0, 5, 5, 0}, 0.5, 1.0, 1},  // tie after a zero
                      StatsCase{{0, 0, 0}, 0.0, 0.0, 0},     // empty node
                      StatsCase{{-1, 0.5}, 0.0, 0.0, 1},     // weight <= 0
                      StatsCase{{2, -1}, -4.0, -2.0, 0},     // entropy skips s <= 0
                      StatsCase{{7}, 0.0, 0.0, 0}));

// gain = (node weight / total weight) * impurity decrease, or count / n without total weight.
struct GainCase {
  std::string name;
  std::vector<arma::uword> labels;
  std::vector<float> weights;
  // First and last position of the node, both inclusive.
  std::uint64_t begin, end;
  // Worked by hand. In HalfTheWeight the node holds 4 of the total weight 8 and has impurity 0.375
  // with pure children, so the gain is 0.5 * 0.375 = 0.1875; a share by count, 3 of 4, would give
  // 0.28125.
  double gain;
};

class GainNormalisation : public ::testing::TestWithParam<GainCase> {};

TEST_P(GainNormalisation, ScalesByTheNodeShare) {
  const GainCase& c = GetParam();
  std::vector<float> values(c.labels.size());
  // Values 0, 1, 2 and so on leave a clear gap between neighbours, so the labels and weights alone
  // decide where the split falls.
  for (std::size_t k = 0; k < values.size(); ++k) values[k] = static_cast<float>(k);
  Scan scan(Criterion::Gini, values, c.labels, c.weights);
  // Two entries, matching the default class count of Scan.
  std::vector<double> stats(2, 0.0);
  UnivariateSplitCandidate node;
  node.begin = c.begin;
  node.end = c.end;
  node.count = c.end - c.begin + 1;
  // Gathers the node's class weights and its total weight over the same samples, since the gain is
  // scaled by the node's share of the whole.
  for (std::uint64_t k = c.begin; k <= c.end; ++k) {
    stats[c.labels[k]] += c.weights[k];
    node.weight += c.weights[k];
  }
  // Must precede the two calls below: nodeImpurity and findBestSplit both look the node up under
  // its begin and end and throw if the entry is missing.
  scan.splitter->nodeStats[c.begin][c.end] = stats;
  node.impurity = scan.splitter->nodeImpurity(node);
  ASSERT_TRUE(scan.splitter->findBestSplit(node, 1));
  EXPECT_DOUBLE_EQ(node.gain, c.gain);
}

INSTANTIATE_TEST_SUITE_P(
    Splitters, GainNormalisation,
    ::testing::Values(
        GainCase{"RootHasNorm1", {0, 0, 0, 1}, {1, 1, 1, 1}, 0, 3, 0.375},
        GainCase{"ImpureChildren", {0, 1, 0, 1}, {1, 1, 1, 1}, 0, 3, 0.5 - 0.75 * 4.0 / 9.0},
        // Half the weight but three quarters of the samples: the weight decides.
        GainCase{"HalfTheWeight", {0, 0, 0, 1}, {4, 2, 1, 1}, 1, 3, 0.5 * 0.375},
        GainCase{"NoTotalWeightUsesTheCountShare", {0, 1, 0}, {1, 1, -2}, 0, 1, 2.0 / 3.0 * 0.5}),
    [](const ::testing::TestParamInfo<GainCase>& info) { return info.param.name; });

// Follows class weights through two levels of splitting, checking after each step what the tables
// and the new candidates contain.
TEST(MakeChildren, MovesTheSideStatisticsAndBounds) {
  // Root split after position 1 (threshold 2.5), then its left child after position 0 (1.5).
  Scan scan(Criterion::Gini, {1, 2, 3, 4}, {0, 1, 0, 0}, {1, 2, 3, 4});
  ClassificationSplitter& s = *scan.splitter;
  UnivariateSplitCandidate root = s.makeRoot();
  // Class 0 has weights 1 + 3 + 4 = 8 and class 1 has 2. Reading with at() makes a missing entry
  // throw, where operator[] would create one.
  EXPECT_EQ(s.nodeStats.at(0).at(3), (std::vector<double>{8, 2}));
  ASSERT_TRUE(s.findBestSplit(root, 1));
  ASSERT_EQ(root.leftEnd, 1u);
  // Left side first, then right: positions 0 and 1 hold {1, 2}, positions 2 and 3 hold {3 + 4, 0}.
  EXPECT_EQ(s.splitStats.at(0).at(3), (std::vector<std::vector<double>>{{1, 2}, {7, 0}}));

  const std::vector<UnivariateSplitCandidate> children = s.makeChildren(root);
  ASSERT_EQ(children.size(), 2u);
  // The right child comes first in the returned vector and the left one second; code that takes
  // children by index depends on this order.
  const UnivariateSplitCandidate& right = children[0];
  // A copy and not a reference, because it is searched further down and findBestSplit modifies its
  // argument.
  UnivariateSplitCandidate left = children[1];
  // The fields not assigned here must still have their defaults in the real child. That includes
  // upperBound, which a right child takes over from its parent, and the split fields, which await
  // the child's own search.
  UnivariateSplitCandidate expectedRight;
  expectedRight.depth = 1;
  expectedRight.begin = 2;
  expectedRight.end = 3;
  expectedRight.count = 2;
  expectedRight.weight = 7;
  expectedRight.impurity = 0;
  EXPECT_TRUE(sameBits(right, expectedRight));
  UnivariateSplitCandidate expectedLeft;
  expectedLeft.depth = 1;
  expectedLeft.end = 1;
  expectedLeft.count = 2;
  expectedLeft.weight = 3;
  // Class weights {1, 2} give 1 - 1/9 - 4/9 = 4/9, checked with a tolerance. The computed value is
  // then copied into the expected record, because the comparison of bytes that follows would
  // reject a difference in the last bit.
  EXPECT_NEAR(left.impurity, 4.0 / 9.0, 1e-15);
  expectedLeft.impurity = left.impurity;
  // The left child's bound becomes the threshold it was split at, the midpoint of 2 and 3.
  expectedLeft.upperBound = 2.5;
  EXPECT_TRUE(sameBits(left, expectedLeft));
  EXPECT_EQ(s.nodeStats.at(0).at(1), (std::vector<double>{1, 2}));
  EXPECT_EQ(s.nodeStats.at(2).at(3), (std::vector<double>{7, 0}));
  // The entry itself survives, or at() would throw, but its contents have gone to the children's
  // nodeStats entries.
  EXPECT_TRUE(s.splitStats.at(0).at(3).empty());

  // The left child can be searched at once because makeChildren has already stored its class
  // weights under positions 0 and 1.
  ASSERT_TRUE(s.findBestSplit(left, 1));
  const std::vector<UnivariateSplitCandidate> grandchildren = s.makeChildren(left);
  EXPECT_EQ(grandchildren[0].depth, 2u);
  EXPECT_EQ(grandchildren[0].upperBound, 2.5);  // the right side keeps its parent's bound
  EXPECT_EQ(grandchildren[1].upperBound, 1.5);
  // Position 1 alone: label 1 with weight 2.
  EXPECT_EQ(s.nodeStats.at(1).at(1), (std::vector<double>{0, 2}));
}

struct ErrorCase {
  std::string name;
  // Receives a splitter whose root, positions 0 to 2, has been split already.
  std::function<void(ClassificationSplitter&)> call;
  std::string message;
};

class SplitterErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(SplitterErrors, FailWithRuntimeError) {
  Scan scan(Criterion::Gini, {1, 1, 2}, {0, 0, 1});
  UnivariateSplitCandidate root = scan.splitter->makeRoot();
  // The search is needed to give splitStats an entry under begin 0. Without it ChildrenUnknownEnd
  // would fail at the begin lookup, just like ChildrenUnknownBegin, and the lookup by end would go
  // untested.
  ASSERT_TRUE(scan.splitter->findBestSplit(root, 1));
  try {
    GetParam().call(*scan.splitter);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
}

// Makes a candidate by hand with no class weights behind it. With the root at (0, 2), range(1, 2)
// misses on begin, while range(0, 1) finds begin 0 but misses on end.
UnivariateSplitCandidate range(std::uint64_t begin, std::uint64_t end) {
  UnivariateSplitCandidate c;
  c.begin = begin;
  c.end = end;
  c.count = end - begin + 1;
  c.weight = 1;
  return c;
}

const char kNoStats[] = "stats for the given split partition does not exist";
const char kNoBestSplit[] = "Cannot make children for a class that has not found a best split";

INSTANTIATE_TEST_SUITE_P(
    Splitters, SplitterErrors,
    ::testing::Values(
        ErrorCase{"StatsUnknownBegin",
                  [](ClassificationSplitter& s) { s.partitionStats(range(1, 2)); }, kNoStats},
        ErrorCase{"StatsUnknownEnd",
                  [](ClassificationSplitter& s) { s.partitionStats(range(0, 1)); }, kNoStats},
        ErrorCase{"LeafValueUnknownNode",
                  [](ClassificationSplitter& s) { s.leafValue(range(0, 1)); }, kNoStats},
        // The statistics are looked up before the size test.
        ErrorCase{"FindBestSplitUnknownNode",
                  [](ClassificationSplitter& s) {
                    UnivariateSplitCandidate c = range(1, 1);
                    // A node of count 0 is too small to split, so a size test made first would
                    // return false and raise nothing.
                    c.count = 0;
                    s.findBestSplit(c, 1);
                  },
                  kNoStats},
        ErrorCase{"ChildrenUnknownBegin",
                  [](ClassificationSplitter& s) { s.makeChildren(range(1, 2)); }, kNoBestSplit},
        ErrorCase{"ChildrenUnknownEnd",
                  [](ClassificationSplitter& s) { s.makeChildren(range(0, 1)); }, kNoBestSplit}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

// Exhaustive search over every split position with class weights summed from scratch.
double referenceImpurity(Criterion criterion, const std::vector<double>& stats) {
  double total = 0;
  for (double s : stats) total += s;
  // A total of zero or less counts as pure, the same rule the statistics table expects for {0, 0,
  // 0} and {-1, 0.5}. It also avoids dividing by zero.
  if (total <= 0) return 0;
  // Gini subtracts squared shares from 1, entropy subtracts p * log2(p) from 0.
  double value = criterion == Criterion::Gini ? 1.0 : 0.0;
  for (double s : stats) {
    const double p = s / total;
    if (criterion == Criterion::Gini) {
      // The p > 0 test on the other branch is for entropy only: log(0) is minus infinity, and 0
      // times that would turn the whole sum into NaN.
      value -= p * p;
    } else if (p > 0) {
      value -= p * std::log(p) / std::log(2.0);
    }
  }
  return value;
}

// Class counts on both sides of every fixed-size class-weight buffer of the scan (2, 3 and 4
// classes, up to 16, more) and labels drawn from the whole range, so that the high classes are
// moved, scored and stored too.
class ExhaustiveSearch : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(ExhaustiveSearch, MatchesFindBestSplitOnRandomData) {
  const std::uint64_t numClasses = GetParam();
  // A fixed seed per class count keeps failures repeatable while giving each count its own data.
  std::mt19937_64 rng(2024 + numClasses);
  for (int run = 0; run < 200; ++run) {
    const Criterion criterion = run % 2 ? Criterion::Gini : Criterion::Entropy;
    // Up to 4 classes n runs from 2 to 41; above that the upper end grows to 2 * numClasses + 41,
    // for example 121 rows for 40 classes, so that the high labels have room to occur.
    const std::size_t n = 2 + rng() % (numClasses > 4 ? 2 * numClasses + 40 : 40);
    // With values up to 3, the smallest n from 2 to 5 can be too short to split, which exercises
    // the unsuccessful outcome too.
    const std::uint64_t minLeafSize = 1 + rng() % 3;
    std::vector<float> values(n), weights(n);
    std::vector<arma::uword> labels(n);
    float v = std::uniform_real_distribution<float>(-50, 50)(rng);
    for (std::size_t k = 0; k < n; ++k) {
      values[k] = v;
      // Steps of at least 0.01 keep the values strictly rising with open gaps, so the reference
      // search below can consider each position without a gap test of its own.
      v += std::uniform_real_distribution<float>(0.01f, 3.0f)(rng);
      weights[k] = std::uniform_real_distribution<float>(0.05f, 5.0f)(rng);
      labels[k] = rng() % numClasses;
    }
    Scan scan(criterion, values, labels, weights, numClasses);
    UnivariateSplitCandidate root = scan.splitter->makeRoot();
    const bool found = scan.splitter->findBestSplit(root, minLeafSize);

    double total = 0;
    for (float w : weights) total += w;
    double bestScore = -std::numeric_limits<double>::infinity();
    // Positions the leaf size rules out keep minus infinity, so choosing one of them could not
    // pass for the best score.
    std::vector<double> scores(n, bestScore);
    std::vector<double> impurityLeft(n), impurityRight(n), weightLeft(n), weightRight(n);
    // j is the first position on the right: j samples go left and n - j go right. The bound is
    // written as a sum because n - minLeafSize would wrap around in unsigned arithmetic if n were
    // smaller.
    for (std::size_t j = minLeafSize; j + minLeafSize <= n; ++j) {
      std::vector<double> left(numClasses, 0.0), right(numClasses, 0.0);
      // Both sides are summed anew for each j, so the reference carries no rounding from updating
      // weights along the scan.
      for (std::size_t k = 0; k < n; ++k) (k < j ? left : right)[labels[k]] += weights[k];
      weightLeft[j] = std::accumulate(left.begin(), left.end(), 0.0);
      weightRight[j] = std::accumulate(right.begin(), right.end(), 0.0);
      impurityLeft[j] = referenceImpurity(criterion, left);
      impurityRight[j] = referenceImpurity(criterion, right);
      // The negated weighted impurity, larger being better. The root's impurity and total weight
      // are the same for each j, so the best score is also the largest gain.
      scores[j] = -weightRight[j] * impurityRight[j] - weightLeft[j] * impurityLeft[j];
      bestScore = std::max(bestScore, scores[j]);
    }
    // Both sides need minLeafSize samples; with positive weights and open gaps nothing else can
    // prevent a split.
    const bool expectFound = n >= 2 * minLeafSize;
    ASSERT_EQ(found, expectFound) << "run " << run;
    if (!found) continue;
    const std::size_t j = root.rightBegin;
    ASSERT_GE(j, minLeafSize);
    ASSERT_LE(j + minLeafSize, n);
    // The chosen position scores best up to rounding (exact ties are in the table above).
    EXPECT_NEAR(scores[j], bestScore, 1e-9 * total) << "run " << run;
    EXPECT_EQ(root.threshold, 0.5 * values[j - 1] + 0.5 * static_cast<double>(values[j]));
    EXPECT_NEAR(root.leftImpurity, impurityLeft[j], 1e-12);
    EXPECT_NEAR(root.rightImpurity, impurityRight[j], 1e-12);
    EXPECT_NEAR(root.leftWeight, weightLeft[j], 1e-9);
    EXPECT_NEAR(root.rightWeight, weightRight[j], 1e-9);
    const double rootImpurity =
        referenceImpurity(criterion, scan.splitter->nodeStats.at(0).at(n - 1));
    // The root holds the whole weight, so its share is 1 and the decrease in impurity needs no
    // further scaling.
    const double gain = rootImpurity - (weightRight[j] / total) * impurityRight[j] -
                        (weightLeft[j] / total) * impurityLeft[j];
    EXPECT_NEAR(root.gain, gain, 1e-12) << "run " << run;
    // The side statistics kept for makeChildren: every class weight of both sides.
    const std::vector<std::vector<double>>& sides = scan.splitter->splitStats.at(0).at(n - 1);
    // Index 0 is the left side and index 1 the right, each with one weight per class, including
    // classes absent from that side.
    ASSERT_EQ(sides.size(), 2u);
    ASSERT_EQ(sides[0].size(), numClasses);
    ASSERT_EQ(sides[1].size(), numClasses);
    for (std::uint64_t c = 0; c < numClasses; ++c) {
      double left = 0, right = 0;
      for (std::size_t k = 0; k < n; ++k) {
        if (labels[k] == c) (k < j ? left : right) += weights[k];
      }
      EXPECT_NEAR(sides[0][c], left, 1e-9) << "run " << run << " class " << c;
      EXPECT_NEAR(sides[1][c], right, 1e-9) << "run " << run << " class " << c;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ClassCounts, ExhaustiveSearch,
                         ::testing::Values(2, 3, 4, 5, 16, 17, 33, 40),
                         [](const ::testing::TestParamInfo<std::uint64_t>& info) {
                           // The bare number would do as a name; the suffix makes the printed test
                           // say what it counts.
                           return std::to_string(info.param) + "Classes";
                         });

}  // namespace
