// TBrush commands: the forwarders of the table, the texture slot that
// refreshes the handle, and the release of brush handles.

#include "api/commands/internal.h"
#include "api/wrapper/t_brush.h"
#include "api/wrapper/t_entity.h"
#include "api/wrapper/t_surface.h"
#include "api/wrapper/t_texture.h"

#define SELF instance
#define MEMBER_OF TBrush
#define MEMBER_TABLE "api/wrapper/tables/brush_members.def"
#include "api/wrapper/define_members.h"
#undef MEMBER_OF

int TBrush::BrushTexture(TTexture* texture, int frame, int index) {
  BrushTexture_(instance, wrapper::In(texture), frame, index);
  InitFields();
  return 0;
}

int TBrush::FreeBrush() {
  if (exists == 0 || owned) return 0;
  Brush* address = instance;
  // The textures outlive the brush, so their handles stay in the map: only
  // this brush's references to them go.
  Release();
  FreeBrush_(address);
  return 0;
}

void TBrush::Release() {
  if (exists == 0) return;
  for (TTexture*& slot : tex) slot = nullptr;
  FreeObject(instance);
  exists = 0;
}
