/*
 * Grows small classification and regression trees from hand-made data with qft::fitTree and checks
 * what the fit writes and how its settings limit growth. The tree object carries the settings in
 * and takes the result back: nodes, children and the per-node values are parallel vectors indexed
 * by node number, with the root at 0 in these tests. leafOf sends one row through a finished tree,
 * so a threshold is judged by where values land. The closing tests cover refused input and
 * settings, which throw std::invalid_argument.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "trees/quenford_tree.hpp"
#include "trees/tree_fit.hpp"
#include "trees/tree_structure.hpp"

namespace {

using qft::bindings::ClassificationQuenfordTreePy;
using qft::bindings::RegressionQuenfordTreePy;

const float kNan = std::numeric_limits<float>::quiet_NaN();

// Rows are features; one column per sample.
arma::Mat<float> features(const std::vector<std::vector<float>>& rows) {
  // The first row sets the sample count, so the other rows must have the same length; an empty
  // list throws in at(0).
  arma::Mat<float> X(rows.size(), rows.at(0).size());
  for (std::size_t f = 0; f < rows.size(); ++f) {
    for (std::size_t s = 0; s < rows[f].size(); ++s) X(f, s) = rows[f][s];
  }
  return X;
}

// Unit weights turn the class weights of a node into plain sample counts, which the expected
// values of the tests rely on.
arma::Row<float> ones(arma::uword n) { return arma::Row<float>(n, arma::fill::ones); }

// The row's length is passed on as the feature count, so the row needs a value for each feature
// the tree may route on.
std::uint64_t leafOf(const qft::bindings::QuenfordTreePy& tree, std::vector<float> row) {
  qft::TreeRouter router(tree, row.size());
  return router.leafFor(row.data());
}

ClassificationQuenfordTreePy classifier(SplitCriterion criterion = SplitCriterion::Gini) {
  ClassificationQuenfordTreePy tree;
  tree.criterion = criterion;
  return tree;
}

TEST(TreeFit, SplitsOnTheFeatureThatSeparatesTheClasses) {
  for (SplitCriterion criterion : {SplitCriterion::Gini, SplitCriterion::Entropy}) {
    ClassificationQuenfordTreePy tree = classifier(criterion);
    // Feature 0 is noise; feature 1 separates the labels between 2 and 5.
    const arma::Mat<float> X = features({{3, 1, 4, 1, 5, 9}, {0, 1, 2, 5, 6, 7}});
    qft::fitTree(tree, X, arma::Row<arma::uword>{0, 0, 0, 1, 1, 1}, 2, ones(6));
    ASSERT_TRUE(tree.fitted);
    ASSERT_EQ(tree.nodes.size(), 3u);
    const qft::TreeNode& root = tree.nodes[0];
    EXPECT_FALSE(root.isLeaf);
    EXPECT_EQ(root.routingFeatures, std::vector<std::uint64_t>{1});
    EXPECT_EQ(root.numPartitions, 2u);
    EXPECT_EQ(tree.children[0], (std::vector<std::uint64_t>{1, 2}));
    // Both classes weigh 3 at the root and the split leaves each child with one class, so there is
    // nothing more to gain and growth ends at three nodes.
    EXPECT_EQ(tree.nodeClassWeights[0], (std::vector<double>{3, 3}));
    EXPECT_EQ(tree.nodeClassWeights[1], (std::vector<double>{3, 0}));
    EXPECT_EQ(tree.nodeClassWeights[2], (std::vector<double>{0, 3}));
    // The threshold is the midpoint 3.5; a value equal to it goes left.
    EXPECT_EQ(leafOf(tree, {0, 3.5f}), 1u);
    // Floats near 3.5 lie about 2.4e-7 apart, so 3.50001f is a distinct value above the threshold.
    EXPECT_EQ(leafOf(tree, {0, 3.50001f}), 2u);
    EXPECT_EQ(qft::countLeaves(tree), 2u);
    EXPECT_EQ(qft::treeDepth(tree), 1u);
  }
}

TEST(TreeFit, EqualSplitsGoToTheLowestFeature) {
  ClassificationQuenfordTreePy tree = classifier();
  // All three features separate the labels without error, feature 0 with label 0 at its low end
  // and the other two with label 0 at their high end. The gains tie, so only the feature order can
  // decide.
  const arma::Mat<float> X = features({{5, 6, 7, 0, 1, 2}, {0, 1, 2, 5, 6, 7}, {0, 1, 2, 5, 6, 7}});
  qft::fitTree(tree, X, arma::Row<arma::uword>{1, 1, 1, 0, 0, 0}, 2, ones(6));
  EXPECT_EQ(tree.nodes[0].routingFeatures, std::vector<std::uint64_t>{0});
}

// Two regions: splitting the right one reduces the squared error far more than the left.
struct RegressionData {
  arma::Mat<float> X = features({{0, 1, 2, 3, 4, 5, 6, 7}});
  // The root split between 3 and 4 leaves {0, 0, 1, 1} with squared error 1 and {100, 100, 200,
  // 200} with 10000; splitting either group once more removes all of its error.
  arma::Row<float> y{0, 0, 1, 1, 100, 100, 200, 200};
};

TEST(TreeFit, BestFirstSpendsTheLeafBudgetOnTheLargestDecrease) {
  RegressionData data;
  RegressionQuenfordTreePy tree;
  // A binary split adds one leaf, so a budget of 3 pays for two splits: the root, then node 2 with
  // its decrease of 10000 against 1 for node 1.
  tree.maxLeafNodes = 3;
  qft::fitTree(tree, data.X, data.y, ones(8));
  EXPECT_EQ(qft::countLeaves(tree), 3u);
  // Creation order: root, its children 1 and 2, then the children of node 2.
  ASSERT_EQ(tree.nodes.size(), 5u);
  EXPECT_TRUE(tree.nodes[1].isLeaf);
  EXPECT_FALSE(tree.nodes[2].isLeaf);
  EXPECT_DOUBLE_EQ(tree.nodeValues[1], 0.5);
  EXPECT_DOUBLE_EQ(tree.nodeValues[3], 100.0);
  EXPECT_DOUBLE_EQ(tree.nodeValues[4], 200.0);
  EXPECT_EQ(tree.nodeSampleCounts, (std::vector<std::uint64_t>{8, 4, 4, 2, 2}));
  // Sums of w*y and w*y*y.
  EXPECT_EQ(tree.nodeStatistics[2], (std::vector<float>{600, 100000}));

  // Unlimited depth-first growth numbers the nodes in pre-order and splits every impure node.
  RegressionQuenfordTreePy full;
  qft::fitTree(full, data.X, data.y, ones(8));
  EXPECT_EQ(qft::countLeaves(full), 4u);
  // The left subtree takes numbers 1 to 3 before the right child gets 4; best-first growth above
  // numbered the two children 1 and 2.
  EXPECT_EQ(full.children[0], (std::vector<std::uint64_t>{1, 4}));
  EXPECT_EQ(full.children[1], (std::vector<std::uint64_t>{2, 3}));
}

TEST(TreeFit, DepthAndLeafSizeLimitsStopGrowth) {
  RegressionData data;
  RegressionQuenfordTreePy shallow;
  shallow.maxDepth = 1;
  qft::fitTree(shallow, data.X, data.y, ones(8));
  EXPECT_EQ(shallow.nodes.size(), 3u);

  // Four samples per leaf at least: only the root split is possible.
  RegressionQuenfordTreePy wide;
  // The split into 4 and 4 samples just meets the limit, and cutting either child again would
  // leave fewer than four on a side.
  wide.fitSettings.minLeafSize = 4;
  qft::fitTree(wide, data.X, data.y, ones(8));
  EXPECT_EQ(wide.nodes.size(), 3u);
}

TEST(TreeFit, AbsoluteErrorLeavesHoldTheWeightedMedian) {
  RegressionQuenfordTreePy tree;
  tree.criterion = SplitCriterion::AbsoluteError;
  // With one level only, the root's two children stay leaves and the node count below is fixed at
  // three.
  tree.maxDepth = 1;
  const arma::Mat<float> X = features({{0, 1, 2, 3, 10, 11, 12}});
  qft::fitTree(tree, X, arma::Row<float>{1, 2, 3, 100, 50, 60, 70},
               arma::Row<float>{1, 1, 1, 5, 1, 1, 1});
  ASSERT_EQ(tree.nodes.size(), 3u);
  // Cumulative weights in value order 1,2,3,50,60,70,100: 1,2,3,4,5,6,11; 70 passes half.
  EXPECT_DOUBLE_EQ(tree.nodeValues[0], 70.0);
  // The sums kept for the squared error are absent here, as a median cannot be computed from them.
  EXPECT_TRUE(tree.nodeStatistics[0].empty());
  // The best split (total deviation 2 + 120) isolates {1, 2, 3}; the heavy 100 rules the rest.
  EXPECT_EQ(tree.nodeSampleCounts[tree.children[0][0]], 3u);
  EXPECT_DOUBLE_EQ(tree.nodeValues[tree.children[0][0]], 2.0);
  // The value 100 holds weight 5 of the 8 in this child, more than half, so it is the median; a
  // weighted mean would be 85.
  EXPECT_DOUBLE_EQ(tree.nodeValues[tree.children[0][1]], 100.0);
}

TEST(TreeFit, NonFiniteValuesFollowTheHeaviestChild) {
  ClassificationQuenfordTreePy tree = classifier();
  // Three finite samples left of the split, two right; the NaN sample (label 1) joins the left.
  const arma::Mat<float> X = features({{0, 1, 2, 3, 4, kNan}});
  qft::fitTree(tree, X, arma::Row<arma::uword>{0, 0, 0, 1, 1, 1}, 2, ones(6));
  ASSERT_FALSE(tree.nodes[0].isLeaf);
  // Bins 0 and 1 lie on either side of the threshold, and the third entry is the bin for
  // non-finite values, sent to the left child because it has 3 finite samples against 2.
  EXPECT_EQ(tree.nodes[0].binToPartition, (std::vector<std::uint64_t>{0, 1, 0}));
  const std::uint64_t left = tree.children[0][0];
  EXPECT_EQ(tree.nodeClassWeights[left], (std::vector<double>{3, 1}));
  EXPECT_EQ(leafOf(tree, {kNan}), leafOf(tree, {0.0f}));
}

TEST(TreeFit, MoreBranchesGiveWiderNodes) {
  ClassificationQuenfordTreePy tree = classifier();
  // This limit belongs to fitSettings and concerns the branches of one node, unlike the tree's own
  // maxLeafNodes, which limits the leaves of the whole tree.
  tree.fitSettings.maxLeafNodes = 3;
  const arma::Mat<float> X = features({{0, 1, 2, 3, 4, 5, 6, 7, 8}});
  qft::fitTree(tree, X, arma::Row<arma::uword>{0, 0, 0, 1, 1, 1, 2, 2, 2}, 3, ones(9));
  EXPECT_EQ(tree.nodes[0].numPartitions, 3u);
  // Three bins for the finite values plus the extra one for non-finite values.
  EXPECT_EQ(tree.nodes[0].binToPartition.size(), 4u);
  EXPECT_EQ(qft::countLeaves(tree), 3u);
  for (std::uint64_t c = 0; c < 3; ++c) {
    // Partitions follow the order of the feature values, so child c receives the three samples of
    // class c.
    EXPECT_EQ(tree.nodeClassWeights[tree.children[0][c]][c], 3.0);
  }
}

TEST(TreeFit, RejectedInputsLeaveTheTreeAsItWas) {
  ClassificationQuenfordTreePy tree = classifier();
  const arma::Mat<float> X = features({{0, 1, 2, 3}});
  qft::fitTree(tree, X, arma::Row<arma::uword>{0, 0, 1, 1}, 2, ones(4));
  const std::size_t nodes = tree.nodes.size();
  struct Case {
    const char* name;
    arma::Row<arma::uword> y;
    std::uint64_t numClasses;
    arma::Row<float> weights;
  };
  // Each case has one defect. The negative weight still leaves a positive total of 2, so checking
  // the total alone would miss it, while zero weights are refused here for their sum. With two
  // classes the valid labels are 0 and 1.
  const std::vector<Case> cases = {
      {"label too large", {0, 0, 2, 1}, 2, ones(4)},
      {"short y", {0, 1}, 2, ones(4)},
      {"negative weight", {0, 0, 1, 1}, 2, {1, -1, 1, 1}},
      {"NaN weight", {0, 0, 1, 1}, 2, {1, kNan, 1, 1}},
      {"zero total weight", {0, 0, 1, 1}, 2, {0, 0, 0, 0}},
      {"short weights", {0, 0, 1, 1}, 2, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(qft::fitTree(tree, X, c.y, c.numClasses, c.weights), std::invalid_argument);
    // The tree fitted above must keep its size after each refusal, so the input has to be checked
    // before the old nodes are cleared.
    EXPECT_EQ(tree.nodes.size(), nodes);
    EXPECT_EQ(tree.nodeClassWeights.size(), nodes);
  }
  RegressionQuenfordTreePy regression;
  EXPECT_THROW(qft::fitTree(regression, X, arma::Row<float>{0, kNan, 1, 1}, ones(4)),
               std::invalid_argument);
  EXPECT_FALSE(regression.fitted);
}

TEST(TreeFit, SettingsChecks) {
  // This call is the accepted baseline; the calls below change one argument each, so a throw can
  // be put down to that argument.
  EXPECT_NO_THROW(qft::checkFitSettings(1, 0.0, 0, 2));
  EXPECT_THROW(qft::checkFitSettings(1, 0.0, 0, 1), std::invalid_argument);
  EXPECT_THROW(qft::checkFitSettings(0, 0.0, 0, 2), std::invalid_argument);
  EXPECT_THROW(qft::checkFitSettings(1, -1.0, 0, 2), std::invalid_argument);
  EXPECT_THROW(qft::checkFitSettings(1, std::nan(""), 0, 2), std::invalid_argument);
  EXPECT_THROW(qft::checkFitSettings(1, 0.0, 1, 2), std::invalid_argument);
}

}  // namespace
