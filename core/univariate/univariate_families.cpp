// Compiles the univariate instantiations once into the core library: the discretizer
// interface, both splitter bases, and the Gini, entropy and squared-error families.
#include "core/univariate/inner_discretizer_base.hpp"
#include "core/univariate/splitter.hpp"
#include "core/univariate/univariate_classification_discretizer.hpp"
#include "core/univariate/univariate_discretizer.hpp"
#include "core/univariate/univariate_regression_discretizer.hpp"

template class InnerDiscretizerBase<double>;
template class Splitter<double, unsigned long long>;
template class Splitter<double, float>;
template class UnivariateDiscretizer<double, unsigned long long>;
template class UnivariateDiscretizer<double, float>;
template class UnivariateClassificationDiscretizer<GiniSplitter>;
template class UnivariateClassificationDiscretizer<EntropySplitter>;
template class UnivariateRegressionDiscretizer<SquaredErrorSplitter>;
