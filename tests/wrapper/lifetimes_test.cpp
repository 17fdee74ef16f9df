// Handle lifetimes through the wrapper members and the global commands: each
// free happens once, a released handle takes its free command and does
// nothing, owned objects are left to their owners, and every mirror keeps
// its cursor equal to what it holds after copies, collapses, repeats and
// removals.

#include <functional>
#include <string>
#include <vector>

#include "api/commands/internal.h"
#include "api/wrapper/cmd.h"
#include "api/wrapper/t_terrain.h"
#include "engine/content/terrain.h"
#include "tests/wrapper/wrapper_fixture.h"

namespace {

using LifetimesTest = WrapperTest;

std::vector<host::Object*> Items(const host::List* list) {
  std::vector<host::Object*> items;
  for (host::Object* item : *list) items.push_back(item);
  return items;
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

TEST_F(LifetimesTest, FreeingTheRootFreesWhatHangsBelowItAndKeepsItsHandle) {
  TMesh* old_cube = Cmd::CreateCube(nullptr);
  TPivot* old_pivot = Cmd::CreatePivot(nullptr);
  TCamera* under = Cmd::CreateCamera(old_pivot);
  Cmd::FreeEntity(TGlobal::root_ent);
  EXPECT_EQ(TGlobal::root_ent->exists, 1);
  EXPECT_EQ(TEntity::GetObject(TEntity::GetInstance(TGlobal::root_ent)), TGlobal::root_ent);
  for (TEntity* ent : std::vector<TEntity*>{old_cube, old_pivot, under}) EXPECT_EQ(ent->exists, 0);
  ExpectEntityMirrors();

  TPivot* pivot = Cmd::CreatePivot(nullptr);
  EXPECT_EQ(Cmd::GetParent(pivot), TGlobal::root_ent);
  TMesh* c1 = Cmd::CreateCube(nullptr);
  TMesh* c2 = Cmd::CreateCube(nullptr);
  EXPECT_EQ(Items(TEntity::entity_list), (std::vector<host::Object*>{pivot, c1, c2}));
  EXPECT_EQ(Items(TGlobal::root_ent->child_list), (std::vector<host::Object*>{pivot, c1, c2}));
  ExpectEntityMirrors();
  // A walk answers from live entities only (ASan otherwise).
  for (TEntity* ent : TEntity::entity_list->Of<TEntity>()) EXPECT_FLOAT_EQ(Cmd::EntityX(ent, 1), 0.0f);
  // A released handle's free, and the old ones', do nothing.
  Cmd::FreeEntity(old_cube);
  Cmd::FreeEntity(under);
}

TEST_F(LifetimesTest, AShadowIsFreedOnceWithItsVolume) {
  struct Case {
    const char* name;
    std::function<void(TShadowObject*)> before;
  };
  const Case cases[] = {
      {"after the entities were cleared", [](TShadowObject*) { Cmd::ClearWorld(1, 0, 0); }},
      // The volume belongs to its shadow: freeing it alone does nothing.
      {"after a free of its volume", [](TShadowObject* s) { Cmd::FreeEntity(s->ShadowMesh); }},
      {"after a free of its caster", [](TShadowObject* s) { Cmd::FreeEntity(s->Parent); }},
      {"after it was freed", [](TShadowObject* s) { Cmd::FreeShadow(s); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMesh* caster = Cmd::CreateCube(nullptr);
    TShadowObject* shadow = Cmd::CreateShadow(caster, 0);
    ASSERT_NE(shadow, nullptr);
    TMesh* volume = shadow->ShadowMesh;
    ASSERT_NE(volume, nullptr);
    c.before(shadow);
    Cmd::FreeShadow(shadow);
    Cmd::FreeShadow(shadow);
    EXPECT_EQ(shadow->exists, 0);
    EXPECT_EQ(volume->exists, 0);
    EXPECT_FALSE(TEntity::entity_list->Contains(volume));
    ExpectMirror("shadow_list", TShadowObject::shadow_list, TShadowObject::shadow_list_id);
    ExpectEntityMirrors();
    Cmd::FreeEntity(caster);
  }
}

TEST_F(LifetimesTest, ACopyWithChildrenIsMirroredAndSoIsWhatComesNext) {
  TMesh* source = Cmd::CreateCube(nullptr);
  TMesh* child = Cmd::CreateCube(source);
  Cmd::EntityPickMode(source, 2, 1);
  Cmd::EntityPickMode(child, 2, 1);
  TMesh* copy = host::Cast<TMesh>(Cmd::CopyEntity(source, nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(TEntity::entity_list->Contains(copy));
  EXPECT_TRUE(TPick::ent_list->Contains(copy));
  TPivot* next = Cmd::CreatePivot(nullptr);
  Cmd::EntityPickMode(next, 1, 0);
  EXPECT_EQ(Items(TEntity::entity_list), (std::vector<host::Object*>{source, child, copy, next}));
  EXPECT_EQ(Items(TPick::ent_list), (std::vector<host::Object*>{source, child, copy, next}));
  // The copy's children have no handles and stay unmirrored.
  EXPECT_EQ(TEntity::entity_list_id, 5);
  EXPECT_EQ(TPick::ent_list_id, 5);

  // The copy's surface leaves the copy's mirror when freed.
  TSurface* surf = FirstSurface(copy);
  Cmd::FreeSurface(surf);
  EXPECT_TRUE(copy->surf_list->IsEmpty());
  EXPECT_EQ(copy->surf_list_id, 0);
  Cmd::FreeEntity(copy);
  // Its unmirrored child went with it; a new entity is still mirrored.
  TPivot* after = Cmd::CreatePivot(nullptr);
  EXPECT_EQ(Items(TEntity::entity_list), (std::vector<host::Object*>{source, child, next, after}));
  for (TEntity* ent : TEntity::entity_list->Of<TEntity>()) EXPECT_EQ(ent->exists, 1);
}

TEST_F(LifetimesTest, ACollapseIntoANewMeshMirrorsNothingTwice) {
  TMesh* a = Cmd::CreateCube(nullptr);
  TMesh* b = Cmd::CreateCube(a);
  TMesh* merged = a->CollapseAnimMesh(nullptr);
  ASSERT_NE(merged, nullptr);
  // The engine lists the new mesh nowhere, so neither does any mirror.
  EXPECT_EQ(Items(TEntity::entity_list), (std::vector<host::Object*>{a, b}));
  ExpectEntityMirrors();
  EXPECT_EQ(merged->surf_list->Count(), CountSurfaces_(static_cast<Mesh*>(merged->instance)));
  ExpectMirror("merged surf_list", merged->surf_list, merged->surf_list_id);
  TMesh* c = Cmd::CreateCube(nullptr);
  EXPECT_EQ(Items(TEntity::entity_list), (std::vector<host::Object*>{a, b, c}));
  ExpectEntityMirrors();
  Cmd::FreeEntity(merged);

  // Into a target: the target's mirror shows the surfaces it gained.
  TMesh* target = Cmd::CreateMesh(nullptr);
  EXPECT_EQ(a->CollapseAnimMesh(target), target);
  EXPECT_EQ(target->surf_list->Count(), CountSurfaces_(static_cast<Mesh*>(target->instance)));
  EXPECT_GT(target->surf_list->Count(), 0);
  ExpectMirror("target surf_list", target->surf_list, target->surf_list_id);
  ExpectEntityMirrors();
}

TEST_F(LifetimesTest, FreeingARepeatLeavesTheSourcesSurfaceHandles) {
  TMesh* source = Cmd::CreateCube(nullptr);
  TSurface* surf = Cmd::GetSurface(source, 1);
  ASSERT_NE(surf, nullptr);
  TMesh* repeat = Cmd::RepeatMesh(source, nullptr);
  ASSERT_NE(repeat, nullptr);
  Cmd::FreeEntity(repeat);
  EXPECT_EQ(Cmd::GetSurface(source, 1), surf);
  EXPECT_EQ(surf->exists, 1);
  EXPECT_EQ(Items(source->surf_list), std::vector<host::Object*>{surf});
  EXPECT_EQ(surf->brush->exists, 1);
  ExpectEntityMirrors();
  // The source still frees them.
  Cmd::FreeEntity(source);
  EXPECT_EQ(surf->exists, 0);
}

TEST_F(LifetimesTest, AFreedSurfaceLeavesEveryMirrorThatTookItAndNoDestroyedHandle) {
  TMesh* source = Cmd::CreateCube(nullptr);
  TSurface* surf = FirstSurface(source);
  TMesh* kept = Cmd::RepeatMesh(source, nullptr);
  TMesh* gone = Cmd::RepeatMesh(source, nullptr);
  ASSERT_EQ(Items(kept->surf_list), std::vector<host::Object*>{surf});
  ASSERT_EQ(Items(gone->surf_list), std::vector<host::Object*>{surf});
  // A repeat freed and its handle destroyed by the collector: the surface
  // took note of it as a holder, and must not reach it again (ASan), nor
  // mistake what is made in its place for a holder.
  Cmd::FreeEntity(gone);
  host::Release(gone);
  TMesh* later = Cmd::CreateCube(nullptr);
  TSurface* later_surf = FirstSurface(later);

  Cmd::FreeSurface(surf);
  EXPECT_EQ(surf->exists, 0);
  for (TMesh* mesh : {source, kept}) {
    EXPECT_TRUE(mesh->surf_list->IsEmpty());
    EXPECT_EQ(mesh->surf_list_id, 0);
  }
  EXPECT_EQ(Items(later->surf_list), std::vector<host::Object*>{later_surf});
  EXPECT_EQ(later->surf_list_id, 1);
  ExpectEntityMirrors();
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
      {"the root's free", [](TPivot*) { Cmd::FreeEntity(TGlobal::root_ent); }},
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
