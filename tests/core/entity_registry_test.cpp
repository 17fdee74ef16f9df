// The registries an entity is in (entity_list, the child lists, animate_list,
// the collision-type lists, ent_list) keep their order and contents however
// entities come and go, and a freed entity's contacts let go of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/core/collision.h"
#include "engine/core/collision_manager.h"
#include "engine/core/entity.h"
#include "engine/core/pick.h"
#include "engine/core/pivot.h"
#include "engine/mesh/mesh.h"

namespace {

using Entities = std::vector<Entity*>;

Entities AsVector(const std::list<Entity*>& list) { return Entities(list.begin(), list.end()); }

void RemoveValue(Entities& v, const Entity* e) { v.erase(std::remove(v.begin(), v.end(), e), v.end()); }

class EntityRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SceneIsEmpty()); }
  void TearDown() override {
    while (!root_ent->child_list.empty()) root_ent->child_list.front()->FreeEntity();
    EXPECT_TRUE(SceneIsEmpty());
  }
  static bool SceneIsEmpty() {
    for (const auto& list : collision_type_lists)
      if (!list.empty()) return false;
    return root_ent->child_list.empty() && Entity::entity_list.empty() && Entity::animate_list.empty() &&
           ent_list.empty();
  }
};

TEST_F(EntityRegistryTest, FreeingFromTheMiddleKeepsTheOthersInOrder) {
  Pivot* a = Pivot::CreatePivot(nullptr);
  Pivot* b = Pivot::CreatePivot(nullptr);
  Pivot* c = Pivot::CreatePivot(nullptr);
  Pivot* d = Pivot::CreatePivot(nullptr);
  for (Pivot* p : {a, b, c, d}) {
    p->EntityType(4);
    p->EntityPickMode(1);
  }
  b->FreeEntity();
  c->EntityPickMode(0);
  c->EntityPickMode(2);  // back at the end
  Pivot* e = Pivot::CreatePivot(nullptr);
  e->EntityType(4);
  d->EntityType(5);
  d->EntityType(4);  // back at the end

  EXPECT_EQ(AsVector(Entity::entity_list), (Entities{a, c, d, e}));
  EXPECT_EQ(AsVector(root_ent->child_list), (Entities{a, c, d, e}));
  EXPECT_EQ(AsVector(collision_type_lists[4]), (Entities{a, c, e, d}));
  EXPECT_TRUE(collision_type_lists[5].empty());
  EXPECT_EQ(AsVector(ent_list), (Entities{a, d, c}));
}

// A model of every registry, kept by the plain rules: joining appends,
// leaving removes every entry of the entity. Random operations run on the
// engine and on the model, and the two must agree after each of them.
class RegistryModel {
 public:
  Entities entities;                          // entity_list
  std::map<const Entity*, Entities> children;  // child list of each holder (the root included)
  std::map<int, Entities> types;               // collision-type lists 1 .. 5
  Entities picks;                              // ent_list
  Entities animated;                           // animate_list
  std::map<const Entity*, Entity*> holder;     // whose child list holds each entity
  std::map<const Entity*, int> type, pick;

  void Created(Entity* e, Entity* parent) {
    entities.push_back(e);
    Entity* h = parent != nullptr ? parent : root_ent;
    children[h].push_back(e);
    holder[e] = h;
  }

  // Pre-order: e, then each child's subtree.
  void Subtree(Entity* e, Entities& out) const {
    out.push_back(e);
    auto it = children.find(e);
    if (it == children.end()) return;
    for (Entity* c : it->second) Subtree(c, out);
  }

  void Freed(Entity* e) {
    Entities gone;
    Subtree(e, gone);
    RemoveValue(children[holder[e]], e);
    for (Entity* g : gone) {
      RemoveValue(entities, g);
      for (auto& t : types) RemoveValue(t.second, g);
      RemoveValue(picks, g);
      RemoveValue(animated, g);
      children.erase(g);
      holder.erase(g);
      type.erase(g);
      pick.erase(g);
    }
  }

  void Reparented(Entity* e, Entity* parent) {
    RemoveValue(children[holder[e]], e);
    Entity* h = parent != nullptr ? parent : root_ent;
    children[h].push_back(e);
    holder[e] = h;
  }

  void Typed(Entity* e, int t, bool recursive) {
    if (t < 0) t = -t;
    if (t != type[e]) {
      if (type[e] != 0) RemoveValue(types[type[e]], e);
      if (t != 0) types[t].push_back(e);
    }
    type[e] = t;
    if (recursive)
      for (Entity* c : children[e]) Typed(c, t, true);
  }

  void Picked(Entity* e, int mode) {
    if (mode != 0 && pick[e] == 0) picks.push_back(e);
    if (mode == 0 && pick[e] != 0) RemoveValue(picks, e);
    pick[e] = mode;
  }

  // The copy of src's subtree, each copy matched to its source by `copies`:
  // children are copied (and registered) before their parent.
  void Copied(Entity* src, Entity* parent, const std::map<const Entity*, Entity*>& copies) {
    Entity* copy = copies.at(src);
    for (Entity* c : children[src]) Copied(c, copy, copies);
    Created(copy, parent);
    if (type[src] != 0) types[type[src]].push_back(copy);
    if (pick[src] != 0) picks.push_back(copy);
    type[copy] = type[src];
    pick[copy] = pick[src];
    // A mesh whose animation was started joins animate_list when copied.
    if (src->anim_update != 0 || src->anim_list != 0) animated.push_back(copy);
  }
};

TEST_F(EntityRegistryTest, RegistriesMatchAPlainModelThroughRandomChanges) {
  RegistryModel model;
  std::mt19937 rng(19);  // fixed: the same run every time
  auto pick_index = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  int next_name = 0;
  auto fresh_name = [&]() { return "e" + std::to_string(next_name++); };

  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(step);
    const Entities& all = model.entities;
    const unsigned op = all.empty() ? 0 : rng() % 8;
    Entity* target = all.empty() ? nullptr : all[pick_index(all.size())];
    // Half the time under the root, else under some existing entity.
    Entity* parent = all.empty() || rng() % 2 == 0 ? nullptr : all[pick_index(all.size())];
    switch (op) {
      case 0:
      case 1: {  // create: a pivot (records the root) or a mesh (keeps a null parent)
        if (all.size() > 150) break;
        Entity* e = nullptr;
        if (rng() % 2 == 0) {
          e = Pivot::CreatePivot(parent);
        } else {
          Mesh* m = Mesh::CreateMesh(parent);
          // Started animation: its copies join animate_list.
          m->anim_update = rng() % 4 == 0 ? 1 : 0;
          e = m;
        }
        e->NameEntity(fresh_name());
        model.Created(e, parent);
        break;
      }
      case 2:  // free, with the whole subtree
        if (all.size() < 20) break;
        model.Freed(target);
        target->FreeEntity();
        break;
      case 3: {  // reparent, keeping or not the world placement
        if (parent != nullptr && target->IsSelfOrAncestorOf(parent)) break;
        model.Reparented(target, parent);
        target->EntityParent(parent, static_cast<int>(rng() % 2));
        break;
      }
      case 4: {  // collision type, negative (moving target) and recursive too
        const int t = static_cast<int>(rng() % 7) - 1;  // -1 .. 5
        const bool recursive = rng() % 3 == 0;
        model.Typed(target, t, recursive);
        target->EntityType(t, recursive ? 1 : 0);
        break;
      }
      case 5: {
        const int mode = static_cast<int>(rng() % 4);
        model.Picked(target, mode);
        target->EntityPickMode(mode);
        break;
      }
      case 6: {  // copy a subtree
        if (all.size() > 150) break;
        if (parent != nullptr && target->IsSelfOrAncestorOf(parent)) break;
        Entities sources;
        model.Subtree(target, sources);
        Entity* copy = target->CopyEntity(parent);
        // Match each copy to its source by name (unique among the sources),
        // then give the copies names of their own.
        std::map<const Entity*, Entity*> copies;
        copies[target] = copy;
        for (size_t i = 1; i < sources.size(); ++i) copies[sources[i]] = copy->FindChild(sources[i]->name);
        for (const auto& c : copies) ASSERT_NE(c.second, nullptr);
        for (const auto& c : copies) c.second->NameEntity(fresh_name());
        model.Copied(target, parent, copies);
        break;
      }
      default:  // a moving target's own type again changes no list
        model.Typed(target, model.type[target], false);
        target->EntityType(model.type[target]);
        break;
    }

    ASSERT_EQ(AsVector(Entity::entity_list), model.entities);
    ASSERT_EQ(AsVector(root_ent->child_list), model.children[root_ent]);
    for (Entity* e : model.entities) ASSERT_EQ(AsVector(e->child_list), model.children[e]) << e->name;
    for (int t = 0; t < kCollisionTypeCount; ++t) ASSERT_EQ(AsVector(collision_type_lists[t]), model.types[t]) << t;
    ASSERT_EQ(AsVector(ent_list), model.picks);
    ASSERT_EQ(AsVector(Entity::animate_list), model.animated);
  }
}

TEST_F(EntityRegistryTest, EntriesPutInByHandLeaveByValue) {
  // Lists filled directly, without the entity recording where, still let go
  // of every entry of a freed entity.
  Pivot* a = Pivot::CreatePivot(nullptr);
  Pivot* b = Pivot::CreatePivot(nullptr);
  b->anim_list = 1;
  Entity::animate_list.push_back(b);
  Entity::animate_list.push_back(a);
  Entity::animate_list.push_back(b);
  b->pick_mode = 1;
  ent_list.push_back(b);
  b->FreeEntity();
  EXPECT_EQ(AsVector(Entity::animate_list), Entities{a});
  EXPECT_TRUE(ent_list.empty());
  Entity::animate_list.clear();
  a->FreeEntity();
}

TEST_F(EntityRegistryTest, EntitiesLeftInAnEmptiedListOrOutsideTheTreeFreeSafely) {
  // A mesh taken out of the tree stays in entity_list; once that is emptied
  // too (as a world clear does), freeing the mesh touches neither.
  Pivot* keep = Pivot::CreatePivot(nullptr);
  Mesh* outside = Mesh::CreateMesh(nullptr);
  outside->EntityPickMode(2);
  outside->LeaveChildList();
  EXPECT_EQ(AsVector(root_ent->child_list), Entities{keep});
  Entity::EmptyList(ent_list);
  EXPECT_TRUE(ent_list.empty());
  outside->FreeEntity();
  EXPECT_EQ(AsVector(Entity::entity_list), Entities{keep});
  EXPECT_EQ(AsVector(root_ent->child_list), Entities{keep});

  Pivot* other = Pivot::CreatePivot(nullptr);
  Entity::EmptyList(Entity::entity_list);
  other->FreeEntity();
  EXPECT_EQ(AsVector(root_ent->child_list), Entities{keep});
  keep->FreeEntity();
}

TEST_F(EntityRegistryTest, FreeingAnEntityReleasesEveryRecordThatNamesIt) {
  Pivot* a = Pivot::CreatePivot(nullptr);
  Pivot* b = Pivot::CreatePivot(nullptr);
  Pivot* t = Pivot::CreatePivot(nullptr);
  Pivot* u = Pivot::CreatePivot(nullptr);
  // a touched t and u, b touched t twice.
  auto record = [](Entity* holder, Entity* touched) {
    CollisionRecord* r = new CollisionRecord();
    NameInRecord(r, touched);
    holder->collisions.push_back(r);
    holder->no_collisions += 1;
  };
  record(a, t);
  record(a, u);
  record(b, t);
  record(b, t);

  // a's records go with a: t and u no longer list them.
  a->FreeEntity();
  t->FreeEntity();
  ASSERT_EQ(b->CountCollisions(), 2);
  EXPECT_EQ(b->CollisionEntity(1), nullptr);
  EXPECT_EQ(b->CollisionEntity(2), nullptr);
  EXPECT_EQ(u->named_in, nullptr);

  // A record named again lets go of its first entity.
  record(b, u);
  NameInRecord(b->collisions[2], b);
  EXPECT_EQ(u->named_in, nullptr);
  u->FreeEntity();
  EXPECT_EQ(b->CollisionEntity(3), b);
  b->FreeEntity();
}

}  // namespace
