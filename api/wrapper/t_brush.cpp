/*
 * Binds handles to engine brushes: CreateObject makes one through brush_map and InitFields fills
 * it, and BrushTexture runs InitFields again to refresh the texture slots.
 */
#include "api/wrapper/t_brush.h"

#include "api/wrapper/t_texture.h"

host::Map* TBrush::brush_map = nullptr;

WRAPPER_MAP_FUNCTIONS(TBrush, Brush, brush_map)

TBrush* TBrush::CreateObject(Brush* address) {
  TBrush* handle = wrapper::NewHandle<TBrush>(brush_map, address);
  if (handle != nullptr) handle->InitFields();
  return handle;
}

void TBrush::InitFields() {
  Brush* engine = instance;
  TBRUSH_FIELDS(WRAPPER_BIND_FIELD)
  for (int i = 0; i < kTextures; ++i) tex[i] = wrapper::FindOrCreate<TTexture>(BrushTextureVar(engine, 11, i));
  exists = 1;
}
