// TAction's command members and the release of finished actions' handles;
// the create functions of TConstraint and TRigidBody.

#include "api/wrapper/members.h"
#include "api/wrapper/mirrors.h"
#include "api/wrapper/t_action.h"
#include "api/wrapper/t_entity.h"

namespace {

constexpr int kActionClass = 1;
constexpr int kActionList = 1;

// A released handle names no engine action any more: its action may be gone.
Action* LiveInstance(const TAction* handle) {
  return handle != nullptr && handle->exists != 0 ? handle->instance : nullptr;
}

void Release(TAction* handle) {
  TAction::action_list->Remove(handle);
  TAction::action_list_id -= 1;
  TAction::FreeObject(handle->instance);
  handle->exists = 0;
}

TAction* ActionAt(int* cursor) {
  return TAction::GetObject(StaticListAction(kActionClass, kActionList, cursor));
}

}  // namespace

int TAction::AddList_(host::List* list) {
  if (list != action_list) return 0;
  // A new action is the last of the engine's list. Actions leave that list
  // when they end or wait behind another, so the cursor is set from the
  // list's size rather than counted on.
  const int n = StaticListSize(kActionClass, kActionList);
  action_list_id = n > 0 ? n - 1 : 0;
  wrapper::MirrorNext(list, kActionClass, kActionList, &action_list_id, ActionAt, true);
  return 0;
}

int TAction::CopyList_(host::List* list) {
  wrapper::MirrorRebuild(list, action_list, kActionClass, kActionList, &action_list_id, ActionAt);
  return 0;
}

int TAction::AppendAction(TAction* next) {
  Action* action = LiveInstance(this);
  if (action != nullptr) AppendAction_(action, LiveInstance(next));
  return 0;
}

int TAction::FreeAction() {
  if (exists == 0) return 0;
  Action* action = instance;
  Release(this);
  FreeAction_(action);
  return 0;
}

// An action finished between two updates (ended by hand or with its entity)
// is deleted by the next one, and one that finishes during an update by the
// update after: running this before and after each update releases every
// handle while its action still exists.
int TAction::PruneFinished() {
  for (TAction* handle : action_list->Of<TAction>()) {
    if (handle->exists != 0 && *handle->act == 0) Release(handle);
  }
  return 0;
}

TConstraint* TConstraint::CreateConstraint(TEntity* a, TEntity* b, float length) {
  return CreateObject(CreateConstraint_(wrapper::In(a), wrapper::In(b), length));
}

TRigidBody* TRigidBody::CreateRigidBody(TEntity* body, TEntity* p1, TEntity* p2, TEntity* p3, TEntity* p4) {
  return CreateObject(CreateRigidBody_(wrapper::In(body), wrapper::In(p1), wrapper::In(p2), wrapper::In(p3),
                                       wrapper::In(p4)));
}
