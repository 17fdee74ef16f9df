// The mesh booleans step by step: each step over the working list
// csg_tri_list is a command of its own, and MeshCSG_AllPairs chains them as
// the plain walk over every pair of triangles, in single precision with its
// fixed sizes and nothing welded or repaired: a record of the steps, not the
// operation MeshCSG is (engine/mesh/csg/mesh_csg.cpp).

#include "engine/mesh/csg/all_pairs.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

#include "engine/core/entity.h"
#include "engine/mesh/csg_bvh.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"

float csg_ray_hit_x = 0.0f;
float csg_ray_hit_y = 0.0f;
float csg_ray_hit_z = 0.0f;

namespace {

// The geometric tests of the steps (the degenerate test, plane crossings,
// the split table, the box test, the ray test and the keep rule), each
// value computed with one single-precision expression in one order.

// Smallest height and edge of a piece made by splitting, in world units.
constexpr float kMinPieceSize = 0.01f;
// Smallest box extent per axis in the box test.
constexpr float kMinBoxExtent = 0.01f;
// |n . dir| below this: the segment runs along the plane.
constexpr double kParallelSegment = 1e-4;
// |det| below this: the ray runs along the triangle.
constexpr double kParallelRay = 1e-5;
// A nearest hit closer than this means the piece lies on the other face.
constexpr double kCoplanarContact = 0.001;
// Distance reported when a ray hits nothing.
constexpr float kNoHit = 65536.0f;
constexpr double kThird = 0.3333333333333333;
// Pairs of splitting passes at most, and the working-list size past which no
// further pair starts: the last guard that every operation ends.
constexpr int32_t kMaxSplitPassPairs = 32;
constexpr size_t kMaxSplitTriangles = size_t{1} << 20;
// A surface addresses this many vertices through its 16-bit corners.
constexpr int32_t kMaxSurfaceVerts = Surface::kMaxCorner + 1;

struct Corner {
  float x, y, z, u, v;
};

inline float Length(float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); }

inline float Distance(const float a[3], const float b[3]) { return Length(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

inline float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline void Cross(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

inline void Sub(const float a[3], const float b[3], float out[3]) {
  out[0] = a[0] - b[0];
  out[1] = a[1] - b[1];
  out[2] = a[2] - b[2];
}

// Height over the edge p0-p1: twice the area over the base, the area from the
// cross product of two edges taken in double. Heron's formula in single
// precision can give a needle whose true height is a millionth of a unit a
// height of several hundredths, and such a needle is then cut again into
// copies of itself on every pass without end.
inline float Height(const float p0[3], const float p1[3], const float p2[3]) {
  double a[3], b[3];
  for (int i = 0; i < 3; ++i) {
    a[i] = static_cast<double>(p1[i]) - static_cast<double>(p0[i]);
    b[i] = static_cast<double>(p2[i]) - static_cast<double>(p0[i]);
  }
  const double cx = a[1] * b[2] - a[2] * b[1];
  const double cy = a[2] * b[0] - a[0] * b[2];
  const double cz = a[0] * b[1] - a[1] * b[0];
  const double base = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  if (!(base > 0.0)) return 0.0f;
  return static_cast<float>(std::sqrt(cx * cx + cy * cy + cz * cz) / base);
}

// Fills rec unless the triangle is degenerate. A triangle taken from a mesh
// (split_id 0) belongs to the operand as its author made it, however small:
// only one without area, or with a coordinate that is not a finite number,
// is left out. Pieces made by splitting must have a height and edges of at
// least kMinPieceSize (comparisons with NaN fail), which drops the slivers a
// cut through or near a corner leaves.
inline bool FillTriangle(CSGTriangle& rec, Mesh* mesh, Surface* surf, const Corner& c0, const Corner& c1,
                         const Corner& c2, int32_t split_id) {
  const float p0[3] = {c0.x, c0.y, c0.z};
  const float p1[3] = {c1.x, c1.y, c1.z};
  const float p2[3] = {c2.x, c2.y, c2.z};
  if (split_id != 0) {
    if (!(Height(p0, p1, p2) >= kMinPieceSize)) return false;
    if (!(Distance(p1, p0) >= kMinPieceSize)) return false;
    if (!(Distance(p2, p1) >= kMinPieceSize)) return false;
    if (!(Distance(p0, p2) >= kMinPieceSize)) return false;
  }
  float a[3], b[3], n[3];
  Sub(p1, p0, a);
  Sub(p2, p1, b);
  Cross(a, b, n);
  const float len = Length(n[0], n[1], n[2]);
  if (len > 0.0f) {
    const float inv = 1.0f / len;
    n[0] = n[0] * inv;
    n[1] = n[1] * inv;
    n[2] = n[2] * inv;
  }
  if (split_id == 0) {
    bool finite = std::isfinite(n[0]) && std::isfinite(n[1]) && std::isfinite(n[2]);
    for (const float* p : {p0, p1, p2}) {
      finite = finite && std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
    }
    if (!finite || !(len > 0.0f)) return false;
  }
  rec.mesh = mesh;
  rec.surf = surf;
  rec.x0 = c0.x, rec.y0 = c0.y, rec.z0 = c0.z, rec.tu0 = c0.u, rec.tv0 = c0.v;
  rec.x1 = c1.x, rec.y1 = c1.y, rec.z1 = c1.z, rec.tu1 = c1.u, rec.tv1 = c1.v;
  rec.x2 = c2.x, rec.y2 = c2.y, rec.z2 = c2.z, rec.tu2 = c2.u, rec.tv2 = c2.v;
  rec.nx = n[0];
  rec.ny = n[1];
  rec.nz = n[2];
  rec.d = -Dot(n, p0);
  rec.split_id = split_id;
  return true;
}

// The padded box of the box test: [min, min + extent] per axis, the extent
// raised to kMinBoxExtent.
inline void PaddedBox(const CSGTriangle& t, CSGBox& box) {
  const float xs[3] = {t.x0, t.x1, t.x2};
  const float ys[3] = {t.y0, t.y1, t.y2};
  const float zs[3] = {t.z0, t.z1, t.z2};
  const float* axes[3] = {xs, ys, zs};
  for (int axis = 0; axis < 3; ++axis) {
    const float* v = axes[axis];
    const float lo = std::min({v[0], v[1], v[2]});
    const float hi = std::max({v[0], v[1], v[2]});
    float extent = hi - lo;
    if (static_cast<double>(extent) < static_cast<double>(kMinBoxExtent)) extent = kMinBoxExtent;
    box.lo[axis] = lo;
    box.hi[axis] = lo + extent;
  }
}

// The crossing of segment s0-s1 with the plane (n, d). point is written
// whenever the segment is not parallel to the plane.
inline int SegmentPlane(const float s0[3], const float s1[3], const float n[3], float d, float point[3]) {
  float dir[3];
  Sub(s1, s0, dir);
  const float q = Dot(n, dir);
  if (kParallelSegment > std::fabs(static_cast<double>(q))) return 0;
  const float lambda = -(Dot(n, s0) + d) / q;
  point[0] = s0[0] + dir[0] * lambda;
  point[1] = s0[1] + dir[1] * lambda;
  point[2] = s0[2] + dir[2] * lambda;
  return (lambda >= 0.0f && lambda <= 1.0f) ? 1 : 0;
}

// Whether R's plane crosses any edge of T (the split test without cutting).
inline bool PlaneCrosses(const CSGTriangle& T, const CSGTriangle& R) {
  const float n[3] = {R.nx, R.ny, R.nz};
  const float p0[3] = {T.x0, T.y0, T.z0};
  const float p1[3] = {T.x1, T.y1, T.z1};
  const float p2[3] = {T.x2, T.y2, T.z2};
  float h[3];
  return SegmentPlane(p0, p1, n, R.d, h) == 1 || SegmentPlane(p1, p2, n, R.d, h) == 1 ||
         SegmentPlane(p2, p0, n, R.d, h) == 1;
}

// The texture coordinates at h on the edge from a (ta) to b (tb), by
// distance along the edge.
inline void EdgeTex(const float a[3], const float b[3], const float h[3], float ta_u, float ta_v, float tb_u,
                    float tb_v, float& u, float& v) {
  const float r = Distance(h, a);
  const float len = r + Distance(b, h);
  if (len == 0.0f) {
    u = ta_u;
    v = ta_v;
    return;
  }
  u = (tb_u - ta_u) * r / len + ta_u;
  v = (tb_v - ta_v) * r / len + ta_v;
}

// Cuts T along R's plane. Writes the candidate pieces (before the degenerate
// test) to pieces and returns how many there are; crossed is set when R's
// plane crosses an edge of T.
inline int SplitPieces(const CSGTriangle& T, const CSGTriangle& R, Corner pieces[3][3], bool& crossed) {
  const float n[3] = {R.nx, R.ny, R.nz};
  const float p0[3] = {T.x0, T.y0, T.z0};
  const float p1[3] = {T.x1, T.y1, T.z1};
  const float p2[3] = {T.x2, T.y2, T.z2};
  float h01[3] = {0, 0, 0}, h12[3] = {0, 0, 0}, h20[3] = {0, 0, 0};
  int e01 = SegmentPlane(p0, p1, n, R.d, h01);
  int e12 = SegmentPlane(p1, p2, n, R.d, h12);
  int e20 = SegmentPlane(p2, p0, n, R.d, h20);
  crossed = e01 || e12 || e20;
  if (!crossed) return 0;

  Corner c01{}, c12{}, c20{};
  if (e01) {
    c01 = {h01[0], h01[1], h01[2], 0, 0};
    EdgeTex(p0, p1, h01, T.tu0, T.tv0, T.tu1, T.tv1, c01.u, c01.v);
  }
  if (e12) {
    c12 = {h12[0], h12[1], h12[2], 0, 0};
    EdgeTex(p1, p2, h12, T.tu1, T.tv1, T.tu2, T.tv2, c12.u, c12.v);
  }
  if (e20) {
    c20 = {h20[0], h20[1], h20[2], 0, 0};
    EdgeTex(p2, p0, h20, T.tu2, T.tv2, T.tu0, T.tv0, c20.u, c20.v);
  }

  if (e01 && e12 && e20) {
    // The plane runs through a corner, so two crossings sit at it: keep the
    // pair of edges whose crossings leave the corner nearest the plane out.
    const float d0 = std::min(Distance(p0, h01), Distance(p0, h12));
    const float d1 = std::min(Distance(p1, h12), Distance(p1, h20));
    const float d2 = std::min(Distance(p2, h20), Distance(p2, h01));
    if (d0 >= d1 && d0 >= d2) {
      e12 = 0;
    } else if (d1 >= d2) {
      e20 = 0;
    } else {
      e01 = 0;
    }
  }

  const Corner k0{T.x0, T.y0, T.z0, T.tu0, T.tv0};
  const Corner k1{T.x1, T.y1, T.z1, T.tu1, T.tv1};
  const Corner k2{T.x2, T.y2, T.z2, T.tu2, T.tv2};
  auto set = [&pieces](int i, const Corner& a, const Corner& b, const Corner& c) {
    pieces[i][0] = a;
    pieces[i][1] = b;
    pieces[i][2] = c;
  };
  if (e01 && e12) {
    set(0, k0, c01, c12);
    set(1, k0, c12, k2);
    set(2, c01, k1, c12);
    return 3;
  }
  if (e12 && e20) {
    set(0, k0, k1, c20);
    set(1, c20, k1, c12);
    set(2, c20, c12, k2);
    return 3;
  }
  if (e01 && e20) {
    set(0, k0, c01, c20);
    set(1, c01, k1, c20);
    set(2, c20, k1, k2);
    return 3;
  }
  if (e01) {
    set(0, k0, c01, k2);
    set(1, c01, k1, k2);
    return 2;
  }
  if (e12) {
    set(0, k1, c12, k0);
    set(1, c12, k2, k0);
    return 2;
  }
  set(0, k2, c20, k1);
  set(1, c20, k0, k1);
  return 2;
}

// The ray test, on a direction already formed as s1 - s0.
inline bool RayHit(const float s0[3], const float dir[3], const float* a, const float* b, const float* c, int ray,
                   int front_only, int reversed, float hit[3]) {
  const float* q0 = reversed == 1 ? c : a;
  const float* q1 = b;
  const float* q2 = reversed == 1 ? a : c;
  float e1[3], e2[3], p[3];
  Sub(q1, q0, e1);
  Sub(q2, q0, e2);
  Cross(dir, e1, p);
  const float det = Dot(e2, p);
  if (front_only == 1 && det >= 0.0f) return false;
  if (-kParallelRay < static_cast<double>(det) && static_cast<double>(det) < kParallelRay) return false;
  const float inv = 1.0f / det;
  float s[3];
  Sub(s0, q0, s);
  const float gamma = Dot(s, p) * inv;
  if (gamma < 0.0f || gamma > 1.0f) return false;
  float q[3];
  Cross(s, e2, q);
  const float beta = Dot(dir, q) * inv;
  if (beta < 0.0f || beta + gamma > 1.0f) return false;
  const float lambda = Dot(e1, q) * inv;
  if (lambda < 0.0f || (ray == 0 && lambda > 1.0f)) return false;
  float nrm[3];
  Cross(e2, e1, nrm);
  const float mu = -Dot(nrm, s) / Dot(nrm, dir);
  hit[0] = s0[0] + dir[0] * mu;
  hit[1] = s0[1] + dir[1] * mu;
  hit[2] = s0[2] + dir[2] * mu;
  return true;
}

// The centre a piece's rays start from.
inline void PieceCentre(const CSGTriangle& t, float c[3]) {
  c[0] = static_cast<float>(static_cast<double>(t.x0 + t.x1 + t.x2) * kThird);
  c[1] = static_cast<float>(static_cast<double>(t.y0 + t.y1 + t.y2) * kThird);
  c[2] = static_cast<float>(static_cast<double>(t.z0 + t.z1 + t.z2) * kThird);
}

// What a piece's ray meets: the nearest front and back hits, and whether a
// face met nearest from the front lies along the piece (faces the same way
// to within kAlongFace in the cosine of the angle between them).
struct Hits {
  float d_front = kNoHit;
  float d_back = kNoHit;
  bool front_along = false;
};

// The cosine between a piece and a face it counts as lying on (about 2.6
// degrees).
constexpr float kAlongFace = 0.999f;

// Whether the face q (normal (q1 - q0) x (q2 - q0)) faces along n.
inline bool FacesAlong(const float* q, const float n[3]) {
  float e1[3], e2[3], m[3];
  Sub(q + 3, q, e1);
  Sub(q + 6, q, e2);
  Cross(e1, e2, m);
  const float dot = Dot(m, n);
  return dot > 0.0f && dot * dot >= kAlongFace * kAlongFace * Dot(m, m);
}

// Takes triangle q into the hits of the ray from c along dir cast by a
// piece of normal n. Of faces met at the same nearest distance from the
// front, any one along the piece counts, so the order triangles are tried
// in does not matter.
inline void Probe(const float c[3], const float dir[3], const float n[3], const float* q, Hits& h) {
  // Only the side the ray meets the face from can give a hit: where the
  // determinant leaves no doubt which (its rounding is a few units in the
  // last place of |e1| |e2|), the other test is not run.
  float e1[3], e2[3], p[3];
  Sub(q + 3, q, e1);
  Sub(q + 6, q, e2);
  Cross(dir, e1, p);
  const float det = Dot(e2, p);
  const float sure = 1e-3f * std::sqrt(Dot(e1, e1) * Dot(e2, e2));
  const bool front_only = det<-sure, back_only = det> sure;
  float hit[3];
  if (!back_only && RayHit(c, dir, q, q + 3, q + 6, 1, 1, 0, hit)) {
    const float dist = Distance(hit, c);
    if (dist < h.d_front) {
      h.d_front = dist;
      h.front_along = FacesAlong(q, n);
    } else if (dist == h.d_front && !h.front_along) {
      h.front_along = FacesAlong(q, n);
    }
  }
  if (!front_only && RayHit(c, dir, q, q + 3, q + 6, 1, 1, 1, hit)) {
    const float dist = Distance(hit, c);
    if (dist < h.d_back) h.d_back = dist;
  }
}

// The keep rule from what the ray meets. The nearer hit decides: a back
// hit nearer than any front hit means the centre is inside; a front hit at
// almost no distance, on a face facing the same way as the piece, means
// the piece lies on that face. (A face met at almost no distance but at an
// angle, as where the operands cross at a shallow angle, is no face the
// piece lies on: the piece is outside, and an intersection that took it
// for one would keep it and overlap the other's pieces there.)
inline bool Keep(const Hits& h, int keep_inside, int keep_coplanar) {
  const bool coplanar =
      static_cast<double>(std::min(h.d_front, h.d_back)) < kCoplanarContact && h.d_front <= h.d_back && h.front_along;
  if (coplanar) return keep_coplanar != 0;
  if (keep_inside == 1) return h.d_front > h.d_back;
  return h.d_front <= h.d_back;
}

// The keep flags of the two halves, per kind. Intersection, like union,
// keeps b's pieces that lie on a face of a facing the same way, so such a
// face is in the result once (from b) rather than missing.
inline int KeepInsideA(int kind) { return kind == CSG_INTERSECT ? 1 : 0; }
inline int KeepInsideB(int kind) { return kind != CSG_ADD ? 1 : 0; }
inline int KeepCoplanarB(int kind) { return (kind == CSG_ADD || kind == CSG_INTERSECT) ? 1 : 0; }
// Whether the splitting goes on after a pair of passes that left `now`
// triangles where there were `before`. Cutting settles on ordinary input
// within a few passes; a pass cap and a size cap stop it on any other (say
// pieces that rounding keeps re-cutting along nearly coplanar planes), so
// every operation ends. Both forms ask this with the same numbers.
inline bool SplitGoesOn(size_t before, size_t now, int32_t& pairs_left) {
  if (now == before) return false;
  if (--pairs_left <= 0) return false;
  return now <= kMaxSplitTriangles;
}

// Appends a kept piece of surface S: three vertices of its own, each with the
// piece's plane normal. Once the surface being filled could not address
// three more vertices, the pieces go on in a new surface of M with S's brush.
// The surfaces filled here start empty, so the arrays are written directly
// with what AddVertex, VertexNormal and AddTriangle would store (z negated,
// corners reversed, white, second texture set zero).
void EmitPiece(Mesh* M, Surface* S, Surface*& target, const CSGTriangle& t) {
  if (target->no_verts > kMaxSurfaceVerts - 3) {
    Surface* more = M->CreateSurface(S->brush);
    if (more == nullptr) return;
    target = more;
  }
  Surface& s = *target;
  const int32_t i0 = s.no_verts;
  s.vert_coords.insert(s.vert_coords.end(), {t.x0, t.y0, -t.z0, t.x1, t.y1, -t.z1, t.x2, t.y2, -t.z2});
  s.vert_norm.insert(s.vert_norm.end(), {t.nx, t.ny, -t.nz, t.nx, t.ny, -t.nz, t.nx, t.ny, -t.nz});
  s.vert_col.insert(s.vert_col.end(), 12, 1.0f);
  s.vert_tex_coords0.insert(s.vert_tex_coords0.end(), {t.tu0, t.tv0, t.tu1, t.tv1, t.tu2, t.tv2});
  s.vert_tex_coords1.insert(s.vert_tex_coords1.end(), 6, 0.0f);
  s.tris.insert(s.tris.end(),
                {static_cast<uint16_t>(i0 + 2), static_cast<uint16_t>(i0 + 1), static_cast<uint16_t>(i0)});
  s.no_verts += 3;
  s.no_tris += 1;
  s.reset_vbo |= Surface::kVboCoords | Surface::kVboTexCoords | Surface::kVboNormals | Surface::kVboTris;
}

// Corner c of triangle t of s: position and texture set 0.
Corner ReadCorner(const Surface* s, int32_t t, int32_t c) {
  const int32_t v = s->TriangleVertex(t, c);
  return {s->VertexX(v), s->VertexY(v), s->VertexZ(v), s->VertexU(v, 0), s->VertexV(v, 0)};
}

// What the ray from piece t's centre into its own solid meets among the
// triangles of m, as NearestRayHit walks them.
Hits CastFrom(Mesh* m, const CSGTriangle& t) {
  float c[3];
  PieceCentre(t, c);
  const float end[3] = {c[0] - t.nx, c[1] - t.ny, c[2] - t.nz};
  float dir[3];
  Sub(end, c, dir);
  const float n[3] = {t.nx, t.ny, t.nz};
  Hits hits;
  const int32_t count = m->CountSurfaces();
  for (int32_t i = 1; i <= count; ++i) {
    const Surface* s = m->GetSurface(i);
    for (int32_t tri = 0; tri < s->no_tris; ++tri) {
      float q[9];
      for (int32_t k = 0; k < 3; ++k) {
        const int32_t v = s->TriangleVertex(tri, k);
        q[k * 3] = s->VertexX(v);
        q[k * 3 + 1] = s->VertexY(v);
        q[k * 3 + 2] = s->VertexZ(v);
      }
      Probe(c, dir, n, q, hits);
    }
  }
  return hits;
}

void SplitUntilSettled(Mesh* M) {
  size_t n = csg_tri_list.size();
  if (n == 0) return;
  int32_t pairs_left = kMaxSplitPassPairs;
  for (;;) {
    SplitMeshTriangles(M);
    SplitMeshTriangles(M);
    const size_t now = csg_tri_list.size();
    if (!SplitGoesOn(n, now, pairs_left)) break;
    n = now;
  }
}

}  // namespace

// --- steps -------------------------------------------------------------------------

Mesh* CopyMeshToWorld(Mesh* m) {
  Mesh* copy = m->CopyMesh(nullptr);
  const int32_t count = copy->CountSurfaces();
  for (int32_t i = 1; i <= count; ++i) {
    Surface* s = copy->GetSurface(i);
    for (int32_t v = 0; v < s->no_verts; ++v) {
      Entity::TFormPoint(s->VertexX(v), s->VertexY(v), s->VertexZ(v), m, nullptr);
      s->VertexCoords(v, tformed_x, tformed_y, tformed_z);
      Entity::TFormNormal(s->VertexNX(v), s->VertexNY(v), s->VertexNZ(v), m, nullptr);
      s->VertexNormal(v, tformed_x, tformed_y, tformed_z);
    }
    s->reset_vbo |= Surface::kVboCoords;
  }
  copy->reset_bounds = 1;
  copy->reset_col_tree = 1;
  return copy;
}

void AddCSGTriangle(Mesh* mesh, Surface* surf, float x0, float y0, float z0, float u0, float v0, float x1, float y1,
                    float z1, float u1, float v1, float x2, float y2, float z2, float u2, float v2, int32_t split_id) {
  CSGTriangle rec;
  if (!FillTriangle(rec, mesh, surf, {x0, y0, z0, u0, v0}, {x1, y1, z1, u1, v1}, {x2, y2, z2, u2, v2}, split_id)) {
    return;
  }
  csg_tri_list.push_back(new CSGTriangle(rec));
}

void AddMeshTriangles(Mesh* m) {
  const int32_t count = m->CountSurfaces();
  for (int32_t i = 1; i <= count; ++i) {
    Surface* s = m->GetSurface(i);
    for (int32_t t = 0; t < s->no_tris; ++t) {
      const Corner a = ReadCorner(s, t, 0);
      const Corner b = ReadCorner(s, t, 1);
      const Corner c = ReadCorner(s, t, 2);
      AddCSGTriangle(m, s, a.x, a.y, a.z, a.u, a.v, b.x, b.y, b.z, b.u, b.v, c.x, c.y, c.z, c.u, c.v, 0);
    }
  }
}

void ClearCSGTriangles() {
  for (CSGTriangle* t : csg_tri_list) delete t;
  csg_tri_list.clear();
}

float TriangleHeight(const float p0[3], const float p1[3], const float p2[3]) { return Height(p0, p1, p2); }

int SegmentPlaneIntersect(const float s0[3], const float s1[3], const float n[3], float d, float point[3]) {
  return SegmentPlane(s0, s1, n, d, point);
}

int SplitTriangle(const CSGTriangle* T, const CSGTriangle* R, int do_split, int32_t split_id) {
  if (do_split != 1) return PlaneCrosses(*T, *R) ? 1 : 0;
  Corner pieces[3][3];
  bool crossed = false;
  const int count = SplitPieces(*T, *R, pieces, crossed);
  for (int i = 0; i < count; ++i) {
    const Corner& a = pieces[i][0];
    const Corner& b = pieces[i][1];
    const Corner& c = pieces[i][2];
    AddCSGTriangle(T->mesh, T->surf, a.x, a.y, a.z, a.u, a.v, b.x, b.y, b.z, b.u, b.v, c.x, c.y, c.z, c.u, c.v,
                   split_id);
  }
  return crossed ? 1 : 0;
}

int TriangleBoxesOverlap(const CSGTriangle* T, const CSGTriangle* R) {
  CSGBox a, b;
  PaddedBox(*T, a);
  PaddedBox(*R, b);
  return CSGBoxesTouch(a, b) ? 1 : 0;
}

void SplitMeshTriangles(Mesh* M) {
  if (csg_tri_list.empty()) return;
  for (CSGTriangle* t : csg_tri_list) t->split_id = 0;
  int32_t k = 0;
  // Cutters are the other mesh's triangles; they are never removed, so the
  // outer iterator stays valid while the inner walk replaces M's triangles.
  for (auto r = csg_tri_list.begin(); r != csg_tri_list.end(); ++r) {
    const CSGTriangle* R = *r;
    if (R->mesh == M) continue;
    ++k;
    for (auto t = csg_tri_list.begin(); t != csg_tri_list.end();) {
      CSGTriangle* T = *t;
      if (T->mesh == M && T->split_id < k && TriangleBoxesOverlap(T, R) == 1 && SplitTriangle(T, R, 0, k) == 1 &&
          SplitTriangle(R, T, 0, k) == 1) {
        SplitTriangle(T, R, 1, k);
        t = csg_tri_list.erase(t);
        delete T;
        continue;
      }
      ++t;
    }
  }
}

int RayTriangleIntersect(const float s0[3], const float s1[3], const float q0[3], const float q1[3], const float q2[3],
                         int ray, int front_only, int reversed) {
  float dir[3];
  Sub(s1, s0, dir);
  float hit[3];
  if (!RayHit(s0, dir, q0, q1, q2, ray, front_only, reversed, hit)) return 0;
  csg_ray_hit_x = hit[0];
  csg_ray_hit_y = hit[1];
  csg_ray_hit_z = hit[2];
  return 1;
}

float NearestRayHit(Mesh* m, const float origin[3], const float dir[3], int ray, int front_only, int reversed,
                    int nearest) {
  float best = kNoHit;
  int32_t hits = 0;
  const float end[3] = {origin[0] + dir[0], origin[1] + dir[1], origin[2] + dir[2]};
  const int32_t count = m->CountSurfaces();
  for (int32_t i = 1; i <= count; ++i) {
    const Surface* s = m->GetSurface(i);
    for (int32_t t = 0; t < s->no_tris; ++t) {
      float q[3][3];
      for (int32_t c = 0; c < 3; ++c) {
        const int32_t v = s->TriangleVertex(t, c);
        q[c][0] = s->VertexX(v);
        q[c][1] = s->VertexY(v);
        q[c][2] = s->VertexZ(v);
      }
      if (RayTriangleIntersect(origin, end, q[0], q[1], q[2], ray, front_only, reversed) == 1) {
        const float hit[3] = {csg_ray_hit_x, csg_ray_hit_y, csg_ray_hit_z};
        const float dist = Distance(hit, origin);
        if (dist < best) best = dist;
        ++hits;
      }
    }
  }
  return nearest == 1 ? best : static_cast<float>(hits);
}

void KeepCSGTriangles(Mesh* M, Mesh* other, int keep_inside, int keep_coplanar) {
  Mesh* world = CopyMeshToWorld(other);
  const int32_t count = M->CountSurfaces();
  std::vector<Surface*> surfaces;
  for (int32_t i = 1; i <= count; ++i) surfaces.push_back(M->GetSurface(i));
  for (Surface* S : surfaces) {
    S->ClearSurface(1, 1);
    Surface* target = S;
    for (const CSGTriangle* t : csg_tri_list) {
      if (t->surf != S) continue;
      if (Keep(CastFrom(world, *t), keep_inside, keep_coplanar)) EmitPiece(M, S, target, *t);
    }
  }
  world->FreeEntity();
}

// --- the operation -----------------------------------------------------------------

Mesh* MeshCSG_AllPairs(Mesh* a, Mesh* b, int kind) {
  if (a == nullptr || b == nullptr) return nullptr;
  Mesh* a1 = CopyMeshToWorld(a);
  Mesh* b1 = CopyMeshToWorld(b);
  AddMeshTriangles(a1);
  AddMeshTriangles(b1);
  SplitUntilSettled(a1);
  KeepCSGTriangles(a1, b, KeepInsideA(kind), 0);
  ClearCSGTriangles();

  Mesh* a2 = CopyMeshToWorld(a);
  AddMeshTriangles(a2);
  AddMeshTriangles(b1);
  SplitUntilSettled(b1);
  KeepCSGTriangles(b1, a, KeepInsideB(kind), KeepCoplanarB(kind));
  a2->FreeEntity();
  ClearCSGTriangles();

  if (kind == CSG_SUBTRACT) b1->FlipMesh();
  b1->AddMesh(a1);
  b1->FreeEntity();
  return a1;
}
