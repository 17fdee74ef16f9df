// Every engine loader of a user-named file, given what is no model, image or
// shader file: a FIFO nobody writes to, a directory, /dev/zero under the
// loader's ending, a sparse file just past the longest the format takes
// (and one past 4 GiB), each beginning with the format's identifying bytes,
// those bytes alone, and zeros in their place. Each gives the loader's failure result and the line
// a missing file (or an unreadable one) gives, never opens the FIFO (whose
// open would wait for a writer) and reads next to nothing of the rest.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/content/chunked_model.h"
#include "engine/content/geosphere.h"
#include "engine/content/md2.h"
#include "engine/content/model_3ds.h"
#include "engine/content/terrain.h"
#include "engine/content/x_file.h"
#include "engine/core/file.h"
#include "engine/mesh/image_file.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/shader.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/texture.h"
#include "tests/support/chunk_writer.h"
#include "tests/support/gl_test.h"
#include "tests/support/image_bytes.h"
#include "tests/support/outside_files.h"

namespace {

namespace fs = std::filesystem;
using Line = std::function<std::string(const std::string& name)>;

std::string Int32(uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}

// Identifying bytes of each format; the 3DS main chunk's length is the file's.
std::string ChunkedHead(int64_t) { return "BB3D" + Int32(1) + Int32(1); }
std::string ThreeDsHead(int64_t length) { return std::string("\x4d\x4d", 2) + Int32(static_cast<uint32_t>(length)); }
std::string Md2Head(int64_t) { return "IDP2" + Int32(8); }
std::string XHead(int64_t) { return "xof 0302txt 0032\n"; }
// A 1 x 1 grey PNG whose image data chunk declares 2 GiB.
std::string PngHead(int64_t) {
  return std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\0\0\0\0\0\0\0\0", 33) +
         std::string("\x7f\xff\xff\xf0IDAT", 8);
}
std::string JpegHead(int64_t) { return std::string("\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20); }
// Shader sources have none; 12 bytes are too few to be worth compiling.
std::string ShaderHead(int64_t) { return "void main()\n"; }

Line Nothing() {
  return [](const std::string&) { return std::string(); };
}
Line ResourceLine() {
  return [](const std::string& name) { return "Error: Cannot Find Resource File: " + name + "\n"; };
}
Line DocumentLine() {
  return [](const std::string& name) { return "Error: Can't Find Document File '" + name + "'\n"; };
}
// The mesh loaders' line for a file that is there but gives no model.
Line NoModel(const std::string& command, const std::string& read_as, const std::string& after = "") {
  return [=](const std::string& name) {
    return command + ": '" + name + "' read as " + read_as + " gives no model: Null" + after + "\n";
  };
}
Line TooLong(const std::string& command, const std::string& read_as, int64_t largest,
             const std::string& after = "") {
  return NoModel(command, read_as, after + "; the reader takes files of at most " + std::to_string(largest >> 20) +
                                       " MiB");
}
// The image and shader loaders' line for a file too long to be read.
Line ImageTooLong(const std::string& command, const std::string& instead) {
  return [=](const std::string& name) {
    return command + ": '" + name + "' gives no image: " + instead + "; the reader takes files of at most 512 MiB\n";
  };
}
Line ShaderTooLong(const std::string& command) {
  return [=](const std::string& name) {
    return command + ": '" + name + "' gives no shader: Null; the reader takes files of at most 16 MiB\n";
  };
}

bool NoEntity(Entity* e) {
  if (e == nullptr) return true;
  e->FreeEntity();
  return false;
}
bool EmptyTexture(Texture* t) {
  const bool empty = t != nullptr && t->width == 0 && t->height == 0;
  if (t != nullptr) t->FreeTexture();
  return empty;
}

// What a load gives: the failure result or not, and its line.
struct Expect {
  Line line;
  bool fails = true;
};

struct Loader {
  std::string name;  // the call, for the trace
  std::string ending;
  std::string (*head)(int64_t length);
  int64_t largest;  // the longest file the loader takes
  std::function<bool(const std::string& path)> fails;  // true for the loader's failure result
  Line missing;     // what a file that is not there writes
  Expect too_long;  // a file longer than `largest`
  Expect cut;       // the identifying bytes alone
  // Zeros instead of the identifying bytes, as long as the loader takes:
  // only for formats that have such bytes, which then decide unread.
  std::optional<Expect> wrong;
};

std::vector<Loader> Loaders() {
  const std::string chunked_static = "a chunked model (every name not ending in .3ds, .x or .md2)";
  const std::string chunked_animated = "a chunked model (every name not ending in .3ds or .md2)";
  const std::string tds = "a 3DS model (by its ending)";
  const std::string md2 = "an MD2 model (by its ending)";
  const std::string x = "a DirectX text model (by its ending)";
  const std::string x_hint = "; LoadMesh reads .x files as DirectX text";
  const int64_t chunked = kMaxChunkedModelBytes;
  const int64_t image = kMaxImageFileBytes;
  const auto mesh = [](const std::string& p) { return NoEntity(Mesh::LoadMesh(p, nullptr)); };
  const auto anim_mesh = [](const std::string& p) { return NoEntity(Mesh::LoadAnimMesh(p, nullptr)); };
  const auto texture = [](int flags) {
    return [flags](const std::string& p) { return EmptyTexture(Texture::LoadTexture(p, flags)); };
  };
  const Expect quiet{Nothing()};
  const Expect texture_too_long{ImageTooLong("LoadTexture", "an empty texture")};
  const Expect material_too_long{ImageTooLong("LoadMaterial", "an empty texture")};
  const Expect terrain_too_long{ImageTooLong("LoadTerrain", "a flat terrain")};
  const Expect geosphere_too_long{ImageTooLong("LoadGeosphere", "a flat geosphere")};
  const Expect vertex_too_long{ShaderTooLong("LoadVertexFile")};
  const Expect fragment_too_long{ShaderTooLong("LoadFragmentFile")};
  return {
      {"LoadMesh", ".b3d", ChunkedHead, chunked, mesh, ResourceLine(), {TooLong("LoadMesh", chunked_static, chunked)},
       {NoModel("LoadMesh", chunked_static)}, std::nullopt},
      // An image named to LoadMesh goes to the chunked reader.
      {"LoadMesh", ".png", PngHead, chunked, mesh, ResourceLine(), {TooLong("LoadMesh", chunked_static, chunked)},
       {NoModel("LoadMesh", chunked_static)}, std::nullopt},
      {"LoadMesh", "", ChunkedHead, chunked, mesh, ResourceLine(), {TooLong("LoadMesh", chunked_static, chunked)},
       {NoModel("LoadMesh", chunked_static)}, std::nullopt},
      {"LoadMesh", ".3ds", ThreeDsHead, kMax3dsBytes, mesh, ResourceLine(),
       {TooLong("LoadMesh", tds, kMax3dsBytes)}, {NoModel("LoadMesh", tds)}, Expect{NoModel("LoadMesh", tds)}},
      // The DirectX header alone is a model with nothing in it, and a file
      // with another header gives a cube.
      {"LoadMesh", ".x", XHead, kMaxXFileBytes, mesh, ResourceLine(), {TooLong("LoadMesh", x, kMaxXFileBytes)},
       {Nothing(), false}, Expect{Nothing(), false}},
      {"LoadMesh", ".md2", Md2Head, kMaxMd2Bytes, mesh, DocumentLine(), {TooLong("LoadMesh", md2, kMaxMd2Bytes)},
       {NoModel("LoadMesh", md2)}, Expect{NoModel("LoadMesh", md2)}},
      {"LoadAnimMesh", ".b3d", ChunkedHead, chunked, anim_mesh, ResourceLine(),
       {TooLong("LoadAnimMesh", chunked_animated, chunked)}, {NoModel("LoadAnimMesh", chunked_animated)},
       std::nullopt},
      {"LoadAnimMesh", ".jpg", JpegHead, chunked, anim_mesh, ResourceLine(),
       {TooLong("LoadAnimMesh", chunked_animated, chunked)}, {NoModel("LoadAnimMesh", chunked_animated)},
       std::nullopt},
      {"LoadAnimMesh", ".x", XHead, chunked, anim_mesh, ResourceLine(),
       {TooLong("LoadAnimMesh", chunked_animated, chunked, x_hint)},
       {NoModel("LoadAnimMesh", chunked_animated, x_hint)}, std::nullopt},
      {"LoadAnimMesh", ".3ds", ThreeDsHead, kMax3dsBytes, anim_mesh, ResourceLine(),
       {TooLong("LoadAnimMesh", tds, kMax3dsBytes)}, {NoModel("LoadAnimMesh", tds)},
       Expect{NoModel("LoadAnimMesh", tds)}},
      {"LoadAnimMesh", ".md2", Md2Head, kMaxMd2Bytes, anim_mesh, DocumentLine(),
       {TooLong("LoadAnimMesh", md2, kMaxMd2Bytes)}, {NoModel("LoadAnimMesh", md2)},
       Expect{NoModel("LoadAnimMesh", md2)}},
      {"LoadAnimSeq", ".b3d", ChunkedHead, chunked,
       [](const std::string& p) {
         Mesh* m = Mesh::CreateMesh(nullptr);
         const int seq = m->LoadAnimSeq(p);
         m->FreeEntity();
         return seq == 0;
       },
       ResourceLine(), quiet, quiet, std::nullopt},
      {"LoadTexture", ".png", PngHead, image, texture(1), DocumentLine(), texture_too_long, quiet, quiet},
      {"LoadTexture", ".jpg", JpegHead, image, texture(1), DocumentLine(), texture_too_long, quiet, quiet},
      {"LoadTexture (cube map)", ".png", PngHead, image, texture(128), DocumentLine(), texture_too_long, quiet,
       quiet},
      {"LoadAnimTexture", ".png", PngHead, image,
       [](const std::string& p) { return EmptyTexture(Texture::LoadAnimTexture(p, 1, 8, 8, 0, 4)); }, DocumentLine(),
       texture_too_long, quiet, quiet},
      {"LoadMaterial", ".png", PngHead, image,
       [](const std::string& p) { return EmptyTexture(LoadMaterial(p, 1, 8, 8, 0, 4)); }, DocumentLine(),
       material_too_long, quiet, quiet},
      {"LoadTerrain", ".png", PngHead, image,
       [](const std::string& p) {
         Terrain* t = Terrain::LoadTerrain(p, nullptr);
         const bool flat = t != nullptr && t->size == static_cast<float>(Terrain::kFallbackSize);
         if (t != nullptr) t->FreeEntity();
         return flat;
       },
       DocumentLine(), terrain_too_long, quiet, quiet},
      {"LoadGeosphere", ".png", PngHead, image,
       [](const std::string& p) {
         Geosphere* g = Geosphere::LoadGeosphere(p, nullptr);
         const bool flat = g != nullptr && g->size == static_cast<float>(Geosphere::kFallbackSize / 2);
         if (g != nullptr) g->FreeEntity();
         return flat;
       },
       DocumentLine(), geosphere_too_long, quiet, quiet},
      {"LoadVertexFile", ".vert", ShaderHead, ShaderObject::kMaxSourceFileBytes,
       [](const std::string& p) { return ShaderObject::LoadVertexFile(p) == nullptr; }, DocumentLine(),
       vertex_too_long, quiet, std::nullopt},
      {"LoadFragmentFile", ".frag", ShaderHead, ShaderObject::kMaxSourceFileBytes,
       [](const std::string& p) { return ShaderObject::LoadFragmentFile(p) == nullptr; }, DocumentLine(),
       fragment_too_long, quiet, std::nullopt},
  };
}

class OutsideFilesTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    char name[] = "/tmp/outside_files_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    saved_resource_path_ = resource_path;
  }
  void TearDown() override {
    resource_path = saved_resource_path_;
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string dir_;
  std::string saved_resource_path_;
};

TEST_F(OutsideFilesTest, EveryLoaderRefusesWhatIsNoFileOfItsKind) {
  const OutsideFiles make(dir_);
  const int64_t past_4_gib = (int64_t{5} << 30) + 1;
  FifoWatch watch;
  int n = 0;
  for (const Loader& loader : Loaders()) {
    const std::string stem = "f" + std::to_string(n++);
    const std::string fifo = make.Fifo(stem + "_pipe" + loader.ending);
    watch.Add(fifo);
    const int64_t just_past = loader.largest + 1;
    struct Case {
      std::string kind;
      std::string path;
      Expect expect;
    };
    std::vector<Case> cases = {
        {"FIFO without a writer", fifo, {loader.missing}},
        {"directory", make.Directory(stem + "_dir" + loader.ending), {loader.missing}},
        {"/dev/zero", make.Zeros(stem + "_zero" + loader.ending), {loader.missing}},
        {"one byte past the longest", make.Sparse(stem + "_long" + loader.ending, loader.head(just_past), just_past),
         loader.too_long},
        {"past 4 GiB", make.Sparse(stem + "_huge" + loader.ending, loader.head(past_4_gib), past_4_gib),
         loader.too_long},
        {"its identifying bytes alone", make.Bytes(stem + "_cut" + loader.ending, loader.head(1000)), loader.cut},
    };
    if (loader.wrong) {
      cases.push_back({"zeros as long as it takes", make.Sparse(stem + "_zeros" + loader.ending, "", loader.largest),
                       *loader.wrong});
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(loader.name + " '" + loader.ending + "' of " + c.kind);
      const LoadCost cost;
      testing::internal::CaptureStdout();
      const bool failed = loader.fails(c.path);
      const std::string out = testing::internal::GetCapturedStdout();
      EXPECT_FALSE(watch.Opened()) << "opened the FIFO, which waits for a writer";
      EXPECT_EQ(failed, c.expect.fails);
      EXPECT_EQ(out, c.expect.line(c.path));
      EXPECT_LT(cost.BytesRead(), int64_t{1} << 20) << "read the file";
      EXPECT_LT(cost.PeakGrowth(), int64_t{64} << 20) << "took memory for the file";
    }
  }
}

// A writer blocked opening a FIFO is let go by any open for reading, so a
// loader that opens before it looks at what the name is (and closes again
// at once) is caught even where the watch's polls fall between.
TEST_F(OutsideFilesTest, NoLoaderOpensAFifo) {
  const OutsideFiles make(dir_);
  std::vector<std::string> fifos;
  std::vector<std::unique_ptr<BlockedWriter>> writers;
  int n = 0;
  for (const Loader& loader : Loaders()) {
    fifos.push_back(make.Fifo("w" + std::to_string(n++) + loader.ending));
    writers.push_back(std::make_unique<BlockedWriter>(fifos.back()));
  }
  for (auto& writer : writers) ASSERT_TRUE(writer->Blocked());
  const std::vector<Loader> loaders = Loaders();
  for (size_t i = 0; i < loaders.size(); ++i) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(loaders[i].fails(fifos[i])) << loaders[i].name << " '" << loaders[i].ending << "'";
    testing::internal::GetCapturedStdout();
  }
  // Each FIFO has its own loader: a writer let go names the loader.
  std::this_thread::sleep_for(BlockedWriter::kSettle);
  for (size_t i = 0; i < loaders.size(); ++i) {
    EXPECT_FALSE(writers[i]->Released()) << loaders[i].name << " '" << loaders[i].ending << "' opened the FIFO";
  }
}

// Files of formats the image reader does not read, under their own ending
// and under the loader's: each image loader gives its failure result. A
// Softimage PIC cut inside its pixels crashed the heightmap loaders (the
// decoder handed its failed load on to its conversion to grey); a
// progressive JPEG whose AC scan names a table it never defined had the
// decoder read the table uninitialised.
TEST_F(OutsideFilesTest, ImageLoadersGiveNothingForWhatTheyDoNotRead) {
  const OutsideFiles make(dir_);
  const std::vector<unsigned char> grey(16 * 16, 90);
  const std::string undefined_table = WithAcScanTable(WriteJpeg(grey, 16, 16, 1, true), 1);
  struct File {
    std::string what;
    std::string ending;  // empty: the loader's
    std::string bytes;
  };
  const File files[] = {
      {"Softimage PIC", ".pic", SoftimagePic()},
      {"Softimage PIC", "", SoftimagePic()},
      {"JPEG scan with an undefined table", ".jpg", undefined_table},
      {"JPEG scan with an undefined table", "", undefined_table},
  };
  int n = 0;
  for (const Loader& loader : Loaders()) {
    if (loader.largest != kMaxImageFileBytes) continue;
    for (const File& file : files) {
      SCOPED_TRACE(loader.name + " of a " + file.what + " named '" + file.ending + "'");
      const std::string& ending = file.ending.empty() ? loader.ending : file.ending;
      const std::string path = make.Bytes("i" + std::to_string(n++) + ending, file.bytes);
      testing::internal::CaptureStdout();
      EXPECT_TRUE(loader.fails(path));
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
  }
}

// A model exactly as long as its reader takes is read: a small model, then
// zeros to the length (a hole in the file, which costs no disk). In the
// chunked model the zeros are one vertex record of a last vertex chunk that
// no triangle uses, its texture coordinates as many as fill the file (the
// reader passes zeros outside a record one at a time, which under the
// sanitizers takes half a minute). The DirectX reader looks at its header
// before the length, so the model has one.
TEST_F(OutsideFilesTest, AModelOfExactlyTheLongestLengthLoads) {
  const OutsideFiles make(dir_);
  // The node's name makes the model a whole number of floats long, so that
  // the record ends exactly at the end of the file.
  ChunkWriter chunked;
  for (std::string name = "thing"; chunked.bytes.size() % 4 != 0 || name == "thing"; name += "+") {
    chunked = ChunkWriter();
    chunked.Node(name).Mesh().Positions({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}).Tris(-1, {0, 1, 2});
  }
  // VRTS, its length, flags 0, one set, then the components; the record is
  // its position (12 bytes) and the components' floats.
  const int64_t record = kMaxChunkedModelBytes - static_cast<int64_t>(chunked.bytes.size()) - 20;
  chunked.Begin("VRTS", 0).Ints({0, 1, static_cast<int32_t>((record - 12) / 4)}).End().End();
  const std::string x = std::string(XHead(0)) +
                        "Mesh {\n 3;\n 0.0;0.0;0.0;,\n 1.0;0.0;0.0;,\n 0.0;1.0;0.0;;\n 1;\n 3;0,1,2;;\n}\n";
  struct Case {
    std::string name;
    std::string file;
    Entity* (*load)(const std::string& path);
  };
  const Case cases[] = {
      {"LoadMesh", make.Sparse("full.b3d", chunked.bytes, kMaxChunkedModelBytes),
       [](const std::string& p) -> Entity* { return Mesh::LoadMesh(p, nullptr); }},
      {"LoadMesh", make.Sparse("full.x", x, kMaxXFileBytes),
       [](const std::string& p) -> Entity* { return Mesh::LoadMesh(p, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " of " + c.file);
    ASSERT_EQ(fs::file_size(c.file), static_cast<uintmax_t>(int64_t{128} << 20));
    testing::internal::CaptureStdout();
    Entity* e = c.load(c.file);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    Mesh* mesh = dynamic_cast<Mesh*>(e);
    ASSERT_NE(mesh, nullptr);
    int triangles = 0;
    for (Entity* m = mesh; m != nullptr; m = m->child_list.empty() ? nullptr : m->child_list.front()) {
      if (Mesh* part = dynamic_cast<Mesh*>(m)) {
        for (int s = 1; s <= part->CountSurfaces(); ++s) triangles += part->GetSurface(s)->CountTriangles();
      }
    }
    EXPECT_EQ(triangles, 1);
    e->FreeEntity();
  }
}

}  // namespace
