/*
 * Passes each call straight through to a wavelet tree and returns its result, with no arithmetic,
 * checking or caching of its own. Bounds, ranks and codes therefore mean exactly what they mean to
 * the tree. The free function wraps a tree so that a test can ask for a query in one expression.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "core/absolute_error/wavelet_tree_mae.hpp"

// The wavelet tree's single range queries, private to it, for the tests that check its
// medianStats descent against them.
class WaveletTreeMAEQueries {
 public:
  explicit WaveletTreeMAEQueries(const WaveletTreeMAE& tree) : tree_(tree) {}

  double meanAbsoluteDeviation(std::int32_t l, std::int32_t r, double x) const {
    return tree_.meanAbsoluteDeviation(l, r, x);
  }
  double weightAtMost(std::int32_t l, std::int32_t r, std::int32_t c) const {
    return tree_.weightAtMost(l, r, c);
  }
  double weightedValueAtMost(std::int32_t l, std::int32_t r, std::int32_t c) const {
    return tree_.weightedValueAtMost(l, r, c);
  }
  std::int32_t countAtMost(std::int32_t l, std::int32_t r, std::int32_t c) const {
    return tree_.countAtMost(l, r, c);
  }
  std::int32_t kthSmallestCode(std::int32_t l, std::int32_t r, std::int32_t k) const {
    return tree_.kthSmallestCode(l, r, k);
  }
  std::int32_t weightedQuantileCode(std::int32_t l, std::int32_t r, double t) const {
    return tree_.weightedQuantileCode(l, r, t);
  }
  std::int32_t codeBelow(double x) const { return tree_.codeBelow(x); }
  std::int32_t codeAtMost(double x) const { return tree_.codeAtMost(x); }
  double rangeWeightedValueSum(std::int32_t l, std::int32_t r) const {
    return tree_.rangeWeightedValueSum(l, r);
  }
  std::int32_t numDistinct() const { return tree_.numDistinct(); }
  std::int32_t length() const { return tree_.length(); }
  const std::vector<float>& distinctValues() const { return tree_.distinctValues(); }

 private:
  // Held by reference, not copied: the tree must outlive this object.
  const WaveletTreeMAE& tree_;
};

// The result refers to the argument, so wrapping a temporary tree works only until the end of the
// full expression that makes the call.
inline WaveletTreeMAEQueries queries(const WaveletTreeMAE& tree) {
  return WaveletTreeMAEQueries(tree);
}
