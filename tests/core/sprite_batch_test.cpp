/*
 * Checks how a camera turns a sprite's quad by its view mode, how the quad's four corners are
 * written into a surface, and how sprites with equal texture, blend and order gather in one batch
 * that is drawn as a single mesh. The steps follow the order of a pass: UpdateSprite sets the
 * sprite's matrices, AddTransformedSpriteToSurface or SpriteBatch::AddSprite copies the quad out,
 * CreateBatchMesh wraps the batch's surface, and ClearSpriteBatches ends the pass. Batches live in
 * the global sprite_batch_list, so the tests that fill it also clear it. Expected values come from
 * hand-written tables or from the matrix of a pivot placed as the sprite should end up.
 */
#include "engine/core/sprite_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/core/camera.h"
#include "engine/core/entity.h"
#include "engine/core/pivot.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/sprite.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/texture.h"

namespace {

// An absolute tolerance. The coordinates here reach about 10, where neighbouring floats lie about
// 1e-6 apart, so a few roundings pass and a real misplacement does not.
constexpr float kTol = 1e-5f;

bool Listed(const std::list<Entity*>& list, const Entity* ent) {
  return std::find(list.begin(), list.end(), ent) != list.end();
}

// Row 3 of a matrix holds the translation, so passing 4 rows compares the position as well as the
// turn and scale.
void ExpectRowsNear(const Matrix& got, const Matrix& want, int rows) {
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < 4; ++c) {
      EXPECT_NEAR(got.grid[r][c], want.grid[r][c], kTol) << "row " << r << " column " << c;
    }
  }
}

// Turns sprite's quad under a camera while it keeps its own orientation
// (view mode 2 for the call).
void UpdateFree(Sprite* sprite) {
  Camera* cam = Camera::CreateCamera(nullptr);
  // The mode is put back afterwards, so the sprite leaves with the setting its test gave it and
  // only its matrices have changed.
  const int mode = sprite->view_mode;
  sprite->SpriteViewMode(Sprite::kViewFree);
  cam->UpdateSprite(sprite);
  sprite->SpriteViewMode(mode);
  cam->FreeEntity();
}

// Writes sprite's quad into out, as a camera pass does.
void AddQuad(Sprite* sprite, Surface* out) {
  // This camera is new and unturned, so the quad's turn, roll and scale must already be in the
  // sprite: call UpdateFree or UpdateSprite first.
  Camera* cam = Camera::CreateCamera(nullptr);
  cam->AddTransformedSpriteToSurface(sprite, out);
  cam->FreeEntity();
}

// Angles in degrees, in the order RotateEntity takes them.
struct Turn {
  float pitch, yaw, roll;
};

// The billboard of every view mode, for cameras turned in various ways. The
// expectation is the orientation of a pivot turned (and scaled) as the sprite
// should end up; the sprite's own turn is (10, 20, 30).
struct BillboardCase {
  const char* what;
  int view_mode;
  float parent_yaw;  // the camera hangs from a pivot turned this far
  Turn camera;
  float camera_scale;
  // The turn in world space, parent included: a parent yaw of 30 and a camera yaw of 20 give 50.
  Turn expect;
  float expect_scale;
};

// The rows that keep the sprite's own turn repeat the (10, 20, 30) set in the test body, so the
// two must change together. Only mode 1 takes the camera's scale; the mode 3 row with scale 2
// still expects 1.
const BillboardCase kBillboards[] = {
    {"mode 1 takes the whole turn", 1, 0, {20, 40, 10}, 1, {20, 40, 10}, 1},
    {"mode 1 grows with a scaled camera", 1, 0, {0, 0, 0}, 2, {0, 0, 0}, 2},
    {"mode 1 under a turned parent", 1, 30, {0, 20, 0}, 1, {0, 50, 0}, 1},
    {"mode 3 takes yaw and pitch", 3, 0, {20, 40, 0}, 1, {20, 40, 0}, 1},
    {"mode 3 drops the roll", 3, 0, {20, 40, 35}, 1, {20, 40, 0}, 1},
    {"mode 3 ignores the camera's scale", 3, 0, {-15, 0, 0}, 2, {-15, 0, 0}, 1},
    {"mode 3 reads the global yaw", 3, 30, {10, 20, 0}, 1, {10, 50, 0}, 1},
    {"mode 4 stays upright under a pitched camera", 4, 0, {30, 0, 0}, 1, {0, 0, 0}, 1},
    {"mode 4 takes the yaw only", 4, 0, {-30, 70, 15}, 1, {0, 70, 0}, 1},
    {"mode 4 reads the global yaw", 4, 30, {0, 20, 0}, 1, {0, 50, 0}, 1},
    {"mode 2 keeps its own turn", 2, 0, {20, 40, 10}, 2, {10, 20, 30}, 1},
    {"an unlisted mode keeps its own turn", 7, 0, {20, 40, 10}, 1, {10, 20, 30}, 1},
    {"mode 0 keeps its own turn", 0, 0, {20, 40, 10}, 1, {10, 20, 30}, 1},
};

TEST(SpriteBatchTest, UpdateSpriteTurnsTheQuadByViewMode) {
  for (const BillboardCase& c : kBillboards) {
    SCOPED_TRACE(c.what);
    Pivot* holder = Pivot::CreatePivot(nullptr);
    holder->RotateEntity(0, c.parent_yaw, 0);
    Camera* cam = Camera::CreateCamera(holder);
    // The sprite at (1, 2, 3) lies off the camera's axis. The expected turns copy the camera's
    // orientation and leave its position out, so a quad aimed at the camera's position would not
    // match.
    cam->PositionEntity(0, 0, -10);
    cam->RotateEntity(c.camera.pitch, c.camera.yaw, c.camera.roll);
    cam->ScaleEntity(c.camera_scale, c.camera_scale, c.camera_scale);

    Sprite* sprite = Sprite::CreateSprite(nullptr);
    sprite->PositionEntity(1, 2, 3);
    sprite->RotateEntity(10, 20, 30);
    sprite->SpriteViewMode(c.view_mode);

    // Without a parent, the pivot's own matrix is already the world matrix. Its position is the
    // sprite's, so the comparison also shows that the camera's scale does not move the quad.
    Pivot* want = Pivot::CreatePivot(nullptr);
    want->PositionEntity(1, 2, 3);
    want->RotateEntity(c.expect.pitch, c.expect.yaw, c.expect.roll);
    want->ScaleEntity(c.expect_scale, c.expect_scale, c.expect_scale);

    cam->UpdateSprite(sprite);
    // No RotateSprite or ScaleSprite was called, so the quad's matrix must equal the plain world
    // matrix of the pivot.
    ExpectRowsNear(sprite->mat_sp, want->mat, 4);
    // The turn is written into the sprite's own world matrix as well, and
    // stands there until the sprite is next placed.
    ExpectRowsNear(sprite->mat, want->mat, 4);

    holder->FreeEntity();
    sprite->FreeEntity();
    want->FreeEntity();
  }
}

TEST(SpriteBatchTest, TheBillboardTurnLastsUntilTheSpriteIsPlacedAgain) {
  Camera* cam = Camera::CreateCamera(nullptr);
  cam->RotateEntity(0, 90, 0);
  Sprite* sprite = Sprite::CreateSprite(nullptr);
  // A copy, not a reference, since UpdateSprite overwrites the sprite's matrix.
  const Matrix own = sprite->mat;

  cam->UpdateSprite(sprite);
  // Element 0,0 is 1 for the unturned sprite and cos 90 = 0 once it has taken the camera's yaw, a
  // change of about 1. The sprite keeps the view mode it was created with, which therefore has to
  // be a turning one.
  EXPECT_GT(std::abs(sprite->mat.grid[0][0] - own.grid[0][0]), 0.5f);
  // The position is the one it already had, so what restores the matrix is the placing itself, not
  // a new place.
  sprite->PositionEntity(0, 0, 0);
  ExpectRowsNear(sprite->mat, own, 4);

  cam->FreeEntity();
  sprite->FreeEntity();
}

TEST(SpriteBatchTest, AFreeSpriteKeepsItsOwnTurnAndRolls) {
  Camera* cam = Camera::CreateCamera(nullptr);
  cam->RotateEntity(30, 60, 0);
  Sprite* sprite = Sprite::CreateSprite(nullptr);
  sprite->RotateEntity(0, 45, 0);
  sprite->RotateSprite(90);
  sprite->SpriteViewMode(Sprite::kViewFree);
  cam->UpdateSprite(sprite);
  // Only the roll in the quad's plane: row 0 becomes the old row 1.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(sprite->mat_sp.grid[0][k], sprite->mat.grid[1][k], kTol);
  // Nothing is asserted here: a null sprite must simply be accepted without a crash.
  cam->UpdateSprite(nullptr);
  cam->FreeEntity();
  sprite->FreeEntity();
}

// Where the four corners of a batched quad land for a roll, scale and handle
// (view mode 2, so the sprite's own unturned orientation).
struct CornerCase {
  const char* what;
  float x, y, z;  // sprite position
  // The handle is subtracted in quad units, then scale, roll and position apply in that order. For
  // roll 90, scale (2, 1) and handle (1, 0), corner 0 goes from (-1, -1) to (-2, -1), then (-4,
  // -1), then (1, -4).
  float angle, scale_x, scale_y, handle_x, handle_y;
  float corner[4][2];  // x, y of corners 0-3; z is the sprite's
};

// The last row repeats the first, to show that no roll, scale or handle of an earlier sprite
// carries over to a new one.
const CornerCase kCorners[] = {
    {"plain quad", 0, 0, 0, 0, 1, 1, 0, 0, {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}}},
    {"placed", 5, 6, 7, 0, 1, 1, 0, 0, {{4, 5}, {4, 7}, {6, 7}, {6, 5}}},
    {"rolled 90", 0, 0, 0, 90, 1, 1, 0, 0, {{1, -1}, {-1, -1}, {-1, 1}, {1, 1}}},
    {"handle at the top right", 0, 0, 0, 0, 1, 1, 1, 1, {{-2, -2}, {-2, 0}, {0, 0}, {0, -2}}},
    {"handle after the scale", 0, 0, 0, 0, 2, 1, 1, 0, {{-4, -1}, {-4, 1}, {0, 1}, {0, -1}}},
    {"scaled and placed", 5, 6, 7, 0, 2, 3, 0, 0, {{3, 3}, {3, 9}, {7, 9}, {7, 3}}},
    {"rolled, scaled, handled", 0, 0, 0, 90, 2, 1, 1, 0, {{1, -4}, {-1, -4}, {-1, 0}, {1, 0}}},
    {"back to the plain quad", 0, 0, 0, 0, 1, 1, 0, 0, {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}}},
};

TEST(SpriteBatchTest, RollScaleAndHandleMoveTheBatchCorners) {
  for (const CornerCase& c : kCorners) {
    SCOPED_TRACE(c.what);
    Sprite* sprite = Sprite::CreateSprite(nullptr);
    sprite->PositionEntity(c.x, c.y, c.z);
    sprite->SpriteViewMode(2);
    sprite->RotateSprite(c.angle);
    sprite->ScaleSprite(c.scale_x, c.scale_y);
    sprite->HandleSprite(c.handle_x, c.handle_y);
    UpdateFree(sprite);

    Surface out;
    AddQuad(sprite, &out);
    // Stops the test here on a wrong count, before the loop reads vertices that do not exist.
    ASSERT_EQ(out.CountVertices(), 4);
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(out.VertexX(k), c.corner[k][0], kTol) << "corner " << k;
      EXPECT_NEAR(out.VertexY(k), c.corner[k][1], kTol) << "corner " << k;
      EXPECT_NEAR(out.VertexZ(k), c.z, kTol) << "corner " << k;
    }
    ASSERT_EQ(out.CountTriangles(), 2);
    // Both triangles start at corner 0 and share the diagonal to corner 2, which gives them the
    // same winding.
    const int tris[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (int t = 0; t < 2; ++t) {
      for (int v = 0; v < 3; ++v) EXPECT_EQ(out.TriangleVertex(t, v), tris[t][v]);
    }
    sprite->FreeEntity();
  }
}

TEST(SpriteBatchTest, AFacingSpriteIsSquareToTheCamera) {
  // A camera turned to look along world x sees a mode-1 sprite as a quad in
  // the y-z plane, twice as large when the camera is scaled by 2.
  Camera* cam = Camera::CreateCamera(nullptr);
  cam->RotateEntity(0, 90, 0);
  cam->ScaleEntity(2, 2, 2);
  Sprite* sprite = Sprite::CreateSprite(nullptr);
  sprite->PositionEntity(10, 0, 0);
  cam->UpdateSprite(sprite);

  Surface out;
  cam->AddTransformedSpriteToSurface(sprite, &out);
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(out.VertexX(k), 10.0f, kTol) << "corner " << k;
    // Each corner is 1 from the centre along both quad axes, doubled by the camera's scale. The
    // sign is dropped because only the size and the plane matter here.
    EXPECT_NEAR(std::abs(out.VertexY(k)), 2.0f, kTol) << "corner " << k;
    EXPECT_NEAR(std::abs(out.VertexZ(k)), 2.0f, kTol) << "corner " << k;
  }
  cam->FreeEntity();
  sprite->FreeEntity();
}

TEST(SpriteBatchTest, BatchCornersTakeTheQuadsTextureCoordinates) {
  Sprite* sprite = Sprite::CreateSprite(nullptr);
  sprite->SpriteTexCoords(32, 0, 32, 32, 128, 64, 0);
  UpdateFree(sprite);
  Surface out;
  AddQuad(sprite, &out);
  // A 32 by 32 cell at (32, 0) of a 128 by 64 texture: u runs from 32/128 = 0.25 to 64/128 = 0.5,
  // v from 0 to 32/64 = 0.5. Corners 0 and 3 are the lower ones and take the larger v.
  const float uv[4][2] = {{0.25f, 0.5f}, {0.25f, 0}, {0.5f, 0}, {0.5f, 0.5f}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(out.VertexU(k), uv[k][0]) << "corner " << k;
    EXPECT_FLOAT_EQ(out.VertexV(k), uv[k][1]) << "corner " << k;
  }
  sprite->FreeEntity();
}

TEST(SpriteBatchTest, BatchCornerColoursFollowTheBrushFx) {
  // Brush colour (1, 0.5, 0) with alpha 0.8; the quad's corners carry their
  // own colours and alphas.
  const float corner_rgb[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
  const float corner_alpha[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  struct Case {
    int fx;
    bool vertex_rgb;
    bool vertex_alpha;
  };
  // 34 is 2 + 32. Bit 2 takes the corners' colours, but their alphas count only when 2 and 32 are
  // both set: 32 alone leaves brush colour and brush alpha.
  const Case cases[] = {
      {0, false, false}, {1, false, false}, {2, true, false}, {34, true, true}, {32, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fx);
    Sprite* sprite = Sprite::CreateSprite(nullptr);
    // The half in 127.5 must come through: rounding to whole steps of 255 would miss it by 0.5,
    // far more than the tolerance below.
    sprite->EntityColor(255, 127.5f, 0);
    sprite->EntityAlpha(0.8f);
    sprite->EntityFX(c.fx);
    Surface* quad = sprite->surf_list.front();
    for (int k = 0; k < 4; ++k) {
      quad->VertexColor(k, corner_rgb[k][0], corner_rgb[k][1], corner_rgb[k][2], corner_alpha[k]);
    }
    UpdateFree(sprite);

    Surface out;
    AddQuad(sprite, &out);
    for (int k = 0; k < 4; ++k) {
      SCOPED_TRACE(k);
      const float r = c.vertex_rgb ? corner_rgb[k][0] : 255.0f;
      const float g = c.vertex_rgb ? corner_rgb[k][1] : 127.5f;
      const float b = c.vertex_rgb ? corner_rgb[k][2] : 0.0f;
      EXPECT_NEAR(out.VertexRed(k), r, 1e-3f);
      EXPECT_NEAR(out.VertexGreen(k), g, 1e-3f);
      EXPECT_NEAR(out.VertexBlue(k), b, 1e-3f);
      EXPECT_NEAR(out.VertexAlpha(k), c.vertex_alpha ? corner_alpha[k] : 0.8f, 1e-6f);
    }
    sprite->FreeEntity();
  }
}

// Each test leaves the batches as a finished pass would.
class SpriteBatchListTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT has left the test early, so the global list never carries batches
  // into the next test.
  void TearDown() override { SpriteBatch::ClearSpriteBatches(); }

  // The key goes straight into the brush and the order field, and tex may be null. The quad is
  // updated at the origin, so a caller that moves the sprite must call UpdateFree again. The
  // caller frees the sprite.
  Sprite* MakeSprite(Texture* tex, int blend, int order) {
    Sprite* sprite = Sprite::CreateSprite(nullptr);
    sprite->brush.tex[0] = tex;
    sprite->brush.blend = blend;
    sprite->order = order;
    sprite->SpriteViewMode(2);
    UpdateFree(sprite);
    return sprite;
  }
};

TEST_F(SpriteBatchListTest, SpritesShareABatchOnlyWhenTheirKeysMatch) {
  Texture a;
  Texture b;
  struct Key {
    Texture* tex;
    int blend;
    int order;
  };
  struct Case {
    const char* what;
    Key first, second;
    size_t batches;
  };
  const Case cases[] = {
      {"same key", {&a, 3, 0}, {&a, 3, 0}, 1},
      {"other order", {&a, 3, 0}, {&a, 3, 1}, 2},
      {"other blend", {&a, 3, 0}, {&a, 1, 0}, 2},
      {"other texture", {&a, 3, 0}, {&b, 3, 0}, 2},
      {"both untextured", {nullptr, 0, 0}, {nullptr, 0, 0}, 1},
      {"one untextured", {nullptr, 0, 0}, {&a, 0, 0}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sprite* s1 = MakeSprite(c.first.tex, c.first.blend, c.first.order);
    Sprite* s2 = MakeSprite(c.second.tex, c.second.blend, c.second.order);
    s2->PositionEntity(10, 0, 0);
    // Moving the sprite does not count as an update of its quad; this one places it around x = 10
    // before it is added.
    UpdateFree(s2);

    SpriteBatch* b1 = SpriteBatch::AddSprite(s1);
    SpriteBatch* b2 = SpriteBatch::AddSprite(s2);
    ASSERT_EQ(sprite_batch_list.size(), c.batches);
    // The first batch stays at the front when a second key adds another behind it.
    EXPECT_EQ(sprite_batch_list.front(), b1);
    EXPECT_EQ(b1->texture, c.first.tex);
    EXPECT_EQ(b1->blend, c.first.blend);
    EXPECT_EQ(b1->order, c.first.order);
    // Adding sprites only gathers quads; the mesh is made later, by CreateBatchMesh.
    EXPECT_EQ(b1->mesh, nullptr);
    EXPECT_EQ(b1->surface->vbo_enabled, 0);
    if (c.batches == 1) {
      EXPECT_EQ(b1, b2);
      ASSERT_EQ(b1->surface->CountVertices(), 8);
      ASSERT_EQ(b1->surface->CountTriangles(), 4);
      // The second quad's triangles point at its own four vertices.
      EXPECT_EQ(b1->surface->TriangleVertex(2, 0), 4);
      // Triangle 3 is the second quad's (0, 2, 3) shifted by the four vertices before it, (4, 6,
      // 7).
      EXPECT_EQ(b1->surface->TriangleVertex(3, 2), 7);
      EXPECT_NEAR(b1->surface->VertexX(4), 9.0f, kTol);
    } else {
      EXPECT_NE(b1, b2);
      EXPECT_EQ(b1->surface->CountVertices(), 4);
      EXPECT_EQ(b2->surface->CountVertices(), 4);
    }
    // The next case uses the key (a, 3, 0) again and expects 4 vertices in its batch, so the 8
    // gathered under it here must be gone.
    SpriteBatch::ClearSpriteBatches();
    EXPECT_TRUE(sprite_batch_list.empty());
    s1->FreeEntity();
    s2->FreeEntity();
  }
}

TEST_F(SpriteBatchListTest, TheBatchMeshDrawsTheQuadsBlendedWithTheKeysTexture) {
  Texture tex;
  // This number must come back as the mesh's cache_frame[0]. The test itself draws nothing.
  tex.texture = 17;
  struct Case {
    Texture* key;
    int cache_frame;
  };
  // An untextured batch draws with GL name 0 rather than reading through a
  // null texture.
  const Case cases[] = {{&tex, 17}, {nullptr, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cache_frame);
    Sprite* sprite = MakeSprite(c.key, 2, -1);
    SpriteBatch* batch = SpriteBatch::AddSprite(sprite);
    // Counted after the sprite exists and before the mesh does, so any difference below comes from
    // CreateBatchMesh.
    const size_t entities = Entity::entity_list.size();
    const size_t roots = root_ent->child_list.size();

    Mesh* mesh = batch->CreateBatchMesh();
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(batch->mesh, mesh);
    EXPECT_EQ(mesh->CountSurfaces(), 1);
    // The mesh shares the batch's surface rather than holding a copy.
    EXPECT_EQ(mesh->surf_list.front(), batch->surface);
    EXPECT_EQ(mesh->brush.no_texs, 1);
    EXPECT_EQ(mesh->brush.tex[0], c.key);
    EXPECT_EQ(mesh->brush.cache_frame[0], c.cache_frame);
    // 35 is 1 + 2 + 32: full-bright, with the corners' colours and alphas in use. Each sprite's
    // own colour and alpha were written into its corners, which is how sprites that differ in them
    // can share one mesh.
    EXPECT_EQ(mesh->brush.fx, 35);
    EXPECT_EQ(mesh->brush.blend, 2);
    EXPECT_EQ(mesh->order, -1);
    EXPECT_EQ(mesh->reset_bounds, 1);
    EXPECT_EQ(mesh->parent, nullptr);
    // The corners are already in world coordinates, so a parent or a matrix other than identity
    // would move them a second time.
    ExpectRowsNear(mesh->mat, Matrix(), 4);
    EXPECT_EQ(mesh->Alpha(), 1);
    // A pass's own mesh: in no registry and in nobody's child list.
    EXPECT_EQ(Entity::entity_list.size(), entities);
    EXPECT_EQ(root_ent->child_list.size(), roots);
    EXPECT_FALSE(Listed(Entity::entity_list, mesh));

    SpriteBatch::ClearSpriteBatches();
    EXPECT_TRUE(sprite_batch_list.empty());
    sprite->FreeEntity();
  }
}

TEST_F(SpriteBatchListTest, EveryPassStartsFromEmptyBatches) {
  Sprite* sprite = MakeSprite(nullptr, 0, 0);
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    // Asked for before any sprite is added, so the batch is created empty. AddSprite must then
    // find it by the same key, as the count of 4 below shows.
    SpriteBatch* batch = SpriteBatch::GetSpriteBatch(nullptr, 0, 0);
    EXPECT_EQ(batch->surface->CountVertices(), 0);
    EXPECT_EQ(batch->surface->CountTriangles(), 0);
    EXPECT_EQ(batch->mesh, nullptr);
    SpriteBatch::AddSprite(sprite);
    // A different key this pass only.
    if (pass == 1) SpriteBatch::GetSpriteBatch(nullptr, 3, 0);
    // The extra key makes two batches in pass 1, and pass 2 must be back to one: a key used in a
    // single pass does not linger.
    ASSERT_EQ(sprite_batch_list.size(), pass == 1 ? 2u : 1u);
    EXPECT_EQ(batch->surface->CountVertices(), 4);
    Mesh* mesh = batch->CreateBatchMesh();
    mesh->brush.alpha = 0.5f;  // as if the renderer had touched it
    // Clearing must empty the surface but leave the mesh and its surface list readable, since the
    // pointer is used again after it.
    SpriteBatch::ClearSpriteBatches();
    EXPECT_TRUE(sprite_batch_list.empty());
    // A mesh still named by the last pass's render list stays a mesh, empty.
    EXPECT_EQ(mesh->surf_list.front()->CountVertices(), 0);
  }
  sprite->FreeEntity();
}

}  // namespace
