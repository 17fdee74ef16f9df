#pragma once
// Actions: small scripted motions of an entity, advanced one step of their
// rate by every UpdateActions (once per world update). The kinds with a goal
// end themselves when less than one step is left; any action can be ended
// with FreeAction. An action may carry follow-ups that start when it ends.
//
// An action is live (in action_list) or waiting (in one other action's
// follow_list), never both. A finished action (act 0) is deleted by the next
// UpdateActions, which also starts its follow-ups. Actions only point at
// their entities; freeing an entity finishes every action that names it and
// clears those pointers (ForgetActionEntity).

#include <cstdint>
#include <list>

class Entity;

class Action {
 public:
  // The kinds, 1 .. 11; 0 is a finished action.
  static constexpr int32_t kFinished = 0;
  static constexpr int32_t kMoveBy = 1;            // a, b, c still to go, own axes
  static constexpr int32_t kTurnBy = 2;            // pitch, yaw, roll still to turn
  static constexpr int32_t kVector = 3;            // world velocity per update
  static constexpr int32_t kMoveTo = 4;            // world point
  static constexpr int32_t kTurnTo = 5;            // global angles
  static constexpr int32_t kScaleTo = 6;           // local scale
  static constexpr int32_t kFadeTo = 7;            // alpha
  static constexpr int32_t kTintTo = 8;            // colour 0-255
  static constexpr int32_t kTrackByPoint = 9;      // a point in the target's space
  static constexpr int32_t kTrackByDistance = 10;  // a distance to keep from the target
  static constexpr int32_t kNewtonian = 11;        // last global position; rate scales the momentum

  int32_t act = 0;
  Entity* ent = nullptr;
  Entity* target = nullptr;
  float rate = 0.0f;
  float a = 0.0f, b = 0.0f, c = 0.0f;
  std::list<Action*> follow_list;  // start, in order, when this one ends

  // Live actions, in the order they were created or started.
  static std::list<Action*> action_list;

  // A new live action at the end of action_list; nothing is checked.
  static Action* CreateAction(Entity* ent, int32_t act, Entity* target, float a, float b, float c, float rate);
  // next waits until this action ends: it leaves action_list (and any other
  // action's follow-ups) and joins the end of this one's. Appending an
  // action to itself, to one that already waits for it (however
  // indirectly), or null, is ignored.
  void AppendAction(Action* next);
  // Ends the action at the next UpdateActions.
  void FreeAction() { act = kFinished; }
};

// One step of every live action; finished ones are deleted and their
// follow-ups appended to action_list (and stepped in the same walk).
void UpdateActions();

// One step of freeing an entity: every action, live or waiting, that moves
// it or tracks it is finished and no longer names it.
void ForgetActionEntity(const Entity* ent);
