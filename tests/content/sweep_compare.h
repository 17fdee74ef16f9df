#pragma once
// Comparing a terrain-family entity's bounded collision trees with its
// reference form (Terrain::col_unbounded_line): the same moves run through
// both, sweep by sweep as the static collision pass runs them, must find
// the same contacts to the bit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "engine/content/terrain.h"
#include "engine/core/collision_manager.h"
#include "engine/core/collision_query.h"
#include "engine/core/collision_tree.h"
#include "engine/core/pick.h"
#include "engine/core/pivot.h"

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

// Where an entity under test stands: position, rotation, scale (and, for
// grids, the size it is made with).
struct Placement {
  const char* name;
  int size;
  float pos[3], turn[3], scale[3];
};

inline void Place(Entity* e, const Placement& p) {
  e->PositionEntity(p.pos[0], p.pos[1], p.pos[2]);
  e->RotateEntity(p.turn[0], p.turn[1], p.turn[2]);
  e->ScaleEntity(p.scale[0], p.scale[1], p.scale[2]);
}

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

// What a run of moves compared in both forms saw.
struct Tally {
  long long line_triangles = 0, bounded_triangles = 0;
  int moves_with_contacts = 0, faults = 0;
};

// `moves` moves drawn by next(rnd), each with a random response, through
// CompareMove; the first few faults are reported as failures.
template <typename NextMove>
Tally CompareMoves(Terrain* t, int moves, Random& rnd, NextMove next, bool numbered_by_place = true) {
  Tally tally;
  for (int i = 0; i < moves; ++i) {
    const Move m = next(rnd);
    const int response = 1 + static_cast<int>(rnd.Next() % 3);  // stop, slide, slide without slopes
    const MoveCheck mc = CompareMove(t, m, response, numbered_by_place);
    tally.line_triangles += mc.line_triangles;
    tally.bounded_triangles += mc.bounded_triangles;
    if (mc.contacts > 0) ++tally.moves_with_contacts;
    if (!mc.fault.empty() && ++tally.faults <= 5) {
      ADD_FAILURE() << "move " << i << " from " << m.from[0] << "," << m.from[1] << "," << m.from[2] << " to "
                    << m.to[0] << "," << m.to[1] << "," << m.to[2] << ", radii " << m.rx << " x " << m.ry
                    << ", response " << response << ": " << mc.fault;
    }
  }
  return tally;
}

// Picks along moves drawn by next(rnd), with and without a radius, in both
// forms: the entity, point, normal and time agree to the bit.
struct PickTally {
  int hits = 0, mismatches = 0;
};

template <typename NextMove>
PickTally ComparePicks(Terrain* t, int picks, Random& rnd, NextMove next) {
  PickTally tally;
  for (int i = 0; i < picks; ++i) {
    const Move m = next(rnd);
    const float radius = rnd.Chance(0.4f) ? 0.0f : m.rx;
    float got[2][8];
    for (int form = 0; form < 2; ++form) {
      Terrain::col_unbounded_line = form == 0;
      Entity* e = LinePick(m.from[0], m.from[1], m.from[2], m.to[0] - m.from[0], m.to[1] - m.from[1],
                           m.to[2] - m.from[2], radius);
      const float r[8] = {e == t ? 1.0f : 0.0f, picked_x, picked_y, picked_z, picked_nx, picked_ny, picked_nz,
                          picked_time};
      std::copy(r, r + 8, got[form]);
    }
    Terrain::col_unbounded_line = false;
    if (got[0][0] != 0.0f) ++tally.hits;
    if (!std::equal(got[0], got[0] + 8, got[1]) && ++tally.mismatches <= 5) {
      ADD_FAILURE() << "pick " << i << ": line hit " << got[0][0] << " at " << got[0][1] << "," << got[0][2] << ","
                    << got[0][3] << " time " << got[0][7] << "; bounded hit " << got[1][0] << " at " << got[1][1]
                    << "," << got[1][2] << "," << got[1][3] << " time " << got[1][7];
    }
  }
  return tally;
}

// n balls for collision passes against t, of the three responses in turn
// (types 1, 3 and 4 against t's type 2), each with the radii of a move
// drawn by next(rnd) and standing 2 units over its start.
template <typename NextMove>
std::vector<Pivot*> BallsOfEachResponse(Terrain* t, int n, Random& rnd, NextMove next) {
  t->EntityType(2);
  Collisions(1, 2, kCollisionMethodPolygon, kCollisionResponseStop);
  Collisions(3, 2, kCollisionMethodPolygon, kCollisionResponseSlide);
  Collisions(4, 2, kCollisionMethodPolygon, kCollisionResponseSlideNoSlopes);
  std::vector<Pivot*> balls;
  for (int b = 0; b < n; ++b) {
    const Move m = next(rnd);
    Pivot* ball = Pivot::CreatePivot(nullptr);
    ball->EntityRadius(m.rx, m.ry);
    ball->PositionEntity(m.from[0], m.from[1] + 2.0f, m.from[2]);
    ball->EntityType(b % 3 == 0 ? 1 : b % 3 == 1 ? 3 : 4);
    ball->ResetEntity();
    balls.push_back(ball);
  }
  return balls;
}

// What whole collision passes run in both forms saw.
struct PassTally {
  int contacts = 0, faults = 0;
};

// `updates` collision passes over the balls, each pushed by push(ball)
// first, every update run from the same state once in each form: the
// records (count, whether t was touched, point, normal, time) and the end
// positions agree to the bit (the triangle's number aside: its place in a
// tree the two forms fill differently). The next update starts from where
// this one left the balls.
template <typename Push>
PassTally ComparePasses(Terrain* t, const std::vector<Pivot*>& balls, int updates, Push push) {
  PassTally tally;
  for (int u = 0; u < updates; ++u) {
    std::vector<float> before;
    for (Pivot* ball : balls) {
      push(ball);
      before.insert(before.end(),
                    {ball->EntityX(1), ball->EntityY(1), ball->EntityZ(1), ball->old_x, ball->old_y, ball->old_z});
    }
    std::vector<float> seen[2];
    for (int form = 0; form < 2; ++form) {
      for (size_t b = 0; b < balls.size(); ++b) {
        const float* s = &before[6 * b];
        balls[b]->PositionEntity(s[0], s[1], s[2], 1);
        balls[b]->old_x = s[3];
        balls[b]->old_y = s[4];
        balls[b]->old_z = s[5];
      }
      Terrain::col_unbounded_line = form == 0;
      UpdateCollisions();
      Terrain::col_unbounded_line = false;
      for (Pivot* ball : balls) {
        seen[form].push_back(static_cast<float>(ball->CountCollisions()));
        for (int i = 1; i <= ball->CountCollisions(); ++i) {
          seen[form].insert(seen[form].end(), {ball->CollisionEntity(i) == t ? 1.0f : 0.0f, ball->CollisionX(i),
                                               ball->CollisionY(i), ball->CollisionZ(i), ball->CollisionNX(i),
                                               ball->CollisionNY(i), ball->CollisionNZ(i), ball->CollisionTime(i)});
        }
        seen[form].insert(seen[form].end(), {ball->EntityX(1), ball->EntityY(1), ball->EntityZ(1)});
        if (form == 1) tally.contacts += ball->CountCollisions();
      }
    }
    if (seen[0] != seen[1]) ++tally.faults;
    for (Pivot* ball : balls) {
      ball->old_x = ball->EntityX(1);
      ball->old_y = ball->EntityY(1);
      ball->old_z = ball->EntityZ(1);
    }
  }
  return tally;
}

// Nine balls of the three responses pushed about over t for thirty
// updates, with gravity, each update run in both forms (ComparePasses):
// no fault, and enough contacts for that to mean something. Frees the
// balls and the collision pairs.
template <typename NextMove>
void ExpectPassesAlike(Terrain* t, Random& rnd, NextMove next) {
  constexpr int kBalls = 9, kUpdates = 30;
  const std::vector<Pivot*> balls = BallsOfEachResponse(t, kBalls, rnd, next);
  const PassTally tally = ComparePasses(t, balls, kUpdates, [&rnd](Pivot* ball) {
    ball->TranslateEntity(rnd.Uniform(-0.8f, 0.8f), rnd.Uniform(-1.0f, 0.2f), rnd.Uniform(-0.8f, 0.8f));
  });
  EXPECT_EQ(tally.faults, 0);
  EXPECT_GT(tally.contacts, kBalls * kUpdates / 3);
  ClearCollisions();
  for (Pivot* ball : balls) ball->FreeEntity();
}

}  // namespace sweep_compare
