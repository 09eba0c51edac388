/*
 * Hands out a call's indices from one shared counter under a single mutex, which is released while
 * a task runs. run publishes the call's state and raises the generation to wake the workers, then
 * they and the caller empty the counter through drain. run returns only once no worker is busy, so
 * the task it points to outlives its last use.
 */
#include "trees/worker_pool.hpp"

#include <algorithm>
#include <system_error>

namespace qft {

WorkerPool::WorkerPool(unsigned threads) {
  for (unsigned w = 1; w < threads; ++w) {
    try {
      threads_.emplace_back([this, w] { work(w); });
    } catch (const std::system_error&) {
      break;  // fewer threads change the speed only
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkerPool::drain(unsigned worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (next_ < count_) {
    const std::size_t i = next_++;
    const std::function<void(std::size_t, unsigned)>& task = *task_;
    lock.unlock();
    std::exception_ptr failure;
    try {
      task(i, worker);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    // Tasks can fail out of order: if 7 throws before 3, 3 replaces it, and a later 5 is dropped.
    if (failure && (!failure_ || i < failedIndex_)) {
      failure_ = failure;
      failedIndex_ = i;
    }
  }
}

void WorkerPool::work(unsigned worker) {
  std::uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    if (worker >= width_) continue;
    // Counted before the lock is released, so run's wait sees every worker that holds an index.
    // One that wakes after the indices are gone leaves drain without touching task_.
    ++busy_;
    lock.unlock();
    drain(worker);
    lock.lock();
    if (--busy_ == 0) done_.notify_all();
  }
}

void WorkerPool::run(std::size_t count, unsigned width,
                     const std::function<void(std::size_t, unsigned)>& task) {
  width = std::max(1u, std::min(width, size()));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = &task;
    count_ = count;
    next_ = 0;
    width_ = width;
    failure_ = nullptr;
    failedIndex_ = 0;
    if (width > 1) ++generation_;
  }
  if (width > 1) wake_.notify_all();
  drain(0);
  std::exception_ptr failure;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Every index has been taken; wait for the workers still running theirs.
    done_.wait(lock, [&] { return busy_ == 0; });
    task_ = nullptr;
    failure = failure_;
    failure_ = nullptr;
  }
  if (failure) std::rethrow_exception(failure);
}

unsigned fitThreads(std::uint64_t requested, std::uint64_t tasks) {
  std::uint64_t threads = requested;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  // 8 requested threads with 3 tasks give 3; with 0 tasks the inner max still leaves 1.
  threads = std::min<std::uint64_t>(threads, std::max<std::uint64_t>(tasks, 1));
  return static_cast<unsigned>(std::min<std::uint64_t>(threads, 1024));
}

}  // namespace qft
