#pragma once

#include <cstdint>
#include <memory>

#include "core/univariate/classification_discretizer.hpp"

namespace tao {

enum class DiscretizerInputKind : std::int32_t {
  Numeric = 0,      // one numeric feature: a univariate discretizer
  Categorical = 1,  // one-hot category rows: a categorical discretizer
};

}  // namespace tao

// A fresh, untrained classification discretizer for a SplitCriterion code (Entropy 0 or
// Gini 1) and an input kind. Throws std::invalid_argument for anything else.
std::unique_ptr<ClassificationDiscretizer> makeClassificationDiscretizer(
    std::int32_t criterion, tao::DiscretizerInputKind kind);
