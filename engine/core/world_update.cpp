// The world update and clearing.

#include <list>

#include "engine/content/particles.h"
#include "engine/core/action.h"
#include "engine/core/camera.h"
#include "engine/core/collision_manager.h"
#include "engine/core/constraint.h"
#include "engine/core/entity.h"
#include "engine/core/global.h"
#include "engine/core/pick.h"
#include "engine/core/pivot.h"
#include "engine/core/world.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/spare_arrays.h"
#include "engine/mesh/texture.h"

namespace {

bool AnimationRunning(const Entity* ent) { return ent->anim != 0 && ent->anim_update == 1; }

}  // namespace

void UpdateWorld(float anim_speed) {
  Global::anim_speed = anim_speed;
  ParticleEmitter::UpdateEmitters();
  UpdateActions();
  // Only meshes have something to pose; a pivot that was told to animate
  // stays listed and is passed over.
  for (Entity* ent : Entity::animate_list) {
    if (!AnimationRunning(ent)) continue;
    if (Mesh* mesh = dynamic_cast<Mesh*>(ent)) Entity::UpdateAnimation(mesh);
  }
  UpdateConstraints();
  UpdateRigidBodies();
  UpdateCollisions();
}

void ClearWorld(int entities, int /*brushes*/, int textures) {
  if (entities != 0) {
    std::list<Entity*>& top = root_ent->child_list;
    while (!top.empty()) {
      Entity* ent = top.front();
      ent->FreeEntity();
      // Every free operation unlinks the entity; should one not, the loop
      // must still end.
      if (!top.empty() && top.front() == ent) top.pop_front();
    }
    // Entities kept out of the tree (shadow and stencil meshes) are not
    // freed; they only leave the lists.
    Entity::EmptyList(Entity::entity_list);
    Entity::EmptyList(Entity::animate_list);
    Camera::cam_list.clear();
    ClearCollisions();
    Entity::EmptyList(ent_list);
    // The freed meshes' arrays go back to the system too.
    DropKeptArrays();
  }
  if (textures != 0) {
    std::list<Texture*>& list = Texture::tex_list;
    while (!list.empty()) {
      Texture* tex = list.front();
      tex->FreeTexture();
      if (!list.empty() && list.front() == tex) list.pop_front();
    }
  }
}

void UpdateEntityAnim(Entity* ent) {
  if (ent == nullptr || !AnimationRunning(ent)) return;
  // The stepper poses meshes; for any other entity there is nothing to pose.
  if (Mesh* mesh = dynamic_cast<Mesh*>(ent)) Entity::UpdateAnimation(mesh);
}
