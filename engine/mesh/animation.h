#pragma once
// Posing: turning an animated mesh's key frames into the vertex positions of
// one moment. The surfaces of surf_list keep the rest (or key-frame) data;
// posing writes the positions to draw into the anim surfaces and marks their
// position buffers dirty.
//
// Skeletal meshes (anim 1) interpolate each bone's keys, compose the bones
// into skinning matrices and blend every vertex over up to four bones; morph
// meshes (2, and any other positive kind but 64) blend whole vertex key
// frames; baked meshes (64) switch between stored snapshots. Nothing here
// allocates: posing runs once per animated mesh per update.

#include "engine/mesh/mesh.h"

class Entity;
class Surface;

// Poses the mesh at a fractional frame of first .. last. Skeletal posing
// clamps the frame to the range; morph posing goes by the key times. Does
// nothing for anim 0 or below.
void AnimateMesh(Mesh* mesh, float frame, int first, int last);
// One transition step: part of the way (t) from the pose the mesh had when
// the transition began toward the pose at frame first. Skeletal and morph
// meshes only; a morph step goes by the entity's anim_trans.
void AnimateMesh2(Mesh* mesh, float t, int first, int last);
// Poses a skeletal mesh from its bones' own positions and rotations, and
// stores that pose as the start of a later transition.
void AnimateMesh3(Mesh* mesh);
// Recomputes every skinned vertex of the anim surfaces from the rest
// positions and the bones' tform_mat. Weights are used as they are.
void VertexDeform(Mesh* mesh);

// The key-merging half of Entity::LoadAnimSeq, given the tree a model file
// gave (or null): appends model's time line to the mesh ent as a new
// sequence and each of its bones' keys to the mesh's bone of the same name.
// Returns the new sequence, or 0 (nothing changed) when ent is not an
// animated mesh or model is missing or not animated. model stays the
// caller's.
int AppendModelKeys(Entity* ent, const Entity* model);

// Whether seq names one of the entity's sequences: 0 .. no_seqs, held by
// both range vectors.
bool HasSequence(const Entity& e, int seq);

// Calls fn(anim, base) for every anim surface with the surface of surf_list
// in the same place, up to the end of the shorter list.
template <typename Fn>
void ForEachAnimPair(Mesh* mesh, Fn fn) {
  auto base = mesh->surf_list.begin();
  for (Surface* anim : mesh->anim_surf_list) {
    if (base == mesh->surf_list.end()) break;
    Surface* surf = *base++;
    if (anim != nullptr && surf != nullptr) fn(anim, surf);
  }
}
