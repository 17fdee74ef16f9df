#pragma once
#include "api/commands/cxx17.h"
// TAction stands for an engine action; TConstraint and TRigidBody carry their
// instance only and keep no map.

#include "api/wrapper/handles.h"

class TEntity;

class TAction : public host::Object {
 public:
  Action* instance = nullptr;
  int* act = nullptr;
  int exists = 0;
  bool IsLive() const { return exists != 0; }

  static host::List* action_list;
  static int action_list_id;
  static host::Map* action_map;

  static TAction* CreateObject(Action* address);
  static int FreeObject(Action* address);
  static TAction* GetObject(Action* address);
  static Action* GetInstance(const TAction* handle) { return wrapper::InstanceOf(handle); }
  void InitFields();
  static int AddList_(host::List* list);
  static int CopyList_(host::List* list);

  // The command members (t_action_members.cpp).
  int AppendAction(TAction* next);
  // Releases the handle and ends its engine action; nothing once released.
  int FreeAction();
  // The handle lets go of its engine action, which is being freed: out of
  // the mirror and the map, and marked. Nothing once released.
  void Release();
};

class TConstraint : public host::Object {
 public:
  Constraint* instance = nullptr;
  // Nothing releases a constraint handle: the wrapper has no free for it.
  bool IsLive() const { return instance != nullptr; }
  static TConstraint* CreateObject(Constraint* address) { return wrapper::NewHandle<TConstraint>(nullptr, address); }
  static Constraint* GetInstance(const TConstraint* handle) { return wrapper::InstanceOf(handle); }
  static TConstraint* CreateConstraint(TEntity* a, TEntity* b, float length);
};

class TRigidBody : public host::Object {
 public:
  RigidBody* instance = nullptr;
  bool IsLive() const { return instance != nullptr; }
  static TRigidBody* CreateObject(RigidBody* address) { return wrapper::NewHandle<TRigidBody>(nullptr, address); }
  static RigidBody* GetInstance(const TRigidBody* handle) { return wrapper::InstanceOf(handle); }
  static TRigidBody* CreateRigidBody(TEntity* body, TEntity* p1, TEntity* p2, TEntity* p3, TEntity* p4);
};
