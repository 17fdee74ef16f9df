#pragma once
// Voxel sprites: 3D textures mapped onto the cube -1 .. +1 of the sprite's
// own space and drawn as a stack of textured slices. Three slice sets, one
// across each local axis, are built once; each draw takes the set that faces
// the viewer best and, farther off, only every second, fourth, ... slice.

#include <cstdint>

#include "engine/mesh/mesh.h"

class Surface;
class Texture;

class VoxelSprite : public Mesh {
 public:
  static constexpr int kMaxMaterials = 8;
  static constexpr int kLevels = 16;
  // Slices per half-axis beyond which a slice set's 4 (2n + 1) corners no
  // longer fit 16-bit indices.
  static constexpr int32_t kMaxHalfSlices = 8191;

  Texture* materials[kMaxMaterials] = {};  // 3D textures on units 0, 1, ...; not owned
  int32_t material_count = 0;
  // Per axis and level, where the level's quads begin in the axis surface's
  // index list; levels not built hold 0.
  int32_t slice_offsets[3][kLevels] = {};

  // A sprite of 2n + 1 slices per axis (n capped at kMaxHalfSlices; 0 or
  // below builds three empty slice sets). Under parent, or under the root
  // with no recorded parent when it is null.
  static VoxelSprite* CreateVoxelSprite(int32_t n, Entity* parent);

  // Appends a material; a ninth and later ones are ignored.
  void VoxelSpriteMaterial(Texture* material);

  // The level of detail for a view depth (the sprite origin's distance in
  // front of the eye) and far range: sixteenths of the far range, 0 .. 15.
  static int32_t LevelOf(float view_depth, float range_far);
  // The slice set facing the view best for a modelview matrix (16 floats in
  // GL order): 0 x, 1 y, 2 z; ties go to x, then y.
  static int AxisOf(const float* modelview);
  // Index count drawn for a set at a level.
  int32_t IndexCount(int axis, int32_t level) const;

  void FreeEntity() override;
  void Render() override;

 private:
  // Quad index lists on the GL side, made at the first draw from buffers.
  uint32_t index_buffers_[3] = {0, 0, 0};
};

// Appends one slice vertex: position (x, y, z), white, facing -z, with the 3D
// texture coordinate (u, v, w) in the second coordinate set.
void AddVoxelVertex(Surface* surf, float x, float y, float z, float u, float v, float w);
