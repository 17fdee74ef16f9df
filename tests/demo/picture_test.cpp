// The demo's window before any key and after each scripted key ("+", "-",
// "/") and 25 frames. When DEMO_PICTURE names a file, the four whole frames,
// each scaled to half size, are written there as a PNG in a 2x2 grid (before
// and union on top, subtraction and intersection below; scripts/demo does
// this where there is no display). Needs a display, as every GlTest.

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <cstdlib>
#include <vector>

#include "demo/boolean_demo.h"
#include "host/keys.h"
#include "host/runtime.h"

namespace {

constexpr int kW = 1024, kH = 768;

// Reads the back buffer (Mesa keeps it as drawn after the flip) and puts the
// frame, halved by averaging each 2x2 block, into panel `slot` of the grid.
void PutPanel(std::vector<unsigned char>& frame, std::vector<unsigned char>& picture, int slot) {
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, kW, kH, GL_RGB, GL_UNSIGNED_BYTE, frame.data());
  const int pw = kW / 2, ph = kH / 2, x0 = (slot % 2) * pw, y0 = (slot / 2) * ph;
  for (int y = 0; y < ph; ++y)
    for (int x = 0; x < pw; ++x)
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx)  // GL rows run from the bottom
            sum += frame[(static_cast<size_t>(kH - 1 - (2 * y + dy)) * kW + 2 * x + dx) * 3 + c];
        picture[(static_cast<size_t>(y0 + y) * kW + x0 + x) * 3 + c] = static_cast<unsigned char>(sum / 4);
      }
}

TEST(DemoPicture, BeforeAndThreeResults) {
  int now = 0;
  host::SetTestClock([&now] { return now; });
  host::InitRuntime();
  InitWrapperModule();
  BooleanDemo demo;
  demo.Setup();
  std::vector<unsigned char> picture(static_cast<size_t>(kW) * kH * 3);
  std::vector<unsigned char> frame(static_cast<size_t>(kW) * kH * 3);
  for (int i = 0; i < 3; ++i) demo.Frame();
  EXPECT_EQ(demo.result, nullptr);
  PutPanel(frame, picture, 0);
  const int keys[] = {187, 189, 191};
  for (int k = 0; k < 3; ++k) {
    host::InjectKeyHit(keys[k]);
    for (int i = 0; i < 25; ++i) demo.Frame();
    ASSERT_NE(demo.result, nullptr);
    PutPanel(frame, picture, k + 1);
    now += 10000;
    demo.Frame();
  }
  host::SetTestClock({});
  if (const char* path = std::getenv("DEMO_PICTURE")) {
    EXPECT_NE(stbi_write_png(path, kW, kH, 3, picture.data(), kW * 3), 0) << path;
  }
}

}  // namespace
