/*
 * Trains Gini and entropy discretizers on small one-feature data sets and checks the resulting
 * bins, the order of argument checks and what a failed or treeless training leaves untouched. The
 * growth tests compare limited trees with an unlimited one through their ascending thresholds,
 * while the limit table pins down exact cuts. Snapshot copies a discretizer's state before and
 * after a call, so that later tests can tell tree outputs from the summary of non-finite samples.
 * With L leaves, the per-bin arrays hold that summary at index L.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <vector>

#include "tests/cpp/univariate/classification_data.hpp"

namespace {

using namespace testdata;

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
constexpr double kEpsilon = 2.220446049250313e-16;

// Distinct values 0..n-1 with random labels: enough structure for deep trees.
Data randomLabels(std::uint64_t seed, std::size_t n, std::uint64_t numClasses) {
  std::mt19937_64 rng(seed);
  std::vector<float> values(n);
  std::vector<arma::uword> labels(n);
  std::vector<float> weights(n);
  for (std::size_t k = 0; k < n; ++k) {
    values[k] = static_cast<float>(k);
    labels[k] = rng() % numClasses;
    // Weights are at least 0.5, so no leaf can end up with zero weight.
    weights[k] = std::uniform_real_distribution<float>(0.5f, 2.0f)(rng);
  }
  // Only the values are shuffled; labels and weights stay with their sample index. Sample order
  // therefore differs from feature order, and training has to sort.
  std::shuffle(values.begin(), values.end(), rng);
  return oneFeature(values, labels, weights, numClasses);
}

bool isSubset(const std::vector<double>& a, const std::vector<double>& b) {
  // std::includes needs both ranges sorted, which holds for ascending thresholds. The closing
  // infinity is in both lists, so it never breaks the subset.
  return std::includes(b.begin(), b.end(), a.begin(), a.end());
}

template <typename D>
class TreeGrowth : public ::testing::Test {};
using Families = ::testing::Types<GiniDiscretizer, EntropyDiscretizer>;
TYPED_TEST_SUITE(TreeGrowth, Families);

// A leaf limit k gives exactly min(k, F) leaves, F being the leaf count without limits, and
// each extra leaf adds one split to the previous tree (best-first growth is one sequence).
TYPED_TEST(TreeGrowth, MaxLeafNodesGivesExactlyThatManyLeaves) {
  for (std::uint64_t seed : {1, 2, 3}) {
    // Seeds 1, 2 and 3 give 3, 4 and 2 classes.
    const Data data = randomLabels(seed, 40, 2 + seed % 3);
    TypeParam unlimited;
    train(unlimited, data, {1, 0.0});
    const std::uint64_t full = unlimited.numLeaves();
    // Guards against a tree so small that the loop below would prove little.
    ASSERT_GT(full, 5u);
    std::vector<double> previous;
    // Runs one past the full leaf count to show that a limit above it changes nothing.
    for (std::uint64_t k = 1; k <= full + 1; ++k) {
      TypeParam d;
      // The 0 in third place means no depth limit; otherwise the count could not reach full for
      // each k.
      train(d, data, {1, 0.0, 0, k});
      ASSERT_EQ(d.numLeaves(), std::min(k, full)) << "maxLeafNodes " << k;
      expectOutputsMatchData(d, data);
      // At k = 1 there is no previous tree, and the tree at k = full + 1 is covered by the
      // equality after the loop.
      if (k > 1 && k <= full) {
        EXPECT_TRUE(isSubset(previous, d.thresholds()));
      }
      previous = d.thresholds();
    }
    EXPECT_EQ(previous, unlimited.thresholds());
  }
}

// maxDepth D keeps every leaf at depth <= D and truncates the unlimited tree there.
TYPED_TEST(TreeGrowth, MaxDepthTruncatesTheTree) {
  for (std::uint64_t seed : {4, 5}) {
    const Data data = randomLabels(seed, 50, 3);
    TypeParam unlimited;
    train(unlimited, data, {1, 0.0});
    // Stands for depth 0: a single leaf, whose only threshold is infinity.
    std::vector<double> previous = {INFINITY};
    // A tree with 50 samples and no empty leaf is at most 49 deep, so the last limit no longer
    // cuts anything and the equality after the loop must hold.
    for (std::uint64_t depth = 1; depth < 50; ++depth) {
      TypeParam d;
      train(d, data, {1, 0.0, depth});
      // A binary tree of depth D has at most 2^D leaves. The shift is done in 64 bits because
      // depth goes up to 49.
      EXPECT_LE(d.numLeaves(), std::uint64_t{1} << depth);
      for (const auto& leaf : d.leaves) EXPECT_LE(leaf.second.depth, depth);
      EXPECT_TRUE(isSubset(previous, d.thresholds())) << "depth " << depth;
      EXPECT_TRUE(isSubset(d.thresholds(), unlimited.thresholds())) << "depth " << depth;
      previous = d.thresholds();
    }
    EXPECT_EQ(previous, unlimited.thresholds());
  }
}

TYPED_TEST(TreeGrowth, MinLeafSizeBoundsEveryLeaf) {
  const Data data = randomLabels(6, 60, 2);
  // With 60 samples, 30 is the largest size that still allows a split (30 + 30), while 31 would
  // need 62. Size 0 is included to show that it still gives no empty leaf.
  for (std::uint64_t minLeafSize : {0, 1, 3, 7, 30, 31}) {
    TypeParam d;
    train(d, data, {minLeafSize, 0.0});
    expectOutputsMatchData(d, data);
    if (minLeafSize > 30) {
      EXPECT_EQ(d.numLeaves(), 1u);
      continue;
    }
    EXPECT_GT(d.numLeaves(), 1u) << "minLeafSize " << minLeafSize;
    // Stops before index numLeaves(), the bin for non-finite samples, which is empty here and not
    // bound by the limit.
    for (std::uint64_t k = 0; k < d.numLeaves(); ++k) {
      EXPECT_GE(d.leafSampleCounts[k], std::max<std::uint64_t>(minLeafSize, 1));
    }
  }
}

struct LimitCase {
  std::string name;
  std::vector<arma::uword> labels;  // on the values 0, 1, 2, ...
  Limits limits;
  // Ends with INFINITY, the upper bound of the last leaf, so a lone INFINITY means that no split
  // was made.
  std::vector<double> thresholds;
  std::vector<float> weights = {};
};

class LimitCases : public ::testing::TestWithParam<LimitCase> {};

TEST_P(LimitCases, GiveTheExpectedBins) {
  const LimitCase& c = GetParam();
  std::vector<float> values(c.labels.size());
  // Each value equals its index, so a cut between samples k and k + 1 has the threshold k + 0.5.
  for (std::size_t k = 0; k < values.size(); ++k) values[k] = static_cast<float>(k);
  GiniDiscretizer d;
  train(d, oneFeature(values, c.labels, c.weights), c.limits);
  EXPECT_EQ(d.thresholds(), c.thresholds);
}

// Root gain of labels 0,0,0,1: 0.375, whose sum with 2^-52 is exact.
const double kRootGain = 0.375;

// A split is taken when gain + 2^-52 >= minGain, which is why a gain of 0 passes a limit of 2^-52.
// For labels 0,0,0,1 the root impurity is 1 - (9 + 1)/16 = 0.375 and the cut at 2.5 leaves two
// pure leaves, so the gain is all of it. In MaxDepth1 the cuts at 0.5 and 4.5 both gain 0.1, and
// the lower one is expected. Best-first gains are scaled by the node's share of the samples: the
// right child's drop of 0.0544 times 7/12 gives 0.0317.
INSTANTIATE_TEST_SUITE_P(
    Training, LimitCases,
    ::testing::Values(
        // The one split position (minLeafSize 2) has gain 0.
        LimitCase{"ZeroGainSplitTakenWithMinGain0", {0, 1, 1, 0}, {2, 0.0}, {1.5, INFINITY}},
        LimitCase{
            "ZeroGainSplitTakenWithMinGainEpsilon", {0, 1, 1, 0}, {2, kEpsilon}, {1.5, INFINITY}},
        LimitCase{"ZeroGainSplitRefusedByDefault", {0, 1, 1, 0}, {2}, {INFINITY}},
        LimitCase{"GainPlusEpsilonEqualToMinGainIsTaken",
                  {0, 0, 0, 1},
                  {1, kRootGain + kEpsilon},
                  {2.5, INFINITY}},
        LimitCase{"GainPlusEpsilonBelowMinGainIsRefused",
                  {0, 0, 0, 1},
                  {1, std::nextafter(kRootGain + kEpsilon, 1.0)},
                  {INFINITY}},
        LimitCase{"MaxLeafNodes1", {0, 0, 0, 1}, {1, 0.0, 0, 1}, {INFINITY}},
        LimitCase{"MaxDepth1", {0, 1, 0, 1, 0, 1}, {1, 0.0, 1}, {0.5, INFINITY}},
        LimitCase{"PureNodeStaysALeaf", {1, 1, 1, 1}, {1, 0.0}, {INFINITY}},
        // A NaN weight makes the root impurity NaN, which is never admitted for splitting.
        LimitCase{"NanImpurityStaysALeaf", {0, 0, 1, 1}, {1, 0.0}, {INFINITY}, {1, NAN, 1, 1}},
        LimitCase{"MaxLeafNodes2TakesTheRootSplit",
                  {0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 1, 1},
                  {1, 0.0, 0, 2},
                  {4.5, INFINITY}},
        // Root at 4.5; the right child's split (gain 0.0317) beats the left child's (0.0222).
        LimitCase{"BestFirstTakesTheRightChild",
                  {0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 1, 1},
                  {1, 0.0, 0, 3},
                  {4.5, 7.5, INFINITY}},
        // The mirror image: now the left child's split is the better one.
        LimitCase{"BestFirstTakesTheLeftChild",
                  {1, 1, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0},
                  {1, 0.0, 0, 3},
                  {3.5, 6.5, INFINITY}}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

// Argument checks, in order: each case breaks several rules at once and expects the first.
struct CheckCase {
  std::string name;
  // Edits a valid data set in place. Besides the rule under test it mostly breaks a later one, so
  // a changed order of checks shows up as a different error.
  std::function<void(Data&)> breakData;
  std::type_index error;
  std::string message;
};

class TrainChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(TrainChecks, ReportTheFirstBrokenRule) {
  Data data = oneFeature({3, 1, 2, 4}, {0, 1, 0, 1});
  // A second row makes 2 the first invalid feature index, as FeatureBeyondRows needs.
  data.X.insert_rows(1, arma::Row<float>{5, 6, 7, 8});
  GetParam().breakData(data);
  GiniDiscretizer d;
  try {
    train(d, data);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    // Catching by reference keeps the thrown type, so typeid sees the real class. The match is
    // exact: a class derived from the expected one fails.
    EXPECT_EQ(std::type_index(typeid(e)), GetParam().error);
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Training, TrainChecks,
    ::testing::Values(CheckCase{"YLength",
                                [](Data& d) {
                                  d.y = {0, 1, 0};
                                  d.features.reset();
                                },
                                typeid(std::invalid_argument), "y length must equal X.n_cols"},
                      CheckCase{"EmptyFeatures",
                                [](Data& d) {
                                  d.features.reset();
                                  // A bad label as well, to show that the feature is looked up
                                  // before labels are checked.
                                  d.y[0] = 7;
                                },
                                typeid(std::out_of_range), "Mat::operator(): index out of bounds"},
                      CheckCase{"FeatureBeyondRows",
                                [](Data& d) {
                                  d.features = {2, 0};
                                  d.y[0] = 7;
                                },
                                typeid(std::invalid_argument), "features(0) must be < X.n_rows"},
                      CheckCase{"LabelNotBelowNumClasses",
                                [](Data& d) {
                                  d.y[1] = 2;
                                  // Too few weights as well: the label error must come before any
                                  // weight is missed.
                                  d.weights = {1};
                                },
                                typeid(std::invalid_argument),
                                "class label 2 of sample 1 must be < numClasses (2)"},
                      // Sample 2 is non-finite and beyond the weights; so is the finite sample 3.
                      CheckCase{"WeightsShortForANonFiniteSample",
                                [](Data& d) {
                                  // Non-finite samples read their weights first, so the unchecked
                                  // index of sample 2 raises Armadillo's own error before the
                                  // finite sample 3 is reached.
                                  d.X(0, 2) = kNan;
                                  d.weights = {1, 1};
                                },
                                typeid(std::out_of_range), "Mat::operator(): index out of bounds"},
                      CheckCase{"WeightsShortForAFiniteSample",
                                [](Data& d) {
                                  // The non-finite sample 0 has a weight, so that pass succeeds
                                  // and the finite sample 3, beyond the three weights, raises the
                                  // trainer's own message.
                                  d.X(0, 0) = -kInf;
                                  d.weights = {1, 1, 1};
                                },
                                typeid(std::invalid_argument),
                                "sample_weights index out of range for training sample order"}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

// Everything training may change, for before/after comparisons.
struct Snapshot {
  bool trained;
  // The feature is recorded but not compared by expectSameOutputs; a test that cares about it
  // checks it directly.
  std::uint64_t numLeaves, feature;
  TreeState state;
  std::vector<double> thresholds;
  std::vector<unsigned long long> predictions;
  std::vector<std::vector<arma::uword>> samples;
  std::vector<std::uint64_t> counts;
  std::vector<double> weights;
  std::vector<std::vector<double>> stats;
  std::vector<double> nonFiniteStats;
  std::uint64_t nonFiniteCount;
  double nonFiniteWeight;
  std::vector<arma::uword> nonFiniteSamples;

  // Copies by value, so training the same discretizer again does not alter an earlier snapshot.
  explicit Snapshot(const Discretizer& d)
      : trained(d.trained),
        numLeaves(d.numLeaves_),
        feature(d.feature),
        state(d.treeState),
        thresholds(d.thresholds_),
        predictions(d.binPredictions),
        samples(d.inSampleDiscretizations),
        counts(d.leafSampleCounts),
        weights(d.leafNodeWeights),
        stats(d.leafStats),
        nonFiniteStats(d.nonFiniteStats),
        nonFiniteCount(d.nonFiniteCount),
        nonFiniteWeight(d.nonFiniteWeight),
        nonFiniteSamples(d.nonFiniteSamples) {}

  // Leaves out the non-finite summary, since training without any finite value replaces the
  // summary but must keep all of these.
  void expectSameOutputs(const Snapshot& o) const {
    EXPECT_EQ(trained, o.trained);
    EXPECT_EQ(numLeaves, o.numLeaves);
    EXPECT_EQ(state, o.state);
    EXPECT_EQ(thresholds, o.thresholds);
    EXPECT_EQ(predictions, o.predictions);
    EXPECT_EQ(samples, o.samples);
    EXPECT_EQ(counts, o.counts);
    EXPECT_EQ(weights, o.weights);
    EXPECT_EQ(stats, o.stats);
  }
  void expectSameNonFiniteSummary(const Snapshot& o) const {
    EXPECT_EQ(nonFiniteStats, o.nonFiniteStats);
    EXPECT_EQ(nonFiniteCount, o.nonFiniteCount);
    EXPECT_EQ(nonFiniteWeight, o.nonFiniteWeight);
    EXPECT_EQ(nonFiniteSamples, o.nonFiniteSamples);
  }
};

TEST(Training, BadLabelChangesNothing) {
  Data data = oneFeature({1, kNan, 2, 3}, {0, 1, 1, 1}, {1, 2, 3, 4});
  data.X.insert_rows(1, arma::Row<float>{4, 3, 2, 1});
  GiniDiscretizer d;
  train(d, data);
  const Snapshot before(d);
  // Switches to a row without non-finite values. Had training stored the feature or the summary
  // before checking labels, the snapshots would differ.
  data.features = {1};
  data.y[3] = 5;
  EXPECT_THROW(train(d, data), std::invalid_argument);
  const Snapshot after(d);
  after.expectSameOutputs(before);
  after.expectSameNonFiniteSummary(before);
  EXPECT_EQ(after.feature, 0u);
}

TEST(Training, NonFiniteSamplesFormTheLastBin) {
  const Data data =
      oneFeature({3, kNan, 1, kInf, 2, -kInf, 5}, {0, 1, 0, 1, 1, 0, 1}, {1, 2, 3, 4, 5, 6, 7});
  GiniDiscretizer d;
  train(d, data);
  expectOutputsMatchData(d, data);
  const std::uint64_t L = d.numLeaves();
  // Samples 1, 3 and 5 weigh 2, 4 and 6. The first two are class 1 and the last is class 0, hence
  // the sums {6, 6} and the total weight 12.
  EXPECT_EQ(d.inSampleDiscretizations[L], (std::vector<arma::uword>{1, 3, 5}));
  EXPECT_EQ(d.leafStats[L], (std::vector<double>{6, 6}));
  EXPECT_EQ(d.leafSampleCounts[L], 3u);
  EXPECT_EQ(d.leafNodeWeights[L], 12.0);

  // The tree is the one grown on the finite samples alone.
  GiniDiscretizer finiteOnly;
  // Samples 0, 2, 4 and 6 of the data above, with their own labels and weights.
  train(finiteOnly, oneFeature({3, 1, 2, 5}, {0, 0, 1, 1}, {1, 3, 5, 7}));
  EXPECT_EQ(d.thresholds(), finiteOnly.thresholds());
  EXPECT_EQ(d.binPredictions, finiteOnly.binPredictions);
}

TEST(Training, WithoutNonFiniteSamplesTheLastBinIsEmpty) {
  const Data data = oneFeature({3, 1, 2, 5}, {0, 2, 1, 1}, {}, 3);
  GiniDiscretizer d;
  train(d, data);
  const std::uint64_t L = d.numLeaves();
  EXPECT_TRUE(d.inSampleDiscretizations[L].empty());
  // One zero per class, so the entry keeps its length of three even when the bin is empty.
  EXPECT_EQ(d.leafStats[L], (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(d.leafSampleCounts[L], 0u);
  EXPECT_EQ(d.leafNodeWeights[L], 0.0);
}

// No finite value (all non-finite, or no samples at all): no tree is built and only the
// non-finite summary changes.
struct NoFiniteCase {
  std::string name;
  std::vector<float> values;
  std::vector<arma::uword> labels;
  std::vector<float> weights;
  std::vector<double> nonFiniteStats;
  double nonFiniteWeight;
};

class NoFiniteValue : public ::testing::TestWithParam<NoFiniteCase> {};

TEST_P(NoFiniteValue, BuildsNoTree) {
  const NoFiniteCase& c = GetParam();
  const Data data = oneFeature(c.values, c.labels, c.weights);
  const Data earlier = oneFeature({1, 2, 3, kNan}, {0, 1, 1, 0});
  // Runs on a fresh discretizer and on a trained one, because an existing tree has to survive the
  // call.
  for (bool trainedBefore : {false, true}) {
    GiniDiscretizer d;
    if (trainedBefore) train(d, earlier);
    const Snapshot before(d);
    ASSERT_NO_THROW(train(d, data));
    const Snapshot after(d);
    after.expectSameOutputs(before);
    EXPECT_EQ(after.nonFiniteStats, c.nonFiniteStats);
    EXPECT_EQ(after.nonFiniteCount, c.values.size());
    EXPECT_EQ(after.nonFiniteWeight, c.nonFiniteWeight);
    std::vector<arma::uword> all(c.values.size());
    // No sample is finite, so the summary must list each index in ascending order.
    for (std::size_t k = 0; k < all.size(); ++k) all[k] = k;
    EXPECT_EQ(after.nonFiniteSamples, all);
    arma::Row<arma::uword> bins;
    if (trainedBefore) {
      // The earlier tree still answers: its cut at 1.5 puts 1 in bin 0 and 2 and 3 in bin 1, and
      // NaN goes to bin 2, one past the leaves.
      d.transform(earlier.X, bins);
      EXPECT_EQ(std::vector<arma::uword>(bins.begin(), bins.end()),
                (std::vector<arma::uword>{0, 1, 1, 2}));
    } else {
      EXPECT_EQ(d.numLeaves(), 0u);
      EXPECT_THROW(d.transform(earlier.X, bins), std::runtime_error);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Training, NoFiniteValue,
    ::testing::Values(
        NoFiniteCase{"AllNonFinite", {kNan, kInf, -kInf}, {0, 1, 1}, {1, 2, 3}, {1, 5}, 6},
        NoFiniteCase{"ZeroSamples", {}, {}, {}, {0, 0}, 0}),
    [](const ::testing::TestParamInfo<NoFiniteCase>& info) { return info.param.name; });

}  // namespace
