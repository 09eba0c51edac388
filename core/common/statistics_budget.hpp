#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <utility>

// Classification statistics are dense vectors of numClasses doubles, and a training holds
// several at once (the node store, both sides of a split scan, one per leaf). Allocation alone
// does not catch a numClasses that is too large: the operating system grants the memory and
// the process is killed while the vectors are zero-filled. A training therefore checks the
// vectors it is about to hold against the memory available when it started, and fails with
// this error, a bad_alloc, which Python receives as MemoryError.
class StatisticsMemoryError : public std::bad_alloc {
 public:
  explicit StatisticsMemoryError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Memory the system can still give this process: MemAvailable, lowered to what is left under
// the process's cgroup limit. Unlimited when neither can be read.
std::uint64_t availableMemoryBytes();

// Sets a process-wide limit in bytes that replaces the available memory (0 removes it). Lets
// an embedding application bound what one training may hold.
void setStatisticsMemoryLimit(std::uint64_t bytes);

// The statistics memory of one training. The limit is read once, the first time a request is
// large enough to matter, so the training's own vectors are not counted against it twice.
class StatisticsBudget {
 public:
  StatisticsBudget() = default;
  explicit StatisticsBudget(std::uint64_t limitBytes) : limit_(limitBytes), known_(true) {}

  // Throws StatisticsMemoryError when `count` vectors of `width` doubles need more than the
  // limit (computed without overflow).
  void require(std::uint64_t width, std::uint64_t count);

  // True when `bytes` fit within the limit, read like require's the first time a request is
  // large enough to matter. A request of UINT64_MAX bytes (a saturated count) never fits.
  bool fits(std::uint64_t bytes);
  // The limit once read (the set limit or the available memory), 0 before.
  std::uint64_t limitBytes() const { return known_ ? limit_ : 0; }

 private:
  std::uint64_t limit_ = 0;
  bool known_ = false;
};
