#include "core/criteria/entropy_block.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "core/criteria/running_ones.hpp"

void entropyCountTerms(std::uint64_t maxCount, std::vector<std::int64_t>& terms) {
  if (maxCount > kEntropyMaxCount) throw std::invalid_argument("count beyond the entropy table");
  const std::size_t have = terms.size();
  if (have > maxCount) return;
  terms.resize(maxCount + 1);
  const double unit = std::ldexp(1.0, kEntropyFractionBits);
  for (std::uint64_t c = have; c <= maxCount; ++c) {
    const double x = static_cast<double>(c);
    // Exact for c = 0 and c = 1 (log2(1) is 0); below 2^61 for every count allowed.
    terms[c] = c < 2 ? 0 : static_cast<std::int64_t>(std::nearbyint(x * std::log2(x) * unit));
  }
}

std::shared_ptr<const std::vector<std::int64_t>> entropyCountTable(std::uint64_t maxCount) {
  static std::mutex mutex;
  static std::shared_ptr<const std::vector<std::int64_t>> kept;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (kept && kept->size() > maxCount) return kept;
  }
  auto table = std::make_shared<std::vector<std::int64_t>>();
  entropyCountTerms(maxCount, *table);
  if (maxCount < kEntropySharedCount) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (!kept || kept->size() < table->size()) kept = table;
  }
  return table;
}

// With u = 2^-53, counts c of total W on a side, p = c / W and H = -sum p log2 p <= log2 K:
//  - the exact formula takes q = fl(p) = p (1 + a), |a| <= u, so log2 q = log2 p + d with
//    |d| <= u / ln 2 < 1.5 u; std::log2 adds a relative error b, assumed |b| <= 8 u (4 ulps:
//    the library's is about 1 ulp, not correctly rounded); the product adds u. Each term is
//    within (|b| + 3u) |p log2 p| + 1.6 p u of p log2 p, and the sum of K terms of one sign
//    adds K u times their magnitudes: |fl(iL) - H| <= u ((K + 12) H + 2). The score's two
//    products and difference add 3 u |W H| per side, so the exact score is within
//    u n ((K + 15) log2 K + 2) of the true score, n = nL + nR.
//  - each table entry is within (8u + 2u) T(c) + 2^-(F+1) of T(c) (log2, product, scaling by
//    a power of two exactly, rounding to an integer), and sums of entries are exact. The
//    estimate adds 2K + 2 entries, whose true values add up to at most 2 (T(nL) + T(nR)) <=
//    2 n log2 n (a side's sum of T(c_k) is at most T of its total): within
//    20 u n log2 n + (K + 1) 2^-F of the true score.
// The bound takes four times the first and twice the second, with log2 rounded up, and one
// more table unit for the rounding of the bound itself.
std::int64_t entropyCountBound(std::uint64_t n, std::size_t numClasses) {
  const double u = 0x1p-53;
  const double N = static_cast<double>(n);
  const double K = static_cast<double>(numClasses);
  const double log2K = std::ceil(std::log2(K > 1 ? K : 1.0)) + 1.0;
  const double log2N = std::ceil(std::log2(N > 1 ? N : 1.0)) + 1.0;
  const double exactError = 4.0 * u * N * ((K + 16.0) * log2K + 2.0);
  const double estimateError =
      40.0 * u * N * log2N + 2.0 * (K + 1.0) * std::ldexp(1.0, -kEntropyFractionBits);
  const double units = (exactError + estimateError) * std::ldexp(1.0, kEntropyFractionBits);
  return static_cast<std::int64_t>(std::ceil(units * (1.0 + 0x1p-20))) + 2;
}

namespace {

// A position whose gap test fails: below every estimate and every reach.
constexpr std::int64_t kClosed = std::numeric_limits<std::int64_t>::min();

// The survivors of a block whose highest estimate is top.
std::size_t keepReaching(const std::int64_t* estimate, std::size_t count, std::int64_t top,
                         std::int64_t bound, std::int64_t& floor, std::size_t* index) {
  // A block of closed positions only changes nothing.
  if (top == kClosed) return 0;
  // Estimates lie within 2^62 of 0 and bound is small: no difference overflows, and floor is
  // at least low from here on.
  const std::int64_t low = top - bound;
  if (low > floor) floor = low;
  const std::int64_t reach = floor - bound;
  // Most blocks after the best one lie wholly below.
  if (top < reach) return 0;
  std::size_t kept = 0;
  for (std::size_t p = 0; p < count; ++p) {
    index[kept] = p;
    kept += estimate[p] >= reach ? 1 : 0;
  }
  return kept;
}

}  // namespace

std::size_t entropyCountSurvivors(const std::int64_t* estimate, std::size_t count,
                                  std::int64_t bound, std::int64_t& floor, std::size_t* index) {
  if (count == 0) return 0;
  // Four running maxima, so that the comparisons do not wait on one another.
  std::int64_t top4[4];
  for (std::int64_t& t : top4) t = kClosed;
  std::size_t p = 0;
  for (; p + 4 <= count; p += 4) {
    for (std::size_t l = 0; l < 4; ++l) {
      top4[l] = estimate[p + l] > top4[l] ? estimate[p + l] : top4[l];
    }
  }
  for (; p < count; ++p) top4[0] = estimate[p] > top4[0] ? estimate[p] : top4[0];
  const std::int64_t top = std::max(std::max(top4[0], top4[1]), std::max(top4[2], top4[3]));
  return keepReaching(estimate, count, top, bound, floor, index);
}

namespace {

// Positions from..count of a two-class block, one at a time, `one` being the class-1 count
// before position from's last sample.
inline std::uint32_t twoClassEstimates(const EntropyTwoClassBlock& b, std::size_t from,
                                       std::uint32_t one, std::int64_t* estimate, double* ones) {
  const std::int64_t* const T = b.terms;
  for (std::size_t p = from; p < b.count; ++p) {
    one += b.label[p];
    const std::uint32_t tL = b.leftSize + static_cast<std::uint32_t>(p);
    const std::uint32_t tR = b.nodeCount - tL;
    const std::uint32_t r1 = b.nodeOnes - one;
    const std::int64_t e = (T[tL - one] + T[one] - T[tL]) + (T[tR - r1] + T[r1] - T[tR]);
    ones[p] = static_cast<double>(one);
    estimate[p] = b.gap[p] != 0 ? e : kClosed;
  }
  return one;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Four positions per step: the class-1 counts are a prefix sum of the labels in 32-bit lanes,
// the table's entries gathered by them; the last partial group of four goes one at a time.
__attribute__((target("avx2"))) std::uint32_t twoClassEstimatesAvx2(const EntropyTwoClassBlock& b,
                                                                    std::int64_t* estimate,
                                                                    double* ones,
                                                                    std::int64_t& top) {
  const std::size_t whole = b.count & ~std::size_t{3};
  const long long* const T = reinterpret_cast<const long long*>(b.terms);
  const __m128i nodeCount = _mm_set1_epi32(static_cast<int>(b.nodeCount));
  const __m128i nodeOnes = _mm_set1_epi32(static_cast<int>(b.nodeOnes));
  const __m128i four = _mm_set1_epi32(4);
  const __m256i closedValue = _mm256_set1_epi64x(kClosed);
  const int first = static_cast<int>(b.leftSize);
  __m128i tL = _mm_setr_epi32(first, first + 1, first + 2, first + 3);
  __m128i carry = _mm_set1_epi32(static_cast<int>(b.onesBefore));
  __m256i top4 = closedValue;
  for (std::size_t p = 0; p < whole; p += 4) {
    std::int32_t labels4;
    std::int32_t gaps4;
    std::memcpy(&labels4, b.label + p, 4);
    std::memcpy(&gaps4, b.gap + p, 4);
    const __m128i o = runningOnes4(labels4, carry);
    const __m128i tR = _mm_sub_epi32(nodeCount, tL);
    const __m128i z = _mm_sub_epi32(tL, o);
    const __m128i r1 = _mm_sub_epi32(nodeOnes, o);
    const __m128i r0 = _mm_sub_epi32(tR, r1);
    // The sides' totals are consecutive: T of the left ones ascending, of the right descending.
    const std::size_t leftTotal = b.leftSize + p;
    const __m256i termsTotalLeft =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(T + leftTotal));
    const __m256i termsTotalRight = _mm256_permute4x64_epi64(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(T + (b.nodeCount - leftTotal - 3))),
        0x1B);
    const __m256i sideLeft = _mm256_sub_epi64(
        _mm256_add_epi64(_mm256_i32gather_epi64(T, z, 8), _mm256_i32gather_epi64(T, o, 8)),
        termsTotalLeft);
    const __m256i sideRight = _mm256_sub_epi64(
        _mm256_add_epi64(_mm256_i32gather_epi64(T, r0, 8), _mm256_i32gather_epi64(T, r1, 8)),
        termsTotalRight);
    const __m256i closed =
        _mm256_cmpeq_epi64(_mm256_cvtepu8_epi64(_mm_cvtsi32_si128(gaps4)), _mm256_setzero_si256());
    const __m256i e =
        _mm256_blendv_epi8(_mm256_add_epi64(sideLeft, sideRight), closedValue, closed);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(estimate + p), e);
    top4 = _mm256_blendv_epi8(top4, e, _mm256_cmpgt_epi64(e, top4));
    _mm256_storeu_pd(ones + p, _mm256_cvtepi32_pd(o));
    tL = _mm_add_epi32(tL, four);
  }
  const std::uint32_t one = twoClassEstimates(
      b, whole, static_cast<std::uint32_t>(_mm_cvtsi128_si32(carry)), estimate, ones);
  alignas(32) std::int64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), top4);
  top = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
  for (std::size_t p = whole; p < b.count; ++p) top = std::max(top, estimate[p]);
  return one;
}

bool hasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

}  // namespace

std::size_t entropyTwoClassSurvivors(const EntropyTwoClassBlock& block, std::int64_t bound,
                                     std::int64_t& floor, std::size_t* index, double* ones) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (hasAvx2()) {
    std::int64_t estimate[kEntropyBlockCapacity];
    std::int64_t top;
    twoClassEstimatesAvx2(block, estimate, ones, top);
    return keepReaching(estimate, block.count, top, bound, floor, index);
  }
#endif
  return entropyTwoClassSurvivorsPortable(block, bound, floor, index, ones);
}

std::size_t entropyTwoClassSurvivorsPortable(const EntropyTwoClassBlock& block, std::int64_t bound,
                                             std::int64_t& floor, std::size_t* index,
                                             double* ones) {
  std::int64_t estimate[kEntropyBlockCapacity];
  twoClassEstimates(block, 0, block.onesBefore, estimate, ones);
  return entropyCountSurvivors(estimate, block.count, bound, floor, index);
}
