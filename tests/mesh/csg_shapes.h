#pragma once
// The primitives the boolean tests and the boolean digest combine, and how
// they place them.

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

}  // namespace csg_shapes
