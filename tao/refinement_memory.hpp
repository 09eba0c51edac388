#pragma once

#include <cstdint>

#include "core/common/statistics_budget.hpp"

namespace tao {

// The memory account of one refinement. The node sample lists are held for the whole call and
// every node adds its training copies (the samples kept, their rewards and best partitions,
// then numFeatures floats, a label and a weight per copy) for the time of its optimisation.
// Before allocating them the refinement asks whether they fit, next to what it already holds,
// in the memory available when the call started (or the limit set with
// setStatisticsMemoryLimit): if not, it fails with StatisticsMemoryError, which Python
// receives as MemoryError, instead of letting the operating system kill the process. Small
// requests (below 64 MiB in all) pass without reading the system's memory.
class RefinementMemory {
 public:
  RefinementMemory() = default;
  explicit RefinementMemory(std::uint64_t limitBytes) : budget_(limitBytes) {}

  // Throws StatisticsMemoryError ("not enough memory to refine: ...") unless held() + bytes
  // fit. `what` names the request in the message.
  void require(std::uint64_t bytes, const char* what);

  // The bytes held for the whole call (the current node sample lists).
  std::uint64_t held() const { return held_; }
  void setHeld(std::uint64_t bytes) { held_ = bytes; }

 private:
  StatisticsBudget budget_;
  std::uint64_t held_ = 0;
};

// Saturating arithmetic for byte counts: UINT64_MAX stands for "more than can be counted".
std::uint64_t addBytes(std::uint64_t a, std::uint64_t b);
std::uint64_t mulBytes(std::uint64_t a, std::uint64_t b);

}  // namespace tao
