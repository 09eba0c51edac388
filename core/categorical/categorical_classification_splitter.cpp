#include "core/categorical/categorical_classification_splitter.hpp"

#include <cmath>
#include <stdexcept>

CategoricalClassificationSplitter::Stats CategoricalClassificationSplitter::classWeights(
    const SampleList& samples) const {
  Stats v(numClasses, 0.0);
  for (arma::uword s : samples) v[labels(s)] += static_cast<double>(weights(s));
  return v;
}

unsigned long long CategoricalClassificationSplitter::leafValue(const SampleList& samples) {
  const Stats v = classWeights(samples);
  unsigned long long bestClass = 0;
  for (std::size_t k = 1; k < v.size(); ++k) {
    if (v[k] > v[bestClass]) bestClass = k;
  }
  return bestClass;
}

double CategoricalClassificationSplitter::impurity(const SampleList& samples) {
  const double total = weightOf(samples);
  if (total <= 0) return 0.0;
  const Stats v = classWeights(samples);
  switch (criterion) {
    case SplitCriterion::Entropy: {
      double sum = 0.0;
      for (double vk : v) {
        if (vk > 0) sum += -(vk / total) * std::log2(vk / total);
      }
      return sum;
    }
    case SplitCriterion::Gini: {
      double sumSquares = 0.0;
      for (double vk : v) sumSquares += (vk / total) * (vk / total);
      return 1.0 - sumSquares;
    }
    default:
      throw std::invalid_argument("CategoricalClassificationSplitter requires Gini or Entropy");
  }
}
