/*
 * These tests pin how a sample travels through a tree: its feature values are gathered, the
 * discretizer turns them into a bin, the bin maps to a partition, and the partition picks the
 * child. The same steps are checked one at a time, then for all samples together in
 * computeNodeSamples, for one changed subtree in recomputeSubtreeSamples, and for a single sample
 * in walkToLeaf. Most tests start from one small tree and edit a copy of it. Broken nodes and
 * malformed trees must raise an exact message instead of reading outside the arrays.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/univariate/gini_splitter.hpp"
#include "core/univariate/univariate_classification_discretizer.hpp"
#include "tao/classification_tao_adapter.hpp"
#include "tao/routing.hpp"
#include "tests/cpp/tao/tree_fixtures.hpp"

namespace {

using namespace taotest;

// Two features, five samples; feature 1 is what the trees route on.
arma::Mat<float> fiveSamples() { return matrix({{9, 9, 9, 9, 9}, {1, 2, kNan, 3, 4}}); }

// root 0 splits feature 1 at 2.5: samples 0, 1 -> node 1, samples 3, 4 -> node 2, NaN (sample
// 2) -> extra bin -> node 2; node 1 splits at 1.5 into leaves 3 and 4; node 5 is unreachable.
qft::bindings::ClassificationQuenfordTreePy smallTree() {
  qft::bindings::ClassificationQuenfordTreePy tree;
  // Each map lists the bin up to the threshold, the bin above it, and last the extra bin for NaN.
  // The two internal nodes send NaN to different partitions, 1 at the root and 0 at node 1, so a
  // mix-up between them is noticed.
  tree.nodes = {
      split(1, {2.5}, {0, 1, 1}), split(1, {1.5}, {0, 1, 0}), leaf(), leaf(), leaf(), leaf()};
  // A partition is a position in the node's child list, not a node index: partition 1 of node 1 is
  // node 4.
  tree.children = {{1, 2}, {3, 4}, {}, {}, {}, {}};
  tree.rootIndex = 0;
  tree.numClasses = 2;
  tree.nodeClassWeights.assign(6, {0.0, 0.0});
  return tree;
}

TEST(GatherRoutingFeatureValues, ReadsTheNodeFeaturesInOrderAndChecksTheirRange) {
  const arma::Mat<float> X = matrix({{1, 2}, {3, 4}, {5, 6}});
  qft::TreeNode node = split(2, {0.0}, {0, 1});
  // Rows are features and columns are samples, so sample 1 is {2, 4, 6}. Features {2, 0, 2} give
  // {6, 2, 6}: the order is kept and a repeated feature is read again.
  node.routingFeatures = {2, 0, 2};
  EXPECT_EQ(gatherRoutingFeatureValues(node, X, 1), (std::vector<float>{6, 2, 6}));

  struct Case {
    std::vector<std::uint64_t> features;
    std::uint64_t sample;
    std::string message;
    // Chooses the expected exception type. std::invalid_argument is a logic_error and not a
    // runtime_error, so neither check below could accept the other's exception.
    bool invalidArgument;
  };
  // Sample 2 and feature 3 are the first indices beyond the 3 by 2 matrix, so an off-by-one in
  // either range check fails here. In the last row feature 0 is valid, which shows that later
  // features are checked as well.
  const std::vector<Case> cases = {
      {{}, 0, "routingFeatures is empty", false},
      {{}, 7, "routingFeatures is empty", false},  // checked before the sample
      {{0}, 2, "gatherRoutingFeatureValues: sample column out of range for X", true},
      {{0, 3}, 0, "gatherRoutingFeatureValues: routing feature index out of range for X", true},
  };
  for (const Case& c : cases) {
    node.routingFeatures = c.features;
    EXPECT_EQ(messageOf([&] { gatherRoutingFeatureValues(node, X, c.sample); }), c.message);
    if (c.invalidArgument) {
      EXPECT_THROW(gatherRoutingFeatureValues(node, X, c.sample), std::invalid_argument);
    } else {
      EXPECT_THROW(gatherRoutingFeatureValues(node, X, c.sample), std::runtime_error);
    }
  }
}

TEST(RoutePartition, MapsTheBinThroughBinToPartitionAndReportsBrokenNodes) {
  // Two thresholds make three ordinary bins plus the extra one: up to 1, above 1 up to 2, above 2,
  // and NaN. They map to partitions 1, 0, 1 and 0.
  const qft::TreeNode good = split(0, {1.0, 2.0}, {1, 0, 1, 0});
  EXPECT_EQ(routePartition(good, {1.0f}), 1u);  // equal to a threshold: lower side
  EXPECT_EQ(routePartition(good, {1.5f}), 0u);
  EXPECT_EQ(routePartition(good, {5.0f}), 1u);
  EXPECT_EQ(routePartition(good, {kNan}), 0u);  // extra bin

  // Each copy breaks one member. Resetting the pointer drops only the copy's reference, so the
  // discretizer shared with the other nodes stays alive.
  qft::TreeNode noDiscretizer = good;
  noDiscretizer.innerDiscretizer.reset();
  qft::TreeNode noMap = good;
  noMap.binToPartition.clear();
  qft::TreeNode shortMap = good;
  shortMap.binToPartition = {1, 0, 1};  // the extra bin has no entry
  qft::TreeNode untrained = good;
  untrained.innerDiscretizer =
      std::make_shared<UnivariateClassificationDiscretizer<GiniSplitter>>();

  EXPECT_EQ(messageOf([&] { routePartition(noDiscretizer, {1.0f}); }),
            "innerDiscretizer is not set");
  // Checked before the discretizer is asked.
  noDiscretizer.binToPartition.clear();
  // With both members missing, the discretizer is the one reported, which fixes the order of the
  // two checks.
  EXPECT_EQ(messageOf([&] { routePartition(noDiscretizer, {1.0f}); }),
            "innerDiscretizer is not set");
  EXPECT_EQ(messageOf([&] { routePartition(noMap, {1.0f}); }), "binToPartition is empty");
  // A short map fails only for a bin it lacks: 5 falls in bin 2, which has an entry, while NaN
  // falls in bin 3 of a map of three.
  EXPECT_EQ(routePartition(shortMap, {5.0f}), 1u);
  EXPECT_EQ(messageOf([&] { routePartition(shortMap, {kNan}); }), "bin out of range");
  EXPECT_THROW(routePartition(shortMap, {kNan}), std::runtime_error);
  EXPECT_EQ(messageOf([&] { routePartition(untrained, {1.0f}); }),
            "Cannot use discretizer outputs without first training it");
}

TEST(ComputeNodeSamples, ListsTheSamplesReachingEachNodeInIncreasingOrder) {
  const auto tree = smallTree();
  const arma::Mat<float> X = fiveSamples();
  const tao::NodeSampleLists lists = tao::computeNodeSamples(tree.nodes, tree.children, 0, X);
  // Values 1 and 2 go to node 1 and part at 1.5 into leaves 3 and 4. NaN, 3 and 4 stop at leaf 2.
  // Node 5 still has a list, an empty one, so the result can be indexed by any node.
  const tao::NodeSampleLists expected = {{0, 1, 2, 3, 4}, {0, 1}, {2, 3, 4}, {0}, {1}, {}};
  EXPECT_EQ(lists, expected);

  // A leaf root holds every sample, whatever its routing members say.
  auto leafRoot = tree;
  leafRoot.rootIndex = 3;
  // Feature 7 does not exist in X and partition 9 has no child, so reading either one would fail.
  // The isLeaf flag has to be tested first.
  leafRoot.nodes[3] = split(7, {}, {9});
  leafRoot.nodes[3].isLeaf = true;
  EXPECT_EQ(tao::computeNodeSamples(leafRoot.nodes, leafRoot.children, 3, X),
            (tao::NodeSampleLists{{}, {}, {}, {0, 1, 2, 3, 4}, {}, {}}));
}

TEST(ComputeNodeSamples, ReportsAPartitionBeyondTheChildrenOnlyWhenASampleFallsThere) {
  auto tree = smallTree();
  tree.nodes[1].binToPartition = {0, 1, 2};  // the extra bin of node 1 leads nowhere
  const arma::Mat<float> X = fiveSamples();
  // The NaN sample is routed to node 2 by the root and never reaches node 1's extra bin.
  EXPECT_EQ(tao::computeNodeSamples(tree.nodes, tree.children, 0, X),
            (tao::NodeSampleLists{{0, 1, 2, 3, 4}, {0, 1}, {2, 3, 4}, {0}, {1}, {}}));
  // NaN now goes to node 1, whose extra bin maps to partition 2 while it has only two children.
  tree.nodes[0].binToPartition = {0, 1, 0};  // now it does
  EXPECT_EQ(messageOf([&] { tao::computeNodeSamples(tree.nodes, tree.children, 0, X); }),
            "tao::computeNodeSamples: routed partition out of range");
}

TEST(RecomputeSubtreeSamples, GivesTheWholeRecomputationsListsAfterOneNodeChanged) {
  auto tree = smallTree();
  const arma::Mat<float> X = fiveSamples();
  // This full result is the starting state that the calls below update in place. They are given no
  // root, so the changed node's own list must already be right.
  tao::NodeSampleLists lists = tao::computeNodeSamples(tree.nodes, tree.children, 0, X);
  // Node 1 now sends sample 0 to leaf 4 and sample 1 to leaf 3.
  tree.nodes[1] = split(1, {1.5}, {1, 0, 0});
  // The return value names the start node and the nodes below it. Nodes 0, 2 and 5 are not among
  // them.
  EXPECT_EQ(tao::recomputeSubtreeSamples(tree.nodes, tree.children, 1, X, lists),
            (std::vector<std::uint64_t>{1, 3, 4}));
  // A full recomputation serves as the reference, which also proves that the lists outside the
  // subtree were left correct.
  EXPECT_EQ(lists, tao::computeNodeSamples(tree.nodes, tree.children, 0, X));
  EXPECT_EQ(lists[3], (std::vector<std::uint64_t>{1}));

  // The root's change moves samples through the whole tree.
  tree.nodes[0] = split(1, {3.5}, {0, 1, 0});
  // Values up to 3.5 and NaN now go to node 1, so it holds samples 0 to 3 and leaf 2 keeps only
  // sample 4. Node 5 is still unreachable and is not returned.
  EXPECT_EQ(tao::recomputeSubtreeSamples(tree.nodes, tree.children, 0, X, lists),
            (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(lists, tao::computeNodeSamples(tree.nodes, tree.children, 0, X));

  // Samples 1 and 3 lie above 1.5 at node 1 and so hit partition 7. The message carries the name
  // of computeNodeSamples even though the other function was called.
  tree.nodes[1].binToPartition = {0, 7, 0};
  EXPECT_EQ(
      messageOf([&] { tao::recomputeSubtreeSamples(tree.nodes, tree.children, 1, X, lists); }),
      "tao::computeNodeSamples: routed partition out of range");
  // Node 1 becomes its own child. Its map still holds the bad partition 7, yet the repeated node
  // is what gets reported.
  tree.children[1] = {3, 1};
  EXPECT_EQ(
      messageOf([&] { tao::recomputeSubtreeSamples(tree.nodes, tree.children, 1, X, lists); }),
      "tao::computeNodeSamples: a node is reached twice from the root (a cycle or a shared "
      "subtree)");
}

TEST(WalkToLeaf, FollowsTheRoutingFromAnyStartNode) {
  auto tree = smallTree();
  const arma::Mat<float> X = fiveSamples();
  const arma::Row<arma::uword> labels(5, arma::fill::zeros);
  const arma::Row<float> weights = ones(5);
  // The adapter keeps pointing at this tree, so the edits made further down take effect without
  // building a new adapter.
  tao::ClassificationTaoAdapter adapter(&tree, &X, &labels, &weights);
  EXPECT_EQ(tao::walkToLeaf(adapter, 0, 0), 3u);
  EXPECT_EQ(tao::walkToLeaf(adapter, 0, 1), 4u);
  EXPECT_EQ(tao::walkToLeaf(adapter, 0, 2), 2u);
  // Started below the root, a sample is routed from there on: sample 4 enters node 1.
  EXPECT_EQ(tao::walkToLeaf(adapter, 1, 4), 4u);
  EXPECT_EQ(tao::walkToLeaf(adapter, 1, 2), 3u);  // NaN: node 1's extra bin is partition 0
  // A leaf start node is returned without routing, even for a sample outside X.
  tree.nodes[4].routingFeatures.clear();
  EXPECT_EQ(tao::walkToLeaf(adapter, 4, 99), 4u);

  // Sample 1 has value 2, above 1.5, and so asks for partition 5 of two children.
  tree.nodes[1].binToPartition = {0, 5, 0};
  EXPECT_EQ(messageOf([&] { tao::walkToLeaf(adapter, 0, 1); }),
            "tao::walkToLeaf: routed partition out of range");
  // The root must route, so the gathering step rejects column 9 and its message passes through
  // unchanged.
  EXPECT_EQ(messageOf([&] { tao::walkToLeaf(adapter, 0, 9); }),
            "gatherRoutingFeatureValues: sample column out of range for X");
}

// Trees that break the one-path invariant: every operation fails with a runtime error, within
// the node arrays and in bounded time.
struct MalformedCase {
  std::string name;
  // Edits a fresh small tree in place, before the adapter is built, so no case sees another's
  // damage.
  std::function<void(qft::bindings::ClassificationQuenfordTreePy&)> breakTree;
  // Expected from computeNodeSamples. Every case fails there, including those where the single
  // walk succeeds.
  std::string samplesMessage;
  std::string walkMessage;  // empty: the walk from the root is unaffected
};

class MalformedTree : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedTree, FailsWithAClearRuntimeError) {
  const MalformedCase& c = GetParam();
  auto tree = smallTree();
  c.breakTree(tree);
  const arma::Mat<float> X = fiveSamples();
  const arma::Row<arma::uword> labels(5, arma::fill::zeros);
  const arma::Row<float> weights = ones(5);
  // Building the adapter must succeed on a malformed tree, since an exception here would end the
  // test before its checks.
  tao::ClassificationTaoAdapter adapter(&tree, &X, &labels, &weights);

  EXPECT_THROW(tao::computeNodeSamples(tree.nodes, tree.children, tree.rootIndex, X),
               std::runtime_error);
  EXPECT_EQ(
      messageOf([&] { tao::computeNodeSamples(tree.nodes, tree.children, tree.rootIndex, X); }),
      c.samplesMessage);
  if (!c.walkMessage.empty()) {
    // Sample 0 has value 1, so it takes partition 0 at the root and again at node 1. Only the
    // first child of node 1 affects this walk.
    EXPECT_EQ(messageOf([&] { tao::walkToLeaf(adapter, tree.rootIndex, 0); }), c.walkMessage);
  }
}

// One message covers both faults, because a second visit looks the same for a cycle and for a
// shared subtree. A single walk follows one path and can only notice a cycle.
const std::string kReachedTwice =
    "tao::computeNodeSamples: a node is reached twice from the root (a cycle or a shared subtree)";
const std::string kChildOutOfRange = "tao::computeNodeSamples: child index out of range for nodes";
const std::string kWalkCycle = "tao::walkToLeaf: the walk revisits a node (the tree has a cycle)";
const std::string kWalkOutOfRange = "tao::walkToLeaf: node index out of range for nodes";

// With children {3, 6} sample 0 ends in leaf 3 and never meets the bad index, so no walk message
// is expected. With {1000000, 4} the bad index comes first and the walk fails too. SharedSubtree
// and SameChildTwice also lead sample 0 to leaf 3. Cutting the child lists to one leaves node 1
// with no children, so even partition 0 is out of range for the walk.
INSTANTIATE_TEST_SUITE_P(
    Tao, MalformedTree,
    ::testing::Values(
        MalformedCase{"RootBeyondNodes", [](auto& t) { t.rootIndex = 6; },
                      "tao::computeNodeSamples: rootIndex out of range for nodes", kWalkOutOfRange},
        MalformedCase{"ChildBeyondNodes", [](auto& t) { t.children[1] = {3, 6}; }, kChildOutOfRange,
                      ""},
        MalformedCase{"ChildFarBeyondNodes", [](auto& t) { t.children[1] = {1000000, 4}; },
                      kChildOutOfRange, kWalkOutOfRange},
        // Node 1 leads back to the root: every walk through it loops.
        MalformedCase{"CycleThroughTheRoot", [](auto& t) { t.children[1] = {0, 4}; }, kReachedTwice,
                      kWalkCycle},
        MalformedCase{"NodeIsItsOwnChild", [](auto& t) { t.children[1] = {1, 4}; }, kReachedTwice,
                      kWalkCycle},
        MalformedCase{"SharedSubtree", [](auto& t) { t.children[1] = {3, 2}; }, kReachedTwice, ""},
        MalformedCase{"SameChildTwice", [](auto& t) { t.children[1] = {3, 3}; }, kReachedTwice, ""},
        MalformedCase{"InternalNodeWithoutChildList", [](auto& t) { t.children.resize(1); },
                      "tao::computeNodeSamples: internal node has no child list",
                      "tao::walkToLeaf: routed partition out of range"}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

}  // namespace
