#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/absolute_error/wavelet_tree_mae.hpp"
#include "core/univariate/splitter.hpp"

// Weighted mean absolute deviation about the weighted median. There are no running
// statistics: every range is answered by a wavelet tree over the targets in feature order,
// so moving a sample left does nothing and every node's statistics vector is empty.
class AbsoluteErrorSplitter final : public Splitter<double, float> {
 public:
  // `targets` is 1 x n, in the same order as `featureRow`.
  AbsoluteErrorSplitter(const arma::Row<float>& featureRow, const arma::Row<float>& weights,
                        const arma::Mat<float>& targets)
      : Splitter(featureRow, weights, 0), targets(targets), tree_(firstRow(targets), weights) {}

  // The tree orders targets, and NaN has no place in that order: a NaN target of a sample
  // that reaches the tree (finite feature value) is rejected before training changes
  // anything. Infinite targets are ordered like any other value.
  static void requireUsableTargets(const arma::Mat<float>& X, std::uint64_t feature,
                                   const arma::Row<float>& y) {
    for (arma::uword s = 0; s < y.n_elem; ++s) {
      if (std::isnan(y[s]) && std::isfinite(static_cast<double>(X.at(feature, s)))) {
        throw std::invalid_argument("absolute_error cannot order a NaN target (sample " +
                                    std::to_string(s) + ")");
      }
    }
  }

  // targets.row(0) checks the row index, so a matrix without rows fails there; without
  // columns the view would bind to null memory, so an empty row is made instead. A single
  // row is contiguous and is read in place: the tree keeps its own copy of the values.
  static arma::Row<float> firstRow(const arma::Mat<float>& targets) {
    if (targets.n_rows == 1 && targets.n_cols > 0) {
      return arma::Row<float>(const_cast<float*>(targets.memptr()), targets.n_cols, false, true);
    }
    if (targets.n_rows == 0 || targets.n_cols > 0) return targets.row(0);
    return arma::Row<float>();
  }

  UnivariateSplitCandidate makeRoot() override {
    const std::uint64_t n = targets.n_cols;
    UnivariateSplitCandidate root;
    root.end = n - 1;
    root.count = n;
    root.weight = weightPrefix[n] - weightPrefix[0];
    root.impurity = deviationOf(0, n - 1);
    return root;
  }

  // The weighted median; 0 for a range of total weight 0.
  float leafValue(const UnivariateSplitCandidate& candidate) override {
    return static_cast<float>(medianStatsOf(candidate.begin, candidate.end).median);
  }

  double nodeImpurity(const UnivariateSplitCandidate& candidate) override {
    return impurity(Stats{}, candidate.begin, candidate.end);
  }

  double impurity(const Stats&, std::uint64_t begin, std::uint64_t end) override {
    return deviationOf(begin, end);
  }

  bool findBestSplit(UnivariateSplitCandidate& candidate, std::uint64_t minLeafSize) override {
    // The scan's left sides grow by one position at a time and its right sides shrink by
    // one, so each side follows its own sweep through the tree.
    WaveletTreeMAE::Sweep leftSides(tree_);
    WaveletTreeMAE::Sweep rightSides(tree_);
    const std::uint64_t begin = candidate.begin;
    return scanBestSplit<std::array<double, 0>>(
        candidate, minLeafSize, [](auto&, auto&, std::uint64_t) {},
        [&](const auto&, std::uint64_t b, std::uint64_t e) {
          WaveletTreeMAE::Sweep& sweep = b == begin ? leftSides : rightSides;
          return sweep(static_cast<std::int32_t>(b), static_cast<std::int32_t>(e))
              .meanAbsoluteDeviation;
        });
  }

  Stats& partitionStats(const UnivariateSplitCandidate&) override { return noStats_; }

  void moveSampleLeft(Stats&, Stats&, std::uint64_t) override {}

  const arma::Mat<float>& targets;

 private:
  MedianStats medianStatsOf(std::uint64_t begin, std::uint64_t end) const {
    // Positions fit in 32 bits (the tree refuses longer sequences); an empty range, whose end
    // wraps below its begin, becomes an invalid range and answers 0.
    return tree_.medianStats(static_cast<std::int32_t>(begin), static_cast<std::int32_t>(end));
  }
  double deviationOf(std::uint64_t begin, std::uint64_t end) const {
    return medianStatsOf(begin, end).meanAbsoluteDeviation;
  }

  WaveletTreeMAE tree_;
  Stats noStats_;
};
