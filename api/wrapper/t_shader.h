#pragma once
// TShader (a GLSL material), TStencil and TShadowObject stand for their engine
// objects.

#include "api/wrapper/handles.h"

class TMesh;
class TSurface;

class TShader : public host::Object {
 public:
  Shader* instance = nullptr;

  static host::Map* shader_map;

  static TShader* CreateObject(Shader* address);
  static int FreeObject(Shader* address);
  static TShader* GetObject(Shader* address);
  static Shader* GetInstance(const TShader* handle) { return wrapper::InstanceOf(handle); }
};

class TStencil : public host::Object {
 public:
  Stencil* instance = nullptr;

  static host::Map* stencil_map;

  static TStencil* CreateObject(Stencil* address);
  static int FreeObject(Stencil* address);
  static TStencil* GetObject(Stencil* address);
  static Stencil* GetInstance(const TStencil* handle) { return wrapper::InstanceOf(handle); }
};

class TShadowObject : public host::Object {
 public:
  ShadowObject* instance = nullptr;
  TMesh* Parent = nullptr;
  int* cnt_tris = nullptr;
  TMesh* ShadowMesh = nullptr;
  TSurface* ShadowVolume = nullptr;
  uint8_t* Render = nullptr;
  uint8_t* Static = nullptr;
  uint8_t* VCreated = nullptr;
  int exists = 0;

  static host::List* shadow_list;
  static int shadow_list_id;
  static host::Map* shad_map;
  static float* VolumeLength;
  static uint8_t* top_caps;
  static int* parallel;
  static float* light_x;
  static float* light_y;
  static float* light_z;
  static int* midStencilVal;
  static float* ShadowRed;
  static float* ShadowGreen;
  static float* ShadowBlue;
  static float* ShadowAlpha;

  static TShadowObject* CreateObject(ShadowObject* address);
  static int FreeObject(ShadowObject* address);
  static TShadowObject* GetObject(ShadowObject* address);
  static ShadowObject* GetInstance(const TShadowObject* handle) { return wrapper::InstanceOf(handle); }
  static int InitGlobals();
  void InitFields();
  static int AddList_(host::List* list);
  static int CopyList_(host::List* list);
};
