// List mirrors: creation order, cursors, rebuilds, the child queue and the
// pushes into a mesh's lists.

#include <algorithm>
#include <set>
#include <vector>

#include "api/commands/internal.h"
#include "api/wrapper/t_camera.h"
#include "api/wrapper/t_light.h"
#include "api/wrapper/mirrors.h"
#include "api/wrapper/t_pick.h"
#include "api/wrapper/t_mesh.h"
#include "api/wrapper/t_surface.h"
#include "tests/wrapper/wrapper_fixture.h"

namespace {

using MirrorsTest = WrapperTest;

std::vector<host::Object*> Items(const host::List* list) {
  std::vector<host::Object*> items;
  for (host::Object* item : *list) items.push_back(item);
  return items;
}

TMesh* NewCube() { return TMesh::CreateObject(CreateCube_(nullptr)); }

TEST_F(MirrorsTest, HandlesAreMirroredInCreationOrder) {
  TMesh* a = NewCube();
  TMesh* b = NewCube();
  TMesh* c = NewCube();
  TCamera* cam = TCamera::CreateObject(CreateCamera_(nullptr));
  const std::vector<host::Object*> all = {a, b, c, cam};
  EXPECT_EQ(Items(TEntity::entity_list), all);
  EXPECT_EQ(TEntity::entity_list_id, 4);
  EXPECT_EQ(Items(TCamera::cam_list), std::vector<host::Object*>{cam});
  EXPECT_EQ(TCamera::cam_list_id, 1);
  EXPECT_EQ(Items(TGlobal::root_ent->child_list), all);
  EXPECT_EQ(TGlobal::root_ent->child_list_id, 4);
  EXPECT_FALSE(TEntity::entity_list->Contains(TGlobal::root_ent));

  // A rebuild after the cursor was changed by hand gives the same four.
  TEntity::entity_list_id = 1;
  TGlobal::CopyList(TEntity::entity_list);
  EXPECT_EQ(Items(TEntity::entity_list), all);
  EXPECT_EQ(TEntity::entity_list_id, 4);

  // A list the type does not mirror is emptied and nothing is added.
  host::List* other = host::New<host::List>();
  other->AddLast(a);
  TEntity::CopyList_(other);
  EXPECT_TRUE(other->IsEmpty());
  TGlobal::CopyList(other);  // an unknown list is left alone
  EXPECT_TRUE(other->IsEmpty());
}

TEST_F(MirrorsTest, AParentWaitsInTheQueueUntilItsChildrenHaveHandles) {
  Pivot* top = CreatePivot_(nullptr);
  Pivot* first = CreatePivot_(top);
  Pivot* second = CreatePivot_(top);
  // The parent's handle comes first, as a model loader makes them.
  TPivot* parent = TPivot::CreateObject(top);
  EXPECT_TRUE(TEntity::child_list_queue->Contains(parent));
  EXPECT_TRUE(parent->child_list->IsEmpty());
  TPivot* one = TPivot::CreateObject(first);
  EXPECT_TRUE(TEntity::child_list_queue->Contains(parent));  // second still has none
  TPivot* two = TPivot::CreateObject(second);  // its own CopyList retries the queue
  EXPECT_FALSE(TEntity::child_list_queue->Contains(parent));
  EXPECT_EQ(Items(parent->child_list), (std::vector<host::Object*>{one, two}));
  EXPECT_EQ(parent->child_list_id, 2);
}

TEST_F(MirrorsTest, ListParentsGivesTheAncestorsNearestFirst) {
  TPivot* top = TPivot::CreateObject(CreatePivot_(nullptr));
  TPivot* middle = TPivot::CreateObject(CreatePivot_(top->instance));
  TPivot* leaf = TPivot::CreateObject(CreatePivot_(middle->instance));
  host::List* parents = host::New<host::List>();
  leaf->ListParents(parents);
  // A pivot made without a parent records the root as its parent, but the
  // root is no parent a command hands out: the list ends at the top.
  EXPECT_EQ(Items(parents), (std::vector<host::Object*>{middle, top}));
  EXPECT_EQ(top->instance->parent, root_ent);
}

TEST_F(MirrorsTest, HoldersAreHandedOutOnceEachAndOnlyWhileLive) {
  // Noted again and again (as every rebuild of a mirror notes its holder),
  // some gone before the release and some noted again after: the release
  // hands out each live holder once, and none that is gone.
  std::vector<host::Object*> objects;
  for (int i = 0; i < 40; ++i) objects.push_back(host::New<host::List>());
  std::set<const host::Object*> live(objects.begin(), objects.end());
  auto is_live = [&live](const host::Object* o) { return live.count(o) != 0; };
  wrapper::MirrorHolders holders;
  for (int round = 0; round < 3; ++round) {
    for (host::Object* o : objects) holders.Add(o, is_live);
  }
  for (int i = 0; i < 40; i += 2) live.erase(objects[static_cast<size_t>(i)]);
  for (int i = 0; i < 40; i += 4) holders.Add(objects[static_cast<size_t>(i)], is_live);  // gone: never handed out
  for (int i = 1; i < 40; i += 4) holders.Add(objects[static_cast<size_t>(i)], is_live);
  std::vector<const host::Object*> handed;
  holders.TakeLive(is_live, [&handed](host::Object* o) { handed.push_back(o); });
  std::sort(handed.begin(), handed.end());
  EXPECT_EQ(handed, std::vector<const host::Object*>(live.begin(), live.end()));
  // All were taken.
  handed.clear();
  holders.TakeLive(is_live, [&handed](host::Object* o) { handed.push_back(o); });
  EXPECT_TRUE(handed.empty());
}

TEST_F(MirrorsTest, SurfacePushesCountOnlyNumberedSurfacesAndNeverShareOne) {
  TMesh* cube = NewCube();
  TMesh* other = NewCube();
  TSurface* own = *cube->surf_list->Of<TSurface>().begin();
  TSurface* loose = TSurface::CreateObject(CopySurface_(own->instance));

  // An animated copy is no numbered surface: the count stays at the cube's one.
  TGlobal::ListPushBack(cube->anim_surf_list, loose, cube);
  EXPECT_EQ(*cube->no_surfs, 1);
  EXPECT_EQ(CountSurfaces_(static_cast<Mesh*>(cube->instance)), 1);
  EXPECT_EQ(GetSurface_(static_cast<Mesh*>(cube->instance), 2), nullptr);  // bounded by surf_list
  EXPECT_EQ(Items(cube->anim_surf_list), std::vector<host::Object*>{loose});
  EXPECT_EQ(cube->anim_surf_list_id, 1);

  // Surfaces already held by a mesh are refused elsewhere (ASan would see
  // them freed twice with the meshes).
  TGlobal::ListPushBack(other->surf_list, own, other);
  TGlobal::ListPushBack(other->surf_list, loose, other);
  EXPECT_EQ(*other->no_surfs, 1);
  EXPECT_EQ(other->surf_list->Count(), 1);
  EXPECT_EQ(MeshListSize(static_cast<Mesh*>(other->instance), 2), 1);

  // A loose surface joins the numbered ones and is counted.
  TSurface* spare = TSurface::CreateObject(CopySurface_(own->instance));
  TGlobal::ListPushBack(other->surf_list, spare, other);
  EXPECT_EQ(*other->no_surfs, 2);
  EXPECT_EQ(other->surf_list->Count(), 2);
  EXPECT_EQ(GetSurface_(static_cast<Mesh*>(other->instance), 2), spare->instance);
}

TEST_F(MirrorsTest, ClearWorldReleasesEveryEntityHandleButTheRoot) {
  TCamera* cam = TCamera::CreateObject(CreateCamera_(nullptr));
  TLight* light = TLight::CreateObject(CreateLight_(1, nullptr));
  TMesh* a = NewCube();
  TMesh* b = NewCube();
  EntityPickMode_(a->instance, 2, true);
  TPick::AddList_(TPick::ent_list);
  ASSERT_EQ(TPick::ent_list->Count(), 1);
  // A handle its mirror lost sight of is released all the same.
  TEntity::entity_list->Remove(b);
  const std::vector<TEntity*> old = {cam, light, a, b};
  TGlobal::ClearWorld(1, 0, 0);
  for (TEntity* ent : old) EXPECT_EQ(ent->exists, 0);
  for (const host::List* list : {TEntity::entity_list, TEntity::animate_list, TCamera::cam_list,
                                 TLight::light_list, TPick::ent_list, TGlobal::root_ent->child_list}) {
    EXPECT_TRUE(list->IsEmpty());
  }
  EXPECT_EQ(TGlobal::root_ent->exists, 1);
  EXPECT_EQ(TEntity::GetObject(TEntity::GetInstance(TGlobal::root_ent)), TGlobal::root_ent);
  // Freeing an old handle is a no-op (ASan would see a second engine free).
  for (TEntity* ent : old) ent->FreeEntity();

  TMesh* cube = NewCube();
  EXPECT_EQ(Items(TEntity::entity_list), std::vector<host::Object*>{cube});
  EXPECT_EQ(TEntity::entity_list_id, 1);
  EXPECT_EQ(Items(TGlobal::root_ent->child_list), std::vector<host::Object*>{cube});
  EXPECT_EQ(TGlobal::root_ent->child_list_id, 1);
  EXPECT_TRUE(TCamera::cam_list->IsEmpty());
  EXPECT_TRUE(TLight::light_list->IsEmpty());
}

}  // namespace
