#include "engine/mesh/sprite.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/core/entity.h"
#include "engine/core/pivot.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/texture.h"
#include "tests/support/gl_test.h"

namespace {

bool Listed(const std::list<Entity*>& list, const Entity* ent) {
  return std::find(list.begin(), list.end(), ent) != list.end();
}

Surface* QuadOf(const Sprite* sprite) { return sprite->surf_list.front(); }

struct Corner {
  float x, y, u, v;
};
// The quad every new sprite has, in vertex order.
constexpr Corner kQuad[4] = {
    {-1, -1, 0, 1},
    {-1, 1, 0, 0},
    {1, 1, 1, 0},
    {1, -1, 1, 1},
};

TEST(SpriteTest, CreateSpriteGivesTheFullBrightQuad) {
  Sprite* sprite = Sprite::CreateSprite(nullptr);

  EXPECT_EQ(sprite->class_name, "Sprite");
  EXPECT_EQ(sprite->parent, nullptr);
  EXPECT_EQ(root_ent->child_list.back(), sprite);
  EXPECT_EQ(Entity::entity_list.back(), sprite);
  EXPECT_EQ(sprite->view_mode, 1);
  EXPECT_EQ(sprite->render_mode, 1);
  EXPECT_EQ(sprite->angle, 0.0f);
  EXPECT_EQ(sprite->scale_x, 1.0f);
  EXPECT_EQ(sprite->scale_y, 1.0f);
  EXPECT_EQ(sprite->handle_x, 0.0f);
  EXPECT_EQ(sprite->handle_y, 0.0f);
  EXPECT_EQ(sprite->brush.fx, 1);
  EXPECT_EQ(sprite->brush.blend, 0);
  EXPECT_EQ(sprite->brush.no_texs, 0);

  ASSERT_EQ(sprite->CountSurfaces(), 1);
  const Surface* quad = QuadOf(sprite);
  ASSERT_EQ(quad->CountVertices(), 4);
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_FLOAT_EQ(quad->VertexX(k), kQuad[k].x);
    EXPECT_FLOAT_EQ(quad->VertexY(k), kQuad[k].y);
    EXPECT_FLOAT_EQ(quad->VertexZ(k), 0.0f);
    EXPECT_FLOAT_EQ(quad->VertexU(k), kQuad[k].u);
    EXPECT_FLOAT_EQ(quad->VertexV(k), kQuad[k].v);
    EXPECT_FLOAT_EQ(quad->VertexRed(k), 255.0f);
    EXPECT_FLOAT_EQ(quad->VertexGreen(k), 255.0f);
    EXPECT_FLOAT_EQ(quad->VertexBlue(k), 255.0f);
    EXPECT_FLOAT_EQ(quad->VertexAlpha(k), 1.0f);
  }
  ASSERT_EQ(quad->CountTriangles(), 2);
  const int tris[2][3] = {{0, 1, 2}, {0, 2, 3}};
  for (int t = 0; t < 2; ++t) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(quad->TriangleVertex(t, c), tris[t][c]);
  }
  EXPECT_EQ(Sprite::SurfaceUsers(quad), 1);

  sprite->FreeEntity();
  EXPECT_FALSE(Listed(Entity::entity_list, sprite));
}

TEST(SpriteTest, CreateSpriteUnderAParentStartsAtItsPlace) {
  Pivot* holder = Pivot::CreatePivot(nullptr);
  holder->PositionEntity(3, 4, 5);
  Sprite* sprite = Sprite::CreateSprite(holder);

  EXPECT_EQ(sprite->parent, holder);
  EXPECT_EQ(holder->child_list.back(), sprite);
  EXPECT_FLOAT_EQ(sprite->EntityX(1), 3.0f);
  EXPECT_FLOAT_EQ(sprite->EntityY(1), 4.0f);
  EXPECT_FLOAT_EQ(sprite->EntityZ(1), 5.0f);

  // Freeing the parent takes the sprite and its quad with it (the leak
  // checker sees the rest).
  holder->FreeEntity();
  EXPECT_FALSE(Listed(Entity::entity_list, sprite));
}

TEST(SpriteTest, SpriteTexCoordsMapsAPixelRectangle) {
  struct Case {
    int x, y, w, h, tw, th, set;
    float uv[4][2];  // expected per corner
  };
  const Case cases[] = {
      {32, 0, 32, 32, 128, 64, 0, {{0.25f, 0.5f}, {0.25f, 0}, {0.5f, 0}, {0.5f, 0.5f}}},
      {0, 0, 64, 64, 64, 64, 0, {{0, 1}, {0, 0}, {1, 0}, {1, 1}}},
      {16, 48, 16, 16, 64, 64, 1, {{0.25f, 1}, {0.25f, 0.75f}, {0.5f, 0.75f}, {0.5f, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x * 1000 + c.y);
    Sprite* sprite = Sprite::CreateSprite(nullptr);
    sprite->SpriteTexCoords(c.x, c.y, c.w, c.h, c.tw, c.th, c.set);
    const Surface* quad = QuadOf(sprite);
    for (int k = 0; k < 4; ++k) {
      EXPECT_FLOAT_EQ(quad->VertexU(k, c.set), c.uv[k][0]) << "corner " << k;
      EXPECT_FLOAT_EQ(quad->VertexV(k, c.set), c.uv[k][1]) << "corner " << k;
    }
    sprite->FreeEntity();
  }
}

TEST(SpriteTest, SpriteTexCoordsIgnoresAnEmptyTextureSize) {
  // Dividing by a zero size would put infinities into the quad.
  Sprite* sprite = Sprite::CreateSprite(nullptr);
  sprite->SpriteTexCoords(1, 1, 1, 1, 0, 16, 0);
  sprite->SpriteTexCoords(1, 1, 1, 1, 16, 0, 0);
  const Surface* quad = QuadOf(sprite);
  for (int k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(quad->VertexU(k), kQuad[k].u);
    EXPECT_FLOAT_EQ(quad->VertexV(k), kQuad[k].v);
  }
  sprite->FreeEntity();
}

TEST(SpriteTest, SpriteVertexColorSetsOneCornerOpaque) {
  Sprite* sprite = Sprite::CreateSprite(nullptr);
  Surface* quad = QuadOf(sprite);
  quad->VertexColor(2, 10, 10, 10, 0.25f);
  sprite->SpriteVertexColor(2, 255, 0, 0);
  // Corners that do not exist are ignored.
  sprite->SpriteVertexColor(-1, 0, 0, 0);
  sprite->SpriteVertexColor(4, 0, 0, 0);

  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const bool red = k == 2;
    EXPECT_FLOAT_EQ(quad->VertexRed(k), 255.0f);
    EXPECT_FLOAT_EQ(quad->VertexGreen(k), red ? 0.0f : 255.0f);
    EXPECT_FLOAT_EQ(quad->VertexBlue(k), red ? 0.0f : 255.0f);
    EXPECT_FLOAT_EQ(quad->VertexAlpha(k), 1.0f);
  }
  ASSERT_EQ(quad->CountVertices(), 4);
  sprite->FreeEntity();
}

TEST(SpriteTest, CopyEntitySharesTheQuadAndTakesTheSettings) {
  Pivot* holder = Pivot::CreatePivot(nullptr);
  Sprite* src = Sprite::CreateSprite(nullptr);
  src->PositionEntity(1, 2, 3);
  src->RotateSprite(30);
  src->ScaleSprite(2, 3);
  src->HandleSprite(0.5f, -0.5f);
  src->SpriteViewMode(4);
  src->SpriteRenderMode(2);
  src->EntityColor(255, 0, 0);
  src->EntityAlpha(0.5f);
  src->EntityFX(34);
  src->brush.blend = 3;
  src->mat_sp.grid[3][0] = 7.0f;
  src->order = 2;
  src->name = "spark";

  for (Entity* parent : {static_cast<Entity*>(nullptr), static_cast<Entity*>(holder)}) {
    SCOPED_TRACE(parent == nullptr ? "no parent" : "under a pivot");
    Sprite* copy = src->CopyEntity(parent);

    EXPECT_EQ(copy->class_name, "Sprite");
    EXPECT_EQ(copy->name, "spark");
    EXPECT_EQ(copy->parent, parent);
    EXPECT_EQ(parent == nullptr ? root_ent->child_list.back() : holder->child_list.back(), copy);
    EXPECT_EQ(Entity::entity_list.back(), copy);
    EXPECT_FLOAT_EQ(copy->EntityX(1), 1.0f);
    EXPECT_FLOAT_EQ(copy->EntityZ(1), 3.0f);
    EXPECT_EQ(copy->order, 2);

    EXPECT_EQ(copy->angle, 30.0f);
    EXPECT_EQ(copy->scale_x, 2.0f);
    EXPECT_EQ(copy->scale_y, 3.0f);
    EXPECT_EQ(copy->handle_x, 0.5f);
    EXPECT_EQ(copy->handle_y, -0.5f);
    EXPECT_EQ(copy->view_mode, 4);
    EXPECT_EQ(copy->render_mode, 2);
    EXPECT_EQ(Brush::CompareBrushes(&copy->brush, &src->brush), 1);
    EXPECT_EQ(copy->brush.blend, 3);
    EXPECT_FLOAT_EQ(copy->mat_sp.grid[3][0], 7.0f);
    EXPECT_EQ(copy->reset_bounds, 1);

    // One family, one quad: editing the copy's corners edits the source's.
    EXPECT_EQ(copy->CountSurfaces(), 1);
    EXPECT_EQ(QuadOf(copy), QuadOf(src));
    EXPECT_EQ(Sprite::SurfaceUsers(QuadOf(src)), 2);
    copy->SpriteTexCoords(32, 0, 32, 32, 128, 64, 0);
    EXPECT_FLOAT_EQ(QuadOf(src)->VertexU(0), 0.25f);
    copy->SpriteTexCoords(0, 0, 1, 1, 1, 1, 0);

    copy->FreeEntity();
    EXPECT_EQ(Sprite::SurfaceUsers(QuadOf(src)), 1);
  }
  holder->FreeEntity();
  src->FreeEntity();
}

TEST(SpriteTest, TheQuadOutlivesEveryFamilyMemberButTheLast) {
  // Family members 0 (the source), 1 and 2 (copies), freed in each order;
  // the survivors must still draw from an intact quad, and the last one
  // releases it (the leak checker fails the run otherwise).
  const std::vector<std::vector<int>> orders = {
      {0, 1, 2}, {2, 1, 0}, {1, 0, 2}, {0, 2, 1},
  };
  for (const std::vector<int>& order : orders) {
    SCOPED_TRACE(::testing::PrintToString(order));
    Sprite* family[3];
    family[0] = Sprite::CreateSprite(nullptr);
    family[1] = family[0]->CopyEntity(nullptr);
    family[2] = family[1]->CopyEntity(nullptr);
    Surface* quad = QuadOf(family[0]);
    bool alive[3] = {true, true, true};

    for (size_t step = 0; step < order.size(); ++step) {
      family[order[step]]->FreeEntity();
      alive[order[step]] = false;
      const int left = static_cast<int>(order.size() - step - 1);
      if (left == 0) break;
      EXPECT_EQ(Sprite::SurfaceUsers(quad), left);
      for (int m = 0; m < 3; ++m) {
        if (!alive[m]) continue;
        ASSERT_EQ(QuadOf(family[m]), quad);
        family[m]->SpriteVertexColor(1, 0, 255, 0);
        EXPECT_EQ(quad->CountVertices(), 4);
        EXPECT_FLOAT_EQ(quad->VertexGreen(1), 255.0f);
      }
    }
  }
}

TEST(SpriteTest, ASurfaceAddedLaterIsSharedByCopiesToo) {
  Sprite* src = Sprite::CreateSprite(nullptr);
  Surface* extra = src->CreateSurface();
  extra->AddVertex(0, 0, 0);
  EXPECT_EQ(Sprite::SurfaceUsers(extra), 0);  // this sprite's alone so far

  Sprite* copy = src->CopyEntity(nullptr);
  EXPECT_EQ(copy->CountSurfaces(), 2);
  EXPECT_EQ(copy->surf_list.back(), extra);
  EXPECT_EQ(Sprite::SurfaceUsers(extra), 2);

  src->FreeEntity();
  EXPECT_EQ(extra->CountVertices(), 1);
  copy->FreeEntity();
}

TEST(SpriteTest, CopyingASpriteCopiesItsChildren) {
  Sprite* src = Sprite::CreateSprite(nullptr);
  Sprite* child = Sprite::CreateSprite(src);
  Pivot* grandchild = Pivot::CreatePivot(child);
  grandchild->name = "tip";

  Sprite* copy = src->CopyEntity(nullptr);
  ASSERT_EQ(copy->CountChildren(), 1);
  Entity* child_copy = copy->GetChild(1);
  EXPECT_EQ(child_copy->class_name, "Sprite");
  EXPECT_EQ(static_cast<Sprite*>(child_copy)->surf_list.front(), QuadOf(child));
  EXPECT_NE(copy->FindChild("tip"), nullptr);

  src->FreeEntity();
  EXPECT_FALSE(Listed(Entity::entity_list, child));
  EXPECT_FALSE(Listed(Entity::entity_list, grandchild));
  EXPECT_EQ(Sprite::SurfaceUsers(static_cast<Sprite*>(child_copy)->surf_list.front()), 1);
  copy->FreeEntity();
  EXPECT_FALSE(Listed(Entity::entity_list, child_copy));
}

// Loading needs a GL context: every texture gets a GL name, even an empty one.
TEST_F(GlTest, LoadSpriteTexturesAndBlendsByFlags) {
  struct Case {
    int flags;
    int blend;
  };
  const Case cases[] = {
      {1, 3},       // colour only: added onto the scene
      {2, 0},       // alpha
      {4, 0},       // masked
      {1 | 8, 3},   // mipmapped colour
      {2 | 4, 0},
  };
  const std::string missing = std::string(TEST_SOURCE_DIR) + "/no_such_sprite_image.png";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    Sprite* sprite = Sprite::LoadSprite(missing, c.flags, nullptr);
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->class_name, "Sprite");
    EXPECT_EQ(sprite->brush.fx, 1);
    EXPECT_EQ(sprite->brush.blend, c.blend);
    EXPECT_EQ(QuadOf(sprite)->brush->blend, c.blend);
    EXPECT_EQ(sprite->brush.no_texs, 1);
    Texture* tex = sprite->brush.tex[0];
    ASSERT_NE(tex, nullptr);  // an unreadable image still gives a texture
    EXPECT_EQ(sprite->brush.cache_frame[0], static_cast<int32_t>(tex->texture));
    EXPECT_EQ(tex->width, 0);
    // The sprite held the texture it loaded: it goes with it.
    sprite->FreeEntity();
    EXPECT_FALSE(std::count(Texture::tex_list.begin(), Texture::tex_list.end(), tex));
  }
}

bool TextureListed(const Texture* tex) {
  return std::find(Texture::tex_list.begin(), Texture::tex_list.end(), tex) != Texture::tex_list.end();
}

// A loaded sprite's texture is listed and shared by file name, but nobody
// else holds it: the loaded sprites and their copies hold it, and the last of
// them to go frees it (a process that ends without ClearWorld then leaks
// nothing), unless another load of the file was given it, whose holder
// frees it. A texture freed first is not freed again.
class LoadedSpriteTexture : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    // One file per test and process: ctest runs these side by side, and
    // each test removes its own file at the end.
    image = testing::TempDir() + "loaded_sprite_texture_" +
            testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + std::to_string(getpid()) + ".png";
    const std::vector<unsigned char> pixels(4 * 4 * 4, 200);
    ASSERT_NE(stbi_write_png(image.c_str(), 4, 4, 4, pixels.data(), 4 * 4), 0);
  }
  void TearDown() override { std::remove(image.c_str()); }
  std::string image;
};

TEST_F(LoadedSpriteTexture, GoesWithTheLastSpriteHoldingIt) {
  Sprite* sprite = Sprite::LoadSprite(image, 1, nullptr);
  Texture* tex = sprite->brush.tex[0];
  ASSERT_NE(tex, nullptr);
  EXPECT_EQ(tex->width, 4);
  EXPECT_TRUE(TextureListed(tex));
  sprite->FreeEntity();
  EXPECT_FALSE(TextureListed(tex));

  // Two sprites of one file share one texture, and so does a copy.
  Sprite* first = Sprite::LoadSprite(image, 1, nullptr);
  Sprite* second = Sprite::LoadSprite(image, 1, nullptr);
  tex = first->brush.tex[0];
  ASSERT_EQ(second->brush.tex[0], tex);
  Sprite* copy = static_cast<Sprite*>(first->CopyEntity(nullptr));
  first->FreeEntity();
  second->FreeEntity();
  EXPECT_TRUE(TextureListed(tex));
  EXPECT_EQ(copy->brush.tex[0], tex) << "the copy still draws it";
  copy->FreeEntity();
  EXPECT_FALSE(TextureListed(tex));
}

TEST_F(LoadedSpriteTexture, StaysWithAnotherLoadOfTheFile) {
  // Loaded before the sprite, and after it: either load's holder keeps it.
  for (bool before : {true, false}) {
    SCOPED_TRACE(before ? "loaded before the sprite" : "loaded after the sprite");
    Texture* loaded = before ? Texture::LoadTexture(image, 1) : nullptr;
    Sprite* sprite = Sprite::LoadSprite(image, 1, nullptr);
    if (!before) loaded = Texture::LoadTexture(image, 1);
    ASSERT_EQ(sprite->brush.tex[0], loaded);
    sprite->FreeEntity();
    EXPECT_TRUE(TextureListed(loaded));
    loaded->FreeTexture();
  }
}

TEST_F(LoadedSpriteTexture, FreedFirstIsNotFreedAgain) {
  Sprite* sprite = Sprite::LoadSprite(image, 1, nullptr);
  Sprite* copy = static_cast<Sprite*>(sprite->CopyEntity(nullptr));
  Texture* tex = sprite->brush.tex[0];
  tex->FreeTexture();
  EXPECT_EQ(sprite->brush.tex[0], nullptr);
  EXPECT_EQ(copy->brush.tex[0], nullptr);
  sprite->FreeEntity();
  copy->FreeEntity();
  // A texture made afterwards, perhaps at the freed one's address, is not
  // taken for the sprites' when they go.
  Sprite* again = Sprite::LoadSprite(image, 1, nullptr);
  Texture* other = Texture::LoadTexture(image, 1);
  again->FreeEntity();
  EXPECT_TRUE(TextureListed(other));
  other->FreeTexture();
}

}  // namespace
