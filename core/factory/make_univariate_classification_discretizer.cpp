// The classification half on its own, so that a module using only it links no regression code.
#include "core/factory/make_univariate_discretizer.hpp"
#include "core/univariate/entropy_splitter.hpp"
#include "core/univariate/gini_splitter.hpp"
#include "core/univariate/univariate_classification_discretizer.hpp"

std::unique_ptr<ClassificationDiscretizer> makeUnivariateClassificationDiscretizer(
    SplitCriterion criterion) {
  if (criterion == SplitCriterion::Gini) {
    return std::make_unique<UnivariateClassificationDiscretizer<GiniSplitter>>();
  }
  if (criterion == SplitCriterion::Entropy) {
    return std::make_unique<UnivariateClassificationDiscretizer<EntropySplitter>>();
  }
  return nullptr;
}
