#pragma once
// What every wrapper type shares: a handle stands for one engine object and is
// found again from the object's address through its family's map, keyed by
// the address written in decimal. Handles belong to the host's collector and
// are reached through raw pointers; Null is nullptr. Dropping a handle never
// frees its engine object, and a released handle stays valid to look at.
//
// Pointer fields are typed pointers into engine memory, bound once by
// InitFields through the accessor layer. Each type lists its pointer fields
// in one table macro of rows F(type, field, accessor, id); the same table
// declares the fields and binds them, so an id appears once.

#include <string>
#include <vector>

#include "api/commands/accessors.h"
#include "api/commands/commands.h"
#include "host/containers.h"
#include "host/object.h"
#include "host/text.h"

namespace wrapper {

// A pointer field of a type's table, declared and starting as no address.
#define WRAPPER_DECLARE_FIELD(type, field, accessor, id) type* field = nullptr;
// Binds a pointer field; `engine` is the engine object in scope.
#define WRAPPER_BIND_FIELD(type, field, accessor, id) field = accessor(engine, id);

// The handle that map files under the address; null when there is none. H
// is the family's own type: only NewHandle files into a family's map, and
// always a handle of a type of that family, so no check of the type is
// needed (an engine free asks this of every entity it frees).
template <class H>
H* Lookup(const host::Map* map, const void* address) {
  if (address == nullptr || map == nullptr) return nullptr;
  return static_cast<H*>(map->ValueForAddress(address));
}

// Removes the map entry under the address; nothing when absent.
inline void Unmap(host::Map* map, const void* address) {
  if (address != nullptr && map != nullptr) map->RemoveAddress(address);
}

std::vector<host::Object*> PeekEarlier(const void* address);
// How many earlier handles are kept, for all objects together: almost always
// none, and a release then needs no search for them.
extern size_t earlier_kept;
inline bool AnyEarlier() { return earlier_kept != 0; }

// Takes a releasing handle's own entry out of the map: nothing when the map
// files another handle of the object (a newer one, which is released too) or
// none. Only an object that ever had a second handle needs the entry read
// first.
inline void Unfile(host::Map* map, const void* address, const host::Object* handle) {
  if (address == nullptr || map == nullptr) return;
  if (!AnyEarlier() || PeekEarlier(address).empty() || map->ValueForAddress(address) == handle) {
    map->RemoveAddress(address);
  }
}

// Before InitWrapperModule the lists and maps every handle joins do not
// exist: true then, after one line on stderr saying so, and no handle is
// made (the command gives Null, which later commands refuse).
bool RefuseBeforeStartUp();

// An object can get a second handle (CreateObject of an object that has one
// already: loading a texture strip the engine shares with a texture loaded
// before gives a new handle of the same texture). The map files the newest;
// the earlier ones are kept here, so that every handle of the object is
// released when it goes, not only the one its map finds.
void KeepEarlier(const void* address, host::Object* earlier);
// The earlier handles kept for the address, forgotten as they are given
// (none for almost every object, and then nothing is allocated).
std::vector<host::Object*> TakeEarlier(const void* address);
// The same, kept (declared above Unfile).

// The steps every CreateObject shares: a new handle of type H filed under the
// address before its fields are bound (binding finds handles through the map,
// the new one included). No handle for address 0; map may be null for the
// families that keep none.
template <class H, class E>
H* NewHandle(host::Map* map, E* address) {
  if (address == nullptr) return nullptr;
  if (RefuseBeforeStartUp()) return nullptr;
  H* handle = host::New<H>();
  if (map != nullptr) {
    // A freed object's handles leave the map with it, so what is filed here
    // stands for this same live object.
    if (host::Object* earlier = map->ValueForAddress(address)) KeepEarlier(address, earlier);
    map->InsertAddress(address, handle);
  }
  handle->instance = address;
  return handle;
}

// What a command meets in place of a Null receiver: one handle of the type
// that stands for no engine object and is never filed (instance null, exists
// 0). The member then runs as it does for a released handle: its engine
// object is null, which the flat command refuses with its one debug-log line.
template <class H>
H* StandIn() {
  static H stand_in;
  return &stand_in;
}
template <class H>
bool IsStandIn(const H* handle) {
  return handle == StandIn<H>();
}
// The receiver a command works on: the handle, or for Null its stand-in.
template <class H>
H* Receiver(H* handle) {
  return handle != nullptr ? handle : StandIn<H>();
}

// The handle's engine object, or null for Null. A released handle still
// names the object it stood for: this is for looking, never for a command.
template <class H>
auto InstanceOf(const H* handle) -> decltype(handle->instance) {
  return handle != nullptr ? handle->instance : nullptr;
}

// True while the handle stands for an engine object: not Null, not released.
// Validity is this one test at every level above the flat commands.
template <class H>
bool Live(const H* handle) {
  return handle != nullptr && handle->IsLive();
}

// The engine object a command hands on for a handle, receiver or argument:
// null for Null and for a released handle alike, so that the flat command's
// own check refuses both with the same line (or gives the null its meaning,
// a parent's root or a transform's world space).
template <class H>
auto In(const H* handle) -> decltype(handle->instance) {
  return Live(handle) ? handle->instance : nullptr;
}
// The same taken as the engine class E (a mesh handle's entity as a Mesh).
template <class E, class H>
E* InAs(const H* handle) {
  return static_cast<E*>(In(handle));
}

// Releases the handle an object field holds (none for Null) and empties the
// field.
template <class H>
void Drop(H** field) {
  if (*field != nullptr) (*field)->Release();
  *field = nullptr;
}

// The handle for an object field: the one the family's map holds, else a new
// one of type H (none for address 0).
template <class H, class E>
H* FindOrCreate(E* address) {
  if (address == nullptr) return nullptr;
  if (H* found = H::GetObject(address)) return found;
  return H::CreateObject(address);
}

}  // namespace wrapper

// The type functions of a family with a map, defined once per family:
// FreeObject drops the map entry, GetObject looks it up.
#define WRAPPER_MAP_FUNCTIONS(T, E, map)                   \
  int T::FreeObject(E* address) {                          \
    wrapper::Unmap(map, address);                          \
    return 0;                                              \
  }                                                        \
  T* T::GetObject(E* address) { return wrapper::Lookup<T>(map, address); }

// CreateObject of an entity type: a new handle filed in TEntity::ent_map and
// bound by the type's InitFields. It is live from the moment it is filed:
// its binding already fills mirrors through its own members, which refuse a
// handle that is not.
#define WRAPPER_ENTITY_CREATE(T, E)                                         \
  T* T::CreateObject(E* address) {                                         \
    T* handle = wrapper::NewHandle<T>(TEntity::ent_map, address);          \
    if (handle != nullptr) {                                               \
      handle->exists = 1;                                                  \
      handle->InitFields();                                                \
    }                                                                      \
    return handle;                                                         \
  }
