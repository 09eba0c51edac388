#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "bindings/common/criterion.hpp"
#include "bindings/discretizers/conversion.hpp"
#include "bindings/discretizers/train_inputs.hpp"
#include "core/absolute_error/absolute_error_discretizer.hpp"
#include "core/categorical/categorical_classification_discretizer.hpp"
#include "core/categorical/categorical_regression_discretizer.hpp"
#include "core/univariate/entropy_splitter.hpp"
#include "core/univariate/gini_splitter.hpp"
#include "core/univariate/squared_error_splitter.hpp"
#include "core/univariate/univariate_classification_discretizer.hpp"
#include "core/univariate/univariate_regression_discretizer.hpp"

// What the classification classes share: integer labels, a numClasses argument, class
// predictions, and the names their criterion error lists.
struct ClassificationTask {
  static constexpr CriterionTask task = CriterionTask::Classification;
  static constexpr const char* criterionNames = kClassificationCriterionNames;
  // The criterion that selects the first alternative of a univariate class's variant.
  static constexpr SplitCriterion firstCriterion = SplitCriterion::Gini;
  using Labels = IndexArray;
  using Prediction = arma::uword;
};

struct RegressionTask {
  static constexpr CriterionTask task = CriterionTask::Regression;
  static constexpr const char* criterionNames = kRegressionCriterionNames;
  static constexpr SplitCriterion firstCriterion = SplitCriterion::SquaredError;
  using Labels = FloatArray;
  using Prediction = float;
};

// Python-facing owner of one discretizer of the task, one of `Discretizers`. A univariate
// class holds one alternative per splitter, chosen by criterion (the task's first criterion
// the first alternative); a categorical class has a single alternative that takes the
// criterion as a value, so the variant is never valueless.
template <typename Task, typename... Discretizers>
class DiscretizerPy {
 public:
  using TaskType = Task;
  using Variant = std::variant<Discretizers...>;

  explicit DiscretizerPy(const std::string& criterion)
      : discretizer_(make(parseCriterion(criterion, Task::task, Task::criterionNames))) {}

  // Calls use(d) on the held discretizer, as its concrete type.
  template <typename Use>
  decltype(auto) visit(Use&& use) {
    return std::visit(std::forward<Use>(use), discretizer_);
  }

  InnerDiscretizerBase<double>& inner() {
    return visit([](auto& d) -> InnerDiscretizerBase<double>& { return d; });
  }

  std::vector<typename Task::Prediction> binPredictions() {
    return visit([](const auto& d) { return d.binPredictions; });
  }

  // The object's own lock, held by every method while it uses the discretizer (bind_class.hpp).
  std::mutex& mutex() { return mutex_; }

 private:
  static Variant make(SplitCriterion criterion) {
    if constexpr (sizeof...(Discretizers) == 1) {
      return Variant(std::in_place_index<0>, criterion);
    } else {
      static_assert(sizeof...(Discretizers) == 2, "one alternative per criterion family");
      if (criterion == Task::firstCriterion) return Variant(std::in_place_index<0>);
      return Variant(std::in_place_index<1>);
    }
  }

  Variant discretizer_;
  std::mutex mutex_;
};

using UnivariateClassificationDiscretizerPy =
    DiscretizerPy<ClassificationTask, UnivariateClassificationDiscretizer<GiniSplitter>,
                  UnivariateClassificationDiscretizer<EntropySplitter>>;
using UnivariateRegressionDiscretizerPy =
    DiscretizerPy<RegressionTask, UnivariateRegressionDiscretizer<SquaredErrorSplitter>,
                  UnivariateRegressionDiscretizer<AbsoluteErrorSplitter>>;
using CategoricalClassificationDiscretizerPy =
    DiscretizerPy<ClassificationTask, CategoricalClassificationDiscretizer>;
using CategoricalRegressionDiscretizerPy =
    DiscretizerPy<RegressionTask, CategoricalRegressionDiscretizer>;
