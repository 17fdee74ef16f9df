// An octree's collision tree for one query: the blocks of the nodes whose
// bounding sphere, grown by the moving sphere's radius, the line through the
// query's sweep meets no later than the sweep's end, each block's triangles
// carried into its node's box. The ordinary meshes of those nodes are made
// visible instead, so that the collision pass meets them as the entities
// they are. A sphere wholly behind the sweep's start still counts: an
// ordinary mesh keeps its own place in the world and can reach far outside
// its node's sphere.
//
// Of the blocks those nodes hold, only the ones the sweep's stretch can
// touch are gathered: a block drawn into a box lies within the block
// extent (OcTree::BlockShapes) times the box's half-sizes of its centre, so
// a node whose box of that size lies beyond the sweep's reach adds nothing a
// contact could come from, and neither does any node below it, whose boxes
// lie inside its own. Subtrees without ordinary meshes are left there whole.
//
// A node's triangles are carried into its box once: the node keeps them
// (OcTreeNode::blocks_triangles) until its mesh or a block's shape changes,
// and the query's tree names the pieces of the nodes it gathers
// (MeshCollider::packed), in the order of the walk. Building one tree over
// the gathered triangles cost more than the query itself.
//
// The contacts are those of the whole gathering (the reference form,
// Terrain::col_unbounded_line, which builds one tree afresh): the collider
// breaks ties by the triangles' order, which both forms share.

#include <algorithm>
#include <cmath>
#include <cstring>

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
float line_a = 0.0f;                 // |direction|^2
float sweep_radius = 0.0f;           // of what moves along the line
float radius_factor = 0.0f;
float centre_w = 1.0f;  // what a node's centre is divided by on its way to world space
// Whether blocks beyond the sweep's reach are left out, and the sweep and
// the block shapes for that test.
bool bounded = false;
Terrain::LocalSweep local_sweep;
OcTree::BlockShapes shapes;
// The box in drawing space that holds every point the sweep can touch.
float reach_box[6] = {0, 0, 0, 0, 0, 0};
// The reference form's collector.
MeshInfo* gather_into = nullptr;

// Whether the box about centre c (drawing space) of half-size h on one
// axis, scaled by the block extent, reaches into the sweep's reach box.
bool AxisWithinReach(int axis, float c, float h) {
  const float e = shapes.extent * h;
  const float slack = 1e-5f * (std::fabs(c) + e);
  return !(c + e + slack < reach_box[axis] || c - e - slack > reach_box[axis + 3]);
}

// Whether the blocks drawn into node's box, or into any box below it, can
// be touched by the sweep: the box scaled by the block extent against the
// box about what the sweep can touch, then the ball that holds it against
// the sweep itself (tighter for a slanting sweep).
bool BlocksWithinReach(const OcTreeNode& node) {
  if (!local_sweep.valid) return true;
  if (!AxisWithinReach(0, node.cx, node.hx) || !AxisWithinReach(1, node.cy, node.hy) ||
      !AxisWithinReach(2, -node.cz, node.hz)) {
    return false;
  }
  const float c[3] = {node.cx, node.cy, -node.cz};
  const float e = shapes.extent;
  const float h[3] = {e * node.hx, e * node.hy, e * node.hz};
  return Terrain::BallNearSweep(local_sweep, c, std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]));
}

// Whether the line through the sweep meets the bounding sphere of the node
// of centre (cx, cy, cz) and half-size hx, grown by the mover's radius, no
// later than the sweep's end.
inline bool LineMeetsBall(float cx, float cy, float cz, float hx) {
  // The centre in world space, z as the user gives it.
  const auto& g = octree_mat->grid;
  const float lx = cx, ly = cy, lz = -cz;
  float q[3];
  for (int j = 0; j < 3; ++j) q[j] = lx * g[0][j] + ly * g[1][j] + lz * g[2][j] + g[3][j];
  if (centre_w != 1.0f) {
    for (float& c : q) c /= centre_w;
  }
  q[2] = -q[2];

  const float* dir = line + 3;
  const float a = line_a;
  const float rx = line[0] - q[0], ry = line[1] - q[1], rz = line[2] - q[2];
  const float radius = hx * radius_factor + sweep_radius;
  const float b = 2.0f * (dir[0] * rx + dir[1] * ry + dir[2] * rz);
  const float c = rx * rx + ry * ry + rz * rz - radius * radius;
  const float disc = b * b - 4.0f * a * c;
  if (disc < 0.0f) return false;
  // The smaller meeting time (a > 0). A sphere wholly beyond the end of the
  // sweep is left with everything below it; one behind the start counts.
  // Where the centre lies no farther along the line than the sweep's end
  // (-b <= 2a) that time is at most 1 whatever the root, in floats as well:
  // the subtraction and the division round monotonically.
  if (-b <= 2.0f * a) return true;
  const float t = (-b - std::sqrt(disc)) / (2.0f * a);
  return !(t > 1.0f);
}

bool LineMeetsNode(const OcTreeNode& node) { return LineMeetsBall(node.cx, node.cy, node.cz, node.hx); }

// One block surface carried into the node's box: x' = c + h * x per axis,
// in the octree's own space with z as the user gives it, each triangle's
// corners in the order the user gave them. add(index, v0, v1, v2), the
// corners' numbers counted in the surface.
template <typename AddTriangle>
void CarryBlockSurface(const Surface& s, const OcTreeNode& node, std::vector<CollisionVector>& carried,
                       AddTriangle add) {
  // Never read past what the arrays hold, whatever the counts say.
  const int32_t no_tris = static_cast<int32_t>(
      std::min<int64_t>(std::max(s.no_tris, 0), static_cast<int64_t>(s.tris.size() / 3)));
  const int32_t no_verts = static_cast<int32_t>(
      std::min<int64_t>(std::max(s.no_verts, 0), static_cast<int64_t>(s.vert_coords.size() / 3)));
  carried.clear();
  if (no_tris < 1 || no_verts < 1) return;
  for (int32_t v = 0; v < no_verts; ++v) {
    const float* p = &s.vert_coords[3 * static_cast<size_t>(v)];
    carried.push_back(CollisionVector{node.cx + node.hx * p[0], node.cy + node.hy * p[1], node.cz + node.hz * -p[2]});
  }
  for (int32_t i = 0; i < no_tris; ++i) {
    // Stored reversed: the corners the user gave are the third, second, first.
    const int32_t a = s.tris[3 * i + 2], b = s.tris[3 * i + 1], c = s.tris[3 * i];
    if (a >= no_verts || b >= no_verts || c >= no_verts) continue;
    add(i, a, b, c);
  }
}

std::vector<CollisionVector> carried;  // kept: its storage serves every surface

// The reference form's gathering of a block into the collector. Vertex
// numbers are 32-bit: a sweep through many blocks cannot wrap them onto
// other blocks' vertices.
void GatherBlock(const Mesh& block, const OcTreeNode& node, MeshInfo* info) {
  for (const Surface* s : block.surf_list) {
    if (s == nullptr) continue;
    const int32_t base = static_cast<int32_t>(info->vertices.size());
    CarryBlockSurface(*s, node, carried, [&](int32_t i, int32_t a, int32_t b, int32_t c) {
      AddTriangleToInfo(info, i, base + a, base + b, base + c, 0);
    });
    info->vertices.insert(info->vertices.end(), carried.begin(), carried.end());
  }
}

// The node's block triangles, made again when out of date.
const PackedTriangles* BlockTriangles(OcTreeNode& node) {
  if (node.blocks_triangles != nullptr && node.blocks_shapes == shapes.generation) return node.blocks_triangles.get();
  if (node.blocks_triangles == nullptr) node.blocks_triangles = std::make_unique<PackedTriangles>();
  PackedTriangles& packed = *node.blocks_triangles;
  packed.Clear();
  size_t count = 0;
  for (const Surface* s : node.mesh->surf_list) count += s != nullptr ? static_cast<size_t>(std::max(s->no_tris, 0)) : 0;
  packed.triangles.reserve(std::min<size_t>(count, 1u << 16));
  for (const Surface* s : node.mesh->surf_list) {
    if (s == nullptr) continue;
    CarryBlockSurface(*s, node, carried, [&](int32_t i, int32_t a, int32_t b, int32_t c) {
      packed.Add(0, i, carried[a], carried[b], carried[c]);
    });
  }
  packed.Finish();
  node.blocks_shapes = shapes.generation;
  return &packed;
}

// The reference form's walk: every node the line test keeps, and below it.
void CollectAll(OcTreeNode* node) {
  if (!LineMeetsNode(*node)) return;
  Mesh* mesh = node->mesh;
  if (mesh != nullptr && static_cast<double>(node->near_sq) < 0.0000001) {
    if (node->block != 0) {
      GatherBlock(*mesh, *node, gather_into);
    } else {
      mesh->hide = 0;
      current->col_mesh_list.push_back(mesh);
    }
  }
  if (!node->HasChildren()) return;
  for (OcTreeNode* child : node->child) CollectAll(child);
}

// What carrying a sweep into drawing space needs of a matrix: its inverse
// and how far that stretches a distance (Terrain::SweepInDrawingSpace),
// kept for the matrix last met: an octree seldom moves between queries, and
// the stretch costs as much as a walk's worth of tests.
struct DrawingSpace {
  float mat[4][4] = {};
  bool known = false;
  bool valid = false;
  double inv[3][3] = {};
  double t[3] = {};
  float stretch = 0.0f;  // the reach of a sweep of reach 1
};
DrawingSpace drawing_space;

Terrain::LocalSweep SweepOf(const OcTree& tree, float reach) {
  Terrain::LocalSweep out;
  // A moving target is met where it stood when last drawn; the present
  // matrix says nothing of that.
  if (tree.MovedTarget()) return out;
  DrawingSpace& ds = drawing_space;
  if (!ds.known || std::memcmp(ds.mat, tree.mat.grid, sizeof ds.mat) != 0) {
    std::memcpy(ds.mat, tree.mat.grid, sizeof ds.mat);
    ds.known = true;
    ds.valid = tree.DrawingSpaceInverse(ds.inv, ds.t);
    const float still[6] = {0, 0, 0, 0, 0, 0};
    const Terrain::LocalSweep unit = tree.SweepInDrawingSpace(still, 1.0f);
    ds.valid = ds.valid && unit.valid;
    ds.stretch = unit.reach;
  }
  if (!ds.valid) return out;
  // As Terrain::SweepInDrawingSpace carries it.
  const double rel[3] = {line[0] - ds.t[0], line[1] - ds.t[1], line[2] - ds.t[2]};
  for (int j = 0; j < 3; ++j) {
    out.start[j] = static_cast<float>(rel[0] * ds.inv[0][j] + rel[1] * ds.inv[1][j] + rel[2] * ds.inv[2][j]);
    out.dir[j] = static_cast<float>(line[3] * ds.inv[0][j] + line[4] * ds.inv[1][j] + line[5] * ds.inv[2][j]);
  }
  // The unit's stretch carries a margin of 1e-4 already; the product's
  // rounding is far below it.
  out.reach = reach * ds.stretch * (1.0f + 1e-6f);
  out.valid = std::isfinite(out.reach) && out.reach >= 0.0f;
  return out;
}

// Float error in the reach tests grows with the distance from the origin:
// 1e-5 of the largest coordinate of any node's box.
float reach_slack = 0.0f;

// The lowest set bit's place (m not 0), for walking the children a mask
// names.
inline unsigned LowestBit(unsigned m) {
#if defined(__GNUC__)
  return static_cast<unsigned>(__builtin_ctz(m));
#else
  unsigned k = 0;
  while (((m >> k) & 1u) == 0) ++k;
  return k;
#endif
}

// The bounded walk's tests of a node's eight children, worked out from the
// node alone, without reading a child: the children halve its box on each
// axis, their centres and half-sizes made from the node's as OcNodeInsert
// makes them, to the bit. The tests run over all eight side by side (loops
// without branches, which the compiler turns into vector code); a child is
// read only once it has passed.
class ChildTests {
 public:
  explicit ChildTests(const OcTreeNode& node)
      : half_{node.hx * 0.5f, node.hy * 0.5f, node.hz * 0.5f},
        lo_{node.cx + -half_[0], node.cy + -half_[1], node.cz + -half_[2]},
        hi_{node.cx + half_[0], node.cy + half_[1], node.cz + half_[2]} {
    for (int k = 0; k < 8; ++k) {
      x_[k] = (k & 1) ? hi_[0] : lo_[0];
      y_[k] = (k & 2) ? hi_[1] : lo_[1];
      z_[k] = (k & 4) ? hi_[2] : lo_[2];
    }
  }

  // The children whose boxes, scaled by the block extent, reach into the
  // box about what the sweep can touch, as bits by child index. (A ball
  // test after it, as at the root, kept only one child in ten, for more than
  // it saved.)
  unsigned BlocksWithinReach() const {
    if (!local_sweep.valid) return 0xFF;
    const float extent = shapes.extent;
    const float ex = extent * half_[0], ey = extent * half_[1], ez = extent * half_[2];
    // Float error grows with the distance from the origin: reach_slack
    // bounds it for every box of the tree. The box test per axis, each half
    // on its own: bit 0 the lower half, bit 1 the upper. Drawing space: z
    // negated.
    static constexpr unsigned kHalves[3][4] = {
        {0x00, 0x55, 0xAA, 0xFF}, {0x00, 0x33, 0xCC, 0xFF}, {0x00, 0x0F, 0xF0, 0xFF}};
    const float e[3] = {ex, ey, ez};
    unsigned in_box = 0xFF;
    for (int axis = 0; axis < 3; ++axis) {
      const float reach = e[axis] + reach_slack + 1e-5f * e[axis];
      const float lo = axis == 2 ? -lo_[2] : lo_[axis];
      const float hi = axis == 2 ? -hi_[2] : hi_[axis];
      const unsigned bits = (lo + reach >= reach_box[axis] && lo - reach <= reach_box[axis + 3] ? 1u : 0u) |
                            (hi + reach >= reach_box[axis] && hi - reach <= reach_box[axis + 3] ? 2u : 0u);
      in_box &= kHalves[axis][bits];
    }
    return in_box;
  }

  // The children among `which` whose line tests pass, as LineMeetsNode has
  // them, to the bit.
  unsigned LineMeets(unsigned which) const {
    if (which == 0) return 0;
    if ((which & (which - 1)) == 0) {
      const unsigned k = LowestBit(which);
      return LineMeetsBall(x_[k], y_[k], z_[k], half_[0]) ? which : 0u;
    }
    const float two_a = 2.0f * line_a;
    float minus_b[8], disc[8];
    if (centre_w == 1.0f) {
      Lines<false>(minus_b, disc);
    } else {
      Lines<true>(minus_b, disc);
    }
    unsigned met = 0;
    for (unsigned m = which; m != 0; m &= m - 1) {
      const unsigned k = LowestBit(m);
      if (disc[k] < 0.0f) continue;
      // The smaller meeting time is at most 1 where the centre lies no
      // farther along the line than the sweep's end; otherwise it is worked
      // out, and t <= 1 is x <= 2a for its numerator x: the division rounds
      // monotonically and no float above 2a gives a quotient that rounds
      // to 1.
      if (minus_b[k] <= two_a || !(minus_b[k] - std::sqrt(disc[k]) > two_a)) met |= 1u << k;
    }
    return met;
  }

 private:
  // -b and the discriminant of each child's line test, worked out for all
  // eight side by side; Divide: the matrix's w is not 1.
  template <bool Divide>
  void Lines(float minus_b[8], float disc[8]) const {
    const auto& g = octree_mat->grid;
    const float* dir = line + 3;
    const float four_a = 4.0f * line_a;
    const float radius = half_[0] * radius_factor + sweep_radius;
    const float radius_sq = radius * radius;
    const float w = centre_w;
    for (int k = 0; k < 8; ++k) {
      const float lx = x_[k], ly = y_[k], lz = -z_[k];
      float q0 = lx * g[0][0] + ly * g[1][0] + lz * g[2][0] + g[3][0];
      float q1 = lx * g[0][1] + ly * g[1][1] + lz * g[2][1] + g[3][1];
      float q2 = lx * g[0][2] + ly * g[1][2] + lz * g[2][2] + g[3][2];
      if (Divide) {
        q0 /= w;
        q1 /= w;
        q2 /= w;
      }
      const float r0 = line[0] - q0, r1 = line[1] - q1, r2 = line[2] + q2;  // the centre's z negated back
      const float b = 2.0f * (dir[0] * r0 + dir[1] * r1 + dir[2] * r2);
      const float c = r0 * r0 + r1 * r1 + r2 * r2 - radius_sq;
      minus_b[k] = -b;
      disc[k] = b * b - four_a * c;
    }
  }

  const float half_[3];
  const float lo_[3], hi_[3];  // per axis, the lower and the upper half's centre
  float x_[8], y_[8], z_[8];   // the children's centres, by child index
};

// Asks for a node's memory ahead of its visit: the children to visit are
// known before the first of them is read, so their reads overlap.
template <typename T>
inline void Prefetch(const T* node) {
#if defined(__GNUC__)
  const char* p = reinterpret_cast<const char*>(node);
  __builtin_prefetch(p);
  __builtin_prefetch(p + 64);
#else
  (void)node;
#endif
}

// The bounded walk at a node that has passed its own tests: the line's,
// and, where blocks is set, the reach tests of its blocks.
void VisitChildren(OcTreeNode* node, bool blocks);

// A node's own part of the walk: its mesh, gathered or made visible.
inline void TakeMesh(OcTreeNode* node, bool blocks) {
  Mesh* mesh = node->mesh;
  if (mesh == nullptr || !(static_cast<double>(node->near_sq) < 0.0000001)) return;
  if (node->block == 0) {
    mesh->hide = 0;
    current->col_mesh_list.push_back(mesh);
  } else if (blocks) {
    // Named even when empty: the query reads the piece anyway, and the walk
    // need not.
    const PackedTriangles* piece = BlockTriangles(*node);
    Prefetch(piece);  // the query reads it soon after the walk
    current->col_tree->packed.push_back(piece);
  }
}

void Visit(OcTreeNode* node, bool blocks) {
  TakeMesh(node, blocks);
  if (node->HasChildren()) VisitChildren(node, blocks);
}

// The walk below a node that has children.
void VisitChildren(OcTreeNode* node, bool blocks) {
  // Below a node whose blocks are beyond reach every block is too: only the
  // ordinary meshes are wanted there, and only where some lie below.
  if (!blocks && node->ordinary_below == 0) return;
  const ChildTests tests(*node);
  const unsigned within = blocks ? tests.BlocksWithinReach() : 0u;
  if (node->ordinary_below == 0) {
    const unsigned visit = tests.LineMeets(within);
    for (unsigned m = visit; m != 0; m &= m - 1) Prefetch(node->child[LowestBit(m)]);
    // A leaf is taken here, without a call of its own: most of a walk's
    // visits are leaves.
    for (unsigned m = visit; m != 0; m &= m - 1) {
      OcTreeNode* child = node->child[LowestBit(m)];
      TakeMesh(child, true);
      if (child->HasChildren()) VisitChildren(child, true);
    }
    return;
  }
  const unsigned met = tests.LineMeets(0xFF);
  for (unsigned k = 0; k < 8; ++k) {
    if (((met >> k) & 1u) == 0) continue;
    const bool child_blocks = ((within >> k) & 1u) != 0;
    OcTreeNode* child = node->child[k];
    if (child_blocks || child->ordinary_below != 0) Visit(child, child_blocks);
  }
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
  line_a = line[3] * line[3] + line[4] * line[4] + line[5] * line[5];
  sweep_radius = std::max(info->radius, info->radii.y);

  current = this;
  octree_mat = &mat;
  const auto& g = mat.grid;
  centre_w = g[0][3] + g[1][3] + g[2][3] + g[3][3];
  if (centre_w == 0.0f) centre_w = 1.0f;
  radius_factor = RadiusFactor();
  bounded = !col_unbounded_line;

  if (bounded) {
    shapes = CheckBlockShapes();
    local_sweep = SweepOf(*this, SweepReach(sweep_radius, info->y_unscale));
    if (!std::isfinite(shapes.extent)) local_sweep.valid = false;
    const float* s = local_sweep.start;
    const float* d = local_sweep.dir;
    for (int j = 0; j < 3; ++j) {
      const float slack = 1e-5f * (std::fabs(s[j]) + std::fabs(d[j])) + 1e-6f;
      reach_box[j] = std::min(s[j], s[j] + d[j]) - local_sweep.reach - slack;
      reach_box[j + 3] = std::max(s[j], s[j] + d[j]) + local_sweep.reach + slack;
    }
    // No box of the tree reaches farther from the origin than the root's.
    const float root_size = std::max({std::fabs(root.cx) + std::fabs(root.hx), std::fabs(root.cy) + std::fabs(root.hy),
                                      std::fabs(root.cz) + std::fabs(root.hz)});
    reach_slack = 1e-5f * root_size;
    // A tree of no triangles of its own, made of the gathered nodes' trees.
    if (col_tree == nullptr || !col_tree->triangles.empty() || !col_tree->vertices.empty()) {
      DeleteMeshCollider(col_tree);
      col_tree = NewMeshCollider(nullptr);
    }
    col_tree->packed.clear();
    CollectOcMeshes(&root);
  } else {
    // The reference form: every block the line test keeps, into a tree
    // built afresh.
    DeleteMeshCollider(col_tree);
    col_tree = nullptr;
    if (mesh_info == nullptr) mesh_info = NewMeshInfo();
    mesh_info->triangles.clear();  // both keep their storage
    mesh_info->vertices.clear();
    gather_into = mesh_info;
    CollectOcMeshes(&root);
    gather_into = nullptr;
    col_tree = NewMeshCollider(mesh_info);
  }
  current = nullptr;
  octree_mat = nullptr;
}

void OcTree::CollectOcMeshes(OcTreeNode* node) {
  if (node == nullptr || current == nullptr) return;
  if (line_a == 0.0f) return;
  if (!bounded) {
    if (gather_into != nullptr) CollectAll(node);
    return;
  }
  if (current->col_tree == nullptr) return;
  const bool blocks = BlocksWithinReach(*node);
  if ((blocks || node->ordinary_below != 0) && LineMeetsNode(*node)) Visit(node, blocks);
}
