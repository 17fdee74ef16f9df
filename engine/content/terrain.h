#pragma once
// The terrain family's base: a square grid of heights, drawn the moment the
// camera's walk reaches it with a level of detail worked out afresh for that
// camera, and queried for collisions through a tree rebuilt around each
// query's sweep line. Geosphere and OcTree derive from it and override the
// two copy/free operations and the two terrain operations.
//
// Grid layout: a terrain of size n has n + 1 points per side, point (x, z) at
// flat index x * n + z. The row stride is n, not n + 1, so the point (x, n)
// and the point (x + 1, 0) share one stored value; the array holds (n + 1)^2
// values, the last one reached being (n, n) at n^2 + n. Grid point (x, z)
// is drawn at (x, vsize * h, z) under the world matrix, which by the z
// convention puts it at (x, vsize * h, -z) in the terrain's own space.
//
// Both splits walk the same right-triangle bintree: two roots over the grid's
// corners, each triangle (left, apex, right) split at its hypotenuse's
// midpoint into (apex, m, left) and (right, m, apex) while the threshold of
// its depth beats its squared distance from the eye, and dropped when its
// bounding sphere lies outside the camera's planes (drawing) or off the sweep
// line, or its footprint beyond the sweep's reach (collision).

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "engine/core/entity.h"

class Camera;
class CollisionInfo;
class MeshCollider;
class MeshInfo;
class Shader;

class Terrain : public Entity {
 public:
  static constexpr int kLevels = 21;  // split thresholds per bintree depth 0-20
  // The deepest triangle a split reaches: deeper than this a triangle is a
  // leaf without any test.
  static constexpr int kMaxSplitDepth = 19;
  // The largest grid a terrain can be made or loaded with: (4097)^2 points
  // of height and normal are about 270 MB. Larger sizes are refused.
  static constexpr int kMaxSize = 4096;
  // The vertical scale of a new or loaded terrain.
  static constexpr float kDefaultVSize = 30.0f;
  // The grid size of the flat terrain a heightmap that cannot be read gives.
  static constexpr int kFallbackSize = 128;
  // Floats per vertex of terrain_vertices: x, y, z, nx, ny, nz, u, v.
  static constexpr int kVertexFloats = 8;

  float max_scale = 0.0f;      // largest global scale factor, made positive
  float* normals = nullptr;    // 3 per grid point, unnormalised; owned
  float eye_x = 0.0f, eye_y = 0.0f, eye_z = 0.0f;  // eye of the last split, grid coordinates
  float size = 0.0f;           // grid size (an integer value); size + 1 points per side
  float vsize = 0.0f;          // vertical scale: stored height h stands for vsize * h
  float level2dzsize[kLevels] = {};  // split threshold per depth; 0 never splits
  float* height = nullptr;     // (size + 1)^2 stored heights, nominally 0-1; owned
  MeshCollider* col_tree = nullptr;  // tree of the last query; owned
  Camera* eyepoint = nullptr;  // the camera the terrain is split and drawn for; set by the walk
  Shader* ShaderMat = nullptr; // applied around the draw; not owned

  // Every terrain, geosphere and octree, from creation or copy to FreeEntity.
  static std::list<Terrain*> terrain_list;
  // Leaves of the last render split, kVertexFloats per vertex, three vertices
  // per triangle in the order (left, apex, right). Emptied, never freed, by
  // each split, so drawing allocates nothing once it has grown.
  static std::vector<float> terrain_vertices;
  // Triangles emitted by the last render or collision split.
  static int triangleindex;
  // The triangle collector of the collision split: made at the first query
  // and emptied by each one, so a query reuses its storage.
  static MeshInfo* mesh_info;
  // The collision splits' reference form, which the tests hold the splits
  // to: set, a terrain or geosphere keeps a triangle whenever its sphere
  // meets the infinite line through the sweep, however far beyond the
  // sweep's ends it lies, and an octree gathers the blocks of every node its
  // line test keeps. The trees then hold more triangles; every sweep's
  // soonest contact is the same. Off by default; only the tests and the
  // benchmarks set it.
  static inline bool col_unbounded_line = false;

  Terrain();

  // A new terrain of the given grid size under parent (listed under the
  // root when null), not in entity_list. Size 0 (or less) gives a terrain
  // without arrays, which draws nothing and offers no triangles; a size
  // above kMaxSize gives null.
  static Terrain* CreateTerrain(int size, Entity* parent);
  // A new terrain from a grey image: its width is the size, image row i is
  // grid x = i, column j grid z = j, heights grey / 255. Rows the image does
  // not have read 0. A missing, unreadable or oversized image gives a flat
  // terrain of size kFallbackSize. Always returns a terrain.
  static Terrain* LoadTerrain(std::string file, Entity* parent);

  // height[x * size + z] = h; an index outside the array is ignored.
  // Normals are not updated.
  void ModifyTerrain(int x, int z, float h);
  // The stored height height[x * size + z] (not times vsize); 0 for an
  // index outside the array.
  float TerrainHeight(int x, int z) const;
  // The world point in the terrain's space: its x, or its z (the grid z is
  // minus it). The whole point stays in tformed_x/y/z.
  float TerrainX(float x, float y, float z);
  float TerrainZ(float x, float y, float z);
  // The elevation (vsize * height, the terrain's own units) of the surface
  // under the world point, on the plane through the corners of the grid
  // triangle under it; 0 off the grid.
  float TerrainY(float x, float y, float z);
  // normals from height: interior points by central differences, the
  // border rows and columns only their y component.
  void UpdateNormals();

  Terrain* CopyEntity(Entity* parent) override;
  void FreeEntity() override;

  // Splits and draws the terrain for eyepoint. Called by the camera walk for
  // every visible terrain with a non-zero alpha, right after eyepoint is set.
  // Without a camera (none set, or one no longer in cam_list) nothing is
  // drawn.
  virtual void UpdateTerrain();
  // Replaces col_tree with a tree of the triangles around the query's sweep;
  // the collision pass and picks then query col_tree.
  virtual void TreeCheck(CollisionInfo* info);

  // The render split for eyepoint into terrain_vertices and triangleindex.
  void RecreateROAM();
  // One triangle of the render split; corners are (x, y, z) in grid
  // coordinates with y an elevation.
  void drawsub(int depth, const float left[3], const float apex[3], const float right[3]);
  // One triangle of the collision split, into mesh_info.
  void col_tree_sub(int depth, const float left[3], const float apex[3], const float right[3]);

 protected:
  // Unlinks the terrain from terrain_list, releases its arrays and tree and
  // does the shared entity clean-up; the caller then deletes the object.
  void FreeTerrainParts();
  // Copies the terrain's own settings and arrays into copy, which joins
  // terrain_list; the entity part is the caller's.
  void CopyTerrainParts(Terrain* copy) const;

  // The flat index x * size + z of the height array, or -1 outside it.
  int64_t HeightIndex(int x, int z) const;

  // --- shared by both splits (terrain.cpp) ---------------------------------
  // True when the grid has the points a split reads.
  bool Splittable() const;
  // The four grid corners P, Q, R, S of the two roots (P, Q, R) and (R, S, P).
  void RootCorners(float p[3], float q[3], float r[3], float s[3]) const;
  // The value of a grid array with per_point floats per point at (x, z),
  // bilinear between the four grid points around it, into out; a grid
  // point reads its own value exactly. Points off the grid read 0 and give
  // false. Terrains and geospheres share the stride-size layout, so both
  // read their heights through this.
  bool SampleGrid(const float* grid, int per_point, float x, float z, float* out) const;
  // The stored height at (x, z), sampled as above: 0 off the grid.
  float GridHeight(float x, float z) const;
  // The number of values of a grid array with per_point values per point.
  size_t GridFloats(size_t per_point) const;
  // The largest of the global scale factors, made positive (the largest
  // signed factor decides which).
  float LargestScale() const;
  // max_scale from the global scale factors.
  void RefreshMaxScale();
  // The hypotenuse midpoint m of (left, apex, right), its y the grid's
  // elevation there, and the radius (unscaled) of the sphere about m that
  // holds the three corners.
  void Midpoint(const float left[3], const float apex[3], const float right[3], float m[3],
                float* radius) const;
  // Grid point p carried by the world matrix to the GL side of the world
  // (z negated).
  void GlWorldPoint(const float p[3], float out[3]) const;
  // Whether a triangle of this depth whose midpoint is m splits for the eye.
  bool Splits(int depth, const float m[3]) const;

  // --- shared by the family's collision splits (terrain.cpp) ------------------
 public:
  // A query's sweep carried into the entity's drawing space (the space the
  // world matrix takes to the GL side of the world), for the tests that
  // drop what the sweep cannot reach.
  struct LocalSweep {
    bool valid = false;  // false when the world matrix has no inverse: nothing may be dropped
    float start[3] = {0, 0, 0};
    float dir[3] = {0, 0, 0};
    float reach = 0.0f;  // nothing farther than this from the sweep's stretch can be touched
  };
  // How far from the stretch of a sweep (start to end) a mover of this
  // radius can touch anything, in world units: a contact is never found
  // farther than the radius (a contact at a negative time is judged where
  // the sweep starts), and the sphere may start a little inside what it
  // touches.
  static float SweepReach(float radius, float y_unscale);
  // line: start and direction in world space, z as the user gives it.
  // Not valid for a moving target whose matrix has changed since it was
  // last drawn: the collision pass meets it where it stood then.
  LocalSweep SweepInDrawingSpace(const float line[6], float reach) const;
  bool MovedTarget() const;
  // The inverse of the world matrix's 3 x 3 part taking a world point (z as
  // the user gives it) less t back to drawing space, rows as the matrix's;
  // false when there is none.
  bool DrawingSpaceInverse(double inv[3][3], double t[3]) const;
  // Whether the ball about c (drawing space) of radius r comes within the
  // sweep's reach; whatever is not a number keeps the ball.
  static bool BallNearSweep(const LocalSweep& sweep, const float c[3], float r);

 protected:

  // --- shared by the family's draws (terrain_render.cpp) ----------------------
  // Whether eyepoint is a camera that still exists.
  bool EyepointExists() const;
  // Draws triangleindex triangles of leaves (kVertexFloats per vertex) under
  // the world matrix with the entity's brush, texture layers and ShaderMat.
  void DrawLeaves(const std::vector<float>& leaves);
};
