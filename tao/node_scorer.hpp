#pragma once

#include <cstdint>
#include <vector>

#include "core/common/armadillo.hpp"
#include "core/univariate/inner_discretizer_base.hpp"
#include "tao/node_problem.hpp"
#include "trees/quenford_tree.hpp"

namespace tao {

// Scores routings of one node problem: the weighted reward of the partitions a routing gives
// the kept samples, per unit of kept weight, less the penalty for a non-constant routing.
class NodeScorer {
 public:
  NodeScorer(const NodeProblem& problem, const arma::Mat<float>& X, double lambda_,
             double totalSampleWeight);

  // The node's installed routing; always charged the penalty.
  double scoreCurrentRouting(const qft::TreeNode& node) const;
  // Everything to bestConstantPartition; never charged the penalty.
  double scoreConstantRouting() const;
  // A freshly trained univariate candidate on `feature`. Values are compared with the
  // thresholds in single precision, and a non-finite value is scored at bestConstantPartition.
  double scoreCandidate(std::uint64_t feature,
                        const InnerDiscretizerBase<double>& discretizer) const;

  // Partition of each bin of a trained discretizer: its class of largest weight, first on ties.
  static std::vector<std::uint64_t> binToPartitionOf(
      const InnerDiscretizerBase<double>& discretizer);

 private:
  const NodeProblem& problem;
  const arma::Mat<float>& X;
  double lambda_;
  double totalSampleWeight;
  std::uint64_t numKept;
  double keptWeightTotal;

  double weightOf(std::size_t k) const;
  double penalised(double rewardSum) const;
};

}  // namespace tao
