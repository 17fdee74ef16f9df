// Frees made by a user's function in the middle of RenderWorld: a fluid drawn
// first in its camera's pass, whose field function frees something (or
// clears the world) the first time it is called. What went leaves at once,
// the rest of the pass neither draws nor touches it, a camera freed during
// its own pass draws nothing more, and the cameras after it still draw. The
// sanitizers judge the touching; a draw hook and the pixels show what was
// drawn.

#include "tests/support/scene_gl_test.h"

#include <algorithm>
#include <vector>

#include "engine/content/fluid.h"
#include "engine/content/terrain.h"
#include "engine/core/camera.h"
#include "engine/core/global.h"
#include "engine/core/light.h"
#include "engine/core/pivot.h"
#include "engine/core/world.h"
#include "engine/mesh/draw_state.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/shadow.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/texture.h"

namespace {

constexpr int kCentre = GlTest::kWidth / 2;
// Where the scene's pieces show in the first camera's view (90 degrees, the
// whole window): the fluid's ball at the centre, the plain cube to the right,
// the textured one to the left; the second camera's small viewport in the
// bottom-left corner shows nothing of the scene at its own corner.
constexpr int kPlainX = kCentre + kCentre / 2;
constexpr int kTexturedX = kCentre / 2;
constexpr int kCorner = 3;

enum class Target {
  kNothing,
  kFluid,         // the fluid whose field is being called
  kFluidParent,   // the pivot the fluid hangs below
  kPlain,         // a mesh listed after the fluid, drawn from the pass's records
  kTextured,      // a textured mesh listed after the fluid, which draws itself
  kPlainSurface,  // the plain mesh's only surface, freed on its own
  kCamera,        // the camera whose pass is running
  kLaterCamera,   // the camera drawn after it
  kEarlierCamera, // freed during the second camera's pass: the one drawn before
  kLight,
  kTerrain,
  kTexture,       // ClearWorld(0, 0, 1): the textured mesh's texture goes
  kWorld,         // ClearWorld(1, 0, 0)
  kWorldAndTextures,  // ClearWorld(1, 0, 1)
};

// What the field function does: it frees target the first time it is called
// while camera draws.
struct Trigger {
  Target target = Target::kNothing;
  Camera* camera = nullptr;
  bool fired = false;
  long calls_after = 0;  // field calls after the free, while the fluid lived
  Entity* entity = nullptr;    // freed as an entity
  std::vector<const void*> gone;  // what the free takes: no draw may name it
  Surface* surface = nullptr;  // freed on its own
};
Trigger trigger;

// Every surface drawn after the free, with its mesh and the camera in use.
struct Drawn {
  const void* mesh;
  const void* surface;
  const Camera* camera;
};
std::vector<Drawn> drawn_after;
void WatchDraw(const Mesh* mesh, const Surface* surface) {
  if (trigger.fired) drawn_after.push_back({mesh, surface, camera_in_use});
}

float Ball(float x, float y, float z) {
  if (trigger.fired) ++trigger.calls_after;
  if (!trigger.fired && trigger.target != Target::kNothing && camera_in_use == trigger.camera) {
    trigger.fired = true;
    switch (trigger.target) {
      case Target::kNothing:
        break;
      case Target::kPlainSurface:
        delete trigger.surface;
        break;
      case Target::kTexture:
        ClearWorld(0, 0, 1);
        break;
      case Target::kWorld:
        ClearWorld(1, 0, 0);
        break;
      case Target::kWorldAndTextures:
        ClearWorld(1, 0, 1);
        break;
      default:
        trigger.entity->FreeEntity();
        break;
    }
  }
  return 2.0f - (x * x + y * y + (z - 6) * (z - 6));
}

// Colours expected after the frame of the free.
enum Seen { kBlack, kRed, kGreen, kBlue, kWhite };

class RenderFreeTest : public SceneGlTest {
 protected:
  void SetUp() override {
    SceneGlTest::SetUp();
    draw_watch = WatchDraw;
  }

  void TearDown() override {
    draw_watch = nullptr;
    Dismantle();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }

  // Two cameras, the first drawn first; a light; a fluid below a pivot,
  // drawn first in each pass; a plain cube and a textured one with a shadow;
  // a terrain.
  void Build() {
    // The fixture's camera is the first one built; later builds make their own.
    first = camera != nullptr ? camera : Camera::CreateCamera(nullptr);
    camera = nullptr;
    first->EntityOrder(1);
    second = Camera::CreateCamera(nullptr);
    second->CameraViewport(0, 0, 32, 32);
    second->CameraClsColor(0, 255, 0);
    light = Light::CreateLight(1, nullptr);

    fluid_parent = Pivot::CreatePivot(nullptr);
    fluid = Fluid::CreateFluid();
    fluid->EntityParent(fluid_parent, 1);
    fluid->FluidFunction(Ball);
    fluid->FluidThreshold(0.0f);
    fluid->EntityFX(1);
    fluid->EntityColor(255, 0, 0);
    fluid->EntityOrder(1);  // drawn first in every pass

    plain = Mesh::CreateCube(nullptr);
    plain->PositionEntity(3, 0, 6);
    plain->EntityFX(1);
    plain->EntityColor(0, 255, 0);

    // Listed as a loaded texture would be, so ClearWorld frees it.
    texture = Texture::CreateTexture(4, 4, Texture::kFlagColour);
    texture->flags = Texture::kFlagColour;  // one level: no mipmaps
    const std::vector<unsigned char> blue = [] {
      std::vector<unsigned char> px(4 * 4 * 4, 0);
      for (size_t i = 0; i < px.size(); i += 4) px[i + 2] = px[i + 3] = 255;
      return px;
    }();
    glBindTexture(GL_TEXTURE_2D, texture->texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, blue.data());
    texture_name = texture->texture;
    Texture::tex_list.push_back(texture);
    textured = Mesh::CreateCube(nullptr);
    textured->PositionEntity(-3, 0, 6);
    textured->EntityFX(1);
    textured->EntityTexture(texture);
    shadow = ShadowObject::CreateShadow(textured, 0);

    // Behind the cameras: walked and given its pass, never in view.
    terrain = Terrain::CreateTerrain(16, nullptr);
    terrain->PositionEntity(-8, -4, -30);
  }

  void Dismantle() {
    trigger = Trigger();
    drawn_after.clear();
    // A shadow outlives its caster, and keeps its volume mesh, until freed.
    if (shadow != nullptr) shadow->FreeShadow();
    shadow = nullptr;
    while (!root_ent->child_list.empty()) root_ent->child_list.front()->FreeEntity();
    while (!Texture::tex_list.empty()) Texture::tex_list.front()->FreeTexture();
    if (texture_name != 0) glDeleteTextures(1, &texture_name);
    texture_name = 0;
    camera_in_use = nullptr;
    EXPECT_TRUE(Entity::entity_list.empty());
  }

  static bool Listed(const Entity* e) {
    return std::find(Entity::entity_list.begin(), Entity::entity_list.end(), e) != Entity::entity_list.end();
  }

  static bool Shows(const std::array<int, 4>& px, Seen seen) {
    switch (seen) {
      case kBlack: return Near(px, 0, 0, 0, 24);
      case kRed: return Near(px, 255, 0, 0, 24);
      case kGreen: return Near(px, 0, 255, 0, 24);
      case kBlue: return Near(px, 0, 0, 255, 24);
      case kWhite: return Near(px, 255, 255, 255, 24);
    }
    return false;
  }

  Camera* first = nullptr;
  Camera* second = nullptr;
  Light* light = nullptr;
  Pivot* fluid_parent = nullptr;
  Fluid* fluid = nullptr;
  Mesh* plain = nullptr;
  Mesh* textured = nullptr;
  Texture* texture = nullptr;
  GLuint texture_name = 0;
  Terrain* terrain = nullptr;
  ShadowObject* shadow = nullptr;
};

TEST_F(RenderFreeTest, AFieldFunctionFreesAnythingDuringRenderWorld) {
  struct Case {
    const char* what;
    Target target;
    bool in_second_pass;  // the free comes while the second camera draws
    // After the frame: the ball, the plain cube, the textured cube, and the
    // second camera's corner (its clear colour when it drew).
    Seen ball, plain, textured, corner;
  } cases[] = {
      {"nothing", Target::kNothing, false, kRed, kGreen, kBlue, kGreen},
      {"its own fluid", Target::kFluid, false, kBlack, kGreen, kBlue, kGreen},
      {"the fluid's parent", Target::kFluidParent, false, kBlack, kGreen, kBlue, kGreen},
      {"a mesh drawn from records", Target::kPlain, false, kRed, kBlack, kBlue, kGreen},
      {"a mesh that draws itself", Target::kTextured, false, kRed, kGreen, kBlack, kGreen},
      {"a surface of a listed mesh", Target::kPlainSurface, false, kRed, kBlack, kBlue, kGreen},
      {"the camera drawing", Target::kCamera, false, kRed, kBlack, kBlack, kGreen},
      {"the next camera", Target::kLaterCamera, false, kRed, kGreen, kBlue, kBlack},
      {"the camera drawn before", Target::kEarlierCamera, true, kRed, kGreen, kBlue, kGreen},
      {"a light", Target::kLight, false, kRed, kGreen, kBlue, kGreen},
      {"a terrain", Target::kTerrain, false, kRed, kGreen, kBlue, kGreen},
      {"textures cleared", Target::kTexture, false, kRed, kGreen, kWhite, kGreen},
      {"world cleared", Target::kWorld, false, kBlack, kBlack, kBlack, kBlack},
      {"world and textures cleared", Target::kWorldAndTextures, false, kBlack, kBlack, kBlack, kBlack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build();
    // Drawn once first: buffers are up to date, so the plain mesh is drawn
    // from the pass's records.
    RenderWorld();
    trigger.target = c.target;
    trigger.camera = c.in_second_pass ? second : first;
    trigger.surface = plain->GetSurface(1);
    // What goes, and what no draw after the free may name.
    auto goes = [](Mesh* m) {
      trigger.gone.push_back(m);
      for (const Surface* s : m->surf_list) trigger.gone.push_back(s);
    };
    switch (c.target) {
      case Target::kFluid: trigger.entity = fluid; goes(fluid); break;
      case Target::kFluidParent: trigger.entity = fluid_parent; goes(fluid); break;
      case Target::kPlain: trigger.entity = plain; goes(plain); break;
      case Target::kTextured: trigger.entity = textured; goes(textured); break;
      case Target::kPlainSurface: trigger.gone.push_back(trigger.surface); break;
      case Target::kCamera: trigger.entity = first; break;
      case Target::kLaterCamera: trigger.entity = second; break;
      case Target::kEarlierCamera: trigger.entity = first; break;
      case Target::kLight: trigger.entity = light; break;
      case Target::kTerrain: trigger.entity = terrain; break;
      case Target::kWorld:
      case Target::kWorldAndTextures:
        for (Mesh* m : {static_cast<Mesh*>(fluid), plain, textured}) goes(m);
        break;
      case Target::kNothing:
      case Target::kTexture:
        break;
    }
    const bool fluid_goes = c.target == Target::kFluid || c.target == Target::kFluidParent ||
                            c.target == Target::kWorld || c.target == Target::kWorldAndTextures;

    RenderWorld();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(trigger.fired, c.target != Target::kNothing);
    if (fluid_goes) {
      EXPECT_EQ(trigger.calls_after, 0) << "the field is not called once its fluid went";
    }
    if (trigger.entity != nullptr) {
      EXPECT_FALSE(Listed(trigger.entity)) << "the freed entity left at once";
    }
    for (const Drawn& d : drawn_after) {
      EXPECT_EQ(std::count(trigger.gone.begin(), trigger.gone.end(), d.mesh), 0) << "a freed mesh drawn";
      EXPECT_EQ(std::count(trigger.gone.begin(), trigger.gone.end(), d.surface), 0) << "a freed surface drawn";
      EXPECT_NE(d.camera, nullptr) << "drawn for a freed camera";
    }
    for (Mesh* m : Camera::render_list) EXPECT_TRUE(Listed(m)) << "render_list names only live meshes";
    for (Camera* cam : Camera::cam_list) EXPECT_TRUE(Listed(cam));

    EXPECT_TRUE(Shows(ReadPixel(kCentre, kCentre), c.ball)) << "the ball";
    EXPECT_TRUE(Shows(ReadPixel(kPlainX, kCentre), c.plain)) << "the plain mesh";
    EXPECT_TRUE(Shows(ReadPixel(kTexturedX, kCentre), c.textured)) << "the textured mesh";
    EXPECT_TRUE(Shows(ReadPixel(kCorner, kCorner), c.corner)) << "the second camera's corner";

    // The next frame draws what is left, cleanly.
    trigger.target = Target::kNothing;
    trigger.fired = false;
    if (Camera::cam_list.empty()) Camera::CreateCamera(nullptr);
    RenderWorld();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    Dismantle();
  }
}

}  // namespace
