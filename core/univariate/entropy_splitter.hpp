#pragma once

#include <cmath>

#include "core/univariate/classification_splitter.hpp"

class EntropySplitter final : public ClassificationSplitter {
 public:
  using ClassificationSplitter::ClassificationSplitter;

  // -sum p log2 p over the positive class weights, in index order; 0 for W <= 0.
  template <typename Container>
  static double entropyOf(const Container& stats) {
    double total = 0.0;
    for (double s : stats) total += s;
    if (total <= 0) return 0.0;
    double sum = 0.0;
    for (double s : stats) {
      if (s > 0) sum += (s / total) * std::log2(s / total);
    }
    return -sum;
  }

  double impurity(const Stats& stats, std::uint64_t, std::uint64_t) override {
    return entropyOf(stats);
  }

  bool findBestSplit(UnivariateSplitCandidate& candidate, std::uint64_t minLeafSize) override {
    return scanClassification(candidate, minLeafSize,
                              [](const auto& stats) { return entropyOf(stats); });
  }
};
