#pragma once
// Collision registries shared by entities and the collision manager.

#include <list>

class Entity;
class Surface;

// One contact recorded for an entity during the last world update. All fields
// are zero when made; the entity that holds it in `collisions` owns it.
class CollisionRecord {
 public:
  float x = 0.0f, y = 0.0f, z = 0.0f;     // contact point, world space
  float nx = 0.0f, ny = 0.0f, nz = 0.0f;  // contact normal
  float time = 0.0f;                      // along the sweep, 0 to 1
  Entity* entity = nullptr;               // the entity touched
  Surface* surface = nullptr;             // the surface touched, when a mesh
  int triangle = 0;                       // triangle index within that surface
  // The records that name one entity are linked together under it
  // (NameInRecord), so that freeing that entity finds them at once: the
  // entity this record is linked under and its neighbours there.
  Entity* named = nullptr;
  CollisionRecord* prev_named = nullptr;
  CollisionRecord* next_named = nullptr;
};

// Collision types run 0 to 99; type 0 means "none" and its list stays empty.
constexpr int kCollisionTypeCount = 100;

// One list per collision type; an entity of type t != 0 is in list t once.
// The lists only point at their entities.
extern std::list<Entity*> collision_type_lists[kCollisionTypeCount];
