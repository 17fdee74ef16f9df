#pragma once
// The terrain family's base: a heightmap entity drawn with a view-dependent
// level of detail the moment the camera's walk reaches it, and queried for
// collisions through a tree rebuilt around each query. Geosphere and OcTree
// derive from it.
//
// What stands here is what the camera, the collision passes and picking call:
// the two operations a terrain adds to the entity's four, and the fields they
// read or write. The level-of-detail split, drawing and collision building
// belong to the terrain's own units; until those exist a terrain draws
// nothing and offers no triangles.

#include <cstdint>
#include <list>
#include <vector>

#include "engine/core/entity.h"

class Camera;
class CollisionInfo;
class MeshCollider;
class Shader;

class Terrain : public Entity {
 public:
  static constexpr int kLevels = 21;  // split thresholds per bintree depth 0-20

  float max_scale = 0.0f;      // largest global scale factor, made positive
  float* normals = nullptr;    // 3 per grid point; owned
  float eye_x = 0.0f, eye_y = 0.0f, eye_z = 0.0f;  // eye of the last split, grid coordinates
  float size = 0.0f;           // grid size; size + 1 points per side
  float vsize = 0.0f;          // vertical scale of the stored heights
  float level2dzsize[kLevels] = {};
  float* height = nullptr;     // (size + 1)^2 stored heights; owned
  MeshCollider* col_tree = nullptr;  // tree of the last query; owned
  Camera* eyepoint = nullptr;  // the camera the terrain is split and drawn for; set by the walk
  Shader* ShaderMat = nullptr; // applied around the draw; not owned

  // Every terrain, geosphere and octree, from creation or copy to FreeEntity.
  static std::list<Terrain*> terrain_list;
  // Vertices of the last render split: 8 floats per vertex (x, y, z, nx, ny,
  // nz, u, v).
  static std::vector<float> terrain_vertices;

  Terrain();

  Terrain* CopyEntity(Entity* parent) override;
  void FreeEntity() override;

  // Splits and draws the terrain for eyepoint. Called by the camera walk for
  // every visible terrain with a non-zero alpha, right after eyepoint is set.
  virtual void UpdateTerrain() {}
  // Replaces col_tree with a tree of the triangles around the query's sweep.
  virtual void TreeCheck(CollisionInfo* info) { (void)info; }

 protected:
  // Unlinks the terrain from terrain_list, releases its arrays and tree and
  // does the shared entity clean-up; the caller then deletes the object.
  void FreeTerrainParts();
  // Copies the terrain's own settings and arrays into copy, which joins
  // terrain_list; the entity part is the caller's.
  void CopyTerrainParts(Terrain* copy) const;
};
