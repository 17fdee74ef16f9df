// Mesh booleans with the TMesh operators: a cube and a second cube moved by
// (1, 1, -1) give their union (*a + *b), the first less the second
// (*a - *b) and what both hold (*a & *b), side by side and turning.
//
//   example_mesh_booleans        runs until Esc or the window is closed
//   example_mesh_booleans 30     draws 30 frames, then prints the width of
//                                each result and ends
#include <cstdio>
#include <cstdlib>

#include "api/wrapper/cmd.h"
#include "host/display.h"
#include "host/keys.h"

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : -1;
  InitWrapperModule();
  Cmd::Graphics3D(800, 400, 0, 2, 60, -1, 0);
  if (!host::DisplayOpen()) {
    std::fprintf(stderr, "no window: %s\n", host::LastError().c_str());
    return 1;
  }
  TCamera* camera = Cmd::CreateCamera(nullptr);
  Cmd::PositionEntity(camera, 0, 0, -11, 0);
  TLight* light = Cmd::CreateLight(LIGHT_DIRECTIONAL, nullptr);
  Cmd::TurnEntity(light, 30, 30, 0, 0);

  // The operands: -1 to 1 on every axis, the second moved by (1, 1, -1),
  // towards the camera. The operators read them where they stand (in world
  // space) and leave them as they are, so they can be hidden once the
  // results exist.
  TMesh* a = Cmd::CreateCube(nullptr);
  TMesh* b = Cmd::CreateCube(nullptr);
  Cmd::PositionEntity(b, 1, 1, -1, 0);

  struct Result {
    const char* name;
    TMesh* mesh;
    float x;
    int red, green, blue;
  } results[] = {
      {"union", *a + *b, -4.5f, 230, 120, 40},
      {"difference", *a - *b, 0, 60, 160, 230},
      {"intersection", *a & *b, 4.5f, 120, 220, 90},
  };
  Cmd::HideEntity(a);
  Cmd::HideEntity(b);
  for (Result& r : results) {
    if (r.mesh == nullptr) {
      std::fprintf(stderr, "no %s\n", r.name);
      return 1;
    }
    // A result is built where its operands were: FitMesh recentres it on its
    // own origin before it is placed.
    const float w = Cmd::MeshWidth(r.mesh), h = Cmd::MeshHeight(r.mesh), d = Cmd::MeshDepth(r.mesh);
    Cmd::FitMesh(r.mesh, -w / 2, -h / 2, -d / 2, w, h, d, 1);
    Cmd::PositionEntity(r.mesh, r.x, 0, 0, 0);
    Cmd::EntityColor(r.mesh, static_cast<float>(r.red), static_cast<float>(r.green), static_cast<float>(r.blue));
  }

  for (int frame = 0; frames < 0 || frame < frames; ++frame) {
    for (Result& r : results) Cmd::TurnEntity(r.mesh, 0.3f, 0.7f, 0, 0);
    Cmd::RenderWorld();
    Cmd::BeginZel2D();
    Cmd::Text(10, 10, "union, difference and intersection of two cubes (Esc ends)");
    Cmd::EndZel2D();
    host::Flip(-1);
    if (host::KeyHit(host::KEY_ESCAPE) != 0 || host::AppTerminate()) break;
  }
  for (const Result& r : results) std::printf("%s %.1f wide\n", r.name, Cmd::MeshWidth(r.mesh));
  Cmd::ClearWorld(1, 1, 1);
  return 0;
}
