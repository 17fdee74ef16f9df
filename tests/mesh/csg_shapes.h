#pragma once
// The primitives the boolean tests and benches combine, and how they place
// them.

#include "engine/core/maths.h"
#include "engine/mesh/mesh.h"

namespace csg_shapes {

enum Shape { kCube, kSphere, kCylinder, kCone };
inline const char* const kShapeName[4] = {"cube", "sphere", "cylinder", "cone"};

inline Mesh* Make(int shape, int segments) {
  switch (shape) {
    case kCube: return Mesh::CreateCube(nullptr);
    case kSphere: return Mesh::CreateSphere(segments, nullptr);
    case kCylinder: return Mesh::CreateCylinder(segments, 1, nullptr);
    default: return Mesh::CreateCone(segments, 1, nullptr);
  }
}

struct Placement {
  float pos[3] = {0, 0, 0};
  float turn[3] = {0, 0, 0};
  float scale[3] = {1, 1, 1};
};

// Moved, turned and scaled, in that order.
inline Mesh* Place(Mesh* m, const Placement& p) {
  m->PositionEntity(p.pos[0], p.pos[1], p.pos[2]);
  m->RotateEntity(p.turn[0], p.turn[1], p.turn[2]);
  m->ScaleEntity(p.scale[0], p.scale[1], p.scale[2]);
  return m;
}

// A place within reach of the origin on each axis, any turn and a scale of
// 0.5-1.5 per axis, drawn by uniform(lo, hi) axis by axis.
template <class Uniform>
Placement DrawPlacement(Uniform uniform, float reach) {
  Placement p;
  for (int k = 0; k < 3; ++k) {
    p.pos[k] = uniform(-reach, reach);
    p.turn[k] = uniform(-180.0f, 180.0f);
    p.scale[k] = uniform(0.5f, 1.5f);
  }
  return p;
}

// p moved out to about 1e4 (which 0), or scaled to 1e-3 about the origin
// (which 1): a pair placed by both keeps its shape far from the origin and
// at a small size.
inline Placement FarOrSmall(const Placement& p, int which) {
  const float f = which == 0 ? 1.0f : 1e-3f;
  const float shift[3] = {which == 0 ? 9871.0f : 0.0f, which == 0 ? -10234.5f : 0.0f, which == 0 ? 8760.25f : 0.0f};
  Placement q = p;
  for (int k = 0; k < 3; ++k) {
    q.pos[k] = p.pos[k] * f + shift[k];
    q.scale[k] *= f;
  }
  return q;
}

// A cube scaled 2, drilled by ten 24-segment cylinders: cylinder k = 0 ... 9
// (step i = k + 1) scaled (0.3, 3, 0.3), turned (17k, 31k, 90 (k mod 2))
// and placed at (0.9 cos 36k, 0.1k - 0.5, 0.9 sin 36k), in that order.
inline Mesh* DrilledStart() {
  Mesh* m = Mesh::CreateCube(nullptr);
  m->ScaleEntity(2, 2, 2);
  return m;
}
inline Mesh* DrilledCylinder(int i) {
  Mesh* b = Mesh::CreateCylinder(24, 1, nullptr);
  const float k = static_cast<float>(i - 1);
  b->ScaleEntity(0.3f, 3.0f, 0.3f);
  b->RotateEntity(17.0f * k, 31.0f * k, 90.0f * static_cast<float>((i - 1) % 2));
  b->PositionEntity(0.9f * static_cast<float>(CosDeg(36.0f * k)), 0.1f * k - 0.5f,
                    0.9f * static_cast<float>(SinDeg(36.0f * k)));
  return b;
}

}  // namespace csg_shapes
