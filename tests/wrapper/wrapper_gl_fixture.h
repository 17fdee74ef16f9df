#pragma once
// The wrapper module with a 1024x768 display of its own, once per test
// program, over the shared GL context; every entity a test made is freed
// through its handle afterwards.

#include "api/wrapper/t_camera.h"
#include "api/wrapper/t_global.h"
#include "host/object.h"
#include "tests/support/gl_test.h"

inline constexpr int kW = 1024, kH = 768;

class WrapperGlTest : public GlTest {
 protected:
  static void SetUpTestSuite() {
    InitWrapperModule();
    TGlobal::Graphics3D(kW, kH, 0, 2, 60, -1, 0);
  }
  void TearDown() override {
    for (TEntity* ent : TEntity::entity_list->Of<TEntity>()) ent->FreeEntity();
    TGlobal::camera_in_use = nullptr;
  }
};
