// Wrapper handles: identity, binding, release when entities are freed, and
// the type registrations.

#include <string>

#include "api/commands/internal.h"
#include "api/wrapper/t_brush.h"
#include "api/wrapper/t_camera.h"
#include "api/wrapper/t_matrix.h"
#include "api/wrapper/t_mesh.h"
#include "api/wrapper/t_surface.h"
#include "api/wrapper/t_texture.h"
#include "tests/wrapper/wrapper_fixture.h"

namespace {

using HandlesTest = WrapperTest;

// With no parent, TEntity::GetInstance turns the null handle into a null address, so the cube is
// made without a parent. CreateCube_ builds the engine mesh and CreateObject files a handle for
// it, which is what the tests work with.
TMesh* NewCube(TEntity* parent = nullptr) { return TMesh::CreateObject(CreateCube_(TEntity::GetInstance(parent))); }

TEST_F(HandlesTest, AnAddressGivesBackItsHandleAndNullStaysNull) {
  TMesh* cube = NewCube();
  ASSERT_NE(cube, nullptr);
  // The round trip goes from handle to engine address and back through the map. Comparing pointers
  // matters here: a second handle made for the same address would fail the test.
  EXPECT_EQ(TEntity::GetObject(TEntity::GetInstance(cube)), cube);
  EXPECT_EQ(cube->exists, 1);
  EXPECT_EQ(TEntity::GetInstance(nullptr), nullptr);
  EXPECT_EQ(TMesh::CreateObject(nullptr), nullptr);
  EXPECT_EQ(TEntity::GetObject(nullptr), nullptr);
  // An address the map never saw (the cube's brush is no entity).
  EXPECT_EQ(TEntity::GetObject(reinterpret_cast<Entity*>(TBrush::GetInstance(cube->brush))), nullptr);
  // The embedded matrices and brush have handles of their own families.
  EXPECT_EQ(TMatrix::GetObject(TMatrix::GetInstance(cube->mat)), cube->mat);
  EXPECT_EQ(TBrush::GetObject(TBrush::GetInstance(cube->brush)), cube->brush);
}

TEST_F(HandlesTest, PointerFieldsAreTheEngineMembers) {
  TMesh* cube = NewCube();
  *cube->px = 3.5f;
  // The write went through the handle's pointer field and is read back by an engine command, so
  // both must share one piece of storage. The next lines go the other way: the command writes and
  // the fields are read.
  EXPECT_FLOAT_EQ(EntityX_(cube->instance, 0), 3.5f);
  PositionEntity_(cube->instance, 1.0f, 2.0f, 7.0f, 0);
  EXPECT_FLOAT_EQ(*cube->py, 2.0f);
  EXPECT_FLOAT_EQ(*cube->pz, 7.0f);  // stored as the user gives it
  EntityColor_(cube->instance, 255.0f, 0.0f, 0.0f);
  EXPECT_FLOAT_EQ(*cube->brush->red, 1.0f);  // 255 stored as 1
  EXPECT_STREQ(cube->class_name, "Mesh");
  // The count is read through a pointer into the engine mesh, while surf_list is the wrapper's own
  // mirror. A cube is built with one surface, so both must say 1.
  EXPECT_EQ(*cube->no_surfs, 1);
  EXPECT_EQ(cube->surf_list->Count(), 1);
}

TEST_F(HandlesTest, FreeingAPivotReleasesItsCameraChild) {
  TPivot* pivot = TPivot::CreateObject(CreatePivot_(nullptr));
  TCamera* cam = TCamera::CreateObject(CreateCamera_(pivot->instance));
  // The addresses are saved while both entities live. After the free they serve only as keys for
  // the map lookups and are never dereferenced.
  Entity* pivot_address = pivot->instance;
  Entity* cam_address = cam->instance;
  ASSERT_TRUE(TCamera::cam_list->Contains(cam));
  // Only the pivot is freed by name. The camera was created as its child, so it must leave the map
  // and the camera list along with it.
  pivot->FreeEntity();
  EXPECT_EQ(TEntity::GetObject(pivot_address), nullptr);
  EXPECT_EQ(TEntity::GetObject(cam_address), nullptr);
  EXPECT_TRUE(TCamera::cam_list->IsEmpty());
  // The cursor counts the cameras already mirrored, so it has to fall together with the list; a
  // cursor left at 1 beside an empty list would put the mirror out of step.
  EXPECT_EQ(TCamera::cam_list_id, 0);
  EXPECT_EQ(pivot->exists, 0);
  EXPECT_EQ(cam->exists, 0);
  // Released handles stay valid to look at; freeing again does nothing (ASan
  // would see the engine camera freed twice).
  cam->FreeEntity();
  pivot->FreeEntity();
  EXPECT_TRUE(TEntity::entity_list->IsEmpty());
}

TEST_F(HandlesTest, FreeingAMeshTakesItsSurfacesAndBrushesOutOfTheirMaps) {
  TMesh* cube = NewCube();
  TSurface* surf = cube->surf_list->Of<TSurface>().begin().operator*();
  ASSERT_NE(surf, nullptr);
  Surface* surf_address = surf->instance;
  // The brush address has to be read before the free, because the surface handle's brush field is
  // null afterwards.
  Brush* brush_address = TBrush::GetInstance(surf->brush);
  ASSERT_EQ(TSurface::GetObject(surf_address), surf);
  ASSERT_EQ(TBrush::GetObject(brush_address), surf->brush);
  cube->FreeEntity();
  EXPECT_EQ(TSurface::GetObject(surf_address), nullptr);
  EXPECT_EQ(TBrush::GetObject(brush_address), nullptr);
  // The surface handle outlives the engine surface, so its link to the brush is cleared instead of
  // being left pointing at a released one.
  EXPECT_EQ(surf->brush, nullptr);
  EXPECT_TRUE(cube->surf_list->IsEmpty());
}

TEST_F(HandlesTest, AChildCursorMovesBackOnlyForAMirroredChild) {
  TPivot* pivot = TPivot::CreateObject(CreatePivot_(nullptr));
  // A child made with a parent is not in the parent's mirror until a rebuild.
  TPivot* child = TPivot::CreateObject(CreatePivot_(pivot->instance));
  // The cursor is the number of children mirrored so far. The engine already has this child, but
  // the mirror has not copied it yet, so the count is still 0.
  ASSERT_EQ(pivot->child_list_id, 0);
  child->FreeEntity();
  // The child was never counted, so freeing it must not lower the cursor; an unconditional step
  // back would give -1 here.
  EXPECT_EQ(pivot->child_list_id, 0);
  TPivot* second = TPivot::CreateObject(CreatePivot_(pivot->instance));
  // CopyList brings the mirror up to the engine's list. The first child is already gone, so only
  // the second is copied and the cursor becomes 1.
  pivot->CopyList(pivot->child_list);
  ASSERT_EQ(pivot->child_list_id, 1);
  second->FreeEntity();
  // This child was counted, so its release takes the cursor from 1 back to 0.
  EXPECT_EQ(pivot->child_list_id, 0);
  EXPECT_TRUE(pivot->child_list->IsEmpty());
}

TEST_F(HandlesTest, AReusedAddressGetsAFreshHandle) {
  TPivot* old_handle = TPivot::CreateObject(CreatePivot_(nullptr));
  Entity* address = old_handle->instance;
  // Filing a new handle under the same key replaces the entry.
  TPivot* fresh = TPivot::CreateObject(static_cast<Pivot*>(address));
  EXPECT_EQ(TEntity::GetObject(address), fresh);
  EXPECT_NE(fresh, old_handle);
  // Both handles were mirrored; one free is enough for the engine entity.
  TEntity::entity_list->Remove(old_handle);
  // The cursor counts list entries, so taking one out by hand means lowering it by hand as well.
  TEntity::entity_list_id -= 1;
  TGlobal::root_ent->child_list->Remove(old_handle);
  fresh->FreeEntity();
}

TEST_F(HandlesTest, AMaterialCarriesItsInstanceOnly) {
  // A material handle never reads its engine object, so any address will do.
  alignas(16) static char storage[16];
  Texture* texture = reinterpret_cast<Texture*>(storage);
  TMaterial* material = TMaterial::CreateObject(texture);
  EXPECT_EQ(material->instance, texture);
  // No field was bound to the storage: exists keeps its zero and width stays null, and only the
  // instance is set.
  EXPECT_EQ(material->exists, 0);
  EXPECT_EQ(material->width, nullptr);
  // TMaterial derives from TTexture, so its handle is filed in the texture map under the address
  // and not in a map of its own.
  EXPECT_EQ(host::Cast<TTexture>(TTexture::tex_map->ValueForKey(host::AddressKey(texture))), material);
  // The map is static and outlives this test, so the entry for the made-up address is taken out
  // again.
  TTexture::FreeObject(texture);
}

TEST_F(HandlesTest, APlainEntityCannotCopyOrUpdate) {
  // A lambda without captures can still write to a static local, which is how the message gets out
  // of the handler.
  static std::string raised;
  host::ErrorHandler old = host::SetErrorHandler([](const std::string& message) { raised = message; });
  TEntity* plain = host::New<TEntity>();
  for (const char* method : {"CopyEntity", "Update"}) {
    // Clearing before each call keeps the second method from passing on the message left by the
    // first.
    raised.clear();
    testing::internal::CaptureStdout();
    if (std::string(method) == "CopyEntity") {
      EXPECT_EQ(plain->CopyEntity(), nullptr);
    } else {
      plain->Update();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("Abstract method called : ") + method + "\n");
    EXPECT_FALSE(raised.empty());
  }
  host::SetErrorHandler(old);
}

// This test has no fixture, so it starts the module itself. In the table each base stands before
// the types built on it, for example TMesh before TSprite.
TEST(WrapperTypes, AreRegisteredInTheirFixedOrder) {
  InitWrapperModule();
  // name, base ("" for the plain object type)
  const std::pair<const char*, const char*> expected[] = {
      {"TGlobal", ""}, {"TEntity", ""}, {"TCamera", "TEntity"}, {"TLight", "TEntity"},
      {"TPivot", "TEntity"}, {"TMesh", "TEntity"}, {"TSprite", "TMesh"}, {"TBone", "TEntity"},
      {"TSurface", ""}, {"TTexture", ""}, {"TTextureFilter", ""}, {"TBrush", ""},
      {"TAnimation", ""}, {"TAnimationKeys", ""}, {"TPick", ""}, {"TVector", ""},
      {"TMatrix", ""}, {"TQuaternion", ""}, {"TKravo2D", ""}, {"TUtility", ""},
      {"TDebug", ""}, {"TTerrain", "TEntity"}, {"TMaterial", "TTexture"}, {"TShader", ""},
      {"TShadowObject", ""}, {"THardwareInfo", ""}, {"TGLShader", ""}, {"TStencil", ""},
      {"TFluid", "TMesh"}, {"TBlob", "TEntity"}, {"TGeosphere", "TTerrain"}, {"TOcTree", "TTerrain"},
      {"TVoxelSprite", "TMesh"}, {"TAction", ""}, {"TConstraint", ""}, {"TRigidBody", ""},
      {"TParticleBatch", "TMesh"}, {"TParticleEmitter", "TEntity"},
  };
  const auto& types = host::RegisteredTypes();
  ASSERT_EQ(types.size(), 39u);  // the plain object type, then the 38
  for (size_t i = 0; i < 38; ++i) {
    // Entry 0 is the plain object type, so the table is shifted by one: i = 0 checks types[1],
    // TGlobal with order 1, and i = 37 checks types[38], TParticleEmitter with order 38.
    const host::TypeRecord* record = types[i + 1];
    EXPECT_EQ(record->name, expected[i].first);
    EXPECT_EQ(record->order, static_cast<int>(i) + 1);
    const std::string base = record->base == host::ObjectType() ? "" : record->base->name;
    EXPECT_EQ(base, expected[i].second) << record->name;
  }
}

// The back buffer bit is in every expected mask. -1 asks for all five: 2+4+8+16+32 = 62, and -2
// leaves out accumulation: 62-32 = 30. -3 to -6 each add a single bit, such as 2+8 = 10 for -4.
// Values outside -1 to -6, here 0, 5 and -7, fall back to 2.
TEST(WrapperTypes, DisplayFlagsGiveTheBufferMask) {
  // mask bits: 2 back, 4 alpha, 8 depth, 16 stencil, 32 accumulation
  const std::pair<int, int> cases[] = {{-1, 62}, {-2, 30}, {-3, 6}, {-4, 10}, {-5, 18},
                                       {-6, 34}, {0, 2},   {5, 2},  {-7, 2}};
  for (const auto& [flags, mask] : cases) EXPECT_EQ(TGlobal::BufferMask(flags), mask) << flags;
}

}  // namespace
