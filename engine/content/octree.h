#pragma once
// An octree of fixed boxes that shows meshes by camera distance. Every node
// covers an axis-aligned box of the octree's own space and holds at most one
// mesh with a near and a far distance: the mesh is shown while the eye is
// farther than near from the node's centre, and the node's children are
// visited only while the eye is nearer than far. Coarse meshes set high in
// the tree with large distances and fine ones set low with small distances
// make a distance-driven level of detail.
//
// A node holds one of two kinds of mesh:
// - an ordinary mesh (OctreeMesh): a hidden child of the octree that keeps
//   its own place in the world and is listed for drawing when its node is
//   selected;
// - a block mesh (OctreeBlock): a unit shape drawn scaled into the box of
//   every node that holds it (its own placement is not used), so one block
//   can fill many nodes, as the cells of a block world. A block is taken out
//   of its parent's child list so that no walk meets it; the octree does not
//   own it, and whoever made it frees it.
//
// Collisions build a tree from the blocks of the nodes along each query's
// sweep line, and let the ordinary meshes along it take part as ordinary
// entities (visible until the next selection or query).
//
// The octree derives from Terrain for the render walk, the collision pass
// and picks, but has no height grid: of the terrain's fields it uses only
// col_tree and eyepoint.
//
// Nothing an octree points at without owning it outlives its object: a node
// whose mesh is freed is left empty, a freed camera is forgotten as eyepoint,
// a freed ordinary mesh leaves col_mesh_list, a freed block takes its
// surfaces out of this frame's proxies, and a detached block whose old
// parent is freed keeps no parent.

#include <cstdint>
#include <list>
#include <vector>

#include "engine/content/terrain.h"

class Mesh;

class OcTreeNode {
 public:
  // The far distance squared a node starts with: 1000 units.
  static constexpr float kDefaultFarSq = 1000000.0f;

  OcTreeNode* child[8] = {};  // all eight or none (read from child[0]); owned
  int block = 0;              // 1: mesh is a block mesh; 0: an ordinary mesh
  float cx = 0.0f, cy = 0.0f, cz = 0.0f;  // centre, octree space
  float hx = 0.0f, hy = 0.0f, hz = 0.0f;  // half-sizes
  float near_sq = 0.0f;
  float far_sq = kDefaultFarSq;
  Mesh* mesh = nullptr;  // not owned; null for none
  // 1 when this node or one below holds an ordinary mesh: a sweep's walk
  // must reach those nodes to make their meshes visible, while nodes that
  // hold only blocks it can skip where the sweep cannot touch their blocks.
  uint8_t ordinary_below = 0;

  // c - h <= p < c + h on each axis: the lower faces are inside, the upper
  // faces outside, so neighbouring boxes never share a point.
  bool Contains(float x, float y, float z) const;
  bool HasChildren() const { return child[0] != nullptr; }
};

class OcTree : public Terrain {
 public:
  OcTreeNode root;
  // Proxy meshes drawn this frame for transparent blocks; owned, freed by the
  // next UpdateTerrain of this octree or its FreeEntity.
  std::list<Mesh*> proxy_list;
  // Ordinary node meshes made visible by the last TreeCheck; not owned.
  std::list<Mesh*> col_mesh_list;

  // A new octree spanning -w <= x < w, -h <= y < h, -d <= z < d of its own
  // space, under parent (listed under the root when null), not in
  // entity_list.
  static OcTree* CreateOcTree(float w, float h, float d, Entity* parent);

  // Stores an ordinary mesh in the node at depth level (the root is 0; a
  // negative level counts as 0) whose box holds (x, y, z): the mesh becomes a
  // hidden child of the octree, keeping its world placement. Null is
  // ignored. A point outside the root box stores nothing.
  void OctreeMesh(Mesh* mesh, int level, float x, float y, float z, float near_dist, float far_dist);
  // Stores a block mesh (or, with null, no mesh but the distances) in the
  // node at depth level whose box holds (x, y, z).
  void OctreeBlock(Mesh* mesh, int level, float x, float y, float z, float near_dist, float far_dist);

  // The entity part and the node boxes; block meshes are shared with the
  // source, nodes that held ordinary meshes are empty in the copy.
  OcTree* CopyEntity(Entity* parent) override;
  // Frees the proxies, the nodes and the ordinary meshes (children); block
  // meshes are left to whoever made them.
  void FreeEntity() override;
  // Walks the tree for eyepoint: lists the selected ordinary meshes and
  // transparent blocks (as proxies) for drawing and draws opaque blocks at
  // once. Without a camera nothing is drawn.
  void UpdateTerrain() override;
  // Replaces col_tree with the blocks of the nodes along the query's sweep
  // line, in the octree's own space, and makes the ordinary meshes along it
  // visible to the collision pass.
  void TreeCheck(CollisionInfo* info) override;

  // --- the recursive parts ------------------------------------------------------
  // Stores mesh at depth level below node along the point, making children
  // on the way.
  static void OcNodeInsert(OcTreeNode* node, Mesh* mesh, int level, float x, float y, float z, float near_dist,
                           float far_dist, int block);
  // The selection step of the walk UpdateTerrain starts.
  static void OcNodeSelect(OcTreeNode* node);
  // The collection step of the walk TreeCheck starts.
  static void CollectOcMeshes(OcTreeNode* node);
  // A copy of node and everything below it; block meshes are kept, ordinary
  // meshes left out.
  static OcTreeNode* CopyOcNode(const OcTreeNode* node);
  // Frees node and everything below it (nodes only, never their meshes).
  static void FreeOcNode(OcTreeNode* node);

  // Told of every entity about to be freed: every octree forgets it.
  static void ForgetFreed(Entity* ent);
  // The largest coordinate, at least 1, of any vertex of any mesh stored as
  // a block: a block drawn into a box of half-sizes h lies within that many
  // times h of the box's centre.
  static float BlockExtent();

 private:
  // The block each proxy of proxy_list was made from, in the same order.
  std::vector<Mesh*> proxy_blocks_;

  // Frees last frame's proxies: their own records, never the surfaces they
  // share with their blocks.
  void FreeProxies();
  // Gives a freed block's proxies back their surfaces: they draw nothing.
  void ForgetBlockInProxies(const Mesh* block);
  // The factor F of a node's bounding radius, hx * F, for this walk.
  float RadiusFactor() const;
};
