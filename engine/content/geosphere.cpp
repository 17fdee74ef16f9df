// Geospheres: creation, the octahedral grid and its texture coordinates,
// loading from an equirectangular grey image, editing heights by image
// position, normals, copying and freeing.

#include "engine/content/geosphere.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/core/collision_tree.h"
#include "engine/core/file.h"
#include "engine/core/global.h"
#include "engine/mesh/image_file.h"

const float Geosphere::kSplitTable[kTableSize] = {1700000, 800000, 40000, 10000, 5000,  1000,   200,    10,
                                                  1,       0.1f,   0.005f, 0.001f, 0.0005f, 0.0002f, 0.0001f, 0.00005f,
                                                  0.00002f, 0.00001f, 0.000005f, 0.000002f};

// First, second and third corner of each octahedron face: 0 the top pole,
// 1 to 4 the equator points +x, +z, -x, -z, 5 to 8 the bottom pole at the
// map corners (S, S), (0, S), (0, 1), (S, 1).
const int Geosphere::kFaces[8][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1},
                                     {2, 1, 5}, {3, 2, 6}, {4, 3, 7}, {1, 4, 8}};

std::vector<float> Geosphere::geosphere_vertices;

namespace {

constexpr double kPi = 3.14159265358979323846;
// log2 as the natural logarithm times 1 / ln 2.
constexpr double kLog2E = 1.4426950408889634;

// The tree a geosphere starts with: one over no triangles.
MeshCollider* EmptyCollider() {
  MeshInfo* info = NewMeshInfo();
  MeshCollider* tree = NewMeshCollider(info);
  DeleteMeshInfo(info);
  return tree;
}

float* CopyArray(const float* src, size_t n) {
  if (src == nullptr || n == 0) return nullptr;
  float* out = new float[n];
  std::copy(src, src + n, out);
  return out;
}

// v truncated toward zero into out, false when it is not a number or too
// large for the grid arithmetic below (whose results are then meaningless).
bool Trunc(double v, int64_t* out) {
  if (!(std::fabs(v) < 1e9)) return false;
  *out = static_cast<int64_t>(v);
  return true;
}

// The six unit corners of the octahedron on a map of side s and centre q.
void UnitCorners(float s, float q, Geosphere::SplitVertex v[9]) {
  v[0] = {0, 1, 0, q, q};
  v[1] = {1, 0, 0, s, q};
  v[2] = {0, 0, 1, q, s};
  v[3] = {-1, 0, 0, 0, q};
  v[4] = {0, 0, -1, q, 1};
  v[5] = {0, -1, 0, s, s};
  v[6] = {0, -1, 0, 0, s};
  v[7] = {0, -1, 0, 0, 1};
  v[8] = {0, -1, 0, s, 1};
}

}  // namespace

// --- creation -------------------------------------------------------------

Geosphere* Geosphere::CreateGeosphere(int n, Entity* new_parent) {
  if (n > kMaxSize) return nullptr;
  Geosphere* g = new Geosphere();

  // Squared split distances: the table times n for trunc(log2(n) - 3) + 1
  // depths. Below 4 there is no grid, and no logarithm to take.
  if (n >= 4) {
    int levels = static_cast<int>(std::log(static_cast<double>(n)) * kLog2E - 3.0);
    if (levels > kLevels - 2) levels = kLevels - 1;
    for (int j = 0; j <= levels && j < kTableSize; ++j) g->level2dzsize[j] = kSplitTable[j] * static_cast<float>(n);
  }

  g->ShaderMat = ambient_shader;
  g->col_tree = EmptyCollider();
  g->AddParent(new_parent);
  g->UpdateMat();
  terrain_list.push_back(g);

  // Sizes below 4 would give a map without a centre (Q = 0): no grid.
  if (n >= 4) {
    g->vsize = kDefaultVSize;
    g->size = static_cast<float>(n / 2);
    g->half_size = static_cast<float>(n / 4);
    const size_t points = static_cast<size_t>(n + 1) * static_cast<size_t>(n + 1);
    // Value-initialised: what neither the lattice, loading nor editing
    // reaches reads 0.
    g->height = new float[points]();
    g->vertex_grid = new float[kGridFloats * points]();
    g->BuildVertexGrid();
  }
  return g;
}

void Geosphere::RootVertices(SplitVertex v[9]) const {
  UnitCorners(size, half_size, v);
  const float q = half_size, s = size;
  // The grid point each corner's height is read at: the -z point and the
  // bottom pole not at their own grid coordinates.
  const float at[9][2] = {{q, q}, {s, q}, {q, s}, {0, q}, {q, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  for (int i = 0; i < 9; ++i) {
    const float r = SurfaceRadius(at[i][0], at[i][1]);
    v[i].x *= r;
    v[i].y *= r;
    v[i].z *= r;
  }
}

void Geosphere::BuildVertexGrid() {
  if (vertex_grid == nullptr || !(half_size >= 1.0f)) return;
  // The lattice reaches grid resolution after log2(Q) halvings of a face.
  const int depth = static_cast<int>(static_cast<double>(std::log(half_size)) * kLog2E);
  SplitVertex v[9];
  UnitCorners(size, half_size, v);
  for (const auto& f : kFaces) SubdivideFace(depth, v[f[0]], v[f[1]], v[f[2]]);
}

void Geosphere::SubdivideFace(int depth, const SplitVertex& first, const SplitVertex& second,
                              const SplitVertex& third) {
  if (depth <= 0) {
    for (const SplitVertex* c : {&third, &second, &first}) {
      float* entry = const_cast<float*>(GridEntry(c->gx, c->gz));
      if (entry == nullptr) continue;
      const double theta = std::atan2(static_cast<double>(c->z), -static_cast<double>(c->x));
      // Rounding can leave a unit y a hair beyond 1.
      const double phi = std::acos(std::clamp(static_cast<double>(c->y), -1.0, 1.0));
      entry[3] = static_cast<float>((theta / kPi - 1.0) * 0.5 * size);
      entry[4] = static_cast<float>(phi / kPi * size);
    }
    return;
  }
  // Edge midpoints pushed back onto the unit sphere.
  const auto mid = [](const SplitVertex& p, const SplitVertex& q) {
    SplitVertex m = Halfway(p, q);
    const float len2 = m.x * m.x + m.y * m.y + m.z * m.z;
    if (len2 > 0.0f) {
      float r = 1.0f / std::sqrt(len2);
      r = r * -0.5f * (len2 * r * r - 3.0f);  // one Newton step
      m.x *= r, m.y *= r, m.z *= r;
    }
    return m;
  };
  const SplitVertex ts = mid(third, second), sf = mid(second, first), tf = mid(third, first);
  SubdivideFace(depth - 1, third, tf, ts);
  SubdivideFace(depth - 1, second, ts, sf);
  SubdivideFace(depth - 1, first, sf, tf);
  SubdivideFace(depth - 1, tf, sf, ts);
}

// --- loading --------------------------------------------------------------

Geosphere* Geosphere::LoadGeosphere(std::string file, Entity* new_parent) {
  const std::string path = File::ResourceFilePath(file);
  int w = 0, h = 0;
  // The header's size decides before anything is decoded: a wider image
  // than a geosphere may be is refused however small the file.
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> pixels(
      path.empty() ? nullptr : LoadImagePixels(path, 1, &w, &h, kMaxSize, "LoadGeosphere", "a flat geosphere"),
      FreeImagePixels);
  if (pixels == nullptr || w <= 0 || h <= 0) {
    Geosphere* flat = CreateGeosphere(kFallbackSize, new_parent);
    flat->ComputeNormals();
    return flat;
  }

  // Every read goes through the whole image as one flat run of pixels (a
  // row's last column runs into the next row); outside it reads 0.
  const int64_t count = static_cast<int64_t>(w) * h;
  const unsigned char* px = pixels.get();
  const auto pixel = [&](int64_t i) -> int { return (i >= 0 && i < count) ? px[i] : 0; };

  // Grey differences across and down each inner pixel.
  const int64_t cells = static_cast<int64_t>(w + 1) * (h + 1);
  std::vector<int16_t> gradient(static_cast<size_t>(2 * cells), 0);
  for (int64_t r = 1; r <= h - 2; ++r) {
    for (int64_t j = 1; j <= w; ++j) {
      const int64_t i = r * w + j;
      gradient[2 * i] = static_cast<int16_t>(pixel(i - 1) - pixel(i + 1));
      gradient[2 * i + 1] = static_cast<int16_t>(pixel(i - w) - pixel(i + w));
    }
  }
  const auto grad = [&](int64_t i, int c) -> float {
    return (i >= 0 && i < cells) ? static_cast<float>(gradient[2 * i + c]) : 0.0f;
  };

  Geosphere* g = CreateGeosphere(w, new_parent);
  if (g->height != nullptr) {
    const int s = static_cast<int>(g->size);
    for (int gz = 0; gz < s; ++gz) {
      for (int gx = 0; gx <= s; ++gx) {
        const size_t k = static_cast<size_t>(gx) * s + gz;
        float* entry = &g->vertex_grid[kGridFloats * k];
        // The point's texture coordinates name its pixel: u from -S to 0
        // counts back from the start of row v.
        int64_t p = static_cast<int64_t>(2.0f * entry[3]) + static_cast<int64_t>(entry[4]) * w;
        if (p < 0) p = 0;
        g->height[k] = static_cast<float>(static_cast<double>(pixel(p)) / 255.0);
        if (gx < s) {
          // The difference down the image is the row above less the row
          // below: positive where the ground falls toward the north pole.
          // Turned about the point's direction, the third slot leans the
          // normal south as it grows, so it takes the difference the other
          // way round; taken as it is, every normal leaned uphill.
          entry[0] = grad(p, 0);
          entry[1] = 256.0f;
          entry[2] = -grad(p, 1);
        }
      }
    }
  }
  pixels.reset();
  g->ComputeNormals();
  return g;
}

void Geosphere::ComputeNormals() {
  if (vertex_grid == nullptr || !(size >= 1.0f)) return;
  const int s = static_cast<int>(size);
  for (int gx = 0; gx < s; ++gx) {
    for (int gz = 0; gz < s; ++gz) {
      float* e = &vertex_grid[kGridFloats * (static_cast<size_t>(gx) * s + gz)];
      // The point's longitude and colatitude from its texture coordinates,
      // the longitude counted so that (alpha, beta, gamma) is the point's
      // own direction: a level patch's (0, 256, 0) turns to face outward.
      const float theta = static_cast<float>(-2.0 * kPi * e[3] / s);
      const float phi = static_cast<float>(kPi * e[4] / s);
      const float alpha = std::cos(theta) * std::sin(phi);
      const float beta = std::cos(phi);
      const float gamma = std::sin(theta) * std::sin(phi);
      const float x = e[0], y = e[1], z = e[2];
      e[0] = gamma * x + alpha * y;
      e[1] = z + beta * y;
      e[2] = gamma * y - alpha * x;
    }
  }
}

// --- editing ---------------------------------------------------------------

void Geosphere::ModifyGeosphere(int x, int y, float h) {
  const int q = static_cast<int>(half_size);
  if (height == nullptr || q <= 0) return;
  const float Q = half_size;
  const float fy = static_cast<float>(y);

  // How far the image row reaches along the map's diagonal at this column.
  const int r = x % q;
  const float fr = static_cast<float>(r);
  const float L = std::sqrt((Q - fr) * (Q - fr) + fr * fr) / Q;

  // Latitude: the map's ring t.
  int64_t t = 0;
  if (fy <= Q) {
    const float d = (L * (Q - fy) + fy) / Q;
    if (!Trunc(fy / d, &t)) return;
  } else {
    const float d = (L * (fy - Q) + (2 * Q - fy)) / Q;
    if (!Trunc((fy - 2 * Q) / d + 2 * Q, &t)) return;
  }
  const float ft = static_cast<float>(t);

  // Longitude: the quarter of the ring by the column, as offsets (a, b)
  // from the centre along grid z and grid x.
  const float fx = static_cast<float>(x);
  int64_t w = 0, a = 0, b = 0;
  const bool north = fy <= Q;
  bool ok = true;
  if (fx < Q || fx < 2 * Q) {
    if (fx < Q) {
      w = x;
    } else {
      ok = Trunc(2 * Q - fx, &w);
    }
    const float fw = static_cast<float>(w);
    ok = ok && (north ? Trunc(static_cast<float>(w * t) / Q, &a) : Trunc((2 * Q - ft) * fw / Q + (ft - Q), &a));
    b = fx < Q ? t - a : a - t;
  } else {
    ok = fx < 3 * Q ? Trunc(fx - 2 * Q, &w) : Trunc(4 * Q - fx, &w);
    const float fw = static_cast<float>(w);
    ok = ok && (north ? Trunc(static_cast<float>(-w * t) / Q, &a) : Trunc((ft - 2 * Q) * fw / Q + (Q - ft), &a));
    b = fx < 3 * Q ? -t - a : t + a;
  }
  int64_t gx = 0, gz = 0;
  if (!ok || !Trunc(Q + static_cast<float>(b), &gx) || !Trunc(Q + static_cast<float>(a), &gz)) return;
  const int64_t s = static_cast<int64_t>(size);
  if (gx < 0 || gz < 0 || gx > s || gz > s) return;
  height[gx * s + gz] = h;
}

// --- copying and freeing -------------------------------------------------------

Geosphere* Geosphere::CopyEntity(Entity* new_parent) {
  Geosphere* copy = new Geosphere();
  copy->CopyBaseFrom(this, new_parent);
  CopyTerrainParts(copy);
  copy->half_size = half_size;
  copy->vertex_grid = CopyArray(vertex_grid, GridFloats(kGridFloats));
  return copy;
}

void Geosphere::FreeEntity() {
  FreeTerrainParts();
  delete[] vertex_grid;
  vertex_grid = nullptr;
  delete this;
}

// --- pieces of both splits ------------------------------------------------------

const float* Geosphere::GridEntry(float gx, float gz) const {
  if (vertex_grid == nullptr || !(gx >= 0.0f && gx <= size && gz >= 0.0f && gz <= size)) return nullptr;
  const size_t k = static_cast<size_t>(gx) * static_cast<size_t>(size) + static_cast<size_t>(gz);
  return &vertex_grid[kGridFloats * k];
}

float Geosphere::SurfaceRadius(float gx, float gz) const {
  // The height of the grid point the coordinates truncate to, each on its
  // own: between grid points a split vertex reads the point below and left
  // of it, as its normal and texture coordinates do.
  float h = 0.0f;
  if (height != nullptr && gx >= 0.0f && gx <= size && gz >= 0.0f && gz <= size) {
    h = height[static_cast<size_t>(gx) * static_cast<size_t>(size) + static_cast<size_t>(gz)];
  }
  return (1.0f + vsize * h) * size;
}

void Geosphere::Raise(SplitVertex& v) const {
  const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (!(len > 0.0f)) return;
  const float k = SurfaceRadius(v.gx, v.gz) / len;
  v.x *= k, v.y *= k, v.z *= k;
}

Geosphere::SplitVertex Geosphere::Halfway(const SplitVertex& p, const SplitVertex& q) {
  return {(p.x + q.x) * 0.5f, (p.y + q.y) * 0.5f, (p.z + q.z) * 0.5f, (p.gx + q.gx) * 0.5f, (p.gz + q.gz) * 0.5f};
}

bool Geosphere::HasGrid() const { return Splittable() && vertex_grid != nullptr && half_size >= 1.0f; }
