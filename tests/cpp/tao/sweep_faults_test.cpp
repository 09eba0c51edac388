// Faults in the middle of a refinement: a routing discretizer whose Train or
// binForFeatureValues fails at its k-th call, a statistics refresh that fails, and a memory
// limit the refinement outgrows. Whatever fails, the error reaches the caller and the tree
// left behind is whole (every node reachable once, every binToPartition entry in range, every
// internal node with a trained routing, every sample routed to a leaf) and exactly the tree the
// same refinement had built at the moment of the failure: changes made before it are kept,
// nothing is rolled back and nothing half-written remains. A failure in the recomputation or
// the refresh after a change leaves that change installed and the statistics from before it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/common/statistics_budget.hpp"
#include "core/univariate/gini_splitter.hpp"
#include "core/univariate/univariate_classification_discretizer.hpp"
#include "tao/classification_tao_adapter.hpp"
#include "tao/regression_tao_adapter.hpp"
#include "tao/routing.hpp"
#include "tao/run_sweeps.hpp"
#include "tests/cpp/tao/tree_fixtures.hpp"

namespace {

using namespace taotest;
using ClassificationTree = qft::bindings::ClassificationQuenfordTreePy;
using RegressionTree = qft::bindings::RegressionQuenfordTreePy;

// Counts the calls of one kind; the failAt-th throws. onCall sees every call before that.
struct Fault {
  std::uint64_t calls = 0;
  std::uint64_t failAt = 0;  // 0: never
  std::function<void()> onCall;

  void tick(const char* what) {
    ++calls;
    if (onCall) onCall();
    if (calls == failAt) throw std::runtime_error(std::string("injected fault: ") + what);
  }
};

// The fixture routing, failing on demand.
class FaultyRouting : public ThresholdRouting {
 public:
  FaultyRouting(std::vector<double> upperBounds, Fault* fault)
      : ThresholdRouting(std::move(upperBounds)), fault_(fault) {}
  std::uint64_t binForFeatureValues(const std::vector<float>& values) const override {
    fault_->tick("binForFeatureValues");
    return ThresholdRouting::binForFeatureValues(values);
  }

 private:
  Fault* fault_;
};

// The refinement's own routing discretizer, failing on demand in Train.
class FaultyGini : public UnivariateClassificationDiscretizer<GiniSplitter> {
 public:
  explicit FaultyGini(Fault* fault) : fault_(fault) {}
  void Train(const arma::Mat<float>& X, const arma::Col<arma::uword>& features,
             const arma::Row<arma::uword>& y, std::uint64_t numClasses, std::uint64_t minLeafSize,
             double minGainSplit, std::uint64_t maxDepth, std::uint64_t maxLeafNodes,
             const arma::Row<float>& weights) override {
    fault_->tick("Train");
    UnivariateClassificationDiscretizer<GiniSplitter>::Train(
        X, features, y, numClasses, minLeafSize, minGainSplit, maxDepth, maxLeafNodes, weights);
  }

 private:
  Fault* fault_;
};

struct Faults {
  Fault train;
  Fault route;
  Fault refresh;
  Fault problem;  // never fails: marks the start of every node problem
};

// An adapter of either kind whose routings fail in Train and whose refreshes fail on demand.
template <typename Base>
class FaultyAdapter : public Base {
 public:
  template <typename... Args>
  FaultyAdapter(Faults* faults, Args&&... args)
      : Base(std::forward<Args>(args)...), faults_(faults) {}

  std::unique_ptr<ClassificationDiscretizer> newRoutingDiscretizer() override {
    return std::make_unique<FaultyGini>(&faults_->train);
  }
  void refreshStatistics(const tao::NodeSampleLists& lists) override {
    faults_->refresh.tick("refreshStatistics");
    Base::refreshStatistics(lists);
  }
  void refreshNodeStatistics(const tao::NodeSampleLists& lists,
                             const std::vector<std::uint64_t>& nodes) override {
    faults_->refresh.tick("refreshNodeStatistics");
    Base::refreshNodeStatistics(lists, nodes);
  }
  tao::NodeProblem buildNodeProblem(const std::vector<std::uint64_t>& samples,
                                    const std::vector<std::uint64_t>& kids) override {
    faults_->problem.tick("buildNodeProblem");
    return Base::buildNodeProblem(samples, kids);
  }

 private:
  Faults* faults_;
};

// root 0 -> (A = 1, B = 2); A -> leaves 3, 4; B -> leaves 5, 6, every routing a FaultyRouting.
// Labels and targets follow feature 1; A and B start on the wrong threshold. `wide` adds many
// constant features, so that a node's training copies outweigh its sample lists.
struct Case {
  arma::Mat<float> X = matrix({{1, 2, 3, 4, 5, 7, 6, 8}, {1, 2, 8, 7, 1, 2, 8, 7}});
  arma::Row<arma::uword> labels = {0, 0, 1, 1, 0, 0, 1, 1};
  arma::Row<float> targets = {0, 0, 5, 5, 0, 0, 5, 5};
  arma::Row<float> weights = ones(8);
  Faults faults;

  explicit Case(std::uint64_t extraFeatures = 0) {
    if (extraFeatures > 0)
      X = arma::join_cols(X, arma::Mat<float>(extraFeatures, 8, arma::fill::ones));
  }

  qft::TreeNode faultySplit(std::uint64_t feature, std::vector<double> bounds,
                            std::vector<std::uint64_t> binToPartition) {
    qft::TreeNode node = split(feature, bounds, binToPartition);
    bounds.push_back(kInf);
    node.innerDiscretizer = std::make_shared<FaultyRouting>(bounds, &faults.route);
    node.numPartitions = 2;
    return node;
  }

  template <typename Tree>
  void shape(Tree& tree) {
    tree.nodes = {faultySplit(0, {4.5}, {0, 1, 1}),
                  faultySplit(1, {1.5}, {0, 1, 0}),
                  faultySplit(1, {7.5}, {1, 0, 0}),
                  leaf(),
                  leaf(),
                  leaf(),
                  leaf()};
    tree.children = {{1, 2}, {3, 4}, {5, 6}, {}, {}, {}, {}};
    tree.fitted = true;
  }

  ClassificationTree classification() {
    ClassificationTree tree;
    shape(tree);
    tree.numClasses = 2;
    tree.nodeClassWeights = {{1, 1}, {1, 1}, {1, 1}, {2, 1}, {1, 2}, {2, 1}, {1, 2}};
    return tree;
  }

  RegressionTree regression() {
    RegressionTree tree;
    shape(tree);
    tree.criterion = SplitCriterion::SquaredError;
    tree.nodeValues = {2, 2, 2, 0, 5, 0, 5};
    tree.nodeStatistics = {{1, 1}, {1, 1}, {1, 1}, {0, 0}, {5, 25}, {0, 0}, {5, 25}};
    tree.nodeSampleCounts = {8, 4, 4, 2, 2, 2, 2};
    return tree;
  }

  FaultyAdapter<tao::ClassificationTaoAdapter> adapter(ClassificationTree& tree) {
    return FaultyAdapter<tao::ClassificationTaoAdapter>(&faults, &tree, &X, &labels, &weights);
  }
  FaultyAdapter<tao::RegressionTaoAdapter> adapter(RegressionTree& tree) {
    return FaultyAdapter<tao::RegressionTaoAdapter>(&faults, &tree, &X, &targets, &weights);
  }
};

void expectSameStatistics(const ClassificationTree& a, const ClassificationTree& b) {
  EXPECT_EQ(a.nodeClassWeights, b.nodeClassWeights);
}

void expectSameStatistics(const RegressionTree& a, const RegressionTree& b) {
  EXPECT_TRUE(sameBits(a.nodeValues, b.nodeValues));
  EXPECT_EQ(a.nodeStatistics, b.nodeStatistics);
  EXPECT_EQ(a.nodeSampleCounts, b.nodeSampleCounts);
}

std::size_t statisticsRows(const ClassificationTree& t) { return t.nodeClassWeights.size(); }
std::size_t statisticsRows(const RegressionTree& t) { return t.nodeValues.size(); }

// Every node reachable from the root once, every internal node with a trained routing on
// features of X and a bin map into its children, one statistics row per node, and every
// sample of X routed to exactly one leaf.
template <typename Tree>
void expectWhole(const Tree& tree, const arma::Mat<float>& X) {
  const std::size_t n = tree.nodes.size();
  ASSERT_LT(tree.rootIndex, n);
  ASSERT_EQ(tree.children.size(), n);
  EXPECT_EQ(statisticsRows(tree), n);
  std::vector<int> reached(n, 0);
  std::vector<std::uint64_t> queue{tree.rootIndex};
  reached[tree.rootIndex] = 1;
  for (std::size_t k = 0; k < queue.size(); ++k) {
    const std::uint64_t i = queue[k];
    const qft::TreeNode& node = tree.nodes[i];
    SCOPED_TRACE("node " + std::to_string(i));
    if (node.isLeaf) continue;
    const std::vector<std::uint64_t>& kids = tree.children[i];
    ASSERT_GE(kids.size(), 2u);
    EXPECT_EQ(node.numPartitions, kids.size());
    ASSERT_TRUE(node.innerDiscretizer != nullptr);
    EXPECT_TRUE(node.innerDiscretizer->trained);
    ASSERT_FALSE(node.routingFeatures.empty());
    for (const std::uint64_t f : node.routingFeatures) EXPECT_LT(f, X.n_rows);
    ASSERT_FALSE(node.binToPartition.empty());
    for (const std::uint64_t p : node.binToPartition) EXPECT_LT(p, kids.size());
    for (const std::uint64_t c : kids) {
      ASSERT_LT(c, n);
      ASSERT_EQ(reached[c], 0) << "child " << c << " reached twice";
      reached[c] = 1;
      queue.push_back(c);
    }
  }
  tao::NodeSampleLists lists;
  ASSERT_NO_THROW(lists = tao::computeNodeSamples(tree.nodes, tree.children, tree.rootIndex, X));
  std::uint64_t atLeaves = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (tree.nodes[i].isLeaf) atLeaves += lists[i].size();
  }
  EXPECT_EQ(atLeaves, X.n_cols);
}

template <typename Tree>
void expectSameTree(const Tree& actual, const Tree& expected, const arma::Mat<float>& X) {
  expectSameNodes(actual.nodes, expected.nodes, X);
  expectSameStatistics(actual, expected);
}

enum class Kind { Train, Route, Refresh };

struct FaultCase {
  const char* name;
  Kind kind;
  bool regression;
  bool literal;
  double lambda_;
};

Fault& faultOf(Faults& faults, Kind kind) {
  return kind == Kind::Train ? faults.train : kind == Kind::Route ? faults.route : faults.refresh;
}

class SweepFaults : public ::testing::TestWithParam<FaultCase> {};

// Runs the refinement once without a fault, keeping a copy of the tree at every call of the
// faulty kind, then once per call with that call failing: the error must come out and the tree
// must be the copy taken at that call.
template <typename Tree>
void failEveryCall(Case& c, Tree start, const FaultCase& fc) {
  const tao::SweepOptions options = fc.literal ? tao::SweepOptions::literal() : tao::SweepOptions{};
  Fault& fault = faultOf(c.faults, fc.kind);
  std::vector<Tree> atCall;
  bool recording = true;
  Tree reference = start;
  fault.onCall = [&] {
    if (recording) atCall.push_back(reference);
  };
  {
    auto adapter = c.adapter(reference);
    tao::runSweeps(adapter, 4, fc.lambda_, options);
  }
  recording = false;
  const std::uint64_t total = fault.calls;
  ASSERT_EQ(atCall.size(), total);
  ASSERT_GT(total, 0u);
  bool changedBeforeAFault = false;

  std::uint64_t swallowed = 0;
  for (std::uint64_t k = 1; k <= total; ++k) {
    SCOPED_TRACE("failing call " + std::to_string(k) + " of " + std::to_string(total));
    Tree tree = start;
    fault.calls = 0;
    fault.failAt = k;
    std::string error = "<no exception>";
    {
      auto adapter = c.adapter(tree);
      try {
        tao::runSweeps(adapter, 4, fc.lambda_, options);
      } catch (const std::runtime_error& e) {
        error = e.what();
      }
    }
    fault.failAt = 0;
    if (error == "<no exception>") {
      // Only the shortcut's comparison of a node's old and new routing may meet the failing
      // call: it treats a sample that cannot be routed as a routing of its own.
      ++swallowed;
      EXPECT_FALSE(fc.literal);
      EXPECT_EQ(fc.kind, Kind::Route);
      expectWhole(tree, c.X);
      continue;
    }
    EXPECT_EQ(error.rfind("injected fault: ", 0), 0u) << error;
    expectWhole(tree, c.X);
    expectSameTree(tree, atCall[k - 1], c.X);
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
      changedBeforeAFault |= tree.nodes[i].innerDiscretizer != start.nodes[i].innerDiscretizer;
    }
  }
  EXPECT_LT(swallowed, total);
  // The table is only worth something if some failures come after changes were made.
  EXPECT_TRUE(changedBeforeAFault);
}

TEST_P(SweepFaults, LeaveTheTreeAsTheRefinementHadBuiltItAtTheFailure) {
  const FaultCase& fc = GetParam();
  Case c;
  if (fc.regression) {
    failEveryCall(c, c.regression(), fc);
  } else {
    failEveryCall(c, c.classification(), fc);
  }
}

// lambda_ 0.2 makes the constant routing win at some nodes: its discretizer is trained last.
INSTANTIATE_TEST_SUITE_P(
    Faults, SweepFaults,
    ::testing::Values(FaultCase{"TrainClassificationLiteral", Kind::Train, false, true, 0.0},
                      FaultCase{"TrainClassification", Kind::Train, false, false, 0.0},
                      FaultCase{"TrainConstantClassification", Kind::Train, false, false, 0.2},
                      FaultCase{"TrainRegression", Kind::Train, true, false, 0.0},
                      FaultCase{"TrainConstantRegressionLiteral", Kind::Train, true, true, 0.2},
                      FaultCase{"RouteClassificationLiteral", Kind::Route, false, true, 0.0},
                      FaultCase{"RouteClassification", Kind::Route, false, false, 0.0},
                      FaultCase{"RouteRegressionLiteral", Kind::Route, true, true, 0.2},
                      FaultCase{"RouteRegression", Kind::Route, true, false, 0.0},
                      FaultCase{"RefreshClassificationLiteral", Kind::Refresh, false, true, 0.0},
                      FaultCase{"RefreshClassification", Kind::Refresh, false, false, 0.0},
                      FaultCase{"RefreshRegression", Kind::Refresh, true, false, 0.2}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A failure in the constant routing's training leaves the node as it was, not with the
// constant's routing feature beside its previous discretizer (which would route on the wrong
// feature).
TEST(SweepFaultsConstantRouting, AFailedTrainingLeavesTheNodeAsItWas) {
  Case c;
  ClassificationTree tree = c.classification();
  const ClassificationTree start = tree;
  // With a large penalty every node takes the constant routing: B's first three trainings are
  // its two candidates and the constant.
  c.faults.train.failAt = 3;
  auto adapter = c.adapter(tree);
  EXPECT_EQ(messageOf([&] { tao::runSweeps(adapter, 1, 1e6); }), "injected fault: Train");
  expectSameTree(tree, start, c.X);
  EXPECT_EQ(tree.nodes[2].routingFeatures, (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(tree.nodes[2].innerDiscretizer, start.nodes[2].innerDiscretizer);
}

// A label the tree does not know makes the first refresh after a change fail on its index: the
// change stays, the statistics are those from before it, and the tree still routes everything.
TEST(SweepFaultsRefreshIndex, AnUnknownLabelFailsTheFirstRefreshAfterTheFirstChange) {
  for (const bool literal : {true, false}) {
    SCOPED_TRACE(literal ? "literal" : "shortcuts");
    Case c;
    c.labels(7) = 2;
    ClassificationTree tree = c.classification();
    const ClassificationTree start = tree;
    auto adapter = c.adapter(tree);
    EXPECT_THROW(tao::runSweeps(adapter, 3, 0.0,
                                literal ? tao::SweepOptions::literal() : tao::SweepOptions{}),
                 std::logic_error);
    EXPECT_EQ(c.faults.refresh.calls, 1u);
    // B (node 2) is optimised first and changed; nothing else was reached.
    EXPECT_NE(tree.nodes[2].innerDiscretizer, start.nodes[2].innerDiscretizer);
    EXPECT_EQ(tree.nodes[1].innerDiscretizer, start.nodes[1].innerDiscretizer);
    EXPECT_EQ(tree.nodes[0].innerDiscretizer, start.nodes[0].innerDiscretizer);
    EXPECT_EQ(tree.nodeClassWeights, start.nodeClassWeights);
    expectWhole(tree, c.X);
  }
}

// ---- Memory -----------------------------------------------------------------------------------

class ScopedLimit {
 public:
  explicit ScopedLimit(std::uint64_t bytes) { setStatisticsMemoryLimit(bytes); }
  ~ScopedLimit() { setStatisticsMemoryLimit(0); }
};

TEST(RefinementMemory, CountsWhatItHoldsAndSaturates) {
  tao::RefinementMemory memory(1000);
  memory.require(1000, "x");
  memory.setHeld(600);
  memory.require(400, "x");
  EXPECT_EQ(messageOf([&] { memory.require(401, "the things"); }),
            "not enough memory to refine: the things need 401 bytes next to the 600 bytes the "
            "refinement holds, but only 1000 bytes are available");
  EXPECT_THROW(memory.require(UINT64_MAX, "x"), StatisticsMemoryError);
  EXPECT_EQ(tao::mulBytes(UINT64_MAX / 2, 3), UINT64_MAX);
  EXPECT_EQ(tao::addBytes(UINT64_MAX - 1, 2), UINT64_MAX);
  EXPECT_EQ(tao::mulBytes(0, UINT64_MAX), 0u);
  // Without a set limit, small requests never look at the system's memory.
  tao::RefinementMemory unset;
  unset.require(1 << 20, "x");
}

// A limit is swept from too small for the sample lists to large enough for everything. Where
// the refinement runs out, it fails with StatisticsMemoryError before the allocation, and the
// tree is whole and exactly as the unlimited refinement had it when the failing node problem
// (or sample list) was started.
template <typename Tree>
void sweepLimits() {
  Case c(2000);
  auto make = [&] {
    if constexpr (std::is_same_v<Tree, RegressionTree>) {
      return c.regression();
    } else {
      return c.classification();
    }
  };
  const Tree start = make();
  std::vector<Tree> atProblem;
  Tree reference = start;
  c.faults.problem.onCall = [&] { atProblem.push_back(reference); };
  {
    auto adapter = c.adapter(reference);
    tao::runSweeps(adapter, 4, 0.0);
  }
  c.faults.problem.onCall = nullptr;

  bool listsFailed = false;
  bool copiesFailedAfterAChange = false;
  bool succeeded = false;
  for (std::uint64_t limit = 64; limit < (std::uint64_t(1) << 28) && !succeeded;
       limit = limit * 5 / 4) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    ScopedLimit scoped(limit);
    Tree tree = start;
    c.faults.problem.calls = 0;
    auto adapter = c.adapter(tree);
    try {
      tao::runSweeps(adapter, 4, 0.0);
      succeeded = true;
      expectSameTree(tree, reference, c.X);
      continue;
    } catch (const StatisticsMemoryError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind("not enough memory to refine: ", 0), 0u) << message;
      expectWhole(tree, c.X);
      if (message.find("the node sample lists") != std::string::npos) {
        listsFailed = true;
        continue;
      }
      EXPECT_NE(message.find("the training copies of one node"), std::string::npos) << message;
      const std::uint64_t started = c.faults.problem.calls;
      ASSERT_GE(started, 1u);
      ASSERT_LE(started, atProblem.size());
      expectSameTree(tree, atProblem[started - 1], c.X);
      for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
        copiesFailedAfterAChange |=
            tree.nodes[i].innerDiscretizer != start.nodes[i].innerDiscretizer;
      }
    }
  }
  EXPECT_TRUE(listsFailed);
  EXPECT_TRUE(copiesFailedAfterAChange);
  EXPECT_TRUE(succeeded);
}

TEST(RefinementMemory, ALimitTooSmallFailsBeforeAllocatingAndKeepsEarlierChanges) {
  sweepLimits<ClassificationTree>();
  sweepLimits<RegressionTree>();
}

}  // namespace
