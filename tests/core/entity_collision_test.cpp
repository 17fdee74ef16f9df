// An entity's collision settings (type, radii, box), restarting its sweep,
// and reading back the records of the last collision passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <ostream>

#include "engine/core/collision.h"
#include "engine/core/collision_manager.h"
#include "engine/core/entity.h"
#include "engine/core/pick.h"
#include "engine/core/pivot.h"
#include "tests/support/empty_world.h"

namespace {

// Counts entries rather than testing for presence, so that an entity listed twice can be told from
// one listed once.
int CountIn(const std::list<Entity*>& list, const Entity* e) {
  return static_cast<int>(std::count(list.begin(), list.end(), e));
}

// The lists that hold e, by type.
std::list<int> ListsHolding(const Entity* e) {
  std::list<int> types;
  // Types come out in ascending order, ready to compare with a literal list. An entity entered
  // twice in one list still gives its type once.
  for (int t = 0; t < kCollisionTypeCount; ++t)
    if (CountIn(collision_type_lists[t], e) > 0) types.push_back(t);
  return types;
}

// A record as a collision pass would leave it.
CollisionRecord* AddRecord(Entity* holder, Entity* touched, float base) {
  CollisionRecord* r = new CollisionRecord();
  // Each number is a different offset from base, so a getter that reads the wrong field or the
  // wrong record fails: base 100 gives x 101, ny 105, time 107 and triangle 108.
  r->x = base + 1;
  r->y = base + 2;
  r->z = base + 3;
  r->nx = base + 4;
  r->ny = base + 5;
  r->nz = base + 6;
  r->time = base + 7;
  r->entity = touched;
  r->triangle = static_cast<int>(base) + 8;
  holder->collisions.push_back(r);
  // The count is a field apart from the vector, so the two have to be changed together.
  holder->no_collisions += 1;
  return r;
}

using EntityCollisionTest = EmptyWorldTest;

TEST_F(EntityCollisionTest, DefaultsAndShapeSettings) {
  Pivot* p = Pivot::CreatePivot(nullptr);
  EXPECT_EQ(p->GetEntityType(), 0);
  EXPECT_EQ(p->radius_x, 1.0f);
  EXPECT_EQ(p->radius_y, 1.0f);
  EXPECT_EQ(p->dynamic, 0);
  EXPECT_EQ(p->CountCollisions(), 0);

  struct Radius {
    float rx, ry, want_x, want_y;
  };
  // A zero ry takes the value of rx, so {2, 0} gives 2 and 2. Two zeros stay zero; they do not
  // bring back the default of 1.
  const Radius radii[] = {{2, 0, 2, 2}, {1, 3, 1, 3}, {0.5f, 0.25f, 0.5f, 0.25f}, {0, 0, 0, 0}};
  for (const Radius& r : radii) {
    p->EntityRadius(r.rx, r.ry);
    EXPECT_EQ(p->radius_x, r.want_x);
    EXPECT_EQ(p->radius_y, r.want_y);
  }

  // Six different values, so that two members swapped would show.
  p->EntityBox(-1, -2, -3, 4, 5, 6);
  const float box[] = {p->box_x, p->box_y, p->box_z, p->box_w, p->box_h, p->box_d};
  const float want[] = {-1, -2, -3, 4, 5, 6};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(box[i], want[i]) << i;
}

// One EntityType call and the state it must leave. The steps of a case run in order on the same
// pivot, so a result may depend on the steps before it.
struct TypeStep {
  int type;
  int want_type;
  int want_dynamic;
};

// Only the first count entries of steps are run. The rest are zero-filled and would read as a step
// to type 0, so count must match the row.
struct TypeCase {
  const char* name;
  TypeStep steps[4];
  int count;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TypeCase; without it a failing case is printed as raw bytes.
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

// Each step sets a type, then the entity must hold want_type (and be in that
// list only) with dynamic as given.
const TypeCase kTypes[] = {
    {"plain", {{2, 2, 0}}, 1},
    {"moving_target", {{-3, 3, 1}}, 1},
    {"moving_stays_moving", {{-3, 3, 1}, {4, 4, 1}}, 2},
    {"change_moves_lists", {{2, 2, 0}, {5, 5, 0}}, 2},
    {"same_again", {{2, 2, 0}, {2, 2, 0}}, 2},
    {"zero_leaves", {{2, 2, 0}, {0, 0, 0}}, 2},
    {"limits", {{99, 99, 0}, {-99, 99, 1}}, 2},
    // Values the lists cannot hold are not types: nothing changes.
    {"out_of_range", {{7, 7, 0}, {100, 7, 0}, {-100, 7, 0}, {123456, 7, 0}}, 4},
};

// WithParamInterface adds the parameter only; the fixture already brings the testing::Test base,
// and TestWithParam would bring a second.
class EntityTypeSteps : public EntityCollisionTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(EntityTypeSteps, KeepsTheEntityInExactlyItsTypesList) {
  const TypeCase& c = GetParam();
  Pivot* p = Pivot::CreatePivot(nullptr);
  for (int i = 0; i < c.count; ++i) {
    const TypeStep& s = c.steps[i];
    p->EntityType(s.type);
    SCOPED_TRACE(i);
    EXPECT_EQ(p->GetEntityType(), s.want_type);
    EXPECT_EQ(p->dynamic, s.want_dynamic);
    const std::list<int> want = s.want_type == 0 ? std::list<int>{} : std::list<int>{s.want_type};
    EXPECT_EQ(ListsHolding(p), want);
    if (s.want_type != 0) {
      // ListsHolding cannot show a double entry; this can, for instance when type 2 is set twice.
      EXPECT_EQ(CountIn(collision_type_lists[s.want_type], p), 1);
    }
  }
  // Freed, it leaves no trace in any list.
  p->FreeEntity();
  // p is gone by now, so the lists themselves are checked instead of being searched for it.
  for (const auto& list : collision_type_lists) EXPECT_TRUE(list.empty());
}

// The case name becomes part of the test name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Types, EntityTypeSteps, ::testing::ValuesIn(kTypes),
                         [](const ::testing::TestParamInfo<TypeCase>& info) { return info.param.name; });

TEST_F(EntityCollisionTest, RecursiveTypeReachesDescendantsWithoutTheMovingMark) {
  Pivot* top = Pivot::CreatePivot(nullptr);
  Pivot* child = Pivot::CreatePivot(top);
  Pivot* grandchild = Pivot::CreatePivot(child);
  grandchild->dynamic = 1;  // set earlier: left as it is

  // The minus sign acts on top alone: the descendants receive type 2, so child keeps dynamic 0
  // while all three land in list 2.
  top->EntityType(-2, 1);

  EXPECT_EQ(top->dynamic, 1);
  EXPECT_EQ(child->dynamic, 0);
  EXPECT_EQ(grandchild->dynamic, 1);
  for (Entity* e : {static_cast<Entity*>(top), static_cast<Entity*>(child), static_cast<Entity*>(grandchild)})
    EXPECT_EQ(e->GetEntityType(), 2);
  EXPECT_EQ(collision_type_lists[2], (std::list<Entity*>{top, child, grandchild}));

  // Without recursion only the entity itself changes.
  top->EntityType(3);
  EXPECT_EQ(collision_type_lists[2], (std::list<Entity*>{child, grandchild}));
  EXPECT_EQ(collision_type_lists[3], (std::list<Entity*>{top}));
}

TEST_F(EntityCollisionTest, TypingAndResettingStartTheNextSweepWhereTheEntityStands) {
  Pivot* parent = Pivot::CreatePivot(nullptr);
  parent->PositionEntity(10, 0, 0);
  Pivot* p = Pivot::CreatePivot(parent);
  p->PositionEntity(1, 2, 3);
  p->EntityType(1);
  // The start of the sweep is kept in world space: the parent at x 10 plus the local 1 gives 11.
  EXPECT_EQ(p->old_x, 11.0f);
  EXPECT_EQ(p->old_y, 2.0f);
  EXPECT_EQ(p->old_z, 3.0f);

  AddRecord(p, parent, 0);
  AddRecord(p, parent, 10);
  p->PositionEntity(-4, 5, 6);
  p->ResetEntity();
  EXPECT_EQ(p->CountCollisions(), 0);
  EXPECT_TRUE(p->collisions.empty());
  EXPECT_EQ(p->old_x, 6.0f);
  EXPECT_EQ(p->old_y, 5.0f);
  EXPECT_EQ(p->old_z, 6.0f);
}

TEST_F(EntityCollisionTest, AfterAResetAnUndrawnEntitySweepsFromWhereItWasReset) {
  Pivot* wall = Pivot::CreatePivot(nullptr);
  wall->EntityType(2);
  Pivot* p = Pivot::CreatePivot(nullptr);
  p->EntityType(1);
  p->PositionEntity(-5, 0, 0);
  // EntityType ran while p still stood at the origin, so it is this reset that puts the start of
  // the sweep at -5.
  p->ResetEntity();
  p->PositionEntity(5, 0, 0);
  Collisions(1, 2, 1, 1);

  UpdateCollisions();

  ASSERT_EQ(p->CountCollisions(), 1);
  // Both radii are the default 1 and the wall stands at the origin, so p, coming from the negative
  // side, stops with the centres 2 apart and a gap of about 0.001.
  EXPECT_NEAR(p->EntityX(1), -2.001f, 1e-3f);
}

TEST_F(EntityCollisionTest, RecordGettersAnswerZeroOutsideTheRecords) {
  Pivot* p = Pivot::CreatePivot(nullptr);
  Pivot* other = Pivot::CreatePivot(nullptr);
  AddRecord(p, other, 0);
  AddRecord(p, p, 100);

  // In range: the records in the order they were made.
  EXPECT_EQ(p->CountCollisions(), 2);
  const float base[] = {0, 100};
  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE(i);
    const float b = base[i - 1];
    EXPECT_EQ(p->CollisionX(i), b + 1);
    EXPECT_EQ(p->CollisionY(i), b + 2);
    EXPECT_EQ(p->CollisionZ(i), b + 3);
    EXPECT_EQ(p->CollisionNX(i), b + 4);
    EXPECT_EQ(p->CollisionNY(i), b + 5);
    EXPECT_EQ(p->CollisionNZ(i), b + 6);
    EXPECT_EQ(p->CollisionTime(i), b + 7);
    EXPECT_EQ(p->CollisionTriangle(i), static_cast<int>(b) + 8);
    // AddRecord sets no surface, so null is what the record holds here, not the out-of-range
    // answer tested below.
    EXPECT_EQ(p->CollisionSurface(i), nullptr);
  }
  EXPECT_EQ(p->CollisionEntity(1), other);
  EXPECT_EQ(p->CollisionEntity(2), p);

  // Records are numbered from 1, so 0 is already outside, and 3 is the first number past the two
  // records.
  for (int i : {0, -1, 3, 1000}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(p->CollisionX(i), 0.0f);
    EXPECT_EQ(p->CollisionY(i), 0.0f);
    EXPECT_EQ(p->CollisionZ(i), 0.0f);
    EXPECT_EQ(p->CollisionNX(i), 0.0f);
    EXPECT_EQ(p->CollisionNY(i), 0.0f);
    EXPECT_EQ(p->CollisionNZ(i), 0.0f);
    EXPECT_EQ(p->CollisionTime(i), 0.0f);
    EXPECT_EQ(p->CollisionEntity(i), nullptr);
    EXPECT_EQ(p->CollisionSurface(i), nullptr);
    EXPECT_EQ(p->CollisionTriangle(i), 0);
  }
}

TEST_F(EntityCollisionTest, EntityCollidedLooksBothWays) {
  Pivot* source = Pivot::CreatePivot(nullptr);
  Pivot* target = Pivot::CreatePivot(nullptr);
  Pivot* bystander = Pivot::CreatePivot(nullptr);
  source->EntityType(1);
  target->EntityType(2);
  bystander->EntityType(2);
  AddRecord(source, target, 0);

  EXPECT_EQ(source->EntityCollided(2), target);
  // The target holds no records, yet finds the source that touched it.
  EXPECT_EQ(target->CountCollisions(), 0);
  EXPECT_EQ(target->EntityCollided(1), source);
  // It has the target's type but was not touched, so sharing a type with the touched entity is not
  // enough.
  EXPECT_EQ(bystander->EntityCollided(1), nullptr);
  EXPECT_EQ(source->EntityCollided(3), nullptr);
  // A type that no list exists for must give null rather than index past collision_type_lists.
  for (int type : {-1, 100, 1 << 20}) EXPECT_EQ(source->EntityCollided(type), nullptr) << type;
}

}  // namespace
