/*
 * Turns a request for statistics vectors into a byte count and compares it with a limit taken from
 * the configured value or from Linux's memory files. require() computes the bytes and asks fits(),
 * which settles the limit on first need and keeps it in the budget. Sources that cannot be read
 * count as unlimited, so they never lower the result.
 */
#include "core/common/statistics_budget.hpp"

#include <atomic>
#include <fstream>
#include <limits>
#include <sstream>

namespace {

constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();
// Requests below this size never trigger a look at the system's memory.
constexpr std::uint64_t kAlwaysFits = std::uint64_t(64) << 20;

std::atomic<std::uint64_t> configuredLimit{0};

// A single byte count; anything else ("max", a missing file) reads as unlimited.
std::uint64_t readBytes(const char* path) {
  std::ifstream in(path);
  unsigned long long value = 0;
  if (in >> value) return value;
  return kUnlimited;
}

std::uint64_t memAvailable() {
  std::ifstream in("/proc/meminfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    unsigned long long kib = 0;
    // The file gives KiB, and the key read by >> keeps its colon.
    if (fields >> key >> kib && key == "MemAvailable:") return kib * 1024;
  }
  return kUnlimited;
}

// What is left under a cgroup limit (v2, then v1); v1 reports "no limit" as a huge number.
std::uint64_t cgroupHeadroom() {
  const struct {
    const char* limit;
    const char* usage;
  } files[] = {{"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory.current"},
               {"/sys/fs/cgroup/memory/memory.limit_in_bytes",
                "/sys/fs/cgroup/memory/memory.usage_in_bytes"}};
  std::uint64_t headroom = kUnlimited;
  for (const auto& f : files) {
    const std::uint64_t limit = readBytes(f.limit);
    const std::uint64_t usage = readBytes(f.usage);
    // A v1 "no limit" value passes this test, but the headroom it leaves is too large to win the
    // minimum.
    if (limit == kUnlimited || usage == kUnlimited) continue;
    // Usage can exceed the limit; the unsigned difference would then wrap to a huge headroom.
    const std::uint64_t left = limit > usage ? limit - usage : 0;
    if (left < headroom) headroom = left;
  }
  return headroom;
}

}  // namespace

std::uint64_t availableMemoryBytes() {
  const std::uint64_t available = memAvailable();
  const std::uint64_t headroom = cgroupHeadroom();
  return headroom < available ? headroom : available;
}

// Budgets that have already read their limit keep it.
void setStatisticsMemoryLimit(std::uint64_t bytes) { configuredLimit.store(bytes); }

bool StatisticsBudget::fits(std::uint64_t bytes) {
  if (!known_) {
    const std::uint64_t configured = configuredLimit.load();
    // Returns with known_ still false, so a later, larger request reads the memory. A configured
    // limit binds small requests too.
    if (configured == 0 && bytes <= kAlwaysFits) return true;
    limit_ = configured != 0 ? configured : availableMemoryBytes();
    known_ = true;
  }
  return bytes != kUnlimited && bytes <= limit_;
}

void StatisticsBudget::require(std::uint64_t width, std::uint64_t count) {
  const std::uint64_t bytesPerEntry = sizeof(double);
  // Dividing avoids the wrap: width 2^61 with count 1 exceeds 2^61 - 1, whereas 2^61 * 8 would
  // wrap to 0. The zero tests come first to keep count out of the divisor.
  const bool overflows = width != 0 && count != 0 && width > kUnlimited / bytesPerEntry / count;
  const std::uint64_t bytes = overflows ? kUnlimited : width * bytesPerEntry * count;
  if (fits(bytes)) return;
  throw StatisticsMemoryError(
      "not enough memory to train: " + std::to_string(count) + " statistics vectors of " +
      std::to_string(width) + " doubles need " +
      (overflows ? "more than " + std::to_string(kUnlimited) : std::to_string(bytes)) +
      " bytes, but only " + std::to_string(limit_) + " bytes are available");
}
