// The engine's own build of the image decoder, and the checks made before it
// decodes anything.
//
// The decoder's assertions end the load instead of the process: they jump
// back to the guarded call, which frees whatever the decoder had allocated
// (every allocation of a decode is tracked for this) and reports no image.

#include "engine/mesh/image_file.h"

#include <GL/glew.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

#define STB_IMAGE_IMPLEMENTATION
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

// Whether the file starts with the given bytes; the position is kept.
bool StartsWith(std::FILE* f, const char* magic) {
  const long at = std::ftell(f);
  bool same = true;
  for (const char* m = magic; *m != '\0' && same; ++m) same = std::fgetc(f) == static_cast<unsigned char>(*m);
  std::fseek(f, at, SEEK_SET);
  return same;
}

// A binary PGM or PPM: "P5" or "P6".
bool IsBinaryPnm(std::FILE* f) { return StartsWith(f, "P5") || StartsWith(f, "P6"); }

// A Radiance picture, whose run-length decoder never ends on a run of
// length 0 (which is what every byte past the end of a cut file reads as).
bool IsRadiance(std::FILE* f) { return StartsWith(f, "#?RADIANCE") || StartsWith(f, "#?RGBE"); }

// One byte as the decoder reads it: past the end of the file it reads zeros.
int ByteOrZero(std::FILE* f) {
  const int c = std::fgetc(f);
  return c == EOF ? 0 : c;
}

// The Huffman tables of a JPEG file hold at most 256 codes each, but the
// decoder takes the count the file declares and writes past its arrays for
// more (while reading the header already). Walks every segment, stepping
// over entropy-coded data, and answers false for a table that declares more
// than 256 codes. The bytes are read exactly as the decoder reads them: any
// run of 0xFF may open the start marker, and a file that ends inside a table
// is read on as zeros, so a count list cut short still adds up to what the
// decoder will add up. Zeros alone never form a marker, so the walk may stop
// at the end of the file everywhere else.
bool JpegTablesFit(std::FILE* f) {
  if (std::fgetc(f) != 0xFF) return true;  // not a JPEG
  int start;
  do {
    start = std::fgetc(f);
  } while (start == 0xFF);
  if (start != 0xD8) return true;  // not a JPEG
  for (;;) {
    int c = std::fgetc(f);
    if (c == EOF) return true;
    if (c != 0xFF) continue;  // entropy-coded data, or a stray byte
    int m;
    do {
      m = std::fgetc(f);
    } while (m == 0xFF);
    if (m == EOF || m == 0xD9) return true;
    // A stuffed zero, TEM, RST0-7 and SOI stand alone.
    if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD8)) continue;
    const int hi = ByteOrZero(f);
    const int lo = ByteOrZero(f);
    long left = ((static_cast<long>(hi) << 8) | lo) - 2;
    if (m != 0xC4) {
      if (left > 0 && std::fseek(f, left, SEEK_CUR) != 0) return true;
      continue;
    }
    // At most 65,533 / 17 tables: the loop ends even on zeros.
    while (left > 0) {
      ByteOrZero(f);  // table class and number
      long n = 0;
      for (int i = 0; i < 16; ++i) n += ByteOrZero(f);
      if (n > 256) return false;
      if (std::fseek(f, n, SEEK_CUR) != 0) return true;
      left -= 17 + n;
    }
  }
}

// The decoder sizes its buffer for a PNG's image data by the lengths the
// chunks declare, before it reads them: a few bytes declaring a 2 GiB chunk
// get 2 GiB, filled from the rest of the file. Walks the chunk headers of a
// PNG file of the given length and answers false for a chunk whose data and
// check word run past its end. The walk stops where the decoder stops: at
// the end chunk, and at a critical chunk it does not know (zeros are one).
bool PngChunksFit(std::FILE* f, int64_t size) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  unsigned char head[8];
  if (std::fread(head, 1, 8, f) != 8 || std::memcmp(head, kSignature, 8) != 0) return true;  // not a PNG
  int64_t at = 8;
  for (;;) {
    if (std::fread(head, 1, 8, f) != 8) return true;  // the decoder tells a cut file
    at += 8;
    const char* type = reinterpret_cast<const char*>(head + 4);
    if (std::memcmp(type, "IEND", 4) == 0) return true;
    const int64_t length = (int64_t{head[0]} << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
    if (length + 4 > size - at) return false;
    const bool ancillary = (head[4] & 0x20) != 0;
    const bool known = std::memcmp(type, "IHDR", 4) == 0 || std::memcmp(type, "PLTE", 4) == 0 ||
                       std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "CgBI", 4) == 0;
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

bool JpegTablesFitKeepingPosition(std::FILE* f) {
  const long at = std::ftell(f);
  const bool fit = JpegTablesFit(f);
  std::fseek(f, at, SEEK_SET);
  return fit;
}

// Runs inside the guard: no object with a destructor may live here, since an
// assertion leaves by a jump.
unsigned char* InspectAndDecode(std::FILE* f, int64_t size, int channels, int max_side, int* w, int* h) {
  // Variants the decoder mishandles are refused before it reads anything,
  // since even reading the header can go wrong for them.
  if (IsRadiance(f) || !JpegTablesFitKeepingPosition(f) || !PngChunksFitKeepingPosition(f, size)) return nullptr;
  int x = 0, y = 0, comp = 0;
  if (stbi_info_from_file(f, &x, &y, &comp) == 0) return nullptr;
  // The declared size decides before a single pixel is decoded: a tiny file
  // can declare an image that would take minutes and gigabytes.
  if (x <= 0 || y <= 0 || x > max_side || y > max_side) return nullptr;
  if (static_cast<int64_t>(x) * y > kMaxImagePixels) return nullptr;
  // More than 8 bits per sample in a PGM/PPM is converted past the end of the
  // decoder's buffer.
  if (IsBinaryPnm(f) && stbi_is_16_bit_from_file(f) != 0) return nullptr;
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

unsigned char* LoadImagePixels(const std::string& path, int channels, int* w, int* h, int side_limit) {
  *w = 0;
  *h = 0;
  if (channels < 1 || channels > 4) return nullptr;
  int64_t size = 0;
  std::FILE* f = OpenRegularFile(path, &size);
  if (f == nullptr) return nullptr;
  if (size > kMaxImageFileBytes) {
    std::fclose(f);
    return nullptr;
  }
  const int max_side = std::min(MaxImageSide(), side_limit > 0 ? side_limit : INT_MAX);

  std::jmp_buf jump;
  unsigned char* volatile pixels = nullptr;
  assert_jump = &jump;
  if (setjmp(jump) == 0) pixels = InspectAndDecode(f, size, channels, max_side, w, h);
  assert_jump = nullptr;
  std::fclose(f);

  // The image leaves the decoder's keeping; whatever else it still holds
  // (everything, after an assertion) is freed.
  unsigned char* result = pixels;
  if (result != nullptr) Unlink(reinterpret_cast<Block*>(result) - 1);
  FreeAllBlocks();
  if (result == nullptr) {
    *w = 0;
    *h = 0;
  }
  return result;
}

void FreeImagePixels(unsigned char* pixels) { TrackedFree(pixels); }
