// ClearWorld: a scene with every kind of moving part is emptied, leaves no
// pointer to what it freed, and the world keeps updating and drawing after
// it; textures are freed only when asked.

#include <stb/stb_image_write.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/core/action.h"
#include "engine/core/camera.h"
#include "engine/core/collision.h"
#include "engine/core/collision_manager.h"
#include "engine/core/constraint.h"
#include "engine/core/global.h"
#include "engine/core/light.h"
#include "engine/core/pick.h"
#include "engine/core/pivot.h"
#include "engine/core/world.h"
#include "engine/mesh/bone.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/sprite.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/texture.h"
#include "tests/support/gl_test.h"

namespace {

class WorldClearTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    GraphicsInit();
    Global::width = kWidth;
    Global::height = kHeight;
    path_ = "/tmp/world_clear_" + std::to_string(getpid()) + ".png";
    const std::vector<unsigned char> pixels(4 * 4 * 4, 200);
    ASSERT_NE(stbi_write_png(path_.c_str(), 4, 4, 4, pixels.data(), 16), 0);
  }

  void TearDown() override {
    for (Action* a : Action::action_list) a->FreeAction();
    UpdateActions();
    while (!Constraint::constraint_list.empty()) Constraint::constraint_list.front()->FreeConstraint();
    while (!RigidBody::rigid_body_list.empty()) RigidBody::rigid_body_list.front()->FreeRigidBody();
    ClearWorld(1, 0, 1);
    unlink(path_.c_str());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }

  // A camera, a light, pivots, a textured cube, a sprite, a skinned mesh
  // walking a loop, actions, a constraint, a rigid body, a collision pair
  // and a pick that hit the cube.
  void BuildScene() {
    Camera* cam = Camera::CreateCamera(nullptr);
    cam->PositionEntity(0, 0, -10);
    Light::CreateLight(1, nullptr);
    Pivot* a = Pivot::CreatePivot(nullptr);
    Pivot* b = Pivot::CreatePivot(a);
    b->PositionEntity(3, 0, 0);
    Mesh* cube = Mesh::CreateCube(nullptr);
    cube->EntityTexture(Texture::LoadTexture(path_, 1));
    cube->EntityPickMode(2);
    cube->EntityType(2);
    Sprite::CreateSprite(nullptr)->PositionEntity(2, 2, 0);

    Mesh* skin = Mesh::CreateCube(cube);
    Bone* root = skin->CreateBone(skin);
    Bone* tip = skin->CreateBone(root);
    for (Bone* bone : {root, tip}) {
      bone->keys->Resize(11);
      for (size_t f = 0; f <= 10; ++f) {
        bone->keys->flags[f] = AnimationKeys::kPosition;
        bone->keys->px[f] = 0.1f * static_cast<float>(f);
      }
    }
    for (int v = 0; v < skin->GetSurface(1)->no_verts; ++v) skin->SkinMesh(1, v, 1 + v % 2, 1.0f, 0, 0, 0, 0, 0, 0);
    skin->anim_seqs_last[0] = 10;
    skin->Animate(1, 1, 0, 0);

    Action::CreateAction(a, Action::kTurnBy, nullptr, 0, 90, 0, 1);
    Action::CreateAction(cube, Action::kTrackByDistance, b, 3, 0, 0, 0.5f);
    Constraint::CreateConstraint(a, tip, 2);
    RigidBody::CreateRigidBody(b, a, cube, root, tip);
    Collisions(2, 2, 2, 1);

    UpdateWorld(1.0f);
    RenderWorld();
    ASSERT_NE(LinePick(0, 0, -5, 0, 0, 10), nullptr);
  }

  std::string path_;
};

TEST_F(WorldClearTest, EntitiesGoAndNothingPointsAtThem) {
  BuildScene();
  ASSERT_EQ(Texture::tex_list.size(), 1u);
  Texture* kept = Texture::tex_list.front();

  ClearWorld(1, 0, 0);
  EXPECT_TRUE(root_ent->child_list.empty());
  EXPECT_TRUE(Entity::entity_list.empty());
  EXPECT_TRUE(Entity::animate_list.empty());
  EXPECT_TRUE(Camera::cam_list.empty());
  EXPECT_TRUE(ent_list.empty());
  EXPECT_TRUE(collision_pair_list.empty());
  for (const auto& list : collision_type_lists) EXPECT_TRUE(list.empty());
  EXPECT_EQ(camera_in_use, nullptr);
  EXPECT_EQ(picked_ent, nullptr);
  for (const Action* act : Action::action_list) {
    EXPECT_EQ(act->act, 0);
    EXPECT_EQ(act->ent, nullptr);
    EXPECT_EQ(act->target, nullptr);
  }
  for (const Constraint* c : Constraint::constraint_list) EXPECT_TRUE(c->ent1 == nullptr && c->ent2 == nullptr);
  for (const RigidBody* r : RigidBody::rigid_body_list) {
    EXPECT_TRUE(r->body == nullptr && r->p1 == nullptr && r->p2 == nullptr && r->p3 == nullptr && r->p4 == nullptr);
  }
  EXPECT_EQ(Texture::tex_list.size(), 1u);
  EXPECT_EQ(Texture::tex_list.front(), kept);

  // The world goes on: updates and draws touch nothing that was freed.
  UpdateWorld(1.0f);
  RenderWorld();
  EXPECT_TRUE(Action::action_list.empty());
  Pivot* p = Pivot::CreatePivot(nullptr);
  EXPECT_EQ(p->parent, root_ent);
  EXPECT_EQ(root_ent->child_list.front(), p);

  // A fresh scene after the clear works as the first one did.
  BuildScene();
  UpdateWorld(1.0f);
  RenderWorld();
}

TEST_F(WorldClearTest, TexturesOnlyWhenAsked) {
  Texture::LoadTexture(path_, 1);
  Mesh* m = Mesh::CreateCube(nullptr);
  ClearWorld(0, 1, 1);
  EXPECT_TRUE(Texture::tex_list.empty());
  EXPECT_EQ(root_ent->child_list.front(), m);
  EXPECT_EQ(Entity::entity_list.size(), 1u);
}

}  // namespace
