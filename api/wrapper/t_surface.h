#pragma once
#include "api/commands/cxx17.h"
// TSurface stands for one surface of a mesh.

#include "api/wrapper/handles.h"
#include "api/wrapper/members.h"
#include "api/wrapper/mirrors.h"

class TBrush;
class TMesh;
class TShader;

class TSurface : public host::Object {
 public:
  Surface* instance = nullptr;
#define TSURFACE_FIELDS(F)                            \
  F(int, no_verts, SurfaceIntVar, 1)                  \
  F(int, no_tris, SurfaceIntVar, 2)                   \
  F(float, vert_coords, SurfaceFloatVar, 3)           \
  F(float, vert_norm, SurfaceFloatVar, 4)             \
  F(float, vert_tex_coords0, SurfaceFloatVar, 5)      \
  F(float, vert_tex_coords1, SurfaceFloatVar, 6)      \
  F(float, vert_col, SurfaceFloatVar, 7)              \
  F(uint16_t, tris, SurfaceShortVar, 8)               \
  F(int, vert_bone1_no, SurfaceIntVar, 9)             \
  F(int, vert_bone2_no, SurfaceIntVar, 10)            \
  F(int, vert_bone3_no, SurfaceIntVar, 11)            \
  F(int, vert_bone4_no, SurfaceIntVar, 12)            \
  F(float, vert_weight1, SurfaceFloatVar, 13)         \
  F(float, vert_weight2, SurfaceFloatVar, 14)         \
  F(float, vert_weight3, SurfaceFloatVar, 15)         \
  F(float, vert_weight4, SurfaceFloatVar, 16)         \
  F(int, vbo_id, SurfaceVboVar, 19)                   \
  F(int, vert_array_size, SurfaceIntVar, 20)          \
  F(int, tri_array_size, SurfaceIntVar, 21)           \
  F(int, vmin, SurfaceIntVar, 22)                     \
  F(int, vmax, SurfaceIntVar, 23)                     \
  F(int, vbo_enabled, SurfaceIntVar, 24)              \
  F(int, reset_vbo, SurfaceIntVar, 25)                \
  F(int, alpha_enable, SurfaceIntVar, 26)
  TSURFACE_FIELDS(WRAPPER_DECLARE_FIELD)
  TBrush* brush = nullptr;
  TShader* ShaderMat = nullptr;
  int exists = 0;
  bool IsLive() const { return exists != 0; }
  // The mesh handles whose surface mirrors took this handle.
  wrapper::MirrorHolders mirrored_by;

  static host::Map* surf_map;

  static TSurface* CreateObject(Surface* address);
  static int FreeObject(Surface* address);
  static TSurface* GetObject(Surface* address);
  static Surface* GetInstance(const TSurface* handle) { return wrapper::InstanceOf(handle); }
  void InitFields();

  // --- commands (t_surface_members.cpp) ------------------------------------
#define MEMBER_TABLE "api/wrapper/tables/surface_members.def"
#include "api/wrapper/declare_members.h"
  // The surface's brush (a new engine brush each time) as a handle.
  TBrush* GetSurfaceBrush();
  // Paints the surface; its brush handle then shows the new brush.
  int PaintSurface(TBrush* brush);
  // Frees the engine surface after every mesh and mesh handle let go of it;
  // nothing once released.
  int FreeSurface();
  // The handle lets go of its engine surface, which is being freed: out of
  // the mirrors of every mesh handle that took it and of the map, its brush
  // handle with it, and marked. Nothing once released.
  void Release();
};
