#include "core/criteria/entropy_block.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>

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
  const double estimateError = 40.0 * u * N * log2N + 2.0 * (K + 1.0) * std::ldexp(1.0, -kEntropyFractionBits);
  const double units = (exactError + estimateError) * std::ldexp(1.0, kEntropyFractionBits);
  return static_cast<std::int64_t>(std::ceil(units * (1.0 + 0x1p-20))) + 2;
}

std::size_t entropyCountSurvivors(const std::int64_t* estimate, std::size_t count,
                                  std::int64_t bound, std::int64_t& floor, std::size_t* index) {
  if (count == 0) return 0;
  // Four running maxima, so that the comparisons do not wait on one another.
  std::int64_t top4[4];
  for (std::int64_t& t : top4) t = std::numeric_limits<std::int64_t>::min();
  std::size_t p = 0;
  for (; p + 4 <= count; p += 4) {
    for (std::size_t l = 0; l < 4; ++l) {
      top4[l] = estimate[p + l] > top4[l] ? estimate[p + l] : top4[l];
    }
  }
  for (; p < count; ++p) top4[0] = estimate[p] > top4[0] ? estimate[p] : top4[0];
  const std::int64_t top = std::max(std::max(top4[0], top4[1]), std::max(top4[2], top4[3]));
  // Estimates lie within 2^62 of 0 and bound is small: no difference overflows, and floor is
  // at least low from here on.
  const std::int64_t low = top - bound;
  if (low > floor) floor = low;
  const std::int64_t reach = floor - bound;
  // Most blocks after the best one lie wholly below.
  if (top < reach) return 0;
  std::size_t kept = 0;
  for (p = 0; p < count; ++p) {
    index[kept] = p;
    kept += estimate[p] >= reach ? 1 : 0;
  }
  return kept;
}
