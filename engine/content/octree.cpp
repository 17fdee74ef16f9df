// Octrees: creation, storing meshes in nodes, copying and freeing, and how a
// free anywhere in the engine reaches the octrees that point at the object.

#include "engine/content/octree.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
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

// A mesh stored as a block, with its shape as the last look saw it: what a
// sweep gathers from it (every surface's vertex and triangle counts and
// arrays, as far as they hold), so that a change is seen by comparison.
struct DetachedBlock {
  Mesh* mesh = nullptr;
  std::vector<const Surface*> surfaces;
  std::vector<int32_t> counts;  // vertices, triangles per surface
  std::vector<float> coords;
  std::vector<uint16_t> tris;
  float extent = 1.0f;  // the largest vertex coordinate, at least 1
};

// Every mesh ever stored as a block and not yet freed. A block is out of
// its parent's child list, so the parent's free does not reach it, and its
// parent pointer must not outlive the parent.
std::vector<DetachedBlock>& DetachedBlocks() {
  static std::vector<DetachedBlock> blocks;
  return blocks;
}

// The generation of the block shapes (OcTree::BlockShapes), and their
// extent.
OcTree::BlockShapes block_shapes;

// What a sweep reads of a surface: never past what the arrays hold,
// whatever the counts say.
int32_t GatheredVertices(const Surface& s) {
  return static_cast<int32_t>(std::min<int64_t>(std::max(s.no_verts, 0), static_cast<int64_t>(s.vert_coords.size() / 3)));
}
int32_t GatheredTriangles(const Surface& s) {
  return static_cast<int32_t>(std::min<int64_t>(std::max(s.no_tris, 0), static_cast<int64_t>(s.tris.size() / 3)));
}

// Whether the block's shape is still the one recorded.
bool SameShape(const DetachedBlock& b) {
  const std::list<Surface*>& surfs = b.mesh->surf_list;
  if (surfs.size() != b.surfaces.size()) return false;
  size_t k = 0, c = 0, t = 0;
  for (const Surface* s : surfs) {
    if (s != b.surfaces[k]) return false;
    if (s == nullptr) {
      ++k;
      continue;
    }
    const int32_t nv = GatheredVertices(*s), nt = GatheredTriangles(*s);
    if (nv != b.counts[2 * k] || nt != b.counts[2 * k + 1]) return false;
    const size_t nc = 3 * static_cast<size_t>(nv), ni = 3 * static_cast<size_t>(nt);
    if (nc > 0 && std::memcmp(s->vert_coords.data(), b.coords.data() + c, nc * sizeof(float)) != 0) return false;
    if (ni > 0 && std::memcmp(s->tris.data(), b.tris.data() + t, ni * sizeof(uint16_t)) != 0) return false;
    c += nc;
    t += ni;
    ++k;
  }
  return true;
}

// Records the block's shape as it now is.
void RecordShape(DetachedBlock& b) {
  b.surfaces.clear();
  b.counts.clear();
  b.coords.clear();
  b.tris.clear();
  b.extent = 1.0f;
  for (const Surface* s : b.mesh->surf_list) {
    b.surfaces.push_back(s);
    if (s == nullptr) {
      b.counts.insert(b.counts.end(), {0, 0});
      continue;
    }
    const int32_t nv = GatheredVertices(*s), nt = GatheredTriangles(*s);
    b.counts.insert(b.counts.end(), {nv, nt});
    b.coords.insert(b.coords.end(), s->vert_coords.begin(), s->vert_coords.begin() + 3 * static_cast<std::ptrdiff_t>(nv));
    b.tris.insert(b.tris.end(), s->tris.begin(), s->tris.begin() + 3 * static_cast<std::ptrdiff_t>(nt));
  }
  for (const float coord : b.coords) {
    // A coordinate that is not a number leaves nothing to bound: no block
    // may then be dropped.
    const float v = std::fabs(coord);
    if (!(v <= b.extent)) b.extent = std::isnan(v) ? std::numeric_limits<float>::infinity() : v;
  }
}

// The extent over the blocks there are: one that shrank or went may have
// held the largest coordinate.
void RefreshExtent() {
  block_shapes.extent = 1.0f;
  for (const DetachedBlock& b : DetachedBlocks()) block_shapes.extent = std::max(block_shapes.extent, b.extent);
}

// A new generation of block shapes: every node tree is out of date.
void NewShapeGeneration() {
  if (++block_shapes.generation == 0) block_shapes.generation = 1;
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
  const auto same = [mesh](const DetachedBlock& b) { return b.mesh == mesh; };
  if (std::find_if(blocks.begin(), blocks.end(), same) != blocks.end()) return;
  blocks.emplace_back();
  blocks.back().mesh = mesh;
  RecordShape(blocks.back());
  block_shapes.extent = std::max(block_shapes.extent, blocks.back().extent);
}

// The node's triangles are out of date (its mesh has changed): they are
// made again when a sweep next gathers the node.
void StaleBlocks(OcTreeNode* node) { node->blocks_shapes = 0; }

// The node's ordinary_below from its own mesh and its children's marks.
void MarkOrdinaryBelow(OcTreeNode* node) {
  uint8_t below = node->mesh != nullptr && node->block == 0 ? 1 : 0;
  if (node->HasChildren()) {
    for (const OcTreeNode* c : node->child) below |= c->ordinary_below;
  }
  node->ordinary_below = below;
}

// Empties every node below (and at) node that holds mesh, with the
// triangles taken from it; the caller forgets the octree's last gathering
// first.
void ClearNodeMesh(OcTreeNode* node, const Entity* mesh) {
  if (node->mesh == mesh) {
    node->mesh = nullptr;
    node->blocks_triangles.reset();
    StaleBlocks(node);
  }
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
      // All eight are made before any is handed the mesh, so that siblings
      // lie side by side in memory for the walks that visit them together;
      // only one of them takes the mesh either way.
      for (int k = 0; k < 8; ++k) {
        OcTreeNode* c = new OcTreeNode();
        c->hx = node->hx * 0.5f;
        c->hy = node->hy * 0.5f;
        c->hz = node->hz * 0.5f;
        c->cx = node->cx + ((k & 1) ? c->hx : -c->hx);
        c->cy = node->cy + ((k & 2) ? c->hy : -c->hy);
        c->cz = node->cz + ((k & 4) ? c->hz : -c->hz);
        node->child[k] = c;
      }
    }
    for (OcTreeNode* c : node->child) OcNodeInsert(c, mesh, level - 1, x, y, z, near_dist, far_dist, block);
    MarkOrdinaryBelow(node);
    return;
  }

  // A mesh already here is replaced without anything else being done to it:
  // a block stays detached, an ordinary mesh hidden.
  ReleaseMesh(node->mesh);
  node->mesh = mesh;
  HoldMesh(mesh);
  // The triangles themselves stay until the next gathering: the octree's
  // last one may still name them.
  StaleBlocks(node);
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

  // The last gathering names the nodes' triangles, which go with the nodes.
  if (col_tree != nullptr) col_tree->packed.clear();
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
    for (OcTree* t : trees) {
      // The nodes' triangles of a freed block go: the last gathering must
      // not name them.
      if (t->col_tree != nullptr) t->col_tree->packed.clear();
      ClearNodeMesh(&t->root, ent);
    }
  }

  auto& blocks = DetachedBlocks();
  for (size_t i = 0; i < blocks.size();) {
    Mesh* b = blocks[i].mesh;
    if (b == ent) {
      for (OcTree* t : trees) t->ForgetBlockInProxies(b);
      blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i));
      RefreshExtent();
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

OcTree::BlockShapes OcTree::CheckBlockShapes() {
  bool changed = false;
  for (DetachedBlock& b : DetachedBlocks()) {
    if (SameShape(b)) continue;
    RecordShape(b);
    changed = true;
  }
  if (changed) {
    NewShapeGeneration();
    RefreshExtent();
  }
  return block_shapes;
}

float OcTree::RadiusFactor() const {
  const float s = std::max({sx, sy, sz});
  const float h = std::max({root.hx, root.hy, root.hz});
  const float sh = s * h;
  return std::sqrt(3.0f * sh * sh) / root.hx;
}

static_assert(sizeof(OcTreeNode) == 128, "a node takes two cache lines");
