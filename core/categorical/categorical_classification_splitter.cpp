#include "core/categorical/categorical_classification_splitter.hpp"

#include <stdexcept>

#include "core/criteria/class_weights.hpp"

CategoricalClassificationSplitter::Stats CategoricalClassificationSplitter::classWeights(
    const SampleList& samples) const {
  Stats v(numClasses, 0.0);
  for (arma::uword s : samples) v[labels(s)] += static_cast<double>(weights(s));
  return v;
}

unsigned long long CategoricalClassificationSplitter::leafValue(const SampleList& samples) {
  return majorityClass(classWeights(samples));
}

double CategoricalClassificationSplitter::impurity(const SampleList& samples) {
  // The total is the sample weights summed in list order, not the class weights in class
  // order, and a list of weight 0 is pure whatever the criterion code.
  const double total = weightOf(samples);
  if (total <= 0) return 0.0;
  const Stats v = classWeights(samples);
  switch (criterion) {
    case SplitCriterion::Entropy:
      return EntropyCriterion::impurityOfNegatedTerms(v, total);
    case SplitCriterion::Gini:
      return GiniCriterion::impurity(v, total);
    default:
      throw std::invalid_argument("CategoricalClassificationSplitter requires Gini or Entropy");
  }
}
