// TTexture and TMaterial commands: the forwarders of the table, the loaders
// that choose between the engine and the host's pixel buffers, the path
// helpers, the release of texture handles and the EXT framebuffer path.

#include <GL/glew.h>

#include <string>

#include "api/commands/internal.h"
#include "api/commands/refuse.h"
#include "api/wrapper/mirrors.h"
#include "api/wrapper/t_brush.h"
#include "api/wrapper/t_camera.h"
#include "api/wrapper/t_global.h"
#include "api/wrapper/t_hardware_info.h"
#include "api/wrapper/t_texture.h"
#include "engine/core/world.h"
#include "engine/mesh/texture.h"
#include "host/files.h"
#include "host/pixmap.h"
#include "host/text.h"

#define SELF instance
#define MEMBER_OF TTexture
#define MEMBER_TABLE "api/wrapper/tables/texture_members.def"
#include "api/wrapper/define_members.h"
#define MEMBER_TABLE "api/wrapper/tables/texture_transfer_members.def"
#include "api/wrapper/define_members.h"
#undef MEMBER_OF

bool TTexture::force_ext_framebuffers = false;

namespace {

// 0xAARRGGBB with the alpha rebuilt from the colour bits under mask: the
// highest non-zero byte of the masked colour, squared and scaled back to
// 0-255, so dark keys fade out faster than a straight copy would.
uint32_t MaskedAlpha(uint32_t c, uint32_t mask) {
  uint32_t d = c & mask;
  if ((d & 0xFF000000u) != 0) {
    d >>= 24;
  } else if ((d & 0x00FF0000u) != 0) {
    d >>= 16;
  } else if ((d & 0x0000FF00u) != 0) {
    d >>= 8;
  }
  const float f = static_cast<float>(d);
  const uint32_t alpha = static_cast<uint32_t>(f * f * 0.003921569f);
  return (c & 0x00FFFFFFu) | (alpha << 24);
}

// The image in the 32-bit RGBA format: itself, or a new converted copy.
host::Pixmap* AsRgba(host::Pixmap* image) {
  if (image->format == host::PF_RGBA8888) return image;
  return host::ConvertPixmap(*image, host::PF_RGBA8888);
}

}  // namespace

TTexture* TTexture::LoadTexture(const std::string& file, int flags) {
  const std::string ext = host::ToLower(host::ExtractExt(file));
  if (ext == "jpg" || ext == "jpeg") return LoadTextureAlpha(file, flags, 0);
  // The engine hands back a texture it loaded before for the same file and
  // flags; that texture keeps its handle.
  return wrapper::FindOrCreate<TTexture>(LoadTexture_(file.c_str(), flags));
}

TTexture* TTexture::LoadTextureAlpha(const std::string& file, int flags, uint32_t mask) {
  host::Pixmap* loaded = host::LoadPixmap(file);
  // An unreadable image gives an empty texture, as the engine's loader does.
  if (loaded == nullptr) return CreateObject(CreateTexture_(0, 0, flags, 1));
  host::Pixmap* image = AsRgba(loaded);
  if (image != loaded) host::Release(loaded);
  if (image == nullptr) return CreateObject(CreateTexture_(0, 0, flags, 1));
  if (mask != 0) {
    for (int y = 0; y < image->height; ++y) {
      for (int x = 0; x < image->width; ++x) image->WritePixel(x, y, MaskedAlpha(image->ReadPixel(x, y), mask));
    }
  }
  TTexture* handle = CreateObject(CreateTexture_(image->width, image->height, flags, 1));
  handle->BufferToTex(image->PixelPtr(0, 0), 0);
  host::Release(image);
  return handle;
}

host::Pixmap* TTexture::ApplyAlpha(host::Pixmap* image) {
  if (image == nullptr) return nullptr;
  host::Pixmap* rgba = AsRgba(image);
  if (rgba == nullptr) return nullptr;
  host::Pixmap* out = host::CreatePixmap(rgba->width, rgba->height, host::PF_RGBA8888, 4);
  if (out != nullptr) {
    for (int y = 0; y < rgba->height; ++y) {
      for (int x = 0; x < rgba->width; ++x) {
        const uint32_t c = rgba->ReadPixel(x, y);
        const int sum = static_cast<int>(((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF));
        const uint32_t alpha = static_cast<uint32_t>(static_cast<float>(sum) * 0.33333334f);
        out->WritePixel(x, y, (c & 0x00FFFFFFu) | (alpha << 24));
      }
    }
  }
  if (rgba != image) host::Release(rgba);
  return out;
}

int TTexture::Pow2Size(int n) {
  int size = 1;
  // Stops at the largest power of two an int holds rather than overflowing.
  while (size < n && size < (1 << 30)) size <<= 1;
  return size;
}

host::Pixmap* TTexture::AdjustPixmap(host::Pixmap* image) {
  if (image == nullptr) return nullptr;
  const int width = Pow2Size(image->width);
  const int height = Pow2Size(image->height);
  if (width == image->width && height == image->height) return image;
  return host::ResizePixmap(*image, width, height);
}

int TTexture::FileFind(std::string& path) {
  if (host::FileOpens(path)) return 1;
  for (char separator : {'\\', '/'}) {
    for (size_t at = path.find(separator); at != std::string::npos; at = path.find(separator)) path.erase(0, at + 1);
  }
  if (host::FileOpens(path)) return 1;
  host::DebugLog("ERROR: Cannot find texture: " + path);
  return 0;
}

std::string TTexture::FileAbs(const std::string& path) {
  std::string result = path.find(':') == std::string::npos ? host::CurrentDir() + "/" + path : path;
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
  return result;
}

int TTexture::FreeTexture() {
  // A released handle's free does nothing, and so does a material's, whose
  // exists is 0 all its life; Null is refused as a null texture is.
  if (exists == 0) {
    if (wrapper::IsStandIn(this)) FreeTexture_(nullptr);
    return 0;
  }
  // The EXT path's framebuffer objects go with the handle that made them.
  if (has_ext_block_) {
    glDeleteFramebuffersEXT(1, &ext_block_[0]);
    glDeleteRenderbuffersEXT(1, &ext_block_[1]);
    has_ext_block_ = false;
    if (framebuffer == ext_block_) framebuffer = nullptr;
  }
  Texture* address = instance;
  Release();
  // The engine's notice releases every other handle of the texture.
  FreeTexture_(address);
  return 0;
}

void TTexture::Release() {
  if (!IsLive()) return;
  // Only a texture the engine lists is in the mirror; one made on its own
  // (CreateTexture, a JPEG load) leaves the cursor where it is.
  wrapper::LeaveMirror(tex_list, &tex_list_id, this);
  wrapper::Unfile(tex_map, instance, this);
  // A material keeps exists 0 all its life: forgetting its texture is what
  // marks it released.
  if (exists == 0) instance = nullptr;
  exists = 0;
}

// --- rendering into the texture ------------------------------------------------

int TTexture::CameraToTex(TCamera* camera, int frame) {
  // GLEW knows the context's version once it loaded its entry points.
  GLEntryPointsReady();
  if (GLEW_VERSION_2_1 && !force_ext_framebuffers) {
    CameraToTex_(wrapper::In(this), wrapper::InAs<Camera>(camera), frame);
    return 0;
  }
  return CameraToTexEXT(camera, frame);
}

int TTexture::DepthBufferToTex(TCamera* camera) {
  GLEntryPointsReady();
  if (GLEW_VERSION_2_1 && !force_ext_framebuffers) {
    DepthBufferToTex_(wrapper::In(this), wrapper::InAs<Camera>(camera));
    return 0;
  }
  return DepthBufferToTexEXT(camera, 0);
}

uint32_t TTexture::FrameName(int frame) const {
  // The frames array as the engine holds it now (a field taken at binding
  // would be stale after the engine replaced it).
  const uint32_t* names = TextureUIntVar(instance, 4);
  if (names != nullptr && frame > 0 && frame < *no_frames) return names[frame];
  return *texture;
}

void TTexture::BindExtFramebuffer(uint32_t target) {
  glBindTexture(target, *texture);
  if (framebuffer == nullptr) {
    glGenFramebuffersEXT(1, &ext_block_[0]);
    glGenRenderbuffersEXT(1, &ext_block_[1]);
    has_ext_block_ = true;
    framebuffer = ext_block_;
    if (target == GL_TEXTURE_CUBE_MAP) {
      for (GLenum face : {GL_TEXTURE_CUBE_MAP_NEGATIVE_X, GL_TEXTURE_CUBE_MAP_POSITIVE_Z, GL_TEXTURE_CUBE_MAP_POSITIVE_X,
                          GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, GL_TEXTURE_CUBE_MAP_POSITIVE_Y,
                          GL_TEXTURE_CUBE_MAP_NEGATIVE_Y}) {
        glTexImage2D(face, 0, GL_RGBA8, *width, *height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      }
    } else {
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, *width, *height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
  }
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer[0]);
}

bool TTexture::AttachExtDepth() {
  const bool stencil = THardwareInfo::DepthStencil == 1;
  glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, framebuffer[1]);
  glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, stencil ? GL_DEPTH24_STENCIL8_EXT : GL_DEPTH_COMPONENT, *width,
                           *height);
  glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, framebuffer[1]);
  if (stencil) {
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_STENCIL_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, framebuffer[1]);
  }
  // An incomplete framebuffer (no colour image, a size of 0) would draw into
  // nothing, or into the screen on some drivers: nothing is rendered then.
  return glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) == GL_FRAMEBUFFER_COMPLETE_EXT;
}

void TTexture::RenderExt(TCamera* camera, uint32_t target, uint32_t name) {
  if (AttachExtDepth()) {
    Camera* cam = wrapper::InAs<Camera>(camera);
    CameraRender_(cam);
    if (TGlobal::Shadows_enabled != nullptr && *TGlobal::Shadows_enabled == 1) ShadowObjectUpdate_(cam);
    glBindTexture(target, name);
    glGenerateMipmapEXT(target);
  }
  // The colour attachment is dropped so that a later call with another face
  // or frame does not find the old one still attached.
  glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, 0, 0);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, 0);
}

int TTexture::CameraToTexEXT(TCamera* camera, int frame) {
  // The path needs a live texture and camera, as the flat command does; a
  // material handle binds no fields.
  if (api::needs::CameraToTex_(wrapper::In(this), wrapper::InAs<Camera>(camera), frame) || texture == nullptr) {
    return 0;
  }
  // Asked for from a user's function while a pass draws, the framebuffer
  // switch and the render would both break the pass: refused as the
  // engine's own path refuses it; so is a side longer than the driver's
  // largest, which the driver does not survive.
  if (RefuseRenderDuringPass("CameraToTex") || RefuseWithoutContext("CameraToTex") ||
      instance->RefuseTransferSize("CameraToTex")) {
    return 0;
  }
  TGlobal::camera_in_use = camera;
  const uint32_t target = (*flags & 128) != 0 ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
  BindExtFramebuffer(target);
  const uint32_t name = FrameName(frame);
  if (target == GL_TEXTURE_CUBE_MAP) {
    static const GLenum kFaces[6] = {GL_TEXTURE_CUBE_MAP_NEGATIVE_X, GL_TEXTURE_CUBE_MAP_POSITIVE_Z,
                                     GL_TEXTURE_CUBE_MAP_POSITIVE_X, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z,
                                     GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, GL_TEXTURE_CUBE_MAP_POSITIVE_Y};
    const int face = *cube_face;
    if (face >= 0 && face < 6) glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, kFaces[face], name, 0);
  } else {
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, name, 0);
  }
  RenderExt(camera, target, name);
  return 0;
}

int TTexture::DepthBufferToTexEXT(TCamera* camera, int frame) {
  // Without a camera this path copies the screen's depth: only the texture
  // is needed.
  if (api::Refuse{"DepthBufferToTex", "(texture)"}(wrapper::In(this)) || texture == nullptr) return 0;
  // The same sizes as the engine's path refuses, with the same line: the
  // driver ends the program on some of them.
  if (RefuseWithoutContext("DepthBufferToTex") || instance->RefuseTransferSize("DepthBufferToTex")) return 0;
  if (!wrapper::Live(camera)) camera = nullptr;
  glBindTexture(GL_TEXTURE_2D, *texture);
  if (camera == nullptr) {
    const int display_height = TGlobal::height != nullptr ? *TGlobal::height : *height;
    glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, 0, display_height - *height, *width, *height, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, 1);
    return 0;
  }
  if (RefuseRenderDuringPass("DepthBufferToTex")) return 0;
  TGlobal::camera_in_use = camera;
  BindExtFramebuffer(GL_TEXTURE_2D);
  const uint32_t name = FrameName(frame);
  glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, name, 0);
  RenderExt(camera, GL_TEXTURE_2D, name);
  return 0;
}

TMaterial* TMaterial::LoadMaterial(const std::string& file, int flags, int frame_width, int frame_height,
                                   int first_frame, int frame_count) {
  return CreateObject(LoadMaterial_(file.c_str(), flags, frame_width, frame_height, first_frame, frame_count));
}
