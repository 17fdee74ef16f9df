#pragma once
// The mesh booleans step by step, the plain form: every triangle cut by the
// planes of the other's triangles in single precision through the working
// list csg_tri_list, each piece kept or dropped by one ray from its centre.
// It is not welded or repaired, and its results can be open or wrong where
// pieces graze; it is kept as a record of the steps (MeshCSG, in
// mesh_csg.h, is the operation).
//
// All geometry here is in the caller's coordinates (z not negated); corners
// go in and out through the Surface accessors.

#include <cstdint>
#include <list>

#include "engine/mesh/mesh_csg.h"

class Mesh;
class Surface;

// One triangle of the working list.
struct CSGTriangle {
  Mesh* mesh = nullptr;     // the world copy the triangle belongs to
  Surface* surf = nullptr;  // its surface there, into which kept pieces are rebuilt
  float x0 = 0.0f, y0 = 0.0f, z0 = 0.0f, tu0 = 0.0f, tv0 = 0.0f;
  float x1 = 0.0f, y1 = 0.0f, z1 = 0.0f, tu1 = 0.0f, tv1 = 0.0f;
  float x2 = 0.0f, y2 = 0.0f, z2 = 0.0f, tu2 = 0.0f, tv2 = 0.0f;
  // Unit plane normal (p1 - p0) x (p2 - p1) and constant: n . x + d = 0.
  float nx = 0.0f, ny = 0.0f, nz = 0.0f;
  float d = 0.0f;
  // The cutter that made this piece in the current splitting pass; 0 for a
  // triangle taken from a mesh.
  int32_t split_id = 0;
};

// The working list of the step-by-step operations below, in insertion order.
// Empty between operations.
extern std::list<CSGTriangle*> csg_tri_list;

// Where the last hit of RayTriangleIntersect lies (MeshCSG's own casts do
// not go through it and leave these alone).
extern float csg_ray_hit_x, csg_ray_hit_y, csg_ray_hit_z;

// The same result through the plain all-pairs walk over csg_tri_list.
Mesh* MeshCSG_AllPairs(Mesh* a, Mesh* b, int kind);

// --- steps ---------------------------------------------------------------
// A copy of m (no parent, at the origin) whose vertices and normals are m's
// in world space.
Mesh* CopyMeshToWorld(Mesh* m);
// Appends m's triangles, surface by surface, to csg_tri_list.
void AddMeshTriangles(Mesh* m);
// Appends one triangle unless it is degenerate. A triangle taken from a mesh
// (split_id 0) is refused only when it has no area or a coordinate is not a
// number; a piece made by splitting also needs a height over its first edge
// and every edge length of at least 0.01.
void AddCSGTriangle(Mesh* mesh, Surface* surf, float x0, float y0, float z0, float u0, float v0, float x1, float y1,
                    float z1, float u1, float v1, float x2, float y2, float z2, float u2, float v2, int32_t split_id);
// Frees every record of csg_tri_list and empties it.
void ClearCSGTriangles();
// Height of the triangle over its edge p0-p1, measured in double from the
// cross product so that needles come out as thin as they are (0 for a
// zero-length base, NaN for a coordinate that is not a number).
float TriangleHeight(const float p0[3], const float p1[3], const float p2[3]);
// 1 when the segment s0-s1 crosses the plane (n, d) within its length; the
// crossing point goes to point whenever the segment is not parallel to it.
int SegmentPlaneIntersect(const float s0[3], const float s1[3], const float n[3], float d, float point[3]);
// 1 when R's plane crosses an edge of T; with do_split 1 T's pieces are
// appended to csg_tri_list with the given split_id (T itself stays).
int SplitTriangle(const CSGTriangle* T, const CSGTriangle* R, int do_split, int32_t split_id);
// 1 when the two triangles' boxes (each at least 0.01 on every axis) touch.
int TriangleBoxesOverlap(const CSGTriangle* T, const CSGTriangle* R);
// One splitting pass over M's triangles in csg_tri_list.
void SplitMeshTriangles(Mesh* M);
// Nearest hit distance of the ray (65536 for none), or with nearest 0 the
// number of hits.
float NearestRayHit(Mesh* m, const float origin[3], const float dir[3], int ray, int front_only, int reversed,
                    int nearest);
// 1 when the ray (ray 1) or segment (ray 0) s0-s1 meets the triangle; the
// point goes to csg_ray_hit_x/y/z.
int RayTriangleIntersect(const float s0[3], const float s1[3], const float q0[3], const float q1[3], const float q2[3],
                         int ray, int front_only, int reversed);
// Rebuilds M's surfaces from its pieces in csg_tri_list that the ray casts
// against other keep.
void KeepCSGTriangles(Mesh* M, Mesh* other, int keep_inside, int keep_coplanar);
