#pragma once
// What the boolean benchmarks ask of two results: their triangle count, and
// whether they are identical bit for bit.

#include <cstring>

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
