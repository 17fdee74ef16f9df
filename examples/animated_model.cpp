// An animated model: the program writes a flag of two triangles as an MD2
// file of two key frames (in the second its top edge is one unit higher),
// loads it with LoadAnimMesh, stands it up and plays the frames back and
// forth. It checks that the animation moves the vertices: the posed
// positions an animated mesh draws are in its anim surface.
//
//   example_animated_model        runs until Esc or the window is closed
//   example_animated_model 30     30 frames, then prints how far the flag's
//                                 top corner moved; exits with 1 if it did not
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/wrapper/cmd.h"
#include "host/display.h"
#include "host/keys.h"

namespace {

// Little-endian bytes of an MD2 file, written as the format lays them out.
struct Bytes {
  std::vector<char> data;
  void Int(int32_t v) {
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xff));
  }
  void Short(int16_t v) {
    for (int i = 0; i < 2; ++i) data.push_back(static_cast<char>((static_cast<uint16_t>(v) >> (8 * i)) & 0xff));
  }
  void Float(float v) {
    uint32_t bits;
    static_assert(sizeof bits == sizeof v, "32-bit floats");
    std::memcpy(&bits, &v, sizeof bits);
    Int(static_cast<int32_t>(bits));
  }
  void Byte(int v) { data.push_back(static_cast<char>(v)); }
};

// A 2 x 2 flag standing on the x axis. MD2 models are made with z up, and
// the reader takes the file's axes as the engine's: the flag's height is
// along the engine's z until the program turns it.
//   corners 0 (-1, 0, 0), 1 (1, 0, 0), 2 (1, 0, top), 3 (-1, 0, top)
//   frame 0: top 2; frame 1: top 3
// A frame's vertex is a byte per axis times the frame's scale plus its
// translation: here scale 0.5 and translation (-1, 0, 0).
std::vector<char> FlagMd2() {
  constexpr int kVertices = 4, kCoords = 4, kTriangles = 2, kFrames = 2;
  constexpr int kHeader = 17 * 4, kCoordBytes = 4, kTriangleBytes = 12, kFrameBytes = 40 + 4 * kVertices;
  const int coords_at = kHeader, triangles_at = coords_at + kCoords * kCoordBytes;
  const int frames_at = triangles_at + kTriangles * kTriangleBytes, end = frames_at + kFrames * kFrameBytes;
  Bytes b;
  for (int32_t v : {844121161, 8,                                         // "IDP2", version 8
                    2, 2, kFrameBytes, 0,                                 // skin 2 x 2, frame size, no skins
                    kVertices, kCoords, kTriangles, 0, kFrames,           // counts (no drawing commands)
                    kHeader, coords_at, triangles_at, frames_at, end, end})  // offsets
    b.Int(v);
  for (int16_t st : {0, 2, 2, 2, 2, 0, 0, 0}) b.Short(st);          // a texture coordinate per corner
  for (int16_t i : {0, 1, 2, 0, 1, 2, 0, 2, 3, 0, 2, 3}) b.Short(i);  // corners, then coordinates
  const int top_byte[kFrames] = {4, 6};                              // 4 x 0.5 = 2, 6 x 0.5 = 3
  for (int f = 0; f < kFrames; ++f) {
    for (float s : {0.5f, 0.5f, 0.5f}) b.Float(s);
    for (float t : {-1.0f, 0.0f, 0.0f}) b.Float(t);
    for (int i = 0; i < 16; ++i) b.Byte(i == 0 ? 'f' : 0);  // the frame's name
    const int corners[kVertices][2] = {{0, 0}, {4, 0}, {4, top_byte[f]}, {0, top_byte[f]}};  // x, z bytes
    for (const auto& c : corners) {
      b.Byte(c[0]);
      b.Byte(0);  // y
      b.Byte(c[1]);
      b.Byte(0);  // normal index
    }
  }
  return b.data;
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
  Cmd::PositionEntity(camera, 0, 1.5f, -6, 0);
  TLight* light = Cmd::CreateLight(LIGHT_DIRECTIONAL, nullptr);
  Cmd::TurnEntity(light, 30, 20, 0, 0);

  // A relative name would be taken from the program's own folder (see
  // InitWrapperModule), so the file goes by its full path. The ending
  // ".md2" picks the MD2 reader; any name but ".3ds" and ".md2" would go to
  // the chunked model reader.
  const std::string file = (std::filesystem::temp_directory_path() / "example_flag.md2").string();
  const std::vector<char> bytes = FlagMd2();
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  TMesh* flag = Cmd::LoadAnimMesh(file, nullptr);
  if (flag == nullptr) {
    std::fprintf(stderr, "LoadAnimMesh gave Null\n");
    return 1;
  }
  // Pitch -90 turns the model's z (its up) into the engine's y.
  Cmd::RotateEntity(flag, -90, 0, 0, 0);
  Cmd::TFormVector(0, 0, 1, flag, nullptr);
  if (Cmd::TFormedY() < 0.99f) {
    std::fprintf(stderr, "the flag's up axis points to (%.2f, %.2f, %.2f)\n", Cmd::TFormedX(), Cmd::TFormedY(),
                 Cmd::TFormedZ());
    return 1;
  }
  Cmd::EntityColor(flag, 220, 40, 40);
  Cmd::EntityFX(flag, FX_NO_BACKFACE_CULLING);  // both sides of the cloth

  // Mode 2 plays frames 0 to 1 and back; 0.125 frames per world update.
  Cmd::Animate(flag, 2, 0.125f, 0, 0);
  TSurface* posed = static_cast<TSurface*>(flag->anim_surf_list->First());
  if (posed == nullptr) {
    std::fprintf(stderr, "the model has no anim surface\n");
    return 1;
  }

  float lowest = 1e9f, highest = -1e9f;
  for (int frame = 0; frames < 0 || frame < frames; ++frame) {
    Cmd::UpdateWorld(1);  // poses the animated meshes
    const float top = Cmd::VertexZ(posed, 2);  // corner 2, in the model's own axes
    if (top < lowest) lowest = top;
    if (top > highest) highest = top;
    Cmd::RenderWorld();
    host::Flip(-1);
    if (host::KeyHit(host::KEY_ESCAPE) != 0 || host::AppTerminate()) break;
  }
  std::printf("%d key frames; the top corner moved between %.1f and %.1f\n", Cmd::AnimLength(flag) + 1, lowest,
              highest);
  Cmd::ClearWorld(1, 1, 1);
  std::filesystem::remove(file);
  if (highest - lowest < 0.5f) {
    std::fprintf(stderr, "the animation moved no vertex\n");
    return 1;
  }
  return 0;
}
