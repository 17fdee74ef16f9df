#include "engine/mesh/csg/read.h"

#include <algorithm>
#include <cmath>

#include "engine/core/entity.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/csg/pool.h"
#include "engine/mesh/csg/scan.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"

namespace csg {

namespace {

constexpr int32_t kMaxSurfaceVerts = Surface::kMaxCorner + 1;

// Plans the reading of m: each surface's group (surfaces with equal
// brushes share one while the 16-bit corners allow, as a copy of the mesh
// merges them), the last corner it can address, and where its vertices and
// triangles go among all.
void PlanRead(Mesh* m, ReadPlan& o, std::vector<Brush*>& group_brush) {
  group_brush.clear();
  o.reads.clear();
  o.sources = 0;
  o.tris = 0;
  std::vector<int32_t>& surf_verts = o.surf_verts;
  surf_verts.clear();
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) o.g[r][c] = m->mat.grid[r][c];
  }
  int32_t left = m->CountSurfaces();
  for (Surface* src : m->surf_list) {
    if (left-- <= 0) break;
    if (src == nullptr || (src->no_verts <= 0 && src->no_tris <= 0)) continue;
    int32_t group = -1;
    for (size_t i = 0; i < group_brush.size(); ++i) {
      if (Brush::CompareBrushes(group_brush[i], src->brush) == 1 &&
          static_cast<int64_t>(surf_verts[i]) + src->no_verts <= kMaxSurfaceVerts) {
        group = static_cast<int32_t>(i);
        break;
      }
    }
    if (group < 0) {
      group = static_cast<int32_t>(group_brush.size());
      group_brush.push_back(src->brush);
      surf_verts.push_back(0);
    }
    const int32_t base = surf_verts[static_cast<size_t>(group)];
    const int32_t n = std::max(src->no_verts, 0);
    surf_verts[static_cast<size_t>(group)] += n;
    // The corners a merged surface can address: those before the 16-bit limit.
    const int32_t limit = std::min(n - 1, Surface::kMaxCorner - base);
    o.reads.push_back({src, group, n, limit, o.sources, o.tris});
    o.sources += n;
    o.tris += std::max(src->no_tris, 0);
  }
  o.local.resize(static_cast<size_t>(o.sources));
  o.keep.resize(static_cast<size_t>(o.tris));
}

// The surface of o holding item i (a vertex when by_vertex, else a
// triangle), looking from surface `from` on.
size_t ReadAt(const ReadPlan& o, int32_t i, bool by_vertex, size_t from) {
  while (from + 1 < o.reads.size() && (by_vertex ? o.reads[from + 1].sources : o.reads[from + 1].first_tri) <= i) {
    ++from;
  }
  return from;
}

// Entry i of a surface's array as its accessors read it: 0 where the array
// has no such entry.
float ArrayAt(const std::vector<float>& a, int64_t i) {
  return i < static_cast<int64_t>(a.size()) ? a[static_cast<size_t>(i)] : 0.0f;
}

// Corner k of triangle t of a surface as TriangleVertex reads it (the
// corners are stored reversed), or -1.
int32_t CornerAt(const Surface* s, int32_t t, int k) {
  const size_t i = static_cast<size_t>(t) * 3 + static_cast<size_t>(2 - k);
  return i < s->tris.size() ? s->tris[i] : -1;
}

// The corners of triangle t of a surface read into o, if it is kept: every
// corner one the surface's group can address, and finite where it went.
bool KeptCorners(const ReadPlan& o, const ReadPlan::SurfaceRead& sr, int32_t t, int32_t c[3]) {
  for (int k = 0; k < 3; ++k) {
    c[k] = CornerAt(sr.src, t, k);
    if (c[k] < 0 || c[k] > sr.limit) return false;
  }
  for (int k = 0; k < 3; ++k) {
    const Vec& p = o.local[static_cast<size_t>(sr.sources + c[k])];
    if (!(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))) return false;
  }
  return true;
}

}  // namespace

// Each corner of a kept triangle with its source vertex and texture set 0,
// the vertices' positions, and the extent of the kept corners.
const Operands& Reader::Read(Mesh* const operands[2]) {
  constexpr int32_t kRun = 2048;
  // Runs of both operands in one count: operand 0's first.
  int32_t vertex_runs[3] = {0, 0, 0}, tri_runs[3] = {0, 0, 0};
  for (int s = 0; s < 2; ++s) {
    ReadPlan& o = plan_[s];
    PlanRead(operands[s], o, out_.op[s].group_brush);
    out_.op[s].sources = o.sources;
    vertex_runs[s + 1] = vertex_runs[s] + RunsOf(o.sources, kRun);
    tri_runs[s + 1] = tri_runs[s] + RunsOf(o.tris, kRun);
    o.run_box.resize(static_cast<size_t>(tri_runs[s + 1] - tri_runs[s]));
  }
  // Run `item` of the runs counted in `runs`: its operand, its number
  // there and its items [first, last).
  struct Run {
    ReadPlan& o;
    ReadOperand& out;
    int32_t run, first, last;
  };
  auto run_of = [&](const int32_t runs[3], int32_t item, bool vertices) {
    const int s = item < runs[1] ? 0 : 1;
    ReadPlan& o = plan_[s];
    const int32_t run = item - runs[s];
    return Run{o, out_.op[s], run, run * kRun, std::min(vertices ? o.sources : o.tris, (run + 1) * kRun)};
  };
  auto move = [&](int, int32_t begin, int32_t end) {
    for (int32_t item = begin; item < end; ++item) {
      const auto [o, out, run, first, last] = run_of(vertex_runs, item, true);
      const double(&g)[4][4] = o.g;
      const double div = g[0][3] + g[1][3] + g[2][3] + g[3][3];
      size_t at = ReadAt(o, first, true, 0);
      for (int32_t v = first; v < last; ++v) {
        at = ReadAt(o, v, true, at);
        const ReadPlan::SurfaceRead& sr = o.reads[at];
        const std::vector<float>& coords = sr.src->vert_coords;
        const int64_t c = int64_t{v - sr.sources} * 3;
        // Stored z is the negated one the accessors give.
        const double x = ArrayAt(coords, c), y = ArrayAt(coords, c + 1), z = ArrayAt(coords, c + 2);
        const double r0 = x * g[0][0] + y * g[1][0] + z * g[2][0] + g[3][0];
        const double r1 = x * g[0][1] + y * g[1][1] + z * g[2][1] + g[3][1];
        const double r2 = x * g[0][2] + y * g[1][2] + z * g[2][2] + g[3][2];
        o.local[static_cast<size_t>(v)] = {r0 / div, r1 / div, -(r2 / div)};
      }
    }
  };
  ForEach(vertex_runs[2], 1, move);
  // The kept triangles of both operands counted in one scan, operand 0's
  // runs first: each operand's start among them.
  std::vector<int32_t>& read_first = read_first_;
  CountRuns(tri_runs[2], read_first, 0, [&](int32_t item) {
    const auto [o, out, run, first, last] = run_of(tri_runs, item, false);
    int32_t kept = 0;
    size_t at = ReadAt(o, first, false, 0);
    for (int32_t t = first; t < last; ++t) {
      at = ReadAt(o, t, false, at);
      const ReadPlan::SurfaceRead& sr = o.reads[at];
      int32_t c[3];
      const bool keep = KeptCorners(o, sr, t - sr.first_tri, c);
      o.keep[static_cast<size_t>(t)] = keep;
      kept += keep;
    }
    return kept;
  });
  int32_t operand_first[3];
  for (int s = 0; s < 3; ++s) operand_first[s] = read_first[static_cast<size_t>(tri_runs[s])];
  for (int s = 0; s < 2; ++s) {
    ReadOperand& o = out_.op[s];
    const size_t kept = static_cast<size_t>(operand_first[s + 1] - operand_first[s]);
    o.source.resize(kept * 3);
    o.uv.resize(kept * 6);
    o.group.resize(kept);
  }
  WriteRuns(read_first, [&](int32_t item, int32_t kept_before) {
    const auto [o, out, run, first, last] = run_of(tri_runs, item, false);
    size_t k = static_cast<size_t>(kept_before - operand_first[item < tri_runs[1] ? 0 : 1]);
    AABB box = EmptyBox();
    size_t at = ReadAt(o, first, false, 0);
    for (int32_t t = first; t < last; ++t) {
      if (!o.keep[static_cast<size_t>(t)]) continue;
      at = ReadAt(o, t, false, at);
      const ReadPlan::SurfaceRead& sr = o.reads[at];
      const std::vector<float>& tex = sr.src->vert_tex_coords0;
      // Kept, so its corners passed KeptCorners.
      int32_t c[3];
      for (int j = 0; j < 3; ++j) c[j] = CornerAt(sr.src, t - sr.first_tri, j);
      for (size_t j = 0; j < 3; ++j) {
        const Vec& p = o.local[static_cast<size_t>(sr.sources + c[j])];
        out.source[k * 3 + j] = sr.sources + c[j];
        out.uv[k * 6 + j * 2] = ArrayAt(tex, int64_t{c[j]} * 2);
        out.uv[k * 6 + j * 2 + 1] = ArrayAt(tex, int64_t{c[j]} * 2 + 1);
        Grow(box, p);
      }
      out.group[k] = sr.group;
      ++k;
    }
    o.run_box[static_cast<size_t>(run)] = box;
  });
  // The runs' extents joined: min and max are exact, so in any order. The
  // vertices' positions go out with the corners (the plan takes the last
  // call's array to fill next).
  for (int s = 0; s < 2; ++s) {
    AABB& b = out_.op[s].box;
    b = EmptyBox();
    for (const AABB& r : plan_[s].run_box) Grow(b, r);
    const double(&g)[4][4] = plan_[s].g;
    const double div = g[0][3] + g[1][3] + g[2][3] + g[3][3];
    const Vec at{g[3][0] / div, g[3][1] / div, -(g[3][2] / div)};
    const Vec lo = b.lo - at, hi = b.hi - at;
    out_.op[s].from_origin =
        IsEmpty(b) ? 0.0
                   : std::max({std::fabs(lo.x), std::fabs(lo.y), std::fabs(lo.z), std::fabs(hi.x), std::fabs(hi.y),
                               std::fabs(hi.z)});
    out_.op[s].pos.swap(plan_[s].local);
  }
  return out_;
}

}  // namespace csg
