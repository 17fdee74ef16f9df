// TBrush commands: the forwarders of the table, the texture slot that
// refreshes the handle, and the release of brush handles.

#include "api/commands/internal.h"
#include "api/commands/refuse.h"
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
  if (api::needs::BrushTexture_(wrapper::In(this), wrapper::In(texture), frame, index)) return 0;
  BrushTexture_(instance, wrapper::In(texture), frame, index);
  InitFields();
  return 0;
}

int TBrush::FreeBrush() {
  if (exists == 0) {
    if (wrapper::IsStandIn(this)) FreeBrush_(nullptr);
    return 0;
  }
  if (owned) return 0;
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
  wrapper::Unfile(brush_map, instance, this);
  exists = 0;
}
