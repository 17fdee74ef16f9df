// Fluids without drawing: the marching-cubes tables, the two built-in fields
// against values worked by hand, creating, copying and freeing fluids, blobs
// and field arrays, and the surface extracted for a camera: where it lies,
// that it is closed across changes of cell size, what it does with fields
// and cameras it cannot use.

#include "engine/content/fluid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <typeinfo>
#include <vector>

#include "engine/content/marching_cubes_tables.h"
#include "engine/core/camera.h"
#include "engine/core/global.h"
#include "engine/core/pivot.h"
#include "engine/mesh/surface.h"

namespace {

using Vec = std::array<float, 3>;

Vec Sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec Cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float Dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float Length(const Vec& a) { return std::sqrt(Dot(a, a)); }

class FluidTest : public ::testing::Test {
 protected:
  void TearDown() override {
    camera_in_use = nullptr;
    while (!root_ent->child_list.empty()) root_ent->child_list.front()->FreeEntity();
    blob_render_list.clear();
    current_field_array = nullptr;
  }

  // A camera at the origin looking along +z, in use.
  Camera* UseCamera() {
    Camera* camera = Camera::CreateCamera(nullptr);
    camera_in_use = camera;
    return camera;
  }

  // The surface's vertices as the user sees them (z back to its sign).
  static std::vector<Vec> Vertices(const Fluid* fluid) {
    const Surface* s = fluid->surf_list.front();
    std::vector<Vec> out;
    for (int32_t v = 0; v < s->no_verts; ++v) {
      out.push_back({s->vert_coords[3 * v], s->vert_coords[3 * v + 1], -s->vert_coords[3 * v + 2]});
    }
    return out;
  }

  // The widest leaf edge near a sphere: a leaf's half-size is at most a
  // thirtieth of its Manhattan distance from the eye at the origin.
  static float LeafEdgeNear(const Vec& centre, float radius) {
    return 2.0f * (std::fabs(centre[0]) + std::fabs(centre[1]) + std::fabs(centre[2]) + 3 * radius) / 30.0f;
  }

  static bool AllFinite(const Surface* s) {
    for (float f : s->vert_coords) {
      if (!std::isfinite(f)) return false;
    }
    for (float f : s->vert_norm) {
      if (!std::isfinite(f)) return false;
    }
    return true;
  }
};

// --- tables -------------------------------------------------------------------

// Corner k of the cube from -1 to 1, in the cell's corner order.
Vec CornerPosition(int corner) {
  return {corner & 1 ? 1.0f : -1.0f, corner & 2 ? 1.0f : -1.0f, corner & 4 ? 1.0f : -1.0f};
}

// The parameter along o + t d at which the segment meets triangle t, or -1.
float SegmentHitsTriangle(const Vec& o, const Vec& d, const Vec tri[3]) {
  const Vec e1 = Sub(tri[1], tri[0]), e2 = Sub(tri[2], tri[0]);
  const Vec p = Cross(d, e2);
  const float det = Dot(e1, p);
  if (std::fabs(det) < 1e-9f) return -1.0f;
  const Vec s = Sub(o, tri[0]);
  const float u = Dot(s, p) / det;
  if (u < 0.0f || u > 1.0f) return -1.0f;
  const Vec q = Cross(s, e1);
  const float v = Dot(d, q) / det;
  if (v < 0.0f || u + v > 1.0f) return -1.0f;
  const float t = Dot(e2, q) / det;
  return t >= 0.0f && t <= 1.0f ? t : -1.0f;
}

TEST(MarchingCubesTables, EveryCaseSeparatesInsideFromOutsideAndFacesOut) {
  using namespace marching_cubes;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> jitter(-0.01f, 0.01f);
  for (int index = 0; index < 256; ++index) {
    SCOPED_TRACE(index);
    // Table vertex k below the threshold (outside) when bit k is set.
    bool outside[8];  // by cell corner
    for (int k = 0; k < 8; ++k) outside[kVertexCorner[k]] = (index >> k) & 1;

    std::vector<std::array<Vec, 3>> tris;
    uint16_t used = 0;
    const int8_t* row = kTriangles[index];
    int n = 0;
    while (n < 16 && row[n] >= 0) ++n;
    ASSERT_EQ(n % 3, 0);
    ASSERT_TRUE(n == 16 || row[n] == -1);
    for (int i = 0; i < n; i += 3) {
      std::array<Vec, 3> t;
      for (int j = 0; j < 3; ++j) {
        const int e = row[i + j];
        ASSERT_GE(e, 0);
        ASSERT_LT(e, 12);
        used = static_cast<uint16_t>(used | (1u << e));
        // Inside corners 0.8, outside 0.2, threshold 0.5: midpoints.
        const Vec a = CornerPosition(kVertexCorner[kEdgeVertices[e][0]]);
        const Vec b = CornerPosition(kVertexCorner[kEdgeVertices[e][1]]);
        t[j] = {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
      }
      tris.push_back(t);
    }
    EXPECT_EQ(used, kEdges[static_cast<size_t>(index)]) << "the triangles use exactly the crossed edges";

    // Every segment between two corners (pulled slightly in and jittered, off
    // the triangles' edges) crosses the surface an odd number of times when
    // the corners lie on different sides, an even number otherwise; and each
    // crossing's normal points into the inside it leaves or enters.
    for (int a = 0; a < 8; ++a) {
      for (int b = a + 1; b < 8; ++b) {
        Vec pa = CornerPosition(a), pb = CornerPosition(b);
        for (int i = 0; i < 3; ++i) {
          pa[i] = pa[i] * 0.97f + jitter(rng);
          pb[i] = pb[i] * 0.97f + jitter(rng);
        }
        const Vec d = Sub(pb, pa);
        std::vector<std::pair<float, Vec>> hits;
        for (const auto& t : tris) {
          const float at = SegmentHitsTriangle(pa, d, t.data());
          if (at >= 0.0f) hits.push_back({at, Cross(Sub(t[1], t[0]), Sub(t[2], t[1]))});
        }
        ASSERT_EQ(hits.size() % 2, outside[a] != outside[b] ? 1u : 0u) << "corners " << a << ", " << b;
        std::sort(hits.begin(), hits.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        bool inside = !outside[a];
        for (const auto& hit : hits) {
          // Leaving the inside, the inward normal points back along d.
          EXPECT_EQ(Dot(hit.second, d) < 0.0f, inside) << "corners " << a << ", " << b;
          inside = !inside;
        }
      }
    }
  }
}

// --- the built-in fields -------------------------------------------------------

TEST_F(FluidTest, BlobFieldSumAddsChargeOverSquaredDistance) {
  Fluid* fluid = Fluid::CreateFluid();
  Blob* a = Blob::CreateBlob(fluid, 2.0f, nullptr);
  Blob* b = Blob::CreateBlob(fluid, -1.0f, nullptr);
  a->PositionEntity(1, 0, 0);
  b->PositionEntity(0, 0, -2);  // z as the user gives it
  blob_render_list = {a, b};
  struct Case {
    const char* what;
    Vec p;
    float want;
  } cases[] = {
      {"origin", {0, 0, 0}, 2.0f / 1 + -1.0f / 4},
      {"beside both", {1, 1, 0}, 2.0f / 1 + -1.0f / (1 + 1 + 4)},
      {"along z", {0, 0, 2}, 2.0f / (1 + 4) + -1.0f / 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(BlobFieldSum(c.p[0], c.p[1], c.p[2]), c.want, 1e-6f);
  }
  EXPECT_EQ(BlobFieldSum(1, 0, 0), std::numeric_limits<float>::infinity()) << "at a blob: infinite";
  blob_render_list = {b};
  EXPECT_EQ(BlobFieldSum(0, 0, -2), -std::numeric_limits<float>::infinity()) << "negative charge";
  blob_render_list.clear();
  EXPECT_EQ(BlobFieldSum(0, 0, 0), 0.0f) << "no blobs, no field";
}

// The batched blob field is the scalar one to the bit, on both lane widths,
// for any number of blobs and points (tails included), points at a blob's
// own position, charges of either sign and none.
TEST_F(FluidTest, TheBatchedBlobFieldIsTheScalarOneToTheBit) {
  const bool wide = BlobFieldBatch::wide;
  std::mt19937 rng(20240611);
  std::uniform_real_distribution<float> coord(-30.0f, 30.0f), charge(-3.0f, 3.0f);
  Fluid* fluid = Fluid::CreateFluid();
  for (size_t blobs : {0u, 1u, 7u, 20u, 33u}) {
    std::vector<Blob*> made;
    for (size_t b = 0; b < blobs; ++b) {
      Blob* blob = Blob::CreateBlob(fluid, b == 3 ? 0.0f : charge(rng), nullptr);
      blob->PositionEntity(coord(rng), coord(rng), coord(rng));
      made.push_back(blob);
    }
    blob_render_list.assign(made.begin(), made.end());
    for (size_t n : {0u, 1u, 3u, 8u, 13u, 1000u}) {
      std::vector<float> x(n), y(n), z(n);
      for (size_t i = 0; i < n; ++i) {
        x[i] = coord(rng), y[i] = coord(rng), z[i] = coord(rng);
        if (i % 5 == 4 && !made.empty()) {  // exactly at a blob
          const Blob* at = made[i % made.size()];
          x[i] = at->EntityX(1), y[i] = at->EntityY(1), z[i] = at->EntityZ(1);
        }
      }
      for (bool lanes : {true, false}) {
        BlobFieldBatch::wide = lanes && wide;
        BlobFieldBatch batch;
        batch.Take();
        std::vector<float> got(n + 1, 42.0f);
        batch.Sum(x.data(), y.data(), z.data(), n, got.data());
        for (size_t i = 0; i < n; ++i) {
          const float want = BlobFieldSum(x[i], y[i], z[i]);
          ASSERT_EQ(std::memcmp(&got[i], &want, sizeof want), 0)
              << blobs << " blobs, point " << i << " of " << n << ": " << got[i] << " against " << want;
        }
        EXPECT_EQ(got[n], 42.0f) << "nothing written past the points";
      }
    }
    for (Blob* blob : made) blob->FreeEntity();
  }
  BlobFieldBatch::wide = wide;
}

TEST_F(FluidTest, FieldArraySampleIsTrilinearInTheFluidsSpace) {
  // Sample (i, j, k) = i + 10 j + 100 k: linear, so every point between
  // samples (or extrapolated from cell 0) has that value too.
  std::vector<float> linear(4 * 3 * 2);
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 4; ++i) linear[i + 4 * (j + 3 * k)] = i + 10.0f * j + 100.0f * k;
  Fluid* fluid = Fluid::CreateFluid();
  fluid->PositionEntity(10, 0, 5);
  fluid->FluidArray(linear.data(), 4, 3, 2);
  ASSERT_NE(fluid->field_array, nullptr);
  current_field_array = fluid->field_array;
  fluid->MQ_GetInvMatrix(fluid->field_array->mat);

  struct Case {
    const char* what;
    Vec local;  // in the fluid's space
    float want;
  } cases[] = {
      {"on a sample", {1, 1, 0}, 11},
      {"between samples 2 and 3", {2.5f, 0.5f, 0.25f}, 2.5f + 5 + 25},
      {"past the last sample on x", {3.0f, 0, 0}, 0},
      {"past the last sample on y", {0, 2.0f, 0}, 0},
      {"past the last sample on z", {0, 0, 1.0f}, 0},
      {"below the first, within a cell", {-0.5f, 0.5f, 0.5f}, -0.5f + 5 + 50},
      {"below the first by a cell", {-1.0f, 0, 0}, 0},
      {"far off", {1e30f, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(FieldArraySample(c.local[0] + 10, c.local[1], c.local[2] + 5), c.want, 1e-4f);
  }
  EXPECT_EQ(FieldArraySample(std::nanf(""), 0, 5), 0.0f);
}

TEST_F(FluidTest, FieldArraySampleWeighsTheEightSamplesOfItsCell) {
  std::vector<float> spike(3 * 3 * 3, 0.0f);
  spike[1 + 3 * (1 + 3 * 1)] = 1.0f;
  Fluid* fluid = Fluid::CreateFluid();
  fluid->FluidArray(spike.data(), 3, 3, 3);
  current_field_array = fluid->field_array;
  fluid->MQ_GetInvMatrix(fluid->field_array->mat);
  EXPECT_NEAR(FieldArraySample(0.5f, 0.5f, 0.5f), 0.125f, 1e-6f);
  EXPECT_NEAR(FieldArraySample(1.0f, 0.5f, 0.75f), 0.5f * 0.75f, 1e-6f);
  EXPECT_NEAR(FieldArraySample(1.5f, 1.0f, 1.0f), 0.5f, 1e-6f);
}

// --- records -------------------------------------------------------------------

TEST_F(FluidTest, CreatedRecordsHoldTheirDefaults) {
  Fluid* fluid = Fluid::CreateFluid();
  EXPECT_EQ(fluid->class_name, "Fluid");
  EXPECT_EQ(fluid->no_surfs, 1);
  ASSERT_EQ(fluid->surf_list.size(), 1u);
  EXPECT_EQ(fluid->field_function, &BlobFieldSum);
  EXPECT_EQ(fluid->threshold, 0.5f);
  EXPECT_EQ(fluid->mode, 0);
  EXPECT_EQ(fluid->field_array, nullptr);
  EXPECT_EQ(fluid->parent, nullptr);
  EXPECT_NE(std::find(Entity::entity_list.begin(), Entity::entity_list.end(), fluid), Entity::entity_list.end());
  EXPECT_EQ(fluid->min_x, -1e9f);
  EXPECT_EQ(fluid->max_z, 1e9f);
  for (int level = 0; level < Fluid::kLevels; ++level) {
    EXPECT_EQ(fluid->centre_index[level], 31);
    EXPECT_EQ(fluid->y_face_cache[level][0][0], 0.0f);
    EXPECT_EQ(fluid->x_face_cache[level][61][61], 0.0f);
  }

  Blob* blob = Blob::CreateBlob(fluid, -2.0f, nullptr);
  EXPECT_EQ(blob->class_name, "Blob");
  EXPECT_EQ(blob->charge, -2.0f);
  EXPECT_EQ(blob->fluid, fluid);
  EXPECT_EQ(blob->parent, root_ent);
  EXPECT_NEAR(blob->cull_radius, std::sqrt(12.0f), 1e-6f);
  EXPECT_EQ(fluid->blobs, std::list<Blob*>{blob});

  Blob* loose = Blob::CreateBlob(nullptr, 1.0f, fluid);
  EXPECT_EQ(loose->fluid, nullptr);
  EXPECT_EQ(loose->parent, fluid);
  EXPECT_EQ(fluid->blobs.size(), 1u);
}

TEST_F(FluidTest, CopiesJoinTheSameFluidAndAFluidCopiesAsAMesh) {
  Fluid* fluid = Fluid::CreateFluid();
  Blob* blob = Blob::CreateBlob(fluid, 1.5f, nullptr);
  blob->PositionEntity(1, 2, 3);
  Blob* copy = blob->CopyEntity(nullptr);
  EXPECT_EQ(copy->charge, 1.5f);
  EXPECT_EQ(copy->fluid, fluid);
  EXPECT_EQ(copy->class_name, "Blob");
  EXPECT_EQ(copy->EntityZ(1), 3.0f);
  EXPECT_EQ(fluid->blobs, (std::list<Blob*>{blob, copy}));

  Entity* mesh = fluid->CopyEntity(nullptr);
  EXPECT_EQ(typeid(*mesh), typeid(Mesh));
  float data[8] = {};
  fluid->FluidArray(data, 2, 2, 2);
  EXPECT_EQ(fluid->field_array->CopyEntity(nullptr), nullptr);
}

TEST_F(FluidTest, FreeingInAnyOrderLeavesNoLinkToAFreedRecord) {
  enum Step { kBlob, kCopy, kChild, kFluid };
  struct Case {
    const char* what;
    std::vector<Step> order;
  } cases[] = {
      {"blobs, then the fluid", {kBlob, kCopy, kChild, kFluid}},
      {"the fluid, then the blobs", {kFluid, kBlob, kCopy}},
      {"a copy, the fluid, the original", {kCopy, kFluid, kBlob}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Camera* camera = UseCamera();
    Fluid* fluid = Fluid::CreateFluid();
    Blob* blob = Blob::CreateBlob(fluid, 1.0f, nullptr);
    blob->PositionEntity(0, 0, 6);
    Blob* copy = blob->CopyEntity(nullptr);
    // A blob under its own fluid goes with it.
    Blob* child = Blob::CreateBlob(fluid, 1.0f, fluid);
    fluid->ExtractSurface();
    ASSERT_EQ(blob_render_list.size(), 3u);
    bool fluid_freed = false;
    std::vector<Blob*> left = {blob, copy, child};
    for (Step step : c.order) {
      if (step == kFluid) {
        fluid->FreeEntity();
        fluid_freed = true;
        left.erase(std::remove(left.begin(), left.end(), child), left.end());
        for (Blob* b : left) EXPECT_EQ(b->fluid, nullptr);
        continue;
      }
      Blob* b = step == kBlob ? blob : step == kCopy ? copy : child;
      if (fluid_freed && b == child) continue;
      b->FreeEntity();
      left.erase(std::remove(left.begin(), left.end(), b), left.end());
      EXPECT_EQ(std::count(blob_render_list.begin(), blob_render_list.end(), b), 0);
      if (!fluid_freed) {
        EXPECT_EQ(std::count(fluid->blobs.begin(), fluid->blobs.end(), b), 0);
        EXPECT_EQ(fluid->blobs.size(), left.size());
        fluid->ExtractSurface();  // sums over the blobs left
      }
    }
    EXPECT_TRUE(blob_render_list.empty());
    // What the field sum reads between renders is never a freed blob.
    EXPECT_EQ(BlobFieldSum(0, 0, 0), 0.0f);
    camera->FreeEntity();
  }
}

TEST_F(FluidTest, ASecondArrayReplacesTheFirst) {
  UseCamera();
  std::vector<float> sphere(16 * 16 * 16), empty(16 * 16 * 16, 0.0f);
  for (int k = 0; k < 16; ++k)
    for (int j = 0; j < 16; ++j)
      for (int i = 0; i < 16; ++i)
        sphere[i + 16 * (j + 16 * k)] = 5.5f - std::sqrt(float((i - 8) * (i - 8) + (j - 8) * (j - 8) + (k - 8) * (k - 8)));
  Fluid* fluid = Fluid::CreateFluid();
  fluid->PositionEntity(-8, -8, 4);
  fluid->FluidArray(sphere.data(), 16, 16, 16);
  EXPECT_EQ(fluid->mode, 2);
  EXPECT_EQ(fluid->field_function, &FieldArraySample);
  fluid->ExtractSurface();
  EXPECT_GT(fluid->surf_list.front()->no_verts, 0);
  fluid->FluidArray(empty.data(), 16, 16, 16);
  fluid->ExtractSurface();
  EXPECT_EQ(fluid->surf_list.front()->no_verts, 0);
  fluid->FluidArray(nullptr, 16, 16, 16);
  fluid->ExtractSurface();
  EXPECT_EQ(fluid->surf_list.front()->no_verts, 0) << "an array without samples is empty";
}

// --- extraction ----------------------------------------------------------------

// The vertices welded by position, and the edges of the triangles over them.
struct Welded {
  std::vector<Vec> points;
  std::vector<std::array<int, 3>> tris;
  std::map<std::pair<int, int>, int> edge_uses;  // (low, high) point numbers
};

Welded Weld(const std::vector<Vec>& v, float cell) {
  Welded w;
  std::map<std::array<long long, 3>, int> index;
  const float q = cell * 1e-3f;
  for (size_t t = 0; t + 2 < v.size(); t += 3) {
    std::array<int, 3> tri;
    for (int j = 0; j < 3; ++j) {
      const Vec& p = v[t + j];
      const std::array<long long, 3> key = {std::llround(p[0] / q), std::llround(p[1] / q), std::llround(p[2] / q)};
      auto it = index.find(key);
      if (it == index.end()) {
        it = index.emplace(key, static_cast<int>(w.points.size())).first;
        w.points.push_back(p);
      }
      tri[j] = it->second;
    }
    if (tri[0] == tri[1] || tri[1] == tri[2] || tri[0] == tri[2]) continue;  // collapsed at a corner
    w.tris.push_back(tri);
    for (int j = 0; j < 3; ++j) {
      const int a = tri[j], b = tri[(j + 1) % 3];
      ++w.edge_uses[{std::min(a, b), std::max(a, b)}];
    }
  }
  return w;
}

float PointSegmentDistance(const Vec& p, const Vec& a, const Vec& b) {
  const Vec ab = Sub(b, a);
  float t = Dot(Sub(p, a), ab) / std::max(Dot(ab, ab), 1e-20f);
  t = std::min(1.0f, std::max(0.0f, t));
  const Vec c = {a[0] + t * ab[0], a[1] + t * ab[1], a[2] + t * ab[2]};
  return Length(Sub(p, c));
}

// The widest gap between the two sides of the surface's open edges: every
// edge used by one triangle only must lie along other such edges (a coarse
// cell's edge beside a finer cell's two halves); the distance from points
// along it to the nearest other open edge measures a crack.
float WidestCrack(const Welded& w, int* open_edges) {
  std::vector<std::pair<int, int>> open;
  for (const auto& e : w.edge_uses) {
    if (e.second == 1) open.push_back(e.first);
  }
  *open_edges = static_cast<int>(open.size());
  float widest = 0.0f;
  for (size_t i = 0; i < open.size(); ++i) {
    const Vec& a = w.points[open[i].first];
    const Vec& b = w.points[open[i].second];
    for (float f : {0.25f, 0.5f, 0.75f}) {
      const Vec p = {a[0] + f * (b[0] - a[0]), a[1] + f * (b[1] - a[1]), a[2] + f * (b[2] - a[2])};
      float nearest = std::numeric_limits<float>::infinity();
      for (size_t j = 0; j < open.size(); ++j) {
        if (j == i) continue;
        nearest = std::min(nearest, PointSegmentDistance(p, w.points[open[j].first], w.points[open[j].second]));
      }
      widest = std::max(widest, nearest);
    }
  }
  return widest;
}

TEST_F(FluidTest, OneBlobGivesAClosedSphereFinerOnTheEyesSide) {
  UseCamera();
  Fluid* fluid = Fluid::CreateFluid();
  Blob* blob = Blob::CreateBlob(fluid, 1.0f, nullptr);
  const Vec centre = {0.3f, -0.2f, 6.0f};
  blob->PositionEntity(centre[0], centre[1], centre[2]);
  fluid->ExtractSurface();
  const Surface* s = fluid->surf_list.front();
  ASSERT_GT(s->no_verts, 0);
  EXPECT_EQ(s->no_verts % 3, 0);
  EXPECT_EQ(s->vert_coords.size(), static_cast<size_t>(s->no_verts) * 3);
  EXPECT_EQ(s->vert_norm.size(), static_cast<size_t>(s->no_verts) * 3);
  EXPECT_EQ(s->no_tris, 0) << "an unindexed triangle list";
  ASSERT_TRUE(AllFinite(s));

  const float cell = LeafEdgeNear(centre, std::sqrt(2.0f));
  const std::vector<Vec> v = Vertices(fluid);
  float worst = 0.0f;
  for (const Vec& p : v) worst = std::max(worst, std::fabs(Length(Sub(p, centre)) - std::sqrt(2.0f)));
  EXPECT_LT(worst, 0.1f * cell) << "every vertex on the sphere charge / r^2 = 0.5";

  // Closed: the only open edges are those where cells of two sizes meet, and
  // they lie along each other.
  const Welded w = Weld(v, cell);
  int open = 0;
  const float crack = WidestCrack(w, &open);
  EXPECT_GT(open, 0) << "the sphere spans cells of more than one size";
  EXPECT_LT(crack, 0.01f * cell);

  // Smaller triangles on the side facing the eye.
  double near_sum = 0, far_sum = 0;
  int near_n = 0, far_n = 0;
  for (size_t t = 0; t + 2 < v.size(); t += 3) {
    const float area = Length(Cross(Sub(v[t + 1], v[t]), Sub(v[t + 2], v[t + 1])));
    const float z = (v[t][2] + v[t + 1][2] + v[t + 2][2]) / 3;
    if (z < centre[2] - 0.7f) {
      near_sum += area;
      ++near_n;
    } else if (z > centre[2] + 0.7f) {
      far_sum += area;
      ++far_n;
    }
  }
  ASSERT_GT(near_n, 0);
  ASSERT_GT(far_n, 0);
  EXPECT_GT(near_n, far_n);
  EXPECT_LT(near_sum / near_n, far_sum / far_n);

  // Smooth normals are the field's gradient: into the sphere.
  for (size_t i = 0; i < v.size(); ++i) {
    const Vec n = {s->vert_norm[3 * i], s->vert_norm[3 * i + 1], s->vert_norm[3 * i + 2]};
    EXPECT_GT(Dot(n, Sub(centre, v[i])), 0.0f);
  }
}

// With the built-in blob field the extraction asks for many values at once;
// through a caller's field that only forwards to it, one at a time in the
// documented order. Both give the same surface, vertices and normals to the
// bit.
float ForwardedBlobField(float x, float y, float z) { return BlobFieldSum(x, y, z); }

TEST_F(FluidTest, TheBatchedExtractionIsTheOneAtATimeExtractionToTheBit) {
  const bool wide = BlobFieldBatch::wide;
  UseCamera();
  Fluid* fluid = Fluid::CreateFluid();
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> across(-4.0f, 4.0f), along(6.0f, 16.0f), charge(-0.5f, 1.5f);
  for (int b = 0; b < 12; ++b) {
    Blob::CreateBlob(fluid, charge(rng), nullptr)->PositionEntity(across(rng), across(rng), along(rng));
  }
  for (int fx : {0, 4}) {
    for (bool lanes : {true, false}) {
      SCOPED_TRACE(testing::Message() << "fx " << fx << ", wide " << lanes);
      fluid->EntityFX(fx);
      BlobFieldBatch::wide = lanes && wide;
      fluid->FluidFunction(ForwardedBlobField);
      fluid->ExtractSurface();
      const Surface* s = fluid->surf_list.front();
      const std::vector<float> coords = s->vert_coords, normals = s->vert_norm;
      const int32_t verts = s->no_verts;
      ASSERT_GT(verts, 1000);
      fluid->FluidFunction(BlobFieldSum);
      fluid->ExtractSurface();
      ASSERT_EQ(s->no_verts, verts);
      ASSERT_EQ(s->vert_coords.size(), coords.size());
      ASSERT_EQ(s->vert_norm.size(), normals.size());
      EXPECT_EQ(std::memcmp(s->vert_coords.data(), coords.data(), coords.size() * sizeof(float)), 0);
      EXPECT_EQ(std::memcmp(s->vert_norm.data(), normals.data(), normals.size() * sizeof(float)), 0);
    }
  }
  BlobFieldBatch::wide = wide;
}

TEST_F(FluidTest, FlatShadingGivesEachTriangleOneNormalOfTwiceItsArea) {
  UseCamera();
  Fluid* fluid = Fluid::CreateFluid();
  fluid->EntityFX(4);
  Blob::CreateBlob(fluid, 1.0f, nullptr)->PositionEntity(0, 0, 5);
  fluid->ExtractSurface();
  const Surface* s = fluid->surf_list.front();
  ASSERT_GT(s->no_verts, 0);
  const std::vector<Vec> v = Vertices(fluid);
  for (size_t t = 0; t + 2 < v.size(); t += 3) {
    const Vec n = {s->vert_norm[3 * t], s->vert_norm[3 * t + 1], s->vert_norm[3 * t + 2]};
    for (size_t j = 1; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) ASSERT_EQ(s->vert_norm[3 * (t + j) + k], n[k]);
    }
    const float twice_area = Length(Cross(Sub(v[t + 1], v[t]), Sub(v[t + 2], v[t])));
    ASSERT_NEAR(Length(n), twice_area, 1e-4f * std::max(1.0f, twice_area));
  }
}

// Smooth normals ask the field at six points per vertex, x + 1 and x - 1,
// y + 1 and y - 1, z + 1 and z - 1, vertex after vertex: a field with side
// effects sees that order and no other.
std::vector<Vec> normal_calls;
float RecordedPlane(float x, float y, float z) {
  normal_calls.push_back({x, y, z});
  return x + 2.0f * y + 3.0f * z;
}

TEST_F(FluidTest, SmoothNormalsCallTheFieldInAFixedOrder) {
  Fluid* fluid = Fluid::CreateFluid();
  fluid->FluidFunction(RecordedPlane);
  fluid->FluidThreshold(0.5f);
  // Corner 0 alone inside: one triangle across the three edges from it.
  float values[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  fluid->PolygoniseCell(0, 0, 0, 2, 2, 2, values);
  const std::vector<Vec> v = Vertices(fluid);
  ASSERT_EQ(v.size(), 3u);
  const Vec steps[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  std::vector<Vec> want;
  for (const Vec& p : v) {
    for (const Vec& d : steps) want.push_back({p[0] + d[0], p[1] + d[1], p[2] + d[2]});
  }
  EXPECT_EQ(normal_calls, want);
  const Surface* s = fluid->surf_list.front();
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(s->vert_norm[3 * i], 2.0f);  // (x + 1) - (x - 1)
    EXPECT_FLOAT_EQ(s->vert_norm[3 * i + 1], 4.0f);
    EXPECT_FLOAT_EQ(s->vert_norm[3 * i + 2], 6.0f);
  }
}

TEST_F(FluidTest, AFieldArrayOfADistanceFieldGivesItsSphere) {
  UseCamera();
  constexpr int kSide = 24;
  std::vector<float> field(kSide * kSide * kSide);
  for (int k = 0; k < kSide; ++k)
    for (int j = 0; j < kSide; ++j)
      for (int i = 0; i < kSide; ++i) {
        const float d = std::sqrt(float((i - 12) * (i - 12) + (j - 12) * (j - 12) + (k - 12) * (k - 12)));
        field[i + kSide * (j + kSide * k)] = 6.0f - d;  // 0.5 at radius 5.5
      }
  const std::vector<float> before = field;
  Fluid* fluid = Fluid::CreateFluid();
  fluid->PositionEntity(-12, -12, -2);  // the sphere's centre at (0, 0, 10)
  fluid->FluidArray(field.data(), kSide, kSide, kSide);
  fluid->ExtractSurface();
  const std::vector<Vec> v = Vertices(fluid);
  ASSERT_GT(v.size(), 100u);
  const Vec centre = {0, 0, 10};
  const float cell = LeafEdgeNear(centre, 5.5f);
  for (const Vec& p : v) ASSERT_NEAR(Length(Sub(p, centre)), 5.5f, 0.1f * cell);
  EXPECT_TRUE(field == before) << "the caller's samples are only read";
}

// A caller's field: a ball of radius 2 at (3, 0, 10), counting its calls.
int field_calls = 0;
float Ball(float x, float y, float z) {
  ++field_calls;
  return 4.0f - ((x - 3) * (x - 3) + y * y + (z - 10) * (z - 10));
}

TEST_F(FluidTest, ACallersFieldIsCalledAndFollowed) {
  UseCamera();
  Fluid* fluid = Fluid::CreateFluid();
  fluid->FluidFunction(Ball);
  fluid->FluidThreshold(0.0f);
  EXPECT_EQ(fluid->mode, 0) << "installing a field leaves the mode";
  field_calls = 0;
  fluid->ExtractSurface();
  EXPECT_GT(field_calls, 0);
  const std::vector<Vec> v = Vertices(fluid);
  ASSERT_GT(v.size(), 0u);
  const float cell = LeafEdgeNear({3, 0, 10}, 2.0f);
  for (const Vec& p : v) ASSERT_NEAR(Length(Sub(p, Vec{3, 0, 10})), 2.0f, 0.1f * cell);
}

float NotANumber(float, float, float) { return std::nanf(""); }
float Infinite(float, float, float) { return std::numeric_limits<float>::infinity(); }
float MinusInfinite(float, float, float) { return -std::numeric_limits<float>::infinity(); }
// A ball at (0, 0, 8), undefined on one side of x = 0.5.
float HalfUndefined(float x, float y, float z) {
  if (x > 0.5f) return std::nanf("");
  return 4.0f - (x * x + y * y + (z - 8) * (z - 8));
}
// A ball at (0, 0, 8) with an infinite spike at its centre.
float Spiked(float x, float y, float z) {
  const float d2 = x * x + y * y + (z - 8) * (z - 8);
  return d2 < 0.3f ? std::numeric_limits<float>::infinity() : 4.0f - d2;
}

TEST_F(FluidTest, UnusableFieldsAndCamerasGiveAnEmptyOrFiniteSurface) {
  struct Case {
    const char* what;
    FieldFunction field;  // null: the blob field with no blobs
    bool camera;
    float range_far;
    bool empty;
  } cases[] = {
      {"no camera in use", Ball, false, 1000, true},
      {"no blobs", nullptr, true, 1000, true},
      {"not a number everywhere", NotANumber, true, 1000, true},
      {"infinite everywhere", Infinite, true, 1000, true},
      {"minus infinity everywhere", MinusInfinite, true, 1000, true},
      {"a far range of 0", Ball, true, 0, true},
      {"a far range not a number", Ball, true, std::nanf(""), true},
      {"undefined on one side", HalfUndefined, true, 1000, false},
      {"infinite at the centre", Spiked, true, 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    camera_in_use = nullptr;
    Camera* camera = c.camera ? UseCamera() : nullptr;
    if (camera != nullptr) camera->range_far = c.range_far;
    Fluid* fluid = Fluid::CreateFluid();
    if (c.field != nullptr) {
      fluid->FluidFunction(c.field);
      fluid->FluidThreshold(0.0f);
    }
    fluid->ExtractSurface();
    const Surface* s = fluid->surf_list.front();
    EXPECT_EQ(s->no_verts == 0, c.empty);
    EXPECT_TRUE(AllFinite(s));
    fluid->FreeEntity();
    if (camera != nullptr) camera->FreeEntity();
  }
}

TEST_F(FluidTest, ARangeRatioBeyondTheCachesStopsSplittingAtTheLastLevel) {
  Camera* camera = UseCamera();
  // About 35 levels would be needed to reach the finest cells near the eye.
  camera->CameraRange(1e-5f, 1e5f);
  camera->ExtractFrustum();
  Fluid* fluid = Fluid::CreateFluid();
  Blob::CreateBlob(fluid, 1.0f, nullptr)->PositionEntity(0, 0, 3);
  fluid->ExtractSurface();
  const std::vector<Vec> v = Vertices(fluid);
  ASSERT_GT(v.size(), 0u);
  // The last level's cells near the blob are 1e5 / 2^19 across at most.
  for (const Vec& p : v) ASSERT_NEAR(Length(Sub(p, Vec{0, 0, 3})), std::sqrt(2.0f), 0.05f);
}

TEST_F(FluidTest, ABlobOutsideTheViewGivesNoTriangles) {
  UseCamera();
  Fluid* fluid = Fluid::CreateFluid();
  Blob* blob = Blob::CreateBlob(fluid, 1.0f, nullptr);
  blob->PositionEntity(0, 0, -10);  // behind the camera
  fluid->ExtractSurface();
  EXPECT_EQ(fluid->surf_list.front()->no_verts, 0);
  blob->PositionEntity(0, 0, 10);
  fluid->ExtractSurface();
  EXPECT_GT(fluid->surf_list.front()->no_verts, 0);
  blob->FreeEntity();
  fluid->ExtractSurface();
  EXPECT_EQ(fluid->surf_list.front()->no_verts, 0) << "a freed blob leaves the next render";
}

// A field function that installs another field on its own fluid (or none, to
// switch it off) part-way through an extraction: the extraction keeps the
// field it started with to the end, and the next one uses the new setting.
Fluid* switching = nullptr;
long switch_at = -1;  // the call that switches
long switch_calls = 0;
FieldFunction switch_to = nullptr;
float SwitchesItsField(float x, float y, float z) {
  if (switch_calls++ == switch_at) switching->FluidFunction(switch_to);
  return 4.0f - ((x - 3) * (x - 3) + y * y + (z - 10) * (z - 10));  // Ball's, uncounted
}

TEST_F(FluidTest, AFieldThatReplacesItsOwnFieldFinishesTheExtractionWithTheOldOne) {
  UseCamera();
  // The undisturbed extraction: its calls and its surface.
  Fluid* probe = Fluid::CreateFluid();
  probe->FluidFunction(SwitchesItsField);
  probe->FluidThreshold(0.0f);
  switch_at = -1;
  switch_calls = 0;
  probe->ExtractSurface();
  const long all_calls = switch_calls;
  const std::vector<Vec> whole = Vertices(probe);
  ASSERT_GT(whole.size(), 0u);
  probe->FreeEntity();

  struct Case {
    const char* what;
    long at;
    FieldFunction next;
  } cases[] = {
      {"off at the first call", 0, nullptr},
      {"off half-way", all_calls / 2, nullptr},
      {"off at the last call", all_calls - 1, nullptr},
      {"another field half-way", all_calls / 2, Ball},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fluid* fluid = Fluid::CreateFluid();
    fluid->FluidFunction(SwitchesItsField);
    fluid->FluidThreshold(0.0f);
    switching = fluid;
    switch_at = c.at;
    switch_to = c.next;
    switch_calls = 0;
    fluid->ExtractSurface();
    EXPECT_EQ(switch_calls, all_calls) << "the old field is called to the end";
    EXPECT_EQ(Vertices(fluid), whole);
    EXPECT_EQ(fluid->field_function, c.next);
    field_calls = 0;
    switch_calls = 0;
    fluid->ExtractSurface();
    EXPECT_EQ(switch_calls, 0) << "the next extraction uses the new setting";
    EXPECT_EQ(Vertices(fluid).empty(), c.next == nullptr);
    EXPECT_EQ(field_calls > 0, c.next != nullptr);
    fluid->FreeEntity();
  }
}

}  // namespace
