/*
 * Passes node impurity to classImpurity with EntropyCriterion and the split search to scanEntropy;
 * impurity depends on the class statistics alone, so both position arguments go unused.
 */
#pragma once

#include "core/criteria/class_weights.hpp"
#include "core/univariate/classification_splitter.hpp"

class EntropySplitter final : public ClassificationSplitter {
 public:
  using ClassificationSplitter::ClassificationSplitter;

  double impurity(const Stats& stats, std::uint64_t, std::uint64_t) override {
    return classImpurity<EntropyCriterion>(stats);
  }

  bool findBestSplit(UnivariateSplitCandidate& candidate, std::uint64_t minLeafSize) override {
    return scanEntropy(candidate, minLeafSize);
  }
};
