#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/common/armadillo.hpp"
#include "core/univariate/classification_discretizer.hpp"
#include "tao/node_problem.hpp"
#include "tao/refinement_memory.hpp"
#include "trees/quenford_tree.hpp"

namespace tao {

// Node sample lists: entry n holds, in increasing order, the samples (columns of X) that reach
// node n from the root.
using NodeSampleLists = std::vector<std::vector<std::uint64_t>>;

// The refinement's only view of a tree: the tree's members, the per-call sample data and the
// two steps that depend on the tree kind. Keep the virtual operations in this order.
class TaoAdapter {
 public:
  virtual ~TaoAdapter() = default;
  // The only way the refinement changes node records.
  virtual std::vector<qft::TreeNode>& nodes() = 0;
  virtual const std::vector<std::vector<std::uint64_t>>& children() const = 0;
  virtual std::uint64_t rootIndex() const = 0;
  // One row per feature, one column per sample.
  virtual const arma::Mat<float>& X() const = 0;
  virtual std::uint64_t numFeatures() const = 0;
  // One weight per sample.
  virtual const arma::Row<float>& sampleWeights() const = 0;
  virtual std::int32_t treeCriterion() const = 0;
  // The SplitCriterion code node routings are trained with.
  virtual std::int32_t routingCriterion() const = 0;
  virtual const qft::FitSettings& fitSettings() const = 0;
  virtual NodeProblem buildNodeProblem(const std::vector<std::uint64_t>& nodeSamples,
                                       const std::vector<std::uint64_t>& nodeChildren) = 0;
  virtual void refreshStatistics(const NodeSampleLists& lists) = 0;
  // A fresh, untrained routing discretizer for routingCriterion() on one numeric feature.
  virtual std::unique_ptr<ClassificationDiscretizer> newRoutingDiscretizer();

  // The running refinement's memory account: runSweeps starts a fresh one for every call, and
  // the node problems are counted against it before they are allocated.
  RefinementMemory& memory() { return memory_; }

 private:
  RefinementMemory memory_;
};

}  // namespace tao
