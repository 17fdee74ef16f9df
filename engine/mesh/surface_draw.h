#pragma once
// One surface's draw reduced to what its GL calls read, for the camera's
// pass: it notes these while its walk has the mesh, its surfaces and their
// brushes at hand, then draws from the records alone, one contiguous array,
// instead of going back to every mesh, surface and brush after the GL calls
// of the draws before have pushed them out of the cache.

#include <cstdint>
#include <vector>


class Mesh;
class Surface;

// The material a surface is drawn with: the entity's brush over the
// surface's.
struct DrawMaterial {
  float colour[4];
  float shine;
  int32_t blend;
  int32_t blend_src, blend_dst;  // for the custom mode, from the brush whose mode is used; else 0
  int32_t fx;
};

// Plain data, made field by field: nothing is set twice.
struct SurfaceDraw {
  float mat[16];  // the mesh's matrix, as GL takes it
  DrawMaterial material;
  // Buffer names of the surface.
  uint32_t coords, normals, colours, tris;
  int32_t count;       // corners drawn
  uint8_t mesh_start;  // the mesh's first surface: the mesh's set-up comes first
  uint8_t ordered;     // the mesh has an order
  uint8_t blended;     // the surface's alpha_enable
  uint8_t complete;    // its arrays hold everything the draw reads
  const Mesh* mesh;
  const Surface* surface;
};

// Appends one record per surface of mesh, in drawing order, when all of it
// can be drawn from records: a plain Mesh (no class built on it), not
// animated, with at least one surface, every surface drawn from buffers
// that are up to date, without texture layers or a GLSL material. Otherwise
// appends nothing and returns false: the mesh is drawn by its own Render.
// Reads alpha_enable, so Alpha() comes first.
bool RecordSurfaceDraws(Mesh* mesh, std::vector<SurfaceDraw>& out);

// The GL calls Mesh::Render makes for the recorded surface, in its order
// (the mesh's set-up included for its first surface).
void IssueSurfaceDraw(const SurfaceDraw& d);
