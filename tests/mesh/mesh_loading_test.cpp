// Loading, collapsing and repeating meshes: which reader a file name goes
// to, flattening a hierarchy into one mesh in world space, the steps of a
// static load after reading, and repeats that share surfaces, collision tree
// and baked frames with their source. CPU only: no GL context exists here.

#include "engine/mesh/mesh.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "engine/core/collision.h"
#include "engine/core/collision_manager.h"
#include "engine/core/entity.h"
#include "engine/core/pick.h"
#include "engine/core/pivot.h"
#include "engine/mesh/animation.h"
#include "engine/mesh/bone.h"
#include "engine/mesh/surface.h"
#include "tests/support/empty_world.h"

namespace {

using Reader = Mesh::ModelReader;

struct Vec3 {
  float x, y, z;
};

bool Contains(const std::list<Entity*>& list, const Entity* e) {
  return std::find(list.begin(), list.end(), e) != list.end();
}

void ExpectAt(const Surface* s, int v, Vec3 want, const char* what) {
  EXPECT_NEAR(s->VertexX(v), want.x, 1e-4f) << what << " vertex " << v;
  EXPECT_NEAR(s->VertexY(v), want.y, 1e-4f) << what << " vertex " << v;
  EXPECT_NEAR(s->VertexZ(v), want.z, 1e-4f) << what << " vertex " << v;
}

Surface* Nth(const std::list<Surface*>& list, size_t n) { return *std::next(list.begin(), static_cast<long>(n)); }

// One triangle over the three given vertices on a new surface.
Surface* AddTriangleSurface(Mesh* mesh, Vec3 a, Vec3 b, Vec3 c) {
  Surface* s = mesh->CreateSurface();
  for (const Vec3& v : {a, b, c}) s->AddVertex(v.x, v.y, v.z);
  s->AddTriangle(0, 1, 2);
  return s;
}

// The hierarchy of the loading cases: a root mesh at (0, 10, 0) with one
// triangle; a child mesh at (5, 0, 0) relative to it, scaled by 2, with one
// triangle; below the child a pivot at (0, 0, 1) (in the child's scaled
// space: 2 further along z) holding a grandchild mesh at its origin.
struct Tree {
  Entity* top;  // root of the hierarchy (the root mesh, or a pivot above it)
  Mesh* root;
  Mesh* child;
  Mesh* grandchild;
};

Tree BuildTree(bool pivot_on_top) {
  Tree t{};
  Entity* holder = nullptr;
  if (pivot_on_top) holder = Pivot::CreatePivot(nullptr);
  t.root = Mesh::CreateMesh(holder);
  t.root->PositionEntity(0, 10, 0);
  AddTriangleSurface(t.root, {1, 2, 3}, {0, 0, 0}, {0, 1, 0});
  t.child = Mesh::CreateMesh(t.root);
  t.child->PositionEntity(5, 0, 0);
  t.child->ScaleEntity(2, 2, 2);
  AddTriangleSurface(t.child, {1, 0, 0}, {0, 1, 0}, {0, 0, -1});
  Pivot* between = Pivot::CreatePivot(t.child);
  between->PositionEntity(0, 0, 1);
  t.grandchild = Mesh::CreateMesh(between);
  AddTriangleSurface(t.grandchild, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  t.top = pivot_on_top ? holder : t.root;
  return t;
}

// The nine vertices the tree's meshes have in world space, root's first:
// root + (0, 10, 0); child x 2 + (5, 10, 0); grandchild x 2 + (5, 10, 2).
const Vec3 kWorldVertices[] = {
    {1, 12, 3}, {0, 10, 0}, {0, 11, 0},  // root
    {7, 10, 0}, {5, 12, 0}, {5, 10, -2},  // child
    {5, 10, 2}, {7, 10, 2}, {5, 12, 2},   // grandchild
};

// Every mesh of the tree draws with the default brush, so the merge puts
// them into one surface in collapse order.
void ExpectWorldVertices(const Mesh* merged, size_t from_vertex, const char* what) {
  ASSERT_EQ(merged->surf_list.size(), 1u) << what;
  const Surface* s = merged->surf_list.front();
  ASSERT_EQ(s->no_verts, static_cast<int>(from_vertex + 9)) << what;
  ASSERT_EQ(s->no_tris, static_cast<int>(from_vertex / 3 + 3)) << what;
  for (size_t i = 0; i < 9; ++i) ExpectAt(s, static_cast<int>(from_vertex + i), kWorldVertices[i], what);
}

using MeshLoadingTest = EmptyWorldTest;

TEST(ModelReaderChoice, ByTheExactEndingOfTheName) {
  struct Case {
    const char* name;
    Reader animated;  // what LoadAnimMesh reads it with
    Reader stat;      // what LoadMesh ends up reading it with
  } cases[] = {
      {"model.3ds", Reader::k3DS, Reader::k3DS},
      {"model.md2", Reader::kMD2, Reader::kMD2},  // static: through LoadAnimMesh, then collapsed
      {"model.x", Reader::kChunked, Reader::kXFile},
      {"model.b3d", Reader::kChunked, Reader::kChunked},
      // Endings are compared case-sensitively.
      {"MODEL.3DS", Reader::kChunked, Reader::kChunked},
      {"model.MD2", Reader::kChunked, Reader::kChunked},
      {"model.X", Reader::kChunked, Reader::kChunked},
      // Only the last characters count.
      {"model.3ds.x", Reader::kChunked, Reader::kXFile},
      {"model.x.3ds", Reader::k3DS, Reader::k3DS},
      {"model.md2.b3d", Reader::kChunked, Reader::kChunked},
      // Short names: an ending longer than the name never matches, one just
      // as long does.
      {"a.x", Reader::kChunked, Reader::kXFile},
      {".x", Reader::kChunked, Reader::kXFile},
      {"x", Reader::kChunked, Reader::kChunked},
      {"3ds", Reader::kChunked, Reader::kChunked},
      {"md2", Reader::kChunked, Reader::kChunked},
      {".3ds", Reader::k3DS, Reader::k3DS},
      {".md2", Reader::kMD2, Reader::kMD2},
      {"", Reader::kChunked, Reader::kChunked},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Mesh::ChooseModelReader(c.name, true), c.animated) << '"' << c.name << "\" animated";
    EXPECT_EQ(Mesh::ChooseModelReader(c.name, false), c.stat) << '"' << c.name << "\" static";
  }
}

TEST_F(MeshLoadingTest, AFileThatReadsAsNothingLoadsNothing) {
  // However the name is dispatched, a reader that gives nothing makes both
  // loads give nothing and leave nothing behind in the scene.
  Pivot* parent = Pivot::CreatePivot(nullptr);
  for (const char* name : {"missing.3ds", "missing.md2", "missing.x", "missing.b3d", ""}) {
    EXPECT_EQ(Mesh::LoadAnimMesh(name, parent), nullptr) << name;
    EXPECT_EQ(Mesh::LoadMesh(name, parent), nullptr) << name;
    EXPECT_EQ(Mesh::LoadMesh(name, nullptr), nullptr) << name;
  }
  EXPECT_EQ(Entity::entity_list.size(), 1u);
  EXPECT_TRUE(parent->child_list.empty());
  EXPECT_EQ(root_ent->child_list.size(), 1u);
  EXPECT_EQ(Mesh::CollapseLoadedModel(nullptr, parent), nullptr);
}

// A DirectX text file of one triangle: a model for LoadMesh, none for the
// chunked reader that LoadAnimMesh sends every ".x" name to.
const char kTriangleX[] =
    "xof 0302txt 0032\n"
    "Mesh {\n 3;\n 0.0;0.0;0.0;,\n 1.0;0.0;0.0;,\n 0.0;1.0;0.0;;\n 1;\n 3;0,1,2;;\n}\n";

TEST_F(MeshLoadingTest, AFileThatIsThereButHoldsNoModelSaysSoInOneLine) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(::testing::TempDir()) / ("mesh_loading_" + std::to_string(getpid()));
  fs::create_directories(dir);
  auto write = [&dir](const char* name, const std::string& bytes) {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  const std::string x = write("triangle.x", kTriangleX);
  const std::string md2 = write("wrong.md2", "IDP3 not an MD2 header at all, too short anyway");
  const std::string tds = write("wrong.3ds", "no 3DS main chunk here");
  const std::string other = write("notes.obj", "v 0 0 0\n");
  const std::string capitals = write("TRIANGLE.X", kTriangleX);
  const std::string missing = (dir / "missing.b3d").string();

  const std::string chunked_animated = "' read as a chunked model (every name not ending in .3ds or .md2)";
  const std::string chunked_static = "' read as a chunked model (every name not ending in .3ds, .x or .md2)";
  const std::string null = " gives no model: Null\n";
  struct Case {
    bool animated;  // LoadAnimMesh, else LoadMesh
    std::string file;
    bool loads;
    std::string line;  // everything written to standard output
  } cases[] = {
      {true, x, false, "LoadAnimMesh: '" + x + chunked_animated + " gives no model: Null; LoadMesh reads .x files as DirectX text\n"},
      {false, x, true, ""},
      // The ending is compared case-sensitively: capitals go to the chunked
      // reader from both commands, and only a lower-case ".x" gets the hint.
      {true, capitals, false, "LoadAnimMesh: '" + capitals + chunked_animated + null},
      {false, capitals, false, "LoadMesh: '" + capitals + chunked_static + null},
      // Wrong content for the reader the ending chose: one line, naming the
      // command that was called even where LoadMesh goes through the
      // animated readers.
      {true, md2, false, "LoadAnimMesh: '" + md2 + "' read as an MD2 model (by its ending)" + null},
      {false, md2, false, "LoadMesh: '" + md2 + "' read as an MD2 model (by its ending)" + null},
      {true, tds, false, "LoadAnimMesh: '" + tds + "' read as a 3DS model (by its ending)" + null},
      {false, tds, false, "LoadMesh: '" + tds + "' read as a 3DS model (by its ending)" + null},
      {true, other, false, "LoadAnimMesh: '" + other + chunked_animated + null},
      {false, other, false, "LoadMesh: '" + other + chunked_static + null},
      // No file: the file layer's line alone.
      {true, missing, false, "Error: Cannot Find Resource File: " + missing + "\n"},
      {false, missing, false, "Error: Cannot Find Resource File: " + missing + "\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    Entity* model = c.animated ? Mesh::LoadAnimMesh(c.file, nullptr) : Mesh::LoadMesh(c.file, nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    const char* command = c.animated ? "LoadAnimMesh " : "LoadMesh ";
    EXPECT_EQ(model != nullptr, c.loads) << command << c.file;
    EXPECT_EQ(out, c.line) << command << c.file;
    if (model != nullptr) model->FreeEntity();
  }
  fs::remove_all(dir);
}

TEST_F(MeshLoadingTest, CollapseMovesEveryMeshOfTheHierarchyIntoWorldSpace) {
  Tree t = BuildTree(false);
  Mesh* merged = Mesh::CollapseAnimMesh(t.root, nullptr);
  ASSERT_NE(merged, nullptr);
  ExpectWorldVertices(merged, 0, "new mesh");

  // The new mesh is bare: under nothing, unnamed, and in no registry.
  EXPECT_EQ(merged->parent, nullptr);
  EXPECT_EQ(merged->class_name, "");
  EXPECT_FALSE(Contains(Entity::entity_list, merged));
  EXPECT_FALSE(Contains(root_ent->child_list, merged));
  // The source hierarchy was moved in place.
  ExpectAt(t.root->surf_list.front(), 0, {1, 12, 3}, "source root");
  ExpectAt(t.child->surf_list.front(), 0, {7, 10, 0}, "source child");
  merged->FreeEntity();
}

TEST_F(MeshLoadingTest, ASurfaceFreedFromACollapsedMeshLeavesIt) {
  // The collapsed mesh is in no registry, so only the free itself can tell
  // it; a walk of entity_list never reaches it.
  Tree t = BuildTree(false);
  Mesh* merged = Mesh::CollapseAnimMesh(t.root, nullptr);
  ASSERT_NE(merged, nullptr);
  Surface* second = merged->CreateSurface(nullptr);
  second->AddVertex(0, 0, 0);
  const int32_t count = merged->CountSurfaces();
  merged->GetBounds();
  Surface* first = merged->GetSurface(1);
  delete first;
  EXPECT_EQ(merged->CountSurfaces(), count - 1);
  EXPECT_EQ(std::count(merged->surf_list.begin(), merged->surf_list.end(), first), 0);
  EXPECT_EQ(merged->GetSurface(1), second);
  EXPECT_EQ(merged->reset_bounds, 1);
  EXPECT_EQ(merged->reset_col_tree, 1);
  EXPECT_FLOAT_EQ(merged->MeshWidth(), 0.0f);  // only the one vertex left
  merged->FreeEntity();                        // frees the remaining surface only
}

TEST_F(MeshLoadingTest, CollapseIntoADestinationAppendsAndReturnsIt) {
  Mesh* dest = Mesh::CreateMesh(nullptr);
  AddTriangleSurface(dest, {-1, -1, -1}, {-2, -2, -2}, {-3, -3, -3});
  Tree t = BuildTree(false);
  EXPECT_EQ(Mesh::CollapseAnimMesh(t.root, dest), dest);
  ExpectAt(dest->surf_list.front(), 0, {-1, -1, -1}, "kept");
  ExpectWorldVertices(dest, 3, "appended");
  EXPECT_EQ(dest->reset_bounds, 1);
  EXPECT_FLOAT_EQ(dest->MeshWidth(), 10.0f);  // x from -3 to 7

  // Without a source nothing is made and the destination stays as it is.
  EXPECT_EQ(Mesh::CollapseAnimMesh(nullptr, dest), dest);
  EXPECT_EQ(dest->surf_list.front()->no_verts, 12);
  EXPECT_EQ(Mesh::CollapseAnimMesh(nullptr, nullptr), nullptr);
}

TEST_F(MeshLoadingTest, StaticLoadStepsFlattenTheTreeUnderTheParent) {
  struct Case {
    const char* what;
    bool pivot_on_top;  // a root that is no mesh gives its mesh descendants
    bool with_parent;
  } cases[] = {{"mesh root, parent", false, true}, {"mesh root, no parent", false, false},
               {"pivot root, parent", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pivot* parent = nullptr;
    if (c.with_parent) {
      parent = Pivot::CreatePivot(nullptr);
      parent->PositionEntity(100, 0, 0);
    }
    Tree t = BuildTree(c.pivot_on_top);
    // A skeletal root: its bones go with the tree and its rest vertices count.
    // Posed 50 up, so a collapse of the pose would show.
    Bone* bone = t.root->CreateBone(t.root);
    ASSERT_EQ(t.root->anim, Mesh::kAnimSkeletal);
    t.root->SkinMesh(1, 0, 1, 1.0f, 0, 0, 0, 0, 0, 0);
    bone->PositionEntity(0, 50, 0);
    AnimateMesh3(t.root);
    ASSERT_NEAR(t.root->anim_surf_list.front()->VertexY(0), 52.0f, 1e-4f);

    Mesh* loaded = Mesh::CollapseLoadedModel(t.top, parent);
    ASSERT_NE(loaded, nullptr);
    ExpectWorldVertices(loaded, 0, c.what);
    EXPECT_EQ(loaded->class_name, "Mesh");
    EXPECT_EQ(loaded->anim, 0);
    EXPECT_TRUE(loaded->bones.empty() && loaded->anim_surf_list.empty() && loaded->child_list.empty());
    EXPECT_EQ(loaded->hide, 0);
    EXPECT_EQ(loaded->parent, parent);
    EXPECT_TRUE(Contains(parent != nullptr ? parent->child_list : root_ent->child_list, loaded));
    // The tree is gone: only the parent and the result are left.
    EXPECT_EQ(Entity::entity_list.size(), c.with_parent ? 2u : 1u);
    EXPECT_TRUE(Contains(Entity::entity_list, loaded));
    EXPECT_EQ(root_ent->child_list.size(), 1u);
    // At the origin of its parent.
    EXPECT_FLOAT_EQ(loaded->mat.grid[3][0], c.with_parent ? 100.0f : 0.0f);
    EXPECT_FLOAT_EQ(loaded->EntityX(1), c.with_parent ? 100.0f : 0.0f);
    EXPECT_FLOAT_EQ(loaded->EntityX(0), 0.0f);
    root_ent->child_list.front()->FreeEntity();
  }
}

TEST_F(MeshLoadingTest, RepeatOfAStaticMeshSharesSurfacesAndTree) {
  Pivot* holder = Pivot::CreatePivot(nullptr);
  Mesh* source = Mesh::CreateCube(nullptr);
  source->NameEntity("crate");
  source->EntityColor(255, 0, 0);
  source->EntityOrder(2);
  source->GetBounds();
  source->HideEntity();
  const std::vector<float> coords = source->surf_list.front()->vert_coords;

  Mesh* repeat = source->RepeatMesh(holder);
  ASSERT_NE(repeat, nullptr);
  EXPECT_EQ(repeat->parent, holder);
  EXPECT_TRUE(Contains(holder->child_list, repeat));
  EXPECT_TRUE(Contains(Entity::entity_list, repeat));
  EXPECT_EQ(repeat->no_surfs, -1);
  EXPECT_EQ(repeat->surf_list, source->surf_list);  // the same surfaces, no copies
  EXPECT_EQ(repeat->anim_surf_list, source->anim_surf_list);
  ASSERT_NE(source->col_tree, nullptr);
  EXPECT_EQ(repeat->col_tree, source->col_tree);
  EXPECT_EQ(repeat->name, "crate");
  EXPECT_EQ(repeat->class_name, "Mesh");
  EXPECT_EQ(repeat->order, 2);
  EXPECT_FLOAT_EQ(repeat->brush.red, 1.0f);
  EXPECT_FLOAT_EQ(repeat->brush.green, 0.0f);
  EXPECT_EQ(repeat->hide, 0);
  EXPECT_EQ(repeat->reset_bounds, 0);
  EXPECT_FLOAT_EQ(repeat->max_x, 1.0f);
  EXPECT_EQ(repeat->anim, 0);

  // The repeat stands on its own: placing it leaves the source where it is.
  repeat->PositionEntity(10, 0, 0);
  EXPECT_FLOAT_EQ(source->EntityX(1), 0.0f);

  // After the source's geometry changed, the repeat collides with the
  // source's new tree, never with the one the source freed.
  source->ScaleMesh(2, 2, 2);
  repeat->TreeCheck();
  EXPECT_EQ(repeat->col_tree, source->col_tree);
  EXPECT_EQ(source->reset_col_tree, 0);

  // A repeat of the repeat shares with the same owner.
  Mesh* again = repeat->RepeatMesh(nullptr);
  EXPECT_EQ(again->surfs_owner, source);
  EXPECT_EQ(again->surf_list, source->surf_list);

  // Freeing the repeats frees nothing of the source's.
  again->FreeEntity();
  repeat->FreeEntity();
  ASSERT_EQ(source->surf_list.size(), 1u);
  const Surface* s = source->surf_list.front();
  ASSERT_EQ(s->vert_coords.size(), coords.size());
  for (size_t i = 0; i < coords.size(); ++i) EXPECT_FLOAT_EQ(s->vert_coords[i], coords[i] * 2.0f);
  source->TreeCheck();
  EXPECT_NE(source->col_tree, nullptr);
  // Freeing the source frees the shared surfaces and tree (the sanitizers
  // catch a second free or a leak).
  source->FreeEntity();
  holder->FreeEntity();
}

TEST_F(MeshLoadingTest, RepeatIsACollisionAndPickTargetAtOnce) {
  Mesh* source = Mesh::CreateCube(nullptr);
  source->EntityType(3);
  source->EntityPickMode(2);
  Mesh* repeat = source->RepeatMesh(nullptr);
  repeat->PositionEntity(10, 0, 0);
  EXPECT_EQ(repeat->collision_type, 3);
  EXPECT_EQ(repeat->pick_mode, 2);
  EXPECT_TRUE(Contains(collision_type_lists[3], repeat));
  EXPECT_TRUE(Contains(ent_list, repeat));

  // Straight down onto the repeat's top face, 4 below the start of a 10 long
  // line; the source at the origin is far off the line.
  EXPECT_EQ(LinePick(10, 5, 0, 0, -10, 0), repeat);
  EXPECT_NEAR(picked_y, 1.0f, 1e-4f);
  EXPECT_NEAR(picked_time, 0.4f, 1e-4f);
  EXPECT_EQ(picked_surface, repeat->surf_list.front());

  // A ball of radius 0.5 dropped from above the repeat stops on its top.
  Pivot* ball = Pivot::CreatePivot(nullptr);
  ball->PositionEntity(10, 5, 0);
  ball->EntityRadius(0.5f);
  ball->EntityType(1);
  ball->PositionEntity(10, -5, 0);
  Collisions(1, 3, 2, 1);
  UpdateCollisions();
  EXPECT_EQ(ball->EntityCollided(3), repeat);
  EXPECT_NEAR(ball->EntityY(1), 1.5f, 2e-3f);

  // Leaving: the freed repeat is in neither list any more.
  repeat->FreeEntity();
  EXPECT_FALSE(Contains(collision_type_lists[3], repeat));
  EXPECT_FALSE(Contains(ent_list, repeat));
}

// A morph mesh of two surfaces with sequence 0 = frames 0 .. 9 and one key
// per frame: at frame f surface 1's vertex stands at (f, 0, 0) and surface
// 2's at (0, 10 f, 0).
Mesh* MorphOfTenFrames() {
  Mesh* m = Mesh::CreateMesh(nullptr);
  for (int s = 0; s < 2; ++s) {
    Surface* base = m->CreateSurface();
    base->AddVertex(0, 0, 0);
    base->vert_coords.clear();
    Surface* anim = new Surface();
    anim->no_verts = 1;
    anim->vert_coords = {0, 0, 0};
    for (int f = 0; f < 10; ++f) {
      const float v = static_cast<float>(f);
      base->vert_coords.insert(base->vert_coords.end(), {s == 0 ? v : 0.0f, s == 0 ? 0.0f : 10 * v, 0.0f});
      anim->vert_weight4.push_back(v);
    }
    m->anim_surf_list.push_back(anim);
  }
  m->anim = Mesh::kAnimMorph;
  m->anim_seqs_first[0] = 0;
  m->anim_seqs_last[0] = 9;
  return m;
}

TEST_F(MeshLoadingTest, RepeatOfAnAnimatedMeshBakesEveryFrameOnce) {
  Mesh* source = MorphOfTenFrames();
  source->Animate(1);
  ASSERT_TRUE(Contains(Entity::animate_list, source));

  Mesh* repeat = source->RepeatMesh(nullptr);
  for (Mesh* m : {source, repeat}) {
    EXPECT_EQ(m->anim, Mesh::kAnimBaked);
    // The two drawn entries, then ten blocks of two snapshots.
    ASSERT_EQ(m->anim_surf_list.size(), 22u);
  }
  // Both meshes hold the same 20 snapshots, ten blocks of two in frame order.
  const std::vector<Surface*> drawn_src(source->anim_surf_list.begin(), std::next(source->anim_surf_list.begin(), 2));
  const std::vector<Surface*> snaps(std::next(source->anim_surf_list.begin(), 2), source->anim_surf_list.end());
  EXPECT_EQ(std::vector<Surface*>(std::next(repeat->anim_surf_list.begin(), 2), repeat->anim_surf_list.end()), snaps);
  EXPECT_EQ(std::set<Surface*>(snaps.begin(), snaps.end()).size(), 20u);
  for (int f = 0; f < 10; ++f) {
    const float v = static_cast<float>(f);
    ExpectAt(snaps[static_cast<size_t>(2 * f)], 0, {v, 0, 0}, "surface 1");
    ExpectAt(snaps[static_cast<size_t>(2 * f + 1)], 0, {0, 10 * v, 0}, "surface 2");
  }
  // Each starts by showing frame 0.
  EXPECT_EQ(drawn_src, std::vector<Surface*>(snaps.begin(), snaps.begin() + 2));
  EXPECT_EQ(Nth(repeat->anim_surf_list, 0), snaps[0]);
  EXPECT_EQ(Nth(repeat->anim_surf_list, 1), snaps[1]);
  // The surfaces themselves are shared unchanged.
  EXPECT_EQ(repeat->surf_list, source->surf_list);

  // The repeat animates on its own: it is not in animate_list until asked,
  // shows the running animation, and a frame it shows is not the source's.
  EXPECT_EQ(repeat->anim_render, 1);
  EXPECT_EQ(repeat->anim_list, 0);
  EXPECT_FALSE(Contains(Entity::animate_list, repeat));
  AnimateMesh(repeat, 5, 0, 9);
  EXPECT_EQ(Nth(repeat->anim_surf_list, 0), snaps[10]);
  EXPECT_EQ(Nth(source->anim_surf_list, 0), snaps[0]);
  repeat->Animate(1);
  EXPECT_TRUE(Contains(Entity::animate_list, repeat));

  // A second repeat bakes nothing more.
  Mesh* second = source->RepeatMesh(nullptr);
  EXPECT_EQ(source->anim_surf_list.size(), 22u);
  EXPECT_EQ(std::vector<Surface*>(std::next(second->anim_surf_list.begin(), 2), second->anim_surf_list.end()), snaps);
  EXPECT_EQ(second->anim, Mesh::kAnimBaked);

  // Freeing the repeats leaves every snapshot to the source.
  repeat->FreeEntity();
  second->FreeEntity();
  AnimateMesh(source, 9, 0, 9);
  ExpectAt(Nth(source->anim_surf_list, 1), 0, {0, 90, 0}, "after the repeats");
  source->FreeEntity();
}

TEST_F(MeshLoadingTest, BakingASkeletalMeshKeepsEachFramesPose) {
  // One vertex at (1, 0, 0) skinned fully to a bone that moves by (0, f, 0)
  // at frame f of 0 .. 2; a second surface no anim surface covers keeps its
  // own vertex in every frame.
  Mesh* m = Mesh::CreateMesh(nullptr);
  m->CreateSurface()->AddVertex(1, 0, 0);
  Bone* bone = m->CreateBone(m);
  bone->n_qw = 1;  // rests unturned
  m->SkinMesh(1, 0, 1, 1.0f, 0, 0, 0, 0, 0, 0);
  m->CreateSurface()->AddVertex(0, 0, 7);
  bone->keys->frames = 2;
  bone->keys->Resize(3);
  for (size_t f = 0; f < 3; ++f) {
    bone->keys->flags[f] = AnimationKeys::kPosition;
    bone->keys->py[f] = static_cast<float>(f);
  }
  m->anim_seqs_last[0] = 2;

  Mesh* repeat = m->RepeatMesh(nullptr);
  EXPECT_EQ(repeat->anim_render, 0);  // the source was not animating
  ASSERT_EQ(m->anim_surf_list.size(), 2u + 3u * 2u);
  for (size_t f = 0; f < 3; ++f) {
    ExpectAt(Nth(m->anim_surf_list, 2 + 2 * f), 0, {1, static_cast<float>(f), 0}, "skinned");
    ExpectAt(Nth(m->anim_surf_list, 3 + 2 * f), 0, {0, 0, 7}, "unskinned");
  }
  repeat->FreeEntity();
  m->FreeEntity();
}

}  // namespace
