#pragma once
#include "api/commands/cxx17.h"
// TTexture stands for an engine texture; TMaterial (a 3D material) shares its
// map but binds nothing. TTextureFilter is a plain record of a filter.

#include <string>

#include "api/wrapper/handles.h"
#include "api/wrapper/members.h"

namespace host {
class Pixmap;
}
class TBrush;
class TCamera;
class TMaterial;

class TTexture : public host::Object {
 public:
  Texture* instance = nullptr;
#define TTEXTURE_FIELDS(F)                     \
  F(uint32_t, texture, TextureUIntVar, 1)      \
  F(char, file, TextureStringVar, 3)           \
  F(uint32_t, frames, TextureUIntVar, 4)       \
  F(int, flags, TextureIntVar, 5)              \
  F(int, blend, TextureIntVar, 6)              \
  F(int, coords, TextureIntVar, 7)             \
  F(float, u_scale, TextureFloatVar, 8)        \
  F(float, v_scale, TextureFloatVar, 9)        \
  F(float, u_pos, TextureFloatVar, 10)         \
  F(float, v_pos, TextureFloatVar, 11)         \
  F(float, angle, TextureFloatVar, 12)         \
  F(char, file_abs, TextureStringVar, 13)      \
  F(int, width, TextureIntVar, 14)             \
  F(int, height, TextureIntVar, 15)            \
  F(int, no_frames, TextureIntVar, 16)         \
  F(uint32_t, framebuffer, TextureUIntVar, 17) \
  F(int, cube_face, TextureIntVar, 18)         \
  F(int, cube_mode, TextureIntVar, 19)
  TTEXTURE_FIELDS(WRAPPER_DECLARE_FIELD)
  int exists = 0;
  // A material keeps exists 0 all its life: it is live while it names its
  // texture, which it forgets when released.
  bool IsLive() const;

  // Mirror of the engine's tex_list (class 52, list 2) and its cursor.
  static host::List* tex_list;
  static int tex_list_id;
  static host::Map* tex_map;

  static TTexture* CreateObject(Texture* address);
  static int FreeObject(Texture* address);
  static TTexture* GetObject(Texture* address);
  static Texture* GetInstance(const TTexture* handle) { return wrapper::InstanceOf(handle); }
  virtual void InitFields();

  static int AddList_(host::List* list);
  static int CopyList_(host::List* list);

  // --- commands (t_texture_members.cpp) ------------------------------------
#define MEMBER_TABLE "api/wrapper/tables/texture_members.def"
#include "api/wrapper/declare_members.h"
#define MEMBER_TABLE "api/wrapper/tables/texture_transfer_members.def"
#include "api/wrapper/declare_members.h"
  // A JPEG file goes through LoadTextureAlpha; any other file to the
  // engine's loader, which shares a texture loaded before.
  static TTexture* LoadTexture(const std::string& file, int flags);
  // A texture from the image's pixels, not listed; mask non-zero takes each
  // pixel's alpha from its masked colour bits. An unreadable image gives an
  // empty texture.
  static TTexture* LoadTextureAlpha(const std::string& file, int flags, uint32_t mask);
  // A new RGBA image with alpha the mean of red, green and blue.
  static host::Pixmap* ApplyAlpha(host::Pixmap* image);
  // The smallest power of two not below n (1 for n <= 1).
  static int Pow2Size(int n);
  // The image itself when both sides are powers of two, else a new image
  // resized up to them.
  static host::Pixmap* AdjustPixmap(host::Pixmap* image);
  // 1 when the file opens as named or by its bare name (path then holds the
  // bare name); else 0 and a debug-log line.
  static int FileFind(std::string& path);
  // The path under the current directory unless it has a drive, with "/"
  // separators.
  static std::string FileAbs(const std::string& path);
  // Frees the engine texture once; nothing once released.
  int FreeTexture();
  // The handle lets go of its engine texture, which is being freed: out of
  // the mirror and the map, and marked (a material forgets its instance).
  // Nothing once released.
  void Release();
  // Render the camera into the texture: through the engine below, or the
  // EXT framebuffer path where OpenGL is older than 2.1 or
  // force_ext_framebuffers is set.
  int CameraToTex(TCamera* camera, int frame);
  int DepthBufferToTex(TCamera* camera);
  int CameraToTexEXT(TCamera* camera, int frame);
  int DepthBufferToTexEXT(TCamera* camera, int frame);
  static bool force_ext_framebuffers;

 private:
  // The GL name a render into frame targets.
  uint32_t FrameName(int frame) const;
  // Binds this handle's EXT framebuffer and renderbuffer, made on first use
  // with empty RGBA storage for the texture; freed by FreeTexture.
  void BindExtFramebuffer(uint32_t target);
  // Depth (and stencil) renderbuffer, attached; then the completeness check.
  bool AttachExtDepth();
  // Renders the camera into the attached name when the framebuffer is
  // complete, then lets go of the attachment and the objects.
  void RenderExt(TCamera* camera, uint32_t target, uint32_t name);
  uint32_t ext_block_[2] = {0, 0};
  bool has_ext_block_ = false;
};

class TMaterial : public TTexture {
 public:
  // A material handle carries its instance only.
  static TMaterial* CreateObject(Texture* address);
  // A handle (without bound fields) for a 3D texture of the strip's frames.
  static TMaterial* LoadMaterial(const std::string& file, int flags, int frame_width, int frame_height,
                                 int first_frame, int frame_count);
};

inline bool TTexture::IsLive() const {
  return exists != 0 || (instance != nullptr && host::Cast<TMaterial>(this) != nullptr);
}

class TTextureFilter : public host::Object {
 public:
  std::string Text;
  int flags = 0;

  static host::List* filter_list;
};
