#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bindings/common/numpy.hpp"
#include "core/common/armadillo.hpp"

// Rows of X read in place when X already is C-contiguous float32, else from a cast copy.
using RowMajorSamples = CContiguousArray<float>;

// Class labels: integers (or integral floats) >= 0, as a uint64 row; TypeError for other
// dtypes, ValueError for negative, fractional or non-finite values.
arma::Row<arma::uword> convertClassLabels(const py::object& y);
// Regression targets cast to float32.
arma::Row<float> convertRegressionTargets(const py::object& y);
// The samples to predict: two dimensions with numFeatures columns.
RowMajorSamples predictionSamples(const py::object& X, std::uint64_t numFeatures);

// A one-dimensional array of `attribute` of `owner`, cast to T (scikit-learn tree arrays).
template <typename T>
std::vector<T> vectorAttribute(const py::object& owner, const char* attribute) {
  const CContiguousArray<T> array(owner.attr(attribute));
  if (array.ndim() != 1) {
    throw std::invalid_argument(std::string(attribute) + " must be one-dimensional");
  }
  return std::vector<T>(array.data(), array.data() + array.shape(0));
}
