// An octree's collision tree: rebuilt for every query from the blocks of the
// nodes whose bounding sphere, grown by the moving sphere's radius, the line
// through the query's sweep meets no later than the sweep's end, each
// block's triangles carried into its node's box. The ordinary meshes of
// those nodes are made visible instead, so that the collision pass meets
// them as the entities they are. A sphere wholly behind the sweep's start
// still counts: an ordinary mesh keeps its own place in the world and can
// reach far outside its node's sphere.
//
// Of the blocks those nodes hold, only the ones the sweep's stretch can
// touch are gathered: a block drawn into a box lies within the block
// extent (OcTree::BlockExtent) times the box's half-sizes of its centre, so
// a node whose ball of that size lies beyond the sweep's reach adds nothing
// a contact could come from, and neither does any node below it, whose
// boxes lie inside its own. Subtrees without ordinary meshes are left there
// whole. The contacts are those of the whole gathering (the reference form,
// Terrain::col_unbounded_line); the tree is a fraction of its size.

#include <algorithm>
#include <cmath>

#include "engine/content/octree.h"
#include "engine/core/collision_query.h"
#include "engine/core/collision_tree.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"

namespace {

// The query under way; one runs at a time.
OcTree* current = nullptr;
const Matrix* octree_mat = nullptr;
float line[6] = {0, 0, 0, 0, 0, 0};  // start and direction, world space, z as the user gives it
float sweep_radius = 0.0f;           // of what moves along the line
float radius_factor = 0.0f;
// Whether blocks beyond the sweep's reach are left out, and the sweep and
// the block extent for that test.
bool bounded = false;
Terrain::LocalSweep local_sweep;
float block_extent = 1.0f;
// Set while the walk is below a node whose blocks lie beyond the reach.
bool blocks_beyond_reach = false;
// The box in drawing space that holds every point the sweep can touch.
float reach_box[6] = {0, 0, 0, 0, 0, 0};
// Vertices gathered so far. 32-bit: a sweep through many blocks cannot wrap
// the vertex numbers onto other blocks' vertices.
int32_t vertex_base = 0;

// Whether the blocks drawn into node's box, or into any box below it, can
// be touched by the sweep.
bool BlocksWithinReach(const OcTreeNode& node) {
  if (!bounded || !local_sweep.valid) return true;
  // The node's centre in drawing space (z negated), and its box scaled by
  // the block extent: first against the box about what the sweep can
  // touch, then the ball that holds it against the sweep itself.
  const float c[3] = {node.cx, node.cy, -node.cz};
  const float h[3] = {block_extent * node.hx, block_extent * node.hy, block_extent * node.hz};
  for (int j = 0; j < 3; ++j) {
    const float slack = 1e-5f * (std::fabs(c[j]) + h[j]);
    if (c[j] + h[j] + slack < reach_box[j] || c[j] - h[j] - slack > reach_box[j + 3]) return false;
  }
  return Terrain::BallNearSweep(local_sweep, c, std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]));
}

// One block surface carried into the node's box: x' = c + h * x per axis,
// in the octree's own space with z as the user gives it, each triangle's
// corners in the order the user gave them.
void GatherBlockSurface(const Surface& s, const OcTreeNode& node) {
  // Never read past what the arrays hold, whatever the counts say.
  const int32_t no_tris = static_cast<int32_t>(
      std::min<int64_t>(std::max(s.no_tris, 0), static_cast<int64_t>(s.tris.size() / 3)));
  const int32_t no_verts = static_cast<int32_t>(
      std::min<int64_t>(std::max(s.no_verts, 0), static_cast<int64_t>(s.vert_coords.size() / 3)));
  if (no_tris < 1 || no_verts < 1) return;

  MeshInfo* info = Terrain::mesh_info;
  for (int32_t i = 0; i < no_tris; ++i) {
    // Stored reversed: the corners the user gave are the third, second, first.
    const int32_t a = s.tris[3 * i + 2], b = s.tris[3 * i + 1], c = s.tris[3 * i];
    if (a >= no_verts || b >= no_verts || c >= no_verts) continue;
    AddTriangleToInfo(info, i, vertex_base + a, vertex_base + b, vertex_base + c, 0);
  }
  for (int32_t v = 0; v < no_verts; ++v) {
    const float* p = &s.vert_coords[3 * static_cast<size_t>(v)];
    AddVertexToInfo(info, node.cx + node.hx * p[0], node.cy + node.hy * p[1], node.cz + node.hz * -p[2]);
  }
  vertex_base += no_verts;
}

}  // namespace

void OcTree::TreeCheck(CollisionInfo* info) {
  for (Mesh* m : col_mesh_list) m->hide = 1;
  col_mesh_list.clear();
  if (info == nullptr) return;

  // The sweep is kept in collision space, where y is scaled to turn the
  // mover's ellipsoid into a sphere; the octree lies in world space, so the
  // line is taken back there, and the ellipsoid's larger radius bounds what
  // it sweeps: a sphere resting on a block passes farther from the block's
  // centre than the block's own bounding sphere reaches.
  const CollisionLine& l = info->line;
  line[0] = l.origin.x;
  line[1] = l.origin.y * info->y_unscale;
  line[2] = l.origin.z;
  line[3] = l.direction.x;
  line[4] = l.direction.y * info->y_unscale;
  line[5] = l.direction.z;
  sweep_radius = std::max(info->radius, info->radii.y);

  current = this;
  octree_mat = &mat;
  radius_factor = RadiusFactor();
  bounded = !col_unbounded_line;
  blocks_beyond_reach = false;
  if (bounded) {
    local_sweep = SweepInDrawingSpace(line, SweepReach(sweep_radius, info->y_unscale));
    block_extent = BlockExtent();
    if (!std::isfinite(block_extent)) local_sweep.valid = false;
    const float* s = local_sweep.start;
    const float* d = local_sweep.dir;
    for (int j = 0; j < 3; ++j) {
      const float slack = 1e-5f * (std::fabs(s[j]) + std::fabs(d[j])) + 1e-6f;
      reach_box[j] = std::min(s[j], s[j] + d[j]) - local_sweep.reach - slack;
      reach_box[j + 3] = std::max(s[j], s[j] + d[j]) + local_sweep.reach + slack;
    }
  }

  if (col_tree != nullptr) DeleteMeshCollider(col_tree);
  if (mesh_info == nullptr) mesh_info = NewMeshInfo();
  mesh_info->triangles.clear();  // both keep their storage
  mesh_info->vertices.clear();
  vertex_base = 0;

  CollectOcMeshes(&root);
  col_tree = NewMeshCollider(mesh_info);
  current = nullptr;
  octree_mat = nullptr;
}

void OcTree::CollectOcMeshes(OcTreeNode* node) {
  if (node == nullptr || current == nullptr || mesh_info == nullptr) return;
  const float* dir = line + 3;
  const float a = dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2];
  if (a == 0.0f) return;

  // What the sweep can touch here and below, tested first as it costs the
  // least: ordinary meshes are collected wherever the line test leads,
  // blocks only within the sweep's reach.
  const bool blocks = !blocks_beyond_reach && BlocksWithinReach(*node);
  if (!blocks && node->ordinary_below == 0) return;

  // The centre in world space, z as the user gives it.
  const auto& g = octree_mat->grid;
  const float lx = node->cx, ly = node->cy, lz = -node->cz;
  float q[3];
  for (int j = 0; j < 3; ++j) q[j] = lx * g[0][j] + ly * g[1][j] + lz * g[2][j] + g[3][j];
  float w = g[0][3] + g[1][3] + g[2][3] + g[3][3];
  if (w == 0.0f) w = 1.0f;
  for (float& c : q) c /= w;
  q[2] = -q[2];

  const float rx = line[0] - q[0], ry = line[1] - q[1], rz = line[2] - q[2];
  const float radius = node->hx * radius_factor + sweep_radius;
  const float b = 2.0f * (dir[0] * rx + dir[1] * ry + dir[2] * rz);
  const float c = rx * rx + ry * ry + rz * rz - radius * radius;
  const float disc = b * b - 4.0f * a * c;
  if (disc < 0.0f) return;
  // The smaller meeting time (a > 0). A sphere wholly beyond the end of the
  // sweep is left with everything below it; one behind the start counts.
  const float t = (-b - std::sqrt(disc)) / (2.0f * a);
  if (t > 1.0f) return;


  Mesh* mesh = node->mesh;
  if (mesh != nullptr && static_cast<double>(node->near_sq) < 0.0000001) {
    if (node->block != 0) {
      if (blocks) {
        for (const Surface* s : mesh->surf_list) {
          if (s != nullptr) GatherBlockSurface(*s, *node);
        }
      }
    } else {
      mesh->hide = 0;
      current->col_mesh_list.push_back(mesh);
    }
  }

  if (node->HasChildren()) {
    // Below a node whose blocks are beyond reach every block is too: only
    // the ordinary meshes are wanted there.
    const bool outer = blocks_beyond_reach;
    blocks_beyond_reach = !blocks;
    for (OcTreeNode* child : node->child) CollectOcMeshes(child);
    blocks_beyond_reach = outer;
  }
}
