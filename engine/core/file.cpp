// The file layer.
#include "engine/core/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

std::string resource_path;

namespace {

// One diagnostic line on standard output, flushed at once so that it keeps its
// place among the program's other output.
void Report(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void SlashesForBackslashes(std::string& name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
}

bool IsLineEnd(int c) { return c == '\r' || c == '\n'; }

}  // namespace

std::FILE* OpenRegularFile(const std::string& name, int64_t* size) {
  // Looked at before it is opened: opening a device can do things of its own.
  struct stat info;
  if (stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  // Without O_NONBLOCK the open would wait for a writer should the name have
  // become a FIFO meanwhile; what was opened is checked again.
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* stream = fdopen(fd, "rb");
  if (stream == nullptr) {
    close(fd);
    return nullptr;
  }
  if (size != nullptr) *size = static_cast<int64_t>(info.st_size);
  return stream;
}

File* File::ReadResourceFile(std::string filename) {
  SlashesForBackslashes(filename);
  // The model's directory is remembered before the open is tried, so a failed
  // open still moves resource_path.
  std::size_t slash = filename.rfind('/');
  if (slash != std::string::npos) resource_path = filename.substr(0, slash);

  if (filename.empty()) Report("Error: No Filename: " + filename);

  std::FILE* stream = OpenRegularFile(filename);
  if (stream == nullptr) {
    Report("Error: Cannot Find Resource File: " + filename);
    return nullptr;
  }
  return new File(stream);
}

File* File::ReadFile(std::string filename) {
  std::FILE* stream = OpenRegularFile(filename);
  if (stream == nullptr) {
    Report("Error: Can't Find Document File '" + filename + "'");
    return nullptr;
  }
  return new File(stream);
}

File* File::WriteFile(std::string filename) {
  std::FILE* stream = std::fopen(filename.c_str(), "wb");
  if (stream == nullptr) {
    Report("Error: Can't Write File '" + filename + "'");
    return nullptr;
  }
  return new File(stream);
}

std::string File::ResourceFilePath(std::string filename) {
  SlashesForBackslashes(filename);
  if (File* f = ReadFile(filename)) {
    f->CloseFile();
    return filename;
  }

  std::size_t slash = filename.rfind('/');
  if (slash != std::string::npos) filename = filename.substr(slash + 1);
  if (!resource_path.empty()) filename = resource_path + "/" + filename;

  // Quietly: the line above already named the file the caller asked for.
  if (std::FILE* stream = OpenRegularFile(filename)) {
    std::fclose(stream);
    return filename;
  }
  return std::string();
}

void File::CloseFile() {
  std::fclose(pFile);
  delete this;
}

bool File::ReadBytes(unsigned char* out, std::size_t n) {
  if (std::fread(out, 1, n, pFile) == n) return true;
  std::memset(out, 0, n);
  return false;
}

int File::ReadByte() {
  unsigned char b[1];
  ReadBytes(b, 1);
  return b[0];
}

int File::ReadShort() {
  unsigned char b[2];
  ReadBytes(b, 2);
  return b[0] | (b[1] << 8);
}

namespace {

std::int32_t Int32FromLittleEndian(const unsigned char* b) {
  std::uint32_t u = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                    (static_cast<std::uint32_t>(b[2]) << 16) |
                    (static_cast<std::uint32_t>(b[3]) << 24);
  std::int32_t v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

void Int32ToLittleEndian(std::int32_t v, unsigned char* b) {
  std::uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  b[0] = static_cast<unsigned char>(u);
  b[1] = static_cast<unsigned char>(u >> 8);
  b[2] = static_cast<unsigned char>(u >> 16);
  b[3] = static_cast<unsigned char>(u >> 24);
}

}  // namespace

int File::ReadInt() {
  unsigned char b[4];
  ReadBytes(b, 4);
  return Int32FromLittleEndian(b);
}

int File::ReadLong() {
  unsigned char b[8];
  ReadBytes(b, 8);
  return Int32FromLittleEndian(b);
}

float File::ReadFloat() {
  unsigned char b[4];
  ReadBytes(b, 4);
  std::int32_t bits = Int32FromLittleEndian(b);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

std::string File::ReadString() {
  int n = ReadInt();
  std::string s;
  if (n <= 0) return s;

  // The count comes from the file, so it is trusted for nothing: the bytes are
  // taken in small blocks until the count is used up or the file ends, and only
  // those before the first NUL are kept. Memory is bounded by what the file
  // holds, and the position ends up just after the counted bytes (or at the
  // end of the file), so the value after the string is read from its place.
  char block[4096];
  std::size_t left = static_cast<std::size_t>(n);
  bool cut = false;
  while (left > 0) {
    std::size_t want = left < sizeof block ? left : sizeof block;
    std::size_t got = std::fread(block, 1, want, pFile);
    if (!cut) {
      const void* nul = std::memchr(block, '\0', got);
      std::size_t keep = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - block) : got;
      s.append(block, keep);
      cut = nul != nullptr;
    }
    left -= got;
    if (got < want) break;
  }
  return s;
}

std::string File::ReadLine() {
  std::string line;
  int c;
  while ((c = std::fgetc(pFile)) != EOF) {
    if (IsLineEnd(c)) {
      // CR LF and LF CR are one line end; a second CR after a CR (or LF after
      // an LF) ends a blank line of its own, so it goes back with anything
      // else.
      int next = std::fgetc(pFile);
      if (next != EOF && !(IsLineEnd(next) && next != c)) std::ungetc(next, pFile);
      return line;
    }
    if (c != '\0') line.push_back(static_cast<char>(c));
  }
  return line;
}

std::string File::ReadToEnd(std::size_t max) {
  std::string bytes;
  const long at = FilePos();
  const long size = FileSize();
  // Only regular files open, so the length is known; a stream that failed to
  // tell it gives nothing rather than a read without end.
  if (at < 0 || size <= at || max == 0) return bytes;
  std::size_t want = static_cast<std::size_t>(size - at);
  if (want > max) want = max;
  bytes.resize(want);
  bytes.resize(std::fread(&bytes[0], 1, want, pFile));
  return bytes;
}

void File::WriteByte(int b) {
  unsigned char c = static_cast<unsigned char>(b);
  std::fwrite(&c, 1, 1, pFile);
}

void File::WriteShort(int s) {
  unsigned char b[2] = {static_cast<unsigned char>(s), static_cast<unsigned char>(s >> 8)};
  std::fwrite(b, 1, 2, pFile);
}

void File::WriteInt(int i) {
  unsigned char b[4];
  Int32ToLittleEndian(i, b);
  std::fwrite(b, 1, 4, pFile);
}

void File::WriteLong(int i) {
  unsigned char b[8];
  Int32ToLittleEndian(i, b);
  Int32ToLittleEndian(i < 0 ? -1 : 0, b + 4);
  std::fwrite(b, 1, 8, pFile);
}

void File::WriteFloat(float f) {
  std::int32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  unsigned char b[4];
  Int32ToLittleEndian(bits, b);
  std::fwrite(b, 1, 4, pFile);
}

void File::WriteString(std::string s) {
  std::fwrite(s.c_str(), 1, std::strlen(s.c_str()), pFile);
}

void File::WriteLine(std::string s) {
  std::fwrite(s.data(), 1, s.size(), pFile);
  std::fwrite("\r\n", 1, 2, pFile);
}

int File::SeekFile(long pos) { return std::fseek(pFile, pos, SEEK_SET); }

long File::FilePos() { return std::ftell(pFile); }

long File::FileSize() {
  const long at = FilePos();
  if (at < 0 || std::fseek(pFile, 0, SEEK_END) != 0) return -1;
  const long size = FilePos();
  if (SeekFile(at) != 0) return -1;
  return size;
}

int File::Eof() {
  long pos = std::ftell(pFile);
  // A failed read (end of file, or a read error) counts as the end: a loop
  // reading until Eof must stop.
  int ended = std::fgetc(pFile) == EOF ? 1 : 0;
  std::fseek(pFile, pos, SEEK_SET);
  return ended;
}
