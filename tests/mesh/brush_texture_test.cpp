/*
 * Checks a brush's texture slots: what BrushTexture stores, which calls it ignores, when two
 * brushes count as equal, and what LoadBrush builds from a file. The first three tests use
 * hand-filled Texture records, while the last runs on the GlTest fixture with a PNG written to
 * disk. In the slot tests no_texs is the highest slot set plus one, and cache_frame holds the GL
 * name of the frame picked by the call.
 */
#include "engine/mesh/brush.h"

#include <stb/stb_image_write.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/mesh/texture.h"
#include "tests/support/gl_test.h"

namespace {

// Texture records made by hand: the slot operations only read them, so no GL
// name needs to exist behind them.
struct FakeTextures {
  // All names differ, so a wrong frame pick shows up in cache_frame. The frames pointers below
  // refer to these arrays, so a FakeTextures must outlive its textures and must not be copied: the
  // copy would still point into the source.
  uint32_t strip_names[5] = {101, 102, 103, 104, 105};
  uint32_t pair_names[2] = {201, 202};
  Texture single;
  Texture strip;  // five frames
  Texture pair;   // two frames, as a strip cut to what its image holds

  FakeTextures() {
    single.texture = 11;
    strip.texture = strip_names[0];
    strip.frames = strip_names;
    strip.no_frames = 5;
    // Deliberately absent from pair_names: the expected 201 and 202 can then only come from
    // frames, not from this field.
    pair.texture = 21;
    pair.frames = pair_names;
    pair.no_frames = 2;
  }
};

TEST(BrushTextureTest, SlotsAndCachedFrames) {
  FakeTextures t;
  struct Step {
    Texture* texture;
    int frame;
    int index;
    int want_no_texs;
    int want_cache;  // cache_frame of the slot afterwards (when in range)
  };
  struct Case {
    const char* label;
    std::vector<Step> steps;
  };
  // Frames are clamped to the strip: of five names, frame 9 becomes 4 and gives 105, and -2
  // becomes 0 and gives 101. Setting slot 1 after slot 3 leaves no_texs at 4, because a lower slot
  // does not shrink the count.
  const Case cases[] = {
      {"slot 3 first, then slot 1", {{&t.single, 0, 3, 4, 11}, {&t.single, 0, 1, 4, 11}}},
      {"strip frame in range", {{&t.strip, 2, 0, 1, 103}}},
      {"strip frame below 0", {{&t.strip, -2, 0, 1, 101}}},
      {"strip frame past the end", {{&t.strip, 9, 6, 7, 105}}},
      {"two frames show the chosen one", {{&t.pair, 1, 2, 3, 202}, {&t.pair, 0, 2, 3, 201}}},
      {"single texture ignores the frame", {{&t.single, 4, 7, 8, 11}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Brush brush;
    for (const Step& s : c.steps) {
      brush.BrushTexture(s.texture, s.frame, s.index);
      EXPECT_EQ(brush.no_texs, s.want_no_texs);
      EXPECT_EQ(brush.GetBrushTexture(s.index), s.texture);
      EXPECT_EQ(brush.cache_frame[s.index], s.want_cache);
    }
    // Slots never set stay empty.
    for (int i = 0; i < Brush::kMaxTextures; ++i) {
      bool set = false;
      for (const Step& s : c.steps) set = set || s.index == i;
      if (!set) {
        EXPECT_EQ(brush.GetBrushTexture(i), nullptr) << "slot " << i;
      }
    }
  }
}

TEST(BrushTextureTest, SlotOutsideTheEightOrNullTextureIsIgnored) {
  FakeTextures t;
  struct Case {
    Texture* texture;
    int index;
  };
  const Case cases[] = {{&t.single, 8}, {&t.single, -1}, {&t.strip, 1000}, {nullptr, 0}, {nullptr, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE("index " + std::to_string(c.index));
    Brush brush;
    // Slot 1 is filled first so that a call which cleared or recounted the slots would differ from
    // the snapshot.
    brush.BrushTexture(&t.pair, 0, 1);
    const Brush before = brush;
    brush.BrushTexture(c.texture, 0, c.index);
    EXPECT_EQ(brush.no_texs, before.no_texs);
    for (int i = 0; i < Brush::kMaxTextures; ++i) {
      EXPECT_EQ(brush.tex[i], before.tex[i]) << "slot " << i;
      EXPECT_EQ(brush.cache_frame[i], before.cache_frame[i]) << "slot " << i;
    }
    // Holds for indices outside the array, which must not be read, and for slots 0 and 5, which
    // must still be empty after the null texture.
    EXPECT_EQ(brush.GetBrushTexture(c.index), nullptr);
  }
}

TEST(BrushTextureTest, CompareBrushes) {
  FakeTextures t;
  Texture twin;  // another record that draws exactly like t.single
  twin.texture = t.single.texture;
  // This record and the next share the GL name of t.single and differ in one field each, so that
  // field alone must make the brushes unequal.
  Texture other_blend;
  other_blend.texture = t.single.texture;
  other_blend.blend = 3;
  Texture other_coords;
  other_coords.texture = t.single.texture;
  other_coords.coords = 1;

  struct Case {
    const char* label;
    std::function<void(Brush&)> change;  // applied to the second brush only
    int32_t want;
  };
  // Rows wanting 1 change what the comparison leaves out. The slot 7 row keeps no_texs at 1 and
  // still wants 0, so slots beyond the count are compared too.
  const Case cases[] = {
      {"identical", [](Brush&) {}, 1},
      {"name", [](Brush& b) { b.name = "other"; }, 1},
      {"cached frame", [](Brush& b) { b.cache_frame[0] = 999; }, 1},
      {"custom blend factors", [](Brush& b) { b.blend_src = 0x0302; b.blend_dst = 0x0303; }, 1},
      {"another record, same GL name, blend and coords", [&](Brush& b) { b.tex[0] = &twin; }, 1},
      {"red", [](Brush& b) { b.red = 0.5f; }, 0},
      {"green", [](Brush& b) { b.green = 0.5f; }, 0},
      {"blue", [](Brush& b) { b.blue = 0.5f; }, 0},
      {"alpha", [](Brush& b) { b.alpha = 0.25f; }, 0},
      {"shine", [](Brush& b) { b.shine = 0.1f; }, 0},
      {"blend", [](Brush& b) { b.blend = 3; }, 0},
      {"fx", [](Brush& b) { b.fx = 16; }, 0},
      {"no_texs", [](Brush& b) { b.no_texs = 8; }, 0},
      {"texture of slot 7", [&](Brush& b) { b.tex[7] = &t.strip; }, 0},
      {"slot 0 emptied", [](Brush& b) { b.tex[0] = nullptr; }, 0},
      {"texture blend", [&](Brush& b) { b.tex[0] = &other_blend; }, 0},
      {"texture coords", [&](Brush& b) { b.tex[0] = &other_coords; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Brush a;
    a.BrushTexture(&t.single, 0, 0);
    Brush b = a;
    c.change(b);
    EXPECT_EQ(Brush::CompareBrushes(&a, &b), c.want);
    // The result must not depend on the order; for the emptied slot this puts the null on either
    // side in turn.
    EXPECT_EQ(Brush::CompareBrushes(&b, &a), c.want);
  }

  Brush a;
  EXPECT_EQ(Brush::CompareBrushes(nullptr, nullptr), 1);
  EXPECT_EQ(Brush::CompareBrushes(&a, nullptr), 0);
  EXPECT_EQ(Brush::CompareBrushes(nullptr, &a), 0);
}

// EXPECT is used because ASSERT needs a function returning void. The last argument of the write is
// the row stride, 8 pixels of 4 bytes.
std::string WriteTestPng(const std::string& path) {
  std::vector<unsigned char> pixels(8 * 8 * 4, 200);
  EXPECT_NE(stbi_write_png(path.c_str(), 8, 8, 4, pixels.data(), 8 * 4), 0);
  return path;
}

TEST_F(GlTest, LoadBrushPutsTheTextureInSlotZeroWithItsScaleAsGiven) {
  Texture::ClearTextureFilters();
  const std::string dir =
      (std::filesystem::path(::testing::TempDir()) / ("brush_test_" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  struct Case {
    const char* label;
    std::string file;
  };
  const Case cases[] = {
      {"image", WriteTestPng(dir + "/stone.png")},
      {"missing image", dir + "/missing.png"},  // still a texture, an empty one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Brush* brush = Brush::LoadBrush(c.file, 0, 2.0f, 4.0f);
    ASSERT_NE(brush, nullptr);
    Texture* tex = brush->GetBrushTexture(0);
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(brush->no_texs, 1);
    EXPECT_EQ(brush->cache_frame[0], static_cast<int32_t>(tex->texture));
    EXPECT_FLOAT_EQ(tex->u_scale, 2.0f);  // not inverted
    EXPECT_FLOAT_EQ(tex->v_scale, 4.0f);
    EXPECT_FLOAT_EQ(brush->red, 1.0f);
    EXPECT_FLOAT_EQ(brush->alpha, 1.0f);
    // Freeing the brush leaves its texture alive, so the texture is freed separately through the
    // pointer fetched earlier. Without that, tex_list would not be empty at the end.
    brush->FreeBrush();
    tex->FreeTexture();
  }
  EXPECT_TRUE(Texture::tex_list.empty());
  // The overload taking an error code reports a failed cleanup there instead of throwing out of
  // the test.
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
