// The terrain base: registry membership, copying and freeing of the fields
// every terrain-family entity carries.

#include "engine/content/terrain.h"

#include <algorithm>
#include <cstddef>

#include "engine/core/collision_tree.h"
#include "engine/core/global.h"

namespace {

// Floats of a grid array with `per_point` values per point, or 0 for a
// terrain without a usable size.
size_t GridFloats(float size, size_t per_point) {
  if (!(size >= 0.0f)) return 0;  // also rejects NaN
  const size_t side = static_cast<size_t>(size) + 1;
  return side * side * per_point;
}

float* CopyArray(const float* src, size_t n) {
  if (src == nullptr || n == 0) return nullptr;
  float* out = new float[n];
  std::copy(src, src + n, out);
  return out;
}

// The tree a terrain starts with: one over no triangles, so a query before
// the first tree check finds nothing rather than a null tree.
MeshCollider* EmptyCollider() {
  MeshInfo* info = NewMeshInfo();
  MeshCollider* tree = NewMeshCollider(info);
  DeleteMeshInfo(info);
  return tree;
}

}  // namespace

Terrain::Terrain() : ShaderMat(ambient_shader) {}

void Terrain::CopyTerrainParts(Terrain* copy) const {
  copy->size = size;
  copy->vsize = vsize;
  copy->ShaderMat = ShaderMat;
  std::copy(std::begin(level2dzsize), std::end(level2dzsize), std::begin(copy->level2dzsize));
  copy->height = CopyArray(height, GridFloats(size, 1));
  copy->normals = CopyArray(normals, GridFloats(size, 3));
  copy->col_tree = EmptyCollider();
  terrain_list.push_back(copy);
}

Terrain* Terrain::CopyEntity(Entity* new_parent) {
  Terrain* copy = new Terrain();
  copy->CopyBaseFrom(this, new_parent);
  CopyTerrainParts(copy);
  return copy;
}

void Terrain::FreeTerrainParts() {
  terrain_list.remove(this);
  delete[] height;
  height = nullptr;
  delete[] normals;
  normals = nullptr;
  if (col_tree != nullptr) DeleteMeshCollider(col_tree);
  col_tree = nullptr;
  eyepoint = nullptr;
  Entity::FreeEntity();
}

void Terrain::FreeEntity() {
  FreeTerrainParts();
  delete this;
}
