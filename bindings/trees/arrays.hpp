#pragma once

#include <cstdint>
#include <stdexcept>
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

// The argument `name` as a one-dimensional array, cast to T (NumPy's unsafe casting).
template <typename T>
std::vector<T> vectorArgument(const py::object& value, const char* name) {
  const CContiguousArray<T> array(value);
  if (array.ndim() != 1)
    throw std::invalid_argument(std::string(name) + " must be one-dimensional");
  return std::vector<T>(array.data(), array.data() + array.shape(0));
}

// The argument `name` as a two-dimensional array, cast to T, one vector per row.
template <typename T>
std::vector<std::vector<T>> rowsArgument(const py::object& value, const char* name) {
  const CContiguousArray<T> array(value);
  if (array.ndim() != 2)
    throw std::invalid_argument(std::string(name) + " must be two-dimensional");
  const std::size_t width = static_cast<std::size_t>(array.shape(1));
  std::vector<std::vector<T>> rows(static_cast<std::size_t>(array.shape(0)));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    rows[r].assign(array.data() + r * width, array.data() + (r + 1) * width);
  }
  return rows;
}
