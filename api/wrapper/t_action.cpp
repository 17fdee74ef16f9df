/*
 * Makes and finds the handles of engine actions and keeps action_list in step with the engine's
 * registry of them, with action_list_id as the cursor.
 */
#include "api/wrapper/t_action.h"

#include "api/wrapper/mirrors.h"

host::List* TAction::action_list = nullptr;
int TAction::action_list_id = 0;
host::Map* TAction::action_map = nullptr;

WRAPPER_MAP_FUNCTIONS(TAction, Action, action_map)

TAction* TAction::CreateObject(Action* address) {
  TAction* handle = wrapper::NewHandle<TAction>(action_map, address);
  if (handle != nullptr) handle->InitFields();
  return handle;
}

void TAction::InitFields() {
  act = ActionIntVar(instance, 2);
  // Relies on NewHandle having filed this handle already: ActionAt looks each action up in
  // action_map, and one not found there is stepped over.
  AddList_(action_list);
  exists = 1;
}

namespace {
TAction* ActionAt(int* cursor) { return TAction::GetObject(StaticListAction(1, 1, cursor)); }
}  // namespace

int TAction::AddList_(host::List* list) {
  if (list == action_list) wrapper::MirrorNext(list, 1, 1, &action_list_id, ActionAt, false);
  return 0;
}

int TAction::CopyList_(host::List* list) {
  wrapper::MirrorRebuild(list, action_list, 1, 1, &action_list_id, ActionAt);
  return 0;
}
