// The 3DS reader: files assembled chunk by chunk in the test, loaded, and the
// mesh compared with what the chunks say. Texture maps create GL textures, so
// the tests share the GL context.

#include "engine/content/model_3ds.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/entity.h"
#include "engine/core/pivot.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/texture.h"
#include "tests/support/gl_test.h"

namespace {

using Bytes = std::vector<uint8_t>;

// --- a tiny 3DS writer --------------------------------------------------------

void PutU16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void PutU32(Bytes& b, uint32_t v) {
  PutU16(b, v & 0xFFFF);
  PutU16(b, v >> 16);
}
void PutF32(Bytes& b, float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  PutU32(b, u);
}
void PutText(Bytes& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A chunk: id, the length of the whole chunk, then the content.
Bytes Chunk(uint32_t id, const Bytes& content) {
  Bytes b;
  PutU16(b, id);
  PutU32(b, static_cast<uint32_t>(content.size() + 6));
  b.insert(b.end(), content.begin(), content.end());
  return b;
}
// A chunk whose length field says something other than its real size.
Bytes ChunkWithLength(uint32_t id, uint32_t length, const Bytes& content) {
  Bytes b;
  PutU16(b, id);
  PutU32(b, length);
  b.insert(b.end(), content.begin(), content.end());
  return b;
}

struct V3 {
  float x, y, z;
};
struct UV {
  float u, v;
};
struct Face {
  int a, b, c;
};

Bytes Vertices(const std::vector<V3>& vs) {
  Bytes b;
  PutU16(b, static_cast<uint32_t>(vs.size()));
  for (const V3& v : vs) {
    PutF32(b, v.x);
    PutF32(b, v.y);
    PutF32(b, v.z);
  }
  return Chunk(0x4110, b);
}
Bytes TexCoords(const std::vector<UV>& uvs) {
  Bytes b;
  PutU16(b, static_cast<uint32_t>(uvs.size()));
  for (const UV& t : uvs) {
    PutF32(b, t.u);
    PutF32(b, t.v);
  }
  return Chunk(0x4140, b);
}
// The face list and its sub-chunks (the material groups).
Bytes Faces(const std::vector<Face>& fs, const Bytes& subs = {}) {
  Bytes b;
  PutU16(b, static_cast<uint32_t>(fs.size()));
  for (const Face& f : fs) {
    PutU16(b, f.a);
    PutU16(b, f.b);
    PutU16(b, f.c);
    PutU16(b, 7);  // edge flags
  }
  b.insert(b.end(), subs.begin(), subs.end());
  return Chunk(0x4120, b);
}
Bytes Group(const std::string& material, const std::vector<int>& faces) {
  Bytes b;
  PutText(b, material);
  PutU16(b, static_cast<uint32_t>(faces.size()));
  for (int f : faces) PutU16(b, f);
  return Chunk(0x4130, b);
}
Bytes Object(const std::string& name, const Bytes& mesh_chunks) {
  Bytes b;
  PutText(b, name);
  Bytes m = Chunk(0x4100, mesh_chunks);
  b.insert(b.end(), m.begin(), m.end());
  return Chunk(0x4000, b);
}
Bytes TextChunk(uint32_t id, const std::string& s) {
  Bytes b;
  PutText(b, s);
  return Chunk(id, b);
}
Bytes FloatChunk(uint32_t id, float f) {
  Bytes b;
  PutF32(b, f);
  return Chunk(id, b);
}
Bytes ByteColour(int r, int g, int bl) {
  return Chunk(0x0011,
               Bytes{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(bl)});
}
Bytes FloatColour(float r, float g, float bl) {
  Bytes b;
  PutF32(b, r);
  PutF32(b, g);
  PutF32(b, bl);
  return Chunk(0x0010, b);
}
Bytes Material(const std::string& name, const Bytes& rest) {
  return Chunk(0xAFFF, Cat({TextChunk(0xA000, name), rest}));
}
// The whole file: main chunk, a version chunk, the editor chunk holding
// content, then a keyframer chunk the reader has no use for.
Bytes File3ds(const Bytes& editor) {
  Bytes version;
  PutU32(version, 3);
  return Chunk(0x4D4D, Cat({Chunk(0x0002, version), Chunk(0x3D3D, editor),
                            Chunk(0xB000, Chunk(0xB00A, Bytes(8, 0x41)))}));
}

// A chunk id nobody reads whose content looks like an object's data: a
// reader that looked inside it instead of skipping it whole would take its
// vertices.
Bytes DecoyChunk() { return Chunk(0x4160, Vertices({{9, 9, 9}, {8, 8, 8}, {7, 7, 7}})); }

// --- fixture ----------------------------------------------------------------

class Model3dsTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    char name[] = "/tmp/model_3ds_test_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    Texture::ClearTextureFilters();
    textures_before_ = Texture::tex_list.size();
    entities_before_ = Entity::entity_list.size();
  }
  void TearDown() override {
    for (Entity* e : made_) e->FreeEntity();
    EXPECT_EQ(Entity::entity_list.size(), entities_before_) << "nothing is left behind";
    while (Texture::tex_list.size() > textures_before_) Texture::tex_list.back()->FreeTexture();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Write(const std::string& name, const Bytes& bytes) const {
    std::ofstream(Path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return Path(name);
  }
  void WritePng(const std::string& name) const {
    const unsigned char px[4 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 255};
    ASSERT_NE(stbi_write_png(Path(name).c_str(), 2, 2, 4, px, 8), 0);
  }
  // Loads and keeps the result for freeing at the end.
  Mesh* Load(const Bytes& bytes, Entity* parent = nullptr) {
    Entity* e = Load3DS(Write("model.3ds", bytes), parent);
    if (e == nullptr) return nullptr;
    Mesh* mesh = dynamic_cast<Mesh*>(e);
    EXPECT_NE(mesh, nullptr);
    if (parent == nullptr) made_.push_back(e);
    return mesh;
  }

  std::string dir_;
  std::vector<Entity*> made_;
  size_t textures_before_ = 0;
  size_t entities_before_ = 0;
};

std::vector<Surface*> Surfaces(const Mesh* mesh) {
  return std::vector<Surface*>(mesh->surf_list.begin(), mesh->surf_list.end());
}

void ExpectVertex(const Surface* s, int i, V3 p, UV set0, UV set1) {
  SCOPED_TRACE("vertex " + std::to_string(i));
  EXPECT_FLOAT_EQ(s->VertexX(i), p.x);
  EXPECT_FLOAT_EQ(s->VertexY(i), p.y);
  EXPECT_FLOAT_EQ(s->VertexZ(i), p.z);
  EXPECT_FLOAT_EQ(s->VertexU(i, 0), set0.u);
  EXPECT_FLOAT_EQ(s->VertexV(i, 0), set0.v);
  EXPECT_FLOAT_EQ(s->VertexU(i, 1), set1.u);
  EXPECT_FLOAT_EQ(s->VertexV(i, 1), set1.v);
}

void ExpectTriangles(const Surface* s, const std::vector<Face>& want) {
  ASSERT_EQ(s->CountTriangles(), static_cast<int>(want.size()));
  for (size_t t = 0; t < want.size(); ++t) {
    SCOPED_TRACE("triangle " + std::to_string(t));
    EXPECT_EQ(s->TriangleVertex(static_cast<int>(t), 0), want[t].a);
    EXPECT_EQ(s->TriangleVertex(static_cast<int>(t), 1), want[t].b);
    EXPECT_EQ(s->TriangleVertex(static_cast<int>(t), 2), want[t].c);
  }
}

void ExpectColour(const Brush* b, int r, int g, int bl) {
  EXPECT_NEAR(b->red * 255.0f, r, 1e-3);
  EXPECT_NEAR(b->green * 255.0f, g, 1e-3);
  EXPECT_NEAR(b->blue * 255.0f, bl, 1e-3);
}

// --- two materials, two objects ----------------------------------------------

// Object A: four vertices, coordinates first, three faces; the "Red" group
// takes faces 2 and 0 (in that order), a group naming a material the file
// lacks takes nothing. Object B: four vertices, two faces, the "Blue" group
// takes face 1, and its coordinates come after the face list.
const std::vector<V3> kA = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
const std::vector<UV> kAuv = {{0, 0.25f}, {0.5f, 0.75f}, {1, 0.5f}, {0.25f, 1}};
const std::vector<V3> kB = {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {2, 2, 2}};
const std::vector<UV> kBuv = {{0.5f, 0.5f}, {0.25f, 0.125f}, {1, 0}, {0, 1}};

Bytes TwoObjects() {
  return Cat({
      Object("A", Cat({Vertices(kA), TexCoords(kAuv), DecoyChunk(),
                       Faces({{0, 1, 2}, {0, 2, 3}, {1, 2, 3}},
                             Cat({Group("Red", {2, 0}), Group("Green", {1})}))})),
      Chunk(0x3D3E, Bytes{3, 0, 0, 0}),  // mesh version, not read
      Object("B", Cat({Vertices(kB), Faces({{0, 1, 2}, {1, 2, 3}}, Group("Blue", {1})),
                       TexCoords(kBuv)})),
  });
}

Bytes TwoMaterials() {
  return Cat({
      Material("Red",
               Cat({Chunk(0xA010, ByteColour(1, 2, 3)),  // ambient: not the colour
                    Chunk(0xA020, Cat({ByteColour(128, 64, 255), ByteColour(1, 1, 1)})),
                    Chunk(0xA200, Cat({TextChunk(0xA300, "red.png"), Chunk(0xA351, Bytes{0, 0}),
                                       FloatChunk(0xA354, 2), FloatChunk(0xA356, 3),
                                       FloatChunk(0xA358, 0.25f), FloatChunk(0xA35A, 0.5f),
                                       FloatChunk(0xA35C, 45)}))})),
      Material("Blue",
               Cat({Chunk(0xA020, FloatColour(0.5f, 0.25f, 1.0f)),
                    // The u scale before the name belongs to this map, not
                    // to the texture of the material before.
                    Chunk(0xA200, Cat({FloatChunk(0xA354, 7), TextChunk(0xA300, "blue.png")})),
                    Chunk(0xA33A, TextChunk(0xA300, "detail.png"))})),
  });
}

TEST_F(Model3dsTest, TwoMaterialsTwoObjects) {
  WritePng("red.png");
  WritePng("blue.png");
  WritePng("detail.png");
  Pivot* parent = Pivot::CreatePivot(nullptr);
  made_.push_back(parent);
  Mesh* mesh = Load(File3ds(Cat({TwoMaterials(), TwoObjects()})), parent);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->GetParent(), parent);
  EXPECT_EQ(mesh->class_name, "Mesh");
  EXPECT_EQ(mesh->anim, 0);

  // A's own surface, Red's group, B's own surface, Blue's group.
  ASSERT_EQ(mesh->CountSurfaces(), 4);
  std::vector<Surface*> s = Surfaces(mesh);

  {
    SCOPED_TRACE("object A keeps the face no material took");
    ASSERT_EQ(s[0]->CountVertices(), 4);
    for (int i = 0; i < 4; ++i) {
      const UV flipped = {kAuv[i].u, -kAuv[i].v};
      ExpectVertex(s[0], i, kA[i], flipped, flipped);
    }
    ExpectTriangles(s[0], {{0, 2, 3}});
    // Stored the engine's way: z negated.
    EXPECT_FLOAT_EQ(s[0]->vert_coords[2], -3.0f);
    ExpectColour(s[0]->brush, 255, 255, 255);
    EXPECT_EQ(s[0]->brush->tex[0], nullptr);
  }
  {
    SCOPED_TRACE("Red group: faces 2 then 0, three vertices each");
    ASSERT_EQ(s[1]->CountVertices(), 6);
    const int from[6] = {1, 2, 3, 0, 1, 2};
    for (int i = 0; i < 6; ++i) {
      ExpectVertex(s[1], i, kA[from[i]], {kAuv[from[i]].u, -kAuv[from[i]].v}, {0, 0});
    }
    ExpectTriangles(s[1], {{0, 1, 2}, {3, 4, 5}});
    const Brush* b = s[1]->brush;
    EXPECT_EQ(b->name, "Red");
    ExpectColour(b, 128, 64, 255);
    ASSERT_NE(b->tex[0], nullptr);
    EXPECT_EQ(b->tex[0]->file, Path("red.png"));
    EXPECT_EQ(b->tex[0]->flags, Texture::kFlagMasked);
    EXPECT_FLOAT_EQ(b->tex[0]->u_scale, 2.0f);
    EXPECT_FLOAT_EQ(b->tex[0]->v_scale, 3.0f);
    EXPECT_FLOAT_EQ(b->tex[0]->u_pos, 0.25f);
    EXPECT_FLOAT_EQ(b->tex[0]->v_pos, 0.5f);
    EXPECT_FLOAT_EQ(b->tex[0]->angle, 45.0f);
    EXPECT_EQ(b->tex[1], nullptr);
  }
  {
    SCOPED_TRACE("object B");
    ASSERT_EQ(s[2]->CountVertices(), 4);
    for (int i = 0; i < 4; ++i) {
      const UV flipped = {kBuv[i].u, -kBuv[i].v};
      ExpectVertex(s[2], i, kB[i], flipped, flipped);
    }
    ExpectTriangles(s[2], {{0, 1, 2}});
    // Normals are made: the remaining triangle's plane is x + y + z = -1,
    // so each of its corners has a unit normal along (1, 1, 1).
    const float k = 1.0f / std::sqrt(3.0f);
    EXPECT_NEAR(std::fabs(s[2]->VertexNX(0)), k, 1e-5);
    EXPECT_NEAR(s[2]->VertexNX(0), s[2]->VertexNY(0), 1e-5);
    EXPECT_NEAR(s[2]->VertexNX(0), s[2]->VertexNZ(0), 1e-5);
  }
  {
    SCOPED_TRACE("Blue group, made before B's coordinates were read");
    ASSERT_EQ(s[3]->CountVertices(), 3);
    for (int i = 0; i < 3; ++i) ExpectVertex(s[3], i, kB[i + 1], {0, 0}, {0, 0});
    ExpectTriangles(s[3], {{0, 1, 2}});
    const Brush* b = s[3]->brush;
    EXPECT_EQ(b->name, "Blue");
    ExpectColour(b, 127, 63, 255);
    ASSERT_NE(b->tex[0], nullptr);
    ASSERT_NE(b->tex[1], nullptr);
    EXPECT_EQ(b->tex[0]->file, Path("blue.png"));
    EXPECT_EQ(b->tex[1]->file, Path("detail.png"));
    EXPECT_EQ(b->tex[0]->flags, Texture::kFlagMasked);
    EXPECT_EQ(b->tex[1]->flags, Texture::kFlagMasked);
    EXPECT_EQ(b->no_texs, 2);
    EXPECT_FLOAT_EQ(b->tex[0]->u_scale, 1.0f);
  }
}

TEST_F(Model3dsTest, EachLoadHasItsOwnMaterials) {
  // Two files with a material of the same name: the second file's group gets
  // its own material, not the first file's.
  auto file = [](int red) {
    return File3ds(Cat({Material("M", Chunk(0xA020, ByteColour(red, 0, 0))),
                        Object("O", Cat({Vertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}),
                                         Faces({{0, 1, 2}}, Group("M", {0}))}))}));
  };
  Mesh* first = Load(file(10));
  Mesh* second = Load(file(200));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(first->CountSurfaces(), 1);
  ASSERT_EQ(second->CountSurfaces(), 1);
  ExpectColour(first->GetSurface(1)->brush, 10, 0, 0);
  ExpectColour(second->GetSurface(1)->brush, 200, 0, 0);
}

// --- files that load, with what each leaves ----------------------------------

TEST_F(Model3dsTest, OddButReadableFiles) {
  const Bytes tri = Vertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  const Bytes mat = Material("M", Chunk(0xA020, ByteColour(0, 255, 0)));
  struct Case {
    const char* label;
    Bytes file;
    // Per surface: vertex count and triangles (as file vertex numbers).
    std::vector<std::pair<int, std::vector<Face>>> surfaces;
  };
  const Case cases[] = {
      {"no editor chunk: an empty mesh", Chunk(0x4D4D, Chunk(0x0002, Bytes{3, 0, 0, 0})), {}},
      {"object data outside any triangle mesh is dropped",
       File3ds(Cat(
           {tri, Faces({{0, 1, 2}}), TexCoords({{1, 1}}), Group("M", {0}), Object("O", Bytes{})})),
       {{0, {}}}},
      {"material data before any material is dropped",
       File3ds(Cat({TextChunk(0xA000, "M"), Chunk(0xA020, ByteColour(1, 2, 3)),
                    TextChunk(0xA300, "nothing.png"), FloatChunk(0xA354, 5), mat,
                    Object("O", Cat({tri, Faces({{0, 1, 2}}, Group("M", {0}))}))})),
       {{3, {{0, 1, 2}}}}},
      {"all faces grouped: the object surface goes",
       File3ds(
           Cat({mat, Object("O", Cat({tri, Faces({{0, 1, 2}, {0, 1, 3}}, Group("M", {0, 1}))}))})),
       {{6, {{0, 1, 2}, {3, 4, 5}}}}},
      {"nothing grouped: an object without faces keeps its surface",
       File3ds(Object("O", tri)),
       {{4, {}}}},
      {"a face naming a missing vertex is dropped; later faces keep their numbers",
       File3ds(Cat(
           {mat, Object("O", Cat({tri, Faces({{0, 1, 9}, {0, 2, 3}, {1, 2, 3}}, Group("M", {2, 0})),
                                  DecoyChunk()}))})),
       {{4, {{0, 2, 3}}}, {3, {{0, 1, 2}}}}},
      {"group face numbers past the faces are ignored",
       File3ds(Cat({mat, Object("O", Cat({tri, Faces({{0, 1, 2}, {0, 2, 3}},
                                                     Group("M", {7, 1, 65535}))}))})),
       {{4, {{0, 1, 2}}}, {3, {{0, 1, 2}}}}},
      {"a face listed twice is moved once",
       File3ds(Cat({mat, Object("O", Cat({tri, Faces({{0, 1, 2}, {0, 2, 3}, {1, 2, 3}},
                                                     Group("M", {1, 1}))}))})),
       {{4, {{0, 1, 2}, {1, 2, 3}}}, {3, {{0, 1, 2}}}}},
      {"a face claimed by two groups stays in the first",
       File3ds(Cat({mat, Material("N", Bytes{}),
                    Object("O", Cat({tri, Faces({{0, 1, 2}, {0, 2, 3}},
                                                Cat({Group("M", {0}), Group("N", {0, 1})}))}))})),
       {{3, {{0, 1, 2}}}, {3, {{0, 1, 2}}}}},
      {"more coordinates than vertices",
       File3ds(Object("O", Cat({tri, TexCoords({{0, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 1}, {2, 2}}),
                                Faces({{0, 1, 2}})}))),
       {{4, {{0, 1, 2}}}}},
      {"a second object finishes the first",
       File3ds(Cat({mat, Object("P", Cat({tri, Faces({{0, 1, 2}}, Group("M", {0}))})),
                    Object("Q", Cat({tri, Faces({{1, 2, 3}})}))})),
       {{3, {{0, 1, 2}}}, {4, {{1, 2, 3}}}}},
      {"a group naming a missing material, with a count past the chunk, is skipped whole",
       File3ds(
           Object("O", Cat({tri, Faces({{0, 1, 2}}, Chunk(0x4130, Bytes{'X', 0, 0xFF, 0xFF}))}))),
       {{4, {{0, 1, 2}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Mesh* mesh = Load(c.file);
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->CountSurfaces(), static_cast<int>(c.surfaces.size()));
    std::vector<Surface*> s = Surfaces(mesh);
    for (size_t i = 0; i < s.size(); ++i) {
      SCOPED_TRACE("surface " + std::to_string(i));
      EXPECT_EQ(s[i]->CountVertices(), c.surfaces[i].first);
      ExpectTriangles(s[i], c.surfaces[i].second);
    }
  }
}

// A material M with the given diffuse chunk content, and one triangle in M.
Bytes DiffuseFile(const Bytes& diffuse_content) {
  return File3ds(Cat({Material("M", Chunk(0xA020, diffuse_content)),
                      Object("O", Cat({Vertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}),
                                       Faces({{0, 1, 2}}, Group("M", {0}))}))}));
}

Bytes FloatColourKind(uint32_t id, float r, float g, float b) {
  Bytes c;
  PutF32(c, r);
  PutF32(c, g);
  PutF32(c, b);
  return Chunk(id, c);
}

TEST_F(Model3dsTest, DiffuseColourKinds) {
  struct Case {
    const char* label;
    Bytes diffuse_content;
    float r, g, b;  // 0-255 scale
  };
  const Case cases[] = {
      {"floats, truncated", FloatColour(0.5f, 0.25f, 1.0f), 127, 63, 255},
      {"gamma floats", FloatColourKind(0x0013, 0.1f, 0.2f, 0.999f), 25, 51, 254},
      {"bytes", ByteColour(128, 64, 255), 128, 64, 255},
      {"gamma bytes", Chunk(0x0012, Bytes{10, 20, 30}), 10, 20, 30},
      {"only the first sub-chunk counts", Cat({ByteColour(1, 2, 3), FloatColour(1, 1, 1)}), 1, 2,
       3},
      {"a first sub-chunk of another kind leaves white",
       Cat({Chunk(0x0030, Bytes{50, 0}), ByteColour(1, 2, 3)}), 255, 255, 255},
      {"no sub-chunk at all leaves white", Bytes{}, 255, 255, 255},
      {"floats outside 0-1 are taken as they are", FloatColour(2.0f, -1.0f, 1e30f), 510, -255,
       2.55e32f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Mesh* mesh = Load(DiffuseFile(c.diffuse_content));
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->CountSurfaces(), 1);
    const Brush* brush = mesh->GetSurface(1)->brush;
    const float got[3] = {brush->red * 255.0f, brush->green * 255.0f, brush->blue * 255.0f};
    const float want[3] = {c.r, c.g, c.b};
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(got[i], want[i], 1e-3f * std::max(1.0f, std::fabs(want[i]))) << "component " << i;
    }
  }
}

// --- files that give nothing ---------------------------------------------------

TEST_F(Model3dsTest, CorruptAndTruncatedFilesGiveNothing) {
  const Bytes tri = Vertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  const Bytes mat = Material("M", Chunk(0xA020, ByteColour(0, 255, 0)));
  const Bytes valid =
      File3ds(Cat({mat, Object("O", Cat({tri, Faces({{0, 1, 2}}, Group("M", {0}))}))}));

  auto with_main_length = [&](uint32_t length) {
    Bytes b = valid;
    for (int i = 0; i < 4; ++i) b[2 + i] = static_cast<uint8_t>(length >> (8 * i));
    return b;
  };
  auto counted = [](uint32_t id, int count, const Bytes& records) {
    Bytes b;
    PutU16(b, count);
    b.insert(b.end(), records.begin(), records.end());
    return Chunk(id, b);
  };
  Bytes bad_id = valid;
  bad_id[0] = 0x4C;
  Bytes short_by_one(valid.begin(), valid.end() - 1);
  Bytes group_past_chunk;
  PutText(group_past_chunk, "M");
  PutU16(group_past_chunk, 3);
  PutU16(group_past_chunk, 0);

  struct Case {
    const char* label;
    Bytes file;
  };
  const Case cases[] = {
      {"empty file", {}},
      {"shorter than a header", Bytes{0x4D, 0x4D, 5, 0, 0}},
      {"first chunk is not the main chunk", bad_id},
      {"main length one more than the file",
       with_main_length(static_cast<uint32_t>(valid.size() + 1))},
      {"main length one less than the file",
       with_main_length(static_cast<uint32_t>(valid.size() - 1))},
      {"last byte cut off", short_by_one},
      {"chunk length 0 before the editor",
       Chunk(0x4D4D, Cat({ChunkWithLength(0x0002, 0, Bytes{}), Chunk(0x3D3D, Bytes{})}))},
      {"chunk length 0 in the editor", File3ds(ChunkWithLength(0x1234, 0, Bytes{1, 2}))},
      {"chunk length 5 in the editor", File3ds(ChunkWithLength(0x1234, 5, Bytes{1, 2}))},
      {"chunk running past the end of the file", File3ds(ChunkWithLength(0x4110, 1000, Bytes{}))},
      {"bytes after the last chunk, too few for a header",
       Chunk(0x4D4D, Cat({Chunk(0x3D3D, mat), Bytes{1, 2, 3}}))},
      {"vertex count past its chunk", File3ds(Object("O", counted(0x4110, 4, Bytes(36, 0))))},
      {"vertex chunk without its count", File3ds(Object("O", Chunk(0x4110, Bytes{3})))},
      {"face count past its chunk",
       File3ds(Object("O", Cat({tri, counted(0x4120, 2, Bytes(8, 0))})))},
      {"coordinate count past its chunk",
       File3ds(Object("O", Cat({tri, counted(0x4140, 3, Bytes(16, 0))})))},
      {"group count past its chunk",
       File3ds(Cat(
           {mat, Object("O", Cat({tri, Faces({{0, 1, 2}}, Chunk(0x4130, group_past_chunk))}))}))},
      {"colour sub-chunk longer than the diffuse chunk",
       File3ds(
           Cat({Material("M", Chunk(0xA020, ChunkWithLength(0x0011, 20, Bytes{1, 2, 3}))), mat}))},
      {"float colour with three bytes",
       File3ds(Material("M", Chunk(0xA020, Chunk(0x0010, Bytes{1, 2, 3}))))},
      {"byte colour with two bytes",
       File3ds(Material("M", Chunk(0xA020, Chunk(0x0011, Bytes{1, 2}))))},
      {"map value with two bytes",
       File3ds(Material("M", Chunk(0xA200, Chunk(0xA354, Bytes{0, 0}))))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Load(c.file), nullptr);
  }
  // The unchanged file loads: the cases above fail for their own fault.
  EXPECT_NE(Load(valid), nullptr);
  EXPECT_EQ(Load3DS(Path("missing.3ds"), nullptr), nullptr);
}

// --- sizes past 16 signed bits and past one surface ---------------------------

TEST_F(Model3dsTest, LargeObjectAndGroupOverflowingOneSurface) {
  // 40000 vertices (a count above 32767), faces (i, i+1, i+2); the group takes
  // the first 21846 faces, one more than the 21845 whose three vertices each
  // fit the 65536 corners of one surface.
  const int kVerts = 40000;
  const int kGrouped = 21846;
  std::vector<V3> vs;
  for (int i = 0; i < kVerts; ++i)
    vs.push_back({static_cast<float>(i), static_cast<float>(i % 7), 1});
  std::vector<Face> fs;
  for (int i = 0; i <= kGrouped; ++i) fs.push_back({i, i + 1, i + 2});
  std::vector<int> grouped;
  for (int i = 0; i < kGrouped; ++i) grouped.push_back(i);

  Mesh* mesh =
      Load(File3ds(Cat({Material("M", Chunk(0xA020, ByteColour(0, 255, 0))),
                        Object("O", Cat({Vertices(vs), Faces(fs, Group("M", grouped))}))})));
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->CountSurfaces(), 3);
  std::vector<Surface*> s = Surfaces(mesh);
  EXPECT_EQ(s[0]->CountVertices(), kVerts);
  ExpectTriangles(s[0], {{kGrouped, kGrouped + 1, kGrouped + 2}});

  EXPECT_EQ(s[1]->CountVertices(), 65535);
  EXPECT_EQ(s[1]->CountTriangles(), 21845);
  EXPECT_EQ(s[1]->TriangleVertex(21844, 0), 65532);
  EXPECT_EQ(s[1]->TriangleVertex(21844, 2), 65534);
  EXPECT_FLOAT_EQ(s[1]->VertexX(65532), 21844.0f);  // first corner of face 21844
  EXPECT_FLOAT_EQ(s[1]->VertexX(65534), 21846.0f);

  ASSERT_EQ(s[2]->CountVertices(), 3);
  ExpectTriangles(s[2], {{0, 1, 2}});
  EXPECT_FLOAT_EQ(s[2]->VertexX(0), 21845.0f);
  EXPECT_FLOAT_EQ(s[2]->VertexY(2), static_cast<float>(21847 % 7));
  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE("group surface " + std::to_string(i));
    EXPECT_EQ(s[i]->brush->name, "M");
    ExpectColour(s[i]->brush, 0, 255, 0);
  }
}

// --- outside input never crashes -------------------------------------------------

TEST_F(Model3dsTest, MutatedFilesNeverCrash) {
  WritePng("red.png");
  WritePng("blue.png");
  WritePng("detail.png");
  const Bytes valid = File3ds(Cat({TwoMaterials(), TwoObjects()}));
  ASSERT_NE(Load(valid), nullptr);

  // Every truncation changes the file size, which the main chunk then no
  // longer matches.
  for (size_t n = 0; n < valid.size(); ++n) {
    ASSERT_EQ(Load(Bytes(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(n))), nullptr)
        << "cut to " << n << " bytes";
  }

  // Flipped bits anywhere, and 16-bit words (ids, counts, indices, the low
  // half of lengths) overwritten with values at the edges.
  const uint16_t words[] = {0,      1,      5,      6,      7,      0x7FFF, 0x8000,
                            0xFFFF, 0x4100, 0x4120, 0x4130, 0xA020, 0xA300};
  std::mt19937 rng(3);
  for (int round = 0; round < 3000; ++round) {
    Bytes b = valid;
    if (round % 2 == 0) {
      const int flips = 1 + static_cast<int>(rng() % 3);
      for (int i = 0; i < flips; ++i)
        b[rng() % b.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    } else {
      const size_t at = 6 + rng() % (b.size() - 8);  // main header left alone
      const uint16_t w = words[rng() % (sizeof words / sizeof words[0])];
      b[at] = static_cast<uint8_t>(w);
      b[at + 1] = static_cast<uint8_t>(w >> 8);
    }
    Entity* loaded = Load3DS(Write("model.3ds", b), nullptr);
    if (Mesh* mesh = dynamic_cast<Mesh*>(loaded)) {
      for (Surface* surf : mesh->surf_list) {
        for (int t = 0; t < surf->CountTriangles(); ++t) {
          for (int k = 0; k < 3; ++k) {
            const int v = surf->TriangleVertex(t, k);
            EXPECT_TRUE(v >= 0 && v < surf->CountVertices()) << "round " << round;
          }
        }
      }
    }
    if (loaded != nullptr) loaded->FreeEntity();
  }
}

}  // namespace
