#include "engine/core/worker_pool.h"

#include <algorithm>

namespace {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Looks at a word pausing between looks, the first kPauses of them, then
// yielding the processor between looks: on a machine with no core to spare
// a waiting thread must not take time from the threads doing the work.
constexpr int kPauses = 64;

inline void Wait(int spin) {
  if (spin < kPauses) {
    CpuRelax();
  } else {
    std::this_thread::yield();
  }
}

constexpr uint64_t kItemMask = 0xffffffffu;
// The item count of a state whose job is still being written: past every
// job's items, so nobody takes any.
constexpr uint64_t kClosed = 0x7fffffffu;

}  // namespace

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_.store(true);
  }
  wake_.notify_all();
  if (starter_.joinable()) starter_.join();
  for (std::thread& t : workers_) t.join();
}

int WorkerPool::Threads() {
  if (wanted_ <= 0) {
    const unsigned cores = std::thread::hardware_concurrency();
    wanted_ = std::clamp(static_cast<int>(cores), 1, kMaxThreads);
  }
  return wanted_;
}

void WorkerPool::SetThreads(int n) { wanted_ = n <= 0 ? 0 : std::min(n, kMaxThreads); }

void WorkerPool::Run(int32_t count, Job fn, void* ctx, int32_t chunk, int max_threads) {
  chunk = std::max(chunk, int32_t{1});
  int threads = std::min(Threads(), static_cast<int>((count + chunk - 1) / chunk));
  if (max_threads > 0) threads = std::min(threads, max_threads);
  if (threads <= 1) {
    if (count > 0) fn(ctx, 0, 0, count);
    return;
  }
  if (runner_ != nullptr) {
    runner_(runner_ctx_, count, fn, ctx, chunk, threads);
    return;
  }
  Start(threads - 1);
  // The last job is done: every item of it was taken, so a worker still
  // looking at its state takes nothing. The state is closed under the new
  // generation before the job's fields change, so a worker that read them
  // half rewritten fails to take its items (the state it read is gone).
  const uint64_t generation = (generation_ + 1) & kItemMask;
  generation_ = generation;
  state_.store((generation << 32) | kClosed);
  job_.store(fn, std::memory_order_release);
  ctx_.store(ctx, std::memory_order_release);
  count_.store(count, std::memory_order_release);
  chunk_.store(chunk, std::memory_order_release);
  done_.store(0, std::memory_order_relaxed);
  state_.store(generation << 32, std::memory_order_release);
  bool sleepers;
  {
    // Under the lock, so that a worker about to sleep either sees the new
    // word or is counted among the sleepers.
    std::lock_guard<std::mutex> lock(mutex_);
    word_.store((generation << 8) | static_cast<uint64_t>(threads - 1));
    sleepers = sleepers_ > 0;
  }
  if (sleepers) wake_.notify_all();
  Work(generation, 0);
  for (int spin = 0; done_.load(std::memory_order_acquire) != count; ++spin) Wait(spin);
}

// Starts workers up to `helpers`. A thread of its own starts them, so the
// caller does not wait for each in turn: jobs go ahead with whoever has
// turned up.
void WorkerPool::Start(int helpers) {
  if (started_ >= helpers) return;
  if (starter_.joinable()) starter_.join();
  const int from = started_;
  started_ = helpers;
  starter_ = std::thread([this, from, helpers] {
    for (int slot = from + 1; slot <= helpers; ++slot) workers_.emplace_back([this, slot] { Loop(slot); });
  });
}

// Takes chunks of job `generation` until none is left or a later job has
// replaced it. A chunk is taken by moving the state on from the one its
// fields were read under, so a worker that arrives late, or was held up
// by the system between reading and taking, never runs another job's items
// and never holds the caller up.
void WorkerPool::Work(uint64_t generation, int slot) {
  for (;;) {
    uint64_t state = state_.load(std::memory_order_acquire);
    if ((state >> 32) != generation) return;
    const int32_t begin = static_cast<int32_t>(state & kItemMask);
    const Job fn = job_.load(std::memory_order_acquire);
    void* const ctx = ctx_.load(std::memory_order_acquire);
    const int32_t count = count_.load(std::memory_order_acquire);
    const int32_t chunk = chunk_.load(std::memory_order_acquire);
    if (begin >= count) return;
    const int32_t end = begin + std::min(chunk, count - begin);
    if (!state_.compare_exchange_weak(state, (generation << 32) | static_cast<uint32_t>(end),
                                      std::memory_order_acq_rel)) {
      continue;
    }
    fn(ctx, slot, begin, end);
    done_.fetch_add(end - begin, std::memory_order_release);
  }
}

// The announcement word once it differs from seen (or stop_ is set):
// watched for kWatch, then slept for.
uint64_t WorkerPool::Next(uint64_t seen) {
  const auto until = std::chrono::steady_clock::now() + kWatch;
  for (int spin = 0;; ++spin) {
    const uint64_t word = word_.load();
    if (word != seen || stop_.load()) return word;
    Wait(spin);
    if ((spin & 15) == 15 && std::chrono::steady_clock::now() > until) break;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  ++sleepers_;
  wake_.wait(lock, [&] { return stop_.load() || word_.load() != seen; });
  --sleepers_;
  return word_.load();
}

int WorkerPool::Started() {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_;
}

int WorkerPool::Sleeping() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sleepers_;
}

void WorkerPool::Loop(int slot) {
  uint64_t seen = 0;
  for (;;) {
    seen = Next(seen);
    if (stop_.load()) return;
    // Only the first helpers of a job take part in it.
    if (slot > static_cast<int>(seen & 0xff)) continue;
    Work((seen >> 8) & kItemMask, slot);
  }
}
