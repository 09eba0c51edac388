#include "trees/numpy_sums.hpp"

#include <cmath>

namespace qft {
namespace {

double pairwise(const double* a, std::uint64_t n) {
  if (n < 8) {
    double sum = 0.0;
    for (std::uint64_t i = 0; i < n; ++i) sum += a[i];
    return sum;
  }
  if (n <= 128) {
    double r[8];
    for (int j = 0; j < 8; ++j) r[j] = a[j];
    std::uint64_t i = 8;
    for (; i < n - n % 8; i += 8) {
      for (int j = 0; j < 8; ++j) r[j] += a[i + j];
    }
    double sum = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) sum += a[i];
    return sum;
  }
  std::uint64_t half = n / 2;
  half -= half % 8;
  return pairwise(a, half) + pairwise(a + half, n - half);
}

}  // namespace

double numpySum(const double* a, std::uint64_t n) { return 0.0 + pairwise(a, n); }

double numpyDotAvx2(const double* x, const double* y, std::uint64_t n) {
  const std::uint64_t blocked = n - n % 16;
  double dot = 0.0;
  if (blocked != 0) {
    double acc[4][4] = {};
    for (std::uint64_t i = 0; i < blocked; i += 16) {
      for (int a = 0; a < 4; ++a) {
        for (int l = 0; l < 4; ++l) {
          acc[a][l] = std::fma(x[i + 4 * a + l], y[i + 4 * a + l], acc[a][l]);
        }
      }
    }
    // Upper half of each 4-lane accumulator onto the lower, the accumulators pairwise, then
    // the two remaining lanes.
    double half[4][2];
    for (int a = 0; a < 4; ++a) {
      half[a][0] = acc[a][0] + acc[a][2];
      half[a][1] = acc[a][1] + acc[a][3];
    }
    const double low[2] = {half[0][0] + half[1][0], half[0][1] + half[1][1]};
    const double high[2] = {half[2][0] + half[3][0], half[2][1] + half[3][1]};
    dot = (low[0] + high[0]) + (low[1] + high[1]);
  }
  for (std::uint64_t i = blocked; i < n; ++i) dot += y[i] * x[i];
  return dot;
}

double numpyDotAvx512(const double* x, const double* y, std::uint64_t n) {
  const std::uint64_t blocked = n - n % 16;
  double dot = 0.0;
  if (blocked != 0) {
    const std::uint64_t wide = blocked - blocked % 32;
    double acc8[4][8] = {};
    std::uint64_t i = 0;
    for (; i < wide; i += 32) {
      for (int a = 0; a < 4; ++a) {
        for (int l = 0; l < 8; ++l) {
          acc8[a][l] = std::fma(x[i + 8 * a + l], y[i + 8 * a + l], acc8[a][l]);
        }
      }
    }
    // Each 8-lane accumulator folded onto 4 lanes (upper half onto the lower); a last block
    // of 16 is fused into those.
    double acc[4][4];
    for (int a = 0; a < 4; ++a) {
      for (int l = 0; l < 4; ++l) acc[a][l] = acc8[a][l] + acc8[a][l + 4];
    }
    for (; i < blocked; i += 16) {
      for (int a = 0; a < 4; ++a) {
        for (int l = 0; l < 4; ++l) {
          acc[a][l] = std::fma(x[i + 4 * a + l], y[i + 4 * a + l], acc[a][l]);
        }
      }
    }
    // The accumulators added in order, then the upper two lanes onto the lower, then the two.
    double lanes[4];
    for (int l = 0; l < 4; ++l) lanes[l] = ((acc[0][l] + acc[1][l]) + acc[2][l]) + acc[3][l];
    dot = (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
  }
  // That kernel's tail is compiled with contraction: each product fused onto the sum.
  for (std::uint64_t i = blocked; i < n; ++i) dot = std::fma(y[i], x[i], dot);
  return dot;
}

bool blasUsesAvx512() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool avx512 = __builtin_cpu_supports("avx512f");
  return avx512;
#else
  return false;
#endif
}

double numpyDot(const double* x, const double* y, std::uint64_t n) {
  return blasUsesAvx512() ? numpyDotAvx512(x, y, n) : numpyDotAvx2(x, y, n);
}

}  // namespace qft
