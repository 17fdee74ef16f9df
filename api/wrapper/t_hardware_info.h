#pragma once
#include "api/commands/cxx17.h"
// THardwareInfo: what the OpenGL context offers, gathered by GetInfo into
// module globals, and the readable report of it. Never instantiated.

#include <string>
#include <vector>

#include "host/object.h"

class THardwareInfo : public host::Object {
 public:
  static int ScreenWidth, ScreenHeight, ScreenDepth, ScreenHertz;
  static std::string Vendor, Renderer, OGLVersion, Extensions;
  static int GLTCSupport, S3TCSupport, AnIsoSupport, MultiTexSupport, TexBlendSupport, CubemapSupport,
      DepthmapSupport, VBOSupport, VPSupport, FPSupport, ShaderSupport, VSSupport, FSSupport, SLSupport,
      FBOSupport, DepthStencil;
  static int MaxTextures, MaxTexSize, MaxLights;

  // Fills every global but the desktop mode from the current context.
  static int GetInfo();
  // Sets the support flags from an extension string, as GetInfo does.
  static void ReadExtensions(const std::string& extensions);
  // The report: to_file 0 prints it; otherwise it replaces
  // "HardwareInfo.txt" in the current directory.
  static int DisplayInfo(int to_file = 0);
  // The lines of the report.
  static std::vector<std::string> ReportLines();
  // Every global back to its start value, the desktop mode read afresh.
  static void Reset();
};
