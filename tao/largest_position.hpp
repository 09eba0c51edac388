#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tao {

// Position of the largest value, the first on ties; 0 for an empty vector. A leaf's predicted
// class and a routing bin's partition are both read this way.
inline std::uint64_t largestPosition(const std::vector<double>& values) {
  std::uint64_t best = 0;
  for (std::size_t c = 1; c < values.size(); ++c) {
    if (values[c] > values[best]) best = c;
  }
  return best;
}

}  // namespace tao
