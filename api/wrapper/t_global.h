#pragma once
#include "api/commands/cxx17.h"
// TGlobal: the engine-wide settings, bound to the engine statics, and the
// world-level commands, display start-up among them. Never instantiated.

#include "host/containers.h"
#include "host/display.h"

class TCamera;
class TPivot;
class TShader;
class TEntity;

class TGlobal : public host::Object {
 public:
  static int* width;
  static int* height;
  static int* Mode;
  static int* depth;
  static int* rate;
  static float* ambient_red;
  static float* ambient_green;
  static float* ambient_blue;
  static TShader* ambient_shader;
  static int* vbo_enabled;
  static int* vbo_min_tris;
  static int* Shadows_enabled;
  static float* anim_speed;
  static int* fog_enabled;
  static TPivot* root_ent;
  static TCamera* camera_in_use;
  static int* alpha_enable;
  static int* blend_mode;
  static int* fx1;
  static int* fx2;
  static host::Graphics* gfx;

  // The host's buffer mask for Graphics3D's flags argument.
  static int BufferMask(int flags);

  static int Graphics3D(int width, int height, int depth = 0, int mode = 0, int rate = 60, int flags = -1,
                        int usecanvas = 0);
  static int InitGlobals();
  static int GraphicsInit();
  static int EnableStates();
  static int ClearWorld(int entities = 1, int brushes = 1, int textures = 1);
  static int RenderWorld();
  static int UpdateWorld(float anim_speed = 1.0f);
  static int RenderCamera(TCamera* camera);
  static int UpdateEntityAnim(TEntity* mesh);
  static int Wireframe(int flag);
  static int AmbientLight(float red, float green, float blue);
  static int ClearCollisions();
  static int Collisions(int src_type, int dest_type, int method, int response);
  static int CopyList(host::List* list);
  static int ListPushBack(host::List* list, host::Object* object, TEntity* entity);
};

// Starts the wrapper module once: the host runtime, then the wrapper types.
int InitWrapperModule();
// Registers the 38 wrapper types in their fixed order and gives every module
// global its start value; once.
int InitWrapperTypes();
// Has the engine tell the wrapper of every object it frees, so that the
// object's handle is released with it.
void ListenForEngineFrees();
