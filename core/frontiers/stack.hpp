/*
 * Keeps the elements in a deque and works only at its back, so the newest one is on top.
 */
#pragma once

#include <deque>

#include "core/frontiers/i_frontier.hpp"

namespace frontiers {

// Last in, first out: depth-first growth.
template <typename T>
class Stack final : public IFrontier<T> {
 public:
  T& top() override { return items_.back(); }
  // Undefined on an empty deque, as is top(): check empty() first.
  void pop() override { items_.pop_back(); }
  void push(const T& element) override { items_.push_back(element); }
  std::uint64_t size() const override { return items_.size(); }
  bool empty() const override { return items_.empty(); }

 private:
  std::deque<T> items_;
};

}  // namespace frontiers
