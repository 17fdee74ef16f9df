// Drawing an octree for one camera: a walk from the root that skips a node
// and its whole subtree when the node's bounding sphere lies outside the
// camera's view, shows a node's mesh while the eye is farther than its near
// distance and goes down to its children while the eye is nearer than its
// far distance. Distances are compared squared, and the radius factor is
// worked out once per walk, so a node costs no square root.
//
// Ordinary meshes and transparent blocks are listed for the camera's pass;
// a transparent block is listed through a proxy per node, a mesh that shares
// the block's surfaces and carries the node's matrix, so that each is sorted
// by its own distance. Opaque blocks are drawn on the spot.

#include "engine/content/octree.h"

#include "engine/core/camera.h"
#include "engine/mesh/mesh.h"

namespace {

// The walk under way; one runs at a time.
OcTree* current = nullptr;
Camera* camera = nullptr;
const Matrix* octree_mat = nullptr;
float eye[3] = {0.0f, 0.0f, 0.0f};  // octree space
float radius_factor = 0.0f;

// The sum of a matrix's fourth column, which a point times the matrix is
// divided by; 1 for every matrix the engine builds.
float FourthColumnSum(const Matrix& m) {
  const auto& g = m.grid;
  const float w = g[0][3] + g[1][3] + g[2][3] + g[3][3];
  return w != 0.0f ? w : 1.0f;
}

}  // namespace

void OcTree::UpdateTerrain() {
  FreeProxies();
  if (eyepoint == nullptr) return;

  current = this;
  camera = eyepoint;
  octree_mat = &mat;
  TFormPoint(eyepoint->EntityX(1), eyepoint->EntityY(1), eyepoint->EntityZ(1), nullptr, this);
  eye[0] = tformed_x;
  eye[1] = tformed_y;
  eye[2] = tformed_z;
  radius_factor = RadiusFactor();

  OcNodeSelect(&root);
  current = nullptr;
  camera = nullptr;
  octree_mat = nullptr;
}

void OcTree::OcNodeSelect(OcTreeNode* node) {
  if (node == nullptr || current == nullptr) return;
  const Matrix& m = *octree_mat;
  const auto& g = m.grid;

  // The centre on the GL side of the world (z negated), against the planes.
  const float lx = node->cx, ly = node->cy, lz = -node->cz;
  float p[3];
  for (int j = 0; j < 3; ++j) p[j] = lx * g[0][j] + ly * g[1][j] + lz * g[2][j] + g[3][j];
  const float w = FourthColumnSum(m);
  for (float& c : p) c /= w;
  const float radius = node->hx * radius_factor;
  for (const float* plane : camera->frustum) {
    if (plane[0] * p[0] + plane[1] * p[1] + plane[2] * p[2] + plane[3] <= -radius) return;
  }

  const float dx = node->cx - eye[0], dy = node->cy - eye[1], dz = node->cz - eye[2];
  const float d2 = dx * dx + dy * dy + dz * dz;

  Mesh* mesh = node->mesh;
  if (d2 > node->near_sq && mesh != nullptr) {
    if (node->block == 0) {
      // Listed like any mesh the pass meets, then hidden again so that the
      // ordinary walk never draws it a second time.
      mesh->alpha_order = mesh->Alpha() != 0 ? camera->EntityDistanceSquared(mesh) : 0.0f;
      Camera::RenderListAdd(mesh);
      mesh->hide = 1;
    } else {
      // The octree's matrix with its axes scaled to the node's box and its
      // origin moved to the node's centre.
      Matrix n = m;
      const float h[3] = {node->hx, node->hy, node->hz};
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) n.grid[r][c] *= h[r];
      }
      for (int c = 0; c < 4; ++c) n.grid[3][c] = lx * g[0][c] + ly * g[1][c] + lz * g[2][c] + g[3][c];

      if (mesh->Alpha() == 0) {
        mesh->mat = n;
        mesh->Render();
      } else {
        // Shares the block's surfaces and owns none of them (no_surfs -1):
        // whatever frees it leaves them to the block.
        Mesh* proxy = new Mesh();
        proxy->class_name = "Mesh";
        proxy->no_surfs = -1;
        proxy->order = 0;
        proxy->brush = mesh->brush;
        proxy->reset_bounds = 1;
        if (mesh->anim_render != 0) {
          proxy->anim = mesh->anim;
          proxy->anim_render = mesh->anim_render;
          proxy->anim_surf_list = mesh->anim_surf_list;
        }
        proxy->surf_list = mesh->surf_list;
        proxy->mat = n;
        proxy->alpha_order = camera->EntityDistanceSquared(proxy);
        Camera::RenderListAdd(proxy);
        current->proxy_list.push_back(proxy);
        current->proxy_blocks_.push_back(mesh);
      }
    }
  }

  if (node->HasChildren() && d2 < node->far_sq) {
    for (OcTreeNode* c : node->child) OcNodeSelect(c);
  }
}
