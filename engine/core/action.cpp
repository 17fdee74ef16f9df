// Actions and their once-per-update step.
//
// The goal kinds step by rate along the remaining difference and end, with no
// final partial step, once the remaining measure is strictly less than rate.
// A measure of exactly 0 with a rate of 0 or below makes no step at all (a
// step would divide 0 by 0). Moves toward world-space points are carried
// into the parent's space first, so they arrive under a turned or scaled
// parent too.

#include "engine/core/action.h"

#include <algorithm>
#include <cmath>

#include "engine/core/entity.h"
#include "engine/core/freed.h"

namespace {

// Moves ent by a world-space vector.
void TranslateWorld(Entity* ent, float x, float y, float z) {
  if (ent->parent != nullptr) {
    Entity::TFormVector(x, y, z, nullptr, ent->parent);
    x = Entity::TFormedX();
    y = Entity::TFormedY();
    z = Entity::TFormedZ();
  }
  ent->TranslateEntity(x, y, z, 1);
}

// Calls fn on every action, live and waiting, each follow-up after the action
// it waits for.
template <typename Fn>
void ForEachIn(std::list<Action*>& list, Fn& fn) {
  for (Action* action : list) {
    fn(action);
    ForEachIn(action->follow_list, fn);
  }
}

// A goal kind's step: d * rate / measure, or 0 when the measure is 0.
float Share(float d, float rate, float measure) { return measure != 0.0f ? d * rate / measure : 0.0f; }

// A goal kind ends, instead of stepping, once less than one step is left.
bool Ends(Action& act, float measure) {
  if (act.rate <= measure) return false;
  act.act = Action::kFinished;
  return true;
}

// Kinds 1 and 2: one step of rate along (a, b, c), by fn, and (a, b, c)
// reduced by the same amounts.
template <typename Fn>
void StepAlong(Action& act, float measure, Fn fn) {
  if (Ends(act, measure) || measure == 0.0f) return;
  const float s = act.rate / measure;
  const float x = act.a * s, y = act.b * s, z = act.c * s;
  fn(x, y, z);
  act.a -= x;
  act.b -= y;
  act.c -= z;
}

// One step of a live action.
void Step(Action& act) {
  Entity* e = act.ent;
  const float rate = act.rate;
  switch (act.act) {
    case Action::kMoveBy:
      StepAlong(act, std::sqrt(act.a * act.a + act.b * act.b + act.c * act.c),
                [e](float x, float y, float z) { e->MoveEntity(x, y, z); });
      return;
    case Action::kTurnBy:
      StepAlong(act, std::fabs(act.a) + std::fabs(act.b) + std::fabs(act.c),
                [e](float p, float y, float r) { e->TurnEntity(p, y, r, 0); });
      return;
    case Action::kVector:
      e->PositionEntity(e->EntityX(1) + act.a, e->EntityY(1) + act.b, e->EntityZ(1) + act.c, 1);
      return;
    case Action::kMoveTo: {
      const float dx = act.a - e->EntityX(1), dy = act.b - e->EntityY(1), dz = act.c - e->EntityZ(1);
      const float len = std::sqrt(dx * dx + dy * dy + dz * dz);
      if (Ends(act, len)) return;
      TranslateWorld(e, Share(dx, rate, len), Share(dy, rate, len), Share(dz, rate, len));
      return;
    }
    case Action::kTurnTo: {
      const float pitch = e->EntityPitch(1), yaw = e->EntityYaw(1), roll = e->EntityRoll(1);
      const float dp = act.a - pitch, dy = act.b - yaw, dr = act.c - roll;
      const float sum = std::fabs(dp) + std::fabs(dy) + std::fabs(dr);
      if (Ends(act, sum)) return;
      e->RotateEntity(pitch + Share(dp, rate, sum), yaw + Share(dy, rate, sum), roll + Share(dr, rate, sum), 1);
      return;
    }
    case Action::kScaleTo: {
      const float dx = act.a - e->sx, dy = act.b - e->sy, dz = act.c - e->sz;
      const float sum = std::fabs(dx) + std::fabs(dy) + std::fabs(dz);
      if (Ends(act, sum)) return;
      e->ScaleEntity(e->sx + Share(dx, rate, sum), e->sy + Share(dy, rate, sum), e->sz + Share(dz, rate, sum), 0);
      return;
    }
    case Action::kFadeTo: {
      const float k = act.a - e->brush.alpha;
      const float size = std::fabs(k);
      if (Ends(act, size)) return;
      if (size == 0.0f) return;
      e->EntityAlpha(e->brush.alpha + (k / size) * rate, 0);
      return;
    }
    case Action::kTintTo: {
      const double r = static_cast<double>(e->brush.red) * 255.0;
      const double g = static_cast<double>(e->brush.green) * 255.0;
      const double b = static_cast<double>(e->brush.blue) * 255.0;
      const float dr = static_cast<float>(act.a - r);
      const float dg = static_cast<float>(act.b - g);
      const float db = static_cast<float>(act.c - b);
      const float sum = std::fabs(dr) + std::fabs(dg) + std::fabs(db);
      if (Ends(act, sum)) return;
      e->EntityColor(static_cast<float>(r + Share(dr, rate, sum)), static_cast<float>(g + Share(dg, rate, sum)),
                     static_cast<float>(b + Share(db, rate, sum)), 0);
      return;
    }
    case Action::kTrackByPoint: {
      const Matrix& m = act.target->mat;
      float x = act.a, y = act.b, z = act.c;
      m.TransformVec(x, y, z, 1);
      const float dx = x - e->EntityX(1), dy = y - e->EntityY(1), dz = z - e->EntityZ(1);
      const float len = std::sqrt(dx * dx + dy * dy + dz * dz);
      if (rate <= len && len != 0.0f) TranslateWorld(e, dx * rate / len, dy * rate / len, dz * rate / len);
      const float pitch = e->EntityPitch(1), yaw = e->EntityYaw(1), roll = e->EntityRoll(1);
      const float dp = m.GetPitch() - pitch, dy2 = m.GetYaw() - yaw, dr = m.GetRoll() - roll;
      const float sum = std::fabs(dp) + std::fabs(dy2) + std::fabs(dr);
      if (rate <= sum && sum != 0.0f) {
        e->RotateEntity(pitch + dp * rate / sum, yaw + dy2 * rate / sum, roll + dr * rate / sum, 1);
      }
      return;
    }
    case Action::kTrackByDistance: {
      const float d = e->EntityDistance(act.target);
      e->PointEntity(act.target, 0.0f);
      const float gap = d - act.a;
      const float size = std::fabs(gap);
      if (rate <= size && size != 0.0f) e->MoveEntity(0.0f, 0.0f, gap * rate / size);
      return;
    }
    case Action::kNewtonian: {
      const float x = e->EntityX(1), y = e->EntityY(1), z = e->EntityZ(1);
      const float vx = x - act.a, vy = y - act.b, vz = z - act.c;
      act.a = x;
      act.b = y;
      act.c = z;
      TranslateWorld(e, vx * rate, vy * rate, vz * rate);
      return;
    }
    default:
      return;
  }
}

// Whether the kind can step: it needs its entity, and kinds 9 and 10 their
// target.
bool CanStep(const Action& act) {
  if (act.ent == nullptr) return false;
  if (act.act == Action::kTrackByPoint || act.act == Action::kTrackByDistance) return act.target != nullptr;
  return true;
}

}  // namespace

Action* Action::CreateAction(Entity* ent, int32_t act, Entity* target, float a, float b, float c, float rate) {
  Action* action = new Action();
  action->act = act;
  action->ent = ent;
  action->target = target;
  action->a = a;
  action->b = b;
  action->c = c;
  action->rate = rate;
  action_list.push_back(action);
  return action;
}

void Action::AppendAction(Action* next) {
  if (next == nullptr || next == this) return;
  // This action waiting, however indirectly, for next: next waiting for it
  // too would close a cycle, which no update could ever start and every walk
  // of the follow-ups would go round forever.
  bool waits_for_next = false;
  auto find_this = [this, &waits_for_next](Action* other) {
    if (other == this) waits_for_next = true;
  };
  ForEachIn(next->follow_list, find_this);
  if (waits_for_next) return;
  // Out of every list first, so it is never in two places (and never
  // deleted twice when both would start it).
  action_list.remove(next);
  auto leave = [next](Action* other) { other->follow_list.remove(next); };
  ForEachIn(action_list, leave);
  follow_list.push_back(next);
}

void UpdateActions() {
  std::list<Action*>& list = Action::action_list;
  for (auto it = list.begin(); it != list.end();) {
    Action* action = *it;
    if (action->act == Action::kFinished) {
      // Its follow-ups join the end and are stepped later in this walk.
      list.splice(list.end(), action->follow_list);
      it = list.erase(it);
      NotifyFreed(FreedKind::kAction, action);
      delete action;
      continue;
    }
    if (action->act >= Action::kMoveBy && action->act <= Action::kNewtonian && CanStep(*action)) Step(*action);
    ++it;
  }
}

// Actions move and track entities without owning them.
const FreeListener forget_action_entity([](FreedKind kind, void* object) {
  if (kind == FreedKind::kEntity) ForgetActionEntity(static_cast<const Entity*>(object));
});

void ForgetActionEntity(const Entity* ent) {
  auto forget = [ent](Action* action) {
    if (action->ent != ent && action->target != ent) return;
    action->act = Action::kFinished;
    if (action->ent == ent) action->ent = nullptr;
    if (action->target == ent) action->target = nullptr;
  };
  ForEachIn(Action::action_list, forget);
}
