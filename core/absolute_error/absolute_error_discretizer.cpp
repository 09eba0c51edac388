// Compiles the absolute-error univariate regression discretizer once into the core library.
#include "core/absolute_error/absolute_error_discretizer.hpp"

template class UnivariateRegressionDiscretizer<AbsoluteErrorSplitter>;
