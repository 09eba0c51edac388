#pragma once

// The two-class count kernels' running count of class-1 labels, four positions at a time.

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#include <cstdint>

// Lane k becomes carry + labels[0] + ... + labels[k] (labels are the four bytes of labels4, each
// 0 or 1); carry becomes lane 3 in every lane, for the next four positions.
__attribute__((target("avx2"), always_inline)) inline __m128i runningOnes4(std::int32_t labels4,
                                                                           __m128i& carry) {
  __m128i x = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(labels4));
  x = _mm_add_epi32(x, _mm_slli_si128(x, 4));
  x = _mm_add_epi32(x, _mm_slli_si128(x, 8));
  x = _mm_add_epi32(x, carry);
  carry = _mm_shuffle_epi32(x, 0xFF);
  return x;
}
#endif
