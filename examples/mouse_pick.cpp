// Picking with the mouse: three named cubes; the one under the pointer turns
// red while the left button is held.
//
//   example_mouse_pick        runs until Esc or the window is closed
//   example_mouse_pick 3      picks at the window's centre for 3 frames and
//                             prints the name of what it hit
#include <GLFW/glfw3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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
  Cmd::PositionEntity(camera, 0, 0, -8, 0);
  Cmd::CreateLight(LIGHT_DIRECTIONAL, nullptr);

  TMesh* cubes[3];
  const char* names[3] = {"left", "middle", "right"};
  for (int i = 0; i < 3; ++i) {
    cubes[i] = Cmd::CreateCube(nullptr);
    Cmd::PositionEntity(cubes[i], (i - 1) * 3.0f, 0, 0, 0);
    Cmd::NameEntity(cubes[i], names[i]);
    Cmd::EntityPickMode(cubes[i], PICK_POLYGON, 1);
  }

  std::string picked = "nothing";
  for (int frame = 0; frames < 0 || frame < frames; ++frame) {
    // The pointer in window pixels, y from the top, as CameraPick takes it.
    double mx = 320, my = 240;
    bool held = frames >= 0;
    if (frames < 0) {
      glfwGetCursorPos(host::Window(), &mx, &my);
      held = glfwGetMouseButton(host::Window(), GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS;
    }
    for (TMesh* cube : cubes) Cmd::EntityColor(cube, 255, 255, 255);
    TEntity* hit = Cmd::CameraPick(camera, static_cast<float>(mx), static_cast<float>(my));
    picked = hit != nullptr ? Cmd::EntityName(hit) : "nothing";
    if (hit != nullptr && held) Cmd::EntityColor(hit, 255, 0, 0);
    Cmd::RenderWorld();
    host::Flip(-1);
    if (host::KeyHit(27) != 0 || host::AppTerminate()) break;
  }
  std::printf("picked %s\n", picked.c_str());
  Cmd::ClearWorld(1, 1, 1);
  return 0;
}
