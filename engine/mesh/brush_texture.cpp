// The brush operations that touch texture slots: setting and reading a slot,
// making a brush from an image file, and comparing two brushes.
#include "engine/mesh/brush.h"

#include "engine/mesh/texture.h"

namespace {

bool SlotInRange(int32_t index) { return index >= 0 && index < Brush::kMaxTextures; }

// Two texture slots draw the same when both are empty, or both hold textures
// with the same GL name, environment mode and coordinate set (the records
// themselves may differ).
bool SameSlot(const Texture* a, const Texture* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->texture == b->texture && a->blend == b->blend && a->coords == b->coords;
}

}  // namespace

Brush* Brush::LoadBrush(std::string file, int32_t flags, float u_scale, float v_scale) {
  Brush* brush = new Brush();
  Texture* tex = Texture::LoadTexture(file, flags);
  brush->tex[0] = tex;
  brush->no_texs = 1;
  brush->cache_frame[0] = static_cast<int32_t>(tex->texture);
  // Set on the texture record itself, so every user of a shared texture sees
  // the new scale; stored as given, not inverted like ScaleTexture.
  tex->u_scale = u_scale;
  tex->v_scale = v_scale;
  return brush;
}

void Brush::BrushTexture(Texture* texture, int32_t frame, int32_t index) {
  if (texture == nullptr || !SlotInRange(index)) return;

  tex[index] = texture;
  cache_frame[index] = static_cast<int32_t>(texture->texture);
  if (index >= no_texs) no_texs = index + 1;

  // A texture of several frames shows the chosen one. A strip cut down to
  // the two frames its image holds counts too, or its second frame could
  // never be shown.
  if (texture->no_frames > 1 && texture->frames != nullptr) {
    if (frame < 0) frame = 0;
    if (frame > texture->no_frames - 1) frame = texture->no_frames - 1;
    cache_frame[index] = static_cast<int32_t>(texture->frames[frame]);
  }
}

Texture* Brush::GetBrushTexture(int32_t index) const {
  if (!SlotInRange(index)) return nullptr;
  return tex[index];
}

int32_t Brush::CompareBrushes(const Brush* a, const Brush* b) {
  if (a == nullptr || b == nullptr) return a == b ? 1 : 0;

  if (a->no_texs != b->no_texs) return 0;
  if (a->red != b->red || a->green != b->green || a->blue != b->blue) return 0;
  if (a->alpha != b->alpha || a->shine != b->shine) return 0;
  if (a->blend != b->blend || a->fx != b->fx) return 0;

  for (int i = 0; i < kMaxTextures; ++i) {
    if (!SameSlot(a->tex[i], b->tex[i])) return 0;
  }
  return 1;
}
