#include "engine/mesh/brush.h"

#include "engine/core/freed.h"

Brush* Brush::CreateBrush(float r, float g, float b) {
  Brush* brush = new Brush();
  brush->BrushColor(r, g, b);
  return brush;
}

Brush* Brush::Copy() const {
  // Every field is a plain value or a non-owning pointer, so a member-wise
  // copy is exactly "equal in every field, textures shared".
  return new Brush(*this);
}

void Brush::FreeBrush() {
  NotifyFreed(FreedKind::kBrush, this);
  delete this;
}

void Brush::BrushColor(float r, float g, float b) {
  red = ColorComponent(r);
  green = ColorComponent(g);
  blue = ColorComponent(b);
}

void Brush::BrushAlpha(float a) { alpha = a; }

void Brush::BrushShininess(float s) { shine = s; }

void Brush::BrushBlend(int32_t mode) { blend = mode; }

void Brush::BrushFX(int32_t bits) { fx = bits; }

namespace {

// Every live brush. A plain pointer, so brushes built during static start-up
// (the root's) find it already empty.
Brush* brush_chain = nullptr;

}  // namespace

Brush::Brush() {
  next_brush_ = brush_chain;
  if (brush_chain != nullptr) brush_chain->prev_brush_ = this;
  brush_chain = this;
}

Brush::Brush(const Brush& other) : Brush() { CopyFields(other); }

Brush& Brush::operator=(const Brush& other) {
  if (this != &other) CopyFields(other);
  return *this;
}

Brush::~Brush() {
  if (prev_brush_ != nullptr) {
    prev_brush_->next_brush_ = next_brush_;
  } else if (brush_chain == this) {
    brush_chain = next_brush_;
  }
  if (next_brush_ != nullptr) next_brush_->prev_brush_ = prev_brush_;
}

void Brush::CopyFields(const Brush& other) {
  no_texs = other.no_texs;
  name = other.name;
  red = other.red;
  green = other.green;
  blue = other.blue;
  alpha = other.alpha;
  shine = other.shine;
  blend = other.blend;
  fx = other.fx;
  for (int i = 0; i < kMaxTextures; ++i) {
    cache_frame[i] = other.cache_frame[i];
    tex[i] = other.tex[i];
  }
  blend_src = other.blend_src;
  blend_dst = other.blend_dst;
}

// Brush slots point at textures without counting; none may keep a freed one.
const FreeListener forget_brush_textures([](FreedKind kind, void* object) {
  if (kind == FreedKind::kTexture) Brush::ForgetTexture(static_cast<const Texture*>(object));
});

void Brush::ForgetTexture(const Texture* texture) {
  if (texture == nullptr) return;
  for (Brush* b = brush_chain; b != nullptr; b = b->next_brush_) {
    for (int i = 0; i < kMaxTextures; ++i) {
      if (b->tex[i] == texture) {
        b->tex[i] = nullptr;
        b->cache_frame[i] = 0;
      }
    }
  }
}
