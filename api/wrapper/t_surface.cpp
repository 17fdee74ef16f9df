#include "api/wrapper/t_surface.h"

#include "api/wrapper/t_brush.h"
#include "api/wrapper/t_shader.h"

host::Map* TSurface::surf_map = nullptr;

WRAPPER_MAP_FUNCTIONS(TSurface, Surface, surf_map)

TSurface* TSurface::CreateObject(Surface* address) {
  TSurface* handle = wrapper::NewHandle<TSurface>(surf_map, address);
  if (handle != nullptr) handle->InitFields();
  return handle;
}

void TSurface::InitFields() {
  Surface* engine = instance;
  TSURFACE_FIELDS(WRAPPER_BIND_FIELD)
  brush = wrapper::FindOrCreate<TBrush>(SurfaceBrushVar(engine, 17));
  if (brush != nullptr) brush->owned = true;
  // A surface's shader is named by a handle only when one was made for it.
  ShaderMat = TShader::GetObject(SurfaceShaderVar(engine, 18));
  exists = 1;
}
