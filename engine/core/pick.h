#pragma once
// Picking: what a line segment, or a ray through a window pixel, meets first.
//
// A pick sweeps a sphere (radius 0 for a thin line) along a segment against
// every pickable entity that is not hidden: a sphere of radius_x (pick mode
// 1), the triangles of a mesh's or terrain's collision tree (mode 2), or the
// entity's collision box (mode 3). The nearest hit goes into the picked_...
// values below, which keep what the last successful pick left in them until
// the entity or surface they name is freed.

#include <list>

class Camera;
class Entity;
class Surface;

// Every entity whose pick_mode is not 0, in the order each became pickable.
// The list only points at its entities.
extern std::list<Entity*> ent_list;

// The last pick that hit something: the contact point (world space, z as the
// user sees it: the swept sphere's centre at contact minus the normal times
// the pick radius), the normal there, the fraction of the segment, the entity
// hit and, for a polygon hit on a mesh, the surface and the triangle's index
// within it (null and 0 otherwise; a polygon hit on a terrain gives null and
// the terrain's own triangle count). picked_time is 1 and picked_ent null
// after a pick that hit nothing.
extern float picked_x, picked_y, picked_z;
extern float picked_nx, picked_ny, picked_nz;
extern float picked_time;
extern Entity* picked_ent;
extern Surface* picked_surface;
extern int picked_triangle;

// The nearest entity that a sphere of `radius` swept from (x1, y1, z1) to
// (x2, y2, z2) meets, or null. At equal distances the entity later in
// ent_list wins.
Entity* Pick(float x1, float y1, float z1, float x2, float y2, float z2, float radius);
// Along the ray through window pixel (x, y) (origin bottom-left) from the
// camera's near plane to its far plane, as the camera was last set up.
Entity* CameraPick(Camera* camera, float x, float y);
// Along the entity's own z axis, from its origin to range ahead.
Entity* EntityPick(Entity* entity, float range);
// From (x, y, z) along the vector (dx, dy, dz).
Entity* LinePick(float x, float y, float z, float dx, float dy, float dz, float radius = 0.0f);
// 1 when the line between the two entities' positions is clear or first
// meets dest, else 0. The picked_... values are left as they were.
int EntityVisible(Entity* src, Entity* dest);

float PickedX();
float PickedY();
float PickedZ();
float PickedNX();
float PickedNY();
float PickedNZ();
float PickedTime();
Entity* PickedEntity();
Surface* PickedSurface();
int PickedTriangle();
