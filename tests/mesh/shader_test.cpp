// Shader objects and programs, compiled and linked by the real driver: the
// naming rule, the size rule for sources, the active-variable table, what
// happens to shaders that do not compile or link, when programs are made
// current, and freeing a material.

#include "tests/support/gl_test.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <unistd.h>

#include "engine/core/camera.h"
#include "engine/core/global.h"
#include "engine/core/world.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/shader.h"
#include "engine/mesh/surface.h"

namespace {

// Counters put in front of the driver's entry points.
int use_program_calls = 0;
GLuint last_program_used = 0;
int create_shader_calls = 0;
PFNGLUSEPROGRAMPROC real_use_program = nullptr;
PFNGLCREATESHADERPROC real_create_shader = nullptr;

void GLAPIENTRY CountingUseProgram(GLuint program) {
  ++use_program_calls;
  last_program_used = program;
  real_use_program(program);
}

GLuint GLAPIENTRY CountingCreateShader(GLenum type) {
  ++create_shader_calls;
  return real_create_shader(type);
}

const char* const kPlainVertex = "void main() { gl_Position = ftransform(); }";
const char* const kRedFragment = "void main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }";

// Two attributes and a uniform in the vertex stage, two uniforms in the
// fragment stage, all of them used.
const char* const kVarsVertex =
    "attribute vec3 pos; attribute vec2 uv; uniform float scale; varying vec2 t;\n"
    "void main() { t = uv; gl_Position = vec4(pos * scale, 1.0); }";
const char* const kVarsFragment =
    "uniform vec4 tint; uniform sampler2D tex; varying vec2 t;\n"
    "void main() { gl_FragColor = tint * texture2D(tex, t); }";
const char* const kTintFragment = "uniform vec4 tint; void main() { gl_FragColor = tint; }";

class ShaderTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    real_use_program = __glewUseProgram;
    real_create_shader = __glewCreateShader;
    __glewUseProgram = CountingUseProgram;
    __glewCreateShader = CountingCreateShader;
    use_program_calls = 0;
    create_shader_calls = 0;
  }

  void TearDown() override {
    for (Entity* e : owned) e->FreeEntity();
    for (Shader* s : shaders) s->FreeShader();
    for (const std::string& f : files) std::remove(f.c_str());
    ambient_shader = nullptr;
    current_program = 0;
    __glewUseProgram = real_use_program;
    __glewCreateShader = real_create_shader;
    glUseProgram(0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }

  Shader* Material(const std::string& name) {
    Shader* s = Shader::CreateShaderMaterial(name);
    shaders.push_back(s);
    return s;
  }

  std::string WriteFile(const std::string& name, const std::string& text) {
    // The process id keeps tests that run side by side off each other's files.
    const std::string path = testing::TempDir() + std::to_string(getpid()) + "_" + name;
    std::ofstream(path, std::ios::binary) << text;
    files.push_back(path);
    return path;
  }

  static bool Listed(const ShaderObject* s) {
    const auto& list = ShaderObject::shader_object_list;
    return std::find(list.begin(), list.end(), s) != list.end();
  }

  std::vector<Entity*> owned;
  std::vector<Shader*> shaders;
  std::vector<std::string> files;
};

using Variables = std::map<std::string, int32_t>;

}  // namespace

// The program number counts every material made before, whatever its name.
TEST_F(ShaderTest, ProgramsAreNamedByMaterialAndRunningNumber) {
  const int32_t n = next_program_no;
  Shader* unnamed = Material("");
  Shader* water = Material("water");
  EXPECT_EQ(unnamed->name, "NoName");
  EXPECT_EQ(unnamed->program_no, n);
  EXPECT_EQ(unnamed->program->name, "NoName" + std::to_string(n));
  EXPECT_EQ(water->name, "water");
  EXPECT_EQ(water->program->name, "water" + std::to_string(n + 1));
  EXPECT_EQ(next_program_no, n + 2);
  EXPECT_NE(unnamed->program->program_id, 0u);
  EXPECT_EQ(ProgramObject::program_list.back(), water->program);
  EXPECT_EQ(glIsProgram(water->program->program_id), GL_TRUE);
}

// "void main(){}" is the shortest shader there is: 13 bytes. One byte less
// is never handed to GL, from a file or a string, for either stage.
TEST_F(ShaderTest, SourcesOfTwelveBytesOrFewerAreNotCompiled) {
  struct Case {
    const char* text;
    bool file;
    bool vertex;
    bool compiled;
  } cases[] = {
      {"void main(){", true, true, false},   {"void main(){}", true, true, true},
      {"void main(){", true, false, false},  {"void main(){}", true, false, true},
      {"void main(){", false, true, false},  {"void main(){}", false, true, true},
      {"void main(){", false, false, false}, {"void main(){}", false, false, true},
      {"", false, true, false},
  };
  for (const Case& c : cases) {
    create_shader_calls = 0;
    ShaderObject* s = nullptr;
    if (c.file) {
      const std::string path = WriteFile(c.vertex ? "twelve.vert" : "twelve.frag", c.text);
      s = c.vertex ? ShaderObject::LoadVertexFile(path) : ShaderObject::LoadFragmentFile(path);
      if (s != nullptr) {
        EXPECT_EQ(s->name, path);
      }
    } else {
      s = c.vertex ? ShaderObject::CompileVertexSource(c.text) : ShaderObject::CompileFragmentSource(c.text);
      if (s != nullptr) {
        EXPECT_EQ(s->name, "");
      }
    }
    SCOPED_TRACE(std::string(c.text) + (c.file ? " file" : " string") + (c.vertex ? " vertex" : " fragment"));
    EXPECT_EQ(s != nullptr, c.compiled);
    EXPECT_EQ(create_shader_calls, c.compiled ? 1 : 0);
    if (s != nullptr) {
      EXPECT_EQ(s->kind, c.vertex ? ShaderObject::kVertex : ShaderObject::kFragment);
      EXPECT_TRUE(Listed(s));
      if (c.vertex) {
        DeleteVertexShaderObject(s);
      } else {
        DeleteFragmentShaderObject(s);
      }
    }
  }
}

// Shader files are outside input: none of these may crash or give a shader.
TEST_F(ShaderTest, UnusableShaderFilesGiveNoShader) {
  const std::string garbage(64, '\x7f');
  struct Case {
    const char* name;
    std::string path;
    const char* output;  // what standard output must contain
  } cases[] = {
      {"missing", testing::TempDir() + "no_such_shader.vert", "Error: Can't Find Document File '"},
      {"empty", WriteFile("empty.vert", ""), ""},
      {"binary", WriteFile("binary.vert", garbage), "Error: Shader did not compile: "},
      {"directory", testing::TempDir(), ""},
      {"over the size limit", WriteFile("huge.vert", ""), ""},
  };
  // 16 MiB and one byte, without writing them: the size alone refuses it.
  std::filesystem::resize_file(cases[4].path, 16 * 1024 * 1024 + 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t listed = ShaderObject::shader_object_list.size();
    testing::internal::CaptureStdout();
    ShaderObject* s = ShaderObject::LoadVertexFile(c.path);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(ShaderObject::shader_object_list.size(), listed);
    EXPECT_NE(out.find(c.output), std::string::npos) << out;
  }
}

// A long file (comment lines before the code, here 2 MiB) reaches GL whole and
// unchanged.
TEST_F(ShaderTest, LongShaderFileIsReadWhole) {
  std::string text;
  for (int i = 0; text.size() < 2 * 1024 * 1024; ++i) text += "// line " + std::to_string(i) + " of padding\r\n";
  text += kTintFragment;
  ShaderObject* s = ShaderObject::LoadFragmentFile(WriteFile("long.frag", text));
  ASSERT_NE(s, nullptr);
  // GL holds the text with its stage comment and its NUL.
  const std::string driver_text = StageSource(ShaderObject::kFragment, text);
  GLint length = 0;
  glGetShaderiv(s->shader_id, GL_SHADER_SOURCE_LENGTH, &length);
  ASSERT_EQ(length, static_cast<GLint>(driver_text.size()) + 1);
  std::string source(static_cast<size_t>(length), '\0');
  glGetShaderSource(s->shader_id, length, nullptr, &source[0]);
  source.resize(driver_text.size());
  EXPECT_TRUE(CallerSource(source) == text);
  DeleteFragmentShaderObject(s);
}

TEST_F(ShaderTest, VariablesTableFollowsEachSuccessfulLink) {
  Shader* m = Material("vars");
  ProgramObject* p = m->program;
  // The vertex shader links on its own first, then the pair. Alone, uv only
  // feeds a varying that no stage reads, so the driver drops it.
  ASSERT_EQ(p->AttachVertexShader(ShaderObject::CompileVertexSource(kVarsVertex)), 1);
  EXPECT_EQ(p->variables, (Variables{{"pos", 2}, {"scale", 1}}));
  ASSERT_EQ(p->AttachFragmentShader(ShaderObject::CompileFragmentSource(kVarsFragment)), 1);
  EXPECT_EQ(p->variables, (Variables{{"pos", 2}, {"scale", 1}, {"tex", 1}, {"tint", 1}, {"uv", 2}}));
  ASSERT_EQ(p->vertex_shaders.size(), 1u);
  ASSERT_EQ(p->fragment_shaders.size(), 1u);
  EXPECT_EQ(p->vertex_shaders.front()->programs, std::list<ProgramObject*>{p});

  // A fragment shader alone has no attributes.
  Shader* f = Material("tint");
  f->CreateShader("", kTintFragment);
  EXPECT_TRUE(f->program->vertex_shaders.empty());
  EXPECT_EQ(f->program->variables, (Variables{{"tint", 1}}));
}

TEST_F(ShaderTest, LoadShaderReadsFilesAndSkipsEmptyNames) {
  const std::string vert = WriteFile("load.vert", kPlainVertex);
  const std::string frag = WriteFile("load.frag", kTintFragment);
  Shader* both = Material("both");
  both->LoadShader(vert, frag);
  EXPECT_EQ(both->program->vertex_shaders.size(), 1u);
  EXPECT_EQ(both->program->fragment_shaders.size(), 1u);
  EXPECT_EQ(both->program->vertex_shaders.front()->name, vert);

  Shader* fragment_only = Material("fragment only");
  fragment_only->LoadShader("", frag);
  EXPECT_TRUE(fragment_only->program->vertex_shaders.empty());
  EXPECT_EQ(fragment_only->program->fragment_shaders.size(), 1u);
  GLint linked = GL_FALSE;
  glGetProgramiv(fragment_only->program->program_id, GL_LINK_STATUS, &linked);
  EXPECT_EQ(linked, GL_TRUE);
}

// A vertex part that does not compile is reported and skipped; the fragment
// part still links.
TEST_F(ShaderTest, FailedCompileSkipsOnlyThatStage) {
  Shader* m = Material("half");
  testing::internal::CaptureStdout();
  m->CreateShader("this is not a shader at all", kTintFragment);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error: Shader did not compile: (source)"), std::string::npos) << out;
  EXPECT_TRUE(m->program->vertex_shaders.empty());
  EXPECT_EQ(m->program->fragment_shaders.size(), 1u);
  EXPECT_EQ(m->program->variables, (Variables{{"tint", 1}}));
}

// gl_Position belongs to the vertex stage: a fragment shader writing it does
// not compile, and the program never links with it (some drivers fault when
// asked to). The vertex part is attached and linked on its own.
TEST_F(ShaderTest, FragmentShaderWritingPositionIsNeverLinked) {
  const char* const kPositionFragment = "void main() { gl_Position = vec4(0.0); gl_FragColor = vec4(1.0); }";
  Shader* m = Material("position");
  testing::internal::CaptureStdout();
  m->CreateShader(kPlainVertex, kPositionFragment);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error: Shader did not compile: (source)"), std::string::npos) << out;
  EXPECT_EQ(m->program->vertex_shaders.size(), 1u);
  EXPECT_TRUE(m->program->fragment_shaders.empty());
  GLint attached = 0;
  glGetProgramiv(m->program->program_id, GL_ATTACHED_SHADERS, &attached);
  EXPECT_EQ(attached, 1);
  GLint linked = GL_FALSE;
  glGetProgramiv(m->program->program_id, GL_LINK_STATUS, &linked);
  EXPECT_EQ(linked, GL_TRUE);
}

// The driver gets each text behind a comment naming its stage; the comment
// must leave a directive free to open the first line, and the line numbers
// of the driver's log must stay the caller's.
TEST_F(ShaderTest, StageCommentKeepsDirectivesAndLineNumbers) {
  struct Case {
    const char* what;
    const char* source;
    bool compiles;
    const char* in_log;  // for a source that does not compile
  };
  const Case cases[] = {
      {"version first", "#version 120\nvoid main() { gl_Position = ftransform(); }", true, nullptr},
      {"define first", "#define ZERO 0.0\nvoid main() { gl_Position = vec4(ZERO); }", true, nullptr},
      {"error on line 3", "void main() {\n  gl_Position = ftransform();\n  gl_Position.x += undeclared_z;\n}\n",
       false, "0:3("},
      {"error after a version line", "#version 120\nvoid main() { gl_Position = undeclared_w; }", false, "0:2("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStdout();
    ShaderObject* s = ShaderObject::CompileVertexSource(c.source);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s != nullptr, c.compiles) << out;
    if (c.in_log != nullptr) {
      EXPECT_NE(out.find(c.in_log), std::string::npos) << out;
    }
    DeleteVertexShaderObject(s);
  }
}

// One text for both stages (a file named twice, or a combined file whose
// separator went wrong) is refused even where the text compiles at both
// stages, as this one does: the program never links such a pair; the vertex
// stage stays linked on its own.
TEST_F(ShaderTest, OneTextForBothStagesIsNeverLinked) {
  const char* const kBothStages = "#version 140\nout vec4 c; void main() { c = vec4(1.0); }";
  const std::string vert = WriteFile("twice.vert", kBothStages);
  const std::string copy = WriteFile("twice_copy.vert", kBothStages);
  struct Case {
    const char* what;
    void (*load)(Shader* m, const std::string& a, const std::string& b);
    std::string vertex, fragment;
  };
  const Case cases[] = {
      {"one file as both", [](Shader* m, const std::string& a, const std::string& b) { m->LoadShader(a, b); },
       vert, vert},
      {"two files of one text",
       [](Shader* m, const std::string& a, const std::string& b) { m->LoadShader(a, b); }, vert, copy},
      {"one source as both",
       [](Shader* m, const std::string& a, const std::string& b) { m->CreateShader(a, b); }, kBothStages,
       kBothStages},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Shader* m = Material("twice");
    const size_t listed = ShaderObject::shader_object_list.size();
    testing::internal::CaptureStdout();
    c.load(m, c.vertex, c.fragment);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error: Shader program did not link: twice"), std::string::npos) << out;
    EXPECT_EQ(m->program->vertex_shaders.size(), 1u);
    EXPECT_TRUE(m->program->fragment_shaders.empty());
    EXPECT_EQ(ShaderObject::shader_object_list.size(), listed + 1);
    GLint attached = 0;
    glGetProgramiv(m->program->program_id, GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(attached, 1);
  }
  // A vertex stage loaded earlier counts as well.
  Shader* later = Material("later");
  later->CreateShader(kBothStages, "");
  testing::internal::CaptureStdout();
  later->CreateShader("", kBothStages);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(later->program->fragment_shaders.empty());
}

// The fragment shader reads a varying nobody writes: it compiles, the link
// fails, and the shader is deleted. The program links again without it and
// keeps the table of its last good link.
TEST_F(ShaderTest, ShaderWhoseLinkFailsIsDeletedAndTheProgramKeepsWorking) {
  Shader* m = Material("broken");
  m->CreateShader(kVarsVertex, "");
  const Variables before = m->program->variables;
  const size_t listed = ShaderObject::shader_object_list.size();

  ShaderObject* bad = ShaderObject::CompileFragmentSource(
      "varying vec3 missing; void main() { gl_FragColor = vec4(missing, 1.0); }");
  ASSERT_NE(bad, nullptr);
  const GLuint bad_id = bad->shader_id;
  testing::internal::CaptureStdout();
  EXPECT_EQ(m->program->AttachFragmentShader(bad), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error: Shader program did not link: broken"), std::string::npos) << out;

  EXPECT_TRUE(m->program->fragment_shaders.empty());
  EXPECT_EQ(ShaderObject::shader_object_list.size(), listed);
  EXPECT_EQ(glIsShader(bad_id), GL_FALSE);
  EXPECT_EQ(m->program->variables, before);
  GLint linked = GL_FALSE;
  glGetProgramiv(m->program->program_id, GL_LINK_STATUS, &linked);
  EXPECT_EQ(linked, GL_TRUE);
  GLint attached = 0;
  glGetProgramiv(m->program->program_id, GL_ATTACHED_SHADERS, &attached);
  EXPECT_EQ(attached, 1);
}

// The ambient program stays current between draws: two draws, one call.
// Another material's program is current only around its own draw.
TEST_F(ShaderTest, AmbientProgramIsSetOnceAndOthersAroundTheirDraw) {
  GraphicsInit();
  Camera* camera = Camera::CreateCamera(nullptr);
  owned.push_back(camera);
  camera->CameraViewport(0, 0, kWidth, kHeight);
  Shader* a = Material("ambient");
  a->CreateShader(kPlainVertex, kRedFragment);
  Shader* b = Material("other");
  b->CreateShader(kPlainVertex, kRedFragment);

  ambient_shader = a;
  Mesh* cube = Mesh::CreateCube(nullptr);
  owned.push_back(cube);
  cube->PositionEntity(0, 0, 5);
  ASSERT_EQ(cube->GetSurface(1)->ShaderMat, a);  // new surfaces take the ambient shader

  camera->Update();
  use_program_calls = 0;
  cube->Render();
  cube->Render();
  EXPECT_EQ(use_program_calls, 1);
  EXPECT_EQ(last_program_used, a->program->program_id);
  EXPECT_EQ(current_program, a->program->program_id);

  cube->GetSurface(1)->ShaderMat = b;
  use_program_calls = 0;
  cube->Render();
  EXPECT_EQ(use_program_calls, 2);  // b for the draw, then a again
  EXPECT_EQ(last_program_used, a->program->program_id);
  GLint now = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &now);
  EXPECT_EQ(static_cast<GLuint>(now), a->program->program_id);
}

// Freeing deletes the GL objects, empties the registries of them and leaves
// nothing in the engine pointing at the freed material.
TEST_F(ShaderTest, FreeShaderDeletesItsObjectsAndClearsEveryReference) {
  Shader* m = Shader::CreateShaderMaterial("doomed");
  m->CreateShader(kPlainVertex, kRedFragment);
  const GLuint program = m->program->program_id;
  const GLuint vertex = m->program->vertex_shaders.front()->shader_id;
  const GLuint fragment = m->program->fragment_shaders.front()->shader_id;
  const ProgramObject* record = m->program;
  const size_t listed = ShaderObject::shader_object_list.size();

  ambient_shader = m;
  Mesh* cube = Mesh::CreateCube(nullptr);
  owned.push_back(cube);
  Mesh* child = Mesh::CreateCube(cube);  // freed with cube
  child->GetSurface(1)->ShaderMat = m;
  m->BindProgram();  // the ambient program is now current
  ASSERT_EQ(current_program, program);

  m->FreeShader();
  EXPECT_EQ(ambient_shader, nullptr);
  EXPECT_EQ(cube->GetSurface(1)->ShaderMat, nullptr);
  EXPECT_EQ(child->GetSurface(1)->ShaderMat, nullptr);
  EXPECT_EQ(current_program, 0u);  // a deleted program cannot stay current
  EXPECT_EQ(ShaderObject::shader_object_list.size(), listed - 2);
  const auto& programs = ProgramObject::program_list;
  EXPECT_EQ(std::find(programs.begin(), programs.end(), record), programs.end());
  EXPECT_EQ(glIsProgram(program), GL_FALSE);
  EXPECT_EQ(glIsShader(vertex), GL_FALSE);
  EXPECT_EQ(glIsShader(fragment), GL_FALSE);
}
