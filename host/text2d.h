#pragma once
// The 2D text routine: a line of text in the built-in 8x16 font over the
// current viewport, in the current colour.

#include <string>

namespace host {

// Draws text with the top-left corner of its first character at pixel (x, y)
// of the current viewport, y counted from its top. Characters 32 to 127 are
// drawn as 8x16 textured quads; every other byte draws nothing but still
// moves on by 8 pixels. Glyph pixels take the current colour under the
// caller's texture environment (replace or modulate); the pixels between them
// are left untouched. When the caller has blending on, glyphs blend by source
// alpha. Every piece of GL state the routine changes is given back.
void DrawText(const std::string& text, int x, int y);

}  // namespace host
