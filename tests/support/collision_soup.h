#pragma once
// A collision tree over free-standing triangles, for the collision tests.

#include <array>
#include <vector>

#include "engine/core/collision_tree.h"

using Tri = std::array<CollisionVector, 3>;

// Each triangle gets vertices of its own; all lie in surface 1, numbered in
// order. The caller deletes the collider with DeleteMeshCollider.
inline MeshCollider* Soup(const std::vector<Tri>& tris) {
  MeshInfo* info = NewMeshInfo();
  for (size_t i = 0; i < tris.size(); ++i) {
    const int base = static_cast<int>(info->vertices.size());
    for (const CollisionVector& p : tris[i]) AddVertexToInfo(info, p.x, p.y, p.z);
    AddTriangleToInfo(info, static_cast<int>(i), base, base + 1, base + 2, 1);
  }
  MeshCollider* c = NewMeshCollider(info);
  DeleteMeshInfo(info);
  return c;
}
