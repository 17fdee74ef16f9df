#include "engine/content/chunk_file.h"


#include "engine/core/file.h"

namespace {

// In the order they are tested; the index + 1 is the tag's id, except for
// "PHYS", which has none of its own.
const char* const kTags[] = {"TEXS", "BRUS", "NODE", "ANIM", "MESH", "VRTS", "TRIS", "BONE", "KEYS", "PHYS"};
constexpr int kPhys = 9;

int TagIndex(const std::string& tag) {
  for (int i = 0; i < 10; ++i) {
    if (tag == kTags[i]) return i;
  }
  return -1;
}

}  // namespace

int IsChunkTag(const std::string& tag) { return TagIndex(tag) >= 0 ? 1 : 0; }

int ChunkTagId(const std::string& tag) {
  const int i = TagIndex(tag);
  return i < 0 || i == kPhys ? 0 : i + 1;
}

ChunkFile::ChunkFile(File* file) : file_(file) {
  const long size = file_->FileSize();
  size_ = size > 0 ? size : 0;
}

long ChunkFile::Pos() const { return file_->FilePos(); }

int64_t ChunkFile::Left() const {
  const long pos = file_->FilePos();
  if (pos < 0) return 0;
  return size_ - static_cast<int64_t>(pos);
}

bool ChunkFile::Need(int64_t n) {
  if (n <= Left()) return true;
  cut_ = true;
  return false;
}

std::string ChunkFile::PeekChunkTag() {
  const long at = file_->FilePos();
  std::string tag(4, '\0');
  const int64_t have = Left();
  for (int i = 0; i < 4 && i < have; ++i) tag[static_cast<size_t>(i)] = static_cast<char>(file_->ReadByte());
  file_->SeekFile(at);
  return tag;
}

int32_t ChunkFile::ReadInt() { return Need(4) ? file_->ReadInt() : 0; }

float ChunkFile::ReadFloat() { return Need(4) ? file_->ReadFloat() : 0.0f; }

void ChunkFile::SkipByte() {
  if (Left() > 0) file_->ReadByte();
}

std::string ChunkFile::ReadCString() {
  std::string text;
  // The text can be no longer than what is left, so neither the loop nor the
  // string outgrows the file.
  for (int64_t left = Left(); left > 0; --left) {
    const int c = file_->ReadByte();
    if (c == 0) return text;
    text.push_back(static_cast<char>(c));
  }
  cut_ = true;
  return text;
}
