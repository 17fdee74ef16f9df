// CPU-side behaviour of Surface. No GL context exists in this executable, so
// every surface here must also free without touching GL.

#include "engine/mesh/surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/global.h"
#include "engine/mesh/brush.h"

namespace {

using SurfacePtr = std::unique_ptr<Surface>;

// The unique_ptr owns the surface, so a failed ASSERT, which returns from the test at once, still
// destroys it.
SurfacePtr NewSurface() { return SurfacePtr(new Surface()); }

// Holds coordinates as a caller of Surface gives and reads them, not in the stored form with z
// negated.
struct Vec3 {
  float x, y, z;
};

// Position and Normal go through the accessors, which undo the stored z sign, so their results
// compare directly with the values passed in. Tests of the storage itself index vert_coords and
// vert_norm instead.
Vec3 Position(const Surface& s, int v) { return {s.VertexX(v), s.VertexY(v), s.VertexZ(v)}; }
Vec3 Normal(const Surface& s, int v) { return {s.VertexNX(v), s.VertexNY(v), s.VertexNZ(v)}; }

// A tol of 0 demands equal values, though -0 and 0 still match. A NaN fails at every tolerance,
// because no comparison with it holds.
void ExpectNear(const Vec3& got, const Vec3& want, float tol, const char* what) {
  EXPECT_NEAR(got.x, want.x, tol) << what;
  EXPECT_NEAR(got.y, want.y, tol) << what;
  EXPECT_NEAR(got.z, want.z, tol) << what;
}

bool Finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A surface holding the given corner positions, one vertex each, and the
// triangles (in AddTriangle order) over them.
SurfacePtr Build(const std::vector<Vec3>& points, const std::vector<std::array<int, 3>>& faces) {
  SurfacePtr s = NewSurface();
  // Vertices go in before triangles because AddTriangle refuses corners that do not exist yet. The
  // number of a vertex is its index in points, which the expectations in the tests rely on.
  for (const Vec3& p : points) s->AddVertex(p.x, p.y, p.z, 0, 0, 0);
  // AddTriangle returns the new triangle count or -1, so anything above 0 means accepted. This has
  // to be EXPECT: ASSERT returns without a value and would not compile in a function that returns
  // one.
  for (const auto& f : faces) EXPECT_GT(s->AddTriangle(f[0], f[1], f[2]), 0);
  return s;
}

}  // namespace

TEST(Surface, ConstructionTakesEngineDefaults) {
  // No shader lies behind this address. It is there to be compared, so nothing run by this test
  // may dereference it.
  Shader* const fake_shader = reinterpret_cast<Shader*>(0x1000);
  // Both globals are shared by every test in the process. They are saved here and put back at the
  // end so that later tests construct surfaces with the usual defaults.
  const int saved_vbo = vbo_enabled;
  Shader* const saved_shader = ambient_shader;
  struct Case {
    int vbo;
    Shader* shader;
  } cases[] = {{1, nullptr}, {0, fake_shader}};
  for (const Case& c : cases) {
    vbo_enabled = c.vbo;
    ambient_shader = c.shader;
    // The surface has to be made after the globals are set, since it takes its own vbo_enabled and
    // ShaderMat from them at construction.
    SurfacePtr s = NewSurface();
    EXPECT_EQ(s->vbo_enabled, c.vbo);
    EXPECT_EQ(s->ShaderMat, c.shader);
    EXPECT_EQ(s->CountVertices(), 0);
    EXPECT_EQ(s->CountTriangles(), 0);
    // -1 has all bits set, so it marks every buffer as changed whatever the individual kVbo bits
    // are.
    EXPECT_EQ(s->reset_vbo, -1);
    EXPECT_EQ(s->alpha_enable, 0);
    EXPECT_EQ(s->vmin, 1000000);
    EXPECT_EQ(s->vmax, 0);
    EXPECT_EQ(s->vert_array_size, 1);
    EXPECT_EQ(s->tri_array_size, 1);
    // GL reserves buffer name 0 and does not hand it out, so 0 can mean that no buffer has been
    // generated.
    for (int32_t id : s->vbo_id) EXPECT_EQ(id, 0);
    ASSERT_NE(s->brush, nullptr);
    EXPECT_EQ(s->brush->no_texs, 0);
    EXPECT_EQ(s->brush->red, 1.0f);
    EXPECT_EQ(s->brush->alpha, 1.0f);
    EXPECT_EQ(s->brush->blend, 0);
    EXPECT_EQ(s->brush->fx, 0);
    // Without buffers everything counts as out of date.
    EXPECT_EQ(s->PendingVBO(), Surface::kVboAll);
  }
  vbo_enabled = saved_vbo;
  ambient_shader = saved_shader;
}

TEST(Surface, VerticesRoundTripThroughNegatedStorage) {
  struct Case {
    float x, y, z, u, v;
    float nx, ny, nz;
  } cases[] = {
      {1, 2, 3, 0.25f, 0.75f, 0, 0, 1},
      {-4.5f, 0, -7, 1, 0, 0, 1, 0},
      {0, -1e6f, 1e-6f, -2, 3, -0.6f, 0.8f, -0.0f},
  };
  SurfacePtr s = NewSurface();
  int expected = 0;
  for (const Case& c : cases) {
    // AddVertex returns the number of the new vertex, here 0, 1 and 2. The last argument, 9, is a
    // third texture coordinate that sets 0 and 1 do not keep: VertexW is expected to give 0 below.
    EXPECT_EQ(s->AddVertex(c.x, c.y, c.z, c.u, c.v, 9), expected++);
  }
  ASSERT_EQ(s->CountVertices(), 3);
  // The arrays grow together, with the documented defaults.
  EXPECT_EQ(s->vert_coords.size(), 9u);
  // Sizes for three vertices: 3 floats each for a normal, 2 in each texture set and 4 for a
  // colour. Bone arrays stay empty until someone fills them.
  EXPECT_EQ(s->vert_norm.size(), 9u);
  EXPECT_EQ(s->vert_tex_coords0.size(), 6u);
  EXPECT_EQ(s->vert_tex_coords1.size(), 6u);
  EXPECT_EQ(s->vert_col.size(), 12u);
  EXPECT_TRUE(s->vert_bone1_no.empty());

  for (int v = 0; v < 3; ++v) {
    const Case& c = cases[v];
    // Stored with z negated, read back as given.
    EXPECT_EQ(s->vert_coords[v * 3 + 2], -c.z);
    // Zero tolerance is fair here because negating a float is exact, so doing it twice gives back
    // the same value even for -1e6 and 1e-6.
    ExpectNear(Position(*s, v), {c.x, c.y, c.z}, 0, "position");
    ExpectNear(Normal(*s, v), {0, 0, 0}, 0, "default normal");
    EXPECT_EQ(s->VertexRed(v), 255.0f);
    EXPECT_EQ(s->VertexAlpha(v), 1.0f);
    EXPECT_EQ(s->VertexU(v, 0), c.u);
    EXPECT_EQ(s->VertexV(v, 0), c.v);
    // Set 1 starts at zero; the coordinates given to AddVertex go to set 0 alone.
    EXPECT_EQ(s->VertexU(v, 1), 0.0f);
    EXPECT_EQ(s->VertexW(v, 0), 0.0f);
    EXPECT_EQ(s->VertexW(v, 1), 0.0f);

    s->VertexNormal(v, c.nx, c.ny, c.nz);
    EXPECT_EQ(s->vert_norm[v * 3 + 2], -c.nz);
    ExpectNear(Normal(*s, v), {c.nx, c.ny, c.nz}, 0, "normal");

    // The coordinates are passed in rotated order so that a write which missed an axis would show:
    // the first case moves from (1, 2, 3) to (3, 1, 2).
    s->VertexCoords(v, c.z, c.x, c.y);
    ExpectNear(Position(*s, v), {c.z, c.x, c.y}, 0, "moved position");

    // Swapping u and v gives set 1 other values than set 0. In the first case set 1 gets (0.75,
    // 0.25) while set 0 keeps (0.25, 0.75).
    s->VertexTexCoords(v, c.v, c.u, 0, 1);
    EXPECT_EQ(s->VertexU(v, 1), c.v);
    EXPECT_EQ(s->VertexV(v, 1), c.u);
    EXPECT_EQ(s->VertexU(v, 0), c.u) << "set 0 untouched";
  }
}

// Negating z mirrors the mesh, which flips the winding of each triangle; storing the corners in
// reverse flips it back. TriangleVertex hides this, so callers see the order they gave.
TEST(Surface, TrianglesRoundTripThroughReversedStorage) {
  struct Case {
    int a, b, c;
  } cases[] = {{0, 1, 2}, {2, 3, 0}, {4, 4, 1}, {3, 0, 4}};
  SurfacePtr s = NewSurface();
  for (int i = 0; i < 5; ++i) s->AddVertex(i, 0, 0);
  int count = 0;
  for (const Case& c : cases) {
    // The result is the count after adding, not the index: the first triangle returns 1 and is
    // then read as triangle 0. A triangle that repeats a corner, such as (4, 4, 1), is accepted
    // too.
    EXPECT_EQ(s->AddTriangle(c.a, c.b, c.c), ++count);
  }
  ASSERT_EQ(s->CountTriangles(), 4);
  ASSERT_EQ(s->tris.size(), 12u);
  for (int t = 0; t < 4; ++t) {
    const Case& c = cases[t];
    // Triangle (2, 3, 0) is stored as 0, 3, 2: the last corner comes first and the middle one
    // keeps its place.
    EXPECT_EQ(s->tris[t * 3], c.c);
    EXPECT_EQ(s->tris[t * 3 + 1], c.b);
    EXPECT_EQ(s->tris[t * 3 + 2], c.a);
    EXPECT_EQ(s->TriangleVertex(t, 0), c.a);
    EXPECT_EQ(s->TriangleVertex(t, 1), c.b);
    EXPECT_EQ(s->TriangleVertex(t, 2), c.c);
  }
  // Triangles and corners that do not exist name no vertex.
  EXPECT_EQ(s->TriangleVertex(4, 0), -1);
  EXPECT_EQ(s->TriangleVertex(-1, 0), -1);
  EXPECT_EQ(s->TriangleVertex(0, 3), -1);
}

TEST(Surface, TrianglesThatDoNotFitAreRefused) {
  // 65537 vertices: numbers 0..65535 fit 16 bits, 65536 would wrap to 0.
  SurfacePtr big = NewSurface();
  // The bound is inclusive, so the loop runs for 0 to 65536 and vertex 65536 really exists. That
  // corner is therefore refused for its width in 16 bits and not for being past the vertex count.
  for (int i = 0; i <= Surface::kMaxCorner + 1; ++i) big->AddVertex(0, 0, 0);
  SurfacePtr small = NewSurface();
  for (int i = 0; i < 3; ++i) small->AddVertex(0, 0, 0);

  struct Case {
    Surface* s;
    int a, b, c;
    bool accepted;
  } cases[] = {
      {small.get(), 0, 1, 2, true},
      {small.get(), 0, 1, 3, false},   // past no_verts
      {small.get(), -1, 1, 2, false},  // negative
      {small.get(), 0, 70000, 2, false},
      {big.get(), 65535, 0, 1, true},
      {big.get(), 0, 65536, 1, false},  // does not fit 16 bits
      {big.get(), 0, 1, 131073, false}, // would wrap to 1
  };
  for (const Case& c : cases) {
    // The surfaces are shared between the rows and keep the triangles already accepted, so the
    // count and the array are captured anew for each row.
    const int before = c.s->CountTriangles();
    const std::vector<uint16_t> tris = c.s->tris;
    c.s->reset_vbo = 0;
    const int result = c.s->AddTriangle(c.a, c.b, c.c);
    if (c.accepted) {
      EXPECT_EQ(result, before + 1) << c.a << "," << c.b << "," << c.c;
      // The old count is the index of the triangle just added.
      EXPECT_EQ(c.s->TriangleVertex(before, 0), c.a);
    } else {
      EXPECT_EQ(result, -1) << c.a << "," << c.b << "," << c.c;
      EXPECT_EQ(c.s->CountTriangles(), before);
      EXPECT_EQ(c.s->tris, tris);
      EXPECT_EQ(c.s->reset_vbo, 0) << "a refused triangle marks nothing";
    }
  }
  // An empty surface has no vertex to name.
  SurfacePtr empty = NewSurface();
  EXPECT_EQ(empty->AddTriangle(0, 0, 0), -1);
}

// Removing a triangle closes the gap, so later triangles move down by one index: without triangle
// 1, the former triangle 2 is read as triangle 1.
TEST(Surface, RemoveTriKeepsTheOthersInOrder) {
  struct Case {
    int removed;
    std::vector<std::array<int, 3>> kept;
  } cases[] = {
      {1, {{0, 1, 2}, {0, 3, 4}}},
      {0, {{2, 3, 0}, {0, 3, 4}}},
      {2, {{0, 1, 2}, {2, 3, 0}}},
      {3, {{0, 1, 2}, {2, 3, 0}, {0, 3, 4}}},   // no such triangle
      {-1, {{0, 1, 2}, {2, 3, 0}, {0, 3, 4}}},
  };
  for (const Case& c : cases) {
    SurfacePtr s = Build({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}}, {{0, 1, 2}, {2, 3, 0}, {0, 3, 4}});
    // Both fields start at values RemoveTri does not leave behind, so the checks at the end tell a
    // reset from a field that was not touched.
    s->reset_vbo = 0;
    s->tri_array_size = 7;
    s->RemoveTri(c.removed);
    // ASSERT, because the loop below reads as many triangles as the row expects.
    ASSERT_EQ(s->CountTriangles(), static_cast<int>(c.kept.size())) << "removed " << c.removed;
    ASSERT_EQ(s->tris.size(), c.kept.size() * 3);
    for (size_t t = 0; t < c.kept.size(); ++t) {
      for (int k = 0; k < 3; ++k) EXPECT_EQ(s->TriangleVertex(static_cast<int>(t), k), c.kept[t][k]);
    }
    // This holds for indices 3 and -1 as well: a call that removes nothing still marks all buffers
    // and resets tri_array_size.
    EXPECT_EQ(s->reset_vbo, -1);
    EXPECT_EQ(s->tri_array_size, 1);
  }
}

// The two flags work independently. Clearing the vertices alone keeps the triangle, whose corners
// then name vertices that are gone until new ones are added.
TEST(Surface, ClearSurfaceEmptiesWhatItIsAsked) {
  struct Case {
    int verts, tris;
  } cases[] = {{1, 1}, {1, 0}, {0, 1}, {0, 0}};
  for (const Case& c : cases) {
    SurfacePtr s = Build({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    // Bone data is filled by hand, since AddVertex leaves these arrays empty and their survival
    // could not be seen otherwise.
    s->vert_bone1_no = {1, 1, 1};
    s->vert_weight1 = {1, 1, 1};
    s->vert_array_size = 5;
    s->tri_array_size = 5;
    s->reset_vbo = 0;
    s->ClearSurface(c.verts, c.tris);
    SCOPED_TRACE(testing::Message() << "clear " << c.verts << "," << c.tris);
    EXPECT_EQ(s->CountVertices(), c.verts ? 0 : 3);
    EXPECT_EQ(s->vert_coords.size(), c.verts ? 0u : 9u);
    EXPECT_EQ(s->vert_norm.size(), c.verts ? 0u : 9u);
    EXPECT_EQ(s->vert_col.size(), c.verts ? 0u : 12u);
    EXPECT_EQ(s->vert_tex_coords0.size(), c.verts ? 0u : 6u);
    EXPECT_EQ(s->vert_tex_coords1.size(), c.verts ? 0u : 6u);
    EXPECT_EQ(s->vert_array_size, c.verts ? 1 : 5);
    EXPECT_EQ(s->CountTriangles(), c.tris ? 0 : 1);
    EXPECT_EQ(s->tris.size(), c.tris ? 0u : 3u);
    EXPECT_EQ(s->tri_array_size, c.tris ? 1 : 5);
    EXPECT_EQ(s->vert_bone1_no.size(), 3u) << "bone data is kept";
    EXPECT_EQ(s->vert_weight1.size(), 3u);
    // All buffers are marked even for (0, 0), where nothing was cleared.
    EXPECT_EQ(s->reset_vbo, -1);
  }
}

TEST(Surface, EditsMarkTheirBuffers) {
  struct Case {
    const char* name;
    // Lambdas without captures convert to plain function pointers, which keeps the table a simple
    // aggregate.
    void (*edit)(Surface&);
    // The exact value of reset_vbo after one edit that starts from 0. AddVertex leaves 0 because
    // PendingVBO notices grown arrays without a mark; PaintSurface leaves 0 because it changes the
    // brush and not the arrays.
    int32_t marks;
  } cases[] = {
      {"VertexCoords", [](Surface& s) { s.VertexCoords(0, 1, 2, 3); }, Surface::kVboCoords},
      {"VertexTexCoords", [](Surface& s) { s.VertexTexCoords(0, 1, 2, 0, 1); }, Surface::kVboTexCoords},
      {"VertexNormal", [](Surface& s) { s.VertexNormal(0, 0, 1, 0); }, Surface::kVboNormals},
      {"VertexColor", [](Surface& s) { s.VertexColor(0, 1, 2, 3, 1); }, Surface::kVboColors},
      {"AddTriangle", [](Surface& s) { s.AddTriangle(0, 1, 2); },
       Surface::kVboCoords | Surface::kVboTexCoords | Surface::kVboTris},
      {"RemoveTri", [](Surface& s) { s.RemoveTri(0); }, -1},
      {"ClearSurface", [](Surface& s) { s.ClearSurface(0, 0); }, -1},
      {"AddVertex", [](Surface& s) { s.AddVertex(0, 0, 0); }, 0},
      {"UpdateNormals", [](Surface& s) { s.UpdateNormals(); }, Surface::kVboNormals},
      {"UpdateTexCoords", [](Surface& s) { s.UpdateTexCoords(); }, Surface::kVboTexCoords},
      {"SurfaceColor", [](Surface& s) { s.SurfaceColor(1, 2, 3, 0.5f); }, Surface::kVboColors},
      {"SurfaceColorRGB", [](Surface& s) { s.SurfaceColorRGB(1, 2, 3); }, Surface::kVboColors},
      {"SurfaceRed", [](Surface& s) { s.SurfaceRed(1); }, Surface::kVboColors},
      {"SurfaceGreen", [](Surface& s) { s.SurfaceGreen(1); }, Surface::kVboColors},
      {"SurfaceBlue", [](Surface& s) { s.SurfaceBlue(1); }, Surface::kVboColors},
      {"SurfaceAlpha", [](Surface& s) { s.SurfaceAlpha(0.5f); }, Surface::kVboColors},
      {"PaintSurface", [](Surface& s) { Brush b; s.PaintSurface(&b); }, 0},
  };
  for (const Case& c : cases) {
    SurfacePtr s = Build({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    // Construction and AddTriangle have already set bits, so they are cleared to leave only those
    // of the edit. The comparison is for equality: a needless mark fails just like a missing one.
    s->reset_vbo = 0;
    c.edit(*s);
    EXPECT_EQ(s->reset_vbo, c.marks) << c.name;
  }
}

TEST(Surface, VertexAndSurfaceColours) {
  SurfacePtr s = Build({{0, 0, 0}, {1, 0, 0}}, {});
  // Colours are given on a 0-255 scale and stored divided by 255, so 127.5 becomes exactly 0.5.
  // Alpha is stored as given.
  s->VertexColor(0, 255, 0, 127.5f, 0.5f);
  EXPECT_EQ(s->vert_col[0], 1.0f);
  EXPECT_EQ(s->vert_col[1], 0.0f);
  EXPECT_EQ(s->vert_col[2], 0.5f);
  EXPECT_EQ(s->vert_col[3], 0.5f);
  EXPECT_EQ(s->VertexRed(0), 255.0f);
  EXPECT_EQ(s->VertexBlue(0), 127.5f);
  EXPECT_EQ(s->VertexAlpha(0), 0.5f);
  EXPECT_EQ(s->VertexRed(1), 255.0f) << "other vertices untouched";

  // Whole-surface operations: each row changes only its components.
  struct Case {
    const char* name;
    void (*op)(Surface&);
    // Components an operation does not touch keep the defaults of a new vertex, 255 and alpha 1.
    // SurfaceRed(0) therefore gives (0, 255, 255, 1).
    float r, g, b, a;  // expected, 0-255 scale, alpha 0-1
  } cases[] = {
      {"SurfaceColor", [](Surface& x) { x.SurfaceColor(51, 102, 204, 0.25f); }, 51, 102, 204, 0.25f},
      {"SurfaceColorRGB", [](Surface& x) { x.SurfaceColorRGB(0, 255, 0); }, 0, 255, 0, 1},
      {"SurfaceRed", [](Surface& x) { x.SurfaceRed(0); }, 0, 255, 255, 1},
      {"SurfaceGreen", [](Surface& x) { x.SurfaceGreen(0); }, 255, 0, 255, 1},
      {"SurfaceBlue", [](Surface& x) { x.SurfaceBlue(0); }, 255, 255, 0, 1},
      {"SurfaceAlpha", [](Surface& x) { x.SurfaceAlpha(0.75f); }, 255, 255, 255, 0.75f},
  };
  for (const Case& c : cases) {
    SurfacePtr t = Build({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {});
    // A value other than the brush's default of 1, so that an operation writing to the brush as
    // well as the vertices would be caught.
    t->brush->red = 0.5f;
    c.op(*t);
    for (int v = 0; v < 3; ++v) {
      // Values such as 51 / 255 = 0.2 have no exact binary form, so scaling back may miss by a
      // rounding step. Alpha is not scaled and is compared exactly.
      EXPECT_NEAR(t->VertexRed(v), c.r, 1e-4) << c.name;
      EXPECT_NEAR(t->VertexGreen(v), c.g, 1e-4) << c.name;
      EXPECT_NEAR(t->VertexBlue(v), c.b, 1e-4) << c.name;
      EXPECT_EQ(t->VertexAlpha(v), c.a) << c.name;
    }
    EXPECT_EQ(t->brush->red, 0.5f) << c.name << " leaves the brush alone";
  }

  SurfacePtr empty = NewSurface();
  // With no vertices there is nothing to colour: the array must not grow and the colour must not
  // end up in the brush instead.
  empty->SurfaceColor(0, 0, 0, 0);
  EXPECT_TRUE(empty->vert_col.empty());
  EXPECT_EQ(empty->brush->red, 1.0f);
}

TEST(Surface, PaintAndReadBackTheBrush) {
  // No texture lies behind this address, so painting, reading back and freeing the brushes must
  // copy the pointer without following it.
  Texture* const fake_tex = reinterpret_cast<Texture*>(0x2000);
  Brush paint;
  paint.no_texs = 1;
  paint.name = "paint";
  paint.red = 0.1f;
  paint.green = 0.2f;
  paint.blue = 0.3f;
  paint.alpha = 0.4f;
  paint.shine = 0.5f;
  paint.blend = 6;
  paint.fx = 34;
  paint.tex[0] = fake_tex;
  paint.cache_frame[0] = 3;
  paint.blend_src = 0x0302;
  paint.blend_dst = 0x0303;

  SurfacePtr s = NewSurface();
  // Remembered to show that PaintSurface copies the values into the existing brush. Pointers to a
  // surface's brush therefore stay usable after painting.
  Brush* const own = s->brush;
  s->PaintSurface(&paint);
  EXPECT_EQ(s->brush, own) << "the own brush stays the same object";
  s->PaintSurface(nullptr);  // ignored

  // Returns a separate brush that belongs to the caller, who releases it with FreeBrush as done at
  // the end of this test.
  Brush* read = s->GetSurfaceBrush();
  ASSERT_NE(read, nullptr);
  EXPECT_NE(read, own);
  // Checking both brushes against the same values covers each direction: own shows what
  // PaintSurface copied in, read what GetSurfaceBrush copied out.
  for (const Brush* b : {static_cast<const Brush*>(own), static_cast<const Brush*>(read)}) {
    EXPECT_EQ(b->no_texs, 1);
    EXPECT_EQ(b->name, "paint");
    EXPECT_EQ(b->red, 0.1f);
    EXPECT_EQ(b->green, 0.2f);
    EXPECT_EQ(b->blue, 0.3f);
    EXPECT_EQ(b->alpha, 0.4f);
    EXPECT_EQ(b->shine, 0.5f);
    EXPECT_EQ(b->blend, 6);
    EXPECT_EQ(b->fx, 34);
    EXPECT_EQ(b->tex[0], fake_tex);
    EXPECT_EQ(b->tex[1], nullptr);
    EXPECT_EQ(b->cache_frame[0], 3);
    EXPECT_EQ(b->blend_src, 0x0302);
    EXPECT_EQ(b->blend_dst, 0x0303);
  }
  // The copy is the caller's: changing it leaves the surface alone.
  read->red = 0.9f;
  EXPECT_EQ(s->brush->red, 0.1f);
  read->FreeBrush();
}

TEST(Surface, CopyIsIndependent) {
  Shader* const fake_shader = reinterpret_cast<Shader*>(0x3000);
  SurfacePtr s = Build({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  s->VertexColor(1, 0, 128, 255, 0.5f);
  s->VertexNormal(2, 0, 0, 1);
  // The first and last bone arrays get values that differ per vertex, so a copy that skipped or
  // mixed them up would show.
  s->vert_bone1_no = {1, 2, 3};
  s->vert_bone4_no = {0, 0, 4};
  s->vert_weight1 = {1, 0.5f, 0.25f};
  s->vert_weight4 = {0, 0, 0.75f};
  s->brush->name = "source";
  s->brush->blend = 3;
  s->ShaderMat = fake_shader;
  s->vert_array_size = 4;
  s->tri_array_size = 6;
  s->vmin = 10;
  s->vmax = 20;
  // These three fields differ from what the copy should end with or from the defaults: vbo_enabled
  // is carried over as 0, while reset_vbo and alpha_enable go back to -1 and 0 in the copy.
  s->vbo_enabled = 0;
  s->reset_vbo = 0;
  s->alpha_enable = 1;

  SurfacePtr c(s->Copy());
  EXPECT_EQ(c->CountVertices(), 3);
  EXPECT_EQ(c->CountTriangles(), 1);
  EXPECT_EQ(c->vert_coords, s->vert_coords);
  EXPECT_EQ(c->vert_norm, s->vert_norm);
  EXPECT_EQ(c->vert_col, s->vert_col);
  EXPECT_EQ(c->vert_tex_coords0, s->vert_tex_coords0);
  EXPECT_EQ(c->vert_tex_coords1, s->vert_tex_coords1);
  EXPECT_EQ(c->tris, s->tris);
  EXPECT_EQ(c->vert_bone1_no, s->vert_bone1_no);
  EXPECT_EQ(c->vert_bone4_no, s->vert_bone4_no);
  EXPECT_EQ(c->vert_weight1, s->vert_weight1);
  EXPECT_EQ(c->vert_weight4, s->vert_weight4);
  EXPECT_NE(c->brush, s->brush);
  EXPECT_EQ(c->brush->name, "source");
  EXPECT_EQ(c->brush->blend, 3);
  EXPECT_EQ(c->ShaderMat, fake_shader);
  EXPECT_EQ(c->vert_array_size, 4);
  EXPECT_EQ(c->tri_array_size, 6);
  EXPECT_EQ(c->vmin, 10);
  EXPECT_EQ(c->vmax, 20);
  EXPECT_EQ(c->vbo_enabled, 0);
  EXPECT_EQ(c->reset_vbo, -1);
  EXPECT_EQ(c->alpha_enable, 0);
  // Buffer names must not be shared. A surface deletes its buffers when destroyed, so a copy
  // holding the same names would lose them with the source. It starts with none and everything
  // marked for upload.
  for (int32_t id : c->vbo_id) EXPECT_EQ(id, 0);

  // Editing or freeing the source leaves the copy intact.
  s->VertexCoords(0, 9, 9, 9);
  s->brush->name = "changed";
  // Destroying the source before reading the copy exposes any array or brush the two still had in
  // common.
  s.reset();
  ExpectNear(Position(*c, 0), {0, 0, 0}, 0, "copied position");
  EXPECT_EQ(c->brush->name, "source");
}

// The normal is (b - a) x (c - a). In the second case (0, 2, 0) x (3, 0, 0) has z = 0 * 0 - 2 * 3
// = -6; its length of 6 is twice the area of 3, and a degenerate triangle gives zero.
TEST(Surface, TriangleNormalIsTheUnscaledCrossProduct) {
  struct Case {
    Vec3 a, b, c, n;
  } cases[] = {
      {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
      {{0, 0, 0}, {0, 2, 0}, {3, 0, 0}, {0, 0, -6}},
      {{1, 1, 1}, {1, 1, 3}, {1, 2, 1}, {-2, 0, 0}},  // z as given, not as stored
      {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 0, 0}},   // degenerate
  };
  for (const Case& c : cases) {
    SurfacePtr s = Build({c.a, c.b, c.c}, {{0, 1, 2}});
    ExpectNear({s->TriangleNX(0), s->TriangleNY(0), s->TriangleNZ(0)}, c.n, 1e-6f, "face normal");
  }
}

TEST(Surface, UpdateNormalsOfACubeFace) {
  // The face at z = -1, wound clockwise as seen from -z, faces -z.
  SurfacePtr s = Build({{-1, 1, -1}, {1, 1, -1}, {1, -1, -1}, {-1, -1, -1}}, {{0, 1, 2}, {0, 2, 3}});
  s->reset_vbo = 0;
  // Each face gives (2, 0, 0) x (2, -2, 0) = (0, 0, -4) or an equal direction, scaled to (0, 0,
  // -1). Vertices 0 and 2 lie in both faces, sum to (0, 0, -2) and are scaled to unit length
  // again.
  s->UpdateNormals();
  for (int v = 0; v < 4; ++v) {
    ExpectNear(Normal(*s, v), {0, 0, -1}, 1e-6f, "cube face");
    EXPECT_FLOAT_EQ(s->vert_norm[v * 3 + 2], 1.0f) << "stored with z negated";
  }
  EXPECT_EQ(s->reset_vbo, Surface::kVboNormals) << "buffered draws pick the new normals up";
}

TEST(Surface, UpdateNormalsSharesByPositionNotByArea) {
  // Two triangles with separate vertices meeting along an edge; the second
  // has three times the area of the first.
  SurfacePtr s = Build({{0, 0, 0}, {0, 1, 0}, {1, 0, 0},                     // face normal (0, 0, -1)
                        {0, 1, 0}, {0, 0, 0}, {0, 0, 3}},                    // face normal (-1, 0, 0)
                       {{0, 1, 2}, {3, 4, 5}});
  // A position within the tolerance joins the existing entry.
  s->VertexCoords(4, 0, 5e-7f, 0);
  s->UpdateNormals();
  // Face normals are scaled to unit length before they are added: (0, 0, -1) + (-1, 0, 0) = (-1,
  // 0, -1), which normalises to (-h, 0, -h). Weighting by area would lean towards the second face,
  // as (-3, 0, -1) does.
  const float h = std::sqrt(0.5f);
  const Vec3 shared = {-h, 0, -h};
  struct Case {
    int v;
    Vec3 n;
  } cases[] = {{0, shared}, {1, shared}, {3, shared}, {4, shared}, {2, {0, 0, -1}}, {5, {-1, 0, 0}}};
  for (const Case& c : cases) ExpectNear(Normal(*s, c.v), c.n, 1e-6f, "shared normal");
}

// Positions within the tolerance of each other need not all be within it of
// one another: a position joins the first group whose key is near it, in the
// order the faces' corners made the groups. Here corners at x = 1.6e-6
// (face 1), x = 0 (face 2) and then x = 0.8e-6 (face 3) meet: the last is
// near both earlier keys and joins the first, so it and x = 1.6e-6 share the
// sum of faces 1 and 3, while x = 0 keeps face 2's normal alone.
TEST(Surface, UpdateNormalsJoinsTheFirstNearGroup) {
  SurfacePtr s = Build({{10, 0, 0}, {10, 1, 0}, {10, 0, 1},           // face 0, normal (1, 0, 0)
                        {1.6e-6f, 0, 0}, {1.6e-6f, 0, 5}, {3, 0, 0},  // face 1, normal (0, 1, 0)
                        {0, 0, 0}, {0, 1, 0}, {1, 0, 0},              // face 2, normal (0, 0, -1)
                        {0.8e-6f, 0, 0}, {0, 0, -7}, {0, -4, 0}},     // face 3, normal (-1, 0, 0)
                       {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9, 10, 11}});
  // Vertices 3 and 6 lie 1.6e-6 apart, more than the 1e-6 tolerance, and so open separate groups.
  // Vertex 9 is 0.8e-6 from each and goes to the group of vertex 3, which was made first, not to
  // both.
  s->UpdateNormals();
  // Faces 1 and 3: (0, 1, 0) + (-1, 0, 0), normalised.
  const float h = std::sqrt(0.5f);
  ExpectNear(Normal(*s, 3), {-h, h, 0}, 1e-5f, "x = 1.6e-6");
  ExpectNear(Normal(*s, 9), {-h, h, 0}, 1e-5f, "x = 0.8e-6");
  ExpectNear(Normal(*s, 6), {0, 0, -1}, 1e-5f, "x = 0");
}

TEST(Surface, UpdateNormalsIgnoresFacesWithoutDirection) {
  struct Case {
    const char* name;
    std::vector<Vec3> points;
    std::vector<std::array<int, 3>> faces;
    // Zero stands for an unchanged normal here, since that is what Build leaves in each vertex.
    std::vector<Vec3> normals;  // expected per vertex
  } cases[] = {
      // A cone's base fan: the centre vertex also closes a zero-area sliver.
      {"sliver",
       {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}},
       {{0, 1, 2}, {0, 0, 1}},
       {{0, 0, -1}, {0, 0, -1}, {0, 0, -1}}},
      // Only a collapsed face: nothing gives a direction, the normals stay.
      {"collapsed", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {{0, 1, 2}}, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
      // A double-sided triangle: the two faces cancel at every corner.
      {"cancelling", {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {{0, 1, 2}, {0, 2, 1}}, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
      // A vertex no triangle uses keeps its normal.
      {"unused", {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {5, 5, 5}}, {{0, 1, 2}}, {{0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SurfacePtr s = Build(c.points, c.faces);
    s->UpdateNormals();
    for (size_t v = 0; v < c.normals.size(); ++v) {
      const Vec3 n = Normal(*s, static_cast<int>(v));
      // Scaling a zero-length sum would divide zero by zero, so this catches a missing guard as
      // NaN.
      EXPECT_TRUE(Finite(n)) << c.name << " vertex " << v;
      ExpectNear(n, c.normals[v], 1e-6f, c.name);
    }
  }
}

// The groups found through the grid and the exact-position shortcut are
// those of the plain rule, checked by walking every group in order: each
// position joins the first group whose key is within 1e-6 on every axis.
// Positions come from a few lattice points with jitter around the
// tolerance, repeats, signed zeros and a non-finite coordinate, so both
// near and just-not-near neighbours are met.
TEST(Surface, UpdateNormalsGroupsAsTheFirstNearKeyRuleSays) {
  // A fixed seed makes every run generate the same meshes, so a failing round can be repeated.
  // Unsigned arithmetic wraps by definition, and the shift drops the low bits, which have short
  // periods in a generator of this kind.
  uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int round = 0; round < 40; ++round) {
    std::vector<Vec3> points;
    const int n = 30 + static_cast<int>(next() % 200);
    for (int i = 0; i < n; ++i) {
      // Picks the sort of point: 0 to 2 repeat an earlier one, 3 sets x to negative zero and 4
      // sometimes puts NaN into y. The emptiness check below also prevents a remainder by zero.
      const uint32_t kind = next() % 10;
      if (kind < 3 && !points.empty()) {
        points.push_back(points[next() % points.size()]);  // an exact repeat
        continue;
      }
      Vec3 p;
      float* axes[] = {&p.x, &p.y, &p.z};
      for (float* a : axes) {
        const float lattice = static_cast<float>(next() % 3);
        // The remainder runs from 0 to 2000, so the jitter runs from -2e-6 to 2e-6 in steps of
        // 2e-9, on both sides of the 1e-6 tolerance. About one coordinate in four gets it.
        const float jitter = (static_cast<float>(next() % 2001) - 1000.0f) * 2e-9f;  // up to 2e-6
        *a = lattice + (next() % 4 == 0 ? jitter : 0.0f);
      }
      // Negative zero equals zero but has other bits, so a lookup that compared bit patterns would
      // wrongly split these positions.
      if (kind == 3) p.x = -0.0f;
      // A NaN coordinate is near nothing, not even an exact repeat of itself, so such a position
      // cannot join a group.
      if (kind == 4 && next() % 8 == 0) p.y = NAN;
      points.push_back(p);
    }
    std::vector<std::array<int, 3>> faces;
    for (int f = 0; f < n; ++f) {
      // Every pass of the loop above adds exactly one point, so any remainder by n is an existing
      // vertex and AddTriangle accepts the face. Corners may repeat, which yields faces without
      // direction.
      faces.push_back({static_cast<int>(next() % n), static_cast<int>(next() % n), static_cast<int>(next() % n)});
    }
    SurfacePtr s = Build(points, faces);
    // The rule, walked plainly.
    std::vector<std::array<float, 3>> keys;
    // sums[g] belongs to keys[g]; the two vectors grow together. Sums are kept in double although
    // keys and face normals are float.
    std::vector<std::array<double, 3>> sums;
    // Returns the first group near vertex v. With add set, a position near no key opens a new
    // group and becomes its key, which later members do not move; without it the answer is -1.
    const auto group_of = [&](int v, bool add) {
      const std::array<float, 3> p{s->VertexX(v), s->VertexY(v), s->VertexZ(v)};
      for (size_t g = 0; g < keys.size(); ++g) {
        bool near = true;
        // Nearness is tested per axis with the limit included, so a group's reach is a box around
        // its key and not a sphere.
        for (int i = 0; i < 3; ++i) near = near && std::fabs(keys[g][i] - p[i]) <= 1e-6f;
        if (near) return static_cast<int>(g);
      }
      if (!add) return -1;
      keys.push_back(p);
      sums.push_back({0, 0, 0});
      return static_cast<int>(keys.size()) - 1;
    };
    std::vector<int> group(points.size(), -1);
    for (int t = 0; t < n; ++t) {
      float fn[3];
      fn[0] = s->TriangleNX(t), fn[1] = s->TriangleNY(t), fn[2] = s->TriangleNZ(t);
      const double len = std::sqrt(double{fn[0]} * fn[0] + double{fn[1]} * fn[1] + double{fn[2]} * fn[2]);
      // Written as a negation so that NaN is skipped along with zero. The skip comes before
      // group_of, so a face without direction opens no group that later positions could join.
      if (!(len > 0.0) || !std::isfinite(len)) continue;
      // Rounding each unit normal to float before adding it in double is part of the expected
      // result, because the comparison below is bit for bit.
      const float unit[3] = {static_cast<float>(fn[0] / len), static_cast<float>(fn[1] / len),
                             static_cast<float>(fn[2] / len)};
      for (int c = 0; c < 3; ++c) {
        const int v = s->TriangleVertex(t, c);
        if (group[v] < 0) group[v] = group_of(v, true);
        for (int i = 0; i < 3; ++i) sums[group[v]][i] += unit[i];
      }
    }
    // Taken before UpdateNormals runs, so a vertex that is skipped below is expected to keep the
    // normal it had.
    std::vector<float> expected = s->vert_norm;
    for (size_t v = 0; v < points.size(); ++v) {
      // A vertex that no counted face uses still takes the normal of a group near it, though it
      // opens none. This has to wait until the loop over the faces has made all the groups.
      const int g = group[v] >= 0 ? group[v] : group_of(static_cast<int>(v), false);
      if (g < 0) continue;
      const auto& m = sums[g];
      const double len = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
      if (!(len > 0.0) || !std::isfinite(len)) continue;
      expected[v * 3] = static_cast<float>(m[0] / len);
      expected[v * 3 + 1] = static_cast<float>(m[1] / len);
      // Negated into the stored form after the division. A z sum of +0 thus becomes -0, which the
      // bitwise comparison tells apart from +0.
      expected[v * 3 + 2] = static_cast<float>(-(m[2] / len));
    }
    s->UpdateNormals();
    ASSERT_EQ(s->vert_norm.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      // Bit for bit, NaN included.
      uint32_t got_bits, want_bits;
      // Copying the bytes reads the bits without breaking aliasing rules. Comparing the floats
      // with == would reject equal NaNs and accept zeros of different sign.
      std::memcpy(&got_bits, &s->vert_norm[i], 4);
      std::memcpy(&want_bits, &expected[i], 4);
      ASSERT_EQ(got_bits, want_bits) << "round " << round << ", entry " << i;
    }
  }
}

// Each coordinate is (position - minimum) / extent on its axis. In the box case the minimum is
// (-1, 0, 2) and the extent (2, 4, 4), so (0, 1, 3) maps to (1/2, 1/4, 1/4).
TEST(Surface, UpdateTexCoordsMapsTheBoundingBox) {
  struct Case {
    const char* name;
    std::vector<Vec3> points;
    std::vector<Vec3> uvw;
  } cases[] = {
      {"box", {{-1, 0, 2}, {1, 4, 6}, {0, 1, 3}}, {{0, 0, 0}, {1, 1, 1}, {0.5f, 0.25f, 0.25f}}},
      // Flat along z, and along x and z: no extent there, coordinate 0.
      {"flat", {{0, 0, 5}, {2, 1, 5}}, {{0, 0, 0}, {1, 1, 0}}},
      {"single", {{3, 3, 3}}, {{0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SurfacePtr s = Build(c.points, {});
    s->UpdateTexCoords();
    // Set 1 changes from two floats a vertex to three. Texture set number 2 in the accessors reads
    // the same array as triples.
    ASSERT_EQ(s->vert_tex_coords1.size(), c.points.size() * 3) << c.name;
    for (size_t v = 0; v < c.uvw.size(); ++v) {
      const int i = static_cast<int>(v);
      const Vec3 got = {s->VertexU(i, 2), s->VertexV(i, 2), s->VertexW(i, 2)};
      EXPECT_TRUE(Finite(got)) << c.name;
      ExpectNear(got, c.uvw[v], 1e-6f, c.name);
      // W exists only in the view as triples: sets 0 and 1 still report 0 after the array has been
      // widened.
      EXPECT_EQ(s->VertexW(i, 0), 0.0f);
      EXPECT_EQ(s->VertexW(i, 1), 0.0f);
    }
  }

  // Without vertices set 1 ends up empty.
  SurfacePtr s = Build({{0, 0, 0}}, {});
  s->ClearSurface(1, 0);
  // Leftover values are planted because ClearSurface has already emptied the array; they show that
  // UpdateTexCoords resizes it even without vertices.
  s->vert_tex_coords1 = {1, 2};
  s->UpdateTexCoords();
  EXPECT_TRUE(s->vert_tex_coords1.empty());
}

TEST(Surface, ThreeDimensionalSetStaysInsideTheArray) {
  // Before UpdateTexCoords set 1 holds pairs: the upper vertices have no
  // triple, so reads give 0 and writes are dropped (ASan checks the rest).
  SurfacePtr s = Build({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {});
  // Three pairs make 6 floats, and the triple of vertex v starts at v * 3. Vertex 0 fits at 0 to
  // 2, although its w lands on the u of vertex 1 in the view as pairs. Vertex 2 would need 6 to 8
  // and has no room.
  s->VertexTexCoords(0, 7, 8, 9, 2);
  EXPECT_EQ(s->VertexU(0, 2), 7.0f);
  EXPECT_EQ(s->VertexW(0, 2), 9.0f);
  const std::vector<float> before = s->vert_tex_coords1;
  s->VertexTexCoords(2, 1, 2, 3, 2);
  EXPECT_EQ(s->vert_tex_coords1, before);
  EXPECT_EQ(s->VertexU(2, 2), 0.0f);
  EXPECT_EQ(s->VertexW(2, 3), 0.0f);

  // After it, set 2 writes land in the triple of that vertex.
  s->UpdateTexCoords();
  s->VertexTexCoords(2, 0.1f, 0.2f, 0.3f, 2);
  // The array now has 9 floats, so the triple of vertex 2 occupies entries 6 to 8.
  EXPECT_EQ(s->vert_tex_coords1[6], 0.1f);
  EXPECT_EQ(s->vert_tex_coords1[8], 0.3f);
  EXPECT_EQ(s->VertexW(2, 2), 0.3f);
}

TEST(Surface, NumbersOutsideTheArraysTouchNothing) {
  SurfacePtr s = Build({{1, 2, 3}}, {});
  const std::vector<float> coords = s->vert_coords, norms = s->vert_norm, cols = s->vert_col;
  // One number below the range, the first one past it, and 268435456, which lies far outside but
  // still fits an int when multiplied by 4 components.
  for (int v : {-1, 1, 1 << 28}) {
    s->VertexCoords(v, 9, 9, 9);
    s->VertexNormal(v, 9, 9, 9);
    s->VertexColor(v, 9, 9, 9, 9);
    s->VertexTexCoords(v, 9, 9, 9, 0);
    s->VertexTexCoords(v, 9, 9, 9, 1);
    EXPECT_EQ(s->VertexX(v), 0.0f);
    EXPECT_EQ(s->VertexNZ(v), 0.0f);
    // An invalid vertex reads as 0, not as the default colour of 255 that an existing vertex would
    // have.
    EXPECT_EQ(s->VertexRed(v), 0.0f);
    EXPECT_EQ(s->VertexU(v, 1), 0.0f);
  }
  // Comparing whole vectors covers their sizes too, so a write that grew an array instead of being
  // dropped would fail here.
  EXPECT_EQ(s->vert_coords, coords);
  EXPECT_EQ(s->vert_norm, norms);
  EXPECT_EQ(s->vert_col, cols);
}
