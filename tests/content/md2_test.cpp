// The MD2 reader: files assembled here byte by byte, read back into the
// expected frames, texture coordinates and triangles, posed between frames,
// and refused when wrong, truncated or corrupt. CPU only.

#include "engine/content/md2.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/entity.h"
#include "engine/core/pivot.h"
#include "engine/mesh/animation.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"
#include "tests/host/scratch_dir.h"

namespace {

struct Vec3 {
  float x, y, z;
};

// ---------------------------------------------------------------------------
// A small writer of the format.

struct Frame {
  float scale[3];
  float move[3];
  std::vector<std::vector<uint8_t>> verts;  // x, y, z, normal index
};

struct Model {
  int32_t identifier = 844121161;  // "IDP2"
  int32_t version = 8;
  int32_t skin_width = 256;
  int32_t skin_height = 128;
  std::vector<std::vector<int16_t>> coords;  // s, t
  std::vector<std::vector<int16_t>> tris;    // a, b, c, sa, sb, sc
  std::vector<Frame> frames;
};

// Header field offsets that the corrupt cases overwrite.
constexpr size_t kVertexCount = 24, kCoordCount = 28, kTriangleCount = 32, kFrameCount = 40;
constexpr size_t kCoordsAt = 48, kTrianglesAt = 52, kFramesAt = 56;
constexpr size_t kHeaderBytes = 68;

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& out, int16_t v) {
  const uint16_t u = static_cast<uint16_t>(v);
  out.push_back(static_cast<uint8_t>(u));
  out.push_back(static_cast<uint8_t>(u >> 8));
}
void PutFloat(std::vector<uint8_t>& out, float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  Put32(out, u);
}
void Patch32(std::vector<uint8_t>& bytes, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// Header, coordinates, triangles, frames, in that order and nothing after
// them, so cutting any byte off the end cuts into the last frame.
std::vector<uint8_t> Bytes(const Model& m) {
  const int32_t verts = m.frames.empty() ? 0 : static_cast<int32_t>(m.frames[0].verts.size());
  const int32_t frame_size = 40 + 4 * verts;
  const int32_t coords_at = static_cast<int32_t>(kHeaderBytes);
  const int32_t tris_at = coords_at + 4 * static_cast<int32_t>(m.coords.size());
  const int32_t frames_at = tris_at + 12 * static_cast<int32_t>(m.tris.size());
  const int32_t end = frames_at + frame_size * static_cast<int32_t>(m.frames.size());
  std::vector<uint8_t> out;
  for (int32_t v : {m.identifier, m.version, m.skin_width, m.skin_height, frame_size, 0, verts,
                    static_cast<int32_t>(m.coords.size()), static_cast<int32_t>(m.tris.size()), 0,
                    static_cast<int32_t>(m.frames.size()), end, coords_at, tris_at, frames_at, end, end}) {
    Put32(out, static_cast<uint32_t>(v));
  }
  for (const auto& c : m.coords) {
    for (int16_t v : c) Put16(out, v);
  }
  for (const auto& t : m.tris) {
    for (int16_t v : t) Put16(out, v);
  }
  for (const Frame& f : m.frames) {
    for (float v : f.scale) PutFloat(out, v);
    for (float v : f.move) PutFloat(out, v);
    for (int i = 0; i < 16; ++i) out.push_back(static_cast<uint8_t>(i < 5 ? "frame"[i] : 0));
    for (const auto& v : f.verts) out.insert(out.end(), v.begin(), v.end());
  }
  return out;
}

// A quad of four vertices in two frames. Triangle 1 gives vertex 0 other
// coordinates than triangle 0 did; the normals are table entries 0, 5, 32
// and 52.
Model TwoFrames() {
  Model m;
  m.coords = {{64, 32}, {128, 64}, {256, 0}, {0, 128}};
  m.tris = {{0, 1, 2, 0, 1, 2}, {0, 2, 3, 3, 2, 1}};
  m.frames = {
      {{0.5f, 1.0f, 2.0f}, {-10.0f, 0.0f, 5.0f}, {{255, 0, 0, 0}, {0, 10, 1, 5}, {20, 3, 4, 32}, {2, 0, 10, 52}}},
      {{2.0f, 2.0f, 2.0f}, {1.0f, -1.0f, 0.0f}, {{0, 0, 0, 0}, {1, 2, 3, 0}, {10, 0, 5, 0}, {255, 255, 255, 161}}},
  };
  return m;
}

// Positions as the user sees them (z not negated): byte × scale + move.
const Vec3 kFrame0[4] = {{117.5f, 0.0f, 5.0f}, {-10.0f, 10.0f, 7.0f}, {0.0f, 3.0f, 13.0f}, {-9.0f, 0.0f, 25.0f}};
const Vec3 kFrame1[4] = {{1.0f, -1.0f, 0.0f}, {3.0f, 3.0f, 6.0f}, {21.0f, -1.0f, 10.0f}, {511.0f, 509.0f, 510.0f}};

// Open descriptors of this process, to see that a load leaves none behind.
int OpenFiles() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

class Md2Test : public ScratchDir {
 protected:
  void TearDown() override {
    while (!root_ent->child_list.empty()) root_ent->child_list.front()->FreeEntity();
    ScratchDir::TearDown();
  }

  std::string Save(const std::vector<uint8_t>& bytes, const std::string& name = "model.md2") {
    return Write(name, bytes.data(), bytes.size());
  }
  Mesh* Load(const std::vector<uint8_t>& bytes, Entity* parent = nullptr) {
    return dynamic_cast<Mesh*>(LoadMD2(Save(bytes), parent));
  }
};

Surface* Only(const Mesh* m) { return m->surf_list.front(); }
Surface* AnimOf(const Mesh* m) { return m->anim_surf_list.front(); }

void ExpectVertex(const Surface* s, int v, const Vec3& want, const std::string& what) {
  EXPECT_FLOAT_EQ(s->VertexX(v), want.x) << what;
  EXPECT_FLOAT_EQ(s->VertexY(v), want.y) << what;
  EXPECT_FLOAT_EQ(s->VertexZ(v), want.z) << what;
}

// ---------------------------------------------------------------------------

TEST_F(Md2Test, TwoFramesReadBackIntoOneSurfaceHoldingBothFrames) {
  Pivot* parent = Pivot::CreatePivot(nullptr);
  Mesh* m = Load(Bytes(TwoFrames()), parent);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->parent, parent);
  EXPECT_EQ(m->class_name, "Mesh");
  EXPECT_EQ(m->anim, Mesh::kAnimMorph);
  EXPECT_EQ(m->anim_seqs_first[0], 0);
  EXPECT_EQ(m->anim_seqs_last[0], 1);
  // The numbered walks stay off the frames (no_surfs -1), yet the one
  // surface is counted as GetSurface gives it.
  EXPECT_EQ(m->no_surfs, -1);
  EXPECT_EQ(m->CountSurfaces(), 1);
  EXPECT_EQ(m->GetSurface(1), m->surf_list.front());
  ASSERT_EQ(m->surf_list.size(), 1u);
  ASSERT_EQ(m->anim_surf_list.size(), 1u);

  const Surface* s = Only(m);
  EXPECT_EQ(s->no_verts, 4);
  ASSERT_EQ(s->vert_coords.size(), 2u * 4 * 3);
  for (int v = 0; v < 4; ++v) {
    ExpectVertex(s, v, kFrame0[v], "frame 0 vertex " + std::to_string(v));
    ExpectVertex(s, 4 + v, kFrame1[v], "frame 1 vertex " + std::to_string(v));
  }
  // Stored with z negated, frame 0 first.
  EXPECT_FLOAT_EQ(s->vert_coords[2], -5.0f);
  EXPECT_FLOAT_EQ(s->vert_coords[12 + 9 + 2], -510.0f);

  // The file's (a, b, c) is added as (c, b, a).
  ASSERT_EQ(s->no_tris, 2);
  const int want_tris[2][3] = {{2, 1, 0}, {3, 2, 0}};
  for (int t = 0; t < 2; ++t) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(s->TriangleVertex(t, c), want_tris[t][c]) << t << " " << c;
  }

  // s / 256 and t / 128; vertex 0 keeps what triangle 1 wrote last (entry 3),
  // vertex 3 got entry 1.
  ASSERT_EQ(s->vert_tex_coords0.size(), 8u);
  const float want_uv[4][2] = {{0.0f, 1.0f}, {0.5f, 0.5f}, {1.0f, 0.0f}, {0.5f, 0.5f}};
  for (int v = 0; v < 4; ++v) {
    EXPECT_FLOAT_EQ(s->VertexU(v), want_uv[v][0]) << v;
    EXPECT_FLOAT_EQ(s->VertexV(v), want_uv[v][1]) << v;
  }

  // Table entry n = (x, y, z) is stored as (z, y, -x).
  ASSERT_EQ(s->vert_norm.size(), 2u * 4 * 3);
  const float want_norm[5][3] = {
      {0.850651f, 0.0f, 0.525731f},         // entry 0 = (-0.525731, 0, 0.850651)
      {1.0f, 0.0f, 0.0f},                   // entry 5 = (0, 0, 1)
      {0.0f, 1.0f, 0.0f},                   // entry 32 = (0, 1, 0)
      {0.0f, 0.0f, -1.0f},                  // entry 52 = (1, 0, 0)
      {-0.425325f, -0.587785f, 0.688191f},  // entry 161 = (-0.688191, -0.587785, -0.425325)
  };
  const int norm_entry[5] = {0, 1, 2, 3, 7};  // vertex entries across both frames
  for (int i = 0; i < 5; ++i) {
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(s->vert_norm[static_cast<size_t>(norm_entry[i]) * 3 + k], want_norm[i][k], 1e-6f) << i << " " << k;
    }
  }
  EXPECT_EQ(s->vert_col, std::vector<float>(2 * 4 * 4, 1.0f));
  EXPECT_EQ(s->vert_tex_coords1, std::vector<float>(2 * 4 * 2, 0.0f));

  const Surface* a = AnimOf(m);
  EXPECT_EQ(a->no_verts, 4);
  EXPECT_EQ(a->vert_coords, std::vector<float>(12, 0.0f));
  EXPECT_EQ(a->vert_weight4, (std::vector<float>{0.0f, 1.0f}));
}

TEST_F(Md2Test, LoadedFramesPoseAsMorphKeys) {
  Mesh* m = Load(Bytes(TwoFrames()));
  ASSERT_NE(m, nullptr);
  // Halfway: the mean of the two frames, worked out from the tables above.
  const Vec3 half[4] = {{59.25f, -0.5f, 2.5f}, {-3.5f, 6.5f, 6.5f}, {10.5f, 1.0f, 11.5f}, {251.0f, 254.5f, 267.5f}};
  struct Case {
    float frame;
    const Vec3* want;
  };
  // Past the last key the pose holds it.
  const Case cases[] = {{0.0f, kFrame0}, {0.5f, half}, {1.0f, kFrame1}, {3.0f, kFrame1}};
  for (const Case& c : cases) {
    AnimateMesh(m, c.frame, m->anim_seqs_first[0], m->anim_seqs_last[0]);
    EXPECT_EQ(m->anim_render, 1);
    for (int v = 0; v < 4; ++v) ExpectVertex(AnimOf(m), v, c.want[v], "frame " + std::to_string(c.frame));
  }
  // Posing writes only the anim surface.
  ExpectVertex(Only(m), 0, kFrame0[0], "base");
}

TEST_F(Md2Test, OneFrameIsStatic) {
  Model model = TwoFrames();
  model.frames.pop_back();
  Mesh* m = Load(Bytes(model));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->anim, 0);
  EXPECT_EQ(m->anim_seqs_last[0], 0);
  EXPECT_EQ(m->no_surfs, -1);
  EXPECT_EQ(m->CountSurfaces(), 1);
  const Surface* s = Only(m);
  EXPECT_EQ(s->vert_coords.size(), 12u);
  EXPECT_EQ(s->vert_norm.size(), 12u);
  EXPECT_EQ(s->no_tris, 2);
  for (int v = 0; v < 4; ++v) ExpectVertex(s, v, kFrame0[v], "vertex " + std::to_string(v));
  EXPECT_EQ(AnimOf(m)->vert_weight4, std::vector<float>{0.0f});
  // Not animated: posing leaves the anim surface alone.
  AnimateMesh(m, 0.0f, 0, 0);
  EXPECT_EQ(AnimOf(m)->vert_coords, std::vector<float>(12, 0.0f));
}

TEST_F(Md2Test, FourFramesGetOneKeyEach) {
  Model model = TwoFrames();
  model.frames.push_back(model.frames[0]);
  model.frames.push_back(model.frames[1]);
  Mesh* m = Load(Bytes(model));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(AnimOf(m)->vert_weight4, (std::vector<float>{0.0f, 1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(m->anim_seqs_last[0], 3);
  EXPECT_EQ(Only(m)->vert_coords.size(), 4u * 4 * 3);
  // Frame 2 repeats frame 0.
  ExpectVertex(Only(m), 8 + 3, kFrame0[3], "frame 2 vertex 3");
}

// Every one of the format's normals, each on a vertex of its own: all unit
// length and no two alike, which a mistyped entry would break.
TEST_F(Md2Test, NormalTableHoldsDistinctUnitDirections) {
  Model model;
  model.frames = {{{1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}, {}}};
  for (int n = 0; n < 162; ++n) model.frames[0].verts.push_back({0, 0, 0, static_cast<uint8_t>(n)});
  Mesh* m = Load(Bytes(model));
  ASSERT_NE(m, nullptr);
  const std::vector<float>& nv = Only(m)->vert_norm;
  ASSERT_EQ(nv.size(), 162u * 3);
  for (size_t i = 0; i < 162; ++i) {
    const float* a = &nv[i * 3];
    EXPECT_NEAR(std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]), 1.0f, 1e-5f) << i;
    for (size_t j = 0; j < i; ++j) {
      const float* b = &nv[j * 3];
      const float d = std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]) + std::fabs(a[2] - b[2]);
      EXPECT_GT(d, 0.1f) << i << " and " << j;
    }
  }
}

// A skin of no width or height has no texture space: its coordinates stay 0
// instead of becoming infinite.
TEST_F(Md2Test, SkinOfNoSizeGivesZeroCoordinates) {
  Model model = TwoFrames();
  model.skin_width = 0;
  Mesh* m = Load(Bytes(model));
  ASSERT_NE(m, nullptr);
  const Surface* s = Only(m);
  EXPECT_FLOAT_EQ(s->VertexU(1), 0.0f);
  EXPECT_FLOAT_EQ(s->VertexV(1), 0.5f);
}

TEST_F(Md2Test, MissingFileSaysSoAndGivesNothing) {
  const std::string name = Path("absent.md2");
  testing::internal::CaptureStdout();
  Entity* e = LoadMD2(name, nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(e, nullptr);
  EXPECT_NE(out.find("Error: Can't Find Document File '" + name + "'"), std::string::npos) << out;
}

// Files that are not MD2, or whose tables do not fit the file or name what
// is not there: no mesh, nothing left under the parent, no file left open,
// and nothing printed.
TEST_F(Md2Test, WrongOrCorruptFilesGiveNothing) {
  const std::vector<uint8_t> good = Bytes(TwoFrames());
  const size_t tris_at = kHeaderBytes + 4 * 4;
  const size_t frames_at = tris_at + 2 * 12;
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> spoil;
  };
  const Case cases[] = {
      {"identifier's last byte differs", [](auto& b) { b[3] = '3'; }},
      {"version 7", [](auto& b) { Patch32(b, 4, 7); }},
      {"version 9", [](auto& b) { Patch32(b, 4, 9); }},
      {"empty file", [](auto& b) { b.clear(); }},
      {"header cut short", [](auto& b) { b.resize(kHeaderBytes - 1); }},
      {"last byte missing", [](auto& b) { b.pop_back(); }},
      {"negative vertex count", [](auto& b) { Patch32(b, kVertexCount, -1); }},
      {"negative coordinate count", [](auto& b) { Patch32(b, kCoordCount, -4); }},
      {"negative triangle count", [](auto& b) { Patch32(b, kTriangleCount, -2); }},
      {"negative frame count", [](auto& b) { Patch32(b, kFrameCount, -2); }},
      {"vertices but no frame", [](auto& b) { Patch32(b, kFrameCount, 0); }},
      {"vertex count beyond the frames", [](auto& b) { Patch32(b, kVertexCount, 5); }},
      {"huge vertex count", [](auto& b) { Patch32(b, kVertexCount, 0x7fffffff); }},
      {"huge triangle count", [](auto& b) { Patch32(b, kTriangleCount, 0x7fffffff); }},
      {"huge frame count", [](auto& b) { Patch32(b, kFrameCount, 0x7fffffff); }},
      {"coordinates offset negative", [](auto& b) { Patch32(b, kCoordsAt, -4); }},
      {"coordinates offset past the end", [](auto& b) { Patch32(b, kCoordsAt, 0x7ffffff0); }},
      {"triangles run past the end", [](auto& b) { Patch32(b, kTrianglesAt, static_cast<int32_t>(b.size()) - 20); }},
      {"frames run past the end", [](auto& b) { Patch32(b, kFramesAt, static_cast<int32_t>(frames_at) + 1); }},
      {"triangle names vertex 4 of 4", [=](auto& b) { b[tris_at + 2] = 4; }},
      {"triangle names vertex 65535", [=](auto& b) { b[tris_at + 4] = 0xff, b[tris_at + 5] = 0xff; }},
      {"triangle names coordinate 4 of 4", [=](auto& b) { b[tris_at + 12 + 6] = 4; }},
      {"triangle names coordinate -1", [=](auto& b) { b[tris_at + 10] = 0xff, b[tris_at + 11] = 0xff; }},
      {"normal index 162", [=](auto& b) { b[frames_at + 40 + 4 * 2 + 3] = 162; }},
      {"normal index 255 in the last frame", [](auto& b) { b.back() = 255; }},
  };
  Pivot* parent = Pivot::CreatePivot(nullptr);
  const int files = OpenFiles();
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.spoil(bytes);
    testing::internal::CaptureStdout();
    Entity* e = LoadMD2(Save(bytes), parent);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(e, nullptr) << c.name;
    EXPECT_EQ(parent->CountChildren(), 0) << c.name;
    EXPECT_EQ(OpenFiles(), files) << c.name;
    EXPECT_EQ(out, "") << c.name;
  }
}

// What a mesh read from any file must hold for drawing and posing to stay
// inside its arrays.
void ExpectConsistent(const Mesh* m) {
  ASSERT_EQ(m->surf_list.size(), 1u);
  ASSERT_EQ(m->anim_surf_list.size(), 1u);
  const Surface* s = Only(m);
  const Surface* a = AnimOf(m);
  const size_t verts = static_cast<size_t>(s->no_verts);
  const size_t frames = a->vert_weight4.size();
  EXPECT_EQ(s->vert_coords.size(), verts * frames * 3);
  EXPECT_EQ(s->vert_norm.size(), verts * frames * 3);
  EXPECT_EQ(s->vert_col.size(), verts * frames * 4);
  EXPECT_EQ(s->vert_tex_coords1.size(), verts * frames * 2);
  EXPECT_EQ(s->vert_tex_coords0.size(), verts * 2);
  EXPECT_EQ(a->vert_coords.size(), verts * 3);
  EXPECT_EQ(s->tris.size(), static_cast<size_t>(s->no_tris) * 3);
  for (uint16_t corner : s->tris) EXPECT_LT(corner, verts);
}

// Seeded byte changes anywhere in a valid file, then every shorter cut of it:
// each load either gives a consistent mesh or nothing, and never reads
// outside the file or its arrays (the sanitizers watch).
TEST_F(Md2Test, MutatedAndTruncatedFilesNeverMisbehave) {
  const std::vector<uint8_t> good = Bytes(TwoFrames());
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  int loaded = 0;
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> bytes = good;
    const int changes = 1 + static_cast<int>(next() % 3);
    for (int i = 0; i < changes; ++i) {
      // Header bytes are picked more often: they hold every count and offset.
      const size_t at = (next() % 2 == 0) ? next() % kHeaderBytes : next() % bytes.size();
      bytes[at] = static_cast<uint8_t>(next());
    }
    Mesh* m = dynamic_cast<Mesh*>(LoadMD2(Save(bytes), nullptr));
    if (m == nullptr) continue;
    ++loaded;
    ExpectConsistent(m);
    AnimateMesh(m, 0.5f, 0, 1);
    m->FreeEntity();
    if (HasFailure()) FAIL() << "round " << round;
  }
  // Most single changes land in vertex bytes, which stay readable.
  EXPECT_GT(loaded, 0);

  for (size_t size = 0; size < good.size(); ++size) {
    const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_EQ(LoadMD2(Save(cut), nullptr), nullptr) << size << " bytes";
  }
  EXPECT_TRUE(root_ent->child_list.empty());
}

// Sizes of a loaded model are those of the positions it draws: the first
// frame until it is posed, then the pose. Worked from the frame tables.
TEST_F(Md2Test, SizesAreThoseOfTheFrameDrawn) {
  const Vec3 first = {127.5f, 10.0f, 20.0f};   // x -10..117.5, y 0..10, z 5..25
  const Vec3 second = {510.0f, 510.0f, 510.0f};  // 1..511, -1..509, 0..510
  const Vec3 half = {254.5f, 255.0f, 265.0f};     // -3.5..251, -0.5..254.5, 2.5..267.5
  struct Case {
    const char* what;
    int frames;  // of TwoFrames, 0 for a model without vertices
    float pose;  // < 0: not posed
    Vec3 size;
    bool said;   // a line on stderr
  } cases[] = {
      {"two frames, not posed", 2, -1, first, false},
      {"posed at the first frame", 2, 0, first, false},
      {"posed half-way", 2, 0.5f, half, false},
      {"posed at the second frame", 2, 1, second, false},
      {"one frame", 1, -1, first, false},
      {"no vertices", 0, -1, {0, 0, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Model model = TwoFrames();
    model.frames.resize(static_cast<size_t>(c.frames));
    if (c.frames == 0) model.tris.clear();
    Mesh* m = Load(Bytes(model));
    ASSERT_NE(m, nullptr);
    if (c.pose >= 0) AnimateMesh(m, c.pose, m->anim_seqs_first[0], m->anim_seqs_last[0]);
    testing::internal::CaptureStderr();
    EXPECT_NEAR(m->MeshWidth(), c.size.x, 1e-3f);
    EXPECT_NEAR(m->MeshHeight(), c.size.y, 1e-3f);
    EXPECT_NEAR(m->MeshDepth(), c.size.z, 1e-3f);
    const std::string said = testing::internal::GetCapturedStderr();
    if (c.said) {
      for (const char* word : {"MeshWidth:", "MeshHeight:", "MeshDepth:"}) {
        EXPECT_NE(said.find(word), std::string::npos) << said;
      }
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 3) << said;
    } else {
      EXPECT_EQ(said, "");
    }
    m->FreeEntity();
  }
}

}  // namespace

// A static load of a morph model keeps its first frame: the one surface holds
// every frame, but only the first is drawn before any posing.
TEST_F(Md2Test, StaticLoadKeepsTheFirstFrame) {
  Pivot* parent = Pivot::CreatePivot(nullptr);
  Mesh* m = Mesh::LoadMesh(Save(Bytes(TwoFrames())), parent);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->parent, parent);
  EXPECT_EQ(m->anim, 0);
  ASSERT_EQ(m->CountSurfaces(), 1);
  const Surface* s = m->GetSurface(1);
  ASSERT_EQ(s->no_verts, 4);
  EXPECT_EQ(s->no_tris, 2);
  for (int v = 0; v < 4; ++v) ExpectVertex(s, v, kFrame0[v], "vertex " + std::to_string(v));
}

// A copy of a loaded model keeps its surface as it is drawn before any
// posing (the first frame), with a size of its own, and outlives the model.
TEST_F(Md2Test, CopyMeshKeepsTheFirstFrame) {
  Mesh* m = dynamic_cast<Mesh*>(Mesh::LoadAnimMesh(Save(Bytes(TwoFrames())), nullptr));
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->CountSurfaces(), 1);
  // The first frame spans x -10 to 117.5, y 0 to 10 and z 5 to 25.
  EXPECT_FLOAT_EQ(m->MeshWidth(), 127.5f);

  Mesh* copy = m->CopyMesh(nullptr);
  Mesh* added = Mesh::CreateMesh(nullptr);
  m->AddMesh(added);
  m->FreeEntity();
  for (Mesh* c : {copy, added}) {
    ASSERT_EQ(c->CountSurfaces(), 1);
    const Surface* s = c->GetSurface(1);
    ASSERT_EQ(s->no_verts, 4);
    EXPECT_EQ(s->no_tris, 2);
    for (int v = 0; v < 4; ++v) ExpectVertex(s, v, kFrame0[v], "vertex " + std::to_string(v));
    EXPECT_FLOAT_EQ(c->MeshWidth(), 127.5f);
    EXPECT_FLOAT_EQ(c->MeshHeight(), 10.0f);
    EXPECT_FLOAT_EQ(c->MeshDepth(), 20.0f);
  }
}
