// One camera's drawing pass: view set-up, lights, a walk of the visible tree
// that culls meshes and collects them into render_list (sprites into batches,
// terrains drawn on the spot), then the list drawn front to back.
//
// The pass runs every frame for every camera, so it allocates nothing once a
// scene has settled: render_list takes its nodes from a spare list that keeps
// every node it was ever given, and the sprite batches keep their records,
// surfaces and meshes between passes.

#include <iterator>
#include <list>
#include <typeinfo>

#include "engine/content/particles.h"
#include "engine/content/terrain.h"
#include "engine/core/camera.h"
#include "engine/core/light.h"
#include "engine/core/pivot.h"
#include "engine/core/sprite_batch.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/sprite.h"
#include "engine/mesh/surface.h"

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

// The walk hands every entity to the step with an untyped context.
void VisitEntity(Entity* ent, void* camera) { Camera::UpdateEntityRender(ent, static_cast<Camera*>(camera)); }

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

// Every mesh of render_list through its own Render, front to back.
void DrawRenderList() {
  RenderList& list = Camera::render_list;
  auto mesh_ahead = list.begin();
  auto surface_ahead = list.begin();
  for (int i = 0; i < kPrefetchMesh && mesh_ahead != list.end(); ++i) ++mesh_ahead;
  for (int i = 0; i < kPrefetchSurface && surface_ahead != list.end(); ++i) ++surface_ahead;
  for (Mesh* mesh : list) {
    if (mesh_ahead != list.end()) PrefetchMesh(*mesh_ahead++);
    if (surface_ahead != list.end()) PrefetchSurface(*surface_ahead++);
    mesh->Render();
  }
}

}  // namespace

void Camera::Render() {
  Update();
  for (Light* light : Light::light_list) light->Update();
  EmptyRenderList();

  root_ent->WalkVisibleTree(VisitEntity, this);

  // The batched sprites of this pass, each batch drawn by one temporary mesh
  // at the origin.
  for (SpriteBatch* batch : sprite_batch_list) {
    Mesh* mesh = batch->CreateBatchMesh();
    SetAlphaOrder(mesh, this);
    RenderListAdd(mesh);
  }

  DrawRenderList();

  SpriteBatch::ClearSpriteBatches();
}

void Camera::UpdateEntityRender(Entity* ent, Camera* camera) {
  // Where the next collision sweep starts, for everything the walk reaches.
  ent->old_x = ent->EntityX(1);
  ent->old_y = ent->EntityY(1);
  ent->old_z = ent->EntityZ(1);
  ent->old_mat = ent->mat;

  // Most of what a scene draws is plain meshes: one type comparison settles
  // those without the casts that look for the classes built on Mesh.
  const bool plain_mesh = typeid(*ent) == typeid(Mesh);
  if (Mesh* mesh = plain_mesh ? static_cast<Mesh*>(ent) : dynamic_cast<Mesh*>(ent)) {
    if (mesh->Hidden() == 1 || mesh->brush.alpha == 0.0f || mesh->no_surfs == 0) return;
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
    RenderListAdd(mesh);
    return;
  }

  if (Terrain* terrain = dynamic_cast<Terrain*>(ent)) {
    if (terrain->Hidden() == 1 || terrain->brush.alpha == 0.0f) return;
    terrain->eyepoint = camera;
    terrain->UpdateTerrain();
  }
}

void Camera::RenderListAdd(Mesh* mesh) {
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
