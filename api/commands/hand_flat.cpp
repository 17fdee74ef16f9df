// The flat commands that do more than forward: field reads and writes,
// changed arguments, two calls, and the text results kept between calls.

#include <GL/glew.h>

#include <cmath>
#include <list>
#include <string>
#include <utility>

#include "api/commands/commands.h"
#include "api/commands/refuse.h"
#include "api/commands/text.h"
#include "engine/content/terrain.h"
#include "engine/core/action.h"
#include "engine/core/collision_manager.h"
#include "engine/core/global.h"
#include "engine/core/maths.h"
#include "engine/core/world.h"
#include "engine/mesh/image_file.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/mesh_csg.h"
#include "engine/mesh/texture.h"
#include "engine/mesh/shader.h"
#include "engine/mesh/shadow.h"
#include "engine/mesh/stencil.h"

namespace {

// A text result lives in its command's own buffer until that command runs
// again, so callers get NUL-terminated bytes without owning anything.
const char* KeepText(std::string& buffer, std::string text) {
  buffer = std::move(text);
  return buffer.c_str();
}

// Takes surf out of a surface list; true when it was there.
bool Unlink(std::list<Surface*>& list, Surface* surf) {
  const auto before = list.size();
  list.remove(surf);
  return list.size() != before;
}

}  // namespace

// --- world -------------------------------------------------------------------

extern "C" void Graphics3D_(int width, int height, int depth, int mode, int rate) {
  (void)depth;
  (void)mode;
  (void)rate;
  // Without a current context there is nothing to set up: the GL settings
  // would go nowhere, and a program that went on to draw would draw without
  // them. Said once; a later call with the context current does it all.
  if (RefuseWithoutContext("Graphics3D_")) return;
  // A program that made its context itself has loaded no entry point
  // beyond OpenGL 1.1.
  LoadGLEntryPoints();
  GraphicsInit();
  Global::width = width;
  Global::height = height;
}

extern "C" void Wireframe_(int enable) { glPolygonMode(GL_FRONT, enable != 0 ? GL_LINE : GL_FILL); }

// --- entity ------------------------------------------------------------------

// --- the world's root ---------------------------------------------------------
// Every top-level entity hangs below the root, and a pivot made without a
// parent records it: freeing, moving, hiding or copying it would take the
// whole top level along. A handle can reach it (the global root handle, the
// flat static), so each such command refuses it with its line.

extern "C" Entity* CopyEntity_(Entity* ent, Entity* parent) {
  if (api::needs::CopyEntity_(ent, parent) || api::RefuseRoot("CopyEntity_", ent)) return nullptr;
  return ent->CopyEntity(parent);
}

extern "C" void FreeEntity_(Entity* ent) {
  if (api::needs::FreeEntity_(ent) || api::RefuseRoot("FreeEntity_", ent)) return;
  ent->FreeEntity();
}

extern "C" Entity* GetParent_(Entity* ent) {
  if (api::needs::GetParent_(ent)) return nullptr;
  // The root is no parent a command hands out: a top-level pivot answers as
  // a top-level mesh does.
  Entity* parent = ent->GetParent();
  return parent == root_ent ? nullptr : parent;
}

extern "C" void PositionEntity_(Entity* ent, float x, float y, float z, bool global) {
  if (api::needs::PositionEntity_(ent, x, y, z, global) || api::RefuseRoot("PositionEntity_", ent)) return;
  ent->PositionEntity(x, y, z, global);
}

extern "C" void MoveEntity_(Entity* ent, float x, float y, float z) {
  if (api::needs::MoveEntity_(ent, x, y, z) || api::RefuseRoot("MoveEntity_", ent)) return;
  ent->MoveEntity(x, y, z);
}

extern "C" void TranslateEntity_(Entity* ent, float x, float y, float z, bool global) {
  if (api::needs::TranslateEntity_(ent, x, y, z, global) || api::RefuseRoot("TranslateEntity_", ent)) return;
  ent->TranslateEntity(x, y, z, global);
}

extern "C" void RotateEntity_(Entity* ent, float pitch, float yaw, float roll, bool global) {
  if (api::needs::RotateEntity_(ent, pitch, yaw, roll, global) || api::RefuseRoot("RotateEntity_", ent)) return;
  ent->RotateEntity(pitch, yaw, roll, global);
}

extern "C" void TurnEntity_(Entity* ent, float pitch, float yaw, float roll, bool global) {
  if (api::needs::TurnEntity_(ent, pitch, yaw, roll, global) || api::RefuseRoot("TurnEntity_", ent)) return;
  ent->TurnEntity(pitch, yaw, roll, global);
}

extern "C" void ScaleEntity_(Entity* ent, float x, float y, float z, bool global) {
  if (api::needs::ScaleEntity_(ent, x, y, z, global) || api::RefuseRoot("ScaleEntity_", ent)) return;
  ent->ScaleEntity(x, y, z, global);
}

extern "C" void PointEntity_(Entity* ent, Entity* target, float roll) {
  if (api::needs::PointEntity_(ent, target, roll) || api::RefuseRoot("PointEntity_", ent)) return;
  ent->PointEntity(target, roll);
}

extern "C" void HideEntity_(Entity* ent) {
  if (api::needs::HideEntity_(ent) || api::RefuseRoot("HideEntity_", ent)) return;
  ent->HideEntity();
}

extern "C" float GetMatElement_(Entity* ent, int row, int column) {
  (void)ent;
  (void)row;
  (void)column;
  return 0.0f;
}

extern "C" const char* EntityName_(Entity* ent) {
  if (api::needs::EntityName_(ent)) return "";
  static std::string last;
  return KeepText(last, ent->EntityName());
}

extern "C" const char* EntityClass_(Entity* ent) {
  if (api::needs::EntityClass_(ent)) return "";
  static std::string last;
  return KeepText(last, ent->EntityClass());
}

extern "C" void MeshCullRadius_(Entity* ent, float radius) {
  if (api::needs::MeshCullRadius_(ent, radius)) return;
  ent->cull_radius = -radius;
}

extern "C" int Animating_(Entity* ent) {
  if (api::needs::Animating_(ent)) return 0;
  return ent->anim_mode != 0 || ent->anim_trans != 0 ? 1 : 0;
}

extern "C" int AnimSeq_(Entity* ent) {
  if (api::needs::AnimSeq_(ent)) return 0;
  return ent->anim_seq;
}

// --- actions -------------------------------------------------------------------

extern "C" Action* ActNewtonian_(Entity* ent, float rate) {
  if (api::needs::ActNewtonian_(ent, rate)) return nullptr;
  // The global position is the world matrix's translation row, its z stored
  // negated.
  return Action::CreateAction(ent, Action::kNewtonian, nullptr, ent->mat.grid[3][0], ent->mat.grid[3][1],
                              -ent->mat.grid[3][2], rate);
}

// --- vector angles -------------------------------------------------------------

extern "C" float VectorPitch_(float x, float y, float z) {
  const double xd = x, zd = z;
  const float a = static_cast<float>(Atan2Deg(std::sqrt(xd * xd + zd * zd), y) - 90.0);
  // Level vectors come out of atan2 a hair off zero; they read as exactly 0.
  if (a >= -0.0001f && a <= 0.0001f) return 0.0f;
  return -a;
}

extern "C" float VectorYaw_(float x, float y, float z) {
  (void)y;
  return static_cast<float>(Atan2Deg(-x, z));
}

// --- mesh and surface -----------------------------------------------------------

namespace {

// The primitives' segment counts: fewer than 3 make no solid, more than 100
// are more than the operations build. Out of range, no mesh is made.
bool RefuseSegments(const char* command, int segments, int most = 100) {
  if (segments >= 3 && segments <= most) return false;
  return api::RefuseValue(command, "segments " + std::to_string(segments) + " is outside 3-" + std::to_string(most));
}

// From 91 segments on a sphere has more vertices than one surface's 16-bit
// corners address (91: 65,884), so the sphere's range ends at 90.
constexpr int kMostSphereSegments = 90;

}  // namespace

extern "C" Mesh* CreateSphere_(int segments, Entity* parent) {
  if (RefuseSegments("CreateSphere_", segments, kMostSphereSegments)) return nullptr;
  return Mesh::CreateSphere(segments, parent);
}

extern "C" Mesh* CreateCylinder_(int segments, bool solid, Entity* parent) {
  if (RefuseSegments("CreateCylinder_", segments)) return nullptr;
  return Mesh::CreateCylinder(segments, solid, parent);
}

extern "C" Mesh* CreateCone_(int segments, bool solid, Entity* parent) {
  if (RefuseSegments("CreateCone_", segments)) return nullptr;
  return Mesh::CreateCone(segments, solid, parent);
}

extern "C" Mesh* MeshCSG_(Mesh* a, Mesh* b, int operation) {
  if (api::needs::MeshCSG_(a, b, operation)) return nullptr;
  if (operation != CSG_SUBTRACT && operation != CSG_ADD && operation != CSG_INTERSECT) {
    api::RefuseValue("MeshCSG_", "operation " + std::to_string(operation) +
                                     " is none of CSG_SUBTRACT (0), CSG_ADD (1), CSG_INTERSECT (2)");
    return nullptr;
  }
  return MeshCSG(a, b, operation);
}

extern "C" Surface* FindSurface_(Mesh* mesh, Brush* brush) {
  (void)mesh;
  (void)brush;
  return nullptr;
}

extern "C" void FreeSurface_(Surface* surf) {
  if (api::needs::FreeSurface_(surf)) return;
  // A mesh that still listed the surface would draw and free it again later:
  // every mesh lets go of it before it is deleted.
  for (Entity* ent : Entity::entity_list) {
    Mesh* mesh = dynamic_cast<Mesh*>(ent);
    if (mesh == nullptr) continue;
    const bool listed = Unlink(mesh->surf_list, surf);
    const bool animated = Unlink(mesh->anim_surf_list, surf);
    if (listed && mesh->no_surfs > 0) --mesh->no_surfs;
    if (listed || animated) {
      mesh->reset_bounds = 1;
      mesh->reset_col_tree = 1;
    }
  }
  surf->FreeVBO();
  delete surf;
}

// --- brush and texture ------------------------------------------------------------

extern "C" Brush* BrushGLColor_(Brush* brush, float red, float green, float blue, float alpha) {
  if (api::needs::BrushGLColor_(brush, red, green, blue, alpha)) return nullptr;
  brush->red = red;
  brush->green = green;
  brush->blue = blue;
  brush->alpha = alpha;
  return brush;
}

extern "C" void BrushGLBlendFunc_(Brush* brush, int src_factor, int dest_factor) {
  if (api::needs::BrushGLBlendFunc_(brush, src_factor, dest_factor)) return;
  brush->blend_src = src_factor;
  brush->blend_dst = dest_factor;
  brush->BrushBlend(6);
}

extern "C" void TextureGLTexEnv_(Texture* texture, int target, int pname, int param) {
  if (api::needs::TextureGLTexEnv_(texture, target, pname, param)) return;
  if (target == 0) texture->tex_env_count = 0;
  const int slot = texture->tex_env_count;
  // A full list keeps its twelve entries: nothing is written past the arrays.
  if (slot < Texture::kMaxTexEnv) {
    texture->tex_env_target[slot] = target;
    texture->tex_env_pname[slot] = pname;
    texture->tex_env_param[slot] = param;
  }
  texture->TextureBlend(6);
  if (texture->tex_env_count < Texture::kMaxTexEnv) ++texture->tex_env_count;
}

extern "C" Texture* CreateTexture_(int width, int height, int flags, int frames) {
  const std::string size = "size " + std::to_string(width) + " x " + std::to_string(height);
  if (width < 0 || height < 0) {
    api::RefuseValue("CreateTexture_", size + " has a negative side");
    return nullptr;
  }
  // The driver's largest side is known only once a context answers; without
  // one, every transfer into the texture still checks it.
  if (GLContextCurrent() && (width > MaxImageSide() || height > MaxImageSide())) {
    api::RefuseValue("CreateTexture_", size + " has a side above the driver's largest, " +
                                           std::to_string(MaxImageSide()));
    return nullptr;
  }
  return Texture::CreateTexture(width, height, flags, frames);
}

namespace {

// A strip's frames: each side from 1 to the longest side a texture may have,
// and at least one frame. Anything else is refused before the file is read.
bool RefuseFrames(const char* command, int frame_width, int frame_height, int count) {
  const int side = MaxImageSide();
  if (frame_width < 1 || frame_height < 1 || frame_width > side || frame_height > side) {
    return api::RefuseValue(command, "frame size " + std::to_string(frame_width) + " x " +
                                         std::to_string(frame_height) + " is outside 1-" + std::to_string(side));
  }
  if (count < 1) return api::RefuseValue(command, "frame count " + std::to_string(count) + " is below 1");
  return false;
}

}  // namespace

extern "C" Texture* LoadAnimTexture_(const char* file, int flags, int frame_width, int frame_height,
                                     int first_frame, int frame_count) {
  if (RefuseFrames("LoadAnimTexture_", frame_width, frame_height, frame_count)) return nullptr;
  return Texture::LoadAnimTexture(api::Text(file), flags, frame_width, frame_height, first_frame, frame_count);
}

extern "C" Texture* LoadMaterial_(const char* file, int flags, int frame_width, int frame_height, int first,
                                  int count) {
  if (RefuseFrames("LoadMaterial_", frame_width, frame_height, count)) return nullptr;
  return LoadMaterial(api::Text(file), flags, frame_width, frame_height, first, count);
}

extern "C" void TextureFlags_(Texture* texture, int flags) {
  if (api::needs::TextureFlags_(texture, flags)) return;
  texture->flags = flags;
}
extern "C" int TextureWidth_(Texture* texture) {
  if (api::needs::TextureWidth_(texture)) return 0;
  return texture->width;
}
extern "C" int TextureHeight_(Texture* texture) {
  if (api::needs::TextureHeight_(texture)) return 0;
  return texture->height;
}
extern "C" void SetCubeFace_(Texture* texture, int face) {
  if (api::needs::SetCubeFace_(texture, face)) return;
  texture->cube_face = face;
}
extern "C" void SetCubeMode_(Texture* texture, int mode) {
  if (api::needs::SetCubeMode_(texture, mode)) return;
  texture->cube_mode = mode;
}

extern "C" const char* TextureName_(Texture* texture) {
  if (api::needs::TextureName_(texture)) return "";
  static std::string last;
  return KeepText(last, texture->TextureName());
}

// --- stencils and shadows ---------------------------------------------------------

extern "C" void UseStencil_(Stencil* stencil) {
  if (stencil == nullptr) {
    Stencil::NoStencil();
  } else {
    stencil->UseStencil();
  }
}

extern "C" void FreeStencil_(Stencil* stencil) {
  if (api::needs::FreeStencil_(stencil)) return;
  stencil->FreeStencil();
}

extern "C" void ResetShadow_(ShadowObject* shadow) {
  if (api::needs::ResetShadow_(shadow)) return;
  shadow->VCreated = 0;
}

// --- shader materials ---------------------------------------------------------------

extern "C" void ShadeSurface_(Surface* surf, Shader* shader) {
  if (api::needs::ShadeSurface_(surf, shader)) return;
  surf->ShaderMat = shader;
}

extern "C" void ShadeMesh_(Mesh* mesh, Shader* shader) {
  if (api::needs::ShadeMesh_(mesh, shader)) return;
  for (int n = 1; n <= mesh->CountSurfaces(); ++n) mesh->GetSurface(n)->ShaderMat = shader;
}

extern "C" void ShadeEntity_(Entity* ent, Shader* shader) {
  if (ent == nullptr) return;
  if (Mesh* mesh = dynamic_cast<Mesh*>(ent)) {
    ShadeMesh_(mesh, shader);
  } else if (Terrain* terrain = dynamic_cast<Terrain*>(ent)) {
    terrain->ShaderMat = shader;
  }
}

extern "C" void AmbientShader_(Shader* shader) { ambient_shader = shader; }

extern "C" Shader* LoadShader_(const char* name, const char* vertex_file, const char* fragment_file) {
  Shader* shader = Shader::CreateShaderMaterial(api::Text(name));
  shader->LoadShader(api::Text(vertex_file), api::Text(fragment_file));
  return shader;
}

extern "C" Shader* CreateShader_(const char* name, const char* vertex_source, const char* fragment_source) {
  Shader* shader = Shader::CreateShaderMaterial(api::Text(name));
  shader->CreateShader(api::Text(vertex_source), api::Text(fragment_source));
  return shader;
}

// --- terrains and effects -------------------------------------------------------------

extern "C" Terrain* CreateTerrain_(int size, Entity* parent) {
  if (size > Terrain::kMaxSize) {
    api::RefuseValue("CreateTerrain_", "size " + std::to_string(size) + " is above " + std::to_string(Terrain::kMaxSize));
    return nullptr;
  }
  return Terrain::CreateTerrain(size, parent);
}

// Both write the field straight: a new height scale or iso level takes effect
// at the next draw, which reads them afresh.
extern "C" void GeosphereHeight_(Geosphere* geosphere, float height) {
  if (api::needs::GeosphereHeight_(geosphere, height)) return;
  geosphere->vsize = height;
}

extern "C" void FluidThreshold_(Fluid* fluid, float threshold) {
  if (api::needs::FluidThreshold_(fluid, threshold)) return;
  fluid->threshold = threshold;
}

// --- values with a fixed set of meanings -------------------------------------------

namespace {

// Every effect bit the drawing reads: full-bright, vertex colours, flat
// shading, no fog, no back-face culling, transparent.
constexpr int kEveryFxBit = 1 | 2 | 4 | 8 | 16 | 32;

}  // namespace

extern "C" void EntityFX_(Entity* ent, int fx) {
  if (api::needs::EntityFX_(ent, fx)) return;
  if ((fx & ~kEveryFxBit) != 0) {
    api::RefuseValue("EntityFX_", "fx " + std::to_string(fx) + " has bits no effect uses (1-32)");
    return;
  }
  ent->EntityFX(fx, false);
}

extern "C" void Animate_(Entity* ent, int mode, float speed, int seq, int trans) {
  if (api::needs::Animate_(ent, mode, speed, seq, trans)) return;
  if (mode < 0 || mode > 4) {
    api::RefuseValue("Animate_", "mode " + std::to_string(mode) + " is outside 0-4");
    return;
  }
  ent->Animate(mode, speed, seq, trans);
}

extern "C" void Collisions_(int src_type, int dest_type, int method, int response) {
  if (method < 1 || method > 3) {
    api::RefuseValue("Collisions_", "method " + std::to_string(method) + " is outside 1-3");
    return;
  }
  if (response < 1 || response > 3) {
    api::RefuseValue("Collisions_", "response " + std::to_string(response) + " is outside 1-3");
    return;
  }
  Collisions(src_type, dest_type, method, response);
}
