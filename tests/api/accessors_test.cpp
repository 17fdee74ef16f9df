// The accessor layer: every variable id of the member and statics tables
// hands out the member a direct read sees, every other id gives null, and the
// list entries walk each engine list in order and then stop at its end.

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/commands/accessors.h"
#include "engine/core/action.h"
#include "engine/core/pick.h"
#include "engine/mesh/bone.h"
#include "engine/mesh/shadow.h"

namespace {

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// A value that differs from v.
template <class T>
T Other(T v) {
  if constexpr (std::is_floating_point_v<T>) {
    return v + 1.5f;
  } else {
    return static_cast<T>(v ^ 1);
  }
}

template <class T>
auto* FirstScalar(T& x) {
  if constexpr (std::is_array_v<T>) {
    return FirstScalar(x[0]);
  } else {
    return &x;
  }
}

// Writes through p and expects a direct read of the scalar to see it; the
// old value is put back.
template <class T>
void ExpectWriteSeen(T* p, T& scalar) {
  const T old = scalar;
  *p = Other(old);
  EXPECT_EQ(scalar, Other(old));
  scalar = old;
}

// p, as the accessor gave it, is the member itself (an address) or what the
// member holds.
template <class P, class M>
void ExpectBound(P* p, M& member) {
  ASSERT_NE(p, nullptr);
  if constexpr (std::is_void_v<P>) {  // the address of a whole container
    EXPECT_EQ(static_cast<const void*>(p), static_cast<const void*>(&member));
  } else if constexpr (std::is_arithmetic_v<M>) {
    ExpectWriteSeen(p, member);
  } else if constexpr (std::is_array_v<M>) {
    ExpectWriteSeen(p, *FirstScalar(member));
  } else if constexpr (IsVector<M>::value || std::is_same_v<M, std::string>) {
    ASSERT_FALSE(member.empty());
    ExpectWriteSeen(p, member[0]);
  } else if constexpr (std::is_pointer_v<M>) {
    EXPECT_EQ(static_cast<const void*>(p), static_cast<const void*>(member));
  } else {
    EXPECT_EQ(static_cast<const void*>(p), static_cast<const void*>(&member));
  }
}

// Stands in for objects of classes the tests never look into.
int fake_shader_storage = 0;
Shader* const kFakeShader = reinterpret_cast<Shader*>(&fake_shader_storage);

// One object of every class with a member table, filled so that no vector,
// text or held pointer is empty.
class AccessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parent_ = Pivot::CreatePivot(nullptr);
    Pivot* pivot = Pivot::CreatePivot(parent_);
    pivot->name = "pivot";
    pivot->class_name = "Pivot";
    Camera* camera = Camera::CreateCamera(nullptr);
    Light* light = Light::CreateLight(2, nullptr);
    Mesh* mesh = Mesh::CreateCube(nullptr);
    Surface* surf = mesh->GetSurface(1);
    for (auto* v : {&surf->vert_bone1_no, &surf->vert_bone2_no, &surf->vert_bone3_no,
                    &surf->vert_bone4_no}) {
      v->assign(4, 1);
    }
    for (auto* v : {&surf->vert_weight1, &surf->vert_weight2, &surf->vert_weight3,
                    &surf->vert_weight4}) {
      v->assign(4, 0.25f);
    }
    surf->vert_tex_coords1.assign(surf->vert_tex_coords0.begin(), surf->vert_tex_coords0.end());
    surf->ShaderMat = kFakeShader;
    Brush* brush = Brush::CreateBrush(255, 255, 255);
    brush->name = "brush";
    Texture* texture = new Texture();
    texture->file = "stone.png";
    texture->file_abs = "/textures/stone.png";
    texture->frames = new uint32_t[2]{5, 6};
    texture->framebuffer = &framebuffer_[0];
    Sprite* sprite = Sprite::CreateSprite(nullptr);
    Terrain* terrain = new Terrain();
    terrain->AttachNew(nullptr);
    terrain->height = new float[4]{0.0f, 0.25f, 0.5f, 1.0f};
    terrain->eyepoint = camera;
    terrain->ShaderMat = kFakeShader;
    Action* action = new Action();  // in no list: the list test adds it
    action->act = Action::kMoveBy;
    AnimationKeys* keys = new AnimationKeys();
    keys->frames = 1;
    keys->Resize(2);
    Bone* bone = new Bone();
    bone->AttachNew(nullptr);
    bone->keys = new AnimationKeys(*keys);
    // A shadow record pointing at the fixture's own mesh and surface; it
    // builds nothing, so it needs no GL.
    ShadowObject* shadow = new ShadowObject();
    shadow->Parent = mesh;
    shadow->ShadowMesh = mesh;
    shadow->ShadowVolume = surf;
    objects_ = {action, keys, bone, pivot, camera, light, mesh, surf, brush, texture, sprite, terrain, &matrix_, shadow};
  }

  void TearDown() override {
    delete std::get<Action*>(objects_);
    delete std::get<AnimationKeys*>(objects_);
    delete std::get<ShadowObject*>(objects_);
    std::get<Brush*>(objects_)->FreeBrush();
    std::get<Texture*>(objects_)->framebuffer = nullptr;
    std::get<Texture*>(objects_)->FreeTexture();
    for (Entity* ent : {static_cast<Entity*>(parent_), static_cast<Entity*>(std::get<Camera*>(objects_)),
                        static_cast<Entity*>(std::get<Light*>(objects_)),
                        static_cast<Entity*>(std::get<Bone*>(objects_)),
                        static_cast<Entity*>(std::get<Mesh*>(objects_)),
                        static_cast<Entity*>(std::get<Sprite*>(objects_)),
                        static_cast<Entity*>(std::get<Terrain*>(objects_))}) {
      ent->FreeEntity();
    }
  }

  template <class C>
  C* Obj() {
    return std::get<C*>(objects_);
  }

  Pivot* parent_ = nullptr;
  Matrix matrix_;
  uint32_t framebuffer_[2] = {7, 8};
  std::tuple<Action*, AnimationKeys*, Bone*, Entity*, Camera*, Light*, Mesh*, Surface*, Brush*, Texture*, Sprite*,
             Terrain*, Matrix*, ShadowObject*>
      objects_;
};

TEST_F(AccessorTest, EveryMemberIdReachesItsMember) {
#define VAR(cls, entry, id, member, how)                       \
  {                                                            \
    SCOPED_TRACE(#cls "::" #member " (id " #id ")");           \
    ExpectBound(cls##entry##Var(Obj<cls>(), id), Obj<cls>()->member); \
  }
#include "api/commands/fields/objects.def"
#undef VAR
}

// Ids number each class's members in the order the class declares them, so
// a row whose id and member disagree breaks the rising order of offsets.
TEST_F(AccessorTest, IdsFollowDeclarationOrder) {
  struct Row {
    std::string cls, member;
    int id;
    std::ptrdiff_t offset;
  };
  std::vector<Row> rows;
#define VAR(cls, entry, id, member, how)                                               \
  rows.push_back({#cls, #member, id,                                                    \
                  reinterpret_cast<const char*>(&Obj<cls>()->member) -                 \
                      reinterpret_cast<const char*>(Obj<cls>())});
#include "api/commands/fields/objects.def"
#undef VAR
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].cls != rows[i - 1].cls) continue;
    EXPECT_LT(rows[i - 1].id, rows[i].id) << rows[i].cls << "::" << rows[i].member;
    EXPECT_LT(rows[i - 1].offset, rows[i].offset) << rows[i].cls << "::" << rows[i].member;
  }
}

// Every entry answers only its own ids: another entry's id, an id its class
// does not expose and any id outside the numbering give null.
TEST_F(AccessorTest, EveryOtherIdGivesNull) {
  std::map<std::pair<std::string, int>, std::string> served;
#define VAR(cls, entry, id, member, how) served[{#cls, id}] = #entry;
#include "api/commands/fields/objects.def"
#undef VAR
  struct Entry {
    std::string cls, entry;
    std::function<const void*(int)> call;
  };
  std::vector<Entry> entries;
#define STATIC_ENTRY(entry, result)
#define LIST_ENTRY(element)
#define HAND(result, name, params)
#define ENTRY(cls, entry, result) \
  entries.push_back({#cls, #entry, [this](int id) { return static_cast<const void*>(cls##entry##Var(Obj<cls>(), id)); }});
#include "api/commands/fields/entries.def"
#undef STATIC_ENTRY
#undef LIST_ENTRY
#undef HAND
#undef ENTRY
  std::vector<int> ids = {INT_MIN, -1, 0, 999, 1000, 1001, 4096, INT_MAX};
  for (int id = 1; id <= 80; ++id) ids.push_back(id);
  for (const Entry& e : entries) {
    for (int id : ids) {
      auto it = served.find({e.cls, id});
      const bool mine = it != served.end() && it->second == e.entry;
      SCOPED_TRACE(e.cls + e.entry + "Var id " + std::to_string(id));
      EXPECT_EQ(e.call(id) != nullptr, mine);
    }
  }
}

TEST_F(AccessorTest, EveryStaticIdReachesItsStatic) {
  // Held statics that are null at rest point at objects for the check.
  camera_in_use = Obj<Camera>();
  picked_ent = Obj<Entity>();
  picked_surface = Obj<Surface>();
#define STATIC(cid, entry, id, variable, how)              \
  {                                                        \
    SCOPED_TRACE(#variable " (" #cid ":" #id ")");         \
    ExpectBound(Static##entry##Var(cid, id), variable);    \
  }
#include "api/commands/fields/statics.def"
#undef STATIC
  camera_in_use = nullptr;
  picked_ent = nullptr;
  picked_surface = nullptr;
}

TEST_F(AccessorTest, EveryOtherStaticPairGivesNull) {
  std::map<std::pair<int, int>, std::string> served;
#define STATIC(cid, entry, id, variable, how) served[{cid, id}] = #entry;
#include "api/commands/fields/statics.def"
#undef STATIC
  camera_in_use = Obj<Camera>();
  picked_ent = Obj<Entity>();
  picked_surface = Obj<Surface>();
  struct Entry {
    std::string entry;
    std::function<const void*(int, int)> call;
  };
  std::vector<Entry> entries;
#define STATIC_ENTRY(entry, result) \
  entries.push_back({#entry, [](int c, int id) { return static_cast<const void*>(Static##entry##Var(c, id)); }});
#define LIST_ENTRY(element)
#define HAND(result, name, params)
#define ENTRY(cls, entry, result)
#include "api/commands/fields/entries.def"
#undef STATIC_ENTRY
#undef LIST_ENTRY
#undef HAND
#undef ENTRY
  const int class_ids[] = {INT_MIN, -1, 0, 1, 6, 12, 21, 25, 35, 46, 51, 52, 1000, INT_MAX};
  std::vector<int> ids = {INT_MIN, -1, 0, 1000, INT_MAX};
  for (int id = 1; id <= 80; ++id) ids.push_back(id);
  for (const Entry& e : entries) {
    for (int c : class_ids) {
      for (int id : ids) {
        auto it = served.find({c, id});
        const bool mine = it != served.end() && it->second == e.entry;
        SCOPED_TRACE("Static" + e.entry + "Var(" + std::to_string(c) + ", " + std::to_string(id) + ")");
        EXPECT_EQ(e.call(c, id) != nullptr, mine);
      }
    }
  }
  camera_in_use = nullptr;
  picked_ent = nullptr;
  picked_surface = nullptr;
}

// A few ids read off the published numbering, at the ends and seams of each
// class, so that a row shifted in the tables shows.
TEST_F(AccessorTest, PublishedIdsSpotChecks) {
  Entity* ent = Obj<Entity>();
  EXPECT_EQ(EntityParentVar(ent, 3), ent->parent);
  EXPECT_EQ(EntityMatrixVar(ent, 5), &ent->rotmat);
  EXPECT_EQ(EntityFloatVar(ent, 6), &ent->px);
  EXPECT_EQ(EntityFloatVar(ent, 18), &ent->qz);
  EXPECT_EQ(EntityBrushVar(ent, 19), &ent->brush);
  EXPECT_EQ(EntityIntVar(ent, 40), &ent->collision_type);
  EXPECT_EQ(EntityFloatVar(ent, 51), &ent->old_x);
  EXPECT_EQ(EntityMatrixVar(ent, 61), &ent->old_mat);
  EXPECT_EQ(EntityIntVar(ent, 70), &ent->obscurer);
  Camera* cam = Obj<Camera>();
  EXPECT_EQ(CameraIntVar(cam, 25), &cam->Viewport[0]);
  EXPECT_EQ(CameraFloatVar(cam, 29), &cam->frustum[0][0]);
  EXPECT_EQ(LightFloatVar(Obj<Light>(), 13), &Obj<Light>()->outer_ang);
  EXPECT_EQ(MeshFloatVar(Obj<Mesh>(), 14), &Obj<Mesh>()->max_z);
  EXPECT_EQ(SurfaceIntVar(Obj<Surface>(), 26), &Obj<Surface>()->alpha_enable);
  EXPECT_EQ(SurfaceVboVar(Obj<Surface>(), 19), &Obj<Surface>()->vbo_id[0]);
  EXPECT_EQ(BrushCacheFrameVar(Obj<Brush>(), 10), &Obj<Brush>()->cache_frame[0]);
  EXPECT_EQ(TextureIntVar(Obj<Texture>(), 19), &Obj<Texture>()->cube_mode);
  EXPECT_EQ(SpriteIntVar(Obj<Sprite>(), 7), &Obj<Sprite>()->render_mode);
  EXPECT_EQ(TerrainShaderVar(Obj<Terrain>(), 10), kFakeShader);
  EXPECT_EQ(MatrixFloatVar(&matrix_, 1), &matrix_.grid[0][0]);
  EXPECT_EQ(ActionIntVar(Obj<Action>(), 2), &Obj<Action>()->act);
  EXPECT_EQ(AnimationKeysIntVar(Obj<AnimationKeys>(), 2), Obj<AnimationKeys>()->flags.data());
  EXPECT_EQ(AnimationKeysFloatVar(Obj<AnimationKeys>(), 12), Obj<AnimationKeys>()->qz.data());
  Bone* bone = Obj<Bone>();
  EXPECT_EQ(BoneFloatVar(bone, 13), &bone->n_qz);
  EXPECT_EQ(BoneKeysVar(bone, 14), bone->keys);
  EXPECT_EQ(BoneMatrixVar(bone, 17), &bone->tform_mat);
  EXPECT_EQ(BoneFloatVar(bone, 18), &bone->kx);
  ShadowObject* shadow = Obj<ShadowObject>();
  EXPECT_EQ(ShadowObjectMeshVar(shadow, 4), Obj<Mesh>());
  EXPECT_EQ(ShadowObjectSurfaceVar(shadow, 5), Obj<Surface>());
  EXPECT_EQ(ShadowObjectBoolVar(shadow, 8), &shadow->VCreated);

  // Writing 1024 through (21, 1) is the display width.
  const int width = Global::width;
  *StaticIntVar(21, 1) = 1024;
  EXPECT_EQ(Global::width, 1024);
  Global::width = width;
  EXPECT_EQ(StaticIntVar(21, 2), &Global::height);
  EXPECT_EQ(StaticFloatVar(21, 9), nullptr);  // the ambient shader is not exposed
  EXPECT_EQ(StaticPivotVar(21, 15), root_ent);
  EXPECT_EQ(StaticFloatVar(12, 73), &tformed_z);
  EXPECT_EQ(StaticIntVar(25, 4), &Light::gl_light[0]);
  EXPECT_EQ(StaticIntVar(35, 11), &picked_triangle);
  EXPECT_EQ(StaticEntityVar(35, 9), nullptr);  // no pick has hit anything
  EXPECT_EQ(StaticFloatVar(46, 9), &ShadowObject::VolumeLength);
  EXPECT_EQ(StaticBoolVar(46, 10), &ShadowObject::top_caps);
  EXPECT_EQ(StaticIntVar(46, 15), &ShadowObject::midStencilVal);
  EXPECT_EQ(StaticFloatVar(46, 19), &ShadowObject::ShadowAlpha);
  EXPECT_EQ(StaticIntVar(51, 2), &Terrain::triangleindex);
}

TEST_F(AccessorTest, BrushTextureSlots) {
  Brush* brush = Obj<Brush>();
  Texture* tex = Obj<Texture>();
  brush->tex[3] = tex;
  EXPECT_EQ(BrushTextureVar(brush, 11, 3), tex);
  EXPECT_EQ(BrushTextureVar(brush, 11, 0), nullptr);
  EXPECT_EQ(BrushTextureVar(brush, 10, 3), nullptr);
  EXPECT_EQ(BrushTextureVar(brush, 11, 8), nullptr);
  EXPECT_EQ(BrushTextureVar(brush, 11, -1), nullptr);
}

// --- lists --------------------------------------------------------------------

template <class E>
E* Fetch(int class_id, int list_id, int* cursor);
template <>
Action* Fetch<Action>(int c, int l, int* cursor) { return StaticListAction(c, l, cursor); }
template <>
ShadowObject* Fetch<ShadowObject>(int c, int l, int* cursor) { return StaticListShadowObject(c, l, cursor); }
template <>
Camera* Fetch<Camera>(int c, int l, int* cursor) { return StaticListCamera(c, l, cursor); }
template <>
Entity* Fetch<Entity>(int c, int l, int* cursor) { return StaticListEntity(c, l, cursor); }
template <>
Light* Fetch<Light>(int c, int l, int* cursor) { return StaticListLight(c, l, cursor); }
template <>
Terrain* Fetch<Terrain>(int c, int l, int* cursor) { return StaticListTerrain(c, l, cursor); }
template <>
Texture* Fetch<Texture>(int c, int l, int* cursor) { return StaticListTexture(c, l, cursor); }

// Walks the list through its entry as the list mirrors do (cursor = count
// mirrored so far) and expects the engine list's elements in order; one step
// more gives the last element again.
template <class List>
void ExpectWalk(int class_id, int list_id, const List& list) {
  using E = std::remove_pointer_t<typename List::value_type>;
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(StaticListSize(class_id, list_id), static_cast<int>(list.size()));
  int cursor = 0;
  for (E* element : list) {
    EXPECT_EQ(Fetch<E>(class_id, list_id, &cursor), element);
  }
  EXPECT_EQ(cursor, static_cast<int>(list.size()));
  EXPECT_EQ(Fetch<E>(class_id, list_id, &cursor), list.back());
  EXPECT_EQ(cursor, static_cast<int>(list.size()) + 1);
}

TEST_F(AccessorTest, ListEntriesWalkEveryRegistry) {
  // Fill the registries the fixture leaves empty.
  Entity::animate_list.push_back(Obj<Entity>());
  Entity::animate_list.push_back(Obj<Mesh>());
  Obj<Entity>()->EntityPickMode(1);
  Obj<Mesh>()->EntityPickMode(2);
  Terrain::terrain_list.push_back(Obj<Terrain>());
  Texture::tex_list.push_back(Obj<Texture>());
  Action::action_list.push_back(Obj<Action>());
  ShadowObject::shadow_list.push_back(Obj<ShadowObject>());
#define LIST(cid, lid, list)                 \
  {                                          \
    SCOPED_TRACE(#list);                     \
    ExpectWalk(cid, lid, list);              \
  }
#include "api/commands/fields/lists.def"
#undef LIST
  Entity::animate_list.clear();
  Obj<Entity>()->EntityPickMode(0);
  Obj<Mesh>()->EntityPickMode(0);
  Terrain::terrain_list.remove(Obj<Terrain>());
  Texture::tex_list.remove(Obj<Texture>());
  Action::action_list.remove(Obj<Action>());
  ShadowObject::shadow_list.remove(Obj<ShadowObject>());
}

TEST_F(AccessorTest, CursorRules) {
  Camera* second = Camera::CreateCamera(nullptr);
  Camera* third = Camera::CreateCamera(nullptr);
  std::vector<Camera*> cams(Camera::cam_list.begin(), Camera::cam_list.end());
  ASSERT_EQ(cams.size(), 3u);
  // Cursors 0, 1, 2, 3 give the first, second, third and again the third.
  struct Case {
    int cursor;
    Camera* want;
  } cases[] = {{0, cams[0]}, {1, second}, {2, third}, {3, third}, {-5, third}};
  for (const Case& c : cases) {
    int cursor = c.cursor;
    EXPECT_EQ(StaticListCamera(6, 1, &cursor), c.want) << c.cursor;
    EXPECT_EQ(cursor, c.cursor + 1);
  }
  // A pair the entry does not serve leaves the cursor alone.
  int cursor = 0;
  EXPECT_EQ(StaticListCamera(12, 1, &cursor), nullptr);
  EXPECT_EQ(StaticListEntity(6, 1, &cursor), nullptr);
  EXPECT_EQ(StaticListLight(25, 1, &cursor), nullptr);
  EXPECT_EQ(cursor, 0);
  EXPECT_EQ(StaticListSize(25, 5), static_cast<int>(Light::light_list.size()));
  EXPECT_EQ(StaticListSize(25, 1), 0);
  EXPECT_EQ(StaticListSize(12, 2), 0);
  // An empty list gives null and still moves the cursor on.
  ASSERT_TRUE(Entity::animate_list.empty());
  EXPECT_EQ(StaticListEntity(12, 26, &cursor), nullptr);
  EXPECT_EQ(cursor, 1);
  second->FreeEntity();
  third->FreeEntity();
}

TEST_F(AccessorTest, ObjectLists) {
  Pivot* pivot = Pivot::CreatePivot(nullptr);
  Mesh* mesh = Obj<Mesh>();
  Entity* mesh_parent = mesh->parent;
  // Appending a child to a pivot's list leaves the child's parent alone.
  EntityListPushBack(pivot, 2, mesh);
  EXPECT_EQ(EntityListSize(pivot, 2), 1);
  EXPECT_EQ(mesh->parent, mesh_parent);
  int cursor = 0;
  EXPECT_EQ(EntityListEntity(pivot, 2, &cursor), mesh);
  EXPECT_EQ(cursor, 1);
  EntityListPushBack(pivot, 3, mesh);
  EXPECT_EQ(EntityListSize(pivot, 3), 0);
  EXPECT_EQ(EntityListEntity(pivot, 3, &cursor), nullptr);
  EXPECT_EQ(cursor, 1);
  pivot->child_list.clear();  // the mesh is the fixture's to free
  pivot->FreeEntity();

  // Surfaces: list 2 and 3 grow, no_surfs does not.
  const int surfs = mesh->no_surfs;
  Surface* extra = new Surface();
  MeshListPushBack(mesh, 2, extra);
  EXPECT_EQ(MeshListSize(mesh, 2), surfs + 1);
  EXPECT_EQ(mesh->no_surfs, surfs);
  cursor = surfs;
  EXPECT_EQ(MeshListSurface(mesh, 2, &cursor), extra);
  Surface* anim = new Surface();
  MeshListPushBack(mesh, 3, anim);
  cursor = 0;
  EXPECT_EQ(MeshListSize(mesh, 3), 1);
  EXPECT_EQ(MeshListSurface(mesh, 3, &cursor), anim);
  MeshListPushBack(mesh, 5, anim);
  EXPECT_EQ(MeshListSize(mesh, 3), 1);

  // Bones: the vector is only pointed into, never read through.
  int bone_storage = 0;
  Bone* bone = reinterpret_cast<Bone*>(&bone_storage);
  EXPECT_EQ(MeshListSize(mesh, 4), 0);
  MeshBonesPushBack(mesh, 4, bone);
  MeshBonesPushBack(mesh, 2, bone);
  EXPECT_EQ(MeshListSize(mesh, 4), 1);
  cursor = 0;
  EXPECT_EQ(MeshListBone(mesh, 4, &cursor), bone);
  EXPECT_EQ(MeshListBone(mesh, 2, &cursor), nullptr);
  EXPECT_EQ(cursor, 1);
  EXPECT_EQ(MeshListSize(mesh, 1), 0);
  mesh->bones.clear();
}

}  // namespace
