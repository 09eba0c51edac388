#pragma once

#include "core/absolute_error/absolute_error_splitter.hpp"
#include "core/univariate/univariate_regression_discretizer.hpp"

// The absolute-error family of the univariate regression discretizer. Compiled once, in
// absolute_error_discretizer.cpp, next to its splitter.
extern template class UnivariateRegressionDiscretizer<AbsoluteErrorSplitter>;
