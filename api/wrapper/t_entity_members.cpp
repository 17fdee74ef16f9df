// TEntity's command members: the forwarders made from their table, and the
// members that keep mirrors, handles or the camera in use up to date.

#include <cmath>

#include "api/commands/internal.h"
#include "api/commands/refuse.h"
#include "api/wrapper/members.h"
#include "api/wrapper/mirrors.h"
#include "api/wrapper/t_brush.h"
#include "api/wrapper/t_camera.h"
#include "api/wrapper/t_entity.h"
#include "api/wrapper/t_global.h"
#include "api/wrapper/t_matrix.h"
#include "api/wrapper/t_pick.h"
#include "api/wrapper/t_surface.h"
#include "api/wrapper/t_texture.h"

#define MEMBER_TABLE "api/wrapper/tables/entity_members.def"
#define MEMBER_OF TEntity
#include "api/wrapper/define_members.h"
#undef MEMBER_OF

namespace {

constexpr int kName = 24;
constexpr int kClassName = 25;

// The brush handle describes the engine brush again after a change.
void Rebind(TBrush* brush) {
  if (brush != nullptr) brush->InitFields();
}

std::string EngineText(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

}  // namespace

// The members below that do more than forward make the flat command's check
// first, on the receiver's engine object as wrapper::In gives it (null for a
// released handle and for Null's stand-in), before they touch any field.

// The engine turns pitch the other way round from the command set.
int TEntity::RotateEntity(float pitch, float yaw, float roll, int global) {
  RotateEntity_(wrapper::In(this), -pitch, yaw, roll, global);
  return 0;
}

int TEntity::TurnEntity(float pitch, float yaw, float roll, int global) {
  TurnEntity_(wrapper::In(this), -pitch, yaw, roll, global);
  return 0;
}

int TEntity::Animate(int mode, float speed, int seq, int trans) {
  if (api::needs::Animate_(wrapper::In(this), mode, speed, seq, trans)) return 0;
  // The engine lists an entity once, when it starts a sequence it has; the
  // mirror follows it then.
  const int listed = *anim_list;
  Animate_(instance, mode, speed, seq, trans);
  if (listed == 0 && *anim_list != 0 && !animate_list->Contains(this)) {
    animate_list->AddLast(this);
    animate_list_id += 1;
  }
  return 0;
}

// Time 0 is a time like any other (the first frame); only a value that is no
// number is refused.
int TEntity::SetAnimTime(float time, int seq) {
  if (std::isnan(time)) return 0;
  SetAnimTime_(wrapper::In(this), time, seq);
  return 0;
}

int TEntity::EntityTexture(TTexture* texture, int frame, int index) {
  if (api::needs::EntityTexture_(wrapper::In(this), wrapper::In(texture), frame, index)) return 0;
  EntityTexture_(instance, wrapper::In(texture), frame, index);
  Rebind(brush);
  for (TEntity* child : child_list->Of<TEntity>()) Rebind(child->brush);
  return 0;
}

int TEntity::PaintEntity(TBrush* brush_) {
  if (api::needs::PaintEntity_(wrapper::In(this), wrapper::In(brush_))) return 0;
  PaintEntity_(instance, wrapper::In(brush_));
  Rebind(brush);
  return 0;
}

// The engine makes a new brush each time, so it gets a new handle.
TBrush* TEntity::GetEntityBrush() { return wrapper::FindOrCreate<TBrush>(GetEntityBrush_(wrapper::In(this))); }

int TEntity::ShowEntity() {
  if (api::needs::ShowEntity_(wrapper::In(this))) return 0;
  if (TCamera* camera = host::Cast<TCamera>(this)) TGlobal::camera_in_use = camera;
  ShowEntity_(instance);
  return 0;
}

// The engine's texts, read through the entity's fields; the flat commands'
// check refuses a released handle and Null.
std::string TEntity::EntityName() {
  if (api::needs::EntityName_(wrapper::In(this))) return std::string();
  return EngineText(EntityStringVar(instance, kName));
}
std::string TEntity::EntityClass() {
  if (api::needs::EntityClass_(wrapper::In(this))) return std::string();
  return EngineText(EntityStringVar(instance, kClassName));
}

// Read from the world matrix's grid; outside rows and columns 0-3 there is
// no element, and 0 is given.
float TEntity::GetMatElement(int row, int column) {
  // The flat command reads nothing, so it takes any entity; this member
  // reads the entity's matrix and needs a live one.
  if (api::Refuse{"GetMatElement", "(entity)"}(wrapper::In(this))) return 0.0f;
  if (row < 0 || row > 3 || column < 0 || column > 3 || mat == nullptr || mat->grid == nullptr) return 0.0f;
  return mat->grid[row * 4 + column];
}

TEntity* TEntity::LinePick(float x, float y, float z, float dx, float dy, float dz, float radius) {
  return GetObject(LinePick_(x, y, z, dx, dy, dz, radius));
}

int TEntity::EntityVisible(TEntity* src, TEntity* dest) { return EntityVisible_(wrapper::In(src), wrapper::In(dest)); }

// The mirror follows the engine's pickable list: an entity joins it when it
// becomes pickable and leaves it when it stops being so. A mode change
// between non-zero modes, or mode 0 on an entity that was never pickable,
// changes neither list, so the cursor stays where it is.
int TEntity::EntityPickMode(int mode, int obscurer_) {
  if (api::needs::EntityPickMode_(wrapper::In(this), mode, obscurer_)) return 0;
  const int was = *pick_mode;
  EntityPickMode_(instance, mode, obscurer_);
  if (mode != 0 && was == 0) {
    MirrorPickable();
  } else if (mode == 0 && was != 0) {
    wrapper::LeaveMirror(TPick::ent_list, &TPick::ent_list_id, this);
  }
  return 0;
}

void TEntity::MirrorPickable() { TPick::AddList_(TPick::ent_list); }
