#pragma once

#include <vector>

#include "core/common/armadillo.hpp"

// Indicator matrix (rows = categories, columns = samples): sample s has category[s], or no
// category when category[s] is negative.
inline arma::Mat<float> oneHot(arma::uword rows, const std::vector<int>& category) {
  arma::Mat<float> X(rows, category.size(), arma::fill::zeros);
  for (arma::uword s = 0; s < category.size(); ++s) {
    if (category[s] >= 0) X(static_cast<arma::uword>(category[s]), s) = 1.0f;
  }
  return X;
}

inline std::vector<arma::uword> iota(arma::uword begin, arma::uword end) {
  std::vector<arma::uword> out;
  for (arma::uword s = begin; s < end; ++s) out.push_back(s);
  return out;
}
