// A geosphere's collision tree: rebuilt for every query from the same
// four-way split as the drawing, refined around the start of the query's
// sweep line and keeping only the triangles whose bounding sphere, grown by
// the moving sphere's radius, the line passes through. Every midpoint of a
// split triangle is pushed out to the surface, so the tree follows the
// heights even where the drawing leaves an edge straight.

#include <algorithm>
#include <cmath>

#include "engine/content/geosphere.h"
#include "engine/core/collision_query.h"
#include "engine/core/collision_tree.h"

namespace {

// The query's line in world space, z as the user gives it: start and
// direction. One query runs at a time.
float geo_col_line[6] = {0, 0, 0, 0, 0, 0};
// The radius of what is swept along the line.
float geo_col_radius = 0.0f;

float Distance2(const float p[3], float ex, float ey, float ez) {
  const float dx = p[0] - ex, dy = p[1] - ey, dz = p[2] - ez;
  return dx * dx + dy * dy + dz * dz;
}

}  // namespace

void Geosphere::TreeCheck(CollisionInfo* info) {
  if (info == nullptr) return;
  // As for a terrain: the sweep is taken back from collision space (y scaled
  // for the mover's ellipsoid) to world space, bounded by the larger radius.
  const CollisionLine& line = info->line;
  geo_col_line[0] = line.origin.x;
  geo_col_line[1] = line.origin.y * info->y_unscale;
  geo_col_line[2] = line.origin.z;
  geo_col_line[3] = line.direction.x;
  geo_col_line[4] = line.direction.y * info->y_unscale;
  geo_col_line[5] = line.direction.z;
  geo_col_radius = std::max(info->radius, info->radii.y);

  TFormPoint(geo_col_line[0], geo_col_line[1], geo_col_line[2], nullptr, this);
  sphere_eye_x = tformed_x;
  sphere_eye_y = tformed_y;
  sphere_eye_z = -tformed_z;
  sphere_scale = LargestScale();

  if (col_tree != nullptr) DeleteMeshCollider(col_tree);
  if (mesh_info == nullptr) mesh_info = NewMeshInfo();
  mesh_info->triangles.clear();  // both keep their storage
  mesh_info->vertices.clear();
  triangleindex = 0;

  if (HasGrid()) {
    SplitVertex v[9];
    RootVertices(v);
    for (const auto& f : kFaces) col_tree_sub(0, v[f[0]], v[f[1]], v[f[2]]);
  }
  col_tree = NewMeshCollider(mesh_info);
}

void Geosphere::col_tree_sub(int depth, const SplitVertex& a, const SplitVertex& b, const SplitVertex& c) {
  if (mesh_info == nullptr || !HasGrid()) return;

  if (depth >= 0 && depth <= kMaxSplitDepth) {
    const float g[3] = {(c.x + b.x + a.x) * 0.33333334f, (c.y + b.y + a.y) * 0.33333334f,
                        (c.z + b.z + a.z) * 0.33333334f};
    const float corner[3][3] = {{a.x, a.y, a.z}, {b.x, b.y, b.z}, {c.x, c.y, c.z}};
    const float r = std::sqrt(std::max({Distance2(corner[2], g[0], g[1], g[2]), Distance2(corner[1], g[0], g[1], g[2]),
                                        Distance2(corner[0], g[0], g[1], g[2]), 0.0f}));

    const float* dir = geo_col_line + 3;
    const float len2 = dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2];
    if (len2 == 0.0f) return;

    // The centroid in world space (the GL-side z negated back), against the
    // infinite line through the sweep.
    const float rho = r * sphere_scale + geo_col_radius;
    float w[3];
    GlWorldPoint(g, w);
    const float dx = w[0] - geo_col_line[0], dy = w[1] - geo_col_line[1], dz = -w[2] - geo_col_line[2];
    const float bq = 2.0f * (dir[0] * dx + dir[1] * dy + dir[2] * dz);
    const float cq = dx * dx + dy * dy + dz * dz - rho * rho;
    if (bq * bq - 4.0f * len2 * cq < 0.0f) return;

    if (Distance2(g, sphere_eye_x, sphere_eye_y, sphere_eye_z) < level2dzsize[depth]) {
      SplitVertex cb = Halfway(c, b), ba = Halfway(b, a), ca = Halfway(c, a);
      Raise(cb);
      Raise(ba);
      Raise(ca);
      col_tree_sub(depth + 1, c, ca, cb);
      col_tree_sub(depth + 1, b, cb, ba);
      col_tree_sub(depth + 1, a, ba, ca);
      col_tree_sub(depth + 1, ca, ba, cb);
      return;
    }
  }

  // A leaf in the geosphere's own space (z negated), corners c, b, a listed
  // in reverse in the triangle to keep the winding through the z flip.
  const int t = triangleindex;
  for (const SplitVertex* v : {&c, &b, &a}) AddVertexToInfo(mesh_info, v->x, v->y, -v->z);
  AddTriangleToInfo(mesh_info, t, 3 * t + 2, 3 * t + 1, 3 * t, 0);
  triangleindex += 1;
}
