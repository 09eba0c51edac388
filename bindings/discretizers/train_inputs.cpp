#include "bindings/discretizers/train_inputs.hpp"

void trainClassifier(ClassificationDiscretizer& discretizer, const FloatArray& X,
                     const IndexArray& features, const IndexArray& y, std::uint64_t numClasses,
                     std::uint64_t minLeafSize, double minGainSplit, std::uint64_t maxDepth,
                     std::uint64_t maxLeafNodes, const py::object& sample_weight,
                     std::mutex& guard) {
  std::optional<FloatArray> weightArray;
  // The arrays are arguments of the call, alive until it returns: their buffers are read
  // without the interpreter lock, so other threads run while the copies are made.
  const py::gil_scoped_release released;
  const arma::Mat<float> samples = convertSamples(X);
  const arma::Col<arma::uword> featureIndices = convertFeatureIndices(features);
  const arma::Row<arma::uword> labels = convertLabels(y);
  requireLength(labels.n_elem, samples.n_cols);
  {
    const py::gil_scoped_acquire acquired;
    weightArray = castSampleWeights(sample_weight, samples.n_cols);
  }
  const arma::Row<float> weights = convertSampleWeights(weightArray, samples.n_cols);
  // Only private copies are read from here on.
  const std::lock_guard<std::mutex> lock(guard);
  discretizer.Train(samples, featureIndices, labels, numClasses, minLeafSize, minGainSplit,
                    maxDepth, maxLeafNodes, weights);
}

void trainRegressor(RegressionDiscretizer& discretizer, const FloatArray& X,
                    const IndexArray& features, const FloatArray& y, std::uint64_t minLeafSize,
                    double minGainSplit, std::uint64_t maxDepth, std::uint64_t maxLeafNodes,
                    const py::object& sample_weight, std::mutex& guard) {
  std::optional<FloatArray> weightArray;
  const py::gil_scoped_release released;
  const arma::Mat<float> samples = convertSamples(X);
  const arma::Col<arma::uword> featureIndices = convertFeatureIndices(features);
  const arma::Row<float> targets = convertTargets(y);
  requireLength(targets.n_elem, samples.n_cols);
  {
    const py::gil_scoped_acquire acquired;
    weightArray = castSampleWeights(sample_weight, samples.n_cols);
  }
  const arma::Row<float> weights = convertSampleWeights(weightArray, samples.n_cols);
  // Only private copies are read from here on.
  const std::lock_guard<std::mutex> lock(guard);
  discretizer.Train(samples, featureIndices, targets, minLeafSize, minGainSplit, maxDepth,
                    maxLeafNodes, weights);
}
