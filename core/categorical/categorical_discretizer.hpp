#pragma once

#include <cstdint>
#include <vector>

#include "core/categorical/categorical_leaf.hpp"
#include "core/categorical/categorical_node.hpp"
#include "core/categorical/categorical_splitter.hpp"
#include "core/univariate/inner_discretizer_base.hpp"
#include "core/univariate/split_criterion.hpp"
#include "core/univariate/tree_state.hpp"

// A categorical variable arrives one-hot encoded: each trained category is a row of X. The tree
// is a chain of one-versus-rest splits; each split peels one category off into its own bin and
// the rest continue down the chain. Bins are numbered in creation order (the peeled categories
// in the order they were chosen, then the node where the chain stopped), followed by the
// noCategoryBin for samples that have none of the trained categories.
template <typename StatT, typename T>
class CategoricalDiscretizer : public virtual InnerDiscretizerBase<StatT> {
 public:
  explicit CategoricalDiscretizer(SplitCriterion criterion) : criterion(criterion) {}

  TreeState treeState = TreeState::Untrained;
  // The category rows given to the last training, in the given order.
  std::vector<arma::uword> featureIndices;
  // One prediction per bin, the noCategoryBin's (0) last.
  std::vector<T> binPredictions;
  // Entry 0 is the root.
  std::vector<CategoricalNode> nodes;
  // In bin order.
  std::vector<CategoricalLeaf> leafRecords;
  const SplitCriterion criterion;

  void transform(const arma::Mat<float>& X, arma::Row<arma::uword>& out) const override;
  // featureValues holds one indicator per entry of featureIndices, in that order.
  std::uint64_t binForFeatureValues(const std::vector<float>& featureValues) const override;

 protected:
  // Argument checks of the training entries; each changes nothing when it fails.
  static void requireYLength(arma::uword yLength, const arma::Mat<float>& X);
  static void requireCategoryRows(const arma::Mat<float>& X,
                                  const arma::Col<arma::uword>& features);
  // Replaces featureIndices, then returns the training weight row: a copy of sample_weights,
  // or ones when it is empty. A wrong length fails after featureIndices has been replaced.
  arma::Row<float> adoptFeaturesAndWeights(const arma::Col<arma::uword>& features,
                                           const arma::Row<float>& sample_weights,
                                           arma::uword numSamples);

  void buildTree(const arma::Mat<float>& X, CategoricalSplitter<StatT, T>& splitter,
                 std::uint64_t minLeafSize, double minGainSplit, std::uint64_t maxDepth,
                 std::uint64_t maxLeafNodes);
  void processLeaves(CategoricalSplitter<StatT, T>& splitter);

  std::uint64_t appendLeaf(const std::vector<arma::uword>& samples, arma::uword category);
  // Turns nodes[node] into a leaf whose category is the first of `categories` that every
  // sample has (the first one when there are no samples), else kNoCategory.
  void makeLeaf(const arma::Mat<float>& X, std::uint64_t node,
                const std::vector<arma::uword>& samples,
                const std::vector<arma::uword>& categories);

 private:
  std::uint64_t noCategoryBin() const { return this->leafStats.size() - 1; }
  void requireTrained() const;
  // First position in featureIndices of an inner node's category, or npos.
  std::uint64_t routingPosition(std::uint64_t node) const;
  // Recomputes routingPositions_ after featureIndices or nodes changed.
  void indexRouting();

  // Per node, the first position of its category in featureIndices (npos for leaves and
  // absent categories): keeps binForFeatureValues linear in the number of categories.
  std::vector<std::uint64_t> routingPositions_;
};

extern template class CategoricalDiscretizer<double, unsigned long long>;
extern template class CategoricalDiscretizer<double, float>;
