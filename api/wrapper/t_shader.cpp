#include "api/wrapper/t_shader.h"

host::Map* TShader::shader_map = nullptr;
host::Map* TStencil::stencil_map = nullptr;
host::List* TShadowObject::shadow_list = nullptr;
int TShadowObject::shadow_list_id = 0;
host::Map* TShadowObject::shad_map = nullptr;
float* TShadowObject::VolumeLength = nullptr;
uint8_t* TShadowObject::top_caps = nullptr;
int* TShadowObject::parallel = nullptr;
float* TShadowObject::light_x = nullptr;
float* TShadowObject::light_y = nullptr;
float* TShadowObject::light_z = nullptr;
int* TShadowObject::midStencilVal = nullptr;
float* TShadowObject::ShadowRed = nullptr;
float* TShadowObject::ShadowGreen = nullptr;
float* TShadowObject::ShadowBlue = nullptr;
float* TShadowObject::ShadowAlpha = nullptr;

WRAPPER_MAP_FUNCTIONS(TShader, Shader, shader_map)
WRAPPER_MAP_FUNCTIONS(TStencil, Stencil, stencil_map)
WRAPPER_MAP_FUNCTIONS(TShadowObject, ShadowObject, shad_map)

TShader* TShader::CreateObject(Shader* address) { return wrapper::NewHandle<TShader>(shader_map, address); }
TStencil* TStencil::CreateObject(Stencil* address) { return wrapper::NewHandle<TStencil>(stencil_map, address); }

TShadowObject* TShadowObject::CreateObject(ShadowObject* address) {
  TShadowObject* handle = wrapper::NewHandle<TShadowObject>(shad_map, address);
  if (handle != nullptr) handle->InitFields();
  return handle;
}

// The shadow statics and members have no accessor entries yet, so nothing is
// bound: the pointers stay at no address.
int TShadowObject::InitGlobals() { return 0; }

void TShadowObject::InitFields() { exists = 1; }
