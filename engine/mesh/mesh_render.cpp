// Drawing a mesh with the fixed-function pipeline: one glDrawElements per
// surface, from buffer objects or client arrays, with the entity's and the
// surface's brushes combined into one material.
//
// Blending, the blend function, the normal array and the colour array go
// through the engine-wide caches in Global, shared with every other render
// function: a GL call is made only when the wanted state differs from the
// cache, and the cache then takes the new value.

#include <GL/glew.h>

#include <algorithm>
#include <cstddef>

#include "engine/core/global.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/sprite.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/texture.h"

namespace {

// Effect bits of a brush's fx.
constexpr int32_t kFxFullBright = 1;
constexpr int32_t kFxVertexColours = 2;
constexpr int32_t kFxFlat = 4;
constexpr int32_t kFxNoFog = 8;
constexpr int32_t kFxNoCull = 16;

constexpr int32_t kBlendCustom = 6;

// The blend function of each mode; modes without an entry set none, which
// leaves the function in force.
struct BlendFunc {
  GLenum src, dst;
};
constexpr BlendFunc kBlendFuncs[] = {
    {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},  // 0: as 1
    {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},  // 1: alpha
    {GL_DST_COLOR, GL_ZERO},                 // 2: multiply
    {GL_SRC_ALPHA, GL_ONE},                  // 3: add
};
constexpr int32_t kBlendFuncCount = static_cast<int32_t>(sizeof(kBlendFuncs) / sizeof(kBlendFuncs[0]));

// The material a surface is drawn with: the entity's brush E over the
// surface's brush B.
struct Material {
  GLfloat colour[4];
  GLfloat shine;
  int32_t blend;
  int32_t blend_src, blend_dst;  // for the custom mode, from the brush whose mode is used
  int32_t fx;
};

// Stands in for a surface that has lost its brush: white, opaque, plain.
const Brush& PlainBrush() {
  static const Brush plain;
  return plain;
}

void CombineBrushes(const Brush& e, const Brush& b, Material& m) {
  m.colour[0] = e.red * b.red;
  m.colour[1] = e.green * b.green;
  m.colour[2] = e.blue * b.blue;
  m.colour[3] = e.alpha * b.alpha;
  if (e.shine != 0.0f && b.shine != 0.0f) {
    m.shine = e.shine * b.shine;
  } else {
    m.shine = e.shine != 0.0f ? e.shine : b.shine;
  }
  const Brush& chosen = e.blend != 0 ? e : b;
  m.blend = chosen.blend;
  m.blend_src = chosen.blend_src;
  m.blend_dst = chosen.blend_dst;
  m.fx = e.fx | b.fx;
}

void ApplyBlendFunc(const Material& m) {
  if (m.blend == Global::blend_mode) return;
  // The cache holds the mode only, so two custom blends in a row keep the
  // first one's factors.
  Global::blend_mode = m.blend;
  if (m.blend >= 0 && m.blend < kBlendFuncCount) {
    glBlendFunc(kBlendFuncs[m.blend].src, kBlendFuncs[m.blend].dst);
  } else if (m.blend == kBlendCustom) {
    glBlendFunc(static_cast<GLenum>(m.blend_src), static_cast<GLenum>(m.blend_dst));
  }
}

void ApplyTexEnv(const Texture& t) {
  switch (t.blend) {
    case 0:
      glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_REPLACE));
      break;
    case 1:
      glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_DECAL));
      break;
    case 3:
      glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_ADD));
      break;
    case 4:
      glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_COMBINE));
      glTexEnvf(GL_TEXTURE_ENV, GL_COMBINE_RGB, static_cast<GLfloat>(GL_DOT3_RGB_EXT));
      break;
    case 5:
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
      glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE);
      glTexEnvi(GL_TEXTURE_ENV, GL_RGB_SCALE, 2);
      break;
    case 6: {
      // The count is the texture's own field; never read past the arrays
      // that hold the entries.
      const int32_t count = std::min(t.tex_env_count, Texture::kMaxTexEnv);
      for (int32_t j = 0; j < count; ++j) {
        glTexEnvi(static_cast<GLenum>(t.tex_env_target[j]), static_cast<GLenum>(t.tex_env_pname[j]),
                  t.tex_env_param[j]);
      }
      break;
    }
    default:  // 2 and anything unknown
      glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_MODULATE));
      break;
  }
}

void DisableCubeState() {
  glDisable(GL_TEXTURE_CUBE_MAP);
  glDisable(GL_TEXTURE_GEN_S);
  glDisable(GL_TEXTURE_GEN_T);
  glDisable(GL_TEXTURE_GEN_R);
}

void CubeSetUp(const Texture& t, GLuint name) {
  glEnable(GL_TEXTURE_CUBE_MAP);
  glBindTexture(GL_TEXTURE_CUBE_MAP, name);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glEnable(GL_TEXTURE_GEN_S);
  glEnable(GL_TEXTURE_GEN_T);
  glEnable(GL_TEXTURE_GEN_R);
  GLint mode = 0;
  if (t.cube_mode == 1) mode = GL_REFLECTION_MAP;
  if (t.cube_mode == 2) mode = GL_NORMAL_MAP;
  if (mode != 0) {
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, mode);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, mode);
    glTexGeni(GL_R, GL_TEXTURE_GEN_MODE, mode);
  }
}

// Sets up texture layer i of a surface; returns false when neither brush has
// a texture in that slot. cube_marker is raised by sphere and cube mapping
// and lowered by nobody but the caller.
bool SetUpLayer(int i, const Brush& e, const Brush& b, const Surface& s, bool buffers, int& cube_marker) {
  const Texture* t = e.tex[i];
  GLuint name = static_cast<GLuint>(e.cache_frame[i]);
  if (t == nullptr) {
    t = b.tex[i];
    name = static_cast<GLuint>(b.cache_frame[i]);
  }
  if (t == nullptr) return false;

  glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + i));
  glClientActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + i));
  const int32_t flags = t->flags;
  // A cube map's name cannot be bound as a 2D texture (GL refuses it), and
  // the 2D settings would land on whatever 2D texture the unit holds: a cube
  // layer is bound and set up on the cube-map target alone.
  const bool cube = (flags & Texture::kFlagCubeMap) != 0;
  if (!cube) {
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, name);
  }

  if (flags & Texture::kFlagMasked) {
    glEnable(GL_ALPHA_TEST);
  } else {
    glDisable(GL_ALPHA_TEST);
  }
  if (!cube) {
    if (flags & Texture::kFlagMipmapped) {
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    } else {
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, (flags & Texture::kFlagClampU) ? GL_CLAMP_TO_EDGE : GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, (flags & Texture::kFlagClampV) ? GL_CLAMP_TO_EDGE : GL_REPEAT);
  }

  bool cube_set_up = false;
  if (flags & Texture::kFlagSphereMap) {
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_TEXTURE_GEN_T);
    if (flags & Texture::kFlagCubeMap) {
      CubeSetUp(*t, name);
      cube_set_up = true;
    } else {
      glDisable(GL_TEXTURE_CUBE_MAP);
      glDisable(GL_TEXTURE_GEN_R);
    }
    cube_marker = 1;
  } else if (flags & Texture::kFlagCubeMap) {
    CubeSetUp(*t, name);
    cube_set_up = true;
    cube_marker = 1;
  } else if (cube_marker != 0) {
    // An earlier layer generated coordinates on this unit's neighbours; this
    // one reads its own.
    DisableCubeState();
  }

  ApplyTexEnv(*t);

  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  const bool set1 = t->coords != 0;
  if (buffers) {
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(s.vbo_id[set1 ? Surface::kSlotTexCoords1 : Surface::kSlotTexCoords0]));
    glTexCoordPointer(2, GL_FLOAT, 0, nullptr);
  } else {
    glTexCoordPointer(2, GL_FLOAT, 0, set1 ? s.vert_tex_coords1.data() : s.vert_tex_coords0.data());
  }

  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  if (t->u_pos != 0.0f || t->v_pos != 0.0f) glTranslatef(t->u_pos, t->v_pos, 0.0f);
  if (t->angle != 0.0f) glRotatef(t->angle, 0.0f, 0.0f, 1.0f);
  if (t->u_scale != 1.0f || t->v_scale != 1.0f) glScalef(t->u_scale, t->v_scale, 1.0f);
  if (flags & Texture::kFlagSphereMap) glScalef(1.0f, -1.0f, -1.0f);
  if (cube_set_up) {
    glScalef(1.0f, -1.0f, -1.0f);
    // Reflection vectors are generated in eye space; turn them back into
    // world space with the transpose of the camera's rotation.
    GLfloat mv[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, mv);
    const GLfloat back[16] = {mv[0], mv[4], mv[8], 0.0f, mv[1], mv[5], mv[9], 0.0f,
                              mv[2], mv[6], mv[10], 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    glMultMatrixf(back);
  }
  return true;
}

// Whether the arrays of s hold everything a draw of its triangles reads, so
// that GL is never handed memory (or a buffer) shorter than the draw needs.
// Positions come from p, which is s itself or its anim surface.
bool ArraysComplete(const Surface& s, const Surface& p, int32_t fx) {
  if (s.no_tris <= 0 || s.no_verts <= 0) return false;
  const size_t n = static_cast<size_t>(s.no_verts);
  if (s.tris.size() < static_cast<size_t>(s.no_tris) * 3) return false;
  if (p.vert_coords.size() < n * 3) return false;
  if (!(fx & kFxFullBright) && s.vert_norm.size() < n * 3) return false;
  if ((fx & kFxVertexColours) && s.vert_col.size() < n * 4) return false;
  return s.vert_tex_coords0.size() >= n * 2 && s.vert_tex_coords1.size() >= n * 2;
}

}  // namespace

void Mesh::Render() {
  glDisable(GL_ALPHA_TEST);

  int restore_mask = 0;
  if (order != 0) {
    // Meshes with an order are drawn over (or under) everything else, without
    // taking part in the depth test.
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    restore_mask = 1;
    if (surf_list.empty()) {
      glDepthMask(GL_TRUE);
      return;
    }
  } else {
    glEnable(GL_DEPTH_TEST);
    if (surf_list.empty()) return;
  }
  int fog_marker = 0;

  const Sprite* sprite = dynamic_cast<const Sprite*>(this);
  const Matrix& draw_mat = sprite != nullptr ? mat_sp : mat;
  const Brush& e = brush;

  auto anim_it = anim_surf_list.begin();
  for (Surface* s : surf_list) {
    if (s == nullptr) continue;
    // The anim surface in the same place; a mesh with fewer anim surfaces
    // than surfaces draws the rest from their own positions.
    Surface* a = nullptr;
    if (anim != 0 && anim_it != anim_surf_list.end()) {
      a = *anim_it;
      ++anim_it;
    }
    Surface* p = s;
    if (anim_render != 0 && a != nullptr && a->vert_coords.size() >= s->vert_coords.size()) p = a;

    const bool buffers = s->vbo_enabled == 1 && s->no_tris >= vbo_min_tris;
    if (buffers) {
      // Uploads whatever changed since the last draw, including arrays that
      // grew without a dirty bit; makes no GL call when nothing did.
      s->UpdateVBO();
      if (a != nullptr) a->UpdateVBO();
    } else {
      s->FreeVBO();
    }

    Material m;
    const Brush& b = s->brush != nullptr ? *s->brush : PlainBrush();
    CombineBrushes(e, b, m);

    if (s->alpha_enable == 1) {
      if (Global::alpha_enable != 1) {
        Global::alpha_enable = 1;
        glEnable(GL_BLEND);
      }
      glDepthMask(GL_FALSE);
      restore_mask = 1;
    } else if (Global::alpha_enable != 0) {
      Global::alpha_enable = 0;
      glDisable(GL_BLEND);
    }
    ApplyBlendFunc(m);

    GLfloat ambient[4] = {ambient_red, ambient_green, ambient_blue, 1.0f};
    if (m.fx & kFxFullBright) {
      if (Global::fx1 != 1) {
        Global::fx1 = 1;
        glDisableClientState(GL_NORMAL_ARRAY);
      }
      ambient[0] = ambient[1] = ambient[2] = 1.0f;
    } else if (Global::fx1 != 0) {
      Global::fx1 = 0;
      glEnableClientState(GL_NORMAL_ARRAY);
    }
    if (m.fx & kFxVertexColours) {
      if (Global::fx2 != 1) {
        Global::fx2 = 1;
        glEnableClientState(GL_COLOR_ARRAY);
        glEnable(GL_COLOR_MATERIAL);
      }
    } else if (Global::fx2 != 0) {
      Global::fx2 = 0;
      glDisableClientState(GL_COLOR_ARRAY);
      glDisable(GL_COLOR_MATERIAL);
    }
    glShadeModel((m.fx & kFxFlat) ? GL_FLAT : GL_SMOOTH);
    if ((m.fx & kFxNoFog) && fog_enabled == 1) {
      glDisable(GL_FOG);
      fog_marker = 1;
    }
    if (m.fx & kFxNoCull) {
      glDisable(GL_CULL_FACE);
    } else {
      glEnable(GL_CULL_FACE);
    }

    if (buffers) {
      glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(p->vbo_id[Surface::kSlotCoords]));
      glVertexPointer(3, GL_FLOAT, 0, nullptr);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(s->vbo_id[Surface::kSlotTris]));
      if (!(m.fx & kFxFullBright)) {
        glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(s->vbo_id[Surface::kSlotNormals]));
        glNormalPointer(GL_FLOAT, 0, nullptr);
      }
      if (m.fx & kFxVertexColours) {
        glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(s->vbo_id[Surface::kSlotColors]));
        glColorPointer(4, GL_FLOAT, 0, nullptr);
      }
    } else {
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
      glVertexPointer(3, GL_FLOAT, 0, p->vert_coords.data());
      glNormalPointer(GL_FLOAT, 0, (m.fx & kFxFullBright) ? nullptr : s->vert_norm.data());
      glColorPointer(4, GL_FLOAT, 0, (m.fx & kFxVertexColours) ? s->vert_col.data() : nullptr);
    }

    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    const GLfloat specular[4] = {m.shine, m.shine, m.shine, m.shine};
    const GLfloat shininess = 100.0f;
    // Ambient and diffuse take the same colour: one call sets both, and each
    // material call costs the driver a vertex-format change.
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, m.colour);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SHININESS, &shininess);

    // Texture layers. Surfaces drawn with a GLSL material take no layers here.
    int layers = 0;
    int cube_marker = 0;
    if (s->ShaderMat == nullptr) {
      layers = std::min(std::max(e.no_texs, b.no_texs), static_cast<int32_t>(Brush::kMaxTextures));
      for (int i = 0; i < layers; ++i) SetUpLayer(i, e, b, *s, buffers, cube_marker);
    }

    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glMultMatrixf(&draw_mat.grid[0][0]);
    if (ArraysComplete(*s, *p, m.fx)) {
      glDrawElements(GL_TRIANGLES, s->no_tris * 3, GL_UNSIGNED_SHORT, buffers ? nullptr : s->tris.data());
    }
    glPopMatrix();

    for (int i = 0; i < layers; ++i) {
      glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + i));
      glClientActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + i));
      glMatrixMode(GL_TEXTURE);
      glLoadIdentity();
      glDisable(GL_TEXTURE_2D);
      glDisableClientState(GL_TEXTURE_COORD_ARRAY);
      if (cube_marker != 0) DisableCubeState();
    }
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);

    if (restore_mask == 1) glDepthMask(GL_TRUE);
    if (fog_enabled == 1) {
      if (fog_marker == 1) glEnable(GL_FOG);
      fog_marker = 0;
    }
    restore_mask = 0;
  }

  if (fog_enabled == 1 && fog_marker != 0) glEnable(GL_FOG);
}
