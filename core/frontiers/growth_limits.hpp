#pragma once

#include <cstdint>

// Limits read by growTree. 0 means "unlimited" for maxDepth and maxLeafNodes.
struct GrowthLimits {
  std::uint64_t minLeafSize = 1;
  double minGainSplit = 0.0;
  std::uint64_t maxDepth = 0;
  std::uint64_t maxLeafNodes = 0;
  // Tolerance of the impurity and gain tests: 2^-52.
  double epsilon = 2.220446049250313e-16;
};
