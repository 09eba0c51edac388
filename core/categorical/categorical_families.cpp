// Compiles the categorical splitter and discretizer instantiations once into the core library.
#include "core/categorical/categorical_discretizer.hpp"
#include "core/categorical/categorical_splitter.hpp"

template class CategoricalSplitter<double, unsigned long long>;
template class CategoricalSplitter<double, float>;
template class CategoricalDiscretizer<double, unsigned long long>;
template class CategoricalDiscretizer<double, float>;
