#pragma once

#include <cstdint>
#include <limits>

// A node of a univariate tree: a contiguous range of sorted positions, plus the best split
// found for it (the last twelve fields, written by findBestSplit).
struct UnivariateSplitCandidate {
  std::uint64_t depth = 0;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;  // inclusive
  std::uint64_t count = 0;
  double weight = 0.0;
  double impurity = 0.0;
  double gain = 0.0;
  double threshold = 0.0;
  // Inclusive upper bound of the node's value interval; a left child inherits its parent's
  // threshold, a right child its parent's upper bound.
  double upperBound = std::numeric_limits<double>::infinity();
  std::uint64_t leftBegin = 0;
  std::uint64_t leftEnd = 0;
  std::uint64_t rightBegin = 0;
  std::uint64_t rightEnd = 0;
  std::uint64_t leftCount = 0;
  std::uint64_t rightCount = 0;
  double leftWeight = 0.0;
  double rightWeight = 0.0;
  double leftImpurity = 0.0;
  double rightImpurity = 0.0;
};
