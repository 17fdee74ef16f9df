#pragma once
// An operand's edges: each pair of vertices that a triangle joins, once,
// numbered in the order of their ends, with each vertex's edges, the edges
// left open and the vertices' normals. Built over the pool to the same
// numbers and lists as on one thread.

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/core/worker_pool.h"
#include "engine/mesh/csg/vec.h"

namespace csg {

// One operand as the cut sees it: welded corners and triangles, in world
// space.
struct SolidView {
  const Vec* pos = nullptr;
  int32_t verts = 0;
  const int32_t* tri = nullptr;  // three corners per triangle, counter-clockwise seen from outside
  int32_t tris = 0;
  const Vec& P(int32_t t, int k) const { return pos[tri[t * 3 + k]]; }
};

struct Edges {
  std::vector<int32_t> ends;    // two per edge: its lower vertex, then its higher
  std::vector<int32_t> of_tri;  // three per triangle: the edge from corner k to corner k + 1
  std::vector<int32_t> owner;   // per edge: the first triangle that uses it
  // Per vertex, its edges in their order: at [first[v], first[v + 1]) of list.
  std::vector<int32_t> first, list;
  // The ends (lower, higher) of each edge used more one way than the other
  // (none for a closed operand).
  std::vector<int32_t> open_ends;
  // Not from a job of the pool: the building shares its work over it.
  void Build(const SolidView& s);
  int32_t Count() const { return static_cast<int32_t>(owner.size()); }

 private:
  // Each triangle's sides listed at their lower vertex as (higher vertex
  // << 32 | side), a side being 3 t + k for the side from corner k: vertex
  // v's at [at_[v], at_[v + 1]) of sides_. Per vertex, where the edges it is
  // the lower end of are numbered from (edge_first_) and, at v + 1, how many
  // it is the higher end of (uppers_); cursor_ is the listings' scratch.
  std::vector<int32_t> at_, cursor_, edge_first_, uppers_;
  // The scans' per-run scratch, and the edges used more one way than the other.
  std::vector<int32_t> run_sums_, open_edges_;
  std::vector<uint64_t> sides_;
  std::vector<uint8_t> open_;
  // Listing over the pool: per run of triangles, its sides by range of
  // vertices, and each range's sides with their lower vertices.
  std::vector<int32_t> slot_, range_first_, lower_;
  std::vector<uint64_t> code_;
  void ListSides(const SolidView& s);
};

// Unit normals of the vertices, each the sum of its triangles' normals
// weighted by the angle they have there (as a pseudo-angle): the direction
// the moved operand's corners move in the configuration every test
// decides. Not from a job of the pool.
// Where that sum leans into a face round the vertex (a saddle, the inner
// corner of a notch), the direction leaning out of every face is taken
// instead, where there is one, so that the step moves every face the same
// way: out for a grown operand, in for a shrunk one.
struct NormalScratch {
  std::vector<uint8_t> leans_in;
  std::vector<Vec> cross;  // per triangle, (p1 - p0) x (p2 - p0)
  std::vector<double> length;
  // Per run of triangles and range of vertices, the corners counted, then
  // where the run's go; where each range's begin; the corners by range.
  std::vector<int32_t> slot, range_first, corners;
  std::vector<std::pair<int32_t, Vec>> faces;
  std::vector<Vec> round;
};
void VertexNormals(const SolidView& s, std::vector<Vec>& normals, NormalScratch& scratch);

}  // namespace csg
