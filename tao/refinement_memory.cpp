/*
 * Checks a refinement's memory requests against a budget, using byte arithmetic that saturates
 * instead of wrapping, so an oversized request cannot look small.
 */
#include "tao/refinement_memory.hpp"

#include <limits>
#include <string>

namespace tao {
namespace {

constexpr std::uint64_t kMany = std::numeric_limits<std::uint64_t>::max();

std::string bytesText(std::uint64_t bytes) {
  return bytes == kMany ? "more than " + std::to_string(kMany - 1) : std::to_string(bytes);
}

}  // namespace

// Compares against kMany - b because a + b itself could wrap around before the test.
std::uint64_t addBytes(std::uint64_t a, std::uint64_t b) { return a > kMany - b ? kMany : a + b; }

std::uint64_t mulBytes(std::uint64_t a, std::uint64_t b) {
  return a != 0 && b > kMany / a ? kMany : a * b;
}

// Only checks: held_ is unchanged, so a granted request is not counted in later ones.
void RefinementMemory::require(std::uint64_t bytes, const char* what) {
  const std::uint64_t total = addBytes(held_, bytes);
  if (budget_.fits(total)) return;
  throw StatisticsMemoryError("not enough memory to refine: " + std::string(what) + " need " +
                              bytesText(bytes) + " bytes next to the " + bytesText(held_) +
                              " bytes the refinement holds, but only " +
                              std::to_string(budget_.limitBytes()) + " bytes are available");
}

}  // namespace tao
