#pragma once
// Constructive solid geometry on meshes: union, difference and intersection.
//
// MeshCSG works in double precision on world copies of both operands with
// one tolerance per call that follows their size (its stages are in
// engine/mesh/csg/): for closed operands the result is closed and encloses
// the volume of the same triangles' union, difference or intersection. Of
// two faces lying in one plane and facing the same way, b's part is kept
// once for union and intersection and a's dropped for difference; faces
// touching back to back leave a union and give an intersection nothing. The
// plain step-by-step form is in engine/mesh/csg/all_pairs.h.

class Mesh;

constexpr int CSG_SUBTRACT = 0;
constexpr int CSG_ADD = 1;
constexpr int CSG_INTERSECT = 2;

// A new mesh combining a and b by kind (CSG_ADD, CSG_SUBTRACT, CSG_INTERSECT;
// other values follow the same keep rules). No mesh when an operand is null.
//
// One call at a time: the stages keep one set of scratch between calls,
// each call sets how many of the pool's threads it shares, and the pool
// takes one job at a time; so two threads must not be in MeshCSG (or in
// SetMeshCSGThreads) at once, as none may use the meshes it reads and makes
// while it runs.
Mesh* MeshCSG(Mesh* a, Mesh* b, int kind);

// The thread count of the worker pool MeshCSG's stages may share (the
// calling one included); results never depend on it.
int MeshCSGThreads();
// Sets that count (at most 16); 0 goes back to one per core chosen by size,
// 1 works on the calling thread alone.
void SetMeshCSGThreads(int n);
