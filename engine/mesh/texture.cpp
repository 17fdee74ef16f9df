#include "engine/mesh/texture.h"

#include <GL/glew.h>
#include <GL/glu.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "engine/core/file.h"
#include "engine/core/freed.h"
#include "engine/core/string_helpers.h"
#include "engine/core/world.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/image_file.h"

namespace {

constexpr int kRgba = 4;

// Cube faces in the order they sit in the strip, left to right.
const GLenum kCubeStripFaces[6] = {
    GL_TEXTURE_CUBE_MAP_NEGATIVE_X, GL_TEXTURE_CUBE_MAP_POSITIVE_Z,
    GL_TEXTURE_CUBE_MAP_POSITIVE_X, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z,
    GL_TEXTURE_CUBE_MAP_POSITIVE_Y, GL_TEXTURE_CUBE_MAP_NEGATIVE_Y,
};

// A strip's frame array and a rendered texture's framebuffer pair are shared
// by the texture and its copies. This counts the holders of each beyond the
// first, so the last FreeTexture can release it while the others keep
// drawing from it.
std::unordered_map<const uint32_t*, int>& ExtraHolders() {
  static std::unordered_map<const uint32_t*, int> holders;
  return holders;
}

void HoldShared(const uint32_t* shared) {
  if (shared != nullptr) ++ExtraHolders()[shared];
}

// Lets go of one holder's share; true when it was the last.
bool LastOfShared(const uint32_t* shared) {
  if (shared == nullptr) return false;
  auto& holders = ExtraHolders();
  auto it = holders.find(shared);
  if (it == holders.end()) return true;
  if (--it->second == 0) holders.erase(it);
  return false;
}

// How many loads by file name have given each listed texture, the one that
// made it included. Whoever holds a texture only through loads it made
// itself (a loaded sprite) can tell from it whether anyone else took the
// texture from the list since. An entry leaves with its texture.
std::unordered_map<const Texture*, int>& LoadCounts() {
  static auto* counts = new std::unordered_map<const Texture*, int>();
  return *counts;
}

// The lookup's own lines name the paths as given, relative to a directory
// nobody sees: this one says, once, where on disk the file was looked for.
void SayWhereTextureWasLookedFor(std::string file) {
  std::replace(file.begin(), file.end(), '\\', '/');
  char cwd[4096];
  const std::string here = getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/" : std::string();
  auto full = [&here](const std::string& name) { return !name.empty() && name[0] == '/' ? name : here + name; };
  const size_t slash = file.rfind('/');
  std::string bare = slash == std::string::npos ? file : file.substr(slash + 1);
  if (!resource_path.empty()) bare = resource_path + "/" + bare;
  std::string tried = "'" + full(file) + "'";
  if (full(bare) != full(file)) tried += " or '" + full(bare) + "'";
  std::fprintf(stderr, "LoadTexture: no file at %s: the texture is empty\n", tried.c_str());
}

void UploadRgba(GLenum target, int w, int h, const unsigned char* pixels) {
  if (RefuseWithoutContext("loading a texture")) return;
  gluBuild2DMipmaps(target, GL_RGBA, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
}

}  // namespace

// The registries tex_list and filter_list are defined with the engine's other
// start-up statics, so they exist before anything can load a texture.

void CopyPixelRect(const unsigned char* src, int src_w, int /*unused*/, int x, int y,
                   unsigned char* dst, int w, int h, int bpp) {
  const std::size_t row_bytes = static_cast<std::size_t>(w) * bpp;
  const std::size_t src_stride = static_cast<std::size_t>(src_w) * bpp;
  src += static_cast<std::size_t>(bpp) *
         (static_cast<std::size_t>(x) + static_cast<std::size_t>(src_w) * y);
  for (int row = 0; row < h; ++row) {
    std::memcpy(dst, src, row_bytes);
    src += src_stride;
    dst += row_bytes;
  }
}

Texture* Texture::Prepare(std::string file, int32_t flags, unsigned char** pixels,
                          int* image_w, int* image_h, bool* shared) {
  *pixels = nullptr;
  *image_w = 0;
  *image_h = 0;
  *shared = false;

  std::string path = File::ResourceFilePath(file);
  if (path.empty() && !file.empty()) SayWhereTextureWasLookedFor(file);

  Texture* tex = new Texture();
  tex->file = path;
  tex->flags = flags;
  tex->FilterFlags();

  // Sharing compares the flags after filtering, so a filter that adds flags
  // makes later loads of the same file find the same texture.
  if (Texture* twin = tex->TexInList()) {
    delete tex;
    *shared = true;
    ++LoadCounts()[twin];
    return twin;
  }
  tex_list.push_back(tex);
  LoadCounts()[tex] = 1;

  // An unresolved name is empty: there is nothing to decode.
  if (!path.empty()) *pixels = LoadImagePixels(path, kRgba, image_w, image_h, 0, "LoadTexture", "an empty texture");
  tex->width = *image_w;
  tex->height = *image_h;
  return tex;
}

Texture* Texture::LoadTexture(std::string file, int32_t flags) {
  if ((flags & kFlagCubeMap) == 0) return LoadAnimTexture(file, flags, 0, 0, 0, 1);

  unsigned char* pixels = nullptr;
  int image_w = 0;
  int image_h = 0;
  bool shared = false;
  Texture* tex = Prepare(file, flags, &pixels, &image_w, &image_h, &shared);
  if (shared) return tex;

  tex->LoadCubeFaces(pixels, image_w, image_h);
  FreeImagePixels(pixels);
  return tex;
}

Texture* Texture::LoadAnimTexture(std::string file, int32_t flags, int32_t frame_w,
                                  int32_t frame_h, int32_t /*first*/, int32_t count) {
  unsigned char* pixels = nullptr;
  int image_w = 0;
  int image_h = 0;
  bool shared = false;
  Texture* tex = Prepare(file, flags, &pixels, &image_w, &image_h, &shared);
  if (shared) return tex;

  if (count <= 2) {
    glGenTextures(1, &tex->texture);
    glBindTexture(GL_TEXTURE_2D, tex->texture);
    // An unreadable image leaves the name without an image: the texture is
    // still returned and listed, just empty.
    if (pixels != nullptr) UploadRgba(GL_TEXTURE_2D, image_w, image_h, pixels);
  } else {
    tex->CutStrip(pixels, image_w, image_h, frame_w, frame_h, count);
  }

  FreeImagePixels(pixels);
  return tex;
}

void Texture::CutStrip(const unsigned char* pixels, int image_w, int image_h, int frame_w,
                       int frame_h, int count) {
  // Only whole frames inside the image are cut, so the count is cut to what
  // the image holds and a frame size of 0 or less gives none.
  int available = 0;
  if (pixels != nullptr && frame_w > 0 && frame_h > 0 && frame_w <= image_w &&
      frame_h <= image_h) {
    available = (image_w / frame_w) * (image_h / frame_h);
  }
  const int n = std::min(count, available);

  if (n <= 0) {
    // Nothing to cut: the same empty texture an unreadable single image gives.
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    width = 0;
    height = 0;
    return;
  }

  no_frames = n;
  frames = new uint32_t[n];
  std::vector<unsigned char> buffer(static_cast<std::size_t>(frame_w) * frame_h * kRgba);
  const int per_row = image_w / frame_w;
  for (int i = 0; i < n; ++i) {
    const int x = (i % per_row) * frame_w;
    const int y = (i / per_row) * frame_h;
    CopyPixelRect(pixels, image_w, 0, x, y, buffer.data(), frame_w, frame_h, kRgba);
    glGenTextures(1, &frames[i]);
    glBindTexture(GL_TEXTURE_2D, frames[i]);
    UploadRgba(GL_TEXTURE_2D, frame_w, frame_h, buffer.data());
  }
  texture = frames[0];
  width = frame_w;
  height = frame_h;
}

void Texture::LoadCubeFaces(const unsigned char* pixels, int image_w, int image_h) {
  width = image_w / 6;
  height = image_h;
  no_frames = 1;
  if (width <= 0 || height != width) {
    // Narrower than six pixels, unreadable, or with faces that are not
    // square (which a cube map cannot hold): a cube map with no faces.
    width = 0;
    height = 0;
  }

  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_CUBE_MAP, name);
  if (pixels != nullptr && width > 0) {
    std::vector<unsigned char> buffer(static_cast<std::size_t>(width) * height * kRgba);
    for (int face = 0; face < 6; ++face) {
      // Rows are read at the image's own width, so a strip whose width is not
      // a multiple of six still gives upright faces (the spare columns on the
      // right are dropped).
      CopyPixelRect(pixels, image_w, 0, face * width, 0, buffer.data(), width, height, kRgba);
      UploadRgba(kCubeStripFaces[face], width, height, buffer.data());
    }
  }
  texture = name;
}

Texture* Texture::CreateTexture(int32_t w, int32_t h, int32_t flags, int32_t /*frames*/) {
  Texture* tex = new Texture();
  tex->flags = flags;
  tex->FilterFlags();
  tex->width = w;
  tex->height = h;
  glGenTextures(1, &tex->texture);
  return tex;
}

Texture* Texture::Copy() {
  Texture* tex = new Texture();
  tex->texture = texture;
  tex->file = file;
  tex->frames = frames;
  HoldShared(frames);
  tex->flags = flags;
  tex->blend = blend;
  tex->coords = coords;
  tex->u_scale = u_scale;
  tex->v_scale = v_scale;
  tex->u_pos = u_pos;
  tex->v_pos = v_pos;
  tex->angle = angle;
  tex->file_abs = file_abs;
  tex->width = width;
  tex->height = height;
  tex->no_frames = no_frames;
  tex->framebuffer = framebuffer;
  HoldShared(framebuffer);
  tex->cube_face = cube_face;
  tex->cube_mode = cube_mode;
  // The custom environment list stays with the original (tex_env_count 0).
  return tex;
}

void Texture::FreeTexture() {
  NotifyFreed(FreedKind::kTexture, this);
  tex_list.remove(this);
  LoadCounts().erase(this);
  if (LastOfShared(frames)) delete[] frames;
  if (LastOfShared(framebuffer)) {
    // The pair's GL objects live in the context that made them; with none
    // current there is nothing to name them in.
    if (GLContextCurrent()) {
      glDeleteFramebuffers(1, &framebuffer[0]);
      glDeleteRenderbuffers(1, &framebuffer[1]);
    }
    delete[] framebuffer;
  }
  delete this;
}

void Texture::ScaleTexture(float u, float v) {
  u_scale = 1.0f / u;
  v_scale = 1.0f / v;
}

void Texture::PositionTexture(float u, float v) {
  u_pos = -u;
  v_pos = -v;
}

void Texture::TextureFilter(std::string text, int32_t filter_flags) {
  ::TextureFilter filter;
  filter.Text = text;
  filter.flags = filter_flags;
  filter_list.push_back(filter);
}

void Texture::ClearTextureFilters() { filter_list.clear(); }

void Texture::FilterFlags() {
  for (const ::TextureFilter& filter : filter_list) {
    if (Instr(file, filter.Text, 0) != 0) flags |= filter.flags;
  }
}

int32_t Texture::TimesLoaded() const {
  const auto& counts = LoadCounts();
  auto it = counts.find(this);
  return it == counts.end() ? 0 : it->second;
}

Texture* Texture::TexInList() {
  for (Texture* tex : tex_list) {
    if (tex->file == file && tex->flags == flags) return tex;
  }
  return nullptr;
}
