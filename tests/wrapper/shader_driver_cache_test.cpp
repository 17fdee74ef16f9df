// Shader texts a driver's compile cache has met at the other stage. Mesa
// remembers a successful compile by its text alone, in memory and in a cache
// on disk that later processes share: a text once compiled as a vertex shader
// and then given as a fragment shader (or the other way round) was taken as
// compiled, and the link read freed memory. Each case compiles a text at one
// stage in one program and then at the other stage in another, through the
// materials' CreateShader and LoadShader and through TGLShader, in one
// process and in two processes sharing one private cache folder.
//
// The work runs in helper processes (this test program started again with
// SHADER_CACHE_CHILD_PHASE set), so that each starts on an empty cache of its
// own with the driver's cache switched on, whatever the caller's settings.
// The helper prints one result line per step; the test reads them, and
// refuses any sanitizer report.

#include "tests/support/gl_test.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/wrapper/t_gl_shader.h"
#include "engine/mesh/shader.h"
#include "host/display.h"

namespace {

// 48 bytes: compiles and links as a vertex shader; a fragment shader may
// declare no attribute.
const char* const kVertexText = "attribute vec4 p; void main() { gl_Position=p; }";
// Compiles as a fragment shader; a vertex shader has no gl_FragColor.
const char* const kFragmentText = "void main() { gl_FragColor = vec4(1.0); }";
// 18 bytes, as both stages of one material: it compiles as a vertex shader,
// whose link fails (no main) so that it is dropped, and the fragment stage
// then has nothing of its own program to be compared with.
const char* const kAttributeText = "attribute vec3 a;\n";
// Companions for TGLShader, which always compiles both stages.
const char* const kPlainVertex = "void main() { gl_Position = ftransform(); }";
const char* const kPlainFragment = "void main() { gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0); }";

enum class Path { kCreate, kLoad, kWrapper };

// One program's two texts; a null vertex text means no such step.
struct Step {
  const char* vertex;
  const char* fragment;
};
constexpr Step kNone = {nullptr, nullptr};

struct Case {
  const char* name;
  Path path;
  Step first;  // the earlier program, or the earlier process's
  Step second;
  // What each step's program holds: for a material the shaders listed at
  // each stage, for TGLShader "linked" or the stage of its error.
  const char* first_result;
  const char* second_result;
};

const Case kCases[] = {
    {"create_vertex_then_fragment", Path::kCreate, {kVertexText, ""}, {"", kVertexText}, "vertex 1 fragment 0",
     "vertex 0 fragment 0"},
    {"create_fragment_then_vertex", Path::kCreate, {"", kFragmentText}, {kFragmentText, ""},
     "vertex 0 fragment 1", "vertex 0 fragment 0"},
    {"create_one_text_dropped_vertex", Path::kCreate, kNone, {kAttributeText, kAttributeText}, nullptr,
     "vertex 0 fragment 0"},
    {"load_vertex_then_fragment", Path::kLoad, {kVertexText, ""}, {"", kVertexText}, "vertex 1 fragment 0",
     "vertex 0 fragment 0"},
    {"load_fragment_then_vertex", Path::kLoad, {"", kFragmentText}, {kFragmentText, ""}, "vertex 0 fragment 1",
     "vertex 0 fragment 0"},
    {"load_one_text_dropped_vertex", Path::kLoad, kNone, {kAttributeText, kAttributeText}, nullptr,
     "vertex 0 fragment 0"},
    {"wrapper_vertex_then_fragment", Path::kWrapper, {kVertexText, kPlainFragment}, {kPlainVertex, kVertexText},
     "linked", "error stage 1"},
    {"wrapper_fragment_then_vertex", Path::kWrapper, {kPlainVertex, kFragmentText},
     {kFragmentText, kPlainFragment}, "linked", "error stage 0"},
};

// --- the helper ------------------------------------------------------------------

std::string WriteText(const std::string& dir, const std::string& name, const std::string& text) {
  const std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Builds one step's program and prints what it holds; materials are kept in
// held until the run ends, so that the earlier program is still alive.
void RunStep(const Case& c, const Step& step, const char* label, const std::string& dir,
             std::vector<Shader*>* held) {
  std::string result;
  if (c.path == Path::kWrapper) {
    TGLShader shader;
    if (shader.Compile(step.vertex, step.fragment) != nullptr) shader.link();
    result = shader.Error == 0 ? "linked" : "error stage " + std::to_string(shader.ErrorShader);
  } else {
    Shader* m = Shader::CreateShaderMaterial(c.name);
    held->push_back(m);
    if (c.path == Path::kCreate) {
      m->CreateShader(step.vertex, step.fragment);
    } else {
      const std::string base = std::string(c.name) + "_" + label;
      const std::string vertex = *step.vertex ? WriteText(dir, base + ".vert", step.vertex) : "";
      const std::string fragment = *step.fragment ? WriteText(dir, base + ".frag", step.fragment) : "";
      m->LoadShader(vertex, fragment);
    }
    result = "vertex " + std::to_string(m->program->vertex_shaders.size()) + " fragment " +
             std::to_string(m->program->fragment_shaders.size());
  }
  std::printf("result: %s %s: %s\n", c.name, label, result.c_str());
  std::fflush(stdout);
}

// Phase "first" builds every case's first program, "second" every second
// one, "both" each case's two in turn.
int RunHelper(const std::string& phase, const std::string& dir) {
  host::DisplayOptions options;
  options.width = 64;
  options.height = 64;
  options.visible = false;
  options.title = "shader cache helper";
  if (!host::OpenDisplay(options)) {
    std::printf("no OpenGL context: %s\n", host::LastError().c_str());
    return 2;
  }
  std::vector<Shader*> held;
  for (const Case& c : kCases) {
    if (phase != "second" && c.first.vertex != nullptr) RunStep(c, c.first, "first", dir, &held);
    if (phase != "first") RunStep(c, c.second, "second", dir, &held);
    for (Shader* m : held) m->FreeShader();
    held.clear();
  }
  // Closing the context lets the driver finish writing its cache.
  host::CloseDisplay();
  return 0;
}

// Started again with the phase in its environment, the program runs the
// helper instead of its tests.
class HelperRun : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* phase = std::getenv("SHADER_CACHE_CHILD_PHASE");
    const char* dir = std::getenv("SHADER_CACHE_CHILD_DIR");
    if (phase == nullptr || dir == nullptr) return;
    std::exit(RunHelper(phase, dir));
  }
};
::testing::Environment* const helper_run = ::testing::AddGlobalTestEnvironment(new HelperRun);

// --- the test ----------------------------------------------------------------------

struct HelperOutput {
  int status = -1;
  std::string output;
};

// This program again as the helper of one phase, on the cache in dir, with
// the driver's cache switched on; its standard output and error together.
HelperOutput RunPhase(const std::string& phase, const std::string& dir) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = "SHADER_CACHE_CHILD_PHASE=" + phase + " SHADER_CACHE_CHILD_DIR='" + dir +
                              "' MESA_SHADER_CACHE_DISABLE=false MESA_GLSL_CACHE_DISABLE=false"
                              " MESA_SHADER_CACHE_DIR='" + dir + "/cache' XDG_CACHE_HOME='" + dir +
                              "/xdg' '" + self + "' --gtest_filter='ShaderDriverCache.*' 2>&1";
  HelperOutput run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  run.status = pclose(pipe);
  return run;
}

bool HoldsFiles(const std::string& dir) {
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file()) return true;
  }
  return false;
}

// A display is needed for the helpers, as for every drawing test.
class ShaderDriverCache : public GlTest {};

TEST_F(ShaderDriverCache, TextMetAtTheOtherStageIsCompiledAfreshInOneProcessAndAcrossTwo) {
  struct Scenario {
    const char* what;
    std::vector<std::string> phases;  // one helper process each, in turn
  };
  const Scenario scenarios[] = {
      {"one process", {"both"}},
      {"two processes sharing the cache", {"first", "second"}},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.what);
    char name[] = "/tmp/shader_driver_cache_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string dir = name;
    for (const std::string& phase : s.phases) {
      SCOPED_TRACE(phase);
      const HelperOutput run = RunPhase(phase, dir);
      std::string missing;
      for (const Case& c : kCases) {
        if (phase != "second" && c.first_result != nullptr) {
          const std::string line = std::string("result: ") + c.name + " first: " + c.first_result + "\n";
          if (run.output.find(line) == std::string::npos) missing += line;
        }
        if (phase != "first") {
          const std::string line = std::string("result: ") + c.name + " second: " + c.second_result + "\n";
          if (run.output.find(line) == std::string::npos) missing += line;
        }
      }
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos);
      EXPECT_EQ(run.output.find("runtime error"), std::string::npos);
      EXPECT_EQ(missing, "");
      if (HasFailure()) {
        ADD_FAILURE() << "the helper's output:\n" << run.output;
        break;
      }
    }
    // Without a cache on disk the driver remembered nothing either, and the
    // cases above reached nothing.
    const bool cached = HoldsFiles(dir + "/cache");
    std::filesystem::remove_all(dir);
    if (!cached) GTEST_SKIP() << "the driver kept no shader cache here";
  }
}

}  // namespace
