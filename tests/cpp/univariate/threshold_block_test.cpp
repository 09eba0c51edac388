/*
 * Checks that thresholds held in double can be replaced by float32 floors without moving a value
 * to another bin. The first tests compare thresholdFloor with a slow search among neighbouring
 * floats. The block tests then turn each column's thresholds into a BlockColumn, let binBlock hand
 * back bins chunk by chunk through a callback, and compare each one with thresholdBin on the
 * original doubles. The last test looks at which floors a column keeps and at the limit it reports
 * for its bins.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/univariate/threshold_block.hpp"
#include "core/univariate/univariate_thresholds.hpp"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kInfF = std::numeric_limits<float>::infinity();
constexpr float kNanF = std::numeric_limits<float>::quiet_NaN();
constexpr float kMaxF = std::numeric_limits<float>::max();
// The smallest positive subnormal, the nearest neighbour of zero.
constexpr float kTrueMinF = std::numeric_limits<float>::denorm_min();

// The floor written out: the largest float32 not above t, searched among neighbours of the
// nearest float32.
float floorByNeighbours(double t) {
  // A finite t beyond the float range has the largest float as its floor, so 1e300 gives kMaxF;
  // infinity is its own floor. These two range tests must come before the cast, since converting
  // an out-of-range double to float is undefined.
  if (t >= static_cast<double>(kMaxF)) return std::isinf(t) ? kInfF : kMaxF;
  if (t < -static_cast<double>(kMaxF)) return -kInfF;
  // The cast may round up. For 0.1 the nearest float is about 0.1000000015, above t, so the first
  // loop steps down once; the second loop climbs while the next float still fits.
  float f = static_cast<float>(t);
  while (static_cast<double>(f) > t) f = std::nextafter(f, -kInfF);
  while (static_cast<double>(std::nextafter(f, kInfF)) <= t) f = std::nextafter(f, kInfF);
  return f;
}

struct FloorCase {
  std::string name;
  double threshold;
};

class ThresholdFloor : public ::testing::TestWithParam<FloorCase> {};

TEST_P(ThresholdFloor, IsTheLargestFloatNotAbove) {
  const double t = GetParam().threshold;
  // Hides std::floor's name within this test; it is the float32 under test.
  const float floor = thresholdFloor(t);
  EXPECT_EQ(floor, floorByNeighbours(t));
  EXPECT_LE(static_cast<double>(floor), t);
  // The comparison it stands for, on the floats around it.
  for (const float v : {std::nextafter(floor, -kInfF), floor, std::nextafter(floor, kInfF)}) {
    // For a finite v, t < v and floor < v must agree. With t = 0.1, the floor itself gives false
    // on both sides and the next float up gives true on both.
    if (std::isfinite(v)) EXPECT_EQ(t < static_cast<double>(v), floor < v) << v;
  }
}

// Two cases near zero show the rounding direction: 1e-50 has floor 0, but -1e-50 has the negative
// smallest subnormal, because zero would lie above it.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, ThresholdFloor,
    ::testing::Values(
        FloorCase{"zero", 0.0}, FloorCase{"negative_zero", -0.0}, FloorCase{"float_exact", 0.5},
        FloorCase{"between_floats", 0.1}, FloorCase{"negative_between", -0.1},
        FloorCase{"midpoint_of_neighbours",
                  0.5 * 1.0 + 0.5 * static_cast<double>(std::nextafter(1.0f, 2.0f))},
        FloorCase{"largest_float", static_cast<double>(kMaxF)},
        FloorCase{"beyond_largest_float", 1e300}, FloorCase{"below_lowest_float", -1e300},
        FloorCase{"lowest_float", -static_cast<double>(kMaxF)},
        FloorCase{"smallest_subnormal", static_cast<double>(kTrueMinF)},
        FloorCase{"below_smallest_subnormal", 1e-50}, FloorCase{"negative_tiny", -1e-50},
        FloorCase{"infinity", kInf}, FloorCase{"negative_infinity", -kInf}),
    [](const ::testing::TestParamInfo<FloorCase>& info) { return info.param.name; });

// A block binned through binBlock, read back as a row-major matrix of bins.
std::vector<std::uint64_t> binnedBlock(const std::vector<float>& values, std::size_t rows,
                                       std::size_t cols, bool columnMajor,
                                       const std::vector<BlockColumn>& columns) {
  // All bits set marks a cell not yet written. The callback uses it to detect a second write, and
  // a cell that was never written keeps it and fails the caller's comparison.
  std::vector<std::uint64_t> out(rows * cols, ~std::uint64_t(0));
  // Distances in elements between neighbours down a column and along a row. With 3 rows and 2
  // columns, cell (1, 1) lies at 2 + 1 = 3 in row order and at 1 + 3 = 4 in column order.
  const std::ptrdiff_t rowStride = columnMajor ? 1 : static_cast<std::ptrdiff_t>(cols);
  const std::ptrdiff_t columnStride = columnMajor ? static_cast<std::ptrdiff_t>(rows) : 1;
  std::vector<float> laid(rows * cols);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c)
      laid[r * rowStride + c * columnStride] = values[r * cols + c];
  }
  // The callback receives n bins of column c for the rows starting at first, so first has to be
  // added to reach the right output row.
  binBlock(laid.data(), rowStride, columnStride, rows, columns,
           [&](std::size_t first, std::size_t n, std::size_t c, const std::uint64_t* bins) {
             for (std::size_t i = 0; i < n; ++i) {
               // In a lambda this leaves only the current callback, not the test; binBlock carries
               // on with the next chunk.
               ASSERT_EQ(out[(first + i) * cols + c], ~std::uint64_t(0)) << "written twice";
               out[(first + i) * cols + c] = bins[i];
             }
           });
  return out;
}

struct BlockCase {
  std::string name;
  // Per column, its thresholds (ascending; the discretizer's end with +inf).
  std::vector<std::vector<double>> thresholds;
  std::size_t rows;
  // Values drawn between the thresholds, on them, next to them, and hostile ones.
  bool hostile;
};

class BinBlock : public ::testing::TestWithParam<std::tuple<BlockCase, bool>> {};

// Every bin equals the discretizer's own scalar rule (thresholdBin, in double), plus the
// column's offset, in both layouts and across chunk boundaries.
TEST_P(BinBlock, EqualsTheDiscretizerRule) {
  const BlockCase& c = std::get<0>(GetParam());
  const bool columnMajor = std::get<1>(GetParam());
  const std::size_t cols = c.thresholds.size();
  std::mt19937_64 rng(7);
  std::vector<float> values(c.rows * cols);
  const std::vector<float> hostile = {kNanF, kInfF,  -kInfF,    -0.0f,     0.0f,
                                      kMaxF, -kMaxF, kTrueMinF, -kTrueMinF};
  for (std::size_t r = 0; r < c.rows; ++r) {
    for (std::size_t j = 0; j < cols; ++j) {
      const std::vector<double>& t = c.thresholds[j];
      float v = std::uniform_real_distribution<float>(-4.0f, 4.0f)(rng);
      // Choices 0 to 2 take a threshold's floor, the float above or the float below; 3 and 4 keep
      // the uniform draw, and 5 does too unless the case is hostile. A closing +inf threshold has
      // floor +inf, so infinite values can turn up even in cases that are not hostile.
      const std::uint64_t pick = rng() % 6;
      if (pick < 3 && !t.empty()) {
        // On a threshold's float32 neighbours (the threshold itself when it is a float).
        const float near = thresholdFloor(t[rng() % t.size()]);
        v = pick == 0   ? near
            : pick == 1 ? std::nextafter(near, kInfF)
                        : std::nextafter(near, -kInfF);
      }
      if (c.hostile && pick == 5) v = hostile[rng() % hostile.size()];
      values[r * cols + j] = v;
    }
  }
  std::vector<BlockColumn> columns;
  for (std::size_t j = 0; j < cols; ++j) {
    // The third argument and the offset vary with j, so bins mixed up between columns would show.
    // The third argument must match the one given to thresholdBin below; column 2 adds an offset
    // of 6.
    columns.push_back(blockColumn(c.thresholds[j].data(), c.thresholds[j].size(),
                                  c.thresholds[j].size() + 1 + j, 3 * j));
  }
  const std::vector<std::uint64_t> bins = binnedBlock(values, c.rows, cols, columnMajor, columns);
  for (std::size_t r = 0; r < c.rows; ++r) {
    for (std::size_t j = 0; j < cols; ++j) {
      const std::vector<double>& t = c.thresholds[j];
      // Computed from the double thresholds without any floors, which keeps it independent of the
      // block code.
      const std::uint64_t expected =
          thresholdBin(t.data(), t.size(), t.size() + 1 + j, values[r * cols + j]) + 3 * j;
      ASSERT_EQ(bins[r * cols + j], expected)
          << "row " << r << " column " << j << " value " << values[r * cols + j];
    }
  }
}

// Gives count finite thresholds and a final +inf: spaced(3, 0, 0.5) is 0, 0.5, 1, +inf. As the
// infinite floor is left out of a column, count is the number of floors kept, which is what the
// cases at and past the linear limit rely on.
std::vector<double> spaced(std::size_t count, double from, double step) {
  std::vector<double> t;
  for (std::size_t k = 0; k < count; ++k) t.push_back(from + step * static_cast<double>(k));
  t.push_back(kInf);
  return t;
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, BinBlock,
    ::testing::Combine(
        ::testing::Values(
            BlockCase{"one_split", {{0.25, kInf}}, 100, false},
            BlockCase{"only_infinity", {{kInf}, {kInf}}, 50, true},
            BlockCase{"no_thresholds_at_all", {{}}, 20, true},
            BlockCase{"midpoints_between_floats",
                      {{0.1, 0.2 + 1e-12, 1.0 / 3.0, kInf}, {-2.5, -1e-9, 1e-9, 2.5, kInf}},
                      1100,
                      true},
            BlockCase{"beyond_float_range", {{-1e300, -1e-300, 1e300, kInf}}, 600, true},
            BlockCase{"equal_thresholds", {{0.0, 0.0, 1.0, 1.0, kInf}}, 300, true},
            BlockCase{"at_the_linear_limit", {spaced(kBlockLinearFloors, -3.0, 0.19)}, 700, true},
            BlockCase{
                "past_the_linear_limit",
                {spaced(kBlockLinearFloors + 1, -3.0, 0.18), spaced(500, -4.0, 0.016), {0.5, kInf}},
                1500,
                true},
            BlockCase{"no_rows", {{0.5, kInf}, spaced(100, 0.0, 0.01)}, 0, false}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<BlockCase, bool>>& info) {
      // The suffix tells the layouts apart: _columns for column-major and _rows for row-major.
      return std::get<0>(info.param).name + (std::get<1>(info.param) ? "_columns" : "_rows");
    });

TEST(BlockColumnTest, LeavesOutInfiniteFloorsAndBoundsItsBins) {
  const std::vector<double> t = {-1.0, 1e300, kInf};
  const BlockColumn column = blockColumn(t.data(), t.size(), 5, 10);
  // 1e300's floor is the largest float, above which no finite float lies: kept.
  EXPECT_EQ(column.floors, (std::vector<float>{-1.0f, kMaxF}));
  // The offset 10 plus the third argument 5, plus one: the limit lies just past the largest bin.
  EXPECT_EQ(column.binLimit(), 16u);
  const BlockColumn wide = blockColumn(t.data(), t.size(), 0, 0);
  // With the third argument 0, the two kept floors decide: they separate bins 0, 1 and 2, so the
  // limit is 3.
  EXPECT_EQ(wide.binLimit(), 3u);
}

}  // namespace
