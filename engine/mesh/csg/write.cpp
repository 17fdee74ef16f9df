#include "engine/mesh/csg/write.h"

#include <algorithm>
#include <cmath>

#include "engine/mesh/brush.h"
#include "engine/mesh/csg/pool.h"
#include "engine/mesh/csg/radix.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/spare_arrays.h"
#include "engine/mesh/surface.h"

namespace csg {

namespace {

constexpr int32_t kMaxSurfaceVerts = Surface::kMaxCorner + 1;
constexpr int32_t kTrisPerSurface = kMaxSurfaceVerts / 3;

// Texture set 0 at x, from the corners of the source triangle.
void UVAt(const Solid& o, int32_t t, const Vec& x, float& u, float& v) {
  const Vec& p0 = o.P(t, 0);
  const Vec e1 = o.P(t, 1) - p0, e2 = o.P(t, 2) - p0, r = x - p0;
  const double d11 = Dot(e1, e1), d12 = Dot(e1, e2), d22 = Dot(e2, e2);
  const double r1 = Dot(r, e1), r2 = Dot(r, e2);
  const double den = d11 * d22 - d12 * d12;
  double b1 = 0.0, b2 = 0.0;
  if (den > 0.0) {
    b1 = (d22 * r1 - d12 * r2) / den;
    b2 = (d11 * r2 - d12 * r1) / den;
  }
  const float* uv = &o.uv[static_cast<size_t>(t) * 6];
  u = static_cast<float>(uv[0] + (uv[2] - uv[0]) * b1 + (uv[4] - uv[0]) * b2);
  v = static_cast<float>(uv[1] + (uv[3] - uv[1]) * b1 + (uv[5] - uv[1]) * b2);
}

// A result triangle's corners as the floats the mesh stores.
void FloatCorners(const Output& out, const OutTri& t, float p[3][3]) {
  for (int k = 0; k < 3; ++k) {
    const Vec& x = out.V(t.v[k]);
    p[k][0] = static_cast<float>(x.x);
    p[k][1] = static_cast<float>(x.y);
    p[k][2] = static_cast<float>(x.z);
  }
}

}  // namespace

void BGroupsInA(const Operands& read, std::vector<int32_t>& out) {
  const std::vector<Brush*>& a_brush = read.op[0].group_brush;
  const std::vector<Brush*>& b_brush = read.op[1].group_brush;
  out.assign(b_brush.size(), -1);
  for (size_t g = 0; g < b_brush.size(); ++g) {
    for (size_t k = 0; k < a_brush.size(); ++k) {
      if (Brush::CompareBrushes(a_brush[k], b_brush[g]) == 1) {
        out[g] = static_cast<int32_t>(k);
        break;
      }
    }
  }
}

Mesh* Writer::Write(const Operands& read, const Solids& solids, const Output& out) {
  Mesh* r = Mesh::CreateMesh(nullptr);
  std::vector<Surface*>& targets = targets_;
  targets.clear();
  for (Brush* brush : read.op[0].group_brush) targets.push_back(r->CreateSurface(brush));
  const Solid& B = solids.op[1];
  const std::vector<Brush*>& b_brush = read.op[1].group_brush;
  std::vector<int32_t>& b_target = b_target_;
  std::vector<int32_t>& b_used = b_used_;
  b_target.assign(b_brush.size(), -1);
  b_used.assign(b_brush.size(), 0);
  const int32_t n = static_cast<int32_t>(out.tris.size());
  // Which of b's groups the result uses, over the pool: a flag is looked
  // at before it is set, so that its line is written a few times only.
  auto used = [&](int, int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i) {
      const OutTri& t = out.tris[static_cast<size_t>(i)];
      if (!t.from_b) continue;
      int32_t* u = &b_used[static_cast<size_t>(B.group[static_cast<size_t>(t.tri)])];
      if (!__atomic_load_n(u, __ATOMIC_RELAXED)) __atomic_store_n(u, 1, __ATOMIC_RELAXED);
    }
  };
  ForEach(n, Grain(n, 8192), used);
  const size_t a_groups = targets.size();
  BGroupsInA(read, b_in_a_);
  for (size_t g = 0; g < b_brush.size(); ++g) {
    if (!b_used[g]) continue;
    size_t k = b_in_a_[g] >= 0 ? static_cast<size_t>(b_in_a_[g]) : a_groups;
    if (b_in_a_[g] < 0) {
      while (k < targets.size() && Brush::CompareBrushes(targets[k]->brush, b_brush[g]) != 1) ++k;
    }
    if (k == targets.size()) {
      Surface* made = r->CreateSurface(b_brush[g]);
      if (made == nullptr) continue;
      targets.push_back(made);
    }
    b_target[g] = static_cast<int32_t>(k);
  }
  // Each target's triangles, a's first, then b's, each in the order they
  // come: the triangles sorted stably by (target, operand), those with no
  // target last, so that target g's are [group_first_[g], group_first_[g + 1])
  // of order_.
  const size_t groups = targets.size();
  const uint32_t none = static_cast<uint32_t>(groups * 2);
  keys_.resize(static_cast<size_t>(n));
  order_.resize(static_cast<size_t>(n));
  // A triangle two of whose corners the floats put at one place (far
  // from the origin, where a float step passes a sliver's width) is an
  // edge from a point to itself: it is left out, and its neighbours' edges
  // meet there as they are written.
  auto merged = [&](const OutTri& t) {
    float p[3][3];
    FloatCorners(out, t, p);
    auto same = [&](int i, int j) { return p[i][0] == p[j][0] && p[i][1] == p[j][1] && p[i][2] == p[j][2]; };
    return same(0, 1) || same(1, 2) || same(2, 0);
  };
  auto key = [&](int, int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i) {
      const OutTri& t = out.tris[static_cast<size_t>(i)];
      const int32_t g = t.from_b ? b_target[static_cast<size_t>(B.group[static_cast<size_t>(t.tri)])]
                                 : solids.op[0].group[static_cast<size_t>(t.tri)];
      keys_[static_cast<size_t>(i)] = g >= 0 && !merged(t) ? static_cast<uint32_t>(g) * 2 + t.from_b : none;
      order_[static_cast<size_t>(i)] = i;
    }
  };
  ForEach(n, Grain(n, 8192), key);
  int bits = 1;
  while (bits < 32 && (none >> bits) != 0) ++bits;
  RadixSort(keys_, order_, bits, radix_);
  group_first_.resize(groups + 1);
  for (size_t g = 0; g <= groups; ++g) {
    group_first_[g] = static_cast<size_t>(
        std::lower_bound(keys_.begin(), keys_.end(), static_cast<uint32_t>(g * 2)) - keys_.begin());
  }
  auto target_count = [&](size_t g) { return group_first_[g + 1] - group_first_[g]; };
  std::vector<Chunk>& chunks = chunks_;
  chunks.clear();
  for (size_t g = 0; g < groups; ++g) {
    chunks.push_back({targets[g], g, 0, std::min(target_count(g), static_cast<size_t>(kTrisPerSurface))});
  }
  for (size_t g = 0; g < groups; ++g) {
    for (size_t at = kTrisPerSurface; at < target_count(g); at += kTrisPerSurface) {
      Surface* more = r->CreateSurface(targets[g]->brush);
      if (more == nullptr) break;
      chunks.push_back({more, g, at, std::min(target_count(g) - at, static_cast<size_t>(kTrisPerSurface))});
    }
  }
  // Sizing the surfaces' arrays is most of the writing where their pages
  // are new (mapped in one call each): each array on its own thread.
  auto size = [&](int, int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i) {
      const Chunk& c = chunks[static_cast<size_t>(i / 6)];
      Surface& S = *c.s;
      const size_t verts = c.count * 3;
      switch (i % 6) {
        // Positions, normals, the first texture set and the corners are
        // all written below; the rest start as a new vertex's do.
        case 0:
          SizeArray(S.vert_coords, verts * 3);
          break;
        case 1:
          SizeArray(S.vert_norm, verts * 3);
          break;
        case 2:
          FillArray(S.vert_col, verts * 4, 1.0f);
          break;
        case 3:
          SizeArray(S.vert_tex_coords0, verts * 2);
          break;
        case 4:
          FillArray(S.vert_tex_coords1, verts * 2, 0.0f);
          break;
        default:
          SizeArray(S.tris, verts);
          break;
      }
    }
  };
  ForEach(static_cast<int32_t>(chunks.size() * 6), 1, size);
  // Each triangle writes its own corners: the chunks' triangles one after
  // another, shared over the pool in one job.
  chunk_first_.assign(1, 0);
  for (const Chunk& c : chunks) chunk_first_.push_back(chunk_first_.back() + c.count);
  auto fill = [&](int, int32_t begin, int32_t end) {
    size_t ci = static_cast<size_t>(
        std::upper_bound(chunk_first_.begin(), chunk_first_.end(), static_cast<size_t>(begin)) - chunk_first_.begin() -
        1);
    for (size_t at = static_cast<size_t>(begin); at < static_cast<size_t>(end); ++at) {
      while (at >= chunk_first_[ci + 1]) ++ci;
      const Chunk& c = chunks[ci];
      Surface& S = *c.s;
      const size_t i = at - chunk_first_[ci];
      const OutTri& t = out.tris[static_cast<size_t>(order_[group_first_[c.group] + c.first + i])];
      const Solid& o = solids.op[t.from_b];
      float p[3][3];
      FloatCorners(out, t, p);
      // The normal of the triangle as stored, or its source's where
      // rounding left it none.
      const Vec a{p[0][0], p[0][1], p[0][2]}, b{p[1][0], p[1][1], p[1][2]}, cc{p[2][0], p[2][1], p[2][2]};
      Vec n = Cross(b - a, cc - b);
      const double len = std::sqrt(Dot(n, n));
      if (len > 0.0) {
        n = n * (1.0 / len);
      } else {
        n = o.n[static_cast<size_t>(t.tri)];
        if (t.from_b && out.b_turned) n = n * -1.0;
      }
      for (int k = 0; k < 3; ++k) {
        const size_t v = i * 3 + static_cast<size_t>(k);
        S.vert_coords[v * 3] = p[k][0];
        S.vert_coords[v * 3 + 1] = p[k][1];
        S.vert_coords[v * 3 + 2] = -p[k][2];
        S.vert_norm[v * 3] = static_cast<float>(n.x);
        S.vert_norm[v * 3 + 1] = static_cast<float>(n.y);
        S.vert_norm[v * 3 + 2] = -static_cast<float>(n.z);
        UVAt(o, t.tri, out.V(t.v[k]), S.vert_tex_coords0[v * 2], S.vert_tex_coords0[v * 2 + 1]);
        // AddTriangle(a, b, c) is stored as c, b, a.
        S.tris[i * 3 + static_cast<size_t>(2 - k)] = static_cast<uint16_t>(v);
      }
    }
  };
  const int32_t all = static_cast<int32_t>(chunk_first_.back());
  ForEach(all, 256, fill);
  for (const Chunk& c : chunks) {
    Surface& S = *c.s;
    S.no_verts = static_cast<int32_t>(c.count * 3);
    S.no_tris = static_cast<int32_t>(c.count);
    S.reset_vbo = -1;
  }
  r->reset_bounds = 1;
  r->reset_col_tree = 1;
  return r;
}

}  // namespace csg
