// A sphere falling onto a plane: collision types, a collision rule and the
// frame's update. Prints where the sphere came to rest.
//
//   example_falling_sphere        runs until Esc or the window is closed
//   example_falling_sphere 200    200 frames, then prints the sphere's height
#include <cstdio>
#include <cstdlib>

#include "api/wrapper/cmd.h"
#include "host/display.h"
#include "host/keys.h"

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : -1;
  InitWrapperModule();
  Cmd::Graphics3D(640, 480, 0, 2, 60, -1, 0);
  if (!host::DisplayOpen()) {
    std::fprintf(stderr, "no window: %s\n", host::LastError().c_str());
    return 1;
  }
  TCamera* camera = Cmd::CreateCamera(nullptr);
  Cmd::PositionEntity(camera, 0, 3, -10, 0);
  Cmd::CreateLight(LIGHT_DIRECTIONAL, nullptr);

  TMesh* plane = Cmd::CreatePlane(1, nullptr);  // the plane y = 0
  Cmd::EntityColor(plane, 60, 160, 60);
  TMesh* sphere = Cmd::CreateSphere(16, nullptr);  // radius 1
  Cmd::PositionEntity(sphere, 0, 5, 0, 0);

  // Type 1 for the sphere, 2 for the plane; 1 meets 2 as an ellipsoid
  // against polygons and slides.
  Cmd::EntityType(sphere, 1, 0);
  Cmd::EntityRadius(sphere, 1, 1);
  Cmd::EntityType(plane, 2, 0);
  Cmd::Collisions(1, 2, COLLIDE_POLYGON, RESPONSE_SLIDE);

  for (int frame = 0; frames < 0 || frame < frames; ++frame) {
    Cmd::TranslateEntity(sphere, 0, -0.05f, 0, 0);  // gravity, by hand
    Cmd::UpdateWorld(1);  // moves, then resolves the collisions
    Cmd::RenderWorld();
    host::Flip(-1);
    if (host::KeyHit(27) != 0 || host::AppTerminate()) break;
  }
  std::printf("the sphere rests at y = %.2f\n", Cmd::EntityY(sphere, 0));
  Cmd::ClearWorld(1, 1, 1);
  return 0;
}
