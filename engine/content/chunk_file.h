#pragma once
// Reading the chunked model format at the byte level: recognising chunk tags,
// zero-terminated texts, and typed reads that know where the file ends.
//
// Chunks in this format are not delimited by their lengths: a run of records
// ends where the next four bytes spell a known tag, and anything else is
// stepped over one byte at a time. So every read is checked against what the
// file still holds; a read that would run past the end marks the file as cut
// short instead of inventing values.

#include <cstdint>
#include <string>

class File;

// 1 for the ten tags of the format ("TEXS", "BRUS", "NODE", "ANIM", "MESH",
// "VRTS", "TRIS", "BONE", "KEYS", "PHYS"), 0 for any other text.
int IsChunkTag(const std::string& tag);
// "TEXS" 1, "BRUS" 2, "NODE" 3, "ANIM" 4, "MESH" 5, "VRTS" 6, "TRIS" 7,
// "BONE" 8, "KEYS" 9; 0 for anything else, "PHYS" and "" included.
int ChunkTagId(const std::string& tag);

// A model file open for reading. The bytes from the position at creation to
// the end are read into memory once: the chunked format is found by looking
// four bytes ahead before every record, which on the stream itself would be
// a seek back each time, and the binary readers (3DS too) read their
// records a few bytes at a time.
class ChunkFile {
 public:
  // Takes no ownership: the caller closes the file. At most max_bytes are
  // read: the readers refuse a longer file before they come here, and the
  // bound holds even for one that grows meanwhile.
  ChunkFile(File* file, int64_t max_bytes);

  long Pos() const { return static_cast<long>(base_ + static_cast<int64_t>(at_)); }
  // The file's length in bytes.
  int64_t Size() const { return base_ + static_cast<int64_t>(bytes_.size()); }
  // Bytes from the position to the end of the file.
  int64_t Left() const { return static_cast<int64_t>(bytes_.size() - at_); }
  // True when no byte is left.
  bool Eof() const { return at_ >= bytes_.size(); }
  // True once a read wanted bytes the file does not have.
  bool Cut() const { return cut_; }
  // False, and the file marked cut, when fewer than n bytes are left.
  bool Need(int64_t n);

  // The next four bytes as a 4-character text (zero bytes included; missing
  // bytes at the end read as zero bytes), the position left where it was.
  std::string PeekChunkTag() const;
  // 1 when the next four bytes spell one of the ten tags (IsChunkTag of
  // PeekChunkTag, without making the text).
  int PeekIsChunkTag() const;
  // Typed little-endian reads; at the end of the file they read nothing,
  // give 0 and mark the file cut. Bytes and shorts are unsigned.
  int32_t ReadInt();
  float ReadFloat();
  int ReadShort();
  int ReadByte();
  // Sets the position, held inside the file.
  void Seek(int64_t pos);
  // One byte passed over; nothing at the end of the file.
  void SkipByte() {
    if (at_ < bytes_.size()) ++at_;
  }
  // Bytes up to the first zero byte, which is consumed and not kept. A text
  // that runs into the end of the file marks it cut.
  std::string ReadCString();

 private:
  std::string bytes_;
  size_t at_ = 0;
  int64_t base_ = 0;  // the file position of bytes_[0]
  bool cut_ = false;
};
