#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/common/armadillo.hpp"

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
// The arithmetic is that of a pointer-linked tree with per-node prefix vectors. A left
// child's weight prefix at leftRank[j] equals its parent's "weight going left" prefix at j
// (adding 0 for the elements going right changes no bit), so the latter is not stored; nor
// are weight prefixes at all when every weight is 1, since they are then the counts.
//
// NaN values are left out of the distinct values and get code 0, so a NaN never disturbs the
// ordering; callers that need an order must reject NaN themselves.
class WaveletTreeMAE {
 public:
  WaveletTreeMAE(const arma::Row<float>& arr, const arma::Row<float>& weights);

  MedianStats medianStats(std::int32_t l, std::int32_t r) const;

  // Incremental medianStats for scans that move one end of the range (wavelet_tree_sweep.cpp).
  class Sweep;

 private:
  // The tests check the descent against the single queries below (WaveletTreeMAEQueries in
  // tests/cpp/absolute_error); the splitter needs only medianStats and Sweep.
  friend class WaveletTreeMAEQueries;

  double meanAbsoluteDeviation(std::int32_t l, std::int32_t r, double x) const;
  double weightAtMost(std::int32_t l, std::int32_t r, std::int32_t c) const;
  double weightedValueAtMost(std::int32_t l, std::int32_t r, std::int32_t c) const;
  std::int32_t countAtMost(std::int32_t l, std::int32_t r, std::int32_t c) const;
  std::int32_t kthSmallestCode(std::int32_t l, std::int32_t r, std::int32_t k) const;
  std::int32_t weightedQuantileCode(std::int32_t l, std::int32_t r, double t) const;
  // Code of the largest distinct value below x, and at most x (-1: none).
  std::int32_t codeBelow(double x) const;
  std::int32_t codeAtMost(double x) const;
  double rangeWeightedValueSum(std::int32_t l, std::int32_t r) const;
  std::int32_t numDistinct() const { return numDistinct_; }
  std::int32_t length() const { return length_; }
  const std::vector<float>& distinctValues() const { return distinctValues_; }

  struct Level {
    std::unique_ptr<std::int32_t[]> leftRank;  // absent at a depth made only of leaves
    std::unique_ptr<double[]> weightPrefix;    // absent when every weight is 1
    std::unique_ptr<double[]> valuePrefix;     // prefix sums of w*v
  };
  struct Node {
    int depth;
    std::int32_t lo;
    std::int32_t hi;
    std::int32_t start;
    std::int64_t idx;
    std::int64_t base() const { return start + idx; }
    std::int32_t mid() const { return lo + (hi - lo) / 2; }
  };
  struct RangeSums {
    double weight;
    double weightedValue;
    std::int32_t count;
  };
  // One step of a descent: the node, the range there (nl .. nr), that range mapped into the
  // left child (ll .. lr-1) and the direction taken.
  struct Turn {
    Node node;
    std::int32_t nl;
    std::int32_t nr;
    std::int32_t ll;
    std::int32_t lr;
    bool right;
    int rightsAbove;    // right turns above this one: its index in `rights` if it is one
    double leftWeight;  // weight and w*v of the left part, whatever the direction
    double leftValue;
  };
  // What a right turn adds to the counting queries below d: its left part's sums (0 when
  // that part is empty). Left turns add 0, which changes no bit (no prefix difference is -0),
  // so the folds run over the right turns only, kept densely in path order.
  struct RightPart {
    int turn;
    RangeSums sums;
  };

  // Codes are 32-bit, so a path from the root to a leaf has at most 31 turns.
  static constexpr int kMaxTurns = 32;
  // The state of one medianStats descent.
  struct Descent {
    std::int32_t l;
    std::int32_t r;
    double W;
    double S;
    Node node;  // the leaf reached
    int numTurns;
    int lastLeft;
    int numRights;
    bool valid;  // false: the answer is the all-zero record
    Turn turns[kMaxTurns];
    RightPart rights[kMaxTurns];
  };
  // False when the range is invalid or weighs nothing (the all-zero record); otherwise the
  // walk starts at the root with half the range weight.
  bool startDescent(Descent& q, std::int32_t l, std::int32_t r) const;
  void walk(Descent& q, Node node, std::int32_t nl, std::int32_t nr, double t, int numTurns,
            int lastLeft, int numRights) const;
  void moveDescent(Descent& q, std::int32_t l, std::int32_t r, std::int32_t moved,
                   bool grown) const;
  MedianStats finishDescent(const Descent& q) const;

  bool hasTree() const { return !levels_.empty(); }
  bool validRange(std::int32_t l, std::int32_t r) const {
    return hasTree() && l >= 0 && r >= 0 && l <= r && r < length_;
  }
  Node root() const { return Node{0, 0, numDistinct_ - 1, 0, 0}; }
  Node leftChild(const Node& node) const {
    return Node{node.depth + 1, node.lo, node.mid(), node.start, node.idx * 2};
  }
  Node rightChild(const Node& node) const {
    const std::int32_t mid = node.mid();
    return Node{node.depth + 1, mid + 1, node.hi, codeStart_[mid + 1], node.idx * 2 + 1};
  }
  const std::int32_t* leftRankOf(const Node& node) const {
    return levels_[node.depth].leftRank.get() + node.base();
  }
  // Node-relative prefix sums at entry j. With unit weights the weight prefix is j itself,
  // exactly as a sum of ones in double would be.
  double weightAt(const Node& node, std::int32_t j) const {
    return unitWeights_ ? static_cast<double>(j)
                        : levels_[node.depth].weightPrefix[node.base() + j];
  }
  double valueAt(const Node& node, std::int32_t j) const {
    return levels_[node.depth].valuePrefix[node.base() + j];
  }
  // Follows one path from `node` (range l..r there) down to a leaf and returns its code, or -1
  // when the range becomes empty; goLeft(node, l, r, ll, lr) chooses the side at each node.
  template <typename GoLeft>
  std::int32_t followPath(Node node, std::int32_t l, std::int32_t r, GoLeft&& goLeft) const;
  RangeSums whole(const Node& node, std::int32_t l, std::int32_t r) const;
  // Weight, w*v and count of the elements of node-relative l..r with code <= c.
  RangeSums atMost(const Node& node, std::int32_t l, std::int32_t r, std::int32_t c) const;
  double deviationAround(std::int32_t l, std::int32_t r, double x) const;
  // Sum of w*|v - x| over a range of weight W and w*v sum S, divided by W, from the sums of
  // the elements below x and at or below x (elements equal to x contribute nothing). The
  // sorted-list summary (core/criteria) adds its deviation in another order: kept apart, as
  // the two can differ in the last bit.
  static double deviationFromSums(double x, double W, double S, const RangeSums& below,
                                  const RangeSums& atOrBelow) {
    return (below.weight * x - below.weightedValue + (S - atOrBelow.weightedValue) -
            (W - atOrBelow.weight) * x) /
           W;
  }
  // Sums at code c (c < d) of a range whose descent to code d is recorded in q; `belowD`
  // holds the sums at d-1.
  RangeSums atMostBelow(const Descent& q, std::int32_t d, const RangeSums& belowD,
                        std::int32_t c) const;
  // codeBelow(x) when the answer is known to lie in from-1 .. to-1.
  std::int32_t codeBelowWithin(double x, std::int32_t from, std::int32_t to) const;
  void build(const std::vector<std::int32_t>& codes, const arma::Row<float>& arr,
             const arma::Row<float>& weights);

  bool unitWeights_ = true;
  std::int32_t numDistinct_ = 0;
  std::int32_t length_ = 0;
  std::vector<float> distinctValues_;
  std::vector<std::int32_t> codes_;  // code of each element, in sequence order
  // codeStart_[c] = number of elements whose code is below c (numDistinct_ + 1 entries).
  std::vector<std::int32_t> codeStart_;
  // levels_[0] holds the root, whose prefix sums are those of the whole sequence. Empty when
  // there is no tree (no element, or no value that is not NaN).
  std::vector<Level> levels_;

 public:
  // Answers medianStats for a run of ranges in which each range differs from the previous one
  // by one position at one end: r grows by one, or l grows by one (the two sides of a split
  // scan). The previous descent is carried over: the moved element's code says where it
  // enters or leaves every node on the path, so the path is checked level by level with a
  // few independent loads, and only where the median's path changes does a walk start again.
  // Any other range is answered by a fresh descent. Results equal medianStats to the last bit.
  class Sweep {
   public:
    explicit Sweep(const WaveletTreeMAE& tree) : tree_(tree) {}
    MedianStats operator()(std::int32_t l, std::int32_t r);

   private:
    const WaveletTreeMAE& tree_;
    bool primed_ = false;
    Descent q_;
  };
};
