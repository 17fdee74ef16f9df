#pragma once
// The collision manager: which collision types collide with which, and the
// once-per-frame passes that sweep every source entity against its targets,
// move it by its response and record its contacts.
//
// Collisions are declared between types, not entities. The static pass
// sweeps each source from where it stood when last drawn (old_x, old_y,
// old_z) to where it stands now, against every target placed at its world
// matrix (a moving target at last frame's). The dynamic pass then sweeps the
// source's motion relative to each moving target (one given a negative type)
// in that target's own frame, so a source standing on a moving mesh is
// carried along by it.

#include <list>

class CollisionRecord;
class CollisionTransform;
class Entity;
class Matrix;

// One declared pair: entities of src_type collide with entities of dest_type.
class CollisionPair {
 public:
  int src_type = 0;
  int dest_type = 0;
  int method = 0;    // 1 sphere, 2 polygons, 3 box
  int response = 0;  // 1 stop, 2 slide, 3 slide without sliding down slopes
};

// The pairs in the order they were declared, at most one per (src, dest).
// The list owns them: pairs a program never cleared go with the list when
// the program ends.
class CollisionPairList : public std::list<CollisionPair*> {
 public:
  CollisionPairList() = default;
  CollisionPairList(const CollisionPairList&) = delete;
  CollisionPairList& operator=(const CollisionPairList&) = delete;
  ~CollisionPairList();
};
extern CollisionPairList collision_pair_list;

// Declares (or, when the pair exists, redeclares) how src_type collides with
// dest_type. Types outside 0-99 name no list and are ignored.
void Collisions(int src_type, int dest_type, int method, int response);
// Deletes every pair.
void ClearCollisions();

// The static pass, then the dynamic pass: the last step of a world update.
void UpdateCollisions();
void UpdateStaticCollisions();
void UpdateDynamicCollisions();

// For each source entity with records: old position := its global position
// when store_old is set, then it is placed (in its parent's space) at
// new_x, new_y, new_z. The second flag changes nothing. True when any entity
// was handled.
bool RefreshCollisionPositions(int store_old, int unused = 0);
// Deletes every source entity's records.
void ClearCollisionRecords();
// 1 when old_x, old_y or old_z differs from the entity's global position.
int EntityMoved(const Entity* ent);

// The world matrix `m` (z negated) as a transform of engine space (z as the
// user gives it): what collision targets and picks are placed by.
void EngineSpaceTransform(const Matrix& m, CollisionTransform& out);

// Deletes the entity's collision records and sets no_collisions to 0.
void DeleteCollisionRecords(Entity* ent);
// record->entity := ent, linking the record under ent (see
// ForgetCollisionEntity).
void NameInRecord(CollisionRecord* record, Entity* ent);

// One step of freeing an entity, after it has left its collision-type list and
// the pick list: other entities' records of contacts with it keep their
// place but no longer name it or its surfaces, so nothing reads it once it
// is gone.
void ForgetCollisionEntity(Entity* ent);
