// Field bindings of bones, key sets, shadows and actions, their registry
// mirrors, and handles released when the engine frees objects on its own.

#include <cstdint>
#include <vector>

#include "api/commands/internal.h"
#include "api/wrapper/t_action.h"
#include "api/wrapper/t_animation.h"
#include "api/wrapper/t_bone.h"
#include "api/wrapper/t_brush.h"
#include "api/wrapper/t_camera.h"
#include "api/wrapper/t_matrix.h"
#include "api/wrapper/t_mesh.h"
#include "api/wrapper/t_shader.h"
#include "api/wrapper/t_surface.h"
#include "api/wrapper/t_terrain.h"
#include "engine/content/terrain.h"
#include "engine/core/action.h"
#include "engine/mesh/bone.h"
#include "engine/mesh/shadow.h"
#include "tests/wrapper/wrapper_fixture.h"

namespace {

using BindingsTest = WrapperTest;

// A wrapper field and the engine member it must alias.
template <class T>
struct Bound {
  const char* name;
  T* field;
  T* member;
};

// Every field is written through the wrapper and seen by the engine, then
// written by the engine and seen through the field; each row gets its own
// values so that two rows aliasing one member would show.
template <class T>
void ExpectBound(const std::vector<Bound<T>>& rows) {
  int n = 1;
  for (const Bound<T>& row : rows) {
    ASSERT_NE(row.field, nullptr) << row.name;
    *row.field = static_cast<T>(n);
    EXPECT_EQ(*row.member, static_cast<T>(n)) << row.name;
    *row.member = static_cast<T>(n + 100);
    EXPECT_EQ(*row.field, static_cast<T>(n + 100)) << row.name;
    ++n;
  }
}

std::vector<host::Object*> Items(const host::List* list) {
  std::vector<host::Object*> items;
  for (host::Object* item : *list) items.push_back(item);
  return items;
}

TEST_F(BindingsTest, BoneAndKeySetFieldsAreTheEngineMembers) {
  Mesh* mesh = CreateMesh_(nullptr);
  Bone* bone = CreateBone_(mesh, nullptr);
  bone->keys->Resize(3);
  // The mesh's handle makes its bones' handles.
  TMesh* owner = TMesh::CreateObject(mesh);
  TBone* handle = *owner->bones->Of<TBone>().begin();
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(handle->instance, bone);
  ExpectBound<float>({{"n_px", handle->n_px, &bone->n_px}, {"n_py", handle->n_py, &bone->n_py},
                      {"n_pz", handle->n_pz, &bone->n_pz}, {"n_sx", handle->n_sx, &bone->n_sx},
                      {"n_sy", handle->n_sy, &bone->n_sy}, {"n_sz", handle->n_sz, &bone->n_sz},
                      {"n_rx", handle->n_rx, &bone->n_rx}, {"n_ry", handle->n_ry, &bone->n_ry},
                      {"n_rz", handle->n_rz, &bone->n_rz}, {"n_qw", handle->n_qw, &bone->n_qw},
                      {"n_qx", handle->n_qx, &bone->n_qx}, {"n_qy", handle->n_qy, &bone->n_qy},
                      {"n_qz", handle->n_qz, &bone->n_qz}, {"kx", handle->kx, &bone->kx},
                      {"ky", handle->ky, &bone->ky},       {"kz", handle->kz, &bone->kz},
                      {"kqw", handle->kqw, &bone->kqw},    {"kqx", handle->kqx, &bone->kqx},
                      {"kqy", handle->kqy, &bone->kqy},    {"kqz", handle->kqz, &bone->kqz}});
  // The pose matrices: three handles of their own, over the embedded grids.
  const std::vector<std::pair<TMatrix*, Matrix*>> matrices = {
      {handle->mat2, &bone->mat2}, {handle->inv_mat, &bone->inv_mat}, {handle->tform_mat, &bone->tform_mat}};
  for (const auto& [matrix, engine] : matrices) {
    ASSERT_NE(matrix, nullptr);
    EXPECT_EQ(TMatrix::GetObject(engine), matrix);
    matrix->grid[5] = 9.0f;  // row 1, column 1
    EXPECT_FLOAT_EQ(engine->grid[1][1], 9.0f);
  }

  // The key set: the frame count by address, one value per frame held.
  TAnimationKeys* keys = handle->keys;
  ASSERT_NE(keys, nullptr);
  AnimationKeys* engine = bone->keys;
  EXPECT_EQ(TAnimationKeys::GetObject(engine), keys);
  ExpectBound<int>({{"frames", keys->frames, &engine->frames}, {"flags[2]", keys->flags + 2, &engine->flags[2]}});
  ExpectBound<float>({{"px[2]", keys->px + 2, &engine->px[2]}, {"py[2]", keys->py + 2, &engine->py[2]},
                      {"pz[2]", keys->pz + 2, &engine->pz[2]}, {"sx[2]", keys->sx + 2, &engine->sx[2]},
                      {"sy[2]", keys->sy + 2, &engine->sy[2]}, {"sz[2]", keys->sz + 2, &engine->sz[2]},
                      {"qw[2]", keys->qw + 2, &engine->qw[2]}, {"qx[2]", keys->qx + 2, &engine->qx[2]},
                      {"qy[2]", keys->qy + 2, &engine->qy[2]}, {"qz[2]", keys->qz + 2, &engine->qz[2]}});
}

TEST_F(BindingsTest, ShadowFieldsStaticsAndMirror) {
  TMesh* caster = TMesh::CreateObject(CreateCube_(nullptr));
  ShadowObject* engine = CreateShadow_(static_cast<Mesh*>(caster->instance), 1);
  TShadowObject* shadow = TShadowObject::CreateObject(engine);
  EXPECT_EQ(shadow->exists, 1);
  EXPECT_EQ(shadow->Parent, caster);
  // The volume's mesh gets a handle of its own; its surface stays unnamed.
  ASSERT_NE(shadow->ShadowMesh, nullptr);
  EXPECT_EQ(shadow->ShadowMesh->instance, engine->ShadowMesh);
  EXPECT_EQ(shadow->ShadowVolume, nullptr);
  ExpectBound<int>({{"cnt_tris", shadow->cnt_tris, &engine->cnt_tris}});
  ExpectBound<uint8_t>({{"Render", shadow->Render, &engine->Render},
                        {"Static", shadow->Static, &engine->Static},
                        {"VCreated", shadow->VCreated, &engine->VCreated}});

  // The statics are bound by start-up; these values are put back afterwards.
  TShadowObject::InitGlobals();
  const float volume_length = ShadowObject::VolumeLength;
  const uint8_t top_caps = ShadowObject::top_caps;
  const int parallel = ShadowObject::parallel;
  const int mid = ShadowObject::midStencilVal;
  const float colour[4] = {ShadowObject::ShadowRed, ShadowObject::ShadowGreen, ShadowObject::ShadowBlue,
                           ShadowObject::ShadowAlpha};
  ExpectBound<float>({{"VolumeLength", TShadowObject::VolumeLength, &ShadowObject::VolumeLength},
                      {"light_x", TShadowObject::light_x, &ShadowObject::light_x},
                      {"light_y", TShadowObject::light_y, &ShadowObject::light_y},
                      {"light_z", TShadowObject::light_z, &ShadowObject::light_z},
                      {"ShadowRed", TShadowObject::ShadowRed, &ShadowObject::ShadowRed},
                      {"ShadowGreen", TShadowObject::ShadowGreen, &ShadowObject::ShadowGreen},
                      {"ShadowBlue", TShadowObject::ShadowBlue, &ShadowObject::ShadowBlue},
                      {"ShadowAlpha", TShadowObject::ShadowAlpha, &ShadowObject::ShadowAlpha}});
  ExpectBound<uint8_t>({{"top_caps", TShadowObject::top_caps, &ShadowObject::top_caps}});
  ExpectBound<int>({{"parallel", TShadowObject::parallel, &ShadowObject::parallel},
                    {"midStencilVal", TShadowObject::midStencilVal, &ShadowObject::midStencilVal}});
  ShadowObject::VolumeLength = volume_length;
  ShadowObject::top_caps = top_caps;
  ShadowObject::parallel = parallel;
  ShadowObject::midStencilVal = mid;
  ShadowObject::ShadowRed = colour[0];
  ShadowObject::ShadowGreen = colour[1];
  ShadowObject::ShadowBlue = colour[2];
  ShadowObject::ShadowAlpha = colour[3];

  // The mirror, and its rebuild after the cursor was changed by hand.
  EXPECT_EQ(Items(TShadowObject::shadow_list), std::vector<host::Object*>{shadow});
  EXPECT_EQ(TShadowObject::shadow_list_id, 1);
  TShadowObject::shadow_list_id = 0;
  TGlobal::CopyList(TShadowObject::shadow_list);
  EXPECT_EQ(Items(TShadowObject::shadow_list), std::vector<host::Object*>{shadow});
  EXPECT_EQ(TShadowObject::shadow_list_id, 1);

  // Freed through the flat layer: the shadow's handle and its volume mesh's
  // are released with it.
  TMesh* volume = shadow->ShadowMesh;
  FreeShadow_(engine);
  EXPECT_EQ(shadow->exists, 0);
  EXPECT_EQ(TShadowObject::GetObject(engine), nullptr);
  EXPECT_TRUE(TShadowObject::shadow_list->IsEmpty());
  EXPECT_EQ(TShadowObject::shadow_list_id, 0);
  EXPECT_EQ(volume->exists, 0);
  EXPECT_FALSE(TEntity::entity_list->Contains(volume));
}

TEST_F(BindingsTest, ActionFieldAndMirror) {
  TPivot* pivot = TPivot::CreateObject(CreatePivot_(nullptr));
  Action* first = ActMoveBy_(pivot->instance, 1.0f, 0.0f, 0.0f, 1.0f);
  Action* second = ActTurnBy_(pivot->instance, 0.0f, 10.0f, 0.0f, 1.0f);
  TAction* a = TAction::CreateObject(first);
  TAction* b = TAction::CreateObject(second);
  EXPECT_EQ(a->exists, 1);
  EXPECT_EQ(*a->act, Action::kMoveBy);
  ExpectBound<int>({{"act", a->act, &first->act}, {"act", b->act, &second->act}});
  EXPECT_EQ(Items(TAction::action_list), (std::vector<host::Object*>{a, b}));
  EXPECT_EQ(TAction::action_list_id, 2);
  // The global rebuild leaves the action mirror alone.
  TAction::action_list_id = 7;
  TGlobal::CopyList(TAction::action_list);
  EXPECT_EQ(TAction::action_list_id, 7);
  TAction::CopyList_(TAction::action_list);
  EXPECT_EQ(Items(TAction::action_list), (std::vector<host::Object*>{a, b}));
  EXPECT_EQ(TAction::action_list_id, 2);

  // An ended action is deleted by the next world update: its handle goes.
  FreeAction_(first);
  UpdateWorld_(1.0f);
  EXPECT_EQ(a->exists, 0);
  EXPECT_EQ(TAction::GetObject(first), nullptr);
  EXPECT_EQ(Items(TAction::action_list), std::vector<host::Object*>{b});
  EXPECT_EQ(TAction::action_list_id, 1);
  FreeAction_(second);
  UpdateWorld_(1.0f);
  EXPECT_EQ(b->exists, 0);
}

TEST_F(BindingsTest, TheTerrainTriangleIndexIsTheEngineStatic) {
  TTerrain::InitGlobals();
  const int saved = Terrain::triangleindex;
  ExpectBound<int>({{"triangleindex", TTerrain::triangleindex, &Terrain::triangleindex}});
  Terrain::triangleindex = saved;
}

TEST_F(BindingsTest, AnEntityFreedOutsideTheWrapperReleasesItsHandles) {
  TPivot* pivot = TPivot::CreateObject(CreatePivot_(nullptr));
  TCamera* cam = TCamera::CreateObject(CreateCamera_(pivot->instance));
  TMesh* cube = TMesh::CreateObject(CreateCube_(nullptr));
  TSurface* surf = *cube->surf_list->Of<TSurface>().begin();
  Entity* pivot_address = pivot->instance;
  Entity* cam_address = cam->instance;
  Entity* cube_address = cube->instance;
  Surface* surf_address = surf->instance;
  Brush* brush_address = TBrush::GetInstance(surf->brush);

  FreeEntity_(pivot_address);
  FreeEntity_(cube_address);
  for (TEntity* ent : std::vector<TEntity*>{pivot, cam, cube}) EXPECT_EQ(ent->exists, 0);
  EXPECT_EQ(TEntity::GetObject(pivot_address), nullptr);
  EXPECT_EQ(TEntity::GetObject(cam_address), nullptr);
  EXPECT_EQ(TEntity::GetObject(cube_address), nullptr);
  EXPECT_EQ(TSurface::GetObject(surf_address), nullptr);
  EXPECT_EQ(TBrush::GetObject(brush_address), nullptr);
  EXPECT_TRUE(TEntity::entity_list->IsEmpty());
  EXPECT_EQ(TEntity::entity_list_id, 0);
  EXPECT_TRUE(TCamera::cam_list->IsEmpty());
  EXPECT_EQ(TCamera::cam_list_id, 0);
  EXPECT_TRUE(TGlobal::root_ent->child_list->IsEmpty());

  // An object of another family later filed under an old key is the only
  // one there: the lookup gives it, as its own type.
  TCamera* other = TCamera::CreateObject(static_cast<Camera*>(CreateCamera_(nullptr)));
  EXPECT_EQ(host::Cast<TCamera>(TEntity::GetObject(other->instance)), other);
  // Freeing the old handles does nothing (ASan would see a second free).
  pivot->FreeEntity();
  cam->FreeEntity();
  cube->FreeEntity();
  EXPECT_EQ(Items(TEntity::entity_list), std::vector<host::Object*>{other});
}

TEST_F(BindingsTest, ASurfaceOrBrushFreedOutsideTheWrapperLeavesItsMap) {
  TMesh* cube = TMesh::CreateObject(CreateCube_(nullptr));
  TSurface* surf = *cube->surf_list->Of<TSurface>().begin();
  TBrush* surf_brush = surf->brush;
  Surface* surf_address = surf->instance;
  FreeSurface_(surf_address);
  EXPECT_EQ(TSurface::GetObject(surf_address), nullptr);
  EXPECT_EQ(TBrush::GetObject(TBrush::GetInstance(surf_brush)), nullptr);
  EXPECT_EQ(surf_brush->exists, 0);
  // The mesh's mirror lets go of it as the engine's list did.
  EXPECT_TRUE(cube->surf_list->IsEmpty());
  EXPECT_EQ(cube->surf_list_id, 0);
  EXPECT_EQ(*cube->no_surfs, 0);

  Brush* loose = CreateBrush_(255.0f, 0.0f, 0.0f);
  TBrush* brush = TBrush::CreateObject(loose);
  FreeBrush_(loose);
  EXPECT_EQ(brush->exists, 0);
  EXPECT_EQ(TBrush::GetObject(loose), nullptr);
}

}  // namespace
