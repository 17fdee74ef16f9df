// Octrees: creation, storing meshes in nodes, copying and freeing, and how a
// free anywhere in the engine reaches the octrees that point at the object.

#include "engine/content/octree.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "engine/core/camera.h"
#include "engine/core/collision_tree.h"
#include "engine/core/freed.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"

namespace {

// Every live octree, so that a free reaches the ones pointing at the object.
std::vector<OcTree*>& Octrees() {
  static std::vector<OcTree*> list;
  return list;
}

// How many nodes, over all octrees, hold each mesh: a freed mesh that no
// node holds costs the octrees nothing.
std::unordered_map<const Entity*, int>& NodeRefs() {
  static std::unordered_map<const Entity*, int> refs;
  return refs;
}

// Every mesh ever stored as a block and not yet freed. A block is out of
// its parent's child list, so the parent's free does not reach it, and its
// parent pointer must not outlive the parent.
std::vector<Mesh*>& DetachedBlocks() {
  static std::vector<Mesh*> blocks;
  return blocks;
}

void HoldMesh(const Mesh* mesh) {
  if (mesh != nullptr) ++NodeRefs()[mesh];
}

void ReleaseMesh(const Mesh* mesh) {
  if (mesh == nullptr) return;
  auto& refs = NodeRefs();
  auto it = refs.find(mesh);
  if (it != refs.end() && --it->second <= 0) refs.erase(it);
}

// The tree an octree starts with: one over no triangles, so a query before
// the first tree check finds nothing rather than a null tree.
MeshCollider* EmptyCollider() {
  MeshInfo* info = NewMeshInfo();
  MeshCollider* tree = NewMeshCollider(info);
  DeleteMeshInfo(info);
  return tree;
}

// Takes a block out of the child list it is in, so that no render walk or
// tree operation meets it; its parent pointer stays until that parent is
// freed.
void DetachBlock(Mesh* mesh) {
  mesh->LeaveChildList();
  auto& blocks = DetachedBlocks();
  if (std::find(blocks.begin(), blocks.end(), mesh) == blocks.end()) blocks.push_back(mesh);
}

// The node's ordinary_below from its own mesh and its children's marks.
void MarkOrdinaryBelow(OcTreeNode* node) {
  uint8_t below = node->mesh != nullptr && node->block == 0 ? 1 : 0;
  if (node->HasChildren()) {
    for (const OcTreeNode* c : node->child) below |= c->ordinary_below;
  }
  node->ordinary_below = below;
}

// Empties every node below (and at) node that holds mesh.
void ClearNodeMesh(OcTreeNode* node, const Entity* mesh) {
  if (node->mesh == mesh) node->mesh = nullptr;
  if (node->HasChildren()) {
    for (OcTreeNode* c : node->child) ClearNodeMesh(c, mesh);
  }
  MarkOrdinaryBelow(node);
}

const FreeListener forget_in_octrees([](FreedKind kind, void* object) {
  if (kind == FreedKind::kEntity) OcTree::ForgetFreed(static_cast<Entity*>(object));
});

}  // namespace

bool OcTreeNode::Contains(float x, float y, float z) const {
  return cx - hx <= x && x < cx + hx && cy - hy <= y && y < cy + hy && cz - hz <= z && z < cz + hz;
}

// --- creation -----------------------------------------------------------------

OcTree* OcTree::CreateOcTree(float w, float h, float d, Entity* new_parent) {
  OcTree* t = new OcTree();
  t->AddParent(new_parent);
  t->UpdateMat();
  t->col_tree = EmptyCollider();
  terrain_list.push_back(t);
  Octrees().push_back(t);
  t->root.hx = w;
  t->root.hy = h;
  t->root.hz = d;
  return t;
}

// --- storing --------------------------------------------------------------------

void OcTree::OcNodeInsert(OcTreeNode* node, Mesh* mesh, int level, float x, float y, float z, float near_dist,
                          float far_dist, int block) {
  if (node == nullptr || !node->Contains(x, y, z)) return;

  if (level > 0) {
    // Only the child whose box holds the point goes on; the others return at
    // once. Halving the boxes ends the descent by itself: once a half-size
    // has shrunk to nothing no box holds any point.
    if (!node->HasChildren()) {
      for (int k = 0; k < 8; ++k) {
        OcTreeNode* c = new OcTreeNode();
        c->hx = node->hx * 0.5f;
        c->hy = node->hy * 0.5f;
        c->hz = node->hz * 0.5f;
        c->cx = node->cx + ((k & 1) ? c->hx : -c->hx);
        c->cy = node->cy + ((k & 2) ? c->hy : -c->hy);
        c->cz = node->cz + ((k & 4) ? c->hz : -c->hz);
        node->child[k] = c;
        OcNodeInsert(c, mesh, level - 1, x, y, z, near_dist, far_dist, block);
      }
    } else {
      for (OcTreeNode* c : node->child) OcNodeInsert(c, mesh, level - 1, x, y, z, near_dist, far_dist, block);
    }
    MarkOrdinaryBelow(node);
    return;
  }

  // A mesh already here is replaced without anything else being done to it:
  // a block stays detached, an ordinary mesh hidden.
  ReleaseMesh(node->mesh);
  node->mesh = mesh;
  HoldMesh(mesh);
  if (mesh != nullptr) {
    if (block != 0) {
      DetachBlock(mesh);
    } else {
      mesh->hide = 1;
    }
    mesh->Alpha();  // refreshes the surfaces' transparency flags
  }
  node->block = block;
  node->near_sq = near_dist * near_dist;
  node->far_sq = far_dist * far_dist;
  MarkOrdinaryBelow(node);
}

void OcTree::OctreeMesh(Mesh* mesh, int level, float x, float y, float z, float near_dist, float far_dist) {
  if (mesh == nullptr) return;
  mesh->EntityParent(this, 1);
  mesh->HideEntity();
  // Below the root there is no floor to stop at: a negative depth means the
  // root.
  OcNodeInsert(&root, mesh, std::max(level, 0), x, y, z, near_dist, far_dist, 0);
}

void OcTree::OctreeBlock(Mesh* mesh, int level, float x, float y, float z, float near_dist, float far_dist) {
  OcNodeInsert(&root, mesh, std::max(level, 0), x, y, z, near_dist, far_dist, 1);
}

// --- copying and freeing --------------------------------------------------------

OcTreeNode* OcTree::CopyOcNode(const OcTreeNode* node) {
  OcTreeNode* copy = new OcTreeNode();
  copy->cx = node->cx, copy->cy = node->cy, copy->cz = node->cz;
  copy->hx = node->hx, copy->hy = node->hy, copy->hz = node->hz;
  copy->block = node->block;
  copy->near_sq = node->near_sq;
  copy->far_sq = node->far_sq;
  // Blocks are shared; the copy's ordinary meshes are its own children,
  // which no node of the copy names.
  if (node->block != 0) {
    copy->mesh = node->mesh;
    HoldMesh(copy->mesh);
  }
  if (node->HasChildren()) {
    for (int k = 0; k < 8; ++k) copy->child[k] = CopyOcNode(node->child[k]);
  }
  MarkOrdinaryBelow(copy);
  return copy;
}

void OcTree::FreeOcNode(OcTreeNode* node) {
  if (node == nullptr) return;
  ReleaseMesh(node->mesh);
  if (node->HasChildren()) {
    for (OcTreeNode*& c : node->child) {
      FreeOcNode(c);
      c = nullptr;
    }
  }
  delete node;
}

OcTree* OcTree::CopyEntity(Entity* new_parent) {
  OcTree* copy = new OcTree();
  copy->CopyBaseFrom(this, new_parent);
  copy->brush = brush;

  copy->root.cx = root.cx, copy->root.cy = root.cy, copy->root.cz = root.cz;
  copy->root.hx = root.hx, copy->root.hy = root.hy, copy->root.hz = root.hz;
  copy->root.block = root.block;
  copy->root.near_sq = root.near_sq;
  copy->root.far_sq = root.far_sq;
  if (root.block != 0) {
    copy->root.mesh = root.mesh;
    HoldMesh(copy->root.mesh);
  }
  if (root.HasChildren()) {
    for (int k = 0; k < 8; ++k) copy->root.child[k] = CopyOcNode(root.child[k]);
  }
  MarkOrdinaryBelow(&copy->root);

  copy->col_tree = EmptyCollider();
  terrain_list.push_back(copy);
  Octrees().push_back(copy);
  return copy;
}

void OcTree::FreeEntity() {
  FreeProxies();
  // Out of the registry first: the frees of the children below must not
  // find this octree half taken apart.
  auto& trees = Octrees();
  trees.erase(std::remove(trees.begin(), trees.end(), this), trees.end());

  ReleaseMesh(root.mesh);
  root.mesh = nullptr;
  if (root.HasChildren()) {
    for (OcTreeNode*& c : root.child) {
      FreeOcNode(c);
      c = nullptr;
    }
  }
  col_mesh_list.clear();
  // The terrain part: terrain_list, col_tree, then the entity part, which
  // frees the children (the ordinary meshes among them).
  FreeTerrainParts();
  delete this;
}

void OcTree::ForgetFreed(Entity* ent) {
  auto& trees = Octrees();
  for (OcTree* t : trees) {
    if (t->eyepoint == ent) t->eyepoint = nullptr;
    if (!t->col_mesh_list.empty()) t->col_mesh_list.remove_if([ent](const Mesh* m) { return m == ent; });
  }

  auto& refs = NodeRefs();
  const auto held = refs.find(ent);
  if (held != refs.end()) {
    refs.erase(held);
    for (OcTree* t : trees) ClearNodeMesh(&t->root, ent);
  }

  auto& blocks = DetachedBlocks();
  for (size_t i = 0; i < blocks.size();) {
    Mesh* b = blocks[i];
    if (b == ent) {
      for (OcTree* t : trees) t->ForgetBlockInProxies(b);
      blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    if (b->parent == ent) b->parent = nullptr;
    ++i;
  }
}

void OcTree::ForgetBlockInProxies(const Mesh* block) {
  auto it = proxy_list.begin();
  for (size_t i = 0; i < proxy_blocks_.size() && it != proxy_list.end(); ++i, ++it) {
    if (proxy_blocks_[i] != block) continue;
    (*it)->surf_list.clear();
    (*it)->anim_surf_list.clear();
  }
}

void OcTree::FreeProxies() {
  if (proxy_list.empty()) return;
  // The camera's list may still hold last frame's proxies; no list may name
  // a freed mesh.
  std::list<Mesh*>& listed = Camera::render_list;
  if (!listed.empty()) {
    static std::vector<const Mesh*> sorted;  // kept: a steady scene allocates nothing
    sorted.assign(proxy_list.begin(), proxy_list.end());
    std::sort(sorted.begin(), sorted.end());
    listed.remove_if([](const Mesh* m) { return std::binary_search(sorted.begin(), sorted.end(), m); });
  }
  for (Mesh* proxy : proxy_list) {
    NotifyFreed(FreedKind::kEntity, proxy);
    // Only the proxy's own records: the surfaces are its block's.
    proxy->surf_list.clear();
    proxy->anim_surf_list.clear();
    delete proxy;
  }
  proxy_list.clear();
  proxy_blocks_.clear();
}

float OcTree::BlockExtent() {
  float extent = 1.0f;
  for (const Mesh* b : DetachedBlocks()) {
    for (const Surface* s : b->surf_list) {
      if (s == nullptr) continue;
      // As far as the vertices reach that a sweep gathers.
      const size_t n = std::min(static_cast<size_t>(std::max(s->no_verts, 0)), s->vert_coords.size() / 3);
      for (size_t i = 0; i < 3 * n; ++i) {
        // A coordinate that is not a number leaves nothing to bound: no
        // block may then be dropped.
        const float v = std::fabs(s->vert_coords[i]);
        if (!(v <= extent)) extent = std::isnan(v) ? std::numeric_limits<float>::infinity() : v;
      }
    }
  }
  return extent;
}

float OcTree::RadiusFactor() const {
  const float s = std::max({sx, sy, sz});
  const float h = std::max({root.hx, root.hy, root.hz});
  const float sh = s * h;
  return std::sqrt(3.0f * sh * sh) / root.hx;
}
