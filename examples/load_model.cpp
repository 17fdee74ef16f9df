// Loading a model: the program writes a small pyramid in the DirectX text
// format (".x") into the system's temporary folder, loads it with LoadMesh
// and turns it in front of the camera. The reader is chosen by the file
// name's ending (".x", ".3ds", ".md2", else the chunked model format).
//
//   example_load_model        runs until Esc or the window is closed
//   example_load_model 30     draws 30 frames, then prints what was loaded
//                             and the colour at the window's centre
#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "api/wrapper/cmd.h"
#include "host/display.h"
#include "host/keys.h"

namespace {

// A square pyramid, 2 wide at its base and 2 high, in one gold material:
// five corners, then six triangles (four sides and the base in two), each
// listed clockwise as seen from outside, as the format has it.
const char kPyramid[] = R"(xof 0302txt 0032
Material Gold {
 1.0;0.75;0.2;1.0;;
 20.0;
 0.0;0.0;0.0;;
 0.0;0.0;0.0;;
}
Frame Pyramid {
 Mesh {
  5;
  -1.0;-1.0;-1.0;,
  1.0;-1.0;-1.0;,
  1.0;-1.0;1.0;,
  -1.0;-1.0;1.0;,
  0.0;1.0;0.0;;
  6;
  3;0,4,1;,
  3;1,4,2;,
  3;2,4,3;,
  3;3,4,0;,
  3;0,1,2;,
  3;0,2,3;;
  MeshMaterialList {
   1;
   6;
   0,0,0,0,0,0;;
   { Gold }
  }
 }
}
)";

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
  Cmd::PositionEntity(camera, 0, 0.5f, -5, 0);
  TLight* light = Cmd::CreateLight(LIGHT_DIRECTIONAL, nullptr);
  Cmd::TurnEntity(light, 40, 30, 0, 0);

  // InitWrapperModule made the program's own folder the current one: a
  // relative name would be looked for there, so the file goes by its full
  // path.
  const std::string file = (std::filesystem::temp_directory_path() / "example_pyramid.x").string();
  std::ofstream(file, std::ios::binary) << kPyramid;

  // Null when the file cannot be read or holds no model.
  TMesh* pyramid = Cmd::LoadMesh(file, nullptr);
  std::remove(file.c_str());
  if (pyramid == nullptr) {
    std::fprintf(stderr, "%s did not load\n", file.c_str());
    return 1;
  }
  // The file gives no normals: they are made from the faces.
  Cmd::UpdateNormals(pyramid);
  std::printf("loaded %d surface(s), %d triangles, %.1f wide and %.1f high\n", Cmd::CountSurfaces(pyramid),
              Cmd::CountTriangles(Cmd::GetSurface(pyramid, 1)), Cmd::MeshWidth(pyramid), Cmd::MeshHeight(pyramid));

  for (int frame = 0; frames < 0 || frame < frames; ++frame) {
    Cmd::TurnEntity(pyramid, 0, 1, 0, 0);
    Cmd::RenderWorld();
    Cmd::BeginZel2D();
    Cmd::Text(10, 10, "A pyramid loaded from a .x file (Esc ends)");
    Cmd::EndZel2D();
    if (frames >= 0 && frame == frames - 1) {
      unsigned char rgb[3];
      glReadPixels(320, 240, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
      std::printf("centre colour %d %d %d\n", rgb[0], rgb[1], rgb[2]);
    }
    host::Flip(-1);
    if (host::KeyHit(host::KEY_ESCAPE) != 0 || host::AppTerminate()) break;
  }
  Cmd::ClearWorld(1, 1, 1);
  return 0;
}
