#pragma once
// What the boolean benchmarks ask of their operands and results: spheres and
// cylinders of any size, triangle counts, the bytes of a mesh's arrays,
// whether two results are identical bit for bit, and how many edges a result
// leaves open.

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>

#include "engine/core/maths.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"

inline int Triangles(Mesh* m) {
  int n = 0;
  for (int i = 1; i <= m->CountSurfaces(); ++i) n += m->GetSurface(i)->CountTriangles();
  return n;
}

inline bool Identical(Mesh* x, Mesh* y) {
  if (x->CountSurfaces() != y->CountSurfaces()) return false;
  for (int i = 1; i <= x->CountSurfaces(); ++i) {
    const Surface* a = x->GetSurface(i);
    const Surface* b = y->GetSurface(i);
    auto same = [](const auto& p, const auto& q) {
      return p.size() == q.size() && (p.empty() || std::memcmp(p.data(), q.data(), p.size() * sizeof(p[0])) == 0);
    };
    if (!same(a->vert_coords, b->vert_coords) || !same(a->vert_norm, b->vert_norm) ||
        !same(a->vert_tex_coords0, b->vert_tex_coords0) || !same(a->tris, b->tris)) {
      return false;
    }
  }
  return true;
}

// Edges of m not used by exactly two triangles, once each way, once equal
// positions are welded: 0 for a closed solid.
inline int OpenEdges(Mesh* m) {
  std::map<std::array<float, 3>, int> ids;
  std::map<std::pair<int, int>, int> uses;
  for (int i = 1; i <= m->CountSurfaces(); ++i) {
    const Surface* s = m->GetSurface(i);
    for (int t = 0; t < s->CountTriangles(); ++t) {
      int id[3];
      for (int c = 0; c < 3; ++c) {
        const int v = s->TriangleVertex(t, c);
        id[c] = ids.emplace(std::array<float, 3>{s->VertexX(v), s->VertexY(v), s->VertexZ(v)},
                            static_cast<int>(ids.size()))
                    .first->second;
      }
      for (int c = 0; c < 3; ++c) ++uses[{id[c], id[(c + 1) % 3]}];
    }
  }
  int open = 0;
  for (const auto& [edge, n] : uses) {
    const auto back = uses.find({edge.second, edge.first});
    if (n != 1 || back == uses.end() || back->second != 1) ++open;
  }
  return open;
}

// The engine's sphere of `segments` segments, the same triangles and
// vertices, built here past the 90 segments one surface can address: its
// caps, then its bands, a new surface (with the same brush) begun whenever
// the next step would take the one being filled past 65,536 vertices. No
// mesh below 3 segments.
inline Mesh* BenchSphere(int segments) {
  if (segments <= 90) return Mesh::CreateSphere(segments, nullptr);
  const int s = segments, n = 2 * s;
  const float du = 1.0f / static_cast<float>(n);
  const float step = 360.0f / static_cast<float>(n);
  const float dv = 1.0f / static_cast<float>(s);
  auto point = [](float theta, float phi, float& x, float& y, float& z) {
    const double sin_phi = SinDeg(phi);
    x = static_cast<float>(-CosDeg(theta) * sin_phi);
    y = static_cast<float>(CosDeg(phi));
    z = static_cast<float>(SinDeg(theta) * sin_phi);
  };
  Mesh* mesh = Mesh::CreateMesh(nullptr);
  Surface* surf = mesh->CreateSurface(nullptr);
  auto room = [&](int verts) {
    if (surf->CountVertices() + verts > Surface::kMaxCorner + 1) surf = mesh->CreateSurface(nullptr);
  };
  float u = 1.0f, theta = 90.0f;
  for (int i = 0; i < n; ++i) {
    room(6);
    const float pole_u = u - du * 0.5f;
    float ax, ay, az, mx, my, mz;
    point(theta, step, ax, ay, az);
    const float next_theta = theta + step, next_u = u - du;
    point(next_theta, step, mx, my, mz);
    const int top = surf->AddVertex(0.0f, 1.0f, 0.0f, pole_u, 0.0f, 0.0f);
    const int bottom = surf->AddVertex(0.0f, -1.0f, 0.0f, pole_u, 1.0f, 0.0f);
    const int a_top = surf->AddVertex(ax, ay, az, u, dv, 0.0f);
    const int a_bottom = surf->AddVertex(ax, -ay, az, u, 1.0f - dv, 0.0f);
    const int m_top = surf->AddVertex(mx, my, mz, next_u, dv, 0.0f);
    const int m_bottom = surf->AddVertex(mx, -my, mz, next_u, 1.0f - dv, 0.0f);
    surf->AddTriangle(top, a_top, m_top);
    surf->AddTriangle(m_bottom, a_bottom, bottom);
    theta = next_theta;
    u = next_u;
  }
  u = 1.0f;
  theta = 90.0f;
  for (int i = 0; i < n; ++i) {
    const float next_theta = theta + step, next_u = u - du;
    float v = dv;
    for (int k = 1; k <= s - 2; ++k) {
      room(4);
      const float phi1 = static_cast<float>(k) * step, phi2 = static_cast<float>(k + 1) * step;
      float p1[3], p2[3], q1[3], q2[3];
      point(theta, phi1, p1[0], p1[1], p1[2]);
      point(theta, phi2, p2[0], p2[1], p2[2]);
      point(next_theta, phi1, q1[0], q1[1], q1[2]);
      point(next_theta, phi2, q2[0], q2[1], q2[2]);
      const int p = surf->AddVertex(p1[0], p1[1], p1[2], u, v, 0.0f);
      const int r = surf->AddVertex(p2[0], p2[1], p2[2], u, v + dv, 0.0f);
      const int a = surf->AddVertex(q1[0], q1[1], q1[2], next_u, v, 0.0f);
      const int b = surf->AddVertex(q2[0], q2[1], q2[2], next_u, v + dv, 0.0f);
      surf->AddTriangle(a, p, r);
      surf->AddTriangle(b, a, r);
      v += dv;
    }
    theta = next_theta;
    u = next_u;
  }
  mesh->UpdateNormals();
  return mesh;
}

// The engine's solid cylinder of `segments` segments (the same triangles and
// vertices as CreateCylinder: the caps first, in a surface after the side's),
// built here past the 100 segments CreateCylinder makes.
inline Mesh* BenchCylinder(int segments) {
  if (segments <= 100) return Mesh::CreateCylinder(segments, 1, nullptr);
  const int s = segments;
  const float step = 360.0f / static_cast<float>(s);
  const float du = 1.0f / static_cast<float>(s);
  auto rim = [&](int k, float& x, float& z) {
    const float theta = 90.0f + static_cast<float>(k % s) * step;
    x = static_cast<float>(-CosDeg(theta));
    z = static_cast<float>(SinDeg(theta));
  };
  auto both_sets = [](Surface* surf, float x, float y, float z, float u, float v) {
    const int n = surf->AddVertex(x, y, z, u, v, 0.0f);
    surf->VertexTexCoords(n, u, v, 0.0f, 1);
    return n;
  };
  Mesh* mesh = Mesh::CreateMesh(nullptr);
  Surface* side = mesh->CreateSurface(nullptr);
  Surface* caps = mesh->CreateSurface(nullptr);
  for (int k = 0; k < s; ++k) {
    float x, z;
    rim(k, x, z);
    const float cu = (x + 1.0f) * 0.5f, cv = (z + 1.0f) * 0.5f;
    both_sets(caps, x, 1.0f, z, cu, cv);
    both_sets(caps, x, -1.0f, z, cu, cv);
    if (k >= 2) {
      caps->AddTriangle(0, 2 * (k - 1), 2 * k);
      caps->AddTriangle(2 * k + 1, 2 * (k - 1) + 1, 1);
    }
  }
  for (int ring = 0; ring < 2; ++ring) {
    const float y = ring == 0 ? 1.0f : -1.0f, v = ring == 0 ? 0.0f : 1.0f;
    float u = 1.0f;
    for (int k = 0; k <= s; ++k) {
      float x, z;
      rim(k, x, z);
      both_sets(side, x, y, z, u, v);
      u -= du;
    }
  }
  const int bottom = s + 1;
  for (int i = 1; i <= s; ++i) {
    side->AddTriangle(i, i - 1, bottom + i - 1);
    side->AddTriangle(bottom + i, i, bottom + i - 1);
  }
  mesh->UpdateNormals();
  return mesh;
}

// Bytes the mesh's surfaces hold in their vertex and triangle arrays (as
// sized, not as reserved).
inline size_t ArrayBytes(Mesh* m) {
  size_t bytes = 0;
  for (int i = 1; i <= m->CountSurfaces(); ++i) {
    const Surface* s = m->GetSurface(i);
    for (const auto* v : {&s->vert_coords, &s->vert_norm, &s->vert_tex_coords0, &s->vert_tex_coords1, &s->vert_col,
                          &s->vert_weight1, &s->vert_weight2, &s->vert_weight3, &s->vert_weight4}) {
      bytes += v->size() * sizeof(float);
    }
    for (const auto* v : {&s->vert_bone1_no, &s->vert_bone2_no, &s->vert_bone3_no, &s->vert_bone4_no}) {
      bytes += v->size() * sizeof(int32_t);
    }
    bytes += s->tris.size() * sizeof(uint16_t);
  }
  return bytes;
}
