// TAction's command members; the create functions of TConstraint and
// TRigidBody.

#include "api/wrapper/members.h"
#include "api/wrapper/mirrors.h"
#include "api/wrapper/t_action.h"
#include "api/wrapper/t_entity.h"

int TAction::AppendAction(TAction* next) {
  AppendAction_(wrapper::In(this), wrapper::In(next));
  return 0;
}

int TAction::FreeAction() {
  if (exists == 0) {
    if (wrapper::IsStandIn(this)) FreeAction_(nullptr);
    return 0;
  }
  Action* action = instance;
  // Released before the engine frees the action, so the free hook no longer finds this handle
  // filed.
  Release();
  FreeAction_(action);
  return 0;
}

void TAction::Release() {
  if (exists == 0) return;
  wrapper::LeaveMirror(action_list, &action_list_id, this);
  wrapper::Unfile(action_map, instance, this);
  // instance keeps its old address, so exists alone marks the release, and In gives null from now
  // on.
  exists = 0;
}

TConstraint* TConstraint::CreateConstraint(TEntity* a, TEntity* b, float length) {
  return CreateObject(CreateConstraint_(wrapper::In(a), wrapper::In(b), length));
}

TRigidBody* TRigidBody::CreateRigidBody(TEntity* body, TEntity* p1, TEntity* p2, TEntity* p3, TEntity* p4) {
  return CreateObject(CreateRigidBody_(wrapper::In(body), wrapper::In(p1), wrapper::In(p2), wrapper::In(p3),
                                       wrapper::In(p4)));
}
