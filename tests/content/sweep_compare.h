#pragma once
// Comparing a terrain-family entity's bounded collision trees with its
// reference form (Terrain::col_unbounded_line): the same moves run through
// both, sweep by sweep as the static collision pass runs them, must find
// the same contacts to the bit.

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "engine/content/terrain.h"
#include "engine/core/collision_manager.h"
#include "engine/core/collision_query.h"
#include "engine/core/collision_tree.h"

namespace sweep_compare {

// A small fixed-seed generator, so every run and every build draws the
// same sweeps.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    state_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi).
  float Uniform(float lo, float hi) {
    return lo + (hi - lo) * static_cast<float>(static_cast<double>(Next() >> 11) * 0x1.0p-53);
  }
  bool Chance(float p) { return Uniform(0.0f, 1.0f) < p; }

 private:
  uint64_t state_;
};

// A move: from, to (world space) and the ellipsoid's radii.
struct Move {
  float from[3], to[3];
  float rx, ry;
};

using Triangles = std::vector<std::vector<float>>;  // corners, terrain space, tree order

// The triangles of the current tree as corner lists, in tree order.
inline Triangles TreeTriangles(const Terrain* t) {
  Triangles out;
  const MeshCollider& tree = *t->col_tree;
  for (const MeshInfo::Triangle& tri : tree.triangles) {
    std::vector<float> c;
    for (int v : {tri.vert0, tri.vert1, tri.vert2}) {
      c.insert(c.end(), {tree.vertices[v].x, tree.vertices[v].y, tree.vertices[v].z});
    }
    out.push_back(c);
  }
  return out;
}

// The triangles of `whole` that `part` leaves out, when `part` keeps the
// rest in the same order; false when it holds anything else.
inline bool LeftOut(const Triangles& part, const Triangles& whole, Triangles* out) {
  size_t j = 0;
  for (const auto& p : part) {
    while (j < whole.size() && whole[j] != p) out->push_back(whole[j++]);
    if (j == whole.size()) return false;
    ++j;
  }
  out->insert(out->end(), whole.begin() + static_cast<long>(j), whole.end());
  return true;
}

// The soonest contact of the info's current sweep with these triangles on
// their own, as the collision pass looks for it; time 2 when there is none.
inline CollisionHit SweepAgainst(const Triangles& tris, CollisionInfo* info, const CollisionTransform& transform) {
  CollisionHit hit;
  MeshInfo* mi = NewMeshInfo();
  for (size_t i = 0; i < tris.size(); ++i) {
    const std::vector<float>& c = tris[i];
    for (int k = 0; k < 3; ++k) AddVertexToInfo(mi, c[3 * k], c[3 * k + 1], c[3 * k + 2]);
    const int v = 3 * static_cast<int>(i);
    AddTriangleToInfo(mi, static_cast<int>(i), v, v + 1, v + 2, 0);
  }
  MeshCollider* tree = NewMeshCollider(mi);
  DeleteMeshInfo(mi);
  const CollisionResults saved = collision_results;
  if (!CollisionDetect(info, &hit, transform, tree, kCollisionMethodPolygon)) hit.time = 2.0f;
  collision_results = saved;
  DeleteMeshCollider(tree);
  return hit;
}

inline bool Same(const CollisionVector& a, const CollisionVector& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
inline std::string Show(const CollisionVector& v) {
  std::ostringstream s;
  s.precision(9);
  s << "(" << v.x << ", " << v.y << ", " << v.z << ")";
  return s.str();
}

// One form's state in a move run in both forms side by side.
struct Side {
  CollisionInfo* info = nullptr;
  bool going = true;
  Triangles tree;
  CollisionHit hit;
  bool found = false;
  CollisionResults results;
  std::vector<float> corners;
};

// What the comparison of one move saw.
struct MoveCheck {
  long long line_triangles = 0, bounded_triangles = 0;
  int contacts = 0;
  std::string fault;  // empty when everything held
};

// A move against the terrain as the static collision pass runs it (sweep,
// respond, sweep again with what is left), in the reference form and in the
// bounded form side by side. Sweep by sweep: the bounded tree keeps only
// triangles of the reference tree, in order; what it leaves out cannot touch
// the sweep; the soonest contact is the same to the bit, from the same
// triangle. Where a tree numbers its triangles by their place in it (the
// terrain's and the geosphere's) the reporting triangle's corners are
// compared too; otherwise its surface and number.
inline MoveCheck CompareMove(Terrain* t, const Move& m, int response, bool numbered_by_place = true) {
  MoveCheck mc;
  CollisionTransform transform;
  EngineSpaceTransform(t->mat, transform);
  Side side[2];  // 0: infinite line, 1: bounded
  for (Side& s : side) {
    s.info = NewCollisionInfo(m.to[0], m.to[1], m.to[2], m.from[0], m.from[1], m.from[2], m.rx, m.ry, m.rx);
  }
  std::ostringstream fault;
  fault.precision(9);
  for (int sweep = 0; fault.str().empty() && (side[0].going || side[1].going); ++sweep) {
    if (side[0].going != side[1].going) {
      fault << "sweep " << sweep << ": one form stopped, the other went on";
      break;
    }
    for (int f = 0; f < 2; ++f) {
      Side& s = side[f];
      Terrain::col_unbounded_line = f == 0;
      t->TreeCheck(s.info);
      Terrain::col_unbounded_line = false;
      (f == 0 ? mc.line_triangles : mc.bounded_triangles) += static_cast<long long>(t->col_tree->triangles.size());
      s.tree = TreeTriangles(t);
      s.hit = CollisionHit();
      s.found = CollisionDetect(s.info, &s.hit, transform, t->col_tree, kCollisionMethodPolygon);
      s.results = collision_results;
      s.corners.clear();
      if (s.found && numbered_by_place) {
        s.corners = s.tree.at(static_cast<size_t>(s.hit.triangle));
      } else if (s.found) {
        s.corners = {static_cast<float>(s.hit.surface), static_cast<float>(s.hit.triangle)};
      }
    }
    if (side[0].found != side[1].found) {
      fault << "sweep " << sweep << ": a contact in one form only";
      break;
    }
    // Both forms sweep the very same segment.
    Triangles dropped;
    if (!LeftOut(side[1].tree, side[0].tree, &dropped)) {
      fault << "sweep " << sweep << ": the bounded tree holds a triangle the line's does not";
      break;
    }
    const CollisionHit alone = SweepAgainst(dropped, side[1].info, transform);
    if (alone.time <= 1.0f) {
      fault << "sweep " << sweep << ": a triangle left out touches at time " << alone.time;
      break;
    }
    if (side[0].found) {
      if (side[0].hit.time != side[1].hit.time) {
        fault << "sweep " << sweep << ": times " << side[0].hit.time << " and " << side[1].hit.time;
        break;
      }
      if (side[0].corners != side[1].corners) {
        fault << "sweep " << sweep << ": another triangle reports the contact";
        break;
      }
      if (!Same(side[0].hit.normal, side[1].hit.normal)) {
        fault << "sweep " << sweep << ": same triangle, normals " << Show(side[0].hit.normal) << " and "
              << Show(side[1].hit.normal);
        break;
      }
    }
    if (!side[0].found) break;
    ++mc.contacts;
    CollisionVector contact[2];
    for (int f = 0; f < 2; ++f) {
      collision_results = side[f].results;
      side[f].going = CollisionResponse(side[f].info, &side[f].hit, response);
      contact[f] = collision_results.contact;
    }
    if (!Same(contact[0], contact[1])) {
      fault << "sweep " << sweep << ": contacts " << Show(contact[0]) << " and " << Show(contact[1]);
    }
  }
  if (fault.str().empty()) {
    CollisionVector end[2];
    bool placed[2];
    for (int f = 0; f < 2; ++f) {
      placed[f] = CollisionFinal(side[f].info);
      end[f] = collision_results.final;
    }
    if (placed[0] != placed[1]) {
      fault << "placed in one form only";
    } else if (placed[0] && !Same(end[0], end[1])) {
      fault << "ends at " << Show(end[0]) << " and " << Show(end[1]);
    }
  }
  for (Side& s : side) DeleteCollisionInfo(s.info);
  mc.fault = fault.str();
  return mc;
}

}  // namespace sweep_compare
