#include "api/wrapper/t_debug.h"

#include <climits>
#include <cmath>
#include <string>

#include "api/commands/accessors.h"
#include "api/commands/commands.h"
#include "api/commands/internal.h"
#include "api/wrapper/t_bone.h"
#include "api/wrapper/t_brush.h"
#include "api/wrapper/t_camera.h"
#include "api/wrapper/t_kravo2d.h"
#include "api/wrapper/t_light.h"
#include "api/wrapper/t_matrix.h"
#include "api/wrapper/t_mesh.h"
#include "api/wrapper/t_pivot.h"
#include "api/wrapper/t_surface.h"
#include "api/wrapper/t_texture.h"
#include "host/keys.h"
#include "host/text.h"

int TDebug::cno = 0;
int TDebug::surf_no = 0;
int TDebug::info = 1;
int TDebug::show_ents = 1;
TMesh* TDebug::bounding_sphere = nullptr;
TMesh* TDebug::debug_mesh = nullptr;
TSurface* TDebug::debug_surf = nullptr;

namespace {

using host::FloatToText;
using host::IntToText;

bool Hit(int vk) { return host::KeyHit(vk) != 0; }

void Text(int x, int y, const std::string& text) { TKravo2D::Text(x, y, text); }

// A highlight freed with the rest of the scene (ClearWorld, or every entity
// freed by hand) is made again rather than used after its engine mesh is gone.
bool Alive(const TMesh* mesh) { return wrapper::Live(mesh); }

// The selection is shown white. The entity whitened last and its own colour
// before that, so that it gets the colour back once it is no longer selected;
// and the entity inspected last, since a selection under another entity is
// another selection even where cno stays.
TEntity* whitened = nullptr;
float whitened_rgb[3] = {};
TEntity* inspected = nullptr;

void RestoreWhitened() {
  if (wrapper::Live(whitened) && whitened->brush != nullptr) {
    *whitened->brush->red = whitened_rgb[0];
    *whitened->brush->green = whitened_rgb[1];
    *whitened->brush->blue = whitened_rgb[2];
  }
  whitened = nullptr;
}

void Whiten(TEntity* ent) {
  if (ent != whitened) {
    RestoreWhitened();
    if (ent->brush == nullptr) return;
    whitened_rgb[0] = *ent->brush->red;
    whitened_rgb[1] = *ent->brush->green;
    whitened_rgb[2] = *ent->brush->blue;
    whitened = ent;
  }
  ent->EntityColor(255.0f, 255.0f, 255.0f);
}

// The centre of the mesh's bounds box taken to world space; the result is
// left in the transform results (TFormedX_ ...).
void BoundsCentreToWorld(TMesh* mesh) {
  const float cx = *mesh->min_x + (*mesh->max_x - *mesh->min_x) * 0.5f;
  const float cy = *mesh->min_y + (*mesh->max_y - *mesh->min_y) * 0.5f;
  const float cz = (*mesh->max_z - *mesh->min_z) * 0.5f + *mesh->min_z;
  TFormPoint_(cx, cy, cz, wrapper::In(mesh), nullptr);
}

// A projected coordinate truncated toward zero to a whole pixel. A point
// near the eye plane projects far outside any display, and NaN nowhere: both
// are kept to what an int holds.
int Pixel(float v) {
  if (!(v == v)) return 0;
  if (v >= static_cast<float>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<float>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

// Draws "X" (or "O") where the camera projects the world point.
void MarkProjected(TCamera* camera, float x, float y, float z, const char* mark) {
  camera->CameraProject(x, y, z);
  Text(Pixel(TCamera::ProjectedX()), Pixel(TCamera::ProjectedY()), mark);
}

// Rounding noise about 0 (cos 90 is not quite 0 in floats) shows as 0, and
// so does -0.
std::string Rounded(float v) { return FloatToText(v > -0.0001f && v < 0.0001f ? 0.0f : v); }

void PositionLines(TEntity* entity, int global, int y) {
  Text(0, y, "X: " + Rounded(entity->EntityX(global)));
  Text(0, y + 20, "Y: " + Rounded(entity->EntityY(global)));
  Text(0, y + 40, "Z: " + Rounded(entity->EntityZ(global)));
  Text(0, y + 60, "Pitch: " + Rounded(entity->EntityPitch(global)));
  Text(0, y + 80, "Yaw: " + Rounded(entity->EntityYaw(global)));
  Text(0, y + 100, "Roll: " + Rounded(entity->EntityRoll(global)));
}

// The brush's name is read afresh: the engine text may have moved since the
// handle was bound.
std::string BrushName(TBrush* brush) {
  const char* name = BrushStringVar(TBrush::GetInstance(brush), 2);
  return name != nullptr ? std::string(name) : std::string();
}

void BrushColumn(int x, const std::string& title, TBrush* brush) {
  Text(x, 80, title);
  Text(x, 100, "Name: " + BrushName(brush));
  Text(x, 120, "Red: " + FloatToText(*brush->red));
  Text(x, 140, "Green: " + FloatToText(*brush->green));
  Text(x, 160, "Blue: " + FloatToText(*brush->blue));
  Text(x, 180, "Alpha: " + FloatToText(*brush->alpha));
  Text(x, 200, "Blend: " + IntToText(*brush->blend));
  Text(x, 220, "FX: " + IntToText(*brush->fx));
  for (int i = 0; i < 4; ++i) {
    TTexture* tex = brush->tex[i];
    if (tex == nullptr || tex->exists == 0) continue;
    const std::string slot = "Tex" + IntToText(i);
    Text(x, 240 + 60 * i, slot + " Name: " + tex->TextureName());
    Text(x, 260 + 60 * i, slot + " Flags: " + IntToText(*tex->flags));
    Text(x, 280 + 60 * i, slot + " Blend: " + IntToText(*tex->blend));
  }
}

}  // namespace

int TDebug::DebugWorld() {
  int entities = 0, cameras = 0, lights = 0, pivots = 0, meshes = 0, sprites = 0, bones = 0;
  for (TEntity* ent : TEntity::entity_list->Of<TEntity>()) {
    ++entities;
    if (host::Cast<TCamera>(ent) != nullptr) ++cameras;
    if (host::Cast<TLight>(ent) != nullptr) ++lights;
    if (host::Cast<TPivot>(ent) != nullptr) ++pivots;
    if (host::Cast<TMesh>(ent) != nullptr) ++meshes;
    if (host::Cast<TSprite>(ent) != nullptr) ++sprites;
    if (host::Cast<TBone>(ent) != nullptr) ++bones;
  }
  Text(0, 120, "Entities: " + IntToText(entities));
  Text(0, 140, "Cameras: " + IntToText(cameras));
  Text(0, 160, "Lights: " + IntToText(lights));
  Text(0, 180, "Pivots: " + IntToText(pivots));
  Text(0, 200, "Meshes: " + IntToText(meshes));
  Text(0, 220, "Sprites: " + IntToText(sprites));
  Text(0, 240, "Bones: " + IntToText(bones));
  return 0;
}

TEntity* TDebug::DebugEntity(TEntity* entity, TCamera* camera) {
  // A released entity or camera is no more there than Null is.
  if (!wrapper::Live(entity)) return nullptr;
  if (!wrapper::Live(camera)) camera = nullptr;
  if (entity != inspected) {
    RestoreWhitened();
    inspected = entity;
  }

  int counter = 0;
  if (TEntity* previous = entity->GetChildFromAll(cno, &counter, nullptr)) Whiten(previous);

  if (Hit(kKeyAdd)) cno += 1;
  if (Hit(kKeySubtract)) cno -= 1;
  const int total = CountAllChildren_(wrapper::In(entity), 0);
  if (cno < 0) cno = 0;
  if (cno > total) cno = total;

  counter = 0;
  TEntity* selected = entity->GetChildFromAll(cno, &counter, nullptr);
  if (selected == nullptr) selected = entity;
  if (whitened != selected) RestoreWhitened();

  TSurface* surface = nullptr;
  if (TMesh* mesh = host::Cast<TMesh>(selected)) {
    if (Hit(kKeyDivide)) surf_no -= 1;
    if (Hit(kKeyMultiply)) surf_no += 1;
    if (surf_no < 1) surf_no = 1;
    const int surfaces = mesh->CountSurfaces();
    if (surf_no > surfaces) surf_no = surfaces;
    surface = mesh->GetSurface(surf_no);
  } else {
    surf_no = 0;
  }

  if (Hit(kKeyPad0)) show_ents = 1 - show_ents;

  UpdateBoundingSphere(selected);
  UpdateSurface(selected, surface);
  UpdateMarker(selected, camera);

  for (int page = 1; page <= 5; ++page) {
    if (Hit(kKeyPad1 + page - 1)) info = page;
  }

  Text(0, 0,
       "Entity: " + IntToText(cno) + "/" + IntToText(total) + ". Name: " + selected->EntityName() +
           ". Class: " + selected->EntityClass());
  switch (info) {
    case 1:
      EntityInfo1(selected);
      break;
    case 2:
      EntityInfo2(selected, surface);
      break;
    case 3:
      EntityInfo3(selected, surface);
      break;
    case 4:
    case 5:
      EntityInfo4(selected, camera);
      break;
    default:
      break;
  }
  return selected;
}

int TDebug::UpdateBoundingSphere(TEntity* entity) {
  if (!Alive(bounding_sphere)) {
    bounding_sphere = TMesh::CreateObject(CreateSphere_(16, nullptr));
    bounding_sphere->EntityAlpha(0.25f);
    bounding_sphere->EntityColor(255.0f, 0.0f, 0.0f);
  }
  TMesh* mesh = host::Cast<TMesh>(entity);
  if (show_ents == 0 || !wrapper::Live(mesh)) {
    bounding_sphere->HideEntity();
    return 0;
  }
  bounding_sphere->ShowEntity();

  const float r = std::fabs(*mesh->cull_radius);
  BoundsCentreToWorld(mesh);
  const float x = TFormedX_(), y = TFormedY_(), z = TFormedZ_();

  const float sx = mesh->EntityScaleX(1) * r;
  const float sy = mesh->EntityScaleY(1) * r;
  const float sz = mesh->EntityScaleZ(1) * r;
  float radius = sz;
  if (sx >= sy && sx >= sz) {
    radius = sx;
  } else if (sy >= sx && sy >= sz) {
    radius = sy;
  }
  radius = std::fabs(radius);

  bounding_sphere->PositionEntity(x, y, z, 1);
  bounding_sphere->ScaleEntity(radius, radius, radius, 0);
  return 0;
}

int TDebug::UpdateSurface(TEntity* entity, TSurface* surface) {
  if (!Alive(debug_mesh)) {
    debug_mesh = TMesh::CreateObject(CreateMesh_(nullptr));
    debug_surf = debug_mesh->CreateSurface(nullptr);
    debug_mesh->EntityColor(255.0f, 0.0f, 0.0f);
    debug_mesh->EntityAlpha(0.5f);
    // Drawn after the ordinary meshes and without a depth test, so the
    // highlight shows through whatever covers the surface.
    debug_mesh->EntityOrder(-99);
  } else {
    debug_surf->ClearSurface(1, 1);
  }
  if (show_ents == 0 || !wrapper::Live(surface)) {
    debug_mesh->HideEntity();
    return 0;
  }
  debug_mesh->ShowEntity();

  Entity* from = wrapper::In(entity);
  const int triangles = surface->CountTriangles();
  for (int t = 0; t < triangles; ++t) {
    int corner[3];
    for (int k = 0; k < 3; ++k) {
      const int v = surface->TriangleVertex(t, k);
      TFormPoint_(surface->VertexX(v), surface->VertexY(v), surface->VertexZ(v), from, nullptr);
      corner[k] = debug_surf->AddVertex(TFormedX_(), TFormedY_(), TFormedZ_(), 0.0f, 0.0f, 0.0f);
    }
    debug_surf->AddTriangle(corner[0], corner[1], corner[2]);
  }
  debug_mesh->PositionMesh(0.0f, 0.0f, 0.0f);
  return 0;
}

int TDebug::UpdateMarker(TEntity* entity, TCamera* camera) {
  TMesh* mesh = host::Cast<TMesh>(entity);
  if (!wrapper::Live(camera) || !wrapper::Live(mesh)) return 0;
  BoundsCentreToWorld(mesh);
  MarkProjected(camera, TFormedX_(), TFormedY_(), TFormedZ_(), "X");

  // "O": the entity's global position, each coordinate truncated, taken as a
  // point of the entity's own space.
  const float ox = std::trunc(mesh->EntityX(1));
  const float oy = std::trunc(mesh->EntityY(1));
  const float oz = std::trunc(mesh->EntityZ(1));
  TFormPoint_(ox, oy, oz, wrapper::In(mesh), nullptr);
  MarkProjected(camera, TFormedX_(), TFormedY_(), TFormedZ_(), "O");
  return 0;
}

int TDebug::EntityInfo1(TEntity* entity) {
  // A Null or released entity has no position to show.
  if (!wrapper::Live(entity)) return 0;
  Text(0, 40, "1. Entity Position Info");
  Text(0, 80, "Global:");
  PositionLines(entity, 1, 100);
  Text(0, 240, "Local:");
  PositionLines(entity, 0, 260);
  if (entity->mat == nullptr || entity->mat->grid == nullptr) return 0;
  // One column of the world matrix per line.
  const float* grid = entity->mat->grid;
  for (int j = 0; j < 4; ++j) {
    for (int c = 0; c < 4; ++c) Text(100 * c, 400 + 20 * j, Rounded(grid[4 * c + j]));
  }
  return 0;
}

int TDebug::EntityInfo2(TEntity* entity, TSurface* surface) {
  TMesh* mesh = host::Cast<TMesh>(entity);
  if (!wrapper::Live(mesh)) {
    Text(0, 80, "Entity is not a mesh!");
    return 0;
  }
  Text(0, 40, "2. Surface Info");
  if (!wrapper::Live(surface)) {
    Text(0, 80, "No surface");
    return 0;
  }
  Text(0, 80, "Surface " + IntToText(surf_no) + "/" + IntToText(mesh->CountSurfaces()));
  Text(0, 100, "Vertices: " + IntToText(surface->CountVertices()) + "/" + IntToText(mesh->CountVertices()));
  Text(0, 120, "Triangles: " + IntToText(surface->CountTriangles()) + "/" + IntToText(mesh->CountTriangles()));
  Text(0, 160, "Alpha Enabled: " + IntToText(*surface->alpha_enable));
  Text(0, 200, "Surf Vmin: " + IntToText(*surface->vmin));
  Text(0, 220, "Surf Vmax: " + IntToText(*surface->vmax));
  return 0;
}

int TDebug::EntityInfo3(TEntity* entity, TSurface* surface) {
  Text(0, 40, "3. Brush Info");
  if (!wrapper::Live(surface)) {
    Text(0, 100, "No surface");
  } else if (surface->brush == nullptr) {
    Text(0, 100, "No brush");
  } else {
    TMesh* mesh = host::Cast<TMesh>(entity);
    const int surfaces = wrapper::Live(mesh) ? mesh->CountSurfaces() : 0;
    BrushColumn(0, "Surface " + IntToText(surf_no) + "/" + IntToText(surfaces) + " Brush:", surface->brush);
  }
  if (!wrapper::Live(entity) || entity->brush == nullptr) {
    Text(200, 100, "No brush");
  } else {
    BrushColumn(200, "Entity Brush:", entity->brush);
  }
  return 0;
}

int TDebug::EntityInfo4(TEntity* entity, TCamera* camera) {
  Text(0, 40, "3. Camera Info");
  if (!wrapper::Live(camera)) {
    Text(0, 80, "Camera entity not specified!");
  } else {
    // A Null entity is in no view; the engine is not asked about it.
    const int in_view = wrapper::Live(entity) ? camera->EntityInView(entity) : 0;
    Text(0, 80, "EntityInView: " + IntToText(in_view));
  }
  return 0;
}
