/*
 * Measures impurity and keeps per-node outputs for a growing tree, once for weighted class totals
 * and once for squared or absolute error. addNode summarises a node and stores its outputs by
 * index; gatherRows copies the node's labels or targets and weights, train fits a one-feature
 * discretizer on those copies, and weightedChildImpurity scores a bin of the result. Both criteria
 * hold references to the caller's y and w, so those rows must outlive them. reorder moves the
 * stored outputs to new node numbers.
 */
#include "trees/node_criterion.hpp"

#include <stdexcept>
#include <utility>

#include "core/criteria/class_weights.hpp"
#include "core/criteria/squared_error.hpp"
#include "core/criteria/weighted_median.hpp"
#include "core/factory/make_univariate_discretizer.hpp"

namespace qft {

namespace {

// The braces make a one-element column holding 0, the only row of the 1 x n values given to train;
// parentheses would make an empty column.
const arma::Col<arma::uword> kFirstRow{0};

// Stats of bin `bin`, plus the extra bin's when asked; the extra bin is the last one.
std::vector<double> mergedStats(const InnerDiscretizerBase<double>& d, std::size_t bin,
                                bool withExtra) {
  // A copy, because the extra bin is added into it while the discretizer must stay as trained.
  std::vector<double> stats = d.leafStats[bin];
  if (withExtra) {
    const std::vector<double>& extra = d.leafStats.back();
    // Stops at the shorter vector: {3, 1} with an extra bin of {0, 2} gives {3, 3}.
    for (std::size_t k = 0; k < stats.size() && k < extra.size(); ++k) stats[k] += extra[k];
  }
  return stats;
}

// Must be called with the same bin and flag as mergedStats, or the statistics and the weight
// describe different children.
double mergedWeight(const InnerDiscretizerBase<double>& d, std::size_t bin, bool withExtra) {
  return d.leafNodeWeights[bin] + (withExtra ? d.leafNodeWeights.back() : 0.0);
}

// The targets and weights of the node's samples, in the node's sample order.
template <typename Y>
void gatherNodeRows(const Samples& samples, const arma::Row<Y>& y, const arma::Row<float>& w,
                    arma::Row<Y>& targets, arma::Row<float>& weights) {
  targets.set_size(samples.size());
  weights.set_size(samples.size());
  for (std::size_t k = 0; k < samples.size(); ++k) {
    // Samples hold row numbers of the whole training set, while position k in the copies stands
    // for samples[k]. The discretizer trained on the copies reports its rows by that position.
    targets[k] = y[samples[k]];
    weights[k] = w[samples[k]];
  }
}

// The order must name an old index at most once, since its value is moved out on first use. With
// order {0, 2, 1}, {a, b, c} becomes {a, c, b}.
template <typename T>
void reorderVector(std::vector<T>& values, const std::vector<std::uint64_t>& order) {
  std::vector<T> out;
  out.reserve(order.size());
  for (std::uint64_t old : order) out.push_back(std::move(values[old]));
  values = std::move(out);
}

}  // namespace

ClassificationCriterion::ClassificationCriterion(const arma::Row<arma::uword>& y,
                                                 const arma::Row<float>& w,
                                                 std::uint64_t numClasses, SplitCriterion criterion)
    : y_(y), w_(w), numClasses_(numClasses), criterion_(criterion) {}

NodeSummary ClassificationCriterion::addNode(std::uint64_t node, const Samples& samples) {
  std::vector<double> totals(numClasses_, 0.0);
  NodeSummary summary;
  for (arma::uword s : samples) {
    // The label is used directly as an index, so it must be below numClasses_. Sums run in double
    // although the weights are float.
    totals[y_[s]] += static_cast<double>(w_[s]);
    summary.weight += static_cast<double>(w_[s]);
  }
  summary.impurity = impurityOf(totals);
  // Grows only when needed, so nodes may be added in any order; skipped indices hold empty totals
  // until their own call.
  if (classWeights.size() <= node) classWeights.resize(node + 1);
  classWeights[node] = std::move(totals);
  return summary;
}

void ClassificationCriterion::gatherRows(NodeRows& rows) const {
  gatherNodeRows(*rows.samples, y_, w_, rows.labels, rows.weights);
}

Routing ClassificationCriterion::train(const arma::Mat<float>& values, const NodeRows& rows,
                                       const FitSettings& settings) const {
  std::unique_ptr<ClassificationDiscretizer> d =
      makeUnivariateClassificationDiscretizer(criterion_);
  // fitTree admits only the criteria the factory knows.
  if (!d) throw std::logic_error("no univariate discretizer for the tree's criterion");
  d->Train(values, kFirstRow, rows.labels, numClasses_, settings.minLeafSize, settings.minGainSplit,
           settings.maxDepth, settings.maxLeafNodes, rows.weights);
  // Ownership passes to the shared handle whether or not training found a split; chooseNodeSplit
  // checks the trained flag before using the bins.
  return Routing(std::move(d));
}

double ClassificationCriterion::weightedChildImpurity(const InnerDiscretizerBase<double>& d,
                                                      std::size_t bin, bool withExtra,
                                                      const NodeRows&) const {
  return mergedWeight(d, bin, withExtra) * impurityOf(mergedStats(d, bin, withExtra));
}

void ClassificationCriterion::reorder(const std::vector<std::uint64_t>& order) {
  reorderVector(classWeights, order);
}

// The numeric splitters' form: the total is the class weights summed in class order.
double ClassificationCriterion::impurityOf(const std::vector<double>& stats) const {
  const double total = classWeightTotal(stats);
  return criterion_ == SplitCriterion::Gini ? GiniCriterion::impurity(stats, total)
                                            : EntropyCriterion::impurity(stats, total);
}

// Any criterion other than SquaredError selects the absolute-error branch here.
RegressionCriterion::RegressionCriterion(const arma::Row<float>& y, const arma::Row<float>& w,
                                         SplitCriterion criterion)
    : y_(y), w_(w), squaredError_(criterion == SplitCriterion::SquaredError) {}

NodeSummary RegressionCriterion::addNode(std::uint64_t node, const Samples& samples) {
  // The three output vectors grow together, so the size of one stands for all.
  if (nodeValues.size() <= node) {
    nodeValues.resize(node + 1);
    nodeStatistics.resize(node + 1);
    nodeSampleCounts.resize(node + 1);
  }
  nodeSampleCounts[node] = samples.size();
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
    // Variance comes from the running sums alone. Targets 1 and 3 of weight 1 give s1 = 4, s2 = 10
    // and weight 2, so the variance is 10/2 - 2*2 = 1 and the node value 2.
    summary.impurity = weightedVariance(s1, s2, summary.weight);
    nodeStatistics[node] = {static_cast<float>(s1), static_cast<float>(s2)};
    // A node of zero weight gets value 0 instead of a division by zero. The value uses the double
    // sums, not the float copies just stored.
    nodeValues[node] = summary.weight > 0 ? s1 / summary.weight : 0.0;
  } else {
    std::vector<float> values(samples.size());
    std::vector<float> weights(samples.size());
    for (std::size_t k = 0; k < samples.size(); ++k) {
      values[k] = y_[samples[k]];
      weights[k] = w_[samples[k]];
    }
    const WeightedMedianSummary m = weightedMedianSummary(values, weights);
    summary.weight = m.totalWeight;
    summary.impurity = m.meanAbsoluteDeviation;
    // The median cannot be rebuilt from sums, so the entry stays empty but keeps its place in the
    // node numbering.
    nodeStatistics[node].clear();
    nodeValues[node] = m.median;
  }
  return summary;
}

void RegressionCriterion::gatherRows(NodeRows& rows) const {
  gatherNodeRows(*rows.samples, y_, w_, rows.targets, rows.weights);
}

Routing RegressionCriterion::train(const arma::Mat<float>& values, const NodeRows& rows,
                                   const FitSettings& settings) const {
  std::unique_ptr<RegressionDiscretizer> d = makeUnivariateRegressionDiscretizer(
      squaredError_ ? SplitCriterion::SquaredError : SplitCriterion::AbsoluteError);
  d->Train(values, kFirstRow, rows.targets, settings.minLeafSize, settings.minGainSplit,
           settings.maxDepth, settings.maxLeafNodes, rows.weights);
  return Routing(std::move(d));
}

double RegressionCriterion::weightedChildImpurity(const InnerDiscretizerBase<double>& d,
                                                  std::size_t bin, bool withExtra,
                                                  const NodeRows& rows) const {
  if (squaredError_) {
    // Entries 0 and 1 are the weighted sums of y and y squared, in the order weightedVariance
    // takes them.
    const std::vector<double> stats = mergedStats(d, bin, withExtra);
    const double w = mergedWeight(d, bin, withExtra);
    return w * weightedVariance(stats[0], stats[1], w);
  }
  // The absolute-error discretizer keeps no per-bin statistics: the deviation is recomputed
  // from the child's targets.
  std::vector<float> values;
  std::vector<float> weights;
  // Positions refer to the gathered rows, so rows must be the ones this discretizer was trained
  // on. chooseNodeSplit empties these lists after choosing, so scoring has to come before that.
  auto add = [&](const std::vector<arma::uword>& positions) {
    for (arma::uword k : positions) {
      values.push_back(rows.targets[k]);
      weights.push_back(rows.weights[k]);
    }
  };
  add(d.inSampleDiscretizations[bin]);
  if (withExtra) add(d.inSampleDiscretizations.back());
  const WeightedMedianSummary m = weightedMedianSummary(values, weights);
  // Targets 1, 2 and 6 of weight 1 have median 2 and mean deviation 5/3, so the result is 5.
  return m.totalWeight * m.meanAbsoluteDeviation;
}

void RegressionCriterion::reorder(const std::vector<std::uint64_t>& order) {
  // All three vectors take the same order, otherwise one index would mix the outputs of different
  // nodes.
  reorderVector(nodeStatistics, order);
  reorderVector(nodeSampleCounts, order);
  reorderVector(nodeValues, order);
}

}  // namespace qft
