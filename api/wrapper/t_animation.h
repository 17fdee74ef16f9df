#pragma once
#include "api/commands/cxx17.h"
// TAnimationKeys stands for a bone's key frames; TAnimation holds type
// functions only.

#include "api/wrapper/handles.h"
#include "api/wrapper/members.h"

class TMesh;

class TAnimationKeys : public host::Object {
 public:
  AnimationKeys* instance = nullptr;
  int* frames = nullptr;
  int* flags = nullptr;
  float *px = nullptr, *py = nullptr, *pz = nullptr;
  float *sx = nullptr, *sy = nullptr, *sz = nullptr;
  float *qw = nullptr, *qx = nullptr, *qy = nullptr, *qz = nullptr;
  int exists = 0;
  bool IsLive() const { return exists != 0; }

  static host::Map* animkeys_map;

  static TAnimationKeys* CreateObject(AnimationKeys* address);
  static int FreeObject(AnimationKeys* address);
  static TAnimationKeys* GetObject(AnimationKeys* address);
  static AnimationKeys* GetInstance(const TAnimationKeys* handle) { return wrapper::InstanceOf(handle); }
  void InitFields();
  // The handle lets go of its engine key store, which goes with its bone:
  // out of the map, and marked. Nothing once released.
  void Release();

  // --- commands (t_animation.cpp) ------------------------------------------
#define MEMBER_TABLE "api/wrapper/tables/animation_keys_members.def"
#include "api/wrapper/declare_members.h"
};

class TAnimation : public host::Object {
 public:
#define MEMBER_TABLE "api/wrapper/tables/animation_members.def"
#include "api/wrapper/declare_members.h"
};
