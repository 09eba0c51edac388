#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/common/armadillo.hpp"

// Class labels index the class-weight vectors, so a label >= numClasses would write outside
// them. Rejected before training changes anything.
inline void requireLabelsBelow(const arma::Row<arma::uword>& y, std::uint64_t numClasses) {
  // A pass without an exit first: every label is at most the OR of all labels (and at most
  // their maximum, taken when the OR is too large); the first offender only if that fails.
  const arma::uword* const label = y.memptr();
  arma::uword bound = 0;
  for (arma::uword s = 0; s < y.n_elem; ++s) bound |= label[s];
  if (bound >= numClasses) {
    bound = 0;
    for (arma::uword s = 0; s < y.n_elem; ++s) bound = std::max(bound, label[s]);
  }
  if (y.n_elem == 0 || bound < numClasses) return;
  for (arma::uword s = 0; s < y.n_elem; ++s) {
    if (y[s] >= numClasses) {
      throw std::invalid_argument("class label " + std::to_string(y[s]) + " of sample " +
                                  std::to_string(s) + " must be < numClasses (" +
                                  std::to_string(numClasses) + ")");
    }
  }
}
