#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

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
                    maxLeafNodes, sample_weight);
  }

  InnerDiscretizerBase<double>& inner() { return discretizer_; }

  py::array_t<std::uint64_t> binPredictions() {
    return indicesToArray(discretizer_.binPredictions);
  }

 private:
  CategoricalClassificationDiscretizer discretizer_;
};
