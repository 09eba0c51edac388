#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/univariate/entropy_splitter.hpp"
#include "core/univariate/gini_splitter.hpp"
#include "core/univariate/univariate_classification_discretizer.hpp"
#include "tao/classification_tao_adapter.hpp"
#include "tao/node_scorer.hpp"
#include "tao/optimise_node.hpp"
#include "tao/regression_tao_adapter.hpp"
#include "tao/routing.hpp"
#include "tests/cpp/tao/tree_fixtures.hpp"

namespace {

using namespace taotest;

tao::NodeProblem threeKeptSamples() {
  tao::NodeProblem p;
  p.keptSamples = {0, 1, 2};
  p.keptRewards = {{1, 0}, {0, 1}, {1, 0}};
  p.keptWeights = {1, 2, 3};
  return p;
}

TEST(NodeScorer, NormalisesByKeptWeightAndChargesThePenaltyToInstalledAndCandidateRoutings) {
  const arma::Mat<float> X = matrix({{0, 1, 2}});
  tao::NodeProblem p = threeKeptSamples();
  // Samples 0 -> 0, 1 -> 1, 2 -> 1: reward sum 1 + 2 + 0 over a kept weight of 6.
  const qft::TreeNode routing = split(0, {0.5}, {0, 1, 1});
  const qft::TreeNode constant = split(0, {}, {0, 0});

  const tao::NodeScorer plain(p, X, 0.0, 12.0);
  EXPECT_DOUBLE_EQ(plain.scoreCurrentRouting(routing), 3.0 / 6);
  EXPECT_DOUBLE_EQ(plain.scoreConstantRouting(), 4.0 / 6);

  // lambda 0.5 on a total weight of 12 costs 12 * 0.5 / 6 = 1, even for an installed routing
  // that sends everything to one child; the constant routing is never charged.
  const tao::NodeScorer penalised(p, X, 0.5, 12.0);
  EXPECT_DOUBLE_EQ(penalised.scoreCurrentRouting(routing), 3.0 / 6 - 1);
  EXPECT_DOUBLE_EQ(penalised.scoreCurrentRouting(constant), 4.0 / 6 - 1);
  EXPECT_DOUBLE_EQ(penalised.scoreConstantRouting(), 4.0 / 6);

  // Kept weights summing to 0 or less: the kept count stands in for them.
  p.keptWeights = {1, 2, -3};
  const tao::NodeScorer nonPositive(p, X, 0.5, 12.0);
  EXPECT_DOUBLE_EQ(nonPositive.scoreConstantRouting(), -2.0 / 3);
  EXPECT_DOUBLE_EQ(nonPositive.scoreCurrentRouting(routing), 3.0 / 3 - 12 * 0.5 / 3);
  // No weights at all: every kept sample counts 1.
  p.keptWeights.clear();
  EXPECT_DOUBLE_EQ(tao::NodeScorer(p, X, 0.0, 12.0).scoreConstantRouting(), 2.0 / 3);
}

TEST(NodeScorer, ScoresCandidatesWithSinglePrecisionThresholdsAndNonFiniteValuesAtTheConstant) {
  // 0.99999999 rounds to 1.0f: in single precision 1.0f is not above it, in double it is.
  const arma::Mat<float> X = matrix({{1.0f, 0.5f, kNan, 7.0f}});
  ThresholdRouting candidate({0.99999999, kInf});
  candidate.leafStats = {{3, 1}, {0, 2}, {1, 5}};  // bins to partitions 0, 1, 1
  tao::NodeProblem p;
  p.keptSamples = {0, 1, 2, 3};
  p.keptRewards = {{1, 2}, {4, 8}, {16, 32}, {64, 128}};  // the sum tells the partitions apart

  const tao::NodeScorer scorer(p, X, 0.0, 4.0);
  EXPECT_EQ(tao::NodeScorer::binToPartitionOf(candidate), (std::vector<std::uint64_t>{0, 1, 1}));
  // Partitions 0, 0, bestConstantPartition 0, 1.
  EXPECT_DOUBLE_EQ(scorer.scoreCandidate(0, candidate), (1 + 4 + 16 + 128) / 4.0);
  p.bestConstantPartition = 1;
  EXPECT_DOUBLE_EQ(scorer.scoreCandidate(0, candidate), (1 + 4 + 32 + 128) / 4.0);
  // The installed routing compares in double and sends NaN to the extra bin instead.
  qft::TreeNode installed = split(0, {0.99999999}, {0, 1, 1});
  EXPECT_EQ(routingOf(installed, X), (std::vector<std::string>{"1", "0", "1", "1"}));
  EXPECT_DOUBLE_EQ(scorer.scoreCurrentRouting(installed), (2 + 4 + 32 + 128) / 4.0);

  // More thresholds than mapped bins: the bin is limited to the last map entry.
  ThresholdRouting shortMap({1.0, 2.0, kInf});
  shortMap.leafStats = {{1, 0}, {0, 1}};
  EXPECT_DOUBLE_EQ(scorer.scoreCandidate(0, shortMap), (1 + 4 + 32 + 128) / 4.0);
  // No bins at all: everything at bestConstantPartition.
  shortMap.leafStats.clear();
  EXPECT_DOUBLE_EQ(scorer.scoreCandidate(0, shortMap), (2 + 8 + 32 + 128) / 4.0);

  ThresholdRouting empty({kInf});
  empty.numLeaves_ = 0;
  EXPECT_EQ(scorer.scoreCandidate(0, empty), -std::numeric_limits<double>::infinity());
  ThresholdRouting untrained({kInf});
  untrained.trained = false;
  EXPECT_EQ(messageOf([&] { scorer.scoreCandidate(0, untrained); }),
            "Cannot use discretizer outputs without first training it");
}

// Root 0 with leaf children 1 (predicts class 0 / value 0) and 2 (class 1 / value 10). Samples
// are labelled by their value of `informative` rows; the other rows are noise.
struct Fixture {
  arma::Mat<float> X;
  arma::Row<arma::uword> labels = {0, 0, 0, 1, 1, 1};
  arma::Row<float> targets = {0, 0, 0, 10, 10, 10};
  arma::Row<float> weights = ones(6);
  tao::NodeSampleLists lists = {{0, 1, 2, 3, 4, 5}, {}, {}};

  explicit Fixture(const std::vector<bool>& informative) {
    std::vector<std::vector<float>> rows;
    const std::vector<std::vector<float>> noise = {{5, 1, 4, 2, 6, 3}, {2, 6, 1, 5, 3, 4}};
    std::size_t k = 0;
    for (const bool info : informative) {
      rows.push_back(info ? std::vector<float>{1, 2, 3, 4, 5, 6} : noise[k++ % 2]);
    }
    X = matrix(rows);
  }

  template <typename Tree>
  void shape(Tree& tree) const {
    // Sends every sample to the child that predicts it wrong when feature 0 is informative.
    tree.nodes = {split(0, {3.5}, {1, 0, 1}), leaf(), leaf()};
    tree.children = {{1, 2}, {}, {}};
  }

  qft::bindings::ClassificationQuenfordTreePy classification(
      SplitCriterion c = SplitCriterion::Gini) const {
    qft::bindings::ClassificationQuenfordTreePy tree;
    shape(tree);
    tree.criterion = c;
    tree.numClasses = 2;
    tree.nodeClassWeights = {{3, 3}, {1, 0}, {0, 1}};
    return tree;
  }

  qft::bindings::RegressionQuenfordTreePy regression() const {
    qft::bindings::RegressionQuenfordTreePy tree;
    shape(tree);
    tree.criterion = SplitCriterion::SquaredError;
    tree.nodeValues = {5, 0, 10};
    return tree;
  }
};

const std::vector<double>& thresholdsOf(const qft::TreeNode& node) {
  return dynamic_cast<const UnivariateThresholds&>(*node.innerDiscretizer).thresholds();
}

struct TieCase {
  std::string name;
  std::vector<bool> informative;
  std::uint64_t winner;
};

class FeatureChoice : public ::testing::TestWithParam<TieCase> {};

TEST_P(FeatureChoice, InstallsTheBestFeatureAndTheLowestOfTiedOnes) {
  const Fixture fx(GetParam().informative);
  auto tree = fx.classification();
  tao::ClassificationTaoAdapter adapter(&tree, &fx.X, &fx.labels, &fx.weights);
  ASSERT_TRUE(tao::optimiseNode(adapter, fx.lists, 0, 0.0));
  const qft::TreeNode& root = tree.nodes[0];
  EXPECT_FALSE(root.isLeaf);
  EXPECT_EQ(root.numPartitions, 2u);
  EXPECT_EQ(root.routingFeatures, (std::vector<std::uint64_t>{GetParam().winner}));
  EXPECT_EQ(thresholdsOf(root), (std::vector<double>{3.5, kInf}));
  EXPECT_EQ(root.binToPartition, (std::vector<std::uint64_t>{0, 1, 0}));  // empty extra bin: 0
  EXPECT_EQ(routingOf(root, fx.X), (std::vector<std::string>{"0", "0", "0", "1", "1", "1"}));
  EXPECT_NE(
      dynamic_cast<UnivariateClassificationDiscretizer<GiniSplitter>*>(root.innerDiscretizer.get()),
      nullptr);
}

INSTANTIATE_TEST_SUITE_P(Tao, FeatureChoice,
                         ::testing::Values(TieCase{"SecondAndThirdTie", {false, true, true}, 1},
                                           TieCase{"FirstAndSecondTie", {true, true, false}, 0},
                                           TieCase{"OnlyTheLast", {false, false, true}, 2}),
                         [](const ::testing::TestParamInfo<TieCase>& info) {
                           return info.param.name;
                         });

TEST(OptimiseNode, TrainsRoutingsWithTheAdaptersCriterion) {
  const Fixture fx({false, true});
  auto entropyTree = fx.classification(SplitCriterion::Entropy);
  tao::ClassificationTaoAdapter entropy(&entropyTree, &fx.X, &fx.labels, &fx.weights);
  ASSERT_TRUE(tao::optimiseNode(entropy, fx.lists, 0, 0.0));
  EXPECT_NE(dynamic_cast<UnivariateClassificationDiscretizer<EntropySplitter>*>(
                entropyTree.nodes[0].innerDiscretizer.get()),
            nullptr);

  auto regressionTree = fx.regression();
  tao::RegressionTaoAdapter regression(&regressionTree, &fx.X, &fx.targets, &fx.weights);
  ASSERT_TRUE(tao::optimiseNode(regression, fx.lists, 0, 0.0));
  EXPECT_NE(dynamic_cast<UnivariateClassificationDiscretizer<GiniSplitter>*>(
                regressionTree.nodes[0].innerDiscretizer.get()),
            nullptr);
  EXPECT_EQ(regressionTree.nodes[0].routingFeatures, (std::vector<std::uint64_t>{1}));

  // A classification tree of another criterion fails at the first re-fit, unchanged.
  auto other = fx.classification(static_cast<SplitCriterion>(3));
  const auto before = other.nodes[0].innerDiscretizer;
  tao::ClassificationTaoAdapter otherAdapter(&other, &fx.X, &fx.labels, &fx.weights);
  EXPECT_EQ(messageOf([&] { tao::optimiseNode(otherAdapter, fx.lists, 0, 0.0); }),
            "makeClassificationDiscretizer: numeric input requires Entropy or Gini");
  EXPECT_THROW(tao::optimiseNode(otherAdapter, fx.lists, 0, 0.0), std::invalid_argument);
  EXPECT_EQ(other.nodes[0].innerDiscretizer, before);
  EXPECT_EQ(other.nodes[0].binToPartition, (std::vector<std::uint64_t>{1, 0, 1}));
}

void expectConstantRouting(const qft::TreeNode& node, std::uint64_t partition) {
  EXPECT_FALSE(node.isLeaf);
  EXPECT_EQ(node.numPartitions, 2u);
  EXPECT_EQ(node.routingFeatures, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(node.binToPartition, (std::vector<std::uint64_t>{partition, partition}));
  EXPECT_EQ(node.innerDiscretizer->numLeaves(), 1u);
  EXPECT_EQ(thresholdsOf(node), (std::vector<double>{kInf}));
}

TEST(OptimiseNode, ReinstallsTheConstantRoutingWhenNothingBeatsIt) {
  // Every sample looks the same, so no candidate can split; the root already sends all of
  // them to child 1, the child with most weight: C = D = d.
  Fixture fx({false});
  fx.X.fill(1.0f);
  fx.labels = {1, 1, 1, 0, 1, 0};
  auto tree = fx.classification();
  tree.nodes[0].binToPartition = {1, 1, 1};
  tao::ClassificationTaoAdapter adapter(&tree, &fx.X, &fx.labels, &fx.weights);
  for (int call = 0; call < 2; ++call) {
    const auto before = tree.nodes[0].innerDiscretizer;
    EXPECT_TRUE(tao::optimiseNode(adapter, fx.lists, 0, 0.0));
    expectConstantRouting(tree.nodes[0], 1);
    EXPECT_NE(tree.nodes[0].innerDiscretizer, before);  // a fresh discretizer each time
  }
}

TEST(OptimiseNode, ALargePenaltyForcesTheConstantRoutingOnSeparableData) {
  const Fixture fx({true});
  auto tree = fx.classification();
  tao::ClassificationTaoAdapter adapter(&tree, &fx.X, &fx.labels, &fx.weights);
  EXPECT_TRUE(tao::optimiseNode(adapter, fx.lists, 0, 1e3));
  expectConstantRouting(tree.nodes[0], 0);  // children tie at weight 3: the first
  EXPECT_EQ(routingOf(tree.nodes[0], fx.X), std::vector<std::string>(6, "0"));
}

TEST(OptimiseNode, AConstantRoutingOnAnAllNaNFeatureZeroStillRoutes) {
  // The constant routing reads feature 0; with no finite value there among the training
  // copies it is trained without values and still sends everything to one child.
  Fixture fx({false, true});
  fx.X.row(0).fill(kNan);
  auto tree = fx.classification();
  tao::ClassificationTaoAdapter adapter(&tree, &fx.X, &fx.labels, &fx.weights);
  EXPECT_TRUE(tao::optimiseNode(adapter, fx.lists, 0, 1e3));
  expectConstantRouting(tree.nodes[0], tree.nodes[0].binToPartition[0]);
  EXPECT_TRUE(tree.nodes[0].innerDiscretizer->trained);
  const std::string child = std::to_string(tree.nodes[0].binToPartition[0]);
  EXPECT_EQ(routingOf(tree.nodes[0], fx.X), std::vector<std::string>(6, child));
  arma::Mat<float> finite = fx.X;
  finite.row(0).fill(2.5f);
  EXPECT_EQ(routingOf(tree.nodes[0], finite), std::vector<std::string>(6, child));
  const auto lists = tao::computeNodeSamples(tree.nodes, tree.children, 0, fx.X);
  EXPECT_EQ(lists[1 + tree.nodes[0].binToPartition[0]].size(), 6u);
}

class CountingAdapter : public tao::ClassificationTaoAdapter {
 public:
  using ClassificationTaoAdapter::ClassificationTaoAdapter;
  int problemsBuilt = 0;
  tao::NodeProblem buildNodeProblem(const std::vector<std::uint64_t>& samples,
                                    const std::vector<std::uint64_t>& kids) override {
    ++problemsBuilt;
    return ClassificationTaoAdapter::buildNodeProblem(samples, kids);
  }
};

TEST(OptimiseNode, SkipsNodesWithNothingToDecide) {
  const Fixture fx({true});
  auto tree = fx.classification();
  const auto installed = tree.nodes[0].innerDiscretizer;
  CountingAdapter adapter(&tree, &fx.X, &fx.labels, &fx.weights);
  // A leaf, a node no sample reaches, a node with one child: no problem is built.
  EXPECT_FALSE(tao::optimiseNode(adapter, fx.lists, 1, 0.0));
  EXPECT_FALSE(tao::optimiseNode(adapter, {{}, {}, {}}, 0, 0.0));
  tree.children[0] = {1};
  EXPECT_FALSE(tao::optimiseNode(adapter, fx.lists, 0, 0.0));
  EXPECT_EQ(adapter.problemsBuilt, 0);
  // Both children predict class 0: no sample cares where it goes.
  tree.children[0] = {1, 2};
  tree.nodeClassWeights[2] = {1, 0};
  EXPECT_FALSE(tao::optimiseNode(adapter, fx.lists, 0, 0.0));
  EXPECT_EQ(adapter.problemsBuilt, 1);
  EXPECT_EQ(tree.nodes[0].innerDiscretizer, installed);
}

TEST(OptimiseNode, ARegressionNaNTargetKeepsTheNodeAsItIs) {
  Fixture fx({true});
  fx.targets[4] = kNan;
  auto tree = fx.regression();
  const qft::TreeNode before = tree.nodes[0];
  tao::RegressionTaoAdapter adapter(&tree, &fx.X, &fx.targets, &fx.weights);
  EXPECT_FALSE(tao::optimiseNode(adapter, fx.lists, 0, 0.0));
  EXPECT_EQ(tree.nodes[0].innerDiscretizer, before.innerDiscretizer);
  EXPECT_EQ(tree.nodes[0].binToPartition, before.binToPartition);
  EXPECT_EQ(tree.nodes[0].routingFeatures, before.routingFeatures);
  // Without it the same node is re-fitted.
  fx.targets[4] = 10;
  EXPECT_TRUE(tao::optimiseNode(adapter, fx.lists, 0, 0.0));
}

}  // namespace
