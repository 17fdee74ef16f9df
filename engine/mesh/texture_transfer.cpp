// Moving images into and out of a texture: from a pixel buffer, from the
// frame buffer, back into a pixel buffer, and from a camera's rendering,
// colour or depth, through a framebuffer object made at the first render.

#include <GL/glew.h>
#include <GL/glu.h>

#include <cstdio>

#include "engine/core/camera.h"
#include "engine/core/global.h"
#include "engine/core/world.h"
#include "engine/mesh/image_file.h"
#include "engine/mesh/shadow.h"
#include "engine/mesh/texture.h"

namespace {

// The faces cube_face names, as the transfers number them.
constexpr GLenum kTransferFaces[6] = {
    GL_TEXTURE_CUBE_MAP_NEGATIVE_X, GL_TEXTURE_CUBE_MAP_POSITIVE_Z, GL_TEXTURE_CUBE_MAP_POSITIVE_X,
    GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, GL_TEXTURE_CUBE_MAP_POSITIVE_Y,
};

// The order in which a cube map's faces get their storage.
constexpr GLenum kStorageFaces[6] = {
    GL_TEXTURE_CUBE_MAP_NEGATIVE_X, GL_TEXTURE_CUBE_MAP_POSITIVE_Z, GL_TEXTURE_CUBE_MAP_POSITIVE_X,
    GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, GL_TEXTURE_CUBE_MAP_POSITIVE_Y, GL_TEXTURE_CUBE_MAP_NEGATIVE_Y,
};

bool IsCube(const Texture& t) { return (t.flags & Texture::kFlagCubeMap) != 0; }

// Binds the texture to its target and gives the image target a transfer
// writes: GL_TEXTURE_2D, or the face of cube_face; 0 for a face outside 0-5.
GLenum BindForTransfer(const Texture& t) {
  if (!IsCube(t)) {
    glBindTexture(GL_TEXTURE_2D, t.texture);
    return GL_TEXTURE_2D;
  }
  glBindTexture(GL_TEXTURE_CUBE_MAP, t.texture);
  return t.cube_face >= 0 && t.cube_face < 6 ? kTransferFaces[t.cube_face] : 0;
}

// The framebuffer pair, made on first use; true when it was made now.
bool MakeFramebuffer(Texture& t) {
  if (t.framebuffer != nullptr) return false;
  t.framebuffer = new uint32_t[2]{0, 0};
  glGenFramebuffers(1, &t.framebuffer[0]);
  glGenRenderbuffers(1, &t.framebuffer[1]);
  return true;
}

// The end of a render into the texture: the stencil leaves the pair, the
// texture's mipmaps are rebuilt and the window's frame buffer is back.
void FinishRender(const Texture& t, GLenum target) {
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
  // The camera's pass binds textures of its own on whatever unit it leaves
  // active: bind this one again so the mipmaps are this texture's.
  glBindTexture(target, t.texture);
  glGenerateMipmap(target);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
}

}  // namespace

// A side longer than the driver's largest is refused with one line: the
// driver does not turn such a size away cleanly (a side of INT_MAX ends the
// program inside glTexImage2D). Creating such a texture is refused where a
// context exists; one made without a context, or given its side later, is
// stopped here. Both sides are read: either one alone too long is enough.
bool Texture::RefuseTransferSize(const char* what) const {
  const int side = MaxImageSide();
  if (width <= side && height <= side) return false;
  std::fprintf(stderr, "%s: the texture's size %d x %d has a side above the driver's largest, %d: nothing done\n",
               what, width, height, side);
  return true;
}

void Texture::BufferToTex(const unsigned char* pixels, int32_t /*frame*/) {
  if (RefuseWithoutContext("BufferToTex") || RefuseTransferSize("BufferToTex")) return;
  const GLenum target = BindForTransfer(*this);
  if (target == 0) return;
  gluBuild2DMipmaps(target, GL_RGBA, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
}

void Texture::BackBufferToTex(int32_t /*frame*/) {
  if (RefuseTransferSize("BackBufferToTex")) return;
  const GLenum target = BindForTransfer(*this);
  if (target != 0) glCopyTexImage2D(target, 0, GL_RGBA, 0, 0, width, height, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
}

void Texture::TexToBuffer(unsigned char* pixels, int32_t /*frame*/) {
  // A cube map's name cannot be bound as a 2D texture: GL would refuse the
  // bind and the read would come from whatever 2D texture is bound.
  if (IsCube(*this)) return;
  glBindTexture(GL_TEXTURE_2D, texture);
  // The caller's buffer holds width x height pixels; an image of another
  // size would be written past it.
  GLint w = 0;
  GLint h = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  if (static_cast<int64_t>(w) * h > static_cast<int64_t>(width) * height) return;
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
}

void Texture::CameraToTex(Camera* camera, int32_t /*frame*/) {
  if (RefuseRenderDuringPass("CameraToTex") || RefuseWithoutContext("CameraToTex") ||
      RefuseTransferSize("CameraToTex")) {
    return;
  }
  camera_in_use = camera;
  const GLenum target = IsCube(*this) ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
  glBindTexture(target, texture);
  if (MakeFramebuffer(*this)) {
    if (IsCube(*this)) {
      for (GLenum face : kStorageFaces) {
        glTexImage2D(face, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      }
    } else {
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
  }

  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer[0]);
  const GLenum image = IsCube(*this) ? (cube_face >= 0 && cube_face < 6 ? kTransferFaces[cube_face] : 0)
                                     : GL_TEXTURE_2D;
  if (image != 0) glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, image, texture, 0);
  glBindRenderbuffer(GL_RENDERBUFFER, framebuffer[1]);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_STENCIL, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, framebuffer[1]);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, framebuffer[1]);

  camera->Render();
  if (Shadows_enabled == 1) ShadowObject::Update(camera);

  FinishRender(*this, target);
}

void Texture::DepthBufferToTex(Camera* camera) {
  if (RefuseTransferSize("DepthBufferToTex")) return;
  glBindTexture(GL_TEXTURE_2D, texture);
  if (camera == nullptr) {
    glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, 0, 0, width, height, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
    return;
  }
  if (RefuseRenderDuringPass("DepthBufferToTex") || RefuseWithoutContext("DepthBufferToTex")) return;
  camera_in_use = camera;
  if (MakeFramebuffer(*this)) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, width, height, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE,
                 nullptr);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer[0]);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, texture, 0);
  glBindRenderbuffer(GL_RENDERBUFFER, framebuffer[1]);

  camera->Render();

  FinishRender(*this, GL_TEXTURE_2D);
}
