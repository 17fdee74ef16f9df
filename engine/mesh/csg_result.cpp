// The result writer of the fast mesh boolean: the kept pieces rebuilt into
// surfaces, with exactly what the plain walk's EmitPiece, FlipMesh and
// AddMesh leave there.

#include <algorithm>
#include <vector>

#include "engine/core/mapped_room.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/csg_fast.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"

namespace csg {
namespace {


// The arrays of a result surface that FillResultArray fills one by one.
constexpr int32_t kResultArrays = 6;

// Grows array `which` of result surface `target` to its final size and
// writes every placed piece's part of it, with the values EmitPiece stores
// (z negated, corners reversed, white, second texture set zero), and for
// b's pieces what FlipMesh and AddMesh then make of them.
void FillResultArray(FastWork& w, int32_t target, int32_t which) {
  Surface& S = *w.targets[static_cast<size_t>(target)];
  const size_t verts = static_cast<size_t>(w.target_verts[static_cast<size_t>(target)]);
  // AddMesh carries b's colours through the 0-255 round trip.
  const float white_b = Brush::ColorComponent(1.0f * 255.0f);
  auto each = [&w, target](auto&& write) {
    for (const FastWork::Placed& p : w.placed) {
      if (p.target == target) write(p, w.tris[static_cast<size_t>(p.id)], static_cast<size_t>(p.vert));
    }
  };
  switch (which) {
    case 0:
      ReserveMapped(S.vert_coords, verts * 3);
      S.vert_coords.resize(verts * 3);
      each([&S](const FastWork::Placed&, const CSGTriangle& t, size_t v) {
        const float c[9] = {t.x0, t.y0, -t.z0, t.x1, t.y1, -t.z1, t.x2, t.y2, -t.z2};
        std::copy(c, c + 9, &S.vert_coords[v * 3]);
      });
      break;
    case 1:
      ReserveMapped(S.vert_norm, verts * 3);
      S.vert_norm.resize(verts * 3);
      each([&S](const FastWork::Placed& p, const CSGTriangle& t, size_t v) {
        const float nx = p.flip ? -t.nx : t.nx;
        const float ny = p.flip ? -t.ny : t.ny;
        const float nz = p.flip ? t.nz : -t.nz;
        const float n[9] = {nx, ny, nz, nx, ny, nz, nx, ny, nz};
        std::copy(n, n + 9, &S.vert_norm[v * 3]);
      });
      break;
    case 2:
      ReserveMapped(S.vert_col, verts * 4);
      S.vert_col.resize(verts * 4);
      each([&S, white_b](const FastWork::Placed& p, const CSGTriangle&, size_t v) {
        const float white = p.from_b ? white_b : 1.0f;
        float* c = &S.vert_col[v * 4];
        for (int k = 0; k < 3; ++k, c += 4) {
          c[0] = c[1] = c[2] = white;
          c[3] = 1.0f;
        }
      });
      break;
    case 3:
      ReserveMapped(S.vert_tex_coords0, verts * 2);
      S.vert_tex_coords0.resize(verts * 2);
      each([&S](const FastWork::Placed&, const CSGTriangle& t, size_t v) {
        const float uv[6] = {t.tu0, t.tv0, t.tu1, t.tv1, t.tu2, t.tv2};
        std::copy(uv, uv + 6, &S.vert_tex_coords0[v * 2]);
      });
      break;
    case 4:
      ReserveMapped(S.vert_tex_coords1, verts * 2);
      S.vert_tex_coords1.resize(verts * 2);  // zero, as it is
      break;
    default:
      ReserveMapped(S.tris, verts);
      S.tris.resize(verts);
      each([&S](const FastWork::Placed& p, const CSGTriangle&, size_t v) {
        const uint16_t i0 = static_cast<uint16_t>(v);
        uint16_t* tri = &S.tris[v];
        tri[p.flip ? 0 : 2] = i0;
        tri[1] = static_cast<uint16_t>(i0 + 1);
        tri[p.flip ? 2 : 0] = static_cast<uint16_t>(i0 + 2);
      });
      break;
  }
}

// Builds the result in a1 from the kept pieces, with what the plain walk

}  // namespace

// leaves there: a's pieces rebuilt into a1's surfaces as KeepCSGTriangles
// rebuilds them (EmitPiece, overflow surfaces included), b's into b1's
// surfaces, b1 flipped for a difference and added to a1 by AddMesh. Where
// every piece goes is worked out first on the calling thread, following
// those rules surface by surface (new surfaces are made here too); then
// every piece's vertices and triangle are written straight into place,
// shared among the pool, each piece into slots of its own. b1's surfaces
// are only read for their brushes and stay empty.
void BuildResult(FastWork& w, Mesh* a1, Mesh* b1, int kind) {
  const int32_t count_a = std::max(a1->CountSurfaces(), 0);
  const int32_t count_b = std::max(b1->CountSurfaces(), 0);
  const size_t first_b = w.live_a.size();
  w.kept_a.assign(static_cast<size_t>(count_a) + 1, 0);
  w.kept_b.assign(static_cast<size_t>(count_b) + 1, 0);
  for (size_t i = 0; i < first_b; ++i) {
    if (w.keep[i]) ++w.kept_a[static_cast<size_t>(w.surf_no[static_cast<size_t>(w.live_a[i])])];
  }
  for (size_t i = 0; i < w.live.size(); ++i) {
    if (w.keep[first_b + i]) ++w.kept_b[static_cast<size_t>(w.surf_no[static_cast<size_t>(w.live[i])])];
  }

  // a1's surfaces in the order they come to be: the numbered ones, each
  // surface's overflow, then those AddMesh makes.
  w.targets.clear();
  w.target_verts.clear();
  w.target_takes_b.clear();
  w.chunk_target.clear();
  w.chunk_base.clear();
  w.chunk_first_a.assign(static_cast<size_t>(count_a) + 1, 0);
  w.chunk_first_b.assign(static_cast<size_t>(count_b) + 1, 0);
  auto chunks = [](int32_t kept) { return kept > 0 ? (kept - 1) / kPiecesPerSurface + 1 : 1; };
  auto chunk_pieces = [](int32_t kept, int32_t c) { return std::min(kept - c * kPiecesPerSurface, kPiecesPerSurface); };
  {
    int32_t i = 0;
    for (Surface* S : a1->surf_list) {
      if (++i > count_a) break;
      S->ClearSurface(1, 1);
      w.targets.push_back(S);
      w.target_verts.push_back(chunk_pieces(w.kept_a[static_cast<size_t>(i)], 0) * 3);
      w.target_takes_b.push_back(0);
    }
  }
  for (int32_t i = 1; i <= count_a; ++i) {
    const int32_t kept = w.kept_a[static_cast<size_t>(i)];
    w.chunk_first_a[static_cast<size_t>(i)] = static_cast<int32_t>(w.chunk_target.size());
    w.chunk_target.push_back(i - 1);
    w.chunk_base.push_back(0);
    for (int32_t c = 1; c < chunks(kept); ++c) {
      Surface* more = a1->CreateSurface(w.targets[static_cast<size_t>(i) - 1]->brush);
      if (more == nullptr) return;  // a1 is a fresh mesh of its own: not reached
      w.chunk_target.push_back(static_cast<int32_t>(w.targets.size()));
      w.chunk_base.push_back(0);
      w.targets.push_back(more);
      w.target_verts.push_back(chunk_pieces(kept, c) * 3);
      w.target_takes_b.push_back(0);
    }
  }

  // b1's surfaces as AddMesh walks them (the numbered ones, then each one's
  // overflow), each going to the first of a1's surfaces with the same brush
  // and room for it, or to a new one.
  w.b_sources.clear();
  {
    int32_t i = 0;
    for (Surface* S : b1->surf_list) {
      if (++i > count_b) break;
      w.b_sources.push_back(S);
    }
  }
  for (int32_t i = 1; i <= count_b; ++i) {
    w.chunk_first_b[static_cast<size_t>(i)] = static_cast<int32_t>(w.chunk_target.size());
    for (int32_t c = 0; c < chunks(w.kept_b[static_cast<size_t>(i)]); ++c) {
      w.chunk_target.push_back(-1);
      w.chunk_base.push_back(0);
    }
  }
  auto place_b = [&](int32_t i, int32_t c) {
    const int32_t pieces = chunk_pieces(w.kept_b[static_cast<size_t>(i)], c);
    if (pieces <= 0) return;  // an empty surface: AddMesh skips it
    Brush* brush = w.b_sources[static_cast<size_t>(i) - 1]->brush;
    const int32_t verts = pieces * 3;
    size_t t = 0;
    while (t < w.targets.size() && !(Brush::CompareBrushes(w.targets[t]->brush, brush) == 1 &&
                                     static_cast<int64_t>(w.target_verts[t]) + verts <= kMaxSurfaceVerts)) {
      ++t;
    }
    if (t == w.targets.size()) {
      Surface* made = a1->CreateSurface(brush);
      if (made == nullptr) return;  // a1 is a fresh mesh of its own: not reached
      w.targets.push_back(made);
      w.target_verts.push_back(0);
      w.target_takes_b.push_back(0);
    }
    const size_t chunk = static_cast<size_t>(w.chunk_first_b[static_cast<size_t>(i)] + c);
    w.chunk_target[chunk] = static_cast<int32_t>(t);
    w.chunk_base[chunk] = w.target_verts[t];
    w.target_verts[t] += verts;
    w.target_takes_b[t] = 1;
  };
  for (int32_t i = 1; i <= count_b; ++i) place_b(i, 0);
  for (int32_t i = 1; i <= count_b; ++i) {
    for (int32_t c = 1; c < chunks(w.kept_b[static_cast<size_t>(i)]); ++c) place_b(i, c);
  }

  // Each kept piece's place, in the order the rules fill the surfaces.
  w.placed.clear();
  const bool flip_b = kind == CSG_SUBTRACT;
  auto place = [&w, flip_b](const std::vector<int32_t>& live, size_t keep_first, std::vector<int32_t>& seen,
                            const std::vector<int32_t>& chunk_first, uint8_t from_b) {
    std::fill(seen.begin(), seen.end(), 0);
    for (size_t j = 0; j < live.size(); ++j) {
      if (!w.keep[keep_first + j]) continue;
      const int32_t id = live[j];
      const size_t surface = static_cast<size_t>(w.surf_no[static_cast<size_t>(id)]);
      const int32_t n = seen[surface]++;
      const size_t chunk = static_cast<size_t>(chunk_first[surface] + n / kPiecesPerSurface);
      if (w.chunk_target[chunk] < 0) continue;
      w.placed.push_back({id, w.chunk_target[chunk], w.chunk_base[chunk] + (n % kPiecesPerSurface) * 3, from_b,
                          static_cast<uint8_t>(from_b && flip_b ? 1 : 0)});
    }
  };
  w.seen.resize(w.kept_a.size());
  place(w.live_a, 0, w.seen, w.chunk_first_a, 0);
  w.seen.resize(w.kept_b.size());
  place(w.live, first_b, w.seen, w.chunk_first_b, 1);

  // The surfaces at their final sizes (all start empty), then filled: one
  // job per array of each surface, which grows the array (the first touch
  // of new memory is much of the cost) and writes every piece's part of it.
  for (size_t t = 0; t < w.targets.size(); ++t) {
    Surface& S = *w.targets[t];
    const int32_t verts = w.target_verts[t];
    S.no_verts = verts;
    S.no_tris = verts / 3;
    if (w.target_takes_b[t]) {
      S.reset_vbo = -1;
    } else if (verts > 0) {
      S.reset_vbo |= Surface::kVboCoords | Surface::kVboTexCoords | Surface::kVboNormals | Surface::kVboTris;
    }
  }
  Share(w, static_cast<int32_t>(w.targets.size()) * kResultArrays,
             [](void* ctx, int, int32_t begin, int32_t end) {
               FastWork& fw = *static_cast<FastWork*>(ctx);
               for (int32_t job = begin; job < end; ++job) FillResultArray(fw, job / kResultArrays, job % kResultArrays);
             },
             &w, 1);
  a1->reset_bounds = 1;
  a1->reset_col_tree = 1;
}

}  // namespace csg
