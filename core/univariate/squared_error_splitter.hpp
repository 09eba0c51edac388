#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>

#include "core/common/zero_weight_partition.hpp"
#include "core/criteria/squared_error.hpp"
#include "core/univariate/splitter.hpp"

// Weighted variance reduction. The statistics of a range are (sum of w*y, sum of w*y*y), each
// product taken in double; the range weight always comes from weightPrefix.
class SquaredErrorSplitter final : public Splitter<double, float> {
 public:
  SquaredErrorSplitter(const arma::Row<float>& values, const arma::Row<float>& weights,
                       const arma::Row<float>& targets, std::uint64_t numStats = 2)
      : Splitter(values, weights, numStats), targets(targets) {}

  // Any target, NaN and infinities included, only enters the two sums.
  static void requireUsableTargets(const arma::Mat<float>&, std::uint64_t,
                                   const arma::Row<float>&) {}

  UnivariateSplitCandidate makeRoot() override {
    const std::uint64_t n = values.n_elem;
    Stats stats(2, 0.0);
    for (std::uint64_t k = 0; k < n; ++k) {
      const SquaredErrorTerms t =
          squaredErrorTerms(static_cast<double>(weights[k]), static_cast<double>(targets[k]));
      stats[0] += t.wy;
      stats[1] += t.wyy;
    }
    const double rootImpurity = varianceOf(stats, 0, n - 1);
    return recordRoot(std::move(stats), rootImpurity);
  }

  // The weighted mean, rounded to float.
  float leafValue(const UnivariateSplitCandidate& candidate) override {
    if (candidate.weight <= 0) {
      throw ZeroWeightPartitionError();
    }
    return static_cast<float>(partitionStats(candidate)[0] / candidate.weight);
  }

  double nodeImpurity(const UnivariateSplitCandidate& candidate) override {
    return varianceOf(partitionStats(candidate), candidate.begin, candidate.end);
  }

  double impurity(const Stats& stats, std::uint64_t begin, std::uint64_t end) override {
    return varianceOf(stats, begin, end);
  }

  // The scan's two running sums stay in a fixed-size array, off the heap.
  bool findBestSplit(UnivariateSplitCandidate& candidate, std::uint64_t minLeafSize) override {
    return scanBestSplit<std::array<double, 2>>(
        candidate, minLeafSize,
        [this](auto& right, auto& left, std::uint64_t k) { moveLeft(right, left, k); },
        [this](const auto& s, std::uint64_t b, std::uint64_t e) { return varianceOf(s, b, e); });
  }

  void moveSampleLeft(Stats& right, Stats& left, std::uint64_t position) override {
    moveLeft(right, left, position);
  }

  const arma::Row<float>& targets;

 private:
  template <typename Container>
  void moveLeft(Container& right, Container& left, std::uint64_t k) const {
    const SquaredErrorTerms t =
        squaredErrorTerms(static_cast<double>(weights[k]), static_cast<double>(targets[k]));
    right[0] -= t.wy;
    left[0] += t.wy;
    right[1] -= t.wyy;
    left[1] += t.wyy;
  }

  // The range weight comes from weightPrefix, not from the statistics.
  template <typename Container>
  double varianceOf(const Container& stats, std::uint64_t begin, std::uint64_t end) const {
    const double w = end >= begin ? weightPrefix[end + 1] - weightPrefix[begin] : 0.0;
    return weightedVariance(stats[0], stats[1], w);
  }
};
