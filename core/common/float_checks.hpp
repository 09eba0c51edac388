#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Whole-array tests on the bit patterns of floats: integer operations without an early exit,
// which the compiler turns into vector code (float compares are not, for NaN's sake).

// Every value is exactly 1 (1.0f has a single bit pattern; NaN and -1 differ from it).
inline bool allOnes(const float* values, std::size_t count) {
  std::uint32_t differ = 0;
  for (std::size_t k = 0; k < count; ++k) {
    std::uint32_t bits;
    std::memcpy(&bits, values + k, sizeof bits);
    differ |= bits ^ 0x3f800000u;
  }
  return differ == 0;
}

// Every value is finite: none has the all-ones exponent of infinities and NaN.
inline bool allFinite(const float* values, std::size_t count) {
  std::uint32_t nonFinite = 0;
  for (std::size_t k = 0; k < count; ++k) {
    std::uint32_t bits;
    std::memcpy(&bits, values + k, sizeof bits);
    nonFinite |= (bits & 0x7f800000u) == 0x7f800000u;
  }
  return nonFinite == 0;
}
