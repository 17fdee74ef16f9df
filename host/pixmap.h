#pragma once
// Pixel buffers: an image in memory with a width, height, pitch (bytes from
// one row to the next, rows from the top), a pixel format and its bytes.
// Pixmaps are collector objects (host/object.h): the functions that make one
// give a new pixmap that stays until Release.
//
// Image files are outside input: a missing, truncated or corrupt file, or one
// that claims a size beyond kMaxPixmapPixels, gives no pixmap.

#include <cstdint>
#include <string>
#include <vector>

#include "host/object.h"

namespace host {

enum PixelFormat {
  PF_I8 = 1,        // one grey byte
  PF_RGB888 = 3,    // red, green, blue
  PF_RGBA8888 = 5,  // red, green, blue, alpha
};

// Bytes per pixel of a format (0 for an unknown one).
int BytesPerPixel(PixelFormat format);

// The largest image, in pixels, that a pixmap may hold (16384 x 16384).
constexpr int64_t kMaxPixmapPixels = int64_t(16384) * 16384;

// The longest image file LoadPixmap reads: 1 GiB, what the largest pixmap
// takes stored uncompressed with 8-bit red, green, blue and alpha. A longer
// file is refused from its length, before a byte of it is read.
constexpr int64_t kMaxPixmapFileBytes = kMaxPixmapPixels * 4;

class Pixmap : public Object {
 public:
  int width = 0;
  int height = 0;
  int pitch = 0;
  PixelFormat format = PF_RGBA8888;
  std::vector<uint8_t> pixels;

  // The first byte of pixel (x, y), or null outside the image.
  uint8_t* PixelPtr(int x, int y);
  const uint8_t* PixelPtr(int x, int y) const;
  // Pixel (x, y) as 0xAARRGGBB (grey gives equal red, green and blue; formats
  // without alpha give alpha 255); 0 outside the image.
  uint32_t ReadPixel(int x, int y) const;
  // Writes 0xAARRGGBB to pixel (x, y) in the pixmap's own format (grey takes
  // the mean of red, green and blue; alpha is dropped where there is none);
  // nothing outside the image.
  void WritePixel(int x, int y, uint32_t argb);
};

// A new pixmap of that size and format with every byte 0 and each row padded
// to a multiple of align bytes (1, 2, 4 or 8); null for a size that is not
// positive or exceeds kMaxPixmapPixels, or an unknown format or alignment.
Pixmap* CreatePixmap(int width, int height, PixelFormat format, int align = 4);

// Loads a PNG or JPEG file (told by its first bytes, not its name, and read
// on only when they are one of the two): grey images as PF_I8, colour ones as
// PF_RGB888, images with transparency as PF_RGBA8888. Null when the file
// cannot be read as an image, is no regular file or is longer than
// kMaxPixmapFileBytes.
Pixmap* LoadPixmap(const std::string& path);

// A new pixmap holding the image in another format; null when format is unknown.
Pixmap* ConvertPixmap(const Pixmap& source, PixelFormat format);

// A new pixmap with the image scaled to width x height, in the same format;
// null for a size CreatePixmap refuses.
Pixmap* ResizePixmap(const Pixmap& source, int width, int height);

}  // namespace host
