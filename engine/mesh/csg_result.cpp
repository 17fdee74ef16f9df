// The result writer of the fast mesh boolean: the kept pieces rebuilt into
// surfaces, with exactly what the plain walk's EmitPiece, FlipMesh and
// AddMesh leave there.

#include <algorithm>
#include <vector>

#include "engine/core/mapped_room.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/csg_fast.h"
#include "engine/mesh/csg_seal.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"

namespace csg {
namespace {


// The arrays of a result surface that FillResultArray fills one by one.
constexpr int32_t kResultArrays = 6;

struct Writing {
  const std::vector<SealTri>* soup;
  const std::vector<SealTri>* extra;
  const std::vector<int32_t>* order;  // the result's triangles: soup index, or ~index in extra
  const std::vector<Surface*>* surfaces;
  const std::vector<int32_t>* first;  // per surface: its first triangle in order
  const std::vector<int32_t>* count;
  const SealTri& At(size_t i) const {
    const int32_t k = (*order)[i];
    return k >= 0 ? (*soup)[static_cast<size_t>(k)] : (*extra)[static_cast<size_t>(~k)];
  }
};

// Grows array `which` of result surface `target` to its final size and
// writes its triangles' part of it, as EmitPiece, FlipMesh and AddMesh
// leave a piece: three vertices of its own (z negated), the normal at each,
// its colour, the triangle over them (corners reversed, as stored, unless
// the piece was turned round).
void FillResultArray(const Writing& w, int32_t target, int32_t which) {
  Surface& S = *(*w.surfaces)[static_cast<size_t>(target)];
  const size_t first = static_cast<size_t>((*w.first)[static_cast<size_t>(target)]);
  const size_t count = static_cast<size_t>((*w.count)[static_cast<size_t>(target)]);
  const size_t verts = count * 3;
  switch (which) {
    case 0:
      ReserveMapped(S.vert_coords, verts * 3);
      S.vert_coords.resize(verts * 3);
      for (size_t i = 0; i < count; ++i) {
        const float* p = w.At(first + i).p;
        const float c[9] = {p[0], p[1], -p[2], p[3], p[4], -p[5], p[6], p[7], -p[8]};
        std::copy(c, c + 9, &S.vert_coords[i * 9]);
      }
      break;
    case 1:
      ReserveMapped(S.vert_norm, verts * 3);
      S.vert_norm.resize(verts * 3);
      for (size_t i = 0; i < count; ++i) {
        const float* n = w.At(first + i).n;
        const float c[9] = {n[0], n[1], -n[2], n[0], n[1], -n[2], n[0], n[1], -n[2]};
        std::copy(c, c + 9, &S.vert_norm[i * 9]);
      }
      break;
    case 2:
      ReserveMapped(S.vert_col, verts * 4);
      S.vert_col.resize(verts * 4);
      for (size_t i = 0; i < count; ++i) {
        const float white = w.At(first + i).white;
        float* c = &S.vert_col[i * 12];
        for (int k = 0; k < 3; ++k, c += 4) {
          c[0] = c[1] = c[2] = white;
          c[3] = 1.0f;
        }
      }
      break;
    case 3:
      ReserveMapped(S.vert_tex_coords0, verts * 2);
      S.vert_tex_coords0.resize(verts * 2);
      for (size_t i = 0; i < count; ++i) {
        const float* uv = w.At(first + i).uv;
        std::copy(uv, uv + 6, &S.vert_tex_coords0[i * 6]);
      }
      break;
    case 4:
      ReserveMapped(S.vert_tex_coords1, verts * 2);
      S.vert_tex_coords1.assign(verts * 2, 0.0f);
      break;
    default:
      ReserveMapped(S.tris, verts);
      S.tris.resize(verts);
      for (size_t i = 0; i < count; ++i) {
        const bool flip = w.At(first + i).flip != 0;
        const uint16_t i0 = static_cast<uint16_t>(i * 3);
        uint16_t* tri = &S.tris[i * 3];
        tri[flip ? 0 : 2] = i0;
        tri[1] = static_cast<uint16_t>(i0 + 1);
        tri[flip ? 2 : 0] = static_cast<uint16_t>(i0 + 2);
      }
      break;
  }
}

}  // namespace

void WriteSealed(Mesh* m, const std::vector<Surface*>& groups, const std::vector<SealTri>& soup, const Sealer& sealer,
                 ResultScratch& r, int threads) {
  // The sealed triangles in order (soup index, or ~index of the sealer's
  // extra triangles), then each group's together in that order.
  const std::vector<int32_t>& changed = sealer.Changed();
  const std::vector<SealTri>& extra = sealer.Extra();
  r.order.clear();
  size_t next = 0;
  for (size_t t = 0; t < soup.size(); ++t) {
    if (next < changed.size() && changed[next] == static_cast<int32_t>(t)) {
      int32_t first, count;
      sealer.Replacement(next++, first, count);
      for (int32_t k = first; k < first + count; ++k) r.order.push_back(~k);
      continue;
    }
    r.order.push_back(static_cast<int32_t>(t));
  }
  for (int32_t k = sealer.FillsFirst(); k < static_cast<int32_t>(extra.size()); ++k) r.order.push_back(~k);
  auto group_of = [&](int32_t k) { return k >= 0 ? soup[static_cast<size_t>(k)].group : extra[static_cast<size_t>(~k)].group; };
  const size_t count = groups.size();
  r.group_count.assign(count, 0);
  bool in_order = true;
  int32_t last = 0;
  for (const int32_t k : r.order) {
    const int32_t g = group_of(k);
    ++r.group_count[static_cast<size_t>(g)];
    in_order = in_order && g >= last;
    last = g;
  }
  r.group_first.assign(count + 1, 0);
  for (size_t g = 0; g < count; ++g) r.group_first[g + 1] = r.group_first[g] + r.group_count[g];
  if (!in_order) {
    r.cursor.assign(r.group_first.begin(), r.group_first.end() - 1);
    r.sorted.resize(r.order.size());
    for (const int32_t k : r.order) r.sorted[static_cast<size_t>(r.cursor[static_cast<size_t>(group_of(k))]++)] = k;
    r.order.swap(r.sorted);
  }
  // A group that holds more than one surface's 16-bit corners address goes
  // on in further surfaces with its brush, made after all the groups.
  r.surfaces.assign(groups.begin(), groups.end());
  r.first.clear();
  r.count.clear();
  for (size_t g = 0; g < count; ++g) {
    r.first.push_back(r.group_first[g]);
    r.count.push_back(std::min(r.group_count[g], kPiecesPerSurface));
  }
  for (size_t g = 0; g < count; ++g) {
    for (int32_t at = kPiecesPerSurface; at < r.group_count[g]; at += kPiecesPerSurface) {
      Surface* more = m->CreateSurface(groups[g]->brush);
      if (more == nullptr) break;  // a fresh mesh of its own: not reached
      r.surfaces.push_back(more);
      r.first.push_back(r.group_first[g] + at);
      r.count.push_back(std::min(r.group_count[g] - at, kPiecesPerSurface));
    }
  }
  for (size_t s = 0; s < r.surfaces.size(); ++s) {
    Surface& S = *r.surfaces[s];
    const int32_t verts = r.count[s] * 3;
    if (s >= count) S.reset_vbo = Surface::kVboAll;
    if (verts > 0) S.reset_vbo |= Surface::kVboCoords | Surface::kVboTexCoords | Surface::kVboNormals | Surface::kVboTris;
    S.no_verts = verts;
    S.no_tris = r.count[s];
  }
  Writing writing{&soup, &extra, &r.order, &r.surfaces, &r.first, &r.count};
  Pool().Run(static_cast<int32_t>(r.surfaces.size()) * kResultArrays,
             [](void* ctx, int, int32_t begin, int32_t end) {
               const Writing& w = *static_cast<const Writing*>(ctx);
               for (int32_t job = begin; job < end; ++job) FillResultArray(w, job / kResultArrays, job % kResultArrays);
             },
             &writing, 1, threads);
  m->reset_bounds = 1;
  m->reset_col_tree = 1;
}

namespace {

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

  // The pieces in the order the result's surfaces hold them, each piece
  // into a slot of its own (shared among the pool), then sealed and written.
  w.target_first.assign(w.targets.size() + 1, 0);
  for (size_t t = 0; t < w.targets.size(); ++t) {
    w.target_first[t + 1] = w.target_first[t] + w.target_verts[t] / 3;
  }
  w.soup.resize(static_cast<size_t>(w.target_first.back()));
  const float white_b = Brush::ColorComponent(1.0f * 255.0f);  // AddMesh carries b's colours through 0-255
  struct Soup {
    FastWork* w;
    float white_b;
  } soup{&w, white_b};
  Share(w, static_cast<int32_t>(w.placed.size()),
        [](void* ctx, int, int32_t begin, int32_t end) {
          const Soup& s = *static_cast<const Soup*>(ctx);
          FastWork& fw = *s.w;
          for (int32_t i = begin; i < end; ++i) {
            const FastWork::Placed& p = fw.placed[static_cast<size_t>(i)];
            const CSGTriangle& t = fw.tris[static_cast<size_t>(p.id)];
            SealTri& o = fw.soup[static_cast<size_t>(fw.target_first[static_cast<size_t>(p.target)] + p.vert / 3)];
            const float c[9] = {t.x0, t.y0, t.z0, t.x1, t.y1, t.z1, t.x2, t.y2, t.z2};
            std::copy(c, c + 9, o.p);
            const float uv[6] = {t.tu0, t.tv0, t.tu1, t.tv1, t.tu2, t.tv2};
            std::copy(uv, uv + 6, o.uv);
            o.n[0] = p.flip ? -t.nx : t.nx;
            o.n[1] = p.flip ? -t.ny : t.ny;
            o.n[2] = p.flip ? -t.nz : t.nz;
            o.white = p.from_b ? s.white_b : 1.0f;
            o.group = p.target;
            o.flip = p.flip;
          }
        },
        &soup, 256);
  // Only the three solid operations make solids to seal: any other kind
  // keeps pieces of b without turning them round, whose edges never meet
  // a's the other way.
  if (SealsKind(kind)) {
    w.sealer.Seal(w.soup);
  } else {
    w.sealer.Pass();
  }
  for (size_t t = 0; t < w.targets.size(); ++t) {
    if (w.target_takes_b[t]) w.targets[t]->reset_vbo = -1;
  }
  WriteSealed(a1, w.targets, w.soup, w.sealer, w.result, w.threads);
}

}  // namespace csg
