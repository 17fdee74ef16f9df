#pragma once
// Bones: the joints of a skeletally animated mesh, and the key frames that
// pose them.
//
// A bone is an ordinary entity, normally in its mesh's subtree, so freeing the
// mesh frees its bones. The mesh lists its bones in `bones` (a parent bone
// before its children) and its anim surfaces give every vertex up to four
// 1-based bone numbers into that list.
//
// Key space: key, rest and pose positions are stored as surface data is, z
// negated; a key quaternion (w, x, y, z) is one that QuatToMat turns into the
// bone's rotation matrix.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/core/entity.h"
#include "engine/core/matrix.h"

class Mesh;

// One bone's key frames, indexed by absolute frame number 0 .. frames. A
// frame whose flag bit is clear carries no key of that kind.
class AnimationKeys {
 public:
  static constexpr int kPosition = 1;
  static constexpr int kScale = 2;
  static constexpr int kRotation = 4;

  int frames = 0;
  std::vector<int> flags;
  std::vector<float> px, py, pz;
  std::vector<float> sx, sy, sz;
  std::vector<float> qw, qx, qy, qz;

  // Every one of the eleven vectors gets `entries` entries; new ones are 0,
  // so the frames they add carry no keys.
  void Resize(size_t entries);
  // Drops the last entry of every vector (none when they are empty).
  void DropLast();
  // Appends every entry of other's vectors to this record's.
  void Append(const AnimationKeys& other);
  // Entries every vector has: a vector shorter than the others (from a
  // reader that filled some partly) bounds every read.
  size_t Entries() const {
    return std::min({flags.size(), px.size(), py.size(), pz.size(), sx.size(), sy.size(), sz.size(), qw.size(),
                     qx.size(), qy.size(), qz.size()});
  }
};

class Bone : public Entity {
 public:
  // Rest pose: position and rotation in key space; scale and angles are
  // stored for the readers only.
  float n_px = 0.0f, n_py = 0.0f, n_pz = 0.0f;
  float n_sx = 0.0f, n_sy = 0.0f, n_sz = 0.0f;
  float n_rx = 0.0f, n_ry = 0.0f, n_rz = 0.0f;
  float n_qw = 0.0f, n_qx = 0.0f, n_qy = 0.0f, n_qz = 0.0f;
  AnimationKeys* keys = nullptr;  // owned
  Matrix mat2;       // current pose relative to the mesh
  Matrix inv_mat;    // inverse of the bind pose relative to the mesh
  Matrix tform_mat;  // skinning matrix: inv_mat x mat2
  // The pose the last skeletal posing produced (key space): where a
  // transition starts from.
  float kx = 0.0f, ky = 0.0f, kz = 0.0f;
  float kqw = 0.0f, kqx = 0.0f, kqy = 0.0f, kqz = 0.0f;
  // The mesh whose `bones` lists this bone, or null. Freeing the bone on its
  // own empties its slot in that list (null), so posing never reaches a
  // freed bone and the others keep their numbers; freeing the mesh first
  // clears this.
  Mesh* mesh = nullptr;

  // A deep copy (keys included) with copies of its descendants under parent;
  // it is listed in no mesh's bones.
  Bone* CopyEntity(Entity* parent) override;
  // Deletes the keys, leaves its mesh's bones, then frees as any entity.
  void FreeEntity() override;
};

// The key quaternion (w, x, y, z) of the rotation part of m: QuatToMat of it
// gives m's rotation back.
void MatrixToKeyQuat(const Matrix& m, float& w, float& x, float& y, float& z);
