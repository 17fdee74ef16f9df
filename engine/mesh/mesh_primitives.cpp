// The built-in shapes: cube, quad, ground plane, sphere, cylinder and cone.
// Vertex and triangle order is fixed, so numbers a caller reads back (and the
// boolean operations' input) are the same on every run.

#include <cmath>

#include "engine/core/maths.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"

namespace {

constexpr int32_t kMinSegments = 3;
constexpr int32_t kMaxSegments = 100;

bool SegmentsInRange(int32_t segments) { return segments >= kMinSegments && segments <= kMaxSegments; }

struct Vec3 {
  float x, y, z;
};
struct UV {
  float u, v;
};

// A vertex with the same (u, v) in both coordinate sets.
int32_t AddVertexBothSets(Surface* surf, float x, float y, float z, float u, float v) {
  const int32_t n = surf->AddVertex(x, y, z, u, v, 0.0f);
  surf->VertexTexCoords(n, u, v, 0.0f, 1);
  return n;
}

// A point of the unit sphere at longitude theta and polar angle phi (from the
// top pole), in degrees.
Vec3 SpherePoint(float theta, float phi) {
  const double sin_phi = SinDeg(phi);
  return {static_cast<float>(-CosDeg(theta) * sin_phi), static_cast<float>(CosDeg(phi)),
          static_cast<float>(SinDeg(theta) * sin_phi)};
}

// The k-th of s points round the rim of a cylinder or cone, starting at
// theta = 90 (the point (0, y, 1)). The point after the last closes the ring
// on the first one exactly, so seam vertices share one position and the
// cone base's closing triangle really has no area.
void RimPoint(int32_t k, int32_t segments, float step, float& x, float& z) {
  const float theta = 90.0f + static_cast<float>(k % segments) * step;
  x = static_cast<float>(-CosDeg(theta));
  z = static_cast<float>(SinDeg(theta));
}

// Vertices one sphere surface gets for the given segment count.
int64_t SphereVertexCount(int64_t s) { return 8 * s * s - 4 * s; }

// Shared start of the quad-like shapes: four corners, one normal, the same
// set-0 coordinates and the two triangles (0, 1, 2) and (0, 2, 3).
Mesh* CreateFlatQuad(Entity* parent, const Vec3 (&corners)[4], const Vec3& normal) {
  static constexpr UV kUV[4] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
  Mesh* mesh = Mesh::CreateMesh(parent);
  Surface* surf = mesh->CreateSurface(nullptr);
  for (const Vec3& c : corners) surf->AddVertex(c.x, c.y, c.z, 0.0f, 0.0f, 0.0f);
  for (int32_t v = 0; v < 4; ++v) surf->VertexNormal(v, normal.x, normal.y, normal.z);
  for (int32_t v = 0; v < 4; ++v) surf->VertexTexCoords(v, kUV[v].u, kUV[v].v, 0.0f, 0);
  surf->AddTriangle(0, 1, 2);
  surf->AddTriangle(0, 2, 3);
  return mesh;
}

}  // namespace

Mesh* Mesh::CreateCube(Entity* parent) {
  // Each face has vertices of its own so it can carry its own normal and
  // texture corner; faces are grouped by which four-corner ring they reuse.
  static constexpr Vec3 kBack[4] = {{-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1}};
  static constexpr Vec3 kFront[4] = {{-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}, {1, -1, 1}};
  static constexpr const Vec3* kRings[6] = {kBack, kFront, kFront, kBack, kFront, kBack};
  static constexpr Vec3 kNormals[24] = {
      {0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, 1},  {0, 0, 1},  {0, 0, 1},  {0, 0, 1},
      {0, -1, 0}, {0, 1, 0},  {0, 1, 0},  {0, -1, 0}, {0, -1, 0}, {0, 1, 0},  {0, 1, 0},  {0, -1, 0},
      {-1, 0, 0}, {-1, 0, 0}, {1, 0, 0},  {1, 0, 0},  {-1, 0, 0}, {-1, 0, 0}, {1, 0, 0},  {1, 0, 0},
  };
  static constexpr UV kUV[24] = {
      {0, 1}, {0, 0}, {1, 0}, {1, 1}, {1, 1}, {1, 0}, {0, 0}, {0, 1}, {0, 1}, {0, 0}, {1, 0}, {1, 1},
      {0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 1}, {0, 0}, {1, 0}, {1, 1}, {1, 1}, {1, 0}, {0, 0}, {0, 1},
  };
  static constexpr int32_t kTris[12][3] = {
      {0, 1, 2},    {0, 2, 3},    {6, 5, 4},    {7, 6, 4},    {14, 13, 9},  {10, 14, 9},
      {8, 12, 15},  {8, 15, 11},  {22, 18, 19}, {23, 22, 19}, {16, 17, 21}, {16, 21, 20},
  };

  Mesh* mesh = CreateMesh(parent);
  Surface* surf = mesh->CreateSurface(nullptr);
  for (const Vec3* ring : kRings) {
    for (int i = 0; i < 4; ++i) surf->AddVertex(ring[i].x, ring[i].y, ring[i].z, 0.0f, 0.0f, 0.0f);
  }
  for (int32_t v = 0; v < 24; ++v) surf->VertexNormal(v, kNormals[v].x, kNormals[v].y, kNormals[v].z);
  for (int32_t set = 0; set < 2; ++set) {
    for (int32_t v = 0; v < 24; ++v) surf->VertexTexCoords(v, kUV[v].u, kUV[v].v, 0.0f, set);
  }
  for (const auto& t : kTris) surf->AddTriangle(t[0], t[1], t[2]);
  return mesh;
}

Mesh* Mesh::CreateQuad(Entity* parent) {
  static constexpr Vec3 kCorners[4] = {{-1, -1, 0}, {-1, 1, 0}, {1, 1, 0}, {1, -1, 0}};
  return CreateFlatQuad(parent, kCorners, Vec3{0, 0, -1});
}

Mesh* Mesh::CreatePlane(int32_t /*divisions*/, Entity* parent) {
  // Always one quad, in y = 0, facing +y.
  static constexpr float kHalf = 50000.0f;
  static constexpr Vec3 kCorners[4] = {{-kHalf, 0, -kHalf}, {-kHalf, 0, kHalf}, {kHalf, 0, kHalf}, {kHalf, 0, -kHalf}};
  return CreateFlatQuad(parent, kCorners, Vec3{0, 1, 0});
}

Mesh* Mesh::CreateSphere(int32_t segments, Entity* parent) {
  // One surface addresses at most 65,536 vertices through its 16-bit
  // corners; a sphere that needs more is refused rather than drawn with
  // triangles pointing at the wrong vertices.
  if (!SegmentsInRange(segments) || SphereVertexCount(segments) > Surface::kMaxCorner + 1) return nullptr;

  const int32_t s = segments;
  const int32_t n = 2 * s;
  const float du = 1.0f / static_cast<float>(n);
  const float step = 360.0f / static_cast<float>(n);
  const float dv = 1.0f / static_cast<float>(s);

  Mesh* mesh = CreateMesh(parent);
  Surface* surf = mesh->CreateSurface(nullptr);

  // Pole caps: one fan triangle at each pole per longitude step, the pole
  // repeated at the step's middle u.
  float u = 1.0f;
  float theta = 90.0f;
  for (int32_t i = 0; i < n; ++i) {
    const float pole_u = u - du * 0.5f;
    const int32_t top = surf->AddVertex(0.0f, 1.0f, 0.0f, pole_u, 0.0f, 0.0f);
    const int32_t bottom = surf->AddVertex(0.0f, -1.0f, 0.0f, pole_u, 1.0f, 0.0f);
    const Vec3 a = SpherePoint(theta, step);
    const int32_t a_top = surf->AddVertex(a.x, a.y, a.z, u, dv, 0.0f);
    const int32_t a_bottom = surf->AddVertex(a.x, -a.y, a.z, u, 1.0f - dv, 0.0f);
    const float next_theta = theta + step;
    const float next_u = u - du;
    const Vec3 m = SpherePoint(next_theta, step);
    const int32_t m_top = surf->AddVertex(m.x, m.y, m.z, next_u, dv, 0.0f);
    const int32_t m_bottom = surf->AddVertex(m.x, -m.y, m.z, next_u, 1.0f - dv, 0.0f);
    surf->AddTriangle(top, a_top, m_top);
    surf->AddTriangle(m_bottom, a_bottom, bottom);
    theta = next_theta;
    u = next_u;
  }

  // Bands between the caps, one column of quads per longitude step.
  u = 1.0f;
  theta = 90.0f;
  for (int32_t i = 0; i < n; ++i) {
    const float next_theta = theta + step;
    const float next_u = u - du;
    float v = dv;
    for (int32_t k = 1; k <= s - 2; ++k) {
      const float phi1 = static_cast<float>(k) * step;
      const float phi2 = static_cast<float>(k + 1) * step;
      const Vec3 p1 = SpherePoint(theta, phi1);
      const Vec3 p2 = SpherePoint(theta, phi2);
      const Vec3 q1 = SpherePoint(next_theta, phi1);
      const Vec3 q2 = SpherePoint(next_theta, phi2);
      const int32_t p = AddVertexBothSets(surf, p1.x, p1.y, p1.z, u, v);
      const int32_t r = AddVertexBothSets(surf, p2.x, p2.y, p2.z, u, v + dv);
      const int32_t a = AddVertexBothSets(surf, q1.x, q1.y, q1.z, next_u, v);
      const int32_t b = AddVertexBothSets(surf, q2.x, q2.y, q2.z, next_u, v + dv);
      surf->AddTriangle(a, p, r);
      surf->AddTriangle(b, a, r);
      v += dv;
    }
    theta = next_theta;
    u = next_u;
  }

  mesh->UpdateNormals();
  return mesh;
}

Mesh* Mesh::CreateCylinder(int32_t segments, int32_t solid, Entity* parent) {
  if (!SegmentsInRange(segments)) return nullptr;
  const int32_t s = segments;
  const float step = 360.0f / static_cast<float>(s);
  const float du = 1.0f / static_cast<float>(s);

  Mesh* mesh = CreateMesh(parent);
  Surface* side = mesh->CreateSurface(nullptr);
  Surface* caps = solid == 1 ? mesh->CreateSurface(nullptr) : nullptr;

  if (caps != nullptr) {
    // Two fans round the first rim vertex: the top faces +y, the bottom -y.
    // Vertex 2k is the top rim point k, 2k + 1 the bottom one.
    for (int32_t k = 0; k < s; ++k) {
      float x = 0.0f, z = 0.0f;
      RimPoint(k, s, step, x, z);
      const float cu = (x + 1.0f) * 0.5f;
      const float cv = (z + 1.0f) * 0.5f;
      AddVertexBothSets(caps, x, 1.0f, z, cu, cv);
      AddVertexBothSets(caps, x, -1.0f, z, cu, cv);
      if (k >= 2) {
        caps->AddTriangle(0, 2 * (k - 1), 2 * k);
        caps->AddTriangle(2 * k + 1, 2 * (k - 1) + 1, 1);
      }
    }
  }

  // Side: a top ring then a bottom ring of s + 1 vertices each; the last of a
  // ring repeats the first at u = 0, closing the texture seam.
  for (int32_t ring = 0; ring < 2; ++ring) {
    const float y = ring == 0 ? 1.0f : -1.0f;
    const float v = ring == 0 ? 0.0f : 1.0f;
    float u = 1.0f;
    for (int32_t k = 0; k <= s; ++k) {
      float x = 0.0f, z = 0.0f;
      RimPoint(k, s, step, x, z);
      AddVertexBothSets(side, x, y, z, u, v);
      u -= du;
    }
  }
  const int32_t bottom = s + 1;  // number of the first bottom-ring vertex
  for (int32_t i = 1; i <= s; ++i) {
    side->AddTriangle(i, i - 1, bottom + i - 1);
    side->AddTriangle(bottom + i, i, bottom + i - 1);
  }

  mesh->UpdateNormals();
  return mesh;
}

Mesh* Mesh::CreateCone(int32_t segments, int32_t solid, Entity* parent) {
  if (!SegmentsInRange(segments)) return nullptr;
  const int32_t s = segments;
  const float step = 360.0f / static_cast<float>(s);
  const float du = 1.0f / static_cast<float>(s);

  Mesh* mesh = CreateMesh(parent);
  Surface* side = mesh->CreateSurface(nullptr);
  Surface* base = solid == 1 ? mesh->CreateSurface(nullptr) : nullptr;

  const auto base_vertex = [base](float x, float z) {
    return AddVertexBothSets(base, x, -1.0f, z, (x + 1.0f) * 0.5f, (z + 1.0f) * 0.5f);
  };

  float x = 0.0f, z = 0.0f;
  RimPoint(0, s, step, x, z);
  // One apex vertex per segment, at the segment's middle u.
  int32_t apex = AddVertexBothSets(side, 0.0f, 1.0f, 0.0f, 1.0f - du * 0.5f, 0.0f);
  int32_t rim = AddVertexBothSets(side, x, -1.0f, z, 1.0f, 1.0f);
  const int32_t base_first = base != nullptr ? base_vertex(x, z) : 0;
  int32_t base_prev = base_first;

  for (int32_t k = 1; k <= s; ++k) {
    if (k >= 2) {
      const float apex_u = 1.0f - static_cast<float>(k - 1) * du - du * 0.5f;
      apex = AddVertexBothSets(side, 0.0f, 1.0f, 0.0f, apex_u, 0.0f);
    }
    RimPoint(k, s, step, x, z);
    const int32_t next_rim = AddVertexBothSets(side, x, -1.0f, z, 1.0f - static_cast<float>(k) * du, 1.0f);
    side->AddTriangle(next_rim, apex, rim);
    rim = next_rim;
    if (base != nullptr) {
      const int32_t b = base_vertex(x, z);
      if (k >= 2) base->AddTriangle(b, base_prev, base_first);
      base_prev = b;
    }
  }

  mesh->UpdateNormals();
  return mesh;
}
