// Voxel sprites: building the slice sets and their levels, and drawing them.

#include "engine/content/voxel_sprite.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/core/camera.h"
#include "engine/core/freed.h"
#include "engine/core/global.h"
#include "engine/mesh/draw_state.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/texture.h"

namespace {

// Every live sprite, so that a freed texture leaves their material slots.
std::vector<VoxelSprite*>& LiveSprites() {
  static std::vector<VoxelSprite*> sprites;
  return sprites;
}

const FreeListener forget_materials([](FreedKind kind, void* object) {
  if (kind != FreedKind::kTexture) return;
  for (VoxelSprite* sprite : LiveSprites()) {
    for (Texture*& m : sprite->materials) {
      if (m == object) m = nullptr;
    }
  }
});

void AddQuadIndices(Surface* s, int32_t quad) {
  const int32_t first = quad * 4;
  for (int32_t c = 0; c < 4; ++c) s->tris.push_back(static_cast<uint16_t>(first + c));
}

// The 2n + 1 slices across one axis, at p = i / n for i = -n .. n.
void BuildSlices(Surface* s, int axis, int32_t n) {
  const float inv_n = 1.0f / static_cast<float>(n);
  const float inv_2n = 1.0f / static_cast<float>(2 * n);
  // Corner (a, b) of the other two axes, in vertex order.
  static const float kCorners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (int32_t i = -n; i <= n; ++i) {
    const float p = static_cast<float>(i) * inv_n;
    const float t = static_cast<float>(i + n) * inv_2n;
    for (const auto& c : kCorners) {
      const float a = c[0], b = c[1];
      const float ta = (a + 1.0f) * 0.5f, tb = (b + 1.0f) * 0.5f;
      switch (axis) {
        case 0: AddVoxelVertex(s, p, a, b, t, ta, tb); break;
        case 1: AddVoxelVertex(s, a, p, b, ta, t, tb); break;
        default: AddVoxelVertex(s, a, b, p, ta, tb, t); break;
      }
    }
    AddQuadIndices(s, s->no_tris);
    ++s->no_tris;
  }
}

void SetMaterial(GLenum pname, float r, float g, float b, float a) {
  const GLfloat v[4] = {r, g, b, a};
  glMaterialfv(GL_FRONT_AND_BACK, pname, v);
}

const void* Offset(size_t bytes) { return reinterpret_cast<const void*>(bytes); }

}  // namespace

void AddVoxelVertex(Surface* surf, float x, float y, float z, float u, float v, float w) {
  surf->vert_coords.insert(surf->vert_coords.end(), {x, y, -z});
  surf->vert_col.insert(surf->vert_col.end(), {1.0f, 1.0f, 1.0f, 1.0f});
  surf->vert_norm.insert(surf->vert_norm.end(), {0.0f, 0.0f, -1.0f});
  surf->vert_tex_coords1.insert(surf->vert_tex_coords1.end(), {u, v, w});
  ++surf->no_verts;
}

VoxelSprite* VoxelSprite::CreateVoxelSprite(int32_t n, Entity* parent) {
  VoxelSprite* sprite = new VoxelSprite();
  sprite->class_name = "VoxelSprite";
  sprite->AttachNew(parent);
  sprite->material_count = 0;
  sprite->min_x = sprite->min_y = sprite->min_z = -1.0f;
  sprite->max_x = sprite->max_y = sprite->max_z = 1.0f;

  // n of 0 would space the slices infinitely far apart: like a negative n it
  // builds nothing.
  n = std::min(n, kMaxHalfSlices);
  for (int axis = 0; axis < 3; ++axis) {
    Surface* s = sprite->CreateSurface(nullptr);
    if (n > 0) BuildSlices(s, axis, n);
  }
  sprite->reset_bounds = 0;

  int axis = 0;
  for (Surface* s : sprite->surf_list) {
    sprite->slice_offsets[axis][0] = 0;
    for (int32_t level = 1; level < kLevels && n > 0 && (int32_t{1} << level) <= 2 * n; ++level) {
      sprite->slice_offsets[axis][level] = static_cast<int32_t>(s->tris.size());
      for (int32_t k = 0; k < s->no_tris; k += int32_t{1} << level) AddQuadIndices(s, k);
    }
    ++axis;
  }
  // Buffers, where they are used, are made at the first draw, when there is
  // sure to be a GL context.
  sprite->cull_radius = -1.7320508f;
  LiveSprites().push_back(sprite);
  return sprite;
}

void VoxelSprite::VoxelSpriteMaterial(Texture* material) {
  if (material_count >= kMaxMaterials) return;
  materials[material_count++] = material;
}

int32_t VoxelSprite::LevelOf(float view_depth, float range_far) {
  // Without a far range there is nothing to measure the depth by.
  if (!(range_far > 0.0f)) return 0;
  const float level = view_depth * 16.0f / range_far;
  // Behind the eye or at and past the far range: the nearest of the sixteen
  // levels there are.
  if (!(level >= 1.0f)) return 0;
  if (level >= 15.0f) return kLevels - 1;
  return static_cast<int32_t>(level);
}

int VoxelSprite::AxisOf(const float* m) {
  const float x = std::fabs(m[2]), y = std::fabs(m[6]), z = std::fabs(m[10]);
  if (x >= y && x >= z) return 0;
  if (y >= z) return 1;
  return 2;
}

int32_t VoxelSprite::IndexCount(int axis, int32_t level) const {
  if (axis < 0 || axis > 2 || level < 0 || level >= kLevels) return 0;
  auto it = surf_list.begin();
  std::advance(it, std::min<size_t>(static_cast<size_t>(axis), surf_list.size()));
  if (it == surf_list.end() || *it == nullptr) return 0;
  const Surface* s = *it;
  // A count that stops inside a quad is handed on as it is: GL draws the
  // whole quads and leaves the rest. It never reaches past the list.
  const int32_t count = (4 * std::max(s->no_tris, 0)) >> level;
  const int32_t room = static_cast<int32_t>(s->tris.size()) - slice_offsets[axis][level];
  return std::max(0, std::min(count, room));
}

void VoxelSprite::FreeEntity() {
  auto& live = LiveSprites();
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
  for (uint32_t& name : index_buffers_) {
    if (name != 0) glDeleteBuffers(1, &name);
    name = 0;
  }
  Mesh::FreeEntity();
}

void VoxelSprite::Render() {
  glMatrixMode(GL_MODELVIEW);
  glDisable(GL_CULL_FACE);
  glPushMatrix();
  glMultMatrixf(&mat.grid[0][0]);
  glEnableClientState(GL_NORMAL_ARRAY);
  // The normal array is on now whatever the cache said; keep it truthful so
  // the next full-bright draw turns it off again.
  Global::fx1 = 0;

  const GLfloat ambient[4] = {ambient_red, ambient_green, ambient_blue, 1.0f};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
  SetMaterial(GL_AMBIENT, brush.red, brush.green, brush.blue, brush.alpha);
  SetMaterial(GL_DIFFUSE, brush.red, brush.green, brush.blue, brush.alpha);
  SetMaterial(GL_SPECULAR, brush.shine, brush.shine, brush.shine, brush.shine);
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 100.0f);

  GLfloat m[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, m);
  const int32_t level = LevelOf(-m[14], camera_in_use != nullptr ? camera_in_use->range_far : 0.0f);
  const int axis = AxisOf(m);
  Surface* s = nullptr;
  {
    auto it = surf_list.begin();
    for (int i = 0; i < axis && it != surf_list.end(); ++i) ++it;
    if (it != surf_list.end()) s = *it;
  }
  const int32_t count = s != nullptr ? IndexCount(axis, level) : 0;

  const bool buffers = s != nullptr && s->vbo_enabled == 1;
  if (buffers) {
    // The surface's own index buffer holds triangles; the quad lists, levels
    // and all, live in a buffer of their own.
    s->UpdateVBO();
    if (index_buffers_[axis] == 0) {
      GLuint name = 0;
      glGenBuffers(1, &name);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, name);
      glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(s->tris.size() * sizeof(uint16_t)),
                   s->tris.empty() ? nullptr : s->tris.data(), GL_STATIC_DRAW);
      index_buffers_[axis] = name;
    }
  }

  int units = 0;
  for (int i = 0; i < material_count && i < kMaxMaterials; ++i) {
    const Texture* t = materials[i];
    units = i + 1;
    const GLenum unit = static_cast<GLenum>(GL_TEXTURE0 + i);
    glActiveTexture(unit);
    glClientActiveTexture(unit);
    if (t == nullptr) {
      // A freed material leaves its unit empty.
      glDisable(GL_TEXTURE_3D);
      glDisableClientState(GL_TEXTURE_COORD_ARRAY);
      continue;
    }
    glEnable(GL_TEXTURE_3D);
    glBindTexture(GL_TEXTURE_3D, t->texture);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    if (t->flags & Texture::kFlagMasked) {
      glEnable(GL_ALPHA_TEST);
    } else {
      glDisable(GL_ALPHA_TEST);
    }
    if (t->flags & Texture::kFlagMipmapped) {
      glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    } else {
      glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    }
    ApplyTexEnvMode(t->blend);
    if (s == nullptr) continue;
    if (buffers) {
      glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(s->vbo_id[Surface::kSlotTexCoords1]));
      glTexCoordPointer(3, GL_FLOAT, 0, Offset(0));
    } else {
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      glTexCoordPointer(3, GL_FLOAT, 0, s->vert_tex_coords1.data());
    }
  }

  if (s != nullptr && count > 0) {
    if (buffers) {
      glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(s->vbo_id[Surface::kSlotCoords]));
      glVertexPointer(3, GL_FLOAT, 0, Offset(0));
      glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(s->vbo_id[Surface::kSlotNormals]));
      glNormalPointer(GL_FLOAT, 0, Offset(0));
      glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(s->vbo_id[Surface::kSlotColors]));
      glColorPointer(4, GL_FLOAT, 0, Offset(0));
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffers_[axis]);
      glDrawElements(GL_QUADS, count, GL_UNSIGNED_SHORT,
                     Offset(static_cast<size_t>(slice_offsets[axis][level]) * sizeof(uint16_t)));
    } else {
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
      glVertexPointer(3, GL_FLOAT, 0, s->vert_coords.data());
      glNormalPointer(GL_FLOAT, 0, s->vert_norm.data());
      glColorPointer(4, GL_FLOAT, 0, s->vert_col.data());
      glDrawElements(GL_QUADS, count, GL_UNSIGNED_SHORT, s->tris.data() + slice_offsets[axis][level]);
    }
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);

  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  for (int i = units - 1; i >= 0; --i) {
    const GLenum unit = static_cast<GLenum>(GL_TEXTURE0 + i);
    glActiveTexture(unit);
    glClientActiveTexture(unit);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glDisable(GL_TEXTURE_3D);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  }
  glMatrixMode(GL_MODELVIEW);
  glDisable(GL_ALPHA_TEST);
}
