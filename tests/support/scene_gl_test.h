#pragma once
// The engine's graphics started over the shared GL context at the context's
// size, with one camera that clears to black.

#include "engine/core/camera.h"
#include "engine/core/global.h"
#include "engine/core/world.h"
#include "tests/support/gl_test.h"

class SceneGlTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    GraphicsInit();
    Global::width = kWidth;
    Global::height = kHeight;
    camera = Camera::CreateCamera(nullptr);
    camera->CameraClsColor(0, 0, 0);
  }

  Camera* camera = nullptr;
};
