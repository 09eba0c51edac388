#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "core/categorical/categorical_split_candidate.hpp"
#include "core/categorical/has_category.hpp"
#include "core/common/armadillo.hpp"

// One-versus-rest split search shared by every categorical criterion: a split peels the
// samples having one category off the node. The criterion is reached only through impurity().
// StatT is the statistics type, T the prediction type. The splitter refers to data owned by
// the training call (X, the weight row, the category rows), which must outlive it.
template <typename StatT, typename T>
class CategoricalSplitter {
 public:
  using Stats = std::vector<StatT>;
  using SampleList = std::vector<arma::uword>;

  CategoricalSplitter(const arma::Mat<float>& X, const arma::Row<float>& weights,
                      const std::vector<arma::uword>& categoryRows)
      : X(X), weights(weights), categoryRows(categoryRows) {}
  CategoricalSplitter(const CategoricalSplitter&) = delete;
  CategoricalSplitter& operator=(const CategoricalSplitter&) = delete;

  virtual ~CategoricalSplitter() = default;
  virtual T leafValue(const SampleList& samples) = 0;
  virtual double impurity(const SampleList& samples) = 0;
  virtual Stats stats(const SampleList& samples) = 0;

  // Fills `candidate` as the root: every column of X, every category row.
  void makeRoot(CategoricalSplitCandidate& candidate);
  // Tries every remaining category in order and keeps the first of the largest gain. Writes
  // gain, bestCategory, inSamples and outSamples and returns true when a split exists.
  bool findBestSplit(CategoricalSplitCandidate& candidate, std::uint64_t minLeafSize);
  // [out-child, in-child] of a candidate whose findBestSplit returned true.
  std::vector<CategoricalSplitCandidate> makeChildren(const CategoricalSplitCandidate& candidate);

  // Sum in double of the float weights of the listed samples, in list order.
  double weightOf(const SampleList& samples) const;

  const arma::Mat<float>& X;
  const arma::Row<float>& weights;
  const std::vector<arma::uword>& categoryRows;

 private:
  // Scratch of findBestSplit, kept between calls so that large nodes do not allocate (and
  // fault in fresh pages) for every category.
  std::vector<std::uint64_t> masks_;
  SampleList in_, out_, bestIn_, bestOut_;
};

template <typename StatT, typename T>
double CategoricalSplitter<StatT, T>::weightOf(const SampleList& samples) const {
  double total = 0.0;
  for (arma::uword s : samples) total += static_cast<double>(weights(s));
  return total;
}

template <typename StatT, typename T>
void CategoricalSplitter<StatT, T>::makeRoot(CategoricalSplitCandidate& candidate) {
  candidate = CategoricalSplitCandidate();
  candidate.samples.resize(X.n_cols);
  for (arma::uword s = 0; s < X.n_cols; ++s) candidate.samples[s] = s;
  candidate.categories = categoryRows;
  candidate.count = X.n_cols;
  candidate.weight = weightOf(candidate.samples);
  candidate.impurity = impurity(candidate.samples);
}

template <typename StatT, typename T>
bool CategoricalSplitter<StatT, T>::findBestSplit(CategoricalSplitCandidate& candidate,
                                                  std::uint64_t minLeafSize) {
  if (candidate.terminal) return false;
  const double nodeImpurity = impurity(candidate.samples);
  const double nodeWeight = weightOf(candidate.samples);
  if (nodeWeight <= 0 || candidate.categories.empty()) {
    candidate.gain = 0.0;
    return false;
  }

  const SampleList& samples = candidate.samples;
  const std::vector<arma::uword>& categories = candidate.categories;
  const std::size_t m = samples.size();
  double best = -std::numeric_limits<double>::infinity();
  bool found = false;
  arma::uword bestCategory = 0;
  for (std::size_t blockStart = 0; blockStart < categories.size(); blockStart += 64) {
    const std::size_t blockSize = std::min<std::size_t>(64, categories.size() - blockStart);
    // One bit per category of the block for every sample: each sample's column of X is read
    // once per block, instead of striding across all of X once per category.
    masks_.resize(m);
    for (std::size_t j = 0; j < m; ++j) {
      std::uint64_t mask = 0;
      for (std::size_t b = 0; b < blockSize; ++b) {
        if (hasCategory(X, categories[blockStart + b], samples[j])) mask |= std::uint64_t{1} << b;
      }
      masks_[j] = mask;
    }
    for (std::size_t b = 0; b < blockSize; ++b) {
      // Branch-free split keeping node order: each sample is written to both sides and only
      // the cursor of its own side advances.
      in_.resize(m);
      out_.resize(m);
      std::size_t numIn = 0;
      std::size_t numOut = 0;
      for (std::size_t j = 0; j < m; ++j) {
        const std::size_t bit = static_cast<std::size_t>((masks_[j] >> b) & 1u);
        in_[numIn] = samples[j];
        out_[numOut] = samples[j];
        numIn += bit;
        numOut += 1 - bit;
      }
      in_.resize(numIn);
      out_.resize(numOut);
      if (in_.size() < minLeafSize || out_.size() < minLeafSize) continue;
      const double inWeight = weightOf(in_);
      const double outWeight = weightOf(out_);
      const double outImpurity = impurity(out_);
      const double inImpurity = impurity(in_);
      // Plain weighted impurity decrease of the node, not scaled by its share of the data.
      const double gain =
          nodeImpurity - (inImpurity * inWeight + outImpurity * outWeight) / nodeWeight;
      // Strictly greater: ties keep the earlier category.
      if (gain > best) {
        best = gain;
        bestCategory = categories[blockStart + b];
        bestIn_.swap(in_);
        bestOut_.swap(out_);
        found = true;
      }
    }
  }
  if (!found) {
    candidate.gain = 0.0;
    return false;
  }
  candidate.bestCategory = bestCategory;
  candidate.inSamples.assign(bestIn_.begin(), bestIn_.end());
  candidate.outSamples.assign(bestOut_.begin(), bestOut_.end());
  candidate.gain = best;
  return true;
}

template <typename StatT, typename T>
std::vector<CategoricalSplitCandidate> CategoricalSplitter<StatT, T>::makeChildren(
    const CategoricalSplitCandidate& candidate) {
  CategoricalSplitCandidate out;
  out.depth = candidate.depth + 1;
  out.samples = candidate.outSamples;
  out.categories.reserve(candidate.categories.size());
  for (arma::uword c : candidate.categories) {
    if (c != candidate.bestCategory) out.categories.push_back(c);
  }
  out.count = out.samples.size();
  out.weight = weightOf(out.samples);
  out.impurity = impurity(out.samples);

  CategoricalSplitCandidate in;
  in.depth = candidate.depth + 1;
  in.samples = candidate.inSamples;
  in.count = in.samples.size();
  in.weight = weightOf(in.samples);
  in.impurity = impurity(in.samples);
  in.terminal = true;

  std::vector<CategoricalSplitCandidate> children;
  children.reserve(2);
  children.push_back(std::move(out));
  children.push_back(std::move(in));
  return children;
}

// Compiled once, in categorical_families.cpp.
extern template class CategoricalSplitter<double, unsigned long long>;
extern template class CategoricalSplitter<double, float>;
