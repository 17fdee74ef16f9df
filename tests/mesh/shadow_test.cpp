// Stencil shadows: edge neighbours, the volume built for a light, which
// casters a light reaches, the darkened pixels of a drawn scene, and the
// shadows' lifecycle beside their casters.

#include "tests/support/gl_test.h"
#include "tests/support/allocation_counter.h"

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/camera.h"
#include "engine/core/global.h"
#include "engine/core/light.h"
#include "engine/core/pivot.h"
#include "engine/core/world.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/shadow.h"
#include "engine/mesh/surface.h"

namespace {

using allocation_counter::allocations;
using allocation_counter::counting;

constexpr int kView = 64;

class ShadowTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    GraphicsInit();
    ShadowObject::top_caps = 1;
    ShadowObject::parallel = 0;
  }

  void TearDown() override {
    for (ShadowObject* s : shadows) s->FreeShadow();
    for (Entity* e : owned) e->FreeEntity();
    camera_in_use = nullptr;
    EXPECT_TRUE(ShadowObject::shadow_list.empty());
    EXPECT_EQ(Shadows_enabled, 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }

  template <typename T>
  T* Own(T* e) {
    owned.push_back(e);
    return e;
  }

  ShadowObject* Shadow(Mesh* caster, uint8_t is_static = 0) {
    ShadowObject* s = ShadowObject::CreateShadow(caster, is_static);
    shadows.push_back(s);
    return s;
  }

  // Builds the volume of s for a light at (x, y, z).
  static void Build(ShadowObject* s, float x, float y, float z) {
    ShadowObject::light_x = x;
    ShadowObject::light_y = y;
    ShadowObject::light_z = z;
    ShadowObject::VolumeLength = 10.0f;
    s->VCreated = 0;
    s->UpdateCaster();
  }

  // A mesh of one triangle per entry, each given by its three corners.
  Mesh* Triangles(const std::vector<std::vector<float>>& tris) {
    Mesh* m = Own(Mesh::CreateMesh(nullptr));
    Surface* s = m->CreateSurface();
    for (const auto& t : tris) {
      const int32_t base = s->CountVertices();
      for (int k = 0; k < 3; ++k) s->AddVertex(t[k * 3], t[k * 3 + 1], t[k * 3 + 2]);
      s->AddTriangle(base, base + 1, base + 2);
    }
    return m;
  }

  std::vector<Entity*> owned;
  std::vector<ShadowObject*> shadows;
};

struct Counts {
  int verts, tris;
};

Counts VolumeCounts(const ShadowObject* s) {
  Counts c{0, 0};
  for (const Surface* surf : s->ShadowMesh->surf_list) {
    c.verts += surf->CountVertices();
    c.tris += surf->CountTriangles();
  }
  return c;
}

// The triangle (0,0,0) (0,1,0) (1,0,0) turns clockwise seen from -z: its
// front faces -z.
const std::vector<float> kFacingMinusZ = {0, 0, 0, 0, 1, 0, 1, 0, 0};

}  // namespace

TEST_F(ShadowTest, StencilMiddleValueAndShadowColour) {
  GLint bits = 0;
  glGetIntegerv(GL_STENCIL_BITS, &bits);
  ASSERT_EQ(bits, 8);
  ShadowObject::midStencilVal = 0;
  ShadowObject::ShadowInit();
  EXPECT_EQ(ShadowObject::midStencilVal, 5);  // (8 - 1) XOR 2
  GLint clear = 0;
  glGetIntegerv(GL_STENCIL_CLEAR_VALUE, &clear);
  EXPECT_EQ(clear, 5);

  ShadowObject::ShadowColor(255, 0, 0, 128);
  EXPECT_EQ(ShadowObject::ShadowRed, 1.0f);
  EXPECT_EQ(ShadowObject::ShadowGreen, 0.0f);
  EXPECT_EQ(ShadowObject::ShadowBlue, 0.0f);
  EXPECT_FLOAT_EQ(ShadowObject::ShadowAlpha, 0.50196081f);
  ShadowObject::ShadowColor(0, 0, 0, 128);
}

TEST_F(ShadowTest, ClosedCubeLinksEveryEdge) {
  ShadowObject* s = Shadow(Own(Mesh::CreateCube()));
  ASSERT_EQ(s->cnt_tris, 11);
  for (int i = 0; i <= s->cnt_tris; ++i) {
    const ShadowTriangle* t = s->triangles[i];
    for (int k = 0; k < 3; ++k) {
      ASSERT_GE(t->neighbour[k], 0) << i << " " << k;
      const ShadowTriangle* n = s->triangles[t->neighbour[k]];
      EXPECT_EQ(t->neighbour_tri[k], n);
      // The neighbour links back along one of its own edges.
      EXPECT_TRUE(n->neighbour[0] == i || n->neighbour[1] == i || n->neighbour[2] == i);
    }
  }
  // A second Init starts over instead of adding records.
  s->Init();
  EXPECT_EQ(s->cnt_tris, 11);
  EXPECT_EQ(s->triangles.size(), 12u);
}

// Counts per caster and light, by hand. A triangle facing away gives three
// silhouette quads (4 vertices, 2 triangles each), a near and a far cap (3
// vertices, 1 triangle each).
// Cube from (10,0,0): only the +x face (2 triangles) faces the light; 10
// face away, and the 4 edges around the +x face are the silhouette:
// 4x4 + 10x3 + 10x3 = 76 vertices, 4x2 + 10 + 10 = 28 triangles.
// Cube from (10,10,10): 6 triangles face away, the silhouette is the
// hexagon of 6 edges between the two halves: 24 + 18 + 18 = 60, 12 + 6 + 6.
TEST_F(ShadowTest, VolumeCountsByCasterAndLight) {
  struct Case {
    const char* name;
    bool cube;
    float light[3];
    uint8_t top_caps;
    int32_t parallel;
    Counts want;
  } cases[] = {
      {"cube from +x", true, {10, 0, 0}, 1, 0, {76, 28}},
      {"cube from a corner", true, {10, 10, 10}, 1, 0, {60, 24}},
      {"triangle facing away", false, {0, 0, 10}, 1, 0, {18, 8}},
      {"triangle facing the light", false, {0, 0, -10}, 1, 0, {0, 0}},
      {"no near cap", false, {0, 0, 10}, 0, 0, {15, 7}},
      {"parallel: no far cap", false, {0, 0, 5}, 1, 1, {15, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh* caster = c.cube ? Own(Mesh::CreateCube()) : Triangles({kFacingMinusZ});
    ShadowObject* s = Shadow(caster);
    ShadowObject::top_caps = c.top_caps;
    ShadowObject::parallel = c.parallel;
    Build(s, c.light[0], c.light[1], c.light[2]);
    const Counts got = VolumeCounts(s);
    EXPECT_EQ(got.verts, c.want.verts);
    EXPECT_EQ(got.tris, c.want.tris);
  }
}

// Light at (0, 0, 10), extrusion factor 10: each corner P moves to
// P + (P - L) x 10. The far cap of the triangle is its last three vertices.
TEST_F(ShadowTest, VolumeIsExtrudedAwayFromTheLight) {
  ShadowObject* s = Shadow(Triangles({kFacingMinusZ}));
  Build(s, 0, 0, 10);
  const Surface* v = s->ShadowVolume;
  ASSERT_EQ(v->CountVertices(), 18);
  // Corner (0,1,0): (0,1,0) + (0,1,-10) x 10 = (0, 11, -100).
  EXPECT_FLOAT_EQ(v->VertexX(16), 0.0f);
  EXPECT_FLOAT_EQ(v->VertexY(16), 11.0f);
  EXPECT_FLOAT_EQ(v->VertexZ(16), -100.0f);
}

// Two triangles share the edge (0,0,0)-(0,1,0) in the same direction: not
// neighbours. Lit from within their plane both face away, so the edge is a
// silhouette of each: 2 x 18 vertices.
TEST_F(ShadowTest, EdgesJoinedTheSameWayAreNotLinked) {
  ShadowObject* s = Shadow(Triangles({kFacingMinusZ, {0, 0, 0, 0, 1, 0, -1, 0, 0}}));
  for (const ShadowTriangle* t : s->triangles) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(t->neighbour[k], -1);
  }
  Build(s, 0.3f, 0.3f, 0.0f);
  EXPECT_EQ(VolumeCounts(s).verts, 36);
}

// 4,000 separate triangles facing away need 72,000 volume vertices: more
// than 16-bit corners address, so the volume goes on in a second surface,
// every triangle intact.
TEST_F(ShadowTest, LargeVolumeContinuesInAnotherSurface) {
  std::vector<std::vector<float>> tris;
  for (int i = 0; i < 4000; ++i) {
    const float x = static_cast<float>(i % 64) * 2.0f;
    const float y = static_cast<float>(i / 64) * 2.0f;
    tris.push_back({x, y, 0, x, y + 1, 0, x + 1, y, 0});
  }
  ShadowObject* s = Shadow(Triangles(tris));
  Build(s, 64, 64, 100);
  const Counts got = VolumeCounts(s);
  EXPECT_EQ(got.verts, 4000 * 18);
  EXPECT_EQ(got.tris, 4000 * 8);
  EXPECT_EQ(s->ShadowMesh->surf_list.size(), 2u);
  for (const Surface* surf : s->ShadowMesh->surf_list) EXPECT_LE(surf->CountVertices(), 65536);
}

// The volume as the records alone describe it: every record's corners
// carried into world space, its facing, its silhouette from the facing of
// the records its neighbour pointers name, and per record facing away, in
// order, the quads of its silhouette edges, its near cap and its far cap,
// no vertex shared; a group of vertices that would pass what 16-bit corners
// address starts the next surface. Vertices as a surface stores them (z
// negated), triangles as they are added.
struct VolumeData {
  std::vector<std::vector<float>> coords;
  std::vector<std::vector<int32_t>> tris;
};

VolumeData RecordVolume(const ShadowObject* s) {
  const float L[3] = {ShadowObject::light_x, ShadowObject::light_y, ShadowObject::light_z};
  const float len = ShadowObject::VolumeLength;
  const float(*m)[4] = s->Parent->mat.grid;
  struct World {
    float w[3][3];
    int facing;
  };
  std::vector<World> world;
  for (const ShadowTriangle* t : s->triangles) {
    World r{};
    for (int k = 0; k < 3; ++k) {
      const float x = t->corner[k][0], y = t->corner[k][1], z = t->corner[k][2];
      r.w[k][0] = x * m[0][0] + y * m[1][0] - z * m[2][0] + m[3][0];
      r.w[k][1] = x * m[0][1] + y * m[1][1] - z * m[2][1] + m[3][1];
      r.w[k][2] = -(x * m[0][2] + y * m[1][2] - z * m[2][2] + m[3][2]);
    }
    const float e1[3] = {r.w[1][0] - r.w[0][0], r.w[1][1] - r.w[0][1], r.w[1][2] - r.w[0][2]};
    const float e2[3] = {r.w[2][0] - r.w[1][0], r.w[2][1] - r.w[1][1], r.w[2][2] - r.w[1][2]};
    const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const float d = n[0] * (L[0] - r.w[0][0]) + n[1] * (L[1] - r.w[0][1]) + n[2] * (L[2] - r.w[0][2]);
    r.facing = d > 0.0f ? 1 : 0;
    world.push_back(r);
  }
  VolumeData out;
  out.coords.emplace_back();
  out.tris.emplace_back();
  // Starts a group of n vertices; the number of its first.
  auto group = [&out](int n) {
    if (out.coords.back().size() / 3 + static_cast<size_t>(n) > 65536) {
      out.coords.emplace_back();
      out.tris.emplace_back();
    }
    return static_cast<int32_t>(out.coords.back().size() / 3);
  };
  auto point = [&out](const float* p) {
    out.coords.back().insert(out.coords.back().end(), {p[0], p[1], -p[2]});
  };
  auto tri = [&out](int32_t a, int32_t b, int32_t c) { out.tris.back().insert(out.tris.back().end(), {a, b, c}); };
  for (size_t i = 0; i < world.size(); ++i) {
    const World& r = world[i];
    if (r.facing != 0) continue;
    float ext[3][3];
    for (int k = 0; k < 3; ++k) {
      for (int c = 0; c < 3; ++c) ext[k][c] = r.w[k][c] + (r.w[k][c] - L[c]) * len;
    }
    const int ends[3][2] = {{0, 1}, {1, 2}, {0, 2}};
    for (int k = 0; k < 3; ++k) {
      const ShadowTriangle* t = s->triangles[i];
      const bool silhouette =
          t->neighbour[k] == -1 || world[static_cast<size_t>(t->neighbour[k])].facing == 1;
      if (!silhouette) continue;
      const int a = ends[k][0], b = ends[k][1];
      const int32_t base = group(4);
      point(r.w[a]);
      point(r.w[b]);
      point(ext[a]);
      point(ext[b]);
      if (k < 2) {
        tri(base, base + 2, base + 3);
        tri(base, base + 3, base + 1);
      } else {
        tri(base, base + 3, base + 2);
        tri(base, base + 1, base + 3);
      }
    }
    if (ShadowObject::top_caps != 0) {
      const int32_t base = group(3);
      for (int k = 0; k < 3; ++k) point(r.w[k]);
      tri(base, base + 1, base + 2);
    }
    if (ShadowObject::parallel == 0) {
      const int32_t base = group(3);
      for (int k = 0; k < 3; ++k) point(ext[k]);
      tri(base, base + 2, base + 1);
    }
  }
  if (out.coords.size() == 1 && out.coords[0].empty()) {
    out.coords.clear();
    out.tris.clear();
  }
  return out;
}

// The surfaces of the volume mesh that hold anything, read back.
VolumeData BuiltVolume(const ShadowObject* s) {
  VolumeData out;
  for (const Surface* surf : s->ShadowMesh->surf_list) {
    if (surf->CountVertices() == 0 && surf->CountTriangles() == 0) continue;
    out.coords.emplace_back();
    out.tris.emplace_back();
    for (int32_t v = 0; v < surf->CountVertices(); ++v) {
      out.coords.back().insert(out.coords.back().end(), {surf->VertexX(v), surf->VertexY(v), -surf->VertexZ(v)});
    }
    for (int32_t t = 0; t < surf->CountTriangles(); ++t) {
      for (int k = 0; k < 3; ++k) out.tris.back().push_back(surf->TriangleVertex(t, k));
    }
  }
  return out;
}

// The volume built is the one the records describe, vertex for vertex and
// bit for bit, on meshes that share vertices, share only positions, have
// open edges, several surfaces, a volume past one surface, and animated
// poses: one that keeps shared corners together and one that pulls corners
// at one position apart.
TEST_F(ShadowTest, VolumeIsTheOneTheRecordsDescribe) {
  enum Kind { kSphere, kCube, kCone, kTwoSurfaces, kOpenStrip, kManyApart, kPosedTogether, kPosedApart };
  struct Case {
    const char* name;
    Kind kind;
  } cases[] = {
      {"sphere", kSphere},         {"cube", kCube},
      {"open cone", kCone},        {"two surfaces", kTwoSurfaces},
      {"open strip", kOpenStrip},  {"past one surface", kManyApart},
      {"posed, corners together", kPosedTogether}, {"posed, corners apart", kPosedApart},
  };
  const float lights[][3] = {{0, 0, 10}, {7, 3, -2}, {-4, 9, 6}, {0.3f, 0.3f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh* caster = nullptr;
    switch (c.kind) {
      case kSphere: caster = Own(Mesh::CreateSphere(12)); break;
      case kCube: case kPosedTogether: case kPosedApart: caster = Own(Mesh::CreateCube()); break;
      case kCone: caster = Own(Mesh::CreateCone(10, 0)); break;
      case kTwoSurfaces: {
        caster = Own(Mesh::CreateCube());
        Surface* more = caster->CreateSurface();
        const int32_t a = more->AddVertex(0, 0, 2), b = more->AddVertex(0, 1, 2), d = more->AddVertex(1, 0, 2);
        more->AddTriangle(a, b, d);
        more->AddTriangle(a, d, more->AddVertex(1, -1, 2));
        break;
      }
      case kOpenStrip: {
        std::vector<std::vector<float>> tris;
        for (int i = 0; i < 6; ++i) {
          const float x = static_cast<float>(i), z = 0.2f * static_cast<float>(i * i);
          tris.push_back({x, 0, z, x, 1, z, x + 1, 0, z + 0.5f});
          tris.push_back({x + 1, 0, z + 0.5f, x, 1, z, x + 1, 1, z + 0.5f});
        }
        caster = Triangles(tris);
        break;
      }
      case kManyApart: {
        std::vector<std::vector<float>> tris;
        for (int i = 0; i < 4000; ++i) {
          const float x = static_cast<float>(i % 64) * 2.0f, y = static_cast<float>(i / 64) * 2.0f;
          tris.push_back({x, y, 0, x, y + 1, 0, x + 1, y, 0});
        }
        caster = Triangles(tris);
        break;
      }
    }
    if (c.kind == kPosedTogether || c.kind == kPosedApart) {
      Surface* pose = caster->GetSurface(1)->Copy();
      for (int32_t v = 0; v < pose->CountVertices(); ++v) {
        // Together: every vertex moves by its position, so equal positions
        // stay equal. Apart: only vertex 0 moves, away from the corners of
        // other faces it shared a position with.
        const float f = c.kind == kPosedTogether ? 1.25f : (v == 0 ? 1.5f : 1.0f);
        pose->VertexCoords(v, pose->VertexX(v) * f, pose->VertexY(v) * f, pose->VertexZ(v) * f);
      }
      caster->anim_surf_list.push_back(pose);  // owned by the mesh from here
      caster->anim = 1;
    }
    caster->PositionEntity(0.5f, -0.25f, 1.0f);
    caster->RotateEntity(20, 35, -10);
    ShadowObject* s = Shadow(caster);
    for (const auto& light : lights) {
      for (int caps = 0; caps < 3; ++caps) {
        SCOPED_TRACE(std::to_string(light[0]) + " " + std::to_string(light[1]) + " " + std::to_string(light[2]) +
                     " caps " + std::to_string(caps));
        ShadowObject::top_caps = caps == 1 ? 0 : 1;
        ShadowObject::parallel = caps == 2 ? 1 : 0;
        Build(s, light[0], light[1], light[2]);
        const VolumeData want = RecordVolume(s);
        const VolumeData got = BuiltVolume(s);
        ASSERT_EQ(got.coords.size(), want.coords.size());
        for (size_t i = 0; i < want.coords.size(); ++i) {
          ASSERT_EQ(got.coords[i].size(), want.coords[i].size()) << "surface " << i;
          for (size_t j = 0; j < want.coords[i].size(); ++j) {
            ASSERT_EQ(got.coords[i][j], want.coords[i][j]) << "surface " << i << " coordinate " << j;
          }
          ASSERT_EQ(got.tris[i], want.tris[i]) << "surface " << i;
        }
      }
    }
    ShadowObject::top_caps = 1;
    ShadowObject::parallel = 0;
  }
}

// A static volume keeps its first build.
TEST_F(ShadowTest, StaticVolumeIsBuiltOnce) {
  ShadowObject* s = Shadow(Triangles({kFacingMinusZ}), 1);
  Build(s, 0, 0, 10);
  ShadowObject::light_z = -10.0f;  // now it would face the light
  s->UpdateCaster();
  EXPECT_EQ(VolumeCounts(s).verts, 18);
  s->VCreated = 0;
  s->UpdateCaster();
  EXPECT_EQ(VolumeCounts(s).verts, 0);
}

// A light reaches casters strictly nearer than its range.
TEST_F(ShadowTest, LightRangeAndHidingDecideWhichVolumesAreDrawn) {
  struct Case {
    const char* name;
    float distance;
    bool hide_caster, hide_light;
    int render;
  } cases[] = {
      {"inside", 63.9f, false, false, 1},
      {"at the range", 64.0f, false, false, 0},
      {"hidden caster", 10.0f, true, false, 0},
      {"hidden light", 10.0f, false, true, -1},  // skipped: Render untouched
  };
  Camera* camera = Own(Camera::CreateCamera(nullptr));
  camera->CameraViewport(0, 0, kView, kView);
  Light* light = Own(Light::CreateLight(2, nullptr));
  light->LightRange(64);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh* caster = Own(Mesh::CreateCube());
    caster->PositionEntity(0, 0, c.distance);
    if (c.hide_caster) caster->HideEntity();
    light->hide = c.hide_light ? 1 : 0;
    ShadowObject* s = Shadow(caster);
    s->Render = 7;
    ShadowObject::Update(camera);
    EXPECT_EQ(s->Render, c.render == -1 ? 7 : c.render);
    EXPECT_EQ(camera->cls_color, 1);
    EXPECT_EQ(camera->cls_zbuffer, 1);
    s->FreeShadow();
    shadows.pop_back();
  }
}

// Camera at the origin looking along +z, 90 degrees across 64 pixels; a white
// wall at z = 10 fills the view; a red cube of half-size 1 at z = 5; a light
// at (0, 0, 2). From the light only the cube's front face (z = 4, distance
// 2) is lit, so its outline throws a shadow 8/2 = 4 times its size on the
// wall: half-size 4 at z = 10, 0.4 of the half-view. The cube's front face
// covers 1/4 of the half-view. So along the middle row and column, |u| <
// 0.25 is red, 0.25 < |u| < 0.4 is the wall darkened by half (black at alpha
// 0.5: 128), and the rest is plain white wall.
TEST_F(ShadowTest, ShadowDarkensTheWallBehindTheCubeAndNothingElse) {
  Global::width = kWidth;
  Global::height = kHeight;
  Camera* camera = Own(Camera::CreateCamera(nullptr));
  camera->CameraViewport(0, 0, kView, kView);
  Light* light = Own(Light::CreateLight(2, nullptr));
  light->PositionEntity(0, 0, 2);
  Mesh* wall = Own(Mesh::CreateQuad());
  wall->PositionEntity(0, 0, 10);
  wall->ScaleEntity(10, 10, 1);
  wall->EntityFX(1);
  Mesh* cube = Own(Mesh::CreateCube());
  cube->PositionEntity(0, 0, 5);
  cube->EntityColor(255, 0, 0);
  cube->EntityFX(1);
  Shadow(cube);
  ASSERT_EQ(Shadows_enabled, 1);

  RenderWorld();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  for (int axis = 0; axis < 2; ++axis) {
    for (int i = 0; i < kView; ++i) {
      const float u = std::fabs((static_cast<float>(i) + 0.5f - 32.0f) / 32.0f);
      // Pixels on the edges of the regions may go either way.
      if (std::fabs(u - 0.25f) < 0.03f || std::fabs(u - 0.4f) < 0.03f) continue;
      const auto px = axis == 0 ? ReadPixel(i, 32) : ReadPixel(32, i);
      SCOPED_TRACE(std::to_string(axis) + " " + std::to_string(i));
      if (u < 0.25f) {
        EXPECT_TRUE(Near(px, 255, 0, 0));
      } else if (u < 0.4f) {
        EXPECT_TRUE(Near(px, 128, 128, 128));
      } else {
        EXPECT_TRUE(Near(px, 255, 255, 255));
      }
    }
  }

  // With shadows switched off the same scene has no shadow.
  Shadows_enabled = 0;
  RenderWorld();
  EXPECT_TRUE(Near(ReadPixel(42, 32), 255, 255, 255));
  Shadows_enabled = 1;
}

// Frames after the first rebuild every volume into the room the first ones
// made, while the light moves a little.
TEST_F(ShadowTest, ShadowPassAllocatesNothingOnceSettled) {
  Global::width = kWidth;
  Global::height = kHeight;
  Camera* camera = Own(Camera::CreateCamera(nullptr));
  camera->CameraViewport(0, 0, kView, kView);
  Light* light = Own(Light::CreateLight(2, nullptr));
  for (int i = 0; i < 4; ++i) {
    Mesh* caster = Own(Mesh::CreateSphere(12));
    caster->PositionEntity(static_cast<float>(i) * 3.0f - 4.5f, 0, 10);
    Shadow(caster);
  }
  light->PositionEntity(0, 5, 0);
  RenderWorld();
  RenderWorld();
  allocations = 0;
  counting = true;
  for (int frame = 0; frame < 10; ++frame) {
    light->PositionEntity(static_cast<float>(frame) * 0.3f, 5, 0);
    RenderWorld();
  }
  counting = false;
  EXPECT_EQ(allocations, 0);
}

TEST_F(ShadowTest, RemovingAShadowTakesOnlyTheFirstOfItsCaster) {
  Mesh* caster = Own(Mesh::CreateCube());
  ShadowObject* first = Shadow(caster);
  ShadowObject* second = Shadow(caster);
  ShadowObject::RemoveShadowfromMesh(caster);
  EXPECT_EQ(ShadowObject::shadow_list, std::list<ShadowObject*>{second});
  EXPECT_EQ(Shadows_enabled, 1);
  (void)first;  // still freed by TearDown
}

// The last free switches shadows off; the next shadow switches them on and
// asks GL for the stencil depth again.
TEST_F(ShadowTest, LastFreeSwitchesShadowsOffAndTheNextShadowOn) {
  Mesh* caster = Own(Mesh::CreateCube());
  ShadowObject* s = ShadowObject::CreateShadow(caster, 0);
  EXPECT_EQ(Shadows_enabled, 1);
  s->FreeShadow();
  EXPECT_EQ(Shadows_enabled, 0);
  ShadowObject::midStencilVal = 0;
  Shadow(caster);
  EXPECT_EQ(Shadows_enabled, 1);
  EXPECT_EQ(ShadowObject::midStencilVal, 5);
}

// A caster freed first takes its shadows out of the pass: the pass that
// follows never reaches the freed mesh, and the shadow still frees.
TEST_F(ShadowTest, FreedCasterLeavesItsShadowsDetached) {
  Camera* camera = Own(Camera::CreateCamera(nullptr));
  camera->CameraViewport(0, 0, kView, kView);
  Own(Light::CreateLight(2, nullptr));
  Pivot* holder = Pivot::CreatePivot(nullptr);
  Mesh* caster = Mesh::CreateCube(holder);
  caster->PositionEntity(0, 0, 5);
  ShadowObject* s = Shadow(caster);
  holder->FreeEntity();  // frees the caster with it
  EXPECT_EQ(s->Parent, nullptr);
  EXPECT_TRUE(ShadowObject::shadow_list.empty());
  RenderWorld();
  ShadowObject::Update(camera);
}

// An animated caster casts from its posed copy: the anim surface holds the
// triangle moved by (0, 0, 5), so the far cap corner (0,1,0) + (0,0,5) =
// (0,1,5) extrudes from the light at (0,0,10) to (0,1,5) + (0,1,-5) x 10 =
// (0, 11, -45).
TEST_F(ShadowTest, AnimatedCasterCastsFromItsPose) {
  Mesh* caster = Triangles({kFacingMinusZ});
  Surface* pose = caster->GetSurface(1)->Copy();
  for (int v = 0; v < pose->CountVertices(); ++v) {
    pose->VertexCoords(v, pose->VertexX(v), pose->VertexY(v), pose->VertexZ(v) + 5.0f);
  }
  caster->anim_surf_list.push_back(pose);  // owned by the mesh from here
  caster->anim = 1;
  ShadowObject* s = Shadow(caster);
  Build(s, 0, 0, 10);
  const Surface* v = s->ShadowVolume;
  ASSERT_EQ(v->CountVertices(), 18);
  EXPECT_FLOAT_EQ(v->VertexY(16), 11.0f);
  EXPECT_FLOAT_EQ(v->VertexZ(16), -45.0f);
}

// A hidden camera gets no shadow pass: its clear flags stay as they were,
// while the visible camera's are both 1 after its pass.
TEST_F(ShadowTest, HiddenCameraGetsNoShadowPass) {
  Camera* shown = Own(Camera::CreateCamera(nullptr));
  Camera* hidden = Own(Camera::CreateCamera(nullptr));
  for (Camera* c : {shown, hidden}) {
    c->CameraViewport(0, 0, kView, kView);
    c->CameraClsMode(0, 0);
  }
  hidden->HideEntity();
  Own(Light::CreateLight(2, nullptr));
  Mesh* caster = Own(Mesh::CreateCube());
  caster->PositionEntity(0, 0, 5);
  Shadow(caster);
  RenderWorld();
  EXPECT_EQ(shown->cls_color, 1);
  EXPECT_EQ(shown->cls_zbuffer, 1);
  EXPECT_EQ(hidden->cls_color, 0);
  EXPECT_EQ(hidden->cls_zbuffer, 0);
}
