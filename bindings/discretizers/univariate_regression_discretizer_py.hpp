#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>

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
      discretizer_.emplace<1>();
    }
  }

  void Train(const FloatArray& X, const IndexArray& features, const FloatArray& y,
             std::uint64_t minLeafSize, double minGainSplit, std::uint64_t maxDepth,
             std::uint64_t maxLeafNodes, const py::object& sample_weight) {
    std::visit(
        [&](auto& d) {
          trainRegressor(d, X, features, y, minLeafSize, minGainSplit, maxDepth, maxLeafNodes,
                         sample_weight);
        },
        discretizer_);
  }

  InnerDiscretizerBase<double>& inner() {
    return std::visit([](auto& d) -> InnerDiscretizerBase<double>& { return d; }, discretizer_);
  }

  py::array_t<float> binPredictions() {
    return std::visit([](auto& d) { return floatsToArray(d.binPredictions); }, discretizer_);
  }

 private:
  std::variant<UnivariateRegressionDiscretizer<SquaredErrorSplitter>,
               UnivariateRegressionDiscretizer<AbsoluteErrorSplitter>>
      discretizer_;
};
