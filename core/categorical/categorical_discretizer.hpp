#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/categorical/categorical_leaf.hpp"
#include "core/categorical/categorical_node.hpp"
#include "core/categorical/categorical_splitter.hpp"
#include "core/categorical/has_category.hpp"
#include "core/common/split_criterion.hpp"
#include "core/common/tree_state.hpp"
#include "core/frontiers/grow_tree.hpp"
#include "core/univariate/inner_discretizer_base.hpp"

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
  // Marks "no position in featureIndices".
  static constexpr std::uint64_t npos = static_cast<std::uint64_t>(-1);

  // First position in featureIndices of an inner node's category, or npos.
  std::uint64_t routingPosition(std::uint64_t node) const;
  // Recomputes routingPositions_ after featureIndices or nodes changed.
  void indexRouting();

  // Per node, the first position of its category in featureIndices (npos for leaves and
  // absent categories): keeps binForFeatureValues linear in the number of categories.
  std::vector<std::uint64_t> routingPositions_;
};

template <typename StatT, typename T>
void CategoricalDiscretizer<StatT, T>::requireYLength(arma::uword yLength,
                                                      const arma::Mat<float>& X) {
  if (yLength != X.n_cols) throw std::invalid_argument("y length must equal X.n_cols");
}

template <typename StatT, typename T>
void CategoricalDiscretizer<StatT, T>::requireCategoryRows(const arma::Mat<float>& X,
                                                           const arma::Col<arma::uword>& features) {
  for (arma::uword row : features) {
    if (row >= X.n_rows) throw std::invalid_argument("feature index out of range for X");
  }
}

template <typename StatT, typename T>
arma::Row<float> CategoricalDiscretizer<StatT, T>::adoptFeaturesAndWeights(
    const arma::Col<arma::uword>& features, const arma::Row<float>& sample_weights,
    arma::uword numSamples) {
  featureIndices.assign(features.begin(), features.end());
  indexRouting();
  if (sample_weights.n_elem == 0) {
    arma::Row<float> ones(numSamples);
    ones.fill(1.0f);
    return ones;
  }
  if (sample_weights.n_elem != numSamples) {
    throw std::invalid_argument("sample_weights length must match X.n_cols");
  }
  return sample_weights;
}

template <typename StatT, typename T>
std::uint64_t CategoricalDiscretizer<StatT, T>::appendLeaf(const std::vector<arma::uword>& samples,
                                                           arma::uword category) {
  leafRecords.push_back(CategoricalLeaf{samples, category});
  return leafRecords.size() - 1;
}

template <typename StatT, typename T>
void CategoricalDiscretizer<StatT, T>::makeLeaf(const arma::Mat<float>& X, std::uint64_t node,
                                                const std::vector<arma::uword>& samples,
                                                const std::vector<arma::uword>& categories) {
  arma::uword category = kNoCategory;
  for (arma::uword c : categories) {
    bool shared = true;
    for (arma::uword s : samples) {
      if (!hasCategory(X, c, s)) {
        shared = false;
        break;
      }
    }
    if (shared) {
      category = c;
      break;
    }
  }
  nodes[node] = CategoricalNode();
  nodes[node].leafIndex = appendLeaf(samples, category);
}

template <typename StatT, typename T>
void CategoricalDiscretizer<StatT, T>::buildTree(const arma::Mat<float>& X,
                                                 CategoricalSplitter<StatT, T>& splitter,
                                                 std::uint64_t minLeafSize, double minGainSplit,
                                                 std::uint64_t maxDepth,
                                                 std::uint64_t maxLeafNodes) {
  this->trained = false;
  this->inSampleDiscretizations.clear();
  this->leafSampleCounts.clear();
  this->leafNodeWeights.clear();
  this->leafStats.clear();
  this->numLeaves_ = 0;
  nodes.clear();
  leafRecords.clear();
  routingPositions_.clear();
  nodes.emplace_back();
  treeState = TreeState::Untrained;

  GrowthLimits limits;
  limits.minLeafSize = minLeafSize;
  limits.minGainSplit = minGainSplit;
  limits.maxDepth = maxDepth;
  limits.maxLeafNodes = maxLeafNodes;
  const double epsilon = limits.epsilon;

  CategoricalSplitCandidate root;
  splitter.makeRoot(root);
  if (splitter.impurity(root.samples) <= epsilon || !splitter.findBestSplit(root, minLeafSize)) {
    makeLeaf(X, 0, root.samples, root.categories);
  } else {
    // Nodes that have a best split but have not been split yet. Only the out-child of a split
    // can be split again, so this map and the frontier never hold more than one node.
    std::map<std::uint64_t, CategoricalSplitCandidate> openNodes;
    openNodes[0] = root;
    growTree(
        limits, root,
        [&splitter, &openNodes](CategoricalSplitCandidate& c, std::uint64_t minLeaf) {
          if (c.terminal) return false;
          // An open node was evaluated when it was opened, under the same tests growTree makes
          // before asking; findBestSplit is deterministic, so reuse that result.
          const auto open = openNodes.find(c.nodeId);
          if (open != openNodes.end()) {
            c = open->second;
            return true;
          }
          return splitter.findBestSplit(c, minLeaf);
        },
        [&splitter](const CategoricalSplitCandidate& c) { return splitter.makeChildren(c); },
        // Takes the children by mutable reference: the out-child's nodeId assigned here must
        // reach the copy that growTree pushes.
        [&](const CategoricalSplitCandidate& c, std::vector<CategoricalSplitCandidate>& children) {
          openNodes.erase(c.nodeId);
          CategoricalSplitCandidate& out = children[0];
          const CategoricalSplitCandidate& in = children[1];
          const std::uint64_t inLeaf = appendLeaf(in.samples, c.bestCategory);
          nodes[c.nodeId].isLeaf = false;
          nodes[c.nodeId].leafIndex = 0;
          nodes[c.nodeId].category = c.bestCategory;
          nodes[c.nodeId].inLeaf = inLeaf;
          out.nodeId = nodes.size();
          nodes.emplace_back();
          nodes[c.nodeId].outChild = out.nodeId;

          CategoricalSplitCandidate evaluated = out;
          if (out.impurity > epsilon && (maxDepth == 0 || out.depth < maxDepth) &&
              splitter.findBestSplit(evaluated, minLeafSize)) {
            nodes[out.nodeId].isLeaf = false;
            openNodes[out.nodeId] = std::move(evaluated);
          } else {
            makeLeaf(X, out.nodeId, out.samples, out.categories);
          }
        });
    // Stopped by minGainSplit, maxDepth or maxLeafNodes while holding a split.
    for (const auto& entry : openNodes) {
      makeLeaf(X, entry.first, entry.second.samples, entry.second.categories);
    }
  }
  treeState = TreeState::Grown;
  this->numLeaves_ = leafRecords.size();
  indexRouting();
}

template <typename StatT, typename T>
void CategoricalDiscretizer<StatT, T>::processLeaves(CategoricalSplitter<StatT, T>& splitter) {
  if (treeState != TreeState::Grown) {
    throw std::runtime_error("tree must be fit before leaves are processed");
  }
  // Reads stay refused until every output has been rebuilt.
  this->trained = false;
  this->inSampleDiscretizations.clear();
  binPredictions.clear();
  this->leafStats.clear();
  this->leafSampleCounts.clear();
  this->leafNodeWeights.clear();
  for (const CategoricalLeaf& leaf : leafRecords) {
    this->inSampleDiscretizations.push_back(leaf.samples);
    binPredictions.push_back(splitter.leafValue(leaf.samples));
    this->leafStats.push_back(splitter.stats(leaf.samples));
    this->leafSampleCounts.push_back(leaf.samples.size());
    this->leafNodeWeights.push_back(splitter.weightOf(leaf.samples));
  }
  treeState = TreeState::LeavesProcessed;

  const std::size_t statsWidth = this->leafStats.empty() ? 0 : this->leafStats.front().size();
  this->inSampleDiscretizations.emplace_back();
  binPredictions.push_back(T(0));
  this->leafStats.emplace_back(statsWidth, StatT(0));
  this->leafSampleCounts.push_back(0);
  this->leafNodeWeights.push_back(0.0);
  this->trained = true;
}

template <typename StatT, typename T>
void CategoricalDiscretizer<StatT, T>::requireTrained() const {
  if (!this->trained) {
    throw std::runtime_error("Cannot use discretizer outputs without first training it");
  }
}

template <typename StatT, typename T>
void CategoricalDiscretizer<StatT, T>::transform(const arma::Mat<float>& X,
                                                 arma::Row<arma::uword>& out) const {
  requireTrained();
  out.set_size(X.n_cols);
  for (arma::uword i = 0; i < X.n_cols; ++i) {
    bool anyCategory = false;
    for (arma::uword row : featureIndices) {
      if (hasCategory(X, row, i)) {
        anyCategory = true;
        break;
      }
    }
    if (!anyCategory) {
      out[i] = noCategoryBin();
      continue;
    }
    std::uint64_t node = 0;
    while (!nodes[node].isLeaf) {
      if (hasCategory(X, nodes[node].category, i)) break;
      node = nodes[node].outChild;
    }
    out[i] = nodes[node].isLeaf ? nodes[node].leafIndex : nodes[node].inLeaf;
  }
}

template <typename StatT, typename T>
std::uint64_t CategoricalDiscretizer<StatT, T>::routingPosition(std::uint64_t node) const {
  const arma::uword category = nodes[node].category;
  if (node < routingPositions_.size()) {
    const std::uint64_t position = routingPositions_[node];
    if (position < featureIndices.size() && featureIndices[position] == category) return position;
  }
  // The index is stale only if the public tables were edited from outside; search directly.
  for (std::uint64_t p = 0; p < featureIndices.size(); ++p) {
    if (featureIndices[p] == category) return p;
  }
  return npos;
}

template <typename StatT, typename T>
void CategoricalDiscretizer<StatT, T>::indexRouting() {
  std::unordered_map<arma::uword, std::uint64_t> firstPosition;
  for (std::uint64_t p = 0; p < featureIndices.size(); ++p) {
    firstPosition.emplace(featureIndices[p], p);
  }
  routingPositions_.assign(nodes.size(), npos);
  for (std::uint64_t node = 0; node < nodes.size(); ++node) {
    if (nodes[node].isLeaf) continue;
    const auto found = firstPosition.find(nodes[node].category);
    if (found != firstPosition.end()) routingPositions_[node] = found->second;
  }
}

template <typename StatT, typename T>
std::uint64_t CategoricalDiscretizer<StatT, T>::binForFeatureValues(
    const std::vector<float>& featureValues) const {
  if (featureValues.size() != featureIndices.size()) {
    throw std::invalid_argument("featureValues length must match trained featureIndices count");
  }
  requireTrained();
  bool anyCategory = false;
  for (float value : featureValues) anyCategory = anyCategory || indicatorSet(value);
  if (!anyCategory) return noCategoryBin();

  std::uint64_t node = 0;
  while (!nodes[node].isLeaf) {
    const std::uint64_t position = routingPosition(node);
    if (position == npos) throw std::runtime_error("routing split feature not in featureIndices");
    if (indicatorSet(featureValues[position])) return nodes[node].inLeaf;
    node = nodes[node].outChild;
  }
  return nodes[node].leafIndex;
}

// Compiled once, in categorical_families.cpp.
extern template class CategoricalDiscretizer<double, unsigned long long>;
extern template class CategoricalDiscretizer<double, float>;
