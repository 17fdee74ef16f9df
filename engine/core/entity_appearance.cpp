// The appearance operations of every entity: its embedded brush (colour,
// alpha, shininess, blend, effects, textures) and its drawing order.

#include "engine/core/entity.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"

namespace {

// Applies fn to ent and, when recursive is 1, to every descendant, each
// entity before its children and children in child-list order.
template <typename Fn>
void ForSubtree(Entity* ent, int recursive, const Fn& fn) {
  fn(ent);
  if (recursive != 1) return;
  for (Entity* child : ent->child_list) ForSubtree(child, 1, fn);
}

}  // namespace

void Entity::EntityColor(float red, float green, float blue, int recursive) {
  const float r = Brush::ColorComponent(red);
  const float g = Brush::ColorComponent(green);
  const float b = Brush::ColorComponent(blue);
  ForSubtree(this, recursive, [&](Entity* e) {
    e->brush.red = r;
    e->brush.green = g;
    e->brush.blue = b;
  });
}

void Entity::EntityRed(float value, int recursive) {
  const float c = Brush::ColorComponent(value);
  ForSubtree(this, recursive, [c](Entity* e) { e->brush.red = c; });
}

void Entity::EntityGreen(float value, int recursive) {
  const float c = Brush::ColorComponent(value);
  ForSubtree(this, recursive, [c](Entity* e) { e->brush.green = c; });
}

void Entity::EntityBlue(float value, int recursive) {
  const float c = Brush::ColorComponent(value);
  ForSubtree(this, recursive, [c](Entity* e) { e->brush.blue = c; });
}

void Entity::EntityColorAlpha(float red, float green, float blue, float alpha, int recursive) {
  const float r = Brush::ColorComponent(red);
  const float g = Brush::ColorComponent(green);
  const float b = Brush::ColorComponent(blue);
  ForSubtree(this, recursive, [&](Entity* e) {
    e->brush.red = r;
    e->brush.green = g;
    e->brush.blue = b;
    e->brush.alpha = alpha;
  });
}

void Entity::EntityAlpha(float alpha, int recursive) {
  ForSubtree(this, recursive, [alpha](Entity* e) { e->brush.alpha = alpha; });
}

void Entity::EntityShininess(float shine, int recursive) {
  ForSubtree(this, recursive, [shine](Entity* e) { e->brush.shine = shine; });
}

void Entity::EntityBlend(int blend_mode, int recursive) {
  ForSubtree(this, recursive, [blend_mode](Entity* e) {
    e->brush.blend = blend_mode;
    // A surface's own blend would otherwise win whenever the entity's is 0,
    // and stay as it was when the entity's changes; set both.
    if (Mesh* mesh = dynamic_cast<Mesh*>(e)) {
      for (int32_t n = 1; n <= mesh->CountSurfaces(); ++n) {
        Surface* surf = mesh->GetSurface(n);
        if (surf != nullptr && surf->brush != nullptr) surf->brush->blend = blend_mode;
      }
    }
  });
}

void Entity::EntityFX(int fx_bits, int recursive) {
  ForSubtree(this, recursive, [fx_bits](Entity* e) { e->brush.fx = fx_bits; });
}

void Entity::EntityTexture(Texture* texture, int frame, int index, int recursive) {
  // The brush has exactly eight slots, and a slot must hold a texture to be
  // drawn from.
  if (texture == nullptr || index < 0 || index >= Brush::kMaxTextures) return;
  // The brush clamps a strip's frame the same way for every entity, so each
  // descendant shows the same frame as this one.
  ForSubtree(this, recursive, [&](Entity* e) { e->brush.BrushTexture(texture, frame, index); });
}

void Entity::PaintEntity(const Brush* paint, int /*unused*/) {
  if (paint == nullptr) return;
  // Every field of a brush is a setting to take: counts, name, colour,
  // alpha, shine, blend, effects, all eight slots with their cached names
  // and the custom blend factors.
  brush = *paint;
}

Brush* Entity::GetEntityBrush() const { return brush.Copy(); }

void Entity::EntityOrder(int new_order, int recursive) {
  ForSubtree(this, recursive, [new_order](Entity* e) { e->order = new_order; });
}
