// The boolean demo run frame by frame on the real host (a display, as for
// every GlTest), with injected key hits and a test clock; the scene is read
// back through the engine and the frame through GL.

#include "demo/boolean_demo.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/keys.h"
#include "host/runtime.h"

namespace {

int now = 0;

// The mesh's volume from its triangles (divergence theorem): the sum of
// v0 . (v1 x v2) / 6 over every triangle, in mesh space.
double Volume(TMesh* mesh) {
  Mesh* m = static_cast<Mesh*>(mesh->instance);
  double sum = 0;
  for (int s = 1; s <= CountSurfaces_(m); ++s) {
    Surface* surf = GetSurface_(m, s);
    for (int t = 0; t < CountTriangles_(surf); ++t) {
      double v[3][3];
      for (int c = 0; c < 3; ++c) {
        const int i = TriangleVertex_(surf, t, c);
        v[c][0] = VertexX_(surf, i);
        v[c][1] = VertexY_(surf, i);
        v[c][2] = VertexZ_(surf, i);
      }
      sum += v[0][0] * (v[1][1] * v[2][2] - v[1][2] * v[2][1]) - v[0][1] * (v[1][0] * v[2][2] - v[1][2] * v[2][0]) +
             v[0][2] * (v[1][0] * v[2][1] - v[1][1] * v[2][0]);
    }
  }
  return std::fabs(sum / 6.0);
}

float Alpha(TEntity* entity) { return entity->instance->brush.alpha; }

class BooleanDemoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host::SetTestClock([] { return now; });
    host::InitRuntime();
    InitWrapperModule();
    demo = new BooleanDemo;
    demo->Setup();
  }
  static void TearDownTestSuite() {
    delete demo;
    host::SetTestClock({});
  }
  // Each test starts idle: the clock moves past the show time of any result.
  void SetUp() override {
    host::FlushKeys();
    now += 10000;
    demo->Frame();
    ASSERT_EQ(demo->result, nullptr);
  }
  static bool Frame() { return demo->Frame(); }

  // The frame just shown (RGB): Mesa keeps the back buffer as it was drawn
  // after the flip, and reading it avoids the window system's front buffer.
  static std::vector<unsigned char> Shown() {
    std::vector<unsigned char> pixels(1024 * 768 * 3);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 1024, 768, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
  }
  // Pixels of a window-space box (y from the top) whose colour is mostly
  // the channel given (0 red, 2 blue).
  static int Count(const std::vector<unsigned char>& p, int x0, int y0, int x1, int y1, int channel) {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const unsigned char* c = &p[((767 - y) * 1024 + x) * 3];
        const int other = std::max(c[(channel + 1) % 3], c[(channel + 2) % 3]);
        if (c[channel] > 60 && c[channel] > 2 * other) ++n;
      }
    }
    return n;
  }
  static int Lit(const std::vector<unsigned char>& p, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const unsigned char* c = &p[((767 - y) * 1024 + x) * 3];
        if (c[0] + c[1] + c[2] > 300) ++n;
      }
    return n;
  }

  static BooleanDemo* demo;
};
BooleanDemo* BooleanDemoTest::demo = nullptr;

TEST_F(BooleanDemoTest, EachOperatorGivesItsShapeColourAndPlace) {
  // The cubes span 2 on each side, cube2 offset by (1, 1, -0.5): they share
  // a 1 x 1 x 1.5 box. Union 8 + 8 - 1.5, subtraction 8 - 1.5.
  struct Case {
    int key;
    float w, h, d, x, y, z, volume, red, blue;
  } cases[] = {
      {187, 3, 3, 2.5f, 0, 0, 4.75f, 14.5f, 1, 0},
      {189, 2, 2, 2, -0.5f, -0.5f, 5, 6.5f, 0, 1},
      {191, 1, 1, 1.5f, 0, 0, 4.75f, 1.5f, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    host::InjectKeyHit(c.key);
    Frame();
    TMesh* r = demo->result;
    ASSERT_NE(r, nullptr);
    EXPECT_NEAR(Cmd::MeshWidth(r), c.w, 1e-4);
    EXPECT_NEAR(Cmd::MeshHeight(r), c.h, 1e-4);
    EXPECT_NEAR(Cmd::MeshDepth(r), c.d, 1e-4);
    EXPECT_FLOAT_EQ(Cmd::EntityX(r, 0), c.x);
    EXPECT_FLOAT_EQ(Cmd::EntityY(r, 0), c.y);
    EXPECT_FLOAT_EQ(Cmd::EntityZ(r, 0), c.z);
    EXPECT_NEAR(Volume(r), c.volume, 1e-3);
    EXPECT_FLOAT_EQ(r->instance->brush.red, c.red);
    EXPECT_FLOAT_EQ(r->instance->brush.blue, c.blue);
    // Centred on its own origin.
    EXPECT_NEAR(*r->min_x + *r->max_x, 0, 1e-4);
    now += 10000;
    Frame();
  }
}

TEST_F(BooleanDemoTest, TheResultFadesInWhileTheCubesFadeOut) {
  host::InjectKeyHit(107);
  Frame();
  ASSERT_NE(demo->result, nullptr);
  EXPECT_FLOAT_EQ(Alpha(demo->result), 0.0f);
  EXPECT_FLOAT_EQ(Alpha(demo->cube1), 1.0f);
  Frame();
  // fadeOut is lowered once for each cube.
  EXPECT_FLOAT_EQ(Alpha(demo->result), 0.05f);
  EXPECT_FLOAT_EQ(Alpha(demo->cube1), 0.99f);
  EXPECT_FLOAT_EQ(Alpha(demo->cube2), 0.98f);
  Frame();
  EXPECT_FLOAT_EQ(Alpha(demo->result), 0.1f);
  EXPECT_FLOAT_EQ(Alpha(demo->cube1), 0.97f);
  EXPECT_FLOAT_EQ(Alpha(demo->cube2), 0.96f);
  // The cubes drift: cube1 by (0, -0.05, 0.01) a frame from (-0.5, -0.5, 5).
  EXPECT_NEAR(Cmd::EntityY(demo->cube1, 0), -0.6f, 1e-5);
  for (int i = 0; i < 20; ++i) Frame();
  EXPECT_FLOAT_EQ(Alpha(demo->result), 1.0f);
}

TEST_F(BooleanDemoTest, TheCubesComeBackJustAfter3000ms) {
  host::InjectKeyHit(187);
  Frame();
  TMesh* shown = demo->result;
  ASSERT_NE(shown, nullptr);
  Frame();
  now += 3000;
  Frame();
  EXPECT_EQ(demo->result, shown) << "exactly 3000 ms does not count";
  now += 1;
  Frame();
  EXPECT_EQ(demo->result, nullptr);
  EXPECT_FLOAT_EQ(Alpha(demo->cube1), 1.0f);
  EXPECT_FLOAT_EQ(Alpha(demo->cube2), 1.0f);
  EXPECT_FLOAT_EQ(Cmd::EntityX(demo->cube1, 0), -0.5f);
  EXPECT_FLOAT_EQ(Cmd::EntityY(demo->cube1, 0), -0.5f);
  EXPECT_FLOAT_EQ(Cmd::EntityZ(demo->cube1, 0), 5.0f);
  EXPECT_FLOAT_EQ(Cmd::EntityX(demo->cube2, 0), 0.5f);
  EXPECT_FLOAT_EQ(Cmd::EntityZ(demo->cube2, 0), 4.5f);
}

TEST_F(BooleanDemoTest, BothKeysOfAPairGiveTwoOperationsOverTwoFrames) {
  host::InjectKeyHit(187);
  host::InjectKeyHit(107);
  Frame();
  ASSERT_NE(demo->result, nullptr);
  Frame();
  // The keypad's hit, left for this frame, rebuilt the result from the
  // restored cubes: a new result at alpha 0 beside opaque cubes.
  ASSERT_NE(demo->result, nullptr);
  EXPECT_FLOAT_EQ(Alpha(demo->result), 0.0f);
  EXPECT_FLOAT_EQ(Alpha(demo->cube1), 1.0f);
  Frame();
  EXPECT_FLOAT_EQ(Alpha(demo->result), 0.05f);
}

TEST_F(BooleanDemoTest, WhatTheWindowShows) {
  Frame();
  const auto idle1 = Shown();
  Frame();
  const auto idle2 = Shown();
  EXPECT_EQ(idle1, idle2) << "idle frames differ";
  // The instruction line from (20, 20), 8x16 characters.
  EXPECT_GT(Lit(idle1, 20, 20, 540, 36), 200);

  struct Case {
    int key, channel;
  } cases[] = {{187, 0}, {189, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    host::InjectKeyHit(c.key);
    for (int i = 0; i < 25; ++i) {
      Frame();
      EXPECT_GT(Lit(Shown(), 20, 20, 540, 36), 200) << "frame " << i;
    }
    EXPECT_GT(Count(Shown(), 412, 284, 612, 484, c.channel), 500);
    now += 10000;
    Frame();
  }
}

}  // namespace
