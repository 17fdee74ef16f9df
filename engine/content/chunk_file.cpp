/*
 * Copies the rest of a file into memory and decodes tags, numbers and texts from that copy. Reads
 * share one cursor, at_, which counts from the start of the copy, while callers see whole-file
 * positions with base_ added. Fixed-size reads ask Need first, so a failed one leaves the cursor
 * where it was. Nothing clears cut_ again, Seek included, so a caller can do several reads and
 * test Cut once afterwards.
 */
#include "engine/content/chunk_file.h"

#include <algorithm>
#include <cstring>

#include "engine/core/file.h"

namespace {

// In the order they are tested; the index + 1 is the tag's id, except for
// "PHYS", which has none of its own.
const char kTags[10][5] = {"TEXS", "BRUS", "NODE", "ANIM", "MESH", "VRTS", "TRIS", "BONE", "KEYS", "PHYS"};
constexpr int kPhys = 9;

int TagIndex(const char* tag, size_t size) {
  if (size != 4) return -1;
  for (int i = 0; i < 10; ++i) {
    if (std::memcmp(tag, kTags[i], 4) == 0) return i;
  }
  return -1;
}

uint32_t LittleEndian32(const char* p) {
  // Unsigned bytes keep values from 0x80 up from sign-extending over the higher bytes.
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

}  // namespace

int IsChunkTag(const std::string& tag) { return TagIndex(tag.data(), tag.size()) >= 0 ? 1 : 0; }

int ChunkTagId(const std::string& tag) {
  const int i = TagIndex(tag.data(), tag.size());
  return i < 0 || i == kPhys ? 0 : i + 1;
}

ChunkFile::ChunkFile(File* file, int64_t max_bytes) {
  const long at = file->FilePos();
  // A negative position, as from a failed query, counts as 0.
  base_ = at > 0 ? at : 0;
  if (max_bytes > 0) bytes_ = file->ReadToEnd(static_cast<size_t>(max_bytes));
}

bool ChunkFile::Need(int64_t n) {
  if (n <= Left()) return true;
  cut_ = true;
  return false;
}

std::string ChunkFile::PeekChunkTag() const {
  std::string tag(4, '\0');
  for (size_t i = 0; i < 4 && at_ + i < bytes_.size(); ++i) tag[i] = bytes_[at_ + i];
  return tag;
}

int ChunkFile::PeekIsChunkTag() const {
  // A tag is four letters: fewer bytes left spell none.
  return Left() >= 4 && TagIndex(bytes_.data() + at_, 4) >= 0 ? 1 : 0;
}

int32_t ChunkFile::ReadInt() {
  if (!Need(4)) return 0;
  const uint32_t v = LittleEndian32(bytes_.data() + at_);
  at_ += 4;
  return static_cast<int32_t>(v);
}

float ChunkFile::ReadFloat() {
  if (!Need(4)) return 0.0f;
  const uint32_t v = LittleEndian32(bytes_.data() + at_);
  at_ += 4;
  float f;
  // Copies the bit pattern; a cast would convert the integer's value instead.
  std::memcpy(&f, &v, sizeof f);
  return f;
}

int ChunkFile::ReadShort() {
  if (!Need(2)) return 0;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes_.data() + at_);
  at_ += 2;
  return b[0] | b[1] << 8;
}

int ChunkFile::ReadByte() {
  if (!Need(1)) return 0;
  return static_cast<unsigned char>(bytes_[at_++]);
}

void ChunkFile::Seek(int64_t pos) {
  // With base_ 100 and 50 bytes held, 120 gives 20, 90 gives 0 and 500 gives 50, the end.
  const int64_t at = std::min(std::max(pos - base_, int64_t{0}), static_cast<int64_t>(bytes_.size()));
  at_ = static_cast<size_t>(at);
}

std::string ChunkFile::ReadCString() {
  const size_t end = bytes_.find('\0', at_);
  if (end == std::string::npos) {
    std::string text = bytes_.substr(at_);
    // The unterminated tail is still returned, and the cursor ends at Eof.
    at_ = bytes_.size();
    cut_ = true;
    return text;
  }
  std::string text = bytes_.substr(at_, end - at_);
  at_ = end + 1;
  return text;
}
