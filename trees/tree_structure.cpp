/*
 * Checks that a tree is well formed, measures it, and routes samples from its root to their
 * leaves. TreeRouter first turns the nodes into steps: known threshold routings are applied
 * inline, others through a virtual call with checks on each sample. When the nodes reachable from
 * the root are all of the inline kind and form a proper tree, flatten packs them into two arrays
 * that leavesFor walks in batches without checks. Otherwise flat() is false and rows go one at a
 * time through leafFor. The steps hold pointers into the tree, which must stay alive and unchanged
 * while the router is in use.
 */
#include "trees/tree_structure.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

#include "core/absolute_error/absolute_error_discretizer.hpp"
#include "core/criteria/class_weights.hpp"
#include "core/univariate/univariate_classification_discretizer.hpp"
#include "core/univariate/univariate_regression_discretizer.hpp"
#include "core/univariate/univariate_thresholds.hpp"
#include "trees/threshold_routing.hpp"
#include "trees/tree_walk.hpp"

namespace qft {

namespace {

std::string nodeName(std::uint64_t n) { return "node " + std::to_string(n); }

[[noreturn]] void fail(const std::string& message) {
  throw std::invalid_argument("invalid tree: " + message);
}

// Visits the nodes predictions can reach, calling visit(node, depth).
template <typename Visit>
void walk(const bindings::QuenfordTreePy& tree, Visit&& visit) {
  // With nothing to visit, countLeaves and treeDepth both return 0 for an empty tree.
  if (tree.nodes.empty()) return;
  if (tree.rootIndex >= tree.nodes.size()) {
    throw std::runtime_error("tree structure is corrupt at " + nodeName(tree.rootIndex));
  }
  // Children are followed from internal nodes only, so a child list left on a leaf does not count
  // here, unlike in checkStructure.
  visitNodes(
      tree.nodes.size(), tree.children, tree.rootIndex, VisitOrder::DepthFirst,
      [&tree](std::uint64_t n) { return !tree.nodes[n].isLeaf; }, visit,
      [](WalkFault fault, std::uint64_t node, std::uint64_t child) {
        if (fault == WalkFault::NoChildList) {
          throw std::runtime_error("tree has no child list for " + nodeName(node));
        }
        throw std::runtime_error("tree structure is corrupt at " + nodeName(child));
      });
}

}  // namespace

// Works from the outside in: the array sizes come first because the walk indexes by them, then the
// links between nodes, then the routing of each internal node. The first fault found throws.
void checkStructure(const bindings::QuenfordTreePy& tree, std::uint64_t numFeatures) {
  const std::uint64_t count = tree.nodes.size();
  if (count == 0) fail("it has no nodes");
  if (tree.children.size() != count) fail("children must have one list per node");
  if (tree.rootIndex >= count) fail("rootIndex is out of range");
  // Every child list counts, a leaf's too: a node must be reached along exactly one path.
  std::uint64_t reachedCount = 0;
  visitNodes(
      count, tree.children, tree.rootIndex, VisitOrder::DepthFirst,
      [](std::uint64_t) { return true; },
      [&reachedCount](std::uint64_t, std::uint64_t) { ++reachedCount; },
      [](WalkFault fault, std::uint64_t node, std::uint64_t child) {
        if (fault == WalkFault::ReachedTwice) {
          fail(nodeName(child) + " is reached along more than one path");
        }
        fail(nodeName(node) + " has a child index out of range");
      });
  // The walk refuses a second arrival at a node, so the count is one of distinct nodes. If five
  // nodes exist and four were reached, one is an orphan.
  if (reachedCount != count) fail("some nodes are not reached from the root");
  for (std::uint64_t n = 0; n < count; ++n) {
    const TreeNode& node = tree.nodes[n];
    // A leaf's routing fields are not examined, as a prediction stops there.
    if (node.isLeaf) continue;
    const std::uint64_t numChildren = tree.children[n].size();
    if (numChildren == 0) fail("internal " + nodeName(n) + " has no children");
    // Partition p leads to the child at position p of the node's list, so the two counts must
    // agree.
    if (node.numPartitions != numChildren) {
      fail(nodeName(n) + " has numPartitions different from its child count");
    }
    if (!node.innerDiscretizer) fail("internal " + nodeName(n) + " has no routing");
    if (node.routingFeatures.empty()) fail("internal " + nodeName(n) + " has no routing features");
    for (std::uint64_t f : node.routingFeatures) {
      if (f >= numFeatures) fail(nodeName(n) + " routes on a feature out of range");
    }
    if (node.binToPartition.empty()) fail("internal " + nodeName(n) + " has no binToPartition");
    // A routing with thresholds has one bin per threshold and the extra bin of non-finite
    // values; a shorter map would leave some values nowhere to go.
    const auto* univariate = dynamic_cast<const UnivariateThresholds*>(node.innerDiscretizer.get());
    // A routing without thresholds gives no bin count to compare with, so for it checkedChild
    // tests the bin while walking. With thresholds (2.5, +infinity) the map must have three
    // entries.
    if (univariate != nullptr &&
        node.binToPartition.size() != univariate->thresholds().size() + 1) {
      fail(nodeName(n) + " has a binToPartition of another length than its routing's bins");
    }
    for (std::uint64_t p : node.binToPartition) {
      if (p >= numChildren) fail(nodeName(n) + " maps a bin to a partition out of range");
    }
  }
}

void checkOutputs(const bindings::ClassificationQuenfordTreePy& tree) {
  // With zero classes, empty weight vectors would pass the width check below.
  if (tree.numClasses == 0) fail("numClasses must be at least 1");
  if (tree.nodeClassWeights.size() != tree.nodes.size()) {
    fail("nodeClassWeights must have one entry per node");
  }
  for (std::uint64_t n = 0; n < tree.nodes.size(); ++n) {
    const std::vector<double>& w = tree.nodeClassWeights[n];
    // Non-finite class weights are kept: a refinement given non-finite sample weights uses them
    // as they are and writes such totals, and the tree it leaves must still pickle.
    if (w.size() != tree.numClasses) fail(nodeName(n) + " must have numClasses class weights");
  }
}

void checkOutputs(const bindings::RegressionQuenfordTreePy& tree) {
  const std::uint64_t count = tree.nodes.size();
  if (tree.nodeValues.size() != count || tree.nodeStatistics.size() != count ||
      tree.nodeSampleCounts.size() != count) {
    fail("nodeValues, nodeStatistics and nodeSampleCounts must have one entry per node");
  }
  // Squared error keeps two weighted sums per node, absolute error none.
  const std::size_t sums = tree.criterion == SplitCriterion::SquaredError ? 2 : 0;
  for (std::uint64_t n = 0; n < count; ++n) {
    // Non-finite values are kept, as non-finite class weights are (see above).
    if (tree.nodeStatistics[n].size() != sums) {
      fail(nodeName(n) + " must have " + std::to_string(sums) + " statistics for its criterion");
    }
  }
}

namespace {

// The routings whose binForFeatureValues is the threshold rule: this module's own and the
// core's univariate discretizers (the same code in whichever module created them, and
// type_info compares by name across modules).
const UnivariateThresholds* knownThresholdRouting(const InnerDiscretizerBase<double>* routing) {
  // Refusing empty leafStats lets the TreeRouter constructor compute size() - 1 without wrapping
  // around.
  if (routing == nullptr || !routing->trained || routing->leafStats.empty()) return nullptr;
  // typeid compares the exact dynamic type. A class derived from one of these could override
  // binForFeatureValues, so it does not match and keeps its virtual call.
  const std::type_info& type = typeid(*routing);
  if (type == typeid(ThresholdRouting)) return static_cast<const ThresholdRouting*>(routing);
  if (type == typeid(UnivariateClassificationDiscretizer<GiniSplitter>) ||
      type == typeid(UnivariateClassificationDiscretizer<EntropySplitter>) ||
      type == typeid(UnivariateRegressionDiscretizer<SquaredErrorSplitter>) ||
      type == typeid(UnivariateRegressionDiscretizer<AbsoluteErrorSplitter>)) {
    return dynamic_cast<const UnivariateThresholds*>(routing);
  }
  return nullptr;
}

}  // namespace

// Does once per node the checks that would otherwise be repeated for each sample. A node that
// fails them is not an error here: it just keeps inlineThresholds false and is routed by
// checkedChild.
TreeRouter::TreeRouter(const bindings::QuenfordTreePy& tree, std::uint64_t numColumns)
    : root_(tree.rootIndex), numColumns_(numColumns) {
  const std::uint64_t count = tree.nodes.size();
  steps_.resize(count);
  for (std::uint64_t n = 0; n < count; ++n) {
    Step& step = steps_[n];
    const TreeNode& node = tree.nodes[n];
    step.node = &node;
    step.isLeaf = node.isLeaf;
    step.binToPartition = node.binToPartition.data();
    step.numBins = node.binToPartition.size();
    // If children is shorter than nodes, numChildren stays 0, so the partition checks fail instead
    // of reading past the end.
    if (n < tree.children.size()) {
      step.children = tree.children[n].data();
      step.numChildren = tree.children[n].size();
    }
    const InnerDiscretizerBase<double>* routing = node.innerDiscretizer.get();
    const UnivariateThresholds* known = knownThresholdRouting(routing);
    // Testing the feature against the row length here is what allows row[step.feature] to be read
    // unchecked later.
    if (known == nullptr || node.routingFeatures.empty() || node.routingFeatures[0] >= numColumns) {
      continue;
    }
    const std::uint64_t numThresholds = known->thresholds().size();
    const std::uint64_t extraBin = routing->leafStats.size() - 1;
    // For thresholds (2.5, +infinity) with three bins, numThresholds and extraBin are both 2, so
    // the map needs at least three entries. The loop then follows each bin to its partition and
    // child, and stops at the first index out of range.
    bool inRange = numThresholds < step.numBins && extraBin < step.numBins;
    for (std::uint64_t b = 0; inRange && b < step.numBins; ++b) {
      const std::uint64_t p = step.binToPartition[b];
      inRange = p < step.numChildren && step.children[p] < count;
    }
    if (!inRange) continue;  // the checked walk reports the fault if a sample gets there
    step.inlineThresholds = true;
    step.feature = node.routingFeatures[0];
    step.thresholds = known->thresholds().data();
    step.numThresholds = numThresholds;
    step.extraBin = extraBin;
  }
  // Must come last, since it reads the finished steps.
  flatten();
}

namespace {
// Shared by the flattened leaves. No finite value is above +infinity, so the binary rule picks bin
// 0 for it.
const double kLeafThresholds[2] = {HUGE_VAL, HUGE_VAL};
}  // namespace

// Copies the reachable steps into flatNodes_ and their bins, already resolved to child nodes, into
// binChild_. An early return leaves flat_ false, and the partly filled arrays must then not be
// walked.
void TreeRouter::flatten() {
  const std::uint64_t count = steps_.size();
  if (root_ >= count) return;
  flatNodes_.assign(count, FlatNode{});
  std::vector<bool> reached(count, false);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> open{{root_, 0}};
  reached[root_] = true;
  std::uint64_t depth = 0;
  while (!open.empty()) {
    const auto [n, d] = open.back();
    open.pop_back();
    // The greatest depth reached becomes the number of steps that leavesFor takes for each row.
    depth = std::max(depth, d);
    const Step& step = steps_[n];
    if (step.isLeaf) {
      // One threshold-rule bin and the extra bin, both back to the leaf itself.
      FlatNode& leaf = flatNodes_[n];
      // The leaf's feature stays 0, so stepping on a leaf reads column 0. That column exists,
      // because a leaf is stepped on only below an internal node, whose feature was checked
      // against the row length.
      leaf.thresholds = kLeafThresholds;
      leaf.numThresholds = 2;
      leaf.extraBin = 2;
      leaf.binary = true;
      leaf.firstBin = binChild_.size();
      // Bins 0 and 1 are the two results of the binary comparison and bin 2 is the extra bin. All
      // three hold n, so a walk that has arrived stays put.
      binChild_.insert(binChild_.end(), 3, n);
      continue;
    }
    // One reachable node that needs the checked path rules out the flat form for the whole tree.
    if (!step.inlineThresholds) return;
    FlatNode& node = flatNodes_[n];
    node.isLeaf = false;
    node.feature = step.feature;
    node.thresholds = step.thresholds;
    node.numThresholds = step.numThresholds;
    node.extraBin = step.extraBin;
    // Marks the shape (t, +infinity), for which flatStep replaces the threshold search with one
    // comparison.
    node.binary = step.numThresholds == 2 && step.thresholds[1] == HUGE_VAL;
    // Taken before the bins are appended, so it points at bin 0 of this node.
    node.firstBin = binChild_.size();
    // The distinct children of this node: bins mapped to partitions {0, 1, 0} give two entries,
    // not three.
    std::vector<std::uint64_t> kids;
    for (std::uint64_t b = 0; b < step.numBins; ++b) {
      const std::uint64_t child = step.children[step.binToPartition[b]];
      binChild_.push_back(child);
      if (std::find(kids.begin(), kids.end(), child) == kids.end()) kids.push_back(child);
    }
    // Bins sharing a child are one path; a child reached from two nodes (or a cycle) is not.
    for (const std::uint64_t child : kids) {
      if (reached[child]) return;
      reached[child] = true;
      open.emplace_back(child, d + 1);
    }
  }
  flatDepth_ = depth;
  // Set only once the stack is empty, when each node reachable from the root has passed.
  flat_ = true;
}

std::uint64_t TreeRouter::flatStep(std::uint64_t n, const float* row) const {
  const FlatNode& node = flatNodes_[n];
  const float value = row[node.feature];
  // The node's own part of the shared array. With t = 2.5, a value of 3.0 takes bins[1] and 2.5
  // itself takes bins[0].
  const std::uint64_t* bins = binChild_.data() + node.firstBin;
  // A binary routing's thresholds are (t, +infinity): a finite value lies in bin (t < value),
  // chosen without a branch.
  if (node.binary && std::isfinite(value)) return bins[node.thresholds[0] < value];
  // Non-finite values and routings of other shapes need the full rule.
  return bins[thresholdBin(node.thresholds, node.numThresholds, node.extraBin, value)];
}

void TreeRouter::leavesFor(const float* rows, std::uint64_t numRows, std::uint64_t* leaves) const {
  // Lockstep costs flatDepth_ steps for each row even if its leaf lies near the root, so trees
  // deeper than the limit let each row stop at its own leaf.
  if (flatDepth_ > kLockstepDepth) {
    for (std::uint64_t r = 0; r < numRows; ++r) {
      std::uint64_t n = root_;
      while (!flatNodes_[n].isLeaf) n = flatStep(n, rows + r * numColumns_);
      leaves[r] = n;
    }
    return;
  }
  // A walk is a chain of dependent loads. In a shallow tree, where every leaf routes to
  // itself, several rows take flatDepth_ steps in turn, so that their loads overlap and no
  // branch asks whether a walk has ended.
  constexpr std::uint64_t kLanes = 8;
  for (std::uint64_t r = 0; r < numRows; r += kLanes) {
    // The last group may be short: 20 rows are walked as 8, 8 and 4.
    const std::uint64_t lanes = std::min(kLanes, numRows - r);
    std::uint64_t n[kLanes];
    for (std::uint64_t l = 0; l < kLanes; ++l) n[l] = root_;
    // No end test is needed. In a tree of depth 5, a row that reaches its leaf after three steps
    // spends the other two stepping onto that same leaf.
    for (std::uint64_t d = 0; d < flatDepth_; ++d) {
      for (std::uint64_t l = 0; l < lanes; ++l) n[l] = flatStep(n[l], rows + (r + l) * numColumns_);
    }
    for (std::uint64_t l = 0; l < lanes; ++l) leaves[r + l] = n[l];
  }
}

// The slow path for routings that could not be inlined. It checks the feature, the bin and the
// partition before using them as indices. The node index it returns is left to the walk in
// leafFor, whose handler reports one out of range.
std::uint64_t TreeRouter::checkedChild(const Step& step, std::uint64_t n, const float* row) {
  const TreeNode& node = *step.node;
  if (!node.innerDiscretizer)
    throw std::runtime_error(nodeName(n) + ": innerDiscretizer is not set");
  if (node.routingFeatures.empty())
    throw std::runtime_error(nodeName(n) + ": routingFeatures is empty");
  // The buffer is a member so that its memory is reused between nodes. Two threads must therefore
  // not call this on the same router at once.
  values_.clear();
  for (std::uint64_t f : node.routingFeatures) {
    if (f >= numColumns_)
      throw std::runtime_error(nodeName(n) + ": routing feature out of range for X");
    // The values keep the order of routingFeatures, which is the order the routing receives them
    // in.
    values_.push_back(row[f]);
  }
  const std::uint64_t b = node.innerDiscretizer->binForFeatureValues(values_);
  if (b >= step.numBins) throw std::runtime_error(nodeName(n) + ": bin out of range");
  const std::uint64_t p = step.binToPartition[b];
  if (p >= step.numChildren)
    throw std::runtime_error(nodeName(n) + ": routed partition out of range");
  return step.children[p];
}

std::uint64_t TreeRouter::leafFor(const float* row) {
  return walkToLeaf(
      steps_.size(), root_, [this](std::uint64_t n) { return steps_[n].isLeaf; },
      [this, row](std::uint64_t n) {
        const Step& step = steps_[n];
        if (!step.inlineThresholds) return checkedChild(step, n, row);
        const std::uint64_t b =
            thresholdBin(step.thresholds, step.numThresholds, step.extraBin, row[step.feature]);
        // These indices were checked in the constructor, for each bin of the node.
        return step.children[step.binToPartition[b]];
      },
      [](WalkFault fault, std::uint64_t, std::uint64_t) {
        if (fault == WalkFault::Cycle) {
          throw std::runtime_error("tree routing does not reach a leaf");
        }
        throw std::runtime_error("tree routes to a node index out of range");
      });
}

std::uint64_t countLeaves(const bindings::QuenfordTreePy& tree) {
  std::uint64_t leaves = 0;
  // isLeaf adds 1 for a leaf and 0 for an internal node.
  walk(tree, [&](std::uint64_t n, std::uint64_t) { leaves += tree.nodes[n].isLeaf; });
  return leaves;
}

std::uint64_t treeDepth(const bindings::QuenfordTreePy& tree) {
  std::uint64_t depth = 0;
  walk(tree, [&](std::uint64_t, std::uint64_t d) { depth = d > depth ? d : depth; });
  return depth;
}

std::uint64_t predictedClass(const std::vector<double>& classWeights) {
  return majorityClass(classWeights);
}

}  // namespace qft
