/*
 * Checks the plain-data side of a brush: what a new one holds, how colours are scaled, that the
 * other setters store their argument as given, and what a copy shares with its source. The texture
 * slots are filled with made-up pointers that the tests compare and do not follow, so no GL
 * context is set up. Brushes from CreateBrush and Copy are ended with FreeBrush, while tests of
 * the setters alone keep theirs on the stack.
 */
#include "engine/mesh/brush.h"

#include <gtest/gtest.h>

namespace {

// Stand-ins for textures: a brush only stores and compares the pointers.
int g_texture_a = 0;
int g_texture_b = 0;
// The address of a separate global int gives each fake texture its own non-null identity. The
// result must not be dereferenced, as no Texture lives there.
Texture* FakeTexture(int& slot) { return reinterpret_cast<Texture*>(&slot); }

TEST(BrushTest, CreateBrushSetsColourAndDefaults) {
  Brush* b = Brush::CreateBrush(255.0f, 127.5f, 0.0f);
  EXPECT_FLOAT_EQ(b->red, 1.0f);
  EXPECT_FLOAT_EQ(b->green, 0.5f);
  EXPECT_FLOAT_EQ(b->blue, 0.0f);
  EXPECT_FLOAT_EQ(b->alpha, 1.0f);
  EXPECT_FLOAT_EQ(b->shine, 0.0f);
  EXPECT_EQ(b->blend, 0);
  EXPECT_EQ(b->fx, 0);
  EXPECT_EQ(b->no_texs, 0);
  EXPECT_TRUE(b->name.empty());
  for (int i = 0; i < Brush::kMaxTextures; ++i) EXPECT_EQ(b->tex[i], nullptr) << "slot " << i;
  // Defined factors before anyone asks for custom blending: GL_ONE, GL_ZERO.
  EXPECT_EQ(b->blend_src, 1);
  EXPECT_EQ(b->blend_dst, 0);
  b->FreeBrush();
}

TEST(BrushTest, ColourComponentsAreScaledFromByteRange) {
  struct Case {
    float in;
    float stored;
  };
  const Case cases[] = {
      {0.0f, 0.0f},
      {255.0f, 1.0f},
      {51.0f, 0.2f},
      {128.0f, static_cast<float>(128.0 / 255.0)},
      {510.0f, 2.0f},  // not clamped
      {-255.0f, -1.0f},
  };
  Brush b;
  for (const Case& c : cases) {
    b.BrushColor(c.in, c.in, c.in);
    EXPECT_FLOAT_EQ(b.red, c.stored) << c.in;
    EXPECT_FLOAT_EQ(b.green, c.stored) << c.in;
    EXPECT_FLOAT_EQ(b.blue, c.stored) << c.in;
  }
  // The table gives all three components the same input, so swapped channels would pass it. Three
  // different inputs catch that: 255, 0 and 51 must land as 1, 0 and 0.2.
  b.BrushColor(255.0f, 0.0f, 51.0f);
  EXPECT_FLOAT_EQ(b.red, 1.0f);
  EXPECT_FLOAT_EQ(b.green, 0.0f);
  EXPECT_FLOAT_EQ(b.blue, 0.2f);
}

TEST(BrushTest, SettersStoreValuesUnchanged) {
  Brush b;
  b.BrushAlpha(0.25f);
  b.BrushShininess(0.75f);
  b.BrushBlend(3);
  b.BrushFX(1 | 16 | 32);
  EXPECT_FLOAT_EQ(b.alpha, 0.25f);
  EXPECT_FLOAT_EQ(b.shine, 0.75f);
  EXPECT_EQ(b.blend, 3);
  EXPECT_EQ(b.fx, 49);
}

TEST(BrushTest, CopyCarriesEveryFieldAndSharesTextures) {
  Brush* src = Brush::CreateBrush(10.0f, 20.0f, 30.0f);
  src->name = "painted";
  src->BrushAlpha(0.5f);
  src->BrushShininess(0.3f);
  src->blend_src = 0x0302;  // custom factors, as the command layer writes them
  src->blend_dst = 0x0303;
  // Called after the factors are written, so the checks on the copy also need BrushBlend to leave
  // them alone.
  src->BrushBlend(6);
  src->BrushFX(4);
  src->no_texs = 8;
  for (int i = 0; i < Brush::kMaxTextures; ++i) {
    // Neighbouring slots differ in texture and in cached frame, so a copy shifted by one slot
    // would show.
    src->tex[i] = FakeTexture(i % 2 == 0 ? g_texture_a : g_texture_b);
    src->cache_frame[i] = 100 + i;
  }

  Brush* copy = src->Copy();
  ASSERT_NE(copy, src);
  EXPECT_EQ(copy->no_texs, 8);
  EXPECT_EQ(copy->name, "painted");
  EXPECT_FLOAT_EQ(copy->red, src->red);
  EXPECT_FLOAT_EQ(copy->green, src->green);
  EXPECT_FLOAT_EQ(copy->blue, src->blue);
  EXPECT_FLOAT_EQ(copy->alpha, 0.5f);
  EXPECT_FLOAT_EQ(copy->shine, 0.3f);
  EXPECT_EQ(copy->blend, 6);
  EXPECT_EQ(copy->fx, 4);
  EXPECT_EQ(copy->blend_src, 0x0302);
  EXPECT_EQ(copy->blend_dst, 0x0303);
  for (int i = 0; i < Brush::kMaxTextures; ++i) {
    EXPECT_EQ(copy->tex[i], src->tex[i]) << "slot " << i;
    EXPECT_EQ(copy->cache_frame[i], 100 + i) << "slot " << i;
  }

  // The copy is independent, and freeing it leaves the shared textures with
  // the original.
  copy->name = "other";
  copy->BrushColor(0.0f, 0.0f, 0.0f);
  copy->FreeBrush();
  EXPECT_EQ(src->name, "painted");
  EXPECT_FLOAT_EQ(src->red, static_cast<float>(10.0 / 255.0));
  EXPECT_EQ(src->tex[0], FakeTexture(g_texture_a));
  EXPECT_EQ(src->tex[7], FakeTexture(g_texture_b));
  src->FreeBrush();
}

}  // namespace
