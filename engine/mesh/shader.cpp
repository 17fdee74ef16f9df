// The program side of GLSL materials: compiling shader objects from files or
// strings, linking them into programs, the active-variable table, making a
// program current, and freeing a material with everything it owns.
//
// The shader_object_list and program_list registries are defined with the
// engine's other start-up statics.

#include "engine/mesh/shader.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/content/terrain.h"
#include "engine/core/entity.h"
#include "engine/core/file.h"
#include "engine/core/freed.h"
#include "engine/core/global.h"
#include "engine/core/world.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"

uint32_t current_program = 0;
int32_t next_program_no = 0;

namespace {

// Sources of this many bytes or fewer are not worth handing to GL.
constexpr long kMinSourceBytes = 13;
constexpr long kMaxSourceBytes = ShaderObject::kMaxSourceFileBytes;

// One diagnostic on standard output: a headline and the driver's log.
void ReportLog(const std::string& headline, const std::string& log) {
  std::fprintf(stdout, "%s\n%s", headline.c_str(), log.c_str());
  if (!log.empty() && log.back() != '\n') std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The info log of a shader or a program; the two share their signatures.
std::string InfoLog(GLuint id, PFNGLGETSHADERIVPROC get_iv, PFNGLGETSHADERINFOLOGPROC get_log) {
  GLint length = 0;
  get_iv(id, GL_INFO_LOG_LENGTH, &length);
  if (length <= 1) return std::string();
  std::string log(static_cast<size_t>(length), '\0');
  get_log(id, length, nullptr, &log[0]);
  const size_t end = log.find('\0');
  if (end != std::string::npos) log.resize(end);
  return log;
}

std::string ShaderLog(GLuint id) { return InfoLog(id, glGetShaderiv, glGetShaderInfoLog); }
std::string ProgramLog(GLuint id) { return InfoLog(id, glGetProgramiv, glGetProgramInfoLog); }

// Stage comments: of one length, so that removing one needs no search.
constexpr char kVertexMark[] = "/*v*/";
constexpr char kFragmentMark[] = "/*f*/";
constexpr size_t kMarkLength = sizeof(kVertexMark) - 1;
static_assert(sizeof(kVertexMark) == sizeof(kFragmentMark), "stage comments of one length");

// Compiles a source (GL reads it up to its first NUL); null (with the log
// printed) when GL refuses it.
ShaderObject* Compile(const std::string& source, int32_t kind, const std::string& name) {
  // Without a context there is nothing to compile in, and without its entry
  // points nothing to call.
  if (!GLEntryPointsReady()) return nullptr;
  const GLuint id = glCreateShader(kind == ShaderObject::kVertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
  if (id == 0) return nullptr;
  const std::string text = StageSource(kind, source);
  const char* c_text = text.c_str();
  glShaderSource(id, 1, &c_text, nullptr);
  glCompileShader(id);
  GLint compiled = GL_FALSE;
  glGetShaderiv(id, GL_COMPILE_STATUS, &compiled);
  if (compiled != GL_TRUE) {
    ReportLog("Error: Shader did not compile: " + (name.empty() ? std::string("(source)") : name),
              ShaderLog(id));
    glDeleteShader(id);
    return nullptr;
  }
  ShaderObject* s = new ShaderObject();
  s->shader_id = id;
  s->kind = kind;
  s->name = name;
  ShaderObject::shader_object_list.push_back(s);
  return s;
}

// Reads a whole shader file and compiles it.
ShaderObject* LoadFile(const std::string& file, int32_t kind) {
  File* f = File::ReadFile(file);
  if (f == nullptr) return nullptr;
  const long size = f->FileSize();
  if (size > kMaxSourceBytes) {
    // Said, as a missing file is: otherwise it would look like one that
    // compiled to nothing.
    f->CloseFile();
    std::fprintf(stdout, "%s: '%s' gives no shader: Null; the reader takes files of at most %ld MiB\n",
                 kind == ShaderObject::kVertex ? "LoadVertexFile" : "LoadFragmentFile", file.c_str(),
                 kMaxSourceBytes >> 20);
    std::fflush(stdout);
    return nullptr;
  }
  if (size < kMinSourceBytes) {
    f->CloseFile();
    return nullptr;
  }
  // The size taken here bounds the read: a file that grows meanwhile cannot
  // run past the limit. GL reads the source up to its first NUL.
  const std::string source = f->ReadToEnd(static_cast<size_t>(size));
  f->CloseFile();
  return Compile(source, kind, file);
}

ShaderObject* CompileSource(const std::string& source, int32_t kind) {
  if (static_cast<long>(source.size()) < kMinSourceBytes) return nullptr;
  return Compile(source, kind, std::string());
}

// The caller's source of a shader object (GL keeps it with its stage
// comment).
std::string SourceOf(GLuint id) {
  GLint length = 0;
  glGetShaderiv(id, GL_SHADER_SOURCE_LENGTH, &length);
  if (length <= 1) return std::string();
  std::string source(static_cast<size_t>(length), '\0');
  glGetShaderSource(id, length, nullptr, &source[0]);
  source.resize(source.find('\0') == std::string::npos ? source.size() : source.find('\0'));
  return CallerSource(source);
}

// True when s holds the very text of a shader of the other stage: one file
// named for both stages, or a combined file split in the wrong place. A
// driver may answer the second compile from its cache of the first and then
// fault when the pair is linked.
bool SameTextAsOtherStage(const ShaderObject* s, const std::list<ShaderObject*>& others) {
  if (others.empty()) return false;
  const std::string source = SourceOf(s->shader_id);
  for (const ShaderObject* other : others) {
    if (SourceOf(other->shader_id) == source) return true;
  }
  return false;
}

void DropShaderObject(ShaderObject* s) {
  ShaderObject::shader_object_list.remove(s);
  glDeleteShader(s->shader_id);
  delete s;
}

template <typename T>
bool Holds(const std::list<T*>& list, const T* item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

void DeleteShaderObject(ShaderObject* s, bool vertex) {
  if (s == nullptr) return;
  ShaderObject::shader_object_list.remove(s);
  for (ProgramObject* p : ProgramObject::program_list) {
    if (Holds(vertex ? p->vertex_shaders : p->fragment_shaders, s)) p->DetachShader(s);
  }
  glDeleteShader(s->shader_id);
  delete s;
}

}  // namespace

// --- shader objects -----------------------------------------------------------

std::string StageSource(int32_t kind, const std::string& source) {
  if (kind == ShaderObject::kVertex) return kVertexMark + source;
  if (kind == ShaderObject::kFragment) return kFragmentMark + source;
  return source;
}

std::string CallerSource(const std::string& stage_source) {
  if (stage_source.compare(0, kMarkLength, kVertexMark) == 0 ||
      stage_source.compare(0, kMarkLength, kFragmentMark) == 0)
    return stage_source.substr(kMarkLength);
  return stage_source;
}

ShaderObject* ShaderObject::LoadVertexFile(std::string file) { return LoadFile(file, kVertex); }
ShaderObject* ShaderObject::LoadFragmentFile(std::string file) { return LoadFile(file, kFragment); }
ShaderObject* ShaderObject::CompileVertexSource(std::string source) { return CompileSource(source, kVertex); }
ShaderObject* ShaderObject::CompileFragmentSource(std::string source) {
  return CompileSource(source, kFragment);
}

void DeleteVertexShaderObject(ShaderObject* s) { DeleteShaderObject(s, true); }
void DeleteFragmentShaderObject(ShaderObject* s) { DeleteShaderObject(s, false); }

// --- programs -------------------------------------------------------------------

ProgramObject* ProgramObject::Create(std::string name) {
  if (!GLEntryPointsReady()) return nullptr;
  const GLuint id = glCreateProgram();
  if (id == 0) return nullptr;
  ProgramObject* p = new ProgramObject();
  p->program_id = id;
  p->name = name;
  program_list.push_back(p);
  return p;
}

int32_t ProgramObject::AttachVertexShader(ShaderObject* s) { return Attach(s, vertex_shaders); }
int32_t ProgramObject::AttachFragmentShader(ShaderObject* s) { return Attach(s, fragment_shaders); }

int32_t ProgramObject::Attach(ShaderObject* s, std::list<ShaderObject*>& listed) {
  if (s == nullptr) return 0;
  if (SameTextAsOtherStage(s, &listed == &vertex_shaders ? fragment_shaders : vertex_shaders)) {
    ReportLog("Error: Shader program did not link: " + name,
              "the " + std::string(s->kind == ShaderObject::kVertex ? "vertex" : "fragment") +
                  " source is the text of the other stage\n");
    DropShaderObject(s);
    return 0;
  }
  glAttachShader(program_id, s->shader_id);
  glLinkProgram(program_id);
  glValidateProgram(program_id);
  GLint linked = GL_FALSE;
  glGetProgramiv(program_id, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) {
    ReportLog("Error: Shader program did not link: " + name, ProgramLog(program_id));
    // The shader is of no use to anyone: each load compiles its own. Without
    // it the program links as it did before, and variables still describes
    // that link.
    glDetachShader(program_id, s->shader_id);
    DropShaderObject(s);
    if (!vertex_shaders.empty() || !fragment_shaders.empty()) glLinkProgram(program_id);
    return 0;
  }
  listed.push_back(s);
  s->programs.push_back(this);
  UpdateVariables();
  return 1;
}

void ProgramObject::UpdateVariables() {
  variables.clear();
  struct Table {
    GLenum max_length, count;
    int32_t value;
  };
  const Table tables[] = {
      {GL_ACTIVE_UNIFORM_MAX_LENGTH, GL_ACTIVE_UNIFORMS, kUniform},
      {GL_ACTIVE_ATTRIBUTE_MAX_LENGTH, GL_ACTIVE_ATTRIBUTES, kAttribute},
  };
  for (const Table& t : tables) {
    GLint max_length = 0;
    GLint n = 0;
    glGetProgramiv(program_id, t.max_length, &max_length);
    glGetProgramiv(program_id, t.count, &n);
    std::vector<GLchar> buffer(static_cast<size_t>(std::max(max_length, 0)) + 1, '\0');
    for (GLint i = 0; i < n; ++i) {
      GLint size = 0;
      GLenum type = 0;
      buffer[0] = '\0';
      if (t.value == kUniform) {
        glGetActiveUniform(program_id, static_cast<GLuint>(i), max_length, nullptr, &size, &type, buffer.data());
      } else {
        glGetActiveAttrib(program_id, static_cast<GLuint>(i), max_length, nullptr, &size, &type, buffer.data());
      }
      buffer.back() = '\0';
      variables[buffer.data()] = t.value;
    }
  }
}

void ProgramObject::DetachShader(ShaderObject* s) {
  glDetachShader(program_id, s->shader_id);
  s->programs.remove(this);
}

void ProgramObject::DetachVertexShader(ShaderObject* s) {
  if (Holds(vertex_shaders, s)) DetachShader(s);
}

void ProgramObject::DetachFragmentShader(ShaderObject* s) {
  if (Holds(fragment_shaders, s)) DetachShader(s);
}

void ProgramObject::Activate() { glUseProgram(program_id); }
void ProgramObject::Deactivate() { glUseProgram(current_program); }

int32_t ProgramObject::GetUniformLocation(const std::string& var) const {
  return glGetUniformLocation(program_id, var.c_str());
}

int32_t ProgramObject::GetAttribLocation(const std::string& var) const {
  return glGetAttribLocation(program_id, var.c_str());
}

void ProgramObject::Uniform1i(const std::string& var, int32_t v0) { glUniform1i(GetUniformLocation(var), v0); }
void ProgramObject::Uniform2i(const std::string& var, int32_t v0, int32_t v1) {
  glUniform2i(GetUniformLocation(var), v0, v1);
}
void ProgramObject::Uniform3i(const std::string& var, int32_t v0, int32_t v1, int32_t v2) {
  glUniform3i(GetUniformLocation(var), v0, v1, v2);
}
void ProgramObject::Uniform4i(const std::string& var, int32_t v0, int32_t v1, int32_t v2, int32_t v3) {
  glUniform4i(GetUniformLocation(var), v0, v1, v2, v3);
}
void ProgramObject::Uniform1iv(const std::string& var, const int32_t* v) { glUniform1iv(GetUniformLocation(var), 1, v); }
void ProgramObject::Uniform2iv(const std::string& var, const int32_t* v) { glUniform2iv(GetUniformLocation(var), 1, v); }
void ProgramObject::Uniform3iv(const std::string& var, const int32_t* v) { glUniform3iv(GetUniformLocation(var), 1, v); }
void ProgramObject::Uniform4iv(const std::string& var, const int32_t* v) { glUniform4iv(GetUniformLocation(var), 1, v); }
void ProgramObject::Uniform1fv(const std::string& var, const float* v) { glUniform1fv(GetUniformLocation(var), 1, v); }
void ProgramObject::Uniform2fv(const std::string& var, const float* v) { glUniform2fv(GetUniformLocation(var), 1, v); }
void ProgramObject::Uniform3fv(const std::string& var, const float* v) { glUniform3fv(GetUniformLocation(var), 1, v); }
void ProgramObject::Uniform4fv(const std::string& var, const float* v) { glUniform4fv(GetUniformLocation(var), 1, v); }
void ProgramObject::UniformMatrix2fv(const std::string& var, const float* m) {
  glUniformMatrix2fv(GetUniformLocation(var), 1, GL_FALSE, m);
}
void ProgramObject::UniformMatrix3fv(const std::string& var, const float* m) {
  glUniformMatrix3fv(GetUniformLocation(var), 1, GL_FALSE, m);
}
void ProgramObject::UniformMatrix4fv(const std::string& var, const float* m) {
  glUniformMatrix4fv(GetUniformLocation(var), 1, GL_FALSE, m);
}

namespace {
// Truncated toward zero, then cut to 16 bits (two's complement wrap).
GLshort Short(float v) { return static_cast<GLshort>(static_cast<uint16_t>(static_cast<int64_t>(v))); }
}  // namespace

void ProgramObject::VertexAttrib1s(const std::string& var, float v0) {
  glVertexAttrib1s(static_cast<GLuint>(GetAttribLocation(var)), Short(v0));
}
void ProgramObject::VertexAttrib2s(const std::string& var, float v0, float v1) {
  glVertexAttrib2s(static_cast<GLuint>(GetAttribLocation(var)), Short(v0), Short(v1));
}
void ProgramObject::VertexAttrib3s(const std::string& var, float v0, float v1, float v2) {
  glVertexAttrib3s(static_cast<GLuint>(GetAttribLocation(var)), Short(v0), Short(v1), Short(v2));
}
void ProgramObject::VertexAttrib4s(const std::string& var, float v0, float v1, float v2, float v3) {
  glVertexAttrib4s(static_cast<GLuint>(GetAttribLocation(var)), Short(v0), Short(v1), Short(v2), Short(v3));
}
void ProgramObject::VertexAttrib1d(const std::string& var, double v0) {
  glVertexAttrib1d(static_cast<GLuint>(GetAttribLocation(var)), v0);
}
void ProgramObject::VertexAttrib2d(const std::string& var, double v0, double v1) {
  glVertexAttrib2d(static_cast<GLuint>(GetAttribLocation(var)), v0, v1);
}
void ProgramObject::VertexAttrib3d(const std::string& var, double v0, double v1, double v2) {
  glVertexAttrib3d(static_cast<GLuint>(GetAttribLocation(var)), v0, v1, v2);
}
void ProgramObject::VertexAttrib4d(const std::string& var, double v0, double v1, double v2, double v3) {
  glVertexAttrib4d(static_cast<GLuint>(GetAttribLocation(var)), v0, v1, v2, v3);
}

// --- the material's program ---------------------------------------------------

Shader* Shader::CreateShaderMaterial(std::string material_name) {
  Shader* shader = new Shader();
  if (material_name.empty()) material_name = "NoName";
  shader->program_no = next_program_no;
  shader->program = ProgramObject::Create(material_name + std::to_string(shader->program_no));
  shader->name = material_name;
  ++next_program_no;
  return shader;
}

void Shader::LoadShader(std::string vertex_file, std::string fragment_file) {
  if (program == nullptr) return;
  if (!vertex_file.empty()) program->AttachVertexShader(ShaderObject::LoadVertexFile(vertex_file));
  if (!fragment_file.empty()) program->AttachFragmentShader(ShaderObject::LoadFragmentFile(fragment_file));
}

void Shader::CreateShader(std::string vertex_source, std::string fragment_source) {
  if (program == nullptr) return;
  if (!vertex_source.empty()) program->AttachVertexShader(ShaderObject::CompileVertexSource(vertex_source));
  if (!fragment_source.empty()) {
    program->AttachFragmentShader(ShaderObject::CompileFragmentSource(fragment_source));
  }
}

void Shader::BindProgram() {
  if (program == nullptr) return;
  if (this == ambient_shader) {
    if (current_program == program->program_id) return;
    current_program = program->program_id;
  }
  glUseProgram(program->program_id);
}

void Shader::RestoreProgram() {
  if (program != nullptr && current_program != program->program_id) glUseProgram(current_program);
}

void Shader::FreeShader() {
  // A shader that is left alone is not announced as freed: its holders keep
  // it.
  if (program == nullptr) return;
  NotifyFreed(FreedKind::kShader, this);
  // The ambient program stays current between draws; once its program is
  // deleted that name means nothing, so the fixed-function pipeline takes
  // over.
  if (current_program == program->program_id) current_program = 0;
  glUseProgram(current_program);

  // Copies: deleting a shader object detaches it, which edits no list of
  // ours, but the records themselves go away.
  const std::list<ShaderObject*> vertex = program->vertex_shaders;
  const std::list<ShaderObject*> fragment = program->fragment_shaders;
  for (ShaderObject* s : vertex) DeleteVertexShaderObject(s);
  for (ShaderObject* s : fragment) DeleteFragmentShaderObject(s);

  glDeleteProgram(program->program_id);
  ProgramObject::program_list.remove(program);
  delete program;
  program = nullptr;

  for (ShaderTextureSlot*& slot : slots) {
    delete slot;
    slot = nullptr;
  }
  delete this;
}
