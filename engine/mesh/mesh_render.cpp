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
#include <cstring>
#include <iterator>
#include <typeinfo>
#include <vector>

#include "engine/core/global.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/draw_state.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/shader.h"
#include "engine/mesh/sprite.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/surface_draw.h"
#include "engine/mesh/texture.h"

namespace {

// Effect bits of a brush's fx.
constexpr int32_t kFxFullBright = 1;
constexpr int32_t kFxVertexColours = 2;
constexpr int32_t kFxFlat = 4;
constexpr int32_t kFxNoFog = 8;
constexpr int32_t kFxNoCull = 16;

constexpr int32_t kBlendCustom = 6;

constexpr GLfloat kShininess = 100.0f;

using Material = DrawMaterial;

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
  // The factors matter to the custom mode alone (and lie on a line of the
  // brush nothing else reads).
  const bool custom = chosen.blend == kBlendCustom;
  m.blend_src = custom ? chosen.blend_src : 0;
  m.blend_dst = custom ? chosen.blend_dst : 0;
  m.fx = e.fx | b.fx;
}

void ApplyBlendFunc(const Material& m) {
  if (m.blend == Global::blend_mode) return;
  // The cache holds the mode only, so two custom blends in a row keep the
  // first one's factors.
  Global::blend_mode = m.blend;
  // Modes without a function of their own but the custom one leave it.
  if (!ApplyBlendMode(m.blend) && m.blend == kBlendCustom) {
    glBlendFunc(static_cast<GLenum>(m.blend_src), static_cast<GLenum>(m.blend_dst));
  }
}

void ApplyTexEnv(const Texture& t) {
  // Mode 6 sends the texture's own list of environment settings; the count
  // is the texture's own field, so never read past the arrays that hold it.
  if (t.blend != 6) return ApplyTexEnvMode(t.blend);
  const int32_t count = std::min(t.tex_env_count, Texture::kMaxTexEnv);
  for (int32_t j = 0; j < count; ++j) {
    glTexEnvi(static_cast<GLenum>(t.tex_env_target[j]), static_cast<GLenum>(t.tex_env_pname[j]),
              t.tex_env_param[j]);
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

  SetUpGeneratedCoords(*t, name, cube_marker);

  ApplyTexEnv(*t);

  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  const bool set1 = t->coords != 0;
  if (buffers) {
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(s.vbo_id[set1 ? Surface::kSlotTexCoords1 : Surface::kSlotTexCoords0]));
    glTexCoordPointer(2, GL_FLOAT, 0, nullptr);
  } else {
    glTexCoordPointer(2, GL_FLOAT, 0, set1 ? s.vert_tex_coords1.data() : s.vert_tex_coords0.data());
  }

  LoadTextureMatrix(*t);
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

// The steps of one surface's draw, shared by Mesh::Render and the records
// the pass draws from, so that both make the same calls in the same order.

// The set-up of a mesh before its first surface; restore_mask starts at 1
// for an ordered mesh.
void BeginMesh(bool ordered, int& restore_mask) {
  SetCapability(GL_ALPHA_TEST, false);
  restore_mask = 0;
  if (ordered) {
    // Meshes with an order are drawn over (or under) everything else, without
    // taking part in the depth test.
    SetCapability(GL_DEPTH_TEST, false);
    DepthMaskOff();
    restore_mask = 1;
  } else {
    SetCapability(GL_DEPTH_TEST, true);
  }
}

// Blending, depth writes, effects and culling of one surface; ambient
// receives the light-model ambient that goes with them.
void BeginSurface(const Material& m, bool blended, int& restore_mask, int& fog_marker, GLfloat ambient[4]) {
  if (blended) {
    if (Global::alpha_enable != 1) {
      Global::alpha_enable = 1;
      glEnable(GL_BLEND);
    }
    if (restore_mask == 0) DepthMaskOff();
    restore_mask = 1;
  } else if (Global::alpha_enable != 0) {
    Global::alpha_enable = 0;
    glDisable(GL_BLEND);
  }
  ApplyBlendFunc(m);

  ApplyFullBright((m.fx & kFxFullBright) != 0, ambient);
  ApplyVertexColours((m.fx & kFxVertexColours) != 0);
  SetShadeModel((m.fx & kFxFlat) ? GL_FLAT : GL_SMOOTH);
  if ((m.fx & kFxNoFog) && fog_enabled == 1) {
    glDisable(GL_FOG);
    fog_marker = 1;
  }
  SetCapability(GL_CULL_FACE, (m.fx & kFxNoCull) == 0);
}

void BindSurfaceBuffers(GLuint coords, GLuint tris, GLuint normals, GLuint colours, int32_t fx) {
  glBindBuffer(GL_ARRAY_BUFFER, coords);
  glVertexPointer(3, GL_FLOAT, 0, nullptr);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, tris);
  if (!(fx & kFxFullBright)) {
    glBindBuffer(GL_ARRAY_BUFFER, normals);
    glNormalPointer(GL_FLOAT, 0, nullptr);
  }
  if (fx & kFxVertexColours) {
    glBindBuffer(GL_ARRAY_BUFFER, colours);
    glColorPointer(4, GL_FLOAT, 0, nullptr);
  }
}

void ApplyMaterial(const Material& m, const GLfloat ambient[4]) {
  SetLightModelAmbient(ambient);
  // Ambient and diffuse take the same colour: one call sets both, and each
  // material call costs the driver a vertex-format change.
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, m.colour);
  ApplySpecular(m.shine, kShininess);
}

// The triangles under the mesh's matrix; nothing is drawn from incomplete
// arrays. In a run of recorded draws the matrix is loaded over the run's
// view (see LoadRunModel), else pushed and popped around the draw.
void DrawTriangles(const Mesh* mesh, const Surface* s, const float* mat, bool complete, GLsizei count,
                   const void* corners, int restore_mask, bool run_model) {
  if (restore_mask == 0) SettleDepthMask();
  if (run_model) {
    LoadRunModel(mat);
    if (complete) {
      if (draw_watch != nullptr) draw_watch(mesh, s);
      glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_SHORT, corners);
    }
    return;
  }
  SetModelviewMode();
  glPushMatrix();
  glMultMatrixf(mat);
  if (complete) {
    if (draw_watch != nullptr) draw_watch(mesh, s);
    glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_SHORT, corners);
  }
  glPopMatrix();
}

void EndSurface(int layers, int cube_marker, int& restore_mask, int& fog_marker, Shader* shader, int32_t fx) {
  ResetTextureLayers(layers, cube_marker);
  TexCoordArrayOff();

  if (restore_mask == 1) DepthMaskOn();
  if (fog_enabled == 1) {
    if (fog_marker == 1) glEnable(GL_FOG);
    fog_marker = 0;
  }
  if (shader != nullptr) shader->TurnOff();
  // Texture layers and GLSL materials set state of their own, and colour
  // material leaves the last vertex colour in the material it tracks.
  if (layers > 0 || shader != nullptr || (fx & kFxVertexColours)) ForgetDrawRunState();
  restore_mask = 0;
}

}  // namespace

void Mesh::Render() {
  int restore_mask = 0;
  BeginMesh(order != 0, restore_mask);
  if (surf_list.empty()) {
    if (restore_mask == 1) DepthMaskOn();
    return;
  }
  int fog_marker = 0;

  const Sprite* sprite = typeid(*this) == typeid(Mesh) ? nullptr : dynamic_cast<const Sprite*>(this);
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
    // A morph surface holds several key blocks; the anim surface needs one.
    if (anim_render != 0 && a != nullptr && a->vert_coords.size() >= static_cast<size_t>(s->no_verts) * 3) p = a;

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

    GLfloat ambient[4];
    BeginSurface(m, s->alpha_enable == 1, restore_mask, fog_marker, ambient);

    if (buffers) {
      BindSurfaceBuffers(static_cast<GLuint>(p->vbo_id[Surface::kSlotCoords]),
                         static_cast<GLuint>(s->vbo_id[Surface::kSlotTris]),
                         static_cast<GLuint>(s->vbo_id[Surface::kSlotNormals]),
                         static_cast<GLuint>(s->vbo_id[Surface::kSlotColors]), m.fx);
    } else {
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
      glVertexPointer(3, GL_FLOAT, 0, p->vert_coords.data());
      glNormalPointer(GL_FLOAT, 0, (m.fx & kFxFullBright) ? nullptr : s->vert_norm.data());
      glColorPointer(4, GL_FLOAT, 0, (m.fx & kFxVertexColours) ? s->vert_col.data() : nullptr);
    }

    ApplyMaterial(m, ambient);

    // Texture layers. Surfaces drawn with a GLSL material take no layers here.
    int layers = 0;
    int cube_marker = 0;
    if (s->ShaderMat != nullptr) {
      ForgetDrawRunState();
      s->ShaderMat->TurnOn(mat, s, nullptr);
    } else {
      layers = std::min(std::max(e.no_texs, b.no_texs), static_cast<int32_t>(Brush::kMaxTextures));
      if (layers > 0) ForgetDrawRunState();
      for (int i = 0; i < layers; ++i) SetUpLayer(i, e, b, *s, buffers, cube_marker);
    }

    DrawTriangles(this, s, &draw_mat.grid[0][0], ArraysComplete(*s, *p, m.fx), s->no_tris * 3, buffers ? nullptr : s->tris.data(),
                  restore_mask, false);

    EndSurface(layers, cube_marker, restore_mask, fog_marker, s->ShaderMat, m.fx);
  }

  if (fog_enabled == 1 && fog_marker != 0) glEnable(GL_FOG);
}

bool RecordSurfaceDraws(Mesh* mesh, std::vector<SurfaceDraw>& out) {
  if (typeid(*mesh) != typeid(Mesh) || mesh->anim != 0) return false;
  const size_t first = out.size();
  const Brush& e = mesh->brush;
  bool mesh_start = true;
  for (Surface* s : mesh->surf_list) {
    if (s == nullptr) continue;
    const Brush& b = s->brush != nullptr ? *s->brush : PlainBrush();
    const bool plain = s->ShaderMat == nullptr && s->vbo_enabled == 1 && s->no_tris >= vbo_min_tris &&
                       std::max(e.no_texs, b.no_texs) <= 0 && s->PendingVBO() == 0;
    if (!plain) {
      out.resize(first);
      return false;
    }
    // What the draw's UpdateVBO would do with nothing to upload.
    s->reset_vbo = 0;
    SurfaceDraw d;
    Material& m = d.material;
    CombineBrushes(e, b, m);
    std::memcpy(d.mat, &mesh->mat.grid[0][0], sizeof d.mat);
    d.coords = static_cast<uint32_t>(s->vbo_id[Surface::kSlotCoords]);
    d.normals = static_cast<uint32_t>(s->vbo_id[Surface::kSlotNormals]);
    d.colours = static_cast<uint32_t>(s->vbo_id[Surface::kSlotColors]);
    d.tris = static_cast<uint32_t>(s->vbo_id[Surface::kSlotTris]);
    d.count = s->no_tris * 3;
    d.mesh_start = mesh_start ? 1 : 0;
    d.ordered = mesh->order != 0 ? 1 : 0;
    d.blended = s->alpha_enable == 1 ? 1 : 0;
    d.complete = ArraysComplete(*s, *s, m.fx) ? 1 : 0;
    d.mesh = mesh;
    d.surface = s;
    out.push_back(d);
    mesh_start = false;
  }
  // A mesh without a surface to draw still makes its set-up calls.
  if (mesh_start) return false;
  return true;
}

void IssueSurfaceDraw(const SurfaceDraw& d) {
  // restore_mask as Mesh::Render carries it: raised by an ordered mesh for
  // its first surface, by blending for its own surface, lowered after each.
  int restore_mask = 0;
  if (d.mesh_start) BeginMesh(d.ordered != 0, restore_mask);
  int fog_marker = 0;
  const Material& m = d.material;
  GLfloat ambient[4];
  BeginSurface(m, d.blended != 0, restore_mask, fog_marker, ambient);
  BindSurfaceBuffers(d.coords, d.tris, d.normals, d.colours, m.fx);
  ApplyMaterial(m, ambient);
  DrawTriangles(d.mesh, d.surface, d.mat, d.complete != 0, d.count, nullptr, restore_mask, InDrawRun());
  EndSurface(0, 0, restore_mask, fog_marker, nullptr, m.fx);
}
