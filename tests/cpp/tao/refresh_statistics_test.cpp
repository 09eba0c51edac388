/*
 * These tests pin what refreshStatistics writes back into a tree when it is given one sample list
 * per node. Each test builds a small tree by hand, fills its per-node vectors with stale markers,
 * and hands the adapter pointers to the tree and data. After the call the results are read
 * straight from the tree, because the adapter updates it in place. Regression trees have only
 * their leaves refitted, while classification trees get new class totals for internal nodes too.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tao/classification_tao_adapter.hpp"
#include "tao/regression_tao_adapter.hpp"
#include "tests/cpp/tao/tree_fixtures.hpp"

namespace {

using namespace taotest;

struct LeafCase {
  std::string name;
  // Cast to SplitCriterion in the test. The cases named Squared pass 2 and those named Absolute
  // pass 4.
  std::int32_t criterion;
  std::vector<float> weights;  // of the leaf's samples, targets 1 and 3
  double value;
  // For criterion 2, the weighted sum of the targets and then of their squares: weights {1, 1}
  // give 1 + 3 = 4 and 1 + 9 = 10. Empty for criterion 4.
  std::vector<float> statistics;
};

class RegressionRefresh : public ::testing::TestWithParam<LeafCase> {};

// Root 0 over leaves 1 (samples 0 and 1) and 2 (no sample).
TEST_P(RegressionRefresh, RefitsEveryLeafAndLeavesInternalNodesAlone) {
  const LeafCase& c = GetParam();
  qft::bindings::RegressionQuenfordTreePy tree;
  tree.criterion = static_cast<SplitCriterion>(c.criterion);
  tree.nodes = {split(0, {0.5}, {0, 1, 1}), leaf(), leaf()};
  tree.children = {{1, 2}, {}, {}};
  // The old values, statistics and counts differ from every expected result, so an entry that was
  // wrongly skipped or wrongly rewritten shows up.
  tree.nodeValues = {123.0, 55.0, 66.0};
  tree.nodeStatistics = {{7, 7}, {8, 8}, {9, 9}};
  tree.nodeSampleCounts = {17, 18, 19};
  const arma::Mat<float> X(1, 2, arma::fill::zeros);
  const arma::Row<float> targets = {1.0f, 3.0f};
  const arma::Row<float> weights(c.weights);
  tao::RegressionTaoAdapter adapter(&tree, &X, &targets, &weights);
  // The root gets a non-empty list as well, so its unchanged entries come from its being internal,
  // not from a lack of samples.
  adapter.refreshStatistics({{0, 1}, {0, 1}, {}});

  EXPECT_EQ(tree.nodeValues, (std::vector<double>{123.0, c.value, 0.0}));
  // A leaf without samples does not keep its old {9, 9}: criterion 2 stores two zero sums and
  // criterion 4 an empty vector.
  const std::vector<float> emptyStatistics =
      c.criterion == 2 ? std::vector<float>{0, 0} : std::vector<float>{};
  EXPECT_EQ(tree.nodeStatistics,
            (std::vector<std::vector<float>>{{7, 7}, c.statistics, emptyStatistics}));
  // Counts are numbers of samples, not weights, so leaf 1 has 2 even in the cases where both
  // weights are 0.
  EXPECT_EQ(tree.nodeSampleCounts, (std::vector<std::uint64_t>{17, 2, 0}));
}

// In AbsoluteHeavierUpper the weight below target 3 is 1, less than half of 3, so the value is 3
// itself. A negative weight gives 0 under criterion 4 although the total of 2 is positive.
INSTANTIATE_TEST_SUITE_P(Tao, RegressionRefresh,
                         ::testing::Values(
                             // The weight below target 3 is exactly half: the midpoint.
                             LeafCase{"AbsoluteEqualWeights", 4, {1, 1}, 2.0, {}},
                             LeafCase{"AbsoluteHeavierUpper", 4, {1, 2}, 3.0, {}},
                             LeafCase{"AbsoluteZeroWeights", 4, {0, 0}, 0.0, {}},
                             LeafCase{"AbsoluteNegativeWeight", 4, {-1, 3}, 0.0, {}},
                             LeafCase{"SquaredEqualWeights", 2, {1, 1}, 2.0, {4, 10}},
                             LeafCase{"SquaredZeroWeights", 2, {0, 0}, 0.0, {0, 0}},
                             // W = 2, A = -1 + 9, Q = -1 + 27: a negative weight still gives A / W.
                             LeafCase{"SquaredNegativeWeight", 2, {-1, 3}, 4.0, {8, 26}}),
                         [](const ::testing::TestParamInfo<LeafCase>& info) {
                           // GoogleTest builds the test name from this, so names must be unique
                           // and free of spaces and punctuation.
                           return info.param.name;
                         });

TEST(RegressionRefreshEdges, SkipsMissingStatisticsAndChecksIndicesWeightFirst) {
  qft::bindings::RegressionQuenfordTreePy tree;
  tree.criterion = SplitCriterion::SquaredError;
  tree.nodes = {split(0, {0.5}, {0, 1, 1}), leaf(), leaf()};
  tree.children = {{1, 2}, {}, {}};
  tree.nodeValues = {0.0, 0.0, 0.0};
  tree.nodeStatistics = {{}, {}};  // shorter than the node list: leaf 2 has no entry
  const arma::Mat<float> X(1, 3, arma::fill::zeros);
  const arma::Row<float> targets = {1.0f, 3.0f};
  const arma::Row<float> weights = ones(3);
  tao::RegressionTaoAdapter adapter(&tree, &X, &targets, &weights);
  // X is all zeros and would route every sample to leaf 1, yet sample 1 is listed for leaf 2 and
  // sets its value to 3: the lists alone decide.
  adapter.refreshStatistics({{}, {0}, {1}});
  EXPECT_EQ(tree.nodeValues, (std::vector<double>{0.0, 1.0, 3.0}));
  // The vector is not grown to fit leaf 2, whose value is still refitted.
  EXPECT_EQ(tree.nodeStatistics, (std::vector<std::vector<float>>{{}, {1, 1}}));
  EXPECT_TRUE(tree.nodeSampleCounts.empty());

  // Sample 2 has a weight but no target; sample 3 has neither.
  for (const std::uint64_t s : {2u, 3u}) {
    EXPECT_THROW(adapter.refreshStatistics({{}, {s}, {}}), std::out_of_range);
    EXPECT_EQ(messageOf([&] { adapter.refreshStatistics({{}, {s}, {}}); }),
              "Mat::operator(): index out of bounds");
  }
}

TEST(ClassificationRefresh, RecomputesTheClassTotalsOfEveryNode) {
  qft::bindings::ClassificationQuenfordTreePy tree;
  tree.nodes = {split(0, {0.5}, {0, 1, 1}), leaf(), leaf(), leaf()};
  tree.children = {{1, 2}, {}, {}, {}};
  tree.numClasses = 3;
  // Entries that are too short, too long or empty must all come out with numClasses elements, and
  // none of the old numbers may be added to.
  tree.nodeClassWeights = {{9}, {9, 9, 9, 9}, {}, {1, 2, 3}};
  const arma::Mat<float> X(1, 3, arma::fill::zeros);
  const arma::Row<arma::uword> labels = {0, 2, 1};
  const arma::Row<float> weights = {1.5f, 2.0f, 0.25f};
  tao::ClassificationTaoAdapter adapter(&tree, &X, &labels, &weights);
  adapter.refreshStatistics({{0, 1, 2}, {0, 2}, {1}, {}});
  // Node 3 is reached by no sample: all zero, so it predicts class 0.
  EXPECT_EQ(tree.nodeClassWeights, (std::vector<std::vector<double>>{
                                       {1.5, 0.25, 2.0}, {1.5, 0.25, 0}, {0, 0, 2.0}, {0, 0, 0}}));

  // A label at or above numClasses fails before anything is written past the totals.
  const arma::Row<arma::uword> badLabels = {0, 3, 1};
  tao::ClassificationTaoAdapter bad(&tree, &X, &badLabels, &weights);
  // Sample 0 is valid and comes before the bad label, so totals summed directly in the tree would
  // leave node 0 at {1.5, 0, 0}. The check below on the shared tree shows they are not.
  EXPECT_THROW(bad.refreshStatistics({{0, 1, 2}, {0, 2}, {1}, {}}), std::out_of_range);
  EXPECT_EQ(messageOf([&] { bad.refreshStatistics({{0, 1, 2}, {0, 2}, {1}, {}}); }),
            "Mat::operator(): index out of bounds");
  // Node 0 failed: unchanged; a sample index beyond the vectors fails the same way.
  EXPECT_EQ(tree.nodeClassWeights[0], (std::vector<double>{1.5, 0.25, 2.0}));
  EXPECT_EQ(messageOf([&] { adapter.refreshStatistics({{3}, {}, {}, {}}); }),
            "Mat::operator(): index out of bounds");
}

}  // namespace
