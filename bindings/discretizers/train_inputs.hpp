#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "bindings/discretizers/conversion.hpp"
#include "core/univariate/classification_discretizer.hpp"
#include "core/univariate/regression_discretizer.hpp"

// The Train methods of every class: convert and check the arrays (X, features, y, the length of
// y, sample_weight, in that order) with the interpreter lock released (taken again only to cast
// sample_weight), then train the core discretizer
// through its interface with the interpreter lock released and `guard` (the object's own lock)
// held. A failed check leaves the discretizer untouched.
void trainClassifier(ClassificationDiscretizer& discretizer, const FloatArray& X,
                     const IndexArray& features, const IndexArray& y, std::uint64_t numClasses,
                     std::uint64_t minLeafSize, double minGainSplit, std::uint64_t maxDepth,
                     std::uint64_t maxLeafNodes, const py::object& sample_weight,
                     std::mutex& guard);

void trainRegressor(RegressionDiscretizer& discretizer, const FloatArray& X,
                    const IndexArray& features, const FloatArray& y, std::uint64_t minLeafSize,
                    double minGainSplit, std::uint64_t maxDepth, std::uint64_t maxLeafNodes,
                    const py::object& sample_weight, std::mutex& guard);

// y as the core takes it: labels for classification, float targets for regression.
inline arma::Row<arma::uword> convertY(const IndexArray& y) { return convertLabels(y); }
inline arma::Row<float> convertY(const FloatArray& y) { return convertTargets(y); }

// The shared body of both: `train(samples, features, y, weights)` runs the core Train on the
// private copies, with `guard` held.
template <typename Labels, typename Train>
void trainOnCopies(const FloatArray& X, const IndexArray& features, const Labels& y,
                   const py::object& sample_weight, std::mutex& guard, Train&& train) {
  std::optional<FloatArray> weightArray;
  // The arrays are arguments of the call, alive until it returns: their buffers are read
  // without the interpreter lock, so other threads run while the copies are made.
  const py::gil_scoped_release released;
  const arma::Mat<float> samples = convertSamples(X);
  const arma::Col<arma::uword> featureIndices = convertFeatureIndices(features);
  const auto labels = convertY(y);
  requireLength(labels.n_elem, samples.n_cols);
  {
    const py::gil_scoped_acquire acquired;
    weightArray = castSampleWeights(sample_weight, samples.n_cols);
  }
  const arma::Row<float> weights = convertSampleWeights(weightArray, samples.n_cols);
  // Only private copies are read from here on.
  const std::lock_guard<std::mutex> lock(guard);
  train(samples, featureIndices, labels, weights);
}
