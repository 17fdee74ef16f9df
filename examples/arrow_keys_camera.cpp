// A camera steered by the arrow keys over a floor of tiles, among four
// coloured pillars: up and down move it forward and back, left and right
// turn it.
//
//   example_arrow_keys_camera       runs until Esc or the window is closed
//   example_arrow_keys_camera 40    presses the keys itself for 40 frames
//                                   (up, then left, then up again), then
//                                   prints where the camera is and which
//                                   pillar is at the window's centre
#include <GLFW/glfw3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/wrapper/cmd.h"
#include "host/display.h"
#include "host/keys.h"

namespace {

// host::KeyHit counts the presses of a key since it was last asked, which
// suits a key pressed once (Esc). A key held down is read from the window
// itself through GLFW, as mouse_pick reads the mouse.
bool Steering(int vk, int glfw_key) {
  const bool pressed = host::KeyHit(vk) > 0;
  return pressed || glfwGetKey(host::Window(), glfw_key) == GLFW_PRESS;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : -1;
  InitWrapperModule();
  Cmd::Graphics3D(640, 480, 0, 2, 60, -1, 0);
  if (!host::DisplayOpen()) {
    std::fprintf(stderr, "no window: %s\n", host::LastError().c_str());
    return 1;
  }
  TCamera* camera = Cmd::CreateCamera(nullptr);
  Cmd::PositionEntity(camera, 0, 1, 0, 0);
  Cmd::CameraClsColor(camera, 120, 170, 230);
  TLight* light = Cmd::CreateLight(LIGHT_DIRECTIONAL, nullptr);
  Cmd::TurnEntity(light, 50, 20, 0, 0);

  // A floor of 16 x 16 flat tiles, two shades of grey.
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j) {
      TMesh* tile = Cmd::CreateCube(nullptr);
      Cmd::ScaleEntity(tile, 1, 0.05f, 1, 0);
      Cmd::PositionEntity(tile, (i - 8) * 2.0f + 1, -0.05f, (j - 8) * 2.0f + 1, 0);
      const float shade = (i + j) % 2 == 0 ? 90.0f : 150.0f;
      Cmd::EntityColor(tile, shade, shade, shade);
    }
  // Four pillars, one on each side of the start, named for what they show.
  struct Pillar {
    const char* name;
    float x, z;
    float red, green, blue;
  } pillars[] = {
      {"red", 0, 10, 220, 40, 40},
      {"green", -10, 2, 40, 200, 60},
      {"blue", 0, -10, 40, 60, 220},
      {"yellow", 10, 2, 230, 210, 40},
  };
  for (const Pillar& p : pillars) {
    TMesh* pillar = Cmd::CreateCylinder(16, 1, nullptr);
    Cmd::ScaleEntity(pillar, 1, 3, 1, 0);
    Cmd::PositionEntity(pillar, p.x, 3, p.z, 0);
    Cmd::EntityColor(pillar, p.red, p.green, p.blue);
    Cmd::NameEntity(pillar, p.name);
    Cmd::EntityPickMode(pillar, PICK_POLYGON, 1);
  }

  for (int frame = 0; frames < 0 || frame < frames; ++frame) {
    if (frames >= 0) {
      // The test's keys: ten frames forward, then a quarter turn to the
      // left over ten frames, then forward again.
      host::InjectKeyHit(frame < 10 || frame >= 20 ? host::KEY_UP : host::KEY_LEFT);
    }
    // The camera looks along its own z axis; a positive yaw turns it left.
    if (Steering(host::KEY_UP, GLFW_KEY_UP)) Cmd::MoveEntity(camera, 0, 0, 0.2f);
    if (Steering(host::KEY_DOWN, GLFW_KEY_DOWN)) Cmd::MoveEntity(camera, 0, 0, -0.2f);
    if (Steering(host::KEY_LEFT, GLFW_KEY_LEFT)) Cmd::TurnEntity(camera, 0, 9, 0, 0);
    if (Steering(host::KEY_RIGHT, GLFW_KEY_RIGHT)) Cmd::TurnEntity(camera, 0, -9, 0, 0);

    Cmd::RenderWorld();
    Cmd::BeginZel2D();
    Cmd::Text(10, 10, "Arrow keys steer, Esc ends");
    Cmd::EndZel2D();
    host::Flip(-1);
    if (host::KeyHit(host::KEY_ESCAPE) != 0 || host::AppTerminate()) break;
  }
  TEntity* ahead = Cmd::CameraPick(camera, 320, 240);
  std::printf("camera at x %.1f z %.1f, yaw %.0f, facing %s\n", Cmd::EntityX(camera, 1), Cmd::EntityZ(camera, 1),
              Cmd::EntityYaw(camera, 1), ahead != nullptr ? Cmd::EntityName(ahead).c_str() : "nothing");
  Cmd::ClearWorld(1, 1, 1);
  return 0;
}
