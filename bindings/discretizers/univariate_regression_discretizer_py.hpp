/*
 * Owns a regression discretizer, using squared or absolute error as decided once by the
 * constructor, and dispatches to it with std::visit. Training takes the object's mutex inside
 * trainOnCopies, so a caller must not hold it then. The accessors do not lock and rely on the
 * caller holding mutex().
 */
#pragma once

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "bindings/discretizers/conversion.hpp"
#include "bindings/common/criterion.hpp"
#include "bindings/discretizers/train_inputs.hpp"
#include "core/absolute_error/absolute_error_discretizer.hpp"
#include "core/univariate/squared_error_splitter.hpp"
#include "core/univariate/univariate_regression_discretizer.hpp"

// Python-facing owner of one univariate regression discretizer, chosen by criterion.
class UnivariateRegressionDiscretizerPy {
 public:
  explicit UnivariateRegressionDiscretizerPy(const std::string& criterion) {
    if (parseCriterion(criterion, CriterionTask::Regression, kRegressionCriterionNames) ==
        SplitCriterion::SquaredError) {
      discretizer_.emplace<0>();
    } else {
      // Every criterion other than SquaredError ends up here, so a further one would need its own
      // branch and variant alternative.
      discretizer_.emplace<1>();
    }
  }

  void Train(const FloatArray& X, const IndexArray& features, const FloatArray& y,
             std::uint64_t minLeafSize, double minGainSplit, std::uint64_t maxDepth,
             std::uint64_t maxLeafNodes, const py::object& sample_weight) {
    std::visit(
        [&](auto& d) {
          trainRegressor(d, X, features, y, minLeafSize, minGainSplit, maxDepth, maxLeafNodes,
                         sample_weight, mutex_);
        },
        discretizer_);
  }

  // The reference stays valid for the object's lifetime, because only the constructor replaces the
  // variant's content.
  InnerDiscretizerBase<double>& inner() {
    return std::visit([](auto& d) -> InnerDiscretizerBase<double>& { return d; }, discretizer_);
  }

  std::vector<float> binPredictions() const {
    return std::visit([](const auto& d) { return d.binPredictions; }, discretizer_);
  }

  // The object's own lock, held by every method while it uses the discretizer (bind_class.hpp).
  std::mutex& mutex() { return mutex_; }

 private:
  std::variant<UnivariateRegressionDiscretizer<SquaredErrorSplitter>,
               UnivariateRegressionDiscretizer<AbsoluteErrorSplitter>>
      discretizer_;
  // Makes the class neither copyable nor movable, so the lock and the discretizer it guards stay
  // together.
  std::mutex mutex_;
};
