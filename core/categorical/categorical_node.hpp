#pragma once

#include <cstdint>

#include "core/common/armadillo.hpp"

// One record of a categorical tree. An inner node sends the samples having `category` to the
// bin `inLeaf` and the others on to the node `outChild`; a leaf is the bin `leafIndex`.
struct CategoricalNode {
  bool isLeaf = true;
  std::uint64_t leafIndex = 0;
  arma::uword category = 0;
  std::uint64_t outChild = 0;
  std::uint64_t inLeaf = 0;
};
