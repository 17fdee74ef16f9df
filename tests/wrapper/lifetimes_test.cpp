// Handle lifetimes through the wrapper members and the global commands: each
// free happens once, a released handle takes its free command and does
// nothing, owned objects are left to their owners, and every mirror keeps
// its cursor equal to what it holds after copies, collapses, repeats and
// removals.

#include <cmath>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "api/commands/internal.h"
#include "api/wrapper/cmd.h"
#include "api/wrapper/t_terrain.h"
#include "engine/content/terrain.h"
#include "tests/support/log_capture.h"
#include "tests/wrapper/wrapper_fixture.h"

namespace {

using LifetimesTest = WrapperTest;

std::vector<host::Object*> Items(const host::List* list) {
  std::vector<host::Object*> items;
  for (host::Object* item : *list) items.push_back(item);
  return items;
}

void ExpectMatrixIdentity(const Matrix& m) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_EQ(m.grid[r][c], r == c ? 1.0f : 0.0f) << r << "," << c;
  }
}

TSurface* FirstSurface(TMesh* mesh) { return *mesh->surf_list->Of<TSurface>().begin(); }

// A mirror and its cursor as they must stand: the cursor counts the handles
// held, and no handle is held twice or released.
void ExpectMirror(const char* name, const host::List* mirror, int cursor) {
  SCOPED_TRACE(name);
  std::vector<host::Object*> seen;
  for (host::Object* item : *mirror) {
    for (host::Object* before : seen) EXPECT_NE(before, item) << "held twice";
    seen.push_back(item);
    if (TEntity* ent = host::Cast<TEntity>(item)) {
      EXPECT_EQ(ent->exists, 1) << "a released entity handle";
    }
  }
  EXPECT_EQ(cursor, mirror->Count());
}

void ExpectEntityMirrors() {
  ExpectMirror("entity_list", TEntity::entity_list, TEntity::entity_list_id);
  ExpectMirror("animate_list", TEntity::animate_list, TEntity::animate_list_id);
  ExpectMirror("cam_list", TCamera::cam_list, TCamera::cam_list_id);
  ExpectMirror("light_list", TLight::light_list, TLight::light_list_id);
  ExpectMirror("pick ent_list", TPick::ent_list, TPick::ent_list_id);
  ExpectMirror("terrain_list", TTerrain::terrain_list, TTerrain::terrain_list_id);
  ExpectMirror("root child_list", TGlobal::root_ent->child_list, TGlobal::root_ent->child_list_id);
}

TEST_F(LifetimesTest, BrushFreesReachOnlyBrushesNobodyElseOwns) {
  struct Case {
    const char* name;
    // Gives the brush to free and does whatever comes before the free.
    std::function<TBrush*()> setup;
    int exists_after;
  };
  TMesh* keeper = nullptr;  // a mesh a case keeps alive
  const Case cases[] = {
      {"the brush of a surface freed with its mesh",
       [] {
         TMesh* cube = Cmd::CreateCube(nullptr);
         TBrush* brush = FirstSurface(cube)->brush;
         Cmd::FreeEntity(cube);
         return brush;
       },
       0},
      {"the brush of a surface freed on its own",
       [] {
         TMesh* cube = Cmd::CreateCube(nullptr);
         TSurface* surf = FirstSurface(cube);
         TBrush* brush = surf->brush;
         Cmd::FreeSurface(surf);
         Cmd::FreeEntity(cube);
         return brush;
       },
       0},
      {"the own brush of a freed entity",
       [] {
         TMesh* cube = Cmd::CreateCube(nullptr);
         TBrush* brush = cube->brush;
         Cmd::FreeEntity(cube);
         return brush;
       },
       0},
      {"the own brush of a live entity", [&keeper] { return (keeper = Cmd::CreateCube(nullptr))->brush; }, 1},
      {"the brush of a live surface", [&keeper] { return FirstSurface(keeper = Cmd::CreateCube(nullptr))->brush; }, 1},
      {"a brush freed once already",
       [] {
         TBrush* brush = Cmd::CreateBrush(255, 0, 0);
         Cmd::FreeBrush(brush);
         return brush;
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keeper = nullptr;
    TBrush* brush = c.setup();
    // Through the member and the global command: ASan would see a free of a
    // freed brush, or of one inside an entity or surface.
    brush->FreeBrush();
    Cmd::FreeBrush(brush);
    EXPECT_EQ(brush->exists, c.exists_after);
    if (keeper != nullptr) {
      // The owner still draws with it.
      Cmd::EntityColor(keeper, 0, 255, 0);
      Cmd::PaintMesh(keeper, keeper->brush);
      EXPECT_FLOAT_EQ(*FirstSurface(keeper)->brush->green, 1.0f);
      EXPECT_FLOAT_EQ(*FirstSurface(keeper)->brush->red, 0.0f);
      Cmd::FreeEntity(keeper);
    }
  }
}

TEST_F(LifetimesTest, ASurfaceIsFreedOnceWhateverFreesItFirst) {
  {
    SCOPED_TRACE("twice");
    TMesh* cube = Cmd::CreateCube(nullptr);
    TSurface* surf = FirstSurface(cube);
    EXPECT_EQ(surf->exists, 1);
    Cmd::FreeSurface(surf);
    Cmd::FreeSurface(surf);
    surf->FreeSurface();
    EXPECT_EQ(surf->exists, 0);
    EXPECT_TRUE(cube->surf_list->IsEmpty());
    EXPECT_EQ(cube->surf_list_id, 0);
  }
  {
    SCOPED_TRACE("after its mesh");
    TMesh* cube = Cmd::CreateCube(nullptr);
    TSurface* surf = FirstSurface(cube);
    Cmd::FreeEntity(cube);
    EXPECT_EQ(surf->exists, 0);
    Cmd::FreeSurface(surf);
  }
}

TEST_F(LifetimesTest, AnAnimatedEntityLeavesTheAnimatedMirrorWhenFreed) {
  // Stopped (mode 0) or still running, the engine may still list it: the
  // mirror must not keep the released handle either way.
  for (int stop : {0, 1}) {
    SCOPED_TRACE(stop ? "stopped" : "running");
    TMesh* cube = Cmd::CreateCube(nullptr);
    TMesh* other = Cmd::CreateCube(nullptr);
    Cmd::AddAnimSeq(cube, 10);
    Cmd::AddAnimSeq(other, 10);
    Cmd::Animate(cube, 1, 1.0f, 0, 0);
    Cmd::Animate(other, 1, 1.0f, 0, 0);
    ASSERT_EQ(Items(TEntity::animate_list), (std::vector<host::Object*>{cube, other}));
    if (stop) Cmd::Animate(cube, 0, 1.0f, 0, 0);
    Cmd::UpdateWorld(1.0f);
    Cmd::FreeEntity(cube);
    EXPECT_EQ(Items(TEntity::animate_list), std::vector<host::Object*>{other});
    // Every handle walked answers from a live entity (ASan otherwise).
    for (TEntity* ent : TEntity::animate_list->Of<TEntity>()) EXPECT_GE(Cmd::AnimTime(ent), 0.0f);
    ExpectEntityMirrors();
    Cmd::FreeEntity(other);
    // A sequence the entity lacks starts nothing, and the mirror stays out.
    TPivot* pivot = Cmd::CreatePivot(nullptr);
    Cmd::Animate(pivot, 1, 1.0f, 3, 0);
    EXPECT_TRUE(TEntity::animate_list->IsEmpty());
    ExpectEntityMirrors();
    Cmd::FreeEntity(pivot);
  }
}

// The root holds every top-level entity, and a handle reaches it (the global
// root handle, the flat static): no command frees, moves, hides or copies it,
// each refusing with its one line, through the global commands, the members
// and the flat and internal commands alike. A top-level pivot, which records
// the root as its engine parent, answers GetParent as a top-level cube does.
TEST_F(LifetimesTest, NoCommandFreesMovesHidesOrCopiesTheRoot) {
  TPivot* pivot = Cmd::CreatePivot(nullptr);
  TMesh* cube = Cmd::CreateCube(nullptr);
  TCamera* under = Cmd::CreateCamera(pivot);
  TPivot* root = TGlobal::root_ent;
  Entity* engine_root = StaticPivotVar(21, 15);
  ASSERT_EQ(engine_root, root_ent);
  EXPECT_EQ(pivot->instance->parent, root_ent);  // the engine's own field keeps it
  const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 5, 5, 1};
  const float nan = std::nanf("");
  struct Case {
    const char* line;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"FreeEntity_", [&] { Cmd::FreeEntity(root); }},
      {"FreeEntity_", [&] { root->FreeEntity(); }},
      {"FreeEntity_", [&] { FreeEntity_(engine_root); }},
      {"CopyEntity_", [&] { EXPECT_EQ(Cmd::CopyEntity(root, nullptr), nullptr); }},
      {"CopyEntity_", [&] { EXPECT_EQ(CopyEntity_(engine_root, pivot->instance), nullptr); }},
      {"PositionEntity_", [&] { Cmd::PositionEntity(root, 1, 2, 3, 0); }},
      {"MoveEntity_", [&] { Cmd::MoveEntity(root, 1, 2, 3); }},
      {"TranslateEntity_", [&] { Cmd::TranslateEntity(root, 1, 2, 3, 0); }},
      {"RotateEntity_", [&] { Cmd::RotateEntity(root, 10, 20, 30, 0); }},
      {"TurnEntity_", [&] { Cmd::TurnEntity(root, 10, 20, 30, 0); }},
      {"ScaleEntity_", [&] { Cmd::ScaleEntity(root, nan, nan, nan, 0); }},
      {"ScaleEntity_", [&] { ScaleEntity_(engine_root, 2, 2, 2, false); }},
      {"PointEntity_", [&] { Cmd::PointEntity(root, cube, 0); }},
      {"HideEntity_", [&] { Cmd::HideEntity(root); }},
      {"HideEntity_", [&] { HideEntity_(engine_root); }},
      {"AlignToVector_", [&] { root->AlignToVector(1, 0, 0, 3, 1); }},
      {"AddParent_", [&] { AddParent_(engine_root, pivot->instance); }},
      {"MQ_Turn_", [&] { MQ_Turn_(engine_root, 30, 0, 1, 0, 0); }},
      {"MQ_ApplyNewtonTransform_", [&] { MQ_ApplyNewtonTransform_(engine_root, m); }},
      // Moving it is refused by the loop check: everything lies below it.
      {"", [&] { Cmd::EntityParent(root, pivot, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    testing::internal::CaptureStderr();
    LogCapture log;
    c.call();
    const std::string err = testing::internal::GetCapturedStderr();
    if (*c.line != 0) {
      EXPECT_EQ(log.lines, std::vector<std::string>{std::string(c.line) + ": ent is the world's root, nothing done"});
    } else {
      EXPECT_EQ(err, "EntityParent: the new parent is the entity itself or lies below it: nothing done\n");
    }
    EXPECT_EQ(root->exists, 1);
    for (TEntity* ent : std::vector<TEntity*>{pivot, cube, under}) EXPECT_EQ(ent->exists, 1);
    EXPECT_EQ(Items(TEntity::entity_list), (std::vector<host::Object*>{pivot, cube, under}));
    EXPECT_EQ(root_ent->child_list, (std::list<Entity*>{pivot->instance, cube->instance}));
    EXPECT_EQ(root_ent->parent, nullptr);
    EXPECT_EQ(root_ent->hide, 0);
    ExpectMatrixIdentity(root_ent->mat);
    ExpectMatrixIdentity(root_ent->rotmat);
    EXPECT_EQ(root_ent->sx, 1.0f);
    // The top-level pivot and cube stand alike, where they were made.
    for (TEntity* ent : std::vector<TEntity*>{pivot, cube}) {
      EXPECT_EQ(Cmd::EntityX(ent, 1), 0.0f);
      EXPECT_EQ(Cmd::EntityScaleX(ent, 1), 1.0f);
      EXPECT_EQ(Cmd::GetParent(ent), nullptr);
      EXPECT_EQ(ent->GetParent(), nullptr);
      EXPECT_EQ(GetParent_(ent->instance), nullptr);
    }
    ExpectEntityMirrors();
  }
  // Below the top level a parent is answered as ever.
  EXPECT_EQ(Cmd::GetParent(under), pivot);
  // And what the root's free used to do, freeing the whole top level, the
  // world's clearing still does.
  Cmd::ClearWorld(1, 0, 0);
  for (TEntity* ent : std::vector<TEntity*>{pivot, cube, under}) EXPECT_EQ(ent->exists, 0);
  EXPECT_EQ(root->exists, 1);
  ExpectEntityMirrors();
}

TEST_F(LifetimesTest, AChainDeeperThanTheStackFreesThroughItsTopsHandle) {
  // 100,000 pivots, each the only child of the one before, freed through the
  // top's handle: far more levels than a free that recursed once a level
  // could take on the thread's stack. A few levels below have handles, which
  // go with them; the rest are made by the flat command and have none.
  constexpr int kDepth = 100000;
  TMesh* beside = Cmd::CreateCube(nullptr);
  std::vector<TPivot*> handled{Cmd::CreatePivot(nullptr)};
  for (int i = 1; i < 8; ++i) handled.push_back(Cmd::CreatePivot(handled.back()));
  Entity* at = handled.back()->instance;
  for (int i = 8; i < kDepth; ++i) at = CreatePivot_(at);
  ASSERT_EQ(Entity::entity_list.size(), static_cast<size_t>(kDepth) + 1);

  Cmd::FreeEntity(handled.front());
  for (TPivot* pivot : handled) EXPECT_EQ(pivot->exists, 0);
  EXPECT_EQ(beside->exists, 1);
  EXPECT_EQ(Entity::entity_list, std::list<Entity*>{beside->instance});
  EXPECT_EQ(root_ent->child_list, std::list<Entity*>{beside->instance});
  ExpectEntityMirrors();
  EXPECT_EQ(Items(TEntity::entity_list), std::vector<host::Object*>{beside});
  Cmd::FreeEntity(beside);
}

TEST_F(LifetimesTest, EveryDescendantsHandleGoesWithItsAncestorWhateverFreesIt) {
  // The descendants' handles are released as the engine frees each one,
  // below an entity without a handle too, whichever level frees the top.
  struct Way {
    const char* name;
    std::function<void(TPivot*)> free;
  };
  const Way ways[] = {
      {"Cmd::FreeEntity", [](TPivot* top) { Cmd::FreeEntity(top); }},
      {"the member", [](TPivot* top) { top->FreeEntity(); }},
      {"the flat command", [](TPivot* top) { FreeEntity_(top->instance); }},
      {"ClearWorld", [](TPivot*) { Cmd::ClearWorld(1, 0, 0); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    TPivot* top = Cmd::CreatePivot(nullptr);
    TMesh* child = Cmd::CreateCube(top);
    TCamera* grandchild = Cmd::CreateCamera(child);
    Pivot* bare = CreatePivot_(top->instance);  // no handle
    TPivot* below_bare = TPivot::CreateObject(CreatePivot_(bare));
    TPivot* deeper = Cmd::CreatePivot(below_bare);
    TSurface* surf = FirstSurface(child);

    way.free(top);
    for (TEntity* ent : std::vector<TEntity*>{top, child, grandchild, below_bare, deeper}) {
      EXPECT_EQ(ent->exists, 0);
      EXPECT_EQ(TEntity::GetObject(TEntity::GetInstance(ent)), nullptr);
    }
    EXPECT_EQ(surf->exists, 0);
    EXPECT_TRUE(top->child_list->IsEmpty());
    EXPECT_TRUE(child->surf_list->IsEmpty());
    // What comes next is mirrored once, after what is left (the mirrors are
    // rebuilt first when an entity without a handle went).
    TPivot* next = Cmd::CreatePivot(nullptr);
    EXPECT_EQ(Items(TEntity::entity_list).back(), next);
    ExpectEntityMirrors();
    Cmd::FreeEntity(next);
  }
}

TEST_F(LifetimesTest, AFreedBoneLeavesItsMeshsBoneMirror) {
  TMesh* mesh = Cmd::CreateMesh(nullptr);
  TBone* first = Cmd::CreateBone(mesh, nullptr);
  TBone* second = Cmd::CreateBone(mesh, nullptr);
  TBone* third = Cmd::CreateBone(mesh, nullptr);
  mesh->CopyList(mesh->bones);
  ASSERT_EQ(Items(mesh->bones), (std::vector<host::Object*>{first, second, third}));
  // Through the wrapper, then by the engine alone.
  Cmd::FreeEntity(second);
  EXPECT_EQ(Items(mesh->bones), (std::vector<host::Object*>{first, third}));
  FreeEntity_(third->instance);
  EXPECT_EQ(Items(mesh->bones), std::vector<host::Object*>{first});
  // The engine keeps the freed bones' slots, so the cursor still counts
  // three places, and a rebuild after a new bone mirrors it once, after the
  // first, skipping the empty slots.
  EXPECT_EQ(mesh->bones_id, 3);
  TBone* fourth = Cmd::CreateBone(mesh, nullptr);
  mesh->CopyList(mesh->bones);
  EXPECT_EQ(Items(mesh->bones), (std::vector<host::Object*>{first, fourth}));
  EXPECT_EQ(mesh->bones_id, 4);
  // Every bone walked is live (ASan otherwise).
  for (TBone* bone : mesh->bones->Of<TBone>()) EXPECT_FLOAT_EQ(*bone->n_px, 0.0f);
}

TEST_F(LifetimesTest, CursorsCountTheHandlesHeldAfterRemovals) {
  // Each removal step is taken through another route (member, global
  // command, the engine, a mode change), and some remove a handle a mirror
  // never held; after each, every mirror's cursor counts what it holds.
  TCamera* cam1 = Cmd::CreateCamera(nullptr);
  TCamera* cam2 = Cmd::CreateCamera(nullptr);
  TLight* light1 = Cmd::CreateLight(1, nullptr);
  TLight* light2 = Cmd::CreateLight(2, nullptr);
  TLight* light3 = Cmd::CreateLight(3, cam2);
  TMesh* cube1 = Cmd::CreateCube(nullptr);
  TMesh* cube2 = Cmd::CreateCube(nullptr);
  TPivot* pivot = Cmd::CreatePivot(nullptr);
  TTerrain* terrain = TTerrain::CreateObject(Terrain::CreateTerrain(8, nullptr));
  TMesh* animated = Cmd::CreateCube(nullptr);
  Cmd::AddAnimSeq(animated, 10);
  Cmd::Animate(animated, 1, 1.0f, 0, 0);
  Cmd::EntityPickMode(cube1, 2, 1);
  Cmd::EntityPickMode(cube2, 2, 1);
  TAction* act1 = Cmd::ActMoveBy(pivot, 1, 0, 0, 1);
  TAction* act2 = Cmd::ActTurnBy(pivot, 0, 10, 0, 1);
  TShadowObject* shadow = Cmd::CreateShadow(cube2, 0);
  ExpectEntityMirrors();

  struct Step {
    const char* name;
    std::function<void()> run;
  };
  const Step steps[] = {
      {"a light freed through its member", [&] { light1->FreeEntity(); }},
      {"a light freed with its parent camera", [&] { Cmd::FreeEntity(cam2); }},
      {"a light freed twice", [&] { Cmd::FreeEntity(light1); }},
      {"pick mode turned off twice", [&] {
         Cmd::EntityPickMode(cube1, 0, 0);
         Cmd::EntityPickMode(cube1, 0, 0);
       }},
      {"a pickable cube freed by the engine", [&] { FreeEntity_(cube2->instance); }},
      {"an animation stopped, then its entity freed", [&] {
         Cmd::Animate(animated, 0, 1.0f, 0, 0);
         Cmd::FreeEntity(animated);
       }},
      {"a terrain freed", [&] { Cmd::FreeEntity(terrain); }},
      {"an action freed twice", [&] {
         Cmd::FreeAction(act1);
         Cmd::FreeAction(act1);
       }},
      {"a shadow freed", [&] { Cmd::FreeShadow(shadow); }},
      {"a new light, camera and cube", [&] {
         Cmd::CreateLight(1, nullptr);
         Cmd::CreateCamera(nullptr);
         Cmd::CreateCube(nullptr);
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.run();
    ExpectEntityMirrors();
    ExpectMirror("action_list", TAction::action_list, TAction::action_list_id);
    ExpectMirror("shadow_list", TShadowObject::shadow_list, TShadowObject::shadow_list_id);
  }
  EXPECT_EQ(Items(TLight::light_list).size(), 2u);  // light2 and the new one
  EXPECT_TRUE(TLight::light_list->Contains(light2));
  EXPECT_FALSE(TLight::light_list->Contains(light3));
  EXPECT_EQ(Items(TCamera::cam_list).size(), 2u);
  EXPECT_TRUE(TCamera::cam_list->Contains(cam1));
  Cmd::FreeAction(act2);
  Cmd::UpdateWorld(1.0f);  // ended actions are deleted here
}

}  // namespace
