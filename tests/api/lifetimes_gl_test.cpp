// Lifetimes at the flat level: every kind of object freed through its flat
// command while others still point at it, in the orders that matter, then
// the world updated, picked and drawn through the flat commands, clean under
// the sanitizers; afterwards the commands given the freed object's holders
// still work.

#include "tests/support/gl_test.h"

#include <functional>
#include <string>
#include <vector>

#include "api/commands/commands.h"
#include "engine/content/terrain.h"
#include "engine/core/camera.h"
#include "engine/core/pivot.h"
#include "engine/mesh/bone.h"
#include "engine/mesh/mesh.h"

namespace {

// Passes the first texture coordinates on, which the fragment shader samples with.
const char* const kVertex = "void main() { gl_Position = ftransform(); gl_TexCoord[0] = gl_MultiTexCoord0; }";
// The sampler's name must match the one Make gives to ShaderTexture_; sampling it makes a shaded
// draw depend on the held texture.
const char* const kFragment =
    "uniform sampler2D tex; void main() { gl_FragColor = vec4(0.5) + texture2D(tex, gl_TexCoord[0].st); }";

// One object of every kind, each held by others.
struct Scene {
  // In all these fields null means gone: a step that frees an object nulls its pointer and those
  // of the children that go with it, and the teardown skips nulls.
  Camera* camera = nullptr;
  Pivot* pivot = nullptr;
  Mesh* cube = nullptr;    // under the pivot, textured, shaded, pickable, with a shadow and an action
  Mesh* mask = nullptr;    // a stencil's mask, under the pivot
  Mesh* fed = nullptr;     // a mesh whose surface feeds the shader
  Texture* texture = nullptr;
  Brush* brush = nullptr;
  Shader* shader = nullptr;
  Stencil* stencil = nullptr;
  ShadowObject* shadow = nullptr;
  Action* action = nullptr;
  // Queued behind the action above by AppendAction_, so either one can be freed while the other is
  // tied to it.
  Action* follow = nullptr;
  Terrain* terrain = nullptr;
  Bone* bone = nullptr;

  // Builds the web of references the cases cut. An object is made before whatever holds it, and
  // the light is not kept because the final ClearWorld_ takes it.
  void Make() {
    camera = CreateCamera_(nullptr);
    CreateLight_(1, nullptr);
    pivot = CreatePivot_(nullptr);
    PositionEntity_(pivot, 0, 0, 5, true);
    cube = CreateCube_(pivot);
    // Makes the cube a target for the two picks in Exercise.
    EntityPickMode_(cube, 2, true);
    texture = CreateTexture_(4, 4, 1, 1);
    brush = CreateBrush_(255, 0, 0);
    BrushTexture_(brush, texture, 0, 0);
    PaintEntity_(cube, brush);
    EntityTexture_(cube, texture, 0, 0);
    shader = CreateShader_("lifetimes", kVertex, kFragment);
    ShaderTexture_(shader, texture, "tex", 0);
    fed = CreateCube_(nullptr);
    // Set off to the side, at x 3, away from the line pick that runs along x 0.
    PositionEntity_(fed, 3, 0, 8, true);
    UseSurface_(shader, "offset", GetSurface_(fed, 1), 1);
    ShadeEntity_(cube, shader);
    stencil = CreateStencil_();
    mask = CreateCube_(pivot);
    // The mask hangs under the pivot but is held by the stencil too, so freeing the pivot takes it
    // from under the stencil.
    StencilMesh_(stencil, mask, 1);
    shadow = CreateShadow_(cube, 0);
    action = ActTurnBy_(cube, 0, 1, 0, 0.1f);
    follow = ActMoveBy_(cube, 0, 0, 1, 0.1f);
    AppendAction_(action, follow);
    terrain = CreateTerrain_(32, nullptr);
    // The terrain shares the cube's shader, so freeing the shader affects two kinds of holder at
    // once.
    ShadeEntity_(terrain, shader);
    bone = CreateBone_(cube, nullptr);
  }

  // Runs the paths that follow stored pointers: update, pick and draw. The camera must not be
  // null, which the test loop ensures; a null stencil just means no masking.
  void Exercise() const {
    UpdateWorld_(1);
    CameraPick_(camera, GlTest::kWidth / 2.0f, GlTest::kHeight / 2.0f);
    // The line runs from z 0 to z 10 and so passes the pivot's place at z 5, where the cube
    // starts.
    LinePick_(0, 0, 0, 0, 0, 10, 0);
    UseStencil_(stencil);
    RenderWorld_();
    // Drawing again without the stencil covers the unmasked path, and leaves no stencil selected
    // when the next step may free it.
    UseStencil_(nullptr);
    RenderWorld_();
  }
};

using Step = std::function<void(Scene&)>;

// The steps run in the listed order on one scene, with an Exercise after each, so a pair also
// tests the state between its two frees.
struct Case {
  const char* name;
  std::vector<Step> frees;
};

class FlatLifetimesTest : public GlTest {};

TEST_F(FlatLifetimesTest, EveryKindFreedInTheOrdersThatMatterThenUpdatedPickedAndDrawn) {
  // Freeing the pivot takes its children along: the cube, the mask, and the bone under the cube.
  // The shadow and the stencil keep their pointers, as they are still freed by their own commands.
  const Step free_pivot = [](Scene& s) { FreeEntity_(s.pivot); s.pivot = nullptr; s.cube = nullptr; s.mask = nullptr; s.bone = nullptr; };
  const Step free_cube = [](Scene& s) { FreeEntity_(s.cube); s.cube = nullptr; s.bone = nullptr; };
  const Step free_mask = [](Scene& s) { FreeEntity_(s.mask); s.mask = nullptr; };
  // Only the surface goes; its mesh stays, and the shader was given that surface in Make. Scene
  // keeps no pointer to it, so there is nothing to null.
  const Step free_fed_surface = [](Scene& s) { FreeSurface_(GetSurface_(s.fed, 1)); };
  const Step free_fed = [](Scene& s) { FreeEntity_(s.fed); s.fed = nullptr; };
  const Step free_texture = [](Scene& s) { FreeTexture_(s.texture); s.texture = nullptr; };
  const Step free_brush = [](Scene& s) { FreeBrush_(s.brush); s.brush = nullptr; };
  const Step free_shader = [](Scene& s) { FreeShader_(s.shader); s.shader = nullptr; };
  const Step free_stencil = [](Scene& s) { FreeStencil_(s.stencil); s.stencil = nullptr; };
  const Step free_shadow = [](Scene& s) { FreeShadow_(s.shadow); s.shadow = nullptr; };
  const Step free_action = [](Scene& s) { FreeAction_(s.action); s.action = nullptr; };
  const Step free_follow = [](Scene& s) { FreeAction_(s.follow); s.follow = nullptr; };
  const Step free_terrain = [](Scene& s) { FreeEntity_(s.terrain); s.terrain = nullptr; };
  const Step free_bone = [](Scene& s) { FreeEntity_(s.bone); s.bone = nullptr; };
  const Step free_camera = [](Scene& s) { FreeEntity_(s.camera); s.camera = nullptr; };
  const Step clear_entities = [](Scene& s) {
    ClearWorld_(true, false, false);
    // The values are positional and must follow the field order of Scene: five nulls, the four
    // objects that outlive the entities, then five nulls. A field added to Scene has to be added
    // here too.
    s = Scene{nullptr, nullptr, nullptr, nullptr, nullptr, s.texture, s.brush, s.shader, s.stencil,
              nullptr, nullptr, nullptr, nullptr, nullptr};
  };
  // A texture made in memory is not among the loaded ones ClearWorld frees.
  const Step clear_textures = [](Scene&) { ClearWorld_(false, false, true); };

  // Where two objects refer to each other both orders are listed, as with the shadow and its
  // caster or the two actions.
  const Case cases[] = {
      {"the texture, held by a brush, a surface and a material", {free_texture}},
      {"the material, held by surfaces and a terrain", {free_shader}},
      {"the surface feeding the material", {free_fed_surface}},
      {"the mesh feeding the material", {free_fed}},
      {"the brush, then its texture", {free_brush, free_texture}},
      {"the mask mesh, then the stencil", {free_mask, free_stencil}},
      {"the pivot above the cube and the mask", {free_pivot}},
      {"the stencil, then the pivot above its mask", {free_stencil, free_pivot}},
      {"the shadow, then its caster", {free_shadow, free_cube}},
      {"the caster, then its shadow", {free_cube, free_shadow}},
      {"the action before the one it waits for", {free_action, free_follow}},
      {"the follow-up before the action waiting for it", {free_follow, free_action}},
      {"the action's entity", {free_cube}},
      {"a bone, then its mesh", {free_bone, free_cube}},
      {"the terrain, then its material", {free_terrain, free_shader}},
      {"the camera", {free_camera}},
      {"every entity, then the textures", {clear_entities, clear_textures}},
      {"textures while the entities stay", {clear_textures}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh scene, so no case depends on what another freed.
    Scene s;
    s.Make();
    // A first run with everything alive puts the objects to use before any is freed.
    s.Exercise();
    for (const Step& step : c.frees) {
      step(s);
      // The steps that free the camera leave it null, and Exercise picks through it, so a new one
      // takes its place.
      if (s.camera == nullptr) s.camera = CreateCamera_(nullptr);
      s.Exercise();
    }
    // What is left is still usable, and goes at the end.
    if (s.cube != nullptr) TurnEntity_(s.cube, 0, 5, 0, false);
    s.Exercise();
    // Not fatal, so the teardown below still runs and the next case starts from a cleared world.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    if (s.shadow != nullptr) FreeShadow_(s.shadow);
    if (s.stencil != nullptr) FreeStencil_(s.stencil);
    if (s.shader != nullptr) FreeShader_(s.shader);
    if (s.brush != nullptr) FreeBrush_(s.brush);
    // Takes the entities that are left, among them the light and any replacement camera.
    ClearWorld_(true, true, true);
    // Actions whose entity went are finished, and the next update frees them.
    UpdateWorld_(1);
    // Freed by hand and last, after its holders: a texture made in memory is not one ClearWorld_
    // frees.
    if (s.texture != nullptr) FreeTexture_(s.texture);
  }
}

}  // namespace
