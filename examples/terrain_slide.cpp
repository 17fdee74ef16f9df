// A terrain, a particle emitter and a ball that slides down the terrain:
// the program writes a 32 x 32 grey heightmap (a hillside falling to a
// plain), loads it with LoadTerrain, drops a ball on the hillside with a
// collision rule against the terrain, and lets a fountain of sprites rise
// from the plain. It checks that the ball ends resting on the terrain's
// surface.
//
//   example_terrain_slide        runs until Esc or the window is closed
//   example_terrain_slide 200    200 frames, then prints where the ball
//                                rests; exits with 1 if not on the surface
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include <png.h>

#include "api/wrapper/cmd.h"
#include "host/display.h"
#include "host/keys.h"

namespace {

constexpr int kSize = 32;  // the image's width: the terrain's size

// The grey of image row i (the terrain's grid x = i; column j is grid
// z = j): 6 greys a unit down from x 0 to x 20, then flat. (The grid's last
// row, x = 32, takes no grey from the image and stays 0, as the plain is.)
int Grey(int i) { return i < 20 ? (20 - i) * 6 : 0; }

// The heightmap as a grey PNG image, one of the formats LoadTerrain reads.
void WriteHeightmap(const std::string& file) {
  std::vector<unsigned char> grey;
  for (int i = 0; i < kSize; ++i) {
    for (int j = 0; j < kSize; ++j) grey.push_back(static_cast<unsigned char>(Grey(i)));
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = kSize;
  image.height = kSize;
  image.format = PNG_FORMAT_GRAY;
  png_image_write_to_file(&image, file.c_str(), 0, grey.data(), 0, nullptr);
}

int live_particles = 0;

// Called for every live particle on every world update.
int CountParticle(void* /*particle*/, int /*life*/) {
  ++live_particles;
  return 0;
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
  // The terrain covers x 0 to 32 and z 0 to -32: the camera stands south of
  // it, looking north (+z) and down.
  TCamera* camera = Cmd::CreateCamera(nullptr);
  Cmd::PositionEntity(camera, 16, 20, -60, 0);
  Cmd::RotateEntity(camera, 20, 0, 0, 0);
  TLight* light = Cmd::CreateLight(LIGHT_DIRECTIONAL, nullptr);
  Cmd::TurnEntity(light, 45, 30, 0, 0);

  // A full path: a relative one would be taken from the program's folder.
  const std::string file = (std::filesystem::temp_directory_path() / "example_valley.png").string();
  WriteHeightmap(file);
  TTerrain* terrain = Cmd::LoadTerrain(file, nullptr);
  std::filesystem::remove(file);
  Cmd::EntityColor(terrain, 70, 150, 60);

  // White is 30 units high; TerrainY answers in the terrain's own units (it
  // applies no position, rotation or scale of the terrain, which here has
  // none). Grid z = 16 lies at z = -16.
  const float start_x = 8, start_z = -16;
  const float expected = 30.0f * static_cast<float>(Grey(8)) / 255.0f;
  const float ground = Cmd::TerrainY(terrain, start_x, 0, start_z);
  if (std::fabs(ground - expected) > 1e-3f) {
    std::fprintf(stderr, "TerrainY at x %.0f z %.0f is %.3f, not %.3f\n", start_x, start_z, ground, expected);
    return 1;
  }

  // Terrains take part in polygon collisions like meshes: type 2 for the
  // terrain, 1 for the ball; 1 meets 2 as an ellipsoid against its
  // triangles and slides.
  TMesh* ball = Cmd::CreateSphere(12, nullptr);  // radius 1
  Cmd::EntityColor(ball, 230, 200, 40);
  Cmd::PositionEntity(ball, start_x, ground + 6, start_z, 0);
  Cmd::EntityType(ball, 1, 0);
  Cmd::EntityRadius(ball, 1, 1);
  Cmd::EntityType(terrain, 2, 0);
  Cmd::Collisions(1, 2, COLLIDE_POLYGON, RESPONSE_SLIDE);

  // The emitter throws copies of a hidden sprite along its own z, which a
  // pitch of -90 turns upwards; EmitterVector pulls them back down.
  TSprite* spark = Cmd::CreateSprite(nullptr);
  Cmd::ScaleSprite(spark, 0.3f, 0.3f);
  Cmd::HideEntity(spark);
  TParticleEmitter* fountain = Cmd::CreateParticleEmitter(spark, nullptr);
  Cmd::PositionEntity(fountain, 26, 0.5f, -12, 0);
  Cmd::RotateEntity(fountain, -90, 0, 0, 0);
  Cmd::EmitterRate(fountain, 0.5f);  // one every 3 updates
  Cmd::EmitterParticleLife(fountain, 60);
  Cmd::EmitterParticleSpeed(fountain, 0.4f);
  Cmd::EmitterVariance(fountain, 0.15f);
  Cmd::EmitterVector(fountain, 0, -0.01f, 0);
  Cmd::EmitterParticleFunction(fountain, CountParticle);

  for (int frame = 0; frames < 0 || frame < frames; ++frame) {
    Cmd::TranslateEntity(ball, 0, -0.2f, 0, 0);  // gravity, by hand
    live_particles = 0;
    Cmd::UpdateWorld(1);  // emits and moves the particles, then slides the ball
    Cmd::RenderWorld();
    host::Flip(-1);
    if (host::KeyHit(host::KEY_ESCAPE) != 0 || host::AppTerminate()) break;
  }

  const float x = Cmd::EntityX(ball, 1), y = Cmd::EntityY(ball, 1), z = Cmd::EntityZ(ball, 1);
  const float gap = y - Cmd::TerrainY(terrain, x, y, z);
  std::printf("the ball slid from x %.1f to x %.1f and rests %.2f above the terrain; %d particles\n", start_x, x, gap,
              live_particles);
  Cmd::ClearWorld(1, 1, 1);
  // On the surface: its centre one radius above the ground under it.
  return std::fabs(gap - 1.0f) < 0.05f ? 0 : 1;
}
