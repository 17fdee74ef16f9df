#pragma once
// The host's object model: a base type for every script-level object, type
// records kept in the order the types were registered, casts that give null
// when the object is not of the type, and the collector that owns objects.
//
// Objects made with New belong to the collector: they stay valid until the
// collector releases them (Release, or the end of the process), so a handle
// whose engine object is gone can still be looked at. Nothing here knows
// what a handle stands for.

#include <cstddef>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace host {

class Object {
 public:
  virtual ~Object() = default;
};

// The null object reference.
constexpr std::nullptr_t Null = nullptr;

// The object as a T, or null when it is null or not a T.
template <class T>
T* Cast(Object* object) {
  return dynamic_cast<T*>(object);
}
template <class T>
const T* Cast(const Object* object) {
  return dynamic_cast<const T*>(object);
}

// One registered type. `order` counts registrations from 1; the plain object
// type is record 0 and the base of every record that names no other base.
struct TypeRecord {
  std::string name;
  const TypeRecord* base = nullptr;
  int order = 0;

  // True when this type is `other` or derives from it.
  bool Extends(const TypeRecord* other) const;
};

// The record of the plain object type.
const TypeRecord* ObjectType();
// Every registered record in registration order, the object type first.
const std::vector<const TypeRecord*>& RegisteredTypes();
// The record registered for a C++ type, or null.
const TypeRecord* FindType(std::type_index type);
// The record of an object's dynamic type; null for a null object or one whose
// type was never registered.
const TypeRecord* TypeOf(const Object* object);

namespace detail {
const TypeRecord* Register(std::type_index type, const char* name, std::type_index base);
}  // namespace detail

// Registers T under `name` with Base as its base type. Base must be Object or
// registered before; otherwise nothing is registered and the result is null.
// Registering T again returns its first record unchanged.
template <class T, class Base = Object>
const TypeRecord* RegisterType(const char* name) {
  static_assert(std::is_base_of<Object, T>::value, "registered types derive from host::Object");
  static_assert(std::is_base_of<Base, T>::value, "a type derives from its base");
  return detail::Register(typeid(T), name, typeid(Base));
}

// The collector. New makes an object that the collector owns; Release
// destroys one (a no-op for null or for an object it does not own);
// LiveObjects counts what it owns. Whatever is left is destroyed when the
// process ends.
void Adopt(Object* object);
void Release(Object* object);
size_t LiveObjects();

template <class T, class... Args>
T* New(Args&&... args) {
  T* object = new T(std::forward<Args>(args)...);
  Adopt(object);
  return object;
}

// Runtime errors. RuntimeError hands the message to the error handler; the
// default handler writes it to standard error and ends the program with exit
// status 1, so the failing call never returns. A handler that returns (tests
// install one) lets the call go on, and the caller then returns its plain
// default result.
using ErrorHandler = void (*)(const std::string& message);
ErrorHandler SetErrorHandler(ErrorHandler handler);  // null restores the default; returns the old one
void RuntimeError(const std::string& message);

// The abstract-method error: prints "Abstract method called : " + name as one
// line on standard output, flushes it, then raises RuntimeError.
void AbstractMethodError(const char* name);

}  // namespace host
