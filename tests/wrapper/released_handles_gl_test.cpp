// Handles whose objects are gone: a released handle is refused as Null is,
// whoever freed its object (its own free, ClearWorld, a callback in the
// middle of an update); every handle of a freed object is released, however
// many there are; mirrors keep up with entities the engine makes by itself;
// and a free through a handle is seen as such, with no mirror rebuilt.

#include <stb/stb_image_write.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "api/commands/internal.h"
#include "api/wrapper/cmd.h"
#include "host/text.h"
#include "tests/support/log_capture.h"
#include "tests/wrapper/wrapper_gl_fixture.h"

namespace {

class ReleasedHandlesTest : public WrapperGlTest {
 protected:
  void TearDown() override {
    WrapperGlTest::TearDown();
    Cmd::ClearWorld(1, 1, 1);
  }
};

// A 64 x 32 image: a strip of eight 16 x 16 frames, or one texture.
std::string WriteStrip() {
  const std::string path = testing::TempDir() + std::to_string(getpid()) + "_released_strip.png";
  std::vector<unsigned char> pixels(64 * 32 * 4, 200);
  stbi_write_png(path.c_str(), 64, 32, 4, pixels.data(), 64 * 4);
  return path;
}

bool Holds(const host::List* list, const host::Object* handle) { return list->Contains(handle); }

TEST_F(ReleasedHandlesTest, AFreedEntitysHandleIsRefusedAsNullIs) {
  TPivot* pivot = Cmd::CreatePivot(nullptr);
  float* px = pivot->px;
  Entity* engine = pivot->instance;
  Cmd::FreeEntity(pivot);
  ASSERT_EQ(pivot->exists, 0);
  // The handle keeps what it pointed at, for looking.
  EXPECT_EQ(pivot->instance, engine);
  EXPECT_EQ(pivot->px, px);

  const std::vector<std::string> expected = {
      "PositionEntity_: ent is null, nothing done", "EntityX_: ent is null, nothing done",
      "EntityName_: ent is null, nothing done", "GetParent_: ent is null, nothing done"};
  for (TPivot* handle : {static_cast<TPivot*>(nullptr), pivot}) {
    SCOPED_TRACE(handle == nullptr ? "Null" : "released");
    LogCapture log;
    EXPECT_EQ(Cmd::PositionEntity(handle, 1, 2, 3, 0), 0);
    EXPECT_EQ(Cmd::EntityX(handle, 0), 0.0f);
    EXPECT_EQ(Cmd::EntityName(handle), "");
    EXPECT_EQ(Cmd::GetParent(handle), nullptr);
    EXPECT_EQ(log.lines, expected);
  }
  // The members refuse it the same way.
  LogCapture member_log;
  EXPECT_EQ(pivot->TurnEntity(1, 2, 3, 0), 0);
  EXPECT_EQ(member_log.lines, std::vector<std::string>{"TurnEntity_: ent is null, nothing done"});

  // Its free is accepted and does nothing; a free of Null is refused.
  LogCapture free_log;
  EXPECT_EQ(Cmd::FreeEntity(pivot), 0);
  EXPECT_TRUE(free_log.lines.empty());
  EXPECT_EQ(Cmd::FreeEntity(nullptr), 0);
  EXPECT_EQ(free_log.lines, std::vector<std::string>{"FreeEntity_: ent is null, nothing done"});
}

// A particle callback that clears the world while the emitter updates.
int ClearTheWorld(void*, int32_t) {
  Cmd::ClearWorld(1, 0, 0);
  return 0;
}

TEST_F(ReleasedHandlesTest, HandlesOfAWorldClearedInACallbackAreRefused) {
  TCamera* camera = Cmd::CreateCamera(nullptr);
  TMesh* cube = Cmd::CreateCube(nullptr);
  Cmd::PositionEntity(cube, 0, 0, 5, 0);
  Cmd::EntityPickMode(cube, 2, 1);
  TPivot* spark = Cmd::CreatePivot(nullptr);
  TParticleEmitter* emitter = Cmd::CreateParticleEmitter(spark, nullptr);
  Cmd::EmitterRate(emitter, 1);
  Cmd::EmitterParticleLife(emitter, 10);
  Cmd::EmitterParticleFunction(emitter, ClearTheWorld);
  Cmd::UpdateWorld(1);
  Cmd::UpdateWorld(1);
  for (TEntity* handle : std::vector<TEntity*>{camera, cube, spark, emitter}) EXPECT_EQ(handle->exists, 0);

  LogCapture log;
  EXPECT_EQ(Cmd::CameraPick(camera, kW / 2.0f, kH / 2.0f), nullptr);
  EXPECT_EQ(Cmd::EmitterRate(emitter, 2), 0);
  EXPECT_EQ(Cmd::CountSurfaces(cube), 0);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"CameraPick_: cam is null, nothing done",
                                                 "EmitterRate_: emitter is null, nothing done",
                                                 "CountSurfaces_: mesh is null, nothing done"}));
  // The world goes on.
  Cmd::UpdateWorld(1);
  Cmd::RenderWorld();
}

TEST_F(ReleasedHandlesTest, EveryHandleOfASharedTextureIsReleased) {
  const std::string strip = WriteStrip();
  struct Case {
    const char* name;
    // Frees the texture the two handles share, one way or another.
    void (*free)(TTexture* first, TTexture* second);
  };
  const Case cases[] = {
      {"ClearWorld", [](TTexture*, TTexture*) { Cmd::ClearWorld(0, 0, 1); }},
      {"the first handle's free", [](TTexture* first, TTexture*) { Cmd::FreeTexture(first); }},
      {"the second handle's free", [](TTexture*, TTexture* second) { Cmd::FreeTexture(second); }},
      {"the flat free", [](TTexture* first, TTexture*) { FreeTexture_(first->instance); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The engine hands back the texture it loaded from the file before; the
    // strip's load makes a second handle of it.
    TTexture* first = Cmd::LoadTexture(strip, 1);
    TTexture* second = Cmd::LoadAnimTexture(strip, 1, 16, 16, 0, 3);
    ASSERT_NE(first, second);
    ASSERT_EQ(first->instance, second->instance);
    c.free(first, second);
    EXPECT_EQ(first->exists, 0);
    EXPECT_EQ(second->exists, 0);
    EXPECT_EQ(TTexture::GetObject(first->instance), nullptr);
    EXPECT_FALSE(Holds(TTexture::tex_list, first));
    EXPECT_FALSE(Holds(TTexture::tex_list, second));
    EXPECT_EQ(TTexture::tex_list_id, TTexture::tex_list->Count());
    LogCapture log;
    EXPECT_EQ(Cmd::TextureWidth(first), 0);
    EXPECT_EQ(Cmd::TextureWidth(second), 0);
    EXPECT_EQ(log.lines.size(), 2u);
    // Neither free reaches the freed texture.
    Cmd::FreeTexture(first);
    Cmd::FreeTexture(second);
    EXPECT_EQ(log.lines.size(), 2u);
  }
}

// The engine adds entities of its own: emitted particles to entity_list (and,
// copies of a pickable template, to the pickable list) and particle batches
// when it draws. The next handle made through the wrapper is mirrored all the
// same, and the cursors count every engine element passed.
TEST_F(ReleasedHandlesTest, MirrorsStepOverEntitiesTheEngineMakes) {
  auto expect_mirrored = [](TEntity* handle, const char* after) {
    SCOPED_TRACE(after);
    EXPECT_TRUE(Holds(TEntity::entity_list, handle));
    EXPECT_EQ(TEntity::entity_list_id, StaticListSize(12, 1));
    EXPECT_TRUE(Holds(TGlobal::root_ent->child_list, handle));
    EXPECT_EQ(TGlobal::root_ent->child_list_id, EntityListSize(TGlobal::root_ent->instance, 2));
    EXPECT_TRUE(Holds(TPick::ent_list, handle));
    EXPECT_EQ(TPick::ent_list_id, StaticListSize(35, 1));
  };
  TCamera* camera = Cmd::CreateCamera(nullptr);
  (void)camera;
  TMesh* spark = Cmd::CreateCube(nullptr);
  Cmd::EntityPickMode(spark, 2, 0);
  TParticleEmitter* emitter = Cmd::CreateParticleEmitter(spark, nullptr);
  Cmd::EmitterRate(emitter, 1);
  Cmd::EmitterParticleLife(emitter, 100);
  const int before = StaticListSize(12, 1);
  Cmd::UpdateWorld(1);
  Cmd::UpdateWorld(1);
  ASSERT_GT(StaticListSize(12, 1), before) << "the updates emit a particle";
  ASSERT_GT(StaticListSize(35, 1), TPick::ent_list->Count()) << "a pickable one";
  TMesh* after_update = Cmd::CreateCube(nullptr);
  Cmd::EntityPickMode(after_update, 2, 0);
  expect_mirrored(after_update, "an emitting update");

  // A sprite drawn as a particle makes the engine a batch to draw it in.
  TSprite* sprite = Cmd::CreateSprite(nullptr);
  Cmd::PositionEntity(sprite, 0, 0, 4, 0);
  Cmd::SpriteRenderMode(sprite, 3);
  const int before_render = StaticListSize(12, 1);
  Cmd::RenderWorld();
  ASSERT_GT(StaticListSize(12, 1), before_render) << "the render makes a batch";
  TMesh* after_render = Cmd::CreateCube(nullptr);
  Cmd::EntityPickMode(after_render, 2, 0);
  expect_mirrored(after_render, "a batch-making render");
  EXPECT_TRUE(Holds(TEntity::entity_list, after_update));
}

// A free through a handle is seen: the cursors step back by what left the
// mirrors and nothing is rebuilt, so a free that forgot a step would show.
TEST_F(ReleasedHandlesTest, AFreeThroughAHandleMovesEachCursorByOne) {
  TLight* kept = Cmd::CreateLight(1, nullptr);
  TLight* freed = Cmd::CreateLight(2, nullptr);
  TPivot* pivot = Cmd::CreatePivot(nullptr);
  ASSERT_EQ(TLight::light_list_id, 2);
  const int entities = TEntity::entity_list_id;
  const int root_children = TGlobal::root_ent->child_list_id;
  Cmd::FreeEntity(freed);
  EXPECT_FALSE(TEntity::unmirrored_frees) << "the free was seen";
  EXPECT_EQ(TLight::light_list_id, 1);
  EXPECT_EQ(TLight::light_list->Count(), 1);
  EXPECT_TRUE(Holds(TLight::light_list, kept));
  EXPECT_EQ(TEntity::entity_list_id, entities - 1);
  EXPECT_EQ(TGlobal::root_ent->child_list_id, root_children - 1);
  EXPECT_EQ(TEntity::GetObject(freed->instance), nullptr) << "the handle left the map after the engine's free";
  Cmd::FreeEntity(pivot);
  EXPECT_FALSE(TEntity::unmirrored_frees);
  EXPECT_EQ(TEntity::entity_list_id, entities - 2);
}

}  // namespace
