// A textured cube turning in front of a camera, with a line of text.
//
//   example_textured_cube        runs until Esc or the window is closed
//   example_textured_cube 60     draws 60 frames, then prints the colour at the
//                                centre of the window and ends
#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "api/wrapper/cmd.h"
#include "host/display.h"
#include "host/keys.h"

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : -1;

  // Start-up comes first: every other command needs the wrapper's types.
  InitWrapperModule();
  // 640x480, depth 0 (the desktop's), in a window (mode 2), 60 Hz, default
  // buffers (-1), not in a canvas (0).
  // Graphics3D itself gives 0 either way: ask the display whether it opened.
  Cmd::Graphics3D(640, 480, 0, 2, 60, -1, 0);
  if (!host::DisplayOpen()) {
    std::fprintf(stderr, "no window: %s\n", host::LastError().c_str());
    return 1;
  }

  TCamera* camera = Cmd::CreateCamera(nullptr);
  Cmd::PositionEntity(camera, 0, 0, -4, 0);  // the camera looks along +z
  TLight* light = Cmd::CreateLight(LIGHT_DIRECTIONAL, nullptr);
  Cmd::TurnEntity(light, 30, 20, 0, 0);

  // A 64x64 checkerboard made in memory (RGBA bytes, rows from the top);
  // Cmd::LoadTexture("file.png", 9) loads one from a file instead.
  std::vector<unsigned char> pixels(64 * 64 * 4);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      unsigned char* p = &pixels[(y * 64 + x) * 4];
      const bool light_square = ((x / 16) + (y / 16)) % 2 == 0;
      p[0] = light_square ? 255 : 200;
      p[1] = light_square ? 200 : 60;
      p[2] = light_square ? 40 : 20;
      p[3] = 255;
    }
  TTexture* texture = Cmd::CreateTexture(64, 64, TEX_COLOR | TEX_MIPMAP, 1);
  Cmd::BufferToTex(texture, pixels.data(), 0);

  TMesh* cube = Cmd::CreateCube(nullptr);
  Cmd::EntityTexture(cube, texture, 0, 0);

  for (int frame = 0; frames < 0 || frame < frames; ++frame) {
    Cmd::TurnEntity(cube, 0.5f, 1, 0, 0);
    Cmd::UpdateWorld(1);
    Cmd::RenderWorld();
    Cmd::BeginZel2D();  // 2D drawing over the 3D frame
    Cmd::Text(10, 10, "A textured cube (Esc ends)");
    Cmd::EndZel2D();
    if (frames >= 0 && frame == frames - 1) {
      // What the frame shows at its centre, read before the flip.
      unsigned char rgb[3];
      glReadPixels(320, 240, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
      std::printf("centre colour %d %d %d\n", rgb[0], rgb[1], rgb[2]);
    }
    host::Flip(-1);  // shows the frame; -1 keeps the window's pacing
    if (host::KeyHit(27) != 0 || host::AppTerminate()) break;  // 27: Esc
  }
  // A texture made in memory is not among the loaded ones ClearWorld frees.
  Cmd::FreeTexture(texture);
  Cmd::ClearWorld(1, 1, 1);
  return 0;
}
