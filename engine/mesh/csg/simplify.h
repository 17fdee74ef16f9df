#pragma once
// The clean-up after the cut, on the result's vertices that the cut made.
//
// Crossings lying closer together than the result's smallest feature (the
// other's surface passing near a corner) make edges and triangles too small
// for float corners to keep apart: those edges are collapsed and those
// needles' long edges flipped away, so that no result holds an edge or a
// height under `min_edge` that its operands did not have. And a crossing
// whose every triangle lies in one plane with the same surface and texture
// mapping (a cut of an earlier result through a flat face, which crossed
// that face's inner edges), or on a straight line between two such planes,
// changes nothing where it is: it is removed, so that results fed back in
// do not grow with every cut. So is an operand's corner left only in the
// other's triangles, none of whose sources has it for a corner (a cone's
// apex touching a face from inside). Where the two operands had a face in
// one place (a cylinder standing on a cube) the cut keeps one operand's
// piece there; where the other's face goes on beyond it, in one plane with
// one brush, the piece takes that face for its source, and the outline it
// left goes the same way. Every change keeps each edge used once each way,
// so a closed result stays closed.

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/core/worker_pool.h"
#include "engine/mesh/csg/box_tree.h"
#include "engine/mesh/csg/edges.h"
#include "engine/mesh/csg/output.h"
#include "engine/mesh/csg/point_weld.h"
#include "engine/mesh/csg/radix.h"
#include "engine/mesh/csg/tolerance.h"
#include "engine/mesh/csg/union_find.h"

namespace csg {

// What the result's triangles inherit from their source triangles: the
// plane, the surface and the texture mapping.
struct SourceLook {
  SolidView view[2];
  const Vec* normal[2] = {nullptr, nullptr};  // unit, per triangle
  const int32_t* group[2] = {nullptr, nullptr};
  const float* uv[2] = {nullptr, nullptr};  // six per triangle
  // Per group of b, the group of a written into one surface with it (-1:
  // none); and each operand's triangles near the other, to find the source
  // face lying under a point. Without them no face is handed over.
  const int32_t* b_group_in_a = nullptr;
  const BoxTree* tree[2] = {nullptr, nullptr};
  const std::vector<AABB>* boxes[2] = {nullptr, nullptr};
  const std::vector<int32_t>* items[2] = {nullptr, nullptr};
};

class Simplifier {
 public:
  // The limits are the tolerance's (Cleanup); b's triangles are turned
  // round where mesh.b_turned says so. The passes, in their order: the
  // crossings within reach of each other are welded and the twins the cut
  // made dropped; then in rounds, each looking only where the one before
  // changed something, short edges collapsed, needles flipped or collapsed
  // and crossings that change nothing removed; then the pieces of a face
  // the two shared handed over, and rounds again where that changed
  // something; then the twins the rounds made dropped too.
  void Run(Output& mesh, const SourceLook& look, const Cleanup& limits);

 private:
  // Source normals this close are one plane's (with the vertex test on
  // the plane).
  static constexpr double kParallel = 1e-9;
  // Into active_ the triangles with a crossing for a corner (false: none).
  bool FindActive();
  void WeldCoincident();
  void DropTwins();
  // The fans of the vertices near a crossing, as they are after the weld.
  void IndexFans();
  // Where the two operands had a face in one place, the cut kept one of
  // them there by its tie rule, and where the other's face goes on beyond,
  // the piece kept would leave its outline in that face: such pieces are
  // handed to the face that goes on (their source becomes its triangle).
  bool HandOverCoveredPieces();
  // The triangle across edge k of t (-1: none found).
  int32_t Across(int32_t t, int k) const;
  // Whether x and y lie in one plane, face one way and are written with
  // one brush, so that one's surface can take the other's place.
  bool OnePlaneAndBrush(const OutTri& x, const OutTri& y) const;
  // The other operand's source triangle in t's plane that t's centre lies
  // on, or -1.
  int32_t CoveringSource(const OutTri& t) const;
  // The three passes of a round, each true where it changed something;
  // each looks at the triangles with a corner the round looks at.
  bool LookedAt(const OutTri& r) const;
  bool CollapseShortEdges();
  bool FlipNeedles();
  bool RemoveFlatCrossings();
  // Rounds of the three passes until one changes nothing (or kRounds).
  void Rounds();
  // Triangle t rewritten by the pass (a collapse or a flip).
  void Changed(int32_t t);
  // Into wanted_, over the pool where active_ is long, whether the pass
  // has work for each triangle of active_ as it stands (wants(t)); true
  // where it did so. The pass then passes over a triangle not wanted and
  // not changed since (Skipped), as it would find nothing to do there.
  template <class Wants>
  bool FindWanted(Wants&& wants);
  bool Skipped(size_t i, bool found) const;
  // The live triangles kept, in their order.
  void KeepLive();

  // The triangles round v, in their order (Fan: into fan_); in any order
  // and maybe twice, for the tests that only ask which are there.
  void FanOf(int32_t v, std::vector<int32_t>& fan) const;
  void FanAnyOrder(int32_t v, std::vector<int32_t>& fan) const;
  const std::vector<int32_t>& Fan(int32_t v);
  // Collapses edge v-u, v going to u, where Collapsible says it may.
  bool Collapse(int32_t v, int32_t u, bool keep_shape);
  // Whether edge v-u may collapse, v going to u, around being v's fan;
  // the two triangles of the edge and their third corners. Where the shape
  // is kept, FanLooksAlike(around) must hold as well.
  bool Collapsible(int32_t v, int32_t u, bool keep_shape, const std::vector<int32_t>& around,
                   std::vector<int32_t>& fan_u, int32_t shared[2], int32_t other[2]) const;
  // Whether the triangles of `around` that lie in one plane look alike
  // (their sources into `sources`, one triangle each).
  bool FanLooksAlike(const std::vector<int32_t>& around, std::vector<OutTri>& sources) const;
  // v marked for the next round, and as changed round it for this one's guesses.
  void Mark(int32_t v);
  bool Flip(int32_t t, int k);
  // Whether the triangle made of t's edge k and corner c would fold over
  // the triangle across that edge (Across): facing the other way, c in
  // that triangle's plane and on its side of the edge (a face drawn over
  // itself, which a thin wedge's knife edge invites where its two faces lie
  // within min_edge of each other).
  bool FoldsOver(int32_t t, int k, int32_t c) const;
  void Activate(int32_t t);
  // A crossing the round looks at, as guessed: the neighbour its fan
  // collapses towards (-1: none) and the neighbours (ring_n of them, kept
  // where there are at most kGuessRing), whose fans the guess read.
  static constexpr int32_t kGuessRing = 14;
  struct CrossingGuess {
    int32_t target = -1, ring_n = 0;
    int32_t ring[kGuessRing];
  };
  struct GuessScratch {
    std::vector<int32_t> fan, fan_u, ring, ahead, behind;
    std::vector<OutTri> sources;
  };
  void Guess(int32_t v, GuessScratch& sc, CrossingGuess& g) const;
  // Whether operand vertex v, sc.fan its triangles, is a corner of none of
  // their sources (a point the cut put in them, as a crossing is) and
  // closed round.
  bool MadeByCut(int32_t v, GuessScratch& sc) const;
  bool OnThreePlanes(const std::vector<int32_t>& fan) const;
  bool SameLook(const OutTri& x, const OutTri& y) const;
  Vec SourceNormal(const OutTri& t) const;
  double Height(const Vec& a, const Vec& b, const Vec& c) const;
  // Triangle t come to vertex v.
  void More(int32_t v, int32_t t);

  // The call: what is cleaned up, with what.
  Output* mesh_ = nullptr;
  const SourceLook* look_ = nullptr;
  bool flip_b_ = false;
  Cleanup limits_;

  // Where every pass looks. The triangles on a crossing (and those flips
  // brought in), and the vertices they use (WeldCoincident).
  std::vector<int32_t> active_;
  std::vector<uint8_t> is_active_, near_;
  // The vertices round what the last round changed, and those this round
  // looks at; and those whose fans changed since the round's guesses were
  // made. Collapse and Flip mark them.
  std::vector<uint8_t> dirty_, looking_, touched_;

  // The fans (IndexFans; Collapse and Flip add to them). Per vertex, the
  // triangles using it: at [first_[v], first_[v + 1]) of list_ as built,
  // and those that came to it since in more_, a list from more_first_[v]
  // (-1: none) through each entry's next.
  std::vector<int32_t> first_, list_, cursor_;
  struct MoreTri {
    int32_t tri, next;
  };
  std::vector<MoreTri> more_;
  std::vector<int32_t> more_first_;

  // Collapse's and Flip's: the fans they read, the sources of v's fan,
  // and the vertex around_ is the fan of.
  std::vector<int32_t> fan_, fan_u_, around_;
  std::vector<OutTri> sources_;
  int32_t around_of_ = -1;

  // Per triangle, whether the pass changed it, and those it changed; per
  // triangle of active_, whether the pass has work for it (FindWanted).
  std::vector<uint8_t> changed_, wanted_;
  std::vector<int32_t> changed_list_;

  // HandOverCoveredPieces': the triangles to look at, and those handed over.
  std::vector<int32_t> handing_;
  std::vector<uint8_t> handed_;

  // RemoveFlatCrossings': the crossings looked at (less first_crossing),
  // their guesses, and the guess made on the spot.
  std::vector<int32_t> looked_;
  std::vector<CrossingGuess> guesses_;
  CrossingGuess now_;
  GuessScratch scratch_[WorkerPool::kMaxThreads];

  // WeldCoincident's: the vertices near a crossing, their positions, those
  // in order along a slanted direction, and the vertices put together.
  std::vector<int32_t> nearby_;
  std::vector<Vec> nearby_pos_;
  SweepOrder sweep_;
  UnionFind joined_;

  // DropTwins': a key per triangle, the keys as numbers and their places
  // in keys_, for the sort.
  struct TwinKey {
    int32_t v[3];
    int32_t t;
  };
  std::vector<TwinKey> keys_;
  std::vector<uint64_t> codes_;
  std::vector<int32_t> code_of_;
  RadixScratch<uint64_t> radix_;

  // Any pass's: triangles or vertices picked out over the pool, and where
  // each run's begin; the triangles left, as KeepLive gathers them.
  std::vector<int32_t> gathered_, run_first_;
  std::vector<OutTri> live_;
};

}  // namespace csg
