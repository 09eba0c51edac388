/*
 * Works out the loss at each tree node for a given set of rows, and from it the importance of each
 * feature. gatherNodeRows comes first: it walks the tree, checks the leaf of each row and lays the
 * row numbers out in per-node runs. A nodeLosses overload then sums over those runs, and
 * featureImportances compares each internal node with its children. Vectors indexed by node cover
 * the whole tree, so nodes not reached from the root keep a loss of 0.
 */
#include "trees/node_losses.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "core/common/split_criterion.hpp"
#include "trees/numpy_sums.hpp"

namespace qft {
namespace {

// Uses its own stack instead of recursion, so a deep tree cannot exhaust the call stack.
std::vector<std::uint64_t> preorderOf(const bindings::QuenfordTreePy& tree) {
  std::vector<std::uint64_t> order;
  std::vector<std::uint64_t> stack{tree.rootIndex};
  while (!stack.empty()) {
    const std::uint64_t n = stack.back();
    stack.pop_back();
    // A tree lists each node once, so a node still waiting after nodes.size() entries means the
    // structure loops; without this test the walk might not end.
    if (n >= tree.nodes.size() || n >= tree.children.size() || order.size() >= tree.nodes.size()) {
      throw std::runtime_error("tree structure is corrupt at node " + std::to_string(n));
    }
    order.push_back(n);
    if (tree.nodes[n].isLeaf) continue;
    const std::vector<std::uint64_t>& children = tree.children[n];
    // Pushed last to first so that the first child is popped first: children {1, 2} are visited as
    // 1, then 2.
    for (auto c = children.rbegin(); c != children.rend(); ++c) stack.push_back(*c);
  }
  return order;
}

// NaN after every number, as NumPy sorts.
bool before(double a, double b) { return a < b || (std::isnan(b) && !std::isnan(a)); }

// Needs n of at least 1, as it reads the last running weight. index and cumulative are scratch
// buffers that the caller reuses between nodes.
double lowerWeightedMedian(const double* y, const double* w, std::uint64_t n,
                           std::vector<std::uint64_t>& index, std::vector<double>& cumulative) {
  index.resize(n);
  for (std::uint64_t i = 0; i < n; ++i) index[i] = i;
  // Plain less-than is not a valid sort order once NaN appears, hence before. Stability keeps
  // equal targets in run order, which fixes the order the weights are added in.
  std::stable_sort(index.begin(), index.end(),
                   [y](std::uint64_t a, std::uint64_t b) { return before(y[a], y[b]); });
  cumulative.resize(n);
  double running = 0.0;
  for (std::uint64_t i = 0; i < n; ++i) cumulative[i] = running += w[index[i]];
  // The first position whose running weight reaches half of the whole.
  const double half = cumulative[n - 1] / 2;
  const auto at = std::lower_bound(cumulative.begin(), cumulative.end(), half, before);
  // Targets {5, 1, 3} with weights {1, 1, 2} sort to 1, 3, 5 with running weights 1, 3, 4; half is
  // 2, first reached at position 1, so the median is 3. The min keeps the position valid if no
  // running weight reaches half.
  const std::uint64_t k = std::min<std::uint64_t>(at - cumulative.begin(), n - 1);
  return y[index[k]];
}

}  // namespace

NodeRows gatherNodeRows(const bindings::QuenfordTreePy& tree, const std::uint64_t* leaves,
                        std::uint64_t numRows) {
  NodeRows rows;
  const std::uint64_t numNodes = tree.nodes.size();
  rows.preorder = preorderOf(tree);
  rows.count.assign(numNodes, 0);
  rows.start.assign(numNodes, 0);
  std::vector<bool> reached(numNodes, false);
  for (const std::uint64_t n : rows.preorder) reached[n] = true;
  for (std::uint64_t r = 0; r < numRows; ++r) {
    const std::uint64_t leaf = leaves[r];
    // The range test must stay first, because the other two index by leaf.
    if (leaf >= numNodes || !reached[leaf] || !tree.nodes[leaf].isLeaf) {
      throw std::runtime_error("row " + std::to_string(r) + " reaches node " +
                               std::to_string(leaf) + ", not a leaf of the tree");
    }
    ++rows.count[leaf];
  }
  // Children before parents: a node's rows are its children's.
  for (auto n = rows.preorder.rbegin(); n != rows.preorder.rend(); ++n) {
    if (tree.nodes[*n].isLeaf) continue;
    for (const std::uint64_t c : tree.children[*n]) rows.count[*n] += rows.count[c];
  }
  // Parents come first, so start[n] is final before it is handed down. A node starting at 0 with
  // child counts 2 and 3 gives its children starts 0 and 2.
  for (const std::uint64_t n : rows.preorder) {
    if (tree.nodes[n].isLeaf) continue;
    std::uint64_t next = rows.start[n];
    for (const std::uint64_t c : tree.children[n]) {
      rows.start[c] = next;
      next += rows.count[c];
    }
  }
  rows.order.resize(numRows);
  std::vector<std::uint64_t> filled(numNodes, 0);
  for (std::uint64_t r = 0; r < numRows; ++r) {
    // Taking r in ascending order keeps each leaf's rows ascending. With leaves {2, 1, 2}, where
    // leaf 1 starts at 0 and leaf 2 at 1, order becomes {1, 0, 2}.
    rows.order[rows.start[leaves[r]] + filled[leaves[r]]++] = r;
  }
  return rows;
}

std::vector<double> nodeLosses(const bindings::ClassificationQuenfordTreePy& tree,
                               const NodeRows& rows, const std::uint64_t* labels,
                               const double* weights, std::uint64_t numClasses) {
  const bool entropy = tree.criterion == SplitCriterion::Entropy;
  std::vector<double> losses(tree.nodes.size(), 0.0);
  std::vector<double> totals(numClasses);
  std::vector<double> positive;
  std::vector<double> logRatio;
  for (const std::uint64_t n : rows.preorder) {
    std::fill(totals.begin(), totals.end(), 0.0);
    const std::uint64_t* order = rows.order.data() + rows.start[n];
    for (std::uint64_t i = 0; i < rows.count[n]; ++i) {
      // at() throws std::out_of_range for a label not below numClasses.
      totals.at(labels[order[i]]) += weights[order[i]];
    }
    const double weight = numpySum(totals.data(), numClasses);
    // Written as a negation so that a NaN weight is skipped too, leaving the loss at 0.
    if (!(weight > 0)) continue;
    if (!entropy) {
      // Equals weight times Gini impurity: totals {3, 1} give 4 - 10/4 = 1.5, which is 4 * 0.375.
      losses[n] = weight - numpyDot(totals.data(), totals.data(), numClasses) / weight;
      continue;
    }
    // Zero totals are left out, since 0 times log2(0) would give NaN. Totals {2, 2} have log
    // ratios of -1 each, so the loss is 4.
    positive.clear();
    logRatio.clear();
    for (const double t : totals) {
      if (t > 0) {
        positive.push_back(t);
        logRatio.push_back(std::log2(t / weight));
      }
    }
    losses[n] = -numpyDot(positive.data(), logRatio.data(), positive.size());
  }
  return losses;
}

std::vector<double> nodeLosses(const bindings::RegressionQuenfordTreePy& tree, const NodeRows& rows,
                               const double* targets, const double* weights) {
  const bool squared = tree.criterion == SplitCriterion::SquaredError;
  std::vector<double> losses(tree.nodes.size(), 0.0);
  std::vector<double> y(rows.order.size());
  std::vector<double> w(rows.order.size());
  for (std::uint64_t i = 0; i < rows.order.size(); ++i) {
    // Targets and weights are put in run order once, so a node at any depth reads one contiguous
    // slice.
    y[i] = targets[rows.order[i]];
    w[i] = weights[rows.order[i]];
  }
  std::vector<double> deviation;
  std::vector<std::uint64_t> index;
  std::vector<double> cumulative;
  for (const std::uint64_t n : rows.preorder) {
    const std::uint64_t count = rows.count[n];
    const double* yn = y.data() + rows.start[n];
    const double* wn = w.data() + rows.start[n];
    const double weight = numpySum(wn, count);
    // Also keeps empty runs away from lowerWeightedMedian, which needs at least one row.
    if (!(weight > 0)) continue;
    deviation.resize(count);
    if (squared) {
      const double mean = numpyDot(wn, yn, count) / weight;
      for (std::uint64_t i = 0; i < count; ++i) deviation[i] = (yn[i] - mean) * (yn[i] - mean);
    } else {
      const double median = lowerWeightedMedian(yn, wn, count, index, cumulative);
      for (std::uint64_t i = 0; i < count; ++i) deviation[i] = std::fabs(yn[i] - median);
    }
    // The sum is not divided by the weight: targets 1 and 3 of weight 1 have mean 2 and a
    // squared-error loss of 2.
    losses[n] = numpyDot(wn, deviation.data(), count);
  }
  return losses;
}

std::vector<double> featureImportances(const bindings::QuenfordTreePy& tree, const NodeRows& rows,
                                       const std::vector<double>& losses,
                                       std::uint64_t numFeatures) {
  std::vector<double> importances(numFeatures, 0.0);
  // Each node's share depends only on finished losses, so the direction affects just the rounding
  // of the sums.
  for (auto n = rows.preorder.rbegin(); n != rows.preorder.rend(); ++n) {
    const TreeNode& node = tree.nodes[*n];
    if (node.isLeaf) continue;
    double children = 0.0;
    for (const std::uint64_t c : tree.children[*n]) children += losses.at(c);
    // Never negative in exact arithmetic (each loss is the least loss of one prediction for
    // all the rows, and the children make one each); clipped so that rounding cannot make a
    // share negative. A NaN decrease is kept, as it was.
    double decrease = losses.at(*n) - children;
    if (0.0 > decrease) decrease = 0.0;
    // A decrease of 6 at a node routing on two features adds 3 to each.
    const double share = decrease / static_cast<double>(node.routingFeatures.size());
    for (const std::uint64_t f : node.routingFeatures) importances.at(f) += share;
  }
  const double total = numpySum(importances.data(), numFeatures);
  // Shares of 3 and 1 become 0.75 and 0.25; a zero total skips the division, which would turn
  // zeros into NaN.
  if (total > 0) {
    for (double& v : importances) v /= total;
  }
  return importances;
}

}  // namespace qft
