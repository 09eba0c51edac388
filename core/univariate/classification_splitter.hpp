#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/criteria/class_weights.hpp"
#include "core/univariate/inline_stats.hpp"
#include "core/univariate/splitter.hpp"

// Classification side of the univariate splitter: the statistics of a node are its class
// weights, indexed by label. Every label must be < numClasses (the training entry checks it).
class ClassificationSplitter : public Splitter<double, unsigned long long> {
 public:
  ClassificationSplitter(const arma::Row<float>& values, const arma::Row<float>& weights,
                         const arma::Row<arma::uword>& labels, std::uint64_t numClasses)
      : Splitter(values, weights, numClasses), labels(labels) {}

  UnivariateSplitCandidate makeRoot() override {
    const std::uint64_t n = values.n_elem;
    Stats stats(numStats, 0.0);
    for (std::uint64_t k = 0; k < n; ++k) stats[labels[k]] += static_cast<double>(weights[k]);
    const double rootImpurity = impurity(stats, 0, n - 1);
    return recordRoot(std::move(stats), rootImpurity);
  }

  // Class of the largest weight; the lowest class wins ties, and all zeros give class 0.
  unsigned long long leafValue(const UnivariateSplitCandidate& candidate) override {
    return majorityClass(partitionStats(candidate));
  }

  double nodeImpurity(const UnivariateSplitCandidate& candidate) override {
    return impurity(partitionStats(candidate), candidate.begin, candidate.end);
  }

  void moveSampleLeft(Stats& right, Stats& left, std::uint64_t position) override {
    const arma::uword c = labels[position];
    const double w = static_cast<double>(weights[position]);
    left[c] += w;
    right[c] -= w;
  }

  const arma::Row<arma::uword>& labels;

 protected:
  // Criterion's impurity of a class-weight vector, whose total is taken in class order.
  template <typename Criterion, typename Container>
  static double classImpurity(const Container& stats) {
    return Criterion::impurity(stats, classWeightTotal(stats));
  }

  // The split scan with a criterion known at compile time. With few classes the running
  // class weights live in fixed-size arrays; the arithmetic is the same as the generic path.
  template <typename Criterion>
  bool scanClassification(UnivariateSplitCandidate& candidate, std::uint64_t minLeafSize) {
    const auto move = [this](auto& right, auto& left, std::uint64_t k) {
      const arma::uword c = labels[k];
      const double w = static_cast<double>(weights[k]);
      left[c] += w;
      right[c] -= w;
    };
    const auto impurityOf = [](const auto& stats, std::uint64_t, std::uint64_t) {
      return classImpurity<Criterion>(stats);
    };
    switch (numStats) {
      case 2:
        return scanBestSplit<std::array<double, 2>>(candidate, minLeafSize, move, impurityOf);
      case 3:
        return scanBestSplit<std::array<double, 3>>(candidate, minLeafSize, move, impurityOf);
      case 4:
        return scanBestSplit<std::array<double, 4>>(candidate, minLeafSize, move, impurityOf);
      default:
        if (numStats <= 16) {
          return scanBestSplit<InlineStats<16>>(candidate, minLeafSize, move, impurityOf);
        }
        return scanBestSplit<Stats>(candidate, minLeafSize, move, impurityOf);
    }
  }
};
