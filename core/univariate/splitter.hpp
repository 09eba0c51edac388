#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/common/armadillo.hpp"
#include "core/common/float_checks.hpp"
#include "core/univariate/univariate_split_candidate.hpp"
#include "core/univariate/univariate_thresholds.hpp"

// An allocator whose vectors leave the entries they add by size uninitialised, for buffers
// every entry of which is written before it is read: a fresh buffer of a million entries is
// not zero-filled only to be overwritten.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <typename U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

template <typename T>
using UninitializedVector = std::vector<T, UninitializedAllocator<T>>;

// Criterion-independent half of a univariate splitter: the split scan, the statistics store
// and makeChildren. StatT is the statistics type, T the leaf prediction type. The rows it is
// built over are owned by the training call and must outlive the splitter.
template <typename StatT, typename T>
class Splitter {
 public:
  using Stats = std::vector<StatT>;

  Splitter(const arma::Row<float>& values, const arma::Row<float>& weights, std::uint64_t numStats)
      : values(values),
        weights(weights),
        numStats(numStats),
        weightPrefix(weights.n_elem + 1),
        unitWeights_(allUnitWeights(weights)) {
    double* const prefix = weightPrefix.data();
    const float* const w = weights.memptr();
    const arma::uword n = weights.n_elem;
    if (unitWeights_) {
      // Adding 1.0 to an integer below 2^53 is exact: the running sum is the position. Written
      // in blocks of eight from one conversion each (base + j is exact too), which vectorises.
      arma::uword k = 0;
      for (; k + 8 <= n + 1; k += 8) {
        const double base = static_cast<double>(k);
        for (int j = 0; j < 8; ++j) prefix[k + j] = base + j;
      }
      for (; k <= n; ++k) prefix[k] = static_cast<double>(k);
      return;
    }
    prefix[0] = 0.0;
    for (arma::uword k = 0; k < n; ++k) prefix[k + 1] = prefix[k] + static_cast<double>(w[k]);
  }
  Splitter(const Splitter&) = delete;
  Splitter& operator=(const Splitter&) = delete;

  virtual ~Splitter() = default;
  virtual UnivariateSplitCandidate makeRoot() = 0;
  virtual T leafValue(const UnivariateSplitCandidate& candidate) = 0;
  virtual StatT nodeImpurity(const UnivariateSplitCandidate& candidate) = 0;
  virtual StatT impurity(const Stats& stats, std::uint64_t begin, std::uint64_t end) = 0;

  virtual bool findBestSplit(UnivariateSplitCandidate& candidate, std::uint64_t minLeafSize) {
    return scanBestSplit(
        candidate, minLeafSize,
        [this](Stats& right, Stats& left, std::uint64_t k) { moveSampleLeft(right, left, k); },
        [this](const Stats& s, std::uint64_t b, std::uint64_t e) { return impurity(s, b, e); });
  }

  virtual Stats& partitionStats(const UnivariateSplitCandidate& candidate) {
    auto outer = nodeStats.find(candidate.begin);
    if (outer != nodeStats.end()) {
      auto inner = outer->second.find(candidate.end);
      if (inner != outer->second.end()) return inner->second;
    }
    throw std::runtime_error("stats for the given split partition does not exist");
  }

  virtual void moveSampleLeft(Stats& right, Stats& left, std::uint64_t position) = 0;

  // [right child, left child]; moves the stored side statistics into nodeStats.
  std::vector<UnivariateSplitCandidate> makeChildren(const UnivariateSplitCandidate& c) {
    auto outer = splitStats.find(c.begin);
    if (outer == splitStats.end()) {
      throw std::runtime_error("Cannot make children for a class that has not found a best split");
    }
    auto inner = outer->second.find(c.end);
    if (inner == outer->second.end()) {
      throw std::runtime_error("Cannot make children for a class that has not found a best split");
    }
    UnivariateSplitCandidate right;
    right.depth = c.depth + 1;
    right.begin = c.rightBegin;
    right.end = c.rightEnd;
    right.count = c.rightCount;
    right.weight = c.rightWeight;
    right.impurity = c.rightImpurity;
    right.upperBound = c.upperBound;

    UnivariateSplitCandidate left;
    left.depth = c.depth + 1;
    left.begin = c.leftBegin;
    left.end = c.leftEnd;
    left.count = c.leftCount;
    left.weight = c.leftWeight;
    left.impurity = c.leftImpurity;
    left.upperBound = c.threshold;

    std::vector<Stats>& sides = inner->second;
    if (sides.size() == 2) {
      nodeStats[c.leftBegin][c.leftEnd] = std::move(sides[0]);
      nodeStats[c.rightBegin][c.rightEnd] = std::move(sides[1]);
    }
    sides.clear();
    return {right, left};
  }

  const arma::Row<float>& values;
  const arma::Row<float>& weights;
  std::uint64_t numStats;
  // begin -> end -> [left side stats, right side stats] of the node's best split.
  std::unordered_map<std::uint64_t, std::unordered_map<std::uint64_t, std::vector<Stats>>>
      splitStats;
  // begin -> end -> statistics of the node.
  std::unordered_map<std::uint64_t, std::unordered_map<std::uint64_t, Stats>> nodeStats;
  // weightPrefix[k] is the weight of positions 0..k-1, summed in double; every entry is
  // written by the constructor.
  UninitializedVector<double> weightPrefix;

  // Every weight is 1 and every running count is exact in a double, so that weightPrefix[k]
  // is k and a sum of weights in any order is a count.
  static bool allUnitWeights(const arma::Row<float>& weights) {
    return weights.n_elem <= (std::uint64_t{1} << 52) && allOnes(weights.memptr(), weights.n_elem);
  }

 protected:
  const bool unitWeights_;

  // The root candidate over all n positions, with the root's statistics recorded.
  UnivariateSplitCandidate recordRoot(Stats stats, double rootImpurity) {
    const std::uint64_t n = values.n_elem;
    UnivariateSplitCandidate root;
    root.end = n - 1;
    root.count = n;
    root.weight = weightPrefix[n] - weightPrefix[0];
    root.impurity = rootImpurity;
    nodeStats[0][n - 1] = std::move(stats);
    return root;
  }

  // The split scan, with the two per-position operations passed in so that a final splitter
  // can run it without virtual dispatch; the arithmetic is the same either way.
  // `Local` is the container the running statistics live in during the scan: Stats, or a
  // fixed-size std::array that the compiler can keep out of the heap for few classes.
  template <typename Local = Stats, typename MoveLeft, typename Impurity>
  bool scanBestSplit(UnivariateSplitCandidate& c, std::uint64_t minLeafSize, MoveLeft&& moveLeft,
                     Impurity&& impurityOf) {
    const Stats& nodeStatistics = partitionStats(c);
    Local left = zeroStats<Local>(numStats);
    Local right = zeroStats<Local>(numStats);
    std::copy(nodeStatistics.begin(), nodeStatistics.end(), right.begin());
    // count < 2 * minLeafSize, without overflowing for huge minLeafSize.
    if (minLeafSize > c.count / 2 || c.weight <= 0) return false;

    const std::uint64_t n = values.n_elem;
    const double totalWeight = weightPrefix[n];
    double best = -std::numeric_limits<double>::infinity();
    bool found = false;
    Local bestLeft = left;
    Local bestRight = right;
    for (std::uint64_t j = c.begin + 1; j <= c.end; ++j) {
      const std::uint64_t i = j - 1;
      const double vj = static_cast<double>(values[j]);
      if (!std::isfinite(vj)) break;
      moveLeft(right, left, i);
      const std::uint64_t nL = j - c.begin;
      const std::uint64_t nR = c.end - j + 1;
      if (nL < minLeafSize) continue;
      if (nR < minLeafSize) break;
      const double vi = static_cast<double>(values[i]);
      if (!std::isfinite(vi)) throw std::runtime_error("NaN value passed to findBestSplit");
      if (!splitsBetween(values[i], values[j])) continue;

      const double wL = weightPrefix[j] - weightPrefix[c.begin];
      const double wR = weightPrefix[c.end + 1] - weightPrefix[j];
      const double iL = impurityOf(left, c.begin, i);
      const double iR = impurityOf(right, j, c.end);
      const double score = (-wR) * iR - wL * iL;
      // Equal scores keep the leftmost position; NaN compares false and is taken.
      if (score <= best) continue;

      c.threshold = splitThreshold(vi, vj);
      c.leftBegin = c.begin;
      c.leftEnd = i;
      c.leftCount = nL;
      c.leftWeight = wL;
      c.leftImpurity = iL;
      c.rightBegin = j;
      c.rightEnd = c.end;
      c.rightCount = nR;
      c.rightWeight = wR;
      c.rightImpurity = iR;
      bestLeft = left;
      bestRight = right;
      const double norm = totalWeight > 0 ? c.weight / totalWeight
                                          : static_cast<double>(c.count) / static_cast<double>(n);
      c.gain = norm * (c.impurity - ((wR / c.weight) * iR + (wL / c.weight) * iL));
      best = score;
      found = true;
    }
    if (found) {
      std::vector<Stats>& sides = splitStats[c.begin][c.end];
      sides.clear();
      sides.emplace_back(bestLeft.begin(), bestLeft.end());
      sides.emplace_back(bestRight.begin(), bestRight.end());
    }
    return found;
  }

 private:
  template <typename Local>
  static Local zeroStats(std::uint64_t width) {
    if constexpr (std::is_same_v<Local, Stats> || std::is_constructible_v<Local, std::size_t>) {
      return Local(width);
    } else {
      Local zeros{};
      return zeros;
    }
  }
};

// Compiled once, in univariate_families.cpp.
extern template class Splitter<double, unsigned long long>;
extern template class Splitter<double, float>;
