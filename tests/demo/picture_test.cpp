// The demo's three results (union, subtraction, intersection) as the window
// shows them, each after a scripted key and 25 frames. When DEMO_PICTURE
// names a file, the three frames side by side are written there as a PNG
// (scripts/demo does this where there is no display). Needs a display, as
// every GlTest.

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

TEST(DemoPicture, ThreeResults) {
  int now = 0;
  host::SetTestClock([&now] { return now; });
  host::InitRuntime();
  InitWrapperModule();
  BooleanDemo demo;
  demo.Setup();
  const int keys[] = {187, 189, 191};
  // Each frame is cropped to the middle half of its width.
  const int crop = kW / 2, x0 = kW / 4;
  std::vector<unsigned char> picture(static_cast<size_t>(crop) * 3 * kH * 3);
  std::vector<unsigned char> frame(static_cast<size_t>(kW) * kH * 3);
  for (int k = 0; k < 3; ++k) {
    host::InjectKeyHit(keys[k]);
    for (int i = 0; i < 25; ++i) demo.Frame();
    ASSERT_NE(demo.result, nullptr);
    // Mesa keeps the back buffer as drawn after the flip.
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kW, kH, GL_RGB, GL_UNSIGNED_BYTE, frame.data());
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < crop; ++x)
        for (int c = 0; c < 3; ++c)
          picture[(static_cast<size_t>(y) * crop * 3 + k * crop + x) * 3 + c] =
              frame[(static_cast<size_t>(kH - 1 - y) * kW + x0 + x) * 3 + c];
    now += 10000;
    demo.Frame();
  }
  host::SetTestClock({});
  if (const char* path = std::getenv("DEMO_PICTURE")) {
    EXPECT_NE(stbi_write_png(path, crop * 3, kH, 3, picture.data(), crop * 3 * 3), 0) << path;
  }
}

}  // namespace
