#include "host/pixmap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <png.h>
#include <zlib.h>

#include "tests/host/scratch_dir.h"
#include "tests/support/image_bytes.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Files for the loader are written by libpng and libjpeg themselves, from
// pixels given here.
Bytes EncodePng(int width, int height, png_uint_32 format, const Bytes& pixels) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) return {};
  Bytes out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) return {};
  out.resize(size);
  return out;
}

Bytes EncodeJpeg(int width, int height, int components, const Bytes& pixels) {
  const std::string jpeg = WriteJpeg(pixels, width, height, components, false);
  return Bytes(jpeg.begin(), jpeg.end());
}

class HostPixmap : public ScratchDir {
 protected:
  std::string Write(const std::string& name, const Bytes& bytes) const {
    return ScratchDir::Write(name, bytes.data(), bytes.size());
  }
};

// A 3 x 2 image with alpha: every pixel has its own colour and alpha.
const Bytes kRgba = {
    255, 0,   0,   255, /**/ 0,  255, 0,  128, /**/ 0,   0,  255, 0,
    10,  20,  30,  40,  /**/ 50, 60,  70, 80,  /**/ 255, 255, 255, 255,
};

TEST_F(HostPixmap, PngWithAlphaReadsBackPixelByPixel) {
  host::Pixmap* p = host::LoadPixmap(Write("a.png", EncodePng(3, 2, PNG_FORMAT_RGBA, kRgba)));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->width, 3);
  EXPECT_EQ(p->height, 2);
  EXPECT_EQ(p->format, host::PF_RGBA8888);
  EXPECT_EQ(p->pitch, 12);
  // 0xAARRGGBB of each pixel above, row by row.
  const uint32_t want[2][3] = {{0xFFFF0000u, 0x8000FF00u, 0x000000FFu}, {0x280A141Eu, 0x50323C46u, 0xFFFFFFFFu}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(p->ReadPixel(x, y), want[y][x]) << x << "," << y;
  // The pixel's address holds red, green, blue, alpha in that order.
  const uint8_t* px = p->PixelPtr(1, 1);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(px[0], 50);
  EXPECT_EQ(px[3], 80);
  host::Release(p);
}

TEST_F(HostPixmap, FormatsFollowTheFile) {
  struct Case {
    const char* name;
    Bytes file;
    host::PixelFormat format;
    uint32_t first;  // pixel (0, 0)
    int tolerance;
  } cases[] = {
      // Grey 77 reads as equal red, green and blue, opaque.
      {"grey png", EncodePng(2, 2, PNG_FORMAT_GRAY, Bytes(4, 77)), host::PF_I8, 0xFF4D4D4Du, 0},
      {"rgb png", EncodePng(1, 1, PNG_FORMAT_RGB, {1, 2, 3}), host::PF_RGB888, 0xFF010203u, 0},
      // JPEG is lossy: a flat colour comes back within a few steps.
      {"rgb jpeg", EncodeJpeg(16, 16, 3, [] { Bytes b; for (int i = 0; i < 256; ++i) b.insert(b.end(), {200, 100, 50}); return b; }()),
       host::PF_RGB888, 0xFFC86432u, 4},
      {"grey jpeg", EncodeJpeg(8, 8, 1, Bytes(64, 128)), host::PF_I8, 0xFF808080u, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.file.empty());
    host::Pixmap* p = host::LoadPixmap(Write("image", c.file));  // no extension: the bytes tell
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->format, c.format);
    const uint32_t got = p->ReadPixel(0, 0);
    for (int shift : {0, 8, 16, 24})
      EXPECT_NEAR(int(got >> shift & 0xFF), int(c.first >> shift & 0xFF), c.tolerance) << shift;
    host::Release(p);
  }
}

TEST_F(HostPixmap, MissingCorruptAndTruncatedFilesGiveNoPixmap) {
  const Bytes png = EncodePng(3, 2, PNG_FORMAT_RGBA, kRgba);
  Bytes jpeg_pixels;
  for (int i = 0; i < 32 * 32; ++i) jpeg_pixels.insert(jpeg_pixels.end(), {uint8_t(i), uint8_t(i * 3), uint8_t(i * 7)});
  const Bytes jpeg = EncodeJpeg(32, 32, 3, jpeg_pixels);
  ASSERT_GT(png.size(), 40u);
  ASSERT_GT(jpeg.size(), 200u);

  auto cut = [](Bytes b, size_t keep) { b.resize(keep); return b; };
  auto flip = [](Bytes b, size_t at) { b[at] ^= 0x5A; return b; };
  // A PNG whose header claims 100000 x 100000 pixels, more than a pixmap may
  // hold, with the header's checksum made to match so that only the size is wrong.
  Bytes huge = png;
  const unsigned char big[4] = {0x00, 0x01, 0x86, 0xA0};  // 100000
  std::memcpy(&huge[16], big, 4);
  std::memcpy(&huge[20], big, 4);
  const uLong crc = crc32(0, &huge[12], 17);  // the chunk type and its 13 bytes
  for (int i = 0; i < 4; ++i) huge[29 + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"empty", {}},
      {"not an image", {'h', 'e', 'l', 'l', 'o'}},
      {"png signature only", cut(png, 8)},
      {"png cut in its header", cut(png, 20)},
      {"png cut in its data", cut(png, png.size() - 16)},
      {"png with a damaged header", flip(png, 18)},
      {"png with damaged data", flip(png, png.size() - 20)},
      {"png claiming a huge size", huge},
      {"jpeg signature only", cut(jpeg, 3)},
      {"jpeg cut in its header", cut(jpeg, 100)},
      {"jpeg cut in its data", cut(jpeg, jpeg.size() - 64)},
      {"jpeg without its end", cut(jpeg, jpeg.size() - 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::Pixmap* p = host::LoadPixmap(Write("bad", c.file));
    EXPECT_EQ(p, nullptr);
    host::Release(p);
  }
  EXPECT_EQ(host::LoadPixmap(dir_ + "/missing.png"), nullptr);
  EXPECT_EQ(host::LoadPixmap(dir_), nullptr);
}

TEST(HostPixmapBuffer, CreateAlignsRowsAndRefusesBadSizes) {
  struct Case {
    int width, height;
    host::PixelFormat format;
    int align, pitch;
  } cases[] = {
      {3, 2, host::PF_RGB888, 4, 12},   // 9 bytes a row, up to 12
      {4, 1, host::PF_RGB888, 4, 12},   // already a multiple
      {5, 3, host::PF_I8, 4, 8},
      {5, 3, host::PF_I8, 1, 5},
      {3, 3, host::PF_RGBA8888, 8, 16},
  };
  for (const Case& c : cases) {
    host::Pixmap* p = host::CreatePixmap(c.width, c.height, c.format, c.align);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->pitch, c.pitch) << c.width << " " << c.align;
    EXPECT_EQ(p->pixels.size(), size_t(c.pitch) * c.height);
    EXPECT_EQ(p->ReadPixel(c.width - 1, c.height - 1) & 0xFFFFFFu, 0u);  // starts black
    host::Release(p);
  }
  EXPECT_EQ(host::CreatePixmap(0, 4, host::PF_RGBA8888), nullptr);
  EXPECT_EQ(host::CreatePixmap(4, -1, host::PF_RGBA8888), nullptr);
  EXPECT_EQ(host::CreatePixmap(65536, 65536, host::PF_RGBA8888), nullptr);  // beyond the limit
  EXPECT_EQ(host::CreatePixmap(4, 4, host::PixelFormat(2)), nullptr);
  EXPECT_EQ(host::CreatePixmap(4, 4, host::PF_RGBA8888, 3), nullptr);
}

TEST(HostPixmapBuffer, PixelsWriteAndReadInEachFormat) {
  struct Case {
    host::PixelFormat format;
    uint32_t written, read;
  } cases[] = {
      {host::PF_RGBA8888, 0x80FF4020u, 0x80FF4020u},
      {host::PF_RGB888, 0x80FF4020u, 0xFFFF4020u},  // no alpha: reads opaque
      {host::PF_I8, 0x80306090u, 0xFF606060u},      // grey is the mean: (48 + 96 + 144) / 3 = 96
  };
  for (const Case& c : cases) {
    host::Pixmap* p = host::CreatePixmap(3, 3, c.format);
    ASSERT_NE(p, nullptr);
    p->WritePixel(2, 1, c.written);
    EXPECT_EQ(p->ReadPixel(2, 1), c.read) << c.format;
    EXPECT_EQ(p->ReadPixel(1, 2) & 0xFFFFFFu, 0u);  // the neighbours stay
    // Outside the image: nothing read, nothing written, no address.
    p->WritePixel(3, 0, 0xFFFFFFFFu);
    p->WritePixel(-1, 0, 0xFFFFFFFFu);
    EXPECT_EQ(p->ReadPixel(3, 0), 0u);
    EXPECT_EQ(p->ReadPixel(0, -1), 0u);
    EXPECT_EQ(p->PixelPtr(0, 3), nullptr);
    EXPECT_EQ(p->PixelPtr(2, 2), p->pixels.data() + 2 * p->pitch + 2 * host::BytesPerPixel(c.format));
    host::Release(p);
  }
  // A pixmap whose public fields claim more than its bytes hold gives no address.
  host::Pixmap* p = host::CreatePixmap(2, 2, host::PF_RGBA8888);
  p->height = 100;
  EXPECT_EQ(p->PixelPtr(0, 50), nullptr);
  EXPECT_EQ(p->ReadPixel(0, 50), 0u);
  host::Release(p);
}

TEST(HostPixmapBuffer, ConvertAndResize) {
  host::Pixmap* rgb = host::CreatePixmap(3, 2, host::PF_RGB888);
  rgb->WritePixel(0, 0, 0xFF102030u);
  rgb->WritePixel(2, 1, 0xFFA0B0C0u);
  host::Pixmap* rgba = host::ConvertPixmap(*rgb, host::PF_RGBA8888);
  ASSERT_NE(rgba, nullptr);
  EXPECT_EQ(rgba->format, host::PF_RGBA8888);
  EXPECT_EQ(rgba->pitch, 12);
  EXPECT_EQ(rgba->ReadPixel(0, 0), 0xFF102030u);  // opaque, colour kept
  EXPECT_EQ(rgba->ReadPixel(2, 1), 0xFFA0B0C0u);
  EXPECT_EQ(rgba->ReadPixel(1, 0), 0xFF000000u);
  EXPECT_EQ(rgb->format, host::PF_RGB888);  // the source is left as it was

  // A flat image stays flat at any size.
  host::Pixmap* flat = host::CreatePixmap(300, 200, host::PF_RGBA8888);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) flat->WritePixel(x, y, 0xC0336699u);
  host::Pixmap* big = host::ResizePixmap(*flat, 512, 256);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->width, 512);
  EXPECT_EQ(big->height, 256);
  EXPECT_EQ(big->format, host::PF_RGBA8888);
  for (int y : {0, 100, 255})
    for (int x : {0, 256, 511}) EXPECT_EQ(big->ReadPixel(x, y), 0xC0336699u) << x << "," << y;
  EXPECT_EQ(host::ResizePixmap(*flat, 0, 10), nullptr);
  for (host::Pixmap* p : {rgb, rgba, flat, big}) host::Release(p);
}

}  // namespace
