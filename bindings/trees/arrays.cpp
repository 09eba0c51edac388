#include "bindings/trees/arrays.hpp"

#include <cmath>
#include <stdexcept>

arma::Row<arma::uword> convertClassLabels(const py::object& y) {
  const py::array array = py::array::ensure(y);
  if (!array) throw py::type_error("y must be an array of class labels");
  if (array.ndim() != 1) throw std::invalid_argument("y must be a 1D array");
  const char kind = array.dtype().kind();
  arma::Row<arma::uword> out(static_cast<arma::uword>(array.shape(0)));
  if (kind == 'b' || kind == 'u') {
    const py::array_t<std::uint64_t, py::array::forcecast | py::detail::npy_api::NPY_ARRAY_ALIGNED_> labels(array);
    const auto view = labels.unchecked<1>();
    for (py::ssize_t k = 0; k < view.shape(0); ++k) out[k] = view(k);
  } else if (kind == 'i') {
    const py::array_t<std::int64_t, py::array::forcecast | py::detail::npy_api::NPY_ARRAY_ALIGNED_> labels(array);
    const auto view = labels.unchecked<1>();
    for (py::ssize_t k = 0; k < view.shape(0); ++k) {
      if (view(k) < 0) throw std::invalid_argument("class labels must be >= 0");
      out[k] = static_cast<arma::uword>(view(k));
    }
  } else if (kind == 'f') {
    const py::array_t<double, py::array::forcecast | py::detail::npy_api::NPY_ARRAY_ALIGNED_> labels(array);
    const auto view = labels.unchecked<1>();
    for (py::ssize_t k = 0; k < view.shape(0); ++k) {
      const double v = view(k);
      // 2^63: larger values cannot be labels of a class-weight vector anyway.
      if (!(v >= 0.0) || v != std::floor(v) || v >= 9.2233720368547758e18) {
        throw std::invalid_argument("class labels must be whole numbers >= 0");
      }
      out[k] = static_cast<arma::uword>(v);
    }
  } else {
    throw py::type_error("y must hold integer class labels 0..k-1");
  }
  return out;
}

arma::Row<float> convertRegressionTargets(const py::object& y) {
  const py::array_t<float, py::array::forcecast | py::detail::npy_api::NPY_ARRAY_ALIGNED_> targets(y);
  if (targets.ndim() != 1) throw std::invalid_argument("y must be a 1D array");
  const auto view = targets.unchecked<1>();
  arma::Row<float> out(static_cast<arma::uword>(view.shape(0)));
  for (py::ssize_t k = 0; k < view.shape(0); ++k) out[k] = view(k);
  return out;
}

RowMajorSamples predictionSamples(const py::object& X, std::uint64_t numFeatures) {
  RowMajorSamples samples(X);
  if (samples.ndim() != 2) {
    throw std::invalid_argument("X must be a 2D array with shape (n_samples, n_features)");
  }
  if (static_cast<std::uint64_t>(samples.shape(1)) != numFeatures) {
    throw std::invalid_argument("X has " + std::to_string(samples.shape(1)) +
                                " features, but the tree was fitted with " +
                                std::to_string(numFeatures));
  }
  return samples;
}
