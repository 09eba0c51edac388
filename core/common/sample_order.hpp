#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "core/common/armadillo.hpp"

// Orders samples by one feature: the samples with a finite value in ascending value order,
// followed by the non-finite ones (NaN, +-infinity) in ascending sample index. Equal values
// keep ascending sample index (the sort is stable, although callers may not rely on that).
struct SampleOrder {
  arma::Col<arma::uword> order;  // a permutation of 0..N-1
  arma::uword numFinite = 0;     // the first numFinite entries are the finite samples
  arma::Row<float> sortedValues;  // the finite values, in order (numFinite entries)
};

namespace detail {

// Maps a float to an unsigned key whose unsigned order is the float order (-0 before +0).
inline std::uint32_t floatSortKey(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

inline float floatFromSortKey(std::uint32_t key) {
  const std::uint32_t bits = (key & 0x80000000u) ? (key & 0x7fffffffu) : ~key;
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace detail

// values[s * stride] is the value of sample s.
inline SampleOrder orderSamplesByValue(const float* values, arma::uword count,
                                       arma::uword stride = 1) {
  SampleOrder result;
  result.order.set_size(count);
  std::vector<arma::uword> nonFinite;
  arma::uword n = 0;

  if (count >= 1024 && count <= std::numeric_limits<std::uint32_t>::max()) {
    // Stable LSD radix sort of packed (key << 32 | sample) words, three digits of 11, 11 and
    // 10 bits, with all three histograms taken in the packing pass. Linear time and cache
    // friendly: comparison sorting dominated training time on millions of rows. The last pass
    // that runs writes the outputs themselves; the buffers are not zero-filled (every entry
    // read is written first).
    constexpr int kShifts[3] = {32, 43, 54};
    constexpr std::uint64_t kMasks[3] = {0x7ff, 0x7ff, 0x3ff};
    std::unique_ptr<std::uint64_t[]> items(new std::uint64_t[count]);
    std::array<std::array<std::size_t, 2048>, 3> offsets{};
    for (arma::uword s = 0; s < count; ++s) {
      const float value = values[s * stride];
      if (std::isfinite(static_cast<double>(value))) {
        const std::uint64_t item = (std::uint64_t{detail::floatSortKey(value)} << 32) | s;
        items[n++] = item;
        for (int pass = 0; pass < 3; ++pass) ++offsets[pass][(item >> kShifts[pass]) & kMasks[pass]];
      } else {
        nonFinite.push_back(s);
      }
    }
    // A digit shared by every item leaves the order unchanged: its pass is skipped.
    std::array<int, 3> passes{};
    int numPasses = 0;
    for (int pass = 0; pass < 3; ++pass) {
      std::array<std::size_t, 2048>& offset = offsets[pass];
      if (std::find(offset.begin(), offset.end(), n) != offset.end()) continue;
      std::size_t sum = 0;
      for (std::size_t& c : offset) {
        const std::size_t bucket = c;
        c = sum;
        sum += bucket;
      }
      passes[numPasses++] = pass;
    }
    result.sortedValues.set_size(n);
    arma::uword* const order = result.order.memptr();
    float* const sorted = result.sortedValues.memptr();
    const auto place = [order, sorted](std::size_t k, std::uint64_t item) {
      order[k] = item & 0xffffffffu;
      sorted[k] = detail::floatFromSortKey(static_cast<std::uint32_t>(item >> 32));
    };
    if (numPasses == 0) {
      for (arma::uword k = 0; k < n; ++k) place(k, items[k]);
    } else {
      std::unique_ptr<std::uint64_t[]> buffer(numPasses > 1 ? new std::uint64_t[n] : nullptr);
      for (int p = 0; p < numPasses; ++p) {
        const int pass = passes[p];
        std::array<std::size_t, 2048>& offset = offsets[pass];
        const std::uint64_t* const from = items.get();
        if (p + 1 < numPasses) {
          std::uint64_t* const to = buffer.get();
          for (arma::uword k = 0; k < n; ++k) {
            const std::uint64_t item = from[k];
            to[offset[(item >> kShifts[pass]) & kMasks[pass]]++] = item;
          }
          items.swap(buffer);
        } else {
          for (arma::uword k = 0; k < n; ++k) {
            const std::uint64_t item = from[k];
            place(offset[(item >> kShifts[pass]) & kMasks[pass]]++, item);
          }
        }
      }
    }
  } else {
    std::vector<arma::uword> finite;
    for (arma::uword s = 0; s < count; ++s) {
      if (std::isfinite(static_cast<double>(values[s * stride]))) {
        finite.push_back(s);
      } else {
        nonFinite.push_back(s);
      }
    }
    std::stable_sort(finite.begin(), finite.end(),
                     [values, stride](arma::uword a, arma::uword b) {
                       return values[a * stride] < values[b * stride];
                     });
    n = finite.size();
    std::copy(finite.begin(), finite.end(), result.order.begin());
    result.sortedValues.set_size(n);
    for (arma::uword k = 0; k < n; ++k) result.sortedValues[k] = values[finite[k] * stride];
  }
  result.numFinite = n;
  std::copy(nonFinite.begin(), nonFinite.end(), result.order.begin() + n);
  return result;
}
