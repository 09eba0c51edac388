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
  arma::Col<arma::uword> order;   // a permutation of 0..N-1
  arma::uword numFinite = 0;      // the first numFinite entries are the finite samples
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
    // Radix sort of packed (key << 32 | sample) words. The words are distinct and their
    // ascending order is the result (equal values in ascending sample), so any correct sort of
    // them gives the same order. A counting pass and a writing pass put the words into the
    // order by their top 11 key bits; each bucket then sorts on the low key bits that differ
    // within it (one LSD pass for up to 11 of them, else two), against a spare buffer of the
    // largest bucket's size, while it stays in cache, and is unpacked into its own place.
    // No buffer is zero-filled: every entry read is written first.
    using Item = arma::uword;
    static_assert(sizeof(Item) == sizeof(std::uint64_t), "sample order words are 64-bit");
    constexpr int kTopShift = 53;
    constexpr std::size_t kTopBuckets = 2048;
    // Counted first, then written straight to their buckets of the order.
    std::array<std::uint32_t, kTopBuckets + 1> start{};
    for (arma::uword s = 0; s < count; ++s) {
      const float value = values[s * stride];
      if (std::isfinite(static_cast<double>(value))) {
        ++start[(detail::floatSortKey(value) >> (kTopShift - 32)) + 1];
      } else {
        nonFinite.push_back(s);
      }
    }
    n = count - nonFinite.size();
    std::size_t largest = 0;
    for (std::size_t b = 0; b < kTopBuckets; ++b) {
      largest = std::max<std::size_t>(largest, start[b + 1]);
      start[b + 1] += start[b];
    }
    Item* const order = result.order.memptr();
    {
      std::array<std::uint32_t, kTopBuckets> next;
      std::copy(start.begin(), start.end() - 1, next.begin());
      for (arma::uword s = 0; s < count; ++s) {
        const float value = values[s * stride];
        if (std::isfinite(static_cast<double>(value))) {
          const Item item = (Item{detail::floatSortKey(value)} << 32) | s;
          order[next[item >> kTopShift]++] = item;
        }
      }
    }
    result.sortedValues.set_size(n);
    float* const sorted = result.sortedValues.memptr();
    // Room for the largest bucket's words beside it.
    std::unique_ptr<Item[]> spare(largest > 256 ? new Item[largest] : nullptr);
    std::array<std::uint32_t, 2048> histogram;
    for (std::size_t b = 0; b < kTopBuckets; ++b) {
      const std::size_t begin = start[b];
      const std::size_t size = start[b + 1] - begin;
      if (size == 0) continue;
      Item* items = order + begin;
      Item* spareItems = spare.get();
      if (size <= 256) {
        std::sort(items, items + size);
      } else {
        // The key bits below the top digit that differ within the bucket: the digits are
        // laid over them alone, in one pass when they span 11 bits or fewer, else two.
        Item anyBits = 0;
        Item allBits = ~Item{0};
        for (std::size_t k = 0; k < size; ++k) {
          anyBits |= items[k];
          allBits &= items[k];
        }
        const Item differ =
            (anyBits & ~allBits) & (((Item{1} << kTopShift) - 1) & ~Item{0xffffffffu});
        if (differ != 0) {
          const int lowest = __builtin_ctzll(differ);
          const int width = 64 - __builtin_clzll(differ) - lowest;
          const int first = width <= 11 ? width : (width + 1) / 2;
          for (int shift = lowest; shift < lowest + width; shift += first) {
            const int bits = std::min(first, lowest + width - shift);
            const Item mask = (Item{1} << bits) - 1;
            const std::size_t buckets = std::size_t{1} << bits;
            std::fill(histogram.begin(), histogram.begin() + buckets, 0);
            for (std::size_t k = 0; k < size; ++k) ++histogram[(items[k] >> shift) & mask];
            std::uint32_t sum = 0;
            for (std::size_t d = 0; d < buckets; ++d) {
              const std::uint32_t bucket = histogram[d];
              histogram[d] = sum;
              sum += bucket;
            }
            for (std::size_t k = 0; k < size; ++k) {
              const Item item = items[k];
              spareItems[histogram[(item >> shift) & mask]++] = item;
            }
            std::swap(items, spareItems);
          }
        }
      }
      Item* const out = order + begin;
      float* const outValues = sorted + begin;
      for (std::size_t k = 0; k < size; ++k) {
        const Item item = items[k];
        out[k] = item & 0xffffffffu;
        outValues[k] = detail::floatFromSortKey(static_cast<std::uint32_t>(item >> 32));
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
    std::stable_sort(finite.begin(), finite.end(), [values, stride](arma::uword a, arma::uword b) {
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
