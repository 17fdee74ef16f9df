// Drawing a geosphere: the eight octahedron faces split four ways for the
// eye camera into one shared vertex array, then drawn exactly as a terrain's
// leaves are.
//
// A face splits while the nearest of its edge midpoints is within its
// depth's distance of the eye. Each new midpoint is pushed out to the
// surface only when it is itself within that distance: a neighbour that
// does not split sees the same midpoint beyond it, so the edge the two
// share stays straight on both sides and no crack opens.

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

#include "engine/content/geosphere.h"
#include "engine/core/camera.h"
#include "engine/core/global.h"

namespace {

float Distance2(const Geosphere::SplitVertex& v, float ex, float ey, float ez) {
  const float dx = v.x - ex, dy = v.y - ey, dz = v.z - ez;
  return dx * dx + dy * dy + dz * dz;
}

}  // namespace

void Geosphere::RecreateROAM() {
  geosphere_vertices.clear();  // keeps its storage
  triangleindex = 0;
  if (!EyepointExists()) return;

  TFormPoint(eyepoint->EntityX(1), eyepoint->EntityY(1), eyepoint->EntityZ(1), nullptr, this);
  sphere_eye_x = tformed_x;
  sphere_eye_y = tformed_y;
  sphere_eye_z = -tformed_z;
  sphere_scale = LargestScale();
  if (!HasGrid()) return;

  SplitVertex v[9];
  RootVertices(v);
  for (const auto& f : kFaces) drawsub(0, v[f[0]], v[f[1]], v[f[2]]);
}

void Geosphere::drawsub(int depth, const SplitVertex& a, const SplitVertex& b, const SplitVertex& c) {
  if (eyepoint == nullptr || !HasGrid()) return;

  if (depth >= 0 && depth <= kMaxSplitDepth) {
    const float g[3] = {(c.x + b.x + a.x) * 0.33333334f, (c.y + b.y + a.y) * 0.33333334f,
                        (c.z + b.z + a.z) * 0.33333334f};
    const float r = std::sqrt(std::max({Distance2(c, g[0], g[1], g[2]), Distance2(b, g[0], g[1], g[2]),
                                        Distance2(a, g[0], g[1], g[2]), 0.0f})) *
                    sphere_scale;

    // The centroid on the GL side of the world, against the camera's planes.
    float w[3];
    GlWorldPoint(g, w);
    for (const float* plane : eyepoint->frustum) {
      if (plane[0] * w[0] + plane[1] * w[1] + plane[2] * w[2] + plane[3] <= -r) return;
    }

    SplitVertex cb = Halfway(c, b), ba = Halfway(b, a), ca = Halfway(c, a);
    const float d_cb = Distance2(cb, sphere_eye_x, sphere_eye_y, sphere_eye_z);
    const float d_ba = Distance2(ba, sphere_eye_x, sphere_eye_y, sphere_eye_z);
    const float d_ca = Distance2(ca, sphere_eye_x, sphere_eye_y, sphere_eye_z);
    const float limit = level2dzsize[depth];
    if (limit > std::min({d_cb, d_ba, d_ca})) {
      if (limit > d_cb) Raise(cb);
      if (limit > d_ba) Raise(ba);
      if (limit > d_ca) Raise(ca);
      drawsub(depth + 1, c, ca, cb);
      drawsub(depth + 1, b, cb, ba);
      drawsub(depth + 1, a, ba, ca);
      drawsub(depth + 1, ca, ba, cb);
      return;
    }
  }

  // A leaf: each corner's position, then its grid point's normal and
  // texture coordinates.
  for (const SplitVertex* v : {&c, &b, &a}) {
    const float* e = GridEntry(v->gx, v->gz);
    const float out[kVertexFloats] = {v->x,           v->y,           v->z,           e ? e[0] : 0.0f,
                                      e ? e[1] : 0.0f, e ? e[2] : 0.0f, e ? e[3] : 0.0f, e ? e[4] : 0.0f};
    geosphere_vertices.insert(geosphere_vertices.end(), out, out + kVertexFloats);
  }
  triangleindex += 1;
}

void Geosphere::UpdateTerrain() {
  if (!EyepointExists()) return;

  glBindBuffer(GL_ARRAY_BUFFER, 0);  // the arrays come from client memory
  RecreateROAM();
  DrawLeaves(geosphere_vertices);
}
