#pragma once

#include <cstdint>
#include <vector>

#include "core/common/armadillo.hpp"

// A node of a categorical tree: an explicit list of samples and the categories still open to
// it, plus the best one-versus-rest split found for it (gain, bestCategory and the two sides).
struct CategoricalSplitCandidate {
  std::uint64_t depth = 0;
  // Index of the node's record in the discretizer's node table; assigned by the builder.
  std::uint64_t nodeId = 0;
  std::vector<arma::uword> samples;     // in the order inherited from the parent
  std::vector<arma::uword> categories;  // in the order of the trained category rows
  std::uint64_t count = 0;
  double weight = 0.0;
  double impurity = 0.0;
  double gain = 0.0;
  arma::uword bestCategory = 0;
  std::vector<arma::uword> inSamples;   // samples having bestCategory, node order
  std::vector<arma::uword> outSamples;  // the others, node order
  // Set on the samples peeled off by a split: they share a category and are never split again.
  bool terminal = false;
};
