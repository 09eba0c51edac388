#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "core/frontiers/gain_order.hpp"
#include "core/frontiers/i_frontier.hpp"

namespace frontiers {

// Binary max-heap on `gain`: best-first growth. The sift rules are fixed (not delegated to the
// standard library) because the order in which equal gains pop decides the shape of the tree.
template <typename T>
class Heap final : public IFrontier<T> {
 public:
  T& top() override { return items_.front(); }

  void pop() override {
    T taken = std::move(items_.back());
    items_.pop_back();
    if (items_.empty()) return;
    // Hole method: the hole walks down from the root towards the larger child (the right one
    // unless it is strictly smaller), then the former last element is sifted up from there.
    const std::size_t len = items_.size();
    std::size_t hole = 0;
    std::size_t child = 0;
    while (child < (len - 1) / 2) {
      child = 2 * (child + 1);
      if (gainLess(items_[child].gain, items_[child - 1].gain)) --child;
      items_[hole] = std::move(items_[child]);
      hole = child;
    }
    if ((len & 1) == 0 && child == (len - 2) / 2) {
      child = 2 * (child + 1);
      items_[hole] = std::move(items_[child - 1]);
      hole = child - 1;
    }
    siftUp(hole, std::move(taken));
  }

  void push(const T& element) override {
    items_.push_back(element);
    siftUp(items_.size() - 1, T(element));
  }

  std::uint64_t size() const override { return items_.size(); }
  bool empty() const override { return items_.empty(); }

 private:
  // Moves `value` up from `hole` while the parent's gain is strictly less than its own.
  void siftUp(std::size_t hole, T value) {
    while (hole > 0) {
      const std::size_t parent = (hole - 1) / 2;
      if (!gainLess(items_[parent].gain, value.gain)) break;
      items_[hole] = std::move(items_[parent]);
      hole = parent;
    }
    items_[hole] = std::move(value);
  }

  std::vector<T> items_;
};

}  // namespace frontiers
