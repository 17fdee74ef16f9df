// Mesh entities: creation, surfaces, bounds, transparency, whole-mesh
// appearance, flipping, merging, copying and freeing. CPU only: no GL context
// exists in this executable, so every mesh here must free without GL.

#include "engine/mesh/mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "engine/core/collision_tree.h"
#include "engine/core/entity.h"
#include "engine/core/pivot.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/texture.h"
#include "tests/support/entity_test_support.h"

namespace {

// Membership is by address, so two entities with equal contents still count as different; the
// registry tests need this to tell a copy from its source.
bool Contains(const std::list<Entity*>& list, const Entity* e) {
  return std::find(list.begin(), list.end(), e) != list.end();
}

// One triangle (0, 1, 2) over three vertices with distinct data in every
// attribute, so a merge or copy that drops one shows.
void AddTriangleFixture(Surface* s, float offset) {
  // Positions grow with the index and the offset, so each vertex can be recognised after a merge:
  // offset 100, index 1 gives (101, 111, 121).
  for (int i = 0; i < 3; ++i) {
    const float f = offset + static_cast<float>(i);
    const int v = s->AddVertex(f, f + 10, f + 20, 0, 0, 0);
    s->VertexNormal(v, 0, 0, 1);
    s->VertexColor(v, 255, 0, 51, 0.5f);
    // The last argument picks the coordinate set. Set 0 varies in u and set 1 in v, so swapped
    // sets or swapped axes give wrong values.
    s->VertexTexCoords(v, 0.25f * static_cast<float>(i), 0.5f, 0, 0);
    s->VertexTexCoords(v, 0.75f, 0.125f * static_cast<float>(i), 0, 1);
  }
  // The corners are absolute vertex indices, so the surface must be empty on entry for the
  // triangle to use the three vertices added above.
  s->AddTriangle(0, 1, 2);
}

// Every test leaves the shared scene empty, as it found it.
class MeshTest : public ::testing::Test {
 protected:
  // A fatal failure here makes the test framework skip the test body, so a test does not run on
  // entities left by an earlier one. TearDown uses a non-fatal check and reports the leftovers
  // under the test that made them.
  void SetUp() override { ASSERT_TRUE(SceneIsEmpty()); }
  void TearDown() override { EXPECT_TRUE(SceneIsEmpty()); }
  // The root's children, the entity list and the animation list are shared by the whole process
  // and are filled separately. An entity can drop out of one and linger in another, so all three
  // are checked.
  static bool SceneIsEmpty() {
    return root_ent->child_list.empty() && Entity::entity_list.empty() && Entity::animate_list.empty();
  }
};

TEST_F(MeshTest, NewMeshDefaults) {
  // A null parent stays null in the mesh, yet the mesh is still listed among the root's children.
  Mesh* mesh = Mesh::CreateMesh(nullptr);
  EXPECT_EQ(mesh->class_name, "Mesh");
  EXPECT_EQ(mesh->parent, nullptr);
  EXPECT_EQ(root_ent->child_list.back(), mesh);
  EXPECT_EQ(Entity::entity_list.back(), mesh);
  EXPECT_EQ(mesh->no_surfs, 0);
  EXPECT_EQ(mesh->reset_bounds, 1);
  EXPECT_EQ(mesh->reset_col_tree, 0);
  EXPECT_EQ(mesh->col_tree, nullptr);
  EXPECT_TRUE(mesh->surf_list.empty() && mesh->anim_surf_list.empty() && mesh->bones.empty());
  ExpectMatrixNear(mesh->mat_sp, Matrix(), "", 0.0f);
  // These raw fields must be read before any size getter runs, because the first getter recomputes
  // the box and overwrites the zeros.
  for (float b : {mesh->min_x, mesh->min_y, mesh->min_z, mesh->max_x, mesh->max_y, mesh->max_z}) EXPECT_EQ(b, 0.0f);

  // With no surfaces the box stays inside out and culling never drops it;
  // the mesh has no size.
  EXPECT_EQ(mesh->MeshWidth(), 0.0f);
  EXPECT_EQ(mesh->MeshHeight(), 0.0f);
  EXPECT_EQ(mesh->MeshDepth(), 0.0f);
  // The box starts at +1e9 for minimums and -1e9 for maximums, and no vertex pulls them in. Plain
  // subtraction would give a width of -2e9, so the getters have to report 0 for this case.
  EXPECT_EQ(mesh->min_x, 1e9f);
  EXPECT_EQ(mesh->max_x, -1e9f);
  EXPECT_EQ(mesh->reset_bounds, 0);
  // This is 1e9 times the square root of 3, the same rule that gives a cube with half-side 1 a
  // radius of 1.7320508.
  EXPECT_FLOAT_EQ(mesh->cull_radius, 1.7320508e9f);
  mesh->FreeEntity();
}

TEST_F(MeshTest, CreateWithParentTakesItsMatrix) {
  Pivot* holder = Pivot::CreatePivot(nullptr);
  holder->PositionEntity(1, 2, 3);
  holder->TurnEntity(0, 45, 0);
  Mesh* mesh = Mesh::CreateMesh(holder);
  EXPECT_EQ(mesh->parent, holder);
  EXPECT_EQ(holder->child_list.back(), mesh);
  // No update call comes between creation and this check, so creation itself must take over the
  // parent's world matrix, including the 45 degree turn.
  ExpectMatrixNear(mesh->mat, holder->mat);
  // Freeing the holder frees the mesh below it too; a separate free of the mesh would touch
  // released memory.
  holder->FreeEntity();
}

TEST_F(MeshTest, SurfacesAreNumberedFromOne) {
  Mesh* mesh = Mesh::CreateMesh(nullptr);
  Surface* first = mesh->CreateSurface(nullptr);
  Brush* red = Brush::CreateBrush(255, 0, 0);
  red->BrushBlend(3);
  // The flag is already 1 from creation, so it is cleared here to show that CreateSurface sets it
  // again.
  mesh->reset_bounds = 0;
  Surface* second = mesh->CreateSurface(red);
  EXPECT_EQ(mesh->CountSurfaces(), 2);
  EXPECT_EQ(mesh->reset_bounds, 1);
  EXPECT_EQ(mesh->reset_col_tree, 1);
  // Numbers outside 1 to the surface count, here 0 and 3, give null, so callers can probe without
  // a range check.
  EXPECT_EQ(mesh->GetSurface(0), nullptr);
  EXPECT_EQ(mesh->GetSurface(1), first);
  EXPECT_EQ(mesh->GetSurface(2), second);
  EXPECT_EQ(mesh->GetSurface(3), nullptr);
  // The surface draws with a copy of the brush, not the caller's brush.
  EXPECT_NE(second->brush, red);
  EXPECT_EQ(Brush::CompareBrushes(second->brush, red), 1);
  EXPECT_FLOAT_EQ(first->brush->red, 1.0f);
  EXPECT_FLOAT_EQ(first->brush->green, 1.0f);
  // The brush can go before the mesh because the second surface holds its own copy.
  red->FreeBrush();
  mesh->FreeEntity();
}

TEST_F(MeshTest, BoundsAndSize) {
  // The radius follows the largest side, not the box diagonal: half that side times the square
  // root of 3. The flat quad therefore has the cube's 1.7320508 and not 1.4142, and the stretched
  // cube, whose largest side is 6, gets 3 x 1.7320508 = 5.1961524.
  const struct {
    const char* name;
    std::function<Mesh*()> make;
    float width, height, depth, cull_radius;
  } cases[] = {
      {"cube", [] { return Mesh::CreateCube(nullptr); }, 2, 2, 2, 1.7320508f},
      {"stretched cube",
       [] {
         Mesh* m = Mesh::CreateCube(nullptr);
         m->ScaleMesh(1, 2, 3);
         return m;
       },
       2, 4, 6, 5.1961524f},
      {"quad", [] { return Mesh::CreateQuad(nullptr); }, 2, 2, 0, 1.7320508f},
      {"cone", [] { return Mesh::CreateCone(4, 1, nullptr); }, 2, 2, 2, 1.7320508f},
      {"surface without vertices",
       [] {
         Mesh* m = Mesh::CreateMesh(nullptr);
         m->CreateSurface(nullptr);
         return m;
       },
       0, 0, 0, 1.7320508e9f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh* m = c.make();
    // The tolerance is relative to the expected size, so an expected 0, such as the quad's depth,
    // has to match exactly.
    EXPECT_NEAR(m->MeshWidth(), c.width, 1e-5f * std::fabs(c.width));
    EXPECT_NEAR(m->MeshHeight(), c.height, 1e-5f * std::fabs(c.height));
    EXPECT_NEAR(m->MeshDepth(), c.depth, 1e-5f * std::fabs(c.depth));
    // The radius is filled in by the same lazy pass as the box, so it has to be read after one of
    // the size getters.
    EXPECT_NEAR(m->cull_radius, c.cull_radius, 1e-5f * c.cull_radius);
    m->FreeEntity();
  }

  // The box is read lazily and a negative culling radius is the user's.
  Mesh* cube = Mesh::CreateCube(nullptr);
  // The negative value is set before the recalculation: RecalcBounds must still fill the box but
  // leave this radius as it is.
  cube->cull_radius = -1.0f;
  cube->RecalcBounds();
  EXPECT_FLOAT_EQ(cube->min_z, -1.0f);
  EXPECT_FLOAT_EQ(cube->max_z, 1.0f);
  EXPECT_FLOAT_EQ(cube->cull_radius, -1.0f);
  // Moving a vertex goes through the surface and does not mark the mesh's box as stale. The caller
  // has to set reset_bounds by hand; after that, x runs from -5 to 1 and the width becomes 6.
  cube->GetSurface(1)->VertexCoords(0, -5, -1, -1);
  EXPECT_FLOAT_EQ(cube->MeshWidth(), 2.0f);  // still the cached box
  cube->reset_bounds = 1;
  EXPECT_FLOAT_EQ(cube->MeshWidth(), 6.0f);
  cube->FreeEntity();
}

TEST_F(MeshTest, TransparencyRules) {
  // Both textures live until the end of the test while each mesh is freed inside its loop turn, so
  // the brushes do not outlast the textures they refer to. The setups also capture them by
  // reference.
  Texture alpha_tex;
  alpha_tex.flags = Texture::kFlagColour | Texture::kFlagAlpha;
  Texture plain_tex;
  plain_tex.flags = Texture::kFlagColour;

  using Setup = std::function<void(Mesh*)>;
  // Builds a setup step for surface n, counted from 1. The number and the function are captured by
  // value because the returned step runs later, after this call has ended.
  const auto surf = [](int n, std::function<void(Brush*)> set) {
    return [n, set](Mesh* m) { set(m->GetSurface(n)->brush); };
  };
  const struct {
    const char* name;
    Setup setup;
    // The flags for surfaces 1 to 3 in order. Once a surface is found transparent, the ones after
    // it are flagged too: a half transparent second surface gives {0, 1, 1}. Transparency set on
    // the entity flags all three.
    int expected[3];
    int result;
  } cases[] = {
      {"opaque", [](Mesh*) {}, {0, 0, 0}, 0},
      {"second surface half transparent", surf(2, [](Brush* b) { b->alpha = 0.5f; }), {0, 1, 1}, 1},
      {"first surface adds", surf(1, [](Brush* b) { b->blend = 3; }), {1, 1, 1}, 1},
      {"last surface multiplies", surf(3, [](Brush* b) { b->blend = 2; }), {0, 0, 1}, 1},
      {"surface alpha blend is not transparent", surf(2, [](Brush* b) { b->blend = 1; }), {0, 0, 0}, 0},
      {"surface forced transparent", surf(2, [](Brush* b) { b->fx = 32 | 1; }), {0, 1, 1}, 1},
      {"surface alpha texture in slot 0",
       surf(3, [&](Brush* b) { b->BrushTexture(&alpha_tex, 0, 0); }), {0, 0, 1}, 1},
      {"surface alpha texture in slot 1 only",
       surf(1, [&](Brush* b) { b->BrushTexture(&alpha_tex, 0, 1); }), {0, 0, 0}, 0},
      {"surface colour texture", surf(1, [&](Brush* b) { b->BrushTexture(&plain_tex, 0, 0); }), {0, 0, 0}, 0},
      {"entity alpha", [](Mesh* m) { m->EntityAlpha(0.99f); }, {1, 1, 1}, 1},
      {"entity fx 32", [](Mesh* m) { m->EntityFX(32); }, {1, 1, 1}, 1},
      {"entity fx without 32", [](Mesh* m) { m->EntityFX(1 | 2 | 16); }, {0, 0, 0}, 0},
      {"entity multiply", [](Mesh* m) { m->brush.blend = 2; }, {1, 1, 1}, 1},
      {"entity add", [](Mesh* m) { m->brush.blend = 3; }, {1, 1, 1}, 1},
      {"entity alpha texture", [&](Mesh* m) { m->EntityTexture(&alpha_tex, 0, 0); }, {1, 1, 1}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh* m = Mesh::CreateMesh(nullptr);
    for (int i = 0; i < 3; ++i) m->CreateSurface(nullptr)->alpha_enable = 1;  // stale values are reset
    c.setup(m);
    // Alpha both returns the overall answer and writes alpha_enable on the surfaces, so it has to
    // run before the flags are compared.
    EXPECT_EQ(m->Alpha(), c.result);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m->GetSurface(i + 1)->alpha_enable, c.expected[i]) << "surface " << i + 1;
    m->FreeEntity();
  }
}

TEST_F(MeshTest, WholeMeshVertexColours) {
  const struct {
    const char* name;
    std::function<void(Mesh*)> apply;
    // A setter for one channel must leave the others at their starting white and opaque:
    // MeshRed(51) is expected to give 51, 255, 255 and alpha 1.
    float r, g, b, a;  // expected vertex colour, 0-255 and 0-1
  } cases[] = {
      {"MeshColor", [](Mesh* m) { m->MeshColor(255, 0, 51, 0.25f); }, 255, 0, 51, 0.25f},
      {"MeshColorRGB", [](Mesh* m) { m->MeshColorRGB(0, 102, 255); }, 0, 102, 255, 1},
      {"MeshRed", [](Mesh* m) { m->MeshRed(51); }, 51, 255, 255, 1},
      {"MeshGreen", [](Mesh* m) { m->MeshGreen(51); }, 255, 51, 255, 1},
      {"MeshBlue", [](Mesh* m) { m->MeshBlue(51); }, 255, 255, 51, 1},
      {"MeshAlpha", [](Mesh* m) { m->MeshAlpha(0.5f); }, 255, 255, 255, 0.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh* m = Mesh::CreateCylinder(4, 1, nullptr);  // two surfaces
    c.apply(m);
    // Both surfaces are walked so that a setter which stops after the first one fails.
    for (int n = 1; n <= 2; ++n) {
      const Surface* s = m->GetSurface(n);
      for (int v = 0; v < s->CountVertices(); ++v) {
        EXPECT_NEAR(s->VertexRed(v), c.r, 1e-3f);
        EXPECT_NEAR(s->VertexGreen(v), c.g, 1e-3f);
        EXPECT_NEAR(s->VertexBlue(v), c.b, 1e-3f);
        EXPECT_FLOAT_EQ(s->VertexAlpha(v), c.a);
      }
      EXPECT_FLOAT_EQ(s->brush->red, 1.0f);  // brushes are left alone
    }
    m->FreeEntity();
  }
}

TEST_F(MeshTest, PaintMeshOverwritesEverySurfaceBrush) {
  Mesh* m = Mesh::CreateCylinder(4, 1, nullptr);
  // Kept to show that painting writes into the brush object a surface already has. Replacing that
  // object would leave this pointer stale.
  Brush* const kept = m->GetSurface(2)->brush;
  Texture tex;
  tex.texture = 7;
  Brush* paint = Brush::CreateBrush(0, 255, 0);
  paint->name = "paint";
  paint->BrushShininess(0.5f);
  // Using slot 7 raises the texture count to 8, the highest used slot plus one, even though slots
  // 0 to 6 are empty. The texture's id, also 7, then shows up in cache_frame[7].
  paint->BrushTexture(&tex, 0, 7);
  paint->blend_src = 0x0302;
  paint->blend_dst = 0x0303;
  paint->BrushBlend(6);
  m->PaintMesh(paint);
  m->PaintMesh(nullptr);  // ignored
  EXPECT_EQ(m->GetSurface(2)->brush, kept);
  for (int n = 1; n <= 2; ++n) {
    const Brush* b = m->GetSurface(n)->brush;
    // The comparison reads the paint brush, so that brush is freed only after the loop. Name,
    // texture slot and blend factors are also checked one by one, which keeps the test independent
    // of what CompareBrushes covers.
    EXPECT_EQ(Brush::CompareBrushes(b, paint), 1);
    EXPECT_EQ(b->name, "paint");
    EXPECT_EQ(b->no_texs, 8);
    EXPECT_EQ(b->cache_frame[7], 7);
    EXPECT_EQ(b->blend_src, 0x0302);
    EXPECT_EQ(b->blend_dst, 0x0303);
  }
  EXPECT_FLOAT_EQ(m->brush.green, 1.0f);  // the entity's brush is not painted
  paint->FreeBrush();
  m->FreeEntity();
}

TEST_F(MeshTest, FlipMeshReversesWindingAndNormals) {
  Mesh* m = Mesh::CreateCube(nullptr);
  const Surface* s = m->GetSurface(1);
  // These are copies by value, since FlipMesh edits the surface's arrays in place and the
  // originals are needed for the round trip below.
  const std::vector<uint16_t> tris = s->tris;
  const std::vector<float> norms = s->vert_norm;
  // The upload flags and the tree flag are cleared first, so whatever is set afterwards comes from
  // FlipMesh alone.
  m->GetSurface(1)->reset_vbo = 0;
  m->reset_col_tree = 0;
  m->FlipMesh();
  // Exactly these two bits: positions, colours and texture coordinates do not change in a flip, so
  // they need no new upload.
  EXPECT_EQ(s->reset_vbo, Surface::kVboNormals | Surface::kVboTris);
  EXPECT_EQ(m->reset_col_tree, 1);
  // The first and last corners trade places and the middle one stays, which is enough to reverse
  // the winding.
  EXPECT_EQ(s->TriangleVertex(0, 0), 2);  // was (0, 1, 2)
  EXPECT_EQ(s->TriangleVertex(0, 1), 1);
  EXPECT_EQ(s->TriangleVertex(0, 2), 0);
  EXPECT_FLOAT_EQ(s->VertexNZ(0), 1.0f);  // was -1
  EXPECT_GT(s->TriangleNZ(0), 0.0f);      // the face now looks toward +z
  EXPECT_FLOAT_EQ(m->MeshWidth(), 2.0f);
  // Swapping corners and negating floats are both exact, so a second flip restores the arrays
  // without a tolerance. A zero component may come back as -0, which compares equal to 0.
  m->FlipMesh();
  EXPECT_EQ(s->tris, tris);
  EXPECT_EQ(s->vert_norm, norms);
  m->FreeEntity();
}

TEST_F(MeshTest, AddMeshMergesSurfacesThatDrawTheSame) {
  Mesh* src = Mesh::CreateMesh(nullptr);
  // The source has four surfaces: white, empty, white, blue. With the empty one skipped and the
  // two whites merged, the destination should end up with two.
  AddTriangleFixture(src->CreateSurface(nullptr), 0);
  src->CreateSurface(nullptr);  // empty: skipped
  AddTriangleFixture(src->CreateSurface(nullptr), 100);
  Brush* blue = Brush::CreateBrush(0, 0, 255);
  AddTriangleFixture(src->CreateSurface(blue), 200);

  Mesh* dest = Mesh::CreateMesh(nullptr);
  // Cleared so that the 1 checked below has to come from the merge.
  dest->reset_bounds = 0;
  src->AddMesh(dest);
  src->AddMesh(nullptr);  // ignored
  EXPECT_EQ(dest->reset_bounds, 1);
  EXPECT_EQ(dest->reset_col_tree, 1);
  ASSERT_EQ(dest->CountSurfaces(), 2);

  const Surface* white = dest->GetSurface(1);
  ASSERT_EQ(white->CountVertices(), 6);
  ASSERT_EQ(white->CountTriangles(), 2);
  // With every bit set, all the surface's arrays are due for upload.
  EXPECT_EQ(white->reset_vbo, -1);
  // The first white surface fills vertices 0 to 2, so the second one's corners (0, 1, 2) become
  // (3, 4, 5).
  EXPECT_EQ(white->TriangleVertex(1, 0), 3);  // offset by the first surface's vertices
  EXPECT_EQ(white->TriangleVertex(1, 2), 5);
  // Vertex 4 is index 1 of the fixture with offset 100: x is 101, z is 101 + 20 = 121, u in set 0
  // is 0.25 x 1 and v in set 1 is 0.125 x 1.
  EXPECT_FLOAT_EQ(white->VertexX(4), 101.0f);
  EXPECT_FLOAT_EQ(white->VertexZ(4), 121.0f);
  EXPECT_FLOAT_EQ(white->VertexNZ(4), 1.0f);
  EXPECT_NEAR(white->VertexRed(4), 255.0f, 1e-3f);
  EXPECT_NEAR(white->VertexBlue(4), 51.0f, 1e-3f);
  EXPECT_FLOAT_EQ(white->VertexAlpha(4), 0.5f);
  EXPECT_FLOAT_EQ(white->VertexU(4, 0), 0.25f);
  EXPECT_FLOAT_EQ(white->VertexV(4, 0), 0.5f);
  EXPECT_FLOAT_EQ(white->VertexU(4, 1), 0.75f);
  EXPECT_FLOAT_EQ(white->VertexV(4, 1), 0.125f);

  const Surface* blue_copy = dest->GetSurface(2);
  EXPECT_EQ(blue_copy->CountVertices(), 3);
  // Blue is number 4 in the source, because the empty surface still takes a number there, but
  // number 2 in the destination. The new surface gets its own brush, so either mesh can be freed
  // first.
  EXPECT_NE(blue_copy->brush, src->GetSurface(4)->brush);
  EXPECT_EQ(Brush::CompareBrushes(blue_copy->brush, blue), 1);

  // A second merge finds the surfaces made by the first.
  src->AddMesh(dest);
  // Matching is by how the brushes draw, so no surface is added: the white one grows from 6 to 12
  // vertices and the blue one from 1 to 2 triangles.
  EXPECT_EQ(dest->CountSurfaces(), 2);
  EXPECT_EQ(dest->GetSurface(1)->CountVertices(), 12);
  EXPECT_EQ(dest->GetSurface(2)->CountTriangles(), 2);
  EXPECT_EQ(src->GetSurface(1)->CountVertices(), 3);  // the source is unchanged

  blue->FreeBrush();
  src->FreeEntity();
  dest->FreeEntity();
}

// Corners are 16 bits: a merge that would push a surface past 65,536
// vertices starts a new surface instead of losing the triangles beyond.
TEST_F(MeshTest, AddMeshNeverOverfillsASurface) {
  // One copy fits in a surface, but two would need 80,000 vertices, past the 65,536 that a 16-bit
  // corner can address.
  constexpr int kVerts = 40000;
  Mesh* src = Mesh::CreateMesh(nullptr);
  Surface* s = src->CreateSurface(nullptr);
  for (int v = 0; v < kVerts; ++v) s->AddVertex(static_cast<float>(v), 0, 0, 0, 0, 0);
  // The triangle uses the last three vertices, where an overflow would show: shifted by 40,000,
  // the last corner would be 79,999, which wraps to 14,463 in 16 bits.
  s->AddTriangle(kVerts - 3, kVerts - 2, kVerts - 1);

  Mesh* dest = Mesh::CreateMesh(nullptr);
  src->AddMesh(dest);
  src->AddMesh(dest);
  ASSERT_EQ(dest->CountSurfaces(), 2);
  // Each copy starts its own surface, so the corners are not shifted and the last one stays 39,999
  // in both.
  for (int n = 1; n <= 2; ++n) {
    const Surface* d = dest->GetSurface(n);
    EXPECT_EQ(d->CountVertices(), kVerts);
    ASSERT_EQ(d->CountTriangles(), 1);
    EXPECT_EQ(d->TriangleVertex(0, 2), kVerts - 1);
  }
  src->FreeEntity();
  dest->FreeEntity();
}

// A source whose arrays fall short of its vertex count gives the missing
// entries as the accessors read them (0), whether the destination's arrays
// line up with its count or not.
TEST_F(MeshTest, AddMeshReadsMissingEntriesAsZero) {
  Mesh* src = Mesh::CreateMesh(nullptr);
  Surface* s = src->CreateSurface(nullptr);
  AddTriangleFixture(s, 0);
  // Normals take three floats per vertex and colours four, so these sizes leave data for vertex 0
  // only, while the vertex count stays 3.
  s->vert_norm.resize(3);  // only vertex 0 keeps its normal
  s->vert_col.resize(4);   // and its colour
  for (bool ragged : {false, true}) {
    Mesh* dest = Mesh::CreateMesh(nullptr);
    Surface* d = dest->CreateSurface(nullptr);
    // One vertex already in place shifts the source by one: source vertices 0 to 2 become 1 to 3.
    // The surface has the default brush, so the merge goes into it and not into a new one.
    d->AddVertex(7, 7, 7);
    // Now the destination has a vertex but no normal for it, so appending the source's normals
    // directly would attach them to the wrong vertices.
    if (ragged) d->vert_norm.clear();
    src->AddMesh(dest);
    ASSERT_EQ(d->CountVertices(), 4) << ragged;
    EXPECT_EQ(d->TriangleVertex(0, 2), 3) << ragged;
    // Vertex 3 is fixture vertex 2: x is 2, z is 22, u in set 0 is 0.25 x 2 and v in set 1 is
    // 0.125 x 2. Its colour was cut off above, so that reads as 0, while vertex 1 keeps the one
    // surviving colour.
    EXPECT_FLOAT_EQ(d->VertexX(3), 2.0f) << ragged;
    EXPECT_FLOAT_EQ(d->VertexZ(3), 22.0f) << ragged;
    EXPECT_FLOAT_EQ(d->VertexU(3, 0), 0.5f) << ragged;
    EXPECT_FLOAT_EQ(d->VertexV(3, 1), 0.25f) << ragged;
    EXPECT_FLOAT_EQ(d->VertexRed(3), 0.0f) << ragged;
    EXPECT_FLOAT_EQ(d->VertexAlpha(3), 0.0f) << ragged;
    EXPECT_NEAR(d->VertexRed(1), 255.0f, 1e-3f) << ragged;
    EXPECT_NEAR(d->VertexBlue(1), 51.0f, 1e-3f) << ragged;
    if (!ragged) {
      EXPECT_FLOAT_EQ(d->VertexNZ(1), 1.0f);
      EXPECT_FLOAT_EQ(d->VertexNZ(3), 0.0f);
    }
    dest->FreeEntity();
  }
  src->FreeEntity();
}

TEST_F(MeshTest, AddMeshIntoItselfDoublesOnce) {
  Mesh* m = Mesh::CreateCube(nullptr);
  // Source and destination are the same surface, which grows while it is being read. The merge has
  // to work from the counts at the start; following the growing count would keep appending.
  m->AddMesh(m);
  ASSERT_EQ(m->CountSurfaces(), 1);
  const Surface* s = m->GetSurface(1);
  EXPECT_EQ(s->CountVertices(), 48);
  EXPECT_EQ(s->CountTriangles(), 24);
  // The cube has 24 vertices and 12 triangles, so triangle 12 is the first appended one and its
  // corner 0 moves to 24.
  EXPECT_EQ(s->TriangleVertex(12, 0), 24);
  m->FreeEntity();
}

TEST_F(MeshTest, CopyMeshTakesGeometryNotPlacement) {
  Pivot* holder = Pivot::CreatePivot(nullptr);
  // The turn and uneven scale make any parent transform that leaks into the copied vertices show
  // up in the position checks below.
  holder->TurnEntity(30, 40, 50);
  holder->ScaleEntity(2, 3, 4);
  Mesh* src = Mesh::CreateCylinder(5, 1, holder);
  src->PositionEntity(1, 2, 3);
  src->EntityColor(255, 0, 0);
  Pivot* target = Pivot::CreatePivot(nullptr);
  target->PositionEntity(-4, 0, 0);

  Mesh* copy = src->CopyMesh(target);
  EXPECT_EQ(copy->parent, target);
  EXPECT_EQ(copy->class_name, "Mesh");
  EXPECT_FLOAT_EQ(copy->px, 0.0f);
  EXPECT_FLOAT_EQ(copy->brush.green, 1.0f);  // entity settings are not carried
  ExpectMatrixNear(copy->mat, target->mat);
  // Side and caps draw with equal brushes, so the copy holds them as one
  // surface: the side's vertices, then the caps'.
  ASSERT_EQ(copy->CountSurfaces(), 1);
  const Surface* merged = copy->GetSurface(1);
  // Five segments give the side 2 x (5 + 1) = 12 vertices and 10 triangles. The two caps have 5
  // vertices each and 5 - 2 = 3 triangles each.
  ASSERT_EQ(merged->CountVertices(), 12 + 10);
  ASSERT_EQ(merged->CountTriangles(), 10 + 6);
  // Runs on across both source surfaces without a reset, so the caps are compared with merged
  // vertices 12 to 21.
  int next = 0;
  for (int n = 1; n <= 2; ++n) {
    const Surface* a = src->GetSurface(n);
    for (int v = 0; v < a->CountVertices(); ++v, ++next) {
      EXPECT_FLOAT_EQ(a->VertexX(v), merged->VertexX(next));
      EXPECT_FLOAT_EQ(a->VertexZ(v), merged->VertexZ(next));
    }
  }
  holder->FreeEntity();
  target->FreeEntity();
}

TEST_F(MeshTest, CopyEntityIsDeepAndIndependent) {
  Pivot* holder = Pivot::CreatePivot(nullptr);
  holder->PositionEntity(10, 0, 0);
  Mesh* src = Mesh::CreateCone(6, 1, holder);
  src->PositionEntity(1, 2, 3);
  src->TurnEntity(0, 90, 0);
  src->NameEntity("cone");
  src->EntityColor(0, 255, 0);
  src->brush.blend_src = 0x0302;
  src->EntityOrder(4);
  // Hiding is the one setting here that must not carry over: the copy is expected to be visible.
  src->HideEntity();
  src->anim_seqs_first = {0, 5};
  src->anim_seqs_last = {0, 9};
  src->no_seqs = 1;
  Pivot* child = Pivot::CreatePivot(src);
  child->NameEntity("tip");
  // Brings the source's box up to date before copying. The copy then takes over a valid box with
  // reset_bounds at 0 and needs no pass of its own.
  src->GetBounds();

  Mesh* copy = src->CopyEntity(nullptr);
  EXPECT_EQ(copy->parent, nullptr);  // meshes keep a null parent
  EXPECT_EQ(root_ent->child_list.back(), copy);
  EXPECT_EQ(copy->hide, 0);
  EXPECT_EQ(copy->name, "cone");
  EXPECT_EQ(copy->class_name, "Mesh");
  EXPECT_EQ(copy->order, 4);
  EXPECT_FLOAT_EQ(copy->brush.red, 0.0f);
  EXPECT_EQ(copy->brush.blend_src, 0x0302);
  EXPECT_EQ(copy->anim_seqs_last, src->anim_seqs_last);
  EXPECT_EQ(copy->no_seqs, 1);
  EXPECT_EQ(copy->reset_bounds, 0);
  EXPECT_FLOAT_EQ(copy->max_y, 1.0f);
  // The collision tree is not shared, so freeing the source cannot leave the copy pointing at a
  // freed one.
  EXPECT_EQ(copy->col_tree, nullptr);
  EXPECT_EQ(copy->reset_col_tree, 0);
  ASSERT_EQ(copy->CountChildren(), 1);
  EXPECT_EQ(copy->GetChild(1)->name, "tip");
  EXPECT_NE(copy->GetChild(1), child);

  // The copy's world matrix comes from its own local values (it now hangs
  // under the root), not from the source's old parent.
  Matrix expected;
  copy->MQ_GetMatrix(expected);
  ExpectMatrixNear(copy->mat, expected);
  // The source stood at 10 + 1 = 11 in world x under its holder. The copy keeps the local 1 and
  // hangs under the root, so its world x is 1, and its child at local 0 follows it there.
  EXPECT_NEAR(copy->EntityX(1), 1.0f, 1e-5f);
  EXPECT_NEAR(copy->GetChild(1)->EntityX(1), 1.0f, 1e-5f);

  ASSERT_EQ(copy->CountSurfaces(), 2);
  for (int n = 1; n <= 2; ++n) {
    const Surface* a = src->GetSurface(n);
    const Surface* b = copy->GetSurface(n);
    // Different addresses with equal contents show a deep copy. The new surface has nothing
    // uploaded yet, so all its upload flags are set.
    EXPECT_NE(a, b);
    EXPECT_NE(a->brush, b->brush);
    EXPECT_EQ(a->vert_coords, b->vert_coords);
    EXPECT_EQ(a->tris, b->tris);
    EXPECT_EQ(b->reset_vbo, -1);
  }

  // Freeing the source leaves the copy whole (AddressSanitizer would report
  // any use of the source's memory).
  holder->FreeEntity();
  EXPECT_EQ(copy->GetSurface(1)->CountVertices(), 13);
  // The surface brush is still white although the entity is green: EntityColor changes the
  // entity's brush, not the surface brushes.
  EXPECT_FLOAT_EQ(copy->GetSurface(2)->brush->red, 1.0f);
  copy->FreeEntity();
}

TEST_F(MeshTest, CopyJoinsTheRegistriesOfItsSource) {
  Mesh* src = Mesh::CreateCube(nullptr);
  src->anim_update = 1;
  // The flag records that the mesh is in animate_list, so flag and list are changed together, here
  // and again when the source is taken off below.
  src->anim_list = 1;
  Entity::animate_list.push_back(src);
  Mesh* animated = src->CopyEntity(nullptr);
  EXPECT_TRUE(Contains(Entity::animate_list, animated));
  EXPECT_EQ(animated->anim_list, 1);

  // Listed but stopped: the copy is listed too, so starting it later works.
  src->anim_update = 0;
  Mesh* stopped = src->CopyEntity(nullptr);
  EXPECT_TRUE(Contains(Entity::animate_list, stopped));
  EXPECT_EQ(stopped->anim_list, 1);

  src->anim_list = 0;
  Entity::animate_list.remove(src);
  Mesh* plain = src->CopyEntity(nullptr);
  EXPECT_FALSE(Contains(Entity::animate_list, plain));
  EXPECT_EQ(plain->anim_list, 0);

  // Two of the copies are still in animate_list at this point. The check in TearDown then shows
  // that freeing a mesh also takes it off that list.
  for (Mesh* m : {src, animated, stopped, plain}) m->FreeEntity();
}

// A mesh that shares its surfaces owns none of them; a copy of it owns the
// surfaces it was given and says so, so each surface is freed exactly once
// (AddressSanitizer reports a leak or a double free otherwise).
TEST_F(MeshTest, CopyOfASharingMeshOwnsItsSurfaces) {
  Mesh* owner = Mesh::CreateCylinder(6, 1, nullptr);
  Mesh* sharer = Mesh::CreateMesh(nullptr);
  // Copies the list of pointers, not the surfaces, so both meshes now refer to the same objects.
  // The -1 count marks the sharing mesh as a non-owner, and without it both would free them.
  sharer->surf_list = owner->surf_list;
  sharer->no_surfs = -1;
  EXPECT_EQ(sharer->CreateSurface(nullptr), nullptr);  // cannot own a surface
  EXPECT_EQ(sharer->surf_list.size(), 2u);

  Mesh* copy = sharer->CopyEntity(nullptr);
  // The copy has to replace the -1 with a real count, because it now owns two new surfaces and
  // must free them.
  EXPECT_EQ(copy->no_surfs, 2);
  EXPECT_NE(copy->GetSurface(1), owner->GetSurface(1));
  EXPECT_EQ(copy->GetSurface(1)->vert_coords, owner->GetSurface(1)->vert_coords);

  // Numbered walks see nothing on the sharing mesh.
  sharer->MeshAlpha(0.5f);
  // MeshAlpha goes by the surface count, which is -1 on the sharer, so the owner's vertices keep
  // their alpha of 1.
  EXPECT_FLOAT_EQ(owner->GetSurface(1)->VertexAlpha(0), 1.0f);

  sharer->FreeEntity();
  // Reading the owner after the sharer is gone shows that its surfaces survived. The caps of a
  // six-sided cylinder have 2 x (6 - 2) = 8 triangles.
  EXPECT_EQ(owner->GetSurface(2)->CountTriangles(), 8);
  copy->FreeEntity();
  owner->FreeEntity();
}

TEST_F(MeshTest, CopyCarriesAnimSurfaces) {
  Mesh* src = Mesh::CreateQuad(nullptr);
  Surface* anim = new Surface();
  anim->no_verts = 4;
  anim->vert_coords = src->GetSurface(1)->vert_coords;
  // Five entries for four vertices: the copy is expected to take the arrays whole, not trimmed to
  // no_verts.
  anim->vert_bone1_no = {1, 1, 0, 0, 0};
  anim->vert_weight1 = {1, 0.5f, 0, 0, 0};
  anim->vmin = 3;
  // From here the mesh owns the surface and frees it along with itself, so the test does not
  // delete it.
  src->anim_surf_list.push_back(anim);

  Mesh* copy = src->CopyEntity(nullptr);
  ASSERT_EQ(copy->anim_surf_list.size(), 1u);
  const Surface* c = copy->anim_surf_list.front();
  EXPECT_NE(c, anim);
  EXPECT_EQ(c->no_verts, 4);
  EXPECT_EQ(c->vert_coords, anim->vert_coords);
  EXPECT_EQ(c->vert_bone1_no, anim->vert_bone1_no);
  EXPECT_EQ(c->vert_weight1, anim->vert_weight1);
  EXPECT_EQ(c->vmin, 3);
  // Arrays the source surface left empty stay empty in the copy and are not filled with defaults.
  EXPECT_EQ(c->no_tris, 0);
  EXPECT_TRUE(c->vert_norm.empty());
  // Base surfaces are copied without bone data.
  src->GetSurface(1)->vert_bone1_no = {1, 1, 1, 1};
  Mesh* second = src->CopyEntity(nullptr);
  EXPECT_TRUE(second->GetSurface(1)->vert_bone1_no.empty());

  for (Mesh* m : {src, copy, second}) m->FreeEntity();
}

TEST_F(MeshTest, FreeingAMeshFreesItsSubtree) {
  Mesh* m = Mesh::CreateCube(nullptr);
  Mesh* inner = Mesh::CreateSphere(4, m);
  Pivot::CreatePivot(inner);
  // Cube, sphere and pivot. The pivot's pointer is not kept because its parent frees it.
  EXPECT_EQ(Entity::entity_list.size(), 3u);
  m->FreeEntity();
  EXPECT_TRUE(Entity::entity_list.empty());
}

TEST_F(MeshTest, CollapseChildrenGathersTheSubtreeInWorldSpace) {
  Pivot* top = Pivot::CreatePivot(nullptr);
  top->PositionEntity(100, 0, 0);  // top itself takes no part
  Mesh* a = Mesh::CreateCube(top);
  a->PositionEntity(5, 0, 0);
  Pivot* group = Pivot::CreatePivot(top);
  group->PositionEntity(0, 0, 10);
  Mesh* b = Mesh::CreateCube(group);
  b->ScaleEntity(2, 2, 2);

  Mesh* into = Mesh::CreateMesh(nullptr);
  EXPECT_EQ(Mesh::CollapseChildren(top, into), into);
  ASSERT_EQ(into->CountSurfaces(), 1);  // both cubes share the default brush
  EXPECT_EQ(into->GetSurface(1)->CountVertices(), 48);
  into->GetBounds();
  // The first cube spans x 104 to 106 and z -1 to 1. The second, doubled in size at x 100 and z
  // 10, spans x 98 to 102 and z 8 to 12. The gathered box is the union of the two.
  EXPECT_NEAR(into->min_x, 98.0f, 1e-4f);
  EXPECT_NEAR(into->max_x, 106.0f, 1e-4f);
  EXPECT_NEAR(into->min_z, -1.0f, 1e-4f);
  EXPECT_NEAR(into->max_z, 12.0f, 1e-4f);
  // The children were changed in place.
  EXPECT_NEAR(a->MeshWidth(), 2.0f, 1e-4f);
  a->GetBounds();
  // The cube keeps its width of 2, but its vertices now hold world positions, so its own box
  // starts at 105 - 1 = 104.
  EXPECT_NEAR(a->min_x, 104.0f, 1e-4f);
  top->FreeEntity();
  into->FreeEntity();
}

}  // namespace

TEST_F(MeshTest, TreeCheckBuildsOnceAndRebuildsAfterAChange) {
  Mesh* cube = Mesh::CreateCube();
  ASSERT_EQ(cube->col_tree, nullptr);
  cube->TreeCheck();
  ASSERT_NE(cube->col_tree, nullptr);
  EXPECT_EQ(cube->col_tree->triangles.size(), 12u);
  // A rebuild could land at the same address, so the kept tree is told by a
  // mark only the tree already built carries: one extra triangle entry.
  cube->col_tree->triangles.push_back(cube->col_tree->triangles.front());
  cube->TreeCheck();
  EXPECT_EQ(cube->col_tree->triangles.size(), 13u) << "an up-to-date tree is kept, not built again";
  // The mark is removed again so that the count after the rebuild reflects real geometry only.
  cube->col_tree->triangles.pop_back();

  Mesh* other = Mesh::CreateCube();
  other->AddMesh(cube);  // other's triangles go into cube
  // Freed before the rebuild, so the new tree has to come from geometry that the merge copied into
  // the cube.
  other->FreeEntity();
  EXPECT_EQ(cube->reset_col_tree, 1);
  // The merge only marks the tree as stale; this call does the rebuild and clears the flag. The
  // cube's 12 triangles plus the 12 merged ones make 24.
  cube->TreeCheck();
  EXPECT_EQ(cube->reset_col_tree, 0);
  EXPECT_EQ(cube->col_tree->triangles.size(), 24u);
  cube->FreeEntity();  // the tree goes with the mesh (AddressSanitizer checks)
}
