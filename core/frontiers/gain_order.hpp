#pragma once

#include <cmath>

namespace frontiers {

// Strict weak "less" on gains under a total order: -0 equals +0, NaN with the sign bit clear
// ranks above +infinity, NaN with the sign bit set below -infinity, and NaNs of one sign are
// equal. A plain `<` would make the heap order undefined as soon as one gain is NaN.
inline bool gainLess(double a, double b) {
  const bool aNan = std::isnan(a);
  const bool bNan = std::isnan(b);
  if (!aNan && !bNan) return a < b;
  const int aRank = aNan ? (std::signbit(a) ? 0 : 2) : 1;
  const int bRank = bNan ? (std::signbit(b) ? 0 : 2) : 1;
  return aRank < bRank;
}

}  // namespace frontiers
