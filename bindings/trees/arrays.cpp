/*
 * Converts Python arguments into the Armadillo rows and row-major float samples that fitting and
 * prediction read. Labels are checked one by one as they are copied, regression targets are only
 * cast and checked for dimension, and samples to predict are checked for shape against the tree's
 * feature count.
 */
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
    // Booleans and unsigned integers cannot be negative, so they are copied without a check per
    // element.
    copyElements(CastArray<std::uint64_t>(array), out.memptr());
  } else if (kind == 'i') {
    copyElements(CastArray<std::int64_t>(array), out.memptr(), [](std::int64_t v) {
      if (v < 0) throw std::invalid_argument("class labels must be >= 0");
      return static_cast<arma::uword>(v);
    });
  } else if (kind == 'f') {
    // The negated comparison also catches NaN. Infinity equals its own floor, so the upper bound
    // rejects it. 3.0 becomes 3, while 2.5 differs from its floor 2 and throws.
    copyElements(CastArray<double>(array), out.memptr(), [](double v) {
      // 2^63: larger values cannot be labels of a class-weight vector anyway.
      if (!(v >= 0.0) || v != std::floor(v) || v >= 9.2233720368547758e18) {
        throw std::invalid_argument("class labels must be whole numbers >= 0");
      }
      return static_cast<arma::uword>(v);
    });
  } else {
    throw py::type_error("y must hold integer class labels 0..k-1");
  }
  return out;
}

arma::Row<float> convertRegressionTargets(const py::object& y) {
  const CastArray<float> targets(y);
  if (targets.ndim() != 1) throw std::invalid_argument("y must be a 1D array");
  arma::Row<float> out(static_cast<arma::uword>(targets.shape(0)));
  copyElements(targets, out.memptr());
  return out;
}

RowMajorSamples predictionSamples(const py::object& X, std::uint64_t numFeatures) {
  RowMajorSamples samples(X);
  if (samples.ndim() != 2) {
    throw std::invalid_argument("X must be a 2D array with shape (n_samples, n_features)");
  }
  // Routing steps from row to row by the tree's numFeatures, so another width would misread the
  // buffer.
  if (static_cast<std::uint64_t>(samples.shape(1)) != numFeatures) {
    throw std::invalid_argument("X has " + std::to_string(samples.shape(1)) +
                                " features, but the tree was fitted with " +
                                std::to_string(numFeatures));
  }
  return samples;
}
