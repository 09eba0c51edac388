/*
 * Checks the parts that work on a finished tree: threshold routings, the structure and output
 * checks, the router, and the conversion of trees to records and back. Most tests start from
 * stump(), a valid three-node tree, and either use it as it is or damage one detail first.
 * checkStructure, checkOutputs and restoreTree refuse a bad tree with std::invalid_argument, while
 * TreeRouter reports a fault with std::runtime_error once a sample runs into it. Routings are
 * compared by the bins they answer, and trees by the leaves that values reach.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/univariate/gini_splitter.hpp"
#include "core/univariate/univariate_classification_discretizer.hpp"
#include "trees/quenford_tree.hpp"
#include "trees/threshold_routing.hpp"
#include "trees/tree_records.hpp"
#include "trees/tree_structure.hpp"

namespace {

using qft::bindings::ClassificationQuenfordTreePy;
using qft::bindings::QuenfordTreePy;

const float kNan = std::numeric_limits<float>::quiet_NaN();
// A float on purpose: std::nextafter(f, kInf) then uses the float overload and moves to the next
// float, where a double argument would make it step by the much finer double spacing.
const float kInf = std::numeric_limits<float>::infinity();

// A routing of neither known kind: always the same bin, out of `bins`.
class FixedBinRouting : public InnerDiscretizerBase<double> {
 public:
  // `bins` counts the extra last bin too. `bin` is not compared with it, and binToPartition is set
  // separately, so a test can make the two disagree.
  FixedBinRouting(std::uint64_t bin, std::uint64_t bins) : bin_(bin) {
    // The length of leafStats stands for the number of bins, so it must be set even though no
    // statistics are used.
    leafStats.assign(bins, {});
    trained = true;
  }
  void transform(const arma::Mat<float>& X, arma::Row<arma::uword>& out) const override {
    out.set_size(X.n_cols);
    out.fill(bin_);
  }
  // The values are ignored, so NaN and even an empty vector get the same bin.
  std::uint64_t binForFeatureValues(const std::vector<float>&) const override { return bin_; }

 private:
  std::uint64_t bin_;
};

// The list must be strictly ascending and end in +infinity, or the constructor throws.
std::shared_ptr<InnerDiscretizerBase<double>> thresholds(std::vector<double> t) {
  return std::make_shared<qft::ThresholdRouting>(std::move(t), 0);
}

// root 0 splits feature 0 at 0.5 into leaves 1 and 2; NaN goes right.
ClassificationQuenfordTreePy stump() {
  // nodes, children and nodeClassWeights need one entry per node. numFeatures is not set here;
  // tests that need it set it themselves.
  ClassificationQuenfordTreePy tree;
  tree.nodes.resize(3);
  tree.nodes[0].isLeaf = false;
  tree.nodes[0].numPartitions = 2;
  tree.nodes[0].routingFeatures = {0};
  // One entry per bin: up to 0.5 goes to partition 0, above 0.5 to partition 1, and the extra bin
  // for non-finite values to partition 1 as well.
  tree.nodes[0].binToPartition = {0, 1, 1};
  tree.nodes[0].innerDiscretizer = thresholds({0.5, HUGE_VAL});
  tree.children = {{1, 2}, {}, {}};
  tree.numClasses = 2;
  tree.nodeClassWeights = {{1, 1}, {1, 0}, {0, 1}};
  tree.fitted = true;
  return tree;
}

// The address of the single value serves as a row of one feature, so this works only for trees
// that route on feature 0.
std::uint64_t leafOf(const QuenfordTreePy& tree, float value) {
  qft::TreeRouter router(tree, 1);
  return router.leafFor(&value);
}

TEST(ThresholdRouting, BinsLikeTheCoreDiscretizer) {
  // A trained core discretizer and a routing rebuilt from its thresholds agree on every value,
  // thresholds themselves, their float neighbours and non-finite values included.
  std::mt19937 rng(7);
  std::normal_distribution<float> normal;
  arma::Mat<float> X(1, 200);
  arma::Row<arma::uword> y(200);
  for (arma::uword s = 0; s < 200; ++s) {
    // Rounding to quarters leaves few distinct values among the 200 samples, so many of them share
    // one.
    X(0, s) = std::round(normal(rng) * 4) / 4;  // ties on purpose
    // The label is whether the value exceeds 0.3, flipped for each seventh sample; the noise keeps
    // a single cut from separating the classes.
    y[s] = (X(0, s) > 0.3f) ^ (s % 7 == 0);
  }
  UnivariateClassificationDiscretizer<GiniSplitter> core;
  core.Train(X, arma::Col<arma::uword>{0}, y, 2, 1, 0.0, 0, 6, arma::Row<float>());
  // The standard does not fix the numbers std::normal_distribution draws from a given seed, so the
  // threshold count is asserted. The last threshold is the closing +infinity, which makes three
  // thresholds two finite cuts.
  ASSERT_GE(core.thresholds().size(), 3u);
  const qft::ThresholdRouting rebuilt(core.thresholds(), 0);
  std::vector<float> probes = {kNan, kInf, -kInf, -1e30f, 1e30f, 0.0f, -0.0f};
  for (double t : core.thresholds()) {
    const float f = static_cast<float>(t);
    // The cast to float may round the threshold, so the floats on both sides are probed too. For
    // the closing +infinity this yields infinity itself and the largest finite float.
    probes.insert(probes.end(), {f, std::nextafter(f, kInf), std::nextafter(f, -kInf)});
  }
  for (float v : probes) {
    EXPECT_EQ(rebuilt.binForFeatureValues({v}), core.binForFeatureValues({v})) << v;
  }
  EXPECT_EQ(rebuilt.binForFeatureValues({kNan}), rebuilt.leafStats.size() - 1);
  // A missing value is an error of its own and is not treated like NaN, which has a bin.
  EXPECT_THROW(rebuilt.binForFeatureValues({}), std::runtime_error);
}

TEST(ThresholdRouting, RejectsMalformedThresholds) {
  // In order: no thresholds, no closing infinity, descending, a repeated value, and a NaN, which
  // has no place in any order.
  const std::vector<std::vector<double>> bad = {
      {}, {1.0}, {2.0, 1.0, HUGE_VAL}, {1.0, 1.0, HUGE_VAL}, {std::nan(""), HUGE_VAL}};
  for (const auto& t : bad) {
    EXPECT_THROW(qft::ThresholdRouting(t, 0), std::invalid_argument);
  }
}

struct Malformed {
  std::string name;
  // Changes a valid tree in place; the test hands it a fresh stump.
  std::function<void(ClassificationQuenfordTreePy&)> damage;
};

class StructureCheck : public ::testing::TestWithParam<Malformed> {};

TEST_P(StructureCheck, RejectsTheTree) {
  ClassificationQuenfordTreePy tree = stump();
  // Proves the stump valid before the damage, so the throw below comes from the damage. The 1 is
  // the number of features, which makes feature index 1 out of range.
  ASSERT_NO_THROW(qft::checkStructure(tree, 1));
  GetParam().damage(tree);
  // Both checks run in one statement, so a case passes whichever of them notices the damage.
  EXPECT_THROW(
      {
        qft::checkStructure(tree, 1);
        qft::checkOutputs(tree);
      },
      std::invalid_argument);
}

// Each case starts from the stump's three nodes. Some defects bring a second one along: with
// children {1, 1} node 2 is also unreached, and with {0, 2} node 1 is.
INSTANTIATE_TEST_SUITE_P(
    Trees, StructureCheck,
    ::testing::Values(
        Malformed{"NoNodes",
                  [](auto& t) {
                    // Both vectors are emptied so that their lengths still agree and the absence
                    // of nodes is what gets refused.
                    t.nodes.clear();
                    t.children.clear();
                  }},
        Malformed{"RootOutOfRange", [](auto& t) { t.rootIndex = 3; }},
        Malformed{"ChildOutOfRange", [](auto& t) { t.children[0] = {1, 3}; }},
        Malformed{"Cycle", [](auto& t) { t.children[0] = {0, 2}; }},
        Malformed{"SharedChild", [](auto& t) { t.children[0] = {1, 1}; }},
        Malformed{"Unreached",
                  [](auto& t) {
                    // The added node gets its children list and class weights as well, so all
                    // lengths match and the only defect is that no path leads to it.
                    t.nodes.emplace_back();
                    t.children.emplace_back();
                    t.nodeClassWeights.push_back({0, 0});
                  }},
        Malformed{"CycleBelowALeaf", [](auto& t) { t.children[2] = {0}; }},
        Malformed{"BinToPartitionOutOfRange",
                  [](auto& t) { t.nodes[0].binToPartition = {0, 2, 1}; }},
        Malformed{"EmptyBinToPartition", [](auto& t) { t.nodes[0].binToPartition.clear(); }},
        Malformed{"BinToPartitionShorterThanBins",
                  [](auto& t) { t.nodes[0].binToPartition = {0, 1}; }},
        Malformed{"BinToPartitionLongerThanBins",
                  [](auto& t) { t.nodes[0].binToPartition = {0, 1, 1, 0}; }},
        Malformed{"NoRouting", [](auto& t) { t.nodes[0].innerDiscretizer.reset(); }},
        Malformed{"NoRoutingFeature", [](auto& t) { t.nodes[0].routingFeatures.clear(); }},
        Malformed{"RoutingFeatureOutOfRange", [](auto& t) { t.nodes[0].routingFeatures = {1}; }},
        Malformed{"PartitionCount", [](auto& t) { t.nodes[0].numPartitions = 3; }},
        Malformed{"ChildrenListCount", [](auto& t) { t.children.pop_back(); }},
        Malformed{"ClassWeightCount", [](auto& t) { t.nodeClassWeights.pop_back(); }},
        Malformed{"ClassWeightWidth", [](auto& t) { t.nodeClassWeights[1] = {1}; }}),
    [](const ::testing::TestParamInfo<Malformed>& info) { return info.param.name; });

// Sample weights reach the statistics as given, so a tree may hold non-finite or negative class
// weights (and values); it is still a whole tree.
TEST(StructureCheck, KeepsNonFiniteAndNegativeStatistics) {
  ClassificationQuenfordTreePy tree = stump();
  // The lists keep their two entries, one per class; only the numbers in them are unusual.
  tree.nodeClassWeights[1] = {kInf, -1};
  tree.nodeClassWeights[2] = {std::numeric_limits<double>::quiet_NaN(), 2};
  EXPECT_NO_THROW(qft::checkStructure(tree, 1));
  EXPECT_NO_THROW(qft::checkOutputs(tree));
}

TEST(TreeRouter, FollowsBinToPartitionOfAnyRouting) {
  ClassificationQuenfordTreePy tree = stump();
  EXPECT_EQ(leafOf(tree, 0.5f), 1u);  // equal to the threshold: left
  EXPECT_EQ(leafOf(tree, 0.6f), 2u);
  EXPECT_EQ(leafOf(tree, kNan), 2u);  // extra bin -> binToPartition[2]
  // Minus infinity is below 0.5, but a non-finite value goes to the extra bin before any
  // comparison counts, and that bin leads right.
  EXPECT_EQ(leafOf(tree, -kInf), 2u);
  // A constant routing with one bin plus the extra one, both to partition 0.
  tree.nodes[0].innerDiscretizer = std::make_shared<FixedBinRouting>(1, 2);
  // The routing answers bin 1, the extra one, and entry 1 leads to partition 0. So 0.9 now ends in
  // leaf 1, where the threshold would have sent it to leaf 2.
  tree.nodes[0].binToPartition = {0, 0};
  EXPECT_EQ(leafOf(tree, 0.9f), 1u);
  // A leaf is never routed through, whatever it holds.
  tree.nodes[0].isLeaf = true;
  // The root still has its routing and children, yet the walk ends there and returns its index.
  EXPECT_EQ(leafOf(tree, 0.9f), 0u);
}

TEST(TreeRouter, RoutingFaultsAreErrorsOnlyWhenASampleMeetsThem) {
  struct Case {
    std::string name;
    std::function<void(ClassificationQuenfordTreePy&)> damage;
    float value;  // reaches the damaged bin
  };
  // The value of each case is chosen to meet the damage: only a non-finite value uses the third
  // entry of binToPartition, so that case needs NaN, while 0.0f takes the left branch.
  const std::vector<Case> cases = {
      {"bin beyond binToPartition",
       [](auto& t) { t.nodes[0].innerDiscretizer = std::make_shared<FixedBinRouting>(5, 6); },
       0.0f},
      {"partition beyond children", [](auto& t) { t.nodes[0].binToPartition = {0, 1, 2}; }, kNan},
      {"no routing", [](auto& t) { t.nodes[0].innerDiscretizer.reset(); }, 0.0f},
      {"feature beyond the row", [](auto& t) { t.nodes[0].routingFeatures = {1}; }, 0.0f},
      {"loop",
       [](auto& t) {
         // 0.0f goes left to node 1, whose single entry leads back to the root. Without a bound on
         // the walk it would never end.
         t.nodes[1].isLeaf = false;
         t.nodes[1].innerDiscretizer = std::make_shared<FixedBinRouting>(0, 1);
         t.nodes[1].binToPartition = {0};
         t.children[1] = {0};
       },
       0.0f},
      {"untrained routing",
       [](auto& t) {
         t.nodes[0].innerDiscretizer =
             std::make_shared<UnivariateClassificationDiscretizer<GiniSplitter>>();
       },
       0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh stump for each case, so that damage does not pile up.
    ClassificationQuenfordTreePy tree = stump();
    c.damage(tree);
    EXPECT_THROW(leafOf(tree, c.value), std::runtime_error);
  }
  // Damage in a bin no sample reaches is not an error.
  ClassificationQuenfordTreePy tree = stump();
  // The same damage as in the second case, but 0.0f falls in bin 0 and never reads the third
  // entry.
  tree.nodes[0].binToPartition = {0, 1, 2};
  EXPECT_EQ(leafOf(tree, 0.0f), 1u);
}

TEST(NodeRecords, RoundTripKeepsEveryBin) {
  ClassificationQuenfordTreePy tree = stump();
  const qft::NodeRecord record = qft::recordOf(tree.nodes[0], 0);
  EXPECT_EQ(record.thresholds, (std::vector<double>{0.5, HUGE_VAL}));
  const qft::TreeNode back = qft::nodeFrom(record);
  // The probes cover the threshold itself, a value just above it, the extra bin from NaN and minus
  // infinity, and a large finite value in the last threshold bin.
  for (float v : {0.5f, 0.50001f, kNan, -kInf, 1e9f}) {
    EXPECT_EQ(back.innerDiscretizer->binForFeatureValues({v}),
              tree.nodes[0].innerDiscretizer->binForFeatureValues({v}));
  }
  EXPECT_EQ(back.binToPartition, tree.nodes[0].binToPartition);
  // A leaf has no routing, and the round trip must keep the pointer null.
  EXPECT_FALSE(qft::nodeFrom(qft::recordOf(tree.nodes[1], 1)).innerDiscretizer);
}

TEST(NodeRecords, ConstantRoutingsAreKeptAndOthersRefused) {
  qft::TreeNode node;
  node.isLeaf = false;
  node.routingFeatures = {0};
  node.innerDiscretizer = std::make_shared<FixedBinRouting>(0, 3);
  // When all bins lead to one partition, the bin no longer matters, so even a routing without
  // thresholds can be recorded.
  node.binToPartition = {1, 1, 1};
  const qft::NodeRecord constant = qft::recordOf(node, 0);
  // The three bins shrink to the fewest a threshold routing can have: one for finite values,
  // closed by +infinity, and the extra one, both leading to partition 1.
  EXPECT_EQ(constant.thresholds, std::vector<double>{HUGE_VAL});
  EXPECT_EQ(constant.binToPartition, (std::vector<std::uint64_t>{1, 1}));
  node.binToPartition = {0, 1, 1};
  // The routing still answers bin 0 for every value, but its entries now differ and it has no
  // thresholds to record, so it is refused.
  EXPECT_THROW(qft::recordOf(node, 0), std::invalid_argument);
  node.innerDiscretizer = std::make_shared<UnivariateClassificationDiscretizer<GiniSplitter>>();
  EXPECT_THROW(qft::recordOf(node, 0), std::invalid_argument);  // untrained
}

// A one-feature tree of one class from arrays in scikit-learn's layout.
ClassificationQuenfordTreePy imported(const std::vector<std::int64_t>& left,
                                      const std::vector<std::int64_t>& right,
                                      const std::vector<double>& threshold,
                                      const std::vector<std::uint8_t>& missingGoesLeft) {
  // In this layout a child of -1 marks a leaf, and the threshold of -2 beside it is no split.
  qft::ClassificationTreeRecord record;
  record.fitted = true;
  record.numFeatures = 1;
  record.numClasses = 1;
  qft::importBinaryStructure(record, left, right, std::vector<std::int64_t>(left.size(), 0),
                             threshold, missingGoesLeft);
  // Follows the import, which creates the nodes: the weights need one list per node, each with the
  // single class.
  record.classWeights.assign(record.nodes.size(), {1.0});
  ClassificationQuenfordTreePy tree;
  // restoreTree checks the record, so a bad import would throw here and not later in the router.
  qft::restoreTree(tree, record);
  return tree;
}

TEST(ImportBinaryStructure, SendsMissingValuesWhereTheSourceSays) {
  for (std::uint8_t left : {0, 1}) {
    // The threshold 0.25 is exact in float, so equality can be tested: 0.25f goes left and
    // 0.2500001f, a few floats higher, goes right. Only the NaN probe depends on the flag.
    const ClassificationQuenfordTreePy tree =
        imported({1, -1, -1}, {2, -1, -1}, {0.25, -2, -2}, {left, 0, 0});
    EXPECT_EQ(leafOf(tree, 0.25f), 1u);
    EXPECT_EQ(leafOf(tree, 0.2500001f), 2u);
    EXPECT_EQ(leafOf(tree, kNan), left ? 1u : 2u);
  }
  // A threshold of +infinity splits the non-finite values from the finite ones.
  for (std::uint8_t left : {0, 1}) {
    // Each finite float is below the threshold and goes left whatever the flag says. Positive
    // infinity equals the threshold, yet it follows the flag with NaN and minus infinity. With the
    // flag set, no value reaches leaf 2 and the tree is still accepted.
    const ClassificationQuenfordTreePy tree =
        imported({1, -1, -1}, {2, -1, -1}, {HUGE_VAL, -2, -2}, {left, 0, 0});
    for (float v : {-3e38f, 0.0f, 3e38f}) EXPECT_EQ(leafOf(tree, v), 1u) << v;
    for (float v : {kNan, kInf, -kInf}) EXPECT_EQ(leafOf(tree, v), left ? 1u : 2u) << v;
  }
  qft::TreeRecord record;
  record.numFeatures = 1;
  // Three nodes have the indices 0 to 2, so the right child 3 does not exist. The second call has
  // valid children but routes on feature 1 of a one-feature record.
  EXPECT_THROW(
      qft::importBinaryStructure(record, {1, -1, -1}, {3, -1, -1}, {0, -2, -2}, {0.25, -2, -2}, {}),
      std::invalid_argument);
  EXPECT_THROW(
      qft::importBinaryStructure(record, {1, -1, -1}, {2, -1, -1}, {1, -2, -2}, {0.25, -2, -2}, {}),
      std::invalid_argument);
}

TEST(TreeRecords, RestoreChecksWhatItRestores) {
  ClassificationQuenfordTreePy source = stump();
  // The record carries a feature count, which stump() leaves unset.
  source.numFeatures = 1;
  qft::ClassificationTreeRecord record = qft::recordOf(source);
  ASSERT_TRUE(record.fitted);
  ClassificationQuenfordTreePy back;
  qft::restoreTree(back, record);
  // The trees are compared by the leaves they reach: at the threshold, just above it, and for
  // non-finite values.
  for (float v : {0.5f, 0.50001f, kNan, -kInf}) EXPECT_EQ(leafOf(back, v), leafOf(source, v));
  EXPECT_EQ(back.nodeClassWeights, source.nodeClassWeights);

  // Each function breaks one rule of a valid record: a node needs at least two branches, a child
  // has one parent, an internal node needs a routing feature, and each weight list has one entry
  // per class.
  const std::vector<std::pair<const char*, std::function<void(qft::ClassificationTreeRecord&)>>>
      damages = {
          {"maxBranches 1", [](auto& r) { r.settings.maxBranches = 1; }},
          {"a shared child", [](auto& r) { r.children[0] = {1, 1}; }},
          {"a routing without a feature", [](auto& r) { r.nodes[0].routingFeatures.clear(); }},
          {"weights of a missing class", [](auto& r) { r.classWeights[1].pop_back(); }},
          {"no numClasses", [](auto& r) { r.numClasses = 0; }},
  };
  for (const auto& [name, damage] : damages) {
    SCOPED_TRACE(name);
    // A copy, so the record stays valid for the next case.
    qft::ClassificationTreeRecord damaged = record;
    damage(damaged);
    ClassificationQuenfordTreePy tree;
    EXPECT_THROW(qft::restoreTree(tree, damaged), std::invalid_argument);
  }
}

}  // namespace
