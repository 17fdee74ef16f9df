/*
 * Drives a small state machine over one scene, switched by whether result is null. RunDemo calls
 * Setup once and then loops on Frame, which animates an existing result, turns key hits into
 * Combine calls, lets Reset end the show by the clock and then draws. Combine goes through Reset
 * first, so at most one result mesh exists at a time.
 */
#include "demo/boolean_demo.h"

#include <algorithm>

#include "host/display.h"
#include "host/keys.h"
#include "host/runtime.h"
#include "host/text2d.h"

namespace {

// Virtual-key codes: main keyboard and keypad of each operator, and Esc.
constexpr int kPlus = 187, kPadPlus = 107;
constexpr int kMinus = 189, kPadMinus = 109;
constexpr int kSlash = 191, kPadDivide = 111;
constexpr int kEscape = 27;

constexpr int kShowMs = 3000;

}  // namespace

int CentreMesh(TMesh* mesh) {
  const float d = Cmd::MeshDepth(mesh);
  const float h = Cmd::MeshHeight(mesh);
  const float w = Cmd::MeshWidth(mesh);
  // The box starts at minus half of each size, so a width of 3 spans -1.5 to 1.5.
  Cmd::FitMesh(mesh, -w / 2, -h / 2, -d / 2, w, h, d, 0);
  return 0;
}

void BooleanDemo::Setup() {
  Cmd::Graphics3D(1024, 768, 0, 2, 60, -1, 0);
  camera = Cmd::CreateCamera(nullptr);
  Cmd::MoveEntity(camera, -2, 5, 0);
  pivot = Cmd::CreatePivot(nullptr);
  Cmd::MoveEntity(pivot, 0, 0, 5);
  light = Cmd::CreateLight(1, nullptr);
  Cmd::MoveEntity(light, -10, 0, 0);
  cube1 = Cmd::CreateCube(nullptr);
  Cmd::MoveEntity(cube1, -0.5f, -0.5f, 5);
  cube2 = Cmd::CreateCube(nullptr);
  Cmd::MoveEntity(cube2, 0.5f, 0.5f, Cmd::EntityZ(cube1, 0) - 0.5f);
  result = nullptr;
  Cmd::PointEntity(camera, pivot, 0);
  Cmd::PointEntity(light, pivot, 0);
  t0 = host::Millisecs();
  fadeIn = 0.0f;
  fadeOut = 1.0f;
}

void BooleanDemo::Reset() {
  if (result == nullptr) return;
  Cmd::FreeEntity(result);
  result = nullptr;
  Cmd::EntityAlpha(cube1, 1);
  Cmd::EntityAlpha(cube2, 1);
  Cmd::PositionEntity(cube1, -0.5f, -0.5f, 5, 0);
  // cube1 has to be home already, since this depth is read from it: 5 - 0.5 = 4.5. Read before the
  // move, it would include cube1's drift.
  Cmd::PositionEntity(cube2, 0.5f, 0.5f, Cmd::EntityZ(cube1, 0) - 0.5f, 0);
  fadeOut = 1.0f;
}

void BooleanDemo::Combine(TMesh* (TMesh::*op)(TMesh&), float red, float green, float blue, float x, float y,
                          float z) {
  Reset();
  // cube1 is the left operand, so subtraction takes cube2 out of cube1.
  result = (cube1->*op)(*cube2);
  if (result != nullptr) {
    CentreMesh(result);
    Cmd::EntityColor(result, red, green, blue);
    // Starts invisible; Frame then adds 0.05 a frame, reaching full opacity in about 20 frames.
    Cmd::EntityAlpha(result, 0);
    Cmd::PositionEntity(result, x, y, z, 0);
    fadeIn = 0.0f;
  }
  t0 = host::Millisecs();
}

bool BooleanDemo::Frame() {
  host::Cls();
  if (result != nullptr) {
    Cmd::TurnEntity(result, -0.25f, -0.05f, -0.25f, 0);
    fadeIn = std::min(fadeIn + 0.05f, 1.0f);
    Cmd::EntityAlpha(result, fadeIn);
    fadeOut = std::max(fadeOut - 0.01f, 0.0f);
    Cmd::EntityAlpha(cube1, fadeOut);
    // fadeOut is shared and drops twice a frame, so cube2 stays a step ahead: 0.99 and 0.98 after
    // the first frame, both gone after about 50.
    fadeOut = std::max(fadeOut - 0.01f, 0.0f);
    Cmd::EntityAlpha(cube2, fadeOut);
    Cmd::MoveEntity(cube1, 0, -0.05f, 0.01f);
    Cmd::MoveEntity(cube2, 0.05f, 0.05f, -0.05f);
  }
  // Short-circuit: when the first key of a pair has hits, the second keeps
  // its own for a later frame.
  if (host::KeyHit(kPlus) != 0 || host::KeyHit(kPadPlus) != 0) Combine(&TMesh::operator+, 255, 0, 0, 0, 0, 4.75f);
  if (host::KeyHit(kMinus) != 0 || host::KeyHit(kPadMinus) != 0)
    Combine(&TMesh::operator-, 0, 0, 255, -0.5f, -0.5f, 5);
  // CentreMesh drops the mesh's own offset, so the place is given here: the midpoint of the cubes'
  // homes, z (5 + 4.5) / 2 = 4.75.
  if (host::KeyHit(kSlash) != 0 || host::KeyHit(kPadDivide) != 0)
    Combine(&TMesh::operator&, 255, 0, 0, 0, 0, 4.75f);
  if (host::Millisecs() - t0 > kShowMs) Reset();
  Cmd::RenderWorld();
  Cmd::BeginZel2D();
  host::DrawText(kInstructions, 20, 20);
  Cmd::EndZel2D();
  host::Flip(-1);
  return !(host::KeyHit(kEscape) != 0 || host::AppTerminate());
}

int RunDemo() {
  static bool ran = false;
  if (ran) return 0;
  ran = true;
  host::InitRuntime();
  InitWrapperModule();
  BooleanDemo demo;
  demo.Setup();
  while (demo.Frame()) {
  }
  return 0;
}
