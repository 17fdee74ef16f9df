// Requests the wrapper refuses at start-up rather than pass on to a driver
// that would end the program: a display larger than it can give, and a GLSL
// program whose two stages are one text. Each is refused with its message,
// and the wrapper stays usable afterwards.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "api/wrapper/cmd.h"
#include "api/wrapper/t_gl_shader.h"
#include "host/display.h"
#include "tests/support/gl_test.h"

namespace {

class StartUpRefusals : public GlTest {
 protected:
  static void SetUpTestSuite() { InitWrapperModule(); }
  void TearDown() override {
    Cmd::ClearWorld(1, 1, 1);
    for (const std::string& f : files_) std::remove(f.c_str());
  }
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = testing::TempDir() + std::to_string(getpid()) + "_" + name;
    std::ofstream(path, std::ios::binary) << text;
    files_.push_back(path);
    return path;
  }
  std::vector<std::string> files_;
};

TEST_F(StartUpRefusals, Graphics3DRefusesASizeTheDisplayCannotGive) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(Cmd::Graphics3D(100000, 100000, 0, 2, 60, -1, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(TGlobal::gfx, nullptr);
  EXPECT_FALSE(host::DisplayOpen());
  EXPECT_EQ(said.find("display: cannot open an OpenGL display: a 100000x100000 window does not fit the "), 0u)
      << said;
  EXPECT_EQ(said.find('\n'), said.size() - 1) << said;  // one line, nothing else

  // A later start-up of a sound size opens and draws.
  EXPECT_EQ(Cmd::Graphics3D(320, 240, 0, 2, 60, -1, 0), 0);
  ASSERT_TRUE(host::DisplayOpen()) << host::LastError();
  ASSERT_NE(TGlobal::gfx, nullptr);
  EXPECT_EQ(*TGlobal::width, 320);
  TCamera* camera = Cmd::CreateCamera(nullptr);
  Cmd::CameraClsColor(camera, 0, 0, 255);
  Cmd::PositionEntity(camera, 0, 0, -4, 0);
  TMesh* cube = Cmd::CreateCube(nullptr);
  Cmd::EntityColor(cube, 255, 0, 0);
  Cmd::EntityFX(cube, FX_FULLBRIGHT);
  Cmd::RenderWorld();
  EXPECT_TRUE(Near(ReadPixel(160, 120), 255, 0, 0)) << ReadPixel(160, 120)[0];
  EXPECT_TRUE(Near(ReadPixel(2, 2), 0, 0, 255)) << ReadPixel(2, 2)[2];
  host::CloseDisplay();
}

TEST_F(StartUpRefusals, InitShadersNeverLinksOneTextAsBothStages) {
  const std::string vertex = Write("twice.vert", "void main() { gl_Position = ftransform(); }\n");
  const std::string copy = Write("twice_copy.vert", "void main() { gl_Position = ftransform(); }\n");
  const std::pair<std::string, std::string> pairs[] = {{vertex, vertex}, {vertex, copy}};
  for (const auto& [v, f] : pairs) {
    SCOPED_TRACE(f);
    TGLShader shader;
    testing::internal::CaptureStdout();
    EXPECT_EQ(shader.InitShaders(v, f), 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(shader.Error, 1);
    EXPECT_EQ(shader.ErrorShader, TGLShader::SHERROR_FRAGMENT);
    EXPECT_EQ(printed.find("compiling fragment"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Linking"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Error in fragment shader. Line 0\n - the fragment source is the vertex source\n"),
              std::string::npos)
        << printed;
  }
  // Compile itself refuses the pair the same way.
  TGLShader shader;
  testing::internal::CaptureStdout();
  const std::string text = "void main() { gl_Position = ftransform(); }\n";
  EXPECT_EQ(shader.Compile(text, text), nullptr);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(shader.ErrorShader, TGLShader::SHERROR_FRAGMENT);
}

}  // namespace
