#include "engine/mesh/brush.h"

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

void Brush::FreeBrush() { delete this; }

void Brush::BrushColor(float r, float g, float b) {
  red = ColorComponent(r);
  green = ColorComponent(g);
  blue = ColorComponent(b);
}

void Brush::BrushAlpha(float a) { alpha = a; }

void Brush::BrushShininess(float s) { shine = s; }

void Brush::BrushBlend(int32_t mode) { blend = mode; }

void Brush::BrushFX(int32_t bits) { fx = bits; }
