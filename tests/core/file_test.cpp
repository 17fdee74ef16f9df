// The file layer.
#include "engine/core/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/outside_files.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Every test works in a directory of its own under the test temp directory and
// removes it afterwards; resource_path is reset around each test.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::path(::testing::TempDir()) / "file_test_XXXXXX").string();
    // mkdtemp overwrites the six trailing X characters in place, so it needs a writable,
    // NUL-terminated buffer. A vector built from the string's iterators has no terminator, hence
    // the push_back.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir_ = buf.data();
    // resource_path lives outside the fixture and outlasts a test. A value left by an earlier test
    // would change where ResourceFilePath makes its second try.
    resource_path.clear();
  }
  void TearDown() override {
    resource_path.clear();
    // The error_code overload reports a failed removal through ec instead of throwing out of
    // TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Only builds the name. Nothing is created, so tests also use it for files that must be missing.
  std::string Path(const std::string& name) const { return (fs::path(dir_) / name).string(); }

  // Creates missing parent directories and replaces any file already at that name. The stream is
  // closed by its destructor on return, so the bytes are in the file before the caller opens it.
  std::string Make(const std::string& name, const Bytes& bytes) {
    std::string path = Path(name);
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  // Goes through the string's iterators rather than a C string, so embedded NULs reach the file.
  // The ReadLine cases depend on that.
  std::string Make(const std::string& name, const std::string& text) {
    return Make(name, Bytes(text.begin(), text.end()));
  }

  // Stream buffer iterators do no formatting, so CR, LF, NUL and blanks all come back. A file that
  // cannot be opened gives an empty vector, the same as an empty file.
  static Bytes Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Opens quietly (a successful open prints nothing).
  File* Open(const std::string& path) {
    // GoogleTest allows one stdout capture at a time, so this helper must not be called while a
    // test has its own capture running. The result may be null, which is why callers assert on it
    // before use.
    testing::internal::CaptureStdout();
    File* f = File::ReadFile(path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    return f;
  }

  // Absolute or relative as TempDir gives it, without a trailing slash. Empty until SetUp has made
  // the directory.
  std::string dir_;
};

// ---- open functions and their diagnostics ---------------------------------

TEST_F(FileTest, ReadFileOpensAnExistingFileSilently) {
  std::string path = Make("doc.txt", "hi");
  File* f = Open(path);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->ReadByte(), 'h');
  f->CloseFile();
}

TEST_F(FileTest, ReadFileReportsAMissingFile) {
  std::string path = Path("missing.txt");
  testing::internal::CaptureStdout();
  File* f = File::ReadFile(path);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: Can't Find Document File '" + path + "'\n");
  EXPECT_EQ(f, nullptr);
}

TEST_F(FileTest, ReadFileDoesNotConvertBackslashes) {
  // This is the file a converted name would reach. Since it exists, the null result below can only
  // come from the backslashes being kept as ordinary characters of the name.
  Make("sub/doc.txt", "x");
  std::string name = dir_ + "\\sub\\doc.txt";
  testing::internal::CaptureStdout();
  File* f = File::ReadFile(name);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: Can't Find Document File '" + name + "'\n");
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(resource_path, "");
}

// The parent directory is deliberately absent: WriteFile does not create directories, it reports
// the name and gives null.
TEST_F(FileTest, WriteFileReportsAFileThatCannotBeMade) {
  std::string path = Path("no_such_dir/out.bin");
  testing::internal::CaptureStdout();
  File* f = File::WriteFile(path);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: Can't Write File '" + path + "'\n");
  EXPECT_EQ(f, nullptr);
}

TEST_F(FileTest, ReadResourceFileOpensAndRemembersTheDirectory) {
  Make("models/crate.3ds", "3ds");
  std::string name = dir_ + "\\models\\crate.3ds";  // backslashes become slashes
  testing::internal::CaptureStdout();
  File* f = File::ReadResourceFile(name);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->ReadByte(), '3');
  f->CloseFile();
  // The remembered directory is the converted name up to its last slash, with the slash itself
  // left off.
  EXPECT_EQ(resource_path, dir_ + "/models");
}

// The directory is taken from the name, not from a successful open. A failed ReadResourceFile
// therefore still redirects later ResourceFilePath lookups, here to a directory that does not
// exist.
TEST_F(FileTest, ReadResourceFileReportsTheConvertedNameAndStillMovesResourcePath) {
  std::string name = dir_ + "\\models\\gone.3ds";
  std::string converted = dir_ + "/models/gone.3ds";
  testing::internal::CaptureStdout();
  File* f = File::ReadResourceFile(name);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: Cannot Find Resource File: " + converted + "\n");
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(resource_path, dir_ + "/models");
}

TEST_F(FileTest, ReadResourceFileWithAnEmptyNameWritesBothLines) {
  // A non-empty starting value tells "left alone" apart from "cleared". The empty name has no
  // slash, so the value must survive.
  resource_path = "kept";
  testing::internal::CaptureStdout();
  File* f = File::ReadResourceFile("");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error: No Filename: \nError: Cannot Find Resource File: \n");
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(resource_path, "kept");
}

TEST_F(FileTest, ResourcePathFollowsOnlyNamesWithASlash) {
  struct Case {
    std::string name;
    std::string want;  // resource_path afterwards, starting from "before"
  };
  // In "a/b/crate.3ds" the last slash is at index 3, so the first three characters, "a/b", are
  // kept. In "/crate.3ds" it is at index 0, which leaves nothing and overwrites "before" with the
  // empty string.
  const std::vector<Case> cases = {
      {"crate.3ds", "before"},         // no "/": unchanged
      {"/crate.3ds", ""},              // leading "/": the empty string
      {"a/b/crate.3ds", "a/b"},        // everything before the last "/"
      {"a\\b\\crate.3ds", "a/b"},      // after backslashes became slashes
      {"a/b/", "a/b"},                 // the last "/" ends the name
  };
  for (const Case& c : cases) {
    resource_path = "before";
    // Whether these names open does not matter here, so the diagnostics are captured and dropped.
    // The new resource_path is expected in either case.
    testing::internal::CaptureStdout();
    File* f = File::ReadResourceFile(c.name);
    testing::internal::GetCapturedStdout();
    if (f) f->CloseFile();
    EXPECT_EQ(resource_path, c.want) << c.name;
  }
}

TEST_F(FileTest, ResourceFilePathReturnsANameThatOpensAsItIs) {
  std::string path = Make("tex/a.png", "p");
  // One capture spans both calls, so it shows that a first try that succeeds is silent with
  // slashes and with backslashes alike.
  testing::internal::CaptureStdout();
  EXPECT_EQ(File::ResourceFilePath(path), path);
  EXPECT_EQ(File::ResourceFilePath(dir_ + "\\tex\\a.png"), path);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(FileTest, ResourceFilePathFindsTheBareNameInTheModelDirectory) {
  Make("models/crate.3ds", "m");
  std::string texture = Make("models/crate.png", "t");
  testing::internal::CaptureStdout();
  // This open is what points resource_path at the models directory. Without it the texture lookup
  // below would try the bare name in the current directory.
  File* model = File::ReadResourceFile(dir_ + "\\models\\crate.3ds");
  ASSERT_NE(model, nullptr);
  model->CloseFile();
  std::string found = File::ResourceFilePath("D:\\art\\crate.png");
  // The line is written when the first try fails, even though the second one succeeds. Output
  // therefore does not mean that nothing was found; only an empty result does.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: Can't Find Document File 'D:/art/crate.png'\n");
  EXPECT_EQ(found, dir_ + "/models/crate.png");
  // Comparing as paths ties the answer to the file Make created, element by element, whatever the
  // string form of the separators.
  EXPECT_EQ(fs::path(found), fs::path(texture));
}

TEST_F(FileTest, ResourceFilePathWithRelativeNames) {
  // A model's texture path, relative to the current directory.
  Make("models/crate.3ds", "m");
  Make("models/crate.png", "t");
  fs::path old = fs::current_path();
  // The current directory belongs to the whole process. Changing it makes "models" resolve inside
  // the test's own directory.
  fs::current_path(dir_);
  testing::internal::CaptureStdout();
  File* model = File::ReadResourceFile("models\\crate.3ds");
  std::string found = File::ResourceFilePath("D:\\art\\crate.png");
  std::string out = testing::internal::GetCapturedStdout();
  // Restored before the assertion below, because a failing ASSERT leaves the test at once and
  // would strand later tests in a directory that TearDown removes.
  fs::current_path(old);
  ASSERT_NE(model, nullptr);
  model->CloseFile();
  EXPECT_EQ(resource_path, "models");
  // The result is built from the relative resource_path, so it opens only while the current
  // directory is the one it was found in.
  EXPECT_EQ(found, "models/crate.png");
  EXPECT_EQ(out, "Error: Can't Find Document File 'D:/art/crate.png'\n");
}

// A name found nowhere is reported once, as the caller gave it: the bare
// name tried second (inside the model directory, or alone) is no name the
// caller used, and a second line naming it reads as a second missing file.
TEST_F(FileTest, ResourceFilePathOfANameFoundNowhereWritesOneLineNamingItAsGiven) {
  struct Case {
    std::string resource_path;
    std::string name;
    std::string line;
  };
  // For the first case the tries are "art/none.png" and then "none.png" inside dir_ + "/models".
  // Only the first is named, and with its backslash already converted. With an empty resource_path
  // the second try is the bare name alone.
  const Case cases[] = {
      {dir_ + "/models", "art\\none.png", "Error: Can't Find Document File 'art/none.png'\n"},
      {"", "/nonexistent.png", "Error: Can't Find Document File '/nonexistent.png'\n"},
      {"", "file_test_none.png", "Error: Can't Find Document File 'file_test_none.png'\n"},
      {dir_, "file_test_none.png", "Error: Can't Find Document File 'file_test_none.png'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " with resource_path '" + c.resource_path + "'");
    resource_path = c.resource_path;
    testing::internal::CaptureStdout();
    EXPECT_EQ(File::ResourceFilePath(c.name), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
  }
}

TEST_F(FileTest, ResourceFilePathTriesTheBareNameInTheCurrentDirectory) {
  Make("here.png", "h");
  fs::path old = fs::current_path();
  fs::current_path(dir_);
  testing::internal::CaptureStdout();
  // resource_path is empty here, so after "C:/elsewhere/here.png" fails the second try is plain
  // "here.png", and that is returned with no directory in front.
  std::string found = File::ResourceFilePath("C:\\elsewhere\\here.png");
  std::string out = testing::internal::GetCapturedStdout();
  fs::current_path(old);
  EXPECT_EQ(found, "here.png");
  EXPECT_EQ(out, "Error: Can't Find Document File 'C:/elsewhere/here.png'\n");
}

// ---- typed reads -----------------------------------------------------------

enum class Kind { Byte, Short, Int, Long, Float };

// Returning double lets one table hold the expected values of all five readers. Every 32-bit
// integer and every float converts to double exactly, so the equality checks lose nothing.
double ReadOne(File* f, Kind k) {
  switch (k) {
    case Kind::Byte: return f->ReadByte();
    case Kind::Short: return f->ReadShort();
    case Kind::Int: return f->ReadInt();
    case Kind::Long: return f->ReadLong();
    case Kind::Float: return f->ReadFloat();
  }
  // Not reached for the five enumerators; it gives the function a value on every path.
  return 0;
}

TEST_F(FileTest, TypedReadsAreLittleEndian) {
  struct Case {
    Kind kind;
    Bytes bytes;
    double want;
  };
  // Bytes 34 12 give 0x34 + 0x12 * 256 = 0x1234. Shorts are unsigned, so 00 80 is 32768 rather
  // than -32768, while ints are signed. A long fills eight bytes but its value is the signed low
  // four: 01 00 00 00 FF FF FF FF reads as 1. For the float 00 00 28 42 the word is 0x42280000,
  // which is 1.3125 * 32 = 42.
  const std::vector<Case> cases = {
      {Kind::Byte, {0x00}, 0},
      {Kind::Byte, {0x7F}, 127},
      {Kind::Byte, {0xFF}, 255},
      {Kind::Short, {0x34, 0x12}, 0x1234},
      {Kind::Short, {0xFF, 0xFF}, 65535},
      {Kind::Short, {0x00, 0x80}, 32768},
      {Kind::Int, {0x78, 0x56, 0x34, 0x12}, 0x12345678},
      {Kind::Int, {0xFF, 0xFF, 0xFF, 0xFF}, -1},
      {Kind::Int, {0x00, 0x00, 0x00, 0x80}, INT32_MIN},
      {Kind::Int, {0xFF, 0xFF, 0xFF, 0x7F}, INT32_MAX},
      {Kind::Long, {0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 1},
      {Kind::Long, {0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}, -2},
      {Kind::Float, {0x00, 0x00, 0x80, 0x3F}, 1.0},
      {Kind::Float, {0x00, 0x00, 0xC0, 0xBF}, -1.5},
      {Kind::Float, {0x00, 0x00, 0x00, 0x00}, 0.0},
      {Kind::Float, {0x00, 0x00, 0x28, 0x42}, 42.0},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::string path = Make("typed" + std::to_string(i), c.bytes);
    File* f = Open(path);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ReadOne(f, c.kind), c.want) << "case " << i;
    // The position shows the width that was consumed. For a long this is 8, although the upper
    // four bytes do not influence the value.
    EXPECT_EQ(f->FilePos(), static_cast<long>(c.bytes.size())) << "case " << i;
    EXPECT_TRUE(f->Eof()) << "case " << i;
    f->CloseFile();
  }
}

TEST_F(FileTest, TypedReadsWithTooFewBytesLeftReturnZero) {
  struct Case {
    Kind kind;
    Bytes bytes;  // fewer than the value needs
  };
  // A partial value is dropped, not padded: FF FF FF read as an int is 0, not 16777215. The long
  // with seven bytes has its low four complete and still gives 0.
  const std::vector<Case> cases = {
      {Kind::Byte, {}},
      {Kind::Short, {}},
      {Kind::Short, {0xFF}},
      {Kind::Int, {}},
      {Kind::Int, {0xFF, 0xFF, 0xFF}},
      {Kind::Long, {0x01, 0x00, 0x00, 0x00}},
      {Kind::Long, {0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF}},
      {Kind::Float, {0x00, 0x00, 0x80}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::string path = Make("short" + std::to_string(i), c.bytes);
    File* f = Open(path);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ReadOne(f, c.kind), 0) << "case " << i;
    // Reading on at the end keeps giving 0.
    EXPECT_EQ(ReadOne(f, c.kind), 0) << "case " << i;
    EXPECT_TRUE(f->Eof()) << "case " << i;
    // The leftover bytes are used up even though the result is 0, so a loop until Eof ends instead
    // of meeting the same short tail again.
    EXPECT_EQ(f->FilePos(), static_cast<long>(c.bytes.size())) << "case " << i;
    f->CloseFile();
  }
}

// Readers bound what they read by the size; asking must not move the reads.
TEST_F(FileTest, FileSizeLeavesThePositionWhereItWas) {
  for (size_t length : {size_t{0}, size_t{1}, size_t{7}}) {
    File* f = Open(Make("sized.bin", Bytes(length, 0xAB)));
    ASSERT_NE(f, nullptr);
    // Starting at 1 rather than 0 exposes a FileSize that rewinds to the start as well as one that
    // stays at the end. The empty file has only position 0 to offer.
    const long at = length > 0 ? 1 : 0;
    ASSERT_EQ(f->SeekFile(at), 0);
    EXPECT_EQ(f->FileSize(), static_cast<long>(length)) << length << " bytes";
    EXPECT_EQ(f->FilePos(), at) << length << " bytes";
    f->CloseFile();
  }
}

TEST_F(FileTest, ConsecutiveValuesHaveNothingBetweenThem) {
  // The widths are 1 + 2 + 4 + 4 = 11 bytes, split as 05, 02 01, 03 00 00 00 and 00 00 80 3F.
  // Padding or alignment anywhere would shift every later value.
  std::string path = Make("seq", Bytes{0x05, 0x02, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F});
  File* f = Open(path);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->ReadByte(), 5);
  EXPECT_EQ(f->ReadShort(), 0x0102);
  EXPECT_EQ(f->ReadInt(), 3);
  EXPECT_EQ(f->ReadFloat(), 1.0f);
  EXPECT_TRUE(f->Eof());
  f->CloseFile();
}

// ---- typed writes ----------------------------------------------------------

TEST_F(FileTest, TypedWritesAreLittleEndianAndReadBack) {
  struct Case {
    Kind kind;
    double value;
    Bytes want;
    double read_back;
  };
  // WriteByte keeps the low 8 bits, so 0x1AB is stored as AB. A short of -1 is stored as FF FF and
  // comes back as 65535, because ReadShort is unsigned. WriteLong fills the upper four bytes from
  // the sign: FF for -1, 00 for INT32_MAX.
  const std::vector<Case> cases = {
      {Kind::Byte, 255, {0xFF}, 255},
      {Kind::Byte, 0x1AB, {0xAB}, 0xAB},  // low 8 bits
      {Kind::Byte, -1, {0xFF}, 255},
      {Kind::Short, 0x1234, {0x34, 0x12}, 0x1234},
      {Kind::Short, 65535, {0xFF, 0xFF}, 65535},
      {Kind::Short, -1, {0xFF, 0xFF}, 65535},
      {Kind::Int, -2, {0xFE, 0xFF, 0xFF, 0xFF}, -2},
      {Kind::Int, 0x12345678, {0x78, 0x56, 0x34, 0x12}, 0x12345678},
      {Kind::Int, INT32_MIN, {0x00, 0x00, 0x00, 0x80}, INT32_MIN},
      {Kind::Long, 1, {0x01, 0, 0, 0, 0, 0, 0, 0}, 1},
      {Kind::Long, -1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -1},
      {Kind::Long, INT32_MAX, {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}, INT32_MAX},
      {Kind::Float, 1.0, {0x00, 0x00, 0x80, 0x3F}, 1.0},
      {Kind::Float, -1.5, {0x00, 0x00, 0xC0, 0xBF}, -1.5},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::string path = Path("w" + std::to_string(i));
    testing::internal::CaptureStdout();
    File* w = File::WriteFile(path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_NE(w, nullptr);
    // The values are held as double for the shared table. Each integer case fits in an int, which
    // the casts need, since converting an out-of-range double to int is undefined.
    switch (c.kind) {
      case Kind::Byte: w->WriteByte(static_cast<int>(c.value)); break;
      case Kind::Short: w->WriteShort(static_cast<int>(c.value)); break;
      case Kind::Int: w->WriteInt(static_cast<int>(c.value)); break;
      case Kind::Long: w->WriteLong(static_cast<int>(c.value)); break;
      case Kind::Float: w->WriteFloat(static_cast<float>(c.value)); break;
    }
    // Closing comes before Slurp so that no written byte can still be sitting in a buffer when the
    // file is compared.
    w->CloseFile();
    EXPECT_EQ(Slurp(path), c.want) << "case " << i;
    File* r = Open(path);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(ReadOne(r, c.kind), c.read_back) << "case " << i;
    r->CloseFile();
  }
}

TEST_F(FileTest, WriteLineAndWriteString) {
  struct Case {
    bool line;
    std::string s;
    Bytes want;
  };
  // The last two cases hold the same three characters. WriteLine goes by the string's length and
  // writes all three plus CR LF; WriteString stops at the NUL and adds no terminator. The explicit
  // length 3 is needed because building the string from the literal alone would already stop at
  // the NUL.
  const std::vector<Case> cases = {
      {true, "ab", {0x61, 0x62, 0x0D, 0x0A}},
      {false, "ab", {0x61, 0x62}},
      {true, "", {0x0D, 0x0A}},
      {false, "", {}},
      {true, std::string("a\0b", 3), {0x61, 0x00, 0x62, 0x0D, 0x0A}},  // full length
      {false, std::string("a\0b", 3), {0x61}},                         // up to the NUL
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::string path = Path("l" + std::to_string(i));
    File* w = File::WriteFile(path);
    ASSERT_NE(w, nullptr);
    if (c.line) {
      w->WriteLine(c.s);
    } else {
      w->WriteString(c.s);
    }
    w->CloseFile();
    EXPECT_EQ(Slurp(path), c.want) << "case " << i;
  }
}

TEST_F(FileTest, WriteFileTruncatesAnExistingFile) {
  std::string path = Make("old", "old contents");
  File* w = File::WriteFile(path);
  ASSERT_NE(w, nullptr);
  w->WriteByte('n');
  w->CloseFile();
  // Without truncation the twelve old characters would survive behind the new one, as "nld
  // contents".
  EXPECT_EQ(Slurp(path), Bytes{'n'});
}

// ---- lines -----------------------------------------------------------------

TEST_F(FileTest, ReadLine) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;  // every ReadLine until Eof
  };
  // A CR or LF ends a line, and if the next byte is the other one of the two it belongs to the
  // same end. In "ab\r\n\r\ncd" this gives two pairs and so one blank line. An end at the very end
  // of the file starts no further line: "ab\ncd\n" has two lines, not three.
  const std::vector<Case> cases = {
      {"ab\r\ncd", {"ab", "cd"}},
      {"ab\n\ncd", {"ab", "", "cd"}},  // LF LF: two line ends, a blank line between
      {"ab\r\rcd", {"ab", "", "cd"}},
      {"ab\n\rcd", {"ab", "cd"}},      // LF CR is one line end, like CR LF
      {"ab\n\ncd\r\nxyz", {"ab", "", "cd", "xyz"}},
      {"ab\ncd\n", {"ab", "cd"}},
      {"ab\rcd", {"ab", "cd"}},
      {"ab\r\n\r\ncd", {"ab", "", "cd"}},
      {"ab\n\n\ncd", {"ab", "", "", "cd"}},
      {"xyz", {"xyz"}},  // last line without terminator, last character kept
      {"\n", {""}},
      {"\r\n", {""}},
      {std::string("a\0b\0\nc", 6), {"ab", "c"}},  // NULs skipped
      {"", {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::string path = Make("line" + std::to_string(i), c.bytes);
    File* f = Open(path);
    ASSERT_NE(f, nullptr);
    std::vector<std::string> got;
    // The guard turns an Eof that never becomes true into a failed comparison instead of a test
    // that hangs.
    for (int guard = 0; !f->Eof() && guard < 100; ++guard) got.push_back(f->ReadLine());
    EXPECT_EQ(got, c.lines) << "case " << i;
    // At the end of the file ReadLine gives the empty string.
    EXPECT_EQ(f->ReadLine(), "") << "case " << i;
    f->CloseFile();
  }
}

TEST_F(FileTest, ReadLineLeavesTheNextLineInPlace) {
  std::string path = Make("next", "ab\ncd");
  File* f = Open(path);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->ReadLine(), "ab");
  // "ab" and its LF are three bytes. Telling a lone LF from an LF CR pair takes a look at the
  // following byte, and the 'c' must still be there for the next read.
  EXPECT_EQ(f->FilePos(), 3);
  EXPECT_EQ(f->ReadByte(), 'c');
  f->CloseFile();
}

TEST_F(FileTest, WriteLineReadsBackAsLines) {
  std::string path = Path("roundtrip");
  File* w = File::WriteFile(path);
  ASSERT_NE(w, nullptr);
  w->WriteLine("first");
  w->WriteLine("");
  w->WriteLine("third");
  w->CloseFile();
  File* f = Open(path);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->ReadLine(), "first");
  // CR LF CR LF: the first pair ends "first", the second is an empty line.
  EXPECT_EQ(f->ReadLine(), "");
  EXPECT_EQ(f->ReadLine(), "third");
  EXPECT_TRUE(f->Eof());
  f->CloseFile();
}

// ---- counted strings -------------------------------------------------------

// Written byte by byte: appending to a vector made from the four count
// bytes misleads gcc's bounds check in an optimised build (-Warray-bounds).
Bytes Counted(std::int32_t n, const std::string& chars) {
  // The count may be negative, and shifting the unsigned form is well defined: -5 becomes
  // 0xFFFFFFFB, stored as FB FF FF FF. The count need not match the characters given, which is how
  // the malformed cases are made.
  const std::uint32_t u = static_cast<std::uint32_t>(n);
  Bytes b(4 + chars.size());
  for (size_t i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(u >> (8 * i));
  for (size_t i = 0; i < chars.size(); ++i) b[4 + i] = static_cast<unsigned char>(chars[i]);
  return b;
}

TEST_F(FileTest, ReadString) {
  struct Case {
    Bytes bytes;
    std::string want;
    long pos;  // position afterwards
  };
  // Positions are the four count bytes plus the characters actually consumed: a count of 5 gives 9
  // even though the result is cut to "ab", and a count of 10 with three characters left gives 7.
  // Zero and negative counts stop right after the count, at 4.
  const std::vector<Case> cases = {
      {Counted(2, "ab"), "ab", 6},
      {Counted(2, "abcd"), "ab", 6},                          // exactly the count
      {Counted(5, std::string("ab\0cd", 5)), "ab", 9},        // cut at the first NUL, all 5 read
      {Counted(4, "a\nbc"), "a\nbc", 8},                      // a LF is one more character
      {Counted(0, "abc"), "", 4},                             // nothing more read
      {Counted(-5, "abc"), "", 4},
      {Counted(INT32_MIN, "abc"), "", 4},
      {Counted(10, "abc"), "abc", 7},                         // stops at the end of the file
      {Counted(INT32_MAX, "abc"), "abc", 7},                  // no absurd allocation
      {Counted(INT32_MAX, ""), "", 4},
      {Counted(3, std::string("\0\0\0", 3)), "", 7},
      {Bytes{0x02, 0x00}, "", 2},                             // truncated count
      {Bytes{}, "", 0},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::string path = Make("str" + std::to_string(i), c.bytes);
    File* f = Open(path);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ReadString(), c.want) << "case " << i;
    EXPECT_EQ(f->FilePos(), c.pos) << "case " << i;
    f->CloseFile();
  }
}

TEST_F(FileTest, ReadStringKeepsTheFollowingValuesInPlace) {
  // The first string takes 4 + 6 = 10 bytes, so the next int starts at offset 10. A reader that
  // stopped at the NUL, or at the LF, would leave the remaining characters to be read as part of
  // that int.
  Bytes b = Counted(6, std::string("ab\0\ncd", 6));
  Bytes tail = Counted(7, "xyz");  // an int 7, then "xyz"
  b.insert(b.end(), tail.begin(), tail.end());
  File* f = Open(Make("strs", b));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->ReadString(), "ab");
  EXPECT_EQ(f->ReadInt(), 7);
  EXPECT_EQ(f->ReadByte(), 'x');
  f->CloseFile();
}

TEST_F(FileTest, ReadStringOfALongString) {
  std::string chars(10000, 'q');
  File* f = Open(Make("long", Counted(10000, chars)));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->ReadString(), chars);
  // The count matches the characters exactly, so the read must consume all 4 + 10000 bytes and
  // leave nothing behind.
  EXPECT_TRUE(f->Eof());
  f->CloseFile();
}

// ---- position and end of file ----------------------------------------------

TEST_F(FileTest, EofSeekAndPosition) {
  File* empty = Open(Make("empty", ""));
  ASSERT_NE(empty, nullptr);
  // True before anything has been read, unlike C's feof, which reports the end only after a read
  // has run into it. Loops of the form "while not Eof" rely on this to skip an empty file.
  EXPECT_TRUE(empty->Eof());
  EXPECT_EQ(empty->FilePos(), 0);
  empty->CloseFile();

  File* f = Open(Make("four", Bytes{1, 2, 3, 4}));
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->Eof());
  EXPECT_EQ(f->FilePos(), 0);  // Eof leaves the position alone
  EXPECT_EQ(f->SeekFile(3), 0);
  EXPECT_EQ(f->FilePos(), 3);
  EXPECT_FALSE(f->Eof());
  EXPECT_EQ(f->FilePos(), 3);
  EXPECT_EQ(f->ReadByte(), 4);
  EXPECT_TRUE(f->Eof());
  // Asked twice on purpose: the answer at the end must be repeatable and must not move the
  // position checked next.
  EXPECT_TRUE(f->Eof());
  EXPECT_EQ(f->FilePos(), 4);
  // Seeking back clears the end state.
  EXPECT_EQ(f->SeekFile(1), 0);
  EXPECT_FALSE(f->Eof());
  // From offset 1 the bytes are 2 and 3, which make 0x0302 in little-endian order. This shows that
  // reads work again after the end had been reached.
  EXPECT_EQ(f->ReadShort(), 0x0302);
  // SeekFile gives 0 on success; a position before the start is refused with another value.
  EXPECT_NE(f->SeekFile(-1), 0);
  f->CloseFile();
}

TEST_F(FileTest, ByteLoopUntilEofReadsEveryByte) {
  // Bytes that a careless reader mistakes for something else: 255 looks like EOF once narrowed to
  // a signed char, 13 and 10 are line ends, and 26 ends a file in some text modes.
  Bytes bytes = {0, 255, 13, 10, 26, 0x80};
  File* f = Open(Make("loop", bytes));
  ASSERT_NE(f, nullptr);
  Bytes got;
  while (!f->Eof()) got.push_back(static_cast<unsigned char>(f->ReadByte()));
  EXPECT_EQ(got, bytes);
  f->CloseFile();
}

// The whole rest of a file in one read: from any position, cut at a maximum,
// every byte value kept, and the position left after what was read.
TEST_F(FileTest, ReadToEndTakesTheRestOfTheFile) {
  Bytes bytes(1 << 20);
  // The value depends on the index (0, 221, 187 for the first three), so a block that is repeated,
  // dropped or put in the wrong place shows up in the comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>((i * 7919) >> 3);
  const std::string path = Make("rest", bytes);
  const std::string all(bytes.begin(), bytes.end());
  // The largest size_t, longer than the file, so that the maximum does not cut the read.
  const size_t npos = static_cast<size_t>(-1);
  struct Case {
    long from;
    size_t max;
    // Seeking nine bytes past the end is allowed and leaves nothing to read, so that case expects
    // an empty part beginning at the file's size. A maximum of 0 also yields nothing, even with
    // data ahead.
    size_t begin, length;  // the part of the file expected
  } cases[] = {
      {0, npos, 0, all.size()},
      {5, npos, 5, all.size() - 5},
      {5, 10, 5, 10},
      {0, all.size() + 100, 0, all.size()},
      {static_cast<long>(all.size()), npos, all.size(), 0},
      {static_cast<long>(all.size()) + 9, npos, all.size(), 0},
      {3, 0, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " max " + std::to_string(c.max));
    File* f = Open(path);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->SeekFile(c.from), 0);
    const std::string got = f->ReadToEnd(c.max);
    EXPECT_EQ(got.size(), c.length);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of up to a
    // megabyte.
    EXPECT_TRUE(got == all.substr(c.begin, c.length));
    // With nothing read the position need not equal begin + length: after the seek past the end it
    // lies beyond the file's size.
    if (c.length > 0) {
      EXPECT_EQ(f->FilePos(), static_cast<long>(c.begin + c.length));
    }
    f->CloseFile();
  }
  File* empty = Open(Make("empty", ""));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->ReadToEnd(), "");
  empty->CloseFile();
}

// A directory is not a file: each open reports it as not found and gives
// null, and the name resolver finds nothing for the empty name (which would
// otherwise try the resource directory itself) or a folder.
TEST_F(FileTest, ADirectoryDoesNotOpenAsAFile) {
  fs::create_directories(Path("a_dir"));
  const std::string folder = Path("a_dir");
  testing::internal::CaptureStdout();
  // On Linux a plain fopen for reading succeeds on a directory, so a null result needs an explicit
  // check of what the name refers to.
  EXPECT_EQ(File::ReadFile(folder), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: Can't Find Document File '" + folder + "'\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(File::ReadResourceFile(folder), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: Cannot Find Resource File: " + folder + "\n");

  resource_path = folder;
  testing::internal::CaptureStdout();
  EXPECT_EQ(File::ResourceFilePath(""), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: Can't Find Document File ''\n");
  // With resource_path empty, the second try for the folder is its bare name, "a_dir", in the
  // current directory.
  resource_path.clear();
  testing::internal::CaptureStdout();
  EXPECT_EQ(File::ResourceFilePath(folder), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: Can't Find Document File '" + folder + "'\n");
}

// Names of things that are no regular file: each open function refuses them
// at once as files that are not there (their one line, no File), without
// opening the FIFO (whose open would wait for a writer) or reading the device.
TEST_F(FileTest, OnlyRegularFilesOpen) {
  const OutsideFiles make(dir_);
  const std::string fifo = make.Fifo("pipe.png");
  FifoWatch watch;
  // The watch covers the FIFO before any opener runs, so an open by any of them can be noticed.
  watch.Add(fifo);
  const std::string others[] = {fifo, make.Directory("folder.png"), make.Zeros("zero.png"), "/dev/zero"};
  const auto document = [](const std::string& name) { return "Error: Can't Find Document File '" + name + "'\n"; };
  struct Opener {
    const char* name;
    // True when the opener gave nothing. A handle that does come back is closed first, so a
    // failing case does not hold a file open through the remaining ones.
    bool (*refuses)(const std::string& name);
    std::function<std::string(const std::string&)> line;
  };
  const Opener openers[] = {
      {"ReadFile",
       [](const std::string& name) {
         File* f = File::ReadFile(name);
         if (f != nullptr) f->CloseFile();
         return f == nullptr;
       },
       document},
      {"ReadResourceFile",
       [](const std::string& name) {
         File* f = File::ReadResourceFile(name);
         if (f != nullptr) f->CloseFile();
         return f == nullptr;
       },
       [](const std::string& name) { return "Error: Cannot Find Resource File: " + name + "\n"; }},
      // The second try, the bare name in resource_path, is the same thing.
      {"ResourceFilePath", [](const std::string& name) { return File::ResourceFilePath(name).empty(); }, document},
      {"OpenRegularFile",
       [](const std::string& name) {
         std::FILE* f = OpenRegularFile(name);
         if (f != nullptr) std::fclose(f);
         return f == nullptr;
       },
       [](const std::string&) { return std::string(); }},
  };
  for (const Opener& opener : openers) {
    for (const std::string& name : others) {
      SCOPED_TRACE(std::string(opener.name) + " " + name);
      // Set again for each of the 16 combinations, because ReadResourceFile moves it. With dir_
      // here, the second try of ResourceFilePath for "pipe.png" leads to the same FIFO again.
      resource_path = dir_;
      // Started just before the call, so that the bytes counted below belong to this opener alone.
      // The limit is 1 MiB, which reading an endless device would pass.
      const LoadCost cost;
      testing::internal::CaptureStdout();
      const bool refused = opener.refuses(name);
      const std::string out = testing::internal::GetCapturedStdout();
      EXPECT_TRUE(refused);
      EXPECT_EQ(out, opener.line(name));
      EXPECT_FALSE(watch.Opened()) << "opened the FIFO, which waits for a writer";
      EXPECT_LT(cost.BytesRead(), int64_t{1} << 20);
    }
  }
}

// A regular file of any length opens; its length is told past 4 GiB, and a
// read takes only what it is asked for. (Sparse: the length costs no disk.)
TEST_F(FileTest, ALongFileTellsItsLengthAndIsReadOnlyAsFarAsAsked) {
  // 5 GiB + 3 is 5368709123. Cut to 32 bits it would be 1073741827, so a narrow size anywhere on
  // the way fails the comparison. The operand is widened before the shift because 5 << 30 does not
  // fit in an int.
  const int64_t length = (int64_t{5} << 30) + 3;
  const std::string path = OutsideFiles(dir_).Sparse("long.bin", "head", length);
  File* f = Open(path);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->FileSize(), length);
  // Created after the open, so both limits below measure the read alone. ReadToEnd(4) must size
  // its work by the maximum asked for, not by the 5 GiB that remain.
  const LoadCost cost;
  EXPECT_EQ(f->ReadToEnd(4), "head");
  EXPECT_LT(cost.BytesRead(), int64_t{1} << 20);
  EXPECT_LT(cost.PeakGrowth(), int64_t{64} << 20);
  f->CloseFile();
  int64_t size = 0;
  // The length comes back through the optional second argument, so a caller gets the stream and
  // its size from one call. The result is a plain stdio stream, closed with fclose rather than
  // CloseFile.
  std::FILE* stream = OpenRegularFile(path, &size);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(size, length);
  std::fclose(stream);
}

TEST_F(FileTest, CorruptAndTruncatedFilesNeverReadOutOfBounds) {
  // Every reader over every prefix of a file of awkward bytes: the reads stay
  // inside the file (position never past its end) and a loop until Eof ends.
  Bytes bytes = Counted(INT32_MAX, std::string("\xFF\xFF\x7F\0\r\r\n\n\x80\x00\x00\xC0", 12));
  Bytes more = Counted(-1, "z");
  bytes.insert(bytes.end(), more.begin(), more.end());
  // Both ends are included: length 0 is the empty file and 21 the whole, so every value is cut at
  // each of its bytes.
  for (std::size_t len = 0; len <= bytes.size(); ++len) {
    Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(len));
    std::string path = Make("corrupt", prefix);
    for (int reader = 0; reader < 7; ++reader) {
      File* f = Open(path);
      ASSERT_NE(f, nullptr);
      int steps = 0;
      // Each read must take at least one byte when Eof is false, so 21 bytes need at most 21
      // steps. Reaching 100 means a reader stopped advancing, and the limit makes that a failure
      // instead of a hang.
      while (!f->Eof() && steps < 100) {
        switch (reader) {
          case 0: f->ReadByte(); break;
          case 1: f->ReadShort(); break;
          case 2: f->ReadInt(); break;
          case 3: f->ReadLong(); break;
          case 4: f->ReadFloat(); break;
          case 5: f->ReadString(); break;
          case 6: f->ReadLine(); break;
        }
        EXPECT_LE(f->FilePos(), static_cast<long>(len));
        ++steps;
      }
      EXPECT_LT(steps, 100) << "reader " << reader << " length " << len;
      f->CloseFile();
    }
  }
}

}  // namespace
