#pragma once

#include <cstdint>
#include <vector>

#include "tao/partial_refresh.hpp"
#include "tao/quenford_tao_adapter.hpp"
#include "tao/statistics_snapshot.hpp"
#include "trees/quenford_tree.hpp"

namespace tao {

// Regression trees: a child is rewarded with the negated error of its subtree's prediction,
// and the leaves' values, statistics and sample counts are refitted after a change.
class RegressionTaoAdapter : public QuenfordTaoAdapter,
                             public StatisticsSnapshotSource,
                             public PartialStatisticsRefresh {
 public:
  // Reads the tree's criterion once: squared error (2) or else absolute error.
  RegressionTaoAdapter(qft::bindings::RegressionQuenfordTreePy* tree, const arma::Mat<float>* X,
                       const arma::Row<float>* targets, const arma::Row<float>* sampleWeights);

  // Gini, whatever the tree's criterion: partitions are classes here.
  std::int32_t routingCriterion() const override;
  NodeProblem buildNodeProblem(const std::vector<std::uint64_t>& nodeSamples,
                               const std::vector<std::uint64_t>& nodeChildren) override;
  void refreshStatistics(const NodeSampleLists& lists) override;
  StatisticsSnapshot statisticsSnapshot() const override;
  // Leaves among `nodes` only, like the whole refresh.
  void refreshNodeStatistics(const NodeSampleLists& lists,
                             const std::vector<std::uint64_t>& nodes) override;

  bool squaredError() const { return squaredError_; }

 private:
  void refreshLeaf(const NodeSampleLists& lists, std::size_t j);

  qft::bindings::RegressionQuenfordTreePy* regressionTree_;
  const arma::Row<float>* targets_;
  bool squaredError_;
};

}  // namespace tao
