#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/criteria/class_weights.hpp"
#include "tao/node_problem.hpp"
#include "tao/refinement_memory.hpp"
#include "tao/routing.hpp"
#include "tao/tao_adapter.hpp"

namespace tao {

// Which partitions of a kept sample become its training copies.
enum class BestPositionRule {
  WithinToleranceOfBest,  // every position whose reward is within tolerance of the largest
  BetterThanWorst,        // every position better than the smallest by more than the tolerance
};

// The node problem shared by both tree kinds. `rewardsOf(s, leaves, rewards)` fills the reward
// of each child position for sample s, given the leaf s reaches through each child.
template <typename RewardsOf>
NodeProblem buildRewardProblem(TaoAdapter& adapter, const std::vector<std::uint64_t>& nodeSamples,
                               const std::vector<std::uint64_t>& nodeChildren,
                               BestPositionRule rule, RewardsOf&& rewardsOf) {
  const arma::Mat<float>& X = adapter.X();
  const arma::Row<float>& weights = adapter.sampleWeights();
  const std::size_t numChildren = nodeChildren.size();

  // Everything below is counted against the refinement's memory before it is allocated: the
  // per-sample records (reserved for every sample of the node), each kept sample's rewards and
  // best partitions, then the training copies.
  RefinementMemory& memory = adapter.memory();
  constexpr const char* kWhat = "the training copies of one node";
  constexpr std::uint64_t kPerSample = sizeof(std::uint64_t) + sizeof(std::vector<double>) +
                                       sizeof(double) + sizeof(std::vector<std::uint64_t>);
  const std::uint64_t rewardBytes = mulBytes(numChildren, sizeof(double));
  // Per copy: its features, label and weight, and an allowance for what training a routing
  // holds per copy while the best one so far is kept (feature values, sort orders, bins).
  constexpr std::uint64_t kTrainingBytesPerCopy = 64;
  const std::uint64_t copyBytes =
      addBytes(mulBytes(X.n_rows, sizeof(float)),
               sizeof(arma::uword) + sizeof(float) + kTrainingBytesPerCopy);
  std::uint64_t bytes = mulBytes(nodeSamples.size(), kPerSample);
  memory.require(bytes, kWhat);

  NodeProblem problem;
  std::vector<std::vector<std::uint64_t>> bestPositions;
  problem.keptSamples.reserve(nodeSamples.size());
  problem.keptRewards.reserve(nodeSamples.size());
  problem.keptWeights.reserve(nodeSamples.size());
  bestPositions.reserve(nodeSamples.size());
  std::vector<std::uint64_t> leaves(numChildren);
  std::vector<double> rewards(numChildren);
  std::uint64_t totalCopies = 0;
  for (const std::uint64_t s : nodeSamples) {
    for (std::size_t j = 0; j < numChildren; ++j)
      leaves[j] = walkToLeaf(adapter, nodeChildren[j], s);
    rewardsOf(s, leaves, rewards);

    // A NaN reward makes max and min NaN: the keep test below is then false, so the sample is
    // kept, and no position passes either best-position test.
    double maxReward = rewards.empty() ? 0.0 : rewards[0];
    double minReward = maxReward;
    for (const double r : rewards) {
      if (std::isnan(r) || std::isnan(maxReward)) {
        maxReward = minReward = std::nan("");
        continue;
      }
      if (r > maxReward) maxReward = r;
      if (r < minReward) minReward = r;
    }
    const double tol = (std::fabs(maxReward) + 1.0) * 1e-9;
    if (maxReward - minReward <= tol) continue;  // every child serves it equally

    std::vector<std::uint64_t> best;
    for (std::size_t j = 0; j < numChildren; ++j) {
      const bool isBest = rule == BestPositionRule::WithinToleranceOfBest
                              ? maxReward - rewards[j] <= tol
                              : rewards[j] - minReward > tol;
      if (isBest) best.push_back(j);
    }
    bytes = addBytes(bytes, addBytes(rewardBytes, mulBytes(best.size(), sizeof(std::uint64_t))));
    memory.require(addBytes(bytes, mulBytes(totalCopies + best.size(), copyBytes)), kWhat);
    problem.keptSamples.push_back(s);
    problem.keptRewards.push_back(rewards);
    problem.keptWeights.push_back(static_cast<double>(weights(s)));
    totalCopies += best.size();
    bestPositions.push_back(std::move(best));
  }

  memory.require(addBytes(bytes, mulBytes(totalCopies, copyBytes)), kWhat);
  problem.trainX.set_size(X.n_rows, totalCopies);
  problem.trainLabels.set_size(totalCopies);
  problem.trainWeights.set_size(totalCopies);
  std::vector<double> tally(numChildren, 0.0);
  std::uint64_t c = 0;
  for (std::size_t k = 0; k < problem.keptSamples.size(); ++k) {
    const std::uint64_t s = problem.keptSamples[k];
    for (const std::uint64_t j : bestPositions[k]) {
      problem.trainX.col(c) = X.col(s);
      problem.trainLabels(c) = j;
      const float w = weights(s);
      problem.trainWeights(c) = w;
      tally[j] += static_cast<double>(w);
      ++c;
    }
  }
  // Partitions are the classes of the node problem: the constant routing is their majority.
  problem.bestConstantPartition = majorityClass(tally);
  return problem;
}

}  // namespace tao
