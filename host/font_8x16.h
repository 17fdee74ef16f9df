#pragma once
// The built-in bitmap font of the 2D text routine: 8x16 pixels per character,
// characters 32 to 127.

namespace host {

constexpr int kFontFirst = 32;
constexpr int kFontGlyphs = 96;
constexpr int kFontWidth = 8;
constexpr int kFontHeight = 16;

extern const unsigned char kFont8x16[kFontGlyphs][kFontHeight];

}  // namespace host
