/*
 * Picks the discretizer class from the input kind, then the criterion, and turns each unsupported
 * combination into an exception rather than a null pointer.
 */
#include "tao/make_classification_discretizer.hpp"

#include <stdexcept>

#include "core/categorical/categorical_classification_discretizer.hpp"
#include "core/common/split_criterion.hpp"
#include "core/factory/make_univariate_discretizer.hpp"

std::unique_ptr<ClassificationDiscretizer> makeClassificationDiscretizer(
    std::int32_t criterion, tao::DiscretizerInputKind kind) {
  // The categorical discretizer checks the criterion itself, so its message wins there.
  if (kind == tao::DiscretizerInputKind::Categorical) {
    return std::make_unique<CategoricalClassificationDiscretizer>(
        static_cast<SplitCriterion>(criterion));
  }
  // Rejects an integer cast to the enum that matches neither kind.
  if (kind != tao::DiscretizerInputKind::Numeric) {
    throw std::invalid_argument("makeClassificationDiscretizer: unsupported DiscretizerInputKind");
  }
  auto discretizer =
      makeUnivariateClassificationDiscretizer(static_cast<SplitCriterion>(criterion));
  // An empty pointer from the factory means it has no univariate discretizer for this criterion.
  if (discretizer) return discretizer;
  throw std::invalid_argument(
      "makeClassificationDiscretizer: numeric input requires Entropy or Gini");
}
