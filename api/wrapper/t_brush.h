#pragma once
#include "api/commands/cxx17.h"
// TBrush stands for an engine brush (embedded in an entity, owned by a
// surface, or made on its own).

#include <string>

#include "api/wrapper/handles.h"
#include "api/wrapper/members.h"

class TEntity;
class TSurface;
class TTexture;

class TBrush : public host::Object {
 public:
  static constexpr int kTextures = 8;

  Brush* instance = nullptr;
#define TBRUSH_FIELDS(F)               \
  F(int, no_texs, BrushIntVar, 1)      \
  F(char, name, BrushStringVar, 2)     \
  F(float, red, BrushFloatVar, 3)      \
  F(float, green, BrushFloatVar, 4)    \
  F(float, blue, BrushFloatVar, 5)     \
  F(float, alpha, BrushFloatVar, 6)    \
  F(float, shine, BrushFloatVar, 7)    \
  F(int, blend, BrushIntVar, 8)        \
  F(int, fx, BrushIntVar, 9)           \
  F(int, cache_frame, BrushCacheFrameVar, 10)
  TBRUSH_FIELDS(WRAPPER_DECLARE_FIELD)
  TTexture* tex[kTextures] = {};
  int exists = 0;
  bool IsLive() const { return exists != 0; }
  // The brush belongs to an entity (embedded) or a surface, which frees it:
  // FreeBrush leaves it alone.
  bool owned = false;

  static host::Map* brush_map;

  static TBrush* CreateObject(Brush* address);
  static int FreeObject(Brush* address);
  static TBrush* GetObject(Brush* address);
  static Brush* GetInstance(const TBrush* handle) { return wrapper::InstanceOf(handle); }
  void InitFields();

  // --- commands (t_brush_members.cpp) --------------------------------------
#define MEMBER_TABLE "api/wrapper/tables/brush_members.def"
#include "api/wrapper/declare_members.h"
  // Puts the texture's frame into the slot; tex shows it afterwards.
  int BrushTexture(TTexture* texture, int frame, int index);
  // Frees the engine brush once; the textures and their handles stay. A
  // released brush, or one an entity or surface owns, is left as it is.
  int FreeBrush();
  // The handle lets go of its freed engine brush: out of the map, marked,
  // its texture slots empty. Nothing once released.
  void Release();
};
