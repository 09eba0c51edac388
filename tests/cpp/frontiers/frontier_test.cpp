#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/frontiers/heap.hpp"
#include "core/frontiers/stack.hpp"

namespace {

// The three fields a frontier element needs, plus an id to follow it.
struct Item {
  std::uint64_t depth = 0;
  double impurity = 0.0;
  double gain = 0.0;
  int id = 0;
};

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kPosNan = std::copysign(std::numeric_limits<double>::quiet_NaN(), 1.0);
const double kNegNan = std::copysign(std::numeric_limits<double>::quiet_NaN(), -1.0);

// Independent model of the heap: the same rules written out on an explicit array.
// Rank of a gain in the total order: NaN- < every number < NaN+, and -0 == +0.
int nanRank(double g) { return std::isnan(g) ? (std::signbit(g) ? -1 : 1) : 0; }
bool strictlyBelow(double a, double b) {
  if (nanRank(a) != nanRank(b)) return nanRank(a) < nanRank(b);
  return nanRank(a) == 0 && a < b;
}

struct ReferenceHeap {
  std::vector<Item> a;

  void siftUpFrom(std::size_t hole, Item value) {
    while (hole > 0 && strictlyBelow(a[(hole - 1) / 2].gain, value.gain)) {
      a[hole] = a[(hole - 1) / 2];
      hole = (hole - 1) / 2;
    }
    a[hole] = value;
  }
  void push(const Item& item) {
    a.push_back(item);
    siftUpFrom(a.size() - 1, item);
  }
  void pop() {
    Item last = a.back();
    a.pop_back();
    if (a.empty()) return;
    std::size_t hole = 0;
    for (;;) {
      const std::size_t left = 2 * hole + 1;
      const std::size_t right = left + 1;
      std::size_t next;
      if (right < a.size()) {
        next = strictlyBelow(a[right].gain, a[left].gain) ? left : right;
      } else if (left < a.size()) {
        next = left;
      } else {
        break;
      }
      a[hole] = a[next];
      hole = next;
    }
    siftUpFrom(hole, last);
  }
};

std::vector<int> drain(frontiers::IFrontier<Item>& frontier) {
  std::vector<int> ids;
  while (!frontier.empty()) {
    ids.push_back(frontier.top().id);
    frontier.pop();
  }
  return ids;
}

TEST(Stack, PopsInReverseOrderOfPushes) {
  frontiers::Stack<Item> stack;
  EXPECT_TRUE(stack.empty());
  // Gains are ignored by the stack: the last pushed is on top.
  for (int id = 0; id < 4; ++id) stack.push(Item{0, 1.0, 4.0 - id, id});
  EXPECT_EQ(stack.size(), 4u);
  stack.pop();
  stack.push(Item{0, 1.0, 9.0, 7});
  EXPECT_EQ(drain(stack), (std::vector<int>{7, 2, 1, 0}));
  EXPECT_EQ(stack.size(), 0u);
}

struct HeapOrderCase {
  std::string name;
  std::vector<double> gains;  // pushed with ids 0, 1, 2, ...
  std::vector<int> popOrder;
};

class HeapOrder : public ::testing::TestWithParam<HeapOrderCase> {};

TEST_P(HeapOrder, PopsByTheSiftRules) {
  const HeapOrderCase& c = GetParam();
  frontiers::Heap<Item> heap;
  for (std::size_t k = 0; k < c.gains.size(); ++k) {
    heap.push(Item{0, 1.0, c.gains[k], static_cast<int>(k)});
  }
  EXPECT_EQ(heap.size(), c.gains.size());
  EXPECT_EQ(drain(heap), c.popOrder);
}

INSTANTIATE_TEST_SUITE_P(
    Frontiers, HeapOrder,
    ::testing::Values(
        HeapOrderCase{"EqualGainsFirstPushedOnTop", {1.0, 1.0}, {0, 1}},
        // Hole method: the hole takes the root's only child (1), then 2 sifts up to it and
        // stays below its equal parent; moving 2 to the root and sifting down would pop 2 first.
        HeapOrderCase{"EqualGainsHoleMethod", {1.0, 1.0, 1.0}, {0, 1, 2}},
        HeapOrderCase{"ByGain", {0.5, 3.0, -1.0, 2.0}, {1, 3, 0, 2}},
        HeapOrderCase{"SignedZerosAreEqual", {-0.0, 0.0}, {0, 1}},
        HeapOrderCase{"SignedZerosAreEqualReversed", {0.0, -0.0}, {0, 1}},
        HeapOrderCase{"PositiveNanAbovePlusInfinity", {kInf, kPosNan}, {1, 0}},
        HeapOrderCase{"NegativeNanBelowMinusInfinity", {kNegNan, -kInf}, {1, 0}},
        HeapOrderCase{
            "FullTotalOrder", {1.0, kNegNan, -kInf, kPosNan, kInf, 0.0}, {3, 4, 0, 5, 2, 1}}),
    [](const ::testing::TestParamInfo<HeapOrderCase>& info) { return info.param.name; });

// Random pushes and pops over a few gains with many ties, against the reference model.
TEST(Heap, FollowsTheHoleMethodOnRandomSequences) {
  const std::vector<double> gains = {0.0, -0.0, 1.0, 1.0, 2.0, kInf, -kInf, kPosNan, kNegNan};
  std::mt19937_64 rng(12345);
  for (int run = 0; run < 200; ++run) {
    frontiers::Heap<Item> heap;
    ReferenceHeap reference;
    int nextId = 0;
    for (int step = 0; step < 60; ++step) {
      if (reference.a.empty() || rng() % 3 != 0) {
        const Item item{0, 1.0, gains[rng() % gains.size()], nextId++};
        heap.push(item);
        reference.push(item);
      } else {
        ASSERT_EQ(heap.top().id, reference.a.front().id) << "run " << run << " step " << step;
        heap.pop();
        reference.pop();
      }
      ASSERT_EQ(heap.size(), reference.a.size());
    }
    while (!reference.a.empty()) {
      ASSERT_EQ(heap.top().id, reference.a.front().id) << "run " << run;
      heap.pop();
      reference.pop();
    }
    EXPECT_TRUE(heap.empty());
  }
}

}  // namespace
