#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "bindings/discretizers/conversion.hpp"
#include "bindings/common/criterion.hpp"
#include "bindings/discretizers/train_inputs.hpp"
#include "core/categorical/categorical_regression_discretizer.hpp"

// Python-facing owner of one categorical regression discretizer.
class CategoricalRegressionDiscretizerPy {
 public:
  explicit CategoricalRegressionDiscretizerPy(const std::string& criterion)
      : discretizer_(
            parseCriterion(criterion, CriterionTask::Regression, kRegressionCriterionNames)) {}

  void Train(const FloatArray& X, const IndexArray& features, const FloatArray& y,
             std::uint64_t minLeafSize, double minGainSplit, std::uint64_t maxDepth,
             std::uint64_t maxLeafNodes, const py::object& sample_weight) {
    trainRegressor(discretizer_, X, features, y, minLeafSize, minGainSplit, maxDepth,
                   maxLeafNodes, sample_weight);
  }

  InnerDiscretizerBase<double>& inner() { return discretizer_; }

  py::array_t<float> binPredictions() { return floatsToArray(discretizer_.binPredictions); }

 private:
  CategoricalRegressionDiscretizer discretizer_;
};
