/*
 * Keeps two process-wide tables: type records, found by C++ type or registration order, and owned
 * objects, found by address. Register fills the first, and TypeOf looks up an object's dynamic
 * type there; Adopt and Release add to and take from the second. Errors go through one replaceable
 * handler. None of this state is locked.
 */
#include "host/object.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unordered_map>

namespace host {
namespace {

// The records live on the heap under owned, so the raw pointers in ordered and by_type stay valid
// when the containers grow.
struct TypeRegistry {
  std::vector<std::unique_ptr<TypeRecord>> owned;
  std::vector<const TypeRecord*> ordered;
  std::unordered_map<std::type_index, const TypeRecord*> by_type;

  TypeRegistry() {
    // Object needs a record made by hand, since Register demands a base that is already known.
    // ObjectType relies on its being at the front.
    auto object = std::make_unique<TypeRecord>();
    object->name = "Object";
    ordered.push_back(object.get());
    by_type.emplace(std::type_index(typeid(Object)), object.get());
    owned.push_back(std::move(object));
  }
};

// Made on first use, so types can register from any static initialiser.
TypeRegistry& Types() {
  static TypeRegistry registry;
  return registry;
}

std::unordered_map<const Object*, std::unique_ptr<Object>>& Owned() {
  static std::unordered_map<const Object*, std::unique_ptr<Object>> owned;
  return owned;
}

void DefaultErrorHandler(const std::string& message) {
  // Flushed first so that earlier output comes ahead of the message when both streams share a
  // terminal.
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(1);
}

// Not null at any time, because SetErrorHandler turns null into the default; RuntimeError
// therefore calls it untested.
ErrorHandler error_handler = DefaultErrorHandler;

}  // namespace

bool TypeRecord::Extends(const TypeRecord* other) const {
  // The walk ends at Object, whose base is null, so a null other matches nothing.
  for (const TypeRecord* t = this; t; t = t->base)
    if (t == other) return true;
  return false;
}

const TypeRecord* ObjectType() { return Types().ordered.front(); }

const std::vector<const TypeRecord*>& RegisteredTypes() { return Types().ordered; }

const TypeRecord* FindType(std::type_index type) {
  auto& by_type = Types().by_type;
  auto it = by_type.find(type);
  return it == by_type.end() ? nullptr : it->second;
}

// The null test comes first because typeid of a dereferenced null pointer throws std::bad_typeid.
const TypeRecord* TypeOf(const Object* object) { return object ? FindType(typeid(*object)) : nullptr; }

namespace detail {

const TypeRecord* Register(std::type_index type, const char* name, std::type_index base) {
  if (const TypeRecord* known = FindType(type)) return known;
  const TypeRecord* base_record = FindType(base);
  if (!base_record) return nullptr;
  TypeRegistry& types = Types();
  auto record = std::make_unique<TypeRecord>();
  record->name = name ? name : "";
  record->base = base_record;
  // The size before the push is the record's own index: with only Object present, the next type
  // gets order 1 and lands in ordered[1].
  record->order = static_cast<int>(types.ordered.size());
  types.ordered.push_back(record.get());
  types.by_type.emplace(type, record.get());
  types.owned.push_back(std::move(record));
  return types.ordered.back();
}

}  // namespace detail

void Adopt(Object* object) {
  if (object) Owned().emplace(object, std::unique_ptr<Object>(object));
}

void Release(Object* object) {
  if (!object) return;
  auto& owned = Owned();
  auto it = owned.find(object);
  if (it == owned.end()) return;
  // Take it out of the table before destroying it, so a destructor that
  // releases other objects sees a consistent table.
  std::unique_ptr<Object> doomed = std::move(it->second);
  // The entry holds a null pointer by now, so erasing it destroys no object; that happens when
  // doomed goes out of scope.
  owned.erase(it);
}

size_t LiveObjects() { return Owned().size(); }

ErrorHandler SetErrorHandler(ErrorHandler handler) {
  ErrorHandler old = error_handler;
  error_handler = handler ? handler : DefaultErrorHandler;
  return old;
}

void RuntimeError(const std::string& message) { error_handler(message); }

void AbstractMethodError(const char* name) {
  std::printf("Abstract method called : %s\n", name ? name : "");
  std::fflush(stdout);
  RuntimeError(std::string("Abstract method called : ") + (name ? name : ""));
}

}  // namespace host
