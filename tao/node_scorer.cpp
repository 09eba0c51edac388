/*
 * Puts a node's current routing, a constant routing and trained candidates on one scale so that
 * they can be compared directly. Each score sums weight times reward over the kept samples and
 * divides by the same keptWeightTotal, fixed at construction. The routings differ only in how a
 * sample's partition is found and in whether the penalty applies.
 */
#include "tao/node_scorer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/criteria/class_weights.hpp"
#include "core/univariate/univariate_thresholds.hpp"
#include "tao/routing.hpp"

namespace tao {

// The problem and X are held by reference and must outlive the scorer.
NodeScorer::NodeScorer(const NodeProblem& problem, const arma::Mat<float>& X, double lambda_,
                       double totalSampleWeight)
    : problem(problem),
      X(X),
      lambda_(lambda_),
      totalSampleWeight(totalSampleWeight),
      numKept(problem.keptSamples.size()),
      keptWeightTotal(0.0) {
  double sum = 0.0;
  for (const double w : problem.keptWeights) sum += w;
  // Without weights each sample counts 1, so the divisor is the sample count. The count also
  // stands in when the weights sum to zero, which makes scores 0 instead of 0/0.
  keptWeightTotal = !problem.keptWeights.empty() && sum > 0.0 ? sum : static_cast<double>(numKept);
}

double NodeScorer::weightOf(std::size_t k) const {
  return problem.keptWeights.empty() ? 1.0 : problem.keptWeights[k];
}

double NodeScorer::penalised(double rewardSum) const {
  // With lambda_ 0.1, total weight 100, kept weight 40 and a reward sum of 30, the score is 0.75 -
  // 0.25 = 0.5. The fewer samples care about the node, the heavier the penalty.
  if (lambda_ != 0.0 && keptWeightTotal > 0.0) {
    return rewardSum / keptWeightTotal - totalSampleWeight * lambda_ / keptWeightTotal;
  }
  return rewardSum / keptWeightTotal;
}

double NodeScorer::scoreCurrentRouting(const qft::TreeNode& node) const {
  double sum = 0.0;
  for (std::size_t k = 0; k < numKept; ++k) {
    const std::uint64_t p =
        routePartition(node, gatherRoutingFeatureValues(node, X, problem.keptSamples[k]));
    sum += weightOf(k) * problem.keptRewards[k].at(p);
  }
  return penalised(sum);
}

double NodeScorer::scoreConstantRouting() const {
  double sum = 0.0;
  for (std::size_t k = 0; k < numKept; ++k) {
    sum += weightOf(k) * problem.keptRewards[k].at(problem.bestConstantPartition);
  }
  return sum / keptWeightTotal;
}

std::vector<std::uint64_t> NodeScorer::binToPartitionOf(
    const InnerDiscretizerBase<double>& discretizer) {
  std::vector<std::uint64_t> map;
  map.reserve(discretizer.leafStats.size());
  for (const std::vector<double>& stats : discretizer.leafStats)
    map.push_back(majorityClass(stats));
  return map;
}

double NodeScorer::scoreCandidate(std::uint64_t feature,
                                  const InnerDiscretizerBase<double>& discretizer) const {
  // Tested before the trained flag, so a candidate without leaves loses quietly instead of
  // throwing.
  if (discretizer.numLeaves() == 0) return -std::numeric_limits<double>::infinity();
  std::vector<float> thresholds;
  if (const auto* univariate = dynamic_cast<const UnivariateThresholds*>(&discretizer)) {
    for (const double t : univariate->thresholds()) thresholds.push_back(static_cast<float>(t));
  }
  if (!discretizer.trained) {
    throw std::runtime_error("Cannot use discretizer outputs without first training it");
  }
  const std::vector<std::uint64_t> map = binToPartitionOf(discretizer);

  double sum = 0.0;
  for (std::size_t k = 0; k < numKept; ++k) {
    const float v = X(feature, problem.keptSamples[k]);
    std::uint64_t p = problem.bestConstantPartition;
    if (!map.empty() && std::isfinite(v)) {
      // Thresholds ascend, so the count strictly below v is the lower bound's position.
      const std::uint64_t below = static_cast<std::uint64_t>(
          std::lower_bound(thresholds.begin(), thresholds.end(), v) - thresholds.begin());
      // With thresholds 1.5 and +infinity, 1.5 falls in bin 0 and 2 in bin 1. The clamp keeps the
      // index valid if there are fewer bins than thresholds.
      p = map[std::min<std::uint64_t>(below, map.size() - 1)];
    }
    sum += weightOf(k) * problem.keptRewards[k].at(p);
  }
  return penalised(sum);
}

}  // namespace tao
