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

#include "tests/support/outside_files.h"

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

// A 24-bit BMP header declaring w x h, followed by `data` pixel bytes (the
// rest of the declared image is simply missing).
std::string Bmp(uint32_t w, uint32_t h, size_t data) {
  std::string b = "BM" + Le32(static_cast<uint32_t>(54 + data)) + Le32(0) + Le32(54);
  b += Le32(40) + Le32(w) + Le32(h) + std::string("\x01\x00\x18\x00", 4) + Le32(0) + Le32(0) + Le32(2835) +
       Le32(2835) + Le32(0) + Le32(0);
  return b + std::string(data, '\x7f');
}

TEST(ImageFile, DecodesEightBitPixels) {
  // A 2 x 2 binary PGM: grey 0, 64 on top; 128, 255 below.
  const std::string path = WriteFile("grey.pgm", std::string("P5\n2 2\n255\n") + std::string("\x00\x40\x80\xff", 4));
  int w = -1, h = -1;
  unsigned char* grey = LoadImagePixels(path, 1, &w, &h);
  ASSERT_NE(grey, nullptr);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(std::vector<int>(grey, grey + 4), (std::vector<int>{0, 64, 128, 255}));
  FreeImagePixels(grey);
  // As RGBA each grey becomes (g, g, g, 255).
  unsigned char* rgba = LoadImagePixels(path, 4, &w, &h);
  ASSERT_NE(rgba, nullptr);
  EXPECT_EQ(std::vector<int>(rgba + 4, rgba + 8), (std::vector<int>{64, 64, 64, 255}));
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

TEST(ImageFile, DecodesJpegThroughTheTableCheck) {
  // The decoder also takes a start marker behind more 0xFF bytes; so does the
  // check that runs before it.
  const std::string files[] = {GreyJpeg(), "\xFF\xFF" + GreyJpeg()};
  int n = 0;
  for (const std::string& bytes : files) {
    int w = -1, h = -1;
    unsigned char* pixels = LoadImagePixels(WriteFile("grey" + std::to_string(n++) + ".jpg", bytes), 1, &w, &h);
    ASSERT_NE(pixels, nullptr) << n;
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 8);
    EXPECT_NEAR(pixels[27], 128, 2) << n;
    FreeImagePixels(pixels);
  }
}

TEST(ImageFile, RefusesWhatItCannotDecodeSafely) {
  // Without a GL context the side limit is 16384 pixels.
  ASSERT_EQ(MaxImageSide(), 16384);
  struct Case {
    const char* what;
    std::string bytes;
    int channels;
  } cases[] = {
      // 16 bits per sample: the decoder's conversion read past its buffer.
      {"16-bit pgm", std::string("P5\n2 2\n65535\n") + std::string(8, '\x12'), 4},
      {"16-bit ppm", std::string("P6\n1 1\n1000\n") + std::string(6, '\x01'), 4},
      // A 198-byte file declaring 16,777,216 rows: taller than the side limit.
      {"bmp taller than the limit", Bmp(1, 16777216, 144), 4},
      // 16384 x 4097 = 67,125,248 pixels, past the 8192 x 8192 budget.
      {"bmp past the pixel budget", Bmp(16384, 4097, 64), 4},
      // A Huffman table declaring 16 x 17 = 272 codes, more than the 256 the
      // decoder's tables hold: it wrote past them while reading the header.
      {"jpeg table with too many codes",
       std::string("\xFF\xD8\xFF\xC4\x00\x13\x00", 7) + std::string(16, '\x11') + std::string(272, '\x01'), 4},
      // The same table behind a start marker the decoder also takes: its
      // 0xFF may repeat.
      {"jpeg table with too many codes, start marker padded",
       std::string("\xFF\xFF\xFF\xD8\xFF\xC4\x00\x13\x00", 9) + std::string(16, '\x11') + std::string(272, '\x01'),
       4},
      // A file that ends inside the code counts: the decoder reads the missing
      // ones as 0, so 15 x 255 codes remain declared.
      {"jpeg cut inside the code counts", std::string("\xFF\xD8\xFF\xC4\x00\x13\x00", 7) + std::string(15, '\xFF'), 4},
      // Cut inside the length of the table segment: the rest reads as zeros,
      // which declare nothing, and the decoder fails on its own.
      {"jpeg cut inside a segment length", std::string("\xFF\xD8\xFF\xC4\x01", 5), 4},
      // A run-length Radiance picture cut after its first scanline header:
      // every missing byte reads as a run of length 0, and the decoder never
      // ended.
      {"radiance cut mid-run",
       std::string("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 16\n") + std::string("\x02\x02\x00\x10", 4), 4},
      {"empty file", "", 4},
      {"not an image", "plain text, nothing more", 4},
      {"good pgm, no channels", std::string("P5\n1 1\n255\n\x10"), 0},
      {"good pgm, five channels", std::string("P5\n1 1\n255\n\x10"), 5},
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
  // Within the limits the same kind of file decodes (its missing rows read
  // as zeros): 1 x 3 with one row present.
  unsigned char* small = LoadImagePixels(WriteFile("small.bmp", Bmp(1, 3, 4)), 4, &w, &h);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 3);
  FreeImagePixels(small);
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
