#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/common/armadillo.hpp"
#include "core/common/split_criterion.hpp"
#include "core/univariate/inner_discretizer_base.hpp"
#include "trees/quenford_tree.hpp"

namespace qft {

using Samples = std::vector<arma::uword>;
using Routing = std::shared_ptr<InnerDiscretizerBase<double>>;

struct NodeSummary {
  double weight = 0.0;
  double impurity = 0.0;
};

// One node's samples, gathered once for all of its feature trainings.
struct NodeRows {
  const Samples* samples = nullptr;
  arma::Row<float> weights;
  arma::Row<arma::uword> labels;  // classification
  arma::Row<float> targets;       // regression
};

// What differs between the tree kinds: the node outputs, the discretizer a feature is tried
// with, and the impurity of a candidate child. Outputs are kept by node index.
class NodeCriterion {
 public:
  virtual ~NodeCriterion() = default;
  // Summarises a new node and records its outputs at index `node`.
  virtual NodeSummary addNode(std::uint64_t node, const Samples& samples) = 0;
  virtual void gatherRows(NodeRows& rows) const = 0;
  // A discretizer trained on one feature of the node (values: 1 x n); may be untrained when
  // every value is non-finite.
  virtual Routing train(const arma::Mat<float>& values, const NodeRows& rows,
                        const FitSettings& settings) const = 0;
  // Weight times impurity of the child made of bin `bin` and, when `withExtra`, the extra
  // (non-finite) bin.
  virtual double weightedChildImpurity(const InnerDiscretizerBase<double>& d, std::size_t bin,
                                       bool withExtra, const NodeRows& rows) const = 0;
  // Renumbers the outputs: node k takes the outputs of node order[k].
  virtual void reorder(const std::vector<std::uint64_t>& order) = 0;
};

// Gini or entropy over weighted class totals; the outputs are the class totals of each node.
class ClassificationCriterion final : public NodeCriterion {
 public:
  ClassificationCriterion(const arma::Row<arma::uword>& y, const arma::Row<float>& w,
                          std::uint64_t numClasses, SplitCriterion criterion);

  NodeSummary addNode(std::uint64_t node, const Samples& samples) override;
  void gatherRows(NodeRows& rows) const override;
  Routing train(const arma::Mat<float>& values, const NodeRows& rows,
                const FitSettings& settings) const override;
  double weightedChildImpurity(const InnerDiscretizerBase<double>& d, std::size_t bin,
                               bool withExtra, const NodeRows& rows) const override;
  void reorder(const std::vector<std::uint64_t>& order) override;

  std::vector<std::vector<double>> classWeights;

 private:
  double impurityOf(const std::vector<double>& stats) const;

  const arma::Row<arma::uword>& y_;
  const arma::Row<float>& w_;
  std::uint64_t numClasses_;
  SplitCriterion criterion_;
};

// Squared error (weighted variance) or absolute error (weighted mean absolute deviation from
// the weighted median); the outputs are each node's statistics, sample count and value.
class RegressionCriterion final : public NodeCriterion {
 public:
  RegressionCriterion(const arma::Row<float>& y, const arma::Row<float>& w,
                      SplitCriterion criterion);

  NodeSummary addNode(std::uint64_t node, const Samples& samples) override;
  void gatherRows(NodeRows& rows) const override;
  Routing train(const arma::Mat<float>& values, const NodeRows& rows,
                const FitSettings& settings) const override;
  double weightedChildImpurity(const InnerDiscretizerBase<double>& d, std::size_t bin,
                               bool withExtra, const NodeRows& rows) const override;
  void reorder(const std::vector<std::uint64_t>& order) override;

  std::vector<std::vector<float>> nodeStatistics;
  std::vector<std::uint64_t> nodeSampleCounts;
  std::vector<double> nodeValues;

 private:
  const arma::Row<float>& y_;
  const arma::Row<float>& w_;
  bool squaredError_;
};

}  // namespace qft
