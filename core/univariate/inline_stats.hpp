#pragma once

#include <array>
#include <cstddef>

// A statistics vector of at most Capacity entries kept inside the object, for the split scan's
// running statistics: no heap traffic, and the entries stay in a few cache lines.
template <std::size_t Capacity>
class InlineStats {
 public:
  InlineStats() = default;
  explicit InlineStats(std::size_t size) : size_(size) { data_.fill(0.0); }

  double& operator[](std::size_t k) { return data_[k]; }
  const double& operator[](std::size_t k) const { return data_[k]; }
  double* begin() { return data_.data(); }
  double* end() { return data_.data() + size_; }
  const double* begin() const { return data_.data(); }
  const double* end() const { return data_.data() + size_; }
  std::size_t size() const { return size_; }

 private:
  std::array<double, Capacity> data_{};
  std::size_t size_ = 0;
};
