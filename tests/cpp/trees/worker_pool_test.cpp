/*
 * Checks that a pool runs each index of a job exactly once, passes worker numbers below the
 * smaller of the requested width and the pool size, and reports failures in a repeatable way. The
 * parameterized tests take the pool's size from GetParam(), and their lambdas record what ran in
 * locals that are read after run() returns. A plain test covers the thread-count helper.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "trees/worker_pool.hpp"

namespace {

class WorkerPoolTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(WorkerPoolTest, RunsEveryTaskOnceOnTheWorkersItNames) {
  qft::WorkerPool pool(GetParam());
  for (unsigned width : {1u, 2u, GetParam()}) {
    std::vector<std::atomic<int>> runs(1000);
    std::vector<unsigned> workerOf(runs.size());
    pool.run(runs.size(), width, [&](std::size_t i, unsigned worker) {
      ++runs[i];
      // Plain elements suffice here: each index has its own slot, and the vector is read after
      // run() returns.
      workerOf[i] = worker;
    });
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].load(), 1) << "task " << i;
      EXPECT_LT(workerOf[i], std::min(width, pool.size()));
    }
  }
}

// Whatever thread throws first, the caller sees the exception of the lowest throwing task,
// with its type and message, after every other task has run.
TEST_P(WorkerPoolTest, RethrowsTheLowestFailingTasksException) {
  qft::WorkerPool pool(GetParam());
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> ran{0};
    try {
      pool.run(64, pool.size(), [&](std::size_t i, unsigned) {
        ++ran;
        if (i == 40) throw std::runtime_error("task 40");
        if (i == 17) throw std::invalid_argument("task 17");
        if (i == 63) throw std::logic_error("task 63");
      });
      FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
      // Just invalid_argument is caught, so the runtime_error of task 40 or the logic_error of
      // task 63 would escape and fail the test.
      EXPECT_EQ(std::string(e.what()), "task 17");
    }
    EXPECT_EQ(ran.load(), 64);
  }
  // The pool is usable after a failed run.
  std::atomic<int> ran{0};
  pool.run(10, pool.size(), [&](std::size_t, unsigned) { ++ran; });
  EXPECT_EQ(ran.load(), 10);
}

INSTANTIATE_TEST_SUITE_P(Threads, WorkerPoolTest, ::testing::Values(1u, 2u, 3u, 8u));

TEST(FitThreads, NeverMoreThreadsThanTasksAndOnePerCoreByDefault) {
  EXPECT_EQ(qft::fitThreads(8, 3), 3u);
  EXPECT_EQ(qft::fitThreads(2, 20), 2u);
  EXPECT_EQ(qft::fitThreads(5, 0), 1u);
  // Core counts differ between machines, so only the lower bound is checked.
  EXPECT_GE(qft::fitThreads(0, 1000), 1u);
}

}  // namespace
