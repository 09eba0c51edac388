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
// Layout: nodes of one depth share flat arrays indexed by level position; a node starts at
// `start` = number of elements with a smaller code and holds m consecutive positions. Per
// level the tree keeps one bit per position (goes left) with a running count per 64 bits, the
// elements' values (and weights) as the float inputs they are, and every kMarkEvery-th
// position's node-relative prefix sums. A prefix sum at j is the nearest mark at or before j
// within the node (0 at the node's start) plus the elements from there, added one by one in
// sequence order: the very additions that a stored prefix vector would have made, so every
// bit is the same while a level with float values holds about 4.7 bytes per element instead
// of 12 (or 20). Weight prefixes are not kept when every weight is 1, since they are then the
// counts. Below the root, a depth whose nodes span at most 2^16 (or 2^8) codes keeps each
// element's code minus its node's lowest code in 16 (or 8) bits and reads the value from the
// distinct values: the same float, but for the sign of a zero, which adds the same to a
// prefix (never -0). Odd depths keep no values unless 8 bits hold them (or a value is NaN):
// the next depth holds them.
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

  // 64 positions' goes-left bits and the number of positions going left before them.
  struct RankBlock {
    std::uint64_t bits;
    std::int32_t before;
  };
  static constexpr std::int64_t kMarkEvery = 16;
  struct Level {
    std::unique_ptr<RankBlock[]> rank;  // absent at a depth made only of leaves
    // v of each position, kept at even depths only: as floats, or as offsets of the codes.
    std::unique_ptr<float[]> values;
    std::unique_ptr<std::uint16_t[]> offsets16;
    std::unique_ptr<std::uint8_t[]> offsets8;
    bool keepsValues() const { return values || offsets16 || offsets8; }
    std::unique_ptr<float[]> weights;       // w of each position; absent when every weight is 1
    std::unique_ptr<double[]> valueMarks;   // node-relative prefix of w*v before position kK
    std::unique_ptr<double[]> weightMarks;  // the same for w; absent when every weight is 1
  };
  struct Node {
    int depth;
    std::int32_t lo;
    std::int32_t hi;
    std::int32_t start;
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
    int rightsAbove;
    // The left child's prefix sums at ll and lr, so that a sweep moves them by one addition.
    double llWeight;
    double lrWeight;
    double llValue;
    double lrValue;     // right turns above this one: its index in `rights` if it is one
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
    // The root's prefix sums at l and r + 1.
    double lWeight;
    double rWeight;
    double lValue;
    double rValue;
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
            int lastLeft, int numRights, bool recorded = false) const;
  void moveDescent(Descent& q, std::int32_t l, std::int32_t r, std::int32_t moved,
                   bool grown) const;
  MedianStats finishDescent(const Descent& q) const;

  bool hasTree() const { return !levels_.empty(); }
  bool validRange(std::int32_t l, std::int32_t r) const {
    return hasTree() && l >= 0 && r >= 0 && l <= r && r < length_;
  }
  Node root() const { return Node{0, 0, numDistinct_ - 1, 0}; }
  Node leftChild(const Node& node) const {
    return Node{node.depth + 1, node.lo, node.mid(), node.start};
  }
  Node rightChild(const Node& node) const {
    const std::int32_t mid = node.mid();
    return Node{node.depth + 1, mid + 1, node.hi, codeStart_[mid + 1]};
  }
  // Bits set in x, inline. The build targets processors without POPCNT, where the builtin is
  // a library call; the instruction is used where the running processor has it.
  static std::int32_t bitCount(std::uint64_t x) {
#if defined(__POPCNT__)
    return __builtin_popcountll(x);
#elif defined(__x86_64__) && defined(__GNUC__)
    if (hasPopcnt_) {
      std::uint64_t count;
      asm("popcntq %1, %0" : "=r"(count) : "r"(x));
      return static_cast<std::int32_t>(count);
    }
#endif
    x = x - ((x >> 1) & 0x5555555555555555ULL);
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<std::int32_t>((x * 0x0101010101010101ULL) >> 56);
  }
#if !defined(__POPCNT__) && defined(__x86_64__) && defined(__GNUC__)
  // Set while the module loads, possibly before libgcc's own constructor has read the processor's
  // features: the read is made here first (repeating it is harmless).
  static inline const bool hasPopcnt_ = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("popcnt") != 0;
  }();
#endif
  // Number of positions before level position p that go left.
  static std::int32_t levelRank(const RankBlock* blocks, std::int64_t p) {
    const RankBlock& b = blocks[p >> 6];
    const std::uint64_t below = (std::uint64_t{1} << (p & 63)) - 1;
    return b.before + bitCount(b.bits & below);
  }
  // Node-relative ranks at j1 and j2: how many of the node's first j elements go left.
  void leftRanks(const Node& node, std::int32_t j1, std::int32_t j2, std::int32_t& r1,
                 std::int32_t& r2) const {
    const RankBlock* blocks = levels_[node.depth].rank.get();
    const std::int32_t base = levelRank(blocks, node.start);
    r1 = levelRank(blocks, static_cast<std::int64_t>(node.start) + j1) - base;
    r2 = levelRank(blocks, static_cast<std::int64_t>(node.start) + j2) - base;
  }
  // w*v and w of the element at a level position, as the prefix sums add them.
  static double weightedValueOf(float v, float w) {
    return static_cast<double>(v) * static_cast<double>(w);
  }
  double weightedValueAt(const Level& level, std::int64_t p) const {
    return weightedValueOf(level.values[p], unitWeights_ ? 1.0f : level.weights[p]);
  }
  // Calls f with a reader (lo, p) -> v of level position p, whose node's lowest code is lo,
  // for a level that keeps values.
  template <typename F>
  double withValueReader(const Level& level, F&& f) const {
    if (level.values) {
      const float* v = level.values.get();
      return f([v](std::int32_t, std::int64_t p) { return v[p]; });
    }
    const float* distinct = distinctValues_.data();
    if (level.offsets8) {
      const std::uint8_t* o = level.offsets8.get();
      return f([distinct, o](std::int32_t lo, std::int64_t p) { return distinct[lo + o[p]]; });
    }
    const std::uint16_t* o = level.offsets16.get();
    return f([distinct, o](std::int32_t lo, std::int64_t p) { return distinct[lo + o[p]]; });
  }
  // Node-relative prefix sums at entry j. With unit weights the weight prefix is j itself,
  // exactly as a sum of ones in double would be.
  double weightAt(const Node& node, std::int32_t j) const {
    if (unitWeights_) return static_cast<double>(j);
    const Level& level = levels_[node.depth];
    return prefixAt(level.weightMarks.get(), node.start, j,
                    [&level](std::int64_t p) { return static_cast<double>(level.weights[p]); });
  }
  double valueAt(const Node& node, std::int32_t j) const {
    const Level& level = levels_[node.depth];
    if (!level.keepsValues()) return derivedValueAt(node, j);
    const float* w = unitWeights_ ? nullptr : level.weights.get();
    const std::int32_t lo = node.lo;
    return withValueReader(level, [&](auto valueOf) {
      return prefixAt(level.valueMarks.get(), node.start, j, [&](std::int64_t p) {
        return weightedValueOf(valueOf(lo, p), w ? w[p] : 1.0f);
      });
    });
  }
  // valueAt at a depth that keeps no values, with the same additions. A leaf's elements all
  // carry its one distinct value (a -0 read as +0 adds the same: no prefix is ever -0). An
  // inner node's elements sit in its children at the next depth, which keeps its values;
  // the goes-left bits take them from the two children in sequence order.
  double derivedValueAt(const Node& node, std::int32_t j) const {
    if (j == 0) return 0.0;
    const Level& level = levels_[node.depth];
    const float* w = unitWeights_ ? nullptr : level.weights.get();
    const std::int64_t start = node.start;
    const std::int64_t end = start + j;
    const std::int64_t mark = (end - 1) & ~(kMarkEvery - 1);
    std::int64_t p = start;
    double sum = 0.0;
    if (mark >= start) {
      sum = level.valueMarks[mark / kMarkEvery];
      p = mark;
    }
    if (node.lo == node.hi) {
      const float v = distinctValues_[node.lo];
      for (; p < end; ++p) sum = sum + weightedValueOf(v, w ? w[p] : 1.0f);
      return sum;
    }
    const RankBlock* blocks = level.rank.get();
    const std::int64_t leftBefore = levelRank(blocks, p) - levelRank(blocks, start);
    const std::int32_t leftLo = node.lo;
    const std::int32_t rightLo = node.mid() + 1;
    std::int64_t leftPos = start + leftBefore;
    std::int64_t rightPos = codeStart_[rightLo] + (p - start - leftBefore);
    return withValueReader(levels_[node.depth + 1], [&](auto valueOf) {
      for (; p < end; ++p) {
        const bool goesLeft = (blocks[p >> 6].bits >> (p & 63)) & 1;
        const float v = goesLeft ? valueOf(leftLo, leftPos++) : valueOf(rightLo, rightPos++);
        sum = sum + weightedValueOf(v, w ? w[p] : 1.0f);
      }
      return sum;
    });
  }
  // The prefix of a node starting at `start` over its first j elements: from the last mark
  // before position start + j inside the node (or 0 at the node's start), adding the
  // elements one by one in order, as the build did.
  template <typename Term>
  static double prefixAt(const double* marks, std::int32_t start, std::int32_t j, Term&& term) {
    if (j == 0) return 0.0;
    const std::int64_t end = static_cast<std::int64_t>(start) + j;
    const std::int64_t mark = (end - 1) & ~(kMarkEvery - 1);
    std::int64_t p = start;
    double sum = 0.0;
    if (mark >= start) {
      sum = marks[mark / kMarkEvery];
      p = mark;
    }
    for (; p < end; ++p) sum = sum + term(p);
    return sum;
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
  // Fills distinctValues_ and numDistinct_ and returns the code of every element.
  std::vector<std::int32_t> assignCodes(const arma::Row<float>& arr);
  void build(const std::vector<std::int32_t>& codes, const arma::Row<float>& arr,
             const arma::Row<float>& weights);
  // Sets the root's prefix sums of q at l and r + 1, and W and S from them.
  void rootSums(Descent& q) const;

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
  // at one end: r grows, or l grows, by one or a few positions (the two sides of a split
  // scan). The previous descent is carried over: the moved element's code says where it
  // enters or leaves every node on the path, so the path is checked level by level with a
  // few independent loads, and only where the median's path changes does a walk start again.
  // Any other range is answered by a fresh descent. Results equal medianStats to the last bit.
  class Sweep {
   public:
    explicit Sweep(const WaveletTreeMAE& tree) : tree_(tree) {}
    MedianStats operator()(std::int32_t l, std::int32_t r);

   private:
    // The longest run of single-position moves taken instead of a fresh descent.
    static constexpr std::int32_t kMaxSteps = 8;
    const WaveletTreeMAE& tree_;
    bool primed_ = false;
    Descent q_;
  };
};
