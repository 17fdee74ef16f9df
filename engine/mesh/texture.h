#ifndef ENGINE_MESH_TEXTURE_H
#define ENGINE_MESH_TEXTURE_H

#include <cstdint>
#include <list>
#include <string>

class Camera;

// Adds flags to every texture whose file name contains Text (case-sensitive;
// an empty Text is in every name).
class TextureFilter {
public:
  std::string Text;
  int32_t flags = 0;
};

// Texture has a static member function named TextureFilter, which hides the
// class name inside Texture; the list type is therefore named out here.
using TextureFilterList = std::list<TextureFilter>;

// An OpenGL texture object with the settings mesh rendering applies when it
// draws it, and, for textures loaded from image files, the resolved file name
// under which it is shared through tex_list.
//
// Textures are shared by pointer: brushes point at them without counting, and
// copies share the GL names. Freeing a texture empties the brush slots that
// hold it (a later render draws without it); copies keep the GL names.
class Texture {
public:
  // Flag bits of `flags`. Loading looks only at kFlagCubeMap; the rest steer
  // mesh rendering.
  static constexpr int32_t kFlagColour = 1;
  static constexpr int32_t kFlagAlpha = 2;
  static constexpr int32_t kFlagMasked = 4;
  static constexpr int32_t kFlagMipmapped = 8;
  static constexpr int32_t kFlagClampU = 16;
  static constexpr int32_t kFlagClampV = 32;
  static constexpr int32_t kFlagSphereMap = 64;
  static constexpr int32_t kFlagCubeMap = 128;

  static constexpr int kMaxTexEnv = 12;

  uint32_t texture = 0;  // GL name drawn; a strip's first frame
  std::string file;      // resolved file name used for sharing
  // One GL name per frame, no_frames long; only strips have it. Shared with
  // copies: the last of them to be freed releases the array.
  uint32_t* frames = nullptr;
  int32_t flags = 0;
  // Texture-environment mode: 0 replace, 1 decal, 2 modulate, 3 add, 4 dot3,
  // 5 modulate x2, 6 the custom list below.
  int32_t blend = 2;
  int32_t coords = 0;  // texture-coordinate set read (0 or 1)
  float u_scale = 1.0f;
  float v_scale = 1.0f;
  float u_pos = 0.0f;
  float v_pos = 0.0f;
  float angle = 0.0f;  // degrees
  std::string file_abs;
  int32_t width = 0;   // one frame (one face of a cube map)
  int32_t height = 0;
  int32_t no_frames = 1;
  // {framebuffer object, renderbuffer object} for rendering into the texture;
  // made at the first render and shared with copies: the last of them to be
  // freed releases the pair and its GL objects.
  uint32_t* framebuffer = nullptr;
  int32_t cube_face = 0;  // 0-5, the face the transfers write
  int32_t cube_mode = 1;  // 1 reflection map, 2 normal map
  int32_t tex_env_target[kMaxTexEnv] = {0};
  int32_t tex_env_pname[kMaxTexEnv] = {0};
  int32_t tex_env_param[kMaxTexEnv] = {0};
  int32_t tex_env_count = 0;

  // Every texture loaded from an image file (single images, strips, cube
  // maps) in load order. Not owning: a texture leaves it in FreeTexture.
  static std::list<Texture*> tex_list;
  // Filters in the order they were added.
  static TextureFilterList filter_list;

  // Always returns a texture: an empty one (size 0) when no image could be
  // read. A file already loaded with the same resulting flags gives the listed
  // texture. Flag 128 reads a horizontal strip of six cube faces.
  static Texture* LoadTexture(std::string file, int32_t flags);
  // count 3 or more cuts count frames of frame_w x frame_h, left to right then
  // top to bottom; the count is cut to the frames the image really holds, and
  // a strip with no whole frame is an empty texture. first is not used.
  static Texture* LoadAnimTexture(std::string file, int32_t flags, int32_t frame_w,
                                  int32_t frame_h, int32_t first, int32_t count);
  // A fresh GL name with no image, filters applied, not listed. The frame
  // count is accepted for the command layer and not read.
  static Texture* CreateTexture(int32_t width, int32_t height, int32_t flags,
                                int32_t frames = 1);

  // A new, unlisted texture with the same settings, sharing the GL names.
  Texture* Copy();
  // Leaves tex_list and releases the record. The GL texture names stay:
  // copies may still draw them. The frames array and the framebuffer pair go
  // with the last texture that shares them.
  void FreeTexture();

  void TextureBlend(int32_t mode) { blend = mode; }
  void TextureCoords(int32_t set) { coords = set; }
  // Stored inverted: the texture matrix divides by the given scale.
  void ScaleTexture(float u, float v);
  void PositionTexture(float u, float v);
  void RotateTexture(float ang) { angle = ang; }
  std::string TextureName() const { return file; }

  // Transfers (texture_transfer.cpp), each of width x height pixels; a cube
  // map takes face cube_face (0 -X, 1 +Z, 2 +X, 3 -Z, 4 -Y, 5 +Y) and a face
  // outside 0-5 receives nothing. frame is not used.
  // Uploads RGBA pixels with mipmaps.
  void BufferToTex(const unsigned char* pixels, int32_t frame = 0);
  // Copies the lower-left corner of the frame buffer.
  void BackBufferToTex(int32_t frame = 0);
  // Reads level 0 of the 2D target back as RGBA bytes.
  void TexToBuffer(unsigned char* pixels, int32_t frame = 0);
  // Renders camera's view into the texture through its framebuffer pair
  // (made at the first render), with the shadow pass when shadows are on.
  void CameraToTex(Camera* camera, int32_t frame = 0);
  // Renders camera's depth into the texture; with no camera, copies the
  // frame buffer's depth.
  void DepthBufferToTex(Camera* camera);
  // True, after one line naming `what`, when a side is longer than the
  // driver's largest: no transfer into the texture may then reach the
  // driver. Every path that renders or copies into a texture asks it first.
  bool RefuseTransferSize(const char* what) const;

  static void TextureFilter(std::string text, int32_t flags);
  static void ClearTextureFilters();
  // ORs into flags the flags of every filter whose text occurs in file.
  void FilterFlags();
  // The first listed texture with this file and these flags, else null.
  Texture* TexInList();
  // How many loads by file name have given this texture (the one that made
  // it included); 0 for a texture never listed.
  int32_t TimesLoaded() const;

private:
  // Shared steps of every load from a file: resolve, defaults, filters,
  // sharing, listing, decoding. Returns the listed twin (pixels untouched) or
  // the new, listed texture with pixels decoded (null when unreadable).
  static Texture* Prepare(std::string file, int32_t flags, unsigned char** pixels,
                          int* image_w, int* image_h, bool* shared);
  void LoadCubeFaces(const unsigned char* pixels, int image_w, int image_h);
  void CutStrip(const unsigned char* pixels, int image_w, int image_h, int frame_w,
                int frame_h, int count);
};

// Copies a w x h rectangle at (x, y) of a row-major image src_w pixels wide
// into the tight buffer dst; bpp bytes per pixel. The third argument is not
// used. The caller keeps the rectangle inside the image.
void CopyPixelRect(const unsigned char* src, int src_w, int unused, int x, int y,
                   unsigned char* dst, int w, int h, int bpp);

#endif  // ENGINE_MESH_TEXTURE_H
