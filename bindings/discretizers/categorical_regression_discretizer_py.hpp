#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "bindings/discretizers/conversion.hpp"
#include "bindings/discretizers/criterion.hpp"
#include "bindings/discretizers/train_inputs.hpp"
#include "core/categorical/categorical_regression_discretizer.hpp"

// Python-facing owner of one categorical regression discretizer.
class CategoricalRegressionDiscretizerPy {
 public:
  explicit CategoricalRegressionDiscretizerPy(const std::string& criterion)
      : discretizer_(criterionCode(criterion)) {}

  void Train(const FloatArray& X, const IndexArray& features, const FloatArray& y,
             std::uint64_t minLeafSize, double minGainSplit, std::uint64_t maxDepth,
             std::uint64_t maxLeafNodes, const py::object& sample_weight) {
    trainRegressor(discretizer_, X, features, y, minLeafSize, minGainSplit, maxDepth,
                   maxLeafNodes, sample_weight);
  }

  InnerDiscretizerBase<double>& inner() { return discretizer_; }

  py::array_t<float> binPredictions() { return floatsToArray(discretizer_.binPredictions); }

 private:
  // "mse" and "mae" are accepted although the message does not name them.
  static SplitCriterion criterionCode(const std::string& criterion) {
    const std::string name = normaliseCriterion(criterion);
    if (name == "squared_error" || name == "mse") return SplitCriterion::SquaredError;
    if (name == "absolute_error" || name == "mae") return SplitCriterion::AbsoluteError;
    throw std::invalid_argument("criterion must be 'squared_error' or 'absolute_error' (got '" +
                                name + "')");
  }

  CategoricalRegressionDiscretizer discretizer_;
};
