#pragma once
// A few threads that share out a job made of independent items: the calling
// thread works too and waits until every item is done. Which thread handles
// which item is left to chance, so a job's items must each write only their
// own output; then the result does not depend on the number of threads.
//
// A boolean hands the pool twenty or more jobs in a row, a few tens of
// microseconds to a few milliseconds apart, and waking a sleeping thread
// takes tens of microseconds or more on a busy machine, as long as some of
// the jobs themselves. So a job is announced through one atomic word that
// idle workers watch for a millisecond after each job, yielding the
// processor between looks (on a machine with no core to spare a watching
// worker must not take time from the threads doing the work), so that the
// next job of a run of them finds them awake; after that they sleep on a
// condition variable, and take no processor time until the next job wakes
// them. Nobody waits for a worker: the items go to whoever takes them, a
// job is done when all of its items are, and the next job can start at
// once even while a worker held up by the system still looks at the last.
//
// The workers are started on first need. A pool is used from one thread at
// a time.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
 public:
  // fn(ctx, slot, begin, end) handles items [begin, end); slot numbers the
  // thread (0 is the caller) for per-thread scratch.
  using Job = void (*)(void* ctx, int slot, int32_t begin, int32_t end);

  static constexpr int kMaxThreads = 16;
  // Items handed out at a time by default.
  static constexpr int32_t kChunk = 16;
  // How long an idle worker watches for the next job before it sleeps.
  static constexpr auto kWatch = std::chrono::microseconds(1000);

  WorkerPool() = default;
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Threads that will share a job, the caller included: one per core
  // (at most kMaxThreads) unless set.
  int Threads();
  // Sets that count (at most kMaxThreads); 0 goes back to one per core.
  void SetThreads(int n);
  // Workers started so far, and how many of them are asleep waiting for a
  // job.
  int Started();
  int Sleeping();

  // Runs fn over items [0, count), `chunk` items at a time, on at most
  // max_threads threads (0: Threads()), and returns once all are done. With
  // one thread, or too few items for two chunks, the caller runs them all
  // itself.
  void Run(int32_t count, Job fn, void* ctx, int32_t chunk = kChunk, int max_threads = 0);

  // Another scheduler for the jobs of two or more threads, so that the pool
  // can be measured against a library's in one process: when set, Run hands
  // such a job to runner(runner_ctx, count, fn, ctx, chunk, threads)
  // instead of its own workers. The runner calls fn on ranges of at most
  // `chunk` items covering [0, count) once each, on at most `threads`
  // threads numbered 0 to threads - 1, and returns once all are done. Null
  // goes back to the pool's own workers.
  using Runner = void (*)(void* runner_ctx, int32_t count, Job fn, void* ctx, int32_t chunk, int threads);
  void SetRunner(Runner runner, void* runner_ctx) {
    runner_ = runner;
    runner_ctx_ = runner_ctx;
  }

 private:
  void Start(int helpers);
  void Work(uint64_t generation, int slot);
  uint64_t Next(uint64_t seen);
  void Loop(int slot);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::thread> workers_;  // written by starter_ alone while it runs
  std::thread starter_;
  int started_ = 0;
  std::atomic<bool> stop_{false};
  uint64_t generation_ = 0;
  // (generation << 8) | number of helpers of the current job.
  std::atomic<uint64_t> word_{0};
  int sleepers_ = 0;
  int wanted_ = 0;
  Runner runner_ = nullptr;
  void* runner_ctx_ = nullptr;
  // The current job: (generation << 32) | its first item not yet taken,
  // and what it runs. Fields change only while the state is closed (see
  // Run and Work).
  alignas(64) std::atomic<uint64_t> state_{0};
  std::atomic<Job> job_{nullptr};
  std::atomic<void*> ctx_{nullptr};
  std::atomic<int32_t> count_{0};
  std::atomic<int32_t> chunk_{1};
  alignas(64) std::atomic<int32_t> done_{0};  // items of the current job finished
};
