#pragma once
// Welding points: each point joins the nearest point within a reach that
// started a vertex before it (ties to the earlier), or starts one, as one
// thread taking them in order would; here shared over the pool, to the
// same vertices.

#include <cstdint>
#include <vector>

#include "engine/core/worker_pool.h"
#include "engine/mesh/csg/hash_table.h"
#include "engine/mesh/csg/point_grid.h"
#include "engine/mesh/csg/tolerance.h"
#include "engine/mesh/csg/vec.h"

namespace csg {

// The first point of each source among points with sources (TakeFirsts):
// per source its first point, per point its first's place among the
// firsts, their positions and, once welded, their vertices.
struct Firsts {
  std::vector<int32_t> first_of, place, run_first, vertex;
  std::vector<Vec> pos;
};

// Scratch of ExactWeld.
struct WeldScratch {
  CellTable cells;
  std::vector<int32_t> same, first, rep, id, crowd, crowd_rep, run_count;
  std::vector<uint8_t> crowded;
  PointGrid grid;
  // Per pool thread: by a position's key, the first point there within
  // the run under way.
  HashTable<int32_t, uint32_t> seen[WorkerPool::kMaxThreads];
};

// Welds points [0, n) as one thread taking them in order would: a point
// joins the nearest point within the reach that started a vertex before it
// (ties to the earlier), or starts one. Gives each point's vertex (numbered
// in the order they start) and the vertices' positions.
void ExactWeld(const Vec* pts, int32_t n, const Reach& reach, WeldScratch& ws, std::vector<int32_t>& vertex,
               std::vector<Vec>& pos);
// Points [0, n) with a source each (src[i] < 0: none), the first point of
// each source in order: their positions into f.pos and, per point, the
// place of its source's first among them into f.place.
void TakeFirsts(const Vec* pts, const int32_t* src, int32_t n, int32_t sources, Firsts& f);
// Each point given its first's vertex, once f.vertex holds the weld of the
// firsts.
void FollowFirsts(const Firsts& f, std::vector<int32_t>& vertex);
// The weld of points [0, n) (as ExactWeld) through the firsts of their
// sources.
void WeldBySource(const Vec* pts, const int32_t* src, int32_t n, int32_t sources, const Reach& reach, WeldScratch& ws,
                  Firsts& f, std::vector<int32_t>& vertex, std::vector<Vec>& pos);

}  // namespace csg
