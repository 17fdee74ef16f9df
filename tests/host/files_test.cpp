#include "host/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "host/runtime.h"
#include "tests/host/scratch_dir.h"

namespace {

class HostFiles : public ScratchDir {
 protected:
  void WriteBytes(const std::string& name, const std::string& bytes) const {
    Write(name, bytes.data(), bytes.size());
  }
  std::string ReadBytes(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(HostFiles, FileOpensOnlyForReadableFiles) {
  WriteBytes("a.png", "x");
  EXPECT_TRUE(host::FileOpens(Path("a.png")));
  EXPECT_FALSE(host::FileOpens(Path("missing.png")));
  EXPECT_FALSE(host::FileOpens(dir_));  // a directory is no file
  EXPECT_FALSE(host::FileOpens(""));
}

TEST_F(HostFiles, LinesAreWrittenWithCarriageReturnAndLineFeed) {
  {
    host::LineWriter out(Path("report.txt"));
    ASSERT_TRUE(out.IsOpen());
    EXPECT_TRUE(out.WriteLine("Hardwareinfo:"));
    EXPECT_TRUE(out.WriteLine(""));
    EXPECT_TRUE(out.WriteLine(std::string("\xE9", 1)));  // one byte per character, as it is
    EXPECT_TRUE(out.Close());
    EXPECT_FALSE(out.WriteLine("after close"));
  }
  EXPECT_EQ(ReadBytes("report.txt"), std::string("Hardwareinfo:\r\n\r\n\xE9\r\n"));

  // A second report replaces the first.
  {
    host::LineWriter out(Path("report.txt"));
    out.WriteLine("- Ready -");
  }
  EXPECT_EQ(ReadBytes("report.txt"), "- Ready -\r\n");

  host::LineWriter nowhere(Path("no/such/dir/report.txt"));
  EXPECT_FALSE(nowhere.IsOpen());
  EXPECT_FALSE(nowhere.WriteLine("x"));
  EXPECT_FALSE(nowhere.Close());
}

TEST_F(HostFiles, LoadTextDetectsTheByteOrderMark) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;  // UTF-8
  } cases[] = {
      {"no mark", "void main()\r\n", "void main()\r\n"},
      {"no mark, high bytes kept", "a\xE9", "a\xE9"},
      {"UTF-8", "\xEF\xBB\xBFgl_\xC3\xA9", "gl_\xC3\xA9"},
      {"UTF-16LE", std::string("\xFF\xFEg\0l\0\xE9\0", 8), "gl\xC3\xA9"},           // U+00E9 as two bytes
      {"UTF-16BE", std::string("\xFE\xFF\0g\0l\x20\x26", 8), "gl\xE2\x80\xA6"},      // U+2026, the ellipsis
      {"UTF-16LE pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},  // U+1F600
      {"UTF-16LE lone surrogate", std::string("\xFF\xFE\x3D\xD8x\0", 6), "\xEF\xBF\xBDx"},  // U+FFFD, then x
      {"UTF-16LE odd end", std::string("\xFF\xFEx\0y", 5), "x"},  // the half unit is dropped
      {"mark only", "\xEF\xBB\xBF", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes("shader.txt", c.bytes);
    std::string text = "stale";
    ASSERT_TRUE(host::LoadText(Path("shader.txt"), &text));
    EXPECT_EQ(text, c.text);
  }
  std::string text = "stale";
  EXPECT_FALSE(host::LoadText(Path("missing.vert"), &text));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(host::LoadText(dir_, &text));
}

TEST_F(HostFiles, WrittenLinesReadBackWhole) {
  {
    host::LineWriter out(Path("round.txt"));
    out.WriteLine("first");
    out.WriteLine("second");
  }
  std::string text;
  ASSERT_TRUE(host::LoadText(Path("round.txt"), &text));
  EXPECT_EQ(text, "first\r\nsecond\r\n");
}

TEST_F(HostFiles, CurrentDirectoryAndProgramDirectory) {
  const std::string start = host::CurrentDir();
  ASSERT_TRUE(host::ChangeDir(dir_));
  // mkdtemp names are absolute without links below /tmp on this system.
  char real[4096];
  ASSERT_NE(realpath(dir_.c_str(), real), nullptr);
  EXPECT_EQ(host::CurrentDir(), real);
  EXPECT_FALSE(host::ChangeDir(Path("missing")));

  // Starting the runtime makes the program's directory current.
  host::InitRuntime();
  EXPECT_EQ(host::CurrentDir(), host::AppDir());
  EXPECT_TRUE(host::FileOpens(host::AppDir() + "/host_files_test"));
  ASSERT_TRUE(host::ChangeDir(start));
}

}  // namespace
