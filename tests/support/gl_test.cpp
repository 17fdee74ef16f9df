/*
 * Opens the display if none is open yet, resets viewport and buffers before each test, and reads
 * single pixels back to compare with expected colours.
 */
#include "tests/support/gl_test.h"

#include "host/display.h"

#include <cstdlib>

void GlTest::SetUp() {
  if (!host::DisplayOpen()) {
    host::DisplayOptions options;
    options.width = kWidth;
    options.height = kHeight;
    options.visible = false;
    options.title = "gl test";
    options.flags = host::DISPLAY_BACKBUFFER | host::DISPLAY_ALPHA | host::DISPLAY_DEPTH | host::DISPLAY_STENCIL;
    if (!host::OpenDisplay(options)) FAIL() << "no OpenGL context: " << host::LastError();
  }
  // Set again for each test, because the shared context keeps whatever state the previous one
  // left.
  glViewport(0, 0, kWidth, kHeight);
  glDrawBuffer(GL_BACK);
  glReadBuffer(GL_BACK);
}

std::array<int, 4> GlTest::ReadPixel(int x, int y) {
  unsigned char px[4] = {0, 0, 0, 0};
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  return {px[0], px[1], px[2], px[3]};
}

bool GlTest::Near(const std::array<int, 4>& got, int r, int g, int b, int tolerance) {
  // Alpha takes no part; at tolerance 8, 247 matches 255 but 246 does not.
  return std::abs(got[0] - r) <= tolerance && std::abs(got[1] - g) <= tolerance &&
         std::abs(got[2] - b) <= tolerance;
}
