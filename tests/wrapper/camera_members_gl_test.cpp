// Camera picking from screen coordinates and the snapshot of the GL lights,
// on the shared display reopened by Graphics3D at 1024x768.

#include "api/commands/commands.h"
#include "api/wrapper/t_camera.h"
#include "api/wrapper/t_global.h"
#include "api/wrapper/t_light.h"
#include "api/wrapper/t_mesh.h"
#include "api/wrapper/t_pick.h"
#include "tests/wrapper/wrapper_gl_fixture.h"

namespace {


using CameraMembersGl = WrapperGlTest;

TEST_F(CameraMembersGl, CameraPickCountsScreenYFromTheTop) {
  TCamera* cam = TCamera::CreateCamera(nullptr);
  cam->CameraViewport(0, 0, kW, kH);
  TMesh* cube = TMesh::CreateObject(CreateCube_(nullptr));
  // Well above the view's centre: the upper half of the screen.
  cube->PositionEntity(0, 2.5f, 10, 0);
  cube->EntityPickMode(2, 1);
  TGlobal::RenderWorld();
  // Where the cube's centre shows, y from the top of the viewport.
  cam->CameraProject(0, 2.5f, 10);
  const float x = TCamera::ProjectedX();
  const float y = TCamera::ProjectedY();
  ASSERT_LT(y, kH / 2.0f);
  EXPECT_EQ(cam->CameraPick(x, y), cube);
  EXPECT_EQ(TPick::CameraPick(cam, x, y), cube);
  // The mirror row (y taken from the bottom) is empty sky.
  EXPECT_EQ(cam->CameraPick(x, kH - y), nullptr);
}

TEST_F(CameraMembersGl, LightValuesFillOnlyTheRowsOfExistingLights) {
  for (auto& row : TLight::diffuse) row[0] = -7.0f;
  TCamera::CreateCamera(nullptr);
  TLight* lights[3];
  for (TLight*& light : lights) light = TLight::CreateLight(2, nullptr);
  lights[1]->LightColor(255, 0, 0);
  TGlobal::RenderWorld();  // each light programs its GL light
  ASSERT_EQ(*TLight::no_lights, 3);
  TLight::GetLightValues();
  // The second light's diffuse colour: red 255 as 1.
  EXPECT_FLOAT_EQ(TLight::diffuse[1][0], 1.0f);
  EXPECT_FLOAT_EQ(TLight::diffuse[1][1], 0.0f);
  for (int row = 3; row < TLight::kGlLights; ++row) EXPECT_FLOAT_EQ(TLight::diffuse[row][0], -7.0f) << row;

  TLight::diffuse[0][1] = 0.25f;
  TLight::SetLightValues();
  GLfloat got[4] = {};
  glGetLightfv(GL_LIGHT0, GL_DIFFUSE, got);
  EXPECT_FLOAT_EQ(got[1], 0.25f);
}

}  // namespace
