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

// The handle that map files under the address, as an H; null when there is
// none (or it is of another type).
template <class H>
H* Lookup(const host::Map* map, const void* address) {
  if (address == nullptr || map == nullptr) return nullptr;
  return host::Cast<H>(map->ValueForKey(host::AddressKey(address)));
}

// Removes the map entry under the address; nothing when absent.
inline void Unmap(host::Map* map, const void* address) {
  if (address != nullptr && map != nullptr) map->Remove(host::AddressKey(address));
}

// Before InitWrapperModule the lists and maps every handle joins do not
// exist: true then, after one line on stderr saying so, and no handle is
// made (the command gives Null, which later commands refuse).
bool RefuseBeforeStartUp();

// The steps every CreateObject shares: a new handle of type H filed under the
// address before its fields are bound (binding finds handles through the map,
// the new one included). No handle for address 0; map may be null for the
// families that keep none.
template <class H, class E>
H* NewHandle(host::Map* map, E* address) {
  if (address == nullptr) return nullptr;
  if (RefuseBeforeStartUp()) return nullptr;
  H* handle = host::New<H>();
  if (map != nullptr) map->Insert(host::AddressKey(address), handle);
  handle->instance = address;
  return handle;
}

// The handle's engine object, or null for Null.
template <class H>
auto InstanceOf(const H* handle) -> decltype(handle->instance) {
  return handle != nullptr ? handle->instance : nullptr;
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
// bound by the type's InitFields.
#define WRAPPER_ENTITY_CREATE(T, E)                                         \
  T* T::CreateObject(E* address) {                                         \
    T* handle = wrapper::NewHandle<T>(TEntity::ent_map, address);          \
    if (handle != nullptr) handle->InitFields();                           \
    return handle;                                                         \
  }
