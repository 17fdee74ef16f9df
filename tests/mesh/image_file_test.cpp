// Decoding image files: what decodes, and what is refused before decoding.
#include "engine/mesh/image_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include "tests/support/image_bytes.h"
#include "tests/support/outside_files.h"

// Under the address sanitizer, fresh heap memory reads as 255s rather than
// zeros or a few marker bytes, the fill under which a decoder reading a
// table it never filled goes furthest astray.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "malloc_fill_byte=255:max_malloc_fill_size=1048576"; }
#endif

namespace {

std::string WriteFile(const std::string& name, const std::string& bytes) {
  const std::string path = (std::filesystem::path(::testing::TempDir()) /
                            ("image_file_test_" + std::to_string(getpid()) + "_" + name))
                               .string();
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::string Le32(uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}

// A 24-bit BMP header declaring w x h, followed by `data` pixel bytes.
std::string Bmp(uint32_t w, uint32_t h, size_t data) {
  std::string b = "BM" + Le32(static_cast<uint32_t>(54 + data)) + Le32(0) + Le32(54);
  b += Le32(40) + Le32(w) + Le32(h) + std::string("\x01\x00\x18\x00", 4) + Le32(0) + Le32(0) + Le32(2835) +
       Le32(2835) + Le32(0) + Le32(0);
  return b + std::string(data, '\x7f');
}

std::string Be32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

// The signature and header chunk of a grey PNG declaring w x h, and nothing
// after them.
std::string PngHeader(uint32_t w, uint32_t h) {
  return std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + Be32(w) + Be32(h) + std::string("\x08\0\0\0\0", 5) +
         Be32(0);
}

std::string PngFile(const std::string& name, int w, int h, int channels, const std::vector<unsigned char>& px) {
  const std::string path = WriteFile(name, "");
  EXPECT_NE(stbi_write_png(path.c_str(), w, h, channels, px.data(), w * channels), 0);
  return path;
}

// A 1 x 1 GIF.
std::string Gif() {
  static const char kGif[] = "GIF89a\x01\x00\x01\x00\x00\x00\x00,\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0;";
  return std::string(kGif, sizeof kGif - 1);
}

std::vector<int> Ints(const unsigned char* p, size_t n) { return std::vector<int>(p, p + n); }

TEST(ImageFile, DecodesEightBitPixels) {
  // A 2 x 2 grey PNG: grey 0, 64 on top; 128, 255 below.
  const std::string path = PngFile("grey.png", 2, 2, 1, {0, 64, 128, 255});
  int w = -1, h = -1;
  unsigned char* grey = LoadImagePixels(path, 1, &w, &h);
  ASSERT_NE(grey, nullptr);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(Ints(grey, 4), (std::vector<int>{0, 64, 128, 255}));
  FreeImagePixels(grey);
  // As RGBA each grey becomes (g, g, g, 255).
  unsigned char* rgba = LoadImagePixels(path, 4, &w, &h);
  ASSERT_NE(rgba, nullptr);
  EXPECT_EQ(Ints(rgba + 4, 4), (std::vector<int>{64, 64, 64, 255}));
  FreeImagePixels(rgba);
}

// A baseline 8 x 8 grey JPEG of one mid grey: quantisation all 1, one
// one-bit code in each Huffman table (DC difference 0, end of block), and
// one byte of scan data.
std::string GreyJpeg() {
  std::string j("\xFF\xD8", 2);
  j += std::string("\xFF\xDB\x00\x43\x00", 5) + std::string(64, '\x01');
  j += std::string("\xFF\xC0\x00\x0B\x08\x00\x08\x00\x08\x01\x01\x11\x00", 13);
  for (const char table : {'\x00', '\x10'}) {
    j += std::string("\xFF\xC4\x00\x14", 4) + table + '\x01' + std::string(15, '\x00') + '\x00';
  }
  j += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
  j += std::string("\x3F\xFF\xD9", 3);
  return j;
}

// 16 x 16 pixels in four flat quarters: red, green, blue and grey.
std::vector<unsigned char> Quarters() {
  std::vector<unsigned char> px;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const int q = (y / 8) * 2 + x / 8;
      const unsigned char c[4][3] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {128, 128, 128}};
      px.insert(px.end(), c[q], c[q] + 3);
    }
  }
  return px;
}

TEST(ImageFile, DecodesJpegInTheChannelsAsked) {
  int w = -1, h = -1;
  unsigned char* pixels = LoadImagePixels(WriteFile("grey.jpg", GreyJpeg()), 1, &w, &h);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 8);
  EXPECT_NEAR(pixels[27], 128, 2);
  FreeImagePixels(pixels);

  // Colour, baseline and progressive: each quarter's middle pixel keeps its
  // colour, as colour with alpha 255, or as grey by its luma.
  const std::vector<unsigned char> source = Quarters();
  for (const bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    const std::string path =
        WriteFile(progressive ? "colour_p.jpg" : "colour_b.jpg", WriteJpeg(source, 16, 16, 3, progressive));
    for (const int channels : {1, 2, 3, 4}) {
      SCOPED_TRACE(channels);
      unsigned char* p = LoadImagePixels(path, channels, &w, &h);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(w, 16);
      EXPECT_EQ(h, 16);
      for (const int at : {4 * 16 + 4, 4 * 16 + 12, 12 * 16 + 4, 12 * 16 + 12}) {
        const unsigned char* want = &source[static_cast<size_t>(at) * 3];
        const unsigned char* got = p + static_cast<size_t>(at) * channels;
        if (channels >= 3) {
          for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(got[k], want[k], 3) << at;
          }
        } else {
          const double luma = 0.299 * want[0] + 0.587 * want[1] + 0.114 * want[2];
          EXPECT_NEAR(got[0], luma, 3) << at;
        }
        if (channels == 2 || channels == 4) {
          EXPECT_EQ(got[channels - 1], 255) << at;
        }
      }
      FreeImagePixels(p);
    }
  }
}

TEST(ImageFile, RefusesWhatItCannotDecodeSafely) {
  // Without a GL context the side limit is 16384 pixels.
  ASSERT_EQ(MaxImageSide(), 16384);
  const std::vector<unsigned char> grey(16 * 16, 90);
  const std::string progressive_grey = WriteJpeg(grey, 16, 16, 1, true);
  const std::string progressive_colour = WriteJpeg(Quarters(), 16, 16, 3, true);
  const std::string baseline_grey = WriteJpeg(grey, 16, 16, 1, false);
  // The file without its Huffman tables: every segment but DHT.
  std::string no_tables;
  for (size_t i = 0; i < baseline_grey.size();) {
    if (i + 3 < baseline_grey.size() && static_cast<unsigned char>(baseline_grey[i]) == 0xFF &&
        static_cast<unsigned char>(baseline_grey[i + 1]) == 0xC4) {
      const int length = static_cast<unsigned char>(baseline_grey[i + 2]) << 8 |
                         static_cast<unsigned char>(baseline_grey[i + 3]);
      i += 2 + static_cast<size_t>(length);
      continue;
    }
    no_tables += baseline_grey[i++];
  }
  // The frame marker turned into another kind: the rest stays as it was.
  const auto frame_as = [](std::string jpeg, char marker) {
    const size_t at = jpeg.find("\xFF\xC2");
    EXPECT_NE(at, std::string::npos);
    jpeg[at + 1] = marker;
    return jpeg;
  };
  struct Case {
    const char* what;
    std::string bytes;
    int channels;
  } cases[] = {
      // Formats the engine does not read, whatever the decoder knew of them.
      // A Softimage PIC cut inside its pixels: the decoder handed the null
      // buffer of its failed load on to its conversion to grey.
      {"Softimage PIC, as grey", SoftimagePic(), 1},
      {"Softimage PIC", SoftimagePic(), 4},
      {"bmp", Bmp(1, 3, 12), 4},
      {"pgm", std::string("P5\n1 1\n255\n\x10"), 1},
      {"16-bit pgm", std::string("P5\n2 2\n65535\n") + std::string(8, '\x12'), 4},
      {"gif", Gif(), 4},
      {"radiance cut mid-run",
       std::string("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 16\n") + std::string("\x02\x02\x00\x10", 4), 4},
      // PNG headers declaring more than may be decoded.
      {"png taller than the limit", PngHeader(1, 16777216), 4},
      {"png past the pixel budget", PngHeader(16384, 4097), 4},
      // A progressive scan of AC coefficients naming a Huffman table the file
      // never defined: the decoder read its table uninitialised. Table 1 is
      // one libjpeg would take a stock table for; table 3 it refuses itself.
      {"jpeg AC scan with an undefined table, grey", WithAcScanTable(progressive_grey, 1), 1},
      {"jpeg AC scan with an undefined table, colour", WithAcScanTable(progressive_colour, 3), 4},
      {"jpeg scans without any table", no_tables, 1},
      // Kinds of JPEG not read: arithmetic coding, lossless.
      {"arithmetic-coded jpeg", frame_as(progressive_grey, '\xCA'), 1},
      {"lossless jpeg", frame_as(progressive_grey, '\xC3'), 1},
      // A Huffman table declaring 16 x 17 = 272 codes, more than 256.
      {"jpeg table with too many codes",
       std::string("\xFF\xD8\xFF\xC4\x01\x24\x00", 7) + std::string(16, '\x11') + std::string(272, '\x01'), 4},
      // A start marker behind more 0xFF bytes is no JPEG start.
      {"jpeg start marker padded", "\xFF\xFF" + GreyJpeg(), 4},
      {"jpeg cut inside the code counts", std::string("\xFF\xD8\xFF\xC4\x00\x13\x00", 7) + std::string(15, '\xFF'), 4},
      {"jpeg cut inside a segment length", std::string("\xFF\xD8\xFF\xC4\x01", 5), 4},
      {"jpeg cut in its scan", baseline_grey.substr(0, baseline_grey.size() - 8), 1},
      {"empty file", "", 4},
      {"not an image", "plain text, nothing more", 4},
      {"good jpeg, no channels", GreyJpeg(), 0},
      {"good jpeg, five channels", GreyJpeg(), 5},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = WriteFile("refused" + std::to_string(n++), c.bytes);
    int w = -1, h = -1;
    EXPECT_EQ(LoadImagePixels(path, c.channels, &w, &h), nullptr) << c.what;
    EXPECT_EQ(w, 0) << c.what;
    EXPECT_EQ(h, 0) << c.what;
  }
  int w = -1, h = -1;
  EXPECT_EQ(LoadImagePixels(WriteFile("x", "") + ".missing", 4, &w, &h), nullptr);
  EXPECT_EQ(w, 0);
  // The files the edits started from decode.
  for (const std::string& bytes : {progressive_grey, progressive_colour, baseline_grey}) {
    unsigned char* pixels = LoadImagePixels(WriteFile("unedited.jpg", bytes), 1, &w, &h);
    EXPECT_NE(pixels, nullptr);
    EXPECT_EQ(w, 16);
    FreeImagePixels(pixels);
  }
}

// The decoder sizes its buffer for a PNG's image data by the length its
// chunk declares and reads on to the end of the file for it. A chunk longer
// than its file is refused from the chunk headers, before anything after
// them is read (here 64 MiB of a file declaring a 2 GiB chunk).
TEST(ImageFile, RefusesAPngChunkLongerThanItsFile) {
  char dir[] = "/tmp/image_file_test_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string head =
      std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\0\0\0\0\0\0\0\0", 33) +
      std::string("\x7f\xff\xff\xf0IDAT", 8);
  const std::string path = OutsideFiles(dir).Sparse("long.png", head, int64_t{64} << 20);
  const LoadCost cost;
  int w = -1, h = -1;
  EXPECT_EQ(LoadImagePixels(path, 4, &w, &h), nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_LT(cost.BytesRead(), int64_t{1} << 20);

  // The check stops where the decoder does: a PNG cut inside the check word
  // of its end chunk (which the decoder never reads) still decodes.
  const unsigned char grey[4] = {0, 64, 128, 255};
  const std::string cut = OutsideFiles(dir).Path("cut_end.png");
  ASSERT_NE(stbi_write_png(cut.c_str(), 2, 2, 1, grey, 2), 0);
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) - 4);
  unsigned char* pixels = LoadImagePixels(cut, 1, &w, &h);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(std::vector<int>(pixels, pixels + 4), (std::vector<int>{0, 64, 128, 255}));
  FreeImagePixels(pixels);
  std::filesystem::remove_all(dir);
}

}  // namespace
