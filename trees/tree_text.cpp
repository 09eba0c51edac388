/*
 * Describes a tree's routing in readable form, as indented text for a whole tree or as numeric
 * intervals for one node. render walks the tree from its root and writes a condition line from
 * partitionCondition above each child's subtree. The text of a leaf comes from a callback, which
 * is where the two renderTree functions differ. branchesOf reads the same thresholds and bin map
 * but returns bounds instead of text.
 */
#include "trees/tree_text.hpp"

#include <cstdio>
#include <functional>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/univariate/univariate_thresholds.hpp"
#include "trees/tree_structure.hpp"

namespace qft {

namespace {

// Fixed notation of a large value (a refined leaf's mean over weights of both signs) runs to
// hundreds of digits: size the text first.
std::string number(double value, int decimals) {
  // With no buffer, snprintf just returns the length without the terminator. 1.5 with two decimals
  // gives 4 for "1.50", so five bytes are reserved and the last is cut off again below.
  const int length = std::snprintf(nullptr, 0, "%.*f", decimals, value);
  if (length < 0) throw std::runtime_error("export_text: cannot format a number");
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), "%.*f", decimals, value);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

}  // namespace

// The condition under which node `node` sends a value to partition p.
std::string partitionCondition(const TreeNode& node, std::uint64_t p, const std::string& name,
                               int decimals) {
  // A routing without thresholds has no intervals to name, so the text gives just its features and
  // the partition.
  const auto* univariate = dynamic_cast<const UnivariateThresholds*>(node.innerDiscretizer.get());
  if (univariate == nullptr) {
    return "routing on " + name + " -> partition " + std::to_string(p);
  }
  const std::vector<double>& t = univariate->thresholds();
  // The last of these bins is the one for non-finite values, so it is tested first in the loop and
  // is not printed as an interval.
  const std::size_t bins = node.innerDiscretizer->leafStats.size();
  std::string text;
  bool nonFinite = false;
  auto add = [&text](const std::string& part) { text += (text.empty() ? "" : " or ") + part; };
  for (std::size_t b = 0; b < node.binToPartition.size() && b < bins; ++b) {
    if (node.binToPartition[b] != p) continue;
    if (b + 1 == bins) {
      nonFinite = true;
    } else if (b == 0) {
      add(t.size() == 1 ? name + " is finite" : name + " <= " + number(t[0], decimals));
    } else if (b + 1 >= t.size()) {
      // The bin under the final threshold is written as open upwards: thresholds (2.5, +infinity)
      // give "x >  2.50" for bin 1. With (1, 2.5, +infinity), bin 1 instead reads "x in (1.00,
      // 2.50]".
      add(name + " >  " + number(t[b - 1], decimals));
    } else {
      add(name + " in (" + number(t[b - 1], decimals) + ", " + number(t[b], decimals) + "]");
    }
  }
  // No interval was added: the partition gets the non-finite values alone, or no bin leads to it.
  if (text.empty()) return nonFinite ? name + " is not finite" : name + ": no bin";
  return nonFinite ? text + " (or not finite)" : text;
}

std::vector<Branch> branchesOf(const TreeNode& node, std::uint64_t numPartitions) {
  const auto* univariate = dynamic_cast<const UnivariateThresholds*>(node.innerDiscretizer.get());
  // An empty result means the routing has no thresholds to read; otherwise there is one entry per
  // partition, even for one without bins.
  if (univariate == nullptr) return {};
  const std::vector<double>& t = univariate->thresholds();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<Branch> branches(numPartitions);
  // Bin b < t.size() holds the finite values in (t[b - 1], t[b]]; the last bin the non-finite
  // ones and any finite value above the last threshold (thresholdBin's rule).
  for (std::size_t b = 0; b < node.binToPartition.size() && b <= t.size(); ++b) {
    const std::uint64_t p = node.binToPartition[b];
    // Skipping such a bin keeps the writes below inside branches.
    if (p >= numPartitions) continue;
    // With thresholds (2.5, +infinity) and map {0, 1, 0}, partition 0 gets (-infinity, 2.5] and
    // the non-finite values, and partition 1 gets (2.5, +infinity].
    const double lower = b == 0 ? -inf : t[b - 1];
    if (b < t.size()) {
      branches[p].intervals.emplace_back(lower, t[b]);
      continue;
    }
    branches[p].nonFinite = true;
    // If the last threshold is +infinity no finite value lies above it. With thresholds (1, 4),
    // the last bin also takes the finite values above 4.
    if (t.empty() || t.back() < inf)
      branches[p].intervals.emplace_back(t.empty() ? -inf : t.back(), inf);
  }
  return branches;
}

namespace {

std::string render(const bindings::QuenfordTreePy& tree,
                   const std::vector<std::string>& featureNames, int decimals,
                   const std::function<std::string(std::uint64_t)>& leafText) {
  if (!tree.fitted) throw std::runtime_error("the tree is not fitted; call fit first");
  // printf treats a negative precision as if none were given, so it must be refused here.
  if (decimals < 0 || decimals > 17) throw std::invalid_argument("decimals must be in 0..17");
  auto nameOf = [&featureNames](std::uint64_t f) {
    // Features beyond the given names get a numbered one: with three names, feature 3 prints as
    // "feature_3".
    return f < featureNames.size() ? featureNames[f] : "feature_" + std::to_string(f);
  };
  std::string out;
  // An explicit stack: a tree grown on sorted data can be as deep as it has samples. Entries
  // are (node, depth), or a partition line to print before its child's subtree.
  struct Entry {
    std::uint64_t node;
    std::uint64_t depth;
    std::string line;  // empty: render the node itself
  };
  std::vector<Entry> stack{{tree.rootIndex, 0, ""}};
  std::uint64_t visited = 0;
  auto indent = [](std::uint64_t depth) {
    std::string text;
    for (std::uint64_t d = 0; d < depth; ++d) text += "|   ";
    return text;
  };
  while (!stack.empty()) {
    Entry entry = std::move(stack.back());
    stack.pop_back();
    if (!entry.line.empty()) {
      out += entry.line;
      continue;
    }
    const std::uint64_t n = entry.node;
    // A sound tree shows each node at most once, so more visits than nodes means a cycle or a
    // shared child. Without the count a cycle would loop for ever.
    if (n >= tree.nodes.size() || ++visited > tree.nodes.size()) {
      throw std::runtime_error("tree structure is corrupt at node " + std::to_string(n));
    }
    const TreeNode& node = tree.nodes[n];
    if (node.isLeaf) {
      out += indent(entry.depth) + "|--- " + leafText(n) + "\n";
      continue;
    }
    std::string name;
    for (std::uint64_t f : node.routingFeatures) name += (name.empty() ? "" : ", ") + nameOf(f);
    // at() throws if the node has no child list.
    const std::vector<std::uint64_t>& children = tree.children.at(n);
    // The stack returns the last entry first. Partitions are therefore pushed from last to first,
    // and each line after its child, so that partition 0 prints first and its line comes before
    // its subtree. The countdown also ends correctly for an empty child list.
    for (std::uint64_t p = children.size(); p-- > 0;) {
      stack.push_back({children[p], entry.depth + 1, ""});
      stack.push_back(
          {0, 0,
           indent(entry.depth) + "|--- " + partitionCondition(node, p, name, decimals) + "\n"});
    }
  }
  return out;
}

}  // namespace

std::string renderTree(const bindings::ClassificationQuenfordTreePy& tree,
                       const std::vector<std::string>& featureNames, int decimals) {
  return render(tree, featureNames, decimals, [&tree](std::uint64_t n) {
    return "class: " + std::to_string(predictedClass(tree.nodeClassWeights.at(n)));
  });
}

std::string renderTree(const bindings::RegressionQuenfordTreePy& tree,
                       const std::vector<std::string>& featureNames, int decimals) {
  // The decimals apply to the leaf values as well as to the thresholds.
  return render(tree, featureNames, decimals, [&tree, decimals](std::uint64_t n) {
    return "value: " + number(tree.nodeValues.at(n), decimals);
  });
}

}  // namespace qft
