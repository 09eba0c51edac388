// Compiles the univariate regression families once into the core library.
#include "core/absolute_error/absolute_error_splitter.hpp"
#include "core/univariate/squared_error_splitter.hpp"
#include "core/univariate/univariate_regression_discretizer.hpp"

template class UnivariateDiscretizer<double, float>;
template class UnivariateRegressionDiscretizer<SquaredErrorSplitter>;
template class UnivariateRegressionDiscretizer<AbsoluteErrorSplitter>;
