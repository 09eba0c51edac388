#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/common/split_criterion.hpp"
#include "core/univariate/inner_discretizer_base.hpp"

// The fitted-tree types shared by the tree module and the refinement module. The refinement
// reads and writes these members directly from its own compiled copy of this header, so the
// order and types of the members below, and the order of the virtual operations, are part of
// the binary contract between the two modules: append new members only after the shared ones.
namespace qft {

// Limits each node's routing discretizer is grown with; the refinement re-fits routings with
// the same limits. maxLeafNodes is the most children a node may have (2: a binary tree).
struct FitSettings {
  std::uint64_t minLeafSize = 1;
  double minGainSplit = 0.0;
  std::uint64_t maxDepth = 0;
  std::uint64_t maxLeafNodes = 2;
};

struct TreeNode {
  bool isLeaf = true;
  std::uint64_t numPartitions = 0;
  // Sample-matrix rows the routing discretizer reads, in its feature order.
  std::vector<std::uint64_t> routingFeatures;
  // Bin of the routing discretizer -> position in the node's child list.
  std::vector<std::uint64_t> binToPartition;
  std::shared_ptr<InnerDiscretizerBase<double>> innerDiscretizer;
};

namespace bindings {

// Number of refinements running on a tree. The refinement module raises it (from 0 to 1) with
// the interpreter lock held just before it releases the lock for its sweeps, and lowers it
// after taking the lock back; every method of the tree module checks it with the lock held and
// refuses while it is not 0. A copy of a tree starts at 0: the mark belongs to one object.
class RefinementMark {
 public:
  RefinementMark() = default;
  RefinementMark(const RefinementMark&) {}
  RefinementMark& operator=(const RefinementMark&) { return *this; }

  bool held() const { return count_.load(std::memory_order_acquire) != 0; }
  void hold() { count_.fetch_add(1, std::memory_order_acq_rel); }
  void release() { count_.fetch_sub(1, std::memory_order_acq_rel); }

 private:
  std::atomic<std::uint64_t> count_{0};
};

// Common part of both tree kinds. Virtual operations: the destructor first, criterionCode()
// second (the refinement calls it by slot).
class QuenfordTreePy {
 public:
  virtual ~QuenfordTreePy() = default;
  // The tree's SplitCriterion code: 0 or 1 for classification, 2 or 4 for regression.
  virtual std::int32_t criterionCode() const = 0;

  bool fitted = false;
  FitSettings fitSettings;
  std::vector<TreeNode> nodes;
  // children[n][p] is the node that partition p of node n leads to.
  std::vector<std::vector<std::uint64_t>> children;
  std::uint64_t rootIndex = 0;
};

class ClassificationQuenfordTreePy : public QuenfordTreePy {
 public:
  std::int32_t criterionCode() const override { return static_cast<std::int32_t>(criterion); }

  // Weighted class totals per node; a leaf predicts the class of largest total (first on ties).
  std::vector<std::vector<double>> nodeClassWeights;
  std::uint64_t numClasses = 0;
  // Members of the tree module's own follow; the refinement's sweeps do not read them (its
  // bindings read numFeatures and the mark, with the interpreter lock held).
  SplitCriterion criterion = SplitCriterion::Gini;
  // Tree-wide limits of fit (0: unlimited) and the number of columns X must have.
  std::uint64_t maxDepth = 0;
  std::uint64_t maxLeafNodes = 0;
  std::uint64_t numFeatures = 0;
  // Last, after every member the refinement reads by layout.
  RefinementMark refinementsInProgress;
};

class RegressionQuenfordTreePy : public QuenfordTreePy {
 public:
  std::int32_t criterionCode() const override { return static_cast<std::int32_t>(criterion); }

  // Per node: for squared error the weighted sums of targets and of squared targets; empty
  // for absolute error.
  std::vector<std::vector<float>> nodeStatistics;
  std::vector<std::uint64_t> nodeSampleCounts;
  // The tree module's own; the refinement reads the criterion through criterionCode().
  SplitCriterion criterion = SplitCriterion::SquaredError;
  // Per node, the predicted value (weighted mean or weighted median of the node's targets).
  std::vector<double> nodeValues;
  // Members of the tree module's own follow (the refinement's bindings read numFeatures and
  // the mark, with the interpreter lock held). Tree-wide limits of fit (0: unlimited) and the
  // number of columns X must have.
  std::uint64_t maxDepth = 0;
  std::uint64_t maxLeafNodes = 0;
  std::uint64_t numFeatures = 0;
  // Last, after every member the refinement reads by layout.
  RefinementMark refinementsInProgress;
};

}  // namespace bindings
}  // namespace qft
