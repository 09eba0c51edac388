#pragma once

#include <limits>
#include <vector>

#include "core/common/armadillo.hpp"

// The category row of a leaf whose samples share none of its node's categories.
constexpr arma::uword kNoCategory = std::numeric_limits<arma::uword>::max();

// One bin of a categorical tree: its training samples (ascending) and the category they share,
// or kNoCategory.
struct CategoricalLeaf {
  std::vector<arma::uword> samples;
  arma::uword category = kNoCategory;
};
