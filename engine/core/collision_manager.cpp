#include "engine/core/collision_manager.h"

#include <cmath>

#include "engine/content/terrain.h"
#include "engine/core/collision.h"
#include "engine/core/collision_query.h"
#include "engine/core/collision_sphere.h"
#include "engine/core/collision_tree.h"
#include "engine/core/entity.h"
#include "engine/core/freed.h"
#include "engine/core/matrix.h"
#include "engine/core/pick.h"
#include "engine/mesh/mesh.h"

namespace {

bool ValidType(int type) { return type >= 0 && type < kCollisionTypeCount; }

// A 3x3 matrix of row vectors: p' = p.x * r[0] + p.y * r[1] + p.z * r[2].
struct Mat3 {
  CollisionVector r[3];
};

CollisionVector MulRow(const CollisionVector& p, const Mat3& m) {
  return CollisionVector{p.x * m.r[0].x + p.y * m.r[1].x + p.z * m.r[2].x,
                         p.x * m.r[0].y + p.y * m.r[1].y + p.z * m.r[2].y,
                         p.x * m.r[0].z + p.y * m.r[1].z + p.z * m.r[2].z};
}

// The 3x3 part of a world matrix in engine space (z as the user gives it).
Mat3 EngineRotation(const Matrix& m) {
  CollisionTransform t;
  EngineSpaceTransform(m, t);
  return Mat3{{t.matrix.row0, t.matrix.row1, t.matrix.row2}};
}

// The general inverse (adjugate over determinant). False, leaving out alone,
// when the matrix has no inverse: an entity scaled to nothing on some axis
// has no frame to sweep in.
bool Invert(const Mat3& m, Mat3& out) {
  const CollisionVector& a = m.r[0];
  const CollisionVector& b = m.r[1];
  const CollisionVector& c = m.r[2];
  const CollisionVector bc = CvCross(b, c);
  const float det = CvDot(a, bc);
  if (det == 0.0f || !std::isfinite(det)) return false;
  const float inv = 1.0f / det;
  const CollisionVector ca = CvCross(c, a);
  const CollisionVector ab = CvCross(a, b);
  // The columns of the inverse are the cross products over the determinant.
  out.r[0] = CollisionVector{bc.x * inv, ca.x * inv, ab.x * inv};
  out.r[1] = CollisionVector{bc.y * inv, ca.y * inv, ab.y * inv};
  out.r[2] = CollisionVector{bc.z * inv, ca.z * inv, ab.z * inv};
  return true;
}

CollisionVector GlobalPosition(const Entity* e) {
  return CollisionVector{e->EntityX(1), e->EntityY(1), e->EntityZ(1)};
}

CollisionVector OldPosition(const Entity* e) { return CollisionVector{e->old_x, e->old_y, e->old_z}; }

// The collision tree a polygon sweep of `info` meets on dest: a mesh's tree
// (rebuilt first when out of date), a terrain's tree gathered around the
// sweep, or none.
const MeshCollider* PolygonTarget(Entity* dest, CollisionInfo* info) {
  if (Mesh* mesh = dynamic_cast<Mesh*>(dest)) {
    mesh->TreeCheck();
    return mesh->col_tree;
  }
  if (Terrain* terrain = dynamic_cast<Terrain*>(dest)) {
    terrain->TreeCheck(info);
    return terrain->col_tree;
  }
  return nullptr;
}

// The surface of a contact's surface number when the entity touched is a mesh.
Surface* ContactSurface(Entity* touched) {
  if (Mesh* mesh = dynamic_cast<Mesh*>(touched)) return mesh->GetSurface(collision_results.surface);
  return nullptr;
}

CollisionRecord* AddRecord(Entity* ent) {
  CollisionRecord* record = new CollisionRecord();
  ent->collisions.push_back(record);
  ent->no_collisions += 1;
  return record;
}

// Every source entity of every pair, pair by pair, each list in order.
template <typename Fn>
void ForEachSource(Fn fn) {
  for (CollisionPair* pair : collision_pair_list) {
    if (!ValidType(pair->src_type)) continue;
    for (Entity* ent : collision_type_lists[pair->src_type]) fn(ent);
  }
}

// The static pass for one source entity and one pair: sweeps it from where
// it was last drawn to where it stands, recording each contact, and places
// it where its response ends.
void SweepStatic(Entity* src, const CollisionPair& pair, const std::list<Entity*>& dests) {
  const CollisionVector to = GlobalPosition(src);
  CollisionInfo* info = NewCollisionInfo(to.x, to.y, to.z, src->old_x, src->old_y, src->old_z, src->radius_x,
                                         src->radius_y, src->radius_x);
  const bool by_polygons = pair.method == kCollisionMethodPolygon;
  CollisionTransform transform;

  for (;;) {
    CollisionHit hit;  // a fresh hit per sweep: nothing found yet
    Entity* touched = nullptr;
    for (Entity* dest : dests) {
      if (dest == src || dest->Hidden() != 0) continue;
      // A moving target is met where it stood when last drawn; the dynamic
      // pass deals with its motion since.
      EngineSpaceTransform(dest->dynamic == 1 ? dest->old_mat : dest->mat, transform);
      const MeshCollider* collider = nullptr;
      if (by_polygons) {
        collider = PolygonTarget(dest, info);
      } else {
        SetCollisionTargetShape(info, dest->radius_x, dest->box_x, dest->box_y, dest->box_z,
                                dest->box_x + dest->box_w, dest->box_y + dest->box_h, dest->box_z + dest->box_d);
      }
      // The hit is shared by every target, so the soonest contact wins.
      if (CollisionDetect(info, &hit, transform, collider, pair.method)) touched = dest;
    }
    if (touched == nullptr) break;

    CollisionRecord* record = AddRecord(src);
    record->nx = collision_results.normal.x;
    record->ny = collision_results.normal.y;
    record->nz = collision_results.normal.z;
    record->time = collision_results.time;
    NameInRecord(record, touched);
    record->surface = ContactSurface(touched);
    record->triangle = collision_results.triangle;

    const bool again = CollisionResponse(info, &hit, pair.response);
    // The response has just worked out this contact's point.
    record->x = collision_results.contact.x;
    record->y = collision_results.contact.y;
    record->z = collision_results.contact.z;
    if (!again) break;
  }

  if (CollisionFinal(info)) {
    src->new_x = collision_results.final.x;
    src->new_y = collision_results.final.y;
    src->new_z = collision_results.final.z;
    src->PositionEntity(src->new_x, src->new_y, src->new_z, 1);
  }
  DeleteCollisionInfo(info);
}

// The dynamic pass for one source and one moving mesh: the source's motion
// relative to the mesh is swept in the mesh's own frame, where the mesh
// stands still, and the outcome is carried back by the mesh's present
// matrix, so the source rides along with the mesh.
void SweepDynamic(Entity* src, Mesh* dest, const CollisionPair& pair) {
  const Mat3 m = EngineRotation(dest->mat);
  const Mat3 m_old = EngineRotation(dest->old_mat);
  Mat3 m_inv, m_old_inv;
  if (!Invert(m, m_inv) || !Invert(m_old, m_old_inv)) return;

  const CollisionVector dest_pos = GlobalPosition(dest);
  const CollisionVector now = MulRow(CvSub(GlobalPosition(src), dest_pos), m_inv);
  const CollisionVector before = MulRow(CvSub(OldPosition(src), OldPosition(dest)), m_old_inv);

  // The source's sphere as the mesh's frame sees it: shrunk along each axis
  // by as much as the mesh is scaled along it. The matrices the engine builds
  // have (0, 0, 0, 1) as their fourth column, but a matrix given from outside
  // need not, so the axes are first divided by its sum.
  const auto& g = dest->mat.grid;
  float w = g[0][3] + g[1][3] + g[2][3] + g[3][3];
  if (w == 0.0f) w = 1.0f;
  float k[3];
  for (int i = 0; i < 3; ++i) {
    const float len = CvLength(CvScale(m.r[i], 1.0f / w));
    k[i] = len > 0.0f ? 1.0f / len : 0.0f;
  }

  CollisionInfo* info = NewCollisionInfo(now.x, now.y, now.z, before.x, before.y, before.z, src->radius_x * k[0],
                                         src->radius_x * k[1], src->radius_x * k[2]);
  dest->TreeCheck();
  const MeshCollider* collider = dest->col_tree;
  // The tree already lies in the mesh's frame.
  static const CollisionTransform identity;

  // Always by polygons: a moving target is a mesh that carries what it meets.
  for (;;) {
    CollisionHit hit;
    if (!CollisionDetect(info, &hit, identity, collider, kCollisionMethodPolygon)) break;
    if (!CollisionResponse(info, &hit, pair.response)) break;
  }

  if (CollisionFinal(info)) {
    CollisionRecord* record = AddRecord(src);
    NameInRecord(record, dest);
    record->surface = dest->GetSurface(collision_results.surface);
    record->triangle = collision_results.triangle;
    record->time = collision_results.time;

    const CollisionVector final_pos = CvAdd(dest_pos, MulRow(collision_results.final, m));
    src->new_x = final_pos.x;
    src->new_y = final_pos.y;
    src->new_z = final_pos.z;
    src->PositionEntity(src->new_x, src->new_y, src->new_z, 1);

    const CollisionVector contact = CvAdd(dest_pos, MulRow(collision_results.contact, m));
    record->x = contact.x;
    record->y = contact.y;
    record->z = contact.z;
    // The hit's normal lies in the sweep's space: the mesh's frame with y
    // scaled by the sphere's ratio there. Normals go back by the inverse
    // transpose of each step (so a ramp scaled unevenly keeps its normal
    // square to its face) and end as unit vectors.
    const CollisionVector& n = collision_results.normal;
    const CollisionVector local{n.x, n.y * info->y_scale, n.z};
    const Mat3 normal_matrix{{{m_inv.r[0].x, m_inv.r[1].x, m_inv.r[2].x},
                              {m_inv.r[0].y, m_inv.r[1].y, m_inv.r[2].y},
                              {m_inv.r[0].z, m_inv.r[1].z, m_inv.r[2].z}}};
    CollisionVector normal = MulRow(local, normal_matrix);
    const float len = CvLength(normal);
    if (len > 0.0f) normal = CvScale(normal, 1.0f / len);
    record->nx = normal.x;
    record->ny = normal.y;
    record->nz = normal.z;
  }
  DeleteCollisionInfo(info);
}

}  // namespace

void EngineSpaceTransform(const Matrix& m, CollisionTransform& out) {
  const auto& g = m.grid;
  out.matrix.row0 = CollisionVector{g[0][0], g[0][1], -g[0][2]};
  out.matrix.row1 = CollisionVector{g[1][0], g[1][1], -g[1][2]};
  out.matrix.row2 = CollisionVector{-g[2][0], -g[2][1], g[2][2]};
  out.position = CollisionVector{g[3][0], g[3][1], -g[3][2]};
}

namespace {

// Unlinks the record from the records naming the entity it is linked under.
void UnlinkNamed(CollisionRecord* record) {
  Entity* ent = record->named;
  if (ent == nullptr) return;
  if (record->prev_named != nullptr) {
    record->prev_named->next_named = record->next_named;
  } else {
    ent->named_in = record->next_named;
  }
  if (record->next_named != nullptr) record->next_named->prev_named = record->prev_named;
  record->named = nullptr;
  record->prev_named = nullptr;
  record->next_named = nullptr;
}

}  // namespace

void NameInRecord(CollisionRecord* record, Entity* ent) {
  UnlinkNamed(record);
  record->entity = ent;
  if (ent == nullptr) return;
  record->named = ent;
  record->next_named = ent->named_in;
  if (ent->named_in != nullptr) ent->named_in->prev_named = record;
  ent->named_in = record;
}

void DeleteCollisionRecords(Entity* ent) {
  for (CollisionRecord* record : ent->collisions) {
    UnlinkNamed(record);
    delete record;
  }
  ent->collisions.clear();
  ent->no_collisions = 0;
}

void Collisions(int src_type, int dest_type, int method, int response) {
  if (!ValidType(src_type) || !ValidType(dest_type)) return;
  for (CollisionPair* pair : collision_pair_list) {
    if (pair->src_type == src_type && pair->dest_type == dest_type) {
      pair->method = method;
      pair->response = response;
      return;
    }
  }
  CollisionPair* pair = new CollisionPair();
  pair->src_type = src_type;
  pair->dest_type = dest_type;
  pair->method = method;
  pair->response = response;
  collision_pair_list.push_back(pair);
}

CollisionPairList::~CollisionPairList() {
  for (CollisionPair* pair : *this) delete pair;
}

void ClearCollisions() {
  for (CollisionPair* pair : collision_pair_list) delete pair;
  collision_pair_list.clear();
}

void UpdateCollisions() {
  UpdateStaticCollisions();
  UpdateDynamicCollisions();
}

void UpdateStaticCollisions() {
  // A source's records describe this pass's contacts: all of them, whatever
  // pair found them, so they are dropped once, before any pair runs.
  ForEachSource(DeleteCollisionRecords);

  for (CollisionPair* pair : collision_pair_list) {
    if (!ValidType(pair->src_type) || !ValidType(pair->dest_type)) continue;
    const std::list<Entity*>& srcs = collision_type_lists[pair->src_type];
    const std::list<Entity*>& dests = collision_type_lists[pair->dest_type];
    if (srcs.empty() || dests.empty()) continue;
    for (Entity* src : srcs) {
      if (src->Hidden() != 0) continue;
      SweepStatic(src, *pair, dests);
    }
  }
}

void UpdateDynamicCollisions() {
  for (CollisionPair* pair : collision_pair_list) {
    if (!ValidType(pair->src_type) || !ValidType(pair->dest_type)) continue;
    const std::list<Entity*>& srcs = collision_type_lists[pair->src_type];
    const std::list<Entity*>& dests = collision_type_lists[pair->dest_type];
    if (srcs.empty() || dests.empty()) continue;
    for (Entity* src : srcs) {
      if (src->Hidden() != 0) continue;
      for (Entity* dest : dests) {
        if (dest->dynamic != 1 || dest == src || dest->Hidden() != 0) continue;
        // Only a mesh offers triangles to be carried by.
        Mesh* mesh = dynamic_cast<Mesh*>(dest);
        if (mesh == nullptr) continue;
        SweepDynamic(src, mesh, *pair);
      }
    }
  }
}

bool RefreshCollisionPositions(int store_old, int /*unused*/) {
  bool any = false;
  ForEachSource([&](Entity* ent) {
    if (ent->no_collisions < 1) return;
    if (store_old != 0) {
      ent->old_x = ent->EntityX(1);
      ent->old_y = ent->EntityY(1);
      ent->old_z = ent->EntityZ(1);
    }
    ent->PositionEntity(ent->new_x, ent->new_y, ent->new_z, 0);
    any = true;
  });
  return any;
}

void ClearCollisionRecords() { ForEachSource(DeleteCollisionRecords); }

int EntityMoved(const Entity* ent) {
  return ent->old_x != ent->EntityX(1) || ent->old_y != ent->EntityY(1) || ent->old_z != ent->EntityZ(1) ? 1 : 0;
}

// Contact records name entities without owning them.
const FreeListener forget_collision_entity([](FreedKind kind, void* object) {
  if (kind == FreedKind::kEntity) ForgetCollisionEntity(static_cast<Entity*>(object));
});

void ForgetCollisionEntity(Entity* ent) {
  // Contacts with it stay counted, but no longer name it or its surfaces.
  while (CollisionRecord* record = ent->named_in) {
    if (record->entity == ent) {
      record->entity = nullptr;
      record->surface = nullptr;
    }
    UnlinkNamed(record);
  }
}
