// TGLShader: the driver-log reader and the version decision without GL, the
// error report's text, and on the shared context real programs: loading,
// compiling, linking, uniforms, drawing, and the errors of each stage.

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/wrapper/t_gl_shader.h"
#include "tests/support/gl_test.h"
#include "tests/support/outside_files.h"

namespace {

struct LogCase {
  const char* log;
  int line;
  const char* message;
};

TEST(GlShaderLog, LineAndMessageComeFromEitherDriverForm) {
  const LogCase cases[] = {
      // Nine characters of prefix, the number to the colon, then colon and blank.
      {"ERROR: 0:12: 'x' : undeclared identifier", 12, "'x' : undeclared identifier"},
      // That form keeps the rest of the log.
      {"ERROR: 0:7: 'y' : syntax error\nERROR: 1 compilation errors.\n", 7,
       "'y' : syntax error\nERROR: 1 compilation errors.\n"},
      // Mesa's form: line before the column, message after the kind, to the line end.
      {"0:12(5): error: `x' undeclared\n", 12, "`x' undeclared"},
      {"0:3(19): error: syntax error, unexpected ';'", 3, "syntax error, unexpected ';'"},
      // A warning ahead of the error does not hide the error's line.
      {"0:2(1): warning: unused thing\n0:14(8): error: `z' undeclared\n", 14, "`z' undeclared"},
      // Warnings only: the first of them.
      {"0:2(1): warning: unused thing\n0:5(1): warning: other\n", 2, "unused thing"},
      // A line number past the int range gives its limit, not an overflow.
      {"0:99999999999(1): error: far", 2147483647, "far"},
      // No colon after the prefix: line 0, the rest less one character.
      {"error: vertex shader lacks `main'", 0, "tex shader lacks `main'"},
      // Short logs leave nothing.
      {"ERROR", 0, ""},
      {"123456789", 0, ""},
      {"", 0, ""},
      // Almost Mesa's form goes the fixed-prefix way.
      {"0:12(5): error", 0, "rror"},
      {"0:12(5", 0, ""},
  };
  for (const LogCase& c : cases) {
    const gl_shader::LogError got = gl_shader::ParseLog(c.log);
    EXPECT_EQ(got.line, c.line) << c.log;
    EXPECT_EQ(got.message, c.message) << c.log;
  }
}

struct VersionCase {
  const char* version;
  const char* extensions;
  int available;
};

TEST(GlShaderVersion, GlslFromTheExtensionsOrVersionTwo) {
  const char* all = "GL_ARB_multitexture GL_ARB_shader_objects GL_ARB_vertex_shader GL_ARB_fragment_shader";
  const VersionCase cases[] = {
      {"2.1", "", 1},  // 21
      {"4.6.0 Mesa", "", 1},  // 46
      {"2.0", "", 1},  // 20
      {"1.5", "", 0},  // 15
      {"1.9", "", 0},  // 19: not above 19
      {"1.5", all, 1},
      {"1.5", "GL_ARB_shader_objects GL_ARB_vertex_shader", 0},
      {"", "", 0},
  };
  for (const VersionCase& c : cases)
    EXPECT_EQ(gl_shader::GlslAvailable(c.version, c.extensions), c.available) << c.version << " / " << c.extensions;
}

struct ReportCase {
  int stage;
  const char* printed;
};

TEST(GlShaderReport, StageLineThenMessage) {
  const ReportCase cases[] = {
      {TGLShader::SHERROR_VERTEX, "Error in vertex shader. Line 12\n - 'x' : oops\n"},
      {TGLShader::SHERROR_FRAGMENT, "Error in fragment shader. Line 12\n - 'x' : oops\n"},
      {TGLShader::SHERROR_LINK, "Error in linking vertex and fragment shaders. Line 12\n - 'x' : oops\n"},
      {TGLShader::SHERROR_VARIABLE, " - 'x' : oops\n"},
      {TGLShader::SHERROR_NONE, " - 'x' : oops\n"},
  };
  for (const ReportCase& c : cases) {
    TGLShader shader;
    shader.ErrorShader = c.stage;
    shader.ErrorLine = 12;
    shader.ErrorMessage = "'x' : oops";
    testing::internal::CaptureStdout();
    EXPECT_EQ(shader.ErrorReport(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.stage;
  }
}

TEST(GlShaderState, NewShaderHoldsNothing) {
  TGLShader shader;
  EXPECT_EQ(shader.ProgramObject, 0);
  EXPECT_EQ(shader.Error, 0);
  EXPECT_EQ(shader.ErrorShader, 0);
  EXPECT_EQ(shader.ErrorLine, 0);
  EXPECT_EQ(shader.ErrorMessage, "");
}

const char* const kVertex =
    "uniform mat4 move;\n"
    "void main() {\n"
    "  gl_Position = move * gl_Vertex;\n"
    "}\n";
const char* const kFragment =
    "uniform vec4 colour;\n"
    "uniform float gain[2];\n"
    "uniform float unused;\n"
    "void main() {\n"
    "  gl_FragColor = colour * vec4(gain[0], gain[1], 1.0, 1.0);\n"
    "}\n";
const char* const kPlainVertex = "void main() { gl_Position = gl_Vertex; }\n";
const char* const kPlainFragment = "void main() { gl_FragColor = vec4(1.0); }\n";

class GlShaderGl : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    char name[] = "/tmp/gl_shader_test_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    glUseProgram(0);
    for (GLenum cap : {GL_DEPTH_TEST, GL_CULL_FACE, GL_LIGHTING, GL_BLEND, GL_SCISSOR_TEST, GL_TEXTURE_2D, GL_FOG})
      glDisable(cap);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    while (glGetError() != GL_NO_ERROR) {
    }
  }
  void TearDown() override {
    glUseProgram(0);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // ASCII text as UTF-16 with its byte-order mark.
  static std::string Utf16(const std::string& text, bool big_endian) {
    std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : text) {
      bytes += big_endian ? '\0' : c;
      bytes += big_endian ? c : '\0';
    }
    return bytes;
  }

  // How many names below 4096 are live programs or shaders: Mesa hands out
  // small names, so this sees every object these tests make.
  static int LivePrograms() {
    int live = 0;
    for (GLuint name = 1; name < 4096; ++name) live += glIsProgram(name) ? 1 : 0;
    return live;
  }
  static int LiveShaders() {
    int live = 0;
    for (GLuint name = 1; name < 4096; ++name) live += glIsShader(name) ? 1 : 0;
    return live;
  }

  // The quad over the left half of clip space.
  static void DrawLeftHalf() {
    glBegin(GL_QUADS);
    glVertex2f(-1, -1);
    glVertex2f(0, -1);
    glVertex2f(0, 1);
    glVertex2f(-1, 1);
    glEnd();
  }

  std::string dir_;
};

TEST_F(GlShaderGl, CheckCompabilityOnThisContext) { EXPECT_EQ(TGLShader::CheckCompability(), 1); }

TEST_F(GlShaderGl, ProgramFromFilesDrawsWithItsUniforms) {
  // A UTF-8 mark on one file and a UTF-16 one on the other: both read as text.
  const std::string vertex = Write("v.glsl", std::string("\xEF\xBB\xBF") + kVertex);
  const std::string fragment = Write("f.glsl", Utf16(kFragment, false));
  TGLShader shader;
  testing::internal::CaptureStdout();
  const int ok = shader.InitShaders(vertex, fragment);
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_EQ(ok, 1) << printed << shader.ErrorMessage;
  EXPECT_EQ(shader.Error, 0);
  ASSERT_GT(shader.ProgramObject, 0);
  EXPECT_EQ(printed, "Loading vertex file " + vertex + "\nLoading fragment file " + fragment +
                         "\n compile Create ProgramObject\nloading vertex...\ncompiling vertex...\n"
                         "loading fragment...\ncompiling fragment...\ncompile ok\n"
                         "  Linking\xE2\x80\xA6 Program=" +
                         std::to_string(shader.ProgramObject) + "\nlink 2\n Shader linked OK\n");

  EXPECT_EQ(shader.Enable(), 0);
  // Row by row, moving x by 1: given transposed, it shifts the quad onto the
  // right half; read as columns it would put x + 1 into w instead.
  const float move[16] = {1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_EQ(shader.setUniformMatrix4("move", 1, 1, move), 1);
  EXPECT_EQ(shader.setUniformFloat4("colour", 1.0f, 1.0f, 0.5f, 1.0f), 1);
  const float gain[2] = {0.5f, 1.0f};
  EXPECT_EQ(shader.setUniformFloatArray1("gain", 2, gain), 1);
  DrawLeftHalf();
  // colour × (0.5, 1, 1, 1) = (0.5, 1, 0.5): 128, 255, 128.
  EXPECT_TRUE(Near(ReadPixel(192, 128), 128, 255, 128)) << ReadPixel(192, 128)[0];
  EXPECT_TRUE(Near(ReadPixel(64, 128), 0, 0, 0));

  EXPECT_EQ(shader.Disable(), 0);
  GLint current = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  EXPECT_EQ(current, 0);
  // Fixed function again: the quad stays where it is drawn, in its own colour.
  glColor3f(0, 0, 1);
  DrawLeftHalf();
  EXPECT_TRUE(Near(ReadPixel(64, 128), 0, 0, 255));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlShaderGl, EachSetterReachesItsUniform) {
  const std::string fragment =
      "uniform float f1; uniform vec2 f2; uniform vec3 f3; uniform vec4 f4;\n"
      "uniform int i1; uniform ivec2 i2; uniform ivec3 i3; uniform ivec4 i4;\n"
      "void main() {\n"
      "  float i = float(i1 + i2.x + i3.x + i4.x);\n"
      "  gl_FragColor = vec4(f1, f2.x + f3.x + f4.x, i, 1.0);\n"
      "}\n";
  TGLShader shader;
  testing::internal::CaptureStdout();
  ASSERT_NE(shader.Compile(kPlainVertex, fragment), nullptr);
  ASSERT_NE(shader.link(), nullptr);
  testing::internal::GetCapturedStdout();
  shader.Enable();

  struct SetterCase {
    const char* name;
    std::function<int(TGLShader&)> set;
    int size;
    float expected[4];
    bool integer;
  };
  const SetterCase cases[] = {
      {"f1", [](TGLShader& s) { return s.setUniformFloat1("f1", 0.25f); }, 1, {0.25f}, false},
      {"f2", [](TGLShader& s) { return s.setUniformFloat2("f2", 1, 2); }, 2, {1, 2}, false},
      {"f3", [](TGLShader& s) { return s.setUniformFloat3("f3", 1, 2, 3); }, 3, {1, 2, 3}, false},
      {"f4", [](TGLShader& s) { return s.setUniformFloat4("f4", 1, 2, 3, 4); }, 4, {1, 2, 3, 4}, false},
      {"i1", [](TGLShader& s) { return s.setUniformInt1("i1", -7); }, 1, {-7}, true},
      {"i2", [](TGLShader& s) { return s.setUniformInt2("i2", 5, 6); }, 2, {5, 6}, true},
      {"i3", [](TGLShader& s) { return s.setUniformInt3("i3", 5, 6, 7); }, 3, {5, 6, 7}, true},
      {"i4", [](TGLShader& s) { return s.setUniformInt4("i4", 5, 6, 7, 8); }, 4, {5, 6, 7, 8}, true},
  };
  for (const SetterCase& c : cases) {
    EXPECT_EQ(c.set(shader), 1) << c.name;
    const GLint location = shader.GetUniformLocation(c.name);
    ASSERT_GE(location, 0) << c.name;
    float got[4] = {0, 0, 0, 0};
    if (c.integer) {
      GLint values[4] = {0, 0, 0, 0};
      glGetUniformiv(shader.ProgramObject, location, values);
      for (int i = 0; i < 4; ++i) got[i] = static_cast<float>(values[i]);
    } else {
      glGetUniformfv(shader.ProgramObject, location, got);
    }
    for (int i = 0; i < c.size; ++i) EXPECT_EQ(got[i], c.expected[i]) << c.name << " [" << i << "]";
  }
  EXPECT_EQ(shader.Error, 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlShaderGl, UniformWithoutLocationIsAnError) {
  TGLShader shader;
  testing::internal::CaptureStdout();
  ASSERT_NE(shader.Compile(kVertex, kFragment), nullptr);
  ASSERT_NE(shader.link(), nullptr);
  shader.Enable();
  const float values[16] = {};
  struct MissingCase {
    std::function<int(TGLShader&)> set;
    const char* message;
  };
  const MissingCase cases[] = {
      // Declared but never used: the linker drops it.
      {[](TGLShader& s) { return s.setUniformFloat3("unused", 1, 2, 3); }, "Problem Setting Uniform Var 'unused'"},
      {[](TGLShader& s) { return s.setUniformInt2("unused", 1, 2); }, "Problem Setting Uniform (int) Var 'unused'"},
      {[&](TGLShader& s) { return s.setUniformFloatArray1("nowhere", 2, values); },
       "Problem Setting Uniform Float Array Var 'nowhere'"},
      {[&](TGLShader& s) { return s.setUniformMatrix4("nowhere", 1, 0, values); },
       "Problem Setting Uniform Float Array Var 'nowhere'"},
  };
  for (const MissingCase& c : cases) {
    shader.Error = 0;
    shader.ErrorShader = TGLShader::SHERROR_NONE;
    EXPECT_EQ(c.set(shader), 0) << c.message;
    EXPECT_EQ(shader.Error, 1) << c.message;
    EXPECT_EQ(shader.ErrorShader, TGLShader::SHERROR_VARIABLE) << c.message;
    EXPECT_EQ(shader.ErrorMessage, c.message);
  }
  // Nothing is printed and no GL call is made for a missing name.
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("Problem"), std::string::npos);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlShaderGl, CompileErrorNamesStageAndLineAndKeepsNoShader) {
  struct CompileCase {
    const char* vertex;
    const char* fragment;
    int stage;
    int line;
    const char* identifier;
    const char* first_report_line;
  };
  const CompileCase cases[] = {
      {"void main() {\n  gl_Position = gl_Vertex;\n  gl_Position.x += undeclared_x;\n}\n", kPlainFragment,
       TGLShader::SHERROR_VERTEX, 3, "undeclared_x", "Error in vertex shader. Line 3\n"},
      {kPlainVertex, "uniform vec4 colour;\n\nvoid main() {\n  gl_FragColor = colour * missing_y;\n}\n",
       TGLShader::SHERROR_FRAGMENT, 4, "missing_y", "Error in fragment shader. Line 4\n"},
  };
  for (const CompileCase& c : cases) {
    const int shaders_before = LiveShaders();
    TGLShader shader;
    testing::internal::CaptureStdout();
    EXPECT_EQ(shader.Compile(c.vertex, c.fragment), nullptr) << c.identifier;
    const std::string progress = testing::internal::GetCapturedStdout();
    EXPECT_EQ(shader.Error, 1) << c.identifier;
    EXPECT_EQ(shader.ErrorShader, c.stage) << c.identifier;
    EXPECT_EQ(shader.ErrorLine, c.line) << c.identifier;
    EXPECT_NE(shader.ErrorMessage.find(c.identifier), std::string::npos) << shader.ErrorMessage;
    // Compile itself prints only its progress.
    EXPECT_EQ(progress.find("Error"), std::string::npos) << progress;
    // Both shader objects are gone, and none was attached.
    EXPECT_EQ(LiveShaders(), shaders_before) << c.identifier;
    GLint attached = -1;
    glGetProgramiv(shader.ProgramObject, GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(attached, 0) << c.identifier;

    testing::internal::CaptureStdout();
    shader.ErrorReport();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string(c.first_report_line) + " - " + shader.ErrorMessage + "\n");
  }
}

TEST_F(GlShaderGl, InitShadersStopsAtTheFirstFailingStage) {
  const std::string good_vertex = Write("good.vert", kPlainVertex);
  const std::string bad_vertex = Write("bad.vert", "void main() {\n  gl_Position = nothing_here;\n}\n");
  // Compiles, but no stage has a main: only linking finds out.
  const std::string no_main = Write("nomain.frag", "vec4 helper() { return vec4(1.0); }\n");
  const std::string good_fragment = Write("good.frag", kPlainFragment);
  const std::string missing = dir_ + "/missing.frag";

  {
    // A compile error is reported once and the empty program is not linked.
    TGLShader shader;
    testing::internal::CaptureStdout();
    EXPECT_EQ(shader.InitShaders(bad_vertex, good_fragment), 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(shader.ErrorShader, TGLShader::SHERROR_VERTEX);
    EXPECT_EQ(shader.ErrorLine, 2);
    EXPECT_EQ(printed.find("Linking"), std::string::npos) << printed;
    const std::string report = "Error in vertex shader. Line 2\n - " + shader.ErrorMessage + "\n";
    ASSERT_GE(printed.size(), report.size());
    EXPECT_EQ(printed.substr(printed.size() - report.size()), report) << printed;
  }
  {
    // An unreadable file gives 0 without linking an empty program.
    TGLShader shader;
    testing::internal::CaptureStdout();
    EXPECT_EQ(shader.InitShaders(good_vertex, missing), 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find("Linking"), std::string::npos) << printed;
    EXPECT_EQ(shader.ProgramObject, -1);
  }
  {
    TGLShader shader;
    testing::internal::CaptureStdout();
    EXPECT_EQ(shader.InitShaders(Write("nomain.vert", "float helper() { return 1.0; }\n"), no_main), 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(shader.Error, 1);
    EXPECT_EQ(shader.ErrorShader, TGLShader::SHERROR_LINK);
    EXPECT_NE(printed.find("compile ok\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("link 2\nlink 3\nError in linking vertex and fragment shaders. Line "), std::string::npos)
        << printed;
    EXPECT_EQ(printed.find("linked OK"), std::string::npos) << printed;
  }
}

TEST_F(GlShaderGl, LoadOfAMissingFileGivesNull) {
  const std::string vertex = Write("v.glsl", kPlainVertex);
  const std::string missing = dir_ + "/none.glsl";
  struct MissingCase {
    std::string vertex, fragment, printed;
  };
  // What is no file reads as a missing one, at once: a FIFO nobody writes
  // to (whose open would wait for a writer), a directory, /dev/zero.
  const OutsideFiles make(dir_);
  const std::string fifo = make.Fifo("pipe.glsl");
  FifoWatch watch;
  watch.Add(fifo);
  // Catches an open too short for the watch's polls.
  BlockedWriter writer(fifo);
  ASSERT_TRUE(writer.Blocked());
  const std::string folder = make.Directory("folder.glsl");
  const std::string zeros = make.Zeros("zero.glsl");
  const MissingCase cases[] = {
      // Reading stops at the first file that fails.
      {missing, vertex, "Loading vertex file " + missing + "\n"},
      {vertex, missing, "Loading vertex file " + vertex + "\nLoading fragment file " + missing + "\n"},
      {fifo, vertex, "Loading vertex file " + fifo + "\n"},
      {vertex, fifo, "Loading vertex file " + vertex + "\nLoading fragment file " + fifo + "\n"},
      {folder, vertex, "Loading vertex file " + folder + "\n"},
      {zeros, vertex, "Loading vertex file " + zeros + "\n"},
  };
  for (const MissingCase& c : cases) {
    SCOPED_TRACE(c.vertex + " " + c.fragment);
    TGLShader shader;
    const LoadCost cost;
    testing::internal::CaptureStdout();
    EXPECT_EQ(shader.Load(c.vertex, c.fragment), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_FALSE(watch.Opened()) << "opened the FIFO, which waits for a writer";
    EXPECT_LT(cost.BytesRead(), int64_t{1} << 20) << "read the file";
    EXPECT_EQ(shader.Error, 0);
    EXPECT_EQ(shader.ErrorShader, TGLShader::SHERROR_NONE);
    EXPECT_EQ(shader.ProgramObject, -1);
  }
  std::this_thread::sleep_for(BlockedWriter::kSettle);
  EXPECT_FALSE(writer.Released()) << "opened the FIFO";
}

TEST_F(GlShaderGl, OnlyTheNewestProgramLives) {
  const std::string vertex = Write("v.glsl", "\xEF\xBB\xBF" + std::string(kPlainVertex));
  const std::string fragment = Write("f.glsl", Utf16(kPlainFragment, true));
  const int before = LivePrograms();
  {
    TGLShader shader;
    testing::internal::CaptureStdout();
    ASSERT_EQ(shader.Load(vertex, fragment), &shader);
    ASSERT_EQ(shader.Error, 0) << shader.ErrorMessage;
    const int first = shader.ProgramObject;
    ASSERT_GT(first, 0);
    EXPECT_EQ(shader.Load(vertex, fragment), &shader);
    testing::internal::GetCapturedStdout();
    const int second = shader.ProgramObject;
    ASSERT_GT(second, 0);
    EXPECT_TRUE(glIsProgram(second));
    // The driver may hand the freed name out again; otherwise it names nothing.
    if (second != first) {
      EXPECT_FALSE(glIsProgram(first));
    }
    EXPECT_EQ(LivePrograms(), before + 1);
  }
  // The destructor takes the last one.
  EXPECT_EQ(LivePrograms(), before);
}

}  // namespace
