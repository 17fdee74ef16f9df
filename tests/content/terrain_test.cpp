// Heightmap terrains without drawing: the split tables, the grid layout,
// loading heightmaps (and refusing what cannot be read), normals, heights
// under a point, copying and freeing, and the render split for a camera.

#include "engine/content/terrain.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/content/geosphere.h"
#include "engine/core/camera.h"
#include "engine/core/file.h"
#include "engine/core/collision_tree.h"
#include "engine/core/pivot.h"
#include "engine/mesh/image_file.h"
#include "tests/support/image_bytes.h"

namespace {

namespace fs = std::filesystem;

class TerrainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("terrain_test_" + std::to_string(getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    while (!root_ent->child_list.empty()) root_ent->child_list.front()->FreeEntity();
    EXPECT_TRUE(Terrain::terrain_list.empty()) << "freed terrains leave their list";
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

// Stored value of grid point (x, z) read straight from the array.
float At(const Terrain* t, int x, int z) { return t->height[x * static_cast<int>(t->size) + z]; }

TEST_F(TerrainTest, SplitTablesFillSizeOver100PlusTenDepthsAndOneMore) {
  struct Case {
    int size;
    int last;  // last filled entry: min(size / 100 + 10, 20)
  };
  const Case cases[] = {{99, 10}, {100, 11}, {256, 12}, {1000, 20}, {4096, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Terrain* t = Terrain::CreateTerrain(c.size, nullptr);
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < Terrain::kLevels; ++i) {
      if (i <= c.last) {
        EXPECT_GT(t->level2dzsize[i], 0.0f) << i;
      } else {
        EXPECT_EQ(t->level2dzsize[i], 0.0f) << i;
      }
    }
    t->FreeEntity();
  }

  // (256 / 2048)^2 = 1/64 at depth 0, halved with each depth.
  Terrain* t = Terrain::CreateTerrain(256, nullptr);
  float want = 1.0f / 64.0f;
  for (int i = 0; i <= 12; ++i) {
    EXPECT_NEAR(t->level2dzsize[i], want, want * 1e-6f) << i;
    want *= 0.5f;
  }
}

TEST_F(TerrainTest, NewTerrainHasItsGridAndJoinsTheTerrainListOnly) {
  Pivot* parent = Pivot::CreatePivot(nullptr);
  parent->PositionEntity(3, 4, 5);
  Terrain* t = Terrain::CreateTerrain(16, parent);
  EXPECT_EQ(t->size, 16.0f);
  EXPECT_EQ(t->vsize, 30.0f);
  EXPECT_EQ(t->parent, parent);
  EXPECT_EQ(t->class_name, "");
  EXPECT_EQ(t->EntityX(1), 3.0f);
  ASSERT_NE(t->col_tree, nullptr);
  EXPECT_TRUE(t->col_tree->triangles.empty());
  EXPECT_EQ(Terrain::terrain_list.back(), t);
  EXPECT_EQ(std::count(Entity::entity_list.begin(), Entity::entity_list.end(), t), 0);
  // (16 + 1)^2 points, all 0 until written.
  for (int k = 0; k < 17 * 17; ++k) ASSERT_EQ(t->height[k], 0.0f) << k;
}

TEST_F(TerrainTest, DegenerateSizesGiveUsableEmptyTerrains) {
  // Sizes without a grid have no arrays; a size above the limit is refused.
  for (int size : {0, -5}) {
    SCOPED_TRACE(size);
    Terrain* t = Terrain::CreateTerrain(size, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->height, nullptr);
    EXPECT_EQ(t->normals, nullptr);
    EXPECT_EQ(t->size, 0.0f);
    t->UpdateNormals();
    t->ModifyTerrain(0, 0, 1.0f);
    EXPECT_EQ(t->TerrainHeight(0, 0), 0.0f);
    EXPECT_EQ(t->TerrainY(0, 0, 0), 0.0f);
    Terrain* copy = t->CopyEntity(nullptr);
    EXPECT_EQ(copy->height, nullptr);
    copy->FreeEntity();
    t->FreeEntity();
  }
  EXPECT_EQ(Terrain::CreateTerrain(Terrain::kMaxSize + 1, nullptr), nullptr);

  // Size 1: four points; the border pass would name index -1.
  Terrain* one = Terrain::CreateTerrain(1, nullptr);
  for (int k = 0; k < 4; ++k) one->height[k] = 0.25f * static_cast<float>(k);
  one->UpdateNormals();
  // The border indices t, t * 1, t * 1 + 0 and 0 + t - 1 for t = 0, 1 name
  // points 0 and 1 (and -1, skipped): y = 2 * 30 / 1 there, 2 and 3 untouched.
  const float want[4] = {60.0f, 60.0f, 0.0f, 0.0f};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(one->normals[3 * k + 1], want[k]) << k;
}

TEST_F(TerrainTest, HeightsUseRowStrideSizeAndIgnoreIndicesOutsideTheArray) {
  // A point is its flat index x * 8 + z alone, whatever its coordinates; an
  // index outside the 81 stored values is ignored.
  struct Case {
    const char* name;
    int x, z;
    int index;  // -1: outside the array
  } const cases[] = {
      {"(3, 8) is (4, 0)", 3, 8, 32},
      {"the last point", 8, 8, 72},
      {"past the last column", 0, 9, 9},
      {"past the last row: (9, 0) is (8, 8)", 9, 0, 72},
      {"a negative x within the array", -1, 9, 1},
      {"the array's last value", 8, 16, 80},
      {"one past the array", 8, 17, -1},
      {"before the array", 0, -1, -1},
      {"far outside", 100000, 100000, -1},
      {"an index that overflows int", 1 << 30, 1 << 30, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Terrain* t = Terrain::CreateTerrain(8, nullptr);
    t->ModifyTerrain(c.x, c.z, 0.75f);
    float sum = 0.0f;
    for (int k = 0; k < 81; ++k) sum += t->height[k];
    if (c.index >= 0) {
      EXPECT_EQ(t->height[c.index], 0.75f);
      EXPECT_EQ(sum, 0.75f) << "only that value";
      EXPECT_EQ(t->TerrainHeight(c.x, c.z), 0.75f);
    } else {
      EXPECT_EQ(sum, 0.0f);
      EXPECT_EQ(t->TerrainHeight(c.x, c.z), 0.0f);
    }
    t->FreeEntity();
  }
  EXPECT_EQ(Terrain::CreateTerrain(8, nullptr)->TerrainHeight(4, 0), 0.0f);
}

TEST_F(TerrainTest, NormalsFromCentralDifferences) {
  Terrain* t = Terrain::CreateTerrain(8, nullptr);
  // Flat: interior (0, 2 * 30 / 8, 0) = (0, 7.5, 0); borders y 7.5.
  for (int k = 0; k < 81; ++k) t->height[k] = 0.5f;
  t->UpdateNormals();
  for (int x = 1; x < 8; ++x) {
    for (int z = 1; z < 8; ++z) {
      const float* n = &t->normals[3 * (x * 8 + z)];
      EXPECT_EQ(n[0], 0.0f);
      EXPECT_EQ(n[1], 7.5f);
      EXPECT_EQ(n[2], 0.0f);
    }
  }
  for (int k : {0, 7, 8, 40, 63, 64, 71}) EXPECT_EQ(t->normals[3 * k + 1], 7.5f) << k;

  // A slope of 0.125 per x on rows 0-8: h(x - 1) - h(x + 1) = -0.25, no z term.
  for (int x = 0; x <= 8; ++x) {
    for (int z = 0; z < 8; ++z) t->ModifyTerrain(x, z, 0.125f * static_cast<float>(x));
  }
  t->UpdateNormals();
  const float* n = &t->normals[3 * (3 * 8 + 4)];
  EXPECT_FLOAT_EQ(n[0], -0.25f);
  EXPECT_EQ(n[1], 7.5f);
  EXPECT_FLOAT_EQ(n[2], 0.0f);
}

TEST_F(TerrainTest, LoadTerrainReadsImageRowsAsGridRows) {
  // Pixel (row i, column j) = 16 i + 4 j: height[i * 4 + j] = (16 i + 4 j) / 255.
  Terrain* t = Terrain::LoadTerrain(WritePng("ramp.png", 4, 4, [](int i, int j) { return 16 * i + 4 * j; }), nullptr);
  ASSERT_EQ(t->size, 4.0f);
  EXPECT_EQ(t->vsize, 30.0f);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) EXPECT_FLOAT_EQ(t->height[i * 4 + j], static_cast<float>(16 * i + 4 * j) / 255.0f);
  }
  for (int k = 16; k <= 20; ++k) EXPECT_EQ(t->height[k], 0.0f) << "the last grid row gets nothing";
  // Normals were made: interior point (1, 1) has y = 2 * 30 / 4.
  EXPECT_EQ(t->normals[3 * (1 * 4 + 1) + 1], 15.0f);

  // A JPEG too: grey, 16 x 16, in flat 8 x 8 blocks of 40, 80, 120, 160.
  std::vector<unsigned char> grey;
  for (int i = 0; i < 16; ++i) {
    for (int j = 0; j < 16; ++j) grey.push_back(static_cast<unsigned char>(40 * (1 + (i / 8) * 2 + j / 8)));
  }
  Terrain* p = Terrain::LoadTerrain(WriteBytes("h.jpg", WriteJpeg(grey, 16, 16, 1, false)), nullptr);
  ASSERT_EQ(p->size, 16.0f);
  EXPECT_NEAR(p->height[12 * 16 + 4], 120.0f / 255.0f, 2.0f / 255.0f);  // row 12, column 4
}

TEST_F(TerrainTest, LoadTerrainTakesItsSizeFromTheWidth) {
  // 48 wide, 64 tall: a 48 terrain from the first 48 rows (grey = row).
  Terrain* tall = Terrain::LoadTerrain(WritePng("tall.png", 48, 64, [](int i, int) { return i; }), nullptr);
  ASSERT_EQ(tall->size, 48.0f);
  EXPECT_FLOAT_EQ(At(tall, 47, 5), 47.0f / 255.0f);

  // 64 wide, 48 tall: a 64 terrain whose rows past the image read 0.
  Terrain* wide = Terrain::LoadTerrain(WritePng("wide.png", 64, 48, [](int i, int) { return i + 1; }), nullptr);
  ASSERT_EQ(wide->size, 64.0f);
  EXPECT_FLOAT_EQ(At(wide, 47, 63), 48.0f / 255.0f);
  for (int x = 48; x < 64; ++x) {
    for (int z = 0; z < 64; ++z) ASSERT_EQ(At(wide, x, z), 0.0f) << x << "," << z;
  }
}

// A run-length grey TGA whose header declares 1536 x 12036 pixels, followed
// by a few runs of 128: 36 bytes in all.
std::string LongRunLengthTga() {
  std::string tga(18, '\0');
  tga[2] = 11;  // run-length grey
  tga[12] = static_cast<char>(1536 & 0xFF), tga[13] = static_cast<char>(1536 >> 8);
  tga[14] = static_cast<char>(12036 & 0xFF), tga[15] = static_cast<char>(12036 >> 8);
  tga[16] = 8;
  for (int i = 0; i < 9; ++i) tga += std::string("\xFF\x40", 2);
  return tga;
}

TEST_F(TerrainTest, UnreadableHeightmapsGiveTheFlatFallback) {
  const std::string png = Path("ok.png");
  WritePng("ok.png", 32, 32, [](int i, int j) { return i * 8 + j; });
  std::ifstream in(png, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  // A PNG header announcing 100000 x 100000 pixels with nothing behind it.
  std::string huge_header("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\x01\x86\xa0\0\x01\x86\xa0\x08\0\0\0\0\0\0\0\0", 33);

  // A real image wider than a terrain may be: 5000 x 1.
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
      {"header only", WriteBytes("header.png", whole.substr(0, 40))},
      {"huge header", WriteBytes("huge.png", huge_header)},
      {"too wide", wide},
      // Formats the image reader does not read, whatever the name: 36 bytes
      // of run-length grey TGA declaring 1536 x 12036 pixels, a 2 x 2 binary
      // PGM with 16-bit samples, a 3 x 3 binary PGM of 8-bit ones.
      {"long run-length TGA", WriteBytes("long.tga", LongRunLengthTga())},
      {"16-bit grey", WriteBytes("deep.pgm", std::string("P5\n2 2\n65535\n") + std::string(8, '\x40'))},
      {"8-bit grey PGM", WriteBytes("h.png", std::string("P5\n3 3\n255\n") + std::string(9, '\x40'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Terrain* t = Terrain::LoadTerrain(c.path, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->size, 128.0f);
    EXPECT_EQ(t->vsize, 30.0f);
    float top = 0.0f;
    for (int k = 0; k < 129 * 129; ++k) top = std::max(top, t->height[k]);
    EXPECT_EQ(top, 0.0f);
    t->FreeEntity();
  }
}

// A heightmap that is not there is reported in one line, naming the file as
// it was given: the resolver's second try (the bare name, beside the last
// model or alone) names no file the caller asked for.
TEST_F(TerrainTest, AMissingHeightmapIsReportedOnceAsNamed) {
  struct Loader {
    const char* name;
    Entity* (*load)(const std::string& file);
  };
  const Loader loaders[] = {
      {"LoadTerrain", [](const std::string& file) -> Entity* { return Terrain::LoadTerrain(file, nullptr); }},
      {"LoadGeosphere", [](const std::string& file) -> Entity* { return Geosphere::LoadGeosphere(file, nullptr); }},
  };
  const std::string saved = resource_path;
  for (const Loader& loader : loaders) {
    for (const std::string& remembered : {std::string(), dir.string()}) {
      for (const std::string& file : {std::string("/nonexistent.png"), Path("none/height.png")}) {
        SCOPED_TRACE(std::string(loader.name) + " " + file + " beside '" + remembered + "'");
        resource_path = remembered;
        testing::internal::CaptureStdout();
        Entity* e = loader.load(file);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: Can't Find Document File '" + file + "'\n");
        ASSERT_NE(e, nullptr);
        e->FreeEntity();
      }
    }
  }
  resource_path = saved;
}

// The side a heightmap's header declares is checked against the largest
// terrain before anything is decoded. A real image one column past it must
// give the loader's flat fallback: a loader that let it through would get no
// terrain at all (CreateTerrain refuses the size) and stop on it, so each
// load runs in a child process whose exit code says which result it got.
TEST_F(TerrainTest, AHeightmapWiderThanTheLargestTerrainGivesTheFallback) {
  const int limit = Terrain::kMaxSize;
  ASSERT_EQ(Geosphere::kMaxSize, limit);
  auto write_row = [this](const char* name, int w) {
    const std::string path = Path(name);
    std::vector<unsigned char> row(static_cast<size_t>(w), 90);
    EXPECT_NE(stbi_write_png(path.c_str(), w, 1, 1, row.data(), w), 0);
    return path;
  };
  const std::string at_limit = write_row("at_limit.png", limit);
  const std::string past_limit = write_row("past_limit.png", limit + 1);

  // The reader, at the side limit the loaders give it.
  int w = 0, h = 0;
  unsigned char* pixels = LoadImagePixels(at_limit, 1, &w, &h, limit);
  EXPECT_NE(pixels, nullptr) << "an image exactly as wide as the largest terrain is refused";
  EXPECT_EQ(w, limit);
  FreeImagePixels(pixels);
  pixels = LoadImagePixels(past_limit, 1, &w, &h, limit);
  EXPECT_EQ(pixels, nullptr) << "the header check lets an image one column past the limit through";
  EXPECT_EQ(w, 0);
  FreeImagePixels(pixels);

  struct Loader {
    const char* name;
    int (*load)(const std::string& path);  // 0: the flat fallback; 1: anything else
  };
  const Loader loaders[] = {
      {"LoadTerrain",
       [](const std::string& path) {
         const Terrain* t = Terrain::LoadTerrain(path, nullptr);
         return t != nullptr && t->size == static_cast<float>(Terrain::kFallbackSize) ? 0 : 1;
       }},
      {"LoadGeosphere",
       [](const std::string& path) {
         const Geosphere* g = Geosphere::LoadGeosphere(path, nullptr);
         return g != nullptr && g->size == static_cast<float>(Geosphere::kFallbackSize / 2) ? 0 : 1;
       }},
  };
  for (const Loader& loader : loaders) {
    SCOPED_TRACE(loader.name);
    // _exit: the child leaves without the leak check, its objects unfreed.
    EXPECT_EXIT(_exit(loader.load(past_limit)), testing::ExitedWithCode(0), "")
        << loader.name << " of a heightmap whose header declares " << limit + 1
        << " columns does not give the flat fallback";
  }
}

TEST_F(TerrainTest, TerrainCoordinatesOfWorldPoints) {
  Terrain* t = Terrain::CreateTerrain(8, nullptr);
  t->PositionEntity(10, 0, 5);
  EXPECT_FLOAT_EQ(t->TerrainX(10, 0, 5), 0.0f);
  // Grid point (3, 2) lies at terrain-space (3, y, -2): world (13, y, 3).
  EXPECT_FLOAT_EQ(t->TerrainX(13, 7, 3), 3.0f);
  EXPECT_FLOAT_EQ(t->TerrainZ(13, 7, 3), -2.0f);
  EXPECT_FLOAT_EQ(tformed_y, 7.0f);
}

TEST_F(TerrainTest, TerrainYFollowsThePlaneOfTheGridTriangle) {
  // h(x, z) = (x + 2 z) / 16 on z = 0 .. 7 (z = 8 is shared with the next
  // row), so the surface is the plane y = 30 (x + 2 z) / 16 there.
  Terrain* t = Terrain::CreateTerrain(8, nullptr);
  for (int x = 0; x <= 8; ++x) {
    for (int z = 0; z < 8; ++z) t->ModifyTerrain(x, z, static_cast<float>(x + 2 * z) / 16.0f);
  }
  // Placement and scale move the point into the grid but not the result.
  t->PositionEntity(100, 20, 0);
  t->ScaleEntity(2, 5, 2);
  struct Case {
    float gx, gz;  // grid point asked for
    float want;
  };
  const Case cases[] = {
      {2.25f, 3.5f, 30.0f * 9.25f / 16.0f},  // lower triangle of its cell (0.25 + 0.5 <= 1)
      {5.8f, 1.7f, 30.0f * 9.2f / 16.0f},    // upper triangle (0.8 + 0.7 > 1)
      {4.0f, 6.0f, 30.0f * 16.0f / 16.0f},   // on a grid point
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gx);
    EXPECT_NEAR(t->TerrainY(100 + 2 * c.gx, 0, -2 * c.gz), c.want, 1e-3f);
  }
  // Off the grid.
  EXPECT_EQ(t->TerrainY(99, 0, -1), 0.0f);
  EXPECT_EQ(t->TerrainY(101, 0, 1), 0.0f);
  EXPECT_EQ(t->TerrainY(117, 0, -1), 0.0f);
}

TEST_F(TerrainTest, CopyOwnsItsGridAndJoinsTheRegistries) {
  Terrain* src = Terrain::CreateTerrain(8, nullptr);
  src->ModifyTerrain(2, 2, 0.5f);
  src->vsize = 12.0f;
  src->EntityColor(255, 0, 0);
  Terrain* copy = src->CopyEntity(nullptr);
  EXPECT_EQ(copy->size, 8.0f);
  EXPECT_EQ(copy->vsize, 12.0f);
  EXPECT_EQ(copy->brush.green, 0.0f);
  EXPECT_EQ(copy->TerrainHeight(2, 2), 0.5f);
  EXPECT_NE(copy->height, src->height);
  EXPECT_EQ(copy->eyepoint, nullptr);
  for (int i = 0; i < Terrain::kLevels; ++i) EXPECT_EQ(copy->level2dzsize[i], src->level2dzsize[i]);
  copy->ModifyTerrain(2, 2, 0.25f);
  EXPECT_EQ(src->TerrainHeight(2, 2), 0.5f);

  EXPECT_EQ(std::count(Entity::entity_list.begin(), Entity::entity_list.end(), copy), 1);
  EXPECT_EQ(std::count(Entity::entity_list.begin(), Entity::entity_list.end(), src), 0);
  EXPECT_EQ(Terrain::terrain_list.size(), 2u);
  copy->FreeEntity();
  EXPECT_EQ(Terrain::terrain_list.size(), 1u);
  EXPECT_EQ(Terrain::terrain_list.front(), src);
}

// --- the render split ----------------------------------------------------------

class TerrainSplitTest : public TerrainTest {
 protected:
  // Splits for a camera at (x, y, z), looking along +z unless pitched. The
  // camera's view matrix is taken when it is made, so each placement makes
  // a new one under a placed holder.
  void SplitFrom(Terrain* t, float x, float y, float z, float pitch = 0.0f) {
    if (holder != nullptr) holder->FreeEntity();
    holder = Pivot::CreatePivot(nullptr);
    holder->PositionEntity(x, y, z);
    holder->RotateEntity(pitch, 0, 0);
    camera = Camera::CreateCamera(holder);
    camera->CameraRange(1, 100000);
    camera->ExtractFrustum();
    t->eyepoint = camera;
    t->RecreateROAM();
  }

  // Bintree depth of each emitted triangle: a root covers size^2 / 2 in the
  // x-z plane and each depth halves it.
  static std::vector<int> LeafDepths(const Terrain* t) {
    std::vector<int> depths;
    const std::vector<float>& v = Terrain::terrain_vertices;
    const double root = 0.5 * t->size * t->size;
    for (size_t i = 0; i + 24 <= v.size(); i += 24) {
      const double ax = v[i + 8] - v[i], az = v[i + 10] - v[i + 2];
      const double bx = v[i + 16] - v[i], bz = v[i + 18] - v[i + 2];
      const double area = 0.5 * std::fabs(ax * bz - az * bx);
      depths.push_back(static_cast<int>(std::lround(std::log2(root / area))));
    }
    return depths;
  }

  Pivot* holder = nullptr;
  Camera* camera = nullptr;
};

TEST_F(TerrainSplitTest, FarCameraGetsTheTwoRootsInVertexOrder) {
  Terrain* t = Terrain::CreateTerrain(256, nullptr);
  // Corners: S = (0, 0) at 0, P = (0, 256) at 256, R = (256, 0) at 65536,
  // Q = (256, 256) at 65792.
  t->height[0] = 0.1f;
  t->height[256] = 0.2f;
  t->height[65536] = 0.3f;
  t->height[65792] = 0.4f;
  // Normals told apart by their point: (k, -k, 0.5) at flat point k.
  for (int k = 0; k < 257 * 257; ++k) {
    t->normals[3 * k] = static_cast<float>(k);
    t->normals[3 * k + 1] = -static_cast<float>(k);
    t->normals[3 * k + 2] = 0.5f;
  }
  // From z = -3000 looking along +z the root midpoint (128, 128) in grid
  // terms, world (128, y, -128), is about 2872 away: beyond the 2282 of
  // the first threshold.
  SplitFrom(t, 128, 50, -3000);
  EXPECT_EQ(Terrain::triangleindex, 2);
  ASSERT_EQ(Terrain::terrain_vertices.size(), 48u);

  // (P, Q, R) then (R, S, P): x, y = 30 h, z, normal at size * x + z, u = x, v = z.
  struct Corner {
    float x, y, z;
    int k;
  };
  const Corner p{0, 30 * 0.2f, 256, 256}, q{256, 30 * 0.4f, 256, 65792}, r{256, 30 * 0.3f, 0, 65536},
      s{0, 30 * 0.1f, 0, 0};
  const Corner order[6] = {p, q, r, r, s, p};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const float* v = &Terrain::terrain_vertices[8 * i];
    const Corner& c = order[i];
    EXPECT_EQ(v[0], c.x);
    EXPECT_FLOAT_EQ(v[1], c.y);
    EXPECT_EQ(v[2], c.z);
    EXPECT_EQ(v[3], static_cast<float>(c.k));
    EXPECT_EQ(v[4], -static_cast<float>(c.k));
    EXPECT_EQ(v[5], 0.5f);
    EXPECT_EQ(v[6], c.x);
    EXPECT_EQ(v[7], c.z);
  }
  EXPECT_FLOAT_EQ(t->eye_x, 128.0f);
  EXPECT_FLOAT_EQ(t->eye_z, 3000.0f);
  EXPECT_EQ(t->max_scale, 1.0f);
}

TEST_F(TerrainSplitTest, NothingBehindTheCameraAndNothingWithoutOne) {
  Terrain* t = Terrain::CreateTerrain(256, nullptr);
  // At z = 3000 looking along +z the terrain (z 0 to -256) is behind.
  SplitFrom(t, 128, 50, 3000);
  EXPECT_EQ(Terrain::triangleindex, 0);
  EXPECT_TRUE(Terrain::terrain_vertices.empty());

  // Split near the camera, then without one: the split empties.
  SplitFrom(t, 128, 10, -300);
  EXPECT_GT(Terrain::triangleindex, 2);
  t->eyepoint = nullptr;
  t->RecreateROAM();
  EXPECT_EQ(Terrain::triangleindex, 0);
  t->UpdateTerrain();  // draws nothing, touches no GL
  // A camera that has been freed is no camera.
  Camera* gone = Camera::CreateCamera(nullptr);
  t->eyepoint = gone;
  gone->FreeEntity();
  t->RecreateROAM();
  EXPECT_EQ(Terrain::triangleindex, 0);
}

TEST_F(TerrainSplitTest, DepthStopsOneBelowTheLastThreshold) {
  struct Case {
    int size;
    int deepest;  // last filled entry + 1
  };
  const Case cases[] = {{256, 13}, {1024, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Terrain* t = Terrain::CreateTerrain(c.size, nullptr);
    const float mid = static_cast<float>(c.size) / 2;
    // Just above the middle of the grid, looking down its length.
    SplitFrom(t, mid, 2, -mid);
    const std::vector<int> depths = LeafDepths(t);
    ASSERT_FALSE(depths.empty());
    EXPECT_EQ(*std::max_element(depths.begin(), depths.end()), c.deepest);
    t->FreeEntity();
  }
}

TEST_F(TerrainSplitTest, TrianglesHandedInOffTheGridReadNoHeights) {
  // The split steps can be called with any corners; points off the grid
  // read height 0 and normal 0 instead of memory past the arrays.
  Terrain* t = Terrain::CreateTerrain(8, nullptr);
  for (int k = 0; k < 81; ++k) t->height[k] = 1.0f;
  t->UpdateNormals();
  SplitFrom(t, 4, 10, -20);
  Terrain::terrain_vertices.clear();
  Terrain::triangleindex = 0;
  const float left[3] = {-400, 0, 900}, apex[3] = {-400, 0, -400}, right[3] = {900, 0, -400};
  t->drawsub(Terrain::kMaxSplitDepth + 1, left, apex, right);  // a leaf at once
  ASSERT_EQ(Terrain::triangleindex, 1);
  for (int i = 0; i < 3; ++i) {
    const float* v = &Terrain::terrain_vertices[8 * i];
    EXPECT_EQ(v[3], 0.0f);
    EXPECT_EQ(v[4], 0.0f);
    EXPECT_EQ(v[5], 0.0f);
  }
  // Split from a negative depth: no threshold is read for it.
  t->drawsub(-3, left, apex, right);
  EXPECT_EQ(Terrain::triangleindex, 2);
}

TEST_F(TerrainSplitTest, RootsSplitJustInsideTheFirstThreshold) {
  // A 256 terrain's roots share the midpoint (128, 0, 128) and split while
  // it is nearer than sqrt((1/64) / 3e-9) = 2282.18 units.
  const double reach = std::sqrt((1.0 / 64.0) / 3e-9);
  struct Case {
    double distance;
    bool splits;
  };
  const Case cases[] = {{0.99 * reach, true}, {1.01 * reach, false}};
  Terrain* t = Terrain::CreateTerrain(256, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    // Level with the flat grid, straight in front of the midpoint.
    SplitFrom(t, 128, 0, -128 - static_cast<float>(c.distance));
    if (c.splits) {
      EXPECT_GT(Terrain::triangleindex, 2);
    } else {
      EXPECT_EQ(Terrain::triangleindex, 2);
    }
  }
}

// A plane rising along x, h(x, z) = x / 64, on z = 0 .. size - 1 of a grid of
// any size. The column z = size shares its storage with the next row's z = 0,
// so the surface is the plane wherever grid z <= size - 1.
Terrain* Sloped(int size) {
  Terrain* t = Terrain::CreateTerrain(size, nullptr);
  for (int x = 0; x <= size; ++x) {
    for (int z = 0; z < size; ++z) t->ModifyTerrain(x, z, static_cast<float>(x) / 64.0f);
  }
  t->UpdateNormals();
  return t;
}

TEST_F(TerrainSplitTest, SplitVerticesLieOnASlopeOfAnySize) {
  // Sizes that are not powers of two put midpoints between grid points;
  // their heights come from the grid around them, never from a point far
  // away, so every vertex stays on the plane.
  for (int size : {32, 48, 64, 100, 257}) {
    SCOPED_TRACE(size);
    Terrain* t = Sloped(size);
    const float mid = static_cast<float>(size) / 2;
    // Low over the middle of the grid looking down its length: deep splits.
    SplitFrom(t, mid, 30.0f * mid / 64.0f + 2.0f, -mid);
    ASSERT_GT(Terrain::triangleindex, 100);
    const std::vector<float>& v = Terrain::terrain_vertices;
    int checked = 0;
    float worst = 0.0f;
    for (size_t i = 0; i < v.size(); i += 8) {
      if (v[i + 2] > static_cast<float>(size - 1)) continue;
      worst = std::max(worst, std::fabs(v[i + 1] - 30.0f * v[i] / 64.0f));
      ++checked;
    }
    EXPECT_GT(checked, 100);
    EXPECT_LT(worst, 1e-3f);
    t->FreeEntity();
  }
}

TEST_F(TerrainSplitTest, PowerOfTwoGridsSplitOnGridPointsOnly) {
  // On a 64 grid every split vertex is a grid point and reads that point's
  // own height and normal, whatever the heights are.
  Terrain* t = Terrain::CreateTerrain(64, nullptr);
  for (int k = 0; k < 65 * 65; ++k) t->height[k] = static_cast<float>((k * 37) % 101) / 100.0f;
  t->UpdateNormals();
  SplitFrom(t, 32, 40, -40);
  ASSERT_GT(Terrain::triangleindex, 100);
  const std::vector<float>& v = Terrain::terrain_vertices;
  for (size_t i = 0; i < v.size(); i += 8) {
    const float x = v[i], z = v[i + 2];
    ASSERT_EQ(x, std::floor(x));
    ASSERT_EQ(z, std::floor(z));
    const int k = static_cast<int>(x) * 64 + static_cast<int>(z);
    ASSERT_EQ(v[i + 1], 30.0f * t->height[k]) << x << "," << z;
    ASSERT_EQ(v[i + 3], t->normals[3 * k]);
    ASSERT_EQ(v[i + 4], t->normals[3 * k + 1]);
    ASSERT_EQ(v[i + 5], t->normals[3 * k + 2]);
  }
}

TEST_F(TerrainSplitTest, SplitApexTakesTheGridHeightAtTheMidpoint) {
  // All corners 0, only the root hypotenuse's midpoint (32, 32) raised: an
  // average of the ends would give 0 there.
  Terrain* t = Terrain::CreateTerrain(64, nullptr);
  t->ModifyTerrain(32, 32, 1.0f);
  SplitFrom(t, 32, 40, -100);
  ASSERT_GT(Terrain::triangleindex, 2);
  bool raised = false;
  const std::vector<float>& v = Terrain::terrain_vertices;
  for (size_t i = 0; i < v.size(); i += 8) {
    if (v[i] == 32 && v[i + 2] == 32) {
      EXPECT_EQ(v[i + 1], 30.0f);
      raised = true;
    }
  }
  EXPECT_TRUE(raised);
}

}  // namespace
