#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qft {

// Threads that run the tasks 0..count-1 of one call at a time, the calling thread among them.
// Tasks are handed out in ascending order as threads become free, so which thread runs a task
// is not fixed: a task must write only its own results (or its worker's slot, by the worker
// number it is given) for the outcome not to depend on the thread count.
class WorkerPool {
 public:
  // `threads` counts the caller: 1 starts no thread. When the system refuses a thread, the
  // pool works with those it has.
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Worker numbers are 0..size()-1 (0: the caller).
  unsigned size() const { return static_cast<unsigned>(threads_.size()) + 1; }

  // Runs task(i, worker) for every i below count, on at most `width` threads, and returns once
  // all have finished. A throwing task does not stop the others; afterwards the exception of
  // the lowest throwing i is rethrown, the one a loop over i in order would have raised first.
  void run(std::size_t count, unsigned width,
           const std::function<void(std::size_t, unsigned)>& task);

 private:
  void work(unsigned worker);
  void drain(unsigned worker);

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
  // The current call, guarded by mutex_.
  const std::function<void(std::size_t, unsigned)>* task_ = nullptr;
  std::size_t count_ = 0;
  std::size_t next_ = 0;
  unsigned width_ = 0;
  unsigned busy_ = 0;
  std::size_t failedIndex_ = 0;
  std::exception_ptr failure_;
};

// The thread count of a fit asked for `requested` threads (0: one per core) with `tasks`
// tasks per node: never more threads than tasks.
unsigned fitThreads(std::uint64_t requested, std::uint64_t tasks);

}  // namespace qft
