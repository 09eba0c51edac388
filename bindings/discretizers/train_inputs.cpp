/*
 * Connects the Python-side training calls to the core discretizers, once for class labels and once
 * for float targets. Both functions pack the training parameters into a callback and leave
 * conversion, checks and locking to trainOnCopies, which runs it last.
 */
#include "bindings/discretizers/train_inputs.hpp"

void trainClassifier(ClassificationDiscretizer& discretizer, const FloatArray& X,
                     const IndexArray& features, const IndexArray& y, std::uint64_t numClasses,
                     std::uint64_t minLeafSize, double minGainSplit, std::uint64_t maxDepth,
                     std::uint64_t maxLeafNodes, const py::object& sample_weight,
                     std::mutex& guard) {
  // Capturing by reference is sound because trainOnCopies calls the lambda before it returns.
  // `guard` must not be held already, since it is locked in there.
  trainOnCopies(X, features, y, sample_weight, guard,
                [&](const arma::Mat<float>& samples, const arma::Col<arma::uword>& featureIndices,
                    const arma::Row<arma::uword>& labels, const arma::Row<float>& weights) {
                  discretizer.Train(samples, featureIndices, labels, numClasses, minLeafSize,
                                    minGainSplit, maxDepth, maxLeafNodes, weights);
                });
}

void trainRegressor(RegressionDiscretizer& discretizer, const FloatArray& X,
                    const IndexArray& features, const FloatArray& y, std::uint64_t minLeafSize,
                    double minGainSplit, std::uint64_t maxDepth, std::uint64_t maxLeafNodes,
                    const py::object& sample_weight, std::mutex& guard) {
  // y being a FloatArray selects the convertY overload for float targets, which is why the
  // callback takes a float row here.
  trainOnCopies(X, features, y, sample_weight, guard,
                [&](const arma::Mat<float>& samples, const arma::Col<arma::uword>& featureIndices,
                    const arma::Row<float>& targets, const arma::Row<float>& weights) {
                  discretizer.Train(samples, featureIndices, targets, minLeafSize, minGainSplit,
                                    maxDepth, maxLeafNodes, weights);
                });
}
