// Reading chunked model files: geometry, brushes and textures, the node tree
// and its transforms, surfaces cut from a shared vertex chunk, skeletons with
// weights and key frames, appending sequences from a second file, and files
// that are cut short or corrupt.
//
// Every fixture is written here with a small chunk writer; expected values
// follow from the bytes written and the geometry, worked out by hand. Loading
// textures needs a GL context, so the whole file runs in the shared one.

#include <stb/stb_image_write.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/content/chunked_model.h"
#include "engine/core/entity.h"
#include "engine/core/file.h"
#include "engine/core/pivot.h"
#include "engine/mesh/animation.h"
#include "engine/mesh/bone.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/texture.h"
#include "tests/support/chunk_writer.h"
#include "tests/support/gl_test.h"

namespace {

const float kHalf = std::sqrt(0.5f);  // cos and sin of 45 degrees

class ChunkedModelTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    char name[] = "/tmp/chunked_model_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    Texture::ClearTextureFilters();
    FreeEverything();
  }
  void TearDown() override {
    FreeEverything();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  static void FreeEverything() {
    while (!Entity::entity_list.empty()) Entity::entity_list.front()->FreeEntity();
    while (!root_ent->child_list.empty()) root_ent->child_list.front()->FreeEntity();
    while (!Texture::tex_list.empty()) Texture::tex_list.front()->FreeTexture();
  }

  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string path = dir_ + "/" + name;
    // A new file each time: rewriting one in place makes some file systems
    // flush it to disk on every close, which the spoilt-file loop would wait
    // for thousands of times.
    std::remove(path.c_str());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  Mesh* Load(const std::string& bytes, Entity* parent = nullptr, const std::string& name = "model.mdl") {
    Entity* e = LoadChunkedModel(Write(name, bytes), parent);
    Mesh* m = dynamic_cast<Mesh*>(e);
    EXPECT_EQ(e, m) << "the root is a mesh";
    return m;
  }
  // A 2 x 2 red image beside the model files.
  void WriteImage(const std::string& name) const {
    std::vector<unsigned char> px(2 * 2 * 4, 255);
    for (size_t i = 0; i < px.size(); i += 4) px[i + 1] = px[i + 2] = 0;
    ASSERT_NE(stbi_write_png((dir_ + "/" + name).c_str(), 2, 2, 4, px.data(), 2 * 4), 0);
  }

  static Entity* Named(const std::string& name) {
    for (Entity* e : Entity::entity_list) {
      if (e->name == name) return e;
    }
    return nullptr;
  }
  static Surface* SurfaceOf(Mesh* m, int n) { return m->GetSurface(n); }
  static Surface* AnimSurface(Mesh* m, size_t n) {
    if (n >= m->anim_surf_list.size()) return nullptr;
    return *std::next(m->anim_surf_list.begin(), static_cast<std::ptrdiff_t>(n));
  }

  std::string dir_;
};

void ExpectRow(const Matrix& m, int row, float a, float b, float c, float d, const char* what) {
  EXPECT_NEAR(m.grid[row][0], a, 1e-5f) << what << " row " << row;
  EXPECT_NEAR(m.grid[row][1], b, 1e-5f) << what << " row " << row;
  EXPECT_NEAR(m.grid[row][2], c, 1e-5f) << what << " row " << row;
  EXPECT_NEAR(m.grid[row][3], d, 1e-5f) << what << " row " << row;
}

// --- static geometry, brushes and textures -------------------------------------

TEST_F(ChunkedModelTest, StaticMeshKeepsItsGeometryBrushAndTexture) {
  WriteImage("red.png");
  ChunkWriter w;
  // Flags 65545: the second coordinate set (65536) on top of colour and
  // mipmapped (1 + 8).
  w.Begin("TEXS").Text("red.png").Ints({65545, 3}).Floats({0.25f, 0.5f, 2.0f, 4.0f, 3.1415927f}).End();
  w.Begin("BRUS").Int(1).Text("paint").Floats({0.5f, 0.25f, 1.0f, 0.75f, 0.3f}).Ints({2, 4}).Int(0).End();
  w.Node("box", {1, 2, 3});
  w.Mesh(-1);
  w.Begin("VRTS").Ints({3, 1, 2});
  w.Floats({0, 0, 0, /*normal*/ 0, 0, 1, /*colour*/ 1, 0, 0, 1, /*uv*/ 0, 0});
  w.Floats({1, 0, 2, 0, 0, 1, 0, 1, 0, 0.5f, 1, 0});
  w.Floats({0, 1, -1, 0, 0, 1, 0, 0, 1, 1, 0, 1});
  w.End();
  w.Tris(0, {0, 1, 2});
  w.End();

  // The model is opened by its path; the texture, named bare, is found beside it.
  Pivot* holder = Pivot::CreatePivot(nullptr);
  holder->PositionEntity(10, 0, 0);
  Mesh* m = Load(w.bytes, holder);
  ASSERT_NE(m, nullptr);

  EXPECT_EQ(m->name, "box");
  EXPECT_EQ(m->class_name, "Mesh");
  EXPECT_EQ(m->parent, holder);
  EXPECT_FLOAT_EQ(m->EntityX(), 1.0f);
  EXPECT_FLOAT_EQ(m->EntityY(), 2.0f);
  EXPECT_FLOAT_EQ(m->EntityZ(), 3.0f);
  // World matrix: the holder's x offset added, z negated as matrices keep it.
  ExpectRow(m->mat, 3, 11, 2, -3, 1, "mat");

  ASSERT_EQ(m->CountSurfaces(), 1);
  Surface* s = SurfaceOf(m, 1);
  ASSERT_EQ(s->CountVertices(), 3);
  ASSERT_EQ(s->CountTriangles(), 1);
  struct Vertex {
    float x, y, z, r, g, b, a, u, v;
  };
  const Vertex want[] = {{0, 0, 0, 1, 0, 0, 1, 0, 0}, {1, 0, 2, 0, 1, 0, 0.5f, 1, 0}, {0, 1, -1, 0, 0, 1, 1, 0, 1}};
  for (int i = 0; i < 3; ++i) {
    const Vertex& v = want[i];
    EXPECT_FLOAT_EQ(s->VertexX(i), v.x) << i;
    EXPECT_FLOAT_EQ(s->VertexY(i), v.y) << i;
    EXPECT_FLOAT_EQ(s->VertexZ(i), v.z) << i;
    EXPECT_FLOAT_EQ(s->VertexNX(i), 0.0f) << i;
    EXPECT_FLOAT_EQ(s->VertexNY(i), 0.0f) << i;
    EXPECT_FLOAT_EQ(s->VertexNZ(i), 1.0f) << "normals given stay as read " << i;
    // Colours come back on the 0-255 scale.
    EXPECT_NEAR(s->VertexRed(i), 255 * v.r, 1e-3f) << i;
    EXPECT_NEAR(s->VertexGreen(i), 255 * v.g, 1e-3f) << i;
    EXPECT_NEAR(s->VertexBlue(i), 255 * v.b, 1e-3f) << i;
    EXPECT_FLOAT_EQ(s->VertexAlpha(i), v.a) << i;
    EXPECT_FLOAT_EQ(s->VertexU(i), v.u) << i;
    EXPECT_FLOAT_EQ(s->VertexV(i), v.v) << i;
    EXPECT_EQ(s->TriangleVertex(0, i), i);
  }

  ASSERT_EQ(Texture::tex_list.size(), 1u);
  Texture* tex = Texture::tex_list.front();
  EXPECT_EQ(tex->flags, 9);
  EXPECT_EQ(tex->coords, 1);
  EXPECT_EQ(tex->blend, 3);
  EXPECT_FLOAT_EQ(tex->u_pos, 0.25f);
  EXPECT_FLOAT_EQ(tex->v_pos, 0.5f);
  EXPECT_FLOAT_EQ(tex->u_scale, 2.0f);
  EXPECT_FLOAT_EQ(tex->v_scale, 4.0f);
  EXPECT_NEAR(tex->angle, 180.0f, 1e-4f);
  EXPECT_EQ(tex->width, 2) << "the image beside the model was read";

  const Brush* b = s->brush;
  EXPECT_EQ(b->name, "paint");
  EXPECT_FLOAT_EQ(b->red, 0.5f);
  EXPECT_FLOAT_EQ(b->green, 0.25f);
  EXPECT_FLOAT_EQ(b->blue, 1.0f);
  EXPECT_FLOAT_EQ(b->alpha, 0.75f);
  EXPECT_FLOAT_EQ(b->shine, 0.3f);
  EXPECT_EQ(b->blend, 2);
  EXPECT_EQ(b->fx, 4);
  EXPECT_EQ(b->no_texs, 1);
  EXPECT_EQ(b->tex[0], tex);
  EXPECT_EQ(b->cache_frame[0], static_cast<int32_t>(tex->texture));
  EXPECT_NE(tex->texture, 0u);
  // Mesh brush -1: the entity's own brush is as created.
  EXPECT_EQ(m->brush.no_texs, 0);
  EXPECT_EQ(m->brush.tex[0], nullptr);
  EXPECT_FLOAT_EQ(m->brush.red, 1.0f);
}

TEST_F(ChunkedModelTest, MeshBrushPaintsTheEntityAndTexturesAreShared) {
  WriteImage("red.png");
  ChunkWriter w;
  // Two records for one image and flags: one texture, with the later
  // record's settings.
  w.Begin("TEXS");
  w.Text("red.png").Ints({1, 2}).Floats({0, 0, 1, 1, 0});
  w.Text("red.png").Ints({1, 5}).Floats({0, 0, 3, 1, 0});
  w.End();
  // Layer 0 from texture 1, layer 1 empty.
  w.Begin("BRUS").Int(2).Text("skin").Floats({0, 1, 0, 1, 0}).Ints({0, 0}).Ints({1, -1}).End();
  w.Node("thing").Mesh(0).Positions({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}).Tris(-1, {0, 1, 2}).End();
  Mesh* m = Load(w.bytes);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(Texture::tex_list.size(), 1u);
  Texture* tex = Texture::tex_list.front();
  EXPECT_EQ(tex->blend, 5);
  EXPECT_FLOAT_EQ(tex->u_scale, 3.0f);
  EXPECT_EQ(m->brush.name, "skin");
  EXPECT_FLOAT_EQ(m->brush.red, 0.0f);
  EXPECT_FLOAT_EQ(m->brush.green, 1.0f);
  EXPECT_EQ(m->brush.no_texs, 2);
  EXPECT_EQ(m->brush.tex[0], tex);
  EXPECT_EQ(m->brush.tex[1], nullptr);
  // TRIS brush -1: the surface keeps its default brush.
  EXPECT_FLOAT_EQ(SurfaceOf(m, 1)->brush->green, 1.0f);
  EXPECT_FLOAT_EQ(SurfaceOf(m, 1)->brush->red, 1.0f);
  EXPECT_EQ(SurfaceOf(m, 1)->brush->tex[0], nullptr);
}

// Vertex records of each layout: the values of the last vertex show that
// every earlier record was read whole, no more and no less.
TEST_F(ChunkedModelTest, VertexRecordsOfEveryLayout) {
  struct Case {
    const char* name;
    int32_t flags, sets, components;
    std::vector<float> extra;  // what follows the position of each record
    float u0, v0, u1, v1;      // coordinates of the vertex, sets 0 and 1
    float alpha;
  };
  const Case cases[] = {
      {"four components, the fourth dropped", 0, 1, 4, {0.5f, 0.25f, 7, 9}, 0.5f, 0.25f, 0, 0, 1},
      {"three sets, the third dropped", 0, 3, 2, {0.5f, 0.25f, 0.75f, 0.125f, 8, 9}, 0.5f, 0.25f, 0.75f, 0.125f, 1},
      {"normals and colours, no coordinates", 3, 0, 0, {0, 1, 0, 0.5f, 0.5f, 0.5f, 0.25f}, 0, 0, 0, 0, 0.25f},
      // Without colours every vertex keeps the surface's white.
      {"nothing but positions", 0, 0, 0, {}, 0, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkWriter w;
    w.Node("v").Mesh();
    w.Begin("VRTS").Ints({c.flags, c.sets, c.components});
    for (int i = 0; i < 3; ++i) {
      w.Floats({static_cast<float>(i), static_cast<float>(2 * i), static_cast<float>(3 * i)});
      for (float f : c.extra) w.Float(f);
    }
    w.End().Tris(-1, {0, 1, 2}).End();
    Mesh* m = Load(w.bytes);
    ASSERT_NE(m, nullptr);
    Surface* s = SurfaceOf(m, 1);
    ASSERT_EQ(s->CountVertices(), 3);
    EXPECT_FLOAT_EQ(s->VertexX(2), 2.0f);
    EXPECT_FLOAT_EQ(s->VertexY(2), 4.0f);
    EXPECT_FLOAT_EQ(s->VertexZ(2), 6.0f);
    EXPECT_FLOAT_EQ(s->VertexU(2, 0), c.u0);
    EXPECT_FLOAT_EQ(s->VertexV(2, 0), c.v0);
    EXPECT_FLOAT_EQ(s->VertexU(2, 1), c.u1);
    EXPECT_FLOAT_EQ(s->VertexV(2, 1), c.v1);
    EXPECT_FLOAT_EQ(s->VertexAlpha(2), c.alpha);
    FreeEverything();
  }
}

// A vertex chunk may declare any number of empty coordinate sets: they read
// nothing, so a small file loads as a small file. (Stepping through two
// billion empty sets for each of these vertices would take hours.)
TEST_F(ChunkedModelTest, EmptyCoordinateSetsCostNothing) {
  constexpr int kVertices = 1000;
  ChunkWriter w;
  w.Node("v").Mesh();
  // Coordinates read by an earlier chunk carry over into both kept sets.
  w.Begin("VRTS").Ints({0, 1, 2}).Floats({0, 0, 0, 0.5f, 0.25f}).End();
  w.Begin("VRTS").Ints({0, INT32_MAX, 0});
  for (int i = 0; i < kVertices; ++i) w.Floats({static_cast<float>(i), 1, 2});
  w.End().Tris(-1, {0, 1, kVertices - 1}).End();
  Mesh* m = Load(w.bytes);
  ASSERT_NE(m, nullptr);
  Surface* s = SurfaceOf(m, 1);
  ASSERT_EQ(s->CountVertices(), kVertices);
  EXPECT_FLOAT_EQ(s->VertexX(kVertices - 1), kVertices - 1.0f);
  for (int set = 0; set < 2; ++set) {
    EXPECT_FLOAT_EQ(s->VertexU(kVertices - 1, set), 0.5f) << set;
    EXPECT_FLOAT_EQ(s->VertexV(kVertices - 1, set), 0.25f) << set;
  }
}

TEST_F(ChunkedModelTest, NormalsMissingFromTheFileComeFromTheFaces) {
  // One mesh, two vertex chunks: the first gives every normal as (0, 1, 0),
  // the second gives none. The face (0,0,0) (1,0,0) (0,1,0) faces +z:
  // (b - a) x (c - a) = x x y.
  ChunkWriter w;
  w.Node("n").Mesh();
  const float pos[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  for (int32_t flags : {1, 0}) {
    w.Begin("VRTS").Ints({flags, 0, 0});
    for (const auto& p : pos) {
      w.Floats({p[0], p[1], p[2]});
      if (flags) w.Floats({0, 1, 0});
    }
    w.End().Tris(-1, {0, 1, 2});
  }
  w.End();
  Mesh* m = Load(w.bytes);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->CountSurfaces(), 2);
  // The normals read for the first surface stay; the second's are made.
  for (int n = 1; n <= 2; ++n) {
    Surface* s = SurfaceOf(m, n);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(s->VertexNX(i), 0.0f, 1e-6f) << n << " " << i;
      EXPECT_NEAR(s->VertexNY(i), n == 1 ? 1.0f : 0.0f, 1e-6f) << n << " " << i;
      EXPECT_NEAR(s->VertexNZ(i), n == 1 ? 0.0f : 1.0f, 1e-6f) << n << " " << i;
    }
  }
}

// --- surfaces cut from one vertex chunk ----------------------------------------

TEST_F(ChunkedModelTest, TrisChunksMakeSurfacesOfTheVerticesTheyUse) {
  struct Want {
    int verts, vmin, vmax, tris, first_corner;
    float x0;  // x of the surface's vertex 0
    float red;
  };
  struct Case {
    const char* name;
    int vertices;  // in the VRTS chunk, vertex i at (i, i % 2, 0)
    void (*tris)(ChunkWriter&);
    std::vector<Want> surfaces;
  };
  const Case cases[] = {
      {"same brush, back to back: one surface", 6,
       [](ChunkWriter& w) { w.Tris(0, {0, 1, 2}).Tris(0, {3, 4, 5}); },
       {{6, 0, 5, 2, 0, 0, 1}}},
      {"different brushes: two surfaces", 6,
       [](ChunkWriter& w) { w.Tris(0, {0, 1, 2}).Tris(1, {3, 4, 5}); },
       {{3, 0, 2, 1, 0, 0, 1}, {3, 3, 5, 1, 0, 3, 0}}},
      // Bytes after a record run are more records until a known tag, so
      // the chunk between is a PHYS chunk, whose content is passed over.
      {"another chunk between: two surfaces", 6,
       [](ChunkWriter& w) { w.Tris(0, {0, 1, 2}).Begin("PHYS").Int(7).End().Tris(0, {3, 4, 5}); },
       {{3, 0, 2, 1, 0, 0, 1}, {3, 3, 5, 1, 0, 3, 1}}},
      // An empty PHYS chunk has no content to pass over; the TRIS chunk
      // right after it is read whole.
      {"an empty PHYS chunk between: two surfaces", 6,
       [](ChunkWriter& w) { w.Tris(0, {0, 1, 2}).Begin("PHYS").End().Tris(0, {3, 4, 5}); },
       {{3, 0, 2, 1, 0, 0, 1}, {3, 3, 5, 1, 0, 3, 1}}},
      {"vertices 10 to 20 of 25: eleven kept, numbered from 0", 25,
       [](ChunkWriter& w) { w.Tris(-1, {10, 20, 15}); },
       {{11, 10, 20, 1, 0, 10, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkWriter w;
    w.Begin("BRUS").Int(0);
    w.Text("white").Floats({1, 1, 1, 1, 0}).Ints({0, 0});
    w.Text("green").Floats({0, 1, 0, 1, 0}).Ints({0, 0});
    w.End();
    w.Node("s").Mesh();
    w.Begin("VRTS").Ints({0, 0, 0});
    for (int i = 0; i < c.vertices; ++i) w.Floats({static_cast<float>(i), static_cast<float>(i % 2), 0});
    w.End();
    c.tris(w);
    w.End();
    Mesh* m = Load(w.bytes);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->CountSurfaces(), static_cast<int>(c.surfaces.size()));
    for (size_t i = 0; i < c.surfaces.size(); ++i) {
      SCOPED_TRACE(i);
      const Want& want = c.surfaces[i];
      Surface* s = SurfaceOf(m, static_cast<int>(i) + 1);
      EXPECT_EQ(s->CountVertices(), want.verts);
      EXPECT_EQ(s->vmin, want.vmin);
      EXPECT_EQ(s->vmax, want.vmax);
      EXPECT_EQ(s->CountTriangles(), want.tris);
      EXPECT_EQ(s->TriangleVertex(0, 0), want.first_corner);
      EXPECT_FLOAT_EQ(s->VertexX(0), want.x0);
      EXPECT_FLOAT_EQ(s->brush->red, want.red);
    }
    if (c.vertices == 25) {
      Surface* s = SurfaceOf(m, 1);
      EXPECT_EQ(s->TriangleVertex(0, 1), 10);
      EXPECT_EQ(s->TriangleVertex(0, 2), 5);
      EXPECT_FLOAT_EQ(s->VertexX(10), 20.0f);
    }
    FreeEverything();
  }
}

// --- the node tree -------------------------------------------------------------

TEST_F(ChunkedModelTest, NodeLengthsShapeTheTree) {
  // Where each named entity ends up: under the named parent, "caller" for
  // the holder the file was loaded under, "-" for attached to nothing.
  struct Place {
    const char* name;
    const char* parent;
  };
  struct Case {
    const char* name;
    void (*build)(ChunkWriter&);
    std::vector<Place> places;
  };
  const Case cases[] = {
      // b's header starts right where a's extent ends: a sibling, not a child.
      {"nested and side by side",
       [](ChunkWriter& w) {
         w.Node("top");
         w.Node("a").Mesh().End();
         w.Node("b").Mesh().Node("c").Mesh().End().End();
         w.End();
       },
       {{"top", "caller"}, {"a", "top"}, {"b", "top"}, {"c", "b"}}},
      // top's extent holds its name, transform and MESH chunk only (44 + 12).
      {"too short an extent makes a child a second top-level node",
       [](ChunkWriter& w) { w.Node("top", {0, 0, 0}, {1, 1, 1}, {1, 0, 0, 0}, 56).Mesh().Node("kid").Mesh().End().End(); },
       {{"top", "caller"}, {"kid", "-"}}},
      {"a node of key frames only builds nothing; its child hangs above it",
       [](ChunkWriter& w) {
         w.Node("top").Mesh();
         w.Node("hollow").Begin("KEYS").Int(1).End().Node("inner").Mesh().End().End();
         w.End();
       },
       {{"top", "caller"}, {"inner", "top"}}},
      {"a second node after the root's extent",
       [](ChunkWriter& w) { w.Node("top").Mesh().End().Node("other").Mesh().End(); },
       {{"top", "caller"}, {"other", "-"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pivot* holder = Pivot::CreatePivot(nullptr);
    holder->name = "caller";
    ChunkWriter w;
    c.build(w);
    const size_t before = Entity::entity_list.size();
    Mesh* m = Load(w.bytes, holder);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->name, "top");
    EXPECT_EQ(Entity::entity_list.size() - before, c.places.size()) << "one entity per place, no more";
    for (const Place& p : c.places) {
      SCOPED_TRACE(p.name);
      Entity* e = Named(p.name);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->class_name, "Mesh");
      if (std::string(p.parent) == "-") {
        EXPECT_EQ(e->parent, nullptr);
        EXPECT_EQ(std::count(root_ent->child_list.begin(), root_ent->child_list.end(), e), 0);
      } else {
        ASSERT_NE(e->parent, nullptr);
        EXPECT_EQ(e->parent->name, p.parent);
        EXPECT_EQ(std::count(e->parent->child_list.begin(), e->parent->child_list.end(), e), 1);
      }
    }
    FreeEverything();
  }
}

TEST_F(ChunkedModelTest, NodeTransformsBuildWorldMatricesThatLaterUpdatesKeep) {
  ChunkWriter w;
  // Child: 90 degrees about y (w = cos 45, y = sin 45), scale 2, at
  // (1, 2, 3) below a parent at z -4.
  w.Node("top", {0, 0, -4});
  w.Node("child", {1, 2, 3}, {2, 2, 2}, {kHalf, 0, kHalf, 0}).Mesh().End();
  w.End();
  Mesh* top = Load(w.bytes);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->CountSurfaces(), 0) << "a node followed by a node is an empty mesh";
  auto* child = dynamic_cast<Mesh*>(Named("child"));
  ASSERT_NE(child, nullptr);
  EXPECT_FLOAT_EQ(child->EntityZ(), 3.0f);
  EXPECT_FLOAT_EQ(child->qw, kHalf) << "the quaternion is recorded as read";
  EXPECT_FLOAT_EQ(child->qy, kHalf);

  // Rotation QuatToMat(-w, x, y, -z): rows (0 0 -1), (0 1 0), (1 0 0), each
  // scaled by 2; translation (1, 2, -3) plus the parent's (0, 0, 4).
  const auto expect_placed = [&](const char* when) {
    ExpectRow(child->mat, 0, 0, 0, -2, 0, when);
    ExpectRow(child->mat, 1, 0, 2, 0, 0, when);
    ExpectRow(child->mat, 2, 2, 0, 0, 0, when);
    ExpectRow(child->mat, 3, 1, 2, 1, 1, when);
  };
  expect_placed("as loaded");
  // Placing the child where it already is, and moving the parent away and
  // back, rebuild the matrix from the entity's own fields: it must not move.
  child->PositionEntity(1, 2, 3);
  expect_placed("after PositionEntity");
  top->PositionEntity(0, 0, 6);
  top->PositionEntity(0, 0, -4);
  expect_placed("after the parent moved back");
}

// --- skeletons, weights and key frames -----------------------------------------

// body: a mesh of four vertices, animated over frames 0 .. 4, with
//   arm  (at the origin, unturned): position keys (0,0,0) at 0, (0,4,2) at 4;
//   hand (under arm, at (0,1,0), 90 degrees about x): no keys at all;
//   tip  (under body, at the origin): rotation keys, unturned at 0 and 90
//        degrees about x at 4.
// Weights: v0 arm 1; v1 arm 0.5 and hand 0.5; v2 tip 1; v3 none.
std::string SkinnedModel() {
  ChunkWriter w;
  w.Node("body").Mesh();
  w.Positions({{1, 0, 0}, {0, 2, 0}, {0, 0, 1}, {2, 0, 0}});
  w.Tris(-1, {0, 1, 2, 1, 2, 3});
  w.Anim(4);
  w.Node("arm");
  w.Begin("BONE").Int(0).Float(1.0f).Int(1).Float(0.5f).End();
  w.Begin("KEYS").Int(1).Int(0).Floats({0, 0, 0}).Int(4).Floats({0, 4, 2}).End();
  w.Node("hand", {0, 1, 0}, {1, 1, 1}, {kHalf, kHalf, 0, 0});
  w.Begin("BONE").Int(1).Float(0.5f).End();
  w.End();
  w.End();
  w.Node("tip");
  w.Begin("BONE").Int(2).Float(1.0f).End();
  w.Begin("KEYS").Int(4).Int(0).Floats({1, 0, 0, 0}).Int(4).Floats({kHalf, kHalf, 0, 0}).End();
  w.End();
  w.End();
  return w.bytes;
}

TEST_F(ChunkedModelTest, SkinnedMeshHasBonesWeightsAndKeys) {
  Mesh* m = Load(SkinnedModel());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->anim, 1);
  EXPECT_EQ(m->anim_seqs_first[0], 0);
  EXPECT_EQ(m->anim_seqs_last[0], 4);
  ASSERT_EQ(m->bones.size(), 3u);
  const char* names[] = {"arm", "hand", "tip"};
  for (size_t i = 0; i < 3; ++i) {
    Bone* b = m->bones[i];
    EXPECT_EQ(b->name, names[i]);
    EXPECT_EQ(b->class_name, "Bone");
    EXPECT_EQ(b->mesh, m);
    ASSERT_NE(b->keys, nullptr);
    EXPECT_EQ(b->keys->frames, 4);
    EXPECT_EQ(b->keys->Entries(), 5u);
    EXPECT_EQ(std::count(Entity::entity_list.begin(), Entity::entity_list.end(), b), 1);
  }
  Bone* arm = m->bones[0];
  Bone* hand = m->bones[1];
  Bone* tip = m->bones[2];
  EXPECT_EQ(arm->parent, m);
  EXPECT_EQ(hand->parent, arm);
  EXPECT_EQ(tip->parent, m);

  // Keys: position z negated, rotation w and z negated.
  EXPECT_EQ(arm->keys->flags, (std::vector<int>{1, 0, 0, 0, 1}));
  EXPECT_FLOAT_EQ(arm->keys->py[4], 4.0f);
  EXPECT_FLOAT_EQ(arm->keys->pz[4], -2.0f);
  EXPECT_EQ(tip->keys->flags, (std::vector<int>{4, 0, 0, 0, 4}));
  EXPECT_FLOAT_EQ(tip->keys->qw[0], -1.0f);
  EXPECT_FLOAT_EQ(tip->keys->qw[4], -kHalf);
  EXPECT_FLOAT_EQ(tip->keys->qx[4], kHalf);
  EXPECT_EQ(hand->keys->flags, (std::vector<int>{0, 0, 0, 0, 0}));

  // Rest pose in key space, the quaternion as the keys hold one.
  EXPECT_FLOAT_EQ(hand->n_py, 1.0f);
  EXPECT_FLOAT_EQ(hand->n_qw, -kHalf);
  EXPECT_FLOAT_EQ(hand->n_qx, kHalf);
  // hand's bind pose: rows (1 0 0), (0 0 1), (0 -1 0) at (0, 1, 0); its
  // inverse is the transpose with translation (0, 0, 1).
  ExpectRow(hand->inv_mat, 0, 1, 0, 0, 0, "inv_mat");
  ExpectRow(hand->inv_mat, 1, 0, 0, -1, 0, "inv_mat");
  ExpectRow(hand->inv_mat, 2, 0, 1, 0, 0, "inv_mat");
  ExpectRow(hand->inv_mat, 3, 0, 0, 1, 1, "inv_mat");

  ASSERT_EQ(m->anim_surf_list.size(), 1u);
  Surface* a = AnimSurface(m, 0);
  EXPECT_EQ(a->no_verts, 4);
  EXPECT_EQ(a->vert_bone1_no, (std::vector<int32_t>{1, 1, 3, 0, 0}));
  EXPECT_EQ(a->vert_bone2_no, (std::vector<int32_t>{0, 2, 0, 0, 0}));
  EXPECT_EQ(a->vert_weight1, (std::vector<float>{1.0f, 0.5f, 1.0f, 0, 0}));
  EXPECT_EQ(a->vert_weight2, (std::vector<float>{0, 0.5f, 0, 0, 0}));
}

TEST_F(ChunkedModelTest, SkinnedMeshPosesAtAFrame) {
  Mesh* m = Load(SkinnedModel());
  ASSERT_NE(m, nullptr);
  Surface* a = AnimSurface(m, 0);
  ASSERT_NE(a, nullptr);
  const auto user = [a](int v, int axis) {
    const float f = a->vert_coords[static_cast<size_t>(v) * 3 + static_cast<size_t>(axis)];
    return axis == 2 ? -f : f;
  };

  // Frame 4. arm moves by the key (0, 4, 2). hand has no key, so it stands
  // in its rest pose on the moved arm and moves with it: v1, off the hand's
  // pivot, would turn with any other rest rotation. tip turns by its key:
  // 90 degrees about x, which takes (0, 0, 1) to (0, 1, 0).
  m->SetAnimTime(4);
  const float want4[4][3] = {{1, 4, 2}, {0, 6, 2}, {0, 1, 0}, {2, 0, 0}};
  for (int v = 0; v < 4; ++v) {
    for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(user(v, axis), want4[v][axis], 1e-5f) << v << " " << axis;
  }

  // Frame 2: half the arm's move.
  m->SetAnimTime(2);
  EXPECT_NEAR(user(0, 0), 1.0f, 1e-5f);
  EXPECT_NEAR(user(0, 1), 2.0f, 1e-5f);
  EXPECT_NEAR(user(0, 2), 1.0f, 1e-5f);

  // Frame 0: every bone in its bind pose, every vertex where the file put it.
  m->SetAnimTime(0);
  const float want0[4][3] = {{1, 0, 0}, {0, 2, 0}, {0, 0, 1}, {2, 0, 0}};
  for (int v = 0; v < 4; ++v) {
    for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(user(v, axis), want0[v][axis], 1e-5f) << v << " " << axis;
  }
}

TEST_F(ChunkedModelTest, WeightsKeepTheFourHeaviestInFallingOrder) {
  // Five bones weight vertex 0: 0.1, 0.4, 0.2, 0.4, 0.3; a sixth gives 0,
  // which never enters; vertex 9 lies outside the surface and is dropped.
  ChunkWriter w;
  w.Node("body").Mesh().Positions({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}).Tris(-1, {0, 1, 2}).Anim(1);
  for (float weight : {0.1f, 0.4f, 0.2f, 0.4f, 0.3f, 0.0f}) {
    w.Node("b").Begin("BONE").Int(0).Float(weight).Int(9).Float(1.0f).End().End();
  }
  w.End();
  Mesh* m = Load(w.bytes);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->bones.size(), 6u);
  Surface* a = AnimSurface(m, 0);
  ASSERT_NE(a, nullptr);
  // The second 0.4 goes below the first; 0.1 falls out.
  EXPECT_EQ(a->vert_bone1_no[0], 2);
  EXPECT_EQ(a->vert_bone2_no[0], 4);
  EXPECT_EQ(a->vert_bone3_no[0], 5);
  EXPECT_EQ(a->vert_bone4_no[0], 3);
  EXPECT_FLOAT_EQ(a->vert_weight1[0], 0.4f);
  EXPECT_FLOAT_EQ(a->vert_weight2[0], 0.4f);
  EXPECT_FLOAT_EQ(a->vert_weight3[0], 0.3f);
  EXPECT_FLOAT_EQ(a->vert_weight4[0], 0.2f);
  EXPECT_EQ(a->vert_bone1_no[1], 0);
}

TEST_F(ChunkedModelTest, EachMeshNumbersItsOwnBones) {
  // Two animated meshes of one bone each: each bone is number 1 of its own
  // mesh, so posing either finds the bone its vertices name.
  ChunkWriter w;
  w.Node("first").Mesh().Positions({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}).Tris(-1, {0, 1, 2}).Anim(2);
  w.Node("one").Begin("BONE").Int(0).Float(1.0f).End().Begin("KEYS").Int(1).Int(2).Floats({0, 1, 0}).End().End();
  w.Node("second").Mesh().Positions({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}).Tris(-1, {0, 1, 2}).Anim(2);
  w.Node("two").Begin("BONE").Int(0).Float(1.0f).End().Begin("KEYS").Int(1).Int(2).Floats({0, 0, 3}).End().End();
  w.End();
  w.End();
  Mesh* first = Load(w.bytes);
  ASSERT_NE(first, nullptr);
  auto* second = dynamic_cast<Mesh*>(Named("second"));
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(first->bones.size(), 1u);
  ASSERT_EQ(second->bones.size(), 1u);
  EXPECT_EQ(first->bones[0]->name, "one");
  EXPECT_EQ(second->bones[0]->name, "two");
  EXPECT_EQ(AnimSurface(second, 0)->vert_bone1_no[0], 1);

  // Vertex 0 follows its bone's key at frame 2: (0, 1, 0) and (0, 0, 3).
  first->SetAnimTime(2);
  second->SetAnimTime(2);
  EXPECT_NEAR(AnimSurface(first, 0)->vert_coords[1], 1.0f, 1e-5f);
  EXPECT_NEAR(AnimSurface(second, 0)->vert_coords[2], -3.0f, 1e-5f);
}

TEST_F(ChunkedModelTest, KeyChunksOfOneBoneMergeAndEnterItOnce) {
  // Position keys, then rotation keys with a PHYS chunk between: the
  // frame present in both gets flags 5, and the bone is listed once.
  ChunkWriter w;
  w.Node("body").Mesh().Anim(3);
  w.Node("bone").Begin("BONE").End();
  w.Begin("KEYS").Int(1).Int(1).Floats({0, 0, 0}).Int(2).Floats({0, 0, 0}).End();
  w.Begin("PHYS").Int(0).End();
  w.Begin("KEYS").Int(4).Int(2).Floats({1, 0, 0, 0}).Int(3).Floats({1, 0, 0, 0}).End();
  w.End().End();
  Mesh* m = Load(w.bytes);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->bones.size(), 1u);
  Bone* b = m->bones[0];
  EXPECT_EQ(b->keys->flags, (std::vector<int>{0, 1, 5, 4}));
  EXPECT_EQ(std::count(Entity::entity_list.begin(), Entity::entity_list.end(), b), 1);
  m->FreeEntity();
  EXPECT_EQ(std::count(Entity::entity_list.begin(), Entity::entity_list.end(), b), 0);
}

TEST_F(ChunkedModelTest, ASecondAnimChunkKeepsOneAnimSurfacePerSurface) {
  // Two surfaces, ANIM twice, a third surface and ANIM again: always one
  // anim surface per surface, in order, and the last frame count.
  ChunkWriter w;
  w.Begin("BRUS").Int(0).Text("b").Floats({1, 1, 1, 1, 0}).Ints({0, 0}).End();
  w.Node("body").Mesh().Positions({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
  w.Tris(-1, {0, 1, 2}).Tris(0, {1, 2, 3});
  w.Anim(2).Anim(5);
  w.Tris(-1, {0, 1, 3}).Anim(6);
  w.Node("bone").Begin("BONE").Int(3).Float(1).End().End();
  w.End();
  Mesh* m = Load(w.bytes);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->CountSurfaces(), 3);
  ASSERT_EQ(m->anim_surf_list.size(), 3u);
  EXPECT_EQ(m->anim_seqs_last[0], 6);
  // File vertices 0-2, 1-3 and 0-3.
  const int verts[] = {3, 3, 4};
  const int vmin[] = {0, 1, 0};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(AnimSurface(m, i)->no_verts, verts[i]) << i;
    EXPECT_EQ(AnimSurface(m, i)->vmin, vmin[i]) << i;
  }
  // File vertex 3 is weighted where the second and third surfaces hold it.
  EXPECT_EQ(AnimSurface(m, 0)->vert_bone1_no, (std::vector<int32_t>{0, 0, 0, 0}));
  EXPECT_EQ(AnimSurface(m, 1)->vert_bone1_no, (std::vector<int32_t>{0, 0, 1, 0}));
  EXPECT_EQ(AnimSurface(m, 2)->vert_bone1_no, (std::vector<int32_t>{0, 0, 0, 1, 0}));
  EXPECT_EQ(m->bones[0]->keys->frames, 6);
}

TEST_F(ChunkedModelTest, LoadAnimSeqAppendsTheKeysOfASecondFile) {
  Mesh* m = Load(SkinnedModel());
  ASSERT_NE(m, nullptr);
  // A walk of 3 frames for arm: (0,0,0) at 0, (3,0,-1) at 3.
  ChunkWriter w;
  w.Node("body").Mesh().Anim(3);
  w.Node("arm").Begin("BONE").End();
  w.Begin("KEYS").Int(1).Int(0).Floats({0, 0, 0}).Int(3).Floats({3, 0, -1}).End();
  w.End().End();
  const std::string walk = Write("walk.mdl", w.bytes);
  const size_t before = Entity::entity_list.size();

  EXPECT_EQ(m->LoadAnimSeq(walk), 1);
  EXPECT_EQ(Entity::entity_list.size(), before) << "the second file's tree is freed";
  EXPECT_EQ(m->no_seqs, 1);
  EXPECT_EQ(m->anim_seqs_first[1], 4);
  EXPECT_EQ(m->anim_seqs_last[1], 7);
  EXPECT_EQ(m->anim_seqs_last[0], 7);
  Bone* arm = m->bones[0];
  EXPECT_EQ(arm->keys->frames, 7);
  // The walk's frame 0 takes the place of frame 4.
  EXPECT_EQ(arm->keys->flags, (std::vector<int>{1, 0, 0, 0, 1, 0, 0, 1}));
  EXPECT_FLOAT_EQ(arm->keys->px[7], 3.0f);
  EXPECT_FLOAT_EQ(arm->keys->pz[7], 1.0f);

  // Sequence 1 at its frame 3 (absolute frame 7): arm at (3, 0, -1).
  m->SetAnimTime(3, 1);
  Surface* a = AnimSurface(m, 0);
  EXPECT_NEAR(a->vert_coords[0], 4.0f, 1e-5f);
  EXPECT_NEAR(a->vert_coords[2], 1.0f, 1e-5f);
}

// --- files that cannot be read ----------------------------------------------------

// A small valid model to spoil: a texture, a brush, a skinned mesh.
std::string SpoilableModel() {
  ChunkWriter w;
  w.Begin("TEXS").Text("red.png").Ints({1, 2}).Floats({0, 0, 1, 1, 0}).End();
  w.Begin("BRUS").Int(1).Text("b").Floats({1, 1, 1, 1, 0}).Ints({0, 0}).Int(0).End();
  w.Node("body", {1, 2, 3}).Mesh(0);
  w.Begin("VRTS").Ints({3, 1, 2});
  for (int i = 0; i < 4; ++i) w.Floats({static_cast<float>(i), 1, 0, 0, 1, 0, 1, 1, 1, 1, 0.5f, 0.5f});
  w.End();
  w.Tris(0, {0, 1, 2}).Tris(-1, {1, 2, 3});
  w.Anim(3);
  w.Node("bone", {0, 1, 0}, {1, 1, 1}, {kHalf, 0, kHalf, 0});
  w.Begin("BONE").Int(0).Float(1).Int(1).Float(0.5f).Int(3).Float(0.7f).End();
  w.Begin("KEYS").Int(7).Int(0).Floats({0, 0, 0, 1, 1, 1, 1, 0, 0, 0}).Int(3).Floats({1, 2, 3, 1, 1, 1, kHalf, kHalf, 0, 0}).End();
  w.Node("child").Mesh(-1).End();
  w.End();
  w.End();
  return w.bytes;
}

TEST_F(ChunkedModelTest, CutAndCorruptFilesGiveNothingAndLeaveNothing) {
  WriteImage("red.png");
  const std::string good = SpoilableModel();
  struct Case {
    const char* name;
    std::string bytes;
  };
  const auto nested = [](int depth) {
    ChunkWriter w;
    for (int i = 0; i < depth; ++i) w.Node("n");
    w.Mesh();
    for (int i = 0; i < depth; ++i) w.End();
    return w.bytes;
  };
  const auto mesh_with = [](void (*body)(ChunkWriter&)) {
    ChunkWriter w;
    w.Begin("BRUS").Int(0).Text("b").Floats({1, 1, 1, 1, 0}).Ints({0, 0}).End();
    w.Node("m");
    body(w);
    w.End();
    return w.bytes;
  };
  const Case cases[] = {
      {"empty file", ""},
      {"header only", ChunkWriter().bytes},
      {"no node: textures only", ChunkWriter().Begin("TEXS").Text("red.png").Ints({1, 2}).Floats({0, 0, 1, 1, 0}).End().bytes},
      {"cut inside a vertex record", good.substr(0, good.find("TRIS") - 5)},
      {"cut inside a node name", good.substr(0, good.find("body") + 2)},
      {"cut inside a chunk header", good.substr(0, good.find("ANIM") + 6)},
      {"a brush naming texture 1 of 1",
       ChunkWriter().Begin("TEXS").Text("red.png").Ints({1, 2}).Floats({0, 0, 1, 1, 0}).End()
           .Begin("BRUS").Int(1).Text("b").Floats({1, 1, 1, 1, 0}).Ints({0, 0}).Int(1).End()
           .Node("m").Mesh().End().bytes},
      {"a brush of nine texture layers",
       ChunkWriter().Begin("BRUS").Int(9).Text("b").Floats({1, 1, 1, 1, 0}).Ints({0, 0}).Ints({-1, -1, -1, -1, -1, -1, -1, -1, -1}).End()
           .Node("m").Mesh().End().bytes},
      {"mesh brush 1 of 1", mesh_with([](ChunkWriter& w) { w.Mesh(1).Positions({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}).Tris(-1, {0, 1, 2}); })},
      {"triangle brush -2", mesh_with([](ChunkWriter& w) { w.Mesh().Positions({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}).Tris(-2, {0, 1, 2}); })},
      {"vertex 3 of 3", mesh_with([](ChunkWriter& w) { w.Mesh().Positions({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}).Tris(-1, {0, 1, 3}); })},
      {"vertex -1", mesh_with([](ChunkWriter& w) { w.Mesh().Positions({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}).Tris(-1, {0, -1, 2}); })},
      {"triangles before any vertices", mesh_with([](ChunkWriter& w) { w.Mesh().Tris(-1, {0, 0, 0}); })},
      {"triangles before any mesh", mesh_with([](ChunkWriter& w) { w.Tris(-1, {}).Mesh(); })},
      {"a vertex chunk of negative sets", mesh_with([](ChunkWriter& w) { w.Mesh().Begin("VRTS").Ints({0, -1, 2}).Floats({0, 0, 0}).End(); })},
      {"a vertex record longer than the file",
       mesh_with([](ChunkWriter& w) { w.Mesh().Begin("VRTS").Ints({0, 1 << 20, 1 << 10}).Floats({0, 0, 0, 0}).End(); })},
      {"a surface spanning more than 16-bit corners",
       mesh_with([](ChunkWriter& w) {
         w.Mesh().Begin("VRTS").Ints({0, 0, 0});
         for (int i = 0; i < 65537; ++i) w.Floats({0, 0, 0});
         w.End().Tris(-1, {0, 1, 65536});
       })},
      {"a negative frame count", mesh_with([](ChunkWriter& w) { w.Mesh().Anim(-1); })},
      {"a frame count no memory could hold",
       mesh_with([](ChunkWriter& w) { w.Mesh().Anim(1 << 30).Node("b").Begin("BONE").End().End(); })},
      {"a key past the frame count",
       mesh_with([](ChunkWriter& w) { w.Mesh().Anim(2).Node("b").Begin("BONE").End().Begin("KEYS").Int(1).Int(3).Floats({0, 0, 0}).End().End(); })},
      {"a key before frame 0",
       mesh_with([](ChunkWriter& w) { w.Mesh().Anim(2).Node("b").Begin("BONE").End().Begin("KEYS").Int(1).Int(-1).Floats({0, 0, 0}).End().End(); })},
      {"101 levels of nodes", nested(101)},
      // The first entity built is a bone: no model to give, so the bone and
      // the mesh below it go too.
      {"a bone at the root",
       ChunkWriter().Node("b").Begin("BONE").Int(0).Float(1).End().Node("m").Mesh().End().End().bytes},
  };
  // A hundred levels are still a tree.
  ASSERT_NE(Load(nested(100)), nullptr);
  FreeEverything();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = Entity::entity_list.size();
    const size_t children = root_ent->child_list.size();
    EXPECT_EQ(LoadChunkedModel(Write("bad.mdl", c.bytes), nullptr), nullptr);
    EXPECT_EQ(Entity::entity_list.size(), before);
    EXPECT_EQ(root_ent->child_list.size(), children);
  }
  EXPECT_EQ(LoadChunkedModel(dir_ + "/missing.mdl", nullptr), nullptr);
  ASSERT_NE(Load(good), nullptr) << "the file spoilt above reads whole";
}

// Seeded byte changes anywhere in a small model, and every length it can be
// cut to: each read gives a well-formed model or nothing, never a crash, a
// hang or a read out of bounds, and posing whatever it gives is safe.
TEST_F(ChunkedModelTest, SpoiltFilesNeverCrashOrHang) {
  WriteImage("red.png");
  const std::string good = SpoilableModel();
  const auto check = [this](const std::string& bytes) {
    const size_t before = Entity::entity_list.size();
    Entity* e = LoadChunkedModel(Write("spoilt.mdl", bytes), nullptr);
    if (e != nullptr) {
      auto* m = dynamic_cast<Mesh*>(e);
      ASSERT_NE(m, nullptr);
      for (Surface* a : m->anim_surf_list) {
        for (const std::vector<int32_t>* nos : {&a->vert_bone1_no, &a->vert_bone2_no, &a->vert_bone3_no, &a->vert_bone4_no}) {
          for (int32_t n : *nos) ASSERT_TRUE(n >= 0 && static_cast<size_t>(n) <= m->bones.size()) << n;
        }
      }
      for (Bone* b : m->bones) {
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->keys->Entries(), static_cast<size_t>(b->keys->frames) + 1);
      }
      if (m->anim == 1) m->SetAnimTime(1.5f);
    }
    while (Entity::entity_list.size() > before) Entity::entity_list.back()->FreeEntity();
    while (Texture::tex_list.size() > 1) Texture::tex_list.back()->FreeTexture();
  };

  for (size_t n = 0; n < good.size(); ++n) check(good.substr(0, n));

  std::mt19937 random(20261215u);
  std::uniform_int_distribution<size_t> where(0, good.size() - 1);
  std::uniform_int_distribution<int> flip(1, 255);
  for (int i = 0; i < 3000; ++i) {
    std::string bytes = good;
    const int changes = 1 + i % 3;
    for (int k = 0; k < changes; ++k) bytes[where(random)] ^= static_cast<char>(flip(random));
    check(bytes);
    if (HasFatalFailure()) return;
  }
}

// --- static loads ---------------------------------------------------------------

// A static load flattens the file's hierarchy into one mesh under the given
// parent: the root mesh at (0, 10, 0), its child mesh 5 along x from it.
TEST_F(ChunkedModelTest, StaticLoadFlattensTheHierarchyIntoOneMesh) {
  ChunkWriter w;
  w.Node("root", {0, 10, 0}).Mesh().Positions({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}).Tris(-1, {0, 1, 2});
  w.Node("child", {5, 0, 0}).Mesh().Positions({{0, 0, 0}, {0, 0, 1}, {0, 1, 0}}).Tris(-1, {0, 1, 2}).End();
  w.End();
  Pivot* parent = Pivot::CreatePivot(nullptr);
  Mesh* m = Mesh::LoadMesh(Write("model.mdl", w.bytes), parent);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->class_name, "Mesh");
  EXPECT_EQ(m->parent, parent);
  EXPECT_TRUE(m->child_list.empty());
  EXPECT_EQ(Named("root"), nullptr) << "the loaded tree is freed";
  ASSERT_EQ(m->CountSurfaces(), 1);
  const Surface* s = m->GetSurface(1);
  ASSERT_EQ(s->no_verts, 6);
  EXPECT_EQ(s->no_tris, 2);
  const float want[6][3] = {{0, 10, 0}, {1, 10, 0}, {0, 11, 0}, {5, 10, 0}, {5, 10, 1}, {5, 11, 0}};
  for (int v = 0; v < 6; ++v) {
    EXPECT_NEAR(s->VertexX(v), want[v][0], 1e-5f) << "vertex " << v;
    EXPECT_NEAR(s->VertexY(v), want[v][1], 1e-5f) << "vertex " << v;
    EXPECT_NEAR(s->VertexZ(v), want[v][2], 1e-5f) << "vertex " << v;
  }
}

}  // namespace
