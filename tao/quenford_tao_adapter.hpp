#pragma once

#include <cstdint>
#include <vector>

#include "tao/tao_adapter.hpp"
#include "trees/quenford_tree.hpp"

namespace tao {

// The part both tree kinds share: the tree's members and the per-call sample data, all
// borrowed. The caller keeps the tree and the arrays alive for the adapter's lifetime.
class QuenfordTaoAdapter : public TaoAdapter {
 public:
  QuenfordTaoAdapter(qft::bindings::QuenfordTreePy* tree, const arma::Mat<float>* X,
                     const arma::Row<float>* sampleWeights)
      : tree_(tree), X_(X), sampleWeights_(sampleWeights) {}

  std::vector<qft::TreeNode>& nodes() override { return tree_->nodes; }
  const std::vector<std::vector<std::uint64_t>>& children() const override {
    return tree_->children;
  }
  std::uint64_t rootIndex() const override { return tree_->rootIndex; }
  const arma::Mat<float>& X() const override { return *X_; }
  std::uint64_t numFeatures() const override { return X_->n_rows; }
  const arma::Row<float>& sampleWeights() const override { return *sampleWeights_; }
  std::int32_t treeCriterion() const override { return tree_->criterionCode(); }
  const qft::FitSettings& fitSettings() const override { return tree_->fitSettings; }

 protected:
  qft::bindings::QuenfordTreePy* tree_;
  const arma::Mat<float>* X_;
  const arma::Row<float>* sampleWeights_;
};

}  // namespace tao
