#pragma once
#include "api/commands/cxx17.h"
// TShader (a GLSL material), TStencil and TShadowObject stand for their engine
// objects.

#include <string>

#include "api/wrapper/handles.h"
#include "api/wrapper/members.h"

class TCamera;
class TEntity;
class TMesh;
class TSurface;
class TTexture;

class TShader : public host::Object {
 public:
  Shader* instance = nullptr;
  int exists = 0;
  bool IsLive() const { return exists != 0; }

  static host::Map* shader_map;

  static TShader* CreateObject(Shader* address);
  static int FreeObject(Shader* address);
  static TShader* GetObject(Shader* address);
  static Shader* GetInstance(const TShader* handle) { return wrapper::InstanceOf(handle); }

  // --- commands (t_shader_members.cpp) -------------------------------------
#define MEMBER_TABLE "api/wrapper/tables/shader_members.def"
#include "api/wrapper/declare_members.h"
  // Frees the engine shader once: the handle leaves the map and forgets its
  // instance, so a second call does nothing. Freeing the ambient shader
  // leaves new surfaces without one, here as in the engine.
  int FreeShader();
  // Lets go of the freed engine shader: out of the map, no instance, and no
  // longer TGlobal::ambient_shader. Nothing once released.
  void Release();
};

class TStencil : public host::Object {
 public:
  Stencil* instance = nullptr;
  int exists = 0;
  bool IsLive() const { return exists != 0; }

  static host::Map* stencil_map;

  static TStencil* CreateObject(Stencil* address);
  static int FreeObject(Stencil* address);
  static TStencil* GetObject(Stencil* address);
  static Stencil* GetInstance(const TStencil* handle) { return wrapper::InstanceOf(handle); }

  // --- commands (t_shader_members.cpp) -------------------------------------
#define MEMBER_TABLE "api/wrapper/tables/stencil_members.def"
#include "api/wrapper/declare_members.h"
  // Gives the meshes back to the scene and frees the engine stencil once, as
  // FreeShader does.
  int FreeStencil();
  // Lets go of the freed engine stencil: out of the map, no instance.
  // Nothing once released.
  void Release();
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
  bool IsLive() const { return exists != 0; }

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

  // --- commands (t_shader_members.cpp) -------------------------------------
#define MEMBER_TABLE "api/wrapper/tables/shadow_members.def"
#include "api/wrapper/declare_members.h"
  // Releases the handle and the volume mesh's handle, then frees the engine
  // shadow with its volume; nothing once released.
  int FreeShadow();
  // The handle lets go of its engine shadow, which is being freed: out of
  // the mirror and the map, its volume mesh's handle with it, and marked.
  // Nothing once released.
  void Release();
  // The volume is built again at the shadow's next update, even a static one.
  int ResetShadow();
};
