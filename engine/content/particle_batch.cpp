// The point batches that draw render-mode 3 sprites.

#include "engine/content/particles.h"

#include <GL/glew.h>

#include <algorithm>

#include "engine/core/camera.h"
#include "engine/core/global.h"
#include "engine/core/pivot.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/draw_state.h"
#include "engine/mesh/shader.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/texture.h"

namespace {

constexpr float kUnbounded = 1e9f;

// Drops the n oldest points (the front of the arrays) of a batch surface.
void DropOldest(Surface* s, int32_t n) {
  const auto cut = [](std::vector<float>& a, size_t count) {
    a.erase(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(std::min(count, a.size())));
  };
  cut(s->vert_coords, static_cast<size_t>(n) * 3);
  cut(s->vert_col, static_cast<size_t>(n) * 4);
  s->no_verts -= n;
}

}  // namespace

ParticleBatch* ParticleBatch::FindParticleBatch(const Entity* ent) {
  for (ParticleBatch* batch : particle_batch_list) {
    if (batch->brush.tex[0] == ent->brush.tex[0] && batch->brush.blend == ent->brush.blend &&
        batch->order == ent->order) {
      return batch;
    }
  }

  ParticleBatch* batch = new ParticleBatch();
  batch->trail = 1;
  batch->min_x = batch->min_y = batch->min_z = -kUnbounded;
  batch->max_x = batch->max_y = batch->max_z = kUnbounded;
  batch->reset_bounds = 1;
  batch->hide = 0;
  // Points are refilled every pass, so client arrays serve better than
  // buffers that would be uploaded again each time.
  Surface* surf = new Surface();
  surf->vbo_enabled = 0;
  surf->ShaderMat = ambient_shader;
  batch->surf_list.push_back(surf);
  batch->no_surfs = 1;
  // Listed under the root without recording it as the parent.
  batch->JoinList(entity_list, batch->entity_place);
  batch->JoinList(root_ent->child_list, batch->child_place);
  batch->brush.tex[0] = ent->brush.tex[0];
  batch->brush.blend = ent->brush.blend;
  batch->order = ent->order;
  particle_batch_list.push_back(batch);
  return batch;
}

void ParticleBatch::ParticleColor(const Entity* ent, float r, float g, float b, float a) {
  ParticleBatch* batch = FindParticleBatch(ent);
  constexpr double kPerLevel = 0.00392156862745098;  // 1 / 255
  batch->brush.red = static_cast<float>(r * kPerLevel + 2.0);
  batch->brush.green = static_cast<float>(g * kPerLevel + 2.0);
  batch->brush.blue = static_cast<float>(b * kPerLevel + 2.0);
  batch->brush.alpha = a + 2.0f;
}

void ParticleBatch::ParticleTrail(const Entity* ent, int32_t n) { FindParticleBatch(ent)->trail = n; }

void ParticleBatch::ParticleVector(const Entity* ent, float x, float y, float z) {
  // Written straight into the fields: nothing reads the batch's matrices.
  ParticleBatch* batch = FindParticleBatch(ent);
  batch->px = x;
  batch->py = y;
  batch->pz = z;
}

void ParticleBatch::FreeEntity() {
  particle_batch_list.remove(this);
  Mesh::FreeEntity();
}

void ParticleBatch::Render() {
  if (surf_list.empty() || surf_list.front() == nullptr) return;
  Surface* s = surf_list.front();

  glDisable(GL_ALPHA_TEST);
  // Like any mesh, a batch with an order takes no part in the depth test,
  // and one without takes part whatever the mesh before it left behind.
  bool restore_mask = false;
  if (order != 0) {
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    restore_mask = true;
  } else {
    glEnable(GL_DEPTH_TEST);
  }
  if (Global::fx1 != 1) {
    Global::fx1 = 1;
    glDisableClientState(GL_NORMAL_ARRAY);
  }
  if (Global::fx2 != 1) {
    Global::fx2 = 1;
    glEnableClientState(GL_COLOR_ARRAY);
    glEnable(GL_COLOR_MATERIAL);
  }
  if (s->alpha_enable == 1) {
    if (Global::alpha_enable != 1) {
      Global::alpha_enable = 1;
      glEnable(GL_BLEND);
    }
    glDepthMask(GL_FALSE);
    restore_mask = true;
  } else if (Global::alpha_enable != 0) {
    Global::alpha_enable = 0;
    glDisable(GL_BLEND);
  }
  if (brush.blend != Global::blend_mode) {
    Global::blend_mode = brush.blend;
    switch (brush.blend) {
      case 0:
      case 1:
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        break;
      case 2:
        glBlendFunc(GL_DST_COLOR, GL_ZERO);
        break;
      case 3:
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
        break;
      default:
        break;
    }
  }

  const int32_t points = std::min({std::max(s->no_verts, 0), static_cast<int32_t>(s->vert_coords.size() / 3),
                                   static_cast<int32_t>(s->vert_col.size() / 4)});

  // A GLSL material draws the points its own way, without point sprites.
  Shader* shader = s->ShaderMat;
  const Texture* t = shader == nullptr ? brush.tex[0] : nullptr;
  if (shader != nullptr) {
    // The material may read any of the surface's arrays, and points have no
    // texture coordinates or normals: each array must still hold a value for
    // every point, or GL reads past it (or from address 0).
    const size_t n = static_cast<size_t>(points);
    s->vert_tex_coords0.assign(n * 2, 0.0f);
    s->vert_tex_coords1.assign(n * 2, 0.0f);
    s->vert_norm.assign(n * 3, 0.0f);
    shader->TurnOn(mat, s, nullptr);
    glMatrixMode(GL_MODELVIEW);
  } else {
    // A batch without a texture (none given, or its texture freed) draws
    // plain points as large as a one texel wide texture would make them.
    const int tex_width = t != nullptr ? t->width : 1;
    const int view_height = camera_in_use != nullptr ? camera_in_use->vheight : Global::height;
    const GLfloat attenuation[3] = {0.0f, 0.0f, 1.0f};
    glEnable(GL_POINT_SPRITE);
    glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, attenuation);
    glEnable(GL_POINT_SMOOTH);
    // GL refuses sizes of 0 and below.
    glPointSize(std::max(static_cast<float>(tex_width * view_height) * 0.5f, 1.0f));
    glActiveTexture(GL_TEXTURE0);
    glClientActiveTexture(GL_TEXTURE0);
  }
  // A point sprite is the texture's whole square: its fully transparent
  // texels are dropped whether or not the batch blends, as a sprite drawn as
  // a quad loses them in its blending (the batch blends only by its key, not
  // by its sprites' own alpha or effects). A masked texture keeps its own,
  // higher threshold. The alpha function is put back after the draw.
  GLint alpha_func = GL_ALWAYS;
  GLfloat alpha_ref = 0.0f;
  const bool drop_clear = t != nullptr && (t->flags & Texture::kFlagMasked) == 0;
  if (drop_clear) {
    glGetIntegerv(GL_ALPHA_TEST_FUNC, &alpha_func);
    glGetFloatv(GL_ALPHA_TEST_REF, &alpha_ref);
    glAlphaFunc(GL_GREATER, 0.0f);
  }
  if (t != nullptr) {
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_ALPHA_TEST);
    ApplyTexEnvMode(t->blend);
    glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, GL_TRUE);
    glBindTexture(GL_TEXTURE_2D, t->texture);
  }

  // Points carry no normals: lit, their brightness would be whatever ambient
  // the mesh drawn before them left behind. They show their own colours, and
  // lighting is left as it was found for what is drawn next.
  const bool lit = glIsEnabled(GL_LIGHTING) == GL_TRUE;
  if (lit) glDisable(GL_LIGHTING);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glColorPointer(4, GL_FLOAT, 0, s->vert_col.data());
  glVertexPointer(3, GL_FLOAT, 0, s->vert_coords.data());
  if (points > 0) glDrawArrays(GL_POINTS, 0, points);

  if (lit) glEnable(GL_LIGHTING);
  if (shader == nullptr) {
    glDisable(GL_POINT_SPRITE);
    glDisable(GL_POINT_SMOOTH);
  }
  if (t != nullptr) {
    // Meshes drawn next set up only the layers they have: a texture left on
    // here would paint every untextured mesh after the batch.
    glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, GL_FALSE);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_ALPHA_TEST);
  }
  if (drop_clear) glAlphaFunc(static_cast<GLenum>(alpha_func), alpha_ref);
  if (restore_mask) glDepthMask(GL_TRUE);

  // Ageing along the trail: colours move by the brush's change per trail and
  // positions by the drift.
  if (trail >= 2) {
    const float per = 1.0f / static_cast<float>(trail);
    const float d[4] = {(brush.red - 2.0f) * per, (brush.green - 2.0f) * per, (brush.blue - 2.0f) * per,
                        (brush.alpha - 2.0f) * per};
    for (size_t i = 0; i + 3 < s->vert_col.size(); i += 4) {
      for (int c = 0; c < 4; ++c) s->vert_col[i + c] += d[c];
    }
    for (size_t i = 0; i + 2 < s->vert_coords.size(); i += 3) {
      s->vert_coords[i] += px;
      s->vert_coords[i + 1] += py;
      s->vert_coords[i + 2] += pz;
    }
  }

  const int32_t span = trail < 2 ? 1 : trail;
  const int32_t k = s->no_verts / span;
  if (k != 0) {
    s->vert_tex_coords0.clear();
    s->vert_tex_coords1.clear();
    if (k < s->no_verts) {
      DropOldest(s, k);
    } else {
      // clear() keeps the capacity: the next pass refills without allocating.
      s->vert_coords.clear();
      s->vert_col.clear();
      s->no_verts = 0;
    }
  }
  if (shader != nullptr) shader->TurnOff();
}
