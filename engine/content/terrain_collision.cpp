// A terrain's collision tree: rebuilt for every query from the same bintree
// as the drawing split, refined around the start of the query's sweep line
// and keeping only the triangles whose bounding sphere, grown by the moving
// sphere's radius, the line passes through. Only the triangles along the
// sweep survive, so a query costs far less than a tree over the whole grid.

#include <algorithm>

#include "engine/content/terrain.h"
#include "engine/core/collision_query.h"
#include "engine/core/collision_tree.h"

namespace {

// The query's line in world space, z as the user gives it: start and
// direction. One query runs at a time.
float col_line[6] = {0, 0, 0, 0, 0, 0};
// The radius of what is swept along the line, added to each triangle's
// bounding sphere.
float col_radius = 0.0f;

}  // namespace

void Terrain::TreeCheck(CollisionInfo* info) {
  if (info == nullptr) return;
  // The sweep is kept in collision space, where y is scaled to turn the
  // mover's ellipsoid into a sphere; the terrain lies in world space, so the
  // line is taken back there, and the ellipsoid's larger radius bounds it.
  const CollisionLine& line = info->line;
  col_line[0] = line.origin.x;
  col_line[1] = line.origin.y * info->y_unscale;
  col_line[2] = line.origin.z;
  col_line[3] = line.direction.x;
  col_line[4] = line.direction.y * info->y_unscale;
  col_line[5] = line.direction.z;
  col_radius = std::max(info->radius, info->radii.y);

  TFormPoint(col_line[0], col_line[1], col_line[2], nullptr, this);
  eye_x = tformed_x;
  eye_y = tformed_y;
  eye_z = -tformed_z;
  RefreshMaxScale();

  if (col_tree != nullptr) DeleteMeshCollider(col_tree);
  if (mesh_info == nullptr) mesh_info = NewMeshInfo();
  mesh_info->triangles.clear();  // both keep their storage
  mesh_info->vertices.clear();
  triangleindex = 0;

  if (Splittable()) {
    float p[3], q[3], r[3], s[3];
    RootCorners(p, q, r, s);
    col_tree_sub(0, p, q, r);
    col_tree_sub(0, r, s, p);
  }
  col_tree = NewMeshCollider(mesh_info);
}

void Terrain::col_tree_sub(int depth, const float left[3], const float apex[3], const float right[3]) {
  if (mesh_info == nullptr || !Splittable()) return;

  if (depth >= 0 && depth <= kMaxSplitDepth) {
    float m[3], radius;
    Midpoint(left, apex, right, m, &radius);
    const float rho = radius * max_scale + col_radius;

    const float* dir = col_line + 3;
    const float a = dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2];
    if (a == 0.0f) return;

    // The midpoint in world space (the GL-side z negated back), against the
    // infinite line through the sweep.
    float w[3];
    GlWorldPoint(m, w);
    const float dx = w[0] - col_line[0], dy = w[1] - col_line[1], dz = -w[2] - col_line[2];
    const float b = 2.0f * (dir[0] * dx + dir[1] * dy + dir[2] * dz);
    const float c = dx * dx + dy * dy + dz * dz - rho * rho;
    if (b * b - 4.0f * a * c < 0.0f) return;

    if (Splits(depth, m)) {
      col_tree_sub(depth + 1, apex, m, left);
      col_tree_sub(depth + 1, right, m, apex);
      return;
    }
  }

  // A leaf, in the terrain's own space (z = minus the grid z), its corners
  // listed in reverse to keep the winding through the z flip. Vertex numbers
  // are 32-bit: a long sweep over a large grid cannot wrap them.
  const int t = triangleindex;
  for (const float* v : {left, apex, right}) AddVertexToInfo(mesh_info, v[0], v[1], -v[2]);
  AddTriangleToInfo(mesh_info, t, 3 * t + 2, 3 * t + 1, 3 * t, 0);
  triangleindex += 1;
}
