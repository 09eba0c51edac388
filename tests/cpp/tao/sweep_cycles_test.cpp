/*
 * Checks that sweeping with the default options ends in the same tree as the literal algorithm
 * when the sweeps cycle, and that the sweeps are counted as a driver running one sweep per call
 * would count them. Factories build two regression problems from fixed numbers, and refine sweeps
 * a problem's tree in place. The tests then turn whole trees into text keys, so that equality is
 * plain string equality. Expected results come from stepping sweep by sweep until a key returns,
 * then reducing a huge budget modulo the period to a literal run short enough to execute. Later
 * tests cover an exception thrown between sweeps and the count derived from a summary.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "tao/regression_tao_adapter.hpp"
#include "tao/run_sweeps.hpp"
#include "tests/cpp/tao/tree_fixtures.hpp"

// Trees whose sweeps never settle: every sweep changes the tree, and the trees come back after
// a few sweeps. With a budget of 2**64 - 1 the literal algorithm never returns; the refinement
// must end in the tree that the literal algorithm would end in.

namespace {

using namespace taotest;
using RegressionTree = qft::bindings::RegressionQuenfordTreePy;

// No run can spend this budget sweep by sweep, so a call given it returns only through a shortcut
// or an exception. Adding to it wraps around to a small number, which makes it a check on the
// sweep arithmetic too.
constexpr std::uint64_t kMaxRuns = std::numeric_limits<std::uint64_t>::max();

// A complete input for one run. The adapter gets pointers to these members, so a Problem has to
// outlive the adapter built on it. The factories fill it by position, which ties them to the order
// of the fields.
struct Problem {
  const char* name;
  arma::Mat<float> X;
  arma::Row<float> y;
  arma::Row<float> weights;
  double lambda_;
  RegressionTree tree;
};

// Fifteen nodes, squared error. The penalty makes every node constant; a child fed nothing
// predicts 0, which beats the mean of the samples (pulled to -2.4e37 by one target), so every
// constant node turns to its other child in turn, like a binary counter.
Problem counterTree() {
  // One feature over 14 samples. The hexadecimal literals fix exact bits; rounding them to short
  // decimals could change which sample falls on which side of a threshold and so lose the cycle.
  Problem p{"counter",
            matrix({{1.0f, 0.5f, -1.0f, -1.5f, 0.5f, 1.0f, -0.0f, -1.0f, 1.5f, 0x1.70bb8p+101f,
                     -0x1.5c3c42p-43f, -0x1.ff933cp+127f, 1.0f, -1.5f}}),
            {-1.0f, -0x1.ff933cp+127f, 1.0f, -0x1.a0ec36p-106f, -1.0f, 0.0f, -0.5f, 0.0f, -1.5f,
             -0x1.f0ebcp-94f, 0.0f, -1.0f, 0x1.f65c1ep-123f, 0.5f},
            ones(14),
            1e308,
            RegressionTree{}};
  RegressionTree& t = p.tree;
  t.criterion = SplitCriterion::SquaredError;
  t.fitSettings.minLeafSize = 1;
  t.fitSettings.maxLeafNodes = 2;
  // Each split lists its feature, its thresholds and the child position for each bin, with one
  // more entry for the extra bin. At the root, values below 0.25 take position 0 (node 1), values
  // above take position 1 (node 8), and the extra bin goes to node 1.
  t.nodes = {split(0, {0.25}, {0, 1, 0}),
             split(0, {-0x1.ff933cp+126}, {0, 1, 1}),
             leaf(),
             split(0, {-0x1.00000000002b8p-1}, {0, 1, 0}),
             split(0, {-1.25}, {0, 1, 0}),
             leaf(),
             leaf(),
             leaf(),
             split(0, {0.75}, {0, 1, 1}),
             leaf(),
             split(0, {0x1.70bb8p+100}, {0, 1, 0}),
             split(0, {1.25}, {0, 1, 0}),
             leaf(),
             leaf(),
             leaf()};
  // Row n belongs to nodes[n] and holds indices into nodes, with an empty row for each leaf.
  // Adding or moving a node means renumbering here and in the three statistics tables below.
  t.children = {{1, 8},  {2, 3}, {},       {4, 7},   {5, 6}, {}, {}, {},
                {9, 10}, {},     {11, 14}, {12, 13}, {},     {}, {}};
  // The statistics of the fitted tree (sums and sums of squares overflow to infinity).
  const float big = 0x1.ff933cp+127f, inf = std::numeric_limits<float>::infinity();
  // Each row is the sum and the sum of squares of the node's targets. The square of the huge
  // target does not fit a float, hence the infinity at nodes 0, 8 and 9, which are the ones that
  // sample passes through.
  t.nodeStatistics = {{-big, inf},   {0.0f, 2.5f},   {-1.0f, 1.0f},          {1.0f, 1.5f},
                      {1.5f, 1.25f}, {0.5f, 0.25f},  {1.0f, 1.0f},           {-0.5f, 0.25f},
                      {-big, inf},   {-big, inf},    {-2.5f, 3.25f},         {-2.5f, 3.25f},
                      {-1.0f, 1.0f}, {-1.5f, 2.25f}, {-0x1.f0ebcp-94f, 0.0f}};
  // The counts of two children add up to their parent's: 14 = 7 + 7 at the root, 7 = 1 + 6 at node
  // 1.
  t.nodeSampleCounts = {14, 7, 1, 6, 4, 2, 2, 2, 7, 2, 5, 4, 3, 1, 1};
  // The means, sum over count: node 4 has 1.5 / 4 = 0.375, and the root has the huge target
  // divided by 14, about -2.4e37.
  t.nodeValues = {-0x1.2454224924925p+124,
                  0.0,
                  -1.0,
                  0x1.5555555555555p-3,
                  0.375,
                  0.25,
                  0.5,
                  -0.25,
                  -0x1.2454224924925p+125,
                  -0x1.ff933cp+126,
                  -0.5,
                  -0.625,
                  -0x1.5555555555555p-2,
                  -1.5,
                  -0x1.f0ebcp-94};
  t.fitted = true;
  return p;
}

// Five nodes, absolute error, a penalty of 1: the two internal nodes cycle with period 4.
Problem medianTree() {
  const float big = 0x1.ff933cp+127f;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // One feature over 31 samples, with a NaN, a negative infinity and very large values among them,
  // so the routing of such samples takes part in the comparisons too.
  Problem p{"median",
            matrix({{0.5f,
                     -0x1.129df2p-23f,
                     -0x1.49e908p+81f,
                     -0x1.7b0f96p-10f,
                     -1.5f,
                     0.5f,
                     -1.5f,
                     -1.5f,
                     -1.5f,
                     0x1.9936d6p+87f,
                     0.0f,
                     0x1.7534d4p+46f,
                     -inf,
                     0.0f,
                     big,
                     0.0f,
                     1.5f,
                     0.0f,
                     -1.5f,
                     -0.5f,
                     nan,
                     0.0f,
                     0x1.1d207ap+68f,
                     1.0f,
                     0.0f,
                     -1.5f,
                     -1.0f,
                     -0x1.7e220cp-107f,
                     0.0f,
                     0.0f,
                     0.0f}}),
            {0.0f,
             big,
             1.0f,
             -0.5f,
             1.0f,
             0.5f,
             1.0f,
             -1.0f,
             -1.5f,
             0.0f,
             -1.5f,
             -big,
             -1.5f,
             1.0f,
             1.5f,
             0x1.196e0ep-35f,
             0x1.64e0c8p-116f,
             0x1.3aa354p-69f,
             -1.0f,
             -1.0f,
             -0.5f,
             -1.0f,
             -0.5f,
             -big,
             -big,
             -big,
             -big,
             -big,
             -big,
             -big,
             -big},
            ones(31),
            1.0,
            RegressionTree{}};
  RegressionTree& t = p.tree;
  t.criterion = SplitCriterion::AbsoluteError;
  t.fitSettings.minLeafSize = 2;
  t.fitSettings.maxLeafNodes = 2;
  t.nodes = {split(0, {-1.25}, {0, 1, 1}), leaf(), split(0, {-0x1.00bd87cbp-2}, {0, 1, 1}), leaf(),
             leaf()};
  t.children = {{1, 2}, {}, {3, 4}, {}, {}};
  // One default row per node keeps the table as long as nodes; under absolute error the node
  // values are medians, which sums cannot give.
  t.nodeStatistics.assign(5, {});
  t.nodeSampleCounts = {31, 7, 24, 2, 22};
  // Node 3 holds the samples at -0.5 and -1, whose targets are -1 and the huge negative one; their
  // median is the midpoint, about -1.7e38.
  t.nodeValues = {-1.0, -1.0, -0.75, -1.7e38, -0.5};
  t.fitted = true;
  return p;
}

// The %a format writes a finite double exactly and keeps the sign of zero, so different finite
// values give different text. NaN becomes text as well and so matches itself, which a comparison
// with == would not allow.
std::string hex(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%a", v);
  return buffer;
}

// The whole tree as text: node records, thresholds and per-bin summaries of the routings, where
// every sample goes at every internal node, and the statistics bit for bit.
std::string treeKey(const RegressionTree& t, const arma::Mat<float>& X) {
  std::string key;
  for (const qft::TreeNode& node : t.nodes) {
    key += node.isLeaf ? "L" : "N";
    for (const auto b : node.binToPartition) key += " " + std::to_string(b);
    // The cast gives null for a node without a discretizer and for any other kind of discretizer,
    // so thresholds enter the key only where they exist.
    if (const auto* u = dynamic_cast<const UnivariateThresholds*>(node.innerDiscretizer.get())) {
      for (const double th : u->thresholds()) key += " " + hex(th);
    }
    if (node.innerDiscretizer) {
      // The brackets and the # and w marks keep neighbouring lists apart; without them, values
      // moving from one list to the next could leave the text the same.
      for (const auto& bin : node.innerDiscretizer->leafStats) {
        key += " [";
        for (const double v : bin) key += " " + hex(v);
        key += "]";
      }
      for (const auto c : node.innerDiscretizer->leafSampleCounts) key += " #" + std::to_string(c);
      for (const double w : node.innerDiscretizer->leafNodeWeights) key += " w" + hex(w);
    }
    if (!node.isLeaf) {
      for (const std::string& r : routingOf(node, X)) key += " " + r;
    }
    key += ";";
  }
  for (const auto& row : t.nodeStatistics) {
    for (const float v : row) key += " " + hex(v);
  }
  for (const double v : t.nodeValues) key += " " + hex(v);
  for (const auto c : t.nodeSampleCounts) key += " " + std::to_string(c);
  return key;
}

// Sweeps p.tree in place through a new adapter, so only the tree carries over from call to call.
// Running one sweep repeatedly therefore continues where the last call ended.
tao::SweepSummary refine(Problem& p, std::uint64_t n_runs, const tao::SweepOptions& options) {
  tao::RegressionTaoAdapter adapter(&p.tree, &p.X, &p.y, &p.weights);
  return tao::runSweeps(adapter, n_runs, p.lambda_, options);
}

// The parameter is a factory and not a Problem, so each run in a test starts from a newly built
// tree instead of one already swept.
class SweepCycles : public ::testing::TestWithParam<Problem (*)()> {};

TEST_P(SweepCycles, AHugeBudgetEndsInTheLiteralAlgorithmsTree) {
  // The literal algorithm one sweep at a time, until a tree comes back.
  Problem stepping = GetParam()();
  std::vector<std::string> seen{treeKey(stepping.tree, stepping.X)};
  std::uint64_t start = 0, period = 0;
  while (period == 0) {
    ASSERT_LT(seen.size(), 200u) << "no cycle within 200 sweeps";
    const tao::SweepSummary one = refine(stepping, 1, tao::SweepOptions::literal());
    ASSERT_EQ(one.nodeChanges > 0, true) << "the sweeps settled; nothing to test";
    const std::string key = treeKey(stepping.tree, stepping.X);
    for (std::uint64_t k = 0; k < seen.size(); ++k) {
      // seen[k] is the tree after k sweeps, and seen.size() is the number of sweeps done so far.
      // If the sixth sweep brings back seen[2], the cycle starts at 2 with period 4. The loop ends
      // at the first return, so the earlier keys are distinct and at most one k matches.
      if (seen[k] == key) start = k, period = seen.size() - k;
    }
    seen.push_back(key);
  }
  ASSERT_GT(period, 1u) << "a period of one is the repeating sweep already caught before";
  SCOPED_TRACE(std::string(GetParam()().name) + ": cycle from sweep " + std::to_string(start) +
               " with period " + std::to_string(period));

  // The four largest budgets are consecutive, so with a period of up to 4 they end at every
  // position in the cycle. The small ones stop in the first sweeps, just past the start of the
  // cycle, or after two full rounds and one sweep.
  for (const std::uint64_t n_runs :
       {kMaxRuns, kMaxRuns - 1, kMaxRuns - 2, kMaxRuns - 3, std::uint64_t{1000003},
        std::uint64_t{2} * period + start + 1, start + 1, std::uint64_t{1}}) {
    SCOPED_TRACE("n_runs " + std::to_string(n_runs));
    Problem fast = GetParam()();
    const auto began = std::chrono::steady_clock::now();
    const tao::SweepSummary summary = refine(fast, n_runs, tao::SweepOptions{});
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    // Whole rounds of the cycle change nothing, so only the remainder counts. With start 2 and
    // period 4, a budget of 1000003 gives 2 + 1000001 % 4 = 3 sweeps, and the literal run stays
    // below start + period.
    const std::uint64_t equivalent = n_runs <= start ? n_runs : start + (n_runs - start) % period;
    Problem literal = GetParam()();
    const tao::SweepSummary full = refine(literal, equivalent, tao::SweepOptions::literal());
    EXPECT_EQ(full.sweepsRun, equivalent);
    EXPECT_EQ(treeKey(fast.tree, fast.X), treeKey(literal.tree, literal.X));
    expectSameNodes(fast.tree.nodes, literal.tree.nodes, fast.X);
    if (summary.sweepsRun < n_runs) {
      EXPECT_TRUE(summary.stoppedOnRepeatingSweep);
      EXPECT_EQ(summary.period, period);
    } else {
      EXPECT_FALSE(summary.stoppedOnRepeatingSweep);
    }
    if (n_runs > 1000) EXPECT_TRUE(summary.stoppedOnRepeatingSweep);
  }
}

INSTANTIATE_TEST_SUITE_P(FuzzFindings, SweepCycles, ::testing::Values(&counterTree, &medianTree),
                         [](const auto& info) { return std::string(info.param().name); });

TEST(SweepCyclesLiteral, TheLiteralOptionsRunTheWholeBudget) {
  Problem p = counterTree();
  const tao::SweepSummary summary = refine(p, 300, tao::SweepOptions::literal());
  EXPECT_EQ(summary.sweepsRun, 300u);
  EXPECT_FALSE(summary.stoppedOnRepeatingSweep);
  EXPECT_EQ(summary.period, 0u);
}

// The hook runs between sweeps, so throwing on call number stopAt means exactly stopAt sweeps are
// complete, and a literal run of that length must give the same tree.
TEST(SweepInterrupts, AnInterruptBetweenSweepsLeavesTheTreeOfTheSweepsDone) {
  // Not derived from std::exception, so a handler for that type would not catch it on the way out.
  struct Interrupted {};
  for (const std::uint64_t stopAt : {1u, 2u, 5u, 40u}) {
    SCOPED_TRACE("interrupted before sweep " + std::to_string(stopAt));
    Problem p = counterTree();
    std::uint64_t calls = 0;
    tao::SweepOptions options;
    options.stopOnRepeatingSweep = false;  // sweep on without end
    options.betweenSweeps = [&] {
      if (++calls == stopAt) throw Interrupted{};
    };
    EXPECT_THROW(refine(p, kMaxRuns, options), Interrupted);
    EXPECT_EQ(calls, stopAt);  // once before each sweep but the first
    Problem literal = counterTree();
    refine(literal, stopAt, tao::SweepOptions::literal());
    EXPECT_EQ(treeKey(p.tree, p.X), treeKey(literal.tree, literal.X));
  }
  // Never called when one sweep is all there is.
  Problem p = counterTree();
  tao::SweepOptions options;
  options.betweenSweeps = [] { throw Interrupted{}; };
  EXPECT_NO_THROW(refine(p, 1, options));
}

}  // namespace

namespace {

// What a saved copy of the tree holds (its pickle): per node the routing's features, bin map
// and thresholds, and the statistics, values and counts, bit for bit. Not the routings' per-bin
// training summaries, which a saved tree does not keep.
std::string savedKey(const RegressionTree& t) {
  // Unlike treeKey, this records the features but neither the per-bin summaries nor where the
  // samples go, so two trees can share a saved key and still differ in treeKey.
  std::string key;
  for (const qft::TreeNode& node : t.nodes) {
    key += node.isLeaf ? "L" : "N";
    for (const auto f : node.routingFeatures) key += " f" + std::to_string(f);
    for (const auto b : node.binToPartition) key += " " + std::to_string(b);
    if (const auto* u = dynamic_cast<const UnivariateThresholds*>(node.innerDiscretizer.get())) {
      for (const double th : u->thresholds()) key += " " + hex(th);
    }
    key += ";";
  }
  for (const auto& row : t.nodeStatistics) {
    for (const float v : row) key += " " + hex(v);
  }
  for (const double v : t.nodeValues) key += " " + hex(v);
  for (const auto c : t.nodeSampleCounts) key += " " + std::to_string(c);
  return key;
}

// The count a driver running one sweep per call gets by comparing saved trees: it stops after a
// sweep that leaves the saved tree as it was, and once a saved tree comes back it runs the rest
// of the budget modulo the period and counts the whole budget.
std::uint64_t countedOneSweepAtATime(Problem& p, std::uint64_t n_runs) {
  // seen[k] is the saved tree after k sweeps, and key is the one before the coming sweep. With a
  // budget of 0 the loop is skipped and the count is 0.
  std::vector<std::string> seen;
  std::string key = savedKey(p.tree);
  std::uint64_t sweeps = 0;
  while (sweeps < n_runs) {
    seen.push_back(key);
    refine(p, 1, tao::SweepOptions{});
    ++sweeps;
    const std::string after = savedKey(p.tree);
    // The sweep that changed nothing is already in the count. Leaving here also means that a match
    // found below is at least two sweeps old.
    if (after == key) break;
    for (std::uint64_t k = 0; k < seen.size(); ++k) {
      if (seen[k] != after) continue;
      // The period is sweeps - k. With a budget of 40 and the tree after 6 sweeps equal to that
      // after 2, 34 % 4 = 2 sweeps remain; they are run so that p ends in the right tree, and 40
      // is returned.
      const std::uint64_t rest = (n_runs - sweeps) % (sweeps - k);
      if (rest != 0) refine(p, rest, tao::SweepOptions{});
      return n_runs;
    }
    key = after;
  }
  return sweeps;
}

struct CountCase {
  Problem (*problem)();
  double lambda_;  // NaN: the problem's own
};

class SweepsCounted : public ::testing::TestWithParam<CountCase> {};

// One call and the stepping driver start from equal problems and must agree on the count, the
// saved tree and the full tree. The count may exceed summary.sweepsRun, since a cycle counts as
// the whole budget.
TEST_P(SweepsCounted, OneCallCountsAndLeavesWhatOneSweepPerCallDoes) {
  const CountCase c = GetParam();
  for (const std::uint64_t n_runs :
       {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{3}, std::uint64_t{4},
        std::uint64_t{5}, std::uint64_t{7}, std::uint64_t{16}, std::uint64_t{17}, std::uint64_t{40},
        std::uint64_t{1000003}}) {
    SCOPED_TRACE("n_runs " + std::to_string(n_runs));
    Problem once = c.problem();
    Problem stepped = c.problem();
    // NaN compares unequal even to itself, so only isnan can recognise the marker for keeping the
    // problem's own penalty.
    if (!std::isnan(c.lambda_)) once.lambda_ = stepped.lambda_ = c.lambda_;
    const tao::SweepSummary summary = refine(once, n_runs, tao::SweepOptions{});
    EXPECT_EQ(tao::sweepsCounted(summary, n_runs), countedOneSweepAtATime(stepped, n_runs));
    EXPECT_EQ(savedKey(once.tree), savedKey(stepped.tree));
    EXPECT_EQ(treeKey(once.tree, once.X), treeKey(stepped.tree, stepped.X));
    EXPECT_LE(summary.sweepsRun, n_runs);
  }
}

INSTANTIATE_TEST_SUITE_P(
    FuzzFindings, SweepsCounted,
    ::testing::Values(CountCase{&counterTree, std::nan("")}, CountCase{&medianTree, std::nan("")},
                      CountCase{&counterTree, 0.0}, CountCase{&medianTree, 0.0},
                      CountCase{&counterTree, 0.5}, CountCase{&medianTree, 1e308}),
    [](const auto& info) {
      // Each problem appears with several penalties, so the index is needed to keep the test names
      // unique, as in counter_0 and counter_2.
      return std::string(info.param.problem().name) + "_" + std::to_string(info.index);
    });

// The count from a summary alone, each way a run can end.
struct SummaryCase {
  const char* name;
  tao::SweepSummary summary;
  std::uint64_t n_runs;
  std::uint64_t counted;
};

class SweepsCountedOfSummary : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(SweepsCountedOfSummary, Counts) {
  const SummaryCase& c = GetParam();
  EXPECT_EQ(tao::sweepsCounted(c.summary, c.n_runs), c.counted);
}

// The count of node changes is simply set to the number of sweeps; the cases vary the other four
// fields.
tao::SweepSummary summaryOf(std::uint64_t run, bool stopped, std::uint64_t period, bool kept) {
  tao::SweepSummary s;
  s.sweepsRun = run;
  s.nodeChanges = run;
  s.stoppedOnRepeatingSweep = stopped;
  s.period = period;
  s.lastSweepKeptTree = kept;
  return s;
}

// The expected counts follow the stepping driver. An empty tree counts 1, the sweep that finds it
// unchanged. A stop after 4 sweeps counts 4 if the last one kept the tree, but 5 if thresholds
// moved, because one more sweep is needed to see no change; the budget caps this at 9. A cycle
// counts the whole budget.
INSTANTIATE_TEST_SUITE_P(
    Ends, SweepsCountedOfSummary,
    ::testing::Values(
        SummaryCase{"NoBudget", summaryOf(0, false, 0, false), 0, 0},
        SummaryCase{"NoNodes", summaryOf(0, false, 0, false), 9, 1},
        SummaryCase{"NothingChanged", summaryOf(3, false, 0, true), 9, 3},
        SummaryCase{"SameRoutingsRemade", summaryOf(4, true, 0, true), 9, 4},
        SummaryCase{"ThresholdsMovedRoutingAlike", summaryOf(4, true, 0, false), 9, 5},
        SummaryCase{"ThresholdsMovedOnTheLastSweep", summaryOf(9, true, 0, false), 9, 9},
        SummaryCase{"BudgetSpent", summaryOf(9, false, 0, false), 9, 9},
        SummaryCase{"Cycle", summaryOf(6, true, 4, false), 1000, 1000},
        SummaryCase{"CycleOnAHugeBudget", summaryOf(7, true, 2, false), kMaxRuns, kMaxRuns}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
