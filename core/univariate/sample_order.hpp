#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "core/univariate/armadillo.hpp"

// Orders samples by one feature: the samples with a finite value in ascending value order,
// followed by the non-finite ones (NaN, +-infinity) in ascending sample index. Equal values
// keep ascending sample index (the sort is stable, although callers may not rely on that).
struct SampleOrder {
  arma::Col<arma::uword> order;  // a permutation of 0..N-1
  arma::uword numFinite = 0;     // the first numFinite entries are the finite samples
};

namespace detail {

// Maps a float to an unsigned key whose unsigned order is the float order (-0 before +0).
inline std::uint32_t floatSortKey(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

// Stable LSD radix sort of `items` by their upper 32 bits (the key); the lower 32 bits ride
// along. Three passes of 11, 11 and 10 bits.
inline void radixSortByKey(std::vector<std::uint64_t>& items) {
  std::vector<std::uint64_t> buffer(items.size());
  const int shifts[3] = {32, 43, 54};
  const int widths[3] = {11, 11, 10};
  for (int pass = 0; pass < 3; ++pass) {
    const std::uint64_t mask = (std::uint64_t{1} << widths[pass]) - 1;
    std::array<std::size_t, 2048> offsets{};
    for (std::uint64_t item : items) ++offsets[(item >> shifts[pass]) & mask];
    std::size_t sum = 0;
    for (std::size_t& count : offsets) {
      const std::size_t c = count;
      count = sum;
      sum += c;
    }
    for (std::uint64_t item : items) buffer[offsets[(item >> shifts[pass]) & mask]++] = item;
    items.swap(buffer);
  }
}

}  // namespace detail

inline SampleOrder orderSamplesByValue(const float* values, arma::uword count) {
  SampleOrder result;
  std::vector<arma::uword> finite;
  std::vector<arma::uword> nonFinite;
  finite.reserve(count);
  for (arma::uword s = 0; s < count; ++s) {
    if (std::isfinite(static_cast<double>(values[s]))) {
      finite.push_back(s);
    } else {
      nonFinite.push_back(s);
    }
  }
  const std::size_t n = finite.size();
  if (n >= 1024 && n <= std::numeric_limits<std::uint32_t>::max()) {
    // Radix sort on packed (key, index) pairs: linear time and cache friendly, which matters
    // on millions of rows; comparison sorting dominated training time otherwise.
    std::vector<std::uint64_t> packed(n);
    for (std::size_t k = 0; k < n; ++k) {
      const arma::uword s = finite[k];
      packed[k] = (std::uint64_t{detail::floatSortKey(values[s])} << 32) | std::uint64_t{k};
    }
    detail::radixSortByKey(packed);
    std::vector<arma::uword> sorted(n);
    for (std::size_t k = 0; k < n; ++k) sorted[k] = finite[packed[k] & 0xffffffffu];
    finite.swap(sorted);
  } else {
    std::stable_sort(finite.begin(), finite.end(),
                     [values](arma::uword a, arma::uword b) { return values[a] < values[b]; });
  }
  result.numFinite = n;
  result.order.set_size(count);
  std::copy(finite.begin(), finite.end(), result.order.begin());
  std::copy(nonFinite.begin(), nonFinite.end(), result.order.begin() + n);
  return result;
}
