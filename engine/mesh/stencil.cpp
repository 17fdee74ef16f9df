// Stencil masks: meshes drawn into the stencil buffer only, the test the
// passing pixels must meet, and the quad that paints them.

#include "engine/mesh/stencil.h"

#include <GL/glew.h>

#include <algorithm>

#include "engine/core/freed.h"
#include "engine/core/pivot.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/shadow.h"

int32_t Stencil::stencil_mid_value = 0;

namespace {

// The test of each operation; any other operation sets none.
constexpr GLenum kStencilFuncs[] = {GL_NOTEQUAL, GL_EQUAL, GL_LEQUAL, GL_GEQUAL};
constexpr int32_t kStencilFuncCount = static_cast<int32_t>(sizeof(kStencilFuncs) / sizeof(kStencilFuncs[0]));

void CountWith(GLenum op) { glStencilOp(GL_KEEP, GL_KEEP, op); }

}  // namespace

// A masking mesh is in no child list, so its parent can be freed without it:
// the mesh then keeps no pointer to that parent (it is placed as if it had
// none, and goes back under the root when the stencil is freed). A freed
// masking mesh leaves every stencil. Terrains and meshes outside entity_list
// are parents like any other.
const FreeListener forget_stencil_entities([](FreedKind kind, void* object) {
  if (kind != FreedKind::kEntity || Stencil::stencil_list.empty()) return;
  const Entity* ent = static_cast<const Entity*>(object);
  for (Stencil* stencil : Stencil::stencil_list) {
    for (Mesh* mesh : stencil->mesh_list) {
      if (mesh->parent == ent) mesh->parent = nullptr;
    }
  }
  if (const Mesh* mesh = dynamic_cast<const Mesh*>(ent)) Stencil::ForgetMesh(const_cast<Mesh*>(mesh));
});

Stencil* Stencil::CreateStencil() {
  GLint bits = 0;
  glGetIntegerv(GL_STENCIL_BITS, &bits);
  stencil_mid_value = (bits - 1) ^ 2;
  Stencil* stencil = new Stencil();
  stencil_list.push_back(stencil);
  return stencil;
}

void Stencil::StencilClsColor(float red, float green, float blue) {
  cls_r = Brush::ColorComponent(red);
  cls_g = Brush::ColorComponent(green);
  cls_b = Brush::ColorComponent(blue);
}

void Stencil::StencilClsMode(int32_t color, int32_t zbuffer) {
  cls_color = color != 0 ? 1 : 0;
  cls_zbuffer = zbuffer != 0 ? 1 : 0;
}

void Stencil::StencilAlpha(float a) { alpha = a; }

void Stencil::StencilMode(int32_t new_mode, int32_t new_operation) {
  mode = new_mode;
  operation = new_operation;
}

void Stencil::StencilMesh(Mesh* mesh, int32_t mesh_mode) {
  if (mesh == nullptr) return;
  mesh->LeaveChildList();
  mesh_list.push_back(mesh);
  mode_list.push_back(mesh_mode);
}

void Stencil::UseStencil() {
  glClearStencil(stencil_mid_value);
  glClear(GL_STENCIL_BUFFER_BIT);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glEnable(GL_STENCIL_TEST);
  glStencilFunc(GL_ALWAYS, 1, 1);
  CountWith(GL_INCR);

  auto mode_it = mode_list.begin();
  for (Mesh* mesh : mesh_list) {
    const int32_t m = mode_it != mode_list.end() ? *mode_it++ : 0;
    switch (m) {
      case 1:
        CountWith(GL_INCR);
        mesh->UpdateShadow();
        break;
      case -1:
        CountWith(GL_DECR);
        mesh->UpdateShadow();
        break;
      case 2:
      case -2:
        // Back faces first (front faces culled), then front faces.
        CountWith(m == 2 ? GL_DECR : GL_INCR);
        glCullFace(GL_FRONT);
        mesh->UpdateShadow();
        CountWith(m == 2 ? GL_INCR : GL_DECR);
        glCullFace(GL_BACK);
        mesh->UpdateShadow();
        break;
      default:
        mesh->UpdateShadow();
        break;
    }
  }

  if (cls_color != 0) {
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  } else {
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
  }
  if (operation >= 0 && operation < kStencilFuncCount) {
    glStencilFunc(kStencilFuncs[operation], stencil_mid_value + mode, ~0u);
  }
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);

  PushOverlayMatrices();
  // The lit quad's alpha is the diffuse one: that is where the stencil's
  // alpha goes.
  OverlayMaterial(cls_r, cls_g, cls_b, alpha, alpha);
  if (alpha < 1.0f) OverlayBlend();
  if (cls_zbuffer != 0) {
    // The quad writes the far depth wherever it passes.
    glDepthRange(1.0, 1.0);
    glDepthFunc(GL_ALWAYS);
    glColor4f(0.0f, 0.0f, 0.0f, 1.0f);
  } else {
    glDisable(GL_DEPTH_TEST);
  }
  DrawOverlayQuad();
  if (cls_zbuffer != 0) {
    glDepthRange(0.0, 1.0);
    glDepthFunc(GL_LEQUAL);
  } else {
    glEnable(GL_DEPTH_TEST);
  }
  PopOverlayMatrices();
  if (cls_color == 0) glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void Stencil::FreeStencil() {
  NotifyFreed(FreedKind::kStencil, this);
  stencil_list.remove(this);
  for (Mesh* mesh : mesh_list) {
    // A mesh masked twice is given back once.
    Entity* holder = mesh->parent != nullptr ? mesh->parent : root_ent;
    if (std::find(holder->child_list.begin(), holder->child_list.end(), mesh) == holder->child_list.end()) {
      mesh->JoinList(holder->child_list, mesh->child_place);
    }
  }
  delete this;
}

void Stencil::NoStencil() { glDisable(GL_STENCIL_TEST); }

void Stencil::ForgetMesh(Mesh* mesh) {
  for (Stencil* stencil : stencil_list) {
    auto mode_it = stencil->mode_list.begin();
    for (auto it = stencil->mesh_list.begin(); it != stencil->mesh_list.end();) {
      const bool last_mode = mode_it == stencil->mode_list.end();
      if (*it == mesh) {
        it = stencil->mesh_list.erase(it);
        if (!last_mode) mode_it = stencil->mode_list.erase(mode_it);
      } else {
        ++it;
        if (!last_mode) ++mode_it;
      }
    }
  }
}
