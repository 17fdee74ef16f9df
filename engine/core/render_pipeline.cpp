// One camera's drawing pass: view set-up, lights, a walk of the visible tree
// that culls meshes and collects them into render_list (sprites into batches,
// terrains drawn on the spot), then the list drawn front to back.
//
// The pass runs every frame for every camera, so it allocates nothing once a
// scene has settled: render_list takes its nodes from a spare list that keeps
// every node it was ever given, and the sprite batches keep their records,
// surfaces and meshes between passes.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <list>
#include <typeinfo>
#include <vector>

#include "engine/content/particles.h"
#include "engine/content/terrain.h"
#include "engine/core/camera.h"
#include "engine/core/freed.h"
#include "engine/core/global.h"
#include "engine/core/world.h"
#include "engine/core/light.h"
#include "engine/core/pivot.h"
#include "engine/core/sprite_batch.h"
#include "engine/mesh/draw_state.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/sprite.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/surface_draw.h"

namespace {

using RenderList = std::list<Mesh*>;

// Nodes render_list has given back; only ever grows to the largest list seen.
RenderList& SpareNodes() {
  static RenderList spare;
  return spare;
}

void InsertBefore(RenderList::iterator pos, Mesh* mesh) {
  RenderList& spare = SpareNodes();
  if (spare.empty()) spare.push_back(nullptr);
  spare.front() = mesh;
  Camera::render_list.splice(pos, spare, spare.begin());
}

void EmptyRenderList() {
  RenderList& spare = SpareNodes();
  spare.splice(spare.end(), Camera::render_list);
}

// Between passes render_list still names the last pass's meshes, and
// Camera::RenderListAdd (the flat RenderListAdd_) reads their orders: a mesh
// freed after its pass must be out of the list before that. A free only
// notes the address, since looking through the list on every free would make
// freeing a whole world quadratic; the noted meshes leave the list before it
// is next read, or once the notes outnumber its entries. During a pass the
// pass itself keeps the list off what a user's function frees.
std::vector<const void*>& FreedSinceListed() {
  static std::vector<const void*> freed;
  return freed;
}

bool in_pass = false;

void DropFreedFromRenderList();

const FreeListener forget_listed_meshes([](FreedKind kind, void* object) {
  if (kind != FreedKind::kEntity || in_pass || Camera::render_list.empty()) return;
  std::vector<const void*>& freed = FreedSinceListed();
  freed.push_back(object);
  if (freed.size() > Camera::render_list.size() + 64) DropFreedFromRenderList();
});

// Set while the pass walks the visible tree from the root.
bool in_walk = false;

// The walk hands every entity to the step with an untyped context.
void VisitEntity(Entity* ent, void* camera) { Camera::UpdateEntityRender(ent, static_cast<Camera*>(camera)); }

// Whether the step should leave ent out as hidden. The walk enters visible
// entities only, so an entity it hands on answers from its own flag, where a
// walk up its chain of parents at every entity would cost a deep chain's
// length squared; called on its own, the step asks the whole chain.
bool HiddenHere(const Entity* ent) { return in_walk ? ent->HiddenWhereListed() : ent->Hidden() == 1; }

// alpha_order of a mesh about to be listed: its squared distance from the
// camera when it is drawn blended (far ones go first), else 0.
void SetAlphaOrder(Mesh* mesh, const Camera* camera) {
  mesh->alpha_order = mesh->Alpha() != 0 ? camera->EntityDistanceSquared(mesh) : 0.0f;
}

// One point of a render-mode 3 sprite: its world position as the matrix holds
// it (z negated) and its brush colour.
void AddParticlePoint(const Sprite* sprite) {
  ParticleBatch* batch = ParticleBatch::FindParticleBatch(sprite);
  if (batch->surf_list.empty() || batch->surf_list.front() == nullptr) return;
  Surface* surf = batch->surf_list.front();
  const float* t = sprite->mat.grid[3];
  surf->vert_coords.insert(surf->vert_coords.end(), {t[0], t[1], t[2]});
  const Brush& b = sprite->brush;
  surf->vert_col.insert(surf->vert_col.end(), {b.red, b.green, b.blue, b.alpha});
  ++surf->no_verts;
}

// Drawing a mesh reads its object, its first surface and that surface's
// brush, which the GL calls between two draws have mostly pushed out of the
// cache. The draw loop asks for the lines of the meshes a few places ahead:
// first the mesh itself, and once that has arrived, its first surface.
constexpr int kPrefetchMesh = 4;
constexpr int kPrefetchSurface = 2;

void PrefetchMesh(const Mesh* m) {
  __builtin_prefetch(m);
  __builtin_prefetch(&m->mat);
  __builtin_prefetch(&m->brush);
  __builtin_prefetch(reinterpret_cast<const char*>(&m->brush) + 64);
  __builtin_prefetch(&m->order);
  __builtin_prefetch(&m->anim);
  __builtin_prefetch(&m->surf_list);
}

void PrefetchSurface(const Mesh* m) {
  if (m->surf_list.empty()) return;
  const Surface* s = m->surf_list.front();
  if (s == nullptr) return;
  __builtin_prefetch(s);
  __builtin_prefetch(&s->vbo_id);
  __builtin_prefetch(&s->vbo_bytes);
  __builtin_prefetch(&s->vert_coords);
  __builtin_prefetch(&s->tris);
  __builtin_prefetch(s->brush);
}

// What the pass lists, in the order the walk reached it. Listing one mesh at
// a time into render_list costs a scan of the list per transparent mesh (and
// a cache miss per mesh it passes); the pass instead notes every mesh here
// and puts them in order with one sort once the walk is done. Kept between
// passes so a settled scene allocates nothing.
struct Listed {
  Mesh* mesh;
  int32_t order;
  float alpha_order;
  uint32_t seq;  // place in the walk
  // The mesh's records in PassList::draws; none when it draws itself.
  uint32_t first_draw;
  uint32_t draw_count;
};

struct PassList {
  std::vector<Listed> items;
  // Scratch of OrderPass: the items' sort keys, and the items in order.
  std::vector<uint64_t> keys;
  std::vector<Listed> sorted;
  // RenderListAdd puts a transparent mesh in front of a positive-ordered one
  // that is itself transparent and nearer, when no opaque mesh lies between
  // them; the sort cannot express that, so such a pass is ordered by
  // RenderListAdd itself. Tracked as the walk goes: the opaque count, the
  // last positive-ordered mesh (least order, the oldest of equals) and the
  // farthest transparent one so far.
  bool by_insertion = false;
  size_t opaque = 0;
  bool has_positive = false;
  size_t positive_tail = 0;  // index into items
  float farthest_transparent = 0.0f;
  // The surface draws of the listed meshes that can be drawn from records,
  // in the order of the walk (see surface_draw.h).
  std::vector<SurfaceDraw> draws;
  // Set when a listed mesh has surfaces whose buffers are out of date (see
  // UploadPassBuffers), which are then gathered in uploads.
  bool uploads_due = false;
  std::vector<Surface*> uploads;
  // The meshes last written into render_list, in its order.
  std::vector<Mesh*> written;

  void Clear() {
    items.clear();
    draws.clear();
    uploads_due = false;
    uploads.clear();
    by_insertion = false;
    opaque = 0;
    has_positive = false;
    farthest_transparent = 0.0f;
  }
};

PassList& CurrentPass() {
  static PassList pass;
  return pass;
}

// Set while Camera::Render walks the tree: UpdateEntityRender lists into the
// pass instead of straight into render_list.
bool collecting = false;

// Whether Mesh::Render would upload buffers for s before drawing it.
bool UploadDue(const Surface* s) {
  return s != nullptr && s->vbo_enabled == 1 && s->no_tris >= vbo_min_tris && s->PendingVBO() != 0;
}

void ListMesh(Mesh* mesh) {
  if (!collecting) return Camera::RenderListAdd(mesh);
  PassList& pass = CurrentPass();
  Listed item{mesh, mesh->order, mesh->alpha_order, static_cast<uint32_t>(pass.items.size()), 0, 0};
  if (item.order > 0) {
    if (!pass.has_positive || item.order < pass.items[pass.positive_tail].order) {
      pass.has_positive = true;
      pass.positive_tail = pass.items.size();
    }
  } else if (item.order == 0) {
    const float a = item.alpha_order;
    if (a > 0.0f) {
      if (pass.opaque == 0 && pass.has_positive && !(pass.farthest_transparent >= a)) {
        const float t = pass.items[pass.positive_tail].alpha_order;
        if (t != 0.0f && t < a) pass.by_insertion = true;
      }
      pass.farthest_transparent = std::max(pass.farthest_transparent, a);
    } else {
      ++pass.opaque;
    }
  }

  // Alpha() has just read every surface of the mesh and its brush, so this
  // is the cheap moment to note what the draws will need, and else to see
  // whether Mesh::Render would upload buffers.
  item.first_draw = static_cast<uint32_t>(pass.draws.size());
  if (RecordSurfaceDraws(mesh, pass.draws)) {
    item.draw_count = static_cast<uint32_t>(pass.draws.size()) - item.first_draw;
  } else if (!pass.uploads_due && typeid(*mesh) == typeid(Mesh)) {
    for (Surface* s : mesh->surf_list) {
      if (UploadDue(s)) {
        pass.uploads_due = true;
        break;
      }
    }
  }
  pass.items.push_back(item);
}

// Uploads the buffers the pass's draws would upload one surface at a time,
// before any draw: first the positions, normals and corners of every such
// surface, then their other arrays. Buffers made one surface at a time
// between draws lie among the driver's allocations for those draws, and a
// draw's three among its surface's unused three, which costs every later
// frame cache misses; made together, the ones draws read lie side by side in
// drawing order. Draws bind their own buffers, so the state they meet is the
// same.
void UploadPassBuffers() {
  PassList& pass = CurrentPass();
  if (!pass.uploads_due) return;
  // In drawing order: that is the order the draws read them in.
  std::vector<Surface*>& uploads = pass.uploads;
  uploads.clear();
  for (const Listed& l : pass.items) {
    Mesh* mesh = l.mesh;
    if (l.draw_count != 0 || typeid(*mesh) != typeid(Mesh)) continue;
    for (Surface* s : mesh->surf_list) {
      if (UploadDue(s)) {
        uploads.push_back(s);
      }
    }
  }
  for (Surface* s : uploads) s->UpdateVBOSlots(Surface::kVboCoords | Surface::kVboNormals | Surface::kVboTris);
  for (Surface* s : uploads) s->UpdateVBOSlots(Surface::kVboAll);
  uploads.clear();
}

// The place RenderListAdd gives an item, as one key that sorts as an
// unsigned integer: the group in the top two bits (positive orders, opaque
// meshes, transparent ones, negative orders), then the rank within the group
// (larger orders first, farther transparent meshes first), then the place in
// the walk (newer first among positive orders and opaque meshes, older first
// elsewhere). The place makes every key distinct, so this is the order a
// stable sort by group and rank gives; sorting plain integers costs a
// fraction of sorting the items through a comparison function.
constexpr int kSeqBits = 30;
constexpr uint64_t kSeqMask = (uint64_t{1} << kSeqBits) - 1;

// Groups whose equal ranks go newest first.
bool NewerFirst(uint64_t group) { return group <= 1; }

uint64_t DrawKey(const Listed& l) {
  uint64_t group = 1;
  uint32_t rank = 0;
  if (l.order != 0) {
    group = l.order > 0 ? 0 : 3;
    // Larger orders first: the order with its sign bit flipped sorts as an
    // unsigned number, and its complement sorts the other way.
    rank = ~(static_cast<uint32_t>(l.order) ^ 0x80000000u);
  } else if (l.alpha_order > 0.0f) {
    group = 2;
    // Positive floats sort as their bit patterns; farther first.
    uint32_t bits = 0;
    std::memcpy(&bits, &l.alpha_order, sizeof bits);
    rank = ~bits;
  }
  const uint64_t seq = NewerFirst(group) ? ~uint64_t{l.seq} & kSeqMask : uint64_t{l.seq};
  return group << 62 | uint64_t{rank} << kSeqBits | seq;
}

// The item a key was made from: its place in the walk, which is its index.
size_t KeyItem(uint64_t key) {
  const uint64_t seq = key & kSeqMask;
  return static_cast<size_t>(NewerFirst(key >> 62) ? ~seq & kSeqMask : seq);
}

// Puts the pass's meshes in drawing order and render_list in the same order.
void OrderPass() {
  PassList& pass = CurrentPass();
  RenderList& list = Camera::render_list;
  // (A pass of more meshes than the keys can number is ordered the same way,
  // one insertion at a time.)
  if (pass.by_insertion || pass.items.size() > kSeqMask) {
    EmptyRenderList();
    for (const Listed& l : pass.items) Camera::RenderListAdd(l.mesh);
    // The meshes move without their records: each draws itself.
    size_t i = 0;
    for (Mesh* m : list) {
      pass.items[i].mesh = m;
      pass.items[i++].draw_count = 0;
    }
    pass.written.assign(list.begin(), list.end());
    return;
  }
  std::vector<uint64_t>& keys = pass.keys;
  keys.clear();
  for (const Listed& l : pass.items) keys.push_back(DrawKey(l));
  std::sort(keys.begin(), keys.end());
  std::vector<Listed>& sorted = pass.sorted;
  sorted.clear();
  for (uint64_t key : keys) sorted.push_back(pass.items[KeyItem(key)]);
  pass.items.swap(sorted);

  // render_list's nodes lie wherever they were allocated, and walking them
  // costs a cache miss apiece; a steady scene lists the same meshes in the
  // same order every frame, so the list is rewritten only when that changes
  // (or when something other than the pass has added to or cleared it).
  const size_t n = pass.items.size();
  bool same = list.size() == n && pass.written.size() == n;
  for (size_t i = 0; same && i < n; ++i) same = pass.written[i] == pass.items[i].mesh;
  if (same) return;
  pass.written.resize(n);
  for (size_t i = 0; i < n; ++i) pass.written[i] = pass.items[i].mesh;
  RenderList& spare = SpareNodes();
  spare.splice(spare.end(), list);
  for (Mesh* m : pass.written) {
    if (spare.empty()) spare.push_back(nullptr);
    spare.front() = m;
    list.splice(list.end(), spare, spare.begin());
  }
}

// After a mesh of the pass drew itself, which may have run a user's function
// that freed things: the meshes still to draw that went are dropped, and so
// are the records of a surface that went on its own (its mesh, which no
// longer lists it, then draws what it has left itself). Every mesh that went
// leaves render_list too, drawn already or not: no list may name a freed
// mesh. False when the camera of the pass went.
bool ForgetFreed(FreeWatch& watch, const Camera* camera, size_t next) {
  const FreedSet gone = watch.Take();
  PassList& pass = CurrentPass();
  std::vector<Listed>& items = pass.items;
  for (size_t i = next; i < items.size(); ++i) {
    Listed& l = items[i];
    if (l.mesh == nullptr) continue;
    if (gone.Has(l.mesh)) {
      l.mesh = nullptr;
      l.draw_count = 0;
      continue;
    }
    for (uint32_t k = 0; k < l.draw_count; ++k) {
      if (gone.Has(pass.draws[l.first_draw + k].surface)) {
        l.draw_count = 0;
        break;
      }
    }
  }
  RenderList& list = Camera::render_list;
  RenderList& spare = SpareNodes();
  for (auto it = list.begin(); it != list.end();) {
    const auto at = it++;
    if (!gone.Has(*at)) continue;
    spare.splice(spare.end(), list, at);
    // The next pass writes the list afresh.
    pass.written.clear();
  }
  return !gone.Has(camera);
}

// The meshes noted by forget_listed_meshes leave render_list. Every noted
// address is a mesh freed while listed or never listed at all: a mesh made
// later at the same address enters the list only through a pass or
// RenderListAdd, and both drop the notes first.
void DropFreedFromRenderList() {
  std::vector<const void*>& freed = FreedSinceListed();
  if (freed.empty()) return;
  std::sort(freed.begin(), freed.end());
  RenderList& list = Camera::render_list;
  RenderList& spare = SpareNodes();
  for (auto it = list.begin(); it != list.end();) {
    const auto at = it++;
    if (!std::binary_search(freed.begin(), freed.end(), static_cast<const void*>(*at))) continue;
    spare.splice(spare.end(), list, at);
    CurrentPass().written.clear();
  }
  freed.clear();
}

// Every mesh of the pass front to back, from its records or through its own
// Render. A mesh drawing itself may call a user's function (a fluid's field)
// that frees anything, the camera included: the rest of the pass draws only
// what is left, and nothing at all once the camera is gone.
void DrawPass(const Camera* camera) {
  PassList& pass = CurrentPass();
  const std::vector<Listed>& items = pass.items;
  const SurfaceDraw* draws = pass.draws.data();
  const size_t n = items.size();
  FreeWatch watch;
  BeginDrawRun();
  for (size_t i = 0; i < n; ++i) {
    if (i + kPrefetchMesh < n) {
      const Listed& ahead = items[i + kPrefetchMesh];
      if (ahead.draw_count == 0 && ahead.mesh != nullptr) PrefetchMesh(ahead.mesh);
    }
    if (i + kPrefetchSurface < n) {
      const Listed& ahead = items[i + kPrefetchSurface];
      if (ahead.draw_count != 0) {
        const SurfaceDraw* d = draws + ahead.first_draw;
        __builtin_prefetch(d);
        __builtin_prefetch(reinterpret_cast<const char*>(d) + 64);
        __builtin_prefetch(reinterpret_cast<const char*>(d) + sizeof(SurfaceDraw) - 1);
      } else if (ahead.mesh != nullptr) {
        PrefetchSurface(ahead.mesh);
      }
    }
    const Listed& item = items[i];
    if (item.draw_count != 0) {
      for (uint32_t k = 0; k < item.draw_count; ++k) IssueSurfaceDraw(draws[item.first_draw + k]);
      continue;
    }
    if (item.mesh == nullptr) continue;  // freed during the pass
    // A mesh drawing itself may set state in ways of its own (classes built
    // on Mesh, texture layers, GLSL materials).
    ForgetDrawRunState();
    item.mesh->Render();
    ForgetDrawRunState();
    if (watch.Any() && !ForgetFreed(watch, camera, i + 1)) break;
  }
  EndDrawRun();
}

}  // namespace

bool RefuseRenderDuringPass(const char* what) {
  if (!in_pass) return false;
  std::fprintf(stderr, "%s: called while a camera pass is drawing: nothing done\n", what);
  return true;
}

void Camera::Render() {
  if (RefuseRenderDuringPass("CameraRender")) return;
  if (RefuseWithoutContext("RenderWorld")) return;
  DropFreedFromRenderList();
  in_pass = true;
  Update();
  for (Light* light : Light::light_list) light->Update();
  // render_list keeps the last pass's meshes until this one is ordered.
  CurrentPass().Clear();

  collecting = true;
  in_walk = true;
  root_ent->WalkVisibleTree(VisitEntity, this);
  in_walk = false;

  // The batched sprites of this pass, each batch drawn by one temporary mesh
  // at the origin.
  for (SpriteBatch* batch : sprite_batch_list) {
    Mesh* mesh = batch->CreateBatchMesh();
    SetAlphaOrder(mesh, this);
    ListMesh(mesh);
  }
  collecting = false;

  OrderPass();
  UploadPassBuffers();
  DrawPass(this);
  // This camera may have been freed by now: nothing below reads it.
  SpriteBatch::ClearSpriteBatches();
  in_pass = false;
  // Room for every note the list can take before a purge, so that frees
  // between passes (particles dying, say) allocate nothing.
  FreedSinceListed().reserve(Camera::render_list.size() + 65);
}

void Camera::UpdateEntityRender(Entity* ent, Camera* camera) {
  // Where the next collision sweep starts, for everything the walk reaches.
  ent->old_x = ent->EntityX(1);
  ent->old_y = ent->EntityY(1);
  ent->old_z = ent->EntityZ(1);
  ent->old_mat = ent->mat;

  // Particle points can be most of what a scene holds: a plain sprite in
  // particle mode is settled by one type comparison, without the casts below.
  if (typeid(*ent) == typeid(Sprite) && static_cast<Sprite*>(ent)->render_mode == Sprite::kRenderParticle) {
    Sprite* sprite = static_cast<Sprite*>(ent);
    if (HiddenHere(sprite) || sprite->brush.alpha == 0.0f || sprite->no_surfs == 0) return;
    sprite->GetBounds();
    if (camera->EntityInFrustum(sprite) != 0.0f) AddParticlePoint(sprite);
    return;
  }

  // Most of what a scene draws is plain meshes: one type comparison settles
  // those without the casts that look for the classes built on Mesh.
  const bool plain_mesh = typeid(*ent) == typeid(Mesh);
  if (Mesh* mesh = plain_mesh ? static_cast<Mesh*>(ent) : dynamic_cast<Mesh*>(ent)) {
    if (HiddenHere(mesh) || mesh->brush.alpha == 0.0f || mesh->no_surfs == 0) return;
    // A particle batch holds points from all over the scene, gathered during
    // this very walk; bounds taken at any one moment would cull the rest.
    if (plain_mesh || dynamic_cast<ParticleBatch*>(mesh) == nullptr) {
      mesh->GetBounds();
      if (camera->EntityInFrustum(mesh) == 0.0f) return;
    }

    if (Sprite* sprite = plain_mesh ? nullptr : dynamic_cast<Sprite*>(mesh)) {
      switch (sprite->render_mode) {
        case Sprite::kRenderBatch:
          camera->UpdateSprite(sprite);
          SpriteBatch::AddSprite(sprite);
          return;
        case Sprite::kRenderParticle:
          AddParticlePoint(sprite);
          return;
        case Sprite::kRenderMesh:
          camera->UpdateSprite(sprite);
          break;
        default:
          // Drawn as it was last turned.
          break;
      }
    }

    SetAlphaOrder(mesh, camera);
    ListMesh(mesh);
    return;
  }

  if (Terrain* terrain = dynamic_cast<Terrain*>(ent)) {
    if (HiddenHere(terrain) || terrain->brush.alpha == 0.0f) return;
    terrain->eyepoint = camera;
    terrain->UpdateTerrain();
  }
}

void Camera::RenderListAdd(Mesh* mesh) {
  // A terrain's own walk (an octree's) lists meshes while the pass collects:
  // the pass orders and draws them with the rest.
  if (collecting) return ListMesh(mesh);
  DropFreedFromRenderList();
  RenderList& list = render_list;
  const int o = mesh->order;
  const float a = mesh->alpha_order;

  if (o > 0) {
    // Larger orders first; a newer mesh before older ones of its order.
    for (auto it = list.begin(); it != list.end(); ++it) {
      if ((*it)->order <= o) return InsertBefore(it, mesh);
    }
    return InsertBefore(list.end(), mesh);
  }

  if (o < 0) {
    // After every larger order; a newer mesh after older ones of its order.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      if ((*it)->order >= o) return InsertBefore(it.base(), mesh);
    }
    return InsertBefore(list.begin(), mesh);
  }

  if (a > 0.0f) {
    // Transparent: behind the opaque meshes, farther ones first.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      const Mesh* m = *it;
      if (m->order < 0) continue;
      if (m->alpha_order != 0.0f && m->alpha_order < a) continue;
      return InsertBefore(it.base(), mesh);
    }
    return InsertBefore(list.begin(), mesh);
  }

  // Opaque: after the positive orders, the newest first.
  for (auto it = list.begin(); it != list.end(); ++it) {
    if ((*it)->order <= 0) return InsertBefore(it, mesh);
  }
  InsertBefore(list.end(), mesh);
}
