#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tao/classification_tao_adapter.hpp"
#include "tao/regression_tao_adapter.hpp"
#include "tao/routing.hpp"
#include "tao/run_sweeps.hpp"
#include "tests/cpp/tao/tree_fixtures.hpp"

namespace {

using namespace taotest;
using ClassificationTree = qft::bindings::ClassificationQuenfordTreePy;
using RegressionTree = qft::bindings::RegressionQuenfordTreePy;

const tao::SweepOptions kLiteral = tao::SweepOptions::literal();

// root 0 -> (A = 1, B = 2); A -> leaves 3, 4; B -> leaves 5, 6. Feature 0 routes the root,
// feature 1 routes A and B; labels follow feature 1 everywhere.
struct TwoLevel {
  // Among B's samples (4 to 7) only feature 1 separates the labels.
  arma::Mat<float> X = matrix({{1, 2, 3, 4, 5, 7, 6, 8}, {1, 2, 8, 7, 1, 2, 8, 7}});
  arma::Row<arma::uword> labels = {0, 0, 1, 1, 0, 0, 1, 1};
  arma::Row<float> weights = ones(8);
  ClassificationTree tree;

  TwoLevel() {
    // A and B route on the wrong threshold and B maps its bins the wrong way round.
    tree.nodes = {split(0, {4.5}, {0, 1, 1}),
                  split(1, {1.5}, {0, 1, 0}),
                  split(1, {7.5}, {1, 0, 0}),
                  leaf(),
                  leaf(),
                  leaf(),
                  leaf()};
    tree.children = {{1, 2}, {3, 4}, {5, 6}, {}, {}, {}, {}};
    tree.numClasses = 2;
    // Stored statistics that no refresh would produce.
    tree.nodeClassWeights = {{1, 1}, {1, 1}, {1, 1}, {2, 1}, {1, 2}, {2, 1}, {1, 2}};
  }
};

// Records the order in which nodes are optimised (by their first child) and whether the
// statistics each problem is built on are the ones a fresh refresh of the current routing gives.
class RecordingAdapter : public tao::ClassificationTaoAdapter {
 public:
  RecordingAdapter(ClassificationTree* tree, const arma::Mat<float>* X,
                   const arma::Row<arma::uword>* labels, const arma::Row<float>* weights)
      : ClassificationTaoAdapter(tree, X, labels, weights),
        tree_(tree),
        X_(X),
        labels_(labels),
        weights_(weights) {}

  std::vector<std::uint64_t> firstChildren;
  std::vector<bool> freshStatistics;

  tao::NodeProblem buildNodeProblem(const std::vector<std::uint64_t>& samples,
                                    const std::vector<std::uint64_t>& kids) override {
    firstChildren.push_back(kids.at(0));
    ClassificationTree copy = *tree_;
    tao::ClassificationTaoAdapter fresh(&copy, X_, labels_, weights_);
    fresh.refreshStatistics(
        tao::computeNodeSamples(copy.nodes, copy.children, copy.rootIndex, *X_));
    freshStatistics.push_back(copy.nodeClassWeights == tree_->nodeClassWeights);
    return ClassificationTaoAdapter::buildNodeProblem(samples, kids);
  }

 private:
  ClassificationTree* tree_;
  const arma::Mat<float>* X_;
  const arma::Row<arma::uword>* labels_;
  const arma::Row<float>* weights_;
};

TEST(RunSweeps, OptimisesChildrenBeforeParentsLastChildFirstOnFreshStatistics) {
  TwoLevel t;
  RecordingAdapter adapter(&t.tree, &t.X, &t.labels, &t.weights);
  const tao::SweepSummary summary = tao::runSweeps(adapter, 1, 0.0, kLiteral);
  EXPECT_EQ(summary.sweepsRun, 1u);
  // B (children 5, 6), then A (3, 4), then the root (1, 2).
  EXPECT_EQ(adapter.firstChildren, (std::vector<std::uint64_t>{5, 3, 1}));
  // B changes first: A and the root see the statistics refreshed after that change.
  ASSERT_GE(summary.nodeChanges, 1u);
  EXPECT_EQ(adapter.freshStatistics, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(t.tree.nodes[2].routingFeatures, (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(routingOf(t.tree.nodes[2], t.X)[4], "0");
}

TEST(RunSweeps, NoBudgetOrNoNodesLeavesTheTreeUntouched) {
  TwoLevel t;
  const ClassificationTree before = t.tree;
  tao::ClassificationTaoAdapter adapter(&t.tree, &t.X, &t.labels, &t.weights);
  tao::runSweeps(adapter, 0, 0.0);
  EXPECT_EQ(tao::runSweeps(adapter, 0, 0.0, kLiteral).sweepsRun, 0u);
  EXPECT_EQ(t.tree.nodeClassWeights, before.nodeClassWeights);
  for (std::size_t n = 0; n < before.nodes.size(); ++n) {
    EXPECT_EQ(t.tree.nodes[n].innerDiscretizer, before.nodes[n].innerDiscretizer);
    EXPECT_EQ(t.tree.nodes[n].binToPartition, before.nodes[n].binToPartition);
  }

  ClassificationTree empty;
  empty.rootIndex = 5;  // never looked at without nodes
  tao::ClassificationTaoAdapter emptyAdapter(&empty, &t.X, &t.labels, &t.weights);
  tao::runSweeps(emptyAdapter, 1000000, 0.0);
  EXPECT_EQ(tao::runSweeps(emptyAdapter, 1000000, 0.0, kLiteral).sweepsRun, 0u);
}

TEST(RunSweeps, ASweepWithoutChangesIsTheLastAndKeepsTheStoredStatistics) {
  // A single leaf, and a root that already routes every sample to its predicting child.
  TwoLevel single;
  single.tree.nodes = {leaf()};
  single.tree.children = {{}};
  single.tree.nodeClassWeights = {{5, 5}};
  tao::ClassificationTaoAdapter leafAdapter(&single.tree, &single.X, &single.labels,
                                            &single.weights);
  tao::SweepSummary summary = tao::runSweeps(leafAdapter, 50, 0.0, kLiteral);
  EXPECT_EQ(summary.sweepsRun, 1u);
  EXPECT_EQ(summary.nodeChanges, 0u);
  EXPECT_EQ(single.tree.nodeClassWeights, (std::vector<std::vector<double>>{{5, 5}}));

  TwoLevel good;
  good.tree.nodes = {split(1, {4.5}, {0, 1, 1}), leaf(), leaf()};
  good.tree.children = {{1, 2}, {}, {}};
  good.tree.nodeClassWeights = {{0, 0}, {1, 0}, {0, 1}};
  const auto installed = good.tree.nodes[0].innerDiscretizer;
  tao::ClassificationTaoAdapter adapter(&good.tree, &good.X, &good.labels, &good.weights);
  summary = tao::runSweeps(adapter, 50, 0.0, kLiteral);
  EXPECT_EQ(summary.sweepsRun, 1u);
  EXPECT_EQ(summary.nodeChanges, 0u);
  EXPECT_EQ(good.tree.nodes[0].innerDiscretizer, installed);
  EXPECT_EQ(good.tree.nodeClassWeights, (std::vector<std::vector<double>>{{0, 0}, {1, 0}, {0, 1}}));
}

TEST(RunSweeps, MalformedTreesFailInsteadOfLooping) {
  for (const bool literal : {true, false}) {
    TwoLevel cycle;
    cycle.tree.children[2] = {5, 0};
    tao::ClassificationTaoAdapter a(&cycle.tree, &cycle.X, &cycle.labels, &cycle.weights);
    EXPECT_THROW(tao::runSweeps(a, 1000000, 0.0, literal ? kLiteral : tao::SweepOptions{}),
                 std::runtime_error);

    TwoLevel farChild;
    farChild.tree.children[1] = {3, 1u << 30};
    tao::ClassificationTaoAdapter b(&farChild.tree, &farChild.X, &farChild.labels,
                                    &farChild.weights);
    EXPECT_EQ(messageOf([&] {
                tao::runSweeps(b, 1000000, 0.0, literal ? kLiteral : tao::SweepOptions{});
              }),
              "tao::computeNodeSamples: child index out of range for nodes");

    TwoLevel farRoot;
    farRoot.tree.rootIndex = 7;
    tao::ClassificationTaoAdapter c(&farRoot.tree, &farRoot.X, &farRoot.labels, &farRoot.weights);
    EXPECT_EQ(messageOf([&] {
                tao::runSweeps(c, 1000000, 0.0, literal ? kLiteral : tao::SweepOptions{});
              }),
              "tao::computeNodeSamples: rootIndex out of range for nodes");
  }
}

// ---- Random trees: the early stop against the literal algorithm -----------------------------

struct RandomData {
  arma::Mat<float> X;
  arma::Row<arma::uword> labels;
  arma::Row<float> targets;
  arma::Row<float> weights;
};

RandomData randomData(std::mt19937& rng, std::uint64_t numClasses, bool withNaN, bool unitWeights) {
  std::uniform_int_distribution<int> half(0, 20);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const arma::uword n = 20 + rng() % 40;
  RandomData d;
  d.X.set_size(3, n);
  d.labels.set_size(n);
  d.targets.set_size(n);
  d.weights.set_size(n);
  // Zero weights let a sample change its path without changing any class total.
  const float weightChoices[] = {0.0f, 0.5f, 1.0f, 2.0f, 3.0f};
  for (arma::uword s = 0; s < n; ++s) {
    for (arma::uword f = 0; f < 3; ++f) {
      // Multiples of 0.5: ties between samples, and split midpoints exact in single precision.
      d.X(f, s) = withNaN && unit(rng) < 0.03 ? kNan : 0.5f * static_cast<float>(half(rng));
    }
    const double signal =
        (std::isnan(d.X(0, s)) ? 5.0 : d.X(0, s)) + 0.5 * (std::isnan(d.X(1, s)) ? 0.0 : d.X(1, s));
    d.labels(s) = unit(rng) < 0.2 ? rng() % numClasses
                                  : static_cast<arma::uword>(signal) * numClasses / 16 % numClasses;
    d.targets(s) = static_cast<float>(signal + 2.0 * unit(rng));
    d.weights(s) = unitWeights ? 1.0f : weightChoices[rng() % 5];
  }
  return d;
}

// Grows a random tree of up to `depth` levels below node `self` with 2 or up to `maxChildren`
// children per internal node and threshold routings that reach every child.
void growRandom(qft::bindings::QuenfordTreePy& tree, std::mt19937& rng, std::uint64_t self,
                int depth, std::uint64_t maxChildren) {
  if (depth == 0 || (self != tree.rootIndex && rng() % 4 == 0)) return;
  const std::uint64_t k = 2 + rng() % (maxChildren - 1);
  std::vector<double> bounds;
  for (std::uint64_t b = 0; b + 1 < k; ++b) bounds.push_back(0.25 + 0.5 * (rng() % 20));
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  std::vector<std::uint64_t> perm(k);
  for (std::uint64_t j = 0; j < k; ++j) perm[j] = j;
  std::shuffle(perm.begin(), perm.end(), rng);
  std::vector<std::uint64_t> binToPartition;
  for (std::size_t b = 0; b <= bounds.size(); ++b) binToPartition.push_back(perm[b % k]);
  binToPartition.push_back(rng() % k);  // the extra bin
  tree.nodes[self] = split(rng() % 3, bounds, binToPartition);
  for (std::uint64_t j = 0; j < k; ++j) {
    const std::uint64_t child = tree.nodes.size();
    tree.nodes.push_back(leaf());
    tree.children.push_back({});
    tree.children[self].push_back(child);
    growRandom(tree, rng, child, depth - 1, maxChildren);
  }
}

template <typename Tree>
Tree randomTree(std::mt19937& rng, std::uint64_t maxChildren) {
  Tree tree;
  tree.nodes = {leaf()};
  tree.children = {{}};
  tree.rootIndex = 0;
  growRandom(tree, rng, 0, 1 + rng() % 3, maxChildren);
  tree.fitted = true;
  tree.fitSettings.maxLeafNodes = maxChildren;
  tree.fitSettings.minLeafSize = 1 + rng() % 2;
  tree.fitSettings.minGainSplit = rng() % 2 ? 0.0 : 1e-7;
  return tree;
}

ClassificationTree randomClassificationTree(std::mt19937& rng, std::uint64_t maxChildren,
                                            std::uint64_t numClasses) {
  ClassificationTree tree = randomTree<ClassificationTree>(rng, maxChildren);
  tree.criterion = rng() % 2 ? SplitCriterion::Gini : SplitCriterion::Entropy;
  tree.numClasses = numClasses;
  for (std::size_t n = 0; n < tree.nodes.size(); ++n) {
    std::vector<double> w(numClasses);
    for (double& x : w) x = static_cast<double>(rng() % 4);
    tree.nodeClassWeights.push_back(w);
  }
  return tree;
}

RegressionTree randomRegressionTree(std::mt19937& rng, std::uint64_t maxChildren) {
  RegressionTree tree = randomTree<RegressionTree>(rng, maxChildren);
  tree.criterion = rng() % 2 ? SplitCriterion::SquaredError : SplitCriterion::AbsoluteError;
  for (std::size_t n = 0; n < tree.nodes.size(); ++n) {
    tree.nodeValues.push_back(static_cast<double>(rng() % 16));
    tree.nodeStatistics.push_back({1.0f, 2.0f});
    tree.nodeSampleCounts.push_back(rng() % 5);
  }
  return tree;
}

struct Outcome {
  tao::SweepSummary summary;
  std::string error;
};

template <typename Adapter, typename Tree, typename Y>
Outcome refine(Tree& tree, const RandomData& d, const Y& y, std::uint64_t n_runs, double lambda_,
               const tao::SweepOptions& options) {
  Adapter adapter(&tree, &d.X, &y, &d.weights);
  Outcome out;
  try {
    out.summary = tao::runSweeps(adapter, n_runs, lambda_, options);
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  return out;
}

void expectSameStatistics(const ClassificationTree& a, const ClassificationTree& b) {
  ASSERT_EQ(a.nodeClassWeights.size(), b.nodeClassWeights.size());
  for (std::size_t n = 0; n < a.nodeClassWeights.size(); ++n) {
    EXPECT_TRUE(sameBits(a.nodeClassWeights[n], b.nodeClassWeights[n])) << "node " << n;
  }
}

void expectSameStatistics(const RegressionTree& a, const RegressionTree& b) {
  EXPECT_TRUE(sameBits(a.nodeValues, b.nodeValues));
  EXPECT_EQ(a.nodeSampleCounts, b.nodeSampleCounts);
  ASSERT_EQ(a.nodeStatistics.size(), b.nodeStatistics.size());
  for (std::size_t n = 0; n < a.nodeStatistics.size(); ++n) {
    EXPECT_TRUE(sameBits(a.nodeStatistics[n], b.nodeStatistics[n])) << "node " << n;
  }
}

// Runs the default path, the incremental updates alone and the literal algorithm from the
// same tree; all must end in the same tree (and the same error, if any). Returns whether the
// default path stopped early.
template <typename Adapter, typename Tree, typename Y>
bool expectShortcutsMatchLiteral(const Tree& start, const RandomData& d, const Y& y,
                                 std::uint64_t n_runs, double lambda_) {
  Tree fast = start;
  Tree incremental = start;
  Tree literal = start;
  const Outcome f = refine<Adapter>(fast, d, y, n_runs, lambda_, tao::SweepOptions{});
  const Outcome i =
      refine<Adapter>(incremental, d, y, n_runs, lambda_, tao::SweepOptions{false, true});
  const Outcome l = refine<Adapter>(literal, d, y, n_runs, lambda_, kLiteral);
  EXPECT_EQ(f.error, l.error);
  EXPECT_EQ(i.error, l.error);
  EXPECT_EQ(i.summary.sweepsRun, l.summary.sweepsRun);
  EXPECT_EQ(i.summary.nodeChanges, l.summary.nodeChanges);
  EXPECT_LE(f.summary.sweepsRun, l.summary.sweepsRun);
  if (!f.summary.stoppedOnRepeatingSweep) EXPECT_EQ(f.summary.sweepsRun, l.summary.sweepsRun);
  expectSameNodes(incremental.nodes, literal.nodes, d.X);
  expectSameStatistics(incremental, literal);
  expectSameNodes(fast.nodes, literal.nodes, d.X);
  expectSameStatistics(fast, literal);
  return f.summary.stoppedOnRepeatingSweep && f.summary.sweepsRun < l.summary.sweepsRun;
}

TEST(RunSweepsShortcuts, EndInTheLiteralAlgorithmsTreeOnRandomTrees) {
  std::mt19937 rng(20261215);
  int stoppedEarly = 0;
  int cases = 0;
  for (int trial = 0; trial < 100; ++trial) {
    const std::uint64_t maxChildren = 2 + trial % 2;
    const double lambda_ = std::vector<double>{0.0, 0.01, 0.2, 10.0}[trial % 4];
    const bool withNaN = trial % 3 == 0;
    for (const std::uint64_t n_runs : {1u, 2u, 4u, 25u, 61u}) {
      SCOPED_TRACE("trial " + std::to_string(trial) + ", n_runs " + std::to_string(n_runs));
      std::mt19937 treeRng(rng());
      const std::uint64_t numClasses = 2 + treeRng() % 2;
      const RandomData d = randomData(treeRng, numClasses, withNaN, trial % 5 == 0);
      const ClassificationTree c = randomClassificationTree(treeRng, maxChildren, numClasses);
      stoppedEarly += expectShortcutsMatchLiteral<tao::ClassificationTaoAdapter>(c, d, d.labels,
                                                                                 n_runs, lambda_);
      const RegressionTree r = randomRegressionTree(treeRng, maxChildren);
      stoppedEarly +=
          expectShortcutsMatchLiteral<tao::RegressionTaoAdapter>(r, d, d.targets, n_runs, lambda_);
      cases += 2;
    }
  }
  // The comparison above only means something if the shortcut was actually taken.
  EXPECT_GT(stoppedEarly, cases / 10);
}

TEST(RunSweepsEarlyStop, AMillionSweepsOnConstantNodesStopOnceTheTreeRepeats) {
  for (const double lambda_ : {0.0, 1e3}) {
    SCOPED_TRACE("lambda " + std::to_string(lambda_));
    TwoLevel t;
    // Class 1 is the majority: the child a constant routing feeds predicts it, while a child
    // fed nothing predicts class 0, so every node on the samples' path keeps samples to
    // decide about in every sweep.
    t.labels = {0, 1, 1, 1, 0, 1, 1, 0};
    if (lambda_ == 0.0) {
      // Every sample looks alike: no routing beats the constant one, which ties with itself.
      t.X.fill(3.0f);
    }
    TwoLevel literal = t;
    tao::ClassificationTaoAdapter adapter(&t.tree, &t.X, &t.labels, &t.weights);
    const auto started = std::chrono::steady_clock::now();
    const tao::SweepSummary summary =
        tao::runSweeps(adapter, 1000000, lambda_, tao::SweepOptions{});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(summary.stoppedOnRepeatingSweep);
    EXPECT_LE(summary.sweepsRun, 3u);

    // Constant nodes are rewritten and reported changed in every sweep: the literal algorithm
    // spends its whole budget and ends in the same tree.
    tao::ClassificationTaoAdapter literalAdapter(&literal.tree, &literal.X, &literal.labels,
                                                 &literal.weights);
    const tao::SweepSummary full = tao::runSweeps(literalAdapter, 40, lambda_, kLiteral);
    EXPECT_EQ(full.sweepsRun, 40u);
    EXPECT_GE(full.nodeChanges, 40u);
    expectSameNodes(t.tree.nodes, literal.tree.nodes, t.X);
    expectSameStatistics(t.tree, literal.tree);
    EXPECT_EQ(t.tree.nodes[0].binToPartition.size(), 2u) << "the root routes constantly";
  }
}

// Root 0 over leaves 1 and 2; samples labelled by their one feature.
struct Stump {
  arma::Mat<float> X = matrix({{1, 2, 3, 4, 5, 6, 7, 8}});
  arma::Row<arma::uword> labels;
  arma::Row<float> weights = ones(8);
  ClassificationTree tree;

  Stump(arma::Row<arma::uword> y, std::vector<std::uint64_t> rootBins,
        std::vector<std::vector<double>> classWeights)
      : labels(std::move(y)) {
    tree.nodes = {split(0, {4.5}, std::move(rootBins)), leaf(), leaf()};
    tree.children = {{1, 2}, {}, {}};
    tree.numClasses = classWeights[0].size();
    tree.nodeClassWeights = std::move(classWeights);
  }

  tao::SweepSummary run(std::uint64_t n_runs, const tao::SweepOptions& options) {
    tao::ClassificationTaoAdapter adapter(&tree, &X, &labels, &weights);
    return tao::runSweeps(adapter, n_runs, 0.0, options);
  }
};

TEST(RunSweepsEarlyStop, NeedsBothTheRoutingAndTheStatisticsUnchanged) {
  {
    // The stored statistics already are what the refresh after the root's re-fit gives, so the
    // first sweep moves samples without changing a statistic: not a repeat.
    Stump stump({0, 0, 0, 0, 1, 1, 1, 1}, {1, 0, 1}, {{4, 4}, {4, 0}, {0, 4}});
    const tao::SweepSummary summary = stump.run(1000, tao::SweepOptions{});
    EXPECT_FALSE(summary.stoppedOnRepeatingSweep);
    EXPECT_EQ(summary.sweepsRun, 2u);  // the second sweep changes nothing
    EXPECT_EQ(routingOf(stump.tree.nodes[0], stump.X),
              (std::vector<std::string>{"0", "0", "0", "0", "1", "1", "1", "1"}));
  }
  {
    // The stored statistics make both leaves predict classes that only child 0 serves: the
    // first sweep re-installs the constant routing to child 0 (the same routing), and only
    // the refreshed statistics, in which child 1 predicts class 0, make the split worth it.
    const arma::Row<arma::uword> labels = {0, 0, 1, 1, 1, 1, 1, 1};
    const std::vector<std::vector<double>> stored = {{0, 0, 0}, {0, 5, 0}, {0, 0, 5}};
    Stump fast(labels, {0, 0, 0}, stored);
    Stump literal(labels, {0, 0, 0}, stored);
    const tao::SweepSummary f = fast.run(1000, tao::SweepOptions{});
    const tao::SweepSummary l = literal.run(1000, kLiteral);
    EXPECT_EQ(f.sweepsRun, l.sweepsRun);
    EXPECT_GE(l.sweepsRun, 3u);
    expectSameNodes(fast.tree.nodes, literal.tree.nodes, fast.X);
    EXPECT_EQ(routingOf(fast.tree.nodes[0], fast.X),
              (std::vector<std::string>{"1", "1", "0", "0", "0", "0", "0", "0"}));
  }
}

// ---- The training loss never goes up with lambda_ 0 on binary trees ---------------------------

double classificationLoss(tao::TaoAdapter& adapter, const ClassificationTree& tree,
                          const RandomData& d) {
  double loss = 0.0;
  for (arma::uword s = 0; s < d.X.n_cols; ++s) {
    const std::vector<double>& w =
        tree.nodeClassWeights[tao::walkToLeaf(adapter, tree.rootIndex, s)];
    const auto predicted = std::max_element(w.begin(), w.end()) - w.begin();
    if (static_cast<arma::uword>(predicted) != d.labels(s)) loss += d.weights(s);
  }
  return loss;
}

double regressionLoss(tao::TaoAdapter& adapter, const RegressionTree& tree, const RandomData& d) {
  double loss = 0.0;
  for (arma::uword s = 0; s < d.X.n_cols; ++s) {
    const double err = tree.nodeValues[tao::walkToLeaf(adapter, tree.rootIndex, s)] - d.targets(s);
    loss += d.weights(s) *
            (tree.criterion == SplitCriterion::SquaredError ? err * err : std::fabs(err));
  }
  return loss;
}

TEST(RunSweepsProperty, TheWeightedTrainingLossNeverGoesUpSweepBySweep) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 30; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const RandomData d = randomData(rng, 2, false, trial % 2 == 0);
    ClassificationTree c = randomClassificationTree(rng, 2, 2);
    RegressionTree r = randomRegressionTree(rng, 2);
    tao::ClassificationTaoAdapter ca(&c, &d.X, &d.labels, &d.weights);
    tao::RegressionTaoAdapter ra(&r, &d.X, &d.targets, &d.weights);
    // The first sweep's refresh replaces the random statistics; compare from there on.
    tao::runSweeps(ca, 1, 0.0, kLiteral);
    tao::runSweeps(ra, 1, 0.0, kLiteral);
    double cLoss = classificationLoss(ca, c, d);
    double rLoss = regressionLoss(ra, r, d);
    for (int sweep = 0; sweep < 6; ++sweep) {
      tao::runSweeps(ca, 1, 0.0, kLiteral);
      tao::runSweeps(ra, 1, 0.0, kLiteral);
      const double cNext = classificationLoss(ca, c, d);
      const double rNext = regressionLoss(ra, r, d);
      EXPECT_LE(cNext, cLoss + 1e-9) << "sweep " << sweep;
      EXPECT_LE(rNext, rLoss * (1 + 1e-9) + 1e-9) << "sweep " << sweep;
      cLoss = cNext;
      rLoss = rNext;
    }
  }
}

}  // namespace

TEST(RunSweepsShortcuts, EndInTheLiteralAlgorithmsTreeWhenSweepsCycle) {
  // Outlying targets and heavy penalties: constant nodes that turn from child to child, so
  // the sweeps cycle instead of settling.
  std::mt19937 rng(7);
  int cycled = 0;
  for (int trial = 0; trial < 120; ++trial) {
    std::mt19937 treeRng(rng());
    RandomData d = randomData(treeRng, 2, trial % 2 == 0, true);
    for (arma::uword s = 0; s < d.targets.n_elem; ++s) {
      if (treeRng() % 6 == 0) d.targets(s) = (treeRng() % 2 ? -1.0f : 1.0f) * 3.4e38f;
    }
    const double lambda_ = std::vector<double>{1e308, 1.0, 0.05}[trial % 3];
    const RegressionTree r = randomRegressionTree(treeRng, 2 + trial % 2);
    for (const std::uint64_t n_runs : {61u, 200u}) {
      SCOPED_TRACE("trial " + std::to_string(trial) + ", n_runs " + std::to_string(n_runs));
      RegressionTree probe = r;
      const Outcome o = refine<tao::RegressionTaoAdapter>(probe, d, d.targets, n_runs, lambda_,
                                                          tao::SweepOptions{});
      cycled += o.summary.period > 1;
      expectShortcutsMatchLiteral<tao::RegressionTaoAdapter>(r, d, d.targets, n_runs, lambda_);
    }
  }
  // The comparison only means something if cycles of more than one sweep were found.
  EXPECT_GT(cycled, 20);
}
