#include "host/display.h"

#include "tests/support/gl_test.h"

#include <GLFW/glfw3.h>

#include <chrono>
#include <cstdio>

#include "host/text2d.h"

namespace {

// These cases need a display like every GlTest, but each opens the display it
// is about instead of the shared 256 x 256 one.
class HostGraphics : public GlTest {
 protected:
  void SetUp() override {}
  void TearDown() override { host::CloseDisplay(); }
};

int Get(GLenum what) {
  GLint v = 0;
  glGetIntegerv(what, &v);
  return v;
}

TEST_F(HostGraphics, Opening1024By768GivesThatSize) {
  host::SetGraphicsDriverGL2D(host::DISPLAY_BACKBUFFER);
  host::Graphics* g = host::OpenGraphics(1024, 768, 0, 60, 62);
  ASSERT_NE(g, nullptr) << host::LastError();
  EXPECT_EQ(g->width, 1024);
  EXPECT_EQ(g->height, 768);
  EXPECT_EQ(g->rate, 60);
  int w = 0, h = 0;
  glfwGetFramebufferSize(host::Window(), &w, &h);
  EXPECT_EQ(w, 1024);
  EXPECT_EQ(h, 768);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 1024);
  EXPECT_EQ(viewport[3], 768);
  EXPECT_EQ(glfwGetWindowMonitor(host::Window()), nullptr);  // depth 0: a window
  EXPECT_EQ(host::CurrentDisplay().width, 1024);
}

TEST_F(HostGraphics, BufferFlagsAskForTheirBuffers) {
  struct Case {
    int flags;
    bool alpha, depth, stencil, doubled;
  } cases[] = {
      {62, true, true, true, true},  // back, alpha, depth, stencil, accumulation
      {30, true, true, true, true},
      {6, true, false, false, true},
      {10, false, true, false, true},
      {18, false, false, true, true},
      {34, false, false, false, true},
      {2, false, false, false, true},
      {8, false, true, false, false},  // no back buffer: single-buffered
  };
  host::SetGraphicsDriverGL2D(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    ASSERT_NE(host::OpenGraphics(64, 64, 0, 60, c.flags), nullptr) << host::LastError();
    // What was asked for is there; what was not may still come with the
    // visual the server picks, so only its presence is checked.
    if (c.alpha) {
      EXPECT_GT(Get(GL_ALPHA_BITS), 0);
    }
    if (c.depth) {
      EXPECT_GT(Get(GL_DEPTH_BITS), 0);
    }
    if (c.stencil) {
      EXPECT_GT(Get(GL_STENCIL_BITS), 0);
    }
    EXPECT_EQ(Get(GL_DOUBLEBUFFER) != 0, c.doubled);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

TEST_F(HostGraphics, TheDriverAddsItsDefaultFlags) {
  host::SetGraphicsDriverGL2D(host::DISPLAY_BACKBUFFER | host::DISPLAY_STENCIL);
  host::Graphics* g = host::OpenGraphics(64, 64, 0, 60, host::DISPLAY_DEPTH);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->flags, host::DISPLAY_BACKBUFFER | host::DISPLAY_STENCIL | host::DISPLAY_DEPTH);
  EXPECT_GT(Get(GL_STENCIL_BITS), 0);
  EXPECT_GT(Get(GL_DEPTH_BITS), 0);
  EXPECT_NE(Get(GL_DOUBLEBUFFER), 0);
  host::SetGraphicsDriverGL2D(host::DISPLAY_BACKBUFFER);
}

TEST_F(HostGraphics, AFullScreenModeWhenADepthIsGiven) {
  host::Graphics* g = host::OpenGraphics(640, 480, 24, 60, host::DISPLAY_BACKBUFFER);
  ASSERT_NE(g, nullptr) << host::LastError();
  EXPECT_NE(glfwGetWindowMonitor(host::Window()), nullptr);
}

TEST_F(HostGraphics, ADisplayThatCannotOpenGivesNoGraphicsObject) {
  // A negative side is refused as a side of 0 is, rather than stopping the
  // program inside the window system.
  const std::pair<int, int> sizes[] = {{0, 0}, {-640, 480}, {640, -1}, {-1, -1}};
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    testing::internal::CaptureStderr();
    EXPECT_EQ(host::OpenGraphics(width, height, 0, 60, host::DISPLAY_BACKBUFFER), nullptr);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(host::DisplayOpen());
    EXPECT_NE(said.find("display: cannot open an OpenGL display"), std::string::npos) << said;
  }
}

// A size the window system cannot hold would end the program inside it: a
// window larger than the screen, or any display larger than OpenGL draws,
// is refused before the window system is asked, with one line saying why.
// A display of a sound size opens afterwards as ever.
TEST_F(HostGraphics, ASizeTheDisplayCannotGiveIsRefused) {
  const int screen_w = host::DesktopWidth(), screen_h = host::DesktopHeight();
  ASSERT_GT(screen_w, 0);
  GLint dims[2] = {0, 0};
  {
    ASSERT_NE(host::OpenGraphics(64, 64, 0, 60, host::DISPLAY_BACKBUFFER), nullptr) << host::LastError();
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
    host::CloseDisplay();
  }
  ASSERT_GT(dims[0], 0);
  struct Case {
    int width, height, depth;
    const char* why;
  };
  const Case cases[] = {
      {100000, 100000, 0, "window does not fit the"},
      {screen_w + 1, 64, 0, "window does not fit the"},
      {64, screen_h + 1, 0, "window does not fit the"},
      {100000, 100000, 24, "OpenGL draws at most"},
      {64, dims[1] + 1, 24, "OpenGL draws at most"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " depth " << c.depth);
    testing::internal::CaptureStderr();
    EXPECT_EQ(host::OpenGraphics(c.width, c.height, c.depth, 60, host::DISPLAY_BACKBUFFER), nullptr);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(host::DisplayOpen());
    EXPECT_EQ(said.find("display: cannot open an OpenGL display: "), 0u) << said;
    EXPECT_NE(said.find(c.why), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;  // one line
  }
  // The screen's own size still opens, and so does a sound size after it.
  ASSERT_NE(host::OpenGraphics(screen_w, screen_h, 0, 60, host::DISPLAY_BACKBUFFER), nullptr) << host::LastError();
  ASSERT_NE(host::OpenGraphics(64, 64, 0, 60, host::DISPLAY_BACKBUFFER), nullptr) << host::LastError();
  EXPECT_TRUE(host::DisplayOpen());
}

TEST_F(HostGraphics, TheDesktopModeIsReported) {
  // The test server's screen is 1280 x 1024 at 24 bits; another display
  // differs, so only sensible values are required.
  EXPECT_GT(host::DesktopWidth(), 0);
  EXPECT_GT(host::DesktopHeight(), 0);
  EXPECT_GE(host::DesktopDepth(), 15);
  EXPECT_GE(host::DesktopHertz(), 0);
  std::printf("desktop %d x %d, %d bits, %d Hz\n", host::DesktopWidth(), host::DesktopHeight(),
              host::DesktopDepth(), host::DesktopHertz());
}

TEST_F(HostGraphics, ClsClearsTheWholeWindowAndLeavesTheStateAlone) {
  ASSERT_NE(host::OpenGraphics(64, 64, 0, 60, host::DISPLAY_BACKBUFFER | host::DISPLAY_DEPTH), nullptr);
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glClearDepth(0.25);
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, 8, 8);
  glDepthMask(GL_FALSE);
  host::Cls();
  EXPECT_TRUE(Near(ReadPixel(32, 32), 0, 0, 0)) << "outside the scissor box too";
  float depth = 0;
  glReadPixels(32, 32, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
  EXPECT_NEAR(depth, 0.25f, 1e-3f);  // cleared to the depth clear value
  GLfloat clear[4];
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  EXPECT_EQ(clear[0], 1.0f);
  EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
  EXPECT_EQ(Get(GL_DEPTH_WRITEMASK), GL_FALSE);
}

TEST_F(HostGraphics, CloseRequestIsReadAndReset) {
  ASSERT_NE(host::OpenGraphics(64, 64, 0, 60, host::DISPLAY_BACKBUFFER), nullptr);
  EXPECT_FALSE(host::AppTerminate());
  EXPECT_FALSE(host::CloseRequested());
  // What the window system does when the user closes the window.
  glfwSetWindowShouldClose(host::Window(), GLFW_TRUE);
  EXPECT_TRUE(host::CloseRequested());
  EXPECT_TRUE(host::AppTerminate());
  EXPECT_FALSE(host::AppTerminate());  // reading reset it
  EXPECT_FALSE(host::CloseRequested());
}

TEST_F(HostGraphics, TextDrawsAgainInANewContext) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_NE(host::OpenGraphics(kWidth, kHeight, 0, 60, host::DISPLAY_BACKBUFFER), nullptr);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glColor3f(1, 1, 1);
    host::DrawText("#", 0, 0);  // the "#" glyph fills part of its first rows
    int lit = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 8; ++x) lit += ReadPixel(x, kHeight - 1 - y)[0] > 128;
    EXPECT_GT(lit, 0);
    host::CloseDisplay();
  }
}

// Frame pacing with the real clock. The rate is printed beside its goal; only
// "never faster than the rate" is asserted, since a loaded machine may be slower.
TEST_F(HostGraphics, FlipPacesFramesAtTheRate) {
  ASSERT_NE(host::OpenGraphics(64, 64, 0, 60, host::DISPLAY_BACKBUFFER), nullptr);
  using Clock = std::chrono::steady_clock;
  host::Flip(-1);  // starts the schedule
  const Clock::time_point start = Clock::now();
  constexpr int kFrames = 60;
  for (int i = 0; i < kFrames; ++i) {
    host::Cls();
    host::Flip(-1);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double hz = kFrames / seconds;
  std::printf("flip -1 at rate 60: %d frames in %.3f s = %.2f Hz (goal 60 Hz within 10%%: 54 to 66)\n", kFrames,
              seconds, hz);
  // 60 periods of 1/60 s, less at most one period that a late first frame may
  // take back.
  EXPECT_GE(seconds, (kFrames - 1) / 60.0);

  const Clock::time_point free_start = Clock::now();
  for (int i = 0; i < kFrames; ++i) host::Flip(0);
  const double free_seconds = std::chrono::duration<double>(Clock::now() - free_start).count();
  std::printf("flip 0: %d frames in %.3f s (not paced)\n", kFrames, free_seconds);
}

}  // namespace
