#pragma once

#include <cstdint>
#include <vector>

#include "tao/tao_adapter.hpp"

namespace tao {

// Implemented by adapters whose statistics refresh can be limited to some nodes. Refreshing
// `nodes` (ascending) writes exactly what a whole refresh writes for them, in the same order,
// failing the same way; the sweep driver uses it after a change once every other node's
// statistics already match their unchanged sample lists.
class PartialStatisticsRefresh {
 public:
  virtual ~PartialStatisticsRefresh() = default;
  virtual void refreshNodeStatistics(const NodeSampleLists& lists,
                                     const std::vector<std::uint64_t>& nodes) = 0;
};

}  // namespace tao
