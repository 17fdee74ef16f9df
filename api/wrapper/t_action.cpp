#include "api/wrapper/t_action.h"

host::List* TAction::action_list = nullptr;
int TAction::action_list_id = 0;
host::Map* TAction::action_map = nullptr;

WRAPPER_MAP_FUNCTIONS(TAction, Action, action_map)

TAction* TAction::CreateObject(Action* address) {
  TAction* handle = wrapper::NewHandle<TAction>(action_map, address);
  if (handle != nullptr) handle->InitFields();
  return handle;
}

// Actions have no accessor entries or engine list yet: only the mark is set.
void TAction::InitFields() { exists = 1; }
