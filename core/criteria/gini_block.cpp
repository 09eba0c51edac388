#include "core/criteria/gini_block.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "core/criteria/running_ones.hpp"

// Built with -ffp-contract=off (CMakeLists.txt): a contracted multiply-add would round once
// where the scalar formula rounds twice. Also -fno-trapping-math, which changes no result: it
// lets the compiler compute both arms of a select (a division whose lane is then discarded).

namespace {

// One side's impurity, positions in the inner loops so that they vectorise across lanes.
__attribute__((always_inline)) inline void sideImpurity(const double* stats, std::size_t stride,
                                                        std::size_t numClasses, std::size_t count,
                                                        double* impurity) {
  double total[kGiniBlockCapacity];
  double sumSquares[kGiniBlockCapacity];
  for (std::size_t p = 0; p < count; ++p) total[p] = 0.0;
  for (std::size_t k = 0; k < numClasses; ++k) {
    const double* s = stats + k * stride;
    for (std::size_t p = 0; p < count; ++p) total[p] += s[p];
  }
  for (std::size_t p = 0; p < count; ++p) sumSquares[p] = 0.0;
  for (std::size_t k = 0; k < numClasses; ++k) {
    const double* s = stats + k * stride;
    for (std::size_t p = 0; p < count; ++p) {
      const double q = s[p] / total[p];
      sumSquares[p] += q * q;
    }
  }
  for (std::size_t p = 0; p < count; ++p) {
    impurity[p] = total[p] <= 0 ? 0.0 : 1.0 - sumSquares[p];
  }
}

__attribute__((always_inline)) inline void scores(const GiniBlock& b, double* iL, double* iR,
                                                  double* score) {
  sideImpurity(b.left, b.stride, b.numClasses, b.count, iL);
  sideImpurity(b.right, b.stride, b.numClasses, b.count, iR);
  for (std::size_t p = 0; p < b.count; ++p) {
    score[p] = (-b.weightRight[p]) * iR[p] - b.weightLeft[p] * iL[p];
  }
}

// Brackets [low, high] of every position's exact score from each side's total and sum of
// squared class weights. With finite class weights s_k and t = their total in class order,
// the exact impurity 1 - sum(fl(s_k / t)^2) and the estimate 1 - fl(sum s_k^2) / fl(t^2) both
// lie within (numClasses + 6) eps (1 + ratio) of 1 - sum(s_k^2) / t^2, ratio being that sum
// of squares over t^2 (every term is >= 0, so the relative errors of the sums stay below their
// term count times eps; sums known exactly only shrink the error). The scores add one rounding
// per product and one for the difference; the bound takes four times that sum.
__attribute__((always_inline)) inline void bracketsOfSums(
    const double* totalLeft, const double* sumSquaresLeft, const double* totalRight,
    const double* sumSquaresRight, const double* weightLeft, const double* weightRight,
    std::size_t numClasses, std::size_t count, double* low, double* high) {
  const double scale = 4.0 * (static_cast<double>(numClasses) + 8.0) * 0x1p-53;
  for (std::size_t p = 0; p < count; ++p) {
    const double tL = totalLeft[p];
    const double tR = totalRight[p];
    const double rL = sumSquaresLeft[p] / (tL * tL);
    const double rR = sumSquaresRight[p] / (tR * tR);
    const double ratioLeft = tL <= 0 ? 0.0 : rL;
    const double ratioRight = tR <= 0 ? 0.0 : rR;
    const double estimateLeft = tL <= 0 ? 0.0 : 1.0 - rL;
    const double estimateRight = tR <= 0 ? 0.0 : 1.0 - rR;
    const double wL = weightLeft[p];
    const double wR = weightRight[p];
    const double estimate = (-wR) * estimateRight - wL * estimateLeft;
    const double bound =
        scale * (std::fabs(wL) * (1.0 + ratioLeft) + std::fabs(wR) * (1.0 + ratioRight));
    low[p] = estimate - bound;
    high[p] = estimate + bound;
  }
}

// One side's class-order total and sum of squares.
__attribute__((always_inline)) inline void sideSums(const double* stats, std::size_t stride,
                                                    std::size_t numClasses, std::size_t count,
                                                    double* total, double* sumSquares) {
  for (std::size_t p = 0; p < count; ++p) {
    total[p] = 0.0;
    sumSquares[p] = 0.0;
  }
  for (std::size_t k = 0; k < numClasses; ++k) {
    const double* s = stats + k * stride;
    for (std::size_t p = 0; p < count; ++p) {
      total[p] += s[p];
      sumSquares[p] += s[p] * s[p];
    }
  }
}

__attribute__((always_inline)) inline void brackets(const GiniBlock& b, double* low, double* high) {
  double totalLeft[kGiniBlockCapacity];
  double totalRight[kGiniBlockCapacity];
  double sumSquaresLeft[kGiniBlockCapacity];
  double sumSquaresRight[kGiniBlockCapacity];
  sideSums(b.left, b.stride, b.numClasses, b.count, totalLeft, sumSquaresLeft);
  sideSums(b.right, b.stride, b.numClasses, b.count, totalRight, sumSquaresRight);
  bracketsOfSums(totalLeft, sumSquaresLeft, totalRight, sumSquaresRight, b.weightLeft,
                 b.weightRight, b.numClasses, b.count, low, high);
}

// Raises `floor` to the highest low end and writes the positions whose high end reaches it,
// ascending; returns their number. Every bracket end is finite, so the maximum does not
// depend on the order of comparison: four running maxima let the loop vectorise.
__attribute__((always_inline)) inline std::size_t reaching(const double* low, const double* high,
                                                           std::size_t count, double& floor,
                                                           std::size_t* index) {
  double f4[4] = {floor, floor, floor, floor};
  std::size_t p = 0;
  for (; p + 4 <= count; p += 4) {
    for (std::size_t l = 0; l < 4; ++l) f4[l] = low[p + l] > f4[l] ? low[p + l] : f4[l];
  }
  for (; p < count; ++p) f4[0] = low[p] > f4[0] ? low[p] : f4[0];
  double f = f4[0];
  for (std::size_t l = 1; l < 4; ++l) f = f4[l] > f ? f4[l] : f;
  floor = f;
  std::size_t kept = 0;
  for (std::size_t p = 0; p < count; ++p) {
    index[kept] = p;
    kept += high[p] >= f ? 1 : 0;
  }
  return kept;
}

// Count blocks. With counts s_k >= 0 of total t on each side (tL + tR = n) and Q = sL / tL +
// sR / tR for the sums of squares sL, sR, the exact score lies within (numClasses + 8) eps
// sum(w (1 + ratio)) of Q - n (as in `brackets`), and that sum is at most 2n because
// s <= t^2 on each side makes Q <= n. The estimate (sL tR + sR tL) / (tL tR) - n is within
// 5 eps n of Q - n. The bound takes four times the sum of both, the same for every position
// of a node, and so also covers the rounding of the bracket ends.
__attribute__((always_inline)) inline double countBound(std::size_t numClasses, double nodeWeight) {
  return 4.0 * (2.0 * (static_cast<double>(numClasses) + 8.0) + 5.0) * 0x1p-53 * nodeWeight;
}

// The estimate (sL tR + sR tL) / (tL tR) - n of one position, or of four (T = __m256d).
template <typename T>
__attribute__((always_inline)) inline void countEstimate(const T& sumSquaresLeft,
                                                         const T& sumSquaresRight,
                                                         const T& weightLeft, const T& weightRight,
                                                         const T& n, T& estimate) {
  estimate =
      (sumSquaresLeft * weightRight + sumSquaresRight * weightLeft) / (weightLeft * weightRight) -
      n;
}

__attribute__((always_inline)) inline void countEstimates(const GiniCountBlock& b,
                                                          double* estimate) {
  const double n = b.nodeWeight;
  for (std::size_t p = 0; p < b.count; ++p) {
    const double tL = b.weightLeft[p];
    countEstimate(b.sumSquaresLeft[p], b.sumSquaresRight[p], tL, n - tL, n, estimate[p]);
  }
}

// Raises `floor` to top - bound, top being the highest of the block's estimates, and writes the
// positions whose estimate + bound reaches it, ascending. An estimate of -infinity stands for a
// position that cannot split: it never survives, and a block of them only changes nothing.
__attribute__((always_inline)) inline std::size_t keepReaching(const double* estimate,
                                                               std::size_t count, double top,
                                                               double bound, double& floor,
                                                               std::size_t* index) {
  if (top == -std::numeric_limits<double>::infinity()) return 0;
  const double low = top - bound;
  if (low > floor) floor = low;
  // Most blocks after the best one lie wholly below.
  if (top + bound < floor) return 0;
  std::size_t kept = 0;
  for (std::size_t p = 0; p < count; ++p) {
    index[kept] = p;
    kept += estimate[p] + bound >= floor ? 1 : 0;
  }
  return kept;
}

std::size_t countSurvivors(const GiniCountBlock& b, double& floor, std::size_t* index) {
  double estimate[kGiniBlockCapacity];
  countEstimates(b, estimate);
  double top = -std::numeric_limits<double>::infinity();
  for (std::size_t p = 0; p < b.count; ++p) top = estimate[p] > top ? estimate[p] : top;
  return keepReaching(estimate, b.count, top, countBound(b.numClasses, b.nodeWeight), floor, index);
}

std::size_t twoClassSurvivors(const GiniTwoClassBlock& b, double& floor, std::size_t* index,
                              double* ones) {
  double estimate[kGiniBlockCapacity];
  const double n = b.nodeWeight;
  double top = -std::numeric_limits<double>::infinity();
  std::uint32_t one = b.onesBefore;
  for (std::size_t p = 0; p < b.count; ++p) {
    one += b.label[p];
    const double o = static_cast<double>(one);
    const double tL = static_cast<double>(b.leftSize + p);
    const double tR = n - tL;
    const double z = tL - o;
    const double r1 = b.nodeOnes - o;
    const double r0 = tR - r1;
    double e;
    countEstimate(o * o + z * z, r1 * r1 + r0 * r0, tL, tR, n, e);
    ones[p] = o;
    estimate[p] = b.gap[p] != 0 ? e : -std::numeric_limits<double>::infinity();
    top = estimate[p] > top ? estimate[p] : top;
  }
  return keepReaching(estimate, b.count, top, countBound(2, n), floor, index);
}

__attribute__((always_inline)) inline std::size_t survivors(const GiniBlock& b, double& floor,
                                                            std::size_t* index, double* iL,
                                                            double* iR, double* score) {
  double low[kGiniBlockCapacity];
  double high[kGiniBlockCapacity];
  brackets(b, low, high);
  const std::size_t kept = reaching(low, high, b.count, floor, index);
  if (kept == 0) return 0;
  // The survivors' class weights, packed for the exact kernel.
  double left[kGiniBlockCapacity * 2];
  double right[kGiniBlockCapacity * 2];
  double wL[kGiniBlockCapacity];
  double wR[kGiniBlockCapacity];
  std::vector<double> wide;
  double* packedLeft = left;
  double* packedRight = right;
  if (b.numClasses * kept > 2 * kGiniBlockCapacity) {
    wide.resize(2 * b.numClasses * kept);
    packedLeft = wide.data();
    packedRight = packedLeft + b.numClasses * kept;
  }
  for (std::size_t k = 0; k < b.numClasses; ++k) {
    for (std::size_t q = 0; q < kept; ++q) {
      packedLeft[k * kept + q] = b.left[k * b.stride + index[q]];
      packedRight[k * kept + q] = b.right[k * b.stride + index[q]];
    }
  }
  for (std::size_t q = 0; q < kept; ++q) {
    wL[q] = b.weightLeft[index[q]];
    wR[q] = b.weightRight[index[q]];
  }
  const GiniBlock packed{packedLeft, packedRight, wL, wR, kept, b.numClasses, kept};
  scores(packed, iL, iR, score);
  return kept;
}

#if defined(__x86_64__) && defined(__GNUC__)
// AVX2 without FMA: the vector lanes round exactly as the scalar code does.
__attribute__((target("avx2"))) void scoresAvx2(const GiniBlock& b, double* iL, double* iR,
                                                double* score) {
  scores(b, iL, iR, score);
}

__attribute__((target("avx2"))) std::size_t survivorsAvx2(const GiniBlock& b, double& floor,
                                                          std::size_t* index, double* iL,
                                                          double* iR, double* score) {
  return survivors(b, floor, index, iL, iR, score);
}

// keepReaching over estimates padded to a multiple of four lanes with -infinity.
__attribute__((target("avx2"))) std::size_t keepReachingAvx2(const double* estimate,
                                                             std::size_t count, __m256d top4,
                                                             double bound, double& floor,
                                                             std::size_t* index) {
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, top4);
  double top = lanes[0];
  for (int l = 1; l < 4; ++l) top = lanes[l] > top ? lanes[l] : top;
  if (top == -std::numeric_limits<double>::infinity()) return 0;
  const double low = top - bound;
  if (low > floor) floor = low;
  if (top + bound < floor) return 0;
  const __m256d bound4 = _mm256_set1_pd(bound);
  const __m256d floor4 = _mm256_set1_pd(floor);
  std::size_t kept = 0;
  for (std::size_t p = 0; p < count; p += 4) {
    const __m256d high = _mm256_add_pd(_mm256_load_pd(estimate + p), bound4);
    int mask = _mm256_movemask_pd(_mm256_cmp_pd(high, floor4, _CMP_GE_OQ));
    while (mask != 0) {
      index[kept++] = p + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
      mask &= mask - 1;
    }
  }
  return kept;
}

__attribute__((target("avx2"))) std::size_t countSurvivorsAvx2(const GiniCountBlock& b,
                                                               double& floor, std::size_t* index) {
  alignas(32) double estimate[kGiniBlockCapacity + 4];
  countEstimates(b, estimate);
  const std::size_t count = b.count;
  // Pads to a multiple of four lanes with values that neither raise the top nor survive.
  for (std::size_t p = count; p % 4 != 0; ++p) {
    estimate[p] = -std::numeric_limits<double>::infinity();
  }
  __m256d top4 = _mm256_set1_pd(-std::numeric_limits<double>::infinity());
  for (std::size_t p = 0; p < count; p += 4)
    top4 = _mm256_max_pd(top4, _mm256_load_pd(estimate + p));
  return keepReachingAvx2(estimate, count, top4, countBound(b.numClasses, b.nodeWeight), floor,
                          index);
}

// Four positions per step: the class-1 counts are a prefix sum of the labels in 32-bit lanes,
// converted exactly; a position closed by the gap test gets the estimate -infinity.
__attribute__((target("avx2"))) std::size_t twoClassSurvivorsAvx2(const GiniTwoClassBlock& b,
                                                                  double& floor, std::size_t* index,
                                                                  double* ones) {
  alignas(32) double estimate[kGiniBlockCapacity];
  const std::size_t count = b.count;
  const std::size_t whole = count & ~std::size_t{3};
  // The last partial group of four, padded with labels that add nothing and closed gaps.
  std::uint8_t tailLabel[4] = {0, 0, 0, 0};
  std::uint8_t tailGap[4] = {0, 0, 0, 0};
  for (std::size_t p = whole; p < count; ++p) {
    tailLabel[p - whole] = b.label[p];
    tailGap[p - whole] = b.gap[p];
  }
  const __m256d n = _mm256_set1_pd(b.nodeWeight);
  const __m256d nodeOnes = _mm256_set1_pd(b.nodeOnes);
  const __m256d four = _mm256_set1_pd(4.0);
  const __m256d minusInfinity = _mm256_set1_pd(-std::numeric_limits<double>::infinity());
  const double first = static_cast<double>(b.leftSize);
  __m256d tL = _mm256_setr_pd(first, first + 1.0, first + 2.0, first + 3.0);
  __m128i carry = _mm_set1_epi32(static_cast<int>(b.onesBefore));
  __m256d top = minusInfinity;
  for (std::size_t p = 0; p < count; p += 4) {
    std::int32_t labels4;
    std::int32_t gaps4;
    std::memcpy(&labels4, p < whole ? b.label + p : tailLabel, 4);
    std::memcpy(&gaps4, p < whole ? b.gap + p : tailGap, 4);
    const __m128i x = runningOnes4(labels4, carry);
    const __m256d o = _mm256_cvtepi32_pd(x);
    const __m256d tR = _mm256_sub_pd(n, tL);
    const __m256d z = _mm256_sub_pd(tL, o);
    const __m256d r1 = _mm256_sub_pd(nodeOnes, o);
    const __m256d r0 = _mm256_sub_pd(tR, r1);
    const __m256d sL = _mm256_add_pd(_mm256_mul_pd(o, o), _mm256_mul_pd(z, z));
    const __m256d sR = _mm256_add_pd(_mm256_mul_pd(r1, r1), _mm256_mul_pd(r0, r0));
    const __m256d closed = _mm256_castsi256_pd(
        _mm256_cmpeq_epi64(_mm256_cvtepu8_epi64(_mm_cvtsi32_si128(gaps4)), _mm256_setzero_si256()));
    __m256d e;
    countEstimate(sL, sR, tL, tR, n, e);
    e = _mm256_blendv_pd(e, minusInfinity, closed);
    _mm256_store_pd(estimate + p, e);
    _mm256_storeu_pd(ones + p, o);
    top = _mm256_max_pd(top, e);
    tL = _mm256_add_pd(tL, four);
  }
  return keepReachingAvx2(estimate, count, top, countBound(2, b.nodeWeight), floor, index);
}

bool hasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

}  // namespace

void giniBlockScores(const GiniBlock& block, double* impurityLeft, double* impurityRight,
                     double* score) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (hasAvx2()) {
    scoresAvx2(block, impurityLeft, impurityRight, score);
    return;
  }
#endif
  scores(block, impurityLeft, impurityRight, score);
}

std::size_t giniBlockSurvivors(const GiniBlock& block, double& floor, std::size_t* index,
                               double* impurityLeft, double* impurityRight, double* score) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (hasAvx2()) return survivorsAvx2(block, floor, index, impurityLeft, impurityRight, score);
#endif
  return survivors(block, floor, index, impurityLeft, impurityRight, score);
}

std::size_t giniCountSurvivors(const GiniCountBlock& block, double& floor, std::size_t* index) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (hasAvx2()) return countSurvivorsAvx2(block, floor, index);
#endif
  return countSurvivors(block, floor, index);
}

std::size_t giniCountSurvivorsPortable(const GiniCountBlock& block, double& floor,
                                       std::size_t* index) {
  return countSurvivors(block, floor, index);
}

std::size_t giniTwoClassSurvivors(const GiniTwoClassBlock& block, double& floor, std::size_t* index,
                                  double* ones) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (hasAvx2()) return twoClassSurvivorsAvx2(block, floor, index, ones);
#endif
  return twoClassSurvivors(block, floor, index, ones);
}

std::size_t giniTwoClassSurvivorsPortable(const GiniTwoClassBlock& block, double& floor,
                                          std::size_t* index, double* ones) {
  return twoClassSurvivors(block, floor, index, ones);
}
