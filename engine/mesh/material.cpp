// 3D materials: a strip of frames cut from one image and stacked into the
// depth layers of a 3D texture, for the 3D slots of GLSL materials.

#include <GL/glew.h>

#include <algorithm>
#include <vector>

#include "engine/core/file.h"
#include "engine/core/world.h"
#include "engine/mesh/image_file.h"
#include "engine/mesh/shader.h"
#include "engine/mesh/texture.h"

namespace {
constexpr int kRgba = 4;
}  // namespace

Texture* LoadMaterial(std::string file, int32_t flags, int32_t frame_width, int32_t frame_height,
                      int32_t /*first*/, int32_t count) {
  file = File::ResourceFilePath(file);
  Texture* tex = new Texture();
  tex->file = file;
  tex->flags = flags;
  tex->FilterFlags();

  int image_w = 0;
  int image_h = 0;
  unsigned char* pixels = nullptr;
  if (!file.empty()) {
    pixels = LoadImagePixels(file, kRgba, &image_w, &image_h, 0, "LoadMaterial", "an empty texture");
  }

  glGenTextures(1, &tex->texture);
  glBindTexture(GL_TEXTURE_3D, tex->texture);

  // Only whole frames inside the image are cut: the count is cut to what the
  // image holds, and an image without one whole frame gives an empty texture.
  int32_t frames = 0;
  if (pixels != nullptr && frame_width > 0 && frame_height > 0 && count > 0) {
    const int64_t per_row = image_w / frame_width;
    const int64_t rows = image_h / frame_height;
    frames = static_cast<int32_t>(std::min<int64_t>(count, per_row * rows));
  }

  // glTexImage3D is beyond OpenGL 1.1: without the context's entry points
  // the texture stays empty.
  if (frames > 0 && !GLEntryPointsReady()) frames = 0;
  if (frames > 0) {
    const int32_t per_row = image_w / frame_width;
    const size_t frame_bytes = static_cast<size_t>(frame_width) * static_cast<size_t>(frame_height) * kRgba;
    std::vector<unsigned char> buffer(frame_bytes * static_cast<size_t>(frames));
    for (int32_t i = 0; i < frames; ++i) {
      CopyPixelRect(pixels, image_w, 0, frame_width * (i % per_row), frame_height * (i / per_row),
                    buffer.data() + frame_bytes * static_cast<size_t>(i), frame_width, frame_height, kRgba);
    }
    glTexParameteri(GL_TEXTURE_3D, GL_GENERATE_MIPMAP, GL_TRUE);
    glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA, frame_width, frame_height, frames, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 buffer.data());
    tex->width = frame_width;
    tex->height = frame_height;
    tex->no_frames = frames;
  }
  FreeImagePixels(pixels);
  return tex;
}
