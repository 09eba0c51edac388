#pragma once

#include <cstdint>

// Criterion codes shared by the categorical discretizers and the tree module.
enum class SplitCriterion : std::int32_t {
  Entropy = 0,
  Gini = 1,
  SquaredError = 2,
  AbsoluteError = 4,
};
