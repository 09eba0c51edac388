// Compiles the univariate classification families once into the core library.
#include "core/univariate/entropy_splitter.hpp"
#include "core/univariate/gini_splitter.hpp"
#include "core/univariate/univariate_classification_discretizer.hpp"

template class UnivariateDiscretizer<double, unsigned long long>;
template class UnivariateClassificationDiscretizer<GiniSplitter>;
template class UnivariateClassificationDiscretizer<EntropySplitter>;
