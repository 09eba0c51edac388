#pragma once

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "bindings/discretizers/conversion.hpp"
#include "bindings/common/criterion.hpp"
#include "bindings/discretizers/train_inputs.hpp"
#include "core/categorical/categorical_classification_discretizer.hpp"

// Python-facing owner of one categorical classification discretizer. The criterion is a value
// inside the core object, so there is no variant and no valueless state.
class CategoricalClassificationDiscretizerPy {
 public:
  explicit CategoricalClassificationDiscretizerPy(const std::string& criterion)
      : discretizer_(parseCriterion(criterion, CriterionTask::Classification,
                                    kClassificationCriterionNames)) {}

  void Train(const FloatArray& X, const IndexArray& features, const IndexArray& y,
             std::uint64_t numClasses, std::uint64_t minLeafSize, double minGainSplit,
             std::uint64_t maxDepth, std::uint64_t maxLeafNodes, const py::object& sample_weight) {
    trainClassifier(discretizer_, X, features, y, numClasses, minLeafSize, minGainSplit, maxDepth,
                    maxLeafNodes, sample_weight, mutex_);
  }

  InnerDiscretizerBase<double>& inner() { return discretizer_; }

  std::vector<arma::uword> binPredictions() const { return discretizer_.binPredictions; }

  // The object's own lock, held by every method while it uses the discretizer (bind_class.hpp).
  std::mutex& mutex() { return mutex_; }

 private:
  CategoricalClassificationDiscretizer discretizer_;
  std::mutex mutex_;
};
