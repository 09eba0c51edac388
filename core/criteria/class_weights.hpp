#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

// The classification criteria over a class-weight vector (entry k: the summed weight of the
// samples labelled k), one policy for the numeric splitters, the categorical splitters and the
// tree module. Every impurity is 0 when the total weight W is not above 0.
//
// W is an argument because the engines total it differently: the numeric splitters add the
// class weights in class order (classWeightTotal), the categorical ones the sample weights in
// sample order, and the two sums can differ in the last bit.

// Sum of the class weights in class order.
template <typename Container>
double classWeightTotal(const Container& classWeights) {
  double total = 0.0;
  for (double s : classWeights) total += s;
  return total;
}

struct GiniCriterion {
  // 1 - sum of (s/W)^2 over every entry s, in class order.
  template <typename Container>
  static double impurity(const Container& classWeights, double total) {
    if (total <= 0) return 0.0;
    double sumSquares = 0.0;
    for (double s : classWeights) sumSquares += (s / total) * (s / total);
    return 1.0 - sumSquares;
  }
};

struct EntropyCriterion {
  // -sum of (s/W) log2(s/W) over the positive entries s, in class order, negated once at the
  // end (numeric splitters and the tree module).
  template <typename Container>
  static double impurity(const Container& classWeights, double total) {
    if (total <= 0) return 0.0;
    double sum = 0.0;
    for (double s : classWeights) {
      if (s > 0) sum += (s / total) * std::log2(s / total);
    }
    return -sum;
  }

  // The same sum with each term negated before it is added (categorical splitters): kept apart
  // because a zero entropy comes out +0 here and -0 above.
  template <typename Container>
  static double impurityOfNegatedTerms(const Container& classWeights, double total) {
    if (total <= 0) return 0.0;
    double sum = 0.0;
    for (double s : classWeights) {
      if (s > 0) sum += -(s / total) * std::log2(s / total);
    }
    return sum;
  }
};

// The class of the largest weight: the lowest class wins ties, and an empty or all-zero vector
// gives class 0 (only a strictly larger entry replaces the current best).
template <typename Container>
std::uint64_t majorityClass(const Container& classWeights) {
  std::uint64_t best = 0;
  for (std::size_t k = 1; k < classWeights.size(); ++k) {
    if (classWeights[k] > classWeights[best]) best = k;
  }
  return best;
}
