#pragma once

#include <cstdint>
#include <vector>

#include "core/categorical/categorical_split_candidate.hpp"
#include "core/univariate/armadillo.hpp"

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

extern template class CategoricalSplitter<double, unsigned long long>;
extern template class CategoricalSplitter<double, float>;
