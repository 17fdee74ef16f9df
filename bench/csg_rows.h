#pragma once
// Operands of bench_csg_native's rows that bench_csg_digest digests too:
// the turned sphere pairs, the near copies and the faces lying in one
// plane.

#include "bench/mesh_compare.h"
#include "engine/core/entity.h"
#include "engine/mesh/mesh.h"
#include "tests/mesh/csg_shapes.h"

// The near copies' operands: a, and b = a's shape placed as a with b_pos
// and b_scale.
struct NearCopy {
  int shape, segments;
  csg_shapes::Placement a;
  float b_pos[3], b_scale[3];
};
inline const NearCopy kNearCopies[] = {
    {csg_shapes::kCylinder, 45, {{0.1f, -0.2f, 0.05f}, {23.0f, -41.0f, 67.0f}, {1.0f, 1.0f, 1.0f}},
     {0.100025f, -0.2f, 0.05f}, {1.0f, 1.0f, 1.0f}},
    {csg_shapes::kCone, 64, {{0.0869691372f, -0.143768638f, 0.0682287216f}, {-47.3182068f, 38.0955658f, -49.9151764f},
                             {1.42653227f, 1.10371113f, 0.680800915f}},
     {0.0869691372f, -0.143768638f, 0.0682287216f}, {1.42653322f, 1.10372126f, 0.680795312f}},
    {csg_shapes::kSphere, 32, {{0.0175113678f, -0.10594891f, -0.023047179f}, {12.1910706f, 54.9266052f, -40.887085f},
                               {0.76915884f, 1.19756603f, 0.584309995f}},
     {0.0175023377f, -0.105944261f, -0.0230451785f}, {0.76915884f, 1.19756603f, 0.584309995f}},
    {csg_shapes::kSphere, 128, {{0.258108258f, -0.0158185363f, 0.12364319f}, {-66.6661453f, -101.413254f, -61.2817688f},
                                {1.1246314f, 1.14855099f, 0.809260666f}},
     {0.25811708f, -0.0158227272f, 0.123644225f}, {1.1246314f, 1.14855099f, 0.809260666f}}};

// The near copy of `segments` segments (45, 64, 32 or 128); false where
// there is none.
inline bool NearCopyPair(int segments, Mesh** a, Mesh** b) {
  for (const NearCopy& c : kNearCopies) {
    if (c.segments != segments) continue;
    csg_shapes::Placement pb = c.a;
    for (int k = 0; k < 3; ++k) {
      pb.pos[k] = c.b_pos[k];
      pb.scale[k] = c.b_scale[k];
    }
    auto make = [&]() {
      return c.shape == csg_shapes::kSphere ? BenchSphere(c.segments) : csg_shapes::Make(c.shape, c.segments);
    };
    *a = csg_shapes::Place(make(), c.a);
    *b = csg_shapes::Place(make(), pb);
    return true;
  }
  return false;
}

// Two spheres of `segments` segments turned differently, the second moved
// by about half the radius; false where there is no such sphere.
inline bool TurnedSpheres(int segments, Mesh** a, Mesh** b) {
  *a = BenchSphere(segments);
  *b = BenchSphere(segments);
  if (*a == nullptr || *b == nullptr) return false;
  (*a)->RotateEntity(10.0f, 20.0f, 30.0f);
  (*b)->RotateEntity(-35.0f, 50.0f, 15.0f);
  (*b)->PositionEntity(0.5f, 0.1f, -0.2f);
  return true;
}

// Faces lying in one plane, a cube (a) with b: a unit cube turned alike,
// one side away along its own turned x axis (touching face to face, its
// position rounded to float); a cube overlapping it with its faces in
// a's planes; a cylinder standing on its top face; a cone whose base lies
// in its bottom face.
struct Coplanar {
  const char* name;
  int shape, segments;
  csg_shapes::Placement b;
};
inline const Coplanar kCoplanar[] = {
    {"touching turned cubes", csg_shapes::kCube, 0, {{0, 0, 0}, {31.0f, -47.0f, 12.0f}, {1, 1, 1}}},
    {"cubes overlapping", csg_shapes::kCube, 0, {{1.0f, 0.5f, 0.25f}, {0, 0, 0}, {1, 1, 1}}},
    {"cylinder on a cube", csg_shapes::kCylinder, 32, {{0.2f, 2.0f, -0.1f}, {0, 0, 0}, {0.6f, 1.0f, 0.6f}}},
    {"cone in a cube's face", csg_shapes::kCone, 32, {{0, 0, 0}, {0, 17.0f, 0}, {0.9f, 1.0f, 0.9f}}}};

inline void CoplanarPair(int which, Mesh** a, Mesh** b) {
  const Coplanar& c = kCoplanar[which];
  *a = Mesh::CreateCube(nullptr);
  *b = csg_shapes::Place(csg_shapes::Make(c.shape, c.segments), c.b);
  if (which == 0) {
    (*a)->RotateEntity(c.b.turn[0], c.b.turn[1], c.b.turn[2]);
    Entity::TFormVector(2.0f, 0.0f, 0.0f, *a, nullptr);
    (*b)->PositionEntity(tformed_x, tformed_y, tformed_z);
  }
}
