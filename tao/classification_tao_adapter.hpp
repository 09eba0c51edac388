#pragma once

#include <cstdint>
#include <vector>

#include "tao/partial_refresh.hpp"
#include "tao/quenford_tao_adapter.hpp"
#include "tao/statistics_snapshot.hpp"
#include "trees/quenford_tree.hpp"

namespace tao {

// Classification trees: a child is rewarded when its subtree predicts the sample's class, and
// the statistics are the weighted class totals of every node.
class ClassificationTaoAdapter : public QuenfordTaoAdapter,
                                 public StatisticsSnapshotSource,
                                 public PartialStatisticsRefresh {
 public:
  ClassificationTaoAdapter(qft::bindings::ClassificationQuenfordTreePy* tree,
                           const arma::Mat<float>* X, const arma::Row<arma::uword>* labels,
                           const arma::Row<float>* sampleWeights);

  // Routings are re-fitted with the tree's own criterion.
  std::int32_t routingCriterion() const override;
  NodeProblem buildNodeProblem(const std::vector<std::uint64_t>& nodeSamples,
                               const std::vector<std::uint64_t>& nodeChildren) override;
  void refreshStatistics(const NodeSampleLists& lists) override;
  StatisticsSnapshot statisticsSnapshot() const override;
  void refreshNodeStatistics(const NodeSampleLists& lists,
                             const std::vector<std::uint64_t>& nodes) override;

 private:
  void refreshNode(const NodeSampleLists& lists, std::size_t i);

  qft::bindings::ClassificationQuenfordTreePy* classificationTree_;
  const arma::Row<arma::uword>* labels_;
};

}  // namespace tao
