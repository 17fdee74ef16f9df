// A geosphere's collision tree: rebuilt for every query from the same
// four-way split as the drawing, refined along the query's sweep and
// keeping only the triangles whose bounding sphere, grown by the moving
// sphere's radius, the line passes through. Every midpoint of a
// split triangle is pushed out to the surface, so the tree follows the
// heights even where the drawing leaves an edge straight.
//
// As the terrain's, the split also drops what the sweep's own stretch
// cannot reach. Everything split from a triangle lies, seen from the
// centre, within the directions of its corners: a midpoint is pushed out
// along its own direction, which lies between its ends'. So a triangle
// goes with its whole subtree when the cone from the centre spanned by its
// corners lies beyond the moving sphere's reach of the sweep, and a leaf,
// being the triangle itself, when the ball about its corners does. (A
// surface radius 1 + vsize * h below 0, heights under -1 / vsize, would turn
// the surface inside out through the centre; the cones assume it does not.)
// The contacts are those of the line's trees (the reference form,
// Terrain::col_unbounded_line), to the bit; the trees hold a few triangles
// where the line's held the whole row of them under it.

#include <algorithm>
#include <cmath>

#include "engine/content/geosphere.h"
#include "engine/content/sweep_stretch.h"
#include "engine/core/collision_query.h"
#include "engine/core/collision_tree.h"

namespace {

// The query's line in world space, z as the user gives it: start and
// direction. One query runs at a time.
float geo_col_line[6] = {0, 0, 0, 0, 0, 0};
// The radius of what is swept along the line.
float geo_col_radius = 0.0f;
// Whether the query drops what the sweep's stretch cannot reach, and the
// stretch in drawing space for those tests, with the ball about it that
// holds it.
bool geo_bounded = false;
Terrain::LocalSweep geo_sweep;
// The sweep's midpoint, and how far from it a point the sweep can touch
// may lie.
float geo_mid[3] = {0, 0, 0};
float geo_mid_reach = 0.0f;
// The sweep's stretch in drawing space, start and direction: the split
// refines each triangle as the drawing split would for an eye at the point
// of the stretch nearest to it, so a long pick meets the same fine surface a
// short one near the ground does, wherever along the sweep the contact lies.
double geo_split_start[3] = {0, 0, 0};
double geo_split_dir[3] = {0, 0, 0};

// The squared distance from p to the nearest point of the sweep's stretch.
float Distance2ToSweep(const float p[3]) {
  return static_cast<float>(Distance2ToStretch(p, geo_split_start, geo_split_dir));
}

float Distance2(const float p[3], float ex, float ey, float ez) {
  const float dx = p[0] - ex, dy = p[1] - ey, dz = p[2] - ez;
  return dx * dx + dy * dy + dz * dz;
}

// Whether the ball about the centroid of the corners that holds them comes
// within the sweep's reach.
bool LeafNearSweep(const Geosphere::SplitVertex& a, const Geosphere::SplitVertex& b,
                   const Geosphere::SplitVertex& c) {
  const float g[3] = {(a.x + b.x + c.x) / 3.0f, (a.y + b.y + c.y) / 3.0f, (a.z + b.z + c.z) / 3.0f};
  float r2 = 0.0f;
  for (const Geosphere::SplitVertex* v : {&a, &b, &c}) {
    const float dx = v->x - g[0], dy = v->y - g[1], dz = v->z - g[2];
    r2 = std::max(r2, dx * dx + dy * dy + dz * dz);
  }
  return Terrain::BallNearSweep(geo_sweep, g, std::sqrt(r2));
}

// Whether the cone from the centre spanned by the corners comes within the
// sweep's reach: the ball about the sweep's midpoint that holds the
// stretch, grown by the reach, against each of the cone's three faces (a
// ball wholly outside one face's plane is outside the cone).
bool ConeNearSweep(const Geosphere::SplitVertex& a, const Geosphere::SplitVertex& b,
                   const Geosphere::SplitVertex& c) {
  if (!geo_bounded || !geo_sweep.valid) return true;
  const float p[3][3] = {{a.x, a.y, a.z}, {b.x, b.y, b.z}, {c.x, c.y, c.z}};
  const auto cross = [](const float* u, const float* v, float* out) {
    out[0] = u[1] * v[2] - u[2] * v[1];
    out[1] = u[2] * v[0] - u[0] * v[2];
    out[2] = u[0] * v[1] - u[1] * v[0];
  };
  float n[3][3];
  cross(p[0], p[1], n[0]);
  cross(p[1], p[2], n[1]);
  cross(p[2], p[0], n[2]);
  // The faces' normals all point inward or all outward, as the corners'
  // winding has it.
  const float triple = p[2][0] * n[0][0] + p[2][1] * n[0][1] + p[2][2] * n[0][2];
  if (!(triple != 0.0f)) return true;  // flat, or not a number: no cone to hold it
  const float side = triple > 0.0f ? 1.0f : -1.0f;
  const float* m = geo_mid;
  const float reach2 = geo_mid_reach * geo_mid_reach;
  for (const auto& f : n) {
    const float d = side * (m[0] * f[0] + m[1] * f[1] + m[2] * f[2]);
    if (d < 0.0f && d * d > reach2 * (f[0] * f[0] + f[1] * f[1] + f[2] * f[2])) return false;
  }
  return true;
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
  geo_bounded = !col_unbounded_line;
  if (geo_bounded) {
    geo_sweep = SweepInDrawingSpace(geo_col_line, SweepReach(geo_col_radius, info->y_unscale));
    const float* s = geo_sweep.start;
    const float* d = geo_sweep.dir;
    for (int j = 0; j < 3; ++j) geo_mid[j] = s[j] + 0.5f * d[j];
    const float half = 0.5f * std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const float length = std::sqrt(geo_mid[0] * geo_mid[0] + geo_mid[1] * geo_mid[1] + geo_mid[2] * geo_mid[2]);
    // Float error grows with the distance from the centre.
    geo_mid_reach = (half + geo_sweep.reach) * (1.0f + 1e-5f) + 1e-4f * (length + half) + 1e-5f;
    if (!std::isfinite(geo_mid_reach)) geo_sweep.valid = false;
  }

  // The end first: the transform results are left holding the start, as
  // the eye's own transform always left them.
  TFormPoint(geo_col_line[0] + geo_col_line[3], geo_col_line[1] + geo_col_line[4], geo_col_line[2] + geo_col_line[5],
             nullptr, this);
  const double end[3] = {tformed_x, tformed_y, -static_cast<double>(tformed_z)};
  TFormPoint(geo_col_line[0], geo_col_line[1], geo_col_line[2], nullptr, this);
  sphere_eye_x = tformed_x;
  sphere_eye_y = tformed_y;
  sphere_eye_z = -tformed_z;
  geo_split_start[0] = sphere_eye_x;
  geo_split_start[1] = sphere_eye_y;
  geo_split_start[2] = sphere_eye_z;
  for (int k = 0; k < 3; ++k) geo_split_dir[k] = end[k] - geo_split_start[k];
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
    // In double: far along a long sweep the squared distances dwarf the
    // small triangles' radii in float, and the line would miss them all.
    const double dx = w[0] - geo_col_line[0], dy = w[1] - geo_col_line[1], dz = -w[2] - geo_col_line[2];
    const double bq = 2.0 * (dir[0] * dx + dir[1] * dy + dir[2] * dz);
    const double cq = dx * dx + dy * dy + dz * dz - static_cast<double>(rho) * rho;
    if (bq * bq - 4.0 * len2 * cq < 0.0) return;

    if (Distance2ToSweep(g) < level2dzsize[depth]) {
      // Everything split from it lies in the cone about its corners.
      if (!ConeNearSweep(a, b, c)) return;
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
    // A leaf is the triangle itself: one whose corners all lie in a ball
    // the sweep's reach misses cannot be touched.
    if (geo_bounded && !BallNearSweep(geo_sweep, g, r)) return;
  } else if (geo_bounded && !LeafNearSweep(a, b, c)) {
    return;
  }

  // A leaf in the geosphere's own space (z negated), corners c, b, a listed
  // in reverse in the triangle to keep the winding through the z flip.
  const int t = triangleindex;
  for (const SplitVertex* v : {&c, &b, &a}) AddVertexToInfo(mesh_info, v->x, v->y, -v->z);
  AddTriangleToInfo(mesh_info, t, 3 * t + 2, 3 * t + 1, 3 * t, 0);
  triangleindex += 1;
}
