#pragma once

#include <memory>

#include "core/common/split_criterion.hpp"
#include "core/univariate/classification_discretizer.hpp"
#include "core/univariate/regression_discretizer.hpp"

// Which univariate discretizer a criterion trains: a fresh, untrained one, or nullptr when the
// criterion belongs to the other task (each caller raises its own message).
// Gini and Entropy: UnivariateClassificationDiscretizer<GiniSplitter / EntropySplitter>.
std::unique_ptr<ClassificationDiscretizer> makeUnivariateClassificationDiscretizer(
    SplitCriterion criterion);
// SquaredError and AbsoluteError: UnivariateRegressionDiscretizer<SquaredErrorSplitter /
// AbsoluteErrorSplitter>.
std::unique_ptr<RegressionDiscretizer> makeUnivariateRegressionDiscretizer(
    SplitCriterion criterion);
