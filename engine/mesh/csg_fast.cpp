// The fast form of the mesh booleans: MeshCSG, which answers with the help
// of a grid over each operand's triangles and reproduces piece for piece
// the cutting of the plain walk of csg_all_pairs.cpp, takes each piece's
// side from the region of the other's grid it lies in where it can, and
// shares its steps among a worker pool.

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/entity.h"
#include "engine/core/mapped_room.h"
#include "engine/core/matrix.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/csg_fast.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"

namespace csg {

WorkerPool& Pool() {
  static WorkerPool pool;
  return pool;
}

}  // namespace csg

using namespace csg;

namespace {

// Whether the caller set the thread count (SetMeshCSGThreads), which is then
// used whatever the operands' size.
bool fixed_threads = false;

// How far a triangle's grid cells reach beyond its box: past the distance
// at which a ray's hit counts as lying on the face, so that a piece meeting
// only empty cells can never be taken for one on the other's face.
constexpr float kGridMargin = static_cast<float>(kCoplanarContact) * 1.0625f;

// Bytes of new room touched at a time by one thread (see Reserve).
constexpr size_t kTouchBlock = size_t{256} << 10;


FastWork& Scratch() {
  // Kept between calls so repeated operations reuse their buffers.
  static FastWork work;
  return work;
}

int32_t Append(FastWork& w, const CSGTriangle& rec, int32_t surf_no, int32_t parent) {
  const int32_t id = static_cast<int32_t>(w.tris.size());
  w.tris.push_back(rec);
  CSGBox box;
  PaddedBox(rec, box);
  w.boxes.push_back(box);
  w.surf_no.push_back(surf_no);
  w.stable.push_back(0);
  w.alive.push_back(0);
  w.cand_first.push_back(-1);
  w.cand_count.push_back(0);
  w.cand_slot.push_back(0);
  w.parent.push_back(parent);
  return id;
}

// Starts out on what CopyMeshToWorld(m) would hold, making the copy's
// surfaces in shell (a new mesh) and nothing else; FillWorldCopy adds the
// rest. The surfaces merge as
// AddMesh merges them, each source vertex is carried into the world as
// TFormPoint carries it, and each triangle is kept or refused as
// AddTriangle takes it into the merged vertex list, so the triangles listed
// from here are the copy's, value for value and in its order. The copy's
// normals, colours and second texture set are never read and are not made.
void MakeWorldCopy(Mesh* m, Mesh* shell, WorldCopy& out) {
  out.surfaces.clear();
  out.verts.clear();
  out.corners.clear();
  out.tri_end.clear();
  out.parts.clear();
  out.surface_verts.clear();
  out.last_src = nullptr;
  // The numbered surfaces, as AddMesh walks them (none for a mesh that
  // borrows its surfaces).
  int32_t left = m->CountSurfaces();
  for (Surface* src : m->surf_list) {
    if (left-- <= 0) break;
    if (src == nullptr || (src->no_verts <= 0 && src->no_tris <= 0)) continue;
    int32_t surface = -1;
    for (size_t i = 0; i < out.surfaces.size(); ++i) {
      if (Brush::CompareBrushes(out.surfaces[i]->brush, src->brush) == 1 &&
          static_cast<int64_t>(out.surface_verts[i]) + src->no_verts <= kMaxSurfaceVerts) {
        surface = static_cast<int32_t>(i);
        break;
      }
    }
    if (surface < 0) {
      Surface* made = shell->CreateSurface(src->brush);
      if (made == nullptr) continue;
      surface = static_cast<int32_t>(out.surfaces.size());
      out.surfaces.push_back(made);
      out.surface_verts.push_back(0);
    }
    out.parts.push_back({src, surface, out.surface_verts[static_cast<size_t>(surface)]});
    out.surface_verts[static_cast<size_t>(surface)] += std::max(src->no_verts, 0);
  }

  // Each surface's first vertex.
  int32_t total = 0;
  for (int32_t& n : out.surface_verts) {
    const int32_t count = n;
    n = total;
    total += count;
  }
  out.total_verts = total;
}

// The rest of what CopyMeshToWorld(m) would hold, once MakeWorldCopy has
// made the surfaces: the vertices, surface after surface, and triangles.
// Reads m and its surfaces and writes only out.
void FillWorldCopy(const Mesh* m, WorldCopy& out) {
  const std::vector<int32_t>& base = out.surface_verts;
  ReserveMapped(out.verts, static_cast<size_t>(out.total_verts) * 5);
  size_t corners = 0;
  for (const WorldCopy::Part& part : out.parts) corners += static_cast<size_t>(std::max(part.src->no_tris, 0)) * 3;
  ReserveMapped(out.corners, corners);
  out.verts.resize(static_cast<size_t>(out.total_verts) * 5);
  const Matrix& mat = m->mat;
  int32_t last_end = -1;
  for (const WorldCopy::Part& part : out.parts) {
    const Surface* src = part.src;
    const int32_t n = std::max(src->no_verts, 0);
    float* dst = out.verts.data() + (static_cast<size_t>(base[static_cast<size_t>(part.surface)]) + part.offset) * 5;
    const bool whole = src->vert_coords.size() >= static_cast<size_t>(n) * 3 &&
                       src->vert_tex_coords0.size() >= static_cast<size_t>(n) * 2;
    for (int32_t v = 0; v < n; ++v, dst += 5) {
      float x, y, z;
      if (whole) {
        x = src->vert_coords[static_cast<size_t>(v) * 3];
        y = src->vert_coords[static_cast<size_t>(v) * 3 + 1];
        z = -src->vert_coords[static_cast<size_t>(v) * 3 + 2];
        dst[3] = src->vert_tex_coords0[static_cast<size_t>(v) * 2];
        dst[4] = src->vert_tex_coords0[static_cast<size_t>(v) * 2 + 1];
      } else {
        x = src->VertexX(v);
        y = src->VertexY(v);
        z = src->VertexZ(v);
        dst[3] = src->VertexU(v, 0);
        dst[4] = src->VertexV(v, 0);
      }
      mat.TransformVec(x, y, z, 1);
      dst[0] = x;
      dst[1] = y;
      dst[2] = z;
    }
    // The transforms visit the copy's surfaces in order, each from its first
    // vertex to its last.
    const int32_t end = base[static_cast<size_t>(part.surface)] + part.offset + n;
    if (n > 0 && end > last_end) {
      last_end = end;
      out.last_src = src;
      out.last_vert = n - 1;
    }
  }

  // The copy's triangles: each surface takes its sources' in turn, with
  // corners moved past the vertices before them.
  for (size_t surface = 0; surface < out.surfaces.size(); ++surface) {
    const int32_t first = base[surface];
    for (const WorldCopy::Part& part : out.parts) {
      if (part.surface != static_cast<int32_t>(surface)) continue;
      const Surface* src = part.src;
      const int32_t limit = std::min(part.offset + std::max(src->no_verts, 0) - 1, Surface::kMaxCorner);
      for (int32_t t = 0; t < src->no_tris; ++t) {
        int32_t c[3];
        bool taken = true;
        for (int32_t k = 0; k < 3; ++k) {
          c[k] = src->TriangleVertex(t, k) + part.offset;
          taken = taken && c[k] >= 0 && c[k] <= limit;
        }
        if (!taken) continue;
        for (int32_t k = 0; k < 3; ++k) out.corners.push_back(first + c[k]);
      }
    }
    out.tri_end.push_back(static_cast<int32_t>(out.corners.size() / 3));
  }
}

// Leaves in tformed_x/y/z what the world copy's last normal transform
// leaves there; false when the copy has no vertex.
bool LeaveLastNormal(const WorldCopy& copy, Mesh* m) {
  if (copy.last_src == nullptr) return false;
  const Surface* s = copy.last_src;
  Entity::TFormNormal(s->VertexNX(copy.last_vert), s->VertexNY(copy.last_vert), s->VertexNZ(copy.last_vert), m,
                      nullptr);
  return true;
}

// Lists both copies' triangles, a's then b's, as AddMeshTriangles would
// list them into w's first records (na and nb of them), and keeps the
// corners of those the list leaves out (they can still be hit, so every ray
// tests them), a's then b's. The degenerate test is shared among the pool,
// each triangle into its own record; then the records that stay are closed
// up in their order.
void LoadTriangles(FastWork& w, Mesh* a1, Mesh* b1, int32_t& na, int32_t& nb) {
  struct Load {
    FastWork* w;
    Mesh* mesh[2];
    const WorldCopy* copy[2];
    int32_t count[2];
  } load{&w, {a1, b1}, {&w.world_a, &w.world_b}, {}};
  for (int h = 0; h < 2; ++h) load.count[h] = static_cast<int32_t>(load.copy[h]->corners.size() / 3);
  const int32_t total = load.count[0] + load.count[1];
  w.tris.resize(static_cast<size_t>(total));
  w.boxes.resize(static_cast<size_t>(total));
  w.surf_no.resize(static_cast<size_t>(total));
  w.listed.resize(static_cast<size_t>(total));
  Share(w, total,
             [](void* ctx, int, int32_t begin, int32_t end) {
               const Load& l = *static_cast<const Load*>(ctx);
               FastWork& fw = *l.w;
               for (int32_t g = begin; g < end;) {
                 const int h = g < l.count[0] ? 0 : 1;
                 const WorldCopy& copy = *l.copy[h];
                 const int32_t first = h == 0 ? 0 : l.count[0];
                 const int32_t stop = std::min(end, first + l.count[h]);
                 int32_t t = g - first;
                 size_t i = static_cast<size_t>(
                     std::upper_bound(copy.tri_end.begin(), copy.tri_end.end(), t) - copy.tri_end.begin());
                 for (; g < stop; ++g, ++t) {
                   while (t >= copy.tri_end[i]) ++i;
                   Corner c[3];
                   for (int32_t k = 0; k < 3; ++k) {
                     const float* v = copy.verts.data() +
                                      static_cast<size_t>(copy.corners[static_cast<size_t>(t) * 3 + k]) * 5;
                     c[k] = {v[0], v[1], v[2], v[3], v[4]};
                   }
                   CSGTriangle& rec = fw.tris[static_cast<size_t>(g)];
                   const bool listed = FillTriangle(rec, l.mesh[h], copy.surfaces[i], c[0], c[1], c[2], 0);
                   fw.listed[static_cast<size_t>(g)] = listed ? 1 : 0;
                   if (!listed) {
                     // Left out of the list; only its corners are needed.
                     rec.x0 = c[0].x, rec.y0 = c[0].y, rec.z0 = c[0].z;
                     rec.x1 = c[1].x, rec.y1 = c[1].y, rec.z1 = c[1].z;
                     rec.x2 = c[2].x, rec.y2 = c[2].y, rec.z2 = c[2].z;
                     continue;
                   }
                   PaddedBox(rec, fw.boxes[static_cast<size_t>(g)]);
                   fw.surf_no[static_cast<size_t>(g)] = static_cast<int32_t>(i) + 1;
                 }
               }
             },
             &load, 256);

  // Close up the listed records, keeping the others' corners for the rays.
  w.unaccepted.clear();
  w.unaccepted_end[0] = 0;
  int32_t kept = 0;
  for (int32_t g = 0; g < total; ++g) {
    if (g == load.count[0]) {
      na = kept;
      w.unaccepted_end[0] = w.unaccepted.size();
    }
    if (!w.listed[static_cast<size_t>(g)]) {
      const CSGTriangle& t = w.tris[static_cast<size_t>(g)];
      w.unaccepted.insert(w.unaccepted.end(), {t.x0, t.y0, t.z0, t.x1, t.y1, t.z1, t.x2, t.y2, t.z2});
      continue;
    }
    if (kept != g) {
      w.tris[static_cast<size_t>(kept)] = w.tris[static_cast<size_t>(g)];
      w.boxes[static_cast<size_t>(kept)] = w.boxes[static_cast<size_t>(g)];
      w.surf_no[static_cast<size_t>(kept)] = w.surf_no[static_cast<size_t>(g)];
    }
    ++kept;
  }
  if (total == load.count[0]) {
    na = kept;
    w.unaccepted_end[0] = w.unaccepted.size();
  }
  nb = kept - na;
  const size_t n = static_cast<size_t>(kept);
  w.tris.resize(n);
  w.boxes.resize(n);
  w.surf_no.resize(n);
  w.stable.assign(n, 0);
  w.alive.assign(n, 0);
  w.cand_first.assign(n, -1);
  w.cand_count.assign(n, 0);
  w.cand_slot.assign(n, 0);
  w.parent.assign(n, -1);

}

bool BoxInside(const CSGBox& inner, const CSGBox& outer) {
  for (int axis = 0; axis < 3; ++axis) {
    if (!(inner.lo[axis] >= outer.lo[axis] && inner.hi[axis] <= outer.hi[axis])) return false;
  }
  return true;
}

// Finds, once per record and cutter set, the cutters whose boxes touch the
// record's. A piece whose box lies inside its parent's can only touch what
// the parent touches, so it filters the parent's list instead of asking the
// grid; pieces are re-examined pass after pass, so this is most of the asks.
// Gathers into cand the cutters whose boxes touch `box`, ascending. A piece
// whose box lies inside its parent's (parent_box, with its list [from,
// from_end), or null) filters that list; otherwise the grid is asked. Reads
// w only.
void GatherCandidates(const FastWork& w, const CSGBox& box, const CSGBox* parent_box, const int32_t* from,
                      const int32_t* from_end, std::vector<int32_t>& cand) {
  const CSGBox* cutter_boxes = w.boxes.data() + w.cutter_first;
  cand.clear();
  if (parent_box != nullptr && BoxInside(box, *parent_box)) {
    cand.resize(static_cast<size_t>(from_end - from));
    int32_t* out = cand.data();
    for (; from != from_end; ++from) {
      if (CSGBoxesTouch(cutter_boxes[*from - 1], box)) *out++ = *from;
    }
    cand.resize(static_cast<size_t>(out - cand.data()));
  } else {
    // The cutters listed in the cells the box meets (none, for most of a
    // solid's triangles), each once, ascending.
    int32_t lo[3], hi[3];
    const CSGGrid& grid = *w.cutters;
    if (!grid.CellRange(box, lo, hi) || grid.AllEmpty(lo, hi)) return;
    for (int32_t z = lo[2]; z <= hi[2]; ++z) {
      for (int32_t y = lo[1]; y <= hi[1]; ++y) {
        for (int32_t x = lo[0]; x <= hi[0]; ++x) {
          const int32_t cell = grid.Index(x, y, z);
          for (const int32_t* it = grid.Begin(cell); it != grid.End(cell); ++it) {
            if (CSGBoxesTouch(cutter_boxes[*it], box)) cand.push_back(*it + 1);
          }
        }
      }
    }
    if (lo[0] != hi[0] || lo[1] != hi[1] || lo[2] != hi[2]) {
      std::sort(cand.begin(), cand.end());
      cand.erase(std::unique(cand.begin(), cand.end()), cand.end());
    }
  }
}

// The same for record id, whose parent's list (if looked up) is in cand_pool.
void GatherCandidates(const FastWork& w, int32_t id, std::vector<int32_t>& cand) {
  const int32_t parent = w.parent[static_cast<size_t>(id)];
  const CSGBox* parent_box = nullptr;
  const int32_t* from = nullptr;
  const int32_t* from_end = nullptr;
  if (parent >= 0 && w.cand_first[static_cast<size_t>(parent)] >= 0 && w.cand_slot[static_cast<size_t>(parent)] == 0) {
    parent_box = &w.boxes[static_cast<size_t>(parent)];
    from = w.cand_pool.data() + w.cand_first[static_cast<size_t>(parent)];
    from_end = from + w.cand_count[static_cast<size_t>(parent)];
  }
  GatherCandidates(w, w.boxes[static_cast<size_t>(id)], parent_box, from, from_end, cand);
}

// The first of the candidate cutters [k, end) beyond `after` that splits T,
// or 0 for none: each one's plane crosses the other.
int32_t FirstSplitter(const FastWork& w, const CSGTriangle& T, const int32_t* k, const int32_t* end, int32_t after) {
  for (; k != end; ++k) {
    if (*k <= after) continue;
    const CSGTriangle& R = w.tris[static_cast<size_t>(w.cutter_first + *k - 1)];
    if (PlaneCrosses(T, R) && PlaneCrosses(R, T)) return *k;
  }
  return 0;
}

int32_t FirstSplitter(const FastWork& w, int32_t id, const int32_t* k, const int32_t* end, int32_t after) {
  return FirstSplitter(w, w.tris[static_cast<size_t>(id)], k, end, after);
}

// Fate(w, id, 0) of live entries [begin, end) into w.fate. Each record is
// looked at on its own: a thread writes only the record's entries and its
// own slot, where the lists it finds wait until they are moved into
// cand_pool on the calling thread. Which thread finds a list changes only
// where in cand_pool it lies, not what it holds.
void LiveFatesRange(void* ctx, int slot_no, int32_t begin, int32_t end) {
  FastWork& w = *static_cast<FastWork*>(ctx);
  FastWork::Slot& slot = w.slots[slot_no];
  for (int32_t i = begin; i < end; ++i) {
    const int32_t id = w.live[static_cast<size_t>(i)];
    int32_t& fate = w.fate[static_cast<size_t>(i)];
    if (w.stable[static_cast<size_t>(id)]) {
      fate = 0;
      continue;
    }
    const int32_t known = w.cand_first[static_cast<size_t>(id)];
    if (known >= 0) {
      const int32_t* k = w.cand_pool.data() + known;
      fate = FirstSplitter(w, id, k, k + w.cand_count[static_cast<size_t>(id)], 0);
      continue;
    }
    GatherCandidates(w, id, slot.cand);
    w.cand_first[static_cast<size_t>(id)] = static_cast<int32_t>(slot.pool.size());
    w.cand_count[static_cast<size_t>(id)] = static_cast<int32_t>(slot.cand.size());
    w.cand_slot[static_cast<size_t>(id)] = static_cast<uint8_t>(slot_no + 1);
    slot.pool.insert(slot.pool.end(), slot.cand.begin(), slot.cand.end());
    fate = FirstSplitter(w, id, slot.cand.data(), slot.cand.data() + slot.cand.size(), 0);
  }
}

// Fate(w, id, 0) of every live record into w.fate, shared among the pool
// when `shared`. Only a split's first pass looks cutters up for every
// record; the later ones find nearly all settled or looked up already, too
// little work to be worth waking the pool.
void LiveFates(FastWork& w, bool shared) {
  const int32_t n = static_cast<int32_t>(w.live.size());
  w.fate.resize(static_cast<size_t>(n));
  for (FastWork::Slot& slot : w.slots) slot.pool.clear();
  if (shared) {
    Share(w, n, LiveFatesRange, &w, 64);
  } else {
    LiveFatesRange(&w, 0, 0, n);
  }
  int32_t offset[WorkerPool::kMaxThreads];
  for (int slot = 0; slot < WorkerPool::kMaxThreads; ++slot) {
    offset[slot] = static_cast<int32_t>(w.cand_pool.size());
    w.cand_pool.insert(w.cand_pool.end(), w.slots[slot].pool.begin(), w.slots[slot].pool.end());
  }
  for (const int32_t id : w.live) {
    uint8_t& from = w.cand_slot[static_cast<size_t>(id)];
    if (from == 0) continue;
    w.cand_first[static_cast<size_t>(id)] += offset[from - 1];
    from = 0;
  }
}

void EnqueueNode(FastWork& w, int32_t k, int32_t n) {
  if (w.head[static_cast<size_t>(k)] < 0) {
    w.head[static_cast<size_t>(k)] = n;
    // A cutter with nodes to replay: the replay takes them in order.
    w.pending.push_back(k);
    std::push_heap(w.pending.begin(), w.pending.end(), std::greater<int32_t>());
  } else {
    w.nodes[static_cast<size_t>(w.tail[static_cast<size_t>(k)])].next = n;
  }
  w.tail[static_cast<size_t>(k)] = n;
}

// Cuts T (surface number surf_no, box `box`, its candidates the `listed`
// entries of `lists` from `list`) along cutter k, as the plain walk does,
// and goes on cutting each piece by the first later cutter that splits it,
// all into slot.made: T's own pieces contiguous ([first, first + count) on
// return), each followed by nothing of its own until all are made.
void SplitNode(const FastWork& w, FastWork::Slot& slot, const CSGTriangle& T, int32_t surf_no, const CSGBox& box,
               const std::vector<int32_t>& lists, int32_t list, int32_t listed, int32_t k, int32_t& first,
               int32_t& count) {
  const CSGTriangle& R = w.tris[static_cast<size_t>(w.cutter_first + k - 1)];
  Corner pieces[3][3];
  bool crossed = false;
  const int32_t n = SplitPieces(T, R, pieces, crossed);
  first = static_cast<int32_t>(slot.made.size());
  count = 0;
  for (int32_t i = 0; i < n; ++i) {
    FastWork::Made m;
    if (!FillTriangle(m.rec, T.mesh, T.surf, pieces[i][0], pieces[i][1], pieces[i][2], k)) continue;
    PaddedBox(m.rec, m.box);
    m.surf_no = surf_no;
    // Read before slot.pool grows (lists may be slot.pool).
    const int32_t* from = lists.data() + list;
    GatherCandidates(w, m.box, &box, from, from + listed, slot.cand);
    m.cand_first = static_cast<int32_t>(slot.pool.size());
    m.cand_count = static_cast<int32_t>(slot.cand.size());
    slot.pool.insert(slot.pool.end(), slot.cand.begin(), slot.cand.end());
    m.later = FirstSplitter(w, m.rec, slot.cand.data(), slot.cand.data() + slot.cand.size(), k);
    slot.made.push_back(m);
    ++count;
  }
  for (int32_t c = first; c < first + count; ++c) {
    if (slot.made[static_cast<size_t>(c)].later == 0) continue;
    // Copies: cutting further grows both lists.
    const FastWork::Made m = slot.made[static_cast<size_t>(c)];
    int32_t sub_first = 0, sub_count = 0;
    SplitNode(w, slot, m.rec, m.surf_no, m.box, slot.pool, m.cand_first, m.cand_count, m.later, sub_first,
              sub_count);
    slot.made[static_cast<size_t>(c)].child_first = sub_first;
    slot.made[static_cast<size_t>(c)].child_count = sub_count;
  }
}

// One splitting pass over w.live; `first` for a split's first.
void FastPass(FastWork& w, bool first) {
  const int32_t K = w.cutter_count;
  // Per cutter, its chain of nodes to replay: kept between passes, all
  // empty again after each replay.
  if (w.head.size() != static_cast<size_t>(K) + 1) {
    w.head.assign(static_cast<size_t>(K) + 1, -1);
    w.tail.assign(static_cast<size_t>(K) + 1, -1);
  }
  w.pending.clear();
  w.survivors.clear();
  const int32_t first_new = static_cast<int32_t>(w.tris.size());

  LiveFates(w, first);
  // The records to cut, each cut through on its own (shared among the
  // pool), then taken in the plain walk's order: cutter by cutter, for one
  // cutter the list's records first, then the pieces in the order they were
  // made.
  w.roots.clear();
  for (size_t i = 0; i < w.live.size(); ++i) {
    const int32_t id = w.live[i];
    const int32_t k = w.fate[i];
    if (k == 0) {
      w.stable[static_cast<size_t>(id)] = 1;
      w.survivors.push_back(id);
    } else {
      w.roots.push_back({id, k, 0, 0, 0});
    }
  }
  // Cut records make about seven pieces each at 64 segments; room for that
  // on each thread, so that the first call does not grow the buffers by
  // doubling, copying each time.
  const size_t made_room = std::max<size_t>(256, w.roots.size() * 8 / static_cast<size_t>(w.threads));
  for (int t = 0; t < FastWork::kSlots; ++t) {
    FastWork::Slot& slot = w.slots[t];
    slot.made.clear();
    slot.pool.clear();
    if (t < w.threads) ReserveMapped(slot.made, made_room);
  }
  Share(w, static_cast<int32_t>(w.roots.size()),
             [](void* ctx, int slot_no, int32_t begin, int32_t end) {
               FastWork& fw = *static_cast<FastWork*>(ctx);
               FastWork::Slot& slot = fw.slots[slot_no];
               for (int32_t i = begin; i < end; ++i) {
                 FastWork::Root& root = fw.roots[static_cast<size_t>(i)];
                 const size_t id = static_cast<size_t>(root.id);
                 root.slot = slot_no;
                 SplitNode(fw, slot, fw.tris[id], fw.surf_no[id], fw.boxes[id], fw.cand_pool, fw.cand_first[id],
                           fw.cand_count[id], root.k, root.first, root.count);
               }
             },
             &w, 4);

  // The replay: bucket k lists the nodes (records with their slot's pieces)
  // that cutter k splits, in the order the plain walk meets them.
  w.nodes.clear();
  for (const FastWork::Root& root : w.roots) {
    w.nodes.push_back({root.id, root.slot, root.first, root.count, -1});
    EnqueueNode(w, root.k, static_cast<int32_t>(w.nodes.size()) - 1);
  }
  while (!w.pending.empty()) {
    std::pop_heap(w.pending.begin(), w.pending.end(), std::greater<int32_t>());
    const int32_t k = w.pending.back();
    w.pending.pop_back();
    for (int32_t n = w.head[static_cast<size_t>(k)]; n >= 0; n = w.nodes[static_cast<size_t>(n)].next) {
      const FastWork::Node node = w.nodes[static_cast<size_t>(n)];
      const FastWork::Slot& slot = w.slots[node.slot];
      for (int32_t c = node.first; c < node.first + node.count; ++c) {
        const FastWork::Made& m = slot.made[static_cast<size_t>(c)];
        const int32_t piece = Append(w, m.rec, m.surf_no, node.id);
        w.boxes.back() = m.box;
        w.cand_first[static_cast<size_t>(piece)] = static_cast<int32_t>(w.cand_pool.size());
        w.cand_count[static_cast<size_t>(piece)] = m.cand_count;
        w.cand_pool.insert(w.cand_pool.end(), slot.pool.begin() + m.cand_first,
                           slot.pool.begin() + m.cand_first + m.cand_count);
        if (m.later == 0) {
          w.alive[static_cast<size_t>(piece)] = 1;
        } else {
          w.nodes.push_back({piece, node.slot, m.child_first, m.child_count, -1});
          EnqueueNode(w, m.later, static_cast<int32_t>(w.nodes.size()) - 1);
        }
      }
    }
    w.head[static_cast<size_t>(k)] = -1;
    w.tail[static_cast<size_t>(k)] = -1;
  }

  w.live.swap(w.survivors);
  for (int32_t id = first_new; id < static_cast<int32_t>(w.tris.size()); ++id) {
    if (w.alive[static_cast<size_t>(id)]) w.live.push_back(id);
  }
}

// Cuts records [first, first + count) by the cutters [cutter_first,
// cutter_first + cutter_count) until two passes leave the number unchanged.
void FastSplit(FastWork& w, int32_t first, int32_t count, int32_t cutter_first, int32_t cutter_count,
               const CSGGrid& cutters) {
  w.live.clear();
  for (int32_t id = first; id < first + count; ++id) w.live.push_back(id);
  w.cutter_first = cutter_first;
  w.cutter_count = cutter_count;
  w.cutters = &cutters;
  // Whether a record can be split at all, and by which cutters, depends on
  // the cutters.
  std::fill(w.stable.begin(), w.stable.end(), 0);
  std::fill(w.cand_first.begin(), w.cand_first.end(), -1);
  w.cand_pool.clear();

  size_t n = w.live.size() + static_cast<size_t>(cutter_count);
  if (n == 0) return;
  int32_t pairs_left = kMaxSplitPassPairs;
  bool opening = true;
  for (;;) {
    FastPass(w, opening);
    FastPass(w, false);
    opening = false;
    const size_t now = w.live.size() + static_cast<size_t>(cutter_count);
    if (!SplitGoesOn(n, now, pairs_left)) break;
    n = now;
  }
}

// The other operand of a half, as a piece's ray meets it: its listed
// triangles (records first .. first + count - 1, by the grid) and those the
// list leaves out, which every ray tests.
struct Target {
  const CSGGrid* grid;
  int32_t first;
  const float* extra;  // 9 floats per triangle left out of the list
  size_t extra_count;
};

// Nearest front and back hits of a piece's ray against the target. The
// ray runs from the centre into the piece's own solid, its direction formed
// as the cast forms it, from the segment end c + (-n). The grid's cells are
// walked nearest first until the next lies beyond the nearest hit found by
// more than the cells' margin, so every triangle that could hit nearer has
// been tried: the distances are those of a walk over every triangle.
void CastPiece(const FastWork& w, const Target& target, const CSGTriangle& t, Hits& hits) {
  float c[3], dir[3];
  PieceCentre(t, c);
  const float end[3] = {c[0] - t.nx, c[1] - t.ny, c[2] - t.nz};
  Sub(end, c, dir);
  const float n[3] = {t.nx, t.ny, t.nz};
  hits = Hits();
  for (size_t i = 0; i < target.extra_count; ++i) Probe(c, dir, n, target.extra + i * 9, hits);
  const double reach = 1.0 / std::max(Length(dir[0], dir[1], dir[2]), 1e-30f);
  target.grid->WalkRay(c, dir, [&](int32_t cell, double t_in) {
    // t is measured along dir, whose length is about 1.
    if (t_in * (1.0 - 1e-6) > (static_cast<double>(std::min(hits.d_front, hits.d_back)) + kGridMargin) * reach) {
      return false;
    }
    for (const int32_t* it = target.grid->Begin(cell); it != target.grid->End(cell); ++it) {
      const CSGTriangle& r = w.tris[static_cast<size_t>(target.first + *it)];
      const float q[9] = {r.x0, r.y0, r.z0, r.x1, r.y1, r.z1, r.x2, r.y2, r.z2};
      Probe(c, dir, n, q, hits);
    }
    return true;
  });
}

// Whether m's triangles close up: every edge used once each way, its ends
// compared on a grid fine enough to join corners computed twice (as a
// sphere's seam is) and far coarser than any triangle of a solid. Taken in
// m's own coordinates, so where m sits does not matter.
bool Closed(const Mesh* m, std::vector<FastWork::EdgeCount>& table) {
  size_t tris = 0;
  float scale = 0.0f;
  int32_t left = m->CountSurfaces();
  for (const Surface* s : m->surf_list) {
    if (left-- <= 0) break;
    if (s == nullptr) continue;
    tris += static_cast<size_t>(std::max(s->no_tris, 0));
    const size_t n = std::min(static_cast<size_t>(std::max(s->no_verts, 0)) * 3, s->vert_coords.size());
    for (size_t i = 0; i < n; ++i) scale = std::max(scale, std::fabs(s->vert_coords[i]));
  }
  if (tris == 0 || !(scale > 0.0f) || !std::isfinite(scale)) return false;
  const double inv = 1.0 / (static_cast<double>(scale) * kSealRelative);
  size_t size = 64;
  while (size < tris * 6) size <<= 1;
  table.assign(size, FastWork::EdgeCount{0, 0, 0});
  const size_t mask = size - 1;
  left = m->CountSurfaces();
  for (const Surface* s : m->surf_list) {
    if (left-- <= 0) break;
    if (s == nullptr) continue;
    const size_t verts = std::min(static_cast<size_t>(std::max(s->no_verts, 0)), s->vert_coords.size() / 3);
    const size_t count = std::min(static_cast<size_t>(std::max(s->no_tris, 0)), s->tris.size() / 3);
    for (size_t t = 0; t < count; ++t) {
      uint64_t k[3];
      bool inside = true;
      for (int c = 0; c < 3; ++c) {
        const size_t v = s->tris[t * 3 + static_cast<size_t>(c)];
        if (v >= verts) {
          inside = false;
          break;
        }
        uint64_t key = 0x9E3779B97F4A7C15ULL;
        for (int a = 0; a < 3; ++a) {
          const int64_t q = std::llround(static_cast<double>(s->vert_coords[v * 3 + static_cast<size_t>(a)]) * inv);
          key = (key ^ static_cast<uint64_t>(q)) * 0xff51afd7ed558ccdULL;
          key ^= key >> 29;
        }
        k[c] = key | 1;  // never 0, the empty mark
      }
      if (!inside) return false;
      for (int c = 0; c < 3; ++c) {
        const uint64_t from = k[c], to = k[(c + 1) % 3];
        if (from == to) continue;
        const uint64_t lo = std::min(from, to), hi = std::max(from, to);
        const uint64_t key = ((lo * 0xc4ceb9fe1a85ec53ULL) ^ hi) | 1;
        for (size_t at = (key ^ (key >> 31)) & mask;; at = (at + 1) & mask) {
          FastWork::EdgeCount& e = table[at];
          if (e.key == 0) e.key = key;
          if (e.key != key) continue;
          e.balance += from == lo ? 1 : -1;
          ++e.uses;
          break;
        }
      }
    }
  }
  for (const FastWork::EdgeCount& e : table) {
    if (e.key != 0 && (e.uses != 2 || e.balance != 0)) return false;
  }
  return true;
}

// A fingerprint of what Closed reads of m.
uint64_t Fingerprint(const Mesh* m) {
  uint64_t h = 0x243F6A8885A308D3ULL;
  auto mix = [&h](uint64_t v) {
    h = (h ^ v) * 0x9E3779B97F4A7C15ULL;
    h ^= h >> 32;
  };
  auto words = [&](const void* data, size_t bytes) {
    mix(bytes);
    if (bytes == 0) return;  // an empty array may hold no storage at all
    const unsigned char* p = static_cast<const unsigned char*>(data);
    size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
      uint64_t v;
      std::memcpy(&v, p + i, 8);
      mix(v);
    }
    uint64_t tail = 0;
    std::memcpy(&tail, p + i, bytes - i);
    mix(tail);
  };
  int32_t left = m->CountSurfaces();
  mix(static_cast<uint64_t>(left));
  for (const Surface* s : m->surf_list) {
    if (left-- <= 0) break;
    if (s == nullptr) continue;
    mix(static_cast<uint64_t>(static_cast<uint32_t>(s->no_verts)) << 32 | static_cast<uint32_t>(s->no_tris));
    words(s->vert_coords.data(), s->vert_coords.size() * sizeof(float));
    words(s->tris.data(), s->tris.size() * sizeof(uint16_t));
  }
  return h;
}

// Closed(m), remembered for the few meshes checked last: a boolean's
// operands come back call after call, and the check costs a good part of
// a call. A mesh whose geometry changed, or another at the same address,
// shows another fingerprint and is checked afresh.
bool ClosedRemembered(FastWork& w, const Mesh* m, std::vector<FastWork::EdgeCount>& table) {
  const uint64_t print = Fingerprint(m);
  for (const FastWork::ClosedMemo& memo : w.closed_memo) {
    if (memo.mesh == m && memo.print == print) return memo.closed;
  }
  const bool closed = Closed(m, table);
  FastWork::ClosedMemo& slot = w.closed_memo[w.closed_next];
  w.closed_next = (w.closed_next + 1) % FastWork::kClosedMemos;
  slot = {m, print, closed};
  return closed;
}

// A piece's keep decision from the ray cast from its centre.
bool CastKeep(const FastWork& w, const Target& target, const CSGTriangle& t, int keep_inside, int keep_coplanar) {
  Hits hits;
  CastPiece(w, target, t, hits);
  return Keep(hits, keep_inside, keep_coplanar);
}

// The keep decisions of one half's pieces (`live`, against the other
// operand, whose rays and grid are given) into w.keep from `offset`.
//
// A piece's side of the other solid changes only where the other's surface
// crosses it. Where the other operand is closed, the empty cells of its grid
// fall into regions each wholly inside or outside it: a piece meeting only
// empty cells takes its region's side, and so does a piece one of whose
// corners lies in an empty cell, once no candidate cutter still crosses it
// (the surface then passes it by). A region's side comes from the rays of
// up to three pieces lying wholly in it, which must agree; the region round
// the grid is outside. Pieces left over, and every piece against an
// operand that is not closed, cast their own ray.
void ClassifyHalf(FastWork& w, const std::vector<int32_t>& live, size_t offset, const Target& target, bool closed,
                  int keep_inside, int keep_coplanar) {
  const CSGGrid& grid = *target.grid;
  const int32_t n = static_cast<int32_t>(live.size());
  w.region.assign(static_cast<size_t>(n), -1);
  if (closed) {
    struct Regions {
      FastWork* w;
      const std::vector<int32_t>* live;
      const CSGGrid* grid;
    } regions{&w, &live, &grid};
    Share(w, n,
          [](void* ctx, int, int32_t begin, int32_t end) {
            const Regions& r = *static_cast<const Regions*>(ctx);
            FastWork& fw = *r.w;
            const CSGGrid& g = *r.grid;
            for (int32_t i = begin; i < end; ++i) {
              const size_t id = static_cast<size_t>((*r.live)[static_cast<size_t>(i)]);
              int32_t lo[3], hi[3];
              int32_t code = -1;
              if (!g.CellRange(fw.boxes[id], lo, hi)) {
                code = -2 - g.Outside();
              } else if (g.AllEmpty(lo, hi)) {
                code = -2 - g.Component(g.Index(lo[0], lo[1], lo[2]));
              } else if (fw.stable[id] || (fw.cand_first[id] >= 0 && fw.cand_slot[id] == 0)) {
                const int32_t* k = fw.cand_pool.data() + std::max(fw.cand_first[id], 0);
                if (fw.stable[id] || FirstSplitter(fw, static_cast<int32_t>(id), k, k + fw.cand_count[id], 0) == 0) {
                  const CSGTriangle& t = fw.tris[id];
                  const float corners[3][3] = {{t.x0, t.y0, t.z0}, {t.x1, t.y1, t.z1}, {t.x2, t.y2, t.z2}};
                  for (const float* c : corners) {
                    const int32_t cell = g.CellOf(c);
                    if (g.Empty(cell)) {
                      code = g.Component(cell);
                      break;
                    }
                  }
                }
              }
              // -1: the piece casts its own ray; r >= 0: region r; -2 - r:
              // wholly in region r, and can speak for it.
              fw.region[static_cast<size_t>(i)] = code;
            }
          },
          &regions, 64);
    // Each region's side, from up to three pieces lying wholly in it, in
    // their order.
    const int32_t count = grid.Components();
    w.region_side.assign(static_cast<size_t>(count), -1);
    w.region_votes.assign(static_cast<size_t>(count), 0);
    if (grid.Outside() >= 0) w.region_side[static_cast<size_t>(grid.Outside())] = 0;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t r = w.region[static_cast<size_t>(i)];
      if (r > -2) continue;
      const int32_t region = -2 - r;
      if (region == grid.Outside() || w.region_votes[static_cast<size_t>(region)] >= 3) continue;
      Hits hits;
      CastPiece(w, target, w.tris[static_cast<size_t>(live[static_cast<size_t>(i)])], hits);
      const int8_t inside = hits.d_front > hits.d_back ? 1 : 0;
      int8_t& side = w.region_side[static_cast<size_t>(region)];
      if (w.region_votes[static_cast<size_t>(region)]++ == 0) {
        side = inside;
      } else if (side != inside) {
        side = 2;  // the rays disagree: every piece casts its own
      }
    }
  }
  struct Decide {
    FastWork* w;
    const std::vector<int32_t>* live;
    size_t offset;
    const Target* target;
    int keep_inside, keep_coplanar;
  } decide{&w, &live, offset, &target, keep_inside, keep_coplanar};
  Share(w, n,
        [](void* ctx, int, int32_t begin, int32_t end) {
          const Decide& d = *static_cast<const Decide*>(ctx);
          FastWork& fw = *d.w;
          for (int32_t i = begin; i < end; ++i) {
            int32_t r = fw.region[static_cast<size_t>(i)];
            if (r <= -2) r = -2 - r;
            int8_t side = r >= 0 ? fw.region_side[static_cast<size_t>(r)] : -1;
            bool keep;
            if (side == 0 || side == 1) {
              keep = (side == 1) == (d.keep_inside == 1);
            } else {
              const CSGTriangle& t = fw.tris[static_cast<size_t>((*d.live)[static_cast<size_t>(i)])];
              keep = CastKeep(fw, *d.target, t, d.keep_inside, d.keep_coplanar);
            }
            fw.keep[d.offset + static_cast<size_t>(i)] = keep ? 1 : 0;
          }
        },
        &decide, 64);
  if (w.side_check != nullptr) {
    // Every piece's decision beside the one its own ray makes.
    SideCheck& check = *w.side_check;
    for (int32_t i = 0; i < n; ++i) {
      const CSGTriangle& t = w.tris[static_cast<size_t>(live[static_cast<size_t>(i)])];
      check.pieces.push_back(t);
      check.fast.push_back(w.keep[offset + static_cast<size_t>(i)]);
      check.cast.push_back(CastKeep(w, target, t, keep_inside, keep_coplanar) ? 1 : 0);
    }
    if (offset == 0) check.pieces_a = n;
  }
}

// Room for what an operation on a and b usually needs, so that the first
// one in a process does not spend its time growing the buffers one doubling
// at a time (later ones find them grown already).
void Reserve(FastWork& w, Mesh* a, Mesh* b) {
  size_t input = 0;
  for (Mesh* m : {a, b}) {
    for (int32_t i = 1; i <= m->CountSurfaces(); ++i) input += static_cast<size_t>(m->GetSurface(i)->no_tris);
  }
  const size_t pool_threads = static_cast<size_t>(Pool().Threads());
  w.threads = static_cast<int>(fixed_threads ? pool_threads
                                             : std::clamp<size_t>(input / kTrianglesPerThread, 1, pool_threads));
  // Two spheres cut through each other make from 1.2 (90 segments) to 5.7
  // (16 segments) records per input triangle and up to two candidate cutters
  // per record; small operands make far more per triangle (the demo's two
  // cubes, 24 triangles, make 979 records), so there is a floor. Room that is
  // never written costs no memory, but room that is touched does: a small
  // operation reserves little more than it needs, and never grows a buffer
  // twice (each growth touches new room and copies the old).
  const size_t records = input * 3 + 2048;
  if (w.tris.capacity() >= records) return;
  // What the last call left is overwritten or cleared before use anyway,
  // so it is not copied into the new room.
  w.tris.clear();
  w.boxes.clear();
  w.surf_no.clear();
  w.stable.clear();
  w.alive.clear();
  w.cand_first.clear();
  w.cand_count.clear();
  w.cand_slot.clear();
  w.parent.clear();
  w.live.clear();
  w.live_a.clear();
  w.placed.clear();
  w.survivors.clear();
  w.keep.clear();
  w.cand_pool.clear();
  w.tris.reserve(records);
  w.boxes.reserve(records);
  w.surf_no.reserve(records);
  w.stable.reserve(records);
  w.alive.reserve(records);
  w.cand_first.reserve(records);
  w.cand_count.reserve(records);
  w.cand_slot.reserve(records);
  w.parent.reserve(records);
  w.live.reserve(records);
  w.live_a.reserve(records);
  w.placed.reserve(records);
  w.survivors.reserve(records);
  w.keep.reserve(records);
  w.cand_pool.reserve(records * 2);

  // The first use of new room takes a page fault per page, each costing a
  // microsecond or more, which would fall on the calling thread as the
  // records grow. So the room an operation like this one usually fills is
  // touched now, a page at a time, shared among the pool. The pieces beyond
  // the input follow the curve where the operands meet rather than their
  // size: two spheres make 9,000-14,000 at 16-90 segments, the demo's cubes
  // 955 from 24 triangles.
  const size_t expected = std::min(records, input + std::min<size_t>(input * 40, 16384));
  w.touch.clear();
  auto room = [&w](auto& v, size_t n) {
    using T = typename std::decay_t<decltype(v)>::value_type;
    n = std::min(n, v.capacity());
    if (n <= v.size()) return;
    char* from = reinterpret_cast<char*>(v.data() + v.size());
    const size_t bytes = (n - v.size()) * sizeof(T);
    for (size_t at = 0; at < bytes; at += kTouchBlock) w.touch.push_back({from + at, std::min(kTouchBlock, bytes - at)});
  };
  room(w.tris, expected);
  room(w.boxes, expected);
  room(w.surf_no, expected);
  room(w.stable, expected);
  room(w.alive, expected);
  room(w.cand_first, expected);
  room(w.cand_count, expected);
  room(w.cand_slot, expected);
  room(w.parent, expected);
  room(w.cand_pool, expected * 2);
  Share(w, static_cast<int32_t>(w.touch.size()),
             [](void* ctx, int, int32_t begin, int32_t end) {
               const FastWork& fw = *static_cast<const FastWork*>(ctx);
               for (int32_t i = begin; i < end; ++i) {
                 const FastWork::Span& span = fw.touch[static_cast<size_t>(i)];
                 // Storage the vector holds but has put no element in yet.
                 // One call maps a span's whole pages at once, far cheaper
                 // than taking a fault for each; where the system cannot,
                 // each page is written in turn.
                 if (MapPagesAhead(span.at, span.bytes)) continue;
                 for (size_t at = 0; at < span.bytes; at += 4096) static_cast<volatile char*>(span.at)[at] = 0;
               }
             },
             &w, 1);
}

}  // namespace

Mesh* MeshCSG(Mesh* a, Mesh* b, int kind) {
  if (a == nullptr || b == nullptr) return nullptr;
  FastWork& w = Scratch();
  // LoadTriangles sizes every per-record array. The records of the last
  // call are not cleared first: shrinking them costs nothing, and they are
  // all overwritten, where growing them back from empty would write them
  // twice.
  Reserve(w, a, b);

  // The world copies' surfaces, empty: they are rebuilt from the kept
  // pieces, so only the triangles of the copies are gathered, not the
  // copies themselves. b's first, as the plain walk makes them; the
  // transform results left behind are those of a's last vertex, as after
  // the plain walk's last world copy.
  Mesh* b1 = Mesh::CreateMesh(nullptr);
  Mesh* a1 = Mesh::CreateMesh(nullptr);
  MakeWorldCopy(b, b1, w.world_b);
  MakeWorldCopy(a, a1, w.world_a);
  struct Copies {
    const Mesh* m[2];
    WorldCopy* out[2];
  } copies{{a, b}, {&w.world_a, &w.world_b}};
  Share(w, 2,
             [](void* ctx, int, int32_t begin, int32_t end) {
               const Copies& c = *static_cast<const Copies*>(ctx);
               for (int32_t i = begin; i < end; ++i) FillWorldCopy(c.m[i], *c.out[i]);
             },
             &copies, 1);
  if (!LeaveLastNormal(w.world_a, a)) LeaveLastNormal(w.world_b, b);

  // The world copies the plain walk casts against (of b, then of a) hold
  // exactly these triangles, so both are taken now.
  int32_t na = 0, nb = 0;
  LoadTriangles(w, a1, b1, na, nb);

  // Each operand's grid, and whether it is closed, for the other's pieces.
  struct Grids {
    FastWork* w;
    int32_t na, nb;
  } grids{&w, na, nb};
  w.closed_a = ClosedRemembered(w, a, w.edge_counts);
  w.closed_b = ClosedRemembered(w, b, w.edge_counts);
  Share(w, 2,
        [](void* ctx, int, int32_t begin, int32_t end) {
          const Grids& g = *static_cast<const Grids*>(ctx);
          FastWork& fw = *g.w;
          for (int32_t job = begin; job < end; ++job) {
            CSGGrid& grid = job == 0 ? fw.grid_a : fw.grid_b;
            grid.Build(fw.boxes.data() + (job == 0 ? 0 : g.na), job == 0 ? g.na : g.nb, kGridMargin);
            grid.LabelEmpty();
          }
        },
        &grids, 1);

  FastSplit(w, 0, na, na, nb, w.grid_b);
  w.keep.resize(w.live.size());
  const Target target_b{&w.grid_b, na, w.unaccepted.data() + w.unaccepted_end[0],
                        (w.unaccepted.size() - w.unaccepted_end[0]) / 9};
  ClassifyHalf(w, w.live, 0, target_b, w.closed_b, KeepInsideA(kind), 0);
  w.live_a.swap(w.live);

  // Second half: b's triangles cut by a's, which the plain walk lists afresh
  // from another world copy of a with the same values.
  FastSplit(w, na, nb, 0, na, w.grid_a);
  w.keep.resize(w.live_a.size() + w.live.size());
  const Target target_a{&w.grid_a, 0, w.unaccepted.data(), w.unaccepted_end[0] / 9};
  ClassifyHalf(w, w.live, w.live_a.size(), target_a, w.closed_a, KeepInsideB(kind), KeepCoplanarB(kind));
  BuildResult(w, a1, b1, kind);
  b1->FreeEntity();
  return a1;
}

namespace csg {

Mesh* CheckSides(Mesh* a, Mesh* b, int kind, SideCheck& out) {
  out = SideCheck();
  FastWork& w = Scratch();
  w.side_check = &out;
  Mesh* result = ::MeshCSG(a, b, kind);
  w.side_check = nullptr;
  return result;
}

}  // namespace csg

int MeshCSGThreads() { return Pool().Threads(); }

void SetMeshCSGThreads(int n) {
  Pool().SetThreads(n);
  fixed_threads = n > 0;
}

Mesh* Mesh::MeshCSG(Mesh* other, int kind) { return ::MeshCSG(this, other, kind); }