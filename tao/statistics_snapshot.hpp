#pragma once

#include <cstdint>
#include <vector>

namespace tao {

// A copy of the statistics a tree kind keeps per node, compared bit for bit: the sweep driver
// uses it to tell that a sweep left the statistics exactly as it found them.
struct StatisticsSnapshot {
  std::vector<std::vector<double>> doubleRows;
  std::vector<std::vector<float>> floatRows;
  std::vector<double> values;
  std::vector<std::uint64_t> counts;
};

// Equal sizes and equal bit patterns (NaN equals the same NaN; 0.0 differs from -0.0).
bool bitwiseEqual(const StatisticsSnapshot& a, const StatisticsSnapshot& b);

// Implemented by adapters whose statistics the driver can snapshot. An adapter without it is
// always swept to the end of its budget.
class StatisticsSnapshotSource {
 public:
  virtual ~StatisticsSnapshotSource() = default;
  virtual StatisticsSnapshot statisticsSnapshot() const = 0;
};

}  // namespace tao
