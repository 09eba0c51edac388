/*
 * Compares two statistics snapshots field by field, checking sizes before the raw bytes of each
 * array.
 */
#include "tao/statistics_snapshot.hpp"

#include <cstring>

namespace tao {
namespace {

template <typename T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b) {
  // An empty vector's data() may be null, which memcmp must not be given even for zero bytes.
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Goes row by row, since the outer vector's own bytes hold pointers, not values.
template <typename T>
bool sameBits(const std::vector<std::vector<T>>& a, const std::vector<std::vector<T>>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!sameBits(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace

bool bitwiseEqual(const StatisticsSnapshot& a, const StatisticsSnapshot& b) {
  return sameBits(a.doubleRows, b.doubleRows) && sameBits(a.floatRows, b.floatRows) &&
         sameBits(a.values, b.values) && sameBits(a.counts, b.counts);
}

}  // namespace tao
