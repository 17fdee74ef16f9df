// The animation chunks of the chunked model reader: ANIM makes the current
// mesh skeletal, BONE builds a bone and spreads its vertex weights, KEYS
// fills the bone's key frames.
//
// Key space is the posing code's: positions and quaternions as QuatToMat and
// the skinning matrices take them, z negated. A bone's rest pose is stored in
// the same space as its keys, because posing falls back on it wherever a
// sequence has no key, and the bind pose must then give every vertex back
// unmoved.

#include <algorithm>
#include <iterator>

#include "engine/content/chunked_model_reader.h"
#include "engine/core/quaternion.h"
#include "engine/mesh/bone.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"

namespace {

constexpr int kSlots = 4;

// Puts (bone, weight) into vertex i's four slots, which stay ordered by
// falling weight: it goes before the first lighter weight (after equal
// ones, so the bone read first stays ahead), and the lightest falls out. A
// weight no heavier than all four is dropped, so 0 and below never enter.
void AddWeight(Surface* anim, size_t i, int32_t bone, float weight) {
  std::vector<int32_t>* nos[kSlots] = {&anim->vert_bone1_no, &anim->vert_bone2_no, &anim->vert_bone3_no,
                                      &anim->vert_bone4_no};
  std::vector<float>* weights[kSlots] = {&anim->vert_weight1, &anim->vert_weight2, &anim->vert_weight3,
                                         &anim->vert_weight4};
  for (int k = 0; k < kSlots; ++k) {
    if (i >= nos[k]->size() || i >= weights[k]->size()) return;
  }
  for (int k = 0; k < kSlots; ++k) {
    if (!((*weights[k])[i] < weight)) continue;
    for (int j = kSlots - 1; j > k; --j) {
      (*nos[j])[i] = (*nos[j - 1])[i];
      (*weights[j])[i] = (*weights[j - 1])[i];
    }
    (*nos[k])[i] = bone;
    (*weights[k])[i] = weight;
    return;
  }
}

// The inverse of a rotation-and-translation matrix: the transposed 3 x 3
// part, and the translation carried back through it.
Matrix InverseOfRigid(const Matrix& m) {
  Matrix inv;
  const auto& g = m.grid;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) inv.grid[i][j] = g[j][i];
    inv.grid[i][3] = 0.0f;
  }
  for (int j = 0; j < 3; ++j) {
    inv.grid[3][j] = -(g[3][0] * g[j][0] + g[3][1] * g[j][1] + g[3][2] * g[j][2]);
  }
  inv.grid[3][3] = 1.0f;
  return inv;
}

}  // namespace

void ChunkedModelReader::ReadAnim() {
  in_.ReadInt();  // flags, not used
  const int32_t frames = in_.ReadInt();
  in_.ReadFloat();  // frames per second, not used
  if (Stopped()) return;
  if (frames < 0) {
    Corrupt();
    return;
  }
  frame_count_ = frames;
  Mesh* mesh = current_mesh_;
  if (mesh == nullptr) return;
  mesh->anim = Mesh::kAnimSkeletal;
  mesh->anim_seqs_first[0] = 0;
  mesh->anim_seqs_last[0] = frames;
  // One anim surface per surface, in surface order. A second ANIM chunk for
  // the same mesh only gives copies to the surfaces added since the first:
  // copies beyond one per surface would never be posed or drawn.
  auto surf = mesh->surf_list.begin();
  std::advance(surf, static_cast<std::ptrdiff_t>(std::min(mesh->anim_surf_list.size(), mesh->surf_list.size())));
  for (; surf != mesh->surf_list.end(); ++surf) {
    const Surface* src = *surf;
    Surface* anim = new Surface();
    mesh->anim_surf_list.push_back(anim);
    anim->no_verts = src->no_verts;
    anim->vert_coords = src->vert_coords;
    const size_t entries = static_cast<size_t>(std::max(src->no_verts, 0)) + 1;
    for (auto* v : {&anim->vert_bone1_no, &anim->vert_bone2_no, &anim->vert_bone3_no, &anim->vert_bone4_no}) {
      v->assign(entries, 0);
    }
    for (auto* v : {&anim->vert_weight1, &anim->vert_weight2, &anim->vert_weight3, &anim->vert_weight4}) {
      v->assign(entries, 0.0f);
    }
    anim->vmin = src->vmin;
    anim->vmax = src->vmax;
  }
}

void ChunkedModelReader::ReadBone() {
  // Bone numbers index the bones of the mesh whose vertices they weight,
  // from 1, so every number a vertex holds names a bone that is there.
  Mesh* mesh = current_mesh_;
  const int32_t number = mesh != nullptr ? static_cast<int32_t>(mesh->bones.size()) + 1 : 1;

  // Keys for every frame 0 .. frame count, checked before anything is made.
  const int64_t entries = int64_t{frame_count_} + 1;
  key_entries_ += entries;
  if (key_entries_ > Budget()) {
    Corrupt();
    return;
  }

  Bone* bone = new Bone();
  bone->class_name = "Bone";
  bone->keys = new AnimationKeys();
  built_.push_back(bone);

  if (mesh != nullptr) IndexAnimSurfaces(mesh);
  while (RecordsFollow()) {
    if (!in_.Need(8)) return;
    const int32_t v = in_.ReadInt();
    const float weight = in_.ReadFloat();
    if (mesh == nullptr || v < 0 || static_cast<size_t>(v) + 1 >= index_start_.size()) continue;
    // A vertex id is weighted in every anim surface whose file vertices
    // hold it, and dropped where none does.
    const size_t vi = static_cast<size_t>(v);
    for (int64_t j = index_start_[vi]; j < index_start_[vi + 1]; ++j) {
      Surface* anim = index_[static_cast<size_t>(j)];
      AddWeight(anim, static_cast<size_t>(v - anim->vmin), number, weight);
    }
  }
  if (Stopped()) return;

  bone->name = node_name_;
  PlaceFromNode(bone);
  const float qw = node_quat_[0], qx = node_quat_[1], qy = node_quat_[2], qz = node_quat_[3];
  bone->n_px = node_pos_[0];
  bone->n_py = node_pos_[1];
  bone->n_pz = -node_pos_[2];
  bone->n_sx = bone->sx;
  bone->n_sy = bone->sy;
  bone->n_sz = bone->sz;
  bone->n_rx = bone->rx;
  bone->n_ry = bone->ry;
  bone->n_rz = bone->rz;
  bone->n_qw = -qw;
  bone->n_qx = qx;
  bone->n_qy = qy;
  bone->n_qz = -qz;

  bone->keys->frames = frame_count_;
  bone->keys->Resize(static_cast<size_t>(entries));

  if (root_ == nullptr) {
    root_ = bone;
  } else if (level_ > 0) {
    bone->AddParent(parent_);
  }
  bone->MQ_Update();

  // The bind pose relative to the mesh, without scale, as posing builds a
  // pose: the rest rotation and position, then the parent bone's bind pose.
  Matrix bind;
  QuatToMat(bone->n_qw, bone->n_qx, bone->n_qy, bone->n_qz, bind);
  bind.grid[3][0] = bone->n_px;
  bind.grid[3][1] = bone->n_py;
  bind.grid[3][2] = bone->n_pz;
  if (const Bone* parent_bone = dynamic_cast<const Bone*>(bone->parent)) bind.Multiply2(parent_bone->mat2);
  bone->mat2 = bind;
  bone->inv_mat = InverseOfRigid(bind);
  bone->tform_mat.LoadIdentity();

  current_bone_ = bone;
  current_bone_registered_ = false;
  if (next_tag_ != "KEYS") RegisterBone(bone);
}

void ChunkedModelReader::ReadKeys() {
  const int32_t flags = in_.ReadInt();
  if (Stopped()) return;
  const bool position = (flags & AnimationKeys::kPosition) != 0;
  const bool scale = (flags & AnimationKeys::kScale) != 0;
  const bool rotation = (flags & AnimationKeys::kRotation) != 0;
  const int64_t record = 4 + (position ? 12 : 0) + (scale ? 12 : 0) + (rotation ? 16 : 0);

  while (RecordsFollow()) {
    if (!in_.Need(record)) return;
    const int32_t frame = in_.ReadInt();
    float p[3] = {0, 0, 0}, s[3] = {0, 0, 0}, q[4] = {0, 0, 0, 0};
    if (position) {
      for (float& v : p) v = in_.ReadFloat();
    }
    if (scale) {
      for (float& v : s) v = in_.ReadFloat();
    }
    if (rotation) {
      for (float& v : q) v = in_.ReadFloat();
    }
    if (current_bone_ == nullptr) continue;
    AnimationKeys& keys = *current_bone_->keys;
    if (frame < 0 || static_cast<size_t>(frame) >= keys.Entries()) {
      Corrupt();
      return;
    }
    const size_t f = static_cast<size_t>(frame);
    keys.flags[f] |= flags;
    if (position) {
      keys.px[f] = p[0];
      keys.py[f] = p[1];
      keys.pz[f] = -p[2];
    }
    if (scale) {
      keys.sx[f] = s[0];
      keys.sy[f] = s[1];
      keys.sz[f] = s[2];
    }
    if (rotation) {
      keys.qw[f] = -q[0];
      keys.qx[f] = q[1];
      keys.qy[f] = q[2];
      keys.qz[f] = -q[3];
    }
  }
  if (Stopped()) return;
  if (next_tag_ != "KEYS" && current_bone_ != nullptr) RegisterBone(current_bone_);
}

void ChunkedModelReader::RegisterBone(Bone* bone) {
  // Later KEYS chunks of the same node still reach the bone, but it is
  // entered only once: a second entry would outlive the bone when it is
  // freed.
  if (current_bone_registered_) return;
  current_bone_registered_ = true;
  bone->JoinList(Entity::entity_list, bone->entity_place);
  if (current_mesh_ != nullptr) {
    current_mesh_->bones.push_back(bone);
    bone->mesh = current_mesh_;
  }
  last_node_entity_ = bone;
}

void ChunkedModelReader::IndexAnimSurfaces(Mesh* mesh) {
  if (mesh == indexed_mesh_ && mesh->anim_surf_list.size() == indexed_surfaces_) return;
  indexed_mesh_ = mesh;
  indexed_surfaces_ = mesh->anim_surf_list.size();
  // The ranges are copies of the surfaces' own, so their lengths add up to
  // no more than the vertices the read holds.
  int32_t top = -1;
  for (const Surface* anim : mesh->anim_surf_list) {
    if (anim->vmin >= 0 && anim->vmin <= anim->vmax) top = std::max(top, anim->vmax);
  }
  index_start_.assign(static_cast<size_t>(top) + 2, 0);
  for (const Surface* anim : mesh->anim_surf_list) {
    if (anim->vmin < 0 || anim->vmin > anim->vmax) continue;
    for (int32_t v = anim->vmin; v <= anim->vmax; ++v) ++index_start_[static_cast<size_t>(v) + 1];
  }
  for (size_t i = 1; i < index_start_.size(); ++i) index_start_[i] += index_start_[i - 1];
  index_.assign(static_cast<size_t>(index_start_.back()), nullptr);
  std::vector<int64_t> next(index_start_.begin(), index_start_.end() - 1);
  for (Surface* anim : mesh->anim_surf_list) {
    if (anim->vmin < 0 || anim->vmin > anim->vmax) continue;
    for (int32_t v = anim->vmin; v <= anim->vmax; ++v) index_[static_cast<size_t>(next[static_cast<size_t>(v)]++)] = anim;
  }
}
