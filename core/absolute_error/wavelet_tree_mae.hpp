#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/univariate/armadillo.hpp"

// Weighted median and mean absolute deviation of a range of positions; every field 0 for an
// invalid range or one of total weight <= 0.
struct MedianStats {
  double median = 0.0;
  double weightedValueBelow = 0.0;  // sum of w*v over the range's values below `median`
  double weightedValueSum = 0.0;    // sum of w*v over the range
  std::int32_t lowerRank = 0;
  std::int32_t count = 0;
  double meanAbsoluteDeviation = 0.0;  // sum of w*|v - median| over the range, divided by W
};

// Wavelet tree over value ranks ("codes") of a fixed sequence of weighted values. A node
// covering codes lo..hi holds the subsequence of elements with such codes, in sequence order;
// elements with code <= mid = lo + (hi - lo) / 2 go to the left child, the rest to the right,
// keeping their relative order. Every node keeps node-relative prefix sums (count going left,
// weight, w*v) so that any range of a node maps onto its children in constant time, and each
// query descends O(log sigma) nodes.
//
// Layout: nodes of one depth share flat arrays. A node starts at `start` = number of elements
// with a smaller code and is the `idx`-th node of its depth in a complete binary numbering;
// its m + 1 prefix entries (entry 0 is 0) live at slots start + idx .. start + idx + m, so
// neighbouring nodes never overlap and a query touches a few nearby cache lines per level.
// The arithmetic is that of a pointer-linked tree with per-node prefix vectors.
//
// NaN values are left out of the distinct values and get code 0, so a NaN never disturbs the
// ordering; callers that need an order must reject NaN themselves.
class WaveletTreeMAE {
 public:
  WaveletTreeMAE(const arma::Row<float>& arr, const arma::Row<float>& weights);

  MedianStats medianStats(std::int32_t l, std::int32_t r) const;
  double meanAbsoluteDeviation(std::int32_t l, std::int32_t r, double x) const;
  double weightAtMost(std::int32_t l, std::int32_t r, std::int32_t c) const;
  double weightedValueAtMost(std::int32_t l, std::int32_t r, std::int32_t c) const;
  std::int32_t countAtMost(std::int32_t l, std::int32_t r, std::int32_t c) const;
  std::int32_t kthSmallestCode(std::int32_t l, std::int32_t r, std::int32_t k) const;
  std::int32_t weightedQuantileCode(std::int32_t l, std::int32_t r, double t) const;
  std::int32_t codeBelow(double x) const;
  std::int32_t codeAtMost(double x) const;
  double rangeWeightedValueSum(std::int32_t l, std::int32_t r) const;

  std::int32_t numDistinct() const { return numDistinct_; }
  std::int32_t length() const { return length_; }
  const std::vector<float>& distinctValues() const { return distinctValues_; }

 private:
  // Node-relative prefix sums of weight and of w*v, side by side: a query reads both at once.
  struct Prefix {
    double weight;
    double weightedValue;
  };
  struct Level {
    std::unique_ptr<Prefix[]> prefix;
    std::unique_ptr<std::int32_t[]> leftRank;  // absent at a depth made only of leaves
  };
  struct Node {
    int depth;
    std::int32_t lo;
    std::int32_t hi;
    std::int32_t start;
    std::int64_t idx;
    std::int64_t base() const { return start + idx; }
  };
  struct RangeSums {
    double weight;
    double weightedValue;
    std::int32_t count;
  };

  bool hasTree() const { return !levels_.empty(); }
  bool validRange(std::int32_t l, std::int32_t r) const {
    return hasTree() && l >= 0 && r >= 0 && l <= r && r < length_;
  }
  Node root() const { return Node{0, 0, numDistinct_ - 1, 0, 0}; }
  Node leftChild(const Node& node) const {
    const std::int32_t mid = node.lo + (node.hi - node.lo) / 2;
    return Node{node.depth + 1, node.lo, mid, node.start, node.idx * 2};
  }
  Node rightChild(const Node& node) const {
    const std::int32_t mid = node.lo + (node.hi - node.lo) / 2;
    return Node{node.depth + 1, mid + 1, node.hi, codeStart_[mid + 1], node.idx * 2 + 1};
  }
  const Prefix* prefixOf(const Node& node) const {
    return levels_[node.depth].prefix.get() + node.base();
  }
  const std::int32_t* leftRankOf(const Node& node) const {
    return levels_[node.depth].leftRank.get() + node.base();
  }
  RangeSums whole(const Node& node, std::int32_t l, std::int32_t r) const;
  // Weight, w*v and count of the elements of node-relative l..r with code <= c.
  RangeSums atMost(const Node& node, std::int32_t l, std::int32_t r, std::int32_t c) const;
  double deviationAround(std::int32_t l, std::int32_t r, double x) const;
  void build(const std::vector<std::int32_t>& codes, const arma::Row<float>& arr,
             const arma::Row<float>& weights);

  std::int32_t numDistinct_ = 0;
  std::int32_t length_ = 0;
  std::vector<float> distinctValues_;
  // codeStart_[c] = number of elements whose code is below c (numDistinct_ + 1 entries).
  std::vector<std::int32_t> codeStart_;
  // levels_[0] holds the root, whose prefix sums are those of the whole sequence. Empty when
  // there is no tree (no element, or no value that is not NaN).
  std::vector<Level> levels_;
};
