#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/frontiers/grow_tree.hpp"
#include "core/frontiers/stack.hpp"

namespace {

// A candidate of a synthetic tree: node `id` splits into `fanout[id]` children.
struct Node {
  std::uint64_t depth = 0;
  double impurity = 1.0;
  double gain = 0.0;
  int id = 0;
};

struct Growth {
  std::vector<int> fanout;    // children per node id (0: no split)
  std::vector<double> gains;  // gain per node id
  std::vector<int> split;     // ids split, in order
  int nextId = 1;

  // growTree with its own frontier, or with the one given.
  template <typename... Frontier>
  void grow(const GrowthLimits& limits, Frontier&... frontier) {
    auto trySplit = [this](Node& n, std::uint64_t) {
      if (n.id >= static_cast<int>(fanout.size()) || fanout[n.id] == 0) return false;
      n.gain = gains[n.id];
      return true;
    };
    auto children = [this](const Node& n) {
      return std::vector<Node>(fanout[n.id], Node{n.depth + 1, 1.0, 0.0, -1});
    };
    // Gives the children their ids: replaceLeaf completes them before they are evaluated.
    auto replace = [this](const Node& n, std::vector<Node>& kids) {
      split.push_back(n.id);
      for (Node& k : kids) k.id = nextId++;
    };
    growTree(limits, frontier..., Node{0, 1.0, 0.0, 0}, trySplit, children, replace);
  }
};

GrowthLimits leafLimit(std::uint64_t maxLeafNodes) {
  GrowthLimits limits;
  limits.maxLeafNodes = maxLeafNodes;
  return limits;
}

struct BudgetCase {
  std::string name;
  std::uint64_t maxLeafNodes;
  std::vector<int> split;
};

class GrowTreeLeafBudget : public ::testing::TestWithParam<BudgetCase> {};

// Root 0 splits three ways (ids 1..3); node 1 (gain 3) three ways (4..6), node 2 (gain 2) two
// ways (7, 8). Best-first: 0, then 1 if two more leaves fit, then 2 if one more fits.
TEST_P(GrowTreeLeafBudget, ASplitIntoMoreChildrenThanTheBudgetLeavesKeepsTheLeaf) {
  Growth g;
  g.fanout = {3, 3, 2, 0, 0, 0, 0, 0, 0};
  g.gains = {5.0, 3.0, 2.0, 0, 0, 0, 0, 0, 0};
  g.grow(leafLimit(GetParam().maxLeafNodes));
  EXPECT_EQ(g.split, GetParam().split);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GrowTreeLeafBudget,
    ::testing::Values(BudgetCase{"root_split_exceeds", 2, {}}, BudgetCase{"three_leaves", 3, {0}},
                      // Node 1 would make 5 leaves: it stays a leaf, node 2 still fits.
                      BudgetCase{"four_leaves_skip_wide_split", 4, {0, 2}},
                      BudgetCase{"five_leaves", 5, {0, 1}}, BudgetCase{"six_leaves", 6, {0, 1, 2}},
                      BudgetCase{"unlimited", 0, {0, 2, 1}}),
    [](const ::testing::TestParamInfo<BudgetCase>& info) { return info.param.name; });

// With a leaf limit growTree picks a heap by gain; a caller's frontier replaces it.
TEST(GrowTreeFrontier, TheCallersFrontierDecidesTheOrder) {
  const std::vector<int> fanout = {2, 2, 2, 0, 0, 0, 0};
  const std::vector<double> gains = {1.0, 9.0, 1.0, 0, 0, 0, 0};
  Growth byGain;
  byGain.fanout = fanout;
  byGain.gains = gains;
  byGain.grow(leafLimit(100));
  EXPECT_EQ(byGain.split, (std::vector<int>{0, 1, 2}));
  Growth byStack;
  byStack.fanout = fanout;
  byStack.gains = gains;
  frontiers::Stack<Node> stack;
  byStack.grow(leafLimit(100), stack);
  EXPECT_EQ(byStack.split, (std::vector<int>{0, 2, 1}));
}

}  // namespace
