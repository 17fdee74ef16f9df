#pragma once
// Collision trees: an axis-aligned box tree over a flat set of triangles.
//
// An owner (a mesh, a terrain) gathers its triangles into a MeshInfo and
// builds a MeshCollider from it; collisions and picks then ask the collider
// for the soonest contact of a swept sphere. A tree is never updated in place:
// a changed owner throws its tree away and builds a new one on the next query.
//
// Coordinates are in the owner's local space with z as the user gives it.
// Vertex numbers are 32-bit, so a tree can hold any number of vertices.
//
// An owner that keeps its geometry in many small pieces (an octree's
// blocks, one piece per node) can instead hand a collider the pieces a query
// can reach (`packed`): each piece keeps its triangles with their corners in
// one array and the box about them, so it is met in one step, with no tree
// built over the pieces for the query.

#include <cstdint>
#include <vector>

#include "engine/core/collision_sphere.h"

class Surface;

// A plain list of triangles and vertices, as an owner gathers them.
class MeshInfo {
 public:
  struct Triangle {
    int surface = 0;  // the owner's surface number (meshes count from 1; terrains use 0)
    int vert0 = 0, vert1 = 0, vert2 = 0;  // positions in `vertices`
    int index = 0;    // the triangle's number within its surface
  };
  std::vector<Triangle> triangles;
  std::vector<CollisionVector> vertices;
};

MeshInfo* NewMeshInfo();
// Appends the record {surface, vert0, vert1, vert2, index}.
void AddTriangleToInfo(MeshInfo* info, int index, int vert0, int vert1, int vert2, int surface);
void AddVertexToInfo(MeshInfo* info, float x, float y, float z);
// Appends n triangles (3 indices each, numbered 0 .. n - 1 within the surface)
// and then m vertices (3 floats each).
void AddSurfaceToInfo(MeshInfo* info, int n, int m, const int32_t* indices, const float* positions,
                      int surface);
// Appends one surface's triangles and vertices as the user gave them: the
// surface stores z negated and each triangle's corners reversed, and this
// undoes both. `offset` is the number of vertices already gathered from
// earlier surfaces; it grows by this surface's vertex count when the surface
// contributes anything. A surface without triangles or vertices adds nothing,
// and triangles that name a vertex the surface does not have are left out.
void GatherSurfaceToInfo(MeshInfo* info, const Surface& surf, int surface_no, int32_t& offset);
void DeleteMeshInfo(MeshInfo* info);

// A small piece of geometry: triangles with their corners in one array, in
// order, and the boxes about them.
class PackedTriangles {
 public:
  struct Triangle {
    CollisionVector corner[3];
    int surface = 0;  // as MeshInfo::Triangle
    int index = 0;
  };
  std::vector<Triangle> triangles;
  // Over every corner; empty (min +inf, max -inf) without triangles.
  float box[6];
  struct Box {
    float box[6];
  };
  // Each triangle's box over its corners, made by Finish; kept apart from
  // the triangles, so that a query's box tests read little memory.
  std::vector<Box> boxes;
  // The boxes of each run of kRunTriangles triangles in order, when there
  // are more than that many.
  std::vector<Box> run_boxes;
  static constexpr int kRunTriangles = 16;
  // The triangles carried into the collision space of the query last met
  // (carried_by), with each face's unit normal and edge planes worked out
  // as the sphere test works them out: queries in that space, one after another, test most
  // triangles with a few dot products instead of carrying their corners
  // again. Sized by Finish, so that queries allocate nothing.
  struct Carried {
    CollisionVector corner[3];
    CollisionVector normal;
    CollisionVector edges[3];    // the edges' planes (TriangleFrame)
    int surface = 0, index = 0;  // the triangle's
    bool has_plane = false;      // some area: the sphere test's first check
  };
  mutable std::vector<Carried> carried;
  mutable CollisionTransform carried_by;
  mutable bool carried_valid = false;

  PackedTriangles();
  // Empties the piece, keeping its storage.
  void Clear();
  void Add(int surface, int index, const CollisionVector& a, const CollisionVector& b, const CollisionVector& c);
  // Works out the boxes once every triangle is in.
  void Finish();
};

class MeshColliderNode {
 public:
  // Over all vertices of the node's triangles; an empty node has min = +inf
  // and max = -inf, which overlaps nothing.
  float box[6];  // min x, min y, min z, max x, max y, max z
  MeshColliderNode* left = nullptr;
  MeshColliderNode* right = nullptr;
  std::vector<int> triangles;  // positions in the collider's triangle list; leaves only

  MeshColliderNode();
  ~MeshColliderNode();  // frees the subtree
  MeshColliderNode(const MeshColliderNode&) = delete;
  MeshColliderNode& operator=(const MeshColliderNode&) = delete;
};

class MeshCollider {
 public:
  // A leaf holds at most this many triangles.
  static constexpr int kMaxLeafTriangles = 16;

  std::vector<CollisionVector> vertices;      // own copy
  std::vector<MeshInfo::Triangle> triangles;  // own copy
  MeshColliderNode* root = nullptr;
  std::vector<MeshColliderNode*> leaves;  // depth first, left before right
  // Pieces whose triangles count as this collider's, after its own and in
  // this order, in the same local space; not owned: whoever fills the list
  // empties it before any piece goes.
  std::vector<const PackedTriangles*> packed;

  MeshCollider() = default;
  ~MeshCollider();  // frees the nodes
  MeshCollider(const MeshCollider&) = delete;
  MeshCollider& operator=(const MeshCollider&) = delete;

  // The soonest contact of the sphere of `radius` swept along `line` (both in
  // collision space) with any triangle, the triangles carried by `transform`
  // (local space to collision space). True when some triangle improved the
  // hit; the hit then also holds that triangle's surface number and index.
  // Of this collider's triangles met at the same earliest time, the last in
  // (surface, index) order gives the hit, however the tree is shaped; of
  // triangles with equal surface and index (one block's triangles in many
  // boxes) the later in order, the packed pieces' after the collider's own.
  // A collider over some of another's triangles, in the same order, thus
  // answers alike wherever the others cannot be touched. Allocates nothing.
  bool Collide(const CollisionLine& line, float radius, const CollisionTransform& transform,
               CollisionHit* hit) const;
  // True when a triangle of this collider crosses one of `other`'s;
  // `transform` carries this collider's local space into the other's.
  bool Intersect(const MeshCollider& other, const CollisionTransform& transform) const;

  // The collider's own triangles and then its pieces', in order.
  size_t TriangleCount() const;
  // fn(surface, index, corner 0, corner 1, corner 2) for each of them.
  template <typename Fn>
  void ForEachTriangle(Fn fn) const {
    for (const MeshInfo::Triangle& t : triangles) {
      fn(t.surface, t.index, vertices[t.vert0], vertices[t.vert1], vertices[t.vert2]);
    }
    for (const PackedTriangles* piece : packed) {
      for (const PackedTriangles::Triangle& t : piece->triangles) {
        fn(t.surface, t.index, t.corner[0], t.corner[1], t.corner[2]);
      }
    }
  }

 private:
  friend MeshCollider* NewMeshCollider(const MeshInfo* info);
  // owner: the place of the triangle the hit holds among this collider's
  // (its own, then its pieces'), -1 while it holds none of them.
  bool CollideNode(const MeshColliderNode* node, const float query[6], const CollisionLine& line,
                   float radius, const CollisionTransform& transform, CollisionHit* hit, int* owner) const;
  MeshColliderNode* BuildNode(int* list, int count);
};

// A collider over copies of the info's lists; the info may be freed at once.
MeshCollider* NewMeshCollider(const MeshInfo* info);
void DeleteMeshCollider(MeshCollider* collider);

// A collider over the triangles of a run of surfaces, numbered from 1 in
// order (a mesh's surf_list): what a mesh's tree check builds.
template <typename SurfaceList>
MeshCollider* NewSurfaceCollider(const SurfaceList& surfaces) {
  MeshInfo* info = NewMeshInfo();
  int32_t offset = 0;
  int surface_no = 0;
  for (const Surface* surf : surfaces) GatherSurfaceToInfo(info, *surf, ++surface_no, offset);
  MeshCollider* collider = NewMeshCollider(info);
  DeleteMeshInfo(info);
  return collider;
}

// True when an edge of u (u0->u1, u1->u2, u2->u0) crosses triangle t; an edge
// in t's plane crosses when it overlaps t.
bool EdgeCrossesTriangle(const CollisionVector t[3], const CollisionVector u[3]);

// Centroids of the triangles of the collider being built (one per triangle),
// reused by every build.
extern std::vector<CollisionVector> collider_centroids;
