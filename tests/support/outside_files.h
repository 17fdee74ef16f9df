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
#include <sys/wait.h>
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

// A child process blocked opening a FIFO for writing. Any open of the FIFO
// for reading lets it go on, however soon that reader closes again; a watch
// that polls can miss so short an open, the child cannot.
class BlockedWriter {
 public:
  explicit BlockedWriter(const std::string& fifo) : fifo_(fifo) {
    pid_ = fork();
    if (pid_ == 0) _exit(open(fifo.c_str(), O_WRONLY) >= 0 ? 0 : 1);
    EXPECT_GT(pid_, 0);
  }
  BlockedWriter(const BlockedWriter&) = delete;
  BlockedWriter& operator=(const BlockedWriter&) = delete;
  // Lets the child go, if it still waits, and collects it.
  ~BlockedWriter() {
    if (pid_ <= 0 || done_) return;
    const int fd = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
    waitpid(pid_, nullptr, 0);
  }

  // Waits (up to 10 s) until the child sleeps in its open: in the kernel's
  // wait for the FIFO's other end, or, where the kernel does not name where
  // a process waits, asleep at all (it does nothing else).
  bool Blocked() {
    for (int i = 0; i < 1000; ++i) {
      const std::string wchan = Read("wchan");
      if (wchan == "wait_for_partner") return true;
      const std::string stat = Read("stat");
      const size_t paren = stat.rfind(')');
      const bool asleep = paren != std::string::npos && stat.compare(paren, 3, ") S") == 0;
      if (asleep && (wchan.empty() || wchan == "0")) return true;
      if (Ended()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Whether the child's open has returned. A reader's open only wakes it:
  // a child let go just now needs a moment (kSettle) to end.
  static constexpr std::chrono::milliseconds kSettle{200};
  bool Released() { return Ended(); }

 private:
  // A line of the child's entry in /proc.
  std::string Read(const char* what) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/" + what);
    std::string line;
    std::getline(in, line);
    return line;
  }
  bool Ended() {
    if (!done_ && waitpid(pid_, nullptr, WNOHANG) == pid_) done_ = true;
    return done_;
  }

  std::string fifo_;
  pid_t pid_ = -1;
  bool done_ = false;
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
