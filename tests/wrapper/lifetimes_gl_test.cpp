// Every kind of object freed through the wrapper members and through the
// global commands, in the orders that matter, and the world then updated,
// picked and drawn: nothing freed may be reached again, and what is left
// still draws.

#include <png.h>
#include <stdlib.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "api/commands/internal.h"
#include "api/wrapper/cmd.h"
#include "api/wrapper/t_terrain.h"
#include "engine/content/terrain.h"
#include "tests/wrapper/wrapper_gl_fixture.h"

namespace {

// Copies the pointers in list order, so that a whole mirror can be compared with an expected
// vector in one check.
std::vector<host::Object*> Items(const host::List* list) {
  std::vector<host::Object*> items;
  for (host::Object* item : *list) items.push_back(item);
  return items;
}

// ftransform places the vertices just where the fixed pipeline would, so a shaded cube covers the
// same pixels as an unshaded one.
const char* const kVertex = "void main() { gl_Position = ftransform(); }";
// The colour is constant, so no light or texture can change it. The sampler is declared but not
// read; the cases that bind a texture or surface use its name.
const char* const kRed = "uniform sampler2D tex; void main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }";

// The free commands, through the members or through the global commands.
struct Frees {
  bool members;
  // Both arms are cast to void, because a conditional needs one common type and the results are
  // not used. The other members follow the same pattern.
  void Entity(TEntity* e) const { members ? (void)e->FreeEntity() : (void)Cmd::FreeEntity(e); }
  void Surface(TSurface* s) const { members ? (void)s->FreeSurface() : (void)Cmd::FreeSurface(s); }
  void Brush(TBrush* b) const { members ? (void)b->FreeBrush() : (void)Cmd::FreeBrush(b); }
  void Texture(TTexture* t) const { members ? (void)t->FreeTexture() : (void)Cmd::FreeTexture(t); }
  void Shader(TShader* s) const { members ? (void)s->FreeShader() : (void)Cmd::FreeShader(s); }
  void Stencil(TStencil* s) const { members ? (void)s->FreeStencil() : (void)Cmd::FreeStencil(s); }
  void Shadow(TShadowObject* s) const { members ? (void)s->FreeShadow() : (void)Cmd::FreeShadow(s); }
  void Action(TAction* a) const { members ? (void)a->FreeAction() : (void)Cmd::FreeAction(a); }
};

// What a case builds in front of the camera: a pickable red cube in the
// middle of the view, and whatever else the case adds.
struct Scene {
  // The handles are plain pointers that a case may free, so the checks look at exists before they
  // go into the cube.
  TCamera* cam = nullptr;
  TLight* light = nullptr;
  TMesh* cube = nullptr;
};

// RunEach builds a scene, lets the case free things, checks the world and tears it down. A case
// therefore only has to hold the order of its frees and say whether the cube is still to be seen.
class LifetimesGlTest : public WrapperGlTest {
 protected:
  struct Case {
    const char* name;
    // Builds on the scene and frees, in the order of the case.
    std::function<void(Scene&, const Frees&)> run;
    // True when the middle of the view must show the scene's cube and the pick must return it,
    // false when the pick must be null and the clear colour must show.
    bool cube_drawn;
  };

  // Each case through the members, then through the global commands, on a
  // scene of its own.
  template <size_t N>
  void RunEach(const Case (&cases)[N]) {
    for (bool members : {true, false}) {
      const Frees frees{members};
      for (const Case& c : cases) {
        // Failures arise in the shared checks, so the trace is what tells which case and which set
        // of commands was running.
        SCOPED_TRACE(std::string(c.name) + (members ? ", through the members" : ", through the global commands"));
        Scene scene = MakeScene();
        c.run(scene, frees);
        UpdatePickRender(scene, c.cube_drawn);
        // Called by hand so that the next case starts from an empty world. The test framework
        // calls it once more at the end, so it must also work when there is nothing left to free.
        // SetUp is not run again between cases.
        TearDown();
      }
    }
  }

  void TearDown() override {
    // The order counts: the stencil is put out of use and the shadows are freed before the base
    // class tears down the world. Only then does an update let ended actions go, and the last call
    // returns OpenGL to no current program, whatever shader a case drew with.
    Cmd::UseStencil(nullptr);
    for (TShadowObject* shadow : TShadowObject::shadow_list->Of<TShadowObject>()) Cmd::FreeShadow(shadow);
    WrapperGlTest::TearDown();
    Cmd::UpdateWorld(1.0f);  // ended actions go here
    glUseProgram(0);
  }

  static Scene MakeScene() {
    Scene s;
    s.cam = Cmd::CreateCamera(nullptr);
    Cmd::CameraClsColor(s.cam, 0, 0, 255);
    s.light = Cmd::CreateLight(1, nullptr);
    s.cube = Cmd::CreateCube(nullptr);
    // Five units ahead of the camera puts the cube on the line through the middle of the view,
    // where both the pick and the pixel check look.
    Cmd::PositionEntity(s.cube, 0, 0, 5, 0);
    // Red on a blue clear colour keeps the cube and the empty background far apart for the pixel
    // check.
    Cmd::EntityColor(s.cube, 255, 0, 0);
    Cmd::EntityFX(s.cube, 1);  // full bright: the colour does not hang on the light
    Cmd::EntityPickMode(s.cube, 2, 1);
    return s;
  }

  // Update, pick and draw; then the middle of the view shows the cube or the
  // clear colour, and every handle left in a mirror is live.
  static void UpdatePickRender(const Scene& s, bool cube_drawn) {
    Cmd::UpdateWorld(1.0f);
    // The second update works on the lists the first one left, so an object dropped too late, or
    // kept by mistake, is reached here.
    Cmd::UpdateWorld(1.0f);
    // The pick goes through the same point whose pixel is read below, so picking and drawing are
    // both tested on the same spot. Whatever a case adds must therefore stay clear of it or be
    // hidden by the cube.
    TEntity* picked = Cmd::CameraPick(s.cam, kW / 2.0f, kH / 2.0f);
    if (cube_drawn) {
      EXPECT_EQ(picked, s.cube);
    } else {
      EXPECT_EQ(picked, nullptr);
    }
    Cmd::RenderWorld();
    const std::array<int, 4> middle = ReadPixel(kW / 2, kH / 2);
    if (cube_drawn) {
      // The cube only has to differ from the clear colour. Cases repaint it yellow or white,
      // texture it or shade it, so no single colour could be expected.
      EXPECT_FALSE(Near(middle, 0, 0, 255, 40)) << "the cube is missing";
    } else {
      EXPECT_TRUE(Near(middle, 0, 0, 255, 40)) << "something is drawn where the cube was";
    }
    // A freed handle can still be read and has exists at 0, so an entry that should have left its
    // mirror shows up here instead of going unnoticed.
    for (const host::List* mirror : {TEntity::entity_list, TEntity::animate_list, TCamera::cam_list,
                                     TLight::light_list, TPick::ent_list, TTerrain::terrain_list}) {
      for (TEntity* ent : mirror->Of<TEntity>()) EXPECT_EQ(ent->exists, 1);
    }
    for (TTexture* tex : TTexture::tex_list->Of<TTexture>()) EXPECT_EQ(tex->exists, 1);
    for (TShadowObject* shadow : TShadowObject::shadow_list->Of<TShadowObject>()) EXPECT_EQ(shadow->exists, 1);
    for (TAction* action : TAction::action_list->Of<TAction>()) EXPECT_EQ(action->exists, 1);
    // A freed cube has no surfaces to check, and its handle is still valid for reading exists.
    if (s.cube->exists != 0) {
      for (TSurface* surf : s.cube->surf_list->Of<TSurface>()) EXPECT_EQ(surf->exists, 1);
    }
  }
};

TEST_F(LifetimesGlTest, EachKindFreedInEachOrderLeavesAWorldThatUpdatesPicksAndDraws) {
  const Case cases[] = {
      {"an entity with children, the parent first",
       [](Scene& s, const Frees& f) {
         TPivot* pivot = Cmd::CreatePivot(nullptr);
         TMesh* child = Cmd::CreateCube(pivot);
         TCamera* cam = Cmd::CreateCamera(pivot);
         // The cube joins the pivot's children, so freeing the pivot takes all three of them. The
         // frees that follow then act on handles already released and must do nothing.
         Cmd::EntityParent(s.cube, pivot, 1);
         f.Entity(pivot);
         f.Entity(child);
         f.Entity(cam);
         f.Entity(s.cube);
       },
       false},
      {"an entity with children, a child first",
       [](Scene& s, const Frees& f) {
         TPivot* pivot = Cmd::CreatePivot(nullptr);
         TMesh* child = Cmd::CreateCube(pivot);
         // Being pickable puts the child in the pick list too, so its free has to clear that list
         // as well as the pivot's children before the pivot goes.
         Cmd::EntityPickMode(child, 2, 1);
         f.Entity(child);
         f.Entity(pivot);
         (void)s;
       },
       true},
      {"a copy with children, the copy first",
       [](Scene& s, const Frees& f) {
         TMesh* child = Cmd::CreateCube(s.cube);
         // Twenty units up, the child is clear of the middle of the view. The copy is placed at
         // height 20 as well, which puts its own child at 40.
         Cmd::PositionEntity(child, 0, 20, 0, 0);
         Cmd::EntityPickMode(child, 2, 1);
         TEntity* copy = Cmd::CopyEntity(s.cube, nullptr);
         Cmd::PositionEntity(copy, 0, 20, 5, 0);
         // Only the copy and what hangs below it may go; the original cube must still be picked
         // and drawn.
         f.Entity(copy);
       },
       true},
      {"a surface, then its mesh",
       [](Scene& s, const Frees& f) {
         // Surfaces are counted from 1. The mesh is freed after its only surface, so it must no
         // longer hold that surface and free it a second time.
         f.Surface(Cmd::GetSurface(s.cube, 1));
         f.Entity(s.cube);
       },
       false},
      {"a mesh, then its surface",
       [](Scene& s, const Frees& f) {
         // The handle is fetched while the mesh lives. By the time it is freed the mesh has
         // already taken the surface along, so the second free must find nothing to do.
         TSurface* surf = Cmd::GetSurface(s.cube, 1);
         f.Entity(s.cube);
         f.Surface(surf);
       },
       false},
      {"a surface of a drawn mesh",
       [](Scene& s, const Frees& f) {
         TSurface* extra = Cmd::CreateSurface(s.cube, nullptr);
         // The extra surface has no triangles, and the cube's first surface stays in place, so the
         // cube is still seen.
         f.Surface(extra);
       },
       true},
      {"a brush painted on the cube, the brush first",
       [](Scene& s, const Frees& f) {
         TBrush* brush = Cmd::CreateBrush(255, 255, 0);
         Cmd::PaintEntity(s.cube, brush);
         f.Brush(brush);
         f.Brush(s.cube->brush);  // the cube's own: left alone
         // This brush belongs to its surface in the same way, and the draw in the checks still
         // reads it.
         f.Brush(Cmd::GetSurface(s.cube, 1)->brush);
       },
       true},
      {"a brush with a texture, the texture first",
       [](Scene& s, const Frees& f) {
         TTexture* tex = Cmd::CreateTexture(8, 8, 1, 1);
         TBrush* brush = Cmd::CreateBrush(255, 255, 255);
         Cmd::BrushTexture(brush, tex, 0, 0);
         Cmd::PaintMesh(s.cube, brush);
         // At this point both the brush and the painted surfaces still refer to the texture. The
         // second free below comes after the brush is gone and must do nothing.
         f.Texture(tex);
         f.Brush(brush);
         f.Texture(tex);
       },
       true},
      {"a texture on the cube, the cube first",
       [](Scene& s, const Frees& f) {
         TTexture* tex = Cmd::CreateTexture(8, 8, 1, 1);
         Cmd::EntityTexture(s.cube, tex, 0, 0);
         // The texture is not owned by the cube, so it outlives it and is then freed on its own.
         f.Entity(s.cube);
         f.Texture(tex);
       },
       false},
      {"a texture on the cube, the texture first",
       [](Scene& s, const Frees& f) {
         TTexture* tex = Cmd::CreateTexture(8, 8, 1, 1);
         Cmd::EntityTexture(s.cube, tex, 0, 0);
         // The cube stays in the world with its texture gone, so the next draw must not bind it
         // any more.
         f.Texture(tex);
       },
       true},
      {"a shader on the cube, the shader first",
       [](Scene& s, const Frees& f) {
         TShader* shader = Cmd::CreateShader("red", kVertex, kRed);
         Cmd::ShadeEntity(s.cube, shader);
         // Drawing first makes sure the shader has really been used before it is freed. The cube
         // must then draw without it, and the second free must do nothing.
         Cmd::RenderWorld();
         f.Shader(shader);
         f.Shader(shader);
       },
       true},
      {"a shader on the cube, the cube first",
       [](Scene& s, const Frees& f) {
         TShader* shader = Cmd::CreateShader("red", kVertex, kRed);
         Cmd::ShadeEntity(s.cube, shader);
         f.Entity(s.cube);
         f.Shader(shader);
       },
       false},
      {"a stencil masking with a mesh, the stencil first",
       [](Scene& s, const Frees& f) {
         TStencil* stencil = Cmd::CreateStencil();
         TMesh* mask = Cmd::CreateCube(nullptr);
         // At depth 20 the mask lies behind the cube, so it covers nothing in the middle of the
         // view.
         Cmd::PositionEntity(mask, 0, 0, 20, 0);
         Cmd::StencilMesh(stencil, mask, 1);
         Cmd::StencilMode(stencil, 0, 1);
         f.Stencil(stencil);
         f.Stencil(stencil);
         f.Entity(mask);
         (void)s;
       },
       true},
      {"a stencil masking with a mesh, the mesh first",
       [](Scene& s, const Frees& f) {
         TStencil* stencil = Cmd::CreateStencil();
         TMesh* mask = Cmd::CreateCube(nullptr);
         Cmd::PositionEntity(mask, 0, 0, 20, 0);
         Cmd::StencilMesh(stencil, mask, 1);
         // The stencil still has the mask in its list when the mesh goes. Freeing the stencil
         // afterwards must not reach the freed mesh.
         f.Entity(mask);
         f.Stencil(stencil);
         (void)s;
       },
       true},
      {"a shadow, the shadow first",
       [](Scene& s, const Frees& f) {
         TShadowObject* shadow = Cmd::CreateShadow(s.cube, 0);
         // The volume's handle is taken before the shadow is freed. The shadow takes its volume
         // along, so the last free tests a handle already released.
         TMesh* volume = shadow->ShadowMesh;
         Cmd::RenderWorld();
         f.Shadow(shadow);
         f.Shadow(shadow);
         f.Entity(volume);
       },
       true},
      {"a shadow, the caster first",
       [](Scene& s, const Frees& f) {
         TShadowObject* shadow = Cmd::CreateShadow(s.cube, 0);
         Cmd::RenderWorld();
         // The shadow still refers to its caster here, so neither its own free nor the later draw
         // may go through the cube.
         f.Entity(s.cube);
         f.Shadow(shadow);
       },
       false},
      {"a shadow, then the entities cleared",
       [](Scene& s, const Frees& f) {
         TShadowObject* shadow = Cmd::CreateShadow(s.cube, 1);
         Cmd::RenderWorld();
         // The first flag clears the entities, the caster among them, while the shadow's handle is
         // kept for the free that follows.
         Cmd::ClearWorld(1, 0, 0);
         f.Shadow(shadow);
         // The scene is rebuilt for the checks.
         s = MakeScene();
       },
       true},
      {"an action, the action first",
       [](Scene& s, const Frees& f) {
         TAction* action = Cmd::ActTurnBy(s.cube, 0, 1, 0, 1);
         // One update gets the action running, so it is freed in the middle of its work and not
         // merely while waiting.
         Cmd::UpdateWorld(1.0f);
         f.Action(action);
         f.Action(action);
       },
       true},
      {"an action, its entity first",
       [](Scene& s, const Frees& f) {
         TPivot* pivot = Cmd::CreatePivot(nullptr);
         TAction* action = Cmd::ActMoveBy(pivot, 1, 0, 0, 1);
         TAction* follow = Cmd::ActTurnBy(s.cube, 0, 1, 0, 1);
         // The turn of the cube waits behind the pivot's move, so losing the pivot touches a chain
         // of actions and not just one. Turning does not move the cube from its place, so it is
         // still seen.
         Cmd::AppendAction(action, follow);
         f.Entity(pivot);
         // The update runs with the action's entity already gone. The action may have ended by the
         // time it is freed below, and that free must cope with it.
         Cmd::UpdateWorld(1.0f);
         f.Action(action);
       },
       true},
      {"an animating entity",
       [](Scene& s, const Frees& f) {
         TMesh* animated = Cmd::CreateCube(nullptr);
         Cmd::AddAnimSeq(animated, 10);
         Cmd::Animate(animated, 1, 1.0f, 0, 0);
         // The update runs the animation once, so the mesh is in use by the animation step when it
         // is freed; the checks then look for it in animate_list.
         Cmd::UpdateWorld(1.0f);
         f.Entity(animated);
         (void)s;
       },
       true},
      {"an animating entity, stopped first",
       [](Scene& s, const Frees& f) {
         Cmd::AddAnimSeq(s.cube, 10);
         Cmd::Animate(s.cube, 1, 1.0f, 0, 0);
         Cmd::UpdateWorld(1.0f);
         // Mode 0 stops the animation, so the cube has already been taken off the animation step
         // when it is freed.
         Cmd::Animate(s.cube, 0, 1.0f, 0, 0);
         f.Entity(s.cube);
       },
       false},
      {"a terrain, then its shader",
       [](Scene& s, const Frees& f) {
         // The terrain is made by the engine directly and wrapped afterwards. Ten units below the
         // camera it keeps clear of the line through the middle of the view.
         TTerrain* terrain = TTerrain::CreateObject(Terrain::CreateTerrain(8, nullptr));
         Cmd::PositionEntity(terrain, -4, -10, 0, 0);
         TShader* shader = Cmd::CreateShader("red", kVertex, kRed);
         Cmd::ShadeEntity(terrain, shader);
         Cmd::RenderWorld();
         // The terrain is drawn with the shader once and then freed ahead of it, so the shader's
         // own free comes when its user is already gone.
         f.Entity(terrain);
         f.Shader(shader);
         (void)s;
       },
       true},
  };
  RunEach(cases);
}

// Holders the engine itself lets go of when their object is freed: a
// terrain's material, the texture slots of a shader, a surface a shader
// reads, a mask mesh below a freed parent. Run with
// --gtest_also_run_disabled_tests until the engine clears them.
TEST_F(LifetimesGlTest, ObjectsHeldByOtherEngineObjectsAreFreedInEachOrder) {
  const Case cases[] = {
      {"a terrain's shader first",
       [](Scene& s, const Frees& f) {
         TTerrain* terrain = TTerrain::CreateObject(Terrain::CreateTerrain(8, nullptr));
         Cmd::PositionEntity(terrain, -4, -10, 0, 0);
         TShader* shader = Cmd::CreateShader("red", kVertex, kRed);
         Cmd::ShadeEntity(terrain, shader);
         Cmd::RenderWorld();
         // The terrain stays in the world after its shader is freed, so the draw in the checks
         // goes through the terrain once more.
         f.Shader(shader);
         (void)s;
       },
       true},
      {"a texture in a shader's slot, the texture first",
       [](Scene& s, const Frees& f) {
         TShader* shader = Cmd::CreateShader("red", kVertex, kRed);
         TTexture* tex = Cmd::CreateTexture(8, 8, 1, 1);
         // The texture is bound to the sampler that kRed declares, and the draw below uses the
         // shader once with the slot filled.
         Cmd::ShaderTexture(shader, tex, "tex", 0);
         Cmd::ShadeEntity(s.cube, shader);
         Cmd::RenderWorld();
         // The shader stays on the cube with its slot still set up, so the next draw passes
         // through the slot of a freed texture.
         f.Texture(tex);
       },
       true},
      {"a surface a shader uses, the surface first",
       [](Scene& s, const Frees& f) {
         TShader* shader = Cmd::CreateShader("red", kVertex, kRed);
         TSurface* extra = Cmd::CreateSurface(s.cube, nullptr);
         // The shader refers to a surface of the very mesh it shades. The surface is freed while
         // the mesh, its first surface and the shader all stay.
         Cmd::UseSurface(shader, "tex", extra, 1);
         Cmd::ShadeEntity(s.cube, shader);
         Cmd::RenderWorld();
         f.Surface(extra);
       },
       true},
      {"a stencil mask below a pivot, the pivot first",
       [](Scene& s, const Frees& f) {
         TStencil* stencil = Cmd::CreateStencil();
         TPivot* pivot = Cmd::CreatePivot(nullptr);
         TMesh* mask = Cmd::CreateCube(pivot);
         Cmd::StencilMesh(stencil, mask, 1);
         // The mask is freed only through its parent, while the stencil still lists it.
         f.Entity(pivot);
         // The mask's handle was released with the pivot, so this call is made on a handle whose
         // entity is gone.
         Cmd::PositionEntity(mask, 0, 0, 20, 0);
         f.Stencil(stencil);
         (void)s;
       },
       true},
  };
  RunEach(cases);
}

// A 2x2 PNG under the name in a fresh directory; the host tells PNG by its
// bytes, so a ".jpg" name goes to the pixel-buffer loader all the same.
std::string WriteImage(const std::string& dir, const std::string& name) {
  // Four pixels row by row, each with red, green, blue and alpha: red and green above, blue and
  // white below.
  const unsigned char rgba[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  png_image image{};
  // The simplified libpng interface wants the structure zeroed and its version set before anything
  // else.
  image.version = PNG_IMAGE_VERSION;
  image.width = 2;
  image.height = 2;
  image.format = PNG_FORMAT_RGBA;
  const std::string path = dir + "/" + name;
  // A row stride of 0 lets libpng work it out from the width and format. The check is an EXPECT
  // because an ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgba, 0, nullptr));
  return path;
}

TEST_F(LifetimesGlTest, FreeingAnUnlistedTextureLeavesTheTextureMirrorAsItWas) {
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char dir[] = "/tmp/lifetimes_gl_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  TTexture* listed = Cmd::LoadTexture(WriteImage(dir, "a.png"), 1);
  ASSERT_NE(listed, nullptr);
  ASSERT_EQ(Items(TTexture::tex_list), std::vector<host::Object*>{listed});
  // Neither a made texture nor a JPEG load is listed by the engine, so
  // neither is mirrored, and freeing one moves no cursor.
  TTexture* made = Cmd::CreateTexture(4, 4, 1, 1);
  TTexture* jpeg = Cmd::LoadTexture(WriteImage(dir, "b.jpg"), 1);
  EXPECT_EQ(Items(TTexture::tex_list), std::vector<host::Object*>{listed});
  // The cursor still counts only the listed PNG. Stepping back for the two textures freed next
  // would bring it to -1, and later loads would be mirrored from the wrong place.
  EXPECT_EQ(TTexture::tex_list_id, 1);
  Cmd::FreeTexture(made);
  // One unlisted texture is freed by the global command and the other by the member, so both ways
  // are covered.
  jpeg->FreeTexture();
  EXPECT_EQ(TTexture::tex_list_id, 1);
  TTexture* second = Cmd::LoadTexture(WriteImage(dir, "c.png"), 1);
  TTexture* third = Cmd::LoadTexture(WriteImage(dir, "d.png"), 1);
  // The braces hold commas, which the macro would take for argument breaks without the outer
  // parentheses.
  EXPECT_EQ(Items(TTexture::tex_list), (std::vector<host::Object*>{listed, second, third}));
  EXPECT_EQ(TTexture::tex_list_id, 3);
  // Freeing from the middle tests that the right entry leaves: the first and third keep their
  // order and the cursor goes from 3 to 2.
  Cmd::FreeTexture(second);
  EXPECT_EQ(Items(TTexture::tex_list), (std::vector<host::Object*>{listed, third}));
  EXPECT_EQ(TTexture::tex_list_id, 2);
  // The third flag clears the textures. The mirror and its cursor go back to nothing together, and
  // the two handles still held here read as released.
  Cmd::ClearWorld(0, 0, 1);
  EXPECT_TRUE(TTexture::tex_list->IsEmpty());
  EXPECT_EQ(TTexture::tex_list_id, 0);
  EXPECT_EQ(listed->exists, 0);
  EXPECT_EQ(third->exists, 0);
  std::system((std::string("rm -rf '") + dir + "'").c_str());
}

}  // namespace
