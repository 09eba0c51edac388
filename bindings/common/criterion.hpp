#pragma once

#include <stdexcept>
#include <string>

#include "core/common/split_criterion.hpp"

// Criterion strings are matched after trimming surrounding whitespace and lower-casing ASCII
// letters; inner whitespace is kept, so "log loss" stays unrecognised.
inline std::string normaliseCriterion(const std::string& criterion) {
  const char* whitespace = " \t\n\v\f\r";
  const std::size_t first = criterion.find_first_not_of(whitespace);
  if (first == std::string::npos) return "";
  const std::size_t last = criterion.find_last_not_of(whitespace);
  std::string result = criterion.substr(first, last - first + 1);
  for (char& ch : result) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return result;
}

enum class CriterionTask { Classification, Regression };

// How a class's error message lists the names it accepts. The regression discretizers accept
// "mse" and "mae" without naming them.
constexpr const char* kClassificationCriterionNames = "'gini', 'entropy', or 'log_loss'";
constexpr const char* kRegressionCriterionNames = "'squared_error' or 'absolute_error'";

// The criterion a name selects for the task, after normalisation: "gini"; "entropy" or
// "log_loss"; "squared_error" or "mse"; "absolute_error" or "mae". Any other name fails with
// std::invalid_argument "criterion must be <listed> (got '<normalised name>')".
inline SplitCriterion parseCriterion(const std::string& criterion, CriterionTask task,
                                     const char* listed) {
  const std::string name = normaliseCriterion(criterion);
  if (task == CriterionTask::Classification) {
    if (name == "gini") return SplitCriterion::Gini;
    if (name == "entropy" || name == "log_loss") return SplitCriterion::Entropy;
  } else {
    if (name == "squared_error" || name == "mse") return SplitCriterion::SquaredError;
    if (name == "absolute_error" || name == "mae") return SplitCriterion::AbsoluteError;
  }
  throw std::invalid_argument(std::string("criterion must be ") + listed + " (got '" + name + "')");
}

// The canonical name of a criterion (the first of its names above).
inline const char* criterionName(SplitCriterion criterion) {
  switch (criterion) {
    case SplitCriterion::Gini:
      return "gini";
    case SplitCriterion::Entropy:
      return "entropy";
    case SplitCriterion::SquaredError:
      return "squared_error";
    case SplitCriterion::AbsoluteError:
      return "absolute_error";
  }
  return "unknown";
}
