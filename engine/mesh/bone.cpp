// Bones and their key frames: creating a skeleton by hand, skinning vertices
// to it, and the bone entity's own copy and free.

#include "engine/mesh/bone.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <utility>
#include <vector>

#include "engine/core/depth_stack.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"

namespace {

// The eleven key vectors of a record, in field order, so the whole-record
// operations are one loop each.
template <typename Keys, typename Fn>
void ForEachKeyVector(Keys& keys, Fn fn) {
  fn(keys.flags);
  fn(keys.px);
  fn(keys.py);
  fn(keys.pz);
  fn(keys.sx);
  fn(keys.sy);
  fn(keys.sz);
  fn(keys.qw);
  fn(keys.qx);
  fn(keys.qy);
  fn(keys.qz);
}

// A bone with every default, its class name and an empty key record.
Bone* NewBone() {
  Bone* bone = new Bone();
  bone->class_name = "Bone";
  bone->keys = new AnimationKeys();
  return bone;
}

}  // namespace

void AnimationKeys::Resize(size_t entries) {
  ForEachKeyVector(*this, [entries](auto& v) { v.resize(entries, 0); });
}

void AnimationKeys::DropLast() {
  ForEachKeyVector(*this, [](auto& v) {
    if (!v.empty()) v.pop_back();
  });
}

void AnimationKeys::Append(const AnimationKeys& other) {
  flags.insert(flags.end(), other.flags.begin(), other.flags.end());
  const std::vector<float>* from[] = {&other.px, &other.py, &other.pz, &other.sx, &other.sy, &other.sz,
                                      &other.qw, &other.qx, &other.qy, &other.qz};
  std::vector<float>* to[] = {&px, &py, &pz, &sx, &sy, &sz, &qw, &qx, &qy, &qz};
  for (int i = 0; i < 10; ++i) to[i]->insert(to[i]->end(), from[i]->begin(), from[i]->end());
}

Bone* Mesh::CreateBone(Entity* new_parent) {
  Bone* bone = NewBone();
  bones.push_back(bone);
  bone->mesh = this;
  // The bone's own placement is the default, so its world matrix is its
  // parent's (or the identity).
  bone->AttachNew(new_parent);

  if (anim == 0) {
    anim = 1;
    anim_render = 1;
    anim_seqs_first[0] = 0;
    anim_seqs_last[0] = 0;
    for (const Surface* src : surf_list) {
      Surface* surf = new Surface();
      anim_surf_list.push_back(surf);
      surf->no_verts = src->no_verts;
      surf->vert_coords = src->vert_coords;
      const size_t entries = static_cast<size_t>(std::max(src->no_verts, 0)) + 1;
      for (auto* v : {&surf->vert_bone1_no, &surf->vert_bone2_no, &surf->vert_bone3_no, &surf->vert_bone4_no}) {
        v->assign(entries, 0);
      }
      for (auto* v : {&surf->vert_weight1, &surf->vert_weight2, &surf->vert_weight3, &surf->vert_weight4}) {
        v->assign(entries, 0.0f);
      }
      surf->vmin = src->vmin;
      surf->vmax = src->vmax;
    }
  }
  return bone;
}

void Mesh::SkinMesh(int surf_no, int vid, int b1, float w1, int b2, float w2, int b3, float w3, int b4,
                    float w4) {
  if (anim_surf_list.empty()) return;
  Surface* surf = anim_surf_list.back();
  if (surf_no >= 1 && static_cast<size_t>(surf_no) <= anim_surf_list.size()) {
    surf = *std::next(anim_surf_list.begin(), surf_no - 1);
  }
  if (surf == nullptr || vid < 0 || vid >= surf->no_verts) return;
  const size_t i = static_cast<size_t>(vid);
  int32_t* bone_nos[] = {nullptr, nullptr, nullptr, nullptr};
  float* weights[] = {nullptr, nullptr, nullptr, nullptr};
  std::vector<int32_t>* bv[] = {&surf->vert_bone1_no, &surf->vert_bone2_no, &surf->vert_bone3_no,
                                &surf->vert_bone4_no};
  std::vector<float>* wv[] = {&surf->vert_weight1, &surf->vert_weight2, &surf->vert_weight3, &surf->vert_weight4};
  // All or nothing: a surface whose arrays are too short for the vertex
  // gets no partial write.
  for (int k = 0; k < 4; ++k) {
    if (i >= bv[k]->size() || i >= wv[k]->size()) return;
    bone_nos[k] = &(*bv[k])[i];
    weights[k] = &(*wv[k])[i];
  }
  const int b[] = {b1, b2, b3, b4};
  const float w[] = {w1, w2, w3, w4};
  for (int k = 0; k < 4; ++k) {
    *bone_nos[k] = b[k];
    *weights[k] = w[k];
  }
}

void Mesh::CopyBonesList(Entity* ent, std::vector<Bone*>& list) {
  // Depth first, each bone before its descendants.
  ForEachDescendant(*ent, [&list](Entity* child) {
    if (Bone* bone = dynamic_cast<Bone*>(child)) list.push_back(bone);
  });
}

Bone* Bone::CopyEntity(Entity* new_parent) {
  Bone* copy = NewBone();
  copy->CopyChildrenFrom(this);
  copy->AddParent(new_parent);
  copy->JoinList(entity_list, copy->entity_place);

  copy->rotmat = rotmat;
  copy->px = px;
  copy->py = py;
  copy->pz = pz;
  copy->sx = sx;
  copy->sy = sy;
  copy->sz = sz;
  copy->rx = rx;
  copy->ry = ry;
  copy->rz = rz;
  copy->qw = qw;
  copy->qx = qx;
  copy->qy = qy;
  copy->qz = qz;
  copy->name = name;
  copy->class_name = class_name;
  copy->order = order;
  copy->hide = 0;
  // The world matrix follows from the copied local values under the new
  // parent, which also places the children copied above.
  copy->PlaceCopy();

  copy->n_px = n_px;
  copy->n_py = n_py;
  copy->n_pz = n_pz;
  copy->n_sx = n_sx;
  copy->n_sy = n_sy;
  copy->n_sz = n_sz;
  copy->n_rx = n_rx;
  copy->n_ry = n_ry;
  copy->n_rz = n_rz;
  copy->n_qw = n_qw;
  copy->n_qx = n_qx;
  copy->n_qy = n_qy;
  copy->n_qz = n_qz;
  copy->mat2 = mat2;
  copy->inv_mat = inv_mat;
  copy->tform_mat = tform_mat;
  copy->kx = kx;
  copy->ky = ky;
  copy->kz = kz;
  copy->kqw = kqw;
  copy->kqx = kqx;
  copy->kqy = kqy;
  copy->kqz = kqz;
  if (keys != nullptr) *copy->keys = *keys;
  return copy;
}

void Bone::FreeEntity() {
  delete keys;
  keys = nullptr;
  if (mesh != nullptr) {
    // The slot stays, empty: vertices name bones by their place in the
    // list, and every other bone must keep its number.
    std::replace(mesh->bones.begin(), mesh->bones.end(), static_cast<Bone*>(this), static_cast<Bone*>(nullptr));
    mesh = nullptr;
  }
  Entity::FreeEntity();
  delete this;
}

void MatrixToKeyQuat(const Matrix& matrix, float& w, float& x, float& y, float& z) {
  const auto& m = matrix.grid;
  const float s = 1.0f + m[0][0] + m[1][1] + m[2][2];
  if (static_cast<double>(s) > 0.0001) {
    // 0.5 / sqrt(s) as a reciprocal root refined by one Newton step.
    const float r = 1.0f / std::sqrt(s);
    const float k = r * -0.5f * (s * r * r - 3.0f) * 0.5f;
    x = (m[1][2] - m[2][1]) * k;
    y = (m[2][0] - m[0][2]) * k;
    z = (m[0][1] - m[1][0]) * k;
    w = -0.25f / k;
    return;
  }
  // Near a half turn: build from the largest diagonal element i (on a tie
  // the later axis); j and k are the axes after it, in turn.
  const int i = m[0][0] > m[1][1] && m[0][0] > m[2][2] ? 0 : (m[1][1] > m[2][2] ? 1 : 2);
  const int j = (i + 1) % 3, k = (i + 2) % 3;
  const int lo = std::min(j, k), hi = std::max(j, k);
  const float d = static_cast<float>(
      2.0 * std::sqrt(static_cast<double>(1.0f + m[i][i] - m[lo][lo] - m[hi][hi])));
  const float inv = 1.0f / d;
  float q[3];
  q[i] = d / 4.0f;
  q[j] = (m[i][j] + m[j][i]) * inv;
  q[k] = (m[i][k] + m[k][i]) * inv;
  x = q[0];
  y = q[1];
  z = q[2];
  w = -(m[j][k] - m[k][j]) * inv;
}
