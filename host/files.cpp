#include "host/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <vector>

namespace host {
namespace {

// Text files beyond this size are refused rather than read into memory.
constexpr size_t kMaxTextBytes = size_t(256) << 20;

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
  const size_t units = (bytes.size() - start) / 2;
  auto unit = [&](size_t i) -> unsigned {
    const unsigned char a = bytes[start + 2 * i], b = bytes[start + 2 * i + 1];
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  };
  for (size_t i = 0; i < units; ++i) {
    unsigned u = unit(i);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000) {
      AppendUtf8(0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00), &out);
      ++i;
    } else if (u >= 0xD800 && u < 0xE000) {
      AppendUtf8(0xFFFD, &out);
    } else {
      AppendUtf8(u, &out);
    }
  }
  return out;
}

// The file opened for reading, or null; a directory opens on this system but
// is no file to read.
std::FILE* OpenForReading(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return nullptr;
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

}  // namespace

bool FileOpens(const std::string& path) {
  std::FILE* file = OpenForReading(path);
  if (file) std::fclose(file);
  return file != nullptr;
}

LineWriter::LineWriter(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {}

LineWriter::~LineWriter() { Close(); }

bool LineWriter::WriteLine(const std::string& line) {
  if (!file_) return false;
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fwrite("\r\n", 1, 2, file_) != 2)
    failed_ = true;
  return !failed_;
}

bool LineWriter::Close() {
  if (!file_) return false;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  return closed && !failed_;
}

bool LoadBytes(const std::string& path, std::vector<unsigned char>* bytes, size_t max_bytes) {
  bytes->clear();
  std::FILE* file = OpenForReading(path);
  if (!file) return false;
  unsigned char chunk[65536];
  bool ok = true;
  for (;;) {
    const size_t got = std::fread(chunk, 1, sizeof chunk, file);
    if (bytes->size() + got > max_bytes) {
      ok = false;
      break;
    }
    bytes->insert(bytes->end(), chunk, chunk + got);
    if (got < sizeof chunk) break;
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
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), PATH_MAX);
  if (n <= 0) return CurrentDir();
  std::string exe(buffer.data(), static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return CurrentDir();
  return slash == 0 ? "/" : exe.substr(0, slash);
}

}  // namespace host
