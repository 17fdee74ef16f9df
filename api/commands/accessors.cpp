// The accessor layer, made from the member, statics and lists tables: every
// entry is a choice on the id followed by one address computation.

#include "api/commands/accessors.h"

#include <climits>
#include <cstdint>
#include <iterator>
#include <list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/core/action.h"
#include "engine/core/pick.h"
#include "engine/mesh/bone.h"
#include "engine/mesh/shadow.h"

namespace {

// ADDR: the member's own address; for an array, its first element.
template <class T>
T* Addr(T& member) {
  return &member;
}
template <class T, std::size_t N>
auto Addr(T (&array)[N]) {
  return Addr(array[0]);
}

// HELD: what the member holds.
template <class T>
T* Held(std::vector<T>& vector) {
  return vector.data();
}
char* Held(std::string& text) { return &text[0]; }
template <class T>
T* Held(T* pointer) {
  return pointer;
}

// The result of an entry for one row: the row's pointer when the row belongs
// to this entry, else null. Rows of other entries may hold pointers of other
// types, which are never converted.
template <class R, class P>
R Serve(bool this_entry, P pointer) {
  if constexpr (std::is_convertible_v<P, R>) {
    return this_entry ? static_cast<R>(pointer) : nullptr;
  } else {
    (void)this_entry;
    (void)pointer;
    return nullptr;
  }
}

// A switch key for (class, id), so that the rows of every class share one
// switch and two rows naming the same class and id fail to compile as
// duplicate cases. Classes whose names hash alike would only share keys; the
// class test inside each case keeps them apart.
constexpr int Key(std::string_view cls, int id) {
  unsigned hash = 2166136261u;
  for (char c : cls) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return static_cast<int>((hash % 100000u) * 1000u + static_cast<unsigned>(id % 1000));
}

// The two ways a table row reaches its member.
#define ADDR Addr
#define HELD Held

// The member of obj that the member tables give for var_id under entry.
template <class R, class C>
R ObjectVar(C* obj, std::string_view cls, std::string_view entry, int var_id) {
  if (var_id < 1 || var_id > 999) return nullptr;
  switch (Key(cls, var_id)) {
#define VAR(vcls, ventry, vid, member, how)                          \
  case Key(#vcls, vid):                                              \
    if constexpr (std::is_same_v<C, vcls>) {                         \
      return Serve<R>(entry == #ventry, how(obj->member));           \
    }                                                                \
    return nullptr;
#include "api/commands/fields/objects.def"
#undef VAR
  }
  return nullptr;
}

template <class R>
R StaticVar(std::string_view entry, int class_id, int var_id) {
  if (class_id < 1 || class_id > 999 || var_id < 1 || var_id > 999) return nullptr;
  switch (class_id * 1000 + var_id) {
#define STATIC(cid, sentry, vid, variable, how) \
  case cid * 1000 + vid:                        \
    return Serve<R>(entry == #sentry, how(variable));
#include "api/commands/fields/statics.def"
#undef STATIC
  }
  return nullptr;
}

// The element at the cursor c: position c when the list has it, else the
// last element; null for an empty list. The cursor moves on by one either way.
// The walk starts from the nearer end: a mirror takes the element just added,
// at the back, each time a handle is made, and that must not cost a walk of
// the whole list.
template <class List>
typename List::value_type AtCursor(List& list, int* cursor) {
  const int c = *cursor;
  *cursor = c == INT_MAX ? INT_MIN : c + 1;
  if (list.empty()) return nullptr;
  const std::size_t size = list.size();
  if (c < 0 || static_cast<std::size_t>(c) >= size) return list.back();
  const std::size_t at = static_cast<std::size_t>(c);
  if (at < size / 2) return *std::next(list.begin(), static_cast<std::ptrdiff_t>(at));
  return *std::prev(list.end(), static_cast<std::ptrdiff_t>(size - at));
}

template <class R>
R StaticListElement(int class_id, int list_id, int* cursor) {
  switch (class_id * 1000 + list_id) {
#define LIST(cid, lid, list)                                                          \
  case cid * 1000 + lid:                                                              \
    if constexpr (std::is_same_v<std::decay_t<decltype(list)>::value_type, R>) { \
      return AtCursor(list, cursor);                                                  \
    }                                                                                 \
    return nullptr;
#include "api/commands/fields/lists.def"
#undef LIST
  }
  return nullptr;
}

// Every row gives exactly the pointer type of its entry: a member whose type
// changes (a float become a double, an int an unsigned) stops the build at
// its row rather than making the entry answer null. An untyped entry takes
// any object's address.
template <class Entry, class Row>
constexpr bool kRowFitsEntry =
    std::is_same_v<Entry, Row> || (std::is_same_v<Entry, void*> && std::is_pointer_v<Row>);

#define VAR(vcls, ventry, vid, member, how)                                                          \
  static_assert(kRowFitsEntry<decltype(vcls##ventry##Var(nullptr, 0)),                              \
                              decltype(how(std::declval<vcls&>().member))>,                          \
                #vcls " member " #vid " (" #member ") is not of the type " #vcls #ventry "Var gives");
#include "api/commands/fields/objects.def"
#undef VAR

#define STATIC(cid, sentry, vid, variable, how)                                                   \
  static_assert(kRowFitsEntry<decltype(Static##sentry##Var(0, 0)), decltype(how(variable))>,     \
                "static " #cid ":" #vid " (" #variable ") is not of the type Static" #sentry "Var gives");
#include "api/commands/fields/statics.def"
#undef STATIC

// A list is served by the entry of its element type; one holding anything
// else would be served by none.
template <class Element>
constexpr bool kListServed = false
#define STATIC_ENTRY(entry, result)
#define LIST_ENTRY(element) || std::is_same_v<Element, element*>
#define ENTRY(cls, entry, result)
#define HAND(result, name, params)
#include "api/commands/fields/entries.def"
#undef STATIC_ENTRY
#undef LIST_ENTRY
#undef ENTRY
#undef HAND
    ;

#define LIST(cid, lid, list)                                                        \
  static_assert(kListServed<std::decay_t<decltype(list)>::value_type>,             \
                "list " #cid ":" #lid " (" #list ") holds elements no entry serves");
#include "api/commands/fields/lists.def"
#undef LIST

}  // namespace

#define STATIC_ENTRY(entry, result)                                    \
  extern "C" result Static##entry##Var(int class_id, int var_id) {    \
    return StaticVar<result>(#entry, class_id, var_id);               \
  }
#define LIST_ENTRY(element)                                                         \
  extern "C" element* StaticList##element(int class_id, int list_id, int* cursor) { \
    return StaticListElement<element*>(class_id, list_id, cursor);                  \
  }
#define ENTRY(cls, entry, result)                             \
  extern "C" result cls##entry##Var(cls* obj, int var_id) {  \
    return ObjectVar<result>(obj, #cls, #entry, var_id);     \
  }
#define HAND(result, name, params)
#include "api/commands/fields/entries.def"
#undef STATIC_ENTRY
#undef LIST_ENTRY
#undef ENTRY
#undef HAND

// --- hand-written entries ------------------------------------------------------

extern "C" int StaticListSize(int class_id, int list_id) {
  switch (class_id * 1000 + list_id) {
#define LIST(cid, lid, list) \
  case cid * 1000 + lid:     \
    return static_cast<int>(list.size());
#include "api/commands/fields/lists.def"
#undef LIST
  }
  return 0;
}

namespace {
constexpr int kChildList = 2;
constexpr int kSurfList = 2;
constexpr int kAnimSurfList = 3;
constexpr int kBones = 4;

std::list<Surface*>* SurfaceList(Mesh* mesh, int list_id) {
  if (list_id == kSurfList) return &mesh->surf_list;
  if (list_id == kAnimSurfList) return &mesh->anim_surf_list;
  return nullptr;
}
}  // namespace

extern "C" int EntityListSize(Entity* ent, int list_id) {
  return list_id == kChildList ? static_cast<int>(ent->child_list.size()) : 0;
}

extern "C" Entity* EntityListEntity(Entity* ent, int list_id, int* cursor) {
  return list_id == kChildList ? AtCursor(ent->child_list, cursor) : nullptr;
}

extern "C" void EntityListPushBack(Entity* ent, int list_id, Entity* child) {
  if (list_id == kChildList) ent->child_list.push_back(child);
}

extern "C" int MeshListSize(Mesh* mesh, int list_id) {
  if (list_id == kBones) return static_cast<int>(mesh->bones.size());
  std::list<Surface*>* list = SurfaceList(mesh, list_id);
  return list != nullptr ? static_cast<int>(list->size()) : 0;
}

extern "C" Surface* MeshListSurface(Mesh* mesh, int list_id, int* cursor) {
  std::list<Surface*>* list = SurfaceList(mesh, list_id);
  return list != nullptr ? AtCursor(*list, cursor) : nullptr;
}

extern "C" Bone* MeshListBone(Mesh* mesh, int list_id, int* cursor) {
  return list_id == kBones ? AtCursor(mesh->bones, cursor) : nullptr;
}

extern "C" void MeshListPushBack(Mesh* mesh, int list_id, Surface* surf) {
  if (std::list<Surface*>* list = SurfaceList(mesh, list_id)) list->push_back(surf);
}

extern "C" void MeshBonesPushBack(Mesh* mesh, int list_id, Bone* bone) {
  if (list_id == kBones) mesh->bones.push_back(bone);
}

extern "C" Texture* BrushTextureVar(Brush* brush, int var_id, int index) {
  if (var_id != 11 || index < 0 || index >= Brush::kMaxTextures) return nullptr;
  return brush->tex[index];
}
