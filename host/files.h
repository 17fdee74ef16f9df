#pragma once
// The host's files: whether a file opens, text files written line by line and
// read whole, and the current and application directories. Files are outside
// input: whatever they hold, these functions fail cleanly or give text. Only
// regular files are read: a directory, FIFO, socket or device counts as no
// file at all, since opening a FIFO waits for a writer and a device such as
// /dev/zero never ends.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace host {

// Opens path for reading in binary mode when it names a regular file (a
// symbolic link is followed), or gives null. Never waits: a FIFO without a
// writer is refused at once, and a device is refused without being opened.
// When size is given it receives the file's length. Every host function
// that reads a file opens it through this.
std::FILE* OpenRegularFile(const std::string& path, int64_t* size = nullptr);

// True when path names a regular file that can be opened for reading.
bool FileOpens(const std::string& path);

// A text file written line by line: each line's bytes, one per character,
// then carriage return and line feed. The constructor creates the file or
// replaces it; when that fails IsOpen is false and every write fails.
class LineWriter {
 public:
  explicit LineWriter(const std::string& path);
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  bool IsOpen() const { return file_ != nullptr; }
  bool WriteLine(const std::string& line);
  // Closes the file; true when everything written reached it.
  bool Close();

 private:
  std::FILE* file_ = nullptr;
  bool failed_ = false;
};

// Reads a whole file into bytes and returns true; false (bytes emptied) when
// it cannot be opened or read, or holds more than max_bytes, which its length
// tells before anything is read. With head_ok, the first head_bytes of the
// file (all of it when shorter) are read and given to it before the rest, and
// false from it ends the load there: a file of the wrong kind is not read
// whole.
bool LoadBytes(const std::string& path, std::vector<unsigned char>* bytes, size_t max_bytes,
               bool (*head_ok)(const unsigned char* head, size_t size) = nullptr, size_t head_bytes = 0);

// The longest text file LoadText reads: 256 MiB.
constexpr size_t kMaxTextBytes = size_t(256) << 20;

// Reads a whole text file into text and returns true; false (text emptied)
// when the file cannot be opened or read, or is longer than kMaxTextBytes. A
// byte-order mark selects the encoding: UTF-8 (EF BB BF), UTF-16 little-endian (FF FE) or big-endian
// (FE FF); the mark is dropped and UTF-16 is turned into UTF-8 (an unpaired
// surrogate becomes U+FFFD, a last odd byte is dropped). Without a mark the
// bytes are taken as they are.
bool LoadText(const std::string& path, std::string* text);

// The current directory with "/" separators, without a trailing "/" (except
// for the root itself).
std::string CurrentDir();
bool ChangeDir(const std::string& path);
// The directory that holds the running program.
std::string AppDir();

}  // namespace host
