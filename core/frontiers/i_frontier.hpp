#pragma once

#include <cstdint>

namespace frontiers {

// The open split candidates of a growing tree. Implementations own copies of their elements.
template <typename T>
class IFrontier {
 public:
  virtual ~IFrontier() = default;
  // The element that pop() would remove.
  virtual T& top() = 0;
  virtual void pop() = 0;
  virtual void push(const T& element) = 0;
  virtual std::uint64_t size() const = 0;
  virtual bool empty() const = 0;
};

}  // namespace frontiers
