#include "engine/core/pick.h"

#include <cstring>

#include "engine/content/terrain.h"
#include "engine/core/camera.h"
#include "engine/core/collision_manager.h"
#include "engine/core/collision_query.h"
#include "engine/core/collision_sphere.h"
#include "engine/core/collision_tree.h"
#include "engine/core/entity.h"
#include "engine/core/freed.h"
#include "engine/core/matrix.h"
#include "engine/core/quaternion.h"
#include "engine/mesh/mesh.h"

// Plain values, zero before anything runs.
float picked_x = 0.0f, picked_y = 0.0f, picked_z = 0.0f;
float picked_nx = 0.0f, picked_ny = 0.0f, picked_nz = 0.0f;
float picked_time = 0.0f;
Entity* picked_ent = nullptr;
Surface* picked_surface = nullptr;
int picked_triangle = 0;

namespace {

// The query objects every pick reuses: made at the first pick, kept for the
// life of the program, so a pick allocates nothing but its hit.
struct PickQuery {
  CollisionInfo* info = nullptr;
  CollisionLine* line = nullptr;
  CollisionTransform* transform = nullptr;
};
PickQuery pick_query;

PickQuery& Query() {
  if (pick_query.info == nullptr) {
    pick_query.info = NewCollisionInfo(0, 0, 0, 0, 0, 0, 0, 0, 0);
    pick_query.line = NewCollisionLine(0, 0, 0, 0, 0, 0);
    CollisionVector* row0 = NewCollisionVector(1, 0, 0);
    CollisionVector* row1 = NewCollisionVector(0, 1, 0);
    CollisionVector* row2 = NewCollisionVector(0, 0, 1);
    CollisionVector* position = NewCollisionVector(0, 0, 0);
    CollisionMatrix* matrix = NewCollisionMatrix(row0, row1, row2);
    pick_query.transform = NewCollisionTransform(matrix, position);
    // The transform holds its own copies.
    DeleteCollisionMatrix(matrix);
    DeleteCollisionVector(row0);
    DeleteCollisionVector(row1);
    DeleteCollisionVector(row2);
    DeleteCollisionVector(position);
  }
  return pick_query;
}

// m (GL column order) as a Matrix, whose memory order is the same.
Matrix FromGl(const float m[16]) {
  Matrix out;
  std::memcpy(out.grid, m, sizeof(out.grid));
  return out;
}

// Everything a pick reports, to be put back after a look that must not
// disturb it.
struct PickResults {
  float x, y, z, nx, ny, nz, time;
  Entity* ent;
  Surface* surface;
  int triangle;
};

PickResults SavePick() {
  return PickResults{picked_x, picked_y, picked_z, picked_nx, picked_ny, picked_nz,
                     picked_time, picked_ent, picked_surface, picked_triangle};
}

void RestorePick(const PickResults& r) {
  picked_x = r.x;
  picked_y = r.y;
  picked_z = r.z;
  picked_nx = r.nx;
  picked_ny = r.ny;
  picked_nz = r.nz;
  picked_time = r.time;
  picked_ent = r.ent;
  picked_surface = r.surface;
  picked_triangle = r.triangle;
}

}  // namespace

void Entity::EntityPickMode(int mode, int new_obscurer) {
  if (mode != 0 && pick_mode == 0) JoinList(ent_list, pick_place);
  if (pick_mode != 0 && mode == 0) LeaveList(ent_list, pick_place);
  pick_mode = mode;
  obscurer = new_obscurer;
}

Entity* Pick(float x1, float y1, float z1, float x2, float y2, float z2, float radius) {
  PickQuery& q = Query();
  picked_ent = nullptr;
  picked_time = 1.0f;

  SetCollisionLine(q.line, x1, y1, z1, x2 - x1, y2 - y1, z2 - z1);
  q.info->line = *q.line;
  q.info->radius = radius;

  // One hit for the whole pick: each entity has to come no later than the
  // best so far, so the last entity recorded is the nearest.
  CollisionHit* hit = NewCollisionHit();
  for (Entity* ent : ent_list) {
    if (ent->pick_mode == 0 || ent->Hidden() != 0) continue;
    EngineSpaceTransform(ent->mat, *q.transform);
    const MeshCollider* collider = nullptr;
    if (ent->pick_mode == kCollisionMethodPolygon) {
      if (Mesh* mesh = dynamic_cast<Mesh*>(ent)) {
        mesh->TreeCheck();
        collider = mesh->col_tree;
      } else if (Terrain* terrain = dynamic_cast<Terrain*>(ent)) {
        terrain->TreeCheck(q.info);
        collider = terrain->col_tree;
      }
    } else {
      SetCollisionTargetShape(q.info, ent->radius_x, ent->box_x, ent->box_y, ent->box_z, ent->box_x + ent->box_w,
                              ent->box_y + ent->box_h, ent->box_z + ent->box_d);
    }
    if (PickDetect(q.info, *q.line, radius, hit, *q.transform, collider, ent->pick_mode)) picked_ent = ent;
  }
  DeleteCollisionHit(hit);

  if (picked_ent == nullptr) return nullptr;

  picked_x = collision_results.contact.x;
  picked_y = collision_results.contact.y;
  picked_z = collision_results.contact.z;
  picked_nx = collision_results.normal.x;
  picked_ny = collision_results.normal.y;
  picked_nz = collision_results.normal.z;
  picked_time = collision_results.time;
  // Only a triangle contact names a surface and a triangle, and the one hit
  // carries them from entity to entity: they belong to the entity picked
  // only when it was picked by its polygons.
  if (picked_ent->pick_mode == kCollisionMethodPolygon) {
    Mesh* mesh = dynamic_cast<Mesh*>(picked_ent);
    picked_surface = mesh != nullptr ? mesh->GetSurface(collision_results.surface) : nullptr;
    picked_triangle = collision_results.triangle;
  } else {
    picked_surface = nullptr;
    picked_triangle = 0;
  }
  return picked_ent;
}

Entity* CameraPick(Camera* camera, float x, float y) {
  // The next update reads the GL viewport back; this pick uses the view as
  // the camera last set it up.
  camera->project_enabled = 1;
  const Matrix modelview = FromGl(camera->mod_mat);
  const Matrix projection = FromGl(camera->proj_mat);
  float x0 = 0.0f, y0 = 0.0f, z0 = 0.0f;
  float x1 = 0.0f, y1 = 0.0f, z1 = 0.0f;
  UnprojectPoint(x, y, 0.0f, modelview, projection, camera->Viewport, x0, y0, z0);
  UnprojectPoint(x, y, 1.0f, modelview, projection, camera->Viewport, x1, y1, z1);
  return Pick(x0, y0, -z0, x1, y1, -z1, 0.0f);
}

Entity* EntityPick(Entity* entity, float range) {
  Entity::TFormPoint(0.0f, 0.0f, 0.0f, entity, nullptr);
  const float x0 = tformed_x, y0 = tformed_y, z0 = tformed_z;
  Entity::TFormPoint(0.0f, 0.0f, range, entity, nullptr);
  return Pick(x0, y0, z0, tformed_x, tformed_y, tformed_z, 0.0f);
}

Entity* LinePick(float x, float y, float z, float dx, float dy, float dz, float radius) {
  return Pick(x, y, z, x + dx, y + dy, z + dz, radius);
}

int EntityVisible(Entity* src, Entity* dest) {
  const PickResults saved = SavePick();
  Entity* r = Pick(src->EntityX(1), src->EntityY(1), src->EntityZ(1), dest->EntityX(1), dest->EntityY(1),
                   dest->EntityZ(1), 0.0f);
  RestorePick(saved);
  return r == nullptr || r == dest ? 1 : 0;
}

float PickedX() { return picked_x; }
float PickedY() { return picked_y; }
float PickedZ() { return picked_z; }
float PickedNX() { return picked_nx; }
float PickedNY() { return picked_ny; }
float PickedNZ() { return picked_nz; }
float PickedTime() { return picked_time; }
Entity* PickedEntity() { return picked_ent; }
Surface* PickedSurface() { return picked_surface; }
int PickedTriangle() { return picked_triangle; }

// The last pick names its entity and surface without owning them: a free of
// either, the surface's on its own included, leaves the pick naming nothing
// rather than whatever is made next at the same address.
const FreeListener forget_picked([](FreedKind kind, void* object) {
  if (kind == FreedKind::kEntity && object == picked_ent) {
    picked_ent = nullptr;
    picked_surface = nullptr;
  } else if (kind == FreedKind::kSurface && object == picked_surface) {
    picked_surface = nullptr;
  }
});
