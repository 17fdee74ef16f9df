// Values a command cannot take: each is refused as a null object is, with
// one debug-log line naming the command and nothing stored or made, while
// the values next to it are taken with no line. One row per value, called
// through the global words a program uses (the flat commands underneath make
// the refusal, so both levels are covered).

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "api/commands/commands.h"
#include "api/wrapper/cmd.h"
#include "engine/core/collision_manager.h"
#include "engine/core/entity.h"
#include "tests/support/log_capture.h"
#include "tests/wrapper/wrapper_gl_fixture.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

using ValueRefusals = WrapperGlTest;

// A 64 x 32 image: two 32 x 32 frames side by side.
std::string StripFile() {
  static const std::string path = [] {
    const std::string p = testing::TempDir() + std::to_string(getpid()) + "_strip.png";
    std::vector<unsigned char> pixels(64 * 32 * 4, 200);
    stbi_write_png(p.c_str(), 64, 32, 4, pixels.data(), 64 * 4);
    return p;
  }();
  return path;
}

struct Case {
  const char* what;
  // Makes the call and says whether what it left is what the row expects
  // (nothing made or stored for a refusal; the value taken otherwise).
  std::function<bool()> call;
  // The debug-log lines the call writes: 1 for a refusal, 0 when taken, and
  // a text the line must hold.
  int lines;
  const char* says;
};

TEST_F(ValueRefusals, EachRefusedValueWritesOneLineAndLeavesEverythingAsItWas) {
  TPivot* pivot = Cmd::CreatePivot(nullptr);
  Entity* engine_pivot = pivot->instance;
  const auto pairs = [] { return collision_pair_list.size(); };
  const size_t pairs_before = pairs();
  const std::string strip = StripFile();
  // A shader handle released by its free.
  TShader* released_shader = Cmd::CreateShader("released", "void main() { gl_Position = vec4(0.0); }",
                                               "void main() { gl_FragColor = vec4(1.0); }");
  ASSERT_NE(released_shader, nullptr);
  Cmd::FreeShader(released_shader);

  const std::vector<Case> cases = {
      // The sphere's range ends where one surface's 16-bit corners end.
      {"CreateSphere 2", [] { return Cmd::CreateSphere(2, nullptr) == nullptr; }, 1, "outside 3-90"},
      {"CreateSphere 91", [] { return Cmd::CreateSphere(91, nullptr) == nullptr; }, 1, "outside 3-90"},
      {"CreateSphere 100", [] { return Cmd::CreateSphere(100, nullptr) == nullptr; }, 1, "outside 3-90"},
      {"CreateSphere 3", [] { return Cmd::CreateSphere(3, nullptr) != nullptr; }, 0, ""},
      {"CreateCylinder 100", [] { return Cmd::CreateCylinder(100, 1, nullptr) != nullptr; }, 0, ""},
      {"CreateCylinder 101", [] { return Cmd::CreateCylinder(101, 1, nullptr) == nullptr; }, 1, "outside 3-100"},

      // Null to a free: one line, as every other free writes.
      {"FreeStencil Null", [] { return Cmd::FreeStencil(nullptr) == 0; }, 1, "FreeStencil_: stencil is null"},
      {"FreeStencil_ null", [] { FreeStencil_(nullptr); return true; }, 1, "FreeStencil_: stencil is null"},
      {"FreeStencil of a live stencil",
       [] {
         TStencil* stencil = Cmd::CreateStencil();
         Cmd::FreeStencil(stencil);
         return stencil->instance == nullptr;
       },
       0, ""},

      // A released shader turns the default off as Null does; it is never
      // kept in the global.
      {"AmbientShader of a released handle",
       [released_shader] {
         TGlobal::ambient_shader = nullptr;
         Cmd::AmbientShader(released_shader);
         return TGlobal::ambient_shader == nullptr;
       },
       0, ""},

      // A strip's frame sizes and counts.
      {"LoadAnimTexture width 0", [strip] { return Cmd::LoadAnimTexture(strip, 0, 0, 32, 0, 2) == nullptr; }, 1,
       "frame size 0 x 32"},
      {"LoadAnimTexture height -1", [strip] { return Cmd::LoadAnimTexture(strip, 0, 32, -1, 0, 2) == nullptr; },
       1, "frame size 32 x -1"},
      {"LoadAnimTexture width INT_MAX",
       [strip] { return Cmd::LoadAnimTexture(strip, 0, INT_MAX, 32, 0, 2) == nullptr; }, 1, "is outside 1-"},
      {"LoadAnimTexture count 0", [strip] { return Cmd::LoadAnimTexture(strip, 0, 32, 32, 0, 0) == nullptr; }, 1,
       "frame count 0 is below 1"},
      {"LoadAnimTexture count -1", [strip] { return Cmd::LoadAnimTexture(strip, 0, 32, 32, 0, -1) == nullptr; },
       1, "frame count -1 is below 1"},
      {"LoadAnimTexture two 32 x 32 frames",
       [strip] {
         TTexture* t = Cmd::LoadAnimTexture(strip, 0, 32, 32, 0, 3);
         const bool taken = t != nullptr && Cmd::TextureWidth(t) == 32;
         Cmd::FreeTexture(t);
         return taken;
       },
       0, ""},
      {"LoadMaterial width 0", [strip] { return Cmd::LoadMaterial(strip, 0, 0, 32, 0, 2) == nullptr; }, 1,
       "frame size 0 x 32"},
      {"LoadMaterial height INT_MAX",
       [strip] { return Cmd::LoadMaterial(strip, 0, 32, INT_MAX, 0, 2) == nullptr; }, 1, "is outside 1-"},
      {"LoadMaterial width -5", [strip] { return Cmd::LoadMaterial(strip, 0, -5, 32, 0, 2) == nullptr; }, 1,
       "frame size -5 x 32"},
      {"LoadMaterial count 0", [strip] { return Cmd::LoadMaterial(strip, 0, 32, 32, 0, 0) == nullptr; }, 1,
       "frame count 0 is below 1"},
      {"LoadMaterial count -1", [strip] { return Cmd::LoadMaterial(strip, 0, 32, 32, 0, -1) == nullptr; }, 1,
       "frame count -1 is below 1"},
      {"LoadMaterial two frames",
       [strip] {
         TMaterial* m = Cmd::LoadMaterial(strip, 0, 32, 32, 0, 2);
         if (!wrapper::Live(m)) return false;
         FreeTexture_(m->instance);
         return true;
       },
       0, ""},

      // Animation modes 0-4.
      {"Animate mode 5",
       [pivot, engine_pivot] { Cmd::Animate(pivot, 5, 1, 0, 0); return engine_pivot->anim_update == 0; }, 1,
       "mode 5 is outside 0-4"},
      {"Animate mode -1",
       [pivot, engine_pivot] { Cmd::Animate(pivot, -1, 1, 0, 0); return engine_pivot->anim_update == 0; }, 1,
       "mode -1 is outside 0-4"},
      {"Animate mode 4",
       [pivot, engine_pivot] {
         Cmd::Animate(pivot, 4, 1, 0, 0);
         const bool taken = engine_pivot->anim_update == 1 && engine_pivot->anim_mode == 4;
         engine_pivot->anim_update = 0;
         return taken;
       },
       0, ""},

      // Collision methods and responses 1-3.
      {"Collisions method 0", [&] { Cmd::Collisions(1, 2, 0, 1); return pairs() == pairs_before; }, 1,
       "method 0 is outside 1-3"},
      {"Collisions method 4", [&] { Cmd::Collisions(1, 2, 4, 1); return pairs() == pairs_before; }, 1,
       "method 4 is outside 1-3"},
      {"Collisions response 0", [&] { Cmd::Collisions(1, 2, 1, 0); return pairs() == pairs_before; }, 1,
       "response 0 is outside 1-3"},
      {"Collisions response 4", [&] { Cmd::Collisions(1, 2, 3, 4); return pairs() == pairs_before; }, 1,
       "response 4 is outside 1-3"},
      {"Collisions method 3 response 3",
       [&] {
         Cmd::Collisions(1, 2, 3, 3);
         const bool taken = pairs() == pairs_before + 1;
         Cmd::ClearCollisions();
         return taken;
       },
       0, ""},

      // Effect bits 1-32.
      {"EntityFX 64", [pivot, engine_pivot] { Cmd::EntityFX(pivot, 64); return engine_pivot->brush.fx == 0; }, 1,
       "fx 64 has bits no effect uses"},
      {"EntityFX -1", [pivot, engine_pivot] { Cmd::EntityFX(pivot, -1); return engine_pivot->brush.fx == 0; }, 1,
       "fx -1 has bits no effect uses"},
      {"EntityFX 63",
       [pivot, engine_pivot] {
         Cmd::EntityFX(pivot, 63);
         const bool taken = engine_pivot->brush.fx == 63;
         Cmd::EntityFX(pivot, 0);
         return taken;
       },
       0, ""},
  };

  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_TRUE(c.call()) << c.what;
    ASSERT_EQ(static_cast<int>(log.lines.size()), c.lines) << c.what;
    if (c.lines == 1) {
      EXPECT_NE(log.lines[0].find(c.says), std::string::npos) << c.what << ": " << log.lines[0];
    }
  }
  std::remove(strip.c_str());
}

}  // namespace
