// The file layer, the engine's only access to files.
//
// A File wraps one open stream of the runtime library's buffered file
// interface (always binary, so no line-end translation) and reads and writes
// typed values little-endian whatever the host's byte order. Three open
// functions report every failed open as one line on standard output and give a
// null File; nothing is thrown.
//
// Files are outside input. Only a regular file opens for reading: a
// directory, FIFO, socket or device fails like a missing file, since opening
// a FIFO waits for a writer that may never come and a device such as
// /dev/zero never ends. So every file read has a length, and every read is
// bounded by it: a typed read that finds fewer bytes than it needs returns
// 0, and a counted string never reads past the end of the file nor allocates
// more than the file can give it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Opens name for reading in binary mode when it names a regular file (a
// symbolic link is followed); null otherwise, with nothing written. Never
// waits: a FIFO without a writer is refused at once, and a device is refused
// without being opened. When size is given it receives the file's length.
// Every engine loader that reads a file opens it through this.
std::FILE* OpenRegularFile(const std::string& name, int64_t* size = nullptr);

// Directory part (everything before the last "/", without it) of the last name
// given to File::ReadResourceFile that contained a "/"; empty at start-up.
// Only File::ReadResourceFile writes it and only File::ResourceFilePath reads
// it, so a texture named inside a model file is also looked for beside it.
extern std::string resource_path;

class File {
 public:
  // The open stream; owned, closed by CloseFile.
  std::FILE* pFile;

  // Open functions. The name is taken by value: the caller's string never
  // changes.

  // Opens a model or resource file ("rb"). Backslashes become slashes and the
  // directory of a name with a "/" becomes resource_path, before the open is
  // tried. An empty name writes "Error: No Filename: " first; a failed open
  // writes "Error: Cannot Find Resource File: " + name and gives null.
  static File* ReadResourceFile(std::string filename);
  // Opens a document file ("rb") exactly as named; a failed open writes
  // "Error: Can't Find Document File '" + name + "'" and gives null.
  static File* ReadFile(std::string filename);
  // Opens a file for writing ("wb"); a failed open writes
  // "Error: Can't Write File '" + name + "'" and gives null.
  static File* WriteFile(std::string filename);
  // Resolves a name (backslashes become slashes): the name itself when it
  // opens, else the bare file name inside resource_path (or in the current
  // directory when resource_path is empty) when that opens, else the empty
  // string. A name that does not open as given writes File::ReadFile's line
  // for it, once; the second try is made quietly, since its name is one the
  // caller never gave.
  static std::string ResourceFilePath(std::string filename);

  // Closes the stream and deletes this File.
  void CloseFile();

  // Typed reads: 1, 2, 4, 8 and 4 bytes. Byte and short
  // are unsigned; long returns its first 4 bytes as a signed value and drops
  // the other 4. Fewer bytes left than the value needs give 0 (the bytes that
  // were there are consumed).
  int ReadByte();
  int ReadShort();
  int ReadInt();
  int ReadLong();
  float ReadFloat();
  // A 4-byte count n, then n bytes, all of them consumed (fewer at the end of
  // the file); the result is those bytes up to the first NUL. n <= 0 gives the
  // empty string and reads nothing more.
  std::string ReadString();
  // One line without its terminator: up to a CR or LF (NULs skipped). CR LF
  // and LF CR are one line end; two LFs (or two CRs) end two lines, the
  // second of them empty. Empty at the end of the file.
  std::string ReadLine();
  // Every byte from the position to the end of the file, at most max of
  // them, read in one call for the length the file has now (bytes it gains
  // meanwhile are not read); the position ends after the last byte read.
  // Memory is bounded by the file's length and by max.
  std::string ReadToEnd(std::size_t max = static_cast<std::size_t>(-1));

  // Typed writes, little-endian; byte and short write the low 8 and 16 bits.
  void WriteByte(int b);
  void WriteShort(int s);
  void WriteInt(int i);
  // The 32-bit value as 8 bytes: its 4 bytes, then its sign extension, so the
  // 8 bytes are also the value as a 64-bit integer.
  void WriteLong(int i);
  void WriteFloat(float f);
  // The characters up to the first NUL; no count, no terminator.
  void WriteString(std::string s);
  // Every character (NULs included), then CR and LF.
  void WriteLine(std::string s);

  // Sets the position to pos bytes from the start; 0 on success.
  int SeekFile(long pos);
  // The position in bytes from the start.
  long FilePos();
  // The file's length in bytes, the position left where it was (-1 should
  // the stream fail to tell it). Readers compare it with the largest file
  // their format can sensibly have before they read more than a header.
  long FileSize();
  // Non-zero when no byte can be read at the current position (a stream in an
  // error state counts as ended, so a read-until-Eof loop always stops); the
  // position is unchanged.
  int Eof();

 private:
  explicit File(std::FILE* stream) : pFile(stream) {}
  ~File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Reads exactly n bytes into out; false (out zeroed) when fewer were left.
  bool ReadBytes(unsigned char* out, std::size_t n);
};
