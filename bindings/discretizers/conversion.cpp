/*
 * Moves data between NumPy and Armadillo. Inbound functions check the number of dimensions, then
 * copy into freshly allocated matrices or vectors; outbound ones build new Python objects from
 * finished results. Lengths are checked apart from the copies, in requireLength and
 * castSampleWeights, so the copying code relies on those checks having run.
 */
#include "bindings/discretizers/conversion.hpp"

#include <stdexcept>

// Armadillo stores columns contiguously, so a sample's features end up side by side. An X of shape
// (3, 2) becomes a 2 x 3 matrix, with X[2, 1] at row 1 of column 2.
arma::Mat<float> convertSamples(const FloatArray& X) {
  if (X.ndim() != 2) {
    throw std::invalid_argument("X must be a 2D numpy array with shape (N_samples, N_features)");
  }
  const auto view = X.unchecked<2>();  // honours any strides
  const arma::uword numSamples = static_cast<arma::uword>(view.shape(0));
  const arma::uword numFeatures = static_cast<arma::uword>(view.shape(1));
  // Every element is written below: no zero-fill first.
  arma::Mat<float> out(numFeatures, numSamples, arma::fill::none);
  // An empty matrix has no storage to take column pointers into (X of shape (n, 0)).
  if (out.n_elem == 0) return out;
  for (arma::uword s = 0; s < numSamples; ++s) {
    float* column = out.colptr(s);
    for (arma::uword f = 0; f < numFeatures; ++f) {
      column[f] = view(static_cast<py::ssize_t>(s), static_cast<py::ssize_t>(f));
    }
  }
  return out;
}

arma::Col<arma::uword> convertFeatureIndices(const IndexArray& features) {
  if (features.ndim() != 1) throw std::invalid_argument("features must be a 1D numpy array");
  arma::Col<arma::uword> out(static_cast<arma::uword>(features.shape(0)), arma::fill::none);
  copyElements(features, out.memptr());
  return out;
}

arma::Row<arma::uword> convertLabels(const IndexArray& y) {
  if (y.ndim() != 1) throw std::invalid_argument("y must be a 1D numpy array");
  arma::Row<arma::uword> out(static_cast<arma::uword>(y.shape(0)), arma::fill::none);
  copyElements(y, out.memptr());
  return out;
}

arma::Row<float> convertTargets(const FloatArray& y) {
  if (y.ndim() != 1) throw std::invalid_argument("y must be a 1D numpy array");
  arma::Row<float> out(static_cast<arma::uword>(y.shape(0)), arma::fill::none);
  copyElements(y, out.memptr());
  return out;
}

void requireLength(arma::uword yLength, arma::uword numSamples) {
  if (yLength != numSamples) throw std::invalid_argument("y length must match X.shape[0]");
}

// No weights and an empty array stay distinct: None gives nullopt, while an empty array passes
// only when n is 0.
std::optional<FloatArray> castSampleWeights(const py::object& sample_weight, arma::uword n) {
  if (sample_weight.is_none()) return std::nullopt;
  // Raises NumPy's own error when the object cannot be cast to float32.
  FloatArray weights(sample_weight);
  // The dimension check comes first because a zero-dimensional array has no shape(0) to compare.
  if (weights.ndim() != 1) throw std::invalid_argument("sample_weights must be a 1D numpy array");
  if (static_cast<arma::uword>(weights.shape(0)) != n) {
    throw std::invalid_argument("sample_weights length must match X.shape[0]");
  }
  return weights;
}

// Given weights must already have length n, as castSampleWeights ensures: the copy runs over the
// array's own length, while the output is sized by n and starts uninitialised.
arma::Row<float> convertSampleWeights(const std::optional<FloatArray>& weights, arma::uword n) {
  arma::Row<float> out(n, arma::fill::none);
  if (!weights) {
    out.fill(1.0f);
    return out;
  }
  copyElements(*weights, out.memptr());
  return out;
}

arma::Row<float> convertSampleWeights(const py::object& sample_weight, arma::uword n) {
  return convertSampleWeights(castSampleWeights(sample_weight, n), n);
}

py::array_t<std::uint64_t> indicesToArray(const arma::Row<arma::uword>& values) {
  return toArray<std::uint64_t>(values);
}

py::array_t<std::uint64_t> indicesToArray(const std::vector<arma::uword>& values) {
  return toArray<std::uint64_t>(values);
}

py::array_t<float> floatsToArray(const std::vector<float>& values) {
  return toArray<float>(values);
}

// An empty inner list still adds a zero-length array, so positions in the Python list match those
// in values.
py::list indexListsToList(const std::vector<std::vector<arma::uword>>& values) {
  py::list out;
  for (const auto& inner : values) out.append(indicesToArray(inner));
  return out;
}

py::list doublesToList(const std::vector<double>& values) {
  py::list out;
  for (double v : values) out.append(py::float_(v));
  return out;
}
