/*
 * Checks which discretizer is made for a criterion and input kind, and the child-routing problem
 * that the two TAO adapters build at a tree node. buildNodeProblem scores every child for each
 * given sample, drops samples whose rewards are equal or nearly so, and copies a kept sample once
 * per best child, labelled with that child's position. Both adapters run on the same hand-built
 * root with three leaves. They refer to the caller's tree and data, so a test can change the tree
 * and build again with the same adapter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/categorical/categorical_classification_discretizer.hpp"
#include "core/univariate/entropy_splitter.hpp"
#include "core/univariate/gini_splitter.hpp"
#include "core/univariate/univariate_classification_discretizer.hpp"
#include "tao/classification_tao_adapter.hpp"
#include "tao/make_classification_discretizer.hpp"
#include "tao/regression_tao_adapter.hpp"
#include "tests/cpp/tao/tree_fixtures.hpp"

namespace {

using namespace taotest;
using tao::DiscretizerInputKind;

TEST(MakeClassificationDiscretizer, CreatesTheFamilyOfTheCriterionOrFailsInOrder) {
  // For numeric input, code 1 selects the Gini family and code 0 the entropy family. Categorical
  // input has one class for both, so only the input kind decides there.
  const auto gini = makeClassificationDiscretizer(1, DiscretizerInputKind::Numeric);
  const auto entropy = makeClassificationDiscretizer(0, DiscretizerInputKind::Numeric);
  const auto categorical = makeClassificationDiscretizer(0, DiscretizerInputKind::Categorical);
  EXPECT_NE(dynamic_cast<UnivariateClassificationDiscretizer<GiniSplitter>*>(gini.get()), nullptr);
  EXPECT_NE(dynamic_cast<UnivariateClassificationDiscretizer<EntropySplitter>*>(entropy.get()),
            nullptr);
  EXPECT_NE(dynamic_cast<CategoricalClassificationDiscretizer*>(categorical.get()), nullptr);
  // A new discretizer is untrained and has no leaves, whichever family it belongs to.
  for (const auto* d : {gini.get(), entropy.get(), categorical.get()}) {
    EXPECT_FALSE(d->trained);
    EXPECT_EQ(d->numLeaves(), 0u);
  }

  struct Case {
    std::int32_t criterion;
    std::int32_t kind;
    std::string message;
  };
  // Each row is a criterion code, an input kind and the expected message. The pair 7 and 2 is bad
  // in both parts, and its message names the kind, so the kind must be reported ahead of the
  // criterion. The last row's message comes from the categorical class instead of the factory.
  const std::vector<Case> failures = {
      {2, 0, "makeClassificationDiscretizer: numeric input requires Entropy or Gini"},
      {4, 0, "makeClassificationDiscretizer: numeric input requires Entropy or Gini"},
      {-1, 0, "makeClassificationDiscretizer: numeric input requires Entropy or Gini"},
      {0, 2, "makeClassificationDiscretizer: unsupported DiscretizerInputKind"},
      {7, 2, "makeClassificationDiscretizer: unsupported DiscretizerInputKind"},
      {3, 1, "CategoricalClassificationDiscretizer requires Gini or Entropy"},
  };
  for (const Case& c : failures) {
    const auto make = [&] {
      makeClassificationDiscretizer(c.criterion, static_cast<DiscretizerInputKind>(c.kind));
    };
    // The call is made twice, once to check the exception type and once to read its text.
    EXPECT_THROW(make(), std::invalid_argument);
    EXPECT_EQ(messageOf(make), c.message);
  }
}

TEST(Adapters, ReadTheCriterionEachTreeKindNeeds) {
  const arma::Mat<float> X(2, 3, arma::fill::zeros);
  const arma::Row<float> w = ones(3);
  const arma::Row<float> targets(3, arma::fill::zeros);
  const arma::Row<arma::uword> labels(3, arma::fill::zeros);

  struct Case {
    std::int32_t code;
    bool squaredError;
  };
  // Only code 2 turns on squared error; the other codes must leave the flag false.
  for (const Case c : {Case{2, true}, Case{4, false}, Case{3, false}, Case{0, false}}) {
    qft::bindings::RegressionQuenfordTreePy tree;
    tree.criterion = static_cast<SplitCriterion>(c.code);
    tao::RegressionTaoAdapter adapter(&tree, &X, &targets, &w);
    EXPECT_EQ(adapter.squaredError(), c.squaredError) << c.code;
    // Routing picks one of several child positions, which is a classification problem even in a
    // regression tree. The routing criterion therefore stays at 1, the code that selects Gini in
    // the factory, whatever the tree's own criterion is.
    EXPECT_EQ(adapter.routingCriterion(), 1);
    EXPECT_EQ(adapter.treeCriterion(), c.code);
    // Read once: a later change of the tree's criterion does not reach the flag.
    tree.criterion = c.squaredError ? SplitCriterion::AbsoluteError : SplitCriterion::SquaredError;
    EXPECT_EQ(adapter.squaredError(), c.squaredError);
  }
  // A classification tree routes with its own criterion, so both getters return the same code
  // here, unlike in the regression adapter.
  for (const std::int32_t code : {0, 1, 3}) {
    qft::bindings::ClassificationQuenfordTreePy tree;
    tree.criterion = static_cast<SplitCriterion>(code);
    tree.rootIndex = 4;
    tree.fitSettings.maxLeafNodes = 3;
    tao::ClassificationTaoAdapter adapter(&tree, &X, &labels, &w);
    EXPECT_EQ(adapter.routingCriterion(), code);
    EXPECT_EQ(adapter.treeCriterion(), code);
    EXPECT_EQ(adapter.rootIndex(), 4u);
    EXPECT_EQ(adapter.numFeatures(), 2u);
    // Comparing addresses proves that the adapter hands out the caller's objects and not copies.
    // The tree, samples and weights must therefore outlive it.
    EXPECT_EQ(&adapter.X(), &X);
    EXPECT_EQ(&adapter.sampleWeights(), &w);
    EXPECT_EQ(&adapter.nodes(), &tree.nodes);
    EXPECT_EQ(&adapter.children(), &tree.children);
    EXPECT_EQ(&adapter.fitSettings(), &tree.fitSettings);
  }
}

// Root 0 with three leaf children 1, 2, 3; three features (the third is an index column).
template <typename Tree>
Tree threeLeafTree() {
  Tree tree;
  tree.nodes = {split(0, {0.5, 1.5}, {0, 1, 2, 0}), leaf(), leaf(), leaf()};
  // Children are listed by node id, so children[0] holds the root's leaves. Position k in that
  // list is node k + 1, and the node problem's labels are positions, not node ids: label 0 means
  // leaf 1.
  tree.children = {{1, 2, 3}, {}, {}, {}};
  return tree;
}

// Rows are features and columns are samples. No two columns are equal, so a copied column can be
// traced back to its sample.
const arma::Mat<float> kFourSamples = matrix({{1, 2, 3, 4}, {-1, -2, -3, -4}, {0, 1, 2, 3}});

TEST(ClassificationNodeProblem, KeepsSamplesSomeChildrenPredictAndCopiesThemPerBestChild) {
  auto tree = threeLeafTree<qft::bindings::ClassificationQuenfordTreePy>();
  tree.numClasses = 3;
  // Leaf 1 predicts class 0, leaf 2 class 1, leaf 3 class 0 (first of a tie).
  tree.nodeClassWeights = {{}, {5, 1, 0}, {0, 3, 0}, {2, 2, 0}};
  const arma::Row<arma::uword> labels = {0, 1, 2, 0};
  const arma::Row<float> weights = {2.0f, 3.0f, 7.0f, 0.5f};
  tao::ClassificationTaoAdapter adapter(&tree, &kFourSamples, &labels, &weights);

  // Sample 0 has label 0, which leaves 1 and 3 predict, so positions 0 and 2 share the reward at
  // 0.5 each. Sample 1 has label 1, which only leaf 2 predicts, so position 1 gets the whole
  // reward of 1.
  const tao::NodeProblem p = adapter.buildNodeProblem({0, 1, 2, 3}, tree.children[0]);
  // Sample 2: no child predicts class 2, so every child is worth 0 and it is not kept.
  EXPECT_EQ(p.keptSamples, (std::vector<std::uint64_t>{0, 1, 3}));
  EXPECT_EQ(p.keptRewards,
            (std::vector<std::vector<double>>{{0.5, 0, 0.5}, {0, 1, 0}, {0.5, 0, 0.5}}));
  EXPECT_EQ(p.keptWeights, (std::vector<double>{2.0, 3.0, 0.5}));
  // One copy per best child, each with the sample's full weight.
  EXPECT_EQ(asVector(p.trainLabels), (std::vector<arma::uword>{0, 2, 1, 0, 2}));
  EXPECT_TRUE(
      arma::approx_equal(p.trainWeights, arma::Row<float>{2, 2, 3, 0.5, 0.5}, "absdiff", 0));
  ASSERT_EQ(p.trainX.n_rows, 3u);
  ASSERT_EQ(p.trainX.n_cols, 5u);
  // The sample behind each training column, in step with the labels 0, 2, 1, 0, 2: samples 0 and 3
  // appear twice because two children are best for them, and sample 1 once.
  const std::vector<arma::uword> source = {0, 0, 1, 3, 3};
  for (arma::uword c = 0; c < 5; ++c) {
    EXPECT_TRUE(arma::approx_equal(p.trainX.col(c), kFourSamples.col(source[c]), "absdiff", 0))
        << c;
  }
  // Tally: child 0 and child 2 hold 2.5 each, child 1 holds 3.
  EXPECT_EQ(p.bestConstantPartition, 1u);

  // With child 1's sample lighter, children 0 and 2 tie and the first wins.
  const arma::Row<float> lighter = {2.0f, 1.0f, 7.0f, 0.5f};
  // Position 1 now holds only 1.0, against 2.0 + 0.5 = 2.5 for positions 0 and 2.
  tao::ClassificationTaoAdapter light(&tree, &kFourSamples, &labels, &lighter);
  EXPECT_EQ(light.buildNodeProblem({0, 1, 2, 3}, tree.children[0]).bestConstantPartition, 0u);

  // Every child predicting the label is no reason to keep a sample either.
  tree.nodeClassWeights = {{}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
  // The adapter made before the change is used again: class weights are read from the tree at each
  // call, not stored at construction.
  const tao::NodeProblem none = adapter.buildNodeProblem({0, 1, 2, 3}, tree.children[0]);
  EXPECT_TRUE(none.keptSamples.empty());
  // With no sample kept, the training matrix has no columns and the constant choice falls back to
  // position 0.
  EXPECT_EQ(none.trainX.n_cols, 0u);
  EXPECT_EQ(none.bestConstantPartition, 0u);
}

TEST(ClassificationNodeProblem, ReportsLabelsAndWeightsOutsideTheirVectors) {
  auto tree = threeLeafTree<qft::bindings::ClassificationQuenfordTreePy>();
  tree.numClasses = 2;
  tree.nodeClassWeights = {{}, {1, 0}, {0, 1}, {0, 1}};
  // The samples have four columns but there are only three labels, so index 3 is valid for the
  // samples and out of range for the labels.
  const arma::Row<arma::uword> shortLabels = {0, 1, 1};
  const arma::Row<float> weights = ones(4);
  tao::ClassificationTaoAdapter adapter(&tree, &kFourSamples, &shortLabels, &weights);
  EXPECT_THROW(adapter.buildNodeProblem({0, 3}, tree.children[0]), std::out_of_range);
  // The text is Armadillo's own bounds-check message, so the lookup must stay bounds-checked and
  // the exception must reach the caller unchanged.
  EXPECT_EQ(messageOf([&] { adapter.buildNodeProblem({3}, tree.children[0]); }),
            "Mat::operator(): index out of bounds");
}

struct RegressionCase {
  std::string name;
  std::int32_t criterion;
  std::vector<double> leafValues;  // leaves 1, 2, 3; the target is 10
};

class RegressionNodeProblem : public ::testing::TestWithParam<RegressionCase> {};

// Rewards -1, -5, -100 (absolute error) or -1, -4, -100 (squared error): the two better
// children are both best positions, where the classification rule would keep only the first.
TEST_P(RegressionNodeProblem, KeepsEveryChildBetterThanTheWorst) {
  auto tree = threeLeafTree<qft::bindings::RegressionQuenfordTreePy>();
  tree.criterion = static_cast<SplitCriterion>(GetParam().criterion);
  // Node values are indexed by node id. The root takes entry 0, which puts the three leaf values
  // at indices 1 to 3.
  tree.nodeValues = {0.0};
  for (const double v : GetParam().leafValues) tree.nodeValues.push_back(v);
  const float nan = kNan;
  // Sample 1's target is NaN; sample 2's rewards lie within the tolerance of each other.
  const arma::Row<float> targets = {10.0f, nan, 10.0f, 10.0f};
  const arma::Row<float> weights = {1.5f, 1.0f, 1.0f, 4.0f};
  tao::RegressionTaoAdapter adapter(&tree, &kFourSamples, &targets, &weights);
  const tao::NodeProblem p = adapter.buildNodeProblem({0, 1, 3}, tree.children[0]);

  // A reward is the negated loss against the target 10. Leaf value 15 gives -|10 - 15| = -5 under
  // absolute error, and leaf value 12 gives -(10 - 12)^2 = -4 under squared error.
  const std::vector<double> expectedRewards = GetParam().criterion == 2
                                                  ? std::vector<double>{-1, -4, -100}
                                                  : std::vector<double>{-1, -5, -100};
  // This check stops the test on failure because the lines below index keptRewards by position.
  ASSERT_EQ(p.keptSamples, (std::vector<std::uint64_t>{0, 1, 3}));
  EXPECT_EQ(p.keptRewards[0], expectedRewards);
  // NaN never equals itself, so these rewards are tested one by one instead of as a vector.
  for (const double r : p.keptRewards[1]) EXPECT_TRUE(std::isnan(r));
  EXPECT_EQ(p.keptRewards[2], expectedRewards);
  EXPECT_EQ(p.keptWeights, (std::vector<double>{1.5, 1.0, 4.0}));
  // The NaN sample is kept but has no best position: no training copy.
  EXPECT_EQ(asVector(p.trainLabels), (std::vector<arma::uword>{0, 1, 0, 1}));
  // Samples 0 and 3 each appear twice with their full weight. The NaN sample's weight of 1.0 is in
  // keptWeights but not here.
  EXPECT_TRUE(arma::approx_equal(p.trainWeights, arma::Row<float>{1.5, 1.5, 4, 4}, "absdiff", 0));
  EXPECT_EQ(p.trainX.n_cols, 4u);
  EXPECT_TRUE(arma::approx_equal(p.trainX.col(3), kFourSamples.col(3), "absdiff", 0));
  EXPECT_EQ(p.bestConstantPartition, 0u);  // children 0 and 1 tie at 5.5
}

// The leaf values are chosen so that the worst child earns -100 under both criteria and the other
// two lie far above it. The same labels, weights and constant choice then hold for both.
INSTANTIATE_TEST_SUITE_P(Tao, RegressionNodeProblem,
                         ::testing::Values(RegressionCase{"AbsoluteError", 4, {11.0, 15.0, 110.0}},
                                           RegressionCase{"SquaredError", 2, {11.0, 12.0, 20.0}}),
                         [](const ::testing::TestParamInfo<RegressionCase>& info) {
                           return info.param.name;
                         });

TEST(RegressionNodeProblemTolerance, DropsSamplesWhoseRewardsDifferByNoMoreThanTheTolerance) {
  auto tree = threeLeafTree<qft::bindings::RegressionQuenfordTreePy>();
  tree.criterion = SplitCriterion::AbsoluteError;
  const arma::Row<float> targets = {10.0f, 10.0f, 10.0f, 10.0f};
  const arma::Row<float> weights = ones(4);
  tao::RegressionTaoAdapter adapter(&tree, &kFourSamples, &targets, &weights);
  // Rewards -1, -1 - 5e-10, -1 - 1.5e-9: a spread of 1.5e-9 within (1 + 1) * 1e-9.
  tree.nodeValues = {0.0, 11.0, 11.0 + 5e-10, 11.0 + 1.5e-9};
  EXPECT_TRUE(adapter.buildNodeProblem({0}, tree.children[0]).keptSamples.empty());
  // A spread of 3.5e-9 is kept; only the worst child is out, the 5e-10 difference is not.
  tree.nodeValues = {0.0, 11.0, 11.0 + 5e-10, 11.0 + 3.5e-9};
  // The spread of 3.5e-9 now exceeds the tolerance of 2e-9. Position 1 lies 3e-9 above the worst
  // child, also more than the tolerance, so it counts as a best position along with position 0.
  const tao::NodeProblem p = adapter.buildNodeProblem({0}, tree.children[0]);
  EXPECT_EQ(p.keptSamples, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(asVector(p.trainLabels), (std::vector<arma::uword>{0, 1}));
}

}  // namespace
