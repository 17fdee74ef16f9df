#pragma once
// Decoding image files (textures, heightmaps, materials) into 8-bit pixels.
//
// Image files are outside input, and only two formats are read: PNG, through
// the engine's own build of the image decoder (its internal assertions turned
// into a failed load), and JPEG (baseline, extended and progressive Huffman
// coding, one or three components), through libjpeg. Anything else is no
// image, whatever its name ends in. Every file is inspected before it is
// decoded: its declared size must fit the GL limit per side and the pixel
// budget below; a PNG chunk running past the end of the file (whose declared
// length the decoder allocates and reads on for) and Apple's CgBI variant
// are refused, and so is a JPEG scan that names a Huffman table the file has
// not defined before it. A refused, truncated or corrupt file gives no
// pixels; nothing crashes, stalls or reads out of bounds.

#include <cstdint>
#include <string>

// The most pixels an image may declare: 8192 x 8192 (256 MiB as RGBA). A
// six-face cube strip of 2048-pixel faces fits comfortably.
constexpr int64_t kMaxImagePixels = int64_t{8192} * 8192;

// The longest image file read: 512 MiB, 8 bytes for each pixel an image may
// declare, which is what the largest of them takes stored uncompressed at
// 16 bits a channel with alpha. Only regular files are read, and a longer
// one is refused from its length alone, before a byte of it is read.
constexpr int64_t kMaxImageFileBytes = kMaxImagePixels * 8;

// The longest side an image may declare: GL_MAX_TEXTURE_SIZE, read from the
// first context that answers and kept from then on; 16384 until then.
int MaxImageSide();

// Decodes the file at path into w x h pixels of `channels` 8-bit channels
// (1 to 4), rows top to bottom. Null, with w and h 0, when it cannot (a
// directory, FIFO or device, or a file longer than kMaxImageFileBytes,
// included). A positive side_limit lowers the longest side the header may
// declare. A file refused for its length alone says so in one line on
// standard output, naming the command given and what it gives instead:
// "LoadTerrain: 'hills.png' gives no image: a flat terrain; the reader takes
// files of at most 512 MiB".
unsigned char* LoadImagePixels(const std::string& path, int channels, int* w, int* h, int side_limit = 0,
                               const char* command = nullptr, const char* instead = nullptr);
// Releases what LoadImagePixels returned; null is ignored.
void FreeImagePixels(unsigned char* pixels);
