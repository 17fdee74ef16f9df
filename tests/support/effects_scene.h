#pragma once
// What the scenes of every terrain and effect kind share at each command
// level: a field callback and a particle callback that count their calls,
// and an image of two frames for a two-layer material.

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace effects_scene {

inline int field_calls = 0;
// A ball of radius about 2 around (3, 1, 2) in front of the scenes' camera;
// the default threshold 0.5 is crossed where this is 0.5.
inline float CountingBall(float x, float y, float z) {
  ++field_calls;
  const float dx = x - 3.0f, dy = y - 1.0f, dz = z - 2.0f;
  return 4.5f - (dx * dx + dy * dy + dz * dz);
}

inline int particle_calls = 0;
inline int CountParticle(void*, int32_t) { return ++particle_calls; }

// Two 2 x 2 frames side by side (the second greener), named after the
// process and tag so that parallel test programs never share one.
inline std::string WriteMaterialImage(const std::string& tag) {
  const std::string path = testing::TempDir() + std::to_string(getpid()) + "_" + tag + "_layers.png";
  std::vector<unsigned char> pixels(4 * 2 * 4, 255);
  for (int i = 0; i < 8; ++i) pixels[i * 4 + 1] = static_cast<unsigned char>(i < 4 ? 0 : 255);
  stbi_write_png(path.c_str(), 4, 2, 4, pixels.data(), 4 * 4);
  return path;
}

}  // namespace effects_scene
