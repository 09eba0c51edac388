/*
 * Trains the categorical classification and regression discretizers on small one-hot matrices and
 * compares their chains, bins and error messages with values worked out by hand. Training peels
 * one category at a time off the remaining samples; each peeled group becomes the next bin,
 * whatever is left becomes the last leaf, and one extra bin after the leaves takes samples with no
 * indicator set. Building the tree has to come before processing its leaves, and both before any
 * routing. The tests read the public outputs directly, then route samples through transform and
 * binForFeatureValues, which must agree. Failure tests pin down how much of an earlier training
 * survives.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/categorical/categorical_classification_discretizer.hpp"
#include "core/categorical/categorical_regression_discretizer.hpp"
#include "core/categorical/categorical_regression_splitter.hpp"
#include "core/univariate/univariate_thresholds.hpp"
#include "tests/cpp/categorical/one_hot.hpp"

namespace {

using Samples = std::vector<arma::uword>;

// Arguments for one classification training. Samples are the columns of X and y holds one label
// per column; features lists the rows of X that may be split on, and its order matters because it
// settles ties.
struct ClassData {
  arma::Mat<float> X;
  arma::Col<arma::uword> features;
  arma::Row<arma::uword> y;
  std::uint64_t numClasses;
};

// Rows 0, 1, 2 hold 10 samples each, pure in classes 2, 0 and 1.
ClassData threePure() {
  std::vector<int> category;
  for (int c = 0; c < 3; ++c) category.insert(category.end(), 10, c);
  ClassData d{oneHot(3, category), {0, 1, 2}, arma::Row<arma::uword>(30), 3};
  // No class equals its row number, so a bin or row index returned where a class is expected shows
  // up: bin 0 must predict 2, not 0.
  const arma::uword classOf[3] = {2, 0, 1};
  for (arma::uword s = 0; s < 30; ++s) d.y[s] = classOf[category[s]];
  return d;
}

// As threePure, plus two samples of class 0 with no category: the peeled order becomes 0, 2.
ClassData threePureAndTwoWithout() {
  ClassData d = threePure();
  // insert_cols zero-fills the new columns, and a column without any indicator is what makes
  // samples 30 and 31 category-less.
  d.X.insert_cols(30, 2);
  d.y.insert_cols(30, arma::Row<arma::uword>{0, 0});
  return d;
}

// Rows 0..3 hold 40, 30, 20 and 10 samples, pure in classes 0..3. Peeled in order 0, 1, 2
// with plain gains 1/3, 7/18 and 4/9.
ClassData fourSizes() {
  std::vector<int> category;
  // Unequal sizes leave no tie at the root: peeling row 0 gains 1/3, row 1 only 0.3. The chain
  // order then comes from the gains and not from the order of features.
  const int sizes[4] = {40, 30, 20, 10};
  for (int c = 0; c < 4; ++c) category.insert(category.end(), sizes[c], c);
  ClassData d{oneHot(4, category), {0, 1, 2, 3}, arma::Row<arma::uword>(100), 4};
  for (arma::uword s = 0; s < 100; ++s) d.y[s] = static_cast<arma::uword>(category[s]);
  return d;
}

// The defaults restrict nothing but splits of negligible gain: 0 for maxDepth or maxLeafNodes
// means no limit, and an empty weights row stands for unweighted samples.
void train(ClassificationDiscretizer& d, const ClassData& data, std::uint64_t minLeafSize = 1,
           double minGainSplit = 1e-7, std::uint64_t maxDepth = 0, std::uint64_t maxLeafNodes = 0,
           const arma::Row<float>& weights = {}) {
  d.Train(data.X, data.features, data.y, data.numClasses, minLeafSize, minGainSplit, maxDepth,
          maxLeafNodes, weights);
}

// Lists the category of each leaf in bin order. The extra no-category bin has no record here, so
// the result is one shorter than binPredictions.
template <typename T>
std::vector<arma::uword> leafCategories(const CategoricalDiscretizer<double, T>& d) {
  std::vector<arma::uword> out;
  for (const CategoricalLeaf& leaf : d.leafRecords) out.push_back(leaf.category);
  return out;
}

// Takes the base class, so the tests reach transform through the interface shared with other
// discretizers.
std::vector<arma::uword> bins(const InnerDiscretizerBase<double>& d, const arma::Mat<float>& X) {
  arma::Row<arma::uword> out;
  d.transform(X, out);
  return std::vector<arma::uword>(out.begin(), out.end());
}

// Requires both the exception type and its exact text. An exception of an unrelated type is not
// caught here and fails the test through gtest; one derived from E passes if its text matches.
template <typename E>
void expectThrows(const std::function<void()>& call, const std::string& message) {
  try {
    call();
    // Records a failure without throwing, so the handler below is not entered when the call
    // returns normally.
    ADD_FAILURE() << "expected: " << message;
  } catch (const E& e) {
    // The const char* from what() is compared with a std::string, so this compares contents and
    // not pointers.
    EXPECT_EQ(e.what(), message);
  }
}

// The weight of 2 per sample separates counts from weights: each leaf has 10 samples but weight
// 20, and leafStats holds class weights, so bin 0, pure in class 2, reads {0, 0, 20}. The fourth
// entry of every output belongs to the no-category bin, which has no training samples and predicts
// 0.
TEST(CategoricalDiscretizer, ChainNumbersBinsInPeelingOrder) {
  const ClassData data = threePure();
  CategoricalClassificationDiscretizer d(SplitCriterion::Gini);
  train(d, data, 1, 1e-7, 0, 0, arma::Row<float>(30, arma::fill::value(2.0f)));

  EXPECT_EQ(d.numLeaves(), 3u);
  EXPECT_EQ(leafCategories(d), (std::vector<arma::uword>{0, 1, 2}));
  EXPECT_EQ(d.binPredictions, (std::vector<unsigned long long>{2, 0, 1, 0}));
  EXPECT_EQ(d.leafSampleCounts, (std::vector<std::uint64_t>{10, 10, 10, 0}));
  EXPECT_EQ(d.leafNodeWeights, (std::vector<double>{20, 20, 20, 0}));
  EXPECT_EQ(d.leafStats,
            (std::vector<std::vector<double>>{{0, 0, 20}, {20, 0, 0}, {0, 20, 0}, {0, 0, 0}}));
  EXPECT_EQ(d.inSampleDiscretizations,
            (std::vector<Samples>{iota(0, 10), iota(10, 20), iota(20, 30), {}}));
  // Three leaves need only three nodes, because a peeled group is stored as a leaf index in its
  // split node and gets no node of its own. inLeaf counts bins while outChild indexes nodes; only
  // the end of the chain is a leaf node.
  ASSERT_EQ(d.nodes.size(), 3u);
  EXPECT_FALSE(d.nodes[0].isLeaf);
  EXPECT_EQ(d.nodes[0].category, 0u);
  EXPECT_EQ(d.nodes[0].inLeaf, 0u);
  EXPECT_EQ(d.nodes[0].outChild, 1u);
  EXPECT_EQ(d.nodes[1].category, 1u);
  EXPECT_EQ(d.nodes[1].inLeaf, 1u);
  EXPECT_EQ(d.nodes[1].outChild, 2u);
  EXPECT_TRUE(d.nodes[2].isLeaf);
  EXPECT_EQ(d.nodes[2].leafIndex, 2u);
  EXPECT_EQ(d.treeState, TreeState::LeavesProcessed);

  // The -1 column lands in bin 3, the same bin as the all-zero sample below.
  arma::Mat<float> probe = oneHot(3, {2, 1, 0, -1});
  EXPECT_EQ(bins(d, probe), (std::vector<arma::uword>{2, 1, 0, 3}));
  EXPECT_EQ(d.binForFeatureValues({0, 0, 1}), 2u);
  EXPECT_EQ(d.binForFeatureValues({0, 0, 0}), 3u);
  // Code that holds only the base pointer can tell from the null cast that this discretizer offers
  // no thresholds.
  InnerDiscretizerBase<double>* base = &d;
  EXPECT_EQ(dynamic_cast<UnivariateThresholds*>(base), nullptr);

  // Overwriting the leaf count moves no sample: the extra bin comes from leafStats.
  d.numLeaves_ = 7;
  EXPECT_EQ(bins(d, probe), (std::vector<arma::uword>{2, 1, 0, 3}));
}

// All three rows hold 10 pure samples, so every first peel has the same gain and the earliest
// entry in features wins. Predictions follow the peeling order: row 2 is class 1, row 0 class 2,
// row 1 class 0.
TEST(CategoricalDiscretizer, FeatureOrderDecidesTiesNotRowNumber) {
  ClassData data = threePure();
  data.features = {2, 0, 1};
  CategoricalClassificationDiscretizer d(SplitCriterion::Entropy);
  train(d, data);
  EXPECT_EQ(leafCategories(d), (std::vector<arma::uword>{2, 0, 1}));
  EXPECT_EQ(d.binPredictions, (std::vector<unsigned long long>{1, 2, 0, 0}));
}

// Training membership and later routing differ on purpose for category-less samples: 30 and 31
// count towards leaf 2, yet transform sends them to bin 3. Code that needs the training members
// has to read inSampleDiscretizations and not call transform on the training data.
TEST(CategoricalDiscretizer, SamplesWithoutCategoryTrainInTheChainButMapToNoCategoryBin) {
  const ClassData data = threePureAndTwoWithout();
  CategoricalClassificationDiscretizer d(SplitCriterion::Gini);
  train(d, data);
  // Row 1 and the category-less samples are all class 0 and end the chain together; they
  // share no category, so the last leaf has none.
  EXPECT_EQ(leafCategories(d), (std::vector<arma::uword>{0, 2, kNoCategory}));
  // Members are expected in ascending sample order, so 30 and 31 follow the ten samples of row 1.
  Samples last = iota(10, 20);
  last.push_back(30);
  last.push_back(31);
  EXPECT_EQ(d.inSampleDiscretizations[2], last);
  const std::vector<arma::uword> trainingBins = bins(d, data.X);
  // Row 1 is never split on, but sample 10 has its indicator set and so falls through to the last
  // leaf. Routing has to look at all trained rows, not just the split ones, to tell this sample
  // from a category-less one.
  EXPECT_EQ(trainingBins[10], 2u);
  EXPECT_EQ(trainingBins[30], 3u);
  EXPECT_EQ(trainingBins[31], 3u);
}

TEST(CategoricalDiscretizer, SeveralIndicatorsRouteByTheChainNotByPosition) {
  const ClassData data = threePureAndTwoWithout();  // chain: row 0, then row 2, then rest
  CategoricalClassificationDiscretizer d(SplitCriterion::Gini);
  train(d, data);
  EXPECT_EQ(d.binForFeatureValues({0, 1, 1}), 1u);  // row 2 is tested before row 1
  EXPECT_EQ(d.binForFeatureValues({1, 1, 1}), 0u);
  EXPECT_EQ(d.binForFeatureValues({0, 1, 0}), 2u);
  // An indicator counts as set from 0.5 upwards, the bound included. Just below it, or NaN, counts
  // as not set, so the next sample has no category at all.
  EXPECT_EQ(d.binForFeatureValues({0.5f, 0, 0}), 0u);
  EXPECT_EQ(d.binForFeatureValues({0.49f, std::nanf(""), 0}), 3u);

  // transform agrees with the one-sample routing for every combination of indicators.
  const float levels[4] = {0.0f, 1.0f, 0.5f, std::nanf("")};
  // The 64 columns are all 4 x 4 x 4 combinations: each base-4 digit of i picks the level of one
  // row, lowest digit first. For i = 6 the digits are 2, 1, 0, giving 0.5, 1 and 0; row 0 is set,
  // so the bin is 0.
  arma::Mat<float> X(3, 64);
  for (arma::uword i = 0; i < 64; ++i) {
    for (arma::uword r = 0; r < 3; ++r) X(r, i) = levels[(i >> (2 * r)) & 3];
  }
  const std::vector<arma::uword> all = bins(d, X);
  for (arma::uword i = 0; i < 64; ++i) {
    EXPECT_EQ(all[i], d.binForFeatureValues({X(0, i), X(1, i), X(2, i)})) << i;
  }
}

// With no rows to split on, all 30 samples train in leaf 0, but none can show a category
// afterwards, so transform sends every one of them to the extra bin, 1. An empty sample is valid
// here because its length matches the empty feature list.
TEST(CategoricalDiscretizer, EmptyFeaturesGiveOneBinAndNoCategoryRouting) {
  ClassData data = threePure();
  data.features.reset();
  CategoricalClassificationDiscretizer d(SplitCriterion::Gini);
  train(d, data);
  EXPECT_EQ(d.numLeaves(), 1u);
  EXPECT_EQ(leafCategories(d), (std::vector<arma::uword>{kNoCategory}));
  EXPECT_EQ(d.inSampleDiscretizations[0], iota(0, 30));
  EXPECT_EQ(bins(d, data.X), std::vector<arma::uword>(30, 1));
  EXPECT_EQ(d.binForFeatureValues({}), 1u);

  // Every sample in one category: no admissible split; the bin carries that category.
  ClassData one{arma::Mat<float>(2, 4, arma::fill::zeros), {1}, {0, 1, 1, 0}, 2};
  // Peeling row 1 would leave nothing on the other side. Labels 0, 1, 1, 0 then tie two to two in
  // the single leaf, and the lower class is predicted.
  one.X.row(1).fill(1.0f);
  train(d, one);
  EXPECT_EQ(leafCategories(d), (std::vector<arma::uword>{1}));
  EXPECT_EQ(d.binPredictions, (std::vector<unsigned long long>{0, 0}));
}

// One set of growth limits and the leaf categories it must produce; kNoCategory as the last entry
// marks a leaf that still mixes several categories.
struct LimitCase {
  std::string name;
  double minGainSplit;
  std::uint64_t maxDepth;
  std::uint64_t maxLeafNodes;
  std::vector<arma::uword> categories;
};

// gtest finds this by argument-dependent lookup and prints the case name in place of the struct's
// raw bytes.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class CategoricalLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(CategoricalLimits, StopTheChain) {
  const LimitCase& c = GetParam();
  const ClassData data = fourSizes();
  CategoricalClassificationDiscretizer d(SplitCriterion::Gini);
  train(d, data, 1, c.minGainSplit, c.maxDepth, c.maxLeafNodes);
  EXPECT_EQ(leafCategories(d), c.categories);
  EXPECT_EQ(d.numLeaves(), c.categories.size());
  EXPECT_EQ(d.binPredictions.size(), c.categories.size() + 1);
  EXPECT_EQ(d.leafStats.size(), c.categories.size() + 1);
  // Every training sample is in exactly one tree bin, and transform agrees with that bin.
  const std::vector<arma::uword> trained = bins(d, data.X);
  // Counts how many leaves each sample appears in: a lost sample would leave a 0 and a duplicate a
  // 2, so comparing with all ones catches both.
  std::vector<int> seen(100, 0);
  for (std::size_t bin = 0; bin < d.numLeaves(); ++bin) {
    for (arma::uword s : d.inSampleDiscretizations[bin]) {
      ++seen[s];
      EXPECT_EQ(trained[s], bin);
    }
  }
  EXPECT_EQ(seen, std::vector<int>(100, 1));
}

// A split needs a gain of at least about minGainSplit: the root gains 1/3, so 0.34 stops it and
// 0.33 does not. The 0.33 case also shows that the gain is not scaled by the node's share of
// samples. The second split gains 7/18, about 0.39, but times its 60 of 100 samples that would be
// 0.23 and end the chain early.
INSTANTIATE_TEST_SUITE_P(
    Cases, CategoricalLimits,
    ::testing::Values(LimitCase{"unlimited", 1e-7, 0, 0, {0, 1, 2, 3}},
                      LimitCase{"one_leaf", 1e-7, 0, 1, {kNoCategory}},
                      LimitCase{"two_leaves", 1e-7, 0, 2, {0, kNoCategory}},
                      LimitCase{"three_leaves", 1e-7, 0, 3, {0, 1, kNoCategory}},
                      LimitCase{"depth_one", 1e-7, 1, 0, {0, kNoCategory}},
                      LimitCase{"depth_two", 1e-7, 2, 0, {0, 1, kNoCategory}},
                      LimitCase{"root_gain_too_small", 0.34, 0, 0, {kNoCategory}},
                      LimitCase{"root_gain_enough", 0.33, 0, 0, {0, 1, 2, 3}}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

// Goes from four leaves down to three, so any output that is appended to or only partly
// overwritten keeps an extra entry and differs from the freshly trained object.
TEST(CategoricalDiscretizer, TrainingAgainReplacesEverything) {
  const ClassData first = threePure();
  CategoricalClassificationDiscretizer fresh(SplitCriterion::Gini);
  train(fresh, first);

  CategoricalClassificationDiscretizer d(SplitCriterion::Gini);
  train(d, fourSizes());
  EXPECT_EQ(d.numLeaves(), 4u);
  train(d, first);
  EXPECT_EQ(d.featureIndices, fresh.featureIndices);
  EXPECT_EQ(d.numLeaves(), fresh.numLeaves());
  EXPECT_EQ(leafCategories(d), leafCategories(fresh));
  EXPECT_EQ(d.nodes.size(), fresh.nodes.size());
  EXPECT_EQ(d.binPredictions, fresh.binPredictions);
  EXPECT_EQ(d.inSampleDiscretizations, fresh.inSampleDiscretizations);
  EXPECT_EQ(d.leafSampleCounts, fresh.leafSampleCounts);
  EXPECT_EQ(d.leafNodeWeights, fresh.leafNodeWeights);
  EXPECT_EQ(d.leafStats, fresh.leafStats);
}

// spoil damages valid arguments in one or more ways, and message names the check that must fire
// first. replacesFeatures tells whether that check runs after featureIndices has been overwritten.
struct FailureCase {
  std::string name;
  std::function<void(ClassData&, arma::Row<float>&)> spoil;
  std::string message;
  bool replacesFeatures;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class CategoricalTrainFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CategoricalTrainFailure, LeavesThePreviousTreeInPlace) {
  const FailureCase& c = GetParam();
  CategoricalClassificationDiscretizer d(SplitCriterion::Gini);
  train(d, threePure());
  const CategoricalClassificationDiscretizer& before = d;
  // These three are copies, since plain auto drops references; before itself is only another name
  // for d, and comparing through it alone would compare d with itself.
  const auto categories = leafCategories(before);
  const auto predictions = before.binPredictions;
  const auto members = before.inSampleDiscretizations;

  ClassData bad = fourSizes();
  // Differs from the trained {0, 1, 2} and is valid for four rows, so featureIndices shows
  // afterwards whether the failed call got as far as storing it.
  bad.features = {3, 1};
  arma::Row<float> weights;
  c.spoil(bad, weights);
  expectThrows<std::invalid_argument>([&] { train(d, bad, 1, 1e-7, 0, 0, weights); }, c.message);
  EXPECT_TRUE(d.trained);
  EXPECT_EQ(leafCategories(d), categories);
  EXPECT_EQ(d.binPredictions, predictions);
  EXPECT_EQ(d.inSampleDiscretizations, members);
  const std::vector<arma::uword> expected =
      c.replacesFeatures ? std::vector<arma::uword>{3, 1} : std::vector<arma::uword>{0, 1, 2};
  EXPECT_EQ(d.featureIndices, expected);
}

// Together the cases fix the order of the checks: length of y, numClasses, feature rows, labels,
// then weights. Where a case breaks two things, only the earlier check may report. The weights
// check alone comes after the feature list is stored, hence its true flag; moving it changes what
// a failed call leaves behind.
INSTANTIATE_TEST_SUITE_P(
    Cases, CategoricalTrainFailure,
    ::testing::Values(FailureCase{"y_length",
                                  [](ClassData& d, arma::Row<float>&) {
                                    d.y.shed_col(0);
                                    d.numClasses = 1;  // the length is checked first
                                  },
                                  "y length must equal X.n_cols", false},
                      FailureCase{"one_class",
                                  [](ClassData& d, arma::Row<float>&) {
                                    d.numClasses = 1;
                                    d.features = {9};  // numClasses is checked before the rows
                                  },
                                  "numClasses must be >= 2", false},
                      FailureCase{"row_out_of_range",
                                  [](ClassData& d, arma::Row<float>&) {
                                    d.features = {1, 4};
                                    d.y[5] = 4;  // the rows are checked before the labels
                                  },
                                  "feature index out of range for X", false},
                      FailureCase{"label_out_of_range",
                                  [](ClassData& d, arma::Row<float>& w) {
                                    d.y[5] = 4;
                                    w.ones(3);  // the labels are checked before the weights
                                  },
                                  "class label 4 of sample 5 must be < numClasses (4)", false},
                      FailureCase{"weights_length",
                                  [](ClassData&, arma::Row<float>& w) { w.ones(101); },
                                  "sample_weights length must match X.n_cols", true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// After the failed call the old chain, which tests row 0 and then row 1, is paired with the new
// feature list {2, 1}. Samples must now have two values, and the first split row is no longer
// among them.
TEST(CategoricalDiscretizer, RoutingAfterFeaturesWereReplacedByAFailedTraining) {
  CategoricalClassificationDiscretizer d(SplitCriterion::Gini);
  train(d, threePure());  // splits on rows 0 and 1
  ClassData bad = threePure();
  bad.features = {2, 1};
  expectThrows<std::invalid_argument>(
      [&] { train(d, bad, 1, 1e-7, 0, 0, arma::Row<float>(5, arma::fill::ones)); },
      "sample_weights length must match X.n_cols");
  expectThrows<std::invalid_argument>(
      [&] { d.binForFeatureValues({0, 0, 1}); },
      "featureValues length must match trained featureIndices count");
  // With no indicator set, the sample goes to the extra bin before the chain is walked, so the
  // absent row 0 is not noticed. The next sample has row 1 set, enters the chain and fails at its
  // first node.
  EXPECT_EQ(d.binForFeatureValues({0, 0}), 3u);
  expectThrows<std::runtime_error>([&] { d.binForFeatureValues({0, 1}); },
                                   "routing split feature not in featureIndices");
}

// Exposes the protected builder to drive it with a splitter that fails.
struct RegressionProbe : CategoricalDiscretizer<double, float> {
  RegressionProbe() : CategoricalDiscretizer(SplitCriterion::SquaredError) {}
  using CategoricalDiscretizer::buildTree;
  using CategoricalDiscretizer::processLeaves;
};

// Unlike arguments rejected by Train, a failure in either building step discards the earlier
// training: the object must report itself untrained rather than offer half-replaced outputs.
TEST(CategoricalDiscretizer, FailureInsideBuildTreeOrProcessLeavesLeavesItUntrained) {
  const arma::Mat<float> X = oneHot(2, {0, 0, 1, 1});
  const arma::Row<float> y = {1, 2, 5, 6};
  arma::Row<float> w(4, arma::fill::ones);
  const std::vector<arma::uword> rows = {0, 1};
  const std::string untrained = "Cannot use discretizer outputs without first training it";
  RegressionProbe d;
  expectThrows<std::runtime_error>(
      [&] {
        CategoricalRegressionSplitter s(X, w, rows, y, SplitCriterion::SquaredError);
        d.processLeaves(s);
      },
      "tree must be fit before leaves are processed");

  CategoricalRegressionSplitter good(X, w, rows, y, SplitCriterion::SquaredError);
  d.buildTree(X, good, 1, 1e-7, 0, 0);
  d.processLeaves(good);
  ASSERT_TRUE(d.trained);
  // Means of targets 1, 2 and 5, 6, then the zero of the no-category bin.
  EXPECT_EQ(d.binPredictions, (std::vector<float>{1.5f, 5.5f, 0.0f}));

  // Constructing the splitter with a classification criterion does not throw; the error comes only
  // once an impurity or a leaf value is asked for.
  CategoricalRegressionSplitter bad(X, w, rows, y, SplitCriterion::Gini);
  EXPECT_THROW(d.buildTree(X, bad, 1, 1e-7, 0, 0), std::invalid_argument);
  EXPECT_FALSE(d.trained);
  expectThrows<std::runtime_error>([&] { bins(d, X); }, untrained);

  // With no weight the builder never asks the criterion, so the failure comes in leafValue.
  w.zeros();
  // The same call threw above. It succeeds now although bad was built before the weights were
  // zeroed, so the splitter must be reading w itself and not a copy.
  d.buildTree(X, bad, 1, 1e-7, 0, 0);
  // Grown means the chain exists but its leaves have no outputs yet; processLeaves still has to
  // succeed before the object counts as trained.
  EXPECT_EQ(d.treeState, TreeState::Grown);
  EXPECT_THROW(d.processLeaves(bad), std::invalid_argument);
  EXPECT_FALSE(d.trained);
  // The probe bypasses Train, so its feature list is empty and an empty sample passes the length
  // check, reaching the untrained error.
  expectThrows<std::runtime_error>([&] { d.binForFeatureValues({}); }, untrained);
}

TEST(CategoricalDiscretizer, ConstructionAndUntrainedReads) {
  expectThrows<std::invalid_argument>(
      [] { CategoricalClassificationDiscretizer(SplitCriterion::SquaredError); },
      "CategoricalClassificationDiscretizer requires Gini or Entropy");
  expectThrows<std::invalid_argument>(
      [] { CategoricalRegressionDiscretizer(SplitCriterion::Gini); },
      "CategoricalRegressionDiscretizer requires SquaredError or AbsoluteError");
  CategoricalRegressionDiscretizer d(SplitCriterion::AbsoluteError);
  EXPECT_FALSE(d.trained);
  EXPECT_EQ(d.numLeaves(), 0u);
  EXPECT_EQ(d.treeState, TreeState::Untrained);
  // The length is checked before the trained flag.
  expectThrows<std::invalid_argument>(
      [&] { d.binForFeatureValues({1}); },
      "featureValues length must match trained featureIndices count");
  const std::string untrained = "Cannot use discretizer outputs without first training it";
  // An empty sample matches the empty feature list of a new object, which is the way past the
  // length check to this message.
  expectThrows<std::runtime_error>([&] { d.binForFeatureValues({}); }, untrained);
  expectThrows<std::runtime_error>([&] { bins(d, arma::Mat<float>(1, 1)); }, untrained);
}

// Row 0: targets 1 and 3 (an evenly split median); row 1: targets 0, 0 and 9.
struct RegressionData {
  arma::Mat<float> X = oneHot(2, {0, 0, 1, 1, 1});
  arma::Col<arma::uword> features = {0, 1};
  arma::Row<float> y = {1, 3, 0, 0, 9};
};

// Expected outputs per bin, the extra bin last, for the two-category data above.
struct RegressionCase {
  std::string name;
  SplitCriterion criterion;
  std::vector<float> predictions;
  std::vector<std::vector<double>> stats;
};

void PrintTo(const RegressionCase& c, std::ostream* os) { *os << c.name; }

class CategoricalRegression : public ::testing::TestWithParam<RegressionCase> {};

TEST_P(CategoricalRegression, PredictsPerCategoryAndZeroForNoCategory) {
  const RegressionCase& c = GetParam();
  const RegressionData data;
  CategoricalRegressionDiscretizer d(c.criterion);
  // Trains through the regression base class, so the call has to reach the categorical
  // implementation from that interface.
  RegressionDiscretizer& trainer = d;
  trainer.Train(data.X, data.features, data.y, 1, 1e-7, 0, 0, {});
  // With two categories, peeling either one gives the same partition, so the tie goes to row 0,
  // and row 1 is left as a leaf with its own category.
  EXPECT_EQ(leafCategories(d), (std::vector<arma::uword>{0, 1}));
  EXPECT_EQ(d.binPredictions, c.predictions);
  EXPECT_EQ(d.leafStats, c.stats);
  EXPECT_EQ(bins(d, oneHot(2, {1, 0, -1})), (std::vector<arma::uword>{1, 0, 2}));
}

// Squared error keeps the sum and the sum of squares: targets 1 and 3 give {4, 10} and mean 2;
// targets 0, 0, 9 give {9, 81} and mean 3. Absolute error predicts the medians 2 and 0 and keeps
// no statistics, but still has one empty entry per bin.
INSTANTIATE_TEST_SUITE_P(Cases, CategoricalRegression,
                         ::testing::Values(RegressionCase{"squared_error",
                                                          SplitCriterion::SquaredError,
                                                          {2.0f, 3.0f, 0.0f},
                                                          {{4, 10}, {9, 81}, {0, 0}}},
                                           RegressionCase{"absolute_error",
                                                          SplitCriterion::AbsoluteError,
                                                          {2.0f, 0.0f, 0.0f},
                                                          {{}, {}, {}}}),
                         [](const ::testing::TestParamInfo<RegressionCase>& info) {
                           return info.param.name;
                         });

// Sample 3, in row 1, carries the weight -1. Absolute error then sees no gain at the root, while
// squared error works on the signed sums and still separates the two rows.
TEST(CategoricalRegression, NegativeWeightSilencesAbsoluteErrorOnly) {
  const RegressionData data;
  const arma::Row<float> weights = {1, 1, 1, -1, 1};
  CategoricalRegressionDiscretizer absolute(SplitCriterion::AbsoluteError);
  absolute.Train(data.X, data.features, data.y, 1, 1e-7, 0, 0, weights);
  // Every list holding the negative weight has impurity 0 and median 0: the root stays whole.
  EXPECT_EQ(absolute.numLeaves(), 1u);
  EXPECT_EQ(absolute.binPredictions, (std::vector<float>{0.0f, 0.0f}));
  // The negative weight is subtracted, not dropped: 1 + 1 + 1 - 1 + 1 = 3.
  EXPECT_EQ(absolute.leafNodeWeights, (std::vector<double>{3.0, 0.0}));

  CategoricalRegressionDiscretizer squared(SplitCriterion::SquaredError);
  squared.Train(data.X, data.features, data.y, 1, 1e-7, 0, 0, weights);
  EXPECT_EQ(squared.numLeaves(), 2u);
}

TEST(CategoricalRegression, NaNTargetsGiveOneNaNBinUnderBothCriteria) {
  std::vector<int> category;
  for (int s = 0; s < 300; ++s) category.push_back(s % 4);
  const arma::Mat<float> X = oneHot(4, category);
  arma::Row<float> y(300);
  for (arma::uword s = 0; s < 300; ++s) {
    // Every seventh target is NaN, and as 7 and 4 share no factor, these fall in all four
    // categories (samples 0, 7, 14 and 21 are in 0, 3, 2 and 1). No peel can give a side free of
    // NaN, so the root stays whole and predicts NaN, while the no-category bin keeps its 0.
    y[s] = (s % 7 == 0) ? std::nanf("") : static_cast<float>(category[s] * 10 + s % 3);
  }
  for (SplitCriterion criterion : {SplitCriterion::SquaredError, SplitCriterion::AbsoluteError}) {
    CategoricalRegressionDiscretizer d(criterion);
    d.Train(X, {0, 1, 2, 3}, y, 1, 1e-7, 0, 0, {});
    EXPECT_EQ(d.numLeaves(), 1u);
    EXPECT_TRUE(std::isnan(d.binPredictions[0]));
    EXPECT_EQ(d.binPredictions[1], 0.0f);
  }
}

}  // namespace
