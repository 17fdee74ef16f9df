#include "engine/core/worker_pool.h"

#include <algorithm>

namespace {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

template <typename Ready>
void Await(Ready ready) {
  for (int spin = 0; !ready(); ++spin) {
    if (spin < 1024) {
      CpuRelax();
    } else {
      std::this_thread::yield();
    }
  }
}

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
  // Jobs take turns in two records. This one was last used two jobs ago,
  // and the job since has been announced in its place, so no worker can
  // enter it any more; those still inside are leaving.
  const uint64_t generation = generation_ + 1;
  Record& r = records_[generation & 1];
  Await([&r] { return r.inside.load() == 0; });
  r.job = fn;
  r.ctx = ctx;
  r.count = count;
  r.chunk = chunk;
  r.next.store(0);
  r.done.store(0);
  bool sleepers;
  {
    // Under the lock, so that a worker about to sleep either sees the new
    // word or is counted among the sleepers.
    std::lock_guard<std::mutex> lock(mutex_);
    generation_ = generation;
    word_.store((generation << 8) | static_cast<uint64_t>(threads - 1));
    sleepers = sleepers_ > 0;
  }
  if (sleepers) wake_.notify_all();
  Work(r, 0);
  Await([&r, count] { return r.done.load(std::memory_order_acquire) == count; });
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

void WorkerPool::Work(Record& r, int slot) {
  for (;;) {
    const int32_t begin = r.next.fetch_add(r.chunk, std::memory_order_relaxed);
    if (begin >= r.count) return;
    const int32_t end = std::min(r.count, begin + r.chunk);
    r.job(r.ctx, slot, begin, end);
    r.done.fetch_add(end - begin, std::memory_order_release);
  }
}

// The announcement word once it differs from seen (or stop_ is set):
// watched for kWatch, pausing between looks, then slept for.
uint64_t WorkerPool::Next(uint64_t seen) {
  const auto until = std::chrono::steady_clock::now() + kWatch;
  for (int spin = 0;; ++spin) {
    const uint64_t word = word_.load();
    if (word != seen || stop_.load()) return word;
    CpuRelax();
    if ((spin & 63) == 63 && std::chrono::steady_clock::now() > until) break;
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
    Record& r = records_[(seen >> 8) & 1];
    // Entered only while the word still announces this job: the record
    // is then not refilled until this worker has left it.
    r.inside.fetch_add(1);
    if (word_.load() == seen) Work(r, slot);
    r.inside.fetch_sub(1);
  }
}
