#pragma once
// Triangle-against-triangle intersection of meshes in world space.
//
// Each pair is decided by Moeller's interval test (1997) with the 1e-6
// epsilon on the signed plane distances and its coplanar branch. Mesh's
// MeshesIntersect answers whether any pair of the two meshes' triangles
// intersects or touches; it only skips pairs the test would reject at its
// plane tests anyway, so it answers as the walk over every pair does.

class Mesh;

// 1 when triangle V and triangle U intersect or touch.
int TriTriIntersect(const float V0[3], const float V1[3], const float V2[3], const float U0[3],
                    const float U1[3], const float U2[3]);
// 1 when the coplanar triangles V and U overlap; N is V's normal.
int CoplanarTriTri(const float N[3], const float V0[3], const float V1[3], const float V2[3],
                   const float U0[3], const float U1[3], const float U2[3]);
// The walk over every pair (with both orders of the test), stopping at the
// first that intersects: the reference for Mesh::MeshesIntersect.
int MeshesIntersect_AllPairs(Mesh* a, Mesh* b);
