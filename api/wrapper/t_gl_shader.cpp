#include "api/wrapper/t_gl_shader.h"

#include <GL/glew.h>

#include <cstring>
#include <vector>

#include "engine/core/world.h"
#include "engine/mesh/shader.h"
#include "host/files.h"
#include "host/text.h"

namespace gl_shader {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Skips a run of digits from at; false when there is none.
bool SkipDigits(const std::string& text, size_t end, size_t* at) {
  const size_t start = *at;
  while (*at < end && IsDigit(text[*at])) ++*at;
  return *at > start;
}

// Mesa's entry "source:line(column): kind: message" on text[begin, end).
bool ReadMesaEntry(const std::string& text, size_t begin, size_t end, LogError* entry, std::string* kind) {
  size_t at = begin;
  if (!SkipDigits(text, end, &at) || at >= end || text[at++] != ':') return false;
  const size_t line_start = at;
  if (!SkipDigits(text, end, &at)) return false;
  const size_t line_end = at;
  if (at >= end || text[at++] != '(') return false;
  if (!SkipDigits(text, end, &at)) return false;
  if (at + 1 >= end || text[at] != ')' || text[at + 1] != ':') return false;
  at += 2;
  if (at < end && text[at] == ' ') ++at;
  const size_t kind_start = at;
  while (at < end && text[at] >= 'a' && text[at] <= 'z') ++at;
  if (at == kind_start || at >= end || text[at] != ':') return false;
  *kind = text.substr(kind_start, at - kind_start);
  ++at;
  if (at < end && text[at] == ' ') ++at;
  entry->line = host::TextToInt(text.substr(line_start, line_end - line_start));
  entry->message = text.substr(at, end - at);
  return true;
}

// The first error entry of a log in Mesa's form (else its first entry of any
// kind, so a log of warnings still names a line); false when no line of the
// log has that form.
bool ReadMesaLog(const std::string& log, LogError* result) {
  bool found = false;
  size_t begin = 0;
  while (begin < log.size()) {
    size_t end = log.find('\n', begin);
    if (end == std::string::npos) end = log.size();
    LogError entry;
    std::string kind;
    if (ReadMesaEntry(log, begin, end, &entry, &kind)) {
      if (kind == "error") {
        *result = entry;
        return true;
      }
      if (!found) *result = entry;
      found = true;
    }
    begin = end + 1;
  }
  return found;
}

}  // namespace

LogError ParseLog(const std::string& log) {
  LogError result;
  if (ReadMesaLog(log, &result)) return result;
  // "ERROR: 0:" is nine characters; the line number runs to the next colon,
  // and the colon and the blank after it are no part of the message.
  const std::string rest = log.size() > 9 ? log.substr(9) : std::string();
  const size_t colon = rest.find(':');
  const size_t p = colon == std::string::npos ? 0 : colon + 1;
  result.line = p > 0 ? host::TextToInt(rest.substr(0, p - 1)) : 0;
  result.message = rest.size() > p + 1 ? rest.substr(p + 1) : std::string();
  return result;
}

int GlslAvailable(const std::string& version, const std::string& extensions) {
  if (extensions.find("GL_ARB_shader_objects") != std::string::npos &&
      extensions.find("GL_ARB_vertex_shader") != std::string::npos &&
      extensions.find("GL_ARB_fragment_shader") != std::string::npos)
    return 1;
  std::string digits;
  for (char c : version.substr(0, 3))
    if (c != '.') digits += c;
  return host::TextToInt(digits) > 19 ? 1 : 0;
}

}  // namespace gl_shader

namespace {

std::string GlText(GLenum name) {
  const GLubyte* text = glGetString(name);
  return text != nullptr ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

void FetchShaderLog(int object, int length, int* written, char* buffer) {
  glGetInfoLogARB(static_cast<GLhandleARB>(object), length, written, buffer);
}

void FetchProgramLog(int object, int length, int* written, char* buffer) {
  glGetProgramInfoLog(static_cast<GLuint>(object), length, written, buffer);
}

GLhandleARB Handle(int object) { return static_cast<GLhandleARB>(object); }

}  // namespace

TGLShader::~TGLShader() {
  // 0 and -1 name no program; skipping them also keeps a shader that never
  // reached GL from calling an entry point that was never loaded.
  if (ProgramObject > 0) glDeleteObjectARB(Handle(ProgramObject));
}

TGLShader* TGLShader::Load(const std::string& vertex_file, const std::string& fragment_file) {
  // Every load makes a new program; the old one would otherwise be lost.
  if (ProgramObject > 0) glDeleteObjectARB(Handle(ProgramObject));
  ProgramObject = -1;
  Error = 0;
  ErrorShader = SHERROR_NONE;
  ErrorLine = -1;
  ErrorMessage.clear();

  std::string vertex_source, fragment_source;
  host::Print("Loading vertex file " + vertex_file);
  if (!host::LoadText(vertex_file, &vertex_source)) return host::Null;
  host::Print("Loading fragment file " + fragment_file);
  if (!host::LoadText(fragment_file, &fragment_source)) return host::Null;
  Compile(vertex_source, fragment_source);
  return this;
}

TGLShader* TGLShader::Compile(const std::string& vertex_source, const std::string& fragment_source) {
  if (ProgramObject <= 0) {
    host::Print(" compile Create ProgramObject");
    // Loaded again before a program is made: the application may drive this
    // type before (or without) the engine's start-up.
    LoadGLEntryPoints();
    ProgramObject = static_cast<int>(glCreateProgramObjectARB());
  }
  const GLhandleARB v = glCreateShaderObjectARB(GL_VERTEX_SHADER_ARB);
  const GLhandleARB f = glCreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);

  host::Print("loading vertex...");
  _LoadShader(vertex_source, static_cast<int>(v));
  host::Print("compiling vertex...");
  glCompileShaderARB(v);
  if (_CheckForErrors(static_cast<int>(v), ErrorMessage, 1) != 0) {
    glDeleteObjectARB(v);
    glDeleteObjectARB(f);
    Error = 1;
    ErrorShader = SHERROR_VERTEX;
    return host::Null;
  }

  // One text for both stages (a file named twice) is no fragment shader: a
  // driver may answer its compile from the vertex text's cache and then
  // fault in the link, so it is refused as a fragment that did not compile.
  if (fragment_source == vertex_source) {
    glDeleteObjectARB(v);
    glDeleteObjectARB(f);
    Error = 1;
    ErrorShader = SHERROR_FRAGMENT;
    ErrorLine = 0;
    ErrorMessage = "the fragment source is the vertex source";
    return host::Null;
  }

  host::Print("loading fragment...");
  _LoadShader(fragment_source, static_cast<int>(f));
  host::Print("compiling fragment...");
  glCompileShaderARB(f);
  if (_CheckForErrors(static_cast<int>(f), ErrorMessage, 1) != 0) {
    glDeleteObjectARB(v);
    glDeleteObjectARB(f);
    Error = 1;
    ErrorShader = SHERROR_FRAGMENT;
    return host::Null;
  }

  glAttachObjectARB(Handle(ProgramObject), v);
  glAttachObjectARB(Handle(ProgramObject), f);
  // Attached shaders live on until the program lets them go.
  glDeleteObjectARB(v);
  glDeleteObjectARB(f);
  Error = 0;
  host::Print("compile ok");
  return this;
}

TGLShader* TGLShader::link() {
  if (ProgramObject <= 0) {
    host::Print(" link Create ProgramObject");
    LoadGLEntryPoints();
    ProgramObject = static_cast<int>(glCreateProgramObjectARB());
  }
  host::Print("  Linking\u2026 Program=" + host::IntToText(ProgramObject));
  glLinkProgramARB(Handle(ProgramObject));
  host::Print("link 2");
  if (_CheckForLinkErrors(ProgramObject, ErrorMessage, 0) != 0) {
    host::Print("link 3");
    Error = 1;
    ErrorShader = SHERROR_LINK;
    return host::Null;
  }
  Error = 0;
  host::Print(" Shader linked OK");
  return this;
}

int TGLShader::ErrorReport() {
  switch (ErrorShader) {
    case SHERROR_VERTEX:
      host::Print("Error in vertex shader. Line " + host::IntToText(ErrorLine));
      break;
    case SHERROR_FRAGMENT:
      host::Print("Error in fragment shader. Line " + host::IntToText(ErrorLine));
      break;
    case SHERROR_LINK:
      host::Print("Error in linking vertex and fragment shaders. Line " + host::IntToText(ErrorLine));
      break;
    default:
      break;
  }
  host::Print(" - " + ErrorMessage);
  return 0;
}

int TGLShader::Enable() {
  glUseProgramObjectARB(Handle(ProgramObject));
  return 0;
}

int TGLShader::Disable() {
  glUseProgramObjectARB(0);
  return 0;
}

int TGLShader::GetUniformLocation(const std::string& name) {
  return glGetUniformLocationARB(Handle(ProgramObject), name.c_str());
}

int TGLShader::MissingUniform(const char* prefix, const std::string& name) {
  Error = 1;
  ErrorShader = SHERROR_VARIABLE;
  ErrorMessage = prefix + name + "'";
  return 0;
}

namespace {
constexpr const char* kFloatPrefix = "Problem Setting Uniform Var '";
constexpr const char* kIntPrefix = "Problem Setting Uniform (int) Var '";
constexpr const char* kArrayPrefix = "Problem Setting Uniform Float Array Var '";
}  // namespace

// Every setter looks the name up again (the program may have been relinked)
// and calls GL only when the name has a location.
template <class Send>
int TGLShader::SendUniform(const std::string& name, const char* prefix, Send send) {
  const GLint location = GetUniformLocation(name);
  if (location < 0) return MissingUniform(prefix, name);
  send(location);
  return 1;
}

int TGLShader::setUniformFloatArray1(const std::string& name, int count, const float* values) {
  return SendUniform(name, kArrayPrefix, [&](GLint location) { glUniform1fv(location, count, values); });
}

int TGLShader::setUniformMatrix4(const std::string& name, int count, int transpose, const float* values) {
  return SendUniform(name, kArrayPrefix, [&](GLint location) {
    glUniformMatrix4fv(location, count, transpose != 0 ? GL_TRUE : GL_FALSE, values);
  });
}

int TGLShader::setUniformFloat1(const std::string& name, float x) {
  return SendUniform(name, kFloatPrefix, [&](GLint location) { glUniform1fARB(location, x); });
}

int TGLShader::setUniformFloat2(const std::string& name, float x, float y) {
  return SendUniform(name, kFloatPrefix, [&](GLint location) { glUniform2fARB(location, x, y); });
}

int TGLShader::setUniformFloat3(const std::string& name, float x, float y, float z) {
  return SendUniform(name, kFloatPrefix, [&](GLint location) { glUniform3fARB(location, x, y, z); });
}

int TGLShader::setUniformFloat4(const std::string& name, float x, float y, float z, float w) {
  return SendUniform(name, kFloatPrefix, [&](GLint location) { glUniform4fARB(location, x, y, z, w); });
}

int TGLShader::setUniformInt1(const std::string& name, int x) {
  return SendUniform(name, kIntPrefix, [&](GLint location) { glUniform1iARB(location, x); });
}

int TGLShader::setUniformInt2(const std::string& name, int x, int y) {
  return SendUniform(name, kIntPrefix, [&](GLint location) { glUniform2iARB(location, x, y); });
}

int TGLShader::setUniformInt3(const std::string& name, int x, int y, int z) {
  return SendUniform(name, kIntPrefix, [&](GLint location) { glUniform3iARB(location, x, y, z); });
}

int TGLShader::setUniformInt4(const std::string& name, int x, int y, int z, int w) {
  return SendUniform(name, kIntPrefix, [&](GLint location) { glUniform4iARB(location, x, y, z, w); });
}

int TGLShader::_LoadShader(const std::string& source, int shader_object) {
  // The driver is given the text with its stage comment (StageSource says
  // why); the object itself tells its stage. The length is passed, so the
  // source needs no terminator and may hold any bytes a file gave.
  GLint type = 0;
  glGetShaderiv(static_cast<GLuint>(shader_object), GL_SHADER_TYPE, &type);
  const std::string stage_source =
      StageSource(type == GL_VERTEX_SHADER     ? ShaderObject::kVertex
                  : type == GL_FRAGMENT_SHADER ? ShaderObject::kFragment
                                               : 0,
                  source);
  const GLcharARB* text = stage_source.data();
  const GLint length = static_cast<GLint>(stage_source.size());
  glShaderSourceARB(Handle(shader_object), 1, &text, &length);
  return 0;
}

int TGLShader::CheckStatus(int object, std::string& message, int is_shader,
                           void (*fetch_log)(int object, int length, int* written, char* buffer)) {
  GLint status = 0;
  if (is_shader != 0)
    glGetShaderiv(static_cast<GLuint>(object), GL_COMPILE_STATUS, &status);
  else
    glGetProgramiv(static_cast<GLuint>(object), GL_LINK_STATUS, &status);
  if (status != 0) return 0;

  GLint length = 0;
  glGetObjectParameterivARB(Handle(object), GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
  std::vector<char> buffer(length > 0 ? static_cast<size_t>(length) : 1, '\0');
  if (length > 0) {
    GLsizei written = 0;
    fetch_log(object, length, &written, buffer.data());
  }
  // The text ends at the driver's terminator, or at the buffer's end should
  // a driver leave none.
  message.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));

  const gl_shader::LogError error = gl_shader::ParseLog(message);
  ErrorLine = error.line;
  message = error.message;
  return -1;
}

int TGLShader::_CheckForErrors(int object, std::string& message, int is_shader) {
  return CheckStatus(object, message, is_shader, FetchShaderLog);
}

int TGLShader::_CheckForLinkErrors(int object, std::string& message, int is_shader) {
  return CheckStatus(object, message, is_shader, FetchProgramLog);
}

int TGLShader::CheckCompability() { return gl_shader::GlslAvailable(GlText(GL_VERSION), GlText(GL_EXTENSIONS)); }

int TGLShader::InitShaders(const std::string& vertex_file, const std::string& fragment_file) {
  // A program without its shaders is never linked: a compatibility context
  // links an empty program happily, which would report a failed load or
  // compile as success.
  if (Load(vertex_file, fragment_file) == host::Null) return 0;
  if (Error != 0) {
    ErrorReport();
    return 0;
  }
  link();
  if (Error != 0) {
    ErrorReport();
    return 0;
  }
  return 1;
}
