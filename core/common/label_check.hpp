#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/common/armadillo.hpp"

// Class labels index the class-weight vectors, so a label >= numClasses would write outside
// them. Rejected before training changes anything.
inline void requireLabelsBelow(const arma::Row<arma::uword>& y, std::uint64_t numClasses) {
  // The largest label first, in a pass without an exit; the first offender only if it fails.
  const arma::uword* const label = y.memptr();
  arma::uword largest = 0;
  for (arma::uword s = 0; s < y.n_elem; ++s) largest = std::max(largest, label[s]);
  if (y.n_elem == 0 || largest < numClasses) return;
  for (arma::uword s = 0; s < y.n_elem; ++s) {
    if (y[s] >= numClasses) {
      throw std::invalid_argument("class label " + std::to_string(y[s]) + " of sample " +
                                  std::to_string(s) + " must be < numClasses (" +
                                  std::to_string(numClasses) + ")");
    }
  }
}
