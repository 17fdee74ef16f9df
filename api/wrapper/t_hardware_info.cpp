/*
 * Asks the current OpenGL context for its strings and limits, turns the extension string into 0/1
 * support flags, and lays the result out as a text report. GetInfo makes the GL queries and hands
 * the extension string to ReadExtensions, which itself calls no GL; ReportLines reads only the
 * stored globals, and DisplayInfo prints or writes its lines. TGlobal::GraphicsInit calls GetInfo
 * after LoadGLEntryPoints and copies VBOSupport right afterwards.
 */
#include "api/wrapper/t_hardware_info.h"

#include <GL/glew.h>

#include "host/display.h"
#include "host/files.h"
#include "host/text.h"

// GetInfo leaves these four alone; Reset reads them from the desktop.
int THardwareInfo::ScreenWidth = 0, THardwareInfo::ScreenHeight = 0, THardwareInfo::ScreenDepth = 0,
    THardwareInfo::ScreenHertz = 0;
std::string THardwareInfo::Vendor, THardwareInfo::Renderer, THardwareInfo::OGLVersion, THardwareInfo::Extensions;
int THardwareInfo::GLTCSupport = 0, THardwareInfo::S3TCSupport = 0, THardwareInfo::AnIsoSupport = 0,
    THardwareInfo::MultiTexSupport = 0, THardwareInfo::TexBlendSupport = 0, THardwareInfo::CubemapSupport = 0,
    THardwareInfo::DepthmapSupport = 0, THardwareInfo::VBOSupport = 0, THardwareInfo::VPSupport = 0,
    THardwareInfo::FPSupport = 0, THardwareInfo::ShaderSupport = 0, THardwareInfo::VSSupport = 0,
    THardwareInfo::FSSupport = 0, THardwareInfo::SLSupport = 0, THardwareInfo::FBOSupport = 0,
    THardwareInfo::DepthStencil = 0;
int THardwareInfo::MaxTextures = 0, THardwareInfo::MaxTexSize = 0, THardwareInfo::MaxLights = 0;

namespace {

// Ties a support flag to its extension name. ReadExtensions and Reset walk the same rows, so a
// flag added to the table is both read and cleared.
struct FlagRow {
  int* flag;
  const char* extension;
};

// The support flags and the extension that sets each, in the order read.
const FlagRow kFlags[] = {
    {&THardwareInfo::GLTCSupport, "GL_ARB_texture_compression"},
    {&THardwareInfo::S3TCSupport, "GL_EXT_texture_compression_s3tc"},
    {&THardwareInfo::AnIsoSupport, "GL_EXT_texture_filter_anisotropic"},
    {&THardwareInfo::MultiTexSupport, "GL_ARB_multitexture"},
    {&THardwareInfo::TexBlendSupport, "GL_EXT_texture_env_combine"},
    {&THardwareInfo::CubemapSupport, "GL_ARB_texture_cube_map"},
    {&THardwareInfo::DepthmapSupport, "GL_ARB_depth_texture"},
    {&THardwareInfo::VBOSupport, "GL_ARB_vertex_buffer_object"},
    {&THardwareInfo::VPSupport, "GL_ARB_vertex_program"},
    {&THardwareInfo::FPSupport, "GL_ARB_fragment_program"},
    {&THardwareInfo::ShaderSupport, "GL_ARB_shader_objects"},
    {&THardwareInfo::VSSupport, "GL_ARB_vertex_shader"},
    {&THardwareInfo::FSSupport, "GL_ARB_fragment_shader"},
    {&THardwareInfo::SLSupport, "GL_ARB_shading_language_100"},
    {&THardwareInfo::FBOSupport, "GL_EXT_framebuffer_object"},
    {&THardwareInfo::DepthStencil, "GL_EXT_packed_depth_stencil"},
};

// 1 when name is one of the blank-separated names of the string: a longer
// name that merely begins with it does not count.
int HasExtension(const std::string& extensions, const std::string& name) {
  // The search resumes behind a rejected hit, so a later exact name is still found. For
  // "GL_ARB_shader_objects" (21 characters) in "GL_ARB_shader_objects_x GL_ARB_shader_objects",
  // the hit at 0 is followed by "_" and fails, the search goes on from 21, and the hit at 24
  // reaches the end of the string and gives 1.
  size_t at = 0;
  while ((at = extensions.find(name, at)) != std::string::npos) {
    const size_t end = at + name.size();
    const bool starts = at == 0 || extensions[at - 1] == ' ';
    const bool ends = end == extensions.size() || extensions[end] == ' ';
    if (starts && ends) return 1;
    at = end;
  }
  return 0;
}

std::string GlText(GLenum name) {
  // glGetString gives null on an error, and a std::string must not be built from null, so null
  // becomes empty text.
  const GLubyte* text = glGetString(name);
  return text != nullptr ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

}  // namespace

void THardwareInfo::ReadExtensions(const std::string& extensions) {
  Extensions = extensions;
  for (const FlagRow& row : kFlags) *row.flag = HasExtension(extensions, row.extension);
  // Has to follow the loop, which sets ShaderSupport from GL_ARB_shader_objects alone: it stays 1
  // only when both shader stages are there too.
  if (VSSupport == 0 || FSSupport == 0) ShaderSupport = 0;
  if (TexBlendSupport == 0) TexBlendSupport = HasExtension(extensions, "GL_ARB_texture_env_combine");
}

int THardwareInfo::GetInfo() {
  // Without a current context every GL query would be undefined: say so
  // once and leave the globals as they are.
  if (glGetString(GL_VERSION) == nullptr) {
    host::Print("THardwareInfo::GetInfo: no current OpenGL context");
    // The result is 0 here as on success, so only the printed line tells a caller that nothing was
    // read.
    return 0;
  }
  Vendor = GlText(GL_VENDOR);
  Renderer = GlText(GL_RENDERER);
  OGLVersion = GlText(GL_VERSION);
  ReadExtensions(GlText(GL_EXTENSIONS));
  glGetIntegerv(0x84E2, &MaxTextures);  // GL_MAX_TEXTURE_UNITS_ARB
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &MaxTexSize);
  glGetIntegerv(GL_MAX_LIGHTS, &MaxLights);
  return 0;
}

std::vector<std::string> THardwareInfo::ReportLines() {
  std::vector<std::string> lines = {
      "Hardwareinfo:",
      "",
      "Width:  " + host::IntToText(ScreenWidth),
      "Height: " + host::IntToText(ScreenHeight),
      "Depth:  " + host::IntToText(ScreenDepth),
      "Hertz:  " + host::IntToText(ScreenHertz),
      "",
      "Vendor:         " + Vendor,
      "Renderer:       " + Renderer,
      "OpenGL-Version: " + OGLVersion,
      "",
      "Max Texture Units: " + host::IntToText(MaxTextures),
      "Max Texture Size:  " + host::IntToText(MaxTexSize),
      "Max Lights:        " + host::IntToText(MaxLights),
      "",
      "OpenGL Extensions:",
  };
  // One line per blank-separated name; the name after the last blank is
  // listed too, while two blanks in a row still give an empty line.
  size_t at = 0;
  // "A  B" gives "A" (blank at 1), then "" (blank at 2), then "B" from the branch without a blank.
  // After a trailing blank, at equals the size and the loop ends with no extra line.
  while (at < Extensions.size()) {
    const size_t blank = Extensions.find(' ', at);
    if (blank == std::string::npos) {
      lines.push_back(Extensions.substr(at));
      break;
    }
    lines.push_back(Extensions.substr(at, blank - at));
    at = blank + 1;
  }
  lines.push_back("");
  lines.push_back("- Ready -");
  return lines;
}

int THardwareInfo::DisplayInfo(int to_file) {
  const std::vector<std::string> lines = ReportLines();
  if (to_file == 0) {
    for (const std::string& line : lines) host::Print(line);
    return 0;
  }
  host::LineWriter file("HardwareInfo.txt");
  bool written = file.IsOpen();
  // WriteLine stands left of the && so that it runs for every line even after a failure, while one
  // failure keeps written false. Close below is ordered the same way, so the file is closed in any
  // case.
  for (const std::string& line : lines) written = file.WriteLine(line) && written;
  written = file.Close() && written;
  if (!written) host::Print("THardwareInfo::DisplayInfo: cannot write HardwareInfo.txt");
  return 0;
}

void THardwareInfo::Reset() {
  ScreenWidth = host::DesktopWidth();
  ScreenHeight = host::DesktopHeight();
  ScreenDepth = host::DesktopDepth();
  ScreenHertz = host::DesktopHertz();
  Vendor = Renderer = OGLVersion = Extensions = "";
  for (const FlagRow& row : kFlags) *row.flag = 0;
  MaxTextures = MaxTexSize = MaxLights = 0;
}
