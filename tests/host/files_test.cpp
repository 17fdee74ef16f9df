#include "host/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "host/pixmap.h"
#include "host/runtime.h"
#include "tests/host/scratch_dir.h"
#include "tests/support/outside_files.h"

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

// Every host reader of a user-named file, given what is no file of its kind:
// a FIFO nobody writes to, a directory, /dev/zero under the reader's ending,
// sparse files just past the longest it takes (and past 4 GiB) beginning with
// the bytes of their kind, and for the pixmap loader zeros in their place as
// long as it takes. Each is refused (as a missing file, or a file that is no
// image or text), without opening the FIFO, whose open would wait for a
// writer, and without reading the rest.
TEST_F(HostFiles, EveryReaderRefusesWhatIsNoFileOfItsKind) {
  const OutsideFiles make(dir_);
  const std::string png_head("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\0\0\0\0", 29);
  const std::string jpeg_head("\xff\xd8\xff\xe0\0\x10JFIF\0", 11);
  const auto no_pixmap = [](const std::string& p) {
    host::Pixmap* pixmap = host::LoadPixmap(p);
    host::Release(pixmap);
    return pixmap == nullptr;
  };
  struct Reader {
    const char* name;
    const char* ending;
    bool (*refuses)(const std::string& path);
    std::string head;
    std::optional<int64_t> largest;  // none: every regular file counts
    bool zeros;                      // zeros in place of the head are refused unread
  };
  const Reader readers[] = {
      {"FileOpens", ".png", [](const std::string& p) { return !host::FileOpens(p); }, "", std::nullopt, false},
      {"LoadBytes", ".bin",
       [](const std::string& p) {
         std::vector<unsigned char> bytes;
         return !host::LoadBytes(p, &bytes, 1 << 20) && bytes.empty();
       },
       "bytes", int64_t{1} << 20, false},
      {"LoadText", ".vert",
       [](const std::string& p) {
         std::string text;
         return !host::LoadText(p, &text) && text.empty();
       },
       "void main() {}\n", static_cast<int64_t>(host::kMaxTextBytes), false},
      {"LoadPixmap", ".png", no_pixmap, png_head, host::kMaxPixmapFileBytes, true},
      {"LoadPixmap", ".jpg", no_pixmap, jpeg_head, host::kMaxPixmapFileBytes, true},
  };
  FifoWatch watch;
  int n = 0;
  for (const Reader& reader : readers) {
    const std::string stem = "f" + std::to_string(n++);
    const std::string fifo = make.Fifo(stem + "_pipe" + reader.ending);
    watch.Add(fifo);
    std::vector<std::pair<std::string, std::string>> cases = {
        {"FIFO without a writer", fifo},
        {"directory", make.Directory(stem + "_dir" + reader.ending)},
        {"/dev/zero", make.Zeros(stem + "_zero" + reader.ending)},
    };
    if (reader.largest) {
      const int64_t past_4_gib = (int64_t{5} << 30) + 1;
      cases.push_back({"one byte past the longest",
                       make.Sparse(stem + "_long" + reader.ending, reader.head, *reader.largest + 1)});
      cases.push_back({"past 4 GiB", make.Sparse(stem + "_huge" + reader.ending, reader.head, past_4_gib)});
    }
    if (reader.zeros) cases.push_back({"zeros", make.Sparse(stem + "_zeros" + reader.ending, "", *reader.largest)});
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(reader.name) + " '" + reader.ending + "' of " + c.first);
      const LoadCost cost;
      EXPECT_TRUE(reader.refuses(c.second));
      EXPECT_FALSE(watch.Opened()) << "opened the FIFO, which waits for a writer";
      EXPECT_LT(cost.BytesRead(), int64_t{1} << 20) << "read the file";
      EXPECT_LT(cost.PeakGrowth(), int64_t{64} << 20) << "took memory for the file";
    }
  }
}

// The length bounds the read exactly, and a head that is refused ends it.
TEST_F(HostFiles, LoadBytesTakesUpToItsLimitAndReadsOnOnlyPastAnAcceptedHead) {
  WriteBytes("ten.bin", "0123456789");
  std::vector<unsigned char> bytes;
  EXPECT_TRUE(host::LoadBytes(Path("ten.bin"), &bytes, 10));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
  EXPECT_FALSE(host::LoadBytes(Path("ten.bin"), &bytes, 9));
  EXPECT_TRUE(bytes.empty());

  static std::string seen;
  const auto starts_with_01 = [](const unsigned char* head, size_t size) {
    seen.assign(head, head + size);
    return size >= 2 && head[0] == '0' && head[1] == '1';
  };
  const auto never = [](const unsigned char*, size_t) { return false; };
  EXPECT_TRUE(host::LoadBytes(Path("ten.bin"), &bytes, 10, starts_with_01, 4));
  EXPECT_EQ(seen, "0123");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
  EXPECT_FALSE(host::LoadBytes(Path("ten.bin"), &bytes, 10, never, 4));
  EXPECT_TRUE(bytes.empty());
  // A file shorter than the head is given whole; an empty one as nothing.
  WriteBytes("one.bin", "0");
  EXPECT_FALSE(host::LoadBytes(Path("one.bin"), &bytes, 10, starts_with_01, 4));
  EXPECT_EQ(seen, "0");
  WriteBytes("empty.bin", "");
  EXPECT_FALSE(host::LoadBytes(Path("empty.bin"), &bytes, 10, starts_with_01, 4));
  EXPECT_EQ(seen, "");
  EXPECT_TRUE(host::LoadBytes(Path("empty.bin"), &bytes, 10));
  EXPECT_TRUE(bytes.empty());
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
