#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "bindings/common/numpy.hpp"
#include "core/common/armadillo.hpp"

// NumPy arguments are force-cast by pybind11 to these array types before a method body runs.
using FloatArray = CastArray<float>;
using IndexArray = CastArray<std::uint64_t>;

// Inbound: every result is a private copy; the caller's arrays are read once and not kept.
// The sample matrix is transposed to one row per feature and one column per sample.
arma::Mat<float> convertSamples(const FloatArray& X);
arma::Col<arma::uword> convertFeatureIndices(const IndexArray& features);
arma::Row<arma::uword> convertLabels(const IndexArray& y);
arma::Row<float> convertTargets(const FloatArray& y);
arma::Row<float> convertSampleWeights(const py::object& sample_weight, arma::uword n);
// The two halves of the above: the cast and its checks (nothing for None), which need the
// interpreter lock, and the copy (ones for no weights), which does not.
std::optional<FloatArray> castSampleWeights(const py::object& sample_weight, arma::uword n);
arma::Row<float> convertSampleWeights(const std::optional<FloatArray>& weights, arma::uword n);
void requireLength(arma::uword yLength, arma::uword numSamples);

// Outbound: new, one-dimensional, C-contiguous arrays and lists owned by Python.
py::array_t<std::uint64_t> indicesToArray(const arma::Row<arma::uword>& values);
py::array_t<std::uint64_t> indicesToArray(const std::vector<arma::uword>& values);
py::array_t<float> floatsToArray(const std::vector<float>& values);
py::list indexListsToList(const std::vector<std::vector<arma::uword>>& values);
py::list doublesToList(const std::vector<double>& values);
