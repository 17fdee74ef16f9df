// Heightmap terrains: creation from a size or a grey image, reading and
// editing heights, normals, copying and freeing, and the pieces both
// bintree splits share.

#include "engine/content/terrain.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>

#include "engine/core/collision_tree.h"
#include "engine/core/file.h"
#include "engine/core/global.h"
#include "engine/mesh/image_file.h"

namespace {

float* CopyArray(const float* src, size_t n) {
  if (src == nullptr || n == 0) return nullptr;
  float* out = new float[n];
  std::copy(src, src + n, out);
  return out;
}

// The tree a terrain starts with: one over no triangles, so a query before
// the first tree check finds nothing rather than a null tree.
MeshCollider* EmptyCollider() {
  MeshInfo* info = NewMeshInfo();
  MeshCollider* tree = NewMeshCollider(info);
  DeleteMeshInfo(info);
  return tree;
}

// A decoded grey image: one byte per pixel, rows top first.
struct GreyImage {
  int width = 0;
  int height = 0;
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> pixels{nullptr, FreeImagePixels};
};

// Reads the image at path as one grey channel, through the same guarded
// decoding as textures (which looks at the header before decoding). False
// when the file cannot be read, is not an image, is truncated or corrupt, or
// is larger than a terrain may be.
bool ReadGreyImage(const std::string& path, GreyImage& out) {
  if (path.empty()) return false;
  int w = 0, h = 0;
  // The header's size decides before anything is decoded: a tiny file can
  // declare an image that takes seconds to decode only to be refused.
  unsigned char* pixels = LoadImagePixels(path, 1, &w, &h, Terrain::kMaxSize, "LoadTerrain", "a flat terrain");
  if (pixels == nullptr) return false;
  out.pixels.reset(pixels);
  if (w <= 0 || h <= 0) return false;
  out.width = w;
  out.height = h;
  return true;
}

}  // namespace

Terrain::Terrain() : ShaderMat(ambient_shader) {}

// --- creation -------------------------------------------------------------

Terrain* Terrain::CreateTerrain(int new_size, Entity* new_parent) {
  if (new_size > kMaxSize) return nullptr;
  Terrain* t = new Terrain();

  // Thresholds: (size / 2048)^2 at depth 0, halved with every depth, for
  // size / 100 + 10 depths and one more (at most all 21).
  int levels = new_size / 100 + 10;
  if (levels > kLevels - 2) levels = kLevels - 1;
  for (int i = 0; i <= levels; ++i) {
    const float d = static_cast<float>(new_size) * (1.0f / 2048.0f) / std::sqrt(std::pow(2.0f, static_cast<float>(i)));
    t->level2dzsize[i] = d * d;
  }

  t->ShaderMat = ambient_shader;
  t->col_tree = EmptyCollider();
  t->AddParent(new_parent);
  t->UpdateMat();
  terrain_list.push_back(t);

  // A size of 0 or less has no grid: the terrain stays without arrays.
  if (new_size > 0) {
    t->vsize = kDefaultVSize;
    t->size = static_cast<float>(new_size);
    // Value-initialised: the points nothing writes (the last grid row of a
    // loaded terrain, the border normals' x and z) read 0.
    t->height = new float[t->GridFloats(1)]();
    t->normals = new float[t->GridFloats(3)]();
  }
  return t;
}

Terrain* Terrain::LoadTerrain(std::string file, Entity* new_parent) {
  const std::string path = File::ResourceFilePath(file);
  GreyImage image;
  if (!ReadGreyImage(path, image)) {
    // Heights of a new terrain already read 0: the flat fallback.
    Terrain* flat = CreateTerrain(kFallbackSize, new_parent);
    flat->UpdateNormals();
    return flat;
  }

  const int w = image.width;
  Terrain* t = CreateTerrain(w, new_parent);
  // Only the width sets the size, so a square of w rows is read: an image
  // with fewer rows leaves the rest at 0, one with more has them ignored.
  const int rows = std::min(w, image.height);
  const unsigned char* px = image.pixels.get();
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < w; ++j) {
      const size_t k = static_cast<size_t>(i) * static_cast<size_t>(w) + static_cast<size_t>(j);
      t->height[k] = static_cast<float>(static_cast<double>(px[k]) / 255.0);
    }
  }
  t->UpdateNormals();
  return t;
}

// --- heights and normals ----------------------------------------------------

size_t Terrain::GridFloats(size_t per_point) const {
  if (!(size >= 1.0f)) return 0;  // also rejects NaN
  const size_t side = static_cast<size_t>(size) + 1;
  return side * side * per_point;
}

int64_t Terrain::HeightIndex(int x, int z) const {
  // Points are addressed by their flat index alone, as callers may rely
  // on ((3, size) is (4, 0)); only an index outside the array is refused.
  const size_t count = GridFloats(1);
  if (height == nullptr || count == 0) return -1;
  const int64_t k = static_cast<int64_t>(x) * static_cast<int64_t>(size) + z;
  return k >= 0 && k < static_cast<int64_t>(count) ? k : -1;
}

void Terrain::ModifyTerrain(int x, int z, float h) {
  const int64_t k = HeightIndex(x, z);
  if (k >= 0) height[k] = h;
}

float Terrain::TerrainHeight(int x, int z) const {
  const int64_t k = HeightIndex(x, z);
  return k >= 0 ? height[k] : 0.0f;
}

float Terrain::TerrainX(float x, float y, float z) {
  TFormPoint(x, y, z, nullptr, this);
  return tformed_x;
}

float Terrain::TerrainZ(float x, float y, float z) {
  TFormPoint(x, y, z, nullptr, this);
  return tformed_z;
}

float Terrain::TerrainY(float x, float y, float z) {
  TFormPoint(x, y, z, nullptr, this);
  const float gx = tformed_x;
  const float gz = -tformed_z;
  if (!Splittable() || !(gx >= 0.0f && gx <= size && gz >= 0.0f && gz <= size)) return 0.0f;

  // The cell under the point (the far edge belongs to the last cell), and
  // of its two triangles the one on the point's side of the diagonal from
  // (x, z + 1) to (x + 1, z), the diagonal the root triangles start with.
  const int n = static_cast<int>(size);
  const int ix = std::min(static_cast<int>(gx), n - 1);
  const int iz = std::min(static_cast<int>(gz), n - 1);
  const float fx = gx - static_cast<float>(ix);
  const float fz = gz - static_cast<float>(iz);
  int cx[3], cz[3];
  if (fx + fz <= 1.0f) {
    cx[0] = ix, cz[0] = iz;
    cx[1] = ix + 1, cz[1] = iz;
    cx[2] = ix, cz[2] = iz + 1;
  } else {
    cx[0] = ix + 1, cz[0] = iz + 1;
    cx[1] = ix, cz[1] = iz + 1;
    cx[2] = ix + 1, cz[2] = iz;
  }
  float cy[3];
  for (int i = 0; i < 3; ++i) cy[i] = vsize * TerrainHeight(cx[i], cz[i]);

  // The plane y = y0 + a (x - x0) + b (z - z0) through the three corners.
  const float dx1 = static_cast<float>(cx[1] - cx[0]), dz1 = static_cast<float>(cz[1] - cz[0]);
  const float dx2 = static_cast<float>(cx[2] - cx[0]), dz2 = static_cast<float>(cz[2] - cz[0]);
  const float dy1 = cy[1] - cy[0], dy2 = cy[2] - cy[0];
  float det = dx1 * dz2 - dx2 * dz1;
  if (det == 0.0f) det = 0.0001f;
  const float a = (dy1 * dz2 - dy2 * dz1) / det;
  const float b = (dx1 * dy2 - dx2 * dy1) / det;
  return cy[0] + a * (gx - static_cast<float>(cx[0])) + b * (gz - static_cast<float>(cz[0]));
}

void Terrain::UpdateNormals() {
  if (height == nullptr || normals == nullptr) return;
  const int n = static_cast<int>(size);
  const float up = 2.0f * vsize / size;
  const auto h = [&](int x, int z) { return height[x * n + z]; };

  for (int x = 1; x < n; ++x) {
    for (int z = 1; z < n; ++z) {
      float* out = &normals[3 * (x * n + z)];
      out[0] = h(x - 1, z) - h(x + 1, z);
      out[1] = up;
      out[2] = h(x, z - 1) - h(x, z + 1);
    }
  }

  // The border rows x = 0 and x = size - 1 and columns z = 0 and z = size - 1
  // of the stride-size layout get only their y component. A grid of size 1
  // would name the flat index -1 here; points outside the array are skipped.
  const int points = (n + 1) * (n + 1);
  for (int t = 0; t <= n; ++t) {
    const int border[4] = {t, t * n, t * n + n - 1, n * (n - 1) + t - 1};
    for (int k : border) {
      if (k >= 0 && k < points) normals[3 * k + 1] = up;
    }
  }
}

// --- copying and freeing ------------------------------------------------------

void Terrain::CopyTerrainParts(Terrain* copy) const {
  copy->brush = brush;
  copy->size = size;
  copy->vsize = vsize;
  copy->ShaderMat = ShaderMat;
  std::copy(std::begin(level2dzsize), std::end(level2dzsize), std::begin(copy->level2dzsize));
  copy->height = CopyArray(height, GridFloats(1));
  copy->normals = CopyArray(normals, GridFloats(3));
  copy->col_tree = EmptyCollider();
  terrain_list.push_back(copy);
}

Terrain* Terrain::CopyEntity(Entity* new_parent) {
  Terrain* copy = new Terrain();
  copy->CopyBaseFrom(this, new_parent);
  CopyTerrainParts(copy);
  return copy;
}

void Terrain::FreeTerrainParts() {
  terrain_list.remove(this);
  delete[] height;
  height = nullptr;
  delete[] normals;
  normals = nullptr;
  if (col_tree != nullptr) DeleteMeshCollider(col_tree);
  col_tree = nullptr;
  eyepoint = nullptr;
  Entity::FreeEntity();
}

void Terrain::FreeEntity() {
  FreeTerrainParts();
  delete this;
}

// --- pieces of both splits ------------------------------------------------------

bool Terrain::Splittable() const { return height != nullptr && size >= 1.0f && size <= kMaxSize; }

bool Terrain::SampleGrid(const float* grid, int per_point, float x, float z, float* out) const {
  for (int i = 0; i < per_point; ++i) out[i] = 0.0f;
  // The corners a caller hands a split need not lie on the grid: off it
  // (or NaN) reads nothing.
  if (grid == nullptr || !Splittable() || !(x >= 0.0f && x <= size && z >= 0.0f && z <= size)) return false;

  // The cell around (x, z); the far edges belong to the last cell, so a
  // point on them reads its own grid value with weight 1.
  const int n = static_cast<int>(size);
  const int ix = std::min(static_cast<int>(x), n - 1);
  const int iz = std::min(static_cast<int>(z), n - 1);
  const float fx = x - static_cast<float>(ix);
  const float fz = z - static_cast<float>(iz);
  // Weights of exactly 0 and 1 on a grid point give its value unchanged.
  const float w[4] = {(1.0f - fx) * (1.0f - fz), fx * (1.0f - fz), (1.0f - fx) * fz, fx * fz};
  const size_t stride = static_cast<size_t>(n);
  const size_t base = static_cast<size_t>(ix) * stride + static_cast<size_t>(iz);
  const size_t k[4] = {base, base + stride, base + 1, base + stride + 1};
  for (int c = 0; c < 4; ++c) {
    if (w[c] == 0.0f) continue;
    const float* v = grid + k[c] * static_cast<size_t>(per_point);
    for (int i = 0; i < per_point; ++i) out[i] += w[c] * v[i];
  }
  return true;
}

float Terrain::GridHeight(float x, float z) const {
  float h = 0.0f;
  SampleGrid(height, 1, x, z, &h);
  return h;
}

void Terrain::RootCorners(float p[3], float q[3], float r[3], float s[3]) const {
  const float n = size;
  p[0] = 0.0f, p[1] = vsize * GridHeight(0.0f, n), p[2] = n;
  q[0] = n, q[1] = vsize * GridHeight(n, n), q[2] = n;
  r[0] = n, r[1] = vsize * GridHeight(n, 0.0f), r[2] = 0.0f;
  s[0] = 0.0f, s[1] = vsize * GridHeight(0.0f, 0.0f), s[2] = 0.0f;
}

float Terrain::LargestScale() const {
  const float gx = EntityScaleX(1), gy = EntityScaleY(1), gz = EntityScaleZ(1);
  if (gx >= gy && gx >= gz) return std::fabs(gx);
  if (gy >= gx && gy >= gz) return std::fabs(gy);
  return std::fabs(gz);
}

void Terrain::RefreshMaxScale() { max_scale = LargestScale(); }

void Terrain::Midpoint(const float left[3], const float apex[3], const float right[3], float m[3],
                       float* radius) const {
  m[0] = (left[0] + right[0]) * 0.5f;
  m[2] = (left[2] + right[2]) * 0.5f;
  m[1] = vsize * GridHeight(m[0], m[2]);
  const auto d2 = [&](const float c[3]) {
    const float dx = c[0] - m[0], dy = c[1] - m[1], dz = c[2] - m[2];
    return dx * dx + dy * dy + dz * dz;
  };
  *radius = std::sqrt(std::max({d2(left), d2(apex), d2(right), 0.0f}));
}

void Terrain::GlWorldPoint(const float p[3], float out[3]) const {
  const auto& g = mat.grid;
  for (int j = 0; j < 3; ++j) out[j] = p[0] * g[0][j] + p[1] * g[1][j] + p[2] * g[2][j] + g[3][j];
}

bool Terrain::Splits(int depth, const float m[3]) const {
  const double dx = m[0] - eye_x, dy = m[1] - eye_y, dz = m[2] - eye_z;
  return static_cast<double>(level2dzsize[depth]) > (dx * dx + dy * dy + dz * dz) * 3e-9;
}

// --- pieces of the collision splits -----------------------------------------------

float Terrain::SweepReach(float radius, float y_unscale) {
  // The tolerance the sphere tests allow a start inside what is touched,
  // stretched in world space with the ellipsoid's y, widened for float error.
  constexpr float kSlack = 0.01f;
  const double reach = radius + kSlack * std::max(1.0f, y_unscale);
  return static_cast<float>(reach * (1.0 + 1e-4)) + kSlack;
}

bool Terrain::MovedTarget() const {
  // A moving target is met where it stood when last drawn, which the
  // splits, placed by the present matrix, do not see.
  if (dynamic != 1) return false;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      if (!(old_mat.grid[i][j] == mat.grid[i][j])) return true;
    }
  }
  return false;
}

bool Terrain::DrawingSpaceInverse(double inv[3][3], double t[3]) const {
  // World point e = p A + t for a drawing-space point p, the GL-side z
  // negated back.
  const auto& g = mat.grid;
  double a[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) a[i][j] = j == 2 ? -static_cast<double>(g[i][j]) : g[i][j];
  }
  for (int j = 0; j < 3; ++j) t[j] = j == 2 ? -static_cast<double>(g[3][j]) : g[3][j];
  // The inverse by the adjugate: inv[i][j] = cofactor(j, i) / det.
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const int j1 = (j + 1) % 3, j2 = (j + 2) % 3, i1 = (i + 1) % 3, i2 = (i + 2) % 3;
      inv[i][j] = a[j1][i1] * a[j2][i2] - a[j1][i2] * a[j2][i1];
    }
  }
  const double det = a[0][0] * inv[0][0] + a[0][1] * inv[1][0] + a[0][2] * inv[2][0];
  if (det == 0.0 || !std::isfinite(det)) return false;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) inv[i][j] /= det;
  }
  return true;
}

Terrain::LocalSweep Terrain::SweepInDrawingSpace(const float line[6], float reach) const {
  LocalSweep out;
  if (MovedTarget()) return out;
  double inv[3][3], t[3];
  if (!DrawingSpaceInverse(inv, t)) return out;
  const double rel[3] = {line[0] - t[0], line[1] - t[1], line[2] - t[2]};
  for (int j = 0; j < 3; ++j) {
    out.start[j] = static_cast<float>(rel[0] * inv[0][j] + rel[1] * inv[1][j] + rel[2] * inv[2][j]);
    out.dir[j] = static_cast<float>(line[3] * inv[0][j] + line[4] * inv[1][j] + line[5] * inv[2][j]);
  }

  // A world distance d is at most d times the largest stretch of the
  // inverse in drawing space: the root of the largest eigenvalue of its
  // Gram matrix (closed form for a symmetric 3 x 3).
  double gm[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) gm[i][j] = inv[0][i] * inv[0][j] + inv[1][i] * inv[1][j] + inv[2][i] * inv[2][j];
  }
  const double q = (gm[0][0] + gm[1][1] + gm[2][2]) / 3.0;
  const double p1 = gm[0][1] * gm[0][1] + gm[0][2] * gm[0][2] + gm[1][2] * gm[1][2];
  const double p2 = (gm[0][0] - q) * (gm[0][0] - q) + (gm[1][1] - q) * (gm[1][1] - q) +
                    (gm[2][2] - q) * (gm[2][2] - q) + 2.0 * p1;
  double largest = q;
  if (p2 > 0.0) {
    const double p = std::sqrt(p2 / 6.0);
    double b[3][3];
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) b[i][j] = (gm[i][j] - (i == j ? q : 0.0)) / p;
    }
    const double r = 0.5 * (b[0][0] * (b[1][1] * b[2][2] - b[1][2] * b[2][1]) -
                            b[0][1] * (b[1][0] * b[2][2] - b[1][2] * b[2][0]) +
                            b[0][2] * (b[1][0] * b[2][1] - b[1][1] * b[2][0]));
    const double phi = std::acos(std::clamp(r, -1.0, 1.0)) / 3.0;
    largest = q + 2.0 * p * std::cos(phi);
  }
  const double stretch = std::sqrt(std::max(largest, 0.0)) * (1.0 + 1e-4);
  out.reach = static_cast<float>(reach * stretch);
  out.valid = std::isfinite(out.reach) && out.reach >= 0.0f;
  return out;
}

bool Terrain::BallNearSweep(const LocalSweep& sweep, const float c[3], float r) {
  if (!sweep.valid) return true;
  const float* s = sweep.start;
  const float* d = sweep.dir;
  const float ox = c[0] - s[0], oy = c[1] - s[1], oz = c[2] - s[2];
  const float a = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  float u = 0.0f;  // along the sweep, 0 to 1
  if (a > 0.0f) u = std::clamp((ox * d[0] + oy * d[1] + oz * d[2]) / a, 0.0f, 1.0f);
  const float ex = ox - u * d[0], ey = oy - u * d[1], ez = oz - u * d[2];
  // Float error grows with the distance from the origin of either.
  const float magnitude = std::fabs(c[0]) + std::fabs(c[1]) + std::fabs(c[2]) + std::fabs(s[0]) +
                          std::fabs(s[1]) + std::fabs(s[2]);
  const float bound = r * (1.0f + 1e-5f) + sweep.reach + 1e-5f * magnitude + 1e-6f;
  return !(ex * ex + ey * ey + ez * ez > bound * bound);
}
