// Posing of skeletal, morph and baked meshes, and skinning.
//
// Every read is bounded by what the arrays hold: keys past a bone's key
// vectors, key blocks past a surface's data, baked frames past the last block
// and bone numbers past the bone list are never read; a frame beyond the
// stored range shows the nearest stored one.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/core/quaternion.h"
#include "engine/mesh/animation.h"
#include "engine/mesh/bone.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"

namespace {

struct KeyPose {
  float px, py, pz;      // key space
  float qw, qx, qy, qz;  // key quaternion
};

// The latest frame in [first, fi] whose flag has bit (or -1), and the
// earliest one in [fi + 1, last] (or -1). Frames past end, the last frame
// every key vector holds, do not exist.
void FindKeys(const AnimationKeys& keys, int end, int bit, int first, int fi, int last, int& prev, int& next) {
  prev = -1;
  next = -1;
  for (int f = std::min(fi, end); f >= std::max(first, 0); --f) {
    if (keys.flags[static_cast<size_t>(f)] & bit) {
      prev = f;
      break;
    }
  }
  for (int f = std::max(fi + 1, 0); f <= std::min(last, end); ++f) {
    if (keys.flags[static_cast<size_t>(f)] & bit) {
      next = f;
      break;
    }
  }
}

// The bone's pose at frame x of first .. last: each channel interpolated
// between the keys around x, the one key there is when the sequence ends on
// one side of x, the rest value when the sequence has none.
KeyPose InterpolateKeys(const Bone& bone, float x, int first, int last) {
  KeyPose pose{bone.n_px, bone.n_py, bone.n_pz, bone.n_qw, bone.n_qx, bone.n_qy, bone.n_qz};
  if (bone.keys == nullptr) return pose;
  const AnimationKeys& k = *bone.keys;
  const int fi = static_cast<int>(x);
  const int end = static_cast<int>(k.Entries()) - 1;

  int p = -1, n = -1;
  FindKeys(k, end, AnimationKeys::kPosition, first, fi, last, p, n);
  if (p >= 0 && n >= 0) {
    const size_t a = static_cast<size_t>(p), b = static_cast<size_t>(n);
    const float o = x - static_cast<float>(p);
    const float inv = 1.0f / static_cast<float>(n - p);
    pose.px = k.px[a] + (k.px[b] - k.px[a]) * o * inv;
    pose.py = k.py[a] + (k.py[b] - k.py[a]) * o * inv;
    pose.pz = k.pz[a] + (k.pz[b] - k.pz[a]) * o * inv;
  } else if (p >= 0 || n >= 0) {
    const size_t a = static_cast<size_t>(p >= 0 ? p : n);
    pose.px = k.px[a];
    pose.py = k.py[a];
    pose.pz = k.pz[a];
  }

  FindKeys(k, end, AnimationKeys::kRotation, first, fi, last, p, n);
  if (p >= 0 && n >= 0) {
    const size_t a = static_cast<size_t>(p), b = static_cast<size_t>(n);
    const double o = static_cast<double>(x - static_cast<float>(p));
    const float t = static_cast<float>(o / static_cast<double>(static_cast<float>(n - p)));
    Slerp(k.qx[a], k.qy[a], k.qz[a], k.qw[a], k.qx[b], k.qy[b], k.qz[b], k.qw[b], pose.qx, pose.qy, pose.qz,
          pose.qw, t);
  } else if (p >= 0 || n >= 0) {
    const size_t a = static_cast<size_t>(p >= 0 ? p : n);
    pose.qw = k.qw[a];
    pose.qx = k.qx[a];
    pose.qy = k.qy[a];
    pose.qz = k.qz[a];
  }
  return pose;
}

// Asks for the cache lines of a bone that posing reads and writes: the
// entity's tree links, matrices and placement, and the bone's own fields.
void PrefetchBone(const Bone* bone) {
  const char* from = reinterpret_cast<const char*>(bone);
  const char* to = reinterpret_cast<const char*>(&bone->sz);
  for (const char* p = from; p <= to; p += 64) __builtin_prefetch(p);
  from = reinterpret_cast<const char*>(&bone->n_px);
  to = reinterpret_cast<const char*>(&bone->mesh);
  for (const char* p = from; p <= to; p += 64) __builtin_prefetch(p);
}

// What the bone record points to: its key record and the first link of its
// children, which the world-matrix update follows. Reads the record.
void PrefetchBoneLinks(const Bone* bone) {
  if (!bone->child_list.empty()) __builtin_prefetch(&bone->child_list.front());
  const AnimationKeys* keys = bone->keys;
  if (keys == nullptr) return;
  const char* from = reinterpret_cast<const char*>(keys);
  const char* to = reinterpret_cast<const char*>(&keys->qz + 1) - 1;
  for (const char* p = from; p <= to; p += 64) __builtin_prefetch(p);
  __builtin_prefetch(to);
}

// The keys around a frame: the entries from it to the next cache line's
// worth. Reads the key record.
void PrefetchKeys(const AnimationKeys* keys, size_t frame) {
  if (keys == nullptr) return;
  auto ask = [frame](const auto& v) {
    if (frame >= v.size()) return;
    __builtin_prefetch(v.data() + frame);
    __builtin_prefetch(v.data() + std::min(frame + 16, v.size() - 1));
  };
  ask(keys->flags);
  for (const std::vector<float>* v : {&keys->px, &keys->py, &keys->pz, &keys->qw, &keys->qx, &keys->qy, &keys->qz}) {
    ask(*v);
  }
}

// mat2 from the bone's rotmat and a key-space position, composed with a
// parent bone's pose; then the skinning matrix.
void ComposeBone(Bone* bone, float x, float y, float z) {
  bone->mat2 = bone->rotmat;
  bone->mat2.grid[3][0] = x;
  bone->mat2.grid[3][1] = y;
  bone->mat2.grid[3][2] = z;
  if (const Bone* parent = dynamic_cast<const Bone*>(bone->parent)) bone->mat2.Multiply2(parent->mat2);
  bone->tform_mat = bone->inv_mat;
  bone->tform_mat.Multiply2(bone->mat2);
}

// Places the bone entity at a pose; the Euler angles and the entity's own
// quaternion are left as they were.
void PoseBone(Bone* bone, const KeyPose& pose) {
  QuatToMat(pose.qw, pose.qx, pose.qy, pose.qz, bone->rotmat);
  bone->px = pose.px;
  bone->py = pose.py;
  bone->pz = -pose.pz;
  ComposeBone(bone, pose.px, pose.py, pose.pz);
}

// Skinning and the bones' world matrices follow every skeletal pose.
void FinishSkeletalPose(Mesh* mesh) {
  mesh->MQ_Update();
  VertexDeform(mesh);
}

// The floats of one key block of a morph pair that both surfaces hold, and
// how many whole blocks the base surface holds.
size_t BlockFloats(const Surface* anim, size_t& blocks, const Surface* base) {
  const size_t n3 = static_cast<size_t>(std::max(anim->no_verts, 0)) * 3;
  blocks = n3 == 0 ? 0 : base->vert_coords.size() / n3;
  return std::min(n3, anim->vert_coords.size());
}

void MorphPose(Mesh* mesh, float x) {
  ForEachAnimPair(mesh, [x](Surface* anim, Surface* base) {
    const std::vector<float>& times = anim->vert_weight4;
    size_t blocks = 0;
    const size_t floats = BlockFloats(anim, blocks, base);
    if (times.empty() || blocks == 0) return;
    const size_t n3 = static_cast<size_t>(anim->no_verts) * 3;
    const float* src = base->vert_coords.data();
    float* out = anim->vert_coords.data();
    anim->reset_vbo |= Surface::kVboCoords;

    size_t next = 0;
    float t = 0.0f;
    if (x > times[0]) {
      next = 1;
      while (next < times.size() && times[next] < x) ++next;
      if (next == times.size()) {
        // Past the last key: hold it.
        next = times.size() - 1;
        t = 1.0f;
      } else {
        t = (x - times[next - 1]) / (times[next] - times[next - 1]);
      }
    }
    const size_t kn = std::min(next, blocks - 1);
    const float* bn = src + n3 * kn;
    if (next == 0) {
      std::copy(bn, bn + floats, out);
      return;
    }
    const float* bp = src + n3 * std::min(next - 1, blocks - 1);
    for (size_t c = 0; c < floats; ++c) out[c] = bn[c] * t + bp[c] * (1.0f - t);
  });
}

void BakedPose(Mesh* mesh, float x) {
  const size_t n = mesh->surf_list.size();
  const size_t total = mesh->anim_surf_list.size();
  if (n == 0 || total < 2 * n) return;
  const size_t blocks = (total - n) / n;
  const int k = static_cast<int>(x);
  const size_t block = k < 0 ? 0 : std::min(static_cast<size_t>(k), blocks - 1);
  auto drawn = mesh->anim_surf_list.begin();
  auto snapshot = std::next(drawn, static_cast<std::ptrdiff_t>(n + block * n));
  for (size_t i = 0; i < n; ++i) *drawn++ = *snapshot++;
}

// Bones up to this many have their skinning matrices gathered on the stack
// for the vertex loop (4 KiB).
constexpr uint32_t kTableBones = 64;

struct SkinArrays {
  const int32_t* no[4];  // 1-based bone numbers
  const float* wt[4];    // weights
  const float* rest;     // rest positions, 3 floats a vertex
  float* out;            // posed positions
};

// Skins verts vertices. matrix_of(b) gives the 16 floats of bone b's
// skinning matrix (row-major, translation in the last row), or null for an
// empty slot. Every output component is summed in the same order as
// w1 * (x * m00 + y * m10 + z * m20 + m30) + w2 * (...) + ..., so the
// four-wide form gives the same bits as one component at a time.
template <typename MatrixOf>
void SkinVertices(const SkinArrays& a, size_t verts, uint32_t bone_count, MatrixOf matrix_of) {
  for (size_t i = 0; i < verts; ++i) {
    // The chain ends at the first number that names no bone (0 included);
    // a vertex whose first names none keeps its posed position. A freed
    // bone keeps its slot, empty, so every other number still names its
    // own bone: an empty first slot counts as naming none, a later one
    // adds nothing.
    uint32_t b = static_cast<uint32_t>(a.no[0][i]) - 1u;
    if (b >= bone_count) continue;
    const float* m = matrix_of(b);
    if (m == nullptr) continue;
    const float rx = a.rest[i * 3], ry = a.rest[i * 3 + 1], rz = a.rest[i * 3 + 2];
#if defined(__SSE2__)
    // One lane per output component (the fourth is unused): row r of the
    // matrix holds the r-th term of every component.
    const __m128 x = _mm_set1_ps(rx), y = _mm_set1_ps(ry), z = _mm_set1_ps(rz);
    __m128 acc = _mm_setzero_ps();
    auto add = [&](const float* mat, float w) {
      __m128 p = _mm_add_ps(_mm_mul_ps(x, _mm_loadu_ps(mat)), _mm_mul_ps(y, _mm_loadu_ps(mat + 4)));
      p = _mm_add_ps(p, _mm_mul_ps(z, _mm_loadu_ps(mat + 8)));
      p = _mm_add_ps(p, _mm_loadu_ps(mat + 12));
      acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(w), p));
    };
#else
    float ox = 0.0f, oy = 0.0f, oz = 0.0f;
    auto add = [&](const float* mat, float w) {
      ox += w * (rx * mat[0] + ry * mat[4] + rz * mat[8] + mat[12]);
      oy += w * (rx * mat[1] + ry * mat[5] + rz * mat[9] + mat[13]);
      oz += w * (rx * mat[2] + ry * mat[6] + rz * mat[10] + mat[14]);
    };
#endif
    add(m, a.wt[0][i]);
    for (int k = 1; k < 4; ++k) {
      b = static_cast<uint32_t>(a.no[k][i]) - 1u;
      if (b >= bone_count) break;
      m = matrix_of(b);
      if (m != nullptr) add(m, a.wt[k][i]);
    }
    float* o = a.out + i * 3;
#if defined(__SSE2__)
    _mm_storel_pi(reinterpret_cast<__m64*>(o), acc);
    _mm_store_ss(o + 2, _mm_movehl_ps(acc, acc));
#else
    o[0] = ox;
    o[1] = oy;
    o[2] = oz;
#endif
  }
}

}  // namespace

void AnimateMesh(Mesh* mesh, float x, int first, int last) {
  if (mesh->anim <= 0) return;
  mesh->anim_render = 1;
  if (mesh->anim == Mesh::kAnimBaked) {
    BakedPose(mesh, x);
    return;
  }
  if (mesh->anim != Mesh::kAnimSkeletal) {
    MorphPose(mesh, x);
    return;
  }
  x = std::min(x, static_cast<float>(last));
  x = std::max(x, static_cast<float>(first));
  // Posing is bound by memory: the bones' records, their key records and
  // the keys themselves lie apart on the heap and are rarely still cached
  // from the last update. Each level is only found through the one before,
  // so every bone's record is asked for, then every bone's key record, then
  // every bone's keys: the waits overlap across the bones, a few per mesh
  // instead of a few per bone.
  const std::vector<Bone*>& bones = mesh->bones;
  const size_t frame = static_cast<size_t>(std::max(static_cast<int>(x), 0));
  for (const Bone* bone : bones) {
    if (bone != nullptr) PrefetchBone(bone);
  }
  for (const Bone* bone : bones) {
    if (bone != nullptr) PrefetchBoneLinks(bone);
  }
  for (const Bone* bone : bones) {
    if (bone != nullptr) PrefetchKeys(bone->keys, frame);
  }
  // A freed bone leaves its slot empty (null), so the others keep their
  // numbers; an empty slot poses nothing.
  for (size_t i = 0; i < bones.size(); ++i) {
    Bone* bone = bones[i];
    if (bone == nullptr) continue;
    const KeyPose pose = InterpolateKeys(*bone, x, first, last);
    bone->kx = pose.px;
    bone->ky = pose.py;
    bone->kz = pose.pz;
    bone->kqw = pose.qw;
    bone->kqx = pose.qx;
    bone->kqy = pose.qy;
    bone->kqz = pose.qz;
    PoseBone(bone, pose);
  }
  FinishSkeletalPose(mesh);
}

void AnimateMesh2(Mesh* mesh, float t, int first, int /*last*/) {
  if (mesh->anim == Mesh::kAnimSkeletal) {
    mesh->anim_render = 1;
    for (Bone* bone : mesh->bones) {
      if (bone == nullptr) continue;
      KeyPose pose{bone->n_px, bone->n_py, bone->n_pz, bone->n_qw, bone->n_qx, bone->n_qy, bone->n_qz};
      const AnimationKeys* k = bone->keys;
      const bool has_frame = k != nullptr && first >= 0 && static_cast<size_t>(first) < k->Entries();
      const size_t f = static_cast<size_t>(first);
      const int flags = has_frame ? k->flags[f] : 0;
      if (flags & AnimationKeys::kPosition) {
        pose.px = bone->kx + (k->px[f] - bone->kx) * t;
        pose.py = bone->ky + (k->py[f] - bone->ky) * t;
        pose.pz = bone->kz + (k->pz[f] - bone->kz) * t;
      }
      if (flags & AnimationKeys::kRotation) {
        Slerp(bone->kqx, bone->kqy, bone->kqz, bone->kqw, k->qx[f], k->qy[f], k->qz[f], k->qw[f], pose.qx,
              pose.qy, pose.qz, pose.qw, t);
      }
      PoseBone(bone, pose);
    }
    FinishSkeletalPose(mesh);
    return;
  }
  if (mesh->anim != Mesh::kAnimMorph) return;
  mesh->anim_render = 1;
  // A transition with no steps left jumps to the key at once.
  const float w = mesh->anim_trans > 0 ? static_cast<float>(1.0 / static_cast<double>(mesh->anim_trans)) : 1.0f;
  ForEachAnimPair(mesh, [w, first](Surface* anim, Surface* base) {
    const std::vector<float>& times = anim->vert_weight4;
    size_t blocks = 0;
    const size_t floats = BlockFloats(anim, blocks, base);
    if (blocks == 0) return;
    size_t key = 0;
    if (!times.empty() && static_cast<float>(first) > times[0]) {
      key = 1;
      while (key < times.size() && times[key] < static_cast<float>(first)) ++key;
      if (key == times.size()) key = 0;
    }
    const float* target = base->vert_coords.data() + static_cast<size_t>(anim->no_verts) * 3 * std::min(key, blocks - 1);
    float* out = anim->vert_coords.data();
    anim->reset_vbo |= Surface::kVboCoords;
    for (size_t c = 0; c < floats; ++c) out[c] = out[c] * (1.0f - w) + target[c] * w;
  });
}

void AnimateMesh3(Mesh* mesh) {
  if (mesh->anim != Mesh::kAnimSkeletal) return;
  mesh->anim_render = 1;
  for (Bone* bone : mesh->bones) {
    if (bone == nullptr) continue;
    bone->kx = bone->px;
    bone->ky = bone->py;
    bone->kz = -bone->pz;
    MatrixToKeyQuat(bone->rotmat, bone->kqw, bone->kqx, bone->kqy, bone->kqz);
    ComposeBone(bone, bone->kx, bone->ky, bone->kz);
  }
  FinishSkeletalPose(mesh);
}

void VertexDeform(Mesh* mesh) {
  Bone* const* bones = mesh->bones.data();
  const uint32_t bone_count = static_cast<uint32_t>(mesh->bones.size());
  // The skinning matrices of a skeleton of ordinary size are gathered once
  // into one aligned block on the stack, so the vertex loop reads them with
  // no pointer to follow; a larger one is read in place.
  alignas(16) float table[kTableBones][16];
  const float* gathered[kTableBones];
  const bool small = bone_count <= kTableBones;
  if (small) {
    for (uint32_t b = 0; b < bone_count; ++b) {
      gathered[b] = nullptr;
      if (bones[b] == nullptr) continue;
      std::copy(&bones[b]->tform_mat.grid[0][0], &bones[b]->tform_mat.grid[0][0] + 16, table[b]);
      gathered[b] = table[b];
    }
  }
  ForEachAnimPair(mesh, [&](Surface* anim, Surface* base) {
    anim->reset_vbo |= Surface::kVboCoords;
    size_t verts = static_cast<size_t>(std::max(anim->no_verts, 0));
    verts = std::min({verts, anim->vert_coords.size() / 3, base->vert_coords.size() / 3});
    const std::vector<int32_t>* nos[] = {&anim->vert_bone1_no, &anim->vert_bone2_no, &anim->vert_bone3_no,
                                         &anim->vert_bone4_no};
    const std::vector<float>* weights[] = {&anim->vert_weight1, &anim->vert_weight2, &anim->vert_weight3,
                                           &anim->vert_weight4};
    SkinArrays a{};
    for (int k = 0; k < 4; ++k) {
      verts = std::min({verts, nos[k]->size(), weights[k]->size()});
      a.no[k] = nos[k]->data();
      a.wt[k] = weights[k]->data();
    }
    a.rest = base->vert_coords.data();
    a.out = anim->vert_coords.data();
    if (small) {
      SkinVertices(a, verts, bone_count, [&gathered](uint32_t b) { return gathered[b]; });
    } else {
      SkinVertices(a, verts, bone_count, [bones](uint32_t b) {
        return bones[b] != nullptr ? &bones[b]->tform_mat.grid[0][0] : nullptr;
      });
    }
  });
}
