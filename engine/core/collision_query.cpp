#include "engine/core/collision_query.h"

#include <cmath>

#include "engine/core/collision_tree.h"

// A plain aggregate, zero at compile time: readable before anything ran.
CollisionResults collision_results;

namespace {

// How far in front of a contact plane a stopped or sliding sphere is put, so
// the next sweep starts clear of the surface it just touched.
constexpr float kPlaneGap = 0.001f;
// Two successive contact planes closer to parallel than this leave no usable
// crease to slide along.
constexpr float kParallel = 0.999999f;
// Slides shorter than this are not worth another sweep.
constexpr float kMinSlide = 0.000001f;
// A move that needs this many responses is given up.
constexpr int kMaxResponses = 10;

bool InFront(const CollisionPlane& plane, const CollisionVector& p) {
  return p.x * plane.nx + p.y * plane.ny + p.z * plane.nz + plane.d >= 0.0f;
}

CollisionVector PlaneNormal(const CollisionPlane& plane) { return CollisionVector{plane.nx, plane.ny, plane.nz}; }

// The point nearest to p on the line where the planes x . n = hn and
// x . m = hm meet. The caller has made sure they are not parallel.
CollisionVector NearestOnCrease(const CollisionVector& n, float hn, const CollisionVector& m, float hm,
                                const CollisionVector& p) {
  const float nn = CvDot(n, n);
  const float mm = CvDot(m, m);
  const float nm = CvDot(n, m);
  const float det = nn * mm - nm * nm;
  const CollisionVector on_both =
      CvScale(CvAdd(CvScale(n, hn * mm - hm * nm), CvScale(m, hm * nn - hn * nm)), 1.0f / det);
  const CollisionVector dir = CvCross(n, m);
  const float along = CvDot(CvSub(p, on_both), dir) / CvDot(dir, dir);
  return CvAdd(on_both, CvScale(dir, along));
}

// Nothing more to do for this move: the sphere stays at its stop point.
bool EndMove(CollisionInfo* info) {
  info->dest = info->src;
  return false;
}

}  // namespace

// --- query records ------------------------------------------------------------------

CollisionInfo* NewCollisionInfo(float dest_x, float dest_y, float dest_z, float src_x, float src_y, float src_z,
                                float radii_x, float radii_y, float radii_z) {
  CollisionInfo* info = new CollisionInfo();
  info->dest = CollisionVector{dest_x, dest_y, dest_z};
  info->src = CollisionVector{src_x, src_y, src_z};
  info->radii = CollisionVector{radii_x, radii_y, radii_z};
  info->start = info->src;
  info->radius = radii_x;
  // Only a true ellipsoid is scaled. A zero radius on either axis has no
  // ratio to scale by; such an entity is swept as a sphere of radius x.
  if (radii_x != radii_y && radii_x != 0.0f && radii_y != 0.0f) {
    const float d = radii_x / radii_y;
    info->ellipsoid.matrix.row1.y = d;
    info->y_scale = d;
    info->y_unscale = 1.0f / d;
    info->dest.y *= d;
    info->src.y *= d;
  }
  info->line.origin = info->src;
  info->line.direction = CvSub(info->dest, info->src);
  info->first_dir = info->line.direction;
  const CollisionVector& dir = info->line.direction;
  info->remaining = CvLength(dir);
  info->remaining_h = std::sqrt(dir.x * dir.x + dir.z * dir.z);
  return info;
}

CollisionInfo* SetCollisionTargetShape(CollisionInfo* info, float target_radius, float min_x, float min_y,
                                       float min_z, float max_x, float max_y, float max_z) {
  info->target_radius = target_radius;
  info->target_min = CollisionVector{min_x, min_y, min_z};
  info->target_max = CollisionVector{max_x, max_y, max_z};
  return info;
}

void SetCollisionInfoMove(CollisionInfo* info, float end_x, float end_y, float end_z, float start_x,
                          float start_y, float start_z) {
  info->dest = CollisionVector{end_x, end_y, end_z};
  info->src = CollisionVector{start_x, start_y, start_z};
  info->start = info->src;
  info->line.origin = info->src;
  info->line.direction = CvSub(info->dest, info->src);
  info->first_dir = info->line.direction;
  const CollisionVector& dir = info->line.direction;
  info->remaining = CvLength(dir);
  info->remaining_h = std::sqrt(dir.x * dir.x + dir.z * dir.z);
}

void DeleteCollisionInfo(CollisionInfo* info) { delete info; }

// --- steps ------------------------------------------------------------------------

bool CollisionTest(const CollisionLine& line, float radius, const CollisionTransform& transform,
                   const MeshCollider* collider, int method, CollisionHit* hit, const CollisionInfo* info) {
  switch (method) {
    case kCollisionMethodSphere:
      if (info == nullptr) return false;
      return CollideSphere(hit, line, radius, transform.position, info->target_radius);
    case kCollisionMethodPolygon:
      return collider != nullptr && collider->Collide(line, radius, transform, hit);
    case kCollisionMethodBox: {
      if (info == nullptr) return false;
      // The box goes into collision space through the whole transform: the
      // target's rotation, its scale and the ellipsoid's y scale all shape
      // it, so a scaled box is as large as it is drawn and a tall ellipsoid
      // rests on its top. The normal then is already in collision space.
      const CollisionVector& lo = info->target_min;
      const CollisionVector& hi = info->target_max;
      CollisionVector corners[8];
      for (int i = 0; i < 8; ++i) {
        const CollisionVector local{(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z};
        corners[i] = CvTransform(transform, local);
      }
      return CollideBoxCorners(hit, line, radius, corners);
    }
    default:
      return false;
  }
}

bool CollisionDetect(CollisionInfo* info, CollisionHit* hit, const CollisionTransform& transform,
                     const MeshCollider* collider, int method) {
  const CollisionTransform* target = &transform;
  if (info->y_scale != 1.0f) {
    // The target follows the ellipsoid's scaling into collision space.
    const CollisionMatrix& e = info->ellipsoid.matrix;
    CollisionMatrix& m = *TempCollisionMatrix();
    m.row0 = CvRotate(e, transform.matrix.row0);
    m.row1 = CvRotate(e, transform.matrix.row1);
    m.row2 = CvRotate(e, transform.matrix.row2);
    CollisionTransform& scaled = *TempCollisionTransform();
    scaled.matrix = m;
    scaled.position = CvTransform(info->ellipsoid, transform.position);
    target = &scaled;
  }
  const bool r = CollisionTest(info->line, info->radius, *target, collider, method, hit, info);
  if (r) {
    collision_results.normal = hit->normal;
    collision_results.time = hit->time;
    collision_results.surface = hit->surface;
    collision_results.triangle = hit->triangle;
  }
  return r;
}

bool CollisionResponse(CollisionInfo* info, CollisionHit* hit, int response) {
  const int k = info->no_hits;
  info->no_hits = k + 1;

  const CollisionVector n = hit->normal;
  const CollisionVector origin = info->line.origin;
  const CollisionVector dir = info->line.direction;
  const CollisionVector at = CvAdd(origin, CvScale(dir, hit->time));  // the centre at contact
  CollisionVector contact = CvSub(at, CvScale(n, info->radius));
  contact.y *= info->y_unscale;
  collision_results.contact = contact;

  // The tenth response gives the move up; so does any later one.
  if (k >= kMaxResponses - 1) return false;

  // Stop just in front of the contact: on the plane through the centre at
  // contact, moved out along the normal.
  const float dn = CvDot(dir, n);
  // A contact the sphere was already in at its start lies at a negative
  // time, perhaps far behind the start when the move grazes the surface:
  // the plane is then taken from the start and the move's part along the
  // normal, not from a point that far away, where float spacing is coarse.
  const float a = (hit->time < 0.0f ? CvDot(origin, n) + hit->time * dn : CvDot(at, n)) + kPlaneGap;
  // Only a contact being moved into can be responded to.
  if (!(dn < 0.0f)) return EndMove(info);
  const float u = (a - CvDot(origin, n)) / dn;
  hit->time = u;
  if (u > 0.0f) {
    info->src = CvAdd(origin, CvScale(dir, u));
    info->remaining *= 1.0f - u;
    info->remaining_h *= 1.0f - u;
  }

  if (response == kCollisionResponseStop) return EndMove(info);

  // The rest of the movement, pushed onto the contact plane.
  const CollisionVector proj = CvSub(info->dest, CvScale(n, CvDot(info->dest, n) - a));
  switch (info->no_planes) {
    case 0:
      info->dest = proj;
      break;
    case 1: {
      const CollisionPlane& kept = info->planes[0];
      if (InFront(kept, proj)) {
        info->dest = proj;
        info->no_planes = 0;
      } else {
        const CollisionVector m = PlaneNormal(kept);
        if (std::fabs(static_cast<double>(CvDot(n, m))) >= static_cast<double>(kParallel)) {
          info->no_hits = kMaxResponses;
          return false;
        }
        // Caught between the two planes: slide along their crease.
        info->dest = NearestOnCrease(n, a, m, -kept.d, info->dest);
      }
      break;
    }
    default:
      if (InFront(info->planes[0], proj) && InFront(info->planes[1], proj)) {
        info->dest = proj;
        info->no_planes = 0;
      } else {
        return EndMove(info);
      }
      break;
  }

  CollisionVector slide = CvSub(info->dest, info->src);
  // Never slide back against the way the move set out.
  if (CvDot(slide, info->first_dir) <= 0.0f) return EndMove(info);

  if (response == kCollisionResponseSlide) {
    const float len = CvLength(slide);
    if (len <= kMinSlide) return EndMove(info);
    if (len > info->remaining) slide = CvScale(slide, info->remaining / len);
  } else if (response == kCollisionResponseSlideNoSlopes) {
    // The horizontal part of the slide is limited to the horizontal distance
    // still to travel, so nothing slides down a slope it fell onto.
    const float h = std::sqrt(slide.x * slide.x + slide.z * slide.z);
    if (h <= kMinSlide) return EndMove(info);
    if (h > info->remaining_h) slide = CvScale(slide, info->remaining_h / h);
  }

  info->line.origin = info->src;
  info->line.direction = slide;
  info->dest = CvAdd(info->src, slide);
  CollisionPlane& plane = info->planes[info->no_planes];
  plane.nx = n.x;
  plane.ny = n.y;
  plane.nz = n.z;
  plane.d = -a;
  info->no_planes += 1;
  return true;
}

bool CollisionFinal(CollisionInfo* info) {
  if (info->no_hits == 0) return false;
  if (info->no_hits >= kMaxResponses) {
    collision_results.final = info->start;
  } else {
    collision_results.final = CollisionVector{info->dest.x, info->dest.y * info->y_unscale, info->dest.z};
  }
  return true;
}

bool PickDetect(CollisionInfo* info, const CollisionLine& line, float radius, CollisionHit* hit,
                const CollisionTransform& transform, const MeshCollider* collider, int mode) {
  const bool r = CollisionTest(line, radius, transform, collider, mode, hit, info);
  if (r) {
    collision_results.normal = hit->normal;
    collision_results.time = hit->time;
    collision_results.surface = hit->surface;
    collision_results.triangle = hit->triangle;
    collision_results.contact =
        CvSub(CvAdd(line.origin, CvScale(line.direction, hit->time)), CvScale(hit->normal, radius));
  }
  return r;
}

// --- result getters -----------------------------------------------------------------

float CollisionFinalX() { return collision_results.final.x; }
float CollisionFinalY() { return collision_results.final.y; }
float CollisionFinalZ() { return collision_results.final.z; }
float CollisionContactX() { return collision_results.contact.x; }
float CollisionContactY() { return collision_results.contact.y; }
float CollisionContactZ() { return collision_results.contact.z; }
float CollisionNormalX() { return collision_results.normal.x; }
float CollisionNormalY() { return collision_results.normal.y; }
float CollisionNormalZ() { return collision_results.normal.z; }
float CollisionHitTime() { return collision_results.time; }
int CollisionHitSurface() { return collision_results.surface; }
int CollisionHitTriangle() { return collision_results.triangle; }
