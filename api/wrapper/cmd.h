#pragma once
#include "api/commands/cxx17.h"
// The global commands: Cmd::word for every command word, a function taking a
// method's receiver first and then the member's arguments. Most only call the
// wrapper member of the same word: one row each in tables/cmd_members.def,
// from which the build makes their inline functions (cmd_words.h, by
// docs/make_reference.cpp, which reads the member's declaration for the
// signature). Those that reach the flat layer are made from
// tables/cmd_flat.def; the rest, which compute something or reorder their
// arguments, are written out in cmd.cpp.
//
// Null and a released handle are refused alike, by the one check the flat
// command makes: a Null receiver's member runs on its type's stand-in
// (handles.h), and every handle reaches the flat command as its engine object
// only while it is live. A refused command gives 0, Null or an empty text and
// writes the flat command's one debug-log line.

#include <string>

#include "api/wrapper/cmd_bind.h"
#include "api/wrapper/t_action.h"
#include "api/wrapper/t_animation.h"
#include "api/wrapper/t_bone.h"
#include "api/wrapper/t_brush.h"
#include "api/wrapper/t_camera.h"
#include "api/wrapper/t_effects.h"
#include "api/wrapper/t_global.h"
#include "api/wrapper/t_kravo2d.h"
#include "api/wrapper/t_light.h"
#include "api/wrapper/t_matrix.h"
#include "api/wrapper/t_mesh.h"
#include "api/wrapper/t_pick.h"
#include "api/wrapper/t_pivot.h"
#include "api/wrapper/t_shader.h"
#include "api/wrapper/t_surface.h"
#include "api/wrapper/t_terrain.h"
#include "api/wrapper/t_texture.h"

// The bodies of the flat rows, under their own names so that a pair can
// choose between this body and its type function.
namespace cmd_own {
#define DO(pair, word, params, needs, call) int word params;
#define ASK(pair, type, word, params, needs, call) type word params;
#define NEW(pair, type, word, params, call) type* word params;
#include "api/wrapper/tables/cmd_flat.def"
#undef DO
#undef ASK
#undef NEW
}  // namespace cmd_own

// What Cmd::word of a pair calls: the type function once the type has it,
// else the body of the flat row.
#define CMD_PAIR(word, T) CMD_SELECT(word, T, word, &cmd_own::word)
#define CMD_PAIR_NOPAIR(word)
#define CMD_PAIR_TEntity(word) CMD_PAIR(word, TEntity)
#define CMD_PAIR_TPick(word) CMD_PAIR(word, TPick)
#define CMD_PAIR_TTexture(word) CMD_PAIR(word, TTexture)
#define CMD_PAIR_TBrush(word) CMD_PAIR(word, TBrush)
#define CMD_PAIR_TStencil(word) CMD_PAIR(word, TStencil)
#define CMD_PAIR_TVector(word) CMD_PAIR(word, TVector)
#define DO(pair, word, params, needs, call) CMD_PAIR_##pair(word)
#define ASK(pair, type, word, params, needs, call) CMD_PAIR_##pair(word)
#define NEW(pair, type, word, params, call) CMD_PAIR_##pair(word)
#include "api/wrapper/tables/cmd_flat.def"
#undef DO
#undef ASK
#undef NEW

// Cmd::word of every member row and every paired flat row.
#include "api/wrapper/cmd_words.h"

namespace Cmd {

// A flat row without a pair is its own body.
#define CMD_OWN_NOPAIR(word) using cmd_own::word;
#define CMD_OWN_TEntity(word)
#define CMD_OWN_TPick(word)
#define CMD_OWN_TTexture(word)
#define CMD_OWN_TBrush(word)
#define CMD_OWN_TStencil(word)
#define CMD_OWN_TVector(word)
#define DO(pair, word, params, needs, call) CMD_OWN_##pair(word)
#define ASK(pair, type, word, params, needs, call) CMD_OWN_##pair(word)
#define NEW(pair, type, word, params, call) CMD_OWN_##pair(word)
#include "api/wrapper/tables/cmd_flat.def"
#undef DO
#undef ASK
#undef NEW

// --- commands that do more than call their member ---------------------------

// These three call a member through a receiver of any entity type, so they
// take shape only where they are used.
// The entity's matrix element; row 3 holds the global position.
template <class E>
float GetMatElement(E* entity, int row, int column) {
  return wrapper::Receiver(entity)->GetMatElement(row, column);
}
// Here the rate is a whole number; the member takes a fraction.
template <class E>
int AlignToVector(E* entity, float x, float y, float z, int axis, int rate) {
  wrapper::Receiver(entity)->AlignToVector(x, y, z, axis, static_cast<float>(rate));
  return 0;
}
// The camera comes second.
template <class E, class C>
auto EntityInView(E* entity, C* camera) -> decltype(camera->EntityInView(entity)) {
  return wrapper::Receiver(camera)->EntityInView(entity);
}
// TGlobal::ambient_shader becomes the shader, which every new surface then
// starts with; Null, or a released handle, turns the default off.
int AmbientShader(TShader* shader);
// Appends the surface to the mesh's anim_surf_list mirror when animated is
// non-zero, else to its surf_list.
int SurfaceListPushBack(TMesh* mesh, TSurface* surface, int animated);
int AxisAngleToQuat(float angle, float x, float y, float z, float& qx, float& qy, float& qz, float& qw);
// Quaternions as (x, y, z, w).
int MultiplyQuat(float x1, float y1, float z1, float w1, float x2, float y2, float z2, float w2, float& x,
                 float& y, float& z, float& w);
int SlerpMatrix(TMatrix* matrix, TMatrix* source, float t);
// Raw GL state of a brush or texture: colour and alpha 0-1, blend factors,
// texture environment entries.
int BrushGLColor(TBrush* brush, float red, float green, float blue, float alpha);
int BrushGLBlendFunc(TBrush* brush, int src_factor, int dest_factor);
int TextureGLTexEnv(TTexture* texture, int target, int pname, int param);
// Components and alpha 0-255.
int ShadowColor(float red, float green, float blue, float alpha);

// Box and point helpers, computed here.
int MinMaxOfTwoPoints(float x1, float y1, float z1, float x2, float y2, float z2, float& min_x, float& min_y,
                      float& min_z, float& max_x, float& max_y, float& max_z);
int MinMaxOfThreePoints(float x1, float y1, float z1, float x2, float y2, float z2, float x3, float y3, float z3,
                        float& min_x, float& min_y, float& min_z, float& max_x, float& max_y, float& max_z);
// 1 when the boxes overlap or touch.
int BoxesOverlap(float min_x1, float min_y1, float min_z1, float max_x1, float max_y1, float max_z1, float min_x2,
                 float min_y2, float min_z2, float max_x2, float max_y2, float max_z2);
// 1 when the sphere reaches the box.
int SphereBoxOverlap(float min_x, float min_y, float min_z, float max_x, float max_y, float max_z, float x,
                     float y, float z, float radius);

// Actions: each call makes a new engine action of its kind and gives its
// handle (Null for a Null entity). Angles pass unchanged.
TAction* ActMoveBy(TEntity* entity, float x, float y, float z, float rate);
TAction* ActTurnBy(TEntity* entity, float pitch, float yaw, float roll, float rate);
TAction* ActVector(TEntity* entity, float x, float y, float z);
TAction* ActMoveTo(TEntity* entity, float x, float y, float z, float rate);
TAction* ActTurnTo(TEntity* entity, float pitch, float yaw, float roll, float rate);
TAction* ActScaleTo(TEntity* entity, float x, float y, float z, float rate);
TAction* ActFadeTo(TEntity* entity, float alpha, float rate);
TAction* ActTintTo(TEntity* entity, float red, float green, float blue, float rate);
TAction* ActTrackByPoint(TEntity* entity, TEntity* target, float x, float y, float z, float rate);
TAction* ActTrackByDistance(TEntity* entity, TEntity* target, float distance, float rate);
TAction* ActNewtonian(TEntity* entity, float rate);

}  // namespace Cmd
