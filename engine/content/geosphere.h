#pragma once
// A heightmap wrapped around a sphere: an octahedron subdivided toward the
// sphere and pushed out by a height grid. It shares the terrain family's
// registry, height array, split tables, draw state and collision hook, but
// keeps its heights on an octahedral map of a square grid and splits its
// eight faces four ways instead of the terrain's bintree.
//
// Octahedral map. For a geosphere of creation size n the grid has side
// S = n / 2 (`size`) and centre Q = n / 4 (`half_size`); point (gx, gz) is
// stored at int(gx) * int(S) + int(gz), the family's stride-size layout. The
// centre (Q, Q) is the top pole, the side midpoints (S, Q), (Q, S), (0, Q)
// and (Q, 1) the equator points +x, +z, -x and -z, and the corners (S, S),
// (0, S), (0, 1) and (S, 1) all the bottom pole. The -z point and two of the
// corners sit at grid z 1, not 0; their heights are read at (Q, 0) and
// (0, 0). A grid point of height h lies at radius (1 + vsize * h) * S.
//
// Directions and split vertices are in drawing coordinates (z as handed to
// GL under the world matrix); in the geosphere's own space a direction
// (x, y, z) points to (x, y, -z).

#include <string>
#include <vector>

#include "engine/content/terrain.h"

class Geosphere : public Terrain {
 public:
  // The largest creation size a geosphere can be made or loaded with: its
  // arrays hold 6 floats for each of (n + 1)^2 points, about 400 MB here.
  // Larger sizes are refused.
  static constexpr int kMaxSize = 4096;
  // The creation size of the flat geosphere an image that cannot be read
  // gives.
  static constexpr int kFallbackSize = 256;
  // The relative height scale of a new or loaded geosphere.
  static constexpr float kDefaultVSize = 0.05f;
  // Floats per point of vertex_grid: normal x, y, z, texture u, v.
  static constexpr int kGridFloats = 5;
  // Squared split distance per depth, per unit of creation size.
  static constexpr int kTableSize = 20;
  static const float kSplitTable[kTableSize];

  // A vertex of a split: its position in drawing coordinates and the grid
  // coordinates of its point on the map (fractional between grid points).
  struct SplitVertex {
    float x, y, z;
    float gx, gz;
  };

  float sphere_scale = 0.0f;     // largest global scale factor, made positive
  float* vertex_grid = nullptr;  // kGridFloats per grid point; owned
  float sphere_eye_x = 0.0f, sphere_eye_y = 0.0f, sphere_eye_z = 0.0f;  // eye of the last split, drawing coordinates
  float half_size = 0.0f;        // Q: the grid's centre coordinate

  // Leaves of the last draw split of any geosphere, in terrain_vertices'
  // layout: position, then the point's vertex_grid entry. Emptied, never
  // freed, by each split.
  static std::vector<float> geosphere_vertices;

  // A new geosphere of creation size n under parent (listed under the root
  // when null), in terrain_list, not in entity_list. Sizes below 4 give a
  // geosphere without a grid, which draws nothing and offers no triangles;
  // a size above kMaxSize gives null.
  static Geosphere* CreateGeosphere(int n, Entity* parent);
  // A new geosphere from an equirectangular grey image of width n (which
  // should have more than n / 2 rows; pixels it lacks read 0). A missing,
  // unreadable or oversized image gives the flat geosphere of size
  // kFallbackSize. Always returns a geosphere.
  static Geosphere* LoadGeosphere(std::string file, Entity* parent);

  // Sets the height of the grid point that image position (x, y) maps to,
  // for an image of width n and n / 2 rows; a position that maps off the
  // grid is ignored. Normals are not updated.
  void ModifyGeosphere(int x, int y, float h);

  Geosphere* CopyEntity(Entity* parent) override;
  void FreeEntity() override;

  // Splits and draws the geosphere for eyepoint, with the terrain's draw
  // state; nothing without a live camera.
  void UpdateTerrain() override;
  // Replaces col_tree with the faces around the query's sweep line.
  void TreeCheck(CollisionInfo* info) override;

  // The draw split for eyepoint into geosphere_vertices and triangleindex.
  void RecreateROAM();
  // One triangle of the draw split, corners (first, second, third).
  void drawsub(int depth, const SplitVertex& a, const SplitVertex& b, const SplitVertex& c);
  // One triangle of the collision split, into mesh_info.
  void col_tree_sub(int depth, const SplitVertex& a, const SplitVertex& b, const SplitVertex& c);

  // Grid construction: texture coordinates of every lattice point of the
  // subdivided octahedron, one face at a time.
  void BuildVertexGrid();
  void SubdivideFace(int depth, const SplitVertex& first, const SplitVertex& second, const SplitVertex& third);
  // Turns the stored (gradient x, 256, gradient z) vectors of the grid into
  // normals about each point's direction on the sphere.
  void ComputeNormals();

  // The six octahedron corners at their radii (bottom pole four times, once
  // per map corner), and the eight faces as indices into them.
  void RootVertices(SplitVertex v[9]) const;
  static const int kFaces[8][3];

 private:
  // True when the grid has the points a split reads.
  bool HasGrid() const;
  // The vertex_grid entry of the grid point a split vertex stands on
  // (coordinates truncated), or null off the grid.
  const float* GridEntry(float gx, float gz) const;
  // The radius of the surface over grid point (gx, gz).
  float SurfaceRadius(float gx, float gz) const;
  // v moved along its direction out to the surface radius at its grid point.
  void Raise(SplitVertex& v) const;
  // The chord midpoint of p and q, with the averaged grid coordinates.
  static SplitVertex Halfway(const SplitVertex& p, const SplitVertex& q);
};
