// The global commands that reach the flat layer (from tables/cmd_flat.def)
// and those that compute their result or reorder their arguments.

#include "api/wrapper/cmd.h"

#include <algorithm>

#include "api/commands/internal.h"
#include "api/commands/refuse.h"
#include "host/maths.h"

namespace cmd_own {

using wrapper::In;
using wrapper::InAs;

// The call text is pasted as written, so the names inside it are the row's own parameter names.
// The needs column is not expanded here, which leaves null checks to whatever the call reaches. A
// result of the call is dropped and the command answers 0.
#define DO(pair, word, params, needs, call) \
  int word params {                         \
    call;                                   \
    return 0;                               \
  }
// Hands back the call's result unchanged, so a refusal's 0 or empty text passes straight through.
#define ASK(pair, type, word, params, needs, call) \
  type word params { return call; }
// Wraps the call's result with CreateObject directly, without the GetObject lookup that
// ActionHandle makes below.
#define NEW(pair, type, word, params, call) \
  type* word params { return type::CreateObject(call); }
#include "api/wrapper/tables/cmd_flat.def"
#undef DO
#undef ASK
#undef NEW

}  // namespace cmd_own

namespace {

// The handle of an action the engine just made: the one already filed for
// that address, else a new one.
TAction* ActionHandle(Action* action) {
  // A refused flat command answers null, and stopping here turns that into a Null handle instead
  // of filing one for no action.
  if (action == nullptr) return nullptr;
  if (TAction* found = TAction::GetObject(action)) return found;
  return TAction::CreateObject(action);
}

// An action command: the flat command's new action for the entity, as a
// handle; the flat command refuses a Null or released entity.
template <class Flat, class... A>
TAction* Act(Flat flat, TEntity* entity, A... args) {
  // Only the entity is converted here. The other arguments pass through as given, in the flat
  // command's order, so a caller with a second handle must convert it first.
  return ActionHandle(flat(wrapper::In(entity), args...));
}

}  // namespace

namespace Cmd {

using cmd_own::In;

int AmbientShader(TShader* shader) {
  // A released handle turns the default shader off as Null does: the global
  // never keeps a handle that stands for no shader.
  TGlobal::ambient_shader = wrapper::Live(shader) ? shader : nullptr;
  // In gives null for a released handle, so the flat command receives the same choice as the
  // global just stored.
  AmbientShader_(In(shader));
  return 0;
}

int SurfaceListPushBack(TMesh* mesh, TSurface* surface, int animated) {
  // No flat command is called here, so this check stands in for its refusal. It must come before
  // mesh is dereferenced, and the name in the text must match the argument, since the log line is
  // cut from it.
  if (api::Refuse{"SurfaceListPushBack", "(mesh)"}(In(mesh))) return 0;
  mesh->ListPushBack(animated != 0 ? mesh->anim_surf_list : mesh->surf_list, surface);
  return 0;
}

int AxisAngleToQuat(float angle, float x, float y, float z, float& qx, float& qy, float& qz, float& qw) {
  AxisAngleToQuat_(angle, x, y, z, &qx, &qy, &qz, &qw);
  return 0;
}

int MultiplyQuat(float x1, float y1, float z1, float w1, float x2, float y2, float z2, float w2, float& x,
                 float& y, float& z, float& w) {
  // The factors arrive by value, so a caller may pass the same variables as inputs and results.
  MultiplyQuat_(x1, y1, z1, w1, x2, y2, z2, w2, &x, &y, &z, &w);
  return 0;
}

int SlerpMatrix(TMatrix* matrix, TMatrix* source, float t) {
  SlerpMatrix_(In(matrix), In(source), t);
  return 0;
}

int BrushGLColor(TBrush* brush, float red, float green, float blue, float alpha) {
  BrushGLColor_(In(brush), red, green, blue, alpha);
  return 0;
}

int BrushGLBlendFunc(TBrush* brush, int src_factor, int dest_factor) {
  BrushGLBlendFunc_(In(brush), src_factor, dest_factor);
  return 0;
}

int TextureGLTexEnv(TTexture* texture, int target, int pname, int param) {
  TextureGLTexEnv_(In(texture), target, pname, param);
  return 0;
}

int ShadowColor(float red, float green, float blue, float alpha) {
  ShadowColor_(red, green, blue, alpha);
  return 0;
}

int MinMaxOfTwoPoints(float x1, float y1, float z1, float x2, float y2, float z2, float& min_x, float& min_y,
                      float& min_z, float& max_x, float& max_y, float& max_z) {
  // Equal values take the else branch and give lo == hi. With a = 5 and b = 2, b > a is false, so
  // lo = 2 and hi = 5.
  auto order = [](float a, float b, float& lo, float& hi) {
    if (b > a) {
      lo = a;
      hi = b;
    } else {
      lo = b;
      hi = a;
    }
  };
  // Each axis is ordered alone, so a resulting corner need not be either point: (1, 5, 0) and (3,
  // 2, 0) give (1, 2, 0) and (3, 5, 0).
  order(x1, x2, min_x, max_x);
  order(y1, y2, min_y, max_y);
  order(z1, z2, min_z, max_z);
  return 0;
}

// The bounds start from the first point, so points of any size are bounded
// (starting from fixed bounds of +-1000000 would clip larger coordinates).
int MinMaxOfThreePoints(float x1, float y1, float z1, float x2, float y2, float z2, float x3, float y3, float z3,
                        float& min_x, float& min_y, float& min_z, float& max_x, float& max_y, float& max_z) {
  min_x = std::min({x1, x2, x3});
  min_y = std::min({y1, y2, y3});
  min_z = std::min({z1, z2, z3});
  max_x = std::max({x1, x2, x3});
  max_y = std::max({y1, y2, y3});
  max_z = std::max({z1, z2, z3});
  return 0;
}

int BoxesOverlap(float min_x1, float min_y1, float min_z1, float max_x1, float max_y1, float max_z1, float min_x2,
                 float min_y2, float min_z2, float max_x2, float max_y2, float max_z2) {
  // A gap on one axis is enough to keep the boxes apart. The comparisons are strict, so a box
  // ending at 2 and one starting at 2 still count as touching. Each box must arrive with its
  // minimum no greater than its maximum, as nothing here swaps them.
  if (min_x2 > max_x1 || min_x1 > max_x2) return 0;
  if (min_y2 > max_y1 || min_y1 > max_y2) return 0;
  if (min_z2 > max_z1 || min_z1 > max_z2) return 0;
  return 1;
}

int SphereBoxOverlap(float min_x, float min_y, float min_z, float max_x, float max_y, float max_z, float x,
                     float y, float z, float radius) {
  // Sums the squared distance from the centre to the nearest point of the box. An axis on which
  // the centre lies between the faces adds nothing, so a centre inside the box leaves 0.
  float d = 0.0f;
  auto axis = [&d](float c, float lo, float hi) {
    if (c < lo) {
      d += (c - lo) * (c - lo);
    } else if (c > hi) {
      d += (c - hi) * (c - hi);
    }
  };
  axis(x, min_x, max_x);
  axis(y, min_y, max_y);
  axis(z, min_z, max_z);
  // Comparing squares avoids a square root. A centre at x = 5 beside a box ending at x = 3, level
  // on the other axes, gives d = 4, so radius 2 just reaches it and 1.9 (3.61) does not.
  return radius * radius >= d ? 1 : 0;
}

TAction* ActMoveBy(TEntity* entity, float x, float y, float z, float rate) { return Act(ActMoveBy_, entity, x, y, z, rate); }
TAction* ActTurnBy(TEntity* entity, float pitch, float yaw, float roll, float rate) { return Act(ActTurnBy_, entity, pitch, yaw, roll, rate); }
TAction* ActVector(TEntity* entity, float x, float y, float z) { return Act(ActVector_, entity, x, y, z); }
TAction* ActMoveTo(TEntity* entity, float x, float y, float z, float rate) { return Act(ActMoveTo_, entity, x, y, z, rate); }
TAction* ActTurnTo(TEntity* entity, float pitch, float yaw, float roll, float rate) { return Act(ActTurnTo_, entity, pitch, yaw, roll, rate); }
TAction* ActScaleTo(TEntity* entity, float x, float y, float z, float rate) { return Act(ActScaleTo_, entity, x, y, z, rate); }
TAction* ActFadeTo(TEntity* entity, float alpha, float rate) { return Act(ActFadeTo_, entity, alpha, rate); }
TAction* ActTintTo(TEntity* entity, float red, float green, float blue, float rate) { return Act(ActTintTo_, entity, red, green, blue, rate); }
TAction* ActNewtonian(TEntity* entity, float rate) { return Act(ActNewtonian_, entity, rate); }
TAction* ActTrackByPoint(TEntity* entity, TEntity* target, float x, float y, float z, float rate) {
  // Act converts only its entity, so the target handle is turned into its engine object here.
  return Act(ActTrackByPoint_, entity, In(target), x, y, z, rate);
}
TAction* ActTrackByDistance(TEntity* entity, TEntity* target, float distance, float rate) {
  return Act(ActTrackByDistance_, entity, In(target), distance, rate);
}

}  // namespace Cmd
