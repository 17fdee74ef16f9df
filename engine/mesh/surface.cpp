#include "engine/mesh/surface.h"

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/freed.h"
#include "engine/core/global.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/spare_arrays.h"

namespace {

// Entry i of an array, or 0 when the array has no such entry.
template <typename T>
T At(const std::vector<T>& a, int64_t i) {
  return (i >= 0 && i < static_cast<int64_t>(a.size())) ? a[static_cast<size_t>(i)] : T(0);
}

// True when entries first .. first + count - 1 all exist.
inline bool Has(const std::vector<float>& a, int64_t first, int64_t count) {
  return first >= 0 && first + count <= static_cast<int64_t>(a.size());
}

// Sets one colour component (0 red .. 3 alpha) of every vertex.
void SetEveryColor(std::vector<float>& col, int32_t no_verts, int component, float value) {
  const size_t n = std::min(static_cast<size_t>(std::max(no_verts, 0)), col.size() / 4);
  for (size_t v = 0; v < n; ++v) col[v * 4 + component] = value;
}

inline uint64_t Mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  return x ^ (x >> 33);
}

// Positions gathered by UpdateNormals. A position belongs to the first group
// (in the order groups were made) whose key lies within kEps of it on every
// axis, else it starts a group of its own. A tolerance is no ordering (two
// keys can each be near a third and not each other), so the groups are found
// through a grid of cells, each 61 tolerances wide (no round number, so that
// whole-numbered positions seldom sit on a boundary). A key within the
// tolerance lies, on each axis, between the cells of the two ends of
// p - kReach .. p + kReach: rounding and floor never move a smaller value
// past a larger one. Those cells are mostly one and the same, so a position
// looks in one cell (two on an axis where it lies within twice the
// tolerance of a boundary) and meets a key or two there.
//
// The cells are an open-addressed table of 8-byte slots: a tag from the
// cell's hash and the cell's newest key. A slot is found by its tag alone, so
// two cells whose hashes agree in the slot and the tag share one chain; that
// costs a Near test more and changes no group, as each position still
// meets every key of its own cell. The tables are made for every smoothing,
// and wide slots and per-group cells would cost more to clear and touch than
// all the probes into them.
class PositionGroups {
 public:
  using Key = std::array<float, 3>;

  explicit PositionGroups(size_t positions) {
    size_t capacity = 16;
    while (capacity < 2 * positions) capacity *= 2;
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    keys_.reserve(positions);
    next_.reserve(positions);
    sums.reserve(positions);
  }

  // The group of p, or -1 when no key is near it.
  int32_t Find(const Key& p) const {
    // Per axis the cells the interval around p meets: the cells of its two
    // ends, and the one between them should the end cells be clamped apart.
    int64_t cells[3][3];
    int count[3];
    for (int i = 0; i < 3; ++i) {
      const int64_t lo = CellIndex(static_cast<double>(p[i]) - kReach);
      const int64_t hi = CellIndex(static_cast<double>(p[i]) + kReach);
      count[i] = 0;
      cells[i][count[i]++] = lo;
      if (hi != lo) cells[i][count[i]++] = lo + 1;
      if (hi != lo && hi != lo + 1) cells[i][count[i]++] = hi;
    }
    int32_t best = -1;
    for (int a = 0; a < count[0]; ++a) {
      for (int b = 0; b < count[1]; ++b) {
        for (int c = 0; c < count[2]; ++c) {
          const Cell around{cells[0][a], cells[1][b], cells[2][c]};
          for (int32_t g = Head(HashOf(around)); g >= 0; g = next_[static_cast<size_t>(g)]) {
            if ((best < 0 || g < best) && Near(keys_[static_cast<size_t>(g)], p)) best = g;
          }
        }
      }
    }
    return best;
  }

  int32_t FindOrAdd(const Key& p) {
    const int32_t g = Find(p);
    if (g >= 0) return g;
    const int32_t added = static_cast<int32_t>(keys_.size());
    keys_.push_back(p);
    sums.push_back({0.0, 0.0, 0.0});
    next_.push_back(-1);
    if (2 * keys_.size() > slots_.size()) {
      Grow();
    } else {
      Chain(added);
    }
    return added;
  }

  std::vector<std::array<double, 3>> sums;  // per group

 private:
  using Cell = std::array<int64_t, 3>;
  struct Slot {
    uint32_t tag = 0;
    int32_t head = -1;  // the cell's newest key; -1: an empty slot
  };
  static constexpr float kEps = 1e-6f;

  static uint32_t Tag(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

  int32_t Head(uint64_t hash) const {
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.head < 0) return -1;
      if (slot.tag == Tag(hash)) return slot.head;
    }
  }

  // Puts key g in front of its cell's chain (each cell chains its keys from
  // the newest down).
  void Chain(int32_t g) {
    const uint64_t hash = HashOf(CellOf(keys_[static_cast<size_t>(g)]));
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.head < 0 || slot.tag == Tag(hash)) {
        next_[static_cast<size_t>(g)] = slot.head;
        slot = Slot{Tag(hash), g};
        return;
      }
    }
  }

  // A larger table chains every key again, oldest first: cells that shared
  // a slot in the smaller one may not share one now.
  void Grow() {
    slots_.assign(2 * slots_.size(), Slot{});
    mask_ = slots_.size() - 1;
    for (int32_t g = 0; g < static_cast<int32_t>(keys_.size()); ++g) Chain(g);
  }

  static uint64_t HashOf(const Cell& c) {
    return Mix(static_cast<uint64_t>(c[0]) ^ Mix(static_cast<uint64_t>(c[1]) ^ Mix(static_cast<uint64_t>(c[2]))));
  }
  static bool Near(const Key& a, const Key& b) {
    for (int i = 0; i < 3; ++i) {
      if (!(std::fabs(a[i] - b[i]) <= kEps)) return false;
    }
    return true;
  }
  static constexpr double kCellWidth = 61.0 * static_cast<double>(kEps);
  // Twice the tolerance: Near compares a float difference, which can round a
  // distance just past the tolerance down onto it.
  static constexpr double kReach = 2.0 * static_cast<double>(kEps);
  static int64_t CellIndex(double x) {
    const double q = std::floor(x / kCellWidth);
    // Far-out or non-finite coordinates share an end cell; Near still
    // decides, so nothing is merged that should not be.
    return q > -1e15 && q < 1e15 ? static_cast<int64_t>(q) : (q > 0 ? int64_t{1} << 50 : -(int64_t{1} << 50));
  }
  static Cell CellOf(const Key& p) {
    return Cell{CellIndex(p[0]), CellIndex(p[1]), CellIndex(p[2])};
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  std::vector<Key> keys_;      // per group: its first position
  std::vector<int32_t> next_;  // per group: the next older key of its cell
};

GLuint* BufferNames(int32_t* ids) { return reinterpret_cast<GLuint*>(ids); }

// Every live surface. A plain pointer, so surfaces built during static
// start-up find it already empty.
Surface* surface_chain = nullptr;

}  // namespace

Surface::Surface() {
  next_surface_ = surface_chain;
  if (surface_chain != nullptr) surface_chain->prev_surface_ = this;
  surface_chain = this;
  // Built directly rather than through Brush::CreateBrush: the surface's own
  // brush starts white, opaque and untextured.
  brush = new Brush();
  vbo_enabled = ::vbo_enabled;
  ShaderMat = ambient_shader;
}

Surface::~Surface() {
  NotifyFreed(FreedKind::kSurface, this);
  // A surface that never uploaded anything has no names and must free
  // without a GL context (mesh tests run without one).
  if (vbo_id[0] != 0) glDeleteBuffers(kVboSlots, BufferNames(vbo_id));
  delete brush;
  for (std::vector<float>* v : {&vert_coords, &vert_norm, &vert_tex_coords0, &vert_tex_coords1, &vert_col}) {
    KeepArray(*v);
  }
  KeepArray(tris);
  if (prev_surface_ != nullptr) {
    prev_surface_->next_surface_ = next_surface_;
  } else if (surface_chain == this) {
    surface_chain = next_surface_;
  }
  if (next_surface_ != nullptr) next_surface_->prev_surface_ = prev_surface_;
}

void Surface::ForgetShader(const Shader* shader) {
  if (shader == nullptr) return;
  for (Surface* s = surface_chain; s != nullptr; s = s->next_surface_) {
    if (s->ShaderMat == shader) s->ShaderMat = nullptr;
  }
}

Surface* Surface::Copy() const {
  Surface* s = new Surface();
  s->no_verts = no_verts;
  s->no_tris = no_tris;
  s->vert_coords = vert_coords;
  s->vert_norm = vert_norm;
  s->vert_tex_coords0 = vert_tex_coords0;
  s->vert_tex_coords1 = vert_tex_coords1;
  s->vert_col = vert_col;
  s->tris = tris;
  s->vert_bone1_no = vert_bone1_no;
  s->vert_bone2_no = vert_bone2_no;
  s->vert_bone3_no = vert_bone3_no;
  s->vert_bone4_no = vert_bone4_no;
  s->vert_weight1 = vert_weight1;
  s->vert_weight2 = vert_weight2;
  s->vert_weight3 = vert_weight3;
  s->vert_weight4 = vert_weight4;
  // The copy keeps its own brush object and takes this brush's values.
  if (brush) *s->brush = *brush;
  s->vert_array_size = vert_array_size;
  s->tri_array_size = tri_array_size;
  s->vmin = vmin;
  s->vmax = vmax;
  s->vbo_enabled = vbo_enabled;
  s->ShaderMat = ShaderMat;
  return s;
}

int32_t Surface::AddVertex(float x, float y, float z, float u, float v, float /*w*/) {
  vert_coords.push_back(x);
  vert_coords.push_back(y);
  vert_coords.push_back(-z);
  vert_norm.insert(vert_norm.end(), {0.0f, 0.0f, 0.0f});
  vert_col.insert(vert_col.end(), {1.0f, 1.0f, 1.0f, 1.0f});
  vert_tex_coords0.push_back(u);
  vert_tex_coords0.push_back(v);
  vert_tex_coords1.insert(vert_tex_coords1.end(), {0.0f, 0.0f});
  ++no_verts;
  return no_verts - 1;
}

int32_t Surface::AddTriangle(int32_t a, int32_t b, int32_t c) {
  // A corner is kept as 16 bits; cutting a larger number would silently
  // point the triangle at some other vertex, so such triangles are refused,
  // as are corners that name no vertex yet.
  const int32_t limit = std::min(no_verts - 1, kMaxCorner);
  for (int32_t corner : {a, b, c}) {
    if (corner < 0 || corner > limit) return -1;
  }
  tris.push_back(static_cast<uint16_t>(c));
  tris.push_back(static_cast<uint16_t>(b));
  tris.push_back(static_cast<uint16_t>(a));
  ++no_tris;
  reset_vbo |= kVboCoords | kVboTexCoords | kVboTris;
  return no_tris;
}

void Surface::RemoveTri(int32_t t) {
  // Erasing in place keeps every other triangle in its order with its
  // corners, exactly as re-adding them one by one would.
  const int32_t count = std::min(no_tris, static_cast<int32_t>(tris.size() / 3));
  tris.resize(static_cast<size_t>(std::max(count, 0)) * 3);
  if (t >= 0 && t < count) {
    const auto first = tris.begin() + static_cast<std::ptrdiff_t>(t) * 3;
    tris.erase(first, first + 3);
  }
  no_tris = static_cast<int32_t>(tris.size() / 3);
  tri_array_size = 1;
  reset_vbo = -1;
}

void Surface::ClearSurface(int32_t clear_verts, int32_t clear_tris) {
  // clear() keeps the capacity: surfaces refilled every frame (particle
  // batches) then stop allocating after the first frames.
  if (clear_verts) {
    vert_coords.clear();
    vert_norm.clear();
    vert_col.clear();
    vert_tex_coords0.clear();
    vert_tex_coords1.clear();
    no_verts = 0;
    vert_array_size = 1;
  }
  if (clear_tris) {
    tris.clear();
    no_tris = 0;
    tri_array_size = 1;
  }
  reset_vbo = -1;
}

void Surface::VertexCoords(int32_t v, float x, float y, float z) {
  const int64_t i = static_cast<int64_t>(v) * 3;
  if (!Has(vert_coords, i, 3)) return;
  vert_coords[i] = x;
  vert_coords[i + 1] = y;
  vert_coords[i + 2] = -z;
  reset_vbo |= kVboCoords;
}

void Surface::VertexNormal(int32_t v, float nx, float ny, float nz) {
  const int64_t i = static_cast<int64_t>(v) * 3;
  if (!Has(vert_norm, i, 3)) return;
  vert_norm[i] = nx;
  vert_norm[i + 1] = ny;
  vert_norm[i + 2] = -nz;
  reset_vbo |= kVboNormals;
}

void Surface::VertexColor(int32_t v, float r, float g, float b, float a) {
  const int64_t i = static_cast<int64_t>(v) * 4;
  if (!Has(vert_col, i, 4)) return;
  vert_col[i] = Brush::ColorComponent(r);
  vert_col[i + 1] = Brush::ColorComponent(g);
  vert_col[i + 2] = Brush::ColorComponent(b);
  vert_col[i + 3] = a;
  reset_vbo |= kVboColors;
}

void Surface::VertexTexCoords(int32_t v, float u, float vv, float w, int32_t set) {
  const int64_t pair = static_cast<int64_t>(v) * 2;
  if (set == 0) {
    if (!Has(vert_tex_coords0, pair, 2)) return;
    vert_tex_coords0[pair] = u;
    vert_tex_coords0[pair + 1] = vv;
  } else if (set == 1) {
    if (!Has(vert_tex_coords1, pair, 2)) return;
    vert_tex_coords1[pair] = u;
    vert_tex_coords1[pair + 1] = vv;
  } else {
    // 3D coordinates: meaningful once UpdateTexCoords has made set 1 hold
    // triples; while it still holds pairs the upper vertices have no triple.
    const int64_t triple = static_cast<int64_t>(v) * 3;
    if (!Has(vert_tex_coords1, triple, 3)) return;
    vert_tex_coords1[triple] = u;
    vert_tex_coords1[triple + 1] = vv;
    vert_tex_coords1[triple + 2] = w;
  }
  reset_vbo |= kVboTexCoords;
}

void Surface::PaintSurface(const Brush* other) {
  // Overwrite the values, keep the object: others may hold this brush.
  if (other && brush && other != brush) *brush = *other;
}

void Surface::SurfaceColor(float r, float g, float b, float a) {
  SetEveryColor(vert_col, no_verts, 0, Brush::ColorComponent(r));
  SetEveryColor(vert_col, no_verts, 1, Brush::ColorComponent(g));
  SetEveryColor(vert_col, no_verts, 2, Brush::ColorComponent(b));
  SetEveryColor(vert_col, no_verts, 3, a);
  reset_vbo |= kVboColors;
}

void Surface::SurfaceColorRGB(float r, float g, float b) {
  SetEveryColor(vert_col, no_verts, 0, Brush::ColorComponent(r));
  SetEveryColor(vert_col, no_verts, 1, Brush::ColorComponent(g));
  SetEveryColor(vert_col, no_verts, 2, Brush::ColorComponent(b));
  reset_vbo |= kVboColors;
}

void Surface::SurfaceRed(float value) {
  SetEveryColor(vert_col, no_verts, 0, Brush::ColorComponent(value));
  reset_vbo |= kVboColors;
}
void Surface::SurfaceGreen(float value) {
  SetEveryColor(vert_col, no_verts, 1, Brush::ColorComponent(value));
  reset_vbo |= kVboColors;
}
void Surface::SurfaceBlue(float value) {
  SetEveryColor(vert_col, no_verts, 2, Brush::ColorComponent(value));
  reset_vbo |= kVboColors;
}
void Surface::SurfaceAlpha(float a) {
  SetEveryColor(vert_col, no_verts, 3, a);
  reset_vbo |= kVboColors;
}

void Surface::UpdateNormals() {
  // Smooth normals shared by position: every face adds its unit normal to
  // each of its corners' positions, whatever its area; each vertex then takes
  // the normalised sum at its position.
  const auto position = [this](int32_t v) {
    return PositionGroups::Key{VertexX(v), VertexY(v), VertexZ(v)};
  };
  const int32_t verts = std::min(no_verts, static_cast<int32_t>(vert_coords.size() / 3));
  const int32_t faces = std::min(no_tris, static_cast<int32_t>(tris.size() / 3));
  PositionGroups groups(static_cast<size_t>(std::max(verts, 0)));
  // Each vertex's group, looked up once: a position's group never changes
  // once it has one (groups are only added, each after all before it), and a
  // vertex is the corner of several faces.
  std::vector<int32_t> group_of(static_cast<size_t>(std::max(verts, 0)), -1);  // -1: not found yet
  const auto group = [&](int32_t v, bool add) {
    int32_t& g = group_of[static_cast<size_t>(v)];
    if (g < 0) g = add ? groups.FindOrAdd(position(v)) : groups.Find(position(v));
    return g;
  };

  for (int32_t t = 0; t < faces; ++t) {
    const int32_t corner[3] = {TriangleVertex(t, 0), TriangleVertex(t, 1), TriangleVertex(t, 2)};
    bool inside = true;
    for (int32_t v : corner) inside = inside && v >= 0 && v < verts;
    if (!inside) continue;
    float n[3];
    TriangleNormal(t, n);
    // A zero-area face has no direction; normalising it would spread NaN to
    // every vertex at its corners (the centre of every cone's base fan).
    const double len = std::sqrt(static_cast<double>(n[0]) * n[0] + static_cast<double>(n[1]) * n[1] +
                                 static_cast<double>(n[2]) * n[2]);
    if (!(len > 0.0) || !std::isfinite(len)) continue;
    const float unit[3] = {static_cast<float>(n[0] / len), static_cast<float>(n[1] / len),
                           static_cast<float>(n[2] / len)};
    for (int32_t v : corner) {
      std::array<double, 3>& sum = groups.sums[static_cast<size_t>(group(v, true))];
      for (int i = 0; i < 3; ++i) sum[i] += unit[i];
    }
  }

  const int32_t normals = std::min(verts, static_cast<int32_t>(vert_norm.size() / 3));
  for (int32_t v = 0; v < normals; ++v) {
    const int32_t g = group(v, false);
    if (g < 0) continue;  // no face touches it: keep its normal
    const std::array<double, 3>& s = groups.sums[static_cast<size_t>(g)];
    const double len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    // Faces that cancel leave no direction either; keep the vertex's normal.
    if (!(len > 0.0) || !std::isfinite(len)) continue;
    vert_norm[static_cast<size_t>(v) * 3] = static_cast<float>(s[0] / len);
    vert_norm[static_cast<size_t>(v) * 3 + 1] = static_cast<float>(s[1] / len);
    vert_norm[static_cast<size_t>(v) * 3 + 2] = static_cast<float>(-(s[2] / len));
  }
  // Buffered draws must see the new normals, not the ones uploaded before.
  reset_vbo |= kVboNormals;
}

void Surface::UpdateTexCoords() {
  // Box-mapped 3D coordinates: each axis scaled so the surface's bounds
  // run 0 to 1. Set 1 holds triples from here on.
  const int32_t verts = std::min(no_verts, static_cast<int32_t>(vert_coords.size() / 3));
  // Set 1 changes shape either way: buffered draws must not keep the old.
  reset_vbo |= kVboTexCoords;
  if (verts <= 0) {
    vert_tex_coords1.clear();
    return;
  }
  double lo[3] = {1e9, 1e9, 1e9};
  double hi[3] = {-1e9, -1e9, -1e9};
  for (int32_t v = 0; v < verts; ++v) {
    const double p[3] = {VertexX(v), VertexY(v), VertexZ(v)};
    for (int i = 0; i < 3; ++i) {
      lo[i] = std::min(lo[i], p[i]);
      hi[i] = std::max(hi[i], p[i]);
    }
  }
  // An axis along which the surface is flat has no extent to divide by;
  // every vertex sits at its minimum there, so it gets 0.
  double scale[3];
  for (int i = 0; i < 3; ++i) scale[i] = hi[i] > lo[i] ? 1.0 / (hi[i] - lo[i]) : 0.0;
  vert_tex_coords1.clear();
  vert_tex_coords1.reserve(static_cast<size_t>(verts) * 3);
  for (int32_t v = 0; v < verts; ++v) {
    const double p[3] = {VertexX(v), VertexY(v), VertexZ(v)};
    for (int i = 0; i < 3; ++i) vert_tex_coords1.push_back(static_cast<float>((p[i] - lo[i]) * scale[i]));
  }
}

void Surface::WantedVBOBytes(int64_t out[kVboSlots]) const {
  // Never more than the array holds: anim surfaces, for one, carry only
  // positions, and GL must not be handed memory past a vector's end.
  const int64_t n = std::max(no_verts, 0);
  const auto floats = [](const std::vector<float>& a, int64_t want) {
    return std::min(want, static_cast<int64_t>(a.size())) * static_cast<int64_t>(sizeof(float));
  };
  out[kSlotCoords] = floats(vert_coords, n * 3);
  out[kSlotTexCoords0] = floats(vert_tex_coords0, n * 2);
  out[kSlotTexCoords1] = floats(vert_tex_coords1, static_cast<int64_t>(vert_tex_coords1.size()));
  out[kSlotNormals] = floats(vert_norm, n * 3);
  out[kSlotColors] = floats(vert_col, n * 4);
  out[kSlotTris] = std::min(static_cast<int64_t>(std::max(no_tris, 0)) * 3, static_cast<int64_t>(tris.size())) *
                   static_cast<int64_t>(sizeof(uint16_t));
}

namespace {

// Which dirty bit covers which buffer slot, in upload order.
constexpr int32_t kSlotBit[Surface::kVboSlots] = {
    Surface::kVboCoords,  Surface::kVboTexCoords, Surface::kVboTexCoords,
    Surface::kVboNormals, Surface::kVboColors,    Surface::kVboTris,
};

}  // namespace

int32_t Surface::PendingVBO() const {
  if (vbo_id[0] == 0) return kVboAll;
  int32_t bits = reset_vbo == -1 ? kVboAll : (reset_vbo & kVboAll);
  int64_t want[kVboSlots];
  WantedVBOBytes(want);
  for (int slot = 0; slot < kVboSlots; ++slot) {
    if (want[slot] != vbo_bytes[slot]) bits |= kSlotBit[slot];
  }
  return bits;
}

void Surface::UpdateVBO() { UpdateVBOSlots(kVboAll); }

void Surface::UpdateVBOSlots(int32_t only) {
  const int32_t pending = PendingVBO();
  const int32_t bits = pending & only;
  if (bits == 0) {
    if (pending == 0) reset_vbo = 0;
    return;
  }
  if (vbo_id[0] == 0) glGenBuffers(kVboSlots, BufferNames(vbo_id));

  int64_t want[kVboSlots];
  WantedVBOBytes(want);
  const void* data[kVboSlots] = {vert_coords.data(), vert_tex_coords0.data(), vert_tex_coords1.data(),
                                 vert_norm.data(),   vert_col.data(),         tris.data()};
  for (int slot = 0; slot < kVboSlots; ++slot) {
    if (!(bits & kSlotBit[slot])) continue;
    const GLenum target = slot == kSlotTris ? GL_ELEMENT_ARRAY_BUFFER : GL_ARRAY_BUFFER;
    glBindBuffer(target, static_cast<GLuint>(vbo_id[slot]));
    glBufferData(target, static_cast<GLsizeiptr>(want[slot]), want[slot] > 0 ? data[slot] : nullptr,
                 GL_STATIC_DRAW);
    vbo_bytes[slot] = want[slot];
  }
  // What was left out stays pending, new buffers of no size included (a name
  // is not a buffer until it has been bound).
  reset_vbo = pending & ~bits;
}

void Surface::FreeVBO() {
  if (vbo_id[0] == 0) return;
  glDeleteBuffers(kVboSlots, BufferNames(vbo_id));
  std::fill(std::begin(vbo_id), std::end(vbo_id), 0);
  std::fill(std::begin(vbo_bytes), std::end(vbo_bytes), 0);
}

float Surface::VertexX(int32_t v) const { return At(vert_coords, static_cast<int64_t>(v) * 3); }
float Surface::VertexY(int32_t v) const { return At(vert_coords, static_cast<int64_t>(v) * 3 + 1); }
float Surface::VertexZ(int32_t v) const { return -At(vert_coords, static_cast<int64_t>(v) * 3 + 2); }
float Surface::VertexNX(int32_t v) const { return At(vert_norm, static_cast<int64_t>(v) * 3); }
float Surface::VertexNY(int32_t v) const { return At(vert_norm, static_cast<int64_t>(v) * 3 + 1); }
float Surface::VertexNZ(int32_t v) const { return -At(vert_norm, static_cast<int64_t>(v) * 3 + 2); }
float Surface::VertexRed(int32_t v) const { return At(vert_col, static_cast<int64_t>(v) * 4) * 255.0f; }
float Surface::VertexGreen(int32_t v) const { return At(vert_col, static_cast<int64_t>(v) * 4 + 1) * 255.0f; }
float Surface::VertexBlue(int32_t v) const { return At(vert_col, static_cast<int64_t>(v) * 4 + 2) * 255.0f; }
float Surface::VertexAlpha(int32_t v) const { return At(vert_col, static_cast<int64_t>(v) * 4 + 3); }

float Surface::VertexU(int32_t v, int32_t set) const {
  if (set == 0) return At(vert_tex_coords0, static_cast<int64_t>(v) * 2);
  if (set == 1) return At(vert_tex_coords1, static_cast<int64_t>(v) * 2);
  return At(vert_tex_coords1, static_cast<int64_t>(v) * 3);
}

float Surface::VertexV(int32_t v, int32_t set) const {
  if (set == 0) return At(vert_tex_coords0, static_cast<int64_t>(v) * 2 + 1);
  if (set == 1) return At(vert_tex_coords1, static_cast<int64_t>(v) * 2 + 1);
  return At(vert_tex_coords1, static_cast<int64_t>(v) * 3 + 1);
}

float Surface::VertexW(int32_t v, int32_t set) const {
  if (set == 0 || set == 1) return 0.0f;
  return At(vert_tex_coords1, static_cast<int64_t>(v) * 3 + 2);
}

int32_t Surface::TriangleVertex(int32_t t, int32_t corner) const {
  if (corner < 0 || corner > 2 || t < 0 || t >= no_tris) return -1;
  // Corners are stored reversed: corner 0 is the third stored entry.
  const int64_t i = static_cast<int64_t>(t) * 3 + (2 - corner);
  if (i >= static_cast<int64_t>(tris.size())) return -1;
  return tris[static_cast<size_t>(i)];
}

void Surface::TriangleNormal(int32_t t, float n[3]) const {
  const int32_t a = TriangleVertex(t, 0);
  const int32_t b = TriangleVertex(t, 1);
  const int32_t c = TriangleVertex(t, 2);
  const float ax = VertexX(a), ay = VertexY(a), az = VertexZ(a);
  const float e1[3] = {VertexX(b) - ax, VertexY(b) - ay, VertexZ(b) - az};
  const float e2[3] = {VertexX(c) - ax, VertexY(c) - ay, VertexZ(c) - az};
  n[0] = e1[1] * e2[2] - e1[2] * e2[1];
  n[1] = e1[2] * e2[0] - e1[0] * e2[2];
  n[2] = e1[0] * e2[1] - e1[1] * e2[0];
}

float Surface::TriangleNX(int32_t t) const {
  float n[3];
  TriangleNormal(t, n);
  return n[0];
}

float Surface::TriangleNY(int32_t t) const {
  float n[3];
  TriangleNormal(t, n);
  return n[1];
}

float Surface::TriangleNZ(int32_t t) const {
  float n[3];
  TriangleNormal(t, n);
  return n[2];
}

Brush* Surface::GetSurfaceBrush() const { return brush ? brush->Copy() : nullptr; }
