// Extracting a fluid's surface for the camera in use, and drawing it.
//
// The root cell is a cube centred at the eye with the camera's far range as
// its half-size. A cell is split while its half-size is at least a thirtieth
// of its Manhattan distance from the eye, so cells grow with distance and each
// level holds a bounded number of split cells; a cell lying well outside one
// of the camera's planes is skipped with everything inside it.
//
// A split cell works on the 27 points of its 3 x 3 x 3 grid, written (a, b,
// c) with each of a, b, c one of -1, 0, +1 in units of the half-size. Its
// corners come from its parent; the twelve other points with a -1 lie on
// its lower faces and were found by the cells of its level below it, which
// left them in the face caches (where no such cell was visited in this
// extraction, they are evaluated here); the seven remaining points are
// evaluated. It then leaves its upper-face points in the caches for the
// cells above.
// Cache slots are the cell centre's offset from the eye in half-sizes (odd
// multiples at every level but the root), shifted to centre_index.

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

#ifdef __SSE2__
#include <immintrin.h>
#endif

#include "engine/content/fluid.h"
#include "engine/content/marching_cubes_tables.h"
#include "engine/core/camera.h"
#include "engine/core/global.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/draw_state.h"
#include "engine/mesh/shader.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/texture.h"

namespace {

constexpr int32_t kFxFullBright = 1;
constexpr int32_t kFxFlat = 4;
constexpr int32_t kFxNoFog = 8;
constexpr int32_t kFxNoCull = 16;

// A cell is skipped only when its centre lies this many half-sizes behind a
// plane: then even the cells beside it that read its stale cache entries
// produce their triangles outside the view.
constexpr double kCullReach = 2.449489742783178;  // sqrt(6)

// The planes of the camera being extracted for, copied once per extraction.
float march_planes[6][4];

// The 3 x 3 x 3 grid of a split cell, indexed by coordinate + 1.
struct Grid {
  float v[3][3][3];
  float& at(int a, int b, int c) { return v[a + 1][b + 1][c + 1]; }
};

// The Manhattan distance rule: true when the cell at (x, y, z) of half-size
// h is a leaf.
bool IsLeaf(float x, float y, float z, float h) {
  const float l1 = std::fabs(y - fluid_eye_y) + std::fabs(z - fluid_eye_z) + std::fabs(x - fluid_eye_x);
  return 3.0 * static_cast<double>(h) < 0.1 * static_cast<double>(l1);
}

// The bits of the lowest child's eight corners in a split cell's mask of its
// 27 points (bit 9a + 3b + c for the point at grid index a, b, c): a, b, c
// each 0 or 1. Shifted by 9, 3 and 1 per step along x, y and z.
constexpr uint32_t kChildCorners = (1u << 0) | (1u << 1) | (1u << 3) | (1u << 4) | (1u << 9) | (1u << 10) |
                                   (1u << 12) | (1u << 13);

// Whether the eight corner values all lie on one side of the threshold, as
// the cell's polygonisation would find them: no edge crosses.
bool NoCrossing(const float c[8], float threshold) {
  int below = 0;
  for (int k = 0; k < 8; ++k) below += c[k] < threshold ? 1 : 0;
  return below == 0 || below == 8;
}

// The edge midpoint m of the grid (one coordinate 0, the others +-1) as the
// mean of the two corners of its edge.
void PatchEdge(Grid& g, int a, int b, int c) {
  if (a == 0) {
    g.at(0, b, c) = (g.at(-1, b, c) + g.at(1, b, c)) * 0.5f;
  } else if (b == 0) {
    g.at(a, 0, c) = (g.at(a, -1, c) + g.at(a, 1, c)) * 0.5f;
  } else {
    g.at(a, b, 0) = (g.at(a, b, -1) + g.at(a, b, 1)) * 0.5f;
  }
}

Camera* CameraInUse() {
  Camera* camera = camera_in_use;
  if (camera == nullptr) return nullptr;
  // A camera freed since it was last in use must not be read.
  if (std::find(Camera::cam_list.begin(), Camera::cam_list.end(), camera) == Camera::cam_list.end()) return nullptr;
  return camera;
}

// The crossing of the threshold between values va and vb as a fraction of the
// way from a to b. Values that are infinite or not numbers give no usable
// fraction; the crossing is then put where the fraction stops making sense,
// so no vertex ever leaves its cell edge.
float CrossingFraction(float threshold, float va, float vb) {
  const float t = (threshold - va) / (vb - va);
  if (t >= 0.0f && t <= 1.0f) return t;
  if (t > 1.0f) return 1.0f;
  if (t < 0.0f) return 0.0f;
  return 0.5f;
}

float Finite(float v) { return std::isfinite(v) ? v : 0.0f; }

// A batched extraction's blob field, and its smooth normals: the crossing
// points the triangles use (each once per cell) and, per vertex, the one it
// lies on. Kept from one extraction to the next, so they stop allocating.
BlobFieldBatch batch_field;
std::vector<float> crossing_x, crossing_y, crossing_z;
std::vector<uint32_t> vertex_crossing;
std::vector<float> shifted;
std::vector<float> normal_values[6];

}  // namespace

void Fluid::ExtractSurface() { Extract(); }

bool Fluid::Extract() {
  extracting_ = true;
  ExtractInto();
  extracting_ = false;
  march_field_ = nullptr;
  if (!free_pending_) return true;
  ReleaseAndDelete();
  return false;
}

void Fluid::ExtractInto() {
  Surface* s = surf_list.empty() ? nullptr : surf_list.front();
  if (s == nullptr) return;
  // Emptied, not released: the next extraction refills the same storage.
  s->vert_coords.clear();
  s->vert_norm.clear();
  s->vert_col.clear();
  s->vert_tex_coords0.clear();
  s->vert_tex_coords1.clear();
  s->tris.clear();
  s->no_verts = 0;
  s->no_tris = 0;
  s->reset_vbo = -1;

  Camera* camera = CameraInUse();
  march_field_ = field_function;
  if (camera == nullptr || march_field_ == nullptr) return;
  if (y_face_cache == nullptr || z_face_cache == nullptr || x_face_cache == nullptr || y_face_stamp == nullptr ||
      z_face_stamp == nullptr || x_face_stamp == nullptr) {
    return;
  }

  fluid_eye_x = camera->EntityX(0);
  fluid_eye_y = camera->EntityY(0);
  fluid_eye_z = camera->EntityZ(0);
  if (mode == 0) {
    blob_render_list.assign(blobs.begin(), blobs.end());
  } else if (mode == 2) {
    current_field_array = field_array;
    if (field_array != nullptr) MQ_GetInvMatrix(field_array->mat);
  }

  const float h = camera->range_far;
  // An empty or unbounded root would split without end.
  if (!(h > 0.0f) || !std::isfinite(h) || !std::isfinite(fluid_eye_x) || !std::isfinite(fluid_eye_y) ||
      !std::isfinite(fluid_eye_z)) {
    return;
  }
  std::copy(&camera->frustum[0][0], &camera->frustum[0][0] + 24, &march_planes[0][0]);
  // Stamps start at 0, which no extraction ever uses.
  if (++extraction == 0) extraction = 1;
  march_level = 0;
  const float corners[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  // A field of the caller's may count on when and where it is called; the
  // built-in blob field does not.
  batched_ = march_field_ == BlobFieldSum;
  if (batched_) {
    batch_field.Take();
    crossing_x.clear();
    crossing_y.clear();
    crossing_z.clear();
    vertex_crossing.clear();
  }
  MarchOctree(fluid_eye_x, fluid_eye_y, fluid_eye_z, h, corners);
  if (batched_) {
    batched_ = false;
    if ((brush.fx & kFxFlat) == 0) FinishBatchedNormals(s);
  }
}

void Fluid::FinishBatchedNormals(Surface* s) {
  const size_t m = crossing_x.size();
  const float* cx = crossing_x.data();
  const float* cy = crossing_y.data();
  const float* cz = crossing_z.data();
  shifted.resize(m);
  // x + 1, x - 1, y + 1, y - 1, z + 1, z - 1: the points of the central
  // differences, each coordinate moved as the one-at-a-time path moves it.
  for (int k = 0; k < 6; ++k) {
    const int axis = k / 2;
    const float* from = axis == 0 ? cx : axis == 1 ? cy : cz;
    if (k % 2 == 0) {
      for (size_t i = 0; i < m; ++i) shifted[i] = from[i] + 1.0f;
    } else {
      for (size_t i = 0; i < m; ++i) shifted[i] = from[i] - 1.0f;
    }
    normal_values[k].resize(m);
    batch_field.Sum(axis == 0 ? shifted.data() : cx, axis == 1 ? shifted.data() : cy,
                    axis == 2 ? shifted.data() : cz, m, normal_values[k].data());
  }
  const size_t verts = vertex_crossing.size();
  s->vert_norm.resize(verts * 3);
  float* n = s->vert_norm.data();
  for (size_t v = 0; v < verts; ++v, n += 3) {
    const uint32_t c = vertex_crossing[v];
    n[0] = Finite(normal_values[0][c] - normal_values[1][c]);
    n[1] = Finite(normal_values[2][c] - normal_values[3][c]);
    n[2] = Finite(normal_values[4][c] - normal_values[5][c]);
  }
}

void Fluid::MarchOctree(float x, float y, float z, float h, const float c[8]) {
  // Freed by its own field function: nothing of this extraction is drawn.
  if (free_pending_) return;
  const int level = march_level;
  // Below the last cached level a cell cannot split: it would write past the
  // caches.
  bool leaf = IsLeaf(x, y, z, h) || level >= kLevels || level < 0;
  // Most leaves lie wholly on one side of the threshold: they give no
  // triangles, in view or not, and a leaf leaves nothing in the caches.
  if (leaf && NoCrossing(c, threshold)) return;

  for (const float* p : march_planes) {
    const float d = p[0] * x + p[1] * y + (p[3] - p[2] * z);
    if (d <= -h * kCullReach) return;
  }

  int sx = 0, sy = 0, sz = 0;
  if (!leaf) {
    const float inv = 1.0f / h;
    auto slot = [&](float p, float eye) {
      const float t = (p - eye) * inv;
      const double s = static_cast<double>(centre_index[level]) + 0.5 + static_cast<double>(t);
      // Far off the slots only when the coordinates have run out of
      // precision for this cell size; such a cell is not split.
      if (!(s >= 0.0 && s < kSlots - 1)) return -1;
      return static_cast<int>(s);
    };
    sx = slot(x, fluid_eye_x);
    sy = slot(y, fluid_eye_y);
    sz = slot(z, fluid_eye_z);
    leaf = sx < 0 || sy < 0 || sz < 0;
  }
  if (leaf) {
    PolygoniseCell(x - h, y - h, z - h, x + h, y + h, z + h, c);
    return;
  }

  Grid g;
  for (int k = 0; k < 8; ++k) g.at(k & 1 ? 1 : -1, k & 2 ? 1 : -1, k & 4 ? 1 : -1) = c[k];

  // The lower-face points, from the cells below this one on each axis. An
  // entry that no cell wrote during this extraction is the field's value
  // from an earlier one, or from elsewhere along its row: found afresh.
  LevelCache& yc = y_face_cache[level];
  LevelCache& zc = z_face_cache[level];
  LevelCache& xc = x_face_cache[level];
  LevelStamps& ys = y_face_stamp[level];
  LevelStamps& zs = z_face_stamp[level];
  LevelStamps& xs = x_face_stamp[level];
  const uint32_t now = extraction;
  // A field function that frees this fluid is not called again.
  const FieldFunction field = CellField();
  auto f = [this, field](float px, float py, float pz) {
    return free_pending_ || field == nullptr ? 0.0f : field(px, py, pz);
  };
  // Which neighbours of this level, across a face or an edge, are leaves:
  // the points they share with this cell are patched below, so an unwritten
  // entry among them needs no evaluation.
  // Each neighbour's distance from the eye is IsLeaf's sum of its three
  // axis distances, in IsLeaf's order; those are found once per axis.
  const float h2 = 2.0f * h;
  float far_x[3], far_y[3], far_z[3];
  for (int a = -1; a <= 1; ++a) {
    far_x[a + 1] = std::fabs((x + h2 * a) - fluid_eye_x);
    far_y[a + 1] = std::fabs((y + h2 * a) - fluid_eye_y);
    far_z[a + 1] = std::fabs((z + h2 * a) - fluid_eye_z);
  }
  const double split_reach = 3.0 * static_cast<double>(h);
  bool leaf_at[3][3][3] = {};
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) {
      for (int cz = 0; cz < 3; ++cz) {
        const int moved = (a != 1) + (b != 1) + (cz != 1);
        if (moved != 1 && moved != 2) continue;
        const float l1 = far_y[b] + far_z[cz] + far_x[a];
        leaf_at[a][b][cz] = split_reach < 0.1 * static_cast<double>(l1);
      }
    }
  }
  auto patched = [&](int a, int b, int cz) {
    if ((a != 0 && leaf_at[a + 1][1][1]) || (b != 0 && leaf_at[1][b + 1][1]) || (cz != 0 && leaf_at[1][1][cz + 1])) {
      return true;
    }
    return (a != 0) + (b != 0) + (cz != 0) == 2 && leaf_at[a + 1][b + 1][cz + 1];
  };
  // A point's value: at once from the caller's field; queued for one call
  // of the batched blob field once all of this cell's points are known.
  float queued_x[19], queued_y[19], queued_z[19];
  float* queued_to[19];
  int queued = 0;
  auto find = [&](float& v, float px, float py, float pz) {
    if (batched_) {
      queued_x[queued] = px;
      queued_y[queued] = py;
      queued_z[queued] = pz;
      queued_to[queued++] = &v;
    } else {
      v = f(px, py, pz);
    }
  };
  auto read = [&](LevelCache& cache, LevelStamps& stamps, int i, int j, int a, int b, int cz) {
    float& v = g.at(a, b, cz);
    if (stamps[i][j] == now) {
      v = cache[i][j];
    } else if (patched(a, b, cz)) {
      v = 0.0f;
    } else {
      find(v, x + a * h, y + b * h, z + cz * h);
    }
  };
  read(yc, ys, sx, sz, 0, -1, 0);
  read(yc, ys, sx + 1, sz, 1, -1, 0);
  read(yc, ys, sx, sz + 1, 0, -1, 1);
  read(yc, ys, sx + 1, sz + 1, 0, -1, -1);
  read(zc, zs, sx, sy, 0, 0, -1);
  read(zc, zs, sx + 1, sy, 1, 0, -1);
  read(zc, zs, sx, sy + 1, 0, 1, -1);
  read(zc, zs, sx + 1, sy + 1, -1, 0, -1);
  read(xc, xs, sy, sz, -1, 0, 0);
  read(xc, xs, sy + 1, sz, -1, 1, 0);
  read(xc, xs, sy, sz + 1, -1, 0, 1);
  read(xc, xs, sy + 1, sz + 1, -1, -1, 0);

  // The seven points no other cell of this level finds first.
  find(g.at(0, 0, 0), x, y, z);
  find(g.at(1, 0, 0), x + h, y, z);
  find(g.at(0, 1, 0), x, y + h, z);
  find(g.at(1, 1, 0), x + h, y + h, z);
  find(g.at(0, 0, 1), x, y, z + h);
  find(g.at(1, 0, 1), x + h, y, z + h);
  find(g.at(0, 1, 1), x, y + h, z + h);
  if (queued > 0) {
    float values[19];
    batch_field.Sum(queued_x, queued_y, queued_z, static_cast<size_t>(queued), values);
    for (int i = 0; i < queued; ++i) *queued_to[i] = values[i];
  }

  // Where a neighbour of this level is a leaf, it sees the shared face (or
  // edge) only at its corners: the points between take the values that
  // make this side cross where that side does.
  struct Face {
    int axis, side;
    int a, b, c, d;  // corner numbers in the face's own order
  };
  static constexpr Face kFaces[6] = {{2, -1, 0, 1, 2, 3}, {2, 1, 4, 5, 6, 7}, {0, -1, 0, 2, 4, 6},
                                     {0, 1, 1, 3, 5, 7},  {1, -1, 0, 1, 4, 5}, {1, 1, 2, 3, 6, 7}};
  for (const Face& face : kFaces) {
    int o[3] = {0, 0, 0};
    o[face.axis] = face.side;
    if (!leaf_at[o[0] + 1][o[1] + 1][o[2] + 1]) continue;
    // The four edge midpoints of the face: its own coordinate fixed, one of
    // the other two 0 and the last +-1.
    const int u = (face.axis + 1) % 3, w = (face.axis + 2) % 3;
    for (int other : {u, w}) {
      for (int sign : {-1, 1}) {
        int m[3] = {0, 0, 0};
        m[face.axis] = face.side;
        m[other == u ? w : u] = sign;
        PatchEdge(g, m[0], m[1], m[2]);
      }
    }
    g.at(o[0], o[1], o[2]) = FaceCentreValue(c[face.a], c[face.b], c[face.c], c[face.d]);
  }
  static constexpr int kEdgeNeighbours[12][3] = {{0, -1, -1}, {0, 1, -1}, {0, -1, 1}, {0, 1, 1},
                                                 {-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}, {1, 1, 0},
                                                 {-1, 0, -1}, {1, 0, -1}, {-1, 0, 1}, {1, 0, 1}};
  for (const int* e : kEdgeNeighbours) {
    if (leaf_at[e[0] + 1][e[1] + 1][e[2] + 1]) PatchEdge(g, e[0], e[1], e[2]);
  }

  // The upper-face points, for the cells above this one.
  auto write = [&](LevelCache& cache, LevelStamps& stamps, int i, int j, int a, int b, int cz) {
    cache[i][j] = g.at(a, b, cz);
    stamps[i][j] = now;
  };
  write(yc, ys, sx, sz, 0, 1, 0);
  write(yc, ys, sx + 1, sz, 1, 1, 0);
  write(yc, ys, sx, sz + 1, 0, 1, 1);
  write(yc, ys, sx + 1, sz + 1, 0, 1, -1);
  write(zc, zs, sx, sy, 0, 0, 1);
  write(zc, zs, sx + 1, sy, 1, 0, 1);
  write(zc, zs, sx, sy + 1, 0, 1, 1);
  write(zc, zs, sx + 1, sy + 1, -1, 0, 1);
  write(xc, xs, sy, sz, 1, 0, 0);
  write(xc, xs, sy + 1, sz, 1, 1, 0);
  write(xc, xs, sy, sz + 1, 1, 0, 1);
  write(xc, xs, sy + 1, sz + 1, 1, -1, 0);

  // Which of the 27 points lie below the threshold, one bit each (bit
  // 9a + 3b + c for g.v[a][b][c]): a child whose eight bits are all set or
  // all clear has no crossing.
  uint32_t below = 0;
  const float* point = &g.v[0][0][0];
  int first = 0;
#ifdef __SSE2__
  const __m128 level4 = _mm_set1_ps(threshold);
  for (; first + 4 <= 27; first += 4) {
    const int lanes = _mm_movemask_ps(_mm_cmplt_ps(_mm_loadu_ps(point + first), level4));
    below |= static_cast<uint32_t>(lanes) << first;
  }
#endif
  for (int i = first; i < 27; ++i) below |= (point[i] < threshold ? 1u : 0u) << i;
  const float hh = h * 0.5f;
  ++march_level;
  for (int k = 0; k < 8; ++k) {
    const int ox = k & 1, oy = (k >> 1) & 1, oz = (k >> 2) & 1;
    const float cx = x + (ox ? hh : -hh), cy = y + (oy ? hh : -hh), cz = z + (oz ? hh : -hh);
    // The child's own first test, made here: most children are leaves
    // without a crossing, and skipping their calls is most of the walk.
    const uint32_t corners = kChildCorners << (9 * ox + 3 * oy + oz);
    const uint32_t inside = below & corners;
    if ((inside == 0 || inside == corners) && (march_level >= kLevels || IsLeaf(cx, cy, cz, hh))) continue;
    float cc[8];
    for (int j = 0; j < 8; ++j) cc[j] = g.v[ox + (j & 1)][oy + ((j >> 1) & 1)][oz + ((j >> 2) & 1)];
    MarchOctree(cx, cy, cz, hh, cc);
  }
  --march_level;
}

float Fluid::FaceCentreValue(float a, float b, float c, float d) const {
  const float t = threshold;
  const int m = (a < t ? 1 : 0) + (b < t ? 2 : 0) + (c < t ? 4 : 0) + (d < t ? 8 : 0);
  const float mean = (a + b + c + d) / 4.0f;
  // The corner alone on its side, with its neighbours along the face's first
  // axis (p) and second (q): the centre value puts the centre's crossings on
  // the line between the two edge crossings next to that corner.
  auto lone = [t](float k, float p, float q) {
    const float u = (t - k) / (q - k);
    const float w = (t - k) / (p - k);
    return k + (t - k) * (u + w) / (2.0f * u * w);
  };
  float v = mean;
  switch (m) {
    case 0:
    case 15:
      return mean;
    case 1:
    case 14:
    case 9:
      v = lone(a, b, c);
      break;
    case 2:
    case 13:
    case 6:
      v = lone(b, a, d);
      break;
    case 4:
    case 11:
      v = lone(c, d, a);
      break;
    case 7:
    case 8:
      v = lone(d, c, b);
      break;
    case 3:
    case 12: {
      const float s = (t - a) / (c - a) + (t - b) / (d - b);
      if (s < 1.0f) {
        const float h = (a + b) / 2.0f;
        v = (t - h) / s + h;
      } else {
        const float h = (c + d) / 2.0f;
        v = (t - h) / (2.0f - s) + h;
      }
      break;
    }
    default: {  // 5 and 10
      const float s = (t - a) / (b - a) + (t - c) / (d - c);
      if (s < 1.0f) {
        const float h = (a + c) / 2.0f;
        v = (t - h) / s + h;
      } else {
        const float h = (b + d) / 2.0f;
        v = (t - h) / (2.0f - s) + h;
      }
      break;
    }
  }
  // A corner exactly at the threshold leaves the ratios above without a
  // value; the mean keeps the face usable.
  return std::isfinite(v) ? v : mean;
}

void Fluid::PolygoniseCell(float x0, float y0, float z0, float x1, float y1, float z1, const float values[8]) {
  using namespace marching_cubes;
  const float t = threshold;
  int index = 0;
  for (int k = 0; k < 8; ++k) {
    if (values[kVertexCorner[k]] < t) index |= 1 << k;
  }
  const uint16_t mask = kEdges[static_cast<size_t>(index)];
  if (mask == 0) return;
  Surface* s = surf_list.empty() ? nullptr : surf_list.front();
  if (s == nullptr) return;

  float cross[12][3];
  for (int e = 0; e < 12; ++e) {
    if (!(mask & (1u << e))) continue;
    const int ca = kVertexCorner[kEdgeVertices[e][0]];
    const int cb = kVertexCorner[kEdgeVertices[e][1]];
    const float pa[3] = {ca & 1 ? x1 : x0, ca & 2 ? y1 : y0, ca & 4 ? z1 : z0};
    const float pb[3] = {cb & 1 ? x1 : x0, cb & 2 ? y1 : y0, cb & 4 ? z1 : z0};
    const float f = CrossingFraction(t, values[ca], values[cb]);
    for (int i = 0; i < 3; ++i) cross[e][i] = pa[i] + f * (pb[i] - pa[i]);
  }

  const bool flat = (brush.fx & kFxFlat) != 0;
  // A field function that frees this fluid is not called again.
  const FieldFunction user_field = CellField();
  auto field = [this, user_field](float px, float py, float pz) {
    return free_pending_ || user_field == nullptr ? 0.0f : user_field(px, py, pz);
  };
  const int8_t* row = kTriangles[index];
  int32_t crossing_at[12] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  for (int i = 0; i < 16 && row[i] >= 0; i += 3) {
    const float* p[3] = {cross[row[i]], cross[row[i + 1]], cross[row[i + 2]]};
    for (const float* q : p) {
      s->vert_coords.push_back(q[0]);
      s->vert_coords.push_back(q[1]);
      s->vert_coords.push_back(-q[2]);
    }
    if (flat) {
      const float e0[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
      const float e1[3] = {p[2][0] - p[1][0], p[2][1] - p[1][1], p[2][2] - p[1][2]};
      const float n[3] = {e0[1] * e1[2] - e0[2] * e1[1], e0[2] * e1[0] - e0[0] * e1[2],
                          e0[0] * e1[1] - e0[1] * e1[0]};
      for (int k = 0; k < 3; ++k) s->vert_norm.insert(s->vert_norm.end(), {n[0], n[1], n[2]});
    } else if (batched_) {
      // Found for the whole surface at the end; a crossing two triangles
      // share is the same point, so it is asked for once.
      for (int k = 0; k < 3; ++k) {
        const int e = row[i + k];
        if (crossing_at[e] < 0) {
          crossing_at[e] = static_cast<int32_t>(crossing_x.size());
          crossing_x.push_back(cross[e][0]);
          crossing_y.push_back(cross[e][1]);
          crossing_z.push_back(cross[e][2]);
        }
        vertex_crossing.push_back(static_cast<uint32_t>(crossing_at[e]));
      }
    } else {
      for (const float* q : p) {
        // One statement per call, so the order is this one whatever the
        // compiler: a caller's field may count on it.
        const float x_up = field(q[0] + 1.0f, q[1], q[2]);
        const float x_down = field(q[0] - 1.0f, q[1], q[2]);
        const float y_up = field(q[0], q[1] + 1.0f, q[2]);
        const float y_down = field(q[0], q[1] - 1.0f, q[2]);
        const float z_up = field(q[0], q[1], q[2] + 1.0f);
        const float z_down = field(q[0], q[1], q[2] - 1.0f);
        const float gx = x_up - x_down, gy = y_up - y_down, gz = z_up - z_down;
        // A field that is infinite or undefined beside the surface gives
        // no direction there.
        s->vert_norm.insert(s->vert_norm.end(), {Finite(gx), Finite(gy), Finite(gz)});
      }
    }
    s->no_verts += 3;
  }
}

// --- drawing -----------------------------------------------------------------

namespace {

// Texture layer i of the entity brush. The surface has no coordinates of its
// own: plain layers take them from the GL's object planes, sphere and cube
// maps generate their own.
void SetUpFluidLayer(int i, const Texture& t, GLuint name, int& generated) {
  BindLinearLayer(i, t, name);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  const int32_t flags = t.flags;

  SetUpGeneratedCoords(t, name, generated);
  if (flags <= 63) {
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_TEXTURE_GEN_T);
  }
  ApplyTexEnvMode(t.blend);
  LoadTextureMatrix(t);
}

}  // namespace

void Fluid::Render() {
  if (Extract()) DrawSurface();
}

void Fluid::DrawSurface() {
  Surface* s = surf_list.empty() ? nullptr : surf_list.front();
  if (s == nullptr) return;
  glBindBuffer(GL_ARRAY_BUFFER, 0);  // the arrays come from client memory

  ApplyOrderDepth(order);

  const Brush& b = brush;
  // The next mesh skips its blend function when the cache says it is set.
  if (ApplyBlendMode(b.blend)) Global::blend_mode = b.blend;

  GLfloat ambient[4];
  ApplyFullBright((b.fx & kFxFullBright) != 0, ambient);
  ApplyVertexColours(false);  // the surface has no vertex colours
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
  const bool fog_off = (b.fx & kFxNoFog) && fog_enabled == 1;
  if (fog_off) glDisable(GL_FOG);
  if (b.fx & kFxNoCull) {
    glDisable(GL_CULL_FACE);
  } else {
    glEnable(GL_CULL_FACE);
  }

  const GLfloat colour[4] = {b.red, b.green, b.blue, b.alpha};
  const GLfloat specular[4] = {b.shine, b.shine, b.shine, b.shine};
  const GLfloat shininess = 100.0f;
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, colour);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, colour);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SHININESS, &shininess);

  const int32_t verts = std::min({std::max(s->no_verts, 0), static_cast<int32_t>(s->vert_coords.size() / 3),
                                  static_cast<int32_t>(s->vert_norm.size() / 3)});
  int layers = 0;
  int generated = 0;
  if (s->ShaderMat != nullptr) {
    // A material may ask for any of the surface's arrays: each must hold a
    // value for every vertex drawn.
    const size_t n = static_cast<size_t>(verts);
    s->vert_col.assign(n * 4, 1.0f);
    s->vert_tex_coords0.assign(n * 2, 0.0f);
    s->vert_tex_coords1.assign(n * 2, 0.0f);
    s->ShaderMat->TurnOn(mat, s, nullptr);
  } else {
    layers = std::min(std::max(b.no_texs, 0), static_cast<int32_t>(Brush::kMaxTextures));
    for (int i = 0; i < layers; ++i) {
      if (b.tex[i] == nullptr) continue;
      SetUpFluidLayer(i, *b.tex[i], static_cast<GLuint>(b.cache_frame[i]), generated);
    }
  }
  // No unit may read a coordinate array left by an earlier draw: the
  // surface has none, and GL would read past whatever that array was.
  glActiveTexture(GL_TEXTURE0);
  glClientActiveTexture(GL_TEXTURE0);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);

  // The surface is in world coordinates: drawn under the camera's modelview.
  glMatrixMode(GL_MODELVIEW);
  if (verts > 0) {
    glNormalPointer(GL_FLOAT, 0, s->vert_norm.data());
    glVertexPointer(3, GL_FLOAT, 0, s->vert_coords.data());
    glDrawArrays(GL_TRIANGLES, 0, verts);
  }

  // Every unit that took a layer is put back, generated coordinates
  // included: left on, they would replace the coordinates of every textured
  // mesh drawn after the fluid.
  if (layers > 0) {
    ResetTextureLayers(layers, 1);
    glActiveTexture(GL_TEXTURE0);
    glClientActiveTexture(GL_TEXTURE0);
    glMatrixMode(GL_MODELVIEW);
  }
  if (fog_off) glEnable(GL_FOG);
  if (order != 0) glDepthMask(GL_TRUE);
  if (s->ShaderMat != nullptr) s->ShaderMat->TurnOff();
}
