// The hardware report: support flags read from the extension string, and
// the report's lines, printed or written to HardwareInfo.txt.

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api/wrapper/t_hardware_info.h"
#include "api/wrapper/t_global.h"
#include "host/files.h"
#include "tests/host/scratch_dir.h"

namespace {

// One extension string with the five flags expected from it, each 0 or 1, in the order the test
// compares them.
struct FlagCase {
  const char* extensions;
  int multitex, texblend, shader, vbo, fbo;
};

TEST(HardwareInfo, FlagsComeFromWholeExtensionNames) {
  const FlagCase cases[] = {
      // The last name counts although no blank follows it.
      {"GL_ARB_multitexture GL_EXT_framebuffer_object", 1, 0, 0, 0, 1},
      // A longer name that begins with a flag's name is another extension.
      {"GL_ARB_multitexture_extra GL_ARB_vertex_buffer_objects", 0, 0, 0, 0, 0},
      // Shader objects without a fragment shader give no shader support.
      {"GL_ARB_shader_objects GL_ARB_vertex_shader", 0, 0, 0, 0, 0},
      {"GL_ARB_shader_objects GL_ARB_vertex_shader GL_ARB_fragment_shader", 0, 0, 1, 0, 0},
      // The ARB combiner stands in for the EXT one.
      {"GL_ARB_texture_env_combine", 0, 1, 0, 0, 0},
      {"GL_EXT_texture_env_combine GL_ARB_vertex_buffer_object ", 0, 1, 0, 1, 0},
      {"", 0, 0, 0, 0, 0},
  };
  for (const FlagCase& c : cases) {
    // The flags are static and the rows run one after another, so each call must also clear what
    // the row before it set. The first row turns on multitexturing and framebuffer objects, and
    // the second expects both back at 0.
    THardwareInfo::ReadExtensions(c.extensions);
    EXPECT_EQ(THardwareInfo::MultiTexSupport, c.multitex) << c.extensions;
    EXPECT_EQ(THardwareInfo::TexBlendSupport, c.texblend) << c.extensions;
    EXPECT_EQ(THardwareInfo::ShaderSupport, c.shader) << c.extensions;
    EXPECT_EQ(THardwareInfo::VBOSupport, c.vbo) << c.extensions;
    EXPECT_EQ(THardwareInfo::FBOSupport, c.fbo) << c.extensions;
  }
}

// The report is written under a relative name, so each test runs with the scratch directory as its
// current directory and with made-up values in the static fields, which keeps the lines
// independent of the machine.
class HardwareReport : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    InitWrapperModule();
    // The current directory is saved before the change, since TearDown needs it to go back.
    old_dir_ = host::CurrentDir();
    ASSERT_TRUE(host::ChangeDir(dir_));
    THardwareInfo::ScreenWidth = 1280;
    THardwareInfo::ScreenHeight = 1024;
    THardwareInfo::ScreenDepth = 24;
    THardwareInfo::ScreenHertz = 60;
    THardwareInfo::Vendor = "Acme";
    THardwareInfo::Renderer = "Soft Rasteriser";
    THardwareInfo::OGLVersion = "4.5 (Compatibility Profile)";
    THardwareInfo::MaxTextures = 8;
    THardwareInfo::MaxTexSize = 16384;
    THardwareInfo::MaxLights = 8;
    // Two blanks in a row give an empty line; the last name is listed.
    THardwareInfo::ReadExtensions("GL_ARB_multitexture  GL_EXT_framebuffer_object");
  }
  void TearDown() override {
    // The process leaves the scratch directory before the base class tears it down, and Reset
    // drops the static values so that they do not reach later tests.
    host::ChangeDir(old_dir_);
    THardwareInfo::Reset();
    ScratchDir::TearDown();
  }

  static std::vector<std::string> FixtureLines() {
    // The path starts at TEST_SOURCE_DIR because SetUp has moved the current directory. getline
    // drops the line ends, so the same lines serve both the CR LF file and the printed form.
    std::ifstream in(std::string(TEST_SOURCE_DIR) + "/wrapper/fixtures/hardware_info.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string old_dir_;
};

TEST_F(HardwareReport, FileHoldsTheFixtureLinesEndedByCrLf) {
  THardwareInfo::Vendor = "First";
  THardwareInfo::DisplayInfo(1);
  THardwareInfo::Vendor = "Acme";
  THardwareInfo::DisplayInfo(1);  // replaces the first report
  // Binary mode keeps the CR LF pairs as written, so that the test can see them.
  std::ifstream in(Path("HardwareInfo.txt"), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string text = bytes.str();
  std::vector<std::string> lines;
  size_t at = 0;
  // Each turn cuts one line and steps over its two end bytes. For "a\r\n\r\nb\r\n" the position
  // goes 0, 3, 5, 8 and the lines are "a", "" and "b". It ends at the text size only if nothing
  // follows the last pair.
  for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(text.substr(at, end - at));
  }
  EXPECT_EQ(at, text.size()) << "the file ends with a whole line";
  const std::vector<std::string> expected = FixtureLines();
  // A second report added to the first, instead of replacing it, would double the count and stop
  // the test here, before the loop indexes both vectors.
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
}

TEST_F(HardwareReport, PrintedFormHasTheSameLines) {
  testing::internal::CaptureStdout();
  THardwareInfo::DisplayInfo(0);
  std::string expected;
  // On standard output the lines end in a plain newline, without the carriage return used in the
  // file.
  for (const std::string& line : FixtureLines()) expected += line + "\n";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
  EXPECT_FALSE(host::FileOpens(Path("HardwareInfo.txt")));
}

TEST_F(HardwareReport, AFailedWriteIsReported) {
  // A directory already bearing the report's name makes opening it for writing fail, even for a
  // user whom file permissions would not stop.
  ASSERT_EQ(mkdir(Path("HardwareInfo.txt").c_str(), 0700), 0);
  testing::internal::CaptureStdout();
  THardwareInfo::DisplayInfo(1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "THardwareInfo::DisplayInfo: cannot write HardwareInfo.txt\n");
}

TEST_F(HardwareReport, NoContextGivesOneDiagnosticAndKeepsTheGlobals) {
  testing::internal::CaptureStdout();
  // The fixture creates no OpenGL context, so GetInfo has to give up before it stores anything;
  // the values from SetUp are then still there.
  THardwareInfo::GetInfo();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "THardwareInfo::GetInfo: no current OpenGL context\n");
  EXPECT_EQ(THardwareInfo::Vendor, "Acme");
  EXPECT_EQ(THardwareInfo::MaxLights, 8);
}

}  // namespace
