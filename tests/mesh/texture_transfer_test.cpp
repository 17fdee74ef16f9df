// Texture transfers: a camera rendered into a texture and read back, cube
// faces written by number, the frame buffer's colour and depth copied, the
// shadow pass inside a render to texture, the framebuffer pair released with
// the last texture that shares it, and sides the driver cannot hold refused.

#include "tests/support/gl_test.h"

#include <algorithm>
#include <array>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/camera.h"
#include "engine/core/global.h"
#include "engine/core/light.h"
#include "engine/core/world.h"
#include "engine/mesh/image_file.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/shadow.h"
#include "engine/mesh/texture.h"
#include "tests/support/texture_sizes.h"

namespace {

constexpr int kSize = 64;
constexpr int kCentre = kSize / 2;

using Pixels = std::vector<unsigned char>;

std::array<int, 4> At(const Pixels& px, int x, int y, int w = kSize) {
  const unsigned char* p = &px[(static_cast<size_t>(y) * w + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

class TextureTransferTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    GraphicsInit();
    Global::width = kWidth;
    Global::height = kHeight;
    camera = Camera::CreateCamera(nullptr);
    camera->CameraViewport(0, 0, kSize, kSize);
    camera->CameraClsColor(0, 0, 255);
  }

  void TearDown() override {
    for (ShadowObject* s : shadows) s->FreeShadow();
    for (Entity* e : owned) e->FreeEntity();
    camera->FreeEntity();
    camera_in_use = nullptr;
    // Textures leave their GL texture names to whoever made them (here, the
    // test); their framebuffer pairs go with them.
    for (Texture* t : textures) {
      glDeleteTextures(1, &t->texture);
      t->FreeTexture();
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }

  Texture* Make(int size, int flags) {
    Texture* t = Texture::CreateTexture(size, size, flags);
    textures.push_back(t);
    return t;
  }

  // A red full-bright cube straight ahead: it covers the centre of the view.
  Mesh* Cube() {
    Mesh* m = Mesh::CreateCube(nullptr);
    m->PositionEntity(0, 0, 5);
    m->EntityColor(255, 0, 0);
    m->EntityFX(1);
    owned.push_back(m);
    return m;
  }

  static Pixels Read(Texture* t) {
    Pixels px(static_cast<size_t>(t->width) * t->height * 4, 0);
    t->TexToBuffer(px.data());
    return px;
  }

  Camera* camera = nullptr;
  std::vector<Entity*> owned;
  std::vector<Texture*> textures;
  std::vector<ShadowObject*> shadows;
};

GLint FramebufferBinding() {
  GLint fb = -1;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fb);
  return fb;
}

}  // namespace

TEST_F(TextureTransferTest, CameraRenderedIntoATextureReadsBack) {
  Cube();
  Texture* t = Make(kSize, 0);
  t->CameraToTex(camera);
  EXPECT_EQ(camera_in_use, camera);
  EXPECT_EQ(FramebufferBinding(), 0);
  ASSERT_NE(t->framebuffer, nullptr);
  const uint32_t pair[2] = {t->framebuffer[0], t->framebuffer[1]};
  Pixels px = Read(t);
  EXPECT_TRUE(Near(At(px, kCentre, kCentre), 255, 0, 0));
  EXPECT_TRUE(Near(At(px, 2, 2), 0, 0, 255));

  // A second render reuses the pair and follows the scene.
  camera->CameraClsColor(0, 255, 0);
  t->CameraToTex(camera);
  EXPECT_EQ(t->framebuffer[0], pair[0]);
  EXPECT_EQ(t->framebuffer[1], pair[1]);
  px = Read(t);
  EXPECT_TRUE(Near(At(px, 2, 2), 0, 255, 0));
}

// cube_face numbers 0 -X, 1 +Z, 2 +X, 3 -Z, 4 -Y, 5 +Y for every transfer
// into a cube map (the strip loader has +Y and -Y the other way round); a
// face outside 0-5 receives nothing.
TEST_F(TextureTransferTest, CubeFacesLandInTheirTargets) {
  const GLenum targets[6] = {GL_TEXTURE_CUBE_MAP_NEGATIVE_X, GL_TEXTURE_CUBE_MAP_POSITIVE_Z,
                             GL_TEXTURE_CUBE_MAP_POSITIVE_X, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z,
                             GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, GL_TEXTURE_CUBE_MAP_POSITIVE_Y};
  const int colours[6][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {0, 255, 255}, {255, 0, 255}};
  constexpr int kFace = 8;
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "camera" : "buffer");
    Texture* t = Make(kFace, Texture::kFlagCubeMap);
    camera->CameraViewport(0, 0, kFace, kFace);
    for (int face = 0; face < 6; ++face) {
      t->cube_face = face;
      const int* c = colours[face];
      if (pass == 0) {
        camera->CameraClsColor(static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]));
        t->CameraToTex(camera);
      } else {
        Pixels px;
        for (int i = 0; i < kFace * kFace; ++i) {
          px.insert(px.end(), {uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2]), 255});
        }
        t->BufferToTex(px.data());
      }
    }
    // Nothing reaches a seventh face.
    t->cube_face = 6;
    const Pixels white(kFace * kFace * 4, 255);
    t->BufferToTex(white.data());
    t->BackBufferToTex();

    glBindTexture(GL_TEXTURE_CUBE_MAP, t->texture);
    for (int face = 0; face < 6; ++face) {
      Pixels px(kFace * kFace * 4, 0);
      glGetTexImage(targets[face], 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
      EXPECT_TRUE(Near(At(px, 1, 1, kFace), colours[face][0], colours[face][1], colours[face][2])) << face;
    }
    // A cube map cannot be read as a 2D texture: the buffer is left alone.
    Pixels untouched(kFace * kFace * 4, 7);
    t->TexToBuffer(untouched.data());
    EXPECT_EQ(untouched, Pixels(kFace * kFace * 4, 7));
  }
}

TEST_F(TextureTransferTest, BackBufferCopiesIntoTheTexture) {
  glDisable(GL_SCISSOR_TEST);
  glClearColor(1.0f, 1.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_SCISSOR_TEST);
  Texture* t = Make(16, 0);
  t->BackBufferToTex();
  const Pixels px = Read(t);
  EXPECT_TRUE(Near(At(px, 3, 3, 16), 255, 255, 0));
  EXPECT_TRUE(Near(At(px, 15, 15, 16), 255, 255, 0));
}

// Depth where the cube is lies in front of the far plane; elsewhere it is 1.
TEST_F(TextureTransferTest, DepthIsCopiedOrRendered) {
  Cube();
  auto depth_at = [](Texture* t, int x, int y) {
    std::vector<float> depth(static_cast<size_t>(kSize) * kSize, -1.0f);
    glBindTexture(GL_TEXTURE_2D, t->texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    return depth[static_cast<size_t>(y) * kSize + x];
  };

  camera->Render();
  Texture* copied = Make(kSize, 0);
  copied->DepthBufferToTex(nullptr);
  EXPECT_EQ(copied->framebuffer, nullptr);
  EXPECT_LT(depth_at(copied, kCentre, kCentre), 1.0f);
  EXPECT_EQ(depth_at(copied, 2, 2), 1.0f);

  Texture* rendered = Make(kSize, 0);
  rendered->DepthBufferToTex(camera);
  EXPECT_NE(rendered->framebuffer, nullptr);
  EXPECT_EQ(FramebufferBinding(), 0);
  EXPECT_LT(depth_at(rendered, kCentre, kCentre), 1.0f);
  EXPECT_EQ(depth_at(rendered, 2, 2), 1.0f);
}

// The scene of the shadow tests, rendered into a texture: a wall at z = 10,
// the cube at z = 5, a light at (0, 0, 2). The shadow ring on the wall lies
// between 0.25 and 0.4 of the half-view, so pixel 42 ((42.5 - 32) / 32 =
// 0.33) is the white wall darkened by half.
TEST_F(TextureTransferTest, RenderToTextureRunsTheShadowPass) {
  Mesh* wall = Mesh::CreateQuad(nullptr);
  owned.push_back(wall);
  wall->PositionEntity(0, 0, 10);
  wall->ScaleEntity(10, 10, 1);
  wall->EntityFX(1);
  Light* light = Light::CreateLight(2, nullptr);
  owned.push_back(light);
  light->PositionEntity(0, 0, 2);
  shadows.push_back(ShadowObject::CreateShadow(Cube(), 0));

  Texture* t = Make(kSize, 0);
  t->CameraToTex(camera);
  const Pixels px = Read(t);
  EXPECT_TRUE(Near(At(px, kCentre, kCentre), 255, 0, 0));
  EXPECT_TRUE(Near(At(px, 42, kCentre), 128, 128, 128));
  EXPECT_TRUE(Near(At(px, 60, kCentre), 255, 255, 255));
}

// The pair a render made is shared by the texture's copies: it stays while
// one of them is left and goes, GL objects and all, with the last.
TEST_F(TextureTransferTest, TheFramebufferPairGoesWithTheLastTextureSharingIt) {
  Cube();
  Texture* t = Texture::CreateTexture(kSize, kSize, 0);
  t->CameraToTex(camera);
  ASSERT_NE(t->framebuffer, nullptr);
  const GLuint framebuffer = t->framebuffer[0];
  const GLuint renderbuffer = t->framebuffer[1];
  Texture* first_copy = t->Copy();
  Texture* second_copy = t->Copy();
  const GLuint name = t->texture;

  // Once the original is gone its copies still hold the pair. A copy that
  // shared it without holding it would be left pointing at freed memory:
  // the test stops here, by name, before any copy touches it.
  t->FreeTexture();
  ASSERT_TRUE(glIsFramebuffer(framebuffer)) << "the copies' framebuffer went with the original";
  ASSERT_TRUE(glIsRenderbuffer(renderbuffer));
  camera->CameraClsColor(0, 255, 0);
  first_copy->CameraToTex(camera);
  EXPECT_EQ(first_copy->framebuffer[0], framebuffer);
  EXPECT_TRUE(Near(At(Read(first_copy), 2, 2), 0, 255, 0));

  first_copy->FreeTexture();
  ASSERT_TRUE(glIsFramebuffer(framebuffer));
  ASSERT_TRUE(glIsRenderbuffer(renderbuffer));
  // The copy left still renders through the pair.
  camera->CameraClsColor(255, 255, 0);
  second_copy->CameraToTex(camera);
  EXPECT_EQ(second_copy->framebuffer[0], framebuffer);
  EXPECT_TRUE(Near(At(Read(second_copy), 2, 2), 255, 255, 0));

  second_copy->FreeTexture();
  EXPECT_FALSE(glIsFramebuffer(framebuffer));
  EXPECT_FALSE(glIsRenderbuffer(renderbuffer));
  glDeleteTextures(1, &name);
}

// A side longer than the driver's largest reaches no transfer into the
// texture: each writes its one line and leaves the texture as it was. The
// largest side itself is taken. Either side alone too long is refused. The
// sizes run from those the driver survives unchecked (it only sets an error)
// to those it does not (a side of INT_MAX ends the program inside it), and
// the test stops at the first size let through, so that a check that reads
// one side only fails here by name.
TEST_F(TextureTransferTest, SidesTheDriverCannotHoldAreRefused) {
  const int largest = MaxImageSide();
  ASSERT_GT(largest, kSize);
  Cube();
  // Enough pixels for every size short of INT_MAX: a size let through must
  // fail by its check, not by the upload reading past the buffer.
  const std::vector<unsigned char> pixels(size_t{4} * 16 * std::max(largest + 1, 100000), 255);
  struct Transfer {
    const char* word;
    std::function<void(Texture*)> run;
  };
  const Transfer transfers[] = {
      {"BufferToTex", [&](Texture* t) { t->BufferToTex(pixels.data()); }},
      {"BackBufferToTex", [](Texture* t) { t->BackBufferToTex(); }},
      {"CameraToTex", [this](Texture* t) { t->CameraToTex(camera); }},
      {"DepthBufferToTex", [this](Texture* t) { t->DepthBufferToTex(camera); }},
      {"DepthBufferToTex", [](Texture* t) { t->DepthBufferToTex(nullptr); }},
  };
  const int sizes[][2] = {{largest + 1, 1}, {4, largest + 1}, {largest + 1, 16}, {16, largest + 1},
                          {100000, 4},     {4, 100000},     {INT_MAX, 1},      {1, INT_MAX}};
  for (const auto& size : sizes) {
    for (const Transfer& transfer : transfers) {
      SCOPED_TRACE(std::string(transfer.word) + " into " + std::to_string(size[0]) + " x " +
                   std::to_string(size[1]));
      Texture* t = Make(size[0], 0);
      t->height = size[1];
      testing::internal::CaptureStderr();
      transfer.run(t);
      const std::string said = testing::internal::GetCapturedStderr();
      EXPECT_EQ(t->framebuffer, nullptr);
      ExpectSizeRefused(said, transfer.word, size[0], size[1], largest, t->texture);
    }
    if (HasFailure()) return;
  }

  Texture* widest = Make(largest, 0);
  widest->height = 1;
  camera->CameraViewport(0, 0, 1, 1);
  testing::internal::CaptureStderr();
  widest->CameraToTex(camera);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(widest->framebuffer, nullptr);
  GLint width = 0;
  glBindTexture(GL_TEXTURE_2D, widest->texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  EXPECT_EQ(width, largest);
}
