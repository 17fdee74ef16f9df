#pragma once
// Swept-ellipsoid queries and their responses.
//
// A moving entity is an ellipsoid with radii (rx, ry, rx). Multiplying every
// y by rx / ry turns it into a sphere of radius rx, and the whole query runs
// in that scaled collision space: the sphere is swept from where it stood to
// where it was moved, tested against a target (a sphere, a box, or the
// triangles of a collision tree), and a response either stops it just in
// front of the contact or slides it along the contact plane. The sweep then
// repeats with what is left of the movement, until nothing is hit, the
// movement is used up, or ten contacts have been met (the move is then given
// up and the sphere stays where it began).
//
// The engine-wide collision results hold the last contact, normal, time,
// surface, triangle and final position; the collision passes and picks read
// them back through the getters. One query runs at a time.

#include "engine/core/collision_sphere.h"

class MeshCollider;

// A plane kept by the slide responses: p is in front when p . n + d >= 0.
class CollisionPlane {
 public:
  float nx = 0.0f, ny = 0.0f, nz = 0.0f, d = 0.0f;
};

// The query of one moving sphere. Positions marked "scaled" have y in
// collision space.
class CollisionInfo {
 public:
  CollisionVector dest;   // end of the current sweep, scaled
  CollisionVector src;    // where the sphere stands, scaled; moves to each stop point
  CollisionVector radii;  // as given
  CollisionVector start;  // the move's first start, unscaled
  CollisionTransform ellipsoid;  // identity with row1.y = y_scale
  float radius = 0.0f;     // the sphere's radius in collision space (radii x)
  float y_unscale = 1.0f;  // ry / rx: turns a collision-space y back
  float y_scale = 1.0f;    // rx / ry
  int no_planes = 0;       // kept slide planes, 0 to 2
  CollisionPlane planes[2];
  CollisionLine line;          // origin = src, direction = dest - src
  CollisionVector first_dir;   // direction of the first sweep
  float remaining = 0.0f;      // length still to travel
  float remaining_h = 0.0f;    // horizontal (x, z) length still to travel
  int no_hits = 0;             // responses so far; 10 marks the move as given up
  float target_radius = 1.0f;  // radius of a sphere target
  CollisionVector target_min{1.0f, 1.0f, 1.0f};  // box of a box target, in its own frame
  CollisionVector target_max{1.0f, 1.0f, 1.0f};
};

// The engine-wide results of the last query steps.
class CollisionResults {
 public:
  CollisionVector final;    // where the move ends, world space
  CollisionVector contact;  // contact point, world space
  CollisionVector normal;   // contact normal, collision space
  float time = 0.0f;        // along the sweep that found the contact
  int surface = 0;          // surface number of a triangle contact
  int triangle = 0;         // triangle index within that surface
};
extern CollisionResults collision_results;

// Collision methods (also the pick modes) and responses.
constexpr int kCollisionMethodSphere = 1;
constexpr int kCollisionMethodPolygon = 2;
constexpr int kCollisionMethodBox = 3;
constexpr int kCollisionResponseStop = 1;
constexpr int kCollisionResponseSlide = 2;
constexpr int kCollisionResponseSlideNoSlopes = 3;

// --- query records --------------------------------------------------------
// A query from src (start) to dest (end) for an ellipsoid of the given radii.
CollisionInfo* NewCollisionInfo(float dest_x, float dest_y, float dest_z, float src_x, float src_y, float src_z,
                                float radii_x, float radii_y, float radii_z);
// The target's sphere radius and box (in the target's own frame).
CollisionInfo* SetCollisionTargetShape(CollisionInfo* info, float target_radius, float min_x, float min_y,
                                       float min_z, float max_x, float max_y, float max_z);
// Restarts the move from start to end without any scaling.
void SetCollisionInfoMove(CollisionInfo* info, float end_x, float end_y, float end_z, float start_x,
                          float start_y, float start_z);
void DeleteCollisionInfo(CollisionInfo* info);

// --- steps ------------------------------------------------------------------
// One sweep against one target by a method: 1 a sphere at the transform's
// position (the info's target_radius), 2 the collider's triangles carried by
// the transform, 3 the info's target box carried by the transform. True when
// the hit got a contact no later than its time. Without a collider, method 2
// finds nothing; other methods find nothing.
bool CollisionTest(const CollisionLine& line, float radius, const CollisionTransform& transform,
                   const MeshCollider* collider, int method, CollisionHit* hit, const CollisionInfo* info);
// CollisionTest of the info's current sweep against a target placed in world
// space by `transform` (carried into collision space first). On true the
// results' normal, time, surface and triangle are set.
bool CollisionDetect(CollisionInfo* info, CollisionHit* hit, const CollisionTransform& transform,
                     const MeshCollider* collider, int method);
// Responds to the hit (1 stop, 2 slide, 3 slide without sliding down slopes)
// and sets the contact result. True when a new sweep has been set up.
bool CollisionResponse(CollisionInfo* info, CollisionHit* hit, int response);
// False when no response happened; otherwise sets the results' final position
// (world space) and returns true.
bool CollisionFinal(CollisionInfo* info);
// A pick's test: CollisionTest by mode, and on true the results' normal,
// time, surface, triangle and contact point.
bool PickDetect(CollisionInfo* info, const CollisionLine& line, float radius, CollisionHit* hit,
                const CollisionTransform& transform, const MeshCollider* collider, int mode);

// --- result getters -----------------------------------------------------------
float CollisionFinalX();
float CollisionFinalY();
float CollisionFinalZ();
float CollisionContactX();
float CollisionContactY();
float CollisionContactZ();
float CollisionNormalX();
float CollisionNormalY();
float CollisionNormalZ();
float CollisionHitTime();
int CollisionHitSurface();
int CollisionHitTriangle();
