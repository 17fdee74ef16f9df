#pragma once
// The host's files: whether a file opens, text files written line by line and
// read whole, and the current and application directories. Files are outside
// input: whatever they hold, these functions fail cleanly or give text.

#include <cstdio>
#include <string>
#include <vector>

namespace host {

// True when path names a file that can be opened for reading (a directory
// does not count).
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
// it cannot be opened or read, or holds more than max_bytes.
bool LoadBytes(const std::string& path, std::vector<unsigned char>* bytes, size_t max_bytes);

// Reads a whole text file into text and returns true; false (text emptied)
// when the file cannot be opened or read. A byte-order mark selects the
// encoding: UTF-8 (EF BB BF), UTF-16 little-endian (FF FE) or big-endian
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
