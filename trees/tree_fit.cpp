#include "trees/tree_fit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <queue>
#include <string>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/absolute_error/absolute_error_discretizer.hpp"
#include "core/common/label_check.hpp"
#include "core/common/statistics_budget.hpp"
#include "core/criteria/class_weights.hpp"
#include "core/criteria/squared_error.hpp"
#include "core/criteria/weighted_median.hpp"
#include "core/frontiers/gain_order.hpp"
#include "core/univariate/univariate_classification_discretizer.hpp"
#include "core/univariate/univariate_regression_discretizer.hpp"

namespace qft {

namespace {

using Samples = std::vector<arma::uword>;
using Routing = std::shared_ptr<InnerDiscretizerBase<double>>;

// The impurity test of the core's tree growth (2^-52): a node at or below it is pure.
constexpr double kEpsilon = 2.220446049250313e-16;

struct NodeSummary {
  double weight = 0.0;
  double impurity = 0.0;
};

// One node's samples, gathered once for all of its feature trainings.
struct NodeRows {
  const Samples* samples = nullptr;
  arma::Row<float> weights;
  arma::Row<arma::uword> labels;  // classification
  arma::Row<float> targets;       // regression
};

// What differs between the tree kinds: node outputs, the discretizer a feature is tried
// with, and the impurity of a candidate child.
class Criterion {
 public:
  virtual ~Criterion() = default;
  // Summarises a new node and records its outputs at index `node`.
  virtual NodeSummary addNode(std::uint64_t node, const Samples& samples) = 0;
  virtual void gatherRows(NodeRows& rows) const = 0;
  // A discretizer trained on one feature of the node (values: 1 x n); may be untrained when
  // every value is non-finite.
  virtual Routing train(const arma::Mat<float>& values, const NodeRows& rows,
                        const FitSettings& settings) const = 0;
  // Weight times impurity of the child made of bin `bin` and, when `withExtra`, the extra
  // (non-finite) bin.
  virtual double weightedChildImpurity(const InnerDiscretizerBase<double>& d, std::size_t bin,
                                       bool withExtra, const NodeRows& rows) const = 0;
};

const arma::Col<arma::uword> kFirstRow{0};

// Stats of bin `bin`, plus the extra bin's when asked; the extra bin is the last one.
std::vector<double> mergedStats(const InnerDiscretizerBase<double>& d, std::size_t bin,
                                bool withExtra) {
  std::vector<double> stats = d.leafStats[bin];
  if (withExtra) {
    const std::vector<double>& extra = d.leafStats.back();
    for (std::size_t k = 0; k < stats.size() && k < extra.size(); ++k) stats[k] += extra[k];
  }
  return stats;
}

double mergedWeight(const InnerDiscretizerBase<double>& d, std::size_t bin, bool withExtra) {
  return d.leafNodeWeights[bin] + (withExtra ? d.leafNodeWeights.back() : 0.0);
}

class ClassificationCriterion final : public Criterion {
 public:
  ClassificationCriterion(const arma::Row<arma::uword>& y, const arma::Row<float>& w,
                          std::uint64_t numClasses, bool gini,
                          std::vector<std::vector<double>>& classWeights)
      : y_(y), w_(w), numClasses_(numClasses), gini_(gini), classWeights_(classWeights) {}

  NodeSummary addNode(std::uint64_t node, const Samples& samples) override {
    std::vector<double> totals(numClasses_, 0.0);
    NodeSummary summary;
    for (arma::uword s : samples) {
      totals[y_[s]] += static_cast<double>(w_[s]);
      summary.weight += static_cast<double>(w_[s]);
    }
    summary.impurity = impurityOf(totals);
    if (classWeights_.size() <= node) classWeights_.resize(node + 1);
    classWeights_[node] = std::move(totals);
    return summary;
  }

  void gatherRows(NodeRows& rows) const override {
    const Samples& samples = *rows.samples;
    rows.labels.set_size(samples.size());
    rows.weights.set_size(samples.size());
    for (std::size_t k = 0; k < samples.size(); ++k) {
      rows.labels[k] = y_[samples[k]];
      rows.weights[k] = w_[samples[k]];
    }
  }

  Routing train(const arma::Mat<float>& values, const NodeRows& rows,
                const FitSettings& settings) const override {
    return gini_ ? trainWith<GiniSplitter>(values, rows, settings)
                 : trainWith<EntropySplitter>(values, rows, settings);
  }

  double weightedChildImpurity(const InnerDiscretizerBase<double>& d, std::size_t bin,
                               bool withExtra, const NodeRows&) const override {
    return mergedWeight(d, bin, withExtra) * impurityOf(mergedStats(d, bin, withExtra));
  }

 private:
  template <typename S>
  Routing trainWith(const arma::Mat<float>& values, const NodeRows& rows,
                    const FitSettings& settings) const {
    auto d = std::make_shared<UnivariateClassificationDiscretizer<S>>();
    d->Train(values, kFirstRow, rows.labels, numClasses_, settings.minLeafSize,
             settings.minGainSplit, settings.maxDepth, settings.maxLeafNodes, rows.weights);
    return d;
  }

  // The numeric splitters' form: the total is the class weights summed in class order.
  double impurityOf(const std::vector<double>& stats) const {
    const double total = classWeightTotal(stats);
    return gini_ ? GiniCriterion::impurity(stats, total) : EntropyCriterion::impurity(stats, total);
  }

  const arma::Row<arma::uword>& y_;
  const arma::Row<float>& w_;
  std::uint64_t numClasses_;
  bool gini_;
  std::vector<std::vector<double>>& classWeights_;
};

class RegressionCriterion final : public Criterion {
 public:
  RegressionCriterion(const arma::Row<float>& y, const arma::Row<float>& w, bool squaredError,
                      bindings::RegressionQuenfordTreePy& out)
      : y_(y), w_(w), squaredError_(squaredError), out_(out) {}

  NodeSummary addNode(std::uint64_t node, const Samples& samples) override {
    if (out_.nodeValues.size() <= node) {
      out_.nodeValues.resize(node + 1);
      out_.nodeStatistics.resize(node + 1);
      out_.nodeSampleCounts.resize(node + 1);
    }
    out_.nodeSampleCounts[node] = samples.size();
    NodeSummary summary;
    if (squaredError_) {
      double s1 = 0.0;
      double s2 = 0.0;
      for (arma::uword s : samples) {
        const double w = static_cast<double>(w_[s]);
        const SquaredErrorTerms t = squaredErrorTerms(w, static_cast<double>(y_[s]));
        summary.weight += w;
        s1 += t.wy;
        s2 += t.wyy;
      }
      summary.impurity = weightedVariance(s1, s2, summary.weight);
      out_.nodeStatistics[node] = {static_cast<float>(s1), static_cast<float>(s2)};
      out_.nodeValues[node] = summary.weight > 0 ? s1 / summary.weight : 0.0;
    } else {
      const WeightedMedianSummary m = medianOf(samples);
      summary.weight = m.totalWeight;
      summary.impurity = m.meanAbsoluteDeviation;
      out_.nodeStatistics[node].clear();
      out_.nodeValues[node] = m.median;
    }
    return summary;
  }

  void gatherRows(NodeRows& rows) const override {
    const Samples& samples = *rows.samples;
    rows.targets.set_size(samples.size());
    rows.weights.set_size(samples.size());
    for (std::size_t k = 0; k < samples.size(); ++k) {
      rows.targets[k] = y_[samples[k]];
      rows.weights[k] = w_[samples[k]];
    }
  }

  Routing train(const arma::Mat<float>& values, const NodeRows& rows,
                const FitSettings& settings) const override {
    return squaredError_ ? trainWith<SquaredErrorSplitter>(values, rows, settings)
                         : trainWith<AbsoluteErrorSplitter>(values, rows, settings);
  }

  double weightedChildImpurity(const InnerDiscretizerBase<double>& d, std::size_t bin,
                               bool withExtra, const NodeRows& rows) const override {
    if (squaredError_) {
      const std::vector<double> stats = mergedStats(d, bin, withExtra);
      const double w = mergedWeight(d, bin, withExtra);
      return w * weightedVariance(stats[0], stats[1], w);
    }
    // The absolute-error discretizer keeps no per-bin statistics: the deviation is
    // recomputed from the child's targets.
    std::vector<float> values;
    std::vector<float> weights;
    auto add = [&](const std::vector<arma::uword>& positions) {
      for (arma::uword k : positions) {
        values.push_back(rows.targets[k]);
        weights.push_back(rows.weights[k]);
      }
    };
    add(d.inSampleDiscretizations[bin]);
    if (withExtra) add(d.inSampleDiscretizations.back());
    const WeightedMedianSummary m = weightedMedianSummary(values, weights);
    return m.totalWeight * m.meanAbsoluteDeviation;
  }

 private:
  template <typename S>
  Routing trainWith(const arma::Mat<float>& values, const NodeRows& rows,
                    const FitSettings& settings) const {
    auto d = std::make_shared<UnivariateRegressionDiscretizer<S>>();
    d->Train(values, kFirstRow, rows.targets, settings.minLeafSize, settings.minGainSplit,
             settings.maxDepth, settings.maxLeafNodes, rows.weights);
    return d;
  }

  WeightedMedianSummary medianOf(const Samples& samples) const {
    std::vector<float> values(samples.size());
    std::vector<float> weights(samples.size());
    for (std::size_t k = 0; k < samples.size(); ++k) {
      values[k] = y_[samples[k]];
      weights[k] = w_[samples[k]];
    }
    return weightedMedianSummary(values, weights);
  }

  const arma::Row<float>& y_;
  const arma::Row<float>& w_;
  bool squaredError_;
  bindings::RegressionQuenfordTreePy& out_;
};

struct Split {
  std::uint64_t feature = 0;
  Routing routing;
  std::vector<std::uint64_t> binToPartition;
  std::vector<Samples> children;
  double gain = 0.0;  // weighted impurity decrease, relative to the whole training weight
};

// Grows the structure (nodes, children) while the criterion records the node outputs.
class Builder {
 public:
  Builder(const arma::Mat<float>& X, const FitSettings& settings, std::uint64_t maxDepth,
          std::uint64_t maxLeafNodes, Criterion& criterion)
      : X_(X), settings_(settings), maxDepth_(maxDepth), maxLeafNodes_(maxLeafNodes),
        criterion_(criterion) {}

  void grow() {
    Samples all(X_.n_cols);
    for (arma::uword s = 0; s < X_.n_cols; ++s) all[s] = s;
    if (maxLeafNodes_ == 0) {
      growDepthFirst(std::move(all));
    } else {
      growBestFirst(std::move(all));
    }
  }

  std::vector<TreeNode> nodes;
  std::vector<std::vector<std::uint64_t>> children;

 private:
  struct Pending {
    Samples samples;
    std::uint64_t depth;
  };

  // Node indices in pre-order (a node, then its children's subtrees in partition order).
  void growDepthFirst(Samples all) {
    totalWeight_ = -1.0;
    struct Entry {
      Pending pending;
      std::uint64_t parent;
      std::uint64_t position;
    };
    std::vector<Entry> stack;
    stack.push_back({{std::move(all), 0}, kNoParent, 0});
    while (!stack.empty()) {
      Entry entry = std::move(stack.back());
      stack.pop_back();
      const std::uint64_t node = addNode(entry.pending.samples, entry.parent, entry.position);
      Split split;
      if (!findSplit(node, entry.pending, split)) continue;
      const std::uint64_t depth = entry.pending.depth + 1;
      makeInternal(node, split);
      for (std::size_t p = split.children.size(); p-- > 0;) {
        stack.push_back({{std::move(split.children[p]), depth}, node, p});
      }
    }
  }

  // Node indices in creation order: the children of a split get consecutive indices.
  void growBestFirst(Samples all) {
    struct Open {
      double gain;
      std::uint64_t node;
      std::uint64_t depth;
      std::size_t split;
    };
    // Largest gain first; equal gains by lower node index.
    auto later = [](const Open& a, const Open& b) {
      if (frontiers::gainLess(a.gain, b.gain)) return true;
      if (frontiers::gainLess(b.gain, a.gain)) return false;
      return a.node > b.node;
    };
    std::priority_queue<Open, std::vector<Open>, decltype(later)> frontier(later);
    std::vector<Split> splits;
    auto open = [&](Samples samples, std::uint64_t depth, std::uint64_t parent,
                    std::uint64_t position) {
      const std::uint64_t node = addNode(samples, parent, position);
      Split split;
      if (findSplit(node, Pending{std::move(samples), depth}, split)) {
        frontier.push({split.gain, node, depth, splits.size()});
        splits.push_back(std::move(split));
      }
    };
    open(std::move(all), 0, kNoParent, 0);
    std::uint64_t leafCount = 1;
    while (!frontier.empty() && leafCount < maxLeafNodes_) {
      const Open top = frontier.top();
      frontier.pop();
      Split split = std::move(splits[top.split]);
      const std::uint64_t added = split.children.size() - 1;
      // A split with more children than the leaf budget has left keeps the node a leaf.
      if (leafCount + added > maxLeafNodes_) continue;
      leafCount += added;
      makeInternal(top.node, split);
      for (std::size_t p = 0; p < split.children.size(); ++p) {
        open(std::move(split.children[p]), top.depth + 1, top.node, p);
      }
    }
  }

  static constexpr std::uint64_t kNoParent = std::numeric_limits<std::uint64_t>::max();

  std::uint64_t addNode(const Samples& samples, std::uint64_t parent, std::uint64_t position) {
    const std::uint64_t node = nodes.size();
    nodes.emplace_back();
    children.emplace_back();
    if (parent != kNoParent) children[parent][position] = node;
    const NodeSummary summary = criterion_.addNode(node, samples);
    summaries_.push_back(summary);
    if (parent == kNoParent) totalWeight_ = summary.weight;
    return node;
  }

  void makeInternal(std::uint64_t node, Split& split) {
    TreeNode& n = nodes[node];
    n.isLeaf = false;
    n.numPartitions = split.children.size();
    n.routingFeatures = {split.feature};
    n.binToPartition = std::move(split.binToPartition);
    n.innerDiscretizer = std::move(split.routing);
    children[node].assign(split.children.size(), 0);
  }

  // The best split of a node over all features, or false when it stays a leaf.
  bool findSplit(std::uint64_t node, const Pending& pending, Split& best) {
    const NodeSummary summary = summaries_[node];
    const std::uint64_t count = pending.samples.size();
    if (maxDepth_ != 0 && pending.depth >= maxDepth_) return false;
    // The discretizers would refuse these too; checking first saves one training per feature.
    if (summary.impurity <= kEpsilon || summary.weight <= 0 ||
        settings_.minLeafSize > count / 2) {
      return false;
    }
    NodeRows rows;
    rows.samples = &pending.samples;
    criterion_.gatherRows(rows);
    arma::Mat<float> values(1, count);
    double bestScore = std::numeric_limits<double>::infinity();
    std::size_t bestHeavy = 0;
    bool found = false;
    for (arma::uword f = 0; f < X_.n_rows; ++f) {
      for (std::size_t k = 0; k < count; ++k) values[k] = X_.at(f, pending.samples[k]);
      Routing d = criterion_.train(values, rows, settings_);
      if (!d->trained || d->leafStats.size() < 3) continue;  // fewer than two tree bins
      const std::size_t bins = d->leafStats.size() - 1;
      // The extra bin follows the heaviest tree bin (the first of equals).
      std::size_t heavy = 0;
      for (std::size_t b = 1; b < bins; ++b) {
        if (d->leafNodeWeights[b] > d->leafNodeWeights[heavy]) heavy = b;
      }
      const bool extra = d->leafSampleCounts.back() > 0;
      double score = 0.0;
      for (std::size_t b = 0; b < bins; ++b) {
        score += criterion_.weightedChildImpurity(*d, b, extra && b == heavy, rows);
      }
      // Strictly lower only: the lowest feature index wins ties. A NaN score never wins.
      if (!(score < bestScore)) continue;
      bestScore = score;
      bestHeavy = heavy;
      best.feature = f;
      best.routing = std::move(d);
      found = true;
    }
    if (!found) return false;

    InnerDiscretizerBase<double>& d = *best.routing;
    const std::size_t bins = d.leafStats.size() - 1;
    best.binToPartition.resize(bins + 1);
    best.children.assign(bins, {});
    for (std::size_t b = 0; b <= bins; ++b) {
      const std::size_t child = b < bins ? b : bestHeavy;
      best.binToPartition[b] = child;
      for (arma::uword k : d.inSampleDiscretizations[b]) {
        best.children[child].push_back(pending.samples[k]);
      }
      // The positions index this node's training call only and would cost O(node size) per
      // node for as long as the tree lives.
      std::vector<arma::uword>().swap(d.inSampleDiscretizations[b]);
    }
    for (Samples& c : best.children) std::sort(c.begin(), c.end());
    const double w = summary.weight;
    best.gain = totalWeight_ > 0 ? (w / totalWeight_) * (summary.impurity - bestScore / w) : 0.0;
    return true;
  }

  const arma::Mat<float>& X_;
  const FitSettings& settings_;
  std::uint64_t maxDepth_;
  std::uint64_t maxLeafNodes_;
  Criterion& criterion_;
  std::vector<NodeSummary> summaries_;
  double totalWeight_ = 0.0;
};

void requireSamples(const arma::Mat<float>& X, arma::uword yLength, arma::uword wLength) {
  if (X.n_cols == 0) throw std::invalid_argument("X must have at least one sample");
  if (X.n_rows == 0) throw std::invalid_argument("X must have at least one feature");
  if (yLength != X.n_cols) throw std::invalid_argument("y length must match X.shape[0]");
  if (wLength != X.n_cols) {
    throw std::invalid_argument("sample_weight length must match X.shape[0]");
  }
}

void requireUsableWeights(const arma::Row<float>& weights) {
  double total = 0.0;
  for (arma::uword s = 0; s < weights.n_elem; ++s) {
    if (!(weights[s] >= 0.0f) || !std::isfinite(weights[s])) {
      throw std::invalid_argument("sample_weight must hold finite, non-negative numbers (sample " +
                                  std::to_string(s) + ")");
    }
    total += static_cast<double>(weights[s]);
  }
  if (!(total > 0.0)) throw std::invalid_argument("sample_weight must have a positive sum");
}

}  // namespace

void checkFitSettings(std::uint64_t minLeafSize, double minGainSplit, std::uint64_t maxLeafNodes,
                      std::uint64_t maxBranches) {
  if (maxBranches < 2) throw std::invalid_argument("maxBranches must be at least 2");
  if (minLeafSize < 1) throw std::invalid_argument("minLeafSize must be at least 1");
  if (!(minGainSplit >= 0.0)) {
    throw std::invalid_argument("minGainSplit must be a non-negative number");
  }
  if (maxLeafNodes == 1) {
    throw std::invalid_argument("maxLeafNodes must be 0 (unlimited) or at least 2");
  }
}

void fitTree(bindings::ClassificationQuenfordTreePy& tree, const arma::Mat<float>& X,
             const arma::Row<arma::uword>& y, std::uint64_t numClasses,
             const arma::Row<float>& weights) {
  requireSamples(X, y.n_elem, weights.n_elem);
  requireUsableWeights(weights);
  requireLabelsBelow(y, numClasses);
  if (tree.criterion != SplitCriterion::Gini && tree.criterion != SplitCriterion::Entropy) {
    throw std::invalid_argument("classification trees use the Gini or entropy criterion");
  }
  // One class-weight vector per node: refuse before the first one rather than be killed.
  StatisticsBudget budget;
  budget.require(numClasses, 2 * X.n_cols);
  std::vector<std::vector<double>> classWeights;
  ClassificationCriterion criterion(y, weights, numClasses,
                                    tree.criterion == SplitCriterion::Gini, classWeights);
  Builder builder(X, tree.fitSettings, tree.maxDepth, tree.maxLeafNodes, criterion);
  builder.grow();
  tree.nodes = std::move(builder.nodes);
  tree.children = std::move(builder.children);
  tree.rootIndex = 0;
  tree.nodeClassWeights = std::move(classWeights);
  tree.numClasses = numClasses;
  tree.numFeatures = X.n_rows;
  tree.fitted = true;
}

void fitTree(bindings::RegressionQuenfordTreePy& tree, const arma::Mat<float>& X,
             const arma::Row<float>& y, const arma::Row<float>& weights) {
  requireSamples(X, y.n_elem, weights.n_elem);
  requireUsableWeights(weights);
  for (arma::uword s = 0; s < y.n_elem; ++s) {
    if (!std::isfinite(y[s])) throw std::invalid_argument("y must be finite");
  }
  if (tree.criterion != SplitCriterion::SquaredError &&
      tree.criterion != SplitCriterion::AbsoluteError) {
    throw std::invalid_argument("regression trees use the squared or absolute error criterion");
  }
  // Outputs go to a scratch tree first: the caller's tree changes only on success.
  bindings::RegressionQuenfordTreePy scratch;
  RegressionCriterion criterion(y, weights, tree.criterion == SplitCriterion::SquaredError,
                                scratch);
  Builder builder(X, tree.fitSettings, tree.maxDepth, tree.maxLeafNodes, criterion);
  builder.grow();
  tree.nodes = std::move(builder.nodes);
  tree.children = std::move(builder.children);
  tree.rootIndex = 0;
  tree.nodeStatistics = std::move(scratch.nodeStatistics);
  tree.nodeSampleCounts = std::move(scratch.nodeSampleCounts);
  tree.nodeValues = std::move(scratch.nodeValues);
  tree.numFeatures = X.n_rows;
  tree.fitted = true;
}

}  // namespace qft
