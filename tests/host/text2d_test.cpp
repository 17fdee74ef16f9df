#include "host/text2d.h"

#include "tests/support/gl_test.h"

#include <array>
#include <string>
#include <vector>

namespace {

// The lit pixels of the back buffer, as (x, y) with y counted from the top.
struct Lit {
  int count = 0;
  int min_x = 1 << 30, max_x = -1, min_y = 1 << 30, max_y = -1;
  int red = 0, green = 0, blue = 0;  // colour of the last lit pixel
};

Lit LitPixels() {
  std::vector<unsigned char> px(GlTest::kWidth * GlTest::kHeight * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, GlTest::kWidth, GlTest::kHeight, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  Lit lit;
  for (int gy = 0; gy < GlTest::kHeight; ++gy)
    for (int x = 0; x < GlTest::kWidth; ++x) {
      const unsigned char* p = &px[(gy * GlTest::kWidth + x) * 4];
      if (p[0] + p[1] + p[2] < 96) continue;
      const int y = GlTest::kHeight - 1 - gy;
      ++lit.count;
      lit.min_x = std::min(lit.min_x, x);
      lit.max_x = std::max(lit.max_x, x);
      lit.min_y = std::min(lit.min_y, y);
      lit.max_y = std::max(lit.max_y, y);
      lit.red = p[0];
      lit.green = p[1];
      lit.blue = p[2];
    }
  return lit;
}

// Some pixels are lit, all of them in x0 to x1 - 1 and, from the top, y0 to y1 - 1.
void ExpectLitWithin(const Lit& lit, int x0, int x1, int y0, int y1) {
  ASSERT_GT(lit.count, 0);
  EXPECT_GE(lit.min_x, x0);
  EXPECT_LT(lit.max_x, x1);
  EXPECT_GE(lit.min_y, y0);
  EXPECT_LT(lit.max_y, y1);
}

// Each case starts from GL's default state and gives it back at the end, so
// the cases can share one context.
class HostText2D : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glColor3f(1, 1, 1);
  }
  // The number of lit pixels in x0 to x1 - 1 and, from the top, y0 to y1 - 1.
  static int LitIn(int x0, int x1, int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += Near(ReadPixel(x, kHeight - 1 - y), 0, 0, 0, 48) ? 0 : 1;
    return n;
  }

  // State far from the defaults that the routine must draw through and give
  // back: depth test, lighting, fog and culling of every face on, lines
  // instead of filled polygons, another texture bound, texturing on a second
  // unit, odd blend and alpha functions and matrices of every kind.
  static void SetOddState(GLuint texture) {
    glBindTexture(GL_TEXTURE_2D, texture);
    for (GLenum cap : {GL_DEPTH_TEST, GL_LIGHTING, GL_CULL_FACE, GL_FOG, GL_BLEND, GL_TEXTURE_GEN_S}) glEnable(cap);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_ALPHA_TEST);
    glCullFace(GL_FRONT_AND_BACK);
    glBlendFunc(GL_ONE, GL_ONE);
    glAlphaFunc(GL_LESS, 0.25f);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glColor4f(0.25f, 0.5f, 0.75f, 1);
    glTexCoord4f(0.1f, 0.2f, 0.3f, 0.4f);
    glActiveTexture(GL_TEXTURE1);
    glEnable(GL_TEXTURE_2D);
    glActiveTexture(GL_TEXTURE0);
    const GLfloat projection[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1};
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(projection);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(5, 6, 7);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glScalef(2, 2, 2);
    glMatrixMode(GL_PROJECTION);  // the routine ends on another mode; this one must come back
  }

  void TearDown() override {
    glPopClientAttrib();
    glPopAttrib();
    for (GLenum mode : {GL_PROJECTION, GL_TEXTURE, GL_MODELVIEW}) {
      glMatrixMode(mode);
      glLoadIdentity();
    }
  }
};

TEST_F(HostText2D, TextLightsPixelsOnlyInsideItsCells) {
  host::DrawText("abc", 20, 20);
  const Lit lit = LitPixels();
  // Three 8 x 16 cells from (20, 20): x 20 to 43, y 20 to 35.
  ExpectLitWithin(lit, 20, 44, 20, 36);
  EXPECT_EQ(lit.red, 255);  // white, in the current colour
  EXPECT_EQ(lit.blue, 255);
  for (int cell = 0; cell < 3; ++cell) EXPECT_GT(LitIn(20 + 8 * cell, 28 + 8 * cell, 20, 36), 0) << cell;
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(HostText2D, CharactersWithoutGlyphsAdvanceButDrawNothing) {
  struct Case {
    std::string text;
    int lit_from;  // x of the one cell that lights
  } cases[] = {
      {"\x01" "a", 28},      // control character: skipped, 8 pixels on
      {"\xC3\xA9" "a", 36},  // two bytes above 127: 16 pixels on
      {" a", 28},            // the blank has an empty glyph
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lit_from);
    glClear(GL_COLOR_BUFFER_BIT);
    host::DrawText(c.text, 20, 20);
    ExpectLitWithin(LitPixels(), c.lit_from, c.lit_from + 8, 20, 36);
  }
}

TEST_F(HostText2D, PositionsCountFromTheTopOfTheCurrentViewport) {
  // The viewport spans window x 64 to 191 and, from the top, y 64 to 191.
  glViewport(64, 64, 128, 128);
  host::DrawText("M", 0, 0);
  glViewport(0, 0, kWidth, kHeight);
  ExpectLitWithin(LitPixels(), 64, 72, 64, 80);
}

TEST_F(HostText2D, DrawsThroughHostileStateInTheCurrentColour) {
  GLuint other;
  glGenTextures(1, &other);
  SetOddState(other);
  glClearDepth(0);
  glClear(GL_DEPTH_BUFFER_BIT);  // every fragment would fail the depth test
  glColor3f(1, 0, 0);

  host::DrawText("W", 100, 100);
  glDeleteTextures(1, &other);

  const Lit lit = LitPixels();
  ExpectLitWithin(lit, 100, 108, 100, 116);
  EXPECT_EQ(lit.red, 255);  // red text: the current colour
  EXPECT_EQ(lit.green, 0);
}

// Every state the routine touches reads back as it was.
TEST_F(HostText2D, LeavesTheGlStateAsItFoundIt) {
  GLuint bound;
  glGenTextures(1, &bound);
  SetOddState(bound);

  struct Query {
    const char* name;
    GLenum what;
    int count;
  } queries[] = {
      {"depth test", GL_DEPTH_TEST, 1},       {"lighting", GL_LIGHTING, 1},
      {"cull face", GL_CULL_FACE, 1},         {"fog", GL_FOG, 1},
      {"blend", GL_BLEND, 1},                 {"texture 2D", GL_TEXTURE_2D, 1},
      {"alpha test", GL_ALPHA_TEST, 1},       {"texture gen s", GL_TEXTURE_GEN_S, 1},
      {"blend src", GL_BLEND_SRC, 1},         {"blend dst", GL_BLEND_DST, 1},
      {"alpha func", GL_ALPHA_TEST_FUNC, 1},  {"alpha ref", GL_ALPHA_TEST_REF, 1},
      {"binding", GL_TEXTURE_BINDING_2D, 1},  {"active unit", GL_ACTIVE_TEXTURE, 1},
      {"polygon mode", GL_POLYGON_MODE, 2},   {"unpack alignment", GL_UNPACK_ALIGNMENT, 1},
      {"colour", GL_CURRENT_COLOR, 4},        {"tex coord", GL_CURRENT_TEXTURE_COORDS, 4},
      {"matrix mode", GL_MATRIX_MODE, 1},     {"projection", GL_PROJECTION_MATRIX, 16},
      {"modelview", GL_MODELVIEW_MATRIX, 16}, {"texture matrix", GL_TEXTURE_MATRIX, 16},
      {"viewport", GL_VIEWPORT, 4},           {"program", GL_CURRENT_PROGRAM, 1},
      {"attrib depth", GL_ATTRIB_STACK_DEPTH, 1},
      {"projection depth", GL_PROJECTION_STACK_DEPTH, 1},
  };
  auto read_all = [&] {
    std::vector<std::array<GLfloat, 16>> values;
    for (const Query& q : queries) {
      std::array<GLfloat, 16> v{};
      glGetFloatv(q.what, v.data());
      values.push_back(v);
    }
    GLint env = 0;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &env);
    GLboolean unit1 = GL_FALSE;
    glActiveTexture(GL_TEXTURE1);
    unit1 = glIsEnabled(GL_TEXTURE_2D);
    glActiveTexture(GL_TEXTURE0);
    values.push_back({GLfloat(env), GLfloat(unit1)});
    return values;
  };
  const auto before = read_all();
  host::DrawText("state", 10, 10);
  const auto after = read_all();
  for (size_t i = 0; i < sizeof queries / sizeof queries[0]; ++i)
    for (int k = 0; k < queries[i].count; ++k) EXPECT_EQ(after[i][k], before[i][k]) << queries[i].name << " " << k;
  EXPECT_EQ(after.back(), before.back()) << "texture environment, second unit";
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  glDeleteTextures(1, &bound);
}

}  // namespace
