/*
 * Owns a classification discretizer whose splitter type is fixed at construction, and forwards
 * calls to it through std::visit. Train locks the object's mutex itself, after the inputs are
 * converted. inner and binPredictions take no lock, so their caller holds mutex() around them, but
 * never around Train, as std::mutex is not recursive.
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
#include "core/univariate/entropy_splitter.hpp"
#include "core/univariate/gini_splitter.hpp"
#include "core/univariate/univariate_classification_discretizer.hpp"

// Python-facing owner of one univariate classification discretizer, chosen by criterion.
class UnivariateClassificationDiscretizerPy {
 public:
  explicit UnivariateClassificationDiscretizerPy(const std::string& criterion) {
    if (parseCriterion(criterion, CriterionTask::Classification, kClassificationCriterionNames) ==
        SplitCriterion::Gini) {
      // The index follows the order of the alternatives in discretizer_; reordering them would
      // silently swap the criteria.
      discretizer_.emplace<0>();
    } else {
      discretizer_.emplace<1>();
    }
  }

  void Train(const FloatArray& X, const IndexArray& features, const IndexArray& y,
             std::uint64_t numClasses, std::uint64_t minLeafSize, double minGainSplit,
             std::uint64_t maxDepth, std::uint64_t maxLeafNodes, const py::object& sample_weight) {
    std::visit(
        [&](auto& d) {
          trainClassifier(d, X, features, y, numClasses, minLeafSize, minGainSplit, maxDepth,
                          maxLeafNodes, sample_weight, mutex_);
        },
        discretizer_);
  }

  InnerDiscretizerBase<double>& inner() {
    // The explicit return type is needed: plain deduction would return a copy, of a different type
    // for each alternative.
    return std::visit([](auto& d) -> InnerDiscretizerBase<double>& { return d; }, discretizer_);
  }

  // Returns a copy, which stays valid after the lock is released and through later training.
  std::vector<arma::uword> binPredictions() const {
    return std::visit([](const auto& d) { return d.binPredictions; }, discretizer_);
  }

  // The object's own lock, held by every method while it uses the discretizer (bind_class.hpp).
  std::mutex& mutex() { return mutex_; }

 private:
  std::variant<UnivariateClassificationDiscretizer<GiniSplitter>,
               UnivariateClassificationDiscretizer<EntropySplitter>>
      discretizer_;
  std::mutex mutex_;
};
