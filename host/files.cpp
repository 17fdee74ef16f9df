/*
 * Reads whole files into memory, writes text files line by line and finds the process's
 * directories, all through POSIX calls. LoadText gets its bytes from LoadBytes and turns them into
 * UTF-8 by their byte order mark; LoadBytes and FileOpens both open through OpenRegularFile, so
 * the refusal of directories, devices and FIFOs sits in one place. Failure is told by the return
 * value (false, null or an empty string), and a failed load leaves its output empty. LineWriter
 * owns its stream and remembers a failed write until Close reports it.
 */
#include "host/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

namespace host {
namespace {

// Takes code points up to 0x10FFFF and checks nothing, so surrogates must be replaced before the
// call. 0xE9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
void AppendUtf8(unsigned code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// UTF-16 units from bytes[start...] in the given byte order, as UTF-8.
std::string Utf16ToUtf8(const std::vector<unsigned char>& bytes, size_t start, bool big_endian) {
  std::string out;
  out.reserve(bytes.size() - start);
  // An odd last byte makes no unit and is dropped. The subtraction needs start <= bytes.size(), or
  // it would wrap.
  const size_t units = (bytes.size() - start) / 2;
  auto unit = [&](size_t i) -> unsigned {
    const unsigned char a = bytes[start + 2 * i], b = bytes[start + 2 * i + 1];
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  };
  for (size_t i = 0; i < units; ++i) {
    unsigned u = unit(i);
    // A high half followed by a low half makes one code point: D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600. The bound is tested before the next unit is read.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000) {
      AppendUtf8(0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00), &out);
      ++i;
    } else if (u >= 0xD800 && u < 0xE000) {
      // A half without its partner has no valid UTF-8 form, so the replacement character stands
      // in.
      AppendUtf8(0xFFFD, &out);
    } else {
      AppendUtf8(u, &out);
    }
  }
  return out;
}

}  // namespace

// The caller closes the stream. *size is written only on success, and size may be null.
std::FILE* OpenRegularFile(const std::string& path, int64_t* size) {
  // Looked at before it is opened: opening a device can do things of its own.
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  // Without O_NONBLOCK the open would wait for a writer should the name have
  // become a FIFO meanwhile; what was opened is checked again.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return nullptr;
  }
  // Only the open needed O_NONBLOCK; the other status flags are kept.
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* file = fdopen(fd, "rb");
  // The stream takes over the descriptor only when fdopen succeeds; until then it must be closed
  // here.
  if (!file) {
    close(fd);
    return nullptr;
  }
  if (size) *size = static_cast<int64_t>(info.st_size);
  return file;
}

bool FileOpens(const std::string& path) {
  std::FILE* file = OpenRegularFile(path);
  if (file) std::fclose(file);
  return file != nullptr;
}

LineWriter::LineWriter(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {}

LineWriter::~LineWriter() { Close(); }

// A failure sticks: later lines are still attempted, but each call returns false from then on.
bool LineWriter::WriteLine(const std::string& line) {
  if (!file_) return false;
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fwrite("\r\n", 1, 2, file_) != 2)
    failed_ = true;
  return !failed_;
}

// fclose flushes what is still buffered, so a full disk may show only here. The destructor drops
// this result, so a caller who needs it must call Close first; a second call returns false.
bool LineWriter::Close() {
  if (!file_) return false;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  return closed && !failed_;
}

bool LoadBytes(const std::string& path, std::vector<unsigned char>* bytes, size_t max_bytes,
               bool (*head_ok)(const unsigned char* head, size_t size), size_t head_bytes) {
  bytes->clear();
  int64_t length = 0;
  std::FILE* file = OpenRegularFile(path, &length);
  if (!file) return false;
  bool ok = length >= 0 && static_cast<uint64_t>(length) <= max_bytes;
  // The length taken at the open bounds the read, so a file that grows
  // meanwhile is not read past it.
  const size_t size = ok ? static_cast<size_t>(length) : 0;
  if (ok && head_ok) {
    // Nothing is allocated for the rest before the head has been looked at.
    std::vector<unsigned char> head(std::min(head_bytes, size));
    // A file shorter than head_bytes gives a shorter head, and an empty one still reaches head_ok,
    // with size 0.
    head.resize(head.empty() ? 0 : std::fread(head.data(), 1, head.size(), file));
    ok = head_ok(head.data(), head.size());
    if (ok) *bytes = std::move(head);
  }
  if (ok && size > bytes->size()) {
    const size_t got = bytes->size();
    bytes->resize(size);
    // Reading goes on behind the head: with size 1000 and a head of 16, 984 bytes are asked for.
    // If the file shrank meanwhile, the outer resize cuts the unread tail, and that is no failure.
    bytes->resize(got + std::fread(bytes->data() + got, 1, size - got, file));
  }
  if (std::ferror(file)) ok = false;
  std::fclose(file);
  if (!ok) bytes->clear();
  return ok;
}

bool LoadText(const std::string& path, std::string* text) {
  text->clear();
  std::vector<unsigned char> bytes;
  if (!LoadBytes(path, &bytes, kMaxTextBytes)) return false;
  const size_t n = bytes.size();
  if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    text->assign(bytes.begin() + 3, bytes.end());
  } else if (n >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    *text = Utf16ToUtf8(bytes, 2, false);
  } else if (n >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    *text = Utf16ToUtf8(bytes, 2, true);
  } else {
    text->assign(bytes.begin(), bytes.end());
  }
  return true;
}

std::string CurrentDir() {
  std::vector<char> buffer(PATH_MAX);
  if (!getcwd(buffer.data(), buffer.size())) return "";
  return buffer.data();
}

bool ChangeDir(const std::string& path) { return chdir(path.c_str()) == 0; }

std::string AppDir() {
  std::vector<char> buffer(PATH_MAX + 1);
  // readlink writes no terminating zero, so the text is built from the length n.
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), PATH_MAX);
  if (n <= 0) return CurrentDir();
  std::string exe(buffer.data(), static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return CurrentDir();
  // "/opt/app/run" gives "/opt/app"; for "/run" the slash itself is kept, as the cut would leave
  // nothing.
  return slash == 0 ? "/" : exe.substr(0, slash);
}

}  // namespace host
