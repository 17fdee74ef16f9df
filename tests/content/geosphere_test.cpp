// Geospheres without drawing: the split tables, the octahedral map and its
// texture coordinates, editing by image position, loading (and refusing what
// cannot be read), normals, copying and freeing, the draw split for a camera
// and the collision split under the collision pass and picks.

#include "engine/content/geosphere.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/camera.h"
#include "engine/core/collision_manager.h"
#include "engine/core/collision_query.h"
#include "engine/core/collision_tree.h"
#include "engine/core/pick.h"
#include "engine/core/pivot.h"

namespace {

namespace fs = std::filesystem;

constexpr double kPi = 3.14159265358979323846;

class GeosphereTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("geosphere_test_" + std::to_string(getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    ClearCollisions();
    while (!root_ent->child_list.empty()) root_ent->child_list.front()->FreeEntity();
    EXPECT_TRUE(Terrain::terrain_list.empty()) << "freed geospheres leave their list";
    fs::remove_all(dir);
  }

  std::string Path(const std::string& name) const { return (dir / name).string(); }

  // A grey image of w x h whose pixel (row i, column j) is grey(i, j).
  template <typename Grey>
  std::string WritePng(const std::string& name, int w, int h, Grey grey) const {
    std::vector<unsigned char> px(static_cast<size_t>(w) * h);
    for (int i = 0; i < h; ++i) {
      for (int j = 0; j < w; ++j) px[static_cast<size_t>(i) * w + j] = static_cast<unsigned char>(grey(i, j));
    }
    const std::string path = Path(name);
    EXPECT_NE(stbi_write_png(path.c_str(), w, h, 1, px.data(), w), 0);
    return path;
  }

  std::string WriteBytes(const std::string& name, const std::string& bytes) const {
    const std::string path = Path(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  fs::path dir;
};

// Index of grid point (gx, gz) in height (and, times 5, in vertex_grid).
size_t Index(const Geosphere* g, int gx, int gz) { return static_cast<size_t>(gx) * static_cast<size_t>(g->size) + gz; }
float HeightAt(const Geosphere* g, int gx, int gz) { return g->height[Index(g, gx, gz)]; }
const float* EntryAt(const Geosphere* g, int gx, int gz) { return &g->vertex_grid[5 * Index(g, gx, gz)]; }

TEST_F(GeosphereTest, SplitTablesFollowTheTruncatedLogarithm) {
  // trunc(ln n / ln 2 - 3) + 1 entries, the logarithm as the natural one
  // times 1.4426950408889634 in double precision: 64 and 128 land just
  // below a whole number and lose an entry that log2 would give them.
  struct Case {
    int n;
    int last;  // last filled entry, -1 for none
  };
  const Case cases[] = {{4, -1}, {7, 0}, {8, 0}, {16, 1}, {64, 2}, {128, 3}, {256, 5}, {1024, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    Geosphere* g = Geosphere::CreateGeosphere(c.n, nullptr);
    ASSERT_NE(g, nullptr);
    for (int j = 0; j < Terrain::kLevels; ++j) {
      const float want = j <= c.last ? Geosphere::kSplitTable[j] * static_cast<float>(c.n) : 0.0f;
      EXPECT_EQ(g->level2dzsize[j], want) << j;
    }
    g->FreeEntity();
  }
  Geosphere* g = Geosphere::CreateGeosphere(8, nullptr);
  EXPECT_EQ(g->level2dzsize[0], 13600000.0f);
  Geosphere* big = Geosphere::CreateGeosphere(256, nullptr);
  const float first[6] = {1700000, 800000, 40000, 10000, 5000, 1000};
  for (int j = 0; j < 6; ++j) EXPECT_EQ(big->level2dzsize[j], first[j] * 256) << j;
}

TEST_F(GeosphereTest, NewGeosphereHasItsMapAndJoinsTheTerrainListOnly) {
  Pivot* parent = Pivot::CreatePivot(nullptr);
  parent->PositionEntity(3, 4, 5);
  Geosphere* g = Geosphere::CreateGeosphere(256, parent);
  EXPECT_EQ(g->size, 128.0f);
  EXPECT_EQ(g->half_size, 64.0f);
  EXPECT_EQ(g->vsize, 0.05f);
  EXPECT_EQ(g->parent, parent);
  EXPECT_EQ(g->class_name, "");
  EXPECT_EQ(g->EntityX(1), 3.0f);
  ASSERT_NE(g->col_tree, nullptr);
  EXPECT_TRUE(g->col_tree->triangles.empty());
  EXPECT_EQ(Terrain::terrain_list.back(), g);
  EXPECT_EQ(std::count(Entity::entity_list.begin(), Entity::entity_list.end(), g), 0);
  for (int k = 0; k < 257 * 257; ++k) ASSERT_EQ(g->height[k], 0.0f) << k;
}

TEST_F(GeosphereTest, SizesBelowFourGiveEmptyFreeableGeospheres) {
  for (int n : {-8, 0, 1, 2, 3}) {
    SCOPED_TRACE(n);
    Geosphere* g = Geosphere::CreateGeosphere(n, nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->size, 0.0f);
    EXPECT_EQ(g->height, nullptr);
    EXPECT_EQ(g->vertex_grid, nullptr);
    for (int j = 0; j < Terrain::kLevels; ++j) EXPECT_EQ(g->level2dzsize[j], 0.0f);
    g->ModifyGeosphere(0, 0, 1.0f);
    g->ComputeNormals();
    Camera* cam = Camera::CreateCamera(nullptr);
    g->eyepoint = cam;
    g->RecreateROAM();
    EXPECT_EQ(Terrain::triangleindex, 0);
    CollisionInfo* info = NewCollisionInfo(0, -10, 0, 0, 10, 0, 1, 1, 1);
    g->TreeCheck(info);
    DeleteCollisionInfo(info);
    EXPECT_TRUE(g->col_tree->triangles.empty());
    Geosphere* copy = g->CopyEntity(nullptr);
    EXPECT_EQ(copy->vertex_grid, nullptr);
    copy->FreeEntity();
    cam->FreeEntity();
    g->FreeEntity();
  }
  EXPECT_EQ(Geosphere::CreateGeosphere(Geosphere::kMaxSize + 1, nullptr), nullptr);
}

TEST_F(GeosphereTest, OctahedralMapPlacesPolesAndEquator) {
  Geosphere* g = Geosphere::CreateGeosphere(256, nullptr);
  const float s = 128;
  // Texture u = (atan2(z, -x) / pi - 1) S / 2, v = acos(y) / pi * S.
  struct Case {
    const char* name;
    int gx, gz;
    float u, v;
    bool check_u;
  };
  const Case cases[] = {
      {"top pole", 64, 64, 0, 0, false},
      {"+x", 128, 64, 0, s / 2, true},
      {"+z", 64, 128, -s / 4, s / 2, true},
      {"-x", 0, 64, -s / 2, s / 2, true},
      {"-z", 64, 1, -3 * s / 4, s / 2, true},
      {"bottom (S, S)", 128, 128, 0, s, false},
      {"bottom (0, S)", 0, 128, 0, s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const float* e = EntryAt(g, c.gx, c.gz);
    if (c.check_u) {
      EXPECT_NEAR(e[3], c.u, 1e-3f);
    }
    EXPECT_NEAR(e[4], c.v, 1e-3f);
  }

  // Six halvings reach every grid point of the first face (the quarter
  // gx, gz >= Q below its diagonal): each off the pole has a colatitude.
  for (int gx = 64; gx <= 128; ++gx) {
    for (int gz = 64; gz <= 128 - (gx - 64); ++gz) {
      if (gx == 64 && gz == 64) continue;
      ASSERT_GT(EntryAt(g, gx, gz)[4], 0.0f) << gx << "," << gz;
    }
  }
  // (The corners (0, 1) and (S, 1) share their grid row with lattice
  // points whose grid z truncates to 1, which may write there after them.)
  // Everywhere u runs over (-S, 0] and v over [0, S].
  for (int k = 0; k <= 128 * 128 + 128; ++k) {
    const float* e = &g->vertex_grid[5 * k];
    ASSERT_GT(e[3], -s - 1e-3f);
    ASSERT_LE(e[3], 1e-3f);
    ASSERT_GE(e[4], 0.0f);
    ASSERT_LE(e[4], s + 1e-3f);
  }
}

TEST_F(GeosphereTest, ModifyGeosphereMapsImagePositionsOntoTheGrid) {
  Geosphere* g = Geosphere::CreateGeosphere(256, nullptr);
  const int q = 64, s = 128;
  struct Case {
    const char* name;
    int x, y;    // image position
    int gx, gz;  // grid point it sets
  };
  const Case cases[] = {
      {"top pole", 0, 0, q, q},        {"column Q of the equator: +z", q, q, q, s},
      {"column 3Q: -z", 3 * q, q, q, 0}, {"column 0: +x", 0, q, s, q},
      {"column 2Q: -x", 2 * q, q, 0, q}, {"bottom row: bottom pole", 0, 2 * q, s, s},
  };
  const size_t points = 257 * 257;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::fill(g->height, g->height + points, 0.0f);
    g->ModifyGeosphere(c.x, c.y, 0.75f);
    EXPECT_EQ(HeightAt(g, c.gx, c.gz), 0.75f);
    float sum = 0.0f;
    for (size_t k = 0; k < points; ++k) sum += g->height[k];
    EXPECT_EQ(sum, 0.75f) << "one point only";
  }

  // Positions far off the image map off the grid or onto it, but never
  // write outside the grid's (S + 1)^2 points.
  std::fill(g->height, g->height + points, 0.0f);
  const int off[][2] = {{-1000, 5},  {5, -1000},       {INT_MAX, INT_MAX}, {INT_MIN, 0},
                        {0, INT_MIN}, {4 * q + 500, q}, {0, 100 * q},        {-1, -1}};
  for (const auto& p : off) g->ModifyGeosphere(p[0], p[1], 9.0f);
  for (size_t k = static_cast<size_t>(s) * s + s + 1; k < points; ++k) ASSERT_EQ(g->height[k], 0.0f) << k;
}

TEST_F(GeosphereTest, LoadGeosphereReadsEachPointsPixel) {
  // 16 wide (S = 8, Q = 4) and 9 rows; pixel (row i, column j) = 16 i + j.
  Geosphere* g = Geosphere::LoadGeosphere(WritePng("map.png", 16, 9, [](int i, int j) { return 16 * i + j; }), nullptr);
  ASSERT_EQ(g->size, 8.0f);
  EXPECT_EQ(g->half_size, 4.0f);
  EXPECT_EQ(g->vsize, 0.05f);
  // A point's pixel is trunc(2u) + trunc(v) * w: u from -S to 0 counts back
  // from the start of row v.
  struct Case {
    const char* name;
    int gx, gz;
    int row, column;
  };
  const Case cases[] = {
      {"top pole", 4, 4, 0, 0},   {"+x", 8, 4, 4, 0},  {"+z: column 3Q", 4, 8, 3, 12},
      {"-x", 0, 4, 3, 8},          {"-z", 4, 1, 3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FLOAT_EQ(HeightAt(g, c.gx, c.gz), static_cast<float>(16 * c.row + c.column) / 255.0f);
  }
  // Editing image column Q on the equator names the same point as column 3Q
  // of the image.
  g->ModifyGeosphere(4, 4, 0.5f);
  EXPECT_EQ(HeightAt(g, 4, 8), 0.5f);
}

TEST_F(GeosphereTest, ImagesOfAnyShapeReadZeroPastTheirPixels) {
  // The lookup reaches row S of the image and the gradients one pixel past
  // the last: too few rows, one row, or rows to spare all load, and what
  // the image does not have reads 0.
  struct Case {
    const char* name;
    int w, h;
    int size;  // S
  };
  const Case cases[] = {{"equirectangular", 32, 17, 16}, {"too few rows", 32, 5, 16}, {"one row", 32, 1, 16},
                        {"square", 32, 32, 16},          {"odd width", 13, 7, 6},     {"tiny", 5, 2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Geosphere* g = Geosphere::LoadGeosphere(WritePng(std::string(c.name) + ".png", c.w, c.h, [](int, int) { return 200; }),
                                            nullptr);
    ASSERT_EQ(g->size, static_cast<float>(c.size));
    const int s = c.size;
    for (int gx = 0; gx <= s; ++gx) {
      for (int gz = 0; gz < s; ++gz) {
        const float* e = EntryAt(g, gx, gz);
        const long pixel = static_cast<long>(2.0f * e[3]) + static_cast<long>(e[4]) * c.w;
        const float want = pixel < static_cast<long>(c.w) * c.h ? 200.0f / 255.0f : 0.0f;
        ASSERT_FLOAT_EQ(HeightAt(g, gx, gz), want) << gx << "," << gz;
      }
    }
    g->FreeEntity();
  }
  // A width below 4 makes no grid.
  Geosphere* narrow = Geosphere::LoadGeosphere(WritePng("narrow.png", 3, 3, [](int, int) { return 9; }), nullptr);
  EXPECT_EQ(narrow->height, nullptr);
}

TEST_F(GeosphereTest, UnreadableOrOversizedMapsGiveTheFlatFallback) {
  const std::string png = Path("ok.png");
  WritePng("ok.png", 32, 17, [](int i, int j) { return i * 8 + j; });
  std::ifstream in(png, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A PNG header announcing 100000 x 100000 pixels with nothing behind it.
  std::string huge_header("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\x01\x86\xa0\0\x01\x86\xa0\x08\0\0\0\0\0\0\0\0", 33);
  // A real image wider than a geosphere may be, in a small file: 5000 x 1.
  const std::string wide = Path("wide.png");
  std::vector<unsigned char> row(5000, 100);
  ASSERT_NE(stbi_write_png(wide.c_str(), 5000, 1, 1, row.data(), 5000), 0);

  struct Case {
    const char* name;
    std::string path;
  };
  const Case cases[] = {
      {"missing", Path("nothing_here.png")},
      {"empty name", ""},
      {"not an image", WriteBytes("text.png", "hello, not an image")},
      {"truncated", WriteBytes("half.png", whole.substr(0, whole.size() / 2))},
      {"huge header", WriteBytes("huge.png", huge_header)},
      {"too wide", wide},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Geosphere* g = Geosphere::LoadGeosphere(c.path, nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->size, 128.0f);
    EXPECT_EQ(g->half_size, 64.0f);
    float top = 0.0f;
    for (int k = 0; k < 129 * 129; ++k) top = std::max(top, g->height[k]);
    EXPECT_EQ(top, 0.0f);
    g->FreeEntity();
  }
}

TEST_F(GeosphereTest, NormalsOfALevelPlanetFaceOutward) {
  // A uniform map has no gradients: every normal the load writes is the
  // point's own direction, worked out here from its texture coordinates.
  Geosphere* g = Geosphere::LoadGeosphere(WritePng("level.png", 64, 33, [](int, int) { return 90; }), nullptr);
  const int s = static_cast<int>(g->size);
  int checked = 0;
  for (int gx = 0; gx < s; ++gx) {
    for (int gz = 0; gz < s; ++gz) {
      const float* e = EntryAt(g, gx, gz);
      const double len = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
      ASSERT_GT(len, 0.0) << gx << "," << gz;
      const double theta = (2.0 * e[3] / s + 1.0) * kPi, phi = kPi * e[4] / s;
      const double dir[3] = {-std::cos(theta) * std::sin(phi), std::cos(phi), std::sin(theta) * std::sin(phi)};
      const double dot = (e[0] * dir[0] + e[1] * dir[1] + e[2] * dir[2]) / len;
      ASSERT_GT(dot, 0.999) << gx << "," << gz;
      ++checked;
    }
  }
  EXPECT_EQ(checked, s * s);
  // The top pole's, for one: straight up, 256 long.
  const float* pole = EntryAt(g, 16, 16);
  EXPECT_NEAR(pole[0], 0.0f, 1e-3f);
  EXPECT_NEAR(pole[1], 256.0f, 1e-3f);
  EXPECT_NEAR(pole[2], 0.0f, 1e-3f);
}

TEST_F(GeosphereTest, NormalsOfARampLeanDownhill) {
  // Grey rising or falling from the top row (the north pole) to the bottom
  // (the south): away from the poles and the map's folds each normal leans
  // toward the lower side, along the meridian through its point.
  struct Case {
    const char* name;
    int step;  // grey per row
  } const cases[] = {{"higher to the south", 3}, {"higher to the north", -3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Geosphere* g = Geosphere::LoadGeosphere(
        WritePng("ramp.png", 64, 33, [&](int i, int) { return c.step > 0 ? c.step * i : 200 + c.step * i; }), nullptr);
    const int s = static_cast<int>(g->size);
    int checked = 0, downhill = 0;
    for (int gx = 1; gx < s - 1; ++gx) {
      for (int gz = 1; gz < s - 1; ++gz) {
        const float* e = EntryAt(g, gx, gz);
        const double phi = kPi * e[4] / s;
        if (phi < 0.3 || phi > kPi - 0.3) continue;  // near a pole the meridians meet
        const double theta = (2.0 * e[3] / s + 1.0) * kPi;
        const double dir[3] = {-std::cos(theta) * std::sin(phi), std::cos(phi), std::sin(theta) * std::sin(phi)};
        // The way north along the meridian: up, less its part along dir.
        double north[3] = {-dir[1] * dir[0], 1.0 - dir[1] * dir[1], -dir[1] * dir[2]};
        const double nl = std::sqrt(north[0] * north[0] + north[1] * north[1] + north[2] * north[2]);
        for (double& v : north) v /= nl;
        const double lean = (e[0] * north[0] + e[1] * north[1] + e[2] * north[2]) /
                            std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
        ++checked;
        // Higher to the south: downhill is north.
        if ((c.step > 0 ? lean : -lean) > 0.005) ++downhill;
      }
    }
    ASSERT_GT(checked, 100);
    EXPECT_GT(downhill, checked * 9 / 10) << downhill << " of " << checked;
    g->FreeEntity();
  }
}

TEST_F(GeosphereTest, CopyOwnsItsGridAndJoinsTheRegistries) {
  Geosphere* src = Geosphere::CreateGeosphere(64, nullptr);
  src->ModifyGeosphere(0, 0, 0.5f);
  src->vsize = 0.2f;
  src->EntityColor(255, 0, 0);
  Geosphere* copy = src->CopyEntity(nullptr);
  EXPECT_EQ(copy->size, 32.0f);
  EXPECT_EQ(copy->half_size, 16.0f);
  EXPECT_EQ(copy->vsize, 0.2f);
  EXPECT_EQ(copy->brush.green, 0.0f);
  EXPECT_EQ(copy->eyepoint, nullptr);
  EXPECT_EQ(HeightAt(copy, 16, 16), 0.5f);
  EXPECT_NE(copy->height, src->height);
  ASSERT_NE(copy->vertex_grid, nullptr);
  EXPECT_NE(copy->vertex_grid, src->vertex_grid);
  for (int k = 0; k < 5 * 33 * 33; ++k) ASSERT_EQ(copy->vertex_grid[k], src->vertex_grid[k]) << k;
  for (int i = 0; i < Terrain::kLevels; ++i) EXPECT_EQ(copy->level2dzsize[i], src->level2dzsize[i]);
  copy->ModifyGeosphere(0, 0, 0.25f);
  EXPECT_EQ(HeightAt(src, 16, 16), 0.5f);

  EXPECT_EQ(std::count(Entity::entity_list.begin(), Entity::entity_list.end(), copy), 1);
  EXPECT_EQ(Terrain::terrain_list.size(), 2u);
  copy->FreeEntity();
  EXPECT_EQ(Terrain::terrain_list.size(), 1u);
  EXPECT_EQ(Terrain::terrain_list.front(), src);
}

// --- the draw split ----------------------------------------------------------

class GeosphereSplitTest : public GeosphereTest {
 protected:
  // Splits for a camera at (x, y, z) pointed at the origin, or away from it. The camera's
  // view matrix is taken when it is made, so each placement makes a new one
  // under a placed holder.
  void SplitFrom(Geosphere* g, float x, float y, float z, bool away = false) {
    if (holder != nullptr) holder->FreeEntity();
    holder = Pivot::CreatePivot(nullptr);
    holder->PositionEntity(x, y, z);
    Pivot* target = Pivot::CreatePivot(nullptr);
    if (away) target->PositionEntity(2 * x, 2 * y, 2 * z);
    holder->PointEntity(target);
    target->FreeEntity();
    camera = Camera::CreateCamera(holder);
    camera->CameraRange(1, 100000);
    camera->ExtractFrustum();
    g->eyepoint = camera;
    g->RecreateROAM();
  }

  // Overwrites every point's texture coordinates with its grid coordinates,
  // so that the leaves carry them.
  static void TagGridPoints(Geosphere* g) {
    const int s = static_cast<int>(g->size);
    for (int gx = 0; gx <= s; ++gx) {
      for (int gz = 0; gz <= s; ++gz) {
        if (gz == s && gx < s) continue;  // stored as (gx + 1, 0)
        float* e = &g->vertex_grid[5 * Index(g, gx, gz)];
        e[3] = static_cast<float>(gx);
        e[4] = static_cast<float>(gz);
      }
    }
  }

  // The depth of each leaf of the faces around +z (all grid z >= Q, where the
  // lattice is regular): a face's legs span Q grid units, halved per depth.
  static std::vector<int> LeafDepths(const Geosphere* g) {
    std::vector<int> depths;
    const std::vector<float>& v = Geosphere::geosphere_vertices;
    for (size_t i = 0; i + 24 <= v.size(); i += 24) {
      float leg = 0.0f;
      bool regular = true;
      for (int a = 0; a < 3; ++a) {
        const float* p = &v[i + 8 * a];
        const float* q = &v[i + 8 * ((a + 1) % 3)];
        if (p[7] < g->half_size) regular = false;
        leg = std::max({leg, std::fabs(p[6] - q[6]), std::fabs(p[7] - q[7])});
      }
      if (regular && leg > 0.0f) depths.push_back(static_cast<int>(std::lround(std::log2(g->half_size / leg))));
    }
    return depths;
  }

  Pivot* holder = nullptr;
  Camera* camera = nullptr;
};

TEST_F(GeosphereSplitTest, FarEyeDrawsTheEightRootFaces) {
  Geosphere* g = Geosphere::CreateGeosphere(256, nullptr);
  // Root heights, read at their own grid points (the -z point at (Q, 0) and
  // the bottom pole at (0, 0)).
  const float h[6] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
  const int at[6][2] = {{64, 64}, {128, 64}, {64, 128}, {0, 64}, {64, 0}, {0, 0}};
  for (int i = 0; i < 6; ++i) g->height[Index(g, at[i][0], at[i][1])] = h[i];
  // The first split distance is sqrt(1700000 * 256) = 20861: from 30000 no
  // edge midpoint is that near.
  SplitFrom(g, 0, 0, -30000);
  ASSERT_EQ(Terrain::triangleindex, 8);
  ASSERT_EQ(Geosphere::geosphere_vertices.size(), 8u * 3 * 8);

  // Corners V0 .. V8 at radius (1 + 0.05 h) * 128 along their directions.
  const float dir[9][3] = {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {0, 0, -1},
                           {0, -1, 0}, {0, -1, 0}, {0, -1, 0}, {0, -1, 0}};
  const int grid[9][2] = {{64, 64}, {128, 64}, {64, 128}, {0, 64}, {64, 1}, {128, 128}, {0, 128}, {0, 1}, {128, 1}};
  const int faces[8][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}, {2, 1, 5}, {3, 2, 6}, {4, 3, 7}, {1, 4, 8}};
  for (int f = 0; f < 8; ++f) {
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(testing::Message() << "face " << f + 1 << ", vertex " << k);
      const int corner = faces[f][2 - k];  // third, second, first
      const float r = (1.0f + 0.05f * h[std::min(corner, 5)]) * 128.0f;
      const float* v = &Geosphere::geosphere_vertices[8 * (3 * f + k)];
      for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(v[c], dir[corner][c] * r);
      const float* e = EntryAt(g, grid[corner][0], grid[corner][1]);
      for (int c = 0; c < 5; ++c) EXPECT_EQ(v[3 + c], e[c]);
    }
  }
  EXPECT_FLOAT_EQ(g->sphere_eye_z, 30000.0f) << "drawing coordinates: z negated";
  EXPECT_EQ(g->sphere_scale, 1.0f);

  // A geosphere without table entries never splits, however near.
  Geosphere* small = Geosphere::CreateGeosphere(4, nullptr);
  SplitFrom(small, 0, 0, -3);
  EXPECT_EQ(Terrain::triangleindex, 8);
}

TEST_F(GeosphereSplitTest, NearEyeRefinesTowardItAndNeverPastTheTable) {
  struct Case {
    int n;
    int deepest;       // last filled entry + 1
    bool far_coarser;  // whether the far side falls outside some depth's distance
  };
  // A 256 sphere is 256 across, well inside its last distance (506): all
  // of it splits to the deepest level. A 1024 sphere's last two distances
  // are 452 and 101.
  const Case cases[] = {{256, 6, false}, {1024, 8, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    Geosphere* g = Geosphere::CreateGeosphere(c.n, nullptr);
    TagGridPoints(g);
    const float s = g->size;
    // Just over the surface at +x, looking at the centre.
    SplitFrom(g, s + 2.0f, 0, 0);
    const std::vector<int> depths = LeafDepths(g);
    ASSERT_FALSE(depths.empty());
    EXPECT_EQ(*std::max_element(depths.begin(), depths.end()), c.deepest);

    // The deepest leaves lie by the eye, coarser ones far from it.
    const std::vector<float>& v = Geosphere::geosphere_vertices;
    float nearest = 1e30f, farthest = 0.0f;
    int near_depth = -1, far_depth = -1;
    size_t d = 0;
    for (size_t i = 0; i + 24 <= v.size(); i += 24) {
      if (v[i + 7] < g->half_size || v[i + 15] < g->half_size || v[i + 23] < g->half_size) continue;
      const float dx = v[i] - (s + 2.0f);
      const float dist = dx * dx + v[i + 1] * v[i + 1] + v[i + 2] * v[i + 2];
      if (dist < nearest) nearest = dist, near_depth = depths[d];
      if (dist > farthest) farthest = dist, far_depth = depths[d];
      ++d;
    }
    EXPECT_EQ(near_depth, c.deepest);
    if (c.far_coarser) {
      EXPECT_LT(far_depth, c.deepest);
    } else {
      EXPECT_EQ(far_depth, c.deepest);
    }
    g->FreeEntity();
  }
}

TEST_F(GeosphereSplitTest, AnEdgeAFaceSplitsAndItsNeighbourDoesNotStaysStraight) {
  // From 400 units the whole sphere is in view and splits to different
  // depths on its near and far sides. Wherever a leaf edge has no twin
  // running the other way, the neighbour across it split it: the halves
  // meet at the edge's chord midpoint, exactly, so no crack opens.
  // (Level heights: the lower faces' shared edges run along two different
  // map borders, which a map need not give the same heights.)
  Geosphere* g = Geosphere::CreateGeosphere(256, nullptr);
  std::fill(g->height, g->height + 257 * 257, 0.5f);
  SplitFrom(g, 0, 0, -400);
  const std::vector<float>& v = Geosphere::geosphere_vertices;
  using Point = std::tuple<float, float, float>;
  const auto point = [&](size_t i) { return Point(v[i], v[i + 1], v[i + 2]); };
  std::set<std::pair<Point, Point>> edges;
  std::set<Point> vertices;
  for (size_t i = 0; i + 24 <= v.size(); i += 24) {
    for (int a = 0; a < 3; ++a) {
      edges.insert({point(i + 8 * a), point(i + 8 * ((a + 1) % 3))});
      vertices.insert(point(i + 8 * a));
    }
  }
  const auto mid = [](const Point& p, const Point& q) {
    return Point((std::get<0>(p) + std::get<0>(q)) * 0.5f, (std::get<1>(p) + std::get<1>(q)) * 0.5f,
                 (std::get<2>(p) + std::get<2>(q)) * 0.5f);
  };
  // Whether leaf edges run from p to q through exact chord midpoints.
  std::function<bool(const Point&, const Point&, int, std::vector<std::pair<Point, Point>>&)> covered =
      [&](const Point& p, const Point& q, int levels, std::vector<std::pair<Point, Point>>& used) {
        if (edges.count({p, q}) != 0) {
          used.push_back({p, q});
          return true;
        }
        const Point m = mid(p, q);
        if (levels == 0 || vertices.count(m) == 0) return false;
        return covered(p, m, levels - 1, used) && covered(m, q, levels - 1, used);
      };
  // Every edge without a twin is either a coarse leaf's, its far side split
  // into halves meeting on its chord, or one of those halves.
  std::set<std::pair<Point, Point>> explained;
  int twinless = 0;
  for (const auto& [p, q] : edges) {
    if (edges.count({q, p}) != 0) continue;
    ++twinless;
    std::vector<std::pair<Point, Point>> used;
    if (covered(q, p, 8, used)) {
      explained.insert({p, q});
      explained.insert(used.begin(), used.end());
    }
  }
  for (const auto& [p, q] : edges) {
    if (edges.count({q, p}) != 0) continue;
    ASSERT_EQ(explained.count({p, q}), 1u) << "a crack: an edge whose other side does not meet it";
  }
  EXPECT_GT(twinless, 0) << "the view mixes depths";
  EXPECT_GT(Terrain::triangleindex, 8 * 64);
}

TEST_F(GeosphereSplitTest, NothingWithoutACameraOrOutsideTheView) {
  Geosphere* g = Geosphere::CreateGeosphere(256, nullptr);
  SplitFrom(g, 0, 0, -1000);
  ASSERT_GT(Terrain::triangleindex, 0);
  SplitFrom(g, 0, 0, -1000, true);
  EXPECT_EQ(Terrain::triangleindex, 0) << "the sphere lies behind the camera";
  // A camera freed since is no camera.
  Camera* gone = Camera::CreateCamera(nullptr);
  g->eyepoint = gone;
  gone->FreeEntity();
  g->RecreateROAM();
  EXPECT_EQ(Terrain::triangleindex, 0);
  g->UpdateTerrain();  // draws nothing, touches no GL
}

// --- the collision split ----------------------------------------------------------

// The tree a query from `from` to `to` gathers.
const MeshCollider& Gather(Geosphere* g, const float from[3], const float to[3], float radius = 1.0f) {
  CollisionInfo* info = NewCollisionInfo(to[0], to[1], to[2], from[0], from[1], from[2], radius, radius, radius);
  g->TreeCheck(info);
  DeleteCollisionInfo(info);
  return *g->col_tree;
}

TEST_F(GeosphereTest, TreeHoldsWhatTheSweepLinePasses) {
  Geosphere* g = Geosphere::CreateGeosphere(256, nullptr);
  struct Case {
    const char* name;
    float from[3], to[3];
    bool any;
  };
  const Case cases[] = {
      {"zero length", {0, 200, 0}, {0, 200, 0}, false},
      {"far beside it", {1000, 0, 0}, {1000, 100, 0}, false},
      {"down onto the pole", {0, 200, 0}, {0, 100, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MeshCollider& tree = Gather(g, c.from, c.to);
    EXPECT_EQ(!tree.triangles.empty(), c.any);
    EXPECT_EQ(static_cast<int>(tree.triangles.size()), Terrain::triangleindex);
  }
  // Triangle t holds vertices 3t, 3t + 1, 3t + 2 listed in reverse, all on
  // the flat sphere of radius S (every collision midpoint is raised).
  const float from[3] = {0, 200, 0}, to[3] = {0, 100, 0};
  const MeshCollider& tree = Gather(g, from, to);
  ASSERT_EQ(tree.vertices.size(), 3 * tree.triangles.size());
  for (size_t i = 0; i < tree.triangles.size(); ++i) {
    const MeshInfo::Triangle& tri = tree.triangles[i];
    const int k = static_cast<int>(i);
    EXPECT_EQ(tri.vert0, 3 * k + 2);
    EXPECT_EQ(tri.vert2, 3 * k);
    EXPECT_EQ(tri.index, k);
  }
  for (const CollisionVector& p : tree.vertices) {
    EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), 128.0f, 1e-3f);
  }
  // A geosphere of size 4 never splits: the faces the line meets.
  Geosphere* small = Geosphere::CreateGeosphere(4, nullptr);
  const float over[3] = {0, 10, 0}, under[3] = {0, -10, 0};
  const MeshCollider& faces = Gather(small, over, under);
  EXPECT_GT(faces.triangles.size(), 0u);
  EXPECT_LE(faces.triangles.size(), 8u);
}

TEST_F(GeosphereTest, SplitVerticesBetweenGridPointsReadThePointTheyTruncateTo) {
  // 12 (S = 6, Q = 3): the faces split once and their edge midpoints fall
  // between grid points. The one between the top pole (3, 3) and +x (6, 3)
  // lies at (4.5, 3) and reads the height of (4, 3), not a blend with (5, 3).
  Geosphere* g = Geosphere::CreateGeosphere(12, nullptr);
  g->height[Index(g, 4, 3)] = 1.0f;
  const float from[3] = {0, 20, 0}, to[3] = {0, -20, 0};
  const MeshCollider& tree = Gather(g, from, to);
  int found = 0;
  for (const CollisionVector& p : tree.vertices) {
    const float len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    if (std::fabs(p.x / len - p.y / len) > 1e-3f || std::fabs(p.z) > 1e-3f || p.x <= 0.0f) continue;
    EXPECT_NEAR(len, 6.0f * 1.05f, 1e-4f);
    ++found;
  }
  EXPECT_GT(found, 0);
}

TEST_F(GeosphereTest, DroppedSpheresRestOnThePlanetFromEveryDirection) {
  // Heights 0.5 everywhere: the surface lies at radius (1 + 0.05 / 2) * 128.
  Geosphere* g = Geosphere::CreateGeosphere(256, nullptr);
  std::fill(g->height, g->height + 257 * 257, 0.5f);
  g->PositionEntity(50, -20, 30);
  g->EntityType(2);
  Collisions(1, 2, kCollisionMethodPolygon, kCollisionResponseStop);
  const float radius = 1.025f * 128.0f;
  const float dirs[][3] = {{0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {0, 0, -1}, {0, 0, 1}, {1, 1, 1}, {-1, -0.5f, 0.3f}};
  for (const auto& d : dirs) {
    SCOPED_TRACE(testing::Message() << d[0] << ", " << d[1] << ", " << d[2]);
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const float u[3] = {d[0] / len, d[1] / len, d[2] / len};
    Pivot* ball = Pivot::CreatePivot(nullptr);
    ball->EntityRadius(1.0f);
    ball->PositionEntity(50 + 200 * u[0], -20 + 200 * u[1], 30 + 200 * u[2]);
    ball->EntityType(1);
    ball->PositionEntity(50, -20, 30);  // straight at the centre
    UpdateCollisions();
    const float dx = ball->EntityX(1) - 50, dy = ball->EntityY(1) + 20, dz = ball->EntityZ(1) - 30;
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), radius + 1.0f, 0.05f);
    ASSERT_GE(ball->CountCollisions(), 1);
    EXPECT_EQ(ball->CollisionEntity(1), g);
    ball->FreeEntity();
  }
}

TEST_F(GeosphereTest, EllipsoidSlidesOverThePlanetWithoutSinking) {
  // A ball larger than the leaves under it: the line through its centre
  // passes over their own spheres, which only the ball's radius brings in.
  Geosphere* g = Geosphere::CreateGeosphere(256, nullptr);
  g->EntityType(2);
  Collisions(1, 2, kCollisionMethodPolygon, kCollisionResponseSlide);
  for (const float radius : {1.0f, 4.0f}) {
    SCOPED_TRACE(radius);
    Pivot* ball = Pivot::CreatePivot(nullptr);
    ball->EntityRadius(radius);
    ball->PositionEntity(0, 130 + radius, 0);
    ball->ResetEntity();
    ball->EntityType(1);
    float travelled = 0.0f;
    for (int frame = 0; frame < 100; ++frame) {
      const float x0 = ball->EntityX(1);
      // Along +x and toward the centre, as gravity would pull.
      const float px = ball->EntityX(1), py = ball->EntityY(1), pz = ball->EntityZ(1);
      const float r = std::sqrt(px * px + py * py + pz * pz);
      ball->TranslateEntity(0.5f - 0.3f * px / r, -0.3f * py / r, -0.3f * pz / r);
      UpdateCollisions();
      ball->old_x = ball->EntityX(1);
      ball->old_y = ball->EntityY(1);
      ball->old_z = ball->EntityZ(1);
      travelled += ball->EntityX(1) - x0;
      const float qx = ball->EntityX(1), qy = ball->EntityY(1), qz = ball->EntityZ(1);
      ASSERT_GT(std::sqrt(qx * qx + qy * qy + qz * qz), 128.0f + 0.95f * radius) << "frame " << frame;
    }
    EXPECT_GT(travelled, 30.0f) << "it keeps moving round";
    ball->FreeEntity();
  }
}

// The collision split refines along the whole sweep: a pick from far away
// meets the fine surface a short one does, not the root faces whose middle
// lies far inside the planet.
TEST_F(GeosphereTest, ALongPickHitsTheSurfaceAShortOneDoes) {
  Geosphere* g = Geosphere::CreateGeosphere(256, nullptr);
  g->EntityPickMode(kCollisionMethodPolygon);
  // Towards the middle of a root face, away from every root corner.
  const float len = std::sqrt(0.3f * 0.3f + 1.0f + 0.2f * 0.2f);
  const float d[3] = {0.3f / len, 1.0f / len, 0.2f / len};
  const float lengths[] = {200, 5000, 10000};
  for (float from : lengths) {
    SCOPED_TRACE(from);
    ASSERT_EQ(LinePick(d[0] * from, d[1] * from, d[2] * from, -d[0] * from, -d[1] * from, -d[2] * from), g);
    const float r = std::sqrt(PickedX() * PickedX() + PickedY() * PickedY() + PickedZ() * PickedZ());
    EXPECT_NEAR(r, 128.0f, 0.5f);
  }
}

TEST_F(GeosphereTest, PickHitsThePlanetAtItsRadius) {
  Geosphere* g = Geosphere::CreateGeosphere(256, nullptr);
  g->PositionEntity(0, 10, 0);
  g->EntityPickMode(kCollisionMethodPolygon);
  Entity* hit = LinePick(0, 400, 0, 0, -400, 0);
  ASSERT_EQ(hit, g);
  EXPECT_NEAR(PickedY(), 10 + 128.0f, 1e-2f);
  EXPECT_EQ(LinePick(500, 400, 0, 0, -400, 0), nullptr);
}

}  // namespace
