// TSurface commands: the forwarders of the table, the brush handle kept in
// step with the engine brush, and the release of a surface.

#include <string>

#include "api/commands/internal.h"
#include "api/commands/refuse.h"
#include "api/wrapper/mirrors.h"
#include "api/wrapper/t_brush.h"
#include "api/wrapper/t_mesh.h"
#include "api/wrapper/t_surface.h"

namespace {

// Whether every corner names a vertex of surf. The flat command takes 16-bit
// corners, so a larger or negative one would arrive cut to some other vertex:
// each is checked here first, whole. A refused corner gives one line; a null
// surface is left to the flat command's own refusal.
bool CornersNameVertices(Surface* surf, int v0, int v1, int v2) {
  if (surf == nullptr) return true;
  const int verts = CountVertices_(surf);
  for (int corner : {v0, v1, v2}) {
    if (corner >= 0 && corner < verts && corner <= 0xFFFF) continue;
    api::RefuseValue("AddTriangle", "corner " + std::to_string(corner) + " names no vertex of the surface");
    return false;
  }
  return true;
}

}  // namespace

#define SELF instance
#define MEMBER_OF TSurface
#define MEMBER_TABLE "api/wrapper/tables/surface_members.def"
#include "api/wrapper/define_members.h"
#undef MEMBER_OF

TBrush* TSurface::GetSurfaceBrush() { return wrapper::FindOrCreate<TBrush>(GetSurfaceBrush_(wrapper::In(this))); }

int TSurface::PaintSurface(TBrush* brush) {
  if (api::needs::PaintSurface_(wrapper::In(this), wrapper::In(brush))) return 0;
  PaintSurface_(instance, wrapper::In(brush));
  if (this->brush != nullptr) this->brush->InitFields();
  return 0;
}

int TSurface::FreeSurface() {
  if (exists == 0) {
    if (wrapper::IsStandIn(this)) FreeSurface_(nullptr);
    return 0;
  }
  Surface* address = instance;
  // Mesh handles that mirror the surface let go of it first, so no walk of
  // their surface lists reaches a freed surface.
  Release();
  FreeSurface_(address);
  return 0;
}

void TSurface::Release() {
  if (exists == 0) return;
  // Only the mesh handles whose mirrors took this handle can hold it, and
  // they named themselves then: a free costs the same however many meshes
  // there are.
  mirrored_by.TakeLive(TMesh::IsMirroring, [this](host::Object* holder) {
    TMesh* mesh = static_cast<TMesh*>(holder);
    while (wrapper::LeaveMirror(mesh->surf_list, &mesh->surf_list_id, this)) {
    }
    while (wrapper::LeaveMirror(mesh->anim_surf_list, &mesh->anim_surf_list_id, this)) {
    }
  });
  // The surface's own brush goes with it; its handle must not stay filed
  // under an address the engine may hand out again.
  wrapper::Drop(&brush);
  wrapper::Unfile(surf_map, instance, this);
  exists = 0;
}
