/*
 * Decodes, stores, converts and scales images kept as rows of 8-bit components. LoadPixmap lets
 * LoadBytes check the signature and read the file, then passes the bytes to DecodePng or
 * DecodeJpeg, which get their buffer from CreatePixmap. Single-pixel access goes through PixelPtr
 * and its bounds checks, while the decoders and the resizer write whole rows directly by pitch.
 * Pixmaps belong to the collector, so a decoder that fails midway has to Release the one it made.
 */
#include "host/pixmap.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <png.h>
#include <stb/stb_image_resize.h>

#include "host/files.h"

namespace host {
namespace {

// The 64-bit parameters keep the product from wrapping: 65536 x 65536 would be 0 in 32 bits, but
// here it is 4294967296 and is refused.
bool SizeAllowed(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width * height <= kMaxPixmapPixels;
}

Pixmap* DecodePng(const std::vector<unsigned char>& bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return nullptr;
  PixelFormat format = PF_I8;
  // Setting image.format asks libpng to convert to that layout. Alpha is tested before colour, so
  // a grey image with alpha becomes RGBA, as there is no grey format with alpha.
  if (image.format & PNG_FORMAT_FLAG_ALPHA) {
    image.format = PNG_FORMAT_RGBA;
    format = PF_RGBA8888;
  } else if (image.format & PNG_FORMAT_FLAG_COLOR) {
    image.format = PNG_FORMAT_RGB;
    format = PF_RGB888;
  } else {
    image.format = PNG_FORMAT_GRAY;
  }
  Pixmap* pixmap = SizeAllowed(image.width, image.height)
                       ? CreatePixmap(static_cast<int>(image.width), static_cast<int>(image.height), format)
                       : nullptr;
  if (!pixmap) {
    // libpng frees its own state when the begin call fails and when the finish call ends; only
    // leaving between the two needs this call.
    png_image_free(&image);
    return nullptr;
  }
  // The row stride counts 8-bit components, which here are bytes.
  if (!png_image_finish_read(&image, nullptr, pixmap->pixels.data(), pixmap->pitch, nullptr)) {
    Release(pixmap);
    return nullptr;
  }
  return pixmap;
}

// libjpeg reports errors by calling error_exit, which must not return; it
// jumps back to the decoder instead of ending the program. Warnings (corrupt
// data, a file that ends early) fail the load too: libjpeg would otherwise
// fill the missing rows with grey and call the image good.
struct JpegJob {
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  std::jmp_buf jump;
  // Set once jpeg_create_decompress has returned, so that a jump out of that call does not destroy
  // a half-made decompressor.
  bool created = false;
  Pixmap* pixmap = nullptr;
};

void JpegFail(j_common_ptr info) { std::longjmp(static_cast<JpegJob*>(info->client_data)->jump, 1); }

void JpegMessage(j_common_ptr info, int level) {
  // libjpeg gives warnings level -1 and trace messages 0 or more; the latter are ignored.
  if (level < 0) JpegFail(info);
}

Pixmap* DecodeJpeg(const std::vector<unsigned char>& bytes) {
  // Everything the jump may come back to lives in the job, on the heap, so no
  // local changed after setjmp is read after the jump.
  const std::unique_ptr<JpegJob> job(new JpegJob);
  job->info.err = jpeg_std_error(&job->errors);
  job->errors.error_exit = JpegFail;
  job->errors.emit_message = JpegMessage;
  // Set before jpeg_create_decompress, which keeps err and client_data when it clears the struct,
  // because an error inside that call already needs both.
  job->info.client_data = job.get();
  // The direct call gives 0 and decoding goes on; JpegFail comes back here with 1. The pixmap may
  // still be null then, which Release accepts.
  if (setjmp(job->jump)) {
    if (job->created) jpeg_destroy_decompress(&job->info);
    Release(job->pixmap);
    return nullptr;
  }
  jpeg_create_decompress(&job->info);
  job->created = true;
  jpeg_mem_src(&job->info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&job->info, TRUE);
  const bool grey = job->info.num_components == 1;
  // Has to stand between jpeg_read_header, which sets a default output colour space, and
  // jpeg_start_decompress, which acts on the choice.
  job->info.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  // Checked from the header alone, before jpeg_start_decompress allocates working memory for the
  // image.
  if (!SizeAllowed(job->info.image_width, job->info.image_height)) JpegFail(reinterpret_cast<j_common_ptr>(&job->info));
  jpeg_start_decompress(&job->info);
  job->pixmap = CreatePixmap(static_cast<int>(job->info.output_width), static_cast<int>(job->info.output_height),
                             grey ? PF_I8 : PF_RGB888);
  if (!job->pixmap) JpegFail(reinterpret_cast<j_common_ptr>(&job->info));
  while (job->info.output_scanline < job->info.output_height) {
    // jpeg_read_scanlines advances output_scanline, so each pass works out the row address anew
    // from it.
    JSAMPROW row = job->pixmap->pixels.data() + size_t(job->info.output_scanline) * job->pixmap->pitch;
    jpeg_read_scanlines(&job->info, &row, 1);
  }
  jpeg_finish_decompress(&job->info);
  jpeg_destroy_decompress(&job->info);
  return job->pixmap;
}

}  // namespace

int BytesPerPixel(PixelFormat format) {
  switch (format) {
    case PF_I8: return 1;
    case PF_RGB888: return 3;
    case PF_RGBA8888: return 4;
  }
  return 0;
}

uint8_t* Pixmap::PixelPtr(int x, int y) {
  if (x < 0 || y < 0 || x >= width || y >= height || pitch < 0) return nullptr;
  const size_t bpp = BytesPerPixel(format);
  // With 3-byte pixels and a pitch of 16, pixel (2, 1) starts at 16 + 6 = 22 and needs at least 25
  // bytes in the buffer.
  const size_t at = size_t(y) * pitch + size_t(x) * bpp;
  // The fields are public: a pixmap whose bytes do not cover its size gives
  // no address rather than one outside the buffer.
  if (bpp == 0 || at + bpp > pixels.size()) return nullptr;
  return pixels.data() + at;
}

// Shares the checks of the other overload, which changes nothing in the object, so casting const
// away is sound here.
const uint8_t* Pixmap::PixelPtr(int x, int y) const { return const_cast<Pixmap*>(this)->PixelPtr(x, y); }

uint32_t Pixmap::ReadPixel(int x, int y) const {
  const uint8_t* p = PixelPtr(x, y);
  if (!p) return 0;
  switch (format) {
    case PF_I8: return 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[0]) << 8 | p[0];
    case PF_RGB888: return 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    case PF_RGBA8888: return uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
  return 0;
}

void Pixmap::WritePixel(int x, int y, uint32_t argb) {
  uint8_t* p = PixelPtr(x, y);
  if (!p) return;
  const uint8_t a = argb >> 24, r = argb >> 16 & 0xFF, g = argb >> 8 & 0xFF, b = argb & 0xFF;
  switch (format) {
    // The bytes are added as int, so the sum does not wrap at 255: 200, 100 and 50 make 350,
    // stored as 116.
    case PF_I8: p[0] = static_cast<uint8_t>((r + g + b) / 3); break;
    // Both colour formats keep red, green and blue in their first three bytes, so only alpha is
    // handled apart.
    case PF_RGBA8888: p[3] = a; [[fallthrough]];
    case PF_RGB888:
      p[0] = r;
      p[1] = g;
      p[2] = b;
      break;
  }
}

Pixmap* CreatePixmap(int width, int height, PixelFormat format, int align) {
  const int bpp = BytesPerPixel(format);
  if (!SizeAllowed(width, height) || bpp == 0 || (align != 1 && align != 2 && align != 4 && align != 8))
    return nullptr;
  Pixmap* pixmap = New<Pixmap>();
  pixmap->width = width;
  pixmap->height = height;
  pixmap->format = format;
  // Rounds the row up to a multiple of align: 5 RGB pixels take 15 bytes, and (15 + 3) / 4 * 4
  // gives 16. The size limit checked above keeps width * bpp within 2^30, so int is wide enough.
  pixmap->pitch = (width * bpp + align - 1) / align * align;
  pixmap->pixels.assign(size_t(pixmap->pitch) * height, 0);
  return pixmap;
}

namespace {

const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// The head is shorter than 8 bytes for a very short file, so the size is tested before any byte is
// read.
bool IsPng(const unsigned char* head, size_t size) { return size >= 8 && std::memcmp(head, kPng, 8) == 0; }
bool IsJpeg(const unsigned char* head, size_t size) {
  return size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}
bool IsPngOrJpeg(const unsigned char* head, size_t size) { return IsPng(head, size) || IsJpeg(head, size); }

}  // namespace

Pixmap* LoadPixmap(const std::string& path) {
  std::vector<unsigned char> bytes;
  // The first bytes tell the kind before the rest is read.
  if (!LoadBytes(path, &bytes, static_cast<size_t>(kMaxPixmapFileBytes), IsPngOrJpeg, sizeof kPng)) return nullptr;
  // Tested again because IsPngOrJpeg tells only that one of the kinds matched, not which.
  if (IsPng(bytes.data(), bytes.size())) return DecodePng(bytes);
  if (IsJpeg(bytes.data(), bytes.size())) return DecodeJpeg(bytes);
  return nullptr;
}

Pixmap* ConvertPixmap(const Pixmap& source, PixelFormat format) {
  Pixmap* out = CreatePixmap(source.width, source.height, format);
  if (!out) return nullptr;
  // Each pixel passes through 0xAARRGGBB, so one loop serves every pair of formats. A source pixel
  // its buffer does not cover reads as 0.
  for (int y = 0; y < source.height; ++y)
    for (int x = 0; x < source.width; ++x) out->WritePixel(x, y, source.ReadPixel(x, y));
  return out;
}

Pixmap* ResizePixmap(const Pixmap& source, int width, int height) {
  // The last pixel has the highest offset, so this one test shows that the buffer covers the whole
  // source. A width or height of 0 gives coordinate -1 and is refused as well.
  if (!source.PixelPtr(source.width - 1, source.height - 1)) return nullptr;
  Pixmap* out = CreatePixmap(width, height, source.format);
  if (!out) return nullptr;
  const int channels = BytesPerPixel(source.format);
  // Naming channel 3 as alpha makes stb weight colours by it while filtering, so the colour of
  // transparent pixels does not bleed into their neighbours.
  stbir_resize_uint8_generic(source.pixels.data(), source.width, source.height, source.pitch, out->pixels.data(),
                             width, height, out->pitch, channels,
                             source.format == PF_RGBA8888 ? 3 : STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                             STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_LINEAR, nullptr);
  return out;
}

}  // namespace host
