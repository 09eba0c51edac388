#pragma once

#include <cstdint>
#include <vector>

#include "core/common/armadillo.hpp"

namespace tao {

// One internal node's routing task: which samples care which child they go to (and how
// much each child is worth to them), turned into a weighted classification training set
// whose classes are the node's partitions.
struct NodeProblem {
  // Samples for which the choice of child matters, in node-list order.
  std::vector<std::uint64_t> keptSamples;
  // Per kept sample, the reward of each partition, in child order.
  std::vector<std::vector<double>> keptRewards;
  std::vector<double> keptWeights;
  // One column per training copy: a kept sample appears once per best partition.
  arma::Mat<float> trainX;
  arma::Row<arma::uword> trainLabels;
  arma::Row<float> trainWeights;
  // The partition with the largest total weight of samples for which it is a best one.
  std::uint64_t bestConstantPartition = 0;
};

}  // namespace tao
