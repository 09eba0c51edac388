#pragma once

#include <cstdint>
#include <vector>

#include "core/common/armadillo.hpp"
#include "trees/node_criterion.hpp"
#include "trees/quenford_tree.hpp"
#include "trees/worker_pool.hpp"

namespace qft {

// A node's chosen split: the routing, its bin -> child map and the children's samples.
struct NodeSplit {
  std::uint64_t feature = 0;
  Routing routing;
  std::vector<std::uint64_t> binToPartition;
  std::vector<Samples> children;
  double gain = 0.0;  // weighted impurity decrease, relative to the whole training weight
};

// The split of a node over all features, or false when the node stays a leaf. `columns` is
// samples by features (column f: feature f of every sample). Each
// feature gets a discretizer of the criterion trained on the node's samples with the node
// limits of `settings`; the feature whose bins leave the lowest weighted child impurity wins,
// the lowest index on ties, and its bins become the children. The extra bin of non-finite
// values follows the heaviest tree bin (the first of equals). Children list their samples in
// ascending order. The features are trained on the pool's threads; the choice, and the
// exception raised when a training fails (that of the lowest failing feature), are those of
// one thread trying the features in order.
bool chooseNodeSplit(const arma::Mat<float>& columns, const FitSettings& settings,
                     const NodeCriterion& criterion, const Samples& samples,
                     const NodeSummary& summary, double totalWeight, WorkerPool& pool,
                     NodeSplit& best);

}  // namespace qft
