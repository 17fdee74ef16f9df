// The material side of GLSL materials: which textures feed which texture
// units, values written into the program at once or recorded and sent again
// before every draw, and the two calls that wrap each draw of a surface or
// terrain drawn with a material.

#include <GL/glew.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "engine/content/terrain.h"
#include "engine/core/camera.h"
#include "engine/core/freed.h"
#include "engine/core/global.h"
#include "engine/core/matrix.h"
#include "engine/mesh/draw_state.h"
#include "engine/mesh/shader.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/texture.h"

namespace {

// The arrays a vertex attribute can read, by kind 1-6: the surface array,
// its buffer slot, components and stride, and the byte offset of the same
// values inside a terrain vertex (-1: terrains have none).
struct AttributeKind {
  std::vector<float> Surface::*array;
  int slot;
  GLint components;
  GLsizei stride;
  int terrain_offset;
};
const AttributeKind kAttributeKinds[] = {
    {&Surface::vert_coords, Surface::kSlotCoords, 3, 0, 0},
    {&Surface::vert_tex_coords0, Surface::kSlotTexCoords0, 2, 0, 24},
    {&Surface::vert_tex_coords1, Surface::kSlotTexCoords1, 2, 0, 24},
    {&Surface::vert_norm, Surface::kSlotNormals, 3, 0, 12},
    {&Surface::vert_col, Surface::kSlotColors, 3, 16, -1},
    {&Surface::vert_col, Surface::kSlotColors, 4, 0, -1},
};
constexpr int32_t kAttributeKindCount = static_cast<int32_t>(sizeof(kAttributeKinds) / sizeof(kAttributeKinds[0]));
constexpr GLsizei kTerrainStride = 8 * sizeof(float);

const AttributeKind* KindOf(int32_t kind) {
  return kind >= 1 && kind <= kAttributeKindCount ? &kAttributeKinds[kind - 1] : nullptr;
}

// The view matrix of a camera: the inverse of its rigid world matrix, in GL
// column order.
void ViewMatrix(const Camera& camera, GLfloat v[16]) {
  const float(*m)[4] = camera.mat.grid;
  const float tx = m[3][0], ty = m[3][1], tz = m[3][2];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) v[4 * c + r] = m[r][c];
    v[4 * r + 3] = 0.0f;
    v[12 + r] = -(m[r][0] * tx + m[r][1] * ty + m[r][2] * tz);
  }
  v[15] = 1.0f;
}

// out := a x b in GL column order (b applied first).
void MultiplyColumnMajor(const GLfloat a[16], const GLfloat b[16], GLfloat out[16]) {
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      GLfloat sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a[4 * k + r] * b[4 * c + k];
      out[4 * c + r] = sum;
    }
  }
}

// The texture environment of a slot: the drawing paths' own, except that
// dot3 (blend 4) is set up with the extension's constant. There are no
// custom lists here: blend 6 modulates.
void SetTexEnv(int32_t blend) {
  if (blend != 4) {
    ApplyTexEnvMode(blend);
    return;
  }
  glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_COMBINE));
  glTexEnvf(GL_TEXTURE_ENV, GL_COMBINE_RGB, static_cast<GLfloat>(GL_DOT3_RGB_EXT));
}

void SetFilters(GLenum target, bool mipmapped, GLint plain) {
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, mipmapped ? GL_LINEAR : plain);
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, mipmapped ? GL_LINEAR_MIPMAP_LINEAR : plain);
}

// Sets up texture unit k for one slot of a surface's draw. marker is raised by
// sphere and cube mapping, for the units after them.
void SetUpUnit(int k, const ShaderTextureSlot& slot, const Surface& s, int& marker) {
  const Texture& t = *slot.tex;
  const GLenum unit = static_cast<GLenum>(GL_TEXTURE0 + k);
  glActiveTexture(unit);
  glClientActiveTexture(unit);

  const int32_t flags = t.flags;
  const bool mipmapped = (flags & Texture::kFlagMipmapped) != 0;
  const bool cube = (flags & Texture::kFlagCubeMap) != 0;
  // A cube map's name cannot be bound as a 2D texture: GL refuses the bind,
  // and the 2D settings would land on whatever texture is bound there. The
  // cube set-up below binds it where it belongs.
  const bool plain_2d = slot.is_3d == 0 && !cube;
  if (slot.is_3d != 0) {
    glEnable(GL_TEXTURE_3D);
    glBindTexture(GL_TEXTURE_3D, t.texture);
    SetFilters(GL_TEXTURE_3D, mipmapped, GL_LINEAR);
  } else if (plain_2d) {
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, t.texture);
    SetFilters(GL_TEXTURE_2D, mipmapped, GL_NEAREST);
  }
  if (flags & Texture::kFlagMasked) {
    glEnable(GL_ALPHA_TEST);
  } else {
    glDisable(GL_ALPHA_TEST);
  }
  if (!cube) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, (flags & Texture::kFlagClampU) ? GL_CLAMP_TO_EDGE : GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, (flags & Texture::kFlagClampV) ? GL_CLAMP_TO_EDGE : GL_REPEAT);
  }

  SetUpGeneratedCoords(t, t.texture, marker);

  SetTexEnv(t.blend);

  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  const bool buffers = s.vbo_enabled == 1 && s.no_tris >= vbo_min_tris;
  const bool set1 = slot.is_3d != 0 || t.coords != 0;
  // A 3D material reads (u, v, w) of set 1; set 1 holds triples only once
  // they were made, and GL must never read past the array.
  GLint components = 2;
  if (slot.is_3d != 0 && s.vert_tex_coords1.size() >= static_cast<size_t>(s.no_verts) * 3) components = 3;
  if (buffers) {
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(s.vbo_id[set1 ? Surface::kSlotTexCoords1 : Surface::kSlotTexCoords0]));
    glTexCoordPointer(components, GL_FLOAT, 0, nullptr);
  } else {
    glTexCoordPointer(components, GL_FLOAT, 0, set1 ? s.vert_tex_coords1.data() : s.vert_tex_coords0.data());
  }

  LoadTextureMatrix(t);
}

}  // namespace

// --- who refers to a material, and what a material refers to -------------------

namespace {

// Every live shader. A plain pointer, so a shader built during static
// start-up finds it already empty.
Shader* shader_chain = nullptr;

// A material is pointed at by surfaces, terrains and ambient_shader, and
// itself points at textures (its slots) and surfaces (UseSurface), owning
// none of them.
const FreeListener forget_material_references(
    [](FreedKind kind, void* object) { Shader::ForgetFreed(kind, object); });

}  // namespace

void Shader::ForgetFreed(FreedKind kind, const void* object) {
  switch (kind) {
    case FreedKind::kShader: {
      const Shader* shader = static_cast<const Shader*>(object);
      Surface::ForgetShader(shader);
      // Terrains are found through their own list: they are not in
      // entity_list.
      for (Terrain* terrain : Terrain::terrain_list) {
        if (terrain->ShaderMat == shader) terrain->ShaderMat = nullptr;
      }
      if (ambient_shader == shader) ambient_shader = nullptr;
      return;
    }
    case FreedKind::kTexture:
      for (Shader* shader = shader_chain; shader != nullptr; shader = shader->next_shader_) {
        for (ShaderTextureSlot* slot : shader->slots) {
          if (slot != nullptr && slot->tex == object) slot->tex = nullptr;
        }
      }
      return;
    case FreedKind::kSurface:
      // The attribute is no longer fed: a null surface would mean "the one
      // being drawn", which the caller did not ask for.
      for (Shader* shader = shader_chain; shader != nullptr; shader = shader->next_shader_) {
        std::vector<ShaderParam>& list = shader->params;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [object](const ShaderParam& p) {
                                    return p.type == kParamSurface && p.values[0].surface == object;
                                  }),
                   list.end());
      }
      return;
    default:
      return;
  }
}

Shader::Shader() {
  next_shader_ = shader_chain;
  if (shader_chain != nullptr) shader_chain->prev_shader_ = this;
  shader_chain = this;
}

Shader::~Shader() {
  if (prev_shader_ != nullptr) {
    prev_shader_->next_shader_ = next_shader_;
  } else if (shader_chain == this) {
    shader_chain = next_shader_;
  }
  if (next_shader_ != nullptr) next_shader_->prev_shader_ = prev_shader_;
}

// --- texture slots -------------------------------------------------------------

void Shader::SetSlot(const std::string& sampler, int32_t index, Texture* tex, int32_t is_3d) {
  ShaderTextureSlot* slot = new ShaderTextureSlot();
  slot->name = sampler;
  slot->tex = tex;
  slot->index = index;
  slot->is_3d = is_3d;
  delete slots[index];
  slots[index] = slot;
  textures_changed = 1;
  ++slot_count;
}

Texture* Shader::ShaderTexture(std::string sampler, int32_t index, Texture* tex) {
  // Slots are a fixed array: an index outside it names nothing.
  if (index < 0 || index >= kSlots) return nullptr;
  SetSlot(sampler, index, tex, 0);
  return tex;
}

void Shader::ShaderMaterial(std::string sampler, int32_t index, Texture* tex) {
  if (index < 0 || index >= kSlots) return;
  SetSlot(sampler, index, tex, 1);
}

// --- immediate setters -----------------------------------------------------------

void Shader::SetFloatN(const std::string& var, int n, const float* v) {
  BindProgram();
  if (program == nullptr) return;
  switch (n) {
    case 1: program->SetFloat(var, v[0]); break;
    case 2: program->SetFloat2(var, v[0], v[1]); break;
    case 3: program->SetFloat3(var, v[0], v[1], v[2]); break;
    default: program->SetFloat4(var, v[0], v[1], v[2], v[3]); break;
  }
  RestoreProgram();
}

void Shader::SetIntegerN(const std::string& var, int n, const int32_t* v) {
  BindProgram();
  if (program == nullptr) return;
  const GLint loc = glGetUniformLocation(program->program_id, var.c_str());
  switch (n) {
    case 1: glUniform1i(loc, v[0]); break;
    case 2: glUniform2i(loc, v[0], v[1]); break;
    case 3: glUniform3i(loc, v[0], v[1], v[2]); break;
    default: glUniform4i(loc, v[0], v[1], v[2], v[3]); break;
  }
  RestoreProgram();
}

void Shader::SetFloat(const std::string& var, float x) { SetFloatN(var, 1, &x); }
void Shader::SetFloat2(const std::string& var, float x, float y) {
  const float v[2] = {x, y};
  SetFloatN(var, 2, v);
}
void Shader::SetFloat3(const std::string& var, float x, float y, float z) {
  const float v[3] = {x, y, z};
  SetFloatN(var, 3, v);
}
void Shader::SetFloat4(const std::string& var, float x, float y, float z, float w) {
  const float v[4] = {x, y, z, w};
  SetFloatN(var, 4, v);
}
void Shader::SetInteger(const std::string& var, int32_t x) { SetIntegerN(var, 1, &x); }
void Shader::SetInteger2(const std::string& var, int32_t x, int32_t y) {
  const int32_t v[2] = {x, y};
  SetIntegerN(var, 2, v);
}
void Shader::SetInteger3(const std::string& var, int32_t x, int32_t y, int32_t z) {
  const int32_t v[3] = {x, y, z};
  SetIntegerN(var, 3, v);
}
void Shader::SetInteger4(const std::string& var, int32_t x, int32_t y, int32_t z, int32_t w) {
  const int32_t v[4] = {x, y, z, w};
  SetIntegerN(var, 4, v);
}

void ProgramObject::SetFloatN(const std::string& var, int n, const float* v) {
  auto found = variables.find(var);
  if (found == variables.end()) return;
  if (found->second == kUniform) {
    const GLint loc = glGetUniformLocation(program_id, var.c_str());
    switch (n) {
      case 1: glUniform1f(loc, v[0]); break;
      case 2: glUniform2f(loc, v[0], v[1]); break;
      case 3: glUniform3f(loc, v[0], v[1], v[2]); break;
      default: glUniform4f(loc, v[0], v[1], v[2], v[3]); break;
    }
  } else if (found->second == kAttribute) {
    const GLint loc = glGetAttribLocation(program_id, var.c_str());
    if (loc < 0) return;
    const GLuint index = static_cast<GLuint>(loc);
    switch (n) {
      case 1: glVertexAttrib1f(index, v[0]); break;
      case 2: glVertexAttrib2f(index, v[0], v[1]); break;
      case 3: glVertexAttrib3f(index, v[0], v[1], v[2]); break;
      default: glVertexAttrib4f(index, v[0], v[1], v[2], v[3]); break;
    }
  }
}

void ProgramObject::SetFloat(const std::string& var, float x) { SetFloatN(var, 1, &x); }
void ProgramObject::SetFloat2(const std::string& var, float x, float y) {
  const float v[2] = {x, y};
  SetFloatN(var, 2, v);
}
void ProgramObject::SetFloat3(const std::string& var, float x, float y, float z) {
  const float v[3] = {x, y, z};
  SetFloatN(var, 3, v);
}
void ProgramObject::SetFloat4(const std::string& var, float x, float y, float z, float w) {
  const float v[4] = {x, y, z, w};
  SetFloatN(var, 4, v);
}

// --- vertex attribute arrays -------------------------------------------------------

void ProgramObject::SurfaceAttribute(const std::string& var, Surface* surf, int32_t kind) {
  const GLint loc = glGetAttribLocation(program_id, var.c_str());
  if (loc < 0 || surf == nullptr) return;
  const GLuint index = static_cast<GLuint>(loc);
  const AttributeKind* k = KindOf(kind);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  if (k == nullptr) {
    // No array of the surface is of this kind: the attribute reads its
    // constant value rather than an array it was pointed at before.
    glDisableVertexAttribArray(index);
    return;
  }
  // A surface that has never been drawn from buffers has no buffer to
  // point at; its array in memory serves instead of address 0.
  const GLuint buffer = static_cast<GLuint>(surf->vbo_id[k->slot]);
  if (surf->vbo_enabled != 0 && buffer != 0) {
    // The kind number doubles as the dirty bits of the next upload.
    surf->reset_vbo = kind;
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glVertexAttribPointer(index, k->components, GL_FLOAT, GL_FALSE, k->stride, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  } else {
    glVertexAttribPointer(index, k->components, GL_FLOAT, GL_FALSE, k->stride, (surf->*(k->array)).data());
  }
  glEnableVertexAttribArray(index);
}

void ProgramObject::VertexArrayAttribute(const std::string& var, const std::vector<float>* vertices,
                                         int32_t kind) {
  const GLint loc = glGetAttribLocation(program_id, var.c_str());
  if (loc < 0) return;
  const GLuint index = static_cast<GLuint>(loc);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  const AttributeKind* k = KindOf(kind);
  if (k == nullptr || k->terrain_offset < 0 || vertices == nullptr) {
    // Nothing of the vertex array fits this kind. Switched on, the attribute
    // would read whatever array it was last pointed at, perhaps one freed
    // since; switched off, it reads its constant value.
    glDisableVertexAttribArray(index);
    return;
  }
  const GLint components = kind == 1 || kind == 4 ? 3 : 2;
  glVertexAttribPointer(index, components, GL_FLOAT, GL_FALSE, kTerrainStride,
                        reinterpret_cast<const char*>(vertices->data()) + k->terrain_offset);
  glEnableVertexAttribArray(index);
}

// --- parameters --------------------------------------------------------------------

void Shader::AddParam(const std::string& var, int32_t type, ShaderValue v0, ShaderValue v1, ShaderValue v2,
                      ShaderValue v3) {
  ShaderParam p;
  p.name = var;
  p.type = type;
  p.values[0] = v0;
  p.values[1] = v1;
  p.values[2] = v2;
  p.values[3] = v3;
  params.push_back(p);
}

namespace {
ShaderValue F(float* p) {
  ShaderValue v;
  v.f = p;
  return v;
}
ShaderValue I(int32_t* p) {
  ShaderValue v;
  v.i = p;
  return v;
}
}  // namespace

void Shader::UseFloat(const std::string& var, float* x) { AddParam(var, kParamFloat, F(x)); }
void Shader::UseFloat2(const std::string& var, float* x, float* y) { AddParam(var, kParamFloat + 1, F(x), F(y)); }
void Shader::UseFloat3(const std::string& var, float* x, float* y, float* z) {
  AddParam(var, kParamFloat + 2, F(x), F(y), F(z));
}
void Shader::UseFloat4(const std::string& var, float* x, float* y, float* z, float* w) {
  AddParam(var, kParamFloat + 3, F(x), F(y), F(z), F(w));
}
void Shader::UseInteger(const std::string& var, int32_t* x) { AddParam(var, kParamInteger, I(x)); }
void Shader::UseInteger2(const std::string& var, int32_t* x, int32_t* y) {
  AddParam(var, kParamInteger + 1, I(x), I(y));
}
void Shader::UseInteger3(const std::string& var, int32_t* x, int32_t* y, int32_t* z) {
  AddParam(var, kParamInteger + 2, I(x), I(y), I(z));
}
void Shader::UseInteger4(const std::string& var, int32_t* x, int32_t* y, int32_t* z, int32_t* w) {
  AddParam(var, kParamInteger + 3, I(x), I(y), I(z), I(w));
}

void Shader::UseSurface(const std::string& var, Surface* surf, int32_t kind) {
  ShaderValue s;
  s.surface = surf;
  ShaderValue k;
  k.number = kind;
  AddParam(var, kParamSurface, s, k);
}

void Shader::UseMatrix(const std::string& var, int32_t kind) {
  // Only four matrices exist; any other kind would record a type nothing
  // can send.
  if (kind < 0 || kind > 3) return;
  AddParam(var, kParamModel + kind);
}

// --- draw hooks ----------------------------------------------------------------------

void Shader::TurnOn(const Matrix& model, Surface* surf, const std::vector<float>* vertices) {
  BindProgram();
  int marker = 0;

  const GLfloat* model_gl = &model.grid[0][0];
  // Indexed, not iterated: nothing may add parameters during a draw, but the
  // count is read afresh each step all the same.
  for (size_t i = 0; program != nullptr && i < params.size(); ++i) {
    const ShaderParam& p = params[i];
    const ShaderValue* v = p.values;
    const GLuint id = program->program_id;
    switch (p.type) {
      case kParamFloat: program->SetFloat(p.name, *v[0].f); break;
      case kParamFloat + 1: program->SetFloat2(p.name, *v[0].f, *v[1].f); break;
      case kParamFloat + 2: program->SetFloat3(p.name, *v[0].f, *v[1].f, *v[2].f); break;
      case kParamFloat + 3: program->SetFloat4(p.name, *v[0].f, *v[1].f, *v[2].f, *v[3].f); break;
      case kParamInteger: glUniform1i(glGetUniformLocation(id, p.name.c_str()), *v[0].i); break;
      case kParamInteger + 1: glUniform2i(glGetUniformLocation(id, p.name.c_str()), *v[0].i, *v[1].i); break;
      case kParamInteger + 2:
        glUniform3i(glGetUniformLocation(id, p.name.c_str()), *v[0].i, *v[1].i, *v[2].i);
        break;
      case kParamInteger + 3:
        glUniform4i(glGetUniformLocation(id, p.name.c_str()), *v[0].i, *v[1].i, *v[2].i, *v[3].i);
        break;
      case kParamSurface: {
        const int32_t kind = static_cast<int32_t>(v[1].number);
        if (v[0].surface != nullptr) {
          program->SurfaceAttribute(p.name, v[0].surface, kind);
        } else if (surf != nullptr) {
          program->SurfaceAttribute(p.name, surf, kind);
        } else {
          program->VertexArrayAttribute(p.name, vertices, kind);
        }
        break;
      }
      case kParamModel:
        glUniformMatrix4fv(glGetUniformLocation(id, p.name.c_str()), 1, GL_FALSE, model_gl);
        break;
      case kParamView:
      case kParamProjection:
      case kParamModelView: {
        // Without a camera in use there is no view to send.
        if (camera_in_use == nullptr) break;
        GLfloat view[16];
        GLfloat model_view[16];
        const GLfloat* send = camera_in_use->proj_mat;
        if (p.type != kParamProjection) {
          ViewMatrix(*camera_in_use, view);
          send = view;
          if (p.type == kParamModelView) {
            MultiplyColumnMajor(view, model_gl, model_view);
            send = model_view;
          }
        }
        glUniformMatrix4fv(glGetUniformLocation(id, p.name.c_str()), 1, GL_FALSE, send);
        break;
      }
      default:  // unused or unknown types are skipped
        break;
    }
  }

  if (textures_changed != 0) {
    for (int k = 0; k < kSlots && slots[k] != nullptr; ++k) {
      if (program != nullptr) {
        glUniform1i(glGetUniformLocation(program->program_id, slots[k]->name.c_str()), slots[k]->index);
      }
    }
    textures_changed = 0;
  }

  if (surf == nullptr) return;
  for (int k = 0; k < kSlots && slots[k] != nullptr; ++k) {
    if (slots[k]->tex == nullptr) continue;
    SetUpUnit(k, *slots[k], *surf, marker);
  }
}

void Shader::TurnOff() {
  RestoreProgram();
  for (int k = 0; k < kSlots && slots[k] != nullptr; ++k) {
    const GLenum unit = static_cast<GLenum>(GL_TEXTURE0 + k);
    glActiveTexture(unit);
    glClientActiveTexture(unit);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisable(slots[k]->is_3d != 0 ? GL_TEXTURE_3D : GL_TEXTURE_2D);
    DisableCubeState();
  }
  if (program == nullptr) return;
  for (const ShaderParam& p : params) {
    if (p.type != kParamSurface) continue;
    const GLint loc = glGetAttribLocation(program->program_id, p.name.c_str());
    if (loc >= 0) glDisableVertexAttribArray(static_cast<GLuint>(loc));
  }
}
