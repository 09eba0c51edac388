#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

// Binning a block of float32 values (rows x columns, any strides) by the thresholds of a
// univariate discretizer per column, by its own rule (thresholdBin): a finite value's bin is the
// number of thresholds strictly below it, a NaN or infinite value goes to the column's extra
// (Missing) bin.

// The largest float32 at or below `t` (t not NaN). For a float32 v, t < v exactly when
// thresholdFloor(t) < v: the block is compared in float32 without widening a value.
inline float thresholdFloor(double t) {
  constexpr float kMax = std::numeric_limits<float>::max();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  if (t == std::numeric_limits<double>::infinity()) return kInf;
  // Out of float32's range the cast itself is undefined: the floors are known.
  if (t >= static_cast<double>(kMax)) return kMax;
  if (t < -static_cast<double>(kMax)) return -kInf;
  float f = static_cast<float>(t);
  if (static_cast<double>(f) > t) f = std::nextafter(f, -kInf);
  return f;
}

// One column of a block: its thresholds' floors, its Missing bin, and a number added to each of
// its bins (the column's first entry in tables laid end to end).
struct BlockColumn {
  // Ascending; floors of +inf are left out (no value lies above them).
  std::vector<float> floors;
  std::uint64_t missingBin = 0;
  std::uint64_t offset = 0;
  // Bins that can come out of the column, offset included: one past the largest.
  std::uint64_t binLimit() const {
    return std::max<std::uint64_t>(floors.size(), missingBin) + offset + 1;
  }
};

// `count` thresholds, ascending and not NaN.
inline BlockColumn blockColumn(const double* thresholds, std::size_t count,
                               std::uint64_t missingBin, std::uint64_t offset) {
  BlockColumn column;
  column.missingBin = missingBin;
  column.offset = offset;
  column.floors.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    const float floor = thresholdFloor(thresholds[k]);
    if (floor == std::numeric_limits<float>::infinity()) break;
    column.floors.push_back(floor);
  }
  return column;
}

// Rows binned at a time: a chunk's values and counts stay in the first-level cache while every
// threshold of the column passes over them.
constexpr std::size_t kBlockChunk = 512;
// Up to this many floors a chunk is counted by one comparison pass per floor (which the
// compiler vectorises), beyond by a binary search per value.
constexpr std::size_t kBlockLinearFloors = 32;

inline bool isFiniteBits(float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return (bits & 0x7F800000u) != 0x7F800000u;
}

// Bins every value of the block and hands them out by chunks of rows of one column:
// emit(firstRow, numRows, column, const std::uint64_t* bins), the bins with the column's offset
// added. `values` points at row 0, column 0; strides are in elements.
template <typename Emit>
void binBlock(const float* values, std::ptrdiff_t rowStride, std::ptrdiff_t columnStride,
              std::size_t rows, const std::vector<BlockColumn>& columns, Emit&& emit) {
  float chunk[kBlockChunk];
  std::uint32_t counts[kBlockChunk];
  std::uint64_t bins[kBlockChunk];
  for (std::size_t first = 0; first < rows; first += kBlockChunk) {
    const std::size_t n = std::min(kBlockChunk, rows - first);
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const BlockColumn& column = columns[c];
      const float* in = values + static_cast<std::ptrdiff_t>(first) * rowStride +
                        static_cast<std::ptrdiff_t>(c) * columnStride;
      if (rowStride == 1) {
        std::memcpy(chunk, in, n * sizeof(float));
      } else {
        for (std::size_t i = 0; i < n; ++i)
          chunk[i] = in[static_cast<std::ptrdiff_t>(i) * rowStride];
      }
      const std::size_t depth = column.floors.size();
      if (depth <= kBlockLinearFloors) {
        std::fill(counts, counts + n, 0u);
        for (std::size_t k = 0; k < depth; ++k) {
          const float floor = column.floors[k];
          // NaN compares false everywhere; non-finite values are replaced below.
          for (std::size_t i = 0; i < n; ++i) counts[i] += chunk[i] > floor ? 1u : 0u;
        }
        for (std::size_t i = 0; i < n; ++i) bins[i] = counts[i];
      } else {
        const float* begin = column.floors.data();
        for (std::size_t i = 0; i < n; ++i) {
          bins[i] =
              static_cast<std::uint64_t>(std::lower_bound(begin, begin + depth, chunk[i]) - begin);
        }
      }
      for (std::size_t i = 0; i < n; ++i) {
        bins[i] = (isFiniteBits(chunk[i]) ? bins[i] : column.missingBin) + column.offset;
      }
      emit(first, n, c, static_cast<const std::uint64_t*>(bins));
    }
  }
}
