#pragma once

#include "core/common/armadillo.hpp"

// An indicator is set when it is at least 0.5 in single precision; a NaN compares false and
// so counts as "not in the category". Any real value may stand in an indicator row.
inline bool indicatorSet(float value) { return value >= 0.5f; }

// Whether sample `sample` has category `category` (a row of X). Bound-checked: a row or
// sample outside X fails with the matrix library's own error.
inline bool hasCategory(const arma::Mat<float>& X, arma::uword category, arma::uword sample) {
  return indicatorSet(X(category, sample));
}
