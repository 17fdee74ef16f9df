// The engine's own build of the PNG decoder, its JPEG reading through
// libjpeg, and the checks made before either decodes anything.
//
// The decoder's assertions end the load instead of the process: they jump
// back to the guarded call, which frees whatever the decoder had allocated
// (every allocation of a decode is tracked for this) and reports no image.
// libjpeg reports its errors, and its warnings, the same way: a warning means
// a corrupt or cut file, whose missing rows it would otherwise fill with grey.

#include "engine/mesh/image_file.h"

#include <GL/glew.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "engine/core/file.h"

namespace {

// Side limit while no GL context has answered.
constexpr int kSideWithoutContext = 16384;

// Allocations of the decoder, linked so that a load abandoned half-way can
// free them all.
struct alignas(std::max_align_t) Block {
  Block* prev;
  Block* next;
};

Block* live_blocks = nullptr;
std::jmp_buf* assert_jump = nullptr;

void Link(Block* b) {
  b->prev = nullptr;
  b->next = live_blocks;
  if (live_blocks != nullptr) live_blocks->prev = b;
  live_blocks = b;
}

void Unlink(Block* b) {
  if (b->prev != nullptr) {
    b->prev->next = b->next;
  } else if (live_blocks == b) {
    live_blocks = b->next;
  }
  if (b->next != nullptr) b->next->prev = b->prev;
  b->prev = nullptr;
  b->next = nullptr;
}

void* TrackedMalloc(std::size_t n) {
  Block* b = static_cast<Block*>(std::malloc(sizeof(Block) + n));
  if (b == nullptr) return nullptr;
  Link(b);
  return b + 1;
}

void TrackedFree(void* p) {
  if (p == nullptr) return;
  Block* b = static_cast<Block*>(p) - 1;
  Unlink(b);
  std::free(b);
}

void* TrackedRealloc(void* p, std::size_t n) {
  if (p == nullptr) return TrackedMalloc(n);
  Block* b = static_cast<Block*>(p) - 1;
  Unlink(b);
  Block* moved = static_cast<Block*>(std::realloc(b, sizeof(Block) + n));
  if (moved == nullptr) {
    Link(b);  // the old block is still valid, and still the decoder's
    return nullptr;
  }
  Link(moved);
  return moved + 1;
}

void FreeAllBlocks() {
  while (live_blocks != nullptr) {
    Block* b = live_blocks;
    Unlink(b);
    std::free(b);
  }
}

[[noreturn]] void DecoderAssertFailed() {
  // Only the guarded calls below run the decoder; anything else reaching an
  // assertion ends as the stock decoder would.
  if (assert_jump == nullptr) std::abort();
  std::longjmp(*assert_jump, 1);
}

}  // namespace

// Only PNG: every other format the decoder knows is no image here.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_MALLOC(n) TrackedMalloc(n)
#define STBI_REALLOC(p, n) TrackedRealloc(p, n)
#define STBI_FREE(p) TrackedFree(p)
#define STBI_ASSERT(x) ((x) ? (void)0 : DecoderAssertFailed())
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

enum class Format { kNone, kPng, kJpeg };

// The format by the file's first bytes, whatever its name; the position is
// kept.
Format FormatOf(std::FILE* f) {
  const long at = std::ftell(f);
  unsigned char head[8] = {};
  const size_t got = std::fread(head, 1, sizeof head, f);
  std::fseek(f, at, SEEK_SET);
  if (got == sizeof head && std::memcmp(head, kPngSignature, sizeof head) == 0) return Format::kPng;
  // A start marker, then the 0xFF of the next marker.
  if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return Format::kJpeg;
  return Format::kNone;
}

// The decoder sizes its buffer for a PNG's image data by the lengths the
// chunks declare, before it reads them: a few bytes declaring a 2 GiB chunk
// get 2 GiB, filled from the rest of the file. Walks the chunk headers of a
// PNG file of the given length and answers false for a chunk whose data and
// check word run past its end, and for Apple's CgBI chunk (a variant with
// its own compression and byte order, which is no PNG). The walk stops where
// the decoder stops: at the end chunk, and at a critical chunk it does not
// know (zeros are one).
bool PngChunksFit(std::FILE* f, int64_t size) {
  unsigned char head[8];
  if (std::fread(head, 1, 8, f) != 8 || std::memcmp(head, kPngSignature, 8) != 0) return false;
  int64_t at = 8;
  for (;;) {
    if (std::fread(head, 1, 8, f) != 8) return true;  // the decoder tells a cut file
    at += 8;
    const char* type = reinterpret_cast<const char*>(head + 4);
    if (std::memcmp(type, "IEND", 4) == 0) return true;
    if (std::memcmp(type, "CgBI", 4) == 0) return false;
    const int64_t length = (int64_t{head[0]} << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
    if (length + 4 > size - at) return false;
    const bool ancillary = (head[4] & 0x20) != 0;
    const bool known = std::memcmp(type, "IHDR", 4) == 0 || std::memcmp(type, "PLTE", 4) == 0 ||
                       std::memcmp(type, "IDAT", 4) == 0;
    if (!ancillary && !known) return true;
    at += length + 4;
    if (std::fseek(f, static_cast<long>(at), SEEK_SET) != 0) return true;
  }
}

bool PngChunksFitKeepingPosition(std::FILE* f, int64_t size) {
  const long at = std::ftell(f);
  const bool fit = PngChunksFit(f, size);
  std::fseek(f, at, SEEK_SET);
  return fit;
}

// Runs inside the guard: no object with a destructor may live here, since an
// assertion leaves by a jump.
unsigned char* InspectAndDecodePng(std::FILE* f, int64_t size, int channels, int max_side, int* w, int* h) {
  // A chunk longer than the file is refused before the decoder reads anything.
  if (!PngChunksFitKeepingPosition(f, size)) return nullptr;
  int x = 0, y = 0, comp = 0;
  if (stbi_info_from_file(f, &x, &y, &comp) == 0) return nullptr;
  // The declared size decides before a single pixel is decoded: a tiny file
  // can declare an image that would take minutes and gigabytes.
  if (x <= 0 || y <= 0 || x > max_side || y > max_side) return nullptr;
  if (static_cast<int64_t>(x) * y > kMaxImagePixels) return nullptr;
  int dw = 0, dh = 0, dc = 0;
  unsigned char* pixels = stbi_load_from_file(f, &dw, &dh, &dc, channels);
  if (pixels == nullptr) return nullptr;
  if (dw != x || dh != y) {
    stbi_image_free(pixels);
    return nullptr;
  }
  *w = dw;
  *h = dh;
  return pixels;
}

// One byte, or -1 at the end of the file.
int NextByte(std::FILE* f) { return std::fgetc(f); }

// Whether every scan of a JPEG file names only Huffman tables that the file
// defined before it, in a frame of the kinds read here (baseline, extended
// and progressive Huffman coding). Walks the segments in file order, as
// libjpeg reads them, stepping over entropy-coded data; a file that ends
// early is left to libjpeg, which refuses it. libjpeg would otherwise give a
// scan without a table of its own a stock table, and a table with more than
// 256 codes, or one numbered past 3, is refused here as it is there.
bool JpegScansUseDefinedTables(std::FILE* f) {
  if (NextByte(f) != 0xFF || NextByte(f) != 0xD8) return false;
  bool dc_defined[4] = {false, false, false, false};
  bool ac_defined[4] = {false, false, false, false};
  int frame = 0;  // the frame marker seen, 0 before it
  for (;;) {
    int c = NextByte(f);
    if (c == EOF) return true;
    if (c != 0xFF) continue;  // entropy-coded data, or a stray byte libjpeg refuses
    int m;
    do {
      m = NextByte(f);
    } while (m == 0xFF);
    if (m == EOF || m == 0xD9) return true;
    // A stuffed zero, TEM, RST0-7 and SOI stand alone.
    if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD8)) continue;
    const int hi = NextByte(f);
    const int lo = NextByte(f);
    if (lo == EOF) return true;
    long left = ((static_cast<long>(hi) << 8) | lo) - 2;
    if ((m >= 0xC0 && m <= 0xCF) && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      // A frame: lossless, hierarchical and arithmetic-coded ones are not read.
      if (m != 0xC0 && m != 0xC1 && m != 0xC2) return false;
      frame = m;
    } else if (m == 0xC4) {
      while (left > 0) {
        const int index = NextByte(f);
        if (index == EOF) return true;
        long n = 0;
        for (int i = 0; i < 16; ++i) {
          const int count = NextByte(f);
          if (count == EOF) return true;
          n += count;
        }
        const int table_class = index >> 4;
        const int number = index & 15;
        if (table_class > 1 || number > 3 || n > 256) return false;
        (table_class == 0 ? dc_defined : ac_defined)[number] = true;
        if (std::fseek(f, n, SEEK_CUR) != 0) return true;
        left -= 17 + n;
      }
      continue;
    } else if (m == 0xDA) {
      if (frame == 0) return false;
      const int count = NextByte(f);
      if (count == EOF) return true;
      if (count < 1 || count > 4) return false;
      int dc[4] = {0, 0, 0, 0};
      int ac[4] = {0, 0, 0, 0};
      for (int i = 0; i < count; ++i) {
        NextByte(f);  // the component
        const int tables = NextByte(f);
        if (tables == EOF) return true;
        dc[i] = tables >> 4;
        ac[i] = tables & 15;
        if (dc[i] > 3 || ac[i] > 3) return false;
      }
      const int first_coefficient = NextByte(f);
      NextByte(f);  // the last coefficient
      const int approximation = NextByte(f);
      if (approximation == EOF) return true;
      // A progressive scan codes either the DC coefficients (with their
      // table only in the first pass over them) or one band of AC ones; a
      // sequential scan codes both.
      const bool progressive = frame == 0xC2;
      const bool uses_dc = !progressive || (first_coefficient == 0 && (approximation >> 4) == 0);
      const bool uses_ac = !progressive || first_coefficient != 0;
      for (int i = 0; i < count; ++i) {
        if ((uses_dc && !dc_defined[dc[i]]) || (uses_ac && !ac_defined[ac[i]])) return false;
      }
      left -= 1 + 2 * count + 3;
    }
    if (left > 0 && std::fseek(f, left, SEEK_CUR) != 0) return true;
  }
}

// libjpeg's state for one decode, on the heap: nothing the jump comes back
// to is a local changed after setjmp.
struct JpegJob {
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  std::jmp_buf jump;
  bool created = false;
  std::vector<unsigned char> row;
};

[[noreturn]] void JpegFail(j_common_ptr info) { std::longjmp(static_cast<JpegJob*>(info->client_data)->jump, 1); }

void JpegMessage(j_common_ptr info, int level) {
  if (level < 0) JpegFail(info);
}

// A buffer FreeImagePixels takes, outside the decoder's keeping.
unsigned char* NewPixels(size_t bytes) {
  Block* b = static_cast<Block*>(std::malloc(sizeof(Block) + bytes));
  if (b == nullptr) return nullptr;
  b->prev = nullptr;
  b->next = nullptr;
  return reinterpret_cast<unsigned char*>(b + 1);
}

// A JPEG of one grey or three colour components into `channels` channels:
// grey for 1, grey and an opaque alpha for 2, colour for 3, colour and an
// opaque alpha for 4.
unsigned char* DecodeJpeg(std::FILE* f, int channels, int max_side, int* w, int* h) {
  if (!JpegScansUseDefinedTables(f)) return nullptr;
  if (std::fseek(f, 0, SEEK_SET) != 0) return nullptr;
  std::unique_ptr<JpegJob> job(new JpegJob);
  unsigned char* volatile pixels = nullptr;
  job->info.err = jpeg_std_error(&job->errors);
  job->errors.error_exit = JpegFail;
  job->errors.emit_message = JpegMessage;
  job->info.client_data = job.get();
  if (setjmp(job->jump) != 0) {
    if (job->created) jpeg_destroy_decompress(&job->info);
    FreeImagePixels(pixels);
    return nullptr;
  }
  jpeg_create_decompress(&job->info);
  job->created = true;
  jpeg_stdio_src(&job->info, f);
  jpeg_read_header(&job->info, TRUE);
  j_common_ptr common = reinterpret_cast<j_common_ptr>(&job->info);
  const int64_t x = job->info.image_width;
  const int64_t y = job->info.image_height;
  // The declared size decides before a single pixel is decoded.
  if (x <= 0 || y <= 0 || x > max_side || y > max_side || x * y > kMaxImagePixels) JpegFail(common);
  if (job->info.num_components != 1 && job->info.num_components != 3) JpegFail(common);
  const bool grey = channels <= 2;
  job->info.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&job->info);
  const int in = job->info.output_components;
  if (job->info.output_width != x || job->info.output_height != y || in != (grey ? 1 : 3)) JpegFail(common);
  pixels = NewPixels(static_cast<size_t>(x * y) * static_cast<size_t>(channels));
  if (pixels == nullptr) JpegFail(common);
  job->row.resize(static_cast<size_t>(x) * static_cast<size_t>(in));
  while (job->info.output_scanline < job->info.output_height) {
    unsigned char* out = pixels + static_cast<size_t>(job->info.output_scanline) * static_cast<size_t>(x * channels);
    JSAMPROW row = job->row.data();
    if (jpeg_read_scanlines(&job->info, &row, 1) != 1) JpegFail(common);
    for (int64_t i = 0; i < x; ++i) {
      const unsigned char* p = row + i * in;
      for (int k = 0; k < in; ++k) *out++ = p[k];
      if (channels == 2 || channels == 4) *out++ = 255;
    }
  }
  jpeg_finish_decompress(&job->info);
  jpeg_destroy_decompress(&job->info);
  *w = static_cast<int>(x);
  *h = static_cast<int>(y);
  return pixels;
}

// The one line of a file refused for its length alone.
void SayTooLong(const std::string& path, const char* command, const char* instead) {
  std::string line = command != nullptr ? std::string(command) + ": " : std::string();
  line += "'" + path + "' gives no image";
  if (instead != nullptr) line += std::string(": ") + instead;
  line += "; the reader takes files of at most " + std::to_string(kMaxImageFileBytes >> 20) + " MiB\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int MaxImageSide() {
  static int side = 0;
  if (side == 0) {
    // Without a current context the call leaves the value alone.
    GLint value = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &value);
    if (value <= 0) return kSideWithoutContext;
    side = value;
  }
  return side;
}

unsigned char* LoadImagePixels(const std::string& path, int channels, int* w, int* h, int side_limit,
                               const char* command, const char* instead) {
  *w = 0;
  *h = 0;
  if (channels < 1 || channels > 4) return nullptr;
  int64_t size = 0;
  std::FILE* f = OpenRegularFile(path, &size);
  if (f == nullptr) return nullptr;
  if (size > kMaxImageFileBytes) {
    std::fclose(f);
    SayTooLong(path, command, instead);
    return nullptr;
  }
  const int max_side = std::min(MaxImageSide(), side_limit > 0 ? side_limit : INT_MAX);

  unsigned char* result = nullptr;
  switch (FormatOf(f)) {
    case Format::kNone:
      break;
    case Format::kJpeg:
      result = DecodeJpeg(f, channels, max_side, w, h);
      break;
    case Format::kPng: {
      std::jmp_buf jump;
      unsigned char* volatile pixels = nullptr;
      assert_jump = &jump;
      if (setjmp(jump) == 0) pixels = InspectAndDecodePng(f, size, channels, max_side, w, h);
      assert_jump = nullptr;
      // The image leaves the decoder's keeping; whatever else it still holds
      // (everything, after an assertion) is freed.
      result = pixels;
      if (result != nullptr) Unlink(reinterpret_cast<Block*>(result) - 1);
      FreeAllBlocks();
      break;
    }
  }
  std::fclose(f);
  if (result == nullptr) {
    *w = 0;
    *h = 0;
  }
  return result;
}

void FreeImagePixels(unsigned char* pixels) { TrackedFree(pixels); }
