// Voxel sprites: the slice sets, their texture coordinates and level blocks,
// the counts drawn per level, the slice set and level a view picks, the
// material slots, and copies. CPU only.

#include <gtest/gtest.h>

#include <algorithm>
#include <typeinfo>
#include <vector>

#include "engine/content/voxel_sprite.h"
#include "engine/core/pivot.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/texture.h"
#include "tests/support/empty_world.h"

namespace {

class VoxelSpriteTest : public EmptyWorldTest {};

TEST_F(VoxelSpriteTest, SliceSetsAndLevelsPerSliceCount) {
  struct Case {
    int32_t n;
    int32_t quads;                 // per set, level 0
    std::vector<int32_t> offsets;  // slice_offsets[axis][1 ..]
    std::vector<int32_t> counts;   // indices drawn at levels 0, 1, ...
    size_t indices;                // whole index list of a set
  };
  const Case cases[] = {
      // Slices at -1, 0, +1; level 1 holds quads 0 and 2, of which 6 indices
      // are drawn (quad 0 and half of quad 2, which GL leaves out).
      {1, 3, {12}, {12, 6, 3, 1, 0}, 12 + 8},
      // 9 quads; level 1 holds 0, 2, 4, 6, 8 and draws 18 indices (quads 0 ..
      // 6), level 2 holds 0, 4, 8 and draws 9 (0 and 4), level 3 holds 0 and
      // 8 and draws 4 (0); from level 4 on fewer than a quad's 4.
      {4, 9, {36, 56, 68}, {36, 18, 9, 4, 2, 1, 0}, 36 + 20 + 12 + 8},
      {5, 11, {44, 68, 80}, {44, 22, 11, 5, 2}, 44 + 24 + 12 + 8},
      {0, 0, {}, {0, 0}, 0},  // nothing to space: nothing built
      {-3, 0, {}, {0}, 0},
  };
  for (const Case& c : cases) {
    VoxelSprite* v = VoxelSprite::CreateVoxelSprite(c.n, nullptr);
    EXPECT_EQ(v->class_name, "VoxelSprite");
    ASSERT_EQ(v->CountSurfaces(), 3);
    for (int axis = 0; axis < 3; ++axis) {
      const Surface* s = v->GetSurface(axis + 1);
      EXPECT_EQ(s->no_tris, c.quads) << "n " << c.n;
      EXPECT_EQ(s->no_verts, 4 * c.quads);
      EXPECT_EQ(s->tris.size(), c.indices) << "n " << c.n;
      EXPECT_EQ(v->slice_offsets[axis][0], 0);
      for (size_t l = 0; l < c.offsets.size(); ++l) EXPECT_EQ(v->slice_offsets[axis][l + 1], c.offsets[l]);
      for (size_t l = c.offsets.size() + 1; l < 16; ++l) EXPECT_EQ(v->slice_offsets[axis][l], 0);
      for (size_t l = 0; l < c.counts.size(); ++l) {
        EXPECT_EQ(v->IndexCount(axis, static_cast<int32_t>(l)), c.counts[l]) << "n " << c.n << " level " << l;
      }
    }
    // Level 1's block starts at quad 0 and steps by two quads.
    if (c.n >= 1) {
      const Surface* s = v->GetSurface(1);
      const int32_t at = v->slice_offsets[0][1];
      EXPECT_EQ(s->tris[at], 0);
      EXPECT_EQ(s->tris[at + 4], 8);
    }
    EXPECT_EQ(v->reset_bounds, 0);
    EXPECT_FLOAT_EQ(v->cull_radius, -1.7320508f);
    v->FreeEntity();
  }
}

TEST_F(VoxelSpriteTest, SlicesMapTheCubeOntoTheTexture) {
  VoxelSprite* v = VoxelSprite::CreateVoxelSprite(2, nullptr);
  struct Corner {
    int set;     // surface 1 x, 2 y, 3 z
    int vertex;  // quad 1 (p = -0.5), corner 2
    float x, y, z;
  };
  const Corner corners[] = {
      {1, 6, -0.5f, 1, 1},
      {2, 6, 1, -0.5f, 1},
      {3, 6, 1, 1, -0.5f},
      {3, 16, -1, -1, 1},  // last quad, p = +1, corner 0
  };
  for (const Corner& c : corners) {
    const Surface* s = v->GetSurface(c.set);
    EXPECT_FLOAT_EQ(s->VertexX(c.vertex), c.x);
    EXPECT_FLOAT_EQ(s->VertexY(c.vertex), c.y);
    EXPECT_FLOAT_EQ(s->VertexZ(c.vertex), c.z);
    // The 3D coordinate is the position taken from -1 .. 1 onto 0 .. 1.
    EXPECT_FLOAT_EQ(s->VertexU(c.vertex, 2), (c.x + 1) / 2);
    EXPECT_FLOAT_EQ(s->VertexV(c.vertex, 2), (c.y + 1) / 2);
    EXPECT_FLOAT_EQ(s->VertexW(c.vertex, 2), (c.z + 1) / 2);
    EXPECT_TRUE(s->vert_tex_coords0.empty());
  }
  v->FreeEntity();
}

TEST_F(VoxelSpriteTest, SliceCountsStayWithinSixteenBitIndices) {
  VoxelSprite* v = VoxelSprite::CreateVoxelSprite(100000, nullptr);
  const Surface* s = v->GetSurface(3);
  EXPECT_EQ(s->no_tris, 2 * VoxelSprite::kMaxHalfSlices + 1);
  EXPECT_LE(s->no_verts, 65536);
  uint16_t highest = 0;
  for (uint16_t i : s->tris) highest = std::max(highest, i);
  EXPECT_EQ(highest, s->no_verts - 1);
  v->FreeEntity();
}

TEST_F(VoxelSpriteTest, TheViewPicksTheSliceSet) {
  struct Case {
    float m2, m6, m10;  // view direction components of the local axes
    int axis;
  };
  const Case cases[] = {
      {1, 0, 0, 0},
      {0, -1, 0, 1},
      {0, 0, 1, 2},
      {0.7071068f, 0.7071068f, 0, 0},  // 45 degrees between x and y: x
      {0, 0.6f, -0.6f, 1},             // y and z tie: y
      {0.5f, 0.5f, 0.5f, 0},
      {-0.2f, 0.3f, -0.9f, 2},
  };
  for (const Case& c : cases) {
    float m[16] = {};
    m[2] = c.m2;
    m[6] = c.m6;
    m[10] = c.m10;
    EXPECT_EQ(VoxelSprite::AxisOf(m), c.axis) << c.m2 << " " << c.m6 << " " << c.m10;
  }
}

TEST_F(VoxelSpriteTest, TheLevelComesFromTheViewDepth) {
  struct Case {
    float depth, range_far;
    int32_t level;
  };
  const Case cases[] = {
      {10, 1000, 0},     // nearer than a sixteenth: all slices
      {62.5f, 1000, 1},  {130, 1000, 2}, {999, 1000, 15},
      {1000, 1000, 15},  // at the far range and past it: the last level
      {5000, 1000, 15},  {-20, 1000, 0},  // behind the eye
      {10, 0, 0},        // no range
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VoxelSprite::LevelOf(c.depth, c.range_far), c.level) << c.depth << " / " << c.range_far;
  }
}

TEST_F(VoxelSpriteTest, EightMaterialsAtMostAndFreedOnesLeave) {
  VoxelSprite* v = VoxelSprite::CreateVoxelSprite(1, nullptr);
  std::vector<Texture*> textures;
  for (int i = 0; i < 9; ++i) {
    textures.push_back(new Texture());
    v->VoxelSpriteMaterial(textures.back());
  }
  EXPECT_EQ(v->material_count, 8);
  EXPECT_EQ(v->materials[7], textures[7]);
  textures[3]->FreeTexture();
  EXPECT_EQ(v->materials[3], nullptr);
  EXPECT_EQ(v->materials[4], textures[4]);
  v->FreeEntity();
  for (int i = 0; i < 9; ++i) {
    if (i != 3) textures[i]->FreeTexture();  // no sprite to tell now
  }
}

TEST_F(VoxelSpriteTest, ACopyIsAPlainMeshOfTheSlices) {
  Pivot* parent = Pivot::CreatePivot(nullptr);
  parent->PositionEntity(0, 2, 0);
  VoxelSprite* v = VoxelSprite::CreateVoxelSprite(2, parent);
  EXPECT_FLOAT_EQ(v->EntityY(1), 2.0f);
  v->VoxelSpriteMaterial(nullptr);
  Mesh* copy = v->CopyEntity(nullptr);
  EXPECT_EQ(dynamic_cast<VoxelSprite*>(copy), nullptr);
  EXPECT_EQ(typeid(*copy), typeid(Mesh));
  ASSERT_EQ(copy->CountSurfaces(), 3);
  EXPECT_EQ(copy->GetSurface(2)->no_verts, v->GetSurface(2)->no_verts);
  EXPECT_EQ(copy->GetSurface(2)->tris, v->GetSurface(2)->tris);
}

}  // namespace
