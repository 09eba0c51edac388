/*
 * Scores classification nodes by Gini impurity, using one formula for both single-node queries and
 * the split scan so the two stay consistent.
 */
#pragma once

#include "core/univariate/classification_splitter.hpp"

class GiniSplitter final : public ClassificationSplitter {
 public:
  using ClassificationSplitter::ClassificationSplitter;

  // 1 - sum (s/W)^2 over the class weights, in index order; 0 for W <= 0.
  template <typename Container>
  static double giniOf(const Container& stats) {
    double total = 0.0;
    for (double s : stats) total += s;
    // Without this exit, all-zero weights would divide 0 by 0 and return NaN.
    if (total <= 0) return 0.0;
    double sumSquares = 0.0;
    // Weights 3 and 1 add 0.5625 and 0.0625, giving an impurity of 0.375.
    for (double s : stats) sumSquares += (s / total) * (s / total);
    return 1.0 - sumSquares;
  }

  double impurity(const Stats& stats, std::uint64_t, std::uint64_t) override {
    return giniOf(stats);
  }

  bool findBestSplit(UnivariateSplitCandidate& candidate, std::uint64_t minLeafSize) override {
    return scanClassification(candidate, minLeafSize,
                              [](const auto& stats) { return giniOf(stats); });
  }
};
