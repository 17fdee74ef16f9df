#pragma once
#include "api/commands/cxx17.h"
// TGLShader: a GLSL program of its own, driven by the application outside the
// engine's shader materials. It loads a vertex and a fragment source file,
// compiles and links them through the ARB shader-object entry points, keeps
// the failing stage, line and driver message of the last error, and sets
// uniforms by name. Unlike the handles it owns its GL object: the destructor
// deletes the program. Every step prints a progress line.

#include <string>

#include "host/object.h"

namespace gl_shader {

// The line number and message a driver's info log gives for its first error.
struct LogError {
  int line = 0;
  std::string message;
};

// Reads a driver's info log without GL. Two forms are known:
//  - "ERROR: 0:12: 'x' : undeclared identifier": the first nine characters
//    are a fixed prefix, the number up to the next ":" is the line, and the
//    message is what follows the colon and the one character after it, to
//    the end of the log. A log of another shape still goes this way: a log
//    without a ":" after the prefix gives line 0 and its rest less one
//    character, a log of nine characters or fewer line 0 and "".
//  - Mesa's "0:12(5): error: `x' undeclared": one entry per line; the first
//    entry of kind "error" (else the first entry) gives its line and its
//    message up to the end of that line.
LogError ParseLog(const std::string& log);

// 1 when GLSL can be used: the extension string names the ARB shader
// objects and both shader stages, or the version string is 2.0 or later
// (its first three characters without their points, read as a number).
int GlslAvailable(const std::string& version, const std::string& extensions);

}  // namespace gl_shader

class TGLShader : public host::Object {
 public:
  static constexpr int SHERROR_NONE = -1;
  static constexpr int SHERROR_VERTEX = 0;
  static constexpr int SHERROR_FRAGMENT = 1;
  static constexpr int SHERROR_LINK = 2;
  static constexpr int SHERROR_VARIABLE = 3;

  // The GL program: 0 before any load, -1 from Load until a program exists.
  int ProgramObject = 0;
  // 1 after a failed step, 0 after a successful compile or link.
  int Error = 0;
  // The failing stage, one of the SHERROR_ constants.
  int ErrorShader = 0;
  int ErrorLine = 0;
  // The driver's message without its prefix and line, or the uniform message.
  std::string ErrorMessage;

  TGLShader() = default;
  ~TGLShader() override;
  TGLShader(const TGLShader&) = delete;
  TGLShader& operator=(const TGLShader&) = delete;

  // Reads both files and compiles them into a new program (the previous one
  // is deleted first). Null when a file cannot be read; otherwise this
  // object, with Error telling whether the compile worked.
  TGLShader* Load(const std::string& vertex_file, const std::string& fragment_file);
  // This object on success, Null on a compile error.
  TGLShader* Compile(const std::string& vertex_source, const std::string& fragment_source);
  // This object on success, Null on a link error.
  TGLShader* link();
  // Prints the failing stage and line, then the message.
  int ErrorReport();
  int Enable();
  int Disable();
  int GetUniformLocation(const std::string& name);

  // Each setter looks the name up afresh and does not make the program
  // current. 1 when set; 0 when the name has no location (Error 1,
  // ErrorShader SHERROR_VARIABLE, the message names it).
  int setUniformFloatArray1(const std::string& name, int count, const float* values);
  int setUniformMatrix4(const std::string& name, int count, int transpose, const float* values);
  int setUniformFloat1(const std::string& name, float x);
  int setUniformFloat2(const std::string& name, float x, float y);
  int setUniformFloat3(const std::string& name, float x, float y, float z);
  int setUniformFloat4(const std::string& name, float x, float y, float z, float w);
  int setUniformInt1(const std::string& name, int x);
  int setUniformInt2(const std::string& name, int x, int y);
  int setUniformInt3(const std::string& name, int x, int y, int z);
  int setUniformInt4(const std::string& name, int x, int y, int z, int w);

  // Hands the source to the shader object.
  static int _LoadShader(const std::string& source, int shader_object);
  // 0 when the object compiled (is_shader 1) or linked (0); otherwise -1,
  // with message and ErrorLine read from its info log.
  int _CheckForErrors(int object, std::string& message, int is_shader);
  int _CheckForLinkErrors(int object, std::string& message, int is_shader);

  // 1 when the current context offers GLSL, else 0.
  static int CheckCompability();
  // Load and link; 1 on success, 0 on any error (reported).
  int InitShaders(const std::string& vertex_file, const std::string& fragment_file);

 private:
  // Reads the status of the object and, on failure, its log (fetched by
  // fetch_log) into message and ErrorLine.
  int CheckStatus(int object, std::string& message, int is_shader,
                  void (*fetch_log)(int object, int length, int* written, char* buffer));
  int MissingUniform(const char* prefix, const std::string& name);
  template <class Send>
  int SendUniform(const std::string& name, const char* prefix, Send send);
};
