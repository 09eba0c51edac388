#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/common/split_criterion.hpp"
#include "tests/cpp/tao/tree_fixtures.hpp"
#include "trees/node_losses.hpp"
#include "trees/numpy_sums.hpp"
#include "trees/quenford_tree.hpp"
#include "trees/threshold_routing.hpp"
#include "trees/tree_text.hpp"

namespace {

using qft::bindings::ClassificationQuenfordTreePy;
using qft::bindings::QuenfordTreePy;
using qft::bindings::RegressionQuenfordTreePy;

const double kInf = std::numeric_limits<double>::infinity();

qft::TreeNode split(std::uint64_t feature, std::vector<double> thresholds,
                    std::vector<std::uint64_t> binToPartition) {
  qft::TreeNode node;
  node.isLeaf = false;
  node.numPartitions = 0;
  for (const std::uint64_t p : binToPartition)
    node.numPartitions = std::max(node.numPartitions, p + 1);
  node.routingFeatures = {feature};
  node.binToPartition = std::move(binToPartition);
  node.innerDiscretizer = std::make_shared<qft::ThresholdRouting>(std::move(thresholds), feature);
  return node;
}

// root 0 (feature 0 at 0.5) -> node 3 and leaf 1; node 3 (feature 1 at 2) -> leaves 4, 2.
// Node indices are not in preorder on purpose; node 5 is a leaf no path reaches.
template <typename Tree>
Tree twoLevels() {
  Tree tree;
  tree.nodes = {split(0, {0.5, kInf}, {0, 1, 1}), qft::TreeNode{}, qft::TreeNode{},
                split(1, {2.0, kInf}, {0, 1, 0}), qft::TreeNode{}, qft::TreeNode{}};
  tree.children = {{3, 1}, {}, {}, {4, 2}, {}, {}};
  tree.rootIndex = 0;
  tree.fitted = true;
  return tree;
}

TEST(GatherNodeRows, EveryNodesRowsAreOneRunLeavesInPreorderRowsAscending) {
  const auto tree = twoLevels<ClassificationQuenfordTreePy>();
  // Rows 0..7 reach leaves 1, 4, 2, 1, 4, 4, 2, 1.
  const std::vector<std::uint64_t> leaves{1, 4, 2, 1, 4, 4, 2, 1};
  const qft::NodeRows rows = qft::gatherNodeRows(tree, leaves.data(), leaves.size());
  EXPECT_EQ(rows.preorder, (std::vector<std::uint64_t>{0, 3, 4, 2, 1}));
  // Preorder leaves 4, 2, 1: rows of leaf 4, then of leaf 2, then of leaf 1.
  EXPECT_EQ(rows.order, (std::vector<std::uint64_t>{1, 4, 5, 2, 6, 0, 3, 7}));
  struct Run {
    std::uint64_t node, start, count;
  };
  for (const Run& r :
       {Run{0, 0, 8}, Run{3, 0, 5}, Run{4, 0, 3}, Run{2, 3, 2}, Run{1, 5, 3}, Run{5, 0, 0}}) {
    SCOPED_TRACE("node " + std::to_string(r.node));
    EXPECT_EQ(rows.start[r.node], r.start);
    EXPECT_EQ(rows.count[r.node], r.count);
  }
}

TEST(GatherNodeRows, ARowAtANodeThatIsNoReachedLeafIsRefused) {
  const auto tree = twoLevels<ClassificationQuenfordTreePy>();
  for (const std::uint64_t bad : {std::uint64_t{0}, std::uint64_t{3}, std::uint64_t{5},
                                  std::uint64_t{6}, std::numeric_limits<std::uint64_t>::max()}) {
    SCOPED_TRACE("leaf " + std::to_string(bad));
    const std::vector<std::uint64_t> leaves{1, bad};
    EXPECT_THROW(qft::gatherNodeRows(tree, leaves.data(), leaves.size()), std::runtime_error);
  }
  auto looping = twoLevels<ClassificationQuenfordTreePy>();
  looping.children[3] = {0, 2};
  const std::vector<std::uint64_t> leaves{1};
  EXPECT_THROW(qft::gatherNodeRows(looping, leaves.data(), leaves.size()), std::runtime_error);
}

// Losses on small whole numbers, where every order of the sums gives the same result.
struct ClassCase {
  const char* name;
  SplitCriterion criterion;
  std::vector<std::uint64_t> labels;
  std::vector<double> weights;
  std::vector<double> losses;  // per node 0..5
};

class ClassificationLosses : public ::testing::TestWithParam<ClassCase> {};

TEST_P(ClassificationLosses, PerNode) {
  const ClassCase& c = GetParam();
  auto tree = twoLevels<ClassificationQuenfordTreePy>();
  tree.criterion = c.criterion;
  const std::vector<std::uint64_t> leaves{1, 4, 2, 1, 4, 4, 2, 1};
  const qft::NodeRows rows = qft::gatherNodeRows(tree, leaves.data(), leaves.size());
  const std::vector<double> losses =
      qft::nodeLosses(tree, rows, c.labels.data(), c.weights.data(), 2);
  ASSERT_EQ(losses.size(), c.losses.size());
  for (std::size_t n = 0; n < losses.size(); ++n) {
    SCOPED_TRACE("node " + std::to_string(n));
    EXPECT_DOUBLE_EQ(losses[n], c.losses[n]);
  }
}

// Leaves: 1 holds rows 0, 3, 7; 4 rows 1, 4, 5; 2 rows 2, 6.
INSTANTIATE_TEST_SUITE_P(
    Criteria, ClassificationLosses,
    ::testing::Values(
        // Pure leaves: only the internal nodes lose. Root totals (5, 3): 8 - 34/8; node 3
        // totals (2, 3): 5 - 13/5.
        ClassCase{"GiniPureLeaves",
                  SplitCriterion::Gini,
                  {0, 1, 0, 0, 1, 1, 0, 0},
                  std::vector<double>(8, 1.0),
                  {8.0 - 34.0 / 8.0, 0.0, 0.0, 5.0 - 13.0 / 5.0, 0.0, 0.0}},
        // Weights count: root totals (5, 3) weigh 8, node 3's (3, 3) weigh 6.
        ClassCase{"GiniWeighted",
                  SplitCriterion::Gini,
                  {0, 1, 0, 0, 1, 1, 0, 0},
                  {1, 1, 2, 1, 1, 1, 1, 0},
                  {8.0 - 34.0 / 8.0, 0.0, 0.0, 6.0 - 18.0 / 6.0, 0.0, 0.0}},
        // Entropy in bits: an even two-class node of weight w loses w (the root, leaf 2).
        ClassCase{"EntropyEven",
                  SplitCriterion::Entropy,
                  {0, 1, 0, 1, 0, 1, 1, 0},
                  std::vector<double>(8, 1.0),
                  {8.0, 3.0 * -(1.0 / 3 * std::log2(1.0 / 3) + 2.0 / 3 * std::log2(2.0 / 3)), 2.0,
                   5.0 * -(0.4 * std::log2(0.4) + 0.6 * std::log2(0.6)),
                   3.0 * -(1.0 / 3 * std::log2(1.0 / 3) + 2.0 / 3 * std::log2(2.0 / 3)), 0.0}},
        // Rows of no weight lose nothing, wherever they are.
        ClassCase{"NoWeight",
                  SplitCriterion::Gini,
                  {0, 1, 0, 1, 0, 1, 1, 0},
                  std::vector<double>(8, 0.0),
                  {0, 0, 0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RegressionCase {
  const char* name;
  SplitCriterion criterion;
  std::vector<double> targets;
  std::vector<double> weights;
  std::vector<double> losses;
};

class RegressionLosses : public ::testing::TestWithParam<RegressionCase> {};

TEST_P(RegressionLosses, PerNode) {
  const RegressionCase& c = GetParam();
  auto tree = twoLevels<RegressionQuenfordTreePy>();
  tree.criterion = c.criterion;
  const std::vector<std::uint64_t> leaves{1, 4, 2, 1, 4, 4, 2, 1};
  const qft::NodeRows rows = qft::gatherNodeRows(tree, leaves.data(), leaves.size());
  const std::vector<double> losses =
      qft::nodeLosses(tree, rows, c.targets.data(), c.weights.data());
  ASSERT_EQ(losses.size(), c.losses.size());
  for (std::size_t n = 0; n < losses.size(); ++n) {
    SCOPED_TRACE("node " + std::to_string(n));
    EXPECT_DOUBLE_EQ(losses[n], c.losses[n]);
  }
}

// Targets by row; leaf 1 gets rows 0, 3, 7, leaf 4 rows 1, 4, 5, leaf 2 rows 2, 6.
INSTANTIATE_TEST_SUITE_P(
    Criteria, RegressionLosses,
    ::testing::Values(
        // Leaf 1: 1, 3, 5 (mean 3, loss 8); leaf 4: 2, 2, 2; leaf 2: 0, 4 (loss 8); node 3:
        // 2, 2, 2, 0, 4 (mean 2, loss 8); root: mean 19/8.
        RegressionCase{"SquaredError",
                       SplitCriterion::SquaredError,
                       {1, 2, 0, 3, 2, 2, 4, 5},
                       std::vector<double>(8, 1.0),
                       {8.0 + 8.0 + 5 * 0.0 + 3 * (3 - 19.0 / 8) * (3 - 19.0 / 8) +
                            5 * (2 - 19.0 / 8) * (2 - 19.0 / 8),
                        8.0, 8.0, 8.0, 0.0, 0.0}},
        // Lower weighted median: leaf 2 (0 and 4, equal weights) takes 0; weight 3 on row 3
        // moves leaf 1's median to 3.
        RegressionCase{"AbsoluteError",
                       SplitCriterion::AbsoluteError,
                       {1, 2, 0, 3, 2, 2, 4, 5},
                       {1, 1, 1, 3, 1, 1, 1, 1},
                       // The root's targets sorted, 0 1 2 2 2 3 (weight 3) 4 5, reach half the
                       // weight (5) at the third 2: rows 0, 2, 3, 6, 7 lose 1, 2, 3 * 1, 2, 3.
                       {1.0 + 2.0 + 3.0 + 2.0 + 3.0, 2.0 + 2.0, 4.0, 4.0, 0.0, 0.0}},
        RegressionCase{"NoWeight",
                       SplitCriterion::SquaredError,
                       {1, 2, 0, 3, 2, 2, 4, 5},
                       std::vector<double>(8, 0.0),
                       {0, 0, 0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ImportanceCase {
  const char* name;
  std::vector<double> losses;
  std::vector<double> importances;
};

class FeatureImportances : public ::testing::TestWithParam<ImportanceCase> {};

TEST_P(FeatureImportances, SharesOfTheDecrease) {
  const ImportanceCase& c = GetParam();
  const auto tree = twoLevels<ClassificationQuenfordTreePy>();
  const std::vector<std::uint64_t> leaves{1, 4, 2};
  const qft::NodeRows rows = qft::gatherNodeRows(tree, leaves.data(), leaves.size());
  const std::vector<double> importances = qft::featureImportances(tree, rows, c.losses, 3);
  ASSERT_EQ(importances.size(), 3u);
  for (std::size_t f = 0; f < 3; ++f) {
    SCOPED_TRACE("feature " + std::to_string(f));
    EXPECT_DOUBLE_EQ(importances[f], c.importances[f]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Decreases, FeatureImportances,
    ::testing::Values(
        // Root (feature 0): 10 - (6 + 1) = 3; node 3 (feature 1): 6 - (2 + 3) = 1.
        ImportanceCase{"Shares", {10, 1, 3, 6, 2, 0}, {0.75, 0.25, 0.0}},
        // A negative decrease is clipped to 0.
        ImportanceCase{"Clipped", {10, 1, 3, 4, 2, 0}, {1.0, 0.0, 0.0}},
        // No decrease anywhere: all zeros, not NaN.
        ImportanceCase{"NoDecrease", {0, 0, 0, 0, 0, 0}, {0.0, 0.0, 0.0}},
        // The unreached leaf 5 plays no part.
        ImportanceCase{"UnreachedIgnored", {10, 1, 3, 6, 2, 1e9}, {0.75, 0.25, 0.0}}),
    [](const auto& info) { return std::string(info.param.name); });

// NumPy's pairwise order shows on values whose sums round: 2**-53 added to 1 is lost, added
// to another 2**-53 first it is not.
struct SumCase {
  const char* name;
  std::vector<double> values;
  double sum;
};

class NumpySum : public ::testing::TestWithParam<SumCase> {};

TEST_P(NumpySum, Order) {
  const SumCase& c = GetParam();
  EXPECT_EQ(qft::numpySum(c.values.data(), c.values.size()), c.sum);
}

const double kHalfUlp = std::ldexp(1.0, -53);

INSTANTIATE_TEST_SUITE_P(
    Orders, NumpySum,
    ::testing::Values(
        SumCase{"Empty", {}, 0.0}, SumCase{"NegativeZeroBecomesZero", {-0.0}, 0.0},
        // Below 8 values: in order, each tiny one lost against the 1.
        SumCase{
            "SevenInOrder", {1.0, kHalfUlp, kHalfUlp, kHalfUlp, kHalfUlp, kHalfUlp, kHalfUlp}, 1.0},
        // 16 values: 8 partial sums r[j] = a[j] + a[j + 8], the seven tiny pairs 2**-52 each,
        // then ((r0 + r1) + (r2 + r3)) + ((r4 + r5) + (r6 + r7)): nothing is lost.
        SumCase{"SixteenInterleaved",
                {1.0, kHalfUlp, kHalfUlp, kHalfUlp, kHalfUlp, kHalfUlp, kHalfUlp, kHalfUlp, 0.0,
                 kHalfUlp, kHalfUlp, kHalfUlp, kHalfUlp, kHalfUlp, kHalfUlp, kHalfUlp},
                1.0 + 7 * std::ldexp(1.0, -52)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NumpyDot, Avx2BlocksOfSixteenAreFusedTheTailIsNot) {
  // a * a = 1 + 2**-51 + 2**-104 exactly; rounded, the 2**-104 is lost.
  const double a = 1.0 + std::ldexp(1.0, -52);
  const double rounded = -(1.0 + std::ldexp(1.0, -51));
  // One block: the two products sit in lanes 0 and 1 of one accumulator, each rounded on its
  // own (fused into 0), and meet only in the reduction: 0.
  std::vector<double> x(17, 0.0), y(17, 0.0);
  x[0] = a;
  y[0] = a;
  x[1] = 1.0;
  y[1] = rounded;
  EXPECT_EQ(qft::numpyDotAvx2(x.data(), y.data(), 17), 0.0);
  // Two blocks: both products land in lane 0, the second fused onto the first, which keeps
  // the 2**-104.
  std::vector<double> u(32, 0.0), v(32, 0.0);
  u[0] = 1.0;
  v[0] = rounded;
  u[16] = a;
  v[16] = a;
  EXPECT_EQ(qft::numpyDotAvx2(u.data(), v.data(), 32), std::ldexp(1.0, -104));
  // Under 16 entries, the tail: each product rounded, then added: 0.
  const std::vector<double> first{1.0, a};
  const std::vector<double> second{rounded, a};
  EXPECT_EQ(qft::numpyDotAvx2(first.data(), second.data(), 2), 0.0);
}

TEST(NumpyDot, Avx512BlocksOfThirtyTwoFoldedThenFusedAndTheTailFused) {
  const double a = 1.0 + std::ldexp(1.0, -52);  // a * a = 1 + 2**-51 + 2**-104 exactly
  const double rounded = -(1.0 + std::ldexp(1.0, -51));
  // Entries 0 and 16 of one block of 32 sit in different accumulators, each product rounded
  // on its own: 0 (the AVX2 order fuses them into one lane and keeps the 2**-104).
  std::vector<double> u(32, 0.0), v(32, 0.0);
  u[0] = 1.0;
  v[0] = rounded;
  u[16] = a;
  v[16] = a;
  EXPECT_EQ(qft::numpyDotAvx512(u.data(), v.data(), 32), 0.0);
  // A last block of 16 is fused onto the folded lanes: entry 32 lands on entry 0's lane.
  std::vector<double> p(48, 0.0), q(48, 0.0);
  p[0] = 1.0;
  q[0] = rounded;
  p[32] = a;
  q[32] = a;
  EXPECT_EQ(qft::numpyDotAvx512(p.data(), q.data(), 48), std::ldexp(1.0, -104));
  // The fold itself adds: entries 0 and 4 meet rounded, 0.
  std::vector<double> f(32, 0.0), g(32, 0.0);
  f[0] = 1.0;
  g[0] = rounded;
  f[4] = a;
  g[4] = a;
  EXPECT_EQ(qft::numpyDotAvx512(f.data(), g.data(), 32), 0.0);
  // Under 16 entries each product is fused onto the running sum: the 2**-104 survives.
  const std::vector<double> first{1.0, a};
  const std::vector<double> second{rounded, a};
  EXPECT_EQ(qft::numpyDotAvx512(first.data(), second.data(), 2), std::ldexp(1.0, -104));
  // numpyDot is one of the two, as the processor decides.
  const double expected = qft::blasUsesAvx512() ? std::ldexp(1.0, -104) : 0.0;
  EXPECT_EQ(qft::numpyDot(first.data(), second.data(), 2), expected);
}

TEST(Branches, ThePartitionsOfEveryBinAndTheNonFiniteValues) {
  // Bins: (-inf, 0.5], (0.5, 2], (2, inf], extra; partitions 1, 0, 1 and the extra to 0.
  const qft::TreeNode node = split(0, {0.5, 2.0, kInf}, {1, 0, 1, 0});
  const std::vector<qft::Branch> b = qft::branchesOf(node, 2);
  ASSERT_EQ(b.size(), 2u);
  using Interval = std::pair<double, double>;
  EXPECT_EQ(b[0].intervals, (std::vector<Interval>{{0.5, 2.0}}));
  EXPECT_TRUE(b[0].nonFinite);
  EXPECT_EQ(b[1].intervals, (std::vector<Interval>{{-kInf, 0.5}, {2.0, kInf}}));
  EXPECT_FALSE(b[1].nonFinite);
  // A last threshold below infinity: finite values above it go to the extra bin.
  qft::TreeNode capped = split(0, {1.0, kInf}, {0, 1, 1});
  capped.innerDiscretizer = std::make_shared<taotest::ThresholdRouting>(std::vector<double>{1.0});
  capped.binToPartition = {0, 1};
  const std::vector<qft::Branch> c = qft::branchesOf(capped, 2);
  EXPECT_EQ(c[0].intervals, (std::vector<Interval>{{-kInf, 1.0}}));
  EXPECT_EQ(c[1].intervals, (std::vector<Interval>{{1.0, kInf}}));
  EXPECT_TRUE(c[1].nonFinite);
  // Without a routing by thresholds: no branches.
  EXPECT_TRUE(qft::branchesOf(qft::TreeNode{}, 2).empty());
}

}  // namespace
