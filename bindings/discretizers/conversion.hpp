#pragma once

#include <cstdint>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "core/common/armadillo.hpp"

namespace py = pybind11;

// NumPy arguments are force-cast by pybind11 to these array types before a method body runs;
// unaligned input (a buffer unpickled at an odd offset) is copied to aligned memory first.
using FloatArray = py::array_t<float, py::array::forcecast | py::detail::npy_api::NPY_ARRAY_ALIGNED_>;
using IndexArray = py::array_t<std::uint64_t, py::array::forcecast | py::detail::npy_api::NPY_ARRAY_ALIGNED_>;

// Inbound: every result is a private copy; the caller's arrays are read once and not kept.
// The sample matrix is transposed to one row per feature and one column per sample.
arma::Mat<float> convertSamples(const FloatArray& X);
arma::Col<arma::uword> convertFeatureIndices(const IndexArray& features);
arma::Row<arma::uword> convertLabels(const IndexArray& y);
arma::Row<float> convertTargets(const FloatArray& y);
arma::Row<float> convertSampleWeights(const py::object& sample_weight, arma::uword n);
void requireLength(arma::uword yLength, arma::uword numSamples);

// Outbound: new, one-dimensional, C-contiguous arrays and lists owned by Python.
py::array_t<std::uint64_t> indicesToArray(const arma::Row<arma::uword>& values);
py::array_t<std::uint64_t> indicesToArray(const std::vector<arma::uword>& values);
py::array_t<float> floatsToArray(const std::vector<float>& values);
py::list indexListsToList(const std::vector<std::vector<arma::uword>>& values);
py::list doublesToList(const std::vector<double>& values);
