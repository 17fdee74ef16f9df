/*
 * Checks texture loading, sharing, copying and freeing by writing small images to disk, loading
 * them through the static Texture functions and reading level 0 back from GL to compare colours.
 * Texture::tex_list and Texture::filter_list are static and outlive a single test, so tests that
 * load files first create a Scratch, which empties both lists at its start and end. Most checks
 * depend on that: a load with a known path and flags returns the listed texture instead of reading
 * the file again. Loops therefore free each texture before the next case, and textures outside the
 * list are freed by hand.
 */
#include "engine/mesh/texture.h"

#include <stb/stb_image_write.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/world.h"
#include "engine/mesh/image_file.h"
#include "tests/support/gl_test.h"

namespace {

struct Rgba {
  int r, g, b;
};

// Any two of these colours differ by 255 in at least one channel, so the tolerance in NearColour
// cannot mistake one for another.
const Rgba kRed{255, 0, 0};
const Rgba kGreen{0, 255, 0};
const Rgba kBlue{0, 0, 255};
const Rgba kWhite{255, 255, 255};
const Rgba kYellow{255, 255, 0};
const Rgba kMagenta{255, 0, 255};
const Rgba kCyan{0, 255, 255};
const Rgba kBlack{0, 0, 0};

// Compares channel by channel, since GL may store texels with less precision than was uploaded.
// With the default tolerance, 231 passes for a wanted 255 and 230 fails. Alpha is not looked at.
bool NearColour(const Rgba& got, const Rgba& want, int tolerance = 24) {
  return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
         std::abs(got.b - want.b) <= tolerance;
}

std::string Show(const Rgba& c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// Level 0 of one texture image, as GL holds it (rows in upload order).
struct TexImage {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;

  // Does no bounds check, so callers first assert the image size. The offset assumes tightly
  // packed RGBA rows: in a 64 wide image, (8, 8) starts at byte (8 * 64 + 8) * 4 = 2080.
  Rgba At(int x, int y) const {
    const unsigned char* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2]};
  }
};

// The two targets differ for cube maps: the texture is bound as GL_TEXTURE_CUBE_MAP, but size and
// pixels are queried per face. For a 2D texture both are GL_TEXTURE_2D. The texture stays bound
// afterwards.
TexImage ReadTexImage(GLenum bind_target, GLuint name, GLenum image_target) {
  TexImage image;
  glBindTexture(bind_target, name);
  glGetTexLevelParameteriv(image_target, 0, GL_TEXTURE_WIDTH, &image.width);
  glGetTexLevelParameteriv(image_target, 0, GL_TEXTURE_HEIGHT, &image.height);
  image.pixels.assign(static_cast<std::size_t>(image.width) * image.height * 4, 0);
  // A name without an image reports size 0, which leaves nothing to read and no buffer to read
  // into; the caller sees width 0.
  if (!image.pixels.empty()) {
    // Removes row padding, which At does not allow for. With an alignment of 8, a 65 pixel row of
    // 260 bytes would be padded to 264.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(image_target, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
  }
  return image;
}

// Per test: image files in a private directory, no texture filters, and every
// listed texture freed at the end so each test starts from an empty tex_list.
class Scratch {
 public:
  // Must be constructed inside a running test, because current_test_info() is null outside one.
  // The process id and test name keep the directories of parallel runs apart.
  Scratch() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("texture_test_" + std::to_string(getpid()) + "_" + info->name());
    std::filesystem::create_directories(dir_);
    Texture::ClearTextureFilters();
    FreeListed();
  }
  // As a local of the test body this runs before the fixture is torn down, and also when a failed
  // ASSERT returns early. Textures that are not in tex_list are not reached from here.
  ~Scratch() {
    FreeListed();
    Texture::ClearTextureFilters();
    // The error_code overload reports a failed removal without throwing, which in a destructor
    // would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Asks colour for each pixel, row 0 being the top, and writes it fully opaque. A failed write is
  // recorded as a test failure, but the path is still returned.
  std::string WritePng(const std::string& name, int w, int h,
                       const std::function<Rgba(int x, int y)>& colour) const {
    std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const Rgba c = colour(x, y);
        unsigned char* p = &pixels[(static_cast<std::size_t>(y) * w + x) * 4];
        p[0] = static_cast<unsigned char>(c.r);
        p[1] = static_cast<unsigned char>(c.g);
        p[2] = static_cast<unsigned char>(c.b);
        p[3] = 255;
      }
    }
    const std::string path = Path(name);
    EXPECT_NE(stbi_write_png(path.c_str(), w, h, 4, pixels.data(), w * 4), 0) << path;
    return path;
  }

  std::string WriteBytes(const std::string& name, const std::string& bytes) const {
    const std::string path = Path(name);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is handed out. Binary mode keeps the bytes free of newline translation.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  static std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  // Takes the front afresh on each round because FreeTexture removes the texture from the list.
  // The loop relies on that removal to end.
  static void FreeListed() {
    while (!Texture::tex_list.empty()) Texture::tex_list.front()->FreeTexture();
  }

  std::filesystem::path dir_;
};

// 64 x 64 in four 32 x 32 quadrants: red, green on top; blue, white below.
Rgba Quadrants(int x, int y) {
  if (y < 32) return x < 32 ? kRed : kGreen;
  return x < 32 ? kBlue : kWhite;
}

// Compares pointers without following them. It tells a texture that is not listed (0) from one
// listed once (1) or entered twice.
int ListedCount(const Texture* tex) {
  return static_cast<int>(std::count(Texture::tex_list.begin(), Texture::tex_list.end(), tex));
}

// Needs no GL context: it calls FilterFlags directly on a local Texture, with file and flags as
// the input. Without a Scratch it has to clear the shared filter list itself.
TEST(TextureFilterTest, FlagsComeFromEveryFilterWhoseTextIsInTheName) {
  struct Filter {
    std::string text;
    int32_t flags;
  };
  struct Case {
    std::vector<Filter> filters;
    std::string file;
    int32_t flags_in;
    int32_t want;
  };
  // The wanted value is flags_in with the flags of each matching filter added as bits. In the last
  // case the empty text gives 9 and "_mask" gives 4, making 13, while "_glow" is not in the name
  // and its 64 stays out.
  const Case cases[] = {
      {{}, "art/a.png", 0, 0},
      {{{"", 9}}, "art/a.png", 0, 9},
      {{{"", 9}}, "", 2, 11},  // the empty text is in the empty name too
      {{{"_mask", 4}}, "art/door_mask.png", 1, 5},
      {{{"_mask", 4}}, "art/door_MASK.png", 1, 1},  // case-sensitive
      {{{"", 9}, {"_mask", 4}, {"_glow", 64}}, "door_mask.png", 0, 13},
  };
  for (const Case& c : cases) {
    Texture::ClearTextureFilters();
    for (const Filter& f : c.filters) Texture::TextureFilter(f.text, f.flags);
    Texture tex;
    tex.file = c.file;
    tex.flags = c.flags_in;
    tex.FilterFlags();
    EXPECT_EQ(tex.flags, c.want) << "'" << c.file << "' with " << c.filters.size() << " filters";
  }
  Texture::ClearTextureFilters();
  EXPECT_TRUE(Texture::filter_list.empty());
}

TEST_F(GlTest, TextureSharedThroughTexListByPathAndFlags) {
  Scratch scratch;
  const std::string path = scratch.WritePng("crate.png", 16, 16, [](int, int) { return kRed; });

  Texture* first = Texture::LoadTexture(path, 0);
  Texture* again = Texture::LoadTexture(path, 0);
  EXPECT_EQ(again, first);
  EXPECT_EQ(ListedCount(first), 1);
  EXPECT_EQ(first->TextureName(), path);
  EXPECT_EQ(first->width, 16);
  EXPECT_EQ(first->height, 16);
  EXPECT_EQ(first->TexInList(), first);

  // The path alone does not identify a shared texture: different flags give a second list entry
  // with its own GL name.
  Texture* other_flags = Texture::LoadTexture(path, 2);
  EXPECT_NE(other_flags, first);
  EXPECT_NE(other_flags->texture, first->texture);
  EXPECT_EQ(Texture::tex_list.size(), 2u);

  // The flags compared are the ones after filtering: with the filter adding 4,
  // a load asking for 0 and one asking for 4 end up the same texture.
  const std::string masked = scratch.WritePng("door_mask.png", 8, 8, [](int, int) { return kBlue; });
  Texture::TextureFilter("_mask", 4);
  Texture* filtered = Texture::LoadTexture(masked, 0);
  EXPECT_EQ(filtered->flags, 4);
  EXPECT_EQ(Texture::LoadTexture(masked, 4), filtered);
  EXPECT_EQ(Texture::tex_list.size(), 3u);

  // A freed texture is no longer shared: the next load makes a new one.
  first->FreeTexture();
  EXPECT_EQ(Texture::tex_list.size(), 2u);
  // The entry loaded with flags 2 is still listed but does not match flags 0. The result is not
  // compared with the freed pointer, since a new object may be given the same address and the
  // comparison would prove nothing.
  Texture* reloaded = Texture::LoadTexture(path, 0);
  EXPECT_EQ(ListedCount(reloaded), 1);
  EXPECT_EQ(reloaded->TextureName(), path);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlTest, TextureDefaultFilterOfGraphicsInitAddsColourAndMipmapped) {
  Scratch scratch;
  const std::string path = scratch.WritePng("grass.png", 8, 8, [](int, int) { return kGreen; });

  GraphicsInit();
  // Asserted before front() is used, which is undefined on an empty list.
  ASSERT_EQ(Texture::filter_list.size(), 1u);
  EXPECT_EQ(Texture::filter_list.front().Text, "");
  EXPECT_EQ(Texture::filter_list.front().flags, 9);

  Texture* loaded = Texture::LoadTexture(path, 0);
  EXPECT_EQ(loaded->flags, 9);

  // A created texture has no file name, yet it gets 9 as well, because the empty filter text is
  // found in an empty name too.
  Texture* created = Texture::CreateTexture(256, 256, 0);
  EXPECT_EQ(created->flags, 9);
  EXPECT_NE(created->texture, 0u);
  EXPECT_EQ(created->width, 256);
  EXPECT_EQ(created->height, 256);
  EXPECT_EQ(created->TexInList(), nullptr);
  EXPECT_EQ(ListedCount(created), 0);
  // It was never listed, so Scratch would not free it.
  created->FreeTexture();

  Texture::ClearTextureFilters();
  // The texture loaded earlier is still listed with flags 9. Without the filter this request stays
  // at 0, so it does not match and a second texture is made from the same file.
  Texture* unfiltered = Texture::LoadTexture(path, 0);
  EXPECT_EQ(unfiltered->flags, 0);
  EXPECT_NE(unfiltered, loaded);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlTest, TextureStripFramesRunLeftToRightThenTopToBottom) {
  Scratch scratch;
  const std::string path = scratch.WritePng("tiles.png", 64, 64, Quadrants);

  // Each frame is checked at the middle of its top-left and bottom-right
  // quarter, which tells the four quadrants apart.
  struct FrameColours {
    Rgba top_left, bottom_right;
  };
  struct Case {
    int frame_w, frame_h, count;
    int want_frames;  // 0: no strip (frames stays unset)
    int want_w, want_h;
    std::vector<FrameColours> colours;  // per frame, or of `texture` without a strip
  };
  // A count above two asks for a strip, and the frames made are the smaller of count and the whole
  // frames that fit. For 32 x 64 with count 5, 64 / 32 = 2 columns and 64 / 64 = 1 row give 2
  // frames.
  const Case cases[] = {
      {32, 32, 4, 4, 32, 32, {{kRed, kRed}, {kGreen, kGreen}, {kBlue, kBlue}, {kWhite, kWhite}}},
      {32, 32, 3, 3, 32, 32, {{kRed, kRed}, {kGreen, kGreen}, {kBlue, kBlue}}},
      // More frames than the image holds: cut to the four there are.
      {32, 32, 9, 4, 32, 32, {{kRed, kRed}, {kGreen, kGreen}, {kBlue, kBlue}, {kWhite, kWhite}}},
      {32, 64, 5, 2, 32, 64, {{kRed, kBlue}, {kGreen, kWhite}}},
      {64, 32, 3, 2, 64, 32, {{kRed, kGreen}, {kBlue, kWhite}}},
      // One or two frames load the whole image as one texture.
      {32, 32, 2, 0, 64, 64, {{kRed, kWhite}}},
      {32, 32, 1, 0, 64, 64, {{kRed, kWhite}}},
      // No whole frame to cut: an empty texture.
      {0, 32, 4, 0, 0, 0, {}},
      {32, 0, 4, 0, 0, 0, {}},
      {-32, 32, 4, 0, 0, 0, {}},
      {128, 32, 4, 0, 0, 0, {}},
      {32, 65, 4, 0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frame_w) + "x" + std::to_string(c.frame_h) + " count " +
                 std::to_string(c.count));
    Texture* tex = Texture::LoadAnimTexture(path, 0, c.frame_w, c.frame_h, 0, c.count);
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(ListedCount(tex), 1);
    EXPECT_EQ(tex->width, c.want_w);
    EXPECT_EQ(tex->height, c.want_h);
    EXPECT_NE(tex->texture, 0u);

    // Collects the GL names to read back: the frames of a strip, or the single texture. An empty
    // texture adds none, which matches its empty colour list and skips the loop below.
    std::vector<GLuint> names;
    if (c.want_frames > 0) {
      EXPECT_EQ(tex->no_frames, c.want_frames);
      ASSERT_NE(tex->frames, nullptr);
      EXPECT_EQ(tex->texture, tex->frames[0]);
      names.assign(tex->frames, tex->frames + tex->no_frames);
    } else {
      EXPECT_EQ(tex->no_frames, 1);
      EXPECT_EQ(tex->frames, nullptr);
      if (!c.colours.empty()) names.push_back(tex->texture);
    }

    ASSERT_EQ(names.size(), c.colours.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      const TexImage image = ReadTexImage(GL_TEXTURE_2D, names[i], GL_TEXTURE_2D);
      ASSERT_EQ(image.width, c.want_w) << "frame " << i;
      ASSERT_EQ(image.height, c.want_h) << "frame " << i;
      // Sampling at one and three quarters stays clear of the edges. In a 32 x 64 frame the points
      // are (8, 16) and (24, 48), so frame 0 of that case must show red and then blue.
      const Rgba tl = image.At(image.width / 4, image.height / 4);
      const Rgba br = image.At(3 * image.width / 4, 3 * image.height / 4);
      EXPECT_TRUE(NearColour(tl, c.colours[i].top_left)) << "frame " << i << " " << Show(tl);
      EXPECT_TRUE(NearColour(br, c.colours[i].bottom_right)) << "frame " << i << " " << Show(br);
    }
    if (c.want_frames == 0 && c.colours.empty()) {
      const TexImage image = ReadTexImage(GL_TEXTURE_2D, tex->texture, GL_TEXTURE_2D);
      EXPECT_EQ(image.width, 0);  // a name with no image
    }
    // The cases share path and flags, so a texture left in the list would be returned for the next
    // case whatever its frame size.
    tex->FreeTexture();
  }
  EXPECT_TRUE(Texture::tex_list.empty());
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlTest, TextureCubeStripFacesInStripOrder) {
  Scratch scratch;
  // Matched by index with face_target below: the face at position i from the left of the strip has
  // colour i and must end up on target i.
  const std::array<Rgba, 6> face_colour = {kRed, kGreen, kBlue, kYellow, kMagenta, kCyan};
  const GLenum face_target[6] = {
      GL_TEXTURE_CUBE_MAP_NEGATIVE_X, GL_TEXTURE_CUBE_MAP_POSITIVE_Z,
      GL_TEXTURE_CUBE_MAP_POSITIVE_X, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z,
      GL_TEXTURE_CUBE_MAP_POSITIVE_Y, GL_TEXTURE_CUBE_MAP_NEGATIVE_Y,
  };

  struct Case {
    int image_w, image_h;
    int want_w, want_h;  // one face
  };
  // 392 is no multiple of six: faces are 65 wide and the two spare columns on
  // the right (black) are dropped; every face must still come out upright.
  const Case cases[] = {{384, 64, 64, 64}, {392, 65, 65, 65}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.image_w) + "x" + std::to_string(c.image_h));
    // 392 / 6 gives 65, so the faces cover columns 0 to 389. Columns 390 and 391 divide to 6, and
    // the check in the lambda below keeps them from indexing past the six colours.
    const int face_w = c.image_w / 6;
    const std::string path =
        scratch.WritePng("sky" + std::to_string(c.image_w) + ".png", c.image_w, c.image_h,
                         [&](int x, int) { return x / face_w < 6 ? face_colour[x / face_w] : kBlack; });

    Texture* tex = Texture::LoadTexture(path, Texture::kFlagCubeMap);
    EXPECT_EQ(tex->width, c.want_w);
    EXPECT_EQ(tex->height, c.want_h);
    EXPECT_EQ(tex->no_frames, 1);
    EXPECT_EQ(tex->frames, nullptr);
    EXPECT_EQ(ListedCount(tex), 1);

    for (int face = 0; face < 6; ++face) {
      const TexImage image = ReadTexImage(GL_TEXTURE_CUBE_MAP, tex->texture, face_target[face]);
      ASSERT_GT(image.width, 0) << "face " << face;
      ASSERT_GT(image.height, 0) << "face " << face;
      // Near the corners and in the middle: a face read with the wrong row
      // stride drifts sideways row by row into its neighbours.
      const int xs[] = {3, image.width / 2, image.width - 4};
      const int ys[] = {2, image.height / 2, image.height - 3};
      // For a 65 pixel face these are columns 3, 32, 61 and rows 2, 32, 62. Stepping 390 pixels a
      // row through the 392 wide image would shift each row by two more columns, 64 by row 32,
      // which lands in another face.
      for (int y : ys) {
        for (int x : xs) {
          const Rgba got = image.At(x, y);
          EXPECT_TRUE(NearColour(got, face_colour[face]))
              << "face " << face << " at " << x << "," << y << " " << Show(got);
        }
      }
    }
    tex->FreeTexture();
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A cube map's faces are square: a strip whose height is not a sixth of its
// width gives the empty cube map, and leaves no GL error behind.
TEST_F(GlTest, TextureCubeStripWithoutSquareFacesIsEmpty) {
  Scratch scratch;
  // A sixth of each width is 64, 64, 10 and 1, against heights of 32, 65, 64 and 2. The faces are
  // thus too low once and too tall three times, down to the smallest possible width.
  const int sizes[][2] = {{384, 32}, {384, 65}, {60, 64}, {6, 2}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
    const std::string path =
        scratch.WritePng("strip" + std::to_string(size[0]) + "x" + std::to_string(size[1]) + ".png", size[0],
                         size[1], [](int, int) { return kRed; });
    Texture* tex = Texture::LoadTexture(path, Texture::kFlagCubeMap);
    EXPECT_EQ(tex->width, 0);
    EXPECT_EQ(tex->height, 0);
    // The empty cube map still owns a GL name, so it can be bound; it just has no image, as the
    // face read below shows.
    EXPECT_NE(tex->texture, 0u);
    const TexImage face = ReadTexImage(GL_TEXTURE_CUBE_MAP, tex->texture, GL_TEXTURE_CUBE_MAP_NEGATIVE_X);
    EXPECT_EQ(face.width, 0);
    // Checked inside the loop so that an error is reported under the size that caused it.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    tex->FreeTexture();
  }
}

// The longest side comes from the context, read once.
TEST_F(GlTest, TextureSideLimitIsTheContexts) {
  // Starts at 0 because a failed query leaves the variable untouched, and the assertion below then
  // catches it.
  GLint side = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
  ASSERT_GT(side, 0);
  EXPECT_EQ(MaxImageSide(), side);
}

TEST_F(GlTest, TextureUnreadableImageGivesEmptyListedTexture) {
  Scratch scratch;
  // Noise keeps the PNG from compressing to a few bytes, so the cuts below fall inside real image
  // data. The masks hold each channel within 0 to 255.
  const std::string good = scratch.WritePng("noise.png", 64, 64, [](int x, int y) {
    return Rgba{(x * 37 + y * 11) & 255, (x * 5 + y * 91) & 255, (x * y) & 255};
  });
  const std::string png = Scratch::ReadBytes(good);
  ASSERT_GT(png.size(), 200u);

  enum Loader { kSingle, kStrip, kCube };
  struct Case {
    const char* label;
    std::string bytes;  // file contents
    bool missing;       // no file at all
    Loader loader;
  };
  // A PNG has an 8 byte signature and a 25 byte header chunk, so 40 bytes end just after the
  // header. Dropping 20 removes the 12 byte end chunk and 8 bytes before it. The PGM data is
  // complete: 2 * 2 * 2 = 8 bytes and 12 * 2 * 2 = 48. The 12 x 2 strip also has square 2 x 2
  // faces, so its shape is not what makes it fail.
  const Case cases[] = {
      {"missing", "", true, kSingle},
      {"missing strip", "", true, kStrip},
      {"missing cube", "", true, kCube},
      {"empty file", "", false, kSingle},
      {"not an image", "this is not an image at all, just some text", false, kSingle},
      {"png signature only", png.substr(0, 8), false, kSingle},
      {"png cut after header", png.substr(0, 40), false, kSingle},
      {"png cut in the middle", png.substr(0, png.size() / 2), false, kSingle},
      {"png cut in the middle, strip", png.substr(0, png.size() / 2), false, kStrip},
      {"png cut in the middle, cube", png.substr(0, png.size() / 2), false, kCube},
      {"png without its last bytes", png.substr(0, png.size() - 20), false, kSingle},
      // 16 bits per sample in a binary PGM: the decoder read past its buffer.
      {"16-bit pgm", std::string("P5\n2 2\n65535\n") + std::string(8, '\x33'), false, kSingle},
      {"16-bit pgm, cube", std::string("P5\n12 2\n65535\n") + std::string(48, '\x33'), false, kCube},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = "bad" + std::to_string(n++) + ".png";
    // For a missing file the path is only built, and nothing is created there.
    const std::string path = c.missing ? scratch.Path(name) : scratch.WriteBytes(name, c.bytes);

    Texture* tex = nullptr;
    switch (c.loader) {
      case kSingle: tex = Texture::LoadTexture(path, 0); break;
      // Four 16 x 16 frames would fit in the intact 64 x 64 image, so an empty result comes from
      // the damaged data and not from the frame size.
      case kStrip: tex = Texture::LoadAnimTexture(path, 0, 16, 16, 0, 4); break;
      case kCube: tex = Texture::LoadTexture(path, Texture::kFlagCubeMap); break;
    }
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(tex->width, 0);
    EXPECT_EQ(tex->height, 0);
    EXPECT_EQ(tex->no_frames, 1);
    EXPECT_EQ(tex->frames, nullptr);
    EXPECT_NE(tex->texture, 0u);
    EXPECT_EQ(ListedCount(tex), 1);
    // A name that resolves nowhere is stored empty; a file that exists keeps
    // its name even when it holds no image.
    EXPECT_EQ(tex->TextureName(), c.missing ? std::string() : path);
    // Missing files are all stored under the empty name, so without this the strip case would be
    // handed the texture of the single case before it.
    tex->FreeTexture();
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlTest, TextureFailedLoadsOfMissingFilesShareOneEmptyTexture) {
  Scratch scratch;
  // Both paths resolve nowhere and are stored as an empty name with flags 0, so the second load
  // finds the first one's entry. Scratch frees the shared texture once.
  Texture* a = Texture::LoadTexture(scratch.Path("nowhere/a.png"), 0);
  Texture* b = Texture::LoadTexture(scratch.Path("b.png"), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->TextureName(), "");
  EXPECT_EQ(Texture::tex_list.size(), 1u);
}

TEST_F(GlTest, TextureCopySharesGlNamesAndIsNotListed) {
  Scratch scratch;
  const std::string path = scratch.WritePng("tiles.png", 64, 64, Quadrants);

  Texture* original = Texture::LoadTexture(path, 0);
  // These settings give the copy something to carry over. The stored form differs from the
  // arguments: scales are kept as reciprocals (2 becomes 0.5, 4 becomes 0.25) and positions are
  // negated (0.25 becomes -0.25, -1 becomes 1), while the angle stays 30.
  original->TextureBlend(3);
  original->TextureCoords(1);
  original->ScaleTexture(2, 4);
  original->PositionTexture(0.25f, -1);
  original->RotateTexture(30);
  original->tex_env_count = 2;

  Texture* copy = original->Copy();
  EXPECT_EQ(copy->texture, original->texture);
  EXPECT_EQ(copy->file, path);
  EXPECT_EQ(copy->blend, 3);
  EXPECT_EQ(copy->coords, 1);
  EXPECT_FLOAT_EQ(copy->u_scale, 0.5f);
  EXPECT_FLOAT_EQ(copy->v_scale, 0.25f);
  EXPECT_FLOAT_EQ(copy->u_pos, -0.25f);
  EXPECT_FLOAT_EQ(copy->v_pos, 1.0f);
  EXPECT_FLOAT_EQ(copy->angle, 30.0f);
  EXPECT_EQ(copy->width, 64);
  // The count was set to 2 on the original; a copy starts again at 0.
  EXPECT_EQ(copy->tex_env_count, 0);
  EXPECT_EQ(ListedCount(copy), 0);
  EXPECT_EQ(Texture::tex_list.size(), 1u);

  copy->FreeTexture();
  EXPECT_EQ(Texture::tex_list.size(), 1u);
  // Freeing the copy must not delete the GL texture it shares. Reading red from the top-left
  // quadrant shows that the original still has its image.
  const TexImage image = ReadTexImage(GL_TEXTURE_2D, original->texture, GL_TEXTURE_2D);
  ASSERT_EQ(image.width, 64);
  EXPECT_TRUE(NearColour(image.At(8, 8), kRed)) << Show(image.At(8, 8));

  // A strip's copies share its frame names; whichever is freed first, the
  // others keep drawing them. (Other flags: with the same ones the load would
  // find the single texture above.)
  Texture* strip = Texture::LoadAnimTexture(path, 8, 32, 32, 0, 4);
  ASSERT_NE(strip->frames, nullptr);
  Texture* strip_copy = strip->Copy();
  Texture* copy_of_copy = strip_copy->Copy();
  ASSERT_EQ(strip_copy->frames, strip->frames);
  EXPECT_EQ(strip_copy->no_frames, 4);
  strip->FreeTexture();
  // Reads the shared frames array after the strip it came from is gone, so the array has to live
  // as long as any copy still uses it.
  EXPECT_EQ(copy_of_copy->frames[3], strip_copy->frames[3]);
  const TexImage last = ReadTexImage(GL_TEXTURE_2D, strip_copy->frames[3], GL_TEXTURE_2D);
  ASSERT_EQ(last.width, 32);
  EXPECT_TRUE(NearColour(last.At(16, 16), kWhite)) << Show(last.At(16, 16));
  // The copies are not listed, so both are freed here; only the single original is left for
  // Scratch.
  strip_copy->FreeTexture();
  copy_of_copy->FreeTexture();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(CopyPixelRectTest, CopiesTheRectangleIntoATightBuffer) {
  // 4 x 3 image, one byte per pixel holding 10 * row + column.
  const unsigned char src[12] = {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23};
  unsigned char dst[4] = {};
  // Takes two columns and two rows starting at row 1, column 1. With four bytes per source row
  // that reads offsets 5, 6 and 9, 10, giving 11, 12, 21, 22. They fill dst exactly, with no gap
  // between the rows.
  CopyPixelRect(src, 4, 0, 1, 1, dst, 2, 2, 1);
  // Compared as ints so that a failure prints numbers and not characters.
  EXPECT_EQ(std::vector<int>(dst, dst + 4), (std::vector<int>{11, 12, 21, 22}));
}

}  // namespace
