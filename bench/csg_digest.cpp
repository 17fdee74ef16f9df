// A digest of the booleans' results, to show that a change meant to leave
// them alone did: a 64-bit FNV-1a over every array of every result mesh (the
// surface count; per surface its brush's fields, its counts, positions,
// normals, both texture sets, colours and corners), a line per group of
// cases and a total. Run it before and after, on one thread and on many:
// the lines must not change.
//
// The groups: the spheres of bench_csg_native at 32, 64 and 128 segments
// (past 90 the sphere it builds over several surfaces), the second moved by
// half the radius, in the three kinds and kind 3; 40 seeded chains of three
// steps on turned, scaled and moved primitives, every kind of each step
// digested; one case of each family of the oracle tests (an operand with
// itself, a copy moved slightly, coplanar and touching faces, a shared edge
// and corner, a 1e-3 thin operand, a pair far off and a pair small, a pair
// at 1e4, nested and apart), each in every kind; and the step-by-step
// all-pairs walk on a few small pairs; and bench_csg_native's turned
// sphere pairs of 160 and 256 segments, its near copies and its coplanar
// pairs.
//
//   bench_csg_digest [--threads N]
//
// Build it optimised, e.g.
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DENGINE_TESTS=OFF
//   cmake --build build-bench --target bench_csg_digest && build-bench/bench_csg_digest --threads 8

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/csg_rows.h"
#include "bench/mesh_compare.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/csg/all_pairs.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/mesh_csg.h"
#include "engine/mesh/surface.h"
#include "tests/mesh/csg_shapes.h"

namespace {

class Digest {
 public:
  void Bytes(const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) {
      h_ ^= b[i];
      h_ *= 0x100000001b3ULL;
    }
  }
  template <class T>
  void Value(const T& v) {
    Bytes(&v, sizeof v);
  }
  template <class T>
  void Array(const std::vector<T>& v) {
    Value(static_cast<uint64_t>(v.size()));
    if (!v.empty()) Bytes(v.data(), v.size() * sizeof(T));
  }
  void Text(const std::string& s) {
    Value(static_cast<uint64_t>(s.size()));
    Bytes(s.data(), s.size());
  }
  void Mesh_(Mesh* m) {
    if (m == nullptr) {
      Value(int32_t{-1});
      return;
    }
    const int32_t surfaces = m->CountSurfaces();
    Value(surfaces);
    for (int32_t i = 1; i <= surfaces; ++i) {
      const Surface* s = m->GetSurface(i);
      const Brush* b = s->brush;
      Value(int32_t{b != nullptr});
      if (b != nullptr) {
        Value(b->no_texs);
        Text(b->name);
        for (const float f : {b->red, b->green, b->blue, b->alpha, b->shine}) Value(f);
        for (const int32_t k : {b->blend, b->fx, b->blend_src, b->blend_dst}) Value(k);
      }
      Value(s->no_verts);
      Value(s->no_tris);
      Array(s->vert_coords);
      Array(s->vert_norm);
      Array(s->vert_tex_coords0);
      Array(s->vert_tex_coords1);
      Array(s->vert_col);
      Array(s->tris);
    }
  }
  uint64_t Get() const { return h_; }

 private:
  uint64_t h_ = 0xcbf29ce484222325ULL;
};

// One group's digest and how many results went into it.
struct Group {
  const char* name;
  Digest digest;
  int results = 0;
  void Take(Mesh* r) {
    digest.Mesh_(r);
    ++results;
  }
  // Every kind (0 to 3 when `four`) of a with b. The result of kind `keep`
  // is handed back instead of freed (nullptr when keep is -1).
  Mesh* Kinds(Mesh* a, Mesh* b, bool four = false, int keep = -1) {
    Mesh* kept = nullptr;
    for (int kind = 0; kind < (four ? 4 : 3); ++kind) {
      Mesh* r = MeshCSG(a, b, kind);
      Take(r);
      if (kind == keep) {
        kept = r;
      } else if (r != nullptr) {
        r->FreeEntity();
      }
    }
    return kept;
  }
};

using namespace csg_shapes;

// Uniform in [lo, hi) from the generator's bits alone, so that the cases do
// not depend on the standard library's distributions.
float Uniform(std::mt19937& rng, float lo, float hi) {
  const double u = static_cast<double>(rng()) / 4294967296.0;
  return static_cast<float>(lo + (hi - lo) * u);
}

Placement RandomPlacement(std::mt19937& rng, float reach) {
  return DrawPlacement([&rng](float lo, float hi) { return Uniform(rng, lo, hi); }, reach);
}

// A primitive of 8-20 segments placed at random within reach. The draws are
// named so that their order is fixed: the placement, the segments, the shape.
Mesh* RandomPrimitive(std::mt19937& rng, float reach) {
  const Placement p = RandomPlacement(rng, reach);
  const int segments = 8 + 4 * static_cast<int>(rng() % 4);
  const int shape = static_cast<int>(rng() % 4);
  return Place(Make(shape, segments), p);
}

// Gives m's surfaces a brush of its own colour, so that results carry
// surfaces of both operands' brushes.
void Paint(Mesh* m, float r, float g, float b) {
  Brush* brush = Brush::CreateBrush(r, g, b);
  m->PaintMesh(brush);
  brush->FreeBrush();
}

void Spheres(Group& g) {
  for (const int segments : {32, 64, 128}) {
    Mesh* a = BenchSphere(segments);
    Mesh* b = BenchSphere(segments);
    b->MoveEntity(0.5f, 0.0f, 0.0f);
    g.Kinds(a, b, true);
    a->FreeEntity();
    b->FreeEntity();
  }
}

void Chains(Group& g) {
  for (int chain = 0; chain < 40; ++chain) {
    std::mt19937 rng(9100 + static_cast<unsigned>(chain));
    Mesh* a = RandomPrimitive(rng, 0.0f);
    for (int step = 0; step < 3; ++step) {
      Mesh* b = RandomPrimitive(rng, 0.7f);
      if (rng() % 2 == 0) Paint(b, 0.2f, 0.4f, 0.6f);
      const int kind = static_cast<int>(rng() % 3);
      Mesh* next = g.Kinds(a, b, false, kind);
      b->FreeEntity();
      if (Triangles(next) == 0) {
        next->FreeEntity();
        continue;
      }
      a->FreeEntity();
      a = next;
    }
    a->FreeEntity();
  }
}

void Families(Group& g) {
  auto pair = [&](int sa, int na, const Placement& pa, int sb, int nb, const Placement& pb) {
    Mesh* a = Place(Make(sa, na), pa);
    Mesh* b = Place(Make(sb, nb), pb);
    g.Kinds(a, b);
    a->FreeEntity();
    b->FreeEntity();
  };
  std::mt19937 rng(4800);
  // An operand with itself, turned, and with an identical copy.
  {
    const Placement p = RandomPlacement(rng, 0.5f);
    Mesh* a = Place(Make(kCylinder, 16), p);
    g.Kinds(a, a);
    a->FreeEntity();
    pair(kSphere, 16, p, kSphere, 16, p);
  }
  // A copy moved by 1e-5 of its size.
  {
    Placement p = RandomPlacement(rng, 0.3f), q = p;
    for (int k = 0; k < 3; ++k) q.pos[k] += static_cast<float>(1e-5 * (k == 1 ? -0.7 : 1.0));
    pair(kCone, 10, p, kCone, 10, q);
  }
  // Coplanar and touching faces: side by side, overlapping by half, a
  // cylinder standing on a cube.
  pair(kCube, 0, {}, kCube, 0, {{2, 1, 0.5f}, {0, 0, 0}, {1, 1, 1}});
  pair(kCube, 0, {}, kCube, 0, {{1, 0.5f, 0.25f}, {0, 0, 0}, {1, 1, 1}});
  pair(kCube, 0, {}, kCylinder, 14, {{0.2f, 2, -0.1f}, {0, 0, 0}, {0.6f, 1, 0.6f}});
  // Sharing an edge, and a corner.
  pair(kCube, 0, {}, kCube, 0, {{2, 2, 0}, {0, 0, 0}, {1, 1, 1}});
  pair(kCube, 0, {}, kCube, 0, {{2, 2, 2}, {0, 0, 0}, {1, 1, 1}});
  // One operand 1e-3 thin.
  {
    const Placement pa = RandomPlacement(rng, 0.0f);
    Placement pb = RandomPlacement(rng, 0.5f);
    pb.scale[1] = 1e-3f;
    pair(kSphere, 12, pa, kCylinder, 16, pb);
  }
  // A pair moved to about 1e4, and the same pair scaled to 1e-3.
  {
    const Placement pa = RandomPlacement(rng, 0.0f), pb = RandomPlacement(rng, 0.8f);
    for (int which = 0; which < 2; ++which) {
      const Placement qa = FarOrSmall(pa, which), qb = FarOrSmall(pb, which);
      pair(kCube, 0, qa, kSphere, 22, qb);
    }
  }
  // A pair scaled to 1e4.
  {
    Placement pa = RandomPlacement(rng, 0.0f), pb = RandomPlacement(rng, 0.8f);
    for (int k = 0; k < 3; ++k) {
      pb.pos[k] *= 1e4f;
      pa.scale[k] *= 1e4f;
      pb.scale[k] *= 1e4f;
    }
    pair(kCone, 24, pa, kCylinder, 18, pb);
  }
  // Nested, and apart.
  {
    Placement inner = RandomPlacement(rng, 0.05f);
    for (float& s : inner.scale) s *= 0.25f;
    pair(kSphere, 10, {}, kCube, 10, inner);
    Placement apart = RandomPlacement(rng, 0.0f);
    apart.pos[0] = 4.0f;
    pair(kCylinder, 10, {}, kCone, 10, apart);
  }
}

// bench_csg_native's turned sphere pairs past one surface, its near
// copies and its coplanar pairs, in the three kinds.
void Rows(Group& g) {
  for (const int segments : {160, 256}) {
    Mesh *a, *b;
    if (!TurnedSpheres(segments, &a, &b)) continue;
    g.Kinds(a, b);
    a->FreeEntity();
    b->FreeEntity();
  }
  for (const NearCopy& c : kNearCopies) {
    Mesh *a, *b;
    if (!NearCopyPair(c.segments, &a, &b)) continue;
    g.Kinds(a, b);
    a->FreeEntity();
    b->FreeEntity();
  }
  for (int which = 0; which < 4; ++which) {
    Mesh *a, *b;
    CoplanarPair(which, &a, &b);
    g.Kinds(a, b);
    a->FreeEntity();
    b->FreeEntity();
  }
}

void AllPairs(Group& g) {
  auto pair = [&](int sa, int na, int sb, int nb, const Placement& pb) {
    Mesh* a = Make(sa, na);
    Mesh* b = Place(Make(sb, nb), pb);
    for (int kind = 0; kind < 4; ++kind) {
      Mesh* r = MeshCSG_AllPairs(a, b, kind);
      g.Take(r);
      r->FreeEntity();
    }
    a->FreeEntity();
    b->FreeEntity();
  };
  pair(kCube, 0, kCube, 0, {{0.5f, 0.5f, -0.5f}, {0, 0, 0}, {1, 1, 1}});
  pair(kSphere, 8, kSphere, 8, {{0.5f, 0, 0}, {0, 0, 0}, {1, 1, 1}});
  pair(kCube, 0, kCylinder, 12, {{0.2f, 0.3f, 0}, {20, 0, 10}, {0.5f, 1.5f, 0.5f}});
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--threads N]\n", argv[0]);
      return 2;
    }
  }
  SetMeshCSGThreads(threads);
  std::printf("threads %d\n", MeshCSGThreads());
  Group groups[] = {{"spheres", {}, 0}, {"chains", {}, 0}, {"families", {}, 0}, {"all-pairs", {}, 0}, {"rows", {}, 0}};
  Spheres(groups[0]);
  Chains(groups[1]);
  Families(groups[2]);
  AllPairs(groups[3]);
  Rows(groups[4]);
  Digest total;
  int results = 0;
  for (const Group& g : groups) {
    std::printf("%-10s %4d results  %016llx\n", g.name, g.results, static_cast<unsigned long long>(g.digest.Get()));
    total.Value(g.digest.Get());
    results += g.results;
  }
  std::printf("%-10s %4d results  %016llx\n", "total", results, static_cast<unsigned long long>(total.Get()));
  return 0;
}
