/*
 * Keeps one categorical regression discretizer together with its lock for use from Python. The
 * constructor turns the criterion name into a value, and Train hands the arrays on along with the
 * mutex. The accessors take no lock themselves, so a caller holds mutex() while using them.
 */
#pragma once

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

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
                   maxLeafNodes, sample_weight, mutex_);
  }

  InnerDiscretizerBase<double>& inner() { return discretizer_; }

  // Returned by value, so the caller can let go of the lock and convert the copy afterwards.
  std::vector<float> binPredictions() const { return discretizer_.binPredictions; }

  // The object's own lock, held by every method while it uses the discretizer (bind_class.hpp).
  std::mutex& mutex() { return mutex_; }

 private:
  CategoricalRegressionDiscretizer discretizer_;
  std::mutex mutex_;
};
