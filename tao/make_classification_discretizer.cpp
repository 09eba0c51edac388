#include "tao/make_classification_discretizer.hpp"

#include <stdexcept>

#include "core/categorical/categorical_classification_discretizer.hpp"
#include "core/common/split_criterion.hpp"
#include "core/univariate/entropy_splitter.hpp"
#include "core/univariate/gini_splitter.hpp"
#include "core/univariate/univariate_classification_discretizer.hpp"

std::unique_ptr<ClassificationDiscretizer> makeClassificationDiscretizer(
    std::int32_t criterion, tao::DiscretizerInputKind kind) {
  // The categorical discretizer checks the criterion itself, so its message wins there.
  if (kind == tao::DiscretizerInputKind::Categorical) {
    return std::make_unique<CategoricalClassificationDiscretizer>(
        static_cast<SplitCriterion>(criterion));
  }
  if (kind != tao::DiscretizerInputKind::Numeric) {
    throw std::invalid_argument("makeClassificationDiscretizer: unsupported DiscretizerInputKind");
  }
  if (criterion == static_cast<std::int32_t>(SplitCriterion::Gini)) {
    return std::make_unique<UnivariateClassificationDiscretizer<GiniSplitter>>();
  }
  if (criterion == static_cast<std::int32_t>(SplitCriterion::Entropy)) {
    return std::make_unique<UnivariateClassificationDiscretizer<EntropySplitter>>();
  }
  throw std::invalid_argument("makeClassificationDiscretizer: numeric input requires Entropy or Gini");
}
