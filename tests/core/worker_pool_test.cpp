// The worker pool shares a job's items among its threads: every item is
// handled exactly once whatever the thread count and chunk, the caller's
// slot is 0, and a job of one chunk stays on the calling thread.

#include "engine/core/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

struct Tally {
  std::vector<std::atomic<int>> seen;
  std::atomic<int> bad_slot{0};
  std::thread::id caller;
  std::atomic<int> off_caller{0};
  explicit Tally(int n) : seen(static_cast<size_t>(n)) {}
};

void Count(void* ctx, int slot, int32_t begin, int32_t end) {
  Tally& t = *static_cast<Tally*>(ctx);
  if (slot < 0 || slot >= WorkerPool::kMaxThreads) t.bad_slot.fetch_add(1);
  if (std::this_thread::get_id() != t.caller) t.off_caller.fetch_add(1);
  for (int32_t i = begin; i < end; ++i) t.seen[static_cast<size_t>(i)].fetch_add(1);
}

TEST(WorkerPool, EveryItemOnceForEachThreadCountAndChunk) {
  WorkerPool pool;
  // Many jobs in a row, so that a job's state is rewritten while workers
  // may still be looking at the last one's; the runs of tiny jobs make
  // that the common case: a worker taking an item of the new job with the
  // old job's function or context would count an item twice or miss one.
  const struct {
    int threads;
    int32_t count, chunk;
    int rounds;
  } cases[] = {{1, 1000, 16, 50}, {2, 1000, 16, 50},   {4, 1000, 1, 50}, {8, 7, 16, 50}, {16, 100000, 16, 50},
               {3, 0, 16, 50},    {4, 33, 0, 50},      {8, 2, 1, 5000},  {3, 5, 2, 5000}};
  for (const auto& c : cases) {
    pool.SetThreads(c.threads);
    for (int round = 0; round < c.rounds; ++round) {
      Tally tally(c.count);
      tally.caller = std::this_thread::get_id();
      pool.Run(c.count, Count, &tally, c.chunk);
      for (int32_t i = 0; i < c.count; ++i) {
        ASSERT_EQ(tally.seen[static_cast<size_t>(i)].load(), 1)
            << c.threads << " threads, item " << i << ", round " << round;
      }
      EXPECT_EQ(tally.bad_slot.load(), 0);
      if (c.threads == 1) {
        EXPECT_EQ(tally.off_caller.load(), 0);
      }
    }
  }
}

TEST(WorkerPool, OneChunkStaysOnTheCaller) {
  WorkerPool pool;
  pool.SetThreads(8);
  Tally tally(16);
  tally.caller = std::this_thread::get_id();
  pool.Run(16, Count, &tally, 16);
  EXPECT_EQ(tally.off_caller.load(), 0);
  EXPECT_EQ(pool.Threads(), 8);
  pool.SetThreads(0);
  EXPECT_GE(pool.Threads(), 1);
  pool.SetThreads(1000);
  EXPECT_EQ(pool.Threads(), WorkerPool::kMaxThreads);
}

// Between jobs the helpers go to sleep rather than watch for work, and a
// job wakes them.
TEST(WorkerPool, IdleWorkersSleepAndWake) {
  WorkerPool pool;
  pool.SetThreads(4);
  for (int round = 0; round < 3; ++round) {
    Tally tally(4000);
    tally.caller = std::this_thread::get_id();
    pool.Run(4000, Count, &tally, 1);
    for (int32_t i = 0; i < 4000; ++i) ASSERT_EQ(tally.seen[static_cast<size_t>(i)].load(), 1);
    EXPECT_EQ(pool.Started(), 3);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pool.Sleeping() < pool.Started() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(pool.Sleeping(), pool.Started()) << "round " << round;
  }
}

// A runner set in the pool's place gets every job of two or more threads
// with the pool's thread count and chunk, and nothing else: a job of one
// chunk stays on the caller, and clearing the runner gives the jobs back to
// the pool's own workers.
struct Runs {
  int jobs = 0;
  int threads = 0;
  int32_t chunk = 0;
};

void RunInOrder(void* runner_ctx, int32_t count, WorkerPool::Job fn, void* ctx, int32_t chunk, int threads) {
  Runs& runs = *static_cast<Runs*>(runner_ctx);
  ++runs.jobs;
  runs.threads = threads;
  runs.chunk = chunk;
  for (int32_t begin = 0; begin < count; begin += chunk) fn(ctx, threads - 1, begin, std::min(count, begin + chunk));
}

TEST(WorkerPool, RunnerTakesTheSharedJobs) {
  WorkerPool pool;
  pool.SetThreads(4);
  Runs runs;
  pool.SetRunner(RunInOrder, &runs);
  for (const int32_t count : {100, 16}) {
    Tally tally(count);
    tally.caller = std::this_thread::get_id();
    pool.Run(count, Count, &tally, 16);
    for (int32_t i = 0; i < count; ++i) ASSERT_EQ(tally.seen[static_cast<size_t>(i)].load(), 1) << count << " items";
    EXPECT_EQ(tally.off_caller.load(), 0);
  }
  EXPECT_EQ(runs.jobs, 1);  // the 16 items were one chunk
  EXPECT_EQ(runs.threads, 4);
  EXPECT_EQ(runs.chunk, 16);

  pool.SetRunner(nullptr, nullptr);
  Tally tally(1000);
  pool.Run(1000, Count, &tally, 16);
  for (int32_t i = 0; i < 1000; ++i) ASSERT_EQ(tally.seen[static_cast<size_t>(i)].load(), 1);
  EXPECT_EQ(runs.jobs, 1);
}

}  // namespace
