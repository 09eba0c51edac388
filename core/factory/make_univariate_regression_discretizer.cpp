/*
 * Turns the run-time criterion into a splitter type fixed at compile time; callers own the result
 * and see only the RegressionDiscretizer interface.
 */
#include "core/absolute_error/absolute_error_discretizer.hpp"
#include "core/factory/make_univariate_discretizer.hpp"
#include "core/univariate/squared_error_splitter.hpp"
#include "core/univariate/univariate_regression_discretizer.hpp"

std::unique_ptr<RegressionDiscretizer> makeUnivariateRegressionDiscretizer(
    SplitCriterion criterion) {
  if (criterion == SplitCriterion::SquaredError) {
    return std::make_unique<UnivariateRegressionDiscretizer<SquaredErrorSplitter>>();
  }
  if (criterion == SplitCriterion::AbsoluteError) {
    return std::make_unique<UnivariateRegressionDiscretizer<AbsoluteErrorSplitter>>();
  }
  // Gini, for example, matches neither test and ends here.
  return nullptr;
}
