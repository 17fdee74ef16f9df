// Adding sequences and key frames to an animated mesh after it was built or
// loaded: naming a range of frames, appending empty frames, recording keys
// from the current transforms, and appending the keys of another file.
//
// Sequences are only ever added, and the two range vectors always hold
// no_seqs + 1 entries.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/content/chunked_model.h"
#include "engine/mesh/animation.h"
#include "engine/mesh/bone.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"

namespace {

// Appends sequence first .. last and returns its number.
int AppendSequence(Entity& e, int first, int last) {
  e.no_seqs += 1;
  e.anim_seqs_first.resize(static_cast<size_t>(e.no_seqs) + 1, 0);
  e.anim_seqs_last.resize(static_cast<size_t>(e.no_seqs) + 1, 0);
  e.anim_seqs_first[static_cast<size_t>(e.no_seqs)] = first;
  e.anim_seqs_last[static_cast<size_t>(e.no_seqs)] = last;
  return e.no_seqs;
}

// The first block of a morph key as the mesh's own transform would place it
// (stored positions, z negated).
void TransformedBlock(const Mesh& mesh, const float* src, size_t floats, int pos, int rot, int scale,
                      std::vector<float>& out) {
  out.assign(src, src + floats);
  const auto& r = mesh.rotmat.grid;
  const float d = r[0][3] + r[1][3] + r[2][3] + r[3][3];
  for (size_t i = 0; i + 2 < floats; i += 3) {
    float x = out[i], y = out[i + 1], z = out[i + 2];
    if (pos != 0) {
      x += mesh.px;
      y += mesh.py;
      z += -mesh.pz;
    }
    if (scale != 0) {
      x *= mesh.sx;
      y *= mesh.sy;
      z *= mesh.sz;
    }
    if (rot != 0) {
      const float nx = (x * r[0][0] + y * r[1][0] - z * r[2][0]) / d;
      const float ny = (x * r[0][1] + y * r[1][1] - z * r[2][1]) / d;
      const float nz = -(x * r[0][2] + y * r[1][2] - z * r[2][2]) / d;
      x = nx;
      y = ny;
      z = nz;
    }
    out[i] = x;
    out[i + 1] = y;
    out[i + 2] = z;
  }
}

}  // namespace

int Entity::ExtractAnimSeq(int first, int last, int seq) {
  if (!HasSequence(*this, seq)) return 0;
  const int offset = seq != 0 ? anim_seqs_first[static_cast<size_t>(seq)] : 0;
  return AppendSequence(*this, first + offset, last + offset);
}

int Entity::AddAnimSeq(int length) {
  if (length < 0 || length > kMaxAddedFrames) return 0;
  if (anim != 0 && static_cast<int64_t>(anim_seqs_last[0]) + length > INT32_MAX) return 0;
  Mesh* mesh = dynamic_cast<Mesh*>(this);
  if (anim == 0) {
    if (mesh == nullptr) return no_seqs;
    // A static mesh becomes a morph mesh whose two keys are its own shape.
    anim = Mesh::kAnimMorph;
    anim_render = 1;
    anim_seqs_first[0] = 0;
    anim_seqs_last[0] = length;
    for (Surface* src : mesh->surf_list) {
      Surface* surf = new Surface();
      mesh->anim_surf_list.push_back(surf);
      surf->no_verts = src->no_verts;
      surf->vert_coords = src->vert_coords;
      surf->vert_weight4 = {0.0f, static_cast<float>(length)};
      surf->vmin = src->vmin;
      surf->vmax = src->vmax;
      const std::vector<float> block = src->vert_coords;
      src->vert_coords.insert(src->vert_coords.end(), block.begin(), block.end());
    }
    return no_seqs;
  }

  const int end = anim_seqs_last[0];
  AppendSequence(*this, end, end + length);
  anim_seqs_last[0] = end + length;
  if (mesh == nullptr) return no_seqs;
  const int new_end = anim_seqs_last[0];
  if (anim == Mesh::kAnimSkeletal) {
    for (Bone* bone : mesh->bones) {
      if (bone == nullptr || bone->keys == nullptr) continue;
      bone->keys->frames = new_end;
      bone->keys->Resize(static_cast<size_t>(std::max(new_end, 0)) + 1);
    }
  } else if (anim == Mesh::kAnimMorph) {
    for (Surface* surf : mesh->anim_surf_list) {
      if (surf != nullptr && !surf->vert_weight4.empty()) surf->vert_weight4.back() = static_cast<float>(new_end);
    }
  }
  return no_seqs;
}

void Entity::SetAnimKey(float frame, int pos, int rot, int scale) {
  Mesh* mesh = dynamic_cast<Mesh*>(this);
  if (mesh == nullptr) return;

  // NaN names no frame and orders against no key time.
  if (std::isnan(frame)) return;

  if (anim == Mesh::kAnimSkeletal) {
    // Whole frames from 0: a fraction above -1 truncates to frame 0, and
    // nothing at or below -1 (or too large for an int) is a frame.
    if (!(frame > -1.0f) || !(frame < 2147483648.0f)) return;
    const int i = static_cast<int>(frame);
    if (i < 0) return;
    const size_t f = static_cast<size_t>(i);
    // All or nothing: no record grows far past what it holds.
    for (const Bone* bone : mesh->bones) {
      const AnimationKeys* k = bone != nullptr ? bone->keys : nullptr;
      if (k != nullptr && f >= k->Entries() && i > kMaxAddedFrames) return;
    }
    for (Bone* bone : mesh->bones) {
      AnimationKeys* k = bone != nullptr ? bone->keys : nullptr;
      if (k == nullptr) continue;
      // A frame past the vectors: they grow by frames without keys.
      if (f >= k->Entries()) {
        k->Resize(f + 1);
        k->frames = std::max(k->frames, i);
      }
      k->flags[f] = 0;
      if (rot != 0) {
        k->flags[f] = AnimationKeys::kRotation;
        MatrixToKeyQuat(bone->rotmat, k->qw[f], k->qx[f], k->qy[f], k->qz[f]);
      }
      if (pos != 0) {
        k->flags[f] |= AnimationKeys::kPosition;
        k->px[f] = bone->px;
        k->py[f] = bone->py;
        k->pz[f] = -bone->pz;
      }
      if (scale != 0) {
        k->flags[f] |= AnimationKeys::kScale;
        k->sx[f] = bone->sx;
        k->sy[f] = bone->sy;
        k->sz[f] = bone->sz;
      }
    }
    return;
  }

  if (anim != Mesh::kAnimMorph) return;
  std::vector<float> block;
  ForEachAnimPair(mesh, [&](Surface* anim_surf, Surface* base) {
    const size_t n3 = static_cast<size_t>(std::max(anim_surf->no_verts, 0)) * 3;
    if (n3 == 0 || base->vert_coords.size() < n3) return;
    std::vector<float>& times = anim_surf->vert_weight4;
    const size_t key = static_cast<size_t>(
        std::find_if(times.begin(), times.end(), [frame](float t) { return t >= frame; }) - times.begin());
    times.insert(times.begin() + static_cast<std::ptrdiff_t>(key), frame);
    TransformedBlock(*mesh, base->vert_coords.data(), n3, pos, rot, scale, block);
    // Never past the blocks the surface holds.
    const size_t at = std::min(key, base->vert_coords.size() / n3) * n3;
    base->vert_coords.insert(base->vert_coords.begin() + static_cast<std::ptrdiff_t>(at), block.begin(), block.end());
  });
}

int Entity::LoadAnimSeq(const std::string& file) {
  Entity* model = LoadChunkedModel(file, nullptr);
  const int seq = AppendModelKeys(this, model);
  if (model != nullptr) model->FreeEntity();
  return seq;
}

int AppendModelKeys(Entity* ent, const Entity* model) {
  Mesh* mesh = dynamic_cast<Mesh*>(ent);
  if (model == nullptr || mesh == nullptr || mesh->anim == 0 || model->anim == 0) return 0;

  const int length = model->anim_seqs_last[0];
  const int end = mesh->anim_seqs_last[0];
  AppendSequence(*mesh, end, end + length);
  mesh->anim_seqs_last[0] = end + length;
  const size_t entries = static_cast<size_t>(std::max(end + length, 0)) + 1;

  for (Bone* bone : mesh->bones) {
    if (bone == nullptr || bone->keys == nullptr) continue;
    AnimationKeys& keys = *bone->keys;
    const Bone* source = dynamic_cast<const Bone*>(model->FindChild(bone->name));
    if (source != nullptr && source->keys != nullptr) {
      // The file's frame 0 takes the place of the bone's frame `end`.
      keys.Resize(static_cast<size_t>(std::max(end, 0)));
      keys.Append(*source->keys);
    }
    // A bone the file does not name, or a short record, holds no keys in
    // the new frames.
    keys.Resize(entries);
    keys.frames = end + length;
  }
  return mesh->no_seqs;
}
