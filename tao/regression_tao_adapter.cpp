/*
 * Scores children by the error of their leaves' values and refits those values once the samples
 * have moved. The tree's criterion, read once at construction, selects squared or absolute error
 * for both jobs, so rewards and leaf values stay consistent. buildNodeProblem reads the nodeValues
 * that refreshLeaf writes, so leaves must be refreshed after a routing change before the next
 * node's rewards reflect it.
 */
#include "tao/regression_tao_adapter.hpp"

#include <cmath>

#include "core/common/split_criterion.hpp"
#include "core/criteria/squared_error.hpp"
#include "core/criteria/weighted_median.hpp"
#include "tao/reward_problem.hpp"

namespace tao {

RegressionTaoAdapter::RegressionTaoAdapter(qft::bindings::RegressionQuenfordTreePy* tree,
                                           const arma::Mat<float>* X,
                                           const arma::Row<float>* targets,
                                           const arma::Row<float>* sampleWeights)
    : QuenfordTaoAdapter(tree, X, sampleWeights),
      regressionTree_(tree),
      targets_(targets),
      squaredError_(tree->criterionCode() ==
                    static_cast<std::int32_t>(SplitCriterion::SquaredError)) {}

std::int32_t RegressionTaoAdapter::routingCriterion() const {
  return static_cast<std::int32_t>(SplitCriterion::Gini);
}

NodeProblem RegressionTaoAdapter::buildNodeProblem(const std::vector<std::uint64_t>& nodeSamples,
                                                   const std::vector<std::uint64_t>& nodeChildren) {
  const arma::Row<float>& targets = *targets_;
  const std::vector<double>& values = regressionTree_->nodeValues;
  const bool squared = squaredError_;
  return buildRewardProblem(
      *this, nodeSamples, nodeChildren, BestPositionRule::BetterThanWorst,
      [&](std::uint64_t s, const std::vector<std::uint64_t>& leaves, std::vector<double>& rewards) {
        const double y = static_cast<double>(targets(s));
        for (std::size_t j = 0; j < leaves.size(); ++j) {
          // Negated so that a smaller error is a larger reward, with 0 the best possible. For y =
          // 4.5 and leaf values 3 and 5, squared error gives -2.25 and -0.25, absolute error -1.5
          // and -0.5.
          const double diff = values.at(leaves[j]) - y;
          rewards[j] = squared ? -(diff * diff) : -std::fabs(diff);
        }
      });
}

void RegressionTaoAdapter::refreshStatistics(const NodeSampleLists& lists) {
  for (std::size_t j = 0; j < regressionTree_->nodes.size(); ++j) refreshLeaf(lists, j);
}

void RegressionTaoAdapter::refreshNodeStatistics(const NodeSampleLists& lists,
                                                 const std::vector<std::uint64_t>& nodes) {
  for (const std::uint64_t j : nodes) refreshLeaf(lists, j);
}

// Internal nodes are not touched.
void RegressionTaoAdapter::refreshLeaf(const NodeSampleLists& lists, std::size_t j) {
  const arma::Row<float>& targets = *targets_;
  const arma::Row<float>& weights = *sampleWeights_;
  qft::bindings::RegressionQuenfordTreePy& tree = *regressionTree_;
  // Returns before the sample list is read, so an internal node keeps its stored value, statistics
  // and count.
  if (!tree.nodes.at(j).isLeaf) return;
  const std::vector<std::uint64_t>& samples = lists.at(j);
  if (squaredError_) {
    double W = 0.0;
    double A = 0.0;
    double Q = 0.0;
    for (const std::uint64_t s : samples) {
      const double w = static_cast<double>(weights(s));
      const SquaredErrorTerms t = squaredErrorTerms(w, static_cast<double>(targets(s)));
      W += w;
      A += t.wy;
      Q += t.wyy;
    }
    // The leaf predicts its weighted mean. An empty or zero-weight leaf gets 0 rather than 0/0.
    tree.nodeValues.at(j) = W > 0.0 ? A / W : 0.0;
    // The statistics row is optional and skipped when absent, whereas a missing nodeValues entry
    // throws. The sums are narrowed to float only here, after the mean was taken in double.
    if (j < tree.nodeStatistics.size()) {
      tree.nodeStatistics[j] = {static_cast<float>(A), static_cast<float>(Q)};
    }
  } else {
    std::vector<float> leafTargets;
    std::vector<float> leafWeights;
    leafTargets.reserve(samples.size());
    leafWeights.reserve(samples.size());
    // Both vectors are filled in the same order, because the median pairs each target with the
    // weight at its position.
    for (const std::uint64_t s : samples) {
      leafWeights.push_back(weights(s));
      leafTargets.push_back(targets(s));
    }
    tree.nodeValues.at(j) = weightedMedianSummary(leafTargets, leafWeights).median;
    // The sums belong to squared error only, so the row is emptied instead of keeping old numbers.
    if (j < tree.nodeStatistics.size()) tree.nodeStatistics[j].clear();
  }
  // Counts list entries, not weight, so zero-weight samples are included.
  if (j < tree.nodeSampleCounts.size()) tree.nodeSampleCounts[j] = samples.size();
}

StatisticsSnapshot RegressionTaoAdapter::statisticsSnapshot() const {
  // Covers the three arrays that refreshLeaf writes.
  StatisticsSnapshot snapshot;
  snapshot.floatRows = regressionTree_->nodeStatistics;
  snapshot.values = regressionTree_->nodeValues;
  snapshot.counts = regressionTree_->nodeSampleCounts;
  return snapshot;
}

}  // namespace tao
