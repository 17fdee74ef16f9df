#pragma once
// TTexture stands for an engine texture; TMaterial (a 3D material) shares its
// map but binds nothing. TTextureFilter is a plain record of a filter.

#include <string>

#include "api/wrapper/handles.h"

class TTexture : public host::Object {
 public:
  Texture* instance = nullptr;
#define TTEXTURE_FIELDS(F)                     \
  F(uint32_t, texture, TextureUIntVar, 1)      \
  F(char, file, TextureStringVar, 3)           \
  F(uint32_t, frames, TextureUIntVar, 4)       \
  F(int, flags, TextureIntVar, 5)              \
  F(int, blend, TextureIntVar, 6)              \
  F(int, coords, TextureIntVar, 7)             \
  F(float, u_scale, TextureFloatVar, 8)        \
  F(float, v_scale, TextureFloatVar, 9)        \
  F(float, u_pos, TextureFloatVar, 10)         \
  F(float, v_pos, TextureFloatVar, 11)         \
  F(float, angle, TextureFloatVar, 12)         \
  F(char, file_abs, TextureStringVar, 13)      \
  F(int, width, TextureIntVar, 14)             \
  F(int, height, TextureIntVar, 15)            \
  F(int, no_frames, TextureIntVar, 16)         \
  F(uint32_t, framebuffer, TextureUIntVar, 17) \
  F(int, cube_face, TextureIntVar, 18)         \
  F(int, cube_mode, TextureIntVar, 19)
  TTEXTURE_FIELDS(WRAPPER_DECLARE_FIELD)
  int exists = 0;

  // Mirror of the engine's tex_list (class 52, list 2) and its cursor.
  static host::List* tex_list;
  static int tex_list_id;
  static host::Map* tex_map;

  static TTexture* CreateObject(Texture* address);
  static int FreeObject(Texture* address);
  static TTexture* GetObject(Texture* address);
  static Texture* GetInstance(const TTexture* handle) { return wrapper::InstanceOf(handle); }
  virtual void InitFields();

  static int AddList_(host::List* list);
  static int CopyList_(host::List* list);
};

class TMaterial : public TTexture {
 public:
  // A material handle carries its instance only.
  static TMaterial* CreateObject(Texture* address);
};

class TTextureFilter : public host::Object {
 public:
  std::string Text;
  int flags = 0;

  static host::List* filter_list;
};
