// Texture and brush members: which files go to the pixel-buffer path, what
// is shared, the alpha arithmetic, the size and path helpers, and the
// release of texture and brush handles.

#include <png.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/commands/internal.h"
#include "api/wrapper/t_brush.h"
#include "api/wrapper/t_camera.h"
#include "api/wrapper/t_texture.h"
#include "engine/content/fluid.h"
#include "engine/mesh/image_file.h"
#include "host/files.h"
#include "host/pixmap.h"
#include "host/text.h"
#include "tests/host/scratch_dir.h"
#include "tests/support/gl_test.h"
#include "tests/support/log_capture.h"
#include "tests/support/outside_files.h"
#include "tests/support/texture_sizes.h"
#include "tests/wrapper/wrapper_fixture.h"

namespace {

class TextureMembersTest : public GlTest {
 protected:
  static void SetUpTestSuite() {
    InitWrapperModule();
    if (TGlobal::root_ent == nullptr) TGlobal::InitGlobals();
  }
  void SetUp() override {
    GlTest::SetUp();
    char name[] = "/tmp/texture_members_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // A PNG of RGBA pixels (0xAARRGGBB, row by row) under the given name; the
  // host tells PNG by its bytes, so a ".jpg" name still decodes exactly.
  std::string WriteImage(const std::string& name, int width, int height, const std::vector<uint32_t>& argb) {
    std::vector<uint8_t> bytes;
    for (uint32_t c : argb) {
      bytes.insert(bytes.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), uint8_t(c >> 24)});
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    const std::string path = dir_ + "/" + name;
    EXPECT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, bytes.data(), 0, nullptr));
    return path;
  }
  // Level 0 of the texture as 0xAARRGGBB.
  static std::vector<uint32_t> Pixels(TTexture* t) {
    std::vector<uint8_t> rgba(size_t(*t->width) * *t->height * 4);
    t->TexToBuffer(rgba.data(), 0);
    std::vector<uint32_t> out;
    for (size_t i = 0; i < rgba.size(); i += 4) {
      out.push_back(uint32_t(rgba[i + 3]) << 24 | uint32_t(rgba[i]) << 16 | uint32_t(rgba[i + 1]) << 8 | rgba[i + 2]);
    }
    return out;
  }
  std::string dir_;
};

TEST_F(TextureMembersTest, FileNamesChooseTheLoader) {
  struct Case {
    const char* name;
    bool pixel_buffer;  // built from a host pixel buffer: unlisted, no file name
  };
  const Case cases[] = {{"wall.JPG", true}, {"wall.jpeg", true}, {"wall.png", false}, {"wall", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteImage(c.name, 3, 2, std::vector<uint32_t>(6, 0xFF102030u));
    TTexture* first = TTexture::LoadTexture(path, 1);
    TTexture* second = TTexture::LoadTexture(path, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first->width, 3);  // no power-of-two adjustment on either path
    if (c.pixel_buffer) {
      EXPECT_STREQ(TextureName_(first->instance), "");
      EXPECT_NE(first->instance, second->instance);
    } else {
      // The engine shares the texture, and so its handle.
      EXPECT_EQ(first, second);
    }
    first->FreeTexture();
    if (second != first) second->FreeTexture();
  }
  // A directory with a dot holds a name without an extension.
  EXPECT_EQ(host::ExtractExt("art.old/wall"), "");
}

TEST_F(TextureMembersTest, MaskedAlphaAndApplyAlpha) {
  // alpha = trunc(d * d * 0.003921569): 255 -> 255, 128 -> 64, 0 -> 0, and
  // with all colour bits the highest non-zero byte: red, else green, else blue.
  // Eight wide: the engine's upload keeps power-of-two sizes exact.
  const std::vector<uint32_t> image = {0xFFFF0000u, 0xFF800000u, 0xFF000000u, 0xFF0010FFu,
                                       0xFF000080u, 0xFF000010u, 0xFF000000u, 0xFF000000u};
  const std::string path = WriteImage("key.jpg", 8, 1, image);
  TTexture* red_mask = TTexture::LoadTextureAlpha(path, 2, 0x00FF0000u);
  ASSERT_NE(red_mask, nullptr);
  const std::vector<uint32_t> got = Pixels(red_mask);
  const uint32_t red_alpha[] = {255, 64, 0, 0, 0, 0};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(got[i] >> 24, red_alpha[i]) << i;
    EXPECT_EQ(got[i] & 0xFFFFFFu, image[i] & 0xFFFFFFu) << i;
  }
  TTexture* all_mask = TTexture::LoadTextureAlpha(path, 2, 0x00FFFFFFu);
  // 0x0010FF: green 16 -> 1; 0x000080: blue 128 -> 64; 0x000010: 16 -> 1.
  const uint32_t all_alpha[] = {255, 64, 0, 1, 64, 1};
  const std::vector<uint32_t> got_all = Pixels(all_mask);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(got_all[i] >> 24, all_alpha[i]) << i;
  // Mask 0 keeps the loaded alpha.
  TTexture* plain = TTexture::LoadTextureAlpha(path, 2, 0);
  EXPECT_EQ(Pixels(plain)[2] >> 24, 255u);
  // An unreadable image gives an empty texture.
  TTexture* missing = TTexture::LoadTextureAlpha(dir_ + "/none.jpg", 2, 0);
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(*missing->width, 0);
  for (TTexture* t : {red_mask, all_mask, plain, missing}) t->FreeTexture();

  // ApplyAlpha: trunc((r + g + b) * 0.33333334): white 255, pure red 85.
  host::Pixmap* source = host::CreatePixmap(2, 1, host::PF_RGB888);
  source->WritePixel(0, 0, 0xFFFFFFFFu);
  source->WritePixel(1, 0, 0xFFFF0000u);
  host::Pixmap* with_alpha = TTexture::ApplyAlpha(source);
  ASSERT_NE(with_alpha, source);
  EXPECT_EQ(with_alpha->ReadPixel(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(with_alpha->ReadPixel(1, 0), 0x55FF0000u);
  EXPECT_EQ(source->format, host::PF_RGB888);
}

// The wrapper's own image loaders, given what is no image file: a FIFO
// nobody writes to, a directory, /dev/zero, and sparse files past the
// longest image the host reads or holding zeros where the image's first bytes
// belong. Each gives an empty texture (FileFind: 0) at once, without opening
// the FIFO (whose open would wait for a writer) or reading the rest.
TEST_F(TextureMembersTest, WhatIsNoImageFileGivesAnEmptyTextureUnread) {
  const OutsideFiles make(dir_);
  const std::string fifo = make.Fifo("pipe.jpg");
  FifoWatch watch;
  watch.Add(fifo);
  // Catches an open too short for the watch's polls.
  BlockedWriter writer(fifo);
  ASSERT_TRUE(writer.Blocked());
  const std::string jpeg_head("\xff\xd8\xff\xe0\0\x10JFIF\0", 11);
  const std::pair<std::string, bool> files[] = {
      // (name, whether it is a file at all)
      {fifo, false},
      {make.Directory("folder.jpg"), false},
      {make.Zeros("zero.jpg"), false},
      {make.Sparse("long.jpg", jpeg_head, host::kMaxPixmapFileBytes + 1), true},
      {make.Sparse("zeros.jpeg", "", host::kMaxPixmapFileBytes), true},
  };
  const auto empty = [](TTexture* t) {
    const bool is_empty = t != nullptr && *t->width == 0 && *t->height == 0;
    if (t != nullptr) t->FreeTexture();
    return is_empty;
  };
  for (const auto& [file, is_file] : files) {
    SCOPED_TRACE(file);
    const LoadCost cost;
    EXPECT_TRUE(empty(TTexture::LoadTexture(file, 2)));  // ".jpg": the pixel-buffer path
    EXPECT_TRUE(empty(TTexture::LoadTextureAlpha(file, 2, 0x00FFFFFFu)));
    LogCapture log;
    std::string path = file;
    EXPECT_EQ(TTexture::FileFind(path), is_file ? 1 : 0);
    EXPECT_FALSE(watch.Opened()) << "opened the FIFO, which waits for a writer";
    EXPECT_LT(cost.BytesRead(), int64_t{1} << 20) << "read the file";
    EXPECT_LT(cost.PeakGrowth(), int64_t{64} << 20) << "took memory for the file";
  }
  std::this_thread::sleep_for(BlockedWriter::kSettle);
  EXPECT_FALSE(writer.Released()) << "opened the FIFO";
}

TEST_F(TextureMembersTest, SizesAndPaths) {
  const std::pair<int, int> pow2[] = {{-3, 1}, {0, 1}, {1, 1}, {3, 4}, {256, 256}, {257, 512}};
  for (const auto& c : pow2) EXPECT_EQ(TTexture::Pow2Size(c.first), c.second) << c.first;
  host::Pixmap* square = host::CreatePixmap(256, 256, host::PF_RGBA8888);
  EXPECT_EQ(TTexture::AdjustPixmap(square), square);
  host::Pixmap* odd = host::CreatePixmap(300, 200, host::PF_RGBA8888);
  host::Pixmap* adjusted = TTexture::AdjustPixmap(odd);
  ASSERT_NE(adjusted, odd);
  EXPECT_EQ(adjusted->width, 512);
  EXPECT_EQ(adjusted->height, 256);

  const std::string cwd = host::CurrentDir();
  ASSERT_TRUE(host::ChangeDir(dir_));
  WriteImage("wall.png", 1, 1, {0xFFFFFFFFu});
  std::vector<std::string> log;
  host::SetDebugLogHook([&](const std::string& line) { log.push_back(line); });
  std::string path = "D:\\art\\wall.png";
  EXPECT_EQ(TTexture::FileFind(path), 1);
  EXPECT_EQ(path, "wall.png");
  std::string mixed = "x/y\\gone.png";
  EXPECT_EQ(TTexture::FileFind(mixed), 0);
  EXPECT_EQ(mixed, "gone.png");
  host::SetDebugLogHook(nullptr);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "ERROR: Cannot find texture: gone.png");
  EXPECT_EQ(TTexture::FileAbs("tex/a.png"), host::CurrentDir() + "/tex/a.png");
  EXPECT_EQ(TTexture::FileAbs("D:\\x\\y.png"), "D:/x/y.png");
  ASSERT_TRUE(host::ChangeDir(cwd));
}

TEST_F(TextureMembersTest, FreesHappenOnceAndBrushesLeaveTextureHandles) {
  TTexture* texture = TTexture::CreateTexture(4, 4, 1, 1);
  Texture* address = texture->instance;
  TBrush* brush = TBrush::CreateBrush(255, 255, 255);
  brush->BrushTexture(texture, 0, 0);
  EXPECT_EQ(brush->tex[0], texture);
  EXPECT_EQ(brush->GetBrushTexture(0), texture);
  brush->FreeBrush();
  brush->FreeBrush();  // ASan would see the brush freed twice
  EXPECT_EQ(brush->tex[0], nullptr);
  EXPECT_EQ(TTexture::GetObject(address), texture);
  texture->FreeTexture();
  texture->FreeTexture();
  EXPECT_EQ(TTexture::GetObject(address), nullptr);
  EXPECT_EQ(texture->exists, 0);
}

// A black 32x32 target and a camera that clears green into it.
struct GreenIntoBlack {
  TTexture* target;
  TCamera* camera;
};
GreenIntoBlack MakeGreenIntoBlack() {
  TGlobal::GraphicsInit();
  TTexture* target = TTexture::CreateTexture(32, 32, 1, 1);
  std::vector<uint8_t> black(32 * 32 * 4, 0);
  target->BufferToTex(black.data(), 0);
  Camera* cam = CreateCamera_(nullptr);
  CameraViewport_(cam, 0, 0, 32, 32);
  CameraClsColor_(cam, 0, 255, 0);
  TCamera* camera = host::Cast<TCamera>(TEntity::GetObject(cam));
  if (camera == nullptr) camera = TCamera::CreateObject(cam);
  return {target, camera};
}

TEST_F(TextureMembersTest, ExtFramebufferPathRendersTheCameraIntoTheFrame) {
  auto [target, camera] = MakeGreenIntoBlack();
  TTexture::force_ext_framebuffers = true;
  target->CameraToTex(camera, 0);
  TTexture::force_ext_framebuffers = false;
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // The green clear reached the texture.
  EXPECT_EQ(Pixels(target)[32 * 16 + 16] & 0xFFFFFFu, 0x00FF00u);
  target->FreeTexture();
  camera->FreeEntity();
}

// The EXT path refuses the sizes the engine's path refuses, with the same
// line: a texture given a side longer than the driver's largest (one made
// before any context, which creation cannot check) reaches no transfer, and
// no framebuffer is made for it. Either side alone too long is refused. The
// sizes run from those the driver survives unchecked to those it does not
// (INT_MAX ends the program inside it), and the test stops at the first size
// let through, so that a check of one side only fails here by name.
TEST_F(TextureMembersTest, ExtFramebufferPathRefusesSidesTheDriverCannotHold) {
  auto [first, camera] = MakeGreenIntoBlack();
  first->FreeTexture();
  const int largest = MaxImageSide();
  struct Transfer {
    const char* word;
    std::function<void(TTexture*)> run;
  };
  const Transfer transfers[] = {
      {"CameraToTex", [camera = camera](TTexture* t) { t->CameraToTex(camera, 0); }},
      {"DepthBufferToTex", [camera = camera](TTexture* t) { t->DepthBufferToTex(camera); }},
      {"DepthBufferToTex", [](TTexture* t) { t->DepthBufferToTex(nullptr); }},
  };
  const int sizes[][2] = {{largest + 1, 1}, {4, largest + 1}, {16385, 16}, {16, 16385},
                          {100000, 4},     {4, 100000},     {INT_MAX, 1}, {1, INT_MAX}};
  TTexture::force_ext_framebuffers = true;
  for (const auto& size : sizes) {
    for (const Transfer& transfer : transfers) {
      SCOPED_TRACE(std::string(transfer.word) + " into " + std::to_string(size[0]) + " x " +
                   std::to_string(size[1]));
      TTexture* t = TTexture::CreateTexture(32, 32, 1, 1);
      *t->width = size[0];
      *t->height = size[1];
      testing::internal::CaptureStderr();
      transfer.run(t);
      const std::string said = testing::internal::GetCapturedStderr();
      EXPECT_EQ(t->framebuffer, nullptr);
      ExpectSizeRefused(said, transfer.word, size[0], size[1], largest, *t->texture);
      t->FreeTexture();
    }
    if (HasFailure()) break;
  }
  TTexture::force_ext_framebuffers = false;
  camera->FreeEntity();
}

// The same path asked for from a fluid's field function while a camera's
// pass draws: refused with one line, before it binds its framebuffer or
// renders, so the outer pass goes on drawing where it drew.
TTexture* ext_target = nullptr;
TCamera* ext_camera = nullptr;
bool ext_asked = false;
float AsksForTheExtPath(float x, float y, float z) {
  if (!ext_asked) {
    ext_asked = true;
    ext_target->CameraToTex(ext_camera, 0);
  }
  return 2.0f - (x * x + y * y + (z - 6) * (z - 6));
}

TEST_F(TextureMembersTest, ExtFramebufferPathIsRefusedWhileAPassDraws) {
  auto [target, camera] = MakeGreenIntoBlack();
  Fluid* fluid = CreateFluid_();
  FluidFunction_(fluid, AsksForTheExtPath);
  FluidThreshold_(fluid, 0.0f);
  ext_target = target;
  ext_camera = camera;
  ext_asked = false;
  TTexture::force_ext_framebuffers = true;
  testing::internal::CaptureStderr();
  RenderWorld_();
  const std::string said = testing::internal::GetCapturedStderr();
  TTexture::force_ext_framebuffers = false;
  EXPECT_TRUE(ext_asked);
  EXPECT_NE(said.find("CameraToTex: called while a camera pass is drawing"), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  GLint bound = -1;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ(bound, 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(Pixels(target)[32 * 16 + 16] & 0xFFFFFFu, 0u) << "nothing was rendered into the texture";
  FreeEntity_(fluid);
  target->FreeTexture();
  camera->FreeEntity();
}

}  // namespace
