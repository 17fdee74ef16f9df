// The mesh booleans step by step: each step over the working list
// csg_tri_list is a command of its own, and MeshCSG_AllPairs chains them as
// the plain walk over every pair of triangles, in single precision with its
// fixed sizes and nothing welded or repaired: a record of the steps, not the
// operation MeshCSG is (csg_core.cpp).

#include <list>
#include <vector>

#include "engine/core/entity.h"
#include "engine/mesh/csg_geometry.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/mesh_csg.h"
#include "engine/mesh/surface.h"

using namespace csg;

float csg_ray_hit_x = 0.0f;
float csg_ray_hit_y = 0.0f;
float csg_ray_hit_z = 0.0f;

namespace {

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
  s.tris.insert(s.tris.end(), {static_cast<uint16_t>(i0 + 2), static_cast<uint16_t>(i0 + 1), static_cast<uint16_t>(i0)});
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

void AddCSGTriangle(Mesh* mesh, Surface* surf, float x0, float y0, float z0, float u0, float v0,
                    float x1, float y1, float z1, float u1, float v1, float x2, float y2, float z2,
                    float u2, float v2, int32_t split_id) {
  CSGTriangle rec;
  if (!FillTriangle(rec, mesh, surf, {x0, y0, z0, u0, v0}, {x1, y1, z1, u1, v1}, {x2, y2, z2, u2, v2},
                    split_id)) {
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
    AddCSGTriangle(T->mesh, T->surf, a.x, a.y, a.z, a.u, a.v, b.x, b.y, b.z, b.u, b.v, c.x, c.y, c.z, c.u,
                   c.v, split_id);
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
      if (T->mesh == M && T->split_id < k && TriangleBoxesOverlap(T, R) == 1 &&
          SplitTriangle(T, R, 0, k) == 1 && SplitTriangle(R, T, 0, k) == 1) {
        SplitTriangle(T, R, 1, k);
        t = csg_tri_list.erase(t);
        delete T;
        continue;
      }
      ++t;
    }
  }
}

int RayTriangleIntersect(const float s0[3], const float s1[3], const float q0[3], const float q1[3],
                         const float q2[3], int ray, int front_only, int reversed) {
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
