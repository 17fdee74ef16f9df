// A terrain's collision tree: rebuilt for every query from the same bintree
// as the drawing split, refined along the query's sweep and keeping only the
// triangles the sweep can reach. Only the triangles along the sweep survive,
// so a query costs far less than a tree over the whole grid.
//
// A triangle is kept while its bounding sphere, grown by the radius of what
// is swept, meets the infinite line through the sweep, and while its
// footprint on the grid, which holds every triangle split from it, lies
// within that radius of the sweep's own stretch (start to end) seen from
// above the grid; a leaf, being the triangle itself, must also lie within it
// in full. A contact is never found farther from the sweep than the radius
// (the sweep runs from time 0 to 1, and a contact at a negative time is
// judged where the sweep starts), so the last two tests drop only triangles
// no sweep of this query can touch, the footprint whole subtrees of them at
// once. Without them a short sweep gathered every triangle under the line
// right across the terrain. (The bounding spheres themselves do not hold
// what is split from them: a sphere's own test only ever drops a triangle's
// subtree on the line's say, as it always did.)

#include <algorithm>
#include <cmath>

#include "engine/content/sweep_stretch.h"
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

// Whether the last query's tree is held to the sweep's stretch (off for the
// reference form, and until a query sets it).
bool col_bounded = false;
// The sweep seen from above the grid: its start and direction in grid x and
// z, and how far from it (in grid units) a point can be touched. Not used
// when the world matrix has no inverse (nothing is dropped then).
bool col_footprint = false;
float col_grid[4] = {0, 0, 0, 0};
float col_grid_reach = 0.0f;
// The same reach in world units, for the leaves' own test.
float col_reach = 0.0f;

// The sweep's stretch in the terrain's grid space (y an elevation, z the
// grid z), start and direction: the split refines each triangle as finely as
// the drawing split would for an eye at the point of the stretch nearest to
// it, so a long pick meets the same fine surface a short one near the ground
// does, wherever along the sweep the contact lies.
double col_split_start[3] = {0, 0, 0};
double col_split_dir[3] = {0, 0, 0};

// The split test of the drawing split (Terrain::Splits) with the eye moved
// to the point of the sweep's stretch nearest to m.
bool SplitsNearSweep(const Terrain& terrain, int depth, const float m[3]) {
  return static_cast<double>(terrain.level2dzsize[depth]) > Distance2ToStretch(m, col_split_start, col_split_dir) * 3e-9;
}

// How much nearer than its radius a contact may lie in collision space: the
// sphere may start this far inside what it touches (the tolerance the
// sphere tests allow), widened here for float error.
constexpr float kReachSlack = 0.01f;

// Sets up both tests of the sweep's stretch for the line in col_line and
// the radius col_radius: the reach in world units; for the footprint test
// the sweep carried into grid coordinates by the inverse of the world matrix
// the line test uses, and the reach as the largest length a world distance
// of that size can take in grid x and z.
void ReachOfSweep(const Terrain& terrain, float y_unscale) {
  // In world space the sweep's tolerance stretches with the ellipsoid's y.
  const double reach = col_radius + kReachSlack * std::max(1.0f, y_unscale);
  col_reach = static_cast<float>(reach * (1.0 + 1e-4)) + kReachSlack;

  col_footprint = false;
  double inv[3][3], t[3];
  if (!terrain.DrawingSpaceInverse(inv, t)) return;
  // Grid x and z of a world point e are (e - t) . cx and (e - t) . cz, with
  // cx and cz the first and last columns of the inverse.
  const double cx[3] = {inv[0][0], inv[1][0], inv[2][0]};
  const double cz[3] = {inv[0][2], inv[1][2], inv[2][2]};
  const double rel[3] = {col_line[0] - t[0], col_line[1] - t[1], col_line[2] - t[2]};
  const float* dir = col_line + 3;
  col_grid[0] = static_cast<float>(rel[0] * cx[0] + rel[1] * cx[1] + rel[2] * cx[2]);
  col_grid[1] = static_cast<float>(rel[0] * cz[0] + rel[1] * cz[1] + rel[2] * cz[2]);
  col_grid[2] = static_cast<float>(dir[0] * cx[0] + dir[1] * cx[1] + dir[2] * cx[2]);
  col_grid[3] = static_cast<float>(dir[0] * cz[0] + dir[1] * cz[1] + dir[2] * cz[2]);

  // The largest stretch of the map w -> (w . cx, w . cz): the root of the
  // larger eigenvalue of its 2 x 2 Gram matrix.
  const double p = cx[0] * cx[0] + cx[1] * cx[1] + cx[2] * cx[2];
  const double q = cz[0] * cz[0] + cz[1] * cz[1] + cz[2] * cz[2];
  const double r = cx[0] * cz[0] + cx[1] * cz[1] + cx[2] * cz[2];
  const double stretch = std::sqrt(0.5 * (p + q) + std::sqrt(0.25 * (p - q) * (p - q) + r * r));
  col_grid_reach = static_cast<float>(reach * stretch * (1.0 + 1e-4) + kReachSlack);
  col_footprint = std::isfinite(col_grid_reach) && col_grid_reach >= 0.0f;
}

// Whether the grid footprint of (left, apex, right), in the disc about its
// hypotenuse midpoint that holds its corners, comes within reach of the
// sweep's stretch seen from above. Whatever is not a number keeps the
// triangle, as the line test does.
bool FootprintNearSweep(const float left[3], const float apex[3], const float right[3]) {
  if (!col_footprint) return true;
  const float mx = (left[0] + right[0]) * 0.5f, mz = (left[2] + right[2]) * 0.5f;
  const auto d2 = [&](const float c[3]) {
    const float dx = c[0] - mx, dz = c[2] - mz;
    return dx * dx + dz * dz;
  };
  const float disc = std::sqrt(std::max({d2(left), d2(apex), d2(right)}));
  const float ox = mx - col_grid[0], oz = mz - col_grid[1];
  const float dx = col_grid[2], dz = col_grid[3];
  const float len2 = dx * dx + dz * dz;
  float u = 0.0f;  // along the sweep, 0 to 1; a sweep straight down the grid's y is a point
  if (len2 > 0.0f) u = std::clamp((ox * dx + oz * dz) / len2, 0.0f, 1.0f);
  const float ex = ox - u * dx, ez = oz - u * dz;
  const float bound = disc * (1.0f + 1e-5f) + col_grid_reach;
  return !(ex * ex + ez * ez > bound * bound);
}

// Whether a leaf's corners, in the ball about their centroid that holds
// them in world space, come within reach of the sweep's stretch.
bool LeafNearSweep(const Matrix& mat, const float left[3], const float apex[3], const float right[3]) {
  // The corners carried by the world matrix, the GL-side z negated back.
  const auto& g = mat.grid;
  float w[3][3];
  const float* corners[3] = {left, apex, right};
  for (int k = 0; k < 3; ++k) {
    const float* p = corners[k];
    for (int j = 0; j < 3; ++j) w[k][j] = p[0] * g[0][j] + p[1] * g[1][j] + p[2] * g[2][j] + g[3][j];
    w[k][2] = -w[k][2];
  }
  float centre[3];
  for (int j = 0; j < 3; ++j) centre[j] = (w[0][j] + w[1][j] + w[2][j]) / 3.0f;
  float r2 = 0.0f;
  for (const float* p : w) {
    const float ex = p[0] - centre[0], ey = p[1] - centre[1], ez = p[2] - centre[2];
    r2 = std::max(r2, ex * ex + ey * ey + ez * ez);
  }
  // The nearest point of the sweep's stretch to the centre.
  const float* dir = col_line + 3;
  const float ox = centre[0] - col_line[0], oy = centre[1] - col_line[1], oz = centre[2] - col_line[2];
  const float a = dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2];
  float u = 0.0f;
  if (a > 0.0f) u = std::clamp((ox * dir[0] + oy * dir[1] + oz * dir[2]) / a, 0.0f, 1.0f);
  const float ex = ox - u * dir[0], ey = oy - u * dir[1], ez = oz - u * dir[2];
  // Float error grows with the distance from the world's origin.
  const float magnitude = std::fabs(centre[0]) + std::fabs(centre[1]) + std::fabs(centre[2]);
  const float bound = std::sqrt(r2) * (1.0f + 1e-5f) + col_reach + 1e-5f * magnitude;
  return !(ex * ex + ey * ey + ez * ez > bound * bound);
}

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
  ReachOfSweep(*this, info->y_unscale);
  col_bounded = !col_unbounded_line && !MovedTarget();
  if (!col_bounded) col_footprint = false;

  // The end first: the transform results are left holding the start, as
  // the eye's own transform always left them.
  TFormPoint(col_line[0] + col_line[3], col_line[1] + col_line[4], col_line[2] + col_line[5], nullptr, this);
  const double end[3] = {tformed_x, tformed_y, -static_cast<double>(tformed_z)};
  TFormPoint(col_line[0], col_line[1], col_line[2], nullptr, this);
  eye_x = tformed_x;
  eye_y = tformed_y;
  eye_z = -tformed_z;
  col_split_start[0] = eye_x;
  col_split_start[1] = eye_y;
  col_split_start[2] = eye_z;
  for (int k = 0; k < 3; ++k) col_split_dir[k] = end[k] - col_split_start[k];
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
    const float* dir = col_line + 3;
    const float a = dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2];
    if (a == 0.0f) return;

    // Before the midpoint's height is looked up: most triangles it drops
    // lie beside the sweep.
    if (!FootprintNearSweep(left, apex, right)) return;

    float m[3], radius;
    Midpoint(left, apex, right, m, &radius);
    const float rho = radius * max_scale + col_radius;

    // The midpoint in world space (the GL-side z negated back), against the
    // infinite line through the sweep.
    float w[3];
    GlWorldPoint(m, w);
    const float dx = w[0] - col_line[0], dy = w[1] - col_line[1], dz = -w[2] - col_line[2];
    const float b = 2.0f * (dir[0] * dx + dir[1] * dy + dir[2] * dz);
    const float c = dx * dx + dy * dy + dz * dz - rho * rho;
    if (b * b - 4.0f * a * c < 0.0f) return;

    if (SplitsNearSweep(*this, depth, m)) {
      col_tree_sub(depth + 1, apex, m, left);
      col_tree_sub(depth + 1, right, m, apex);
      return;
    }
  }

  // A leaf is the triangle itself, so here the sweep can be held to it in
  // full: a leaf whose corners all lie in a ball the sweep's reach misses
  // cannot be touched.
  if (col_bounded && !LeafNearSweep(mat, left, apex, right)) return;

  // A leaf, in the terrain's own space (z = minus the grid z), its corners
  // listed in reverse to keep the winding through the z flip. Vertex numbers
  // are 32-bit: a long sweep over a large grid cannot wrap them.
  const int t = triangleindex;
  for (const float* v : {left, apex, right}) AddVertexToInfo(mesh_info, v[0], v[1], -v[2]);
  AddTriangleToInfo(mesh_info, t, 3 * t + 2, 3 * t + 1, 3 * t, 0);
  triangleindex += 1;
}
