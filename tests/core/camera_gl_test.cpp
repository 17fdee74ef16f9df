// The GL state a camera's Update leaves: viewport, scissor, clear, fog,
// projection and modelview, read back from OpenGL.

#include "tests/support/gl_test.h"

#include <cmath>

#include "engine/core/camera.h"
#include "engine/core/global.h"
#include "engine/core/pivot.h"

namespace {

// Cameras fill the test window; every test frees what it makes and leaves no
// GL error behind.
class CameraGl : public GlTest {
 protected:
  // The base class sets up first because the GL calls below need a current context. The list
  // checks are ASSERTs: if an earlier test left an entity or camera behind, SetUp stops there and
  // the test body is skipped, though TearDown still runs.
  void SetUp() override {
    GlTest::SetUp();
    ASSERT_TRUE(Camera::cam_list.empty());
    ASSERT_TRUE(root_ent->child_list.empty());
    // Set before a test creates a camera, since a new camera copies the display size into its
    // viewport once, at creation.
    Global::width = kWidth;
    Global::height = kHeight;
    // The engine's start-up state keeps clears inside the viewport.
    glEnable(GL_SCISSOR_TEST);
    // glGetError hands back one recorded error per call, so it is called until none is left. An
    // error seen in TearDown then belongs to the test itself.
    while (glGetError() != GL_NO_ERROR) {
    }
  }
  void TearDown() override {
    // Read before the resets below, so that an error they raised could not be blamed on the test.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_TRUE(Camera::cam_list.empty());
    EXPECT_TRUE(root_ent->child_list.empty());
    glDisable(GL_FOG);
    glDisable(GL_SCISSOR_TEST);
    // Both matrices return to identity, and the modelview is done last so that GL_MODELVIEW stays
    // the current matrix mode for the next test.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
  }

  // Clears the whole window to a colour, whatever the scissor box says.
  static void FillWindow(float r, float g, float b) {
    // glClear obeys the scissor box, so the scissor test has to be off for the clear to reach the
    // whole window. It is switched on again afterwards, because the tests count on the next camera
    // pass being held to its own box.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
  }

  // The sixteen floats come back in GL's column order, so element 12 is the x translation. A
  // tolerance of 0 demands equal values.
  static void ExpectMatrix(GLenum which, const float* want, float tol) {
    GLfloat got[16];
    glGetFloatv(which, got);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], want[i], tol) << "element " << i;
  }
};

TEST_F(CameraGl, ViewportAndScissorFollowTheCamera) {
  Camera* cam = Camera::CreateCamera(nullptr);
  const int boxes[][4] = {{0, 0, kWidth, kHeight}, {10, 20, 100, 50}, {128, 0, 128, 256}};
  for (const auto& b : boxes) {
    // The same four numbers are expected back from GL unchanged, so y counts from the bottom of
    // the window: a camera viewport at y 20 gives a GL viewport at y 20.
    cam->CameraViewport(b[0], b[1], b[2], b[3]);
    cam->Update();
    GLint viewport[4], scissor[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetIntegerv(GL_SCISSOR_BOX, scissor);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(viewport[i], b[i]) << i;
      EXPECT_EQ(scissor[i], b[i]) << i;
    }
  }
  cam->FreeEntity();
}

TEST_F(CameraGl, ClearFillsOnlyTheViewAndOnlyWhenAsked) {
  Camera* cam = Camera::CreateCamera(nullptr);
  // The view covers the left half only, which puts the probe at a quarter of the width inside it
  // and the one at three quarters outside.
  cam->CameraViewport(0, 0, kWidth / 2, kHeight);
  cam->CameraClsColor(255, 0, 0);

  struct {
    int color, zbuffer;
    // The expected result follows the colour flag alone. Clearing just the depth buffer, as in {0,
    // 1}, must leave the pixels as they were.
    bool cleared;
  } modes[] = {{1, 1, true}, {1, 0, true}, {0, 1, false}, {0, 0, false}};
  for (const auto& m : modes) {
    // Repainted blue in each round. Otherwise the red left by {1, 0} would still be there when {0,
    // 1} checks that nothing was cleared.
    FillWindow(0, 0, 1);
    cam->CameraClsMode(m.color, m.zbuffer);
    cam->Update();
    const auto inside = ReadPixel(kWidth / 4, kHeight / 2);
    const auto outside = ReadPixel(3 * kWidth / 4, kHeight / 2);
    if (m.cleared) {
      EXPECT_TRUE(Near(inside, 255, 0, 0)) << inside[0] << "," << inside[1] << "," << inside[2];
    } else {
      EXPECT_TRUE(Near(inside, 0, 0, 255)) << inside[0] << "," << inside[1] << "," << inside[2];
    }
    EXPECT_TRUE(Near(outside, 0, 0, 255)) << "cleared outside the viewport";
  }

  // The centre of a full-window view takes the clear colour.
  cam->CameraViewport(0, 0, kWidth, kHeight);
  // The loop ended with both clears off, so they have to be asked for again.
  cam->CameraClsMode(1, 1);
  cam->CameraClsColor(0, 255, 0);
  FillWindow(0, 0, 0);
  cam->Update();
  EXPECT_TRUE(Near(ReadPixel(kWidth / 2, kHeight / 2), 0, 255, 0));
  cam->FreeEntity();
}

TEST_F(CameraGl, ProjectionLoadedIsTheCameraMatrix) {
  struct {
    const char* what;
    int mode;
    float zoom, range_near, range_far;
    int viewport[4];
  } cases[] = {
      {"perspective", 1, 1, 1, 1000, {0, 0, kWidth, kHeight}},
      {"zoomed wide perspective", 1, 2.5f, 0.1f, 50, {0, 0, 200, 100}},
      {"orthographic", 2, 1, 1, 1000, {0, 0, kWidth, kHeight}},
      {"zoomed orthographic", 2, 0.5f, 2, 300, {0, 0, 160, 120}},
  };
  // One camera runs through all the rows, so each row sets viewport, zoom, range and mode, and
  // nothing carries over from the row before.
  Camera* cam = Camera::CreateCamera(nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cam->CameraViewport(c.viewport[0], c.viewport[1], c.viewport[2], c.viewport[3]);
    cam->CameraZoom(c.zoom);
    cam->CameraRange(c.range_near, c.range_far);
    cam->CameraProjMode(c.mode);
    cam->Update();
    ExpectMatrix(GL_PROJECTION_MATRIX, cam->proj_mat, 1e-4f);
    // A pass has to leave the modelview as the current matrix, or matrix calls made after it would
    // change the projection instead.
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
  }

  // Other modes draw with an identity projection, and cull with one too.
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (int mode : {0, 3}) {
    cam->CameraProjMode(mode);
    cam->Update();
    ExpectMatrix(GL_PROJECTION_MATRIX, identity, 0.0f);
    ExpectMatrix(GL_PROJECTION_MATRIX, cam->proj_mat, 0.0f);
  }
  cam->FreeEntity();
}

TEST_F(CameraGl, ModelviewIsTheInverseWorldMatrixEvenUnderAScaledParent) {
  Pivot* holder = Pivot::CreatePivot(nullptr);
  // The camera hangs under the holder, so its world matrix mixes the holder's scale and position
  // with its own turn and offset. Freeing the holder at the end frees the camera too.
  Camera* cam = Camera::CreateCamera(holder);
  struct {
    float scale[3];
    float pos[3];
    float rot[3];
  } poses[] = {
      {{1, 1, 1}, {0, 0, 0}, {0, 0, 0}},
      {{1, 1, 1}, {2, -3, 4}, {15, 100, -30}},
      {{2, 2, 2}, {1, 1, -6}, {0, 45, 0}},
      {{3, 1, 0.5f}, {-2, 5, 1}, {-20, 10, 60}},
  };
  for (const auto& p : poses) {
    holder->ScaleEntity(p.scale[0], p.scale[1], p.scale[2]);
    holder->PositionEntity(p.pos[0], p.pos[1], p.pos[2]);
    cam->RotateEntity(p.rot[0], p.rot[1], p.rot[2]);
    cam->PositionEntity(0.5f, -1, 2);
    cam->Update();
    // No tolerance here: GL must hold the very floats kept in mod_mat.
    ExpectMatrix(GL_MODELVIEW_MATRIX, cam->mod_mat, 0.0f);

    // The camera's own position lands at the eye, and a point one unit
    // ahead of it lands straight ahead on the view axis.
    GLfloat mv[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, mv);
    // Gives component i of a world point in eye space. Entities look along +z and GL along -z, so
    // z is negated first. With an identity matrix, the point (0, 0, 1) gives -1 for i = 2, one
    // unit in front of the eye.
    auto eye = [&mv](float x, float y, float z, int i) {
      return mv[i] * x + mv[4 + i] * y + mv[8 + i] * -z + mv[12 + i];
    };
    const float cx = cam->EntityX(1), cy = cam->EntityY(1), cz = cam->EntityZ(1);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(eye(cx, cy, cz, i), 0.0f, 1e-4f) << i;
    // The point is one unit ahead in the camera's own space, so the holder's scale stretches it in
    // the world. The modelview undoes that scale, which is why the eye depth is -1 for each pose.
    Entity::TFormPoint(0, 0, 1, cam, nullptr);
    EXPECT_NEAR(eye(tformed_x, tformed_y, tformed_z, 0), 0.0f, 1e-4f);
    EXPECT_NEAR(eye(tformed_x, tformed_y, tformed_z, 1), 0.0f, 1e-4f);
    EXPECT_NEAR(eye(tformed_x, tformed_y, tformed_z, 2), -1.0f, 1e-4f);
  }
  holder->FreeEntity();
}

TEST_F(CameraGl, FogFollowsTheCameraAndWritesTheFlagOnChange) {
  Camera* cam = Camera::CreateCamera(nullptr);
  cam->CameraFogColor(255, 128, 0);
  cam->CameraFogRange(10, 90);

  cam->CameraFogMode(1);
  cam->Update();
  EXPECT_TRUE(glIsEnabled(GL_FOG));
  GLint mode = 0;
  glGetIntegerv(GL_FOG_MODE, &mode);
  EXPECT_EQ(mode, GL_LINEAR);
  GLfloat start = 0, end = 0, colour[4] = {};
  glGetFloatv(GL_FOG_START, &start);
  glGetFloatv(GL_FOG_END, &end);
  glGetFloatv(GL_FOG_COLOR, colour);
  EXPECT_FLOAT_EQ(start, 10);
  EXPECT_FLOAT_EQ(end, 90);
  EXPECT_NEAR(colour[0], 1.0f, 1e-5f);
  EXPECT_NEAR(colour[1], 0.5019608f, 1e-5f);
  EXPECT_NEAR(colour[2], 0.0f, 1e-5f);
  EXPECT_EQ(fog_enabled, 1);

  // Unchanged fog state: the flag someone else set is left alone.
  fog_enabled = 0;
  // The camera still asks for the same fog as in the last pass, so this pass finds no change and
  // must not write the flag.
  cam->Update();
  EXPECT_EQ(fog_enabled, 0);

  for (int off : {0, -1}) {
    cam->CameraFogMode(off);
    cam->Update();
    EXPECT_FALSE(glIsEnabled(GL_FOG)) << off;
    EXPECT_EQ(fog_enabled, 0) << off;
  }
  cam->CameraFogMode(3);
  cam->Update();
  EXPECT_TRUE(glIsEnabled(GL_FOG));
  EXPECT_EQ(fog_enabled, 1);

  // TearDown resets fog in GL but not fog_enabled, so a last pass without fog runs while the
  // camera still exists.
  cam->CameraFogMode(0);
  cam->Update();
  cam->FreeEntity();
}

TEST_F(CameraGl, ProjectRequestReadsTheViewportBack) {
  Camera* cam = Camera::CreateCamera(nullptr);
  cam->CameraViewport(16, 32, 64, 128);
  // Stand-in values show the read-back happens, and only when asked.
  cam->Viewport[0] = -1;
  cam->Update();
  EXPECT_EQ(cam->Viewport[0], -1);

  // The request lasts for one pass: CameraProject raises project_enabled, and the next Update
  // reads the GL viewport into Viewport and lowers it again.
  cam->CameraProject(0, 0, 10);
  EXPECT_EQ(cam->project_enabled, 1);
  cam->Viewport[0] = -1;
  cam->Update();
  EXPECT_EQ(cam->project_enabled, 0);
  const int want[4] = {16, 32, 64, 128};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(cam->Viewport[i], want[i]) << i;

  // After the pass a point straight ahead projects to the view's centre.
  cam->TurnEntity(0, 30, 0);
  // Turning the camera does not refresh its view matrix by itself, so a pass has to come between
  // the turn and the projection.
  cam->Update();
  // 25 ahead of a camera turned left by 30: 25 (-sin 30, 0, cos 30).
  cam->CameraProject(-12.5f, 0, 21.650635f);
  // Projected positions count from the viewport's own corner, so the centre of a 64 by 128 view is
  // (32, 64) and the offset (16, 32) plays no part.
  EXPECT_NEAR(Camera::ProjectedX(), 32.0f, 1e-2f);
  EXPECT_NEAR(Camera::ProjectedY(), 64.0f, 1e-2f);
  cam->FreeEntity();
}

TEST_F(CameraGl, RenderSetsTheViewAndCullingPlanesFollowThePose) {
  Camera* cam = Camera::CreateCamera(nullptr);
  Pivot* target = Pivot::CreatePivot(nullptr);
  target->PositionEntity(0, 0, 10);
  // No pass has run yet, so this also shows that a camera has usable culling planes from its
  // creation.
  EXPECT_GT(cam->EntityInFrustum(target), 0.0f);

  // Turned away, the next pass's planes no longer see it.
  cam->TurnEntity(0, 180, 0);
  // Blue over a window filled with black, so the pixel read below can only come from the clear
  // done by Render.
  cam->CameraClsColor(0, 0, 255);
  FillWindow(0, 0, 0);
  cam->Render();
  EXPECT_TRUE(Near(ReadPixel(kWidth / 2, kHeight / 2), 0, 0, 255));
  EXPECT_EQ(cam->EntityInFrustum(target), 0.0f);
  target->FreeEntity();
  cam->FreeEntity();
}

}  // namespace
