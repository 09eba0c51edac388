#include "core/criteria/gini_block.hpp"

#include <cmath>
#include <vector>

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

// Estimate and error bound of one side: `ratio` is sum(s^2) / t^2 (0 when t <= 0), the
// impurity estimate is 0 when t <= 0 and 1 - ratio otherwise, as in the exact formula.
__attribute__((always_inline)) inline void sideEstimate(const double* stats, std::size_t stride,
                                                        std::size_t numClasses, std::size_t count,
                                                        double* estimate, double* ratio) {
  double total[kGiniBlockCapacity];
  double sumSquares[kGiniBlockCapacity];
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
  for (std::size_t p = 0; p < count; ++p) {
    const double r = sumSquares[p] / (total[p] * total[p]);
    ratio[p] = total[p] <= 0 ? 0.0 : r;
    estimate[p] = total[p] <= 0 ? 0.0 : 1.0 - r;
  }
}

// Brackets [low, high] of every position's exact score. With finite class weights s_k and
// t = their total in class order, the exact impurity 1 - sum(fl(s_k / t)^2) and the estimate
// 1 - fl(sum s_k^2) / fl(t^2) both lie within (numClasses + 6) eps (1 + ratio) of
// 1 - sum(s_k^2) / t^2, ratio being that sum of squares over t^2 (every term is >= 0, so
// the relative errors of the sums stay below their term count times eps). The scores add one
// rounding per product and one for the difference; the bound takes four times that sum.
__attribute__((always_inline)) inline void brackets(const GiniBlock& b, double* low,
                                                    double* high) {
  double estimateLeft[kGiniBlockCapacity];
  double estimateRight[kGiniBlockCapacity];
  double ratioLeft[kGiniBlockCapacity];
  double ratioRight[kGiniBlockCapacity];
  sideEstimate(b.left, b.stride, b.numClasses, b.count, estimateLeft, ratioLeft);
  sideEstimate(b.right, b.stride, b.numClasses, b.count, estimateRight, ratioRight);
  const double scale = 4.0 * (static_cast<double>(b.numClasses) + 8.0) * 0x1p-53;
  for (std::size_t p = 0; p < b.count; ++p) {
    const double wL = b.weightLeft[p];
    const double wR = b.weightRight[p];
    const double estimate = (-wR) * estimateRight[p] - wL * estimateLeft[p];
    const double bound = scale * (std::fabs(wL) * (1.0 + ratioLeft[p]) +
                                  std::fabs(wR) * (1.0 + ratioRight[p]));
    low[p] = estimate - bound;
    high[p] = estimate + bound;
  }
}

__attribute__((always_inline)) inline std::size_t survivors(const GiniBlock& b, double& floor,
                                                            std::size_t* index, double* iL,
                                                            double* iR, double* score) {
  double low[kGiniBlockCapacity];
  double high[kGiniBlockCapacity];
  brackets(b, low, high);
  // Every bracket end is finite, so the maximum does not depend on the order of comparison:
  // four running maxima let the loop vectorise.
  double f4[4] = {floor, floor, floor, floor};
  std::size_t p = 0;
  for (; p + 4 <= b.count; p += 4) {
    for (std::size_t l = 0; l < 4; ++l) f4[l] = low[p + l] > f4[l] ? low[p + l] : f4[l];
  }
  for (; p < b.count; ++p) f4[0] = low[p] > f4[0] ? low[p] : f4[0];
  double f = f4[0];
  for (std::size_t l = 1; l < 4; ++l) f = f4[l] > f ? f4[l] : f;
  floor = f;
  std::size_t kept = 0;
  for (std::size_t p = 0; p < b.count; ++p) {
    index[kept] = p;
    kept += high[p] >= f ? 1 : 0;
  }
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
