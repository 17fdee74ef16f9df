#pragma once
// Names a loader may be given that are no ordinary file: a FIFO that nobody
// writes to, a directory, /dev/zero under a name with the loader's ending,
// and long sparse files (their length costs no disk); and two things a test
// wants to know of a load given one: whether it opened the FIFO (which, with
// no writer, waits for ever), how many bytes it read and how much memory it
// took.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// Bytes the process has read so far through read() and its kin, files and
// pipes alike (rchar of /proc/self/io).
inline int64_t BytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// The most memory the process has held at once so far, in bytes. It only
// grows, so a load that leaves it where it was took no more than the
// process had held before.
inline int64_t PeakMemorySoFar() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<int64_t>(usage.ru_maxrss) * 1024;
}

// What a load read and held, to be looked at after it.
class LoadCost {
 public:
  LoadCost() : read_(BytesReadSoFar()), peak_(PeakMemorySoFar()) {}
  int64_t BytesRead() const { return BytesReadSoFar() - read_; }
  int64_t PeakGrowth() const { return PeakMemorySoFar() - peak_; }

 private:
  int64_t read_;
  int64_t peak_;
};

// Watches FIFOs while loads run, on one thread for all of them. A reader
// waiting in its open is a reader of the FIFO, so a writer's open that does
// not wait succeeds exactly when a load has opened (or is stuck opening) one;
// the watch then closes its end again at once, which lets a stuck open go on
// to an empty read. So a load that opens a FIFO is told, and never hangs the
// test.
class FifoWatch {
 public:
  FifoWatch() : thread_([this] { Run(); }) {}
  ~FifoWatch() {
    done_ = true;
    thread_.join();
  }
  FifoWatch(const FifoWatch&) = delete;
  FifoWatch& operator=(const FifoWatch&) = delete;

  void Add(const std::string& fifo) {
    std::lock_guard<std::mutex> lock(mutex_);
    fifos_.push_back(fifo);
  }
  // True when a load opened one of the FIFOs since the last call. A stuck
  // open is let go inside the watch's turn, which this waits for, so a load
  // that has returned has been seen.
  bool Opened() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(opened_, false);
  }

 private:
  void Run() {
    while (!done_) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& fifo : fifos_) {
          const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
          if (fd >= 0) {
            opened_ = true;
            close(fd);
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::mutex mutex_;
  std::vector<std::string> fifos_;
  bool opened_ = false;
  std::atomic<bool> done_{false};
  std::thread thread_;  // last: it starts once the rest is made
};

// Makes the outside files in a directory of the caller's.
class OutsideFiles {
 public:
  explicit OutsideFiles(std::string dir) : dir_(std::move(dir)) {}

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string Fifo(const std::string& name) const {
    const std::string path = Path(name);
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
    return path;
  }
  std::string Directory(const std::string& name) const {
    const std::string path = Path(name);
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    return path;
  }
  // A name of the caller's for a device that reads zeros without end.
  std::string Zeros(const std::string& name) const {
    const std::string path = Path(name);
    EXPECT_EQ(symlink("/dev/zero", path.c_str()), 0) << path;
    return path;
  }
  // The bytes given, then a hole up to size bytes in all.
  std::string Sparse(const std::string& name, const std::string& head, int64_t size) const {
    const std::string path = Path(name);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0) << path;
    if (fd < 0) return path;
    EXPECT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0) << path;
    close(fd);
    return path;
  }
  std::string Bytes(const std::string& name, const std::string& bytes) const {
    const std::string path = Path(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

 private:
  std::string dir_;
};
