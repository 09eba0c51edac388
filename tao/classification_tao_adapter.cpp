/*
 * Derives a classification tree's routing rewards from its node statistics, and rebuilds those
 * statistics from the node sample lists. buildNodeProblem reads leaf predictions out of
 * nodeClassWeights, which the refresh methods overwrite, so rewards follow the totals of the
 * latest refresh. Full and partial refreshes both go through refreshNode, which gives a node the
 * same totals either way.
 */
#include "tao/classification_tao_adapter.hpp"

#include "core/criteria/class_weights.hpp"
#include "tao/reward_problem.hpp"

namespace tao {

ClassificationTaoAdapter::ClassificationTaoAdapter(
    qft::bindings::ClassificationQuenfordTreePy* tree, const arma::Mat<float>* X,
    const arma::Row<arma::uword>* labels, const arma::Row<float>* sampleWeights)
    : QuenfordTaoAdapter(tree, X, sampleWeights), classificationTree_(tree), labels_(labels) {}

std::int32_t ClassificationTaoAdapter::routingCriterion() const {
  return classificationTree_->criterionCode();
}

NodeProblem ClassificationTaoAdapter::buildNodeProblem(
    const std::vector<std::uint64_t>& nodeSamples, const std::vector<std::uint64_t>& nodeChildren) {
  const arma::Row<arma::uword>& labels = *labels_;
  const std::vector<std::vector<double>>& classWeights = classificationTree_->nodeClassWeights;
  // The k children predicting the label share a reward of 1 (1/k each).
  return buildRewardProblem(
      *this, nodeSamples, nodeChildren, BestPositionRule::WithinToleranceOfBest,
      [&](std::uint64_t s, const std::vector<std::uint64_t>& leaves, std::vector<double>& rewards) {
        const arma::uword label = labels(s);
        std::uint64_t k = 0;
        for (std::size_t j = 0; j < leaves.size(); ++j) {
          const bool predicts = majorityClass(classWeights.at(leaves[j])) == label;
          rewards[j] = predicts ? 1.0 : 0.0;
          k += predicts ? 1 : 0;
        }
        // If three leaves predict classes 2, 0 and 2, label 2 gives k = 2 and rewards 0.5, 0, 0.5.
        // With no correct leaf the rewards stay zero, and the guard avoids dividing 0 by 0.
        if (k > 0) {
          for (double& r : rewards) r /= static_cast<double>(k);
        }
      });
}

void ClassificationTaoAdapter::refreshStatistics(const NodeSampleLists& lists) {
  // Internal nodes get totals as well as leaves.
  for (std::size_t i = 0; i < lists.size(); ++i) refreshNode(lists, i);
}

void ClassificationTaoAdapter::refreshNodeStatistics(const NodeSampleLists& lists,
                                                     const std::vector<std::uint64_t>& nodes) {
  for (const std::uint64_t i : nodes) refreshNode(lists, i);
}

void ClassificationTaoAdapter::refreshNode(const NodeSampleLists& lists, std::size_t i) {
  const arma::Row<arma::uword>& labels = *labels_;
  const arma::Row<float>& weights = *sampleWeights_;
  // Bound-checked: a label at or above numClasses fails instead of writing past the totals.
  arma::Col<double> totals(classificationTree_->numClasses, arma::fill::zeros);
  // Sums single-precision weights in double. A node with an empty list ends with all-zero totals,
  // which replace its old row.
  for (const std::uint64_t s : lists.at(i)) {
    const float w = weights(s);
    const arma::uword label = labels(s);
    totals(label) += static_cast<double>(w);
  }
  classificationTree_->nodeClassWeights.at(i).assign(totals.begin(), totals.end());
}

StatisticsSnapshot ClassificationTaoAdapter::statisticsSnapshot() const {
  StatisticsSnapshot snapshot;
  // Class totals are all that a refresh writes here, so no other field is filled.
  snapshot.doubleRows = classificationTree_->nodeClassWeights;
  return snapshot;
}

}  // namespace tao
