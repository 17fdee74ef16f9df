#pragma once
// Welding points within a reach: the first point at each position joins
// the nearest vertex within the reach that a point before it started (ties
// to the earlier vertex), or starts one, and the others at its position go
// with it; and moving points onto the nearest of given vertices within the
// reach. Neighbours are found by sorting the points along one slanted
// direction and sweeping a window of the reach's width: no two points
// farther apart along it than the reach are compared, and a mesh's corners
// (on a grid's lines and planes, as a primitive's are) seldom share a place
// along a slanted direction.

#include <cstdint>
#include <vector>

#include "engine/core/worker_pool.h"
#include "engine/mesh/csg/radix.h"
#include "engine/mesh/csg/tolerance.h"
#include "engine/mesh/csg/vec.h"

namespace csg {

// The first point of each source among points of sources (TakeFirsts):
// per source its first point and that point's place among the firsts, the
// firsts' positions and, once welded, their vertices.
struct Firsts {
  std::vector<int32_t> first_of, place_of_source, run_first, vertex;
  std::vector<Vec> pos;
};

// Where points lie along the sweep's direction, as places that keep their
// order (points at one place are taken in their own order): 32-bit steps
// over the points' range or, where one far point makes a step so wide
// that crowds share a place (a sweep over them would compare them all),
// the bits of the position along the direction itself.
struct SweepScale {
  double lo = 0.0, scale = 0.0;
  bool exact = false;
  // A scale of steps for places from lo to hi.
  static SweepScale Over(double lo, double hi);
  uint64_t Place(double along) const;
  int Bits() const { return exact ? 64 : 32; }
};

// Points in order along the sweep's direction, ties in the order of the
// points, with their places and positions in that order.
struct SweepOrder {
  std::vector<double> along;    // in sorted order: how far along the direction
  std::vector<int32_t> order;   // the points, sorted
  std::vector<uint32_t> place;        // in sorted order, by a scale of steps
  std::vector<uint64_t> exact_place;  // in sorted order, by an exact scale
  std::vector<Vec> pos;               // in sorted order
  // f(places), of the scale the points were sorted by.
  template <class F>
  void WithPlaces(const SweepScale& scale, F&& f) const {
    if (scale.exact) {
      f(exact_place);
    } else {
      f(place);
    }
  }
  // The range of `along` over points [0, n).
  static void Range(const Vec* pts, int32_t n, double& lo, double& hi);
  // How far along the direction a point at p looks for points within
  // `reach` of it: the reach widened by how far two such points' `along`
  // may be off their true distance (a few rounding steps of their
  // coordinates' absolute sums), so that the window misses no pair.
  static double Window(double reach, const Vec& p);
  // Sorts points [0, n) by `scale`; true where steps are crowded.
  bool Sort(const Vec* pts, int32_t n, const SweepScale& scale);
  // Sorts them by `scale`, made exact where its steps are crowded.
  void SortUncrowded(const Vec* pts, int32_t n, SweepScale& scale);

 private:
  template <class Key>
  bool SortBy(const Vec* pts, int32_t n, const SweepScale& scale, std::vector<Key>& places, RadixScratch<Key>& radix);
  std::vector<double> along_of_point_;  // `along` per point, before the sort
  RadixScratch<uint32_t> radix_;
  RadixScratch<uint64_t> exact_radix_;
};

// Scratch of WeldPoints and SnapPoints.
struct WeldScratch {
  SweepOrder sweep, onto;
  std::vector<int32_t> same, vertex_of, leader_vertex;
  std::vector<uint8_t> crowded;
  // Points within the reach of each other at different positions.
  std::vector<std::pair<int32_t, int32_t>> near;
  std::vector<std::vector<std::pair<int32_t, int32_t>>> near_of_chunk;
  std::vector<uint64_t> from;  // per point in the sweep's order: where its window starts
  std::vector<int32_t> near_first, near_list;
  // The points that repeat no recent position, and per point its first's
  // place among them.
  std::vector<int32_t> recent[WorkerPool::kMaxThreads], rep, run_first, distinct_vertex;
  std::vector<Vec> distinct_pos, snapped;
  // Which points start a vertex, the point each crowded one joins, the
  // crowded first points, those that start a vertex, and a scan's runs.
  std::vector<uint8_t> starts;
  std::vector<int32_t> joins, crowded_firsts, starters, gather_first;
  // The last snap's sweep scale.
  SweepScale snap_scale;
};

// Welds points [0, n): each point's vertex (numbered in the order they
// start) and the vertices' positions.
void WeldPoints(const Vec* pts, int32_t n, const Reach& reach, WeldScratch& ws, std::vector<int32_t>& vertex,
                std::vector<Vec>& pos);
// Each of points [0, n) at the position of the vertex of `onto` nearest it
// within the reach (ties to the lower vertex), or where it is; false where
// every point stayed where it was, to the bit, and the points stay sorted
// in ws for WeldSnapped.
bool SnapPoints(const Vec* pts, int32_t n, const std::vector<Vec>& onto, const Reach& reach, WeldScratch& ws,
                std::vector<Vec>& out);
// WeldPoints of the points the last SnapPoints with ws was given, where it
// moved none: the snap's sort of them serves the weld (its scale, over
// both sets, orders them as well, and the weld does not depend on the
// order it finds pairs in).
void WeldSnapped(int32_t n, const Reach& reach, WeldScratch& ws, std::vector<int32_t>& vertex, std::vector<Vec>& pos);
// Points [0, n), each at its source's position (point i at
// source_pos[src[i]]), the first point of each source in order: their
// positions into f.pos, and the place among them of each source's first
// (f.place_of_source).
void TakeFirsts(const Vec* source_pos, const int32_t* src, int32_t n, int32_t sources, Firsts& f);
// Each of points [0, n) given its first's vertex, once f.vertex holds the
// weld of the firsts.
void FollowFirsts(const Firsts& f, const int32_t* src, int32_t n, std::vector<int32_t>& vertex);

}  // namespace csg
