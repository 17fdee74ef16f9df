// Mesh boolean operations.
//
// The geometric tests (the degenerate test, plane crossings, the split table,
// the box test, the ray test and the keep rule) are written once below and
// shared by the step-by-step operations over csg_tri_list and by the fast
// MeshCSG, so both compute every value with the same single-precision
// expressions in the same order and agree bit for bit.

#include "engine/mesh/mesh_csg.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/core/entity.h"
#include "engine/core/matrix.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/csg_bvh.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"

float csg_ray_hit_x = 0.0f;
float csg_ray_hit_y = 0.0f;
float csg_ray_hit_z = 0.0f;

namespace {

// Smallest height and edge of a piece made by splitting, in world units.
constexpr float kMinPieceSize = 0.01f;
// Smallest box extent per axis in the box test.
constexpr float kMinBoxExtent = 0.01f;
// |n . dir| below this: the segment runs along the plane.
constexpr double kParallelSegment = 1e-4;
// |det| below this: the ray runs along the triangle.
constexpr double kParallelRay = 1e-5;
// A nearest hit closer than this means the piece lies on the other face.
constexpr double kCoplanarContact = 0.001;
// Distance reported when a ray hits nothing.
constexpr float kNoHit = 65536.0f;
constexpr double kThird = 0.3333333333333333;
// Pairs of splitting passes at most, and the working-list size past which no
// further pair starts: the last guard that every operation ends.
constexpr int32_t kMaxSplitPassPairs = 32;
constexpr size_t kMaxSplitTriangles = size_t{1} << 20;
// A surface addresses this many vertices through its 16-bit corners.
constexpr int32_t kMaxSurfaceVerts = Surface::kMaxCorner + 1;
// Bytes of new room touched at a time by one thread (see Reserve).
constexpr size_t kTouchBlock = size_t{256} << 10;

struct Corner {
  float x, y, z, u, v;
};

inline float Length(float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); }

inline float Distance(const float a[3], const float b[3]) {
  return Length(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

inline float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline void Cross(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

inline void Sub(const float a[3], const float b[3], float out[3]) {
  out[0] = a[0] - b[0];
  out[1] = a[1] - b[1];
  out[2] = a[2] - b[2];
}

// Height over the edge p0-p1: twice the area over the base, the area from the
// cross product of two edges taken in double. Heron's formula in single
// precision can give a needle whose true height is a millionth of a unit a
// height of several hundredths, and such a needle is then cut again into
// copies of itself on every pass without end.
float Height(const float p0[3], const float p1[3], const float p2[3]) {
  double a[3], b[3];
  for (int i = 0; i < 3; ++i) {
    a[i] = static_cast<double>(p1[i]) - static_cast<double>(p0[i]);
    b[i] = static_cast<double>(p2[i]) - static_cast<double>(p0[i]);
  }
  const double cx = a[1] * b[2] - a[2] * b[1];
  const double cy = a[2] * b[0] - a[0] * b[2];
  const double cz = a[0] * b[1] - a[1] * b[0];
  const double base = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  if (!(base > 0.0)) return 0.0f;
  return static_cast<float>(std::sqrt(cx * cx + cy * cy + cz * cz) / base);
}

// Fills rec unless the triangle is degenerate. A triangle taken from a mesh
// (split_id 0) belongs to the operand as its author made it, however small:
// only one without area, or with a coordinate that is not a finite number,
// is left out. Pieces made by splitting must have a height and edges of at
// least kMinPieceSize (comparisons with NaN fail), which drops the slivers a
// cut through or near a corner leaves.
bool FillTriangle(CSGTriangle& rec, Mesh* mesh, Surface* surf, const Corner& c0, const Corner& c1,
                  const Corner& c2, int32_t split_id) {
  const float p0[3] = {c0.x, c0.y, c0.z};
  const float p1[3] = {c1.x, c1.y, c1.z};
  const float p2[3] = {c2.x, c2.y, c2.z};
  if (split_id != 0) {
    if (!(Height(p0, p1, p2) >= kMinPieceSize)) return false;
    if (!(Distance(p1, p0) >= kMinPieceSize)) return false;
    if (!(Distance(p2, p1) >= kMinPieceSize)) return false;
    if (!(Distance(p0, p2) >= kMinPieceSize)) return false;
  }
  float a[3], b[3], n[3];
  Sub(p1, p0, a);
  Sub(p2, p1, b);
  Cross(a, b, n);
  const float len = Length(n[0], n[1], n[2]);
  if (len > 0.0f) {
    const float inv = 1.0f / len;
    n[0] = n[0] * inv;
    n[1] = n[1] * inv;
    n[2] = n[2] * inv;
  }
  if (split_id == 0) {
    bool finite = std::isfinite(n[0]) && std::isfinite(n[1]) && std::isfinite(n[2]);
    for (const float* p : {p0, p1, p2}) {
      finite = finite && std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
    }
    if (!finite || !(len > 0.0f)) return false;
  }
  rec.mesh = mesh;
  rec.surf = surf;
  rec.x0 = c0.x, rec.y0 = c0.y, rec.z0 = c0.z, rec.tu0 = c0.u, rec.tv0 = c0.v;
  rec.x1 = c1.x, rec.y1 = c1.y, rec.z1 = c1.z, rec.tu1 = c1.u, rec.tv1 = c1.v;
  rec.x2 = c2.x, rec.y2 = c2.y, rec.z2 = c2.z, rec.tu2 = c2.u, rec.tv2 = c2.v;
  rec.nx = n[0];
  rec.ny = n[1];
  rec.nz = n[2];
  rec.d = -Dot(n, p0);
  rec.split_id = split_id;
  return true;
}

// The padded box of the box test: [min, min + extent] per axis, the extent
// raised to kMinBoxExtent.
void PaddedBox(const CSGTriangle& t, CSGBox& box) {
  const float xs[3] = {t.x0, t.x1, t.x2};
  const float ys[3] = {t.y0, t.y1, t.y2};
  const float zs[3] = {t.z0, t.z1, t.z2};
  const float* axes[3] = {xs, ys, zs};
  for (int axis = 0; axis < 3; ++axis) {
    const float* v = axes[axis];
    const float lo = std::min({v[0], v[1], v[2]});
    const float hi = std::max({v[0], v[1], v[2]});
    float extent = hi - lo;
    if (static_cast<double>(extent) < static_cast<double>(kMinBoxExtent)) extent = kMinBoxExtent;
    box.lo[axis] = lo;
    box.hi[axis] = lo + extent;
  }
}

// The crossing of segment s0-s1 with the plane (n, d). point is written
// whenever the segment is not parallel to the plane.
inline int SegmentPlane(const float s0[3], const float s1[3], const float n[3], float d, float point[3]) {
  float dir[3];
  Sub(s1, s0, dir);
  const float q = Dot(n, dir);
  if (kParallelSegment > std::fabs(static_cast<double>(q))) return 0;
  const float lambda = -(Dot(n, s0) + d) / q;
  point[0] = s0[0] + dir[0] * lambda;
  point[1] = s0[1] + dir[1] * lambda;
  point[2] = s0[2] + dir[2] * lambda;
  return (lambda >= 0.0f && lambda <= 1.0f) ? 1 : 0;
}

// Whether R's plane crosses any edge of T (the split test without cutting).
inline bool PlaneCrosses(const CSGTriangle& T, const CSGTriangle& R) {
  const float n[3] = {R.nx, R.ny, R.nz};
  const float p0[3] = {T.x0, T.y0, T.z0};
  const float p1[3] = {T.x1, T.y1, T.z1};
  const float p2[3] = {T.x2, T.y2, T.z2};
  float h[3];
  return SegmentPlane(p0, p1, n, R.d, h) == 1 || SegmentPlane(p1, p2, n, R.d, h) == 1 ||
         SegmentPlane(p2, p0, n, R.d, h) == 1;
}

// The texture coordinates at h on the edge from a (ta) to b (tb), by
// distance along the edge.
inline void EdgeTex(const float a[3], const float b[3], const float h[3], float ta_u, float ta_v,
                    float tb_u, float tb_v, float& u, float& v) {
  const float r = Distance(h, a);
  const float len = r + Distance(b, h);
  if (len == 0.0f) {
    u = ta_u;
    v = ta_v;
    return;
  }
  u = (tb_u - ta_u) * r / len + ta_u;
  v = (tb_v - ta_v) * r / len + ta_v;
}

// Cuts T along R's plane. Writes the candidate pieces (before the degenerate
// test) to pieces and returns how many there are; crossed is set when R's
// plane crosses an edge of T.
int SplitPieces(const CSGTriangle& T, const CSGTriangle& R, Corner pieces[3][3], bool& crossed) {
  const float n[3] = {R.nx, R.ny, R.nz};
  const float p0[3] = {T.x0, T.y0, T.z0};
  const float p1[3] = {T.x1, T.y1, T.z1};
  const float p2[3] = {T.x2, T.y2, T.z2};
  float h01[3] = {0, 0, 0}, h12[3] = {0, 0, 0}, h20[3] = {0, 0, 0};
  int e01 = SegmentPlane(p0, p1, n, R.d, h01);
  int e12 = SegmentPlane(p1, p2, n, R.d, h12);
  int e20 = SegmentPlane(p2, p0, n, R.d, h20);
  crossed = e01 || e12 || e20;
  if (!crossed) return 0;

  Corner c01{}, c12{}, c20{};
  if (e01) {
    c01 = {h01[0], h01[1], h01[2], 0, 0};
    EdgeTex(p0, p1, h01, T.tu0, T.tv0, T.tu1, T.tv1, c01.u, c01.v);
  }
  if (e12) {
    c12 = {h12[0], h12[1], h12[2], 0, 0};
    EdgeTex(p1, p2, h12, T.tu1, T.tv1, T.tu2, T.tv2, c12.u, c12.v);
  }
  if (e20) {
    c20 = {h20[0], h20[1], h20[2], 0, 0};
    EdgeTex(p2, p0, h20, T.tu2, T.tv2, T.tu0, T.tv0, c20.u, c20.v);
  }

  if (e01 && e12 && e20) {
    // The plane runs through a corner, so two crossings sit at it: keep the
    // pair of edges whose crossings leave the corner nearest the plane out.
    const float d0 = std::min(Distance(p0, h01), Distance(p0, h12));
    const float d1 = std::min(Distance(p1, h12), Distance(p1, h20));
    const float d2 = std::min(Distance(p2, h20), Distance(p2, h01));
    if (d0 >= d1 && d0 >= d2) {
      e12 = 0;
    } else if (d1 >= d2) {
      e20 = 0;
    } else {
      e01 = 0;
    }
  }

  const Corner k0{T.x0, T.y0, T.z0, T.tu0, T.tv0};
  const Corner k1{T.x1, T.y1, T.z1, T.tu1, T.tv1};
  const Corner k2{T.x2, T.y2, T.z2, T.tu2, T.tv2};
  auto set = [&pieces](int i, const Corner& a, const Corner& b, const Corner& c) {
    pieces[i][0] = a;
    pieces[i][1] = b;
    pieces[i][2] = c;
  };
  if (e01 && e12) {
    set(0, k0, c01, c12);
    set(1, k0, c12, k2);
    set(2, c01, k1, c12);
    return 3;
  }
  if (e12 && e20) {
    set(0, k0, k1, c20);
    set(1, c20, k1, c12);
    set(2, c20, c12, k2);
    return 3;
  }
  if (e01 && e20) {
    set(0, k0, c01, c20);
    set(1, c01, k1, c20);
    set(2, c20, k1, k2);
    return 3;
  }
  if (e01) {
    set(0, k0, c01, k2);
    set(1, c01, k1, k2);
    return 2;
  }
  if (e12) {
    set(0, k1, c12, k0);
    set(1, c12, k2, k0);
    return 2;
  }
  set(0, k2, c20, k1);
  set(1, c20, k0, k1);
  return 2;
}

// The ray test, on a direction already formed as s1 - s0.
inline bool RayHit(const float s0[3], const float dir[3], const float* a, const float* b, const float* c,
                   int ray, int front_only, int reversed, float hit[3]) {
  const float* q0 = reversed == 1 ? c : a;
  const float* q1 = b;
  const float* q2 = reversed == 1 ? a : c;
  float e1[3], e2[3], p[3];
  Sub(q1, q0, e1);
  Sub(q2, q0, e2);
  Cross(dir, e1, p);
  const float det = Dot(e2, p);
  if (front_only == 1 && det >= 0.0f) return false;
  if (-kParallelRay < static_cast<double>(det) && static_cast<double>(det) < kParallelRay) return false;
  const float inv = 1.0f / det;
  float s[3];
  Sub(s0, q0, s);
  const float gamma = Dot(s, p) * inv;
  if (gamma < 0.0f || gamma > 1.0f) return false;
  float q[3];
  Cross(s, e2, q);
  const float beta = Dot(dir, q) * inv;
  if (beta < 0.0f || beta + gamma > 1.0f) return false;
  const float lambda = Dot(e1, q) * inv;
  if (lambda < 0.0f || (ray == 0 && lambda > 1.0f)) return false;
  float nrm[3];
  Cross(e2, e1, nrm);
  const float mu = -Dot(nrm, s) / Dot(nrm, dir);
  hit[0] = s0[0] + dir[0] * mu;
  hit[1] = s0[1] + dir[1] * mu;
  hit[2] = s0[2] + dir[2] * mu;
  return true;
}

// The centre a piece's rays start from.
void PieceCentre(const CSGTriangle& t, float c[3]) {
  c[0] = static_cast<float>(static_cast<double>(t.x0 + t.x1 + t.x2) * kThird);
  c[1] = static_cast<float>(static_cast<double>(t.y0 + t.y1 + t.y2) * kThird);
  c[2] = static_cast<float>(static_cast<double>(t.z0 + t.z1 + t.z2) * kThird);
}

// The keep rule from the nearest front and back hits. The nearer decides:
// a back hit nearer than any front hit means the centre is inside; a front
// hit at almost no distance means the piece lies on a face of the other
// mesh that faces the same way.
bool Keep(float d_front, float d_back, int keep_inside, int keep_coplanar) {
  const bool coplanar =
      static_cast<double>(std::min(d_front, d_back)) < kCoplanarContact && d_front <= d_back;
  if (coplanar) return keep_coplanar != 0;
  if (keep_inside == 1) return d_front > d_back;
  return d_front <= d_back;
}

// Appends a kept piece of surface S: three vertices of its own, each with the
// piece's plane normal. Once the surface being filled could not address
// three more vertices, the pieces go on in a new surface of M with S's brush.
// The surfaces filled here start empty, so the arrays are written directly
// with what AddVertex, VertexNormal and AddTriangle would store (z negated,
// corners reversed, white, second texture set zero).
void EmitPiece(Mesh* M, Surface* S, Surface*& target, const CSGTriangle& t) {
  if (target->no_verts > kMaxSurfaceVerts - 3) {
    Surface* more = M->CreateSurface(S->brush);
    if (more == nullptr) return;
    target = more;
  }
  Surface& s = *target;
  const int32_t i0 = s.no_verts;
  s.vert_coords.insert(s.vert_coords.end(), {t.x0, t.y0, -t.z0, t.x1, t.y1, -t.z1, t.x2, t.y2, -t.z2});
  s.vert_norm.insert(s.vert_norm.end(), {t.nx, t.ny, -t.nz, t.nx, t.ny, -t.nz, t.nx, t.ny, -t.nz});
  s.vert_col.insert(s.vert_col.end(), 12, 1.0f);
  s.vert_tex_coords0.insert(s.vert_tex_coords0.end(), {t.tu0, t.tv0, t.tu1, t.tv1, t.tu2, t.tv2});
  s.vert_tex_coords1.insert(s.vert_tex_coords1.end(), 6, 0.0f);
  s.tris.insert(s.tris.end(), {static_cast<uint16_t>(i0 + 2), static_cast<uint16_t>(i0 + 1), static_cast<uint16_t>(i0)});
  s.no_verts += 3;
  s.no_tris += 1;
  s.reset_vbo |= Surface::kVboCoords | Surface::kVboTexCoords | Surface::kVboNormals | Surface::kVboTris;
}

// Corner c of triangle t of s: position and texture set 0.
Corner ReadCorner(const Surface* s, int32_t t, int32_t c) {
  const int32_t v = s->TriangleVertex(t, c);
  return {s->VertexX(v), s->VertexY(v), s->VertexZ(v), s->VertexU(v, 0), s->VertexV(v, 0)};
}

// The keep flags of the two halves, per kind. Intersection, like union,
// keeps b's pieces that lie on a face of a facing the same way, so such a
// face is in the result once (from b) rather than missing.
int KeepInsideA(int kind) { return kind == CSG_INTERSECT ? 1 : 0; }
int KeepInsideB(int kind) { return kind != CSG_ADD ? 1 : 0; }
int KeepCoplanarB(int kind) { return (kind == CSG_ADD || kind == CSG_INTERSECT) ? 1 : 0; }

// --- the cast pool -------------------------------------------------------------
//
// The keep decision of each piece is a pair of ray casts that reads only the
// finished pieces and the other operand's ray tree, and writes one flag of
// its own; nothing else in the engine is touched. So the casts, and the
// other steps made of such independent items, are shared out among a few
// threads of this file's own: the calling thread works too and waits until
// every item is done. Which thread handles which item does not matter to
// the result, only each item's own output does.
//
// One operation hands the pool a job every millisecond or two, and waking a
// sleeping thread takes tens of microseconds or more on a busy machine, as
// long as some of the jobs themselves. So a job is announced through one
// atomic word that idle workers watch, spinning (then yielding) for a while
// after each job before they sleep on a condition variable; and nobody waits
// for a worker that has not turned up: the items go to whoever takes them,
// and a job is done when all of its items are.

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

class CastPool {
 public:
  // fn(ctx, slot, begin, end) handles items [begin, end); slot numbers the
  // thread (0 is the caller) for per-thread scratch.
  using Job = void (*)(void* ctx, int slot, int32_t begin, int32_t end);

  static constexpr int kMaxThreads = 16;
  // Items handed out at a time by default: large enough that taking them
  // costs nothing beside a cast, small enough that threads finish together.
  static constexpr int32_t kChunk = 16;
  // How long an idle worker watches for the next job before it sleeps.
  static constexpr auto kWatch = std::chrono::milliseconds(2);

  ~CastPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_.store(true);
    }
    wake_.notify_all();
    if (starter_.joinable()) starter_.join();
    for (std::thread& t : workers_) t.join();
  }

  // Threads that will share a job, the caller included.
  int Threads() {
    if (wanted_ <= 0) {
      const unsigned cores = std::thread::hardware_concurrency();
      wanted_ = std::clamp(static_cast<int>(cores), 1, kMaxThreads);
    }
    return wanted_;
  }
  void SetThreads(int n) { wanted_ = n <= 0 ? 0 : std::min(n, kMaxThreads); }

  void Run(int32_t count, Job fn, void* ctx, int32_t chunk = kChunk) {
    chunk = std::max(chunk, int32_t{1});
    const int threads = std::min(Threads(), static_cast<int>((count + chunk - 1) / chunk));
    if (threads <= 1) {
      if (count > 0) fn(ctx, 0, 0, count);
      return;
    }
    Start(Threads() - 1);
    // Jobs take turns in two records. This one was last used two jobs ago,
    // and the job since has been announced in its place, so no worker can
    // enter it any more; those still inside are leaving.
    const uint64_t generation = generation_ + 1;
    Record& r = records_[generation & 1];
    Await([&r] { return r.inside.load() == 0; });
    r.job = fn;
    r.ctx = ctx;
    r.count = count;
    r.chunk = chunk;
    r.next.store(0);
    r.done.store(0);
    bool sleepers;
    {
      // Under the lock, so that a worker about to sleep either sees the new
      // word or is counted among the sleepers.
      std::lock_guard<std::mutex> lock(mutex_);
      generation_ = generation;
      word_.store((generation << 8) | static_cast<uint64_t>(threads - 1));
      sleepers = sleepers_ > 0;
    }
    if (sleepers) wake_.notify_all();
    Work(r, 0);
    Await([&r, count] { return r.done.load(std::memory_order_acquire) == count; });
  }

 private:
  struct Record {
    Job job = nullptr;
    void* ctx = nullptr;
    int32_t count = 0;
    int32_t chunk = kChunk;
    std::atomic<int32_t> next{0};    // first item not yet taken
    std::atomic<int32_t> done{0};    // items finished
    std::atomic<int32_t> inside{0};  // workers that entered the record
  };

  template <typename Ready>
  static void Await(Ready ready) {
    for (int spin = 0; !ready(); ++spin) {
      if (spin < 1024) {
        CpuRelax();
      } else {
        std::this_thread::yield();
      }
    }
  }

  // Starts workers up to `helpers`. A thread of its own starts them, so the
  // caller does not wait for each in turn: jobs go ahead with whoever has
  // turned up.
  void Start(int helpers) {
    if (started_ >= helpers) return;
    if (starter_.joinable()) starter_.join();
    const int from = started_;
    started_ = helpers;
    starter_ = std::thread([this, from, helpers] {
      for (int slot = from + 1; slot <= helpers; ++slot) workers_.emplace_back([this, slot] { Loop(slot); });
    });
  }

  static void Work(Record& r, int slot) {
    for (;;) {
      const int32_t begin = r.next.fetch_add(r.chunk, std::memory_order_relaxed);
      if (begin >= r.count) return;
      const int32_t end = std::min(r.count, begin + r.chunk);
      r.job(r.ctx, slot, begin, end);
      r.done.fetch_add(end - begin, std::memory_order_release);
    }
  }

  // The announcement word once it differs from seen (or stop_ is set):
  // watched for kWatch, then slept for.
  uint64_t Next(uint64_t seen) {
    const auto until = std::chrono::steady_clock::now() + kWatch;
    for (int spin = 0;; ++spin) {
      const uint64_t word = word_.load();
      if (word != seen || stop_.load()) return word;
      if (spin < 2048) {
        CpuRelax();
        continue;
      }
      if ((spin & 63) == 0 && std::chrono::steady_clock::now() > until) break;
      std::this_thread::yield();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    ++sleepers_;
    wake_.wait(lock, [&] { return stop_.load() || word_.load() != seen; });
    --sleepers_;
    return word_.load();
  }

  void Loop(int slot) {
    uint64_t seen = 0;
    for (;;) {
      seen = Next(seen);
      if (stop_.load()) return;
      // Only the first helpers of a job take part in it.
      if (slot > static_cast<int>(seen & 0xff)) continue;
      Record& r = records_[(seen >> 8) & 1];
      // Entered only while the word still announces this job: the record
      // is then not refilled until this worker has left it.
      r.inside.fetch_add(1);
      if (word_.load() == seen) Work(r, slot);
      r.inside.fetch_sub(1);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::thread> workers_;  // written by starter_ alone while it runs
  std::thread starter_;
  int started_ = 0;
  std::atomic<bool> stop_{false};
  uint64_t generation_ = 0;
  // (generation << 8) | number of helpers of the current job.
  std::atomic<uint64_t> word_{0};
  int sleepers_ = 0;
  int wanted_ = 0;
  Record records_[2];
};

CastPool& Pool() {
  static CastPool pool;
  return pool;
}

// --- the step-by-step walk ---------------------------------------------------------

// Whether the splitting goes on after a pair of passes that left `now`
// triangles where there were `before`. Cutting settles on ordinary input
// within a few passes; a pass cap and a size cap stop it on any other (say
// pieces that rounding keeps re-cutting along nearly coplanar planes), so
// every operation ends. Both forms ask this with the same numbers.
bool SplitGoesOn(size_t before, size_t now, int32_t& pairs_left) {
  if (now == before) return false;
  if (--pairs_left <= 0) return false;
  return now <= kMaxSplitTriangles;
}

void SplitUntilSettled(Mesh* M) {
  size_t n = csg_tri_list.size();
  if (n == 0) return;
  int32_t pairs_left = kMaxSplitPassPairs;
  for (;;) {
    SplitMeshTriangles(M);
    SplitMeshTriangles(M);
    const size_t now = csg_tri_list.size();
    if (!SplitGoesOn(n, now, pairs_left)) break;
    n = now;
  }
}

// --- the fast form ----------------------------------------------------------------
//
// A splitting pass decides each triangle's fate from the triangle alone and
// the fixed sequence of cutters (the other mesh's triangles, which are never
// cut): a triangle whose split_id is s meets cutters k > s in increasing k,
// and the first k whose box touches it and whose plane and its own cross each
// other replaces it by its pieces (split_id k), which go on with cutters
// beyond k. The plain walk leaves the list as the surviving triangles in
// their order followed by the surviving pieces in the order they were made:
// by cutter, and for one cutter in the list order of their parents. The
// cutter tree finds the touching cutters of a triangle; one bucket per cutter,
// filled in list order, replays the cuts in exactly that order.
//
// The classification needs only the nearest front and back hits, which do
// not depend on the order triangles are tried in; the ray tree skips only
// triangles that cannot be hit, or whose hit would lie beyond the nearest one
// found so far, which leaves the keep decision as the full walk makes it.

// What CopyMeshToWorld(m) would hold, gathered without making the copy:
// the copy's surfaces (made, empty, in a mesh of the caller's), its vertices
// in world space (position and texture set 0, five floats each) surface
// after surface, and its triangles as indices into them.
struct WorldCopy {
  std::vector<Surface*> surfaces;
  std::vector<float> verts;
  std::vector<int32_t> corners;   // three per triangle
  std::vector<int32_t> tri_end;   // per surface: end of its triangles in corners / 3
  // Where each of m's surfaces went: its surface of the copy and the number
  // of that surface's vertices before its own.
  struct Part {
    const Surface* src;
    int32_t surface;
    int32_t offset;
  };
  std::vector<Part> parts;
  std::vector<int32_t> surface_verts;  // per surface: its first vertex, once all are counted
  int32_t total_verts = 0;
  // The copy's last vertex in the order the transforms visit them (null
  // for none), whose normal the world copy leaves in tformed_x/y/z.
  const Surface* last_src = nullptr;
  int32_t last_vert = 0;
};

struct FastWork {
  std::vector<CSGTriangle> tris;  // every record: both operands' triangles, then pieces
  std::vector<CSGBox> boxes;      // padded box of each record
  std::vector<int32_t> surf_no;   // the record's surface number in its mesh
  std::vector<uint8_t> stable;    // no cutter at all can split it (fate from split_id 0)
  std::vector<uint8_t> alive;     // a piece of the current pass that no later cutter splits
  std::vector<int32_t> live;      // the mesh being cut, in list order
  std::vector<int32_t> survivors;
  std::vector<int32_t> head, tail;  // per cutter: first and last node of its chain
  // Per record: the cutters whose boxes touch its box, ascending, as a span
  // of cand_pool (cand_first -1 until found), and the record it was cut from.
  std::vector<int32_t> cand_pool;
  std::vector<int32_t> cand_first, cand_count;
  std::vector<int32_t> parent;
  std::vector<uint8_t> keep;
  // Where the kept pieces go (see BuildResult): per half, the kept pieces
  // per surface number and each surface's first chunk (a surface's worth of
  // pieces) in chunk_target / chunk_base, the result surface and first vertex
  // of each chunk; the result's surfaces with their vertex counts; and each
  // kept piece's place.
  std::vector<int32_t> live_a;  // a's pieces once its split is done
  std::vector<int32_t> kept_a, kept_b, chunk_first_a, chunk_first_b, seen;
  std::vector<int32_t> chunk_target, chunk_base;
  std::vector<Surface*> targets, b_sources;
  std::vector<int32_t> target_verts;
  std::vector<uint8_t> target_takes_b;
  struct Placed {
    int32_t id;      // the piece's record
    int32_t target;  // its surface in targets
    int32_t vert;    // its first vertex there
    uint8_t from_b;  // b's piece, added by AddMesh
    uint8_t flip;    // turned round by FlipMesh
  };
  std::vector<Placed> placed;
  // Room to touch before its first use (see Reserve).
  struct Span {
    char* at;
    size_t bytes;
  };
  std::vector<Span> touch;
  std::vector<float> unaccepted;  // corners of triangles the list leaves out, a's then b's
  size_t unaccepted_end[1] = {0};  // end of a's
  std::vector<uint8_t> listed;    // per triangle of the copies: taken into the list
  WorldCopy world_a, world_b;
  // Per operand: its world triangles for the ray casts, the tree over them
  // doubling as the cutter tree when the other operand is cut.
  CSGRayTree rays_a, rays_b;
  // A piece cut on a thread of the pool, before it becomes a record: its
  // candidates are in that thread's pool, its own pieces (if `later`, the
  // first cutter after the one that made it that splits it) in its made.
  struct Made {
    CSGTriangle rec;
    CSGBox box;
    int32_t surf_no = 0;
    int32_t later = 0;
    int32_t cand_first = 0, cand_count = 0;
    int32_t child_first = 0, child_count = 0;
  };
  // A record of the list that a pass cuts (by cutter k first), and where its
  // pieces were made.
  struct Root {
    int32_t id, k, slot, first, count;
  };
  std::vector<Root> roots;
  // What the pass's replay walks: a record or piece being cut, with its
  // pieces in slots[slot].made, chained per cutter.
  struct Node {
    int32_t id, slot, first, count, next;
  };
  std::vector<Node> nodes;
  // What each thread of the pool works with, each on its own cache lines:
  // every push and pop writes a vector's end.
  struct alignas(64) Slot {
    CSGRayTree::Stack stack;         // a cast's pending nodes
    std::vector<int32_t> box_stack;  // a cutter look-up's pending nodes
    std::vector<int32_t> cand;       // the cutters being gathered
    std::vector<int32_t> pool;       // candidate lists this thread found in a shared pass
    std::vector<Made> made;          // pieces this thread cut in the current pass
  };
  Slot slots[CastPool::kMaxThreads];
  // Per live entry: the first cutter that splits it (0 for none).
  std::vector<int32_t> fate;
  // Per record: 1 + the slot whose pool holds its candidate list, until the
  // lists are gathered into cand_pool (0 once there).
  std::vector<uint8_t> cand_slot;
  const CSGBoxTree* cutters = nullptr;
  int32_t cutter_first = 0;
  int32_t cutter_count = 0;
};

FastWork& Scratch() {
  // Kept between calls so repeated operations reuse their buffers.
  static FastWork work;
  return work;
}

int32_t Append(FastWork& w, const CSGTriangle& rec, int32_t surf_no, int32_t parent) {
  const int32_t id = static_cast<int32_t>(w.tris.size());
  w.tris.push_back(rec);
  CSGBox box;
  PaddedBox(rec, box);
  w.boxes.push_back(box);
  w.surf_no.push_back(surf_no);
  w.stable.push_back(0);
  w.alive.push_back(0);
  w.cand_first.push_back(-1);
  w.cand_count.push_back(0);
  w.cand_slot.push_back(0);
  w.parent.push_back(parent);
  return id;
}

// Starts out on what CopyMeshToWorld(m) would hold, making the copy's
// surfaces in shell (a new mesh) and nothing else; FillWorldCopy adds the
// rest. The surfaces merge as
// AddMesh merges them, each source vertex is carried into the world as
// TFormPoint carries it, and each triangle is kept or refused as
// AddTriangle takes it into the merged vertex list, so the triangles listed
// from here are the copy's, value for value and in its order. The copy's
// normals, colours and second texture set are never read and are not made.
void MakeWorldCopy(Mesh* m, Mesh* shell, WorldCopy& out) {
  out.surfaces.clear();
  out.verts.clear();
  out.corners.clear();
  out.tri_end.clear();
  out.parts.clear();
  out.surface_verts.clear();
  out.last_src = nullptr;
  // The numbered surfaces, as AddMesh walks them (none for a mesh that
  // borrows its surfaces).
  int32_t left = m->CountSurfaces();
  for (Surface* src : m->surf_list) {
    if (left-- <= 0) break;
    if (src == nullptr || (src->no_verts <= 0 && src->no_tris <= 0)) continue;
    int32_t surface = -1;
    for (size_t i = 0; i < out.surfaces.size(); ++i) {
      if (Brush::CompareBrushes(out.surfaces[i]->brush, src->brush) == 1 &&
          static_cast<int64_t>(out.surface_verts[i]) + src->no_verts <= kMaxSurfaceVerts) {
        surface = static_cast<int32_t>(i);
        break;
      }
    }
    if (surface < 0) {
      Surface* made = shell->CreateSurface(src->brush);
      if (made == nullptr) continue;
      surface = static_cast<int32_t>(out.surfaces.size());
      out.surfaces.push_back(made);
      out.surface_verts.push_back(0);
    }
    out.parts.push_back({src, surface, out.surface_verts[static_cast<size_t>(surface)]});
    out.surface_verts[static_cast<size_t>(surface)] += std::max(src->no_verts, 0);
  }

  // Each surface's first vertex.
  int32_t total = 0;
  for (int32_t& n : out.surface_verts) {
    const int32_t count = n;
    n = total;
    total += count;
  }
  out.total_verts = total;
}

// The rest of what CopyMeshToWorld(m) would hold, once MakeWorldCopy has
// made the surfaces: the vertices, surface after surface, and triangles.
// Reads m and its surfaces and writes only out.
void FillWorldCopy(const Mesh* m, WorldCopy& out) {
  const std::vector<int32_t>& base = out.surface_verts;
  out.verts.resize(static_cast<size_t>(out.total_verts) * 5);
  const Matrix& mat = m->mat;
  int32_t last_end = -1;
  for (const WorldCopy::Part& part : out.parts) {
    const Surface* src = part.src;
    const int32_t n = std::max(src->no_verts, 0);
    float* dst = out.verts.data() + (static_cast<size_t>(base[static_cast<size_t>(part.surface)]) + part.offset) * 5;
    const bool whole = src->vert_coords.size() >= static_cast<size_t>(n) * 3 &&
                       src->vert_tex_coords0.size() >= static_cast<size_t>(n) * 2;
    for (int32_t v = 0; v < n; ++v, dst += 5) {
      float x, y, z;
      if (whole) {
        x = src->vert_coords[static_cast<size_t>(v) * 3];
        y = src->vert_coords[static_cast<size_t>(v) * 3 + 1];
        z = -src->vert_coords[static_cast<size_t>(v) * 3 + 2];
        dst[3] = src->vert_tex_coords0[static_cast<size_t>(v) * 2];
        dst[4] = src->vert_tex_coords0[static_cast<size_t>(v) * 2 + 1];
      } else {
        x = src->VertexX(v);
        y = src->VertexY(v);
        z = src->VertexZ(v);
        dst[3] = src->VertexU(v, 0);
        dst[4] = src->VertexV(v, 0);
      }
      mat.TransformVec(x, y, z, 1);
      dst[0] = x;
      dst[1] = y;
      dst[2] = z;
    }
    // The transforms visit the copy's surfaces in order, each from its first
    // vertex to its last.
    const int32_t end = base[static_cast<size_t>(part.surface)] + part.offset + n;
    if (n > 0 && end > last_end) {
      last_end = end;
      out.last_src = src;
      out.last_vert = n - 1;
    }
  }

  // The copy's triangles: each surface takes its sources' in turn, with
  // corners moved past the vertices before them.
  for (size_t surface = 0; surface < out.surfaces.size(); ++surface) {
    const int32_t first = base[surface];
    for (const WorldCopy::Part& part : out.parts) {
      if (part.surface != static_cast<int32_t>(surface)) continue;
      const Surface* src = part.src;
      const int32_t limit = std::min(part.offset + std::max(src->no_verts, 0) - 1, Surface::kMaxCorner);
      for (int32_t t = 0; t < src->no_tris; ++t) {
        int32_t c[3];
        bool taken = true;
        for (int32_t k = 0; k < 3; ++k) {
          c[k] = src->TriangleVertex(t, k) + part.offset;
          taken = taken && c[k] >= 0 && c[k] <= limit;
        }
        if (!taken) continue;
        for (int32_t k = 0; k < 3; ++k) out.corners.push_back(first + c[k]);
      }
    }
    out.tri_end.push_back(static_cast<int32_t>(out.corners.size() / 3));
  }
}

// Leaves in tformed_x/y/z what the world copy's last normal transform
// leaves there; false when the copy has no vertex.
bool LeaveLastNormal(const WorldCopy& copy, Mesh* m) {
  if (copy.last_src == nullptr) return false;
  const Surface* s = copy.last_src;
  Entity::TFormNormal(s->VertexNX(copy.last_vert), s->VertexNY(copy.last_vert), s->VertexNZ(copy.last_vert), m,
                      nullptr);
  return true;
}

// Lists both copies' triangles, a's then b's, as AddMeshTriangles would
// list them into w's first records (na and nb of them), and fills each
// copy's rays with every triangle as the ray casts meet them: the listed
// ones under a tree over their padded boxes, then those the list leaves out
// (they can still be hit, so every ray tests them). The degenerate test is
// shared among the pool, each triangle into its own record, and the two
// trees are built at once; then the records that stay are closed up in
// their order.
void LoadTriangles(FastWork& w, Mesh* a1, Mesh* b1, int32_t& na, int32_t& nb) {
  struct Load {
    FastWork* w;
    Mesh* mesh[2];
    const WorldCopy* copy[2];
    int32_t count[2];
  } load{&w, {a1, b1}, {&w.world_a, &w.world_b}, {}};
  for (int h = 0; h < 2; ++h) load.count[h] = static_cast<int32_t>(load.copy[h]->corners.size() / 3);
  const int32_t total = load.count[0] + load.count[1];
  w.tris.resize(static_cast<size_t>(total));
  w.boxes.resize(static_cast<size_t>(total));
  w.surf_no.resize(static_cast<size_t>(total));
  w.listed.resize(static_cast<size_t>(total));
  Pool().Run(total,
             [](void* ctx, int, int32_t begin, int32_t end) {
               const Load& l = *static_cast<const Load*>(ctx);
               FastWork& fw = *l.w;
               for (int32_t g = begin; g < end;) {
                 const int h = g < l.count[0] ? 0 : 1;
                 const WorldCopy& copy = *l.copy[h];
                 const int32_t first = h == 0 ? 0 : l.count[0];
                 const int32_t stop = std::min(end, first + l.count[h]);
                 int32_t t = g - first;
                 size_t i = static_cast<size_t>(
                     std::upper_bound(copy.tri_end.begin(), copy.tri_end.end(), t) - copy.tri_end.begin());
                 for (; g < stop; ++g, ++t) {
                   while (t >= copy.tri_end[i]) ++i;
                   Corner c[3];
                   for (int32_t k = 0; k < 3; ++k) {
                     const float* v = copy.verts.data() +
                                      static_cast<size_t>(copy.corners[static_cast<size_t>(t) * 3 + k]) * 5;
                     c[k] = {v[0], v[1], v[2], v[3], v[4]};
                   }
                   CSGTriangle& rec = fw.tris[static_cast<size_t>(g)];
                   const bool listed = FillTriangle(rec, l.mesh[h], copy.surfaces[i], c[0], c[1], c[2], 0);
                   fw.listed[static_cast<size_t>(g)] = listed ? 1 : 0;
                   if (!listed) {
                     // Left out of the list; only its corners are needed.
                     rec.x0 = c[0].x, rec.y0 = c[0].y, rec.z0 = c[0].z;
                     rec.x1 = c[1].x, rec.y1 = c[1].y, rec.z1 = c[1].z;
                     rec.x2 = c[2].x, rec.y2 = c[2].y, rec.z2 = c[2].z;
                     continue;
                   }
                   PaddedBox(rec, fw.boxes[static_cast<size_t>(g)]);
                   fw.surf_no[static_cast<size_t>(g)] = static_cast<int32_t>(i) + 1;
                 }
               }
             },
             &load, 256);

  // Close up the listed records, keeping the others' corners for the rays.
  w.unaccepted.clear();
  w.unaccepted_end[0] = 0;
  int32_t kept = 0;
  for (int32_t g = 0; g < total; ++g) {
    if (g == load.count[0]) {
      na = kept;
      w.unaccepted_end[0] = w.unaccepted.size();
    }
    if (!w.listed[static_cast<size_t>(g)]) {
      const CSGTriangle& t = w.tris[static_cast<size_t>(g)];
      w.unaccepted.insert(w.unaccepted.end(), {t.x0, t.y0, t.z0, t.x1, t.y1, t.z1, t.x2, t.y2, t.z2});
      continue;
    }
    if (kept != g) {
      w.tris[static_cast<size_t>(kept)] = w.tris[static_cast<size_t>(g)];
      w.boxes[static_cast<size_t>(kept)] = w.boxes[static_cast<size_t>(g)];
      w.surf_no[static_cast<size_t>(kept)] = w.surf_no[static_cast<size_t>(g)];
    }
    ++kept;
  }
  if (total == load.count[0]) {
    na = kept;
    w.unaccepted_end[0] = w.unaccepted.size();
  }
  nb = kept - na;
  const size_t n = static_cast<size_t>(kept);
  w.tris.resize(n);
  w.boxes.resize(n);
  w.surf_no.resize(n);
  w.stable.assign(n, 0);
  w.alive.assign(n, 0);
  w.cand_first.assign(n, -1);
  w.cand_count.assign(n, 0);
  w.cand_slot.assign(n, 0);
  w.parent.assign(n, -1);

  // Both ray trees at once; each reads only its own records.
  struct Trees {
    FastWork* w;
    int32_t na, nb;
  } trees{&w, na, nb};
  Pool().Run(2,
             [](void* ctx, int, int32_t begin, int32_t end) {
               const Trees& t = *static_cast<const Trees*>(ctx);
               FastWork& fw = *t.w;
               for (int32_t h = begin; h < end; ++h) {
                 CSGRayTree& rays = h == 0 ? fw.rays_a : fw.rays_b;
                 const int32_t first = h == 0 ? 0 : t.na;
                 const int32_t count = h == 0 ? t.na : t.nb;
                 rays.Clear();
                 for (int32_t i = first; i < first + count; ++i) {
                   const CSGTriangle& r = fw.tris[static_cast<size_t>(i)];
                   const float q[9] = {r.x0, r.y0, r.z0, r.x1, r.y1, r.z1, r.x2, r.y2, r.z2};
                   rays.AddTriangle(q, q + 3, q + 6);
                 }
                 const size_t from = h == 0 ? 0 : fw.unaccepted_end[0];
                 const size_t to = h == 0 ? fw.unaccepted_end[0] : fw.unaccepted.size();
                 rays.corners.insert(rays.corners.end(), fw.unaccepted.begin() + static_cast<std::ptrdiff_t>(from),
                                     fw.unaccepted.begin() + static_cast<std::ptrdiff_t>(to));
                 rays.Build(fw.boxes.data() + first, count);
               }
             },
             &trees, 1);
}

bool BoxInside(const CSGBox& inner, const CSGBox& outer) {
  for (int axis = 0; axis < 3; ++axis) {
    if (!(inner.lo[axis] >= outer.lo[axis] && inner.hi[axis] <= outer.hi[axis])) return false;
  }
  return true;
}

// Finds, once per record and cutter set, the cutters whose boxes touch the
// record's. A piece whose box lies inside its parent's can only touch what
// the parent touches, so it filters the parent's list instead of asking the
// tree; pieces are re-examined pass after pass, so this is most of the asks.
// Gathers into cand the cutters whose boxes touch record id's, ascending;
// reads w only.
// Gathers into cand the cutters whose boxes touch `box`, ascending. A piece
// whose box lies inside its parent's (parent_box, with its list [from,
// from_end), or null) filters that list; otherwise the tree is asked.
void GatherCandidates(const FastWork& w, const CSGBox& box, const CSGBox* parent_box, const int32_t* from,
                      const int32_t* from_end, std::vector<int32_t>& cand, std::vector<int32_t>& stack) {
  const CSGBox* cutter_boxes = w.boxes.data() + w.cutter_first;
  cand.clear();
  if (parent_box != nullptr && BoxInside(box, *parent_box)) {
    for (; from != from_end; ++from) {
      if (CSGBoxesTouch(cutter_boxes[*from - 1], box)) cand.push_back(*from);
    }
  } else {
    w.cutters->ForEachTouching(cutter_boxes, box, stack, [&cand](int32_t item) { cand.push_back(item + 1); });
    std::sort(cand.begin(), cand.end());
  }
}

// The same for record id, whose parent's list (if looked up) is in cand_pool.
void GatherCandidates(const FastWork& w, int32_t id, std::vector<int32_t>& cand, std::vector<int32_t>& stack) {
  const int32_t parent = w.parent[static_cast<size_t>(id)];
  const CSGBox* parent_box = nullptr;
  const int32_t* from = nullptr;
  const int32_t* from_end = nullptr;
  if (parent >= 0 && w.cand_first[static_cast<size_t>(parent)] >= 0 && w.cand_slot[static_cast<size_t>(parent)] == 0) {
    parent_box = &w.boxes[static_cast<size_t>(parent)];
    from = w.cand_pool.data() + w.cand_first[static_cast<size_t>(parent)];
    from_end = from + w.cand_count[static_cast<size_t>(parent)];
  }
  GatherCandidates(w, w.boxes[static_cast<size_t>(id)], parent_box, from, from_end, cand, stack);
}

// The first of the candidate cutters [k, end) beyond `after` that splits T,
// or 0 for none: each one's plane crosses the other.
int32_t FirstSplitter(const FastWork& w, const CSGTriangle& T, const int32_t* k, const int32_t* end, int32_t after) {
  for (; k != end; ++k) {
    if (*k <= after) continue;
    const CSGTriangle& R = w.tris[static_cast<size_t>(w.cutter_first + *k - 1)];
    if (PlaneCrosses(T, R) && PlaneCrosses(R, T)) return *k;
  }
  return 0;
}

int32_t FirstSplitter(const FastWork& w, int32_t id, const int32_t* k, const int32_t* end, int32_t after) {
  return FirstSplitter(w, w.tris[static_cast<size_t>(id)], k, end, after);
}

// Fate(w, id, 0) of live entries [begin, end) into w.fate. Each record is
// looked at on its own: a thread writes only the record's entries and its
// own slot, where the lists it finds wait until they are moved into
// cand_pool on the calling thread. Which thread finds a list changes only
// where in cand_pool it lies, not what it holds.
void LiveFatesRange(void* ctx, int slot_no, int32_t begin, int32_t end) {
  FastWork& w = *static_cast<FastWork*>(ctx);
  FastWork::Slot& slot = w.slots[slot_no];
  for (int32_t i = begin; i < end; ++i) {
    const int32_t id = w.live[static_cast<size_t>(i)];
    int32_t& fate = w.fate[static_cast<size_t>(i)];
    if (w.stable[static_cast<size_t>(id)]) {
      fate = 0;
      continue;
    }
    const int32_t known = w.cand_first[static_cast<size_t>(id)];
    if (known >= 0) {
      const int32_t* k = w.cand_pool.data() + known;
      fate = FirstSplitter(w, id, k, k + w.cand_count[static_cast<size_t>(id)], 0);
      continue;
    }
    GatherCandidates(w, id, slot.cand, slot.box_stack);
    w.cand_first[static_cast<size_t>(id)] = static_cast<int32_t>(slot.pool.size());
    w.cand_count[static_cast<size_t>(id)] = static_cast<int32_t>(slot.cand.size());
    w.cand_slot[static_cast<size_t>(id)] = static_cast<uint8_t>(slot_no + 1);
    slot.pool.insert(slot.pool.end(), slot.cand.begin(), slot.cand.end());
    fate = FirstSplitter(w, id, slot.cand.data(), slot.cand.data() + slot.cand.size(), 0);
  }
}

// Fate(w, id, 0) of every live record into w.fate, shared among the pool
// when `shared`. Only a split's first pass looks cutters up for every
// record; the later ones find nearly all settled or looked up already, too
// little work to be worth waking the pool.
void LiveFates(FastWork& w, bool shared) {
  const int32_t n = static_cast<int32_t>(w.live.size());
  w.fate.resize(static_cast<size_t>(n));
  for (FastWork::Slot& slot : w.slots) slot.pool.clear();
  if (shared) {
    Pool().Run(n, LiveFatesRange, &w, 64);
  } else {
    LiveFatesRange(&w, 0, 0, n);
  }
  int32_t offset[CastPool::kMaxThreads];
  for (int slot = 0; slot < CastPool::kMaxThreads; ++slot) {
    offset[slot] = static_cast<int32_t>(w.cand_pool.size());
    w.cand_pool.insert(w.cand_pool.end(), w.slots[slot].pool.begin(), w.slots[slot].pool.end());
  }
  for (const int32_t id : w.live) {
    uint8_t& from = w.cand_slot[static_cast<size_t>(id)];
    if (from == 0) continue;
    w.cand_first[static_cast<size_t>(id)] += offset[from - 1];
    from = 0;
  }
}

void EnqueueNode(FastWork& w, int32_t k, int32_t n) {
  if (w.head[static_cast<size_t>(k)] < 0) {
    w.head[static_cast<size_t>(k)] = n;
  } else {
    w.nodes[static_cast<size_t>(w.tail[static_cast<size_t>(k)])].next = n;
  }
  w.tail[static_cast<size_t>(k)] = n;
}

// Cuts T (surface number surf_no, box `box`, its candidates the `listed`
// entries of `lists` from `list`) along cutter k, as the plain walk does,
// and goes on cutting each piece by the first later cutter that splits it,
// all into slot.made: T's own pieces contiguous ([first, first + count) on
// return), each followed by nothing of its own until all are made.
void SplitNode(const FastWork& w, FastWork::Slot& slot, const CSGTriangle& T, int32_t surf_no, const CSGBox& box,
               const std::vector<int32_t>& lists, int32_t list, int32_t listed, int32_t k, int32_t& first,
               int32_t& count) {
  const CSGTriangle& R = w.tris[static_cast<size_t>(w.cutter_first + k - 1)];
  Corner pieces[3][3];
  bool crossed = false;
  const int32_t n = SplitPieces(T, R, pieces, crossed);
  first = static_cast<int32_t>(slot.made.size());
  count = 0;
  for (int32_t i = 0; i < n; ++i) {
    FastWork::Made m;
    if (!FillTriangle(m.rec, T.mesh, T.surf, pieces[i][0], pieces[i][1], pieces[i][2], k)) continue;
    PaddedBox(m.rec, m.box);
    m.surf_no = surf_no;
    // Read before slot.pool grows (lists may be slot.pool).
    const int32_t* from = lists.data() + list;
    GatherCandidates(w, m.box, &box, from, from + listed, slot.cand, slot.box_stack);
    m.cand_first = static_cast<int32_t>(slot.pool.size());
    m.cand_count = static_cast<int32_t>(slot.cand.size());
    slot.pool.insert(slot.pool.end(), slot.cand.begin(), slot.cand.end());
    m.later = FirstSplitter(w, m.rec, slot.cand.data(), slot.cand.data() + slot.cand.size(), k);
    slot.made.push_back(m);
    ++count;
  }
  for (int32_t c = first; c < first + count; ++c) {
    if (slot.made[static_cast<size_t>(c)].later == 0) continue;
    // Copies: cutting further grows both lists.
    const FastWork::Made m = slot.made[static_cast<size_t>(c)];
    int32_t sub_first = 0, sub_count = 0;
    SplitNode(w, slot, m.rec, m.surf_no, m.box, slot.pool, m.cand_first, m.cand_count, m.later, sub_first,
              sub_count);
    slot.made[static_cast<size_t>(c)].child_first = sub_first;
    slot.made[static_cast<size_t>(c)].child_count = sub_count;
  }
}

// One splitting pass over w.live; `first` for a split's first.
void FastPass(FastWork& w, bool first) {
  const int32_t K = w.cutter_count;
  w.head.assign(static_cast<size_t>(K) + 1, -1);
  w.tail.assign(static_cast<size_t>(K) + 1, -1);
  w.survivors.clear();
  const int32_t first_new = static_cast<int32_t>(w.tris.size());

  LiveFates(w, first);
  // The records to cut, each cut through on its own (shared among the
  // pool), then taken in the plain walk's order: cutter by cutter, for one
  // cutter the list's records first, then the pieces in the order they were
  // made.
  w.roots.clear();
  for (size_t i = 0; i < w.live.size(); ++i) {
    const int32_t id = w.live[i];
    const int32_t k = w.fate[i];
    if (k == 0) {
      w.stable[static_cast<size_t>(id)] = 1;
      w.survivors.push_back(id);
    } else {
      w.roots.push_back({id, k, 0, 0, 0});
    }
  }
  for (FastWork::Slot& slot : w.slots) {
    slot.made.clear();
    slot.pool.clear();
  }
  Pool().Run(static_cast<int32_t>(w.roots.size()),
             [](void* ctx, int slot_no, int32_t begin, int32_t end) {
               FastWork& fw = *static_cast<FastWork*>(ctx);
               FastWork::Slot& slot = fw.slots[slot_no];
               for (int32_t i = begin; i < end; ++i) {
                 FastWork::Root& root = fw.roots[static_cast<size_t>(i)];
                 const size_t id = static_cast<size_t>(root.id);
                 root.slot = slot_no;
                 SplitNode(fw, slot, fw.tris[id], fw.surf_no[id], fw.boxes[id], fw.cand_pool, fw.cand_first[id],
                           fw.cand_count[id], root.k, root.first, root.count);
               }
             },
             &w, 4);

  // The replay: bucket k lists the nodes (records with their slot's pieces)
  // that cutter k splits, in the order the plain walk meets them.
  w.nodes.clear();
  for (const FastWork::Root& root : w.roots) {
    w.nodes.push_back({root.id, root.slot, root.first, root.count, -1});
    EnqueueNode(w, root.k, static_cast<int32_t>(w.nodes.size()) - 1);
  }
  for (int32_t k = 1; k <= K; ++k) {
    for (int32_t n = w.head[static_cast<size_t>(k)]; n >= 0; n = w.nodes[static_cast<size_t>(n)].next) {
      const FastWork::Node node = w.nodes[static_cast<size_t>(n)];
      const FastWork::Slot& slot = w.slots[node.slot];
      for (int32_t c = node.first; c < node.first + node.count; ++c) {
        const FastWork::Made& m = slot.made[static_cast<size_t>(c)];
        const int32_t piece = Append(w, m.rec, m.surf_no, node.id);
        w.boxes.back() = m.box;
        w.cand_first[static_cast<size_t>(piece)] = static_cast<int32_t>(w.cand_pool.size());
        w.cand_count[static_cast<size_t>(piece)] = m.cand_count;
        w.cand_pool.insert(w.cand_pool.end(), slot.pool.begin() + m.cand_first,
                           slot.pool.begin() + m.cand_first + m.cand_count);
        if (m.later == 0) {
          w.alive[static_cast<size_t>(piece)] = 1;
        } else {
          w.nodes.push_back({piece, node.slot, m.child_first, m.child_count, -1});
          EnqueueNode(w, m.later, static_cast<int32_t>(w.nodes.size()) - 1);
        }
      }
    }
  }

  w.live.swap(w.survivors);
  for (int32_t id = first_new; id < static_cast<int32_t>(w.tris.size()); ++id) {
    if (w.alive[static_cast<size_t>(id)]) w.live.push_back(id);
  }
}

// Cuts records [first, first + count) by the cutters [cutter_first,
// cutter_first + cutter_count) until two passes leave the number unchanged.
void FastSplit(FastWork& w, int32_t first, int32_t count, int32_t cutter_first, int32_t cutter_count,
               const CSGBoxTree& cutters) {
  w.live.clear();
  for (int32_t id = first; id < first + count; ++id) w.live.push_back(id);
  w.cutter_first = cutter_first;
  w.cutter_count = cutter_count;
  w.cutters = &cutters;
  // Whether a record can be split at all, and by which cutters, depends on
  // the cutters.
  std::fill(w.stable.begin(), w.stable.end(), 0);
  std::fill(w.cand_first.begin(), w.cand_first.end(), -1);
  w.cand_pool.clear();

  size_t n = w.live.size() + static_cast<size_t>(cutter_count);
  if (n == 0) return;
  int32_t pairs_left = kMaxSplitPassPairs;
  bool opening = true;
  for (;;) {
    FastPass(w, opening);
    FastPass(w, false);
    opening = false;
    const size_t now = w.live.size() + static_cast<size_t>(cutter_count);
    if (!SplitGoesOn(n, now, pairs_left)) break;
    n = now;
  }
}

// Nearest front and back hits of a piece's ray against the targets.
void CastPiece(const CSGRayTree& targets, CSGRayTree::Stack& stack, const CSGTriangle& t, float& d_front,
               float& d_back) {
  // The ray runs from the centre into the piece's own solid. Its direction
  // is formed as the cast forms it, from the segment end c + (-n).
  float c[3], dir[3];
  PieceCentre(t, c);
  const float end[3] = {c[0] - t.nx, c[1] - t.ny, c[2] - t.nz};
  Sub(end, c, dir);
  d_front = kNoHit;
  d_back = kNoHit;
  float best = kNoHit;
  auto test = [&](const float* q) {
    float hit[3];
    if (RayHit(c, dir, q, q + 3, q + 6, 1, 1, 0, hit)) {
      const float dist = Distance(hit, c);
      if (dist < d_front) d_front = dist;
    }
    if (RayHit(c, dir, q, q + 3, q + 6, 1, 1, 1, hit)) {
      const float dist = Distance(hit, c);
      if (dist < d_back) d_back = dist;
    }
    best = std::min(d_front, d_back);
  };
  CSGRay ray;
  if (CSGRayTree::MakeRay(c, dir, ray)) {
    targets.VisitNearest(ray, best, stack, test);
  } else {
    for (int32_t tri = 0; tri < targets.Count(); ++tri) test(&targets.corners[static_cast<size_t>(tri) * 9]);
  }
}

// Pieces one result surface takes at most: EmitPiece goes on in a new
// surface once the one being filled could not address three more vertices.
constexpr int32_t kPiecesPerSurface = (kMaxSurfaceVerts - 3) / 3 + 1;

// Both halves' keep decisions (pieces w.live_a against b's triangles, then
// w.live against a's) into w.keep, shared among the pool. Each piece's flag
// is its own byte; the threads write nothing else.
void CastBoth(FastWork& w, int kind) {
  struct Casts {
    FastWork* w;
    int32_t first_b;
    int keep_inside_a, keep_inside_b, keep_coplanar_b;
  } casts{&w, static_cast<int32_t>(w.live_a.size()), KeepInsideA(kind), KeepInsideB(kind), KeepCoplanarB(kind)};
  const int32_t total = casts.first_b + static_cast<int32_t>(w.live.size());
  w.keep.assign(static_cast<size_t>(total), 0);
  Pool().Run(total,
             [](void* ctx, int slot, int32_t begin, int32_t end) {
               const Casts& c = *static_cast<const Casts*>(ctx);
               FastWork& fw = *c.w;
               CSGRayTree::Stack& stack = fw.slots[slot].stack;
               for (int32_t i = begin; i < end; ++i) {
                 const bool in_a = i < c.first_b;
                 const int32_t id = in_a ? fw.live_a[static_cast<size_t>(i)]
                                         : fw.live[static_cast<size_t>(i - c.first_b)];
                 float d_front, d_back;
                 CastPiece(in_a ? fw.rays_b : fw.rays_a, stack, fw.tris[static_cast<size_t>(id)], d_front, d_back);
                 const bool keep = in_a ? Keep(d_front, d_back, c.keep_inside_a, 0)
                                        : Keep(d_front, d_back, c.keep_inside_b, c.keep_coplanar_b);
                 fw.keep[static_cast<size_t>(i)] = keep ? 1 : 0;
               }
             },
             &casts);
}

// The arrays of a result surface that FillResultArray fills one by one.
constexpr int32_t kResultArrays = 6;

// Grows array `which` of result surface `target` to its final size and
// writes every placed piece's part of it, with the values EmitPiece stores
// (z negated, corners reversed, white, second texture set zero), and for
// b's pieces what FlipMesh and AddMesh then make of them.
void FillResultArray(FastWork& w, int32_t target, int32_t which) {
  Surface& S = *w.targets[static_cast<size_t>(target)];
  const size_t verts = static_cast<size_t>(w.target_verts[static_cast<size_t>(target)]);
  // AddMesh carries b's colours through the 0-255 round trip.
  const float white_b = Brush::ColorComponent(1.0f * 255.0f);
  auto each = [&w, target](auto&& write) {
    for (const FastWork::Placed& p : w.placed) {
      if (p.target == target) write(p, w.tris[static_cast<size_t>(p.id)], static_cast<size_t>(p.vert));
    }
  };
  switch (which) {
    case 0:
      S.vert_coords.resize(verts * 3);
      each([&S](const FastWork::Placed&, const CSGTriangle& t, size_t v) {
        const float c[9] = {t.x0, t.y0, -t.z0, t.x1, t.y1, -t.z1, t.x2, t.y2, -t.z2};
        std::copy(c, c + 9, &S.vert_coords[v * 3]);
      });
      break;
    case 1:
      S.vert_norm.resize(verts * 3);
      each([&S](const FastWork::Placed& p, const CSGTriangle& t, size_t v) {
        const float nx = p.flip ? -t.nx : t.nx;
        const float ny = p.flip ? -t.ny : t.ny;
        const float nz = p.flip ? t.nz : -t.nz;
        const float n[9] = {nx, ny, nz, nx, ny, nz, nx, ny, nz};
        std::copy(n, n + 9, &S.vert_norm[v * 3]);
      });
      break;
    case 2:
      S.vert_col.resize(verts * 4);
      each([&S, white_b](const FastWork::Placed& p, const CSGTriangle&, size_t v) {
        const float white = p.from_b ? white_b : 1.0f;
        float* c = &S.vert_col[v * 4];
        for (int k = 0; k < 3; ++k, c += 4) {
          c[0] = c[1] = c[2] = white;
          c[3] = 1.0f;
        }
      });
      break;
    case 3:
      S.vert_tex_coords0.resize(verts * 2);
      each([&S](const FastWork::Placed&, const CSGTriangle& t, size_t v) {
        const float uv[6] = {t.tu0, t.tv0, t.tu1, t.tv1, t.tu2, t.tv2};
        std::copy(uv, uv + 6, &S.vert_tex_coords0[v * 2]);
      });
      break;
    case 4:
      S.vert_tex_coords1.resize(verts * 2);  // zero, as it is
      break;
    default:
      S.tris.resize(verts);
      each([&S](const FastWork::Placed& p, const CSGTriangle&, size_t v) {
        const uint16_t i0 = static_cast<uint16_t>(v);
        uint16_t* tri = &S.tris[v];
        tri[p.flip ? 0 : 2] = i0;
        tri[1] = static_cast<uint16_t>(i0 + 1);
        tri[p.flip ? 2 : 0] = static_cast<uint16_t>(i0 + 2);
      });
      break;
  }
}

// Builds the result in a1 from the kept pieces, with what the plain walk
// leaves there: a's pieces rebuilt into a1's surfaces as KeepCSGTriangles
// rebuilds them (EmitPiece, overflow surfaces included), b's into b1's
// surfaces, b1 flipped for a difference and added to a1 by AddMesh. Where
// every piece goes is worked out first on the calling thread, following
// those rules surface by surface (new surfaces are made here too); then
// every piece's vertices and triangle are written straight into place,
// shared among the pool, each piece into slots of its own. b1's surfaces
// are only read for their brushes and stay empty.
void BuildResult(FastWork& w, Mesh* a1, Mesh* b1, int kind) {
  const int32_t count_a = std::max(a1->CountSurfaces(), 0);
  const int32_t count_b = std::max(b1->CountSurfaces(), 0);
  const size_t first_b = w.live_a.size();
  w.kept_a.assign(static_cast<size_t>(count_a) + 1, 0);
  w.kept_b.assign(static_cast<size_t>(count_b) + 1, 0);
  for (size_t i = 0; i < first_b; ++i) {
    if (w.keep[i]) ++w.kept_a[static_cast<size_t>(w.surf_no[static_cast<size_t>(w.live_a[i])])];
  }
  for (size_t i = 0; i < w.live.size(); ++i) {
    if (w.keep[first_b + i]) ++w.kept_b[static_cast<size_t>(w.surf_no[static_cast<size_t>(w.live[i])])];
  }

  // a1's surfaces in the order they come to be: the numbered ones, each
  // surface's overflow, then those AddMesh makes.
  w.targets.clear();
  w.target_verts.clear();
  w.target_takes_b.clear();
  w.chunk_target.clear();
  w.chunk_base.clear();
  w.chunk_first_a.assign(static_cast<size_t>(count_a) + 1, 0);
  w.chunk_first_b.assign(static_cast<size_t>(count_b) + 1, 0);
  auto chunks = [](int32_t kept) { return kept > 0 ? (kept - 1) / kPiecesPerSurface + 1 : 1; };
  auto chunk_pieces = [](int32_t kept, int32_t c) { return std::min(kept - c * kPiecesPerSurface, kPiecesPerSurface); };
  {
    int32_t i = 0;
    for (Surface* S : a1->surf_list) {
      if (++i > count_a) break;
      S->ClearSurface(1, 1);
      w.targets.push_back(S);
      w.target_verts.push_back(chunk_pieces(w.kept_a[static_cast<size_t>(i)], 0) * 3);
      w.target_takes_b.push_back(0);
    }
  }
  for (int32_t i = 1; i <= count_a; ++i) {
    const int32_t kept = w.kept_a[static_cast<size_t>(i)];
    w.chunk_first_a[static_cast<size_t>(i)] = static_cast<int32_t>(w.chunk_target.size());
    w.chunk_target.push_back(i - 1);
    w.chunk_base.push_back(0);
    for (int32_t c = 1; c < chunks(kept); ++c) {
      Surface* more = a1->CreateSurface(w.targets[static_cast<size_t>(i) - 1]->brush);
      if (more == nullptr) return;  // a1 is a fresh mesh of its own: not reached
      w.chunk_target.push_back(static_cast<int32_t>(w.targets.size()));
      w.chunk_base.push_back(0);
      w.targets.push_back(more);
      w.target_verts.push_back(chunk_pieces(kept, c) * 3);
      w.target_takes_b.push_back(0);
    }
  }

  // b1's surfaces as AddMesh walks them (the numbered ones, then each one's
  // overflow), each going to the first of a1's surfaces with the same brush
  // and room for it, or to a new one.
  w.b_sources.clear();
  {
    int32_t i = 0;
    for (Surface* S : b1->surf_list) {
      if (++i > count_b) break;
      w.b_sources.push_back(S);
    }
  }
  for (int32_t i = 1; i <= count_b; ++i) {
    w.chunk_first_b[static_cast<size_t>(i)] = static_cast<int32_t>(w.chunk_target.size());
    for (int32_t c = 0; c < chunks(w.kept_b[static_cast<size_t>(i)]); ++c) {
      w.chunk_target.push_back(-1);
      w.chunk_base.push_back(0);
    }
  }
  auto place_b = [&](int32_t i, int32_t c) {
    const int32_t pieces = chunk_pieces(w.kept_b[static_cast<size_t>(i)], c);
    if (pieces <= 0) return;  // an empty surface: AddMesh skips it
    Brush* brush = w.b_sources[static_cast<size_t>(i) - 1]->brush;
    const int32_t verts = pieces * 3;
    size_t t = 0;
    while (t < w.targets.size() && !(Brush::CompareBrushes(w.targets[t]->brush, brush) == 1 &&
                                     static_cast<int64_t>(w.target_verts[t]) + verts <= kMaxSurfaceVerts)) {
      ++t;
    }
    if (t == w.targets.size()) {
      Surface* made = a1->CreateSurface(brush);
      if (made == nullptr) return;  // a1 is a fresh mesh of its own: not reached
      w.targets.push_back(made);
      w.target_verts.push_back(0);
      w.target_takes_b.push_back(0);
    }
    const size_t chunk = static_cast<size_t>(w.chunk_first_b[static_cast<size_t>(i)] + c);
    w.chunk_target[chunk] = static_cast<int32_t>(t);
    w.chunk_base[chunk] = w.target_verts[t];
    w.target_verts[t] += verts;
    w.target_takes_b[t] = 1;
  };
  for (int32_t i = 1; i <= count_b; ++i) place_b(i, 0);
  for (int32_t i = 1; i <= count_b; ++i) {
    for (int32_t c = 1; c < chunks(w.kept_b[static_cast<size_t>(i)]); ++c) place_b(i, c);
  }

  // Each kept piece's place, in the order the rules fill the surfaces.
  w.placed.clear();
  const bool flip_b = kind == CSG_SUBTRACT;
  auto place = [&w, flip_b](const std::vector<int32_t>& live, size_t keep_first, std::vector<int32_t>& seen,
                            const std::vector<int32_t>& chunk_first, uint8_t from_b) {
    std::fill(seen.begin(), seen.end(), 0);
    for (size_t j = 0; j < live.size(); ++j) {
      if (!w.keep[keep_first + j]) continue;
      const int32_t id = live[j];
      const size_t surface = static_cast<size_t>(w.surf_no[static_cast<size_t>(id)]);
      const int32_t n = seen[surface]++;
      const size_t chunk = static_cast<size_t>(chunk_first[surface] + n / kPiecesPerSurface);
      if (w.chunk_target[chunk] < 0) continue;
      w.placed.push_back({id, w.chunk_target[chunk], w.chunk_base[chunk] + (n % kPiecesPerSurface) * 3, from_b,
                          static_cast<uint8_t>(from_b && flip_b ? 1 : 0)});
    }
  };
  w.seen.resize(w.kept_a.size());
  place(w.live_a, 0, w.seen, w.chunk_first_a, 0);
  w.seen.resize(w.kept_b.size());
  place(w.live, first_b, w.seen, w.chunk_first_b, 1);

  // The surfaces at their final sizes (all start empty), then filled: one
  // job per array of each surface, which grows the array (the first touch
  // of new memory is much of the cost) and writes every piece's part of it.
  for (size_t t = 0; t < w.targets.size(); ++t) {
    Surface& S = *w.targets[t];
    const int32_t verts = w.target_verts[t];
    S.no_verts = verts;
    S.no_tris = verts / 3;
    if (w.target_takes_b[t]) {
      S.reset_vbo = -1;
    } else if (verts > 0) {
      S.reset_vbo |= Surface::kVboCoords | Surface::kVboTexCoords | Surface::kVboNormals | Surface::kVboTris;
    }
  }
  Pool().Run(static_cast<int32_t>(w.targets.size()) * kResultArrays,
             [](void* ctx, int, int32_t begin, int32_t end) {
               FastWork& fw = *static_cast<FastWork*>(ctx);
               for (int32_t job = begin; job < end; ++job) FillResultArray(fw, job / kResultArrays, job % kResultArrays);
             },
             &w, 1);
  a1->reset_bounds = 1;
  a1->reset_col_tree = 1;
}

}  // namespace

// Room for what an operation on a and b usually needs, so that the first
// one in a process does not spend its time growing the buffers one doubling
// at a time (later ones find them grown already).
void Reserve(FastWork& w, Mesh* a, Mesh* b) {
  size_t input = 0;
  for (Mesh* m : {a, b}) {
    for (int32_t i = 1; i <= m->CountSurfaces(); ++i) input += static_cast<size_t>(m->GetSurface(i)->no_tris);
  }
  // Two spheres cut through each other make from 1.2 (90 segments) to 5.7
  // (16 segments) records per input triangle and up to two candidate cutters
  // per record. Room that is never written costs no memory.
  const size_t records = input * 3 + 8192;
  if (w.tris.capacity() >= records) return;
  // What the last call left is overwritten or cleared before use anyway,
  // so it is not copied into the new room.
  w.tris.clear();
  w.boxes.clear();
  w.surf_no.clear();
  w.stable.clear();
  w.alive.clear();
  w.cand_first.clear();
  w.cand_count.clear();
  w.cand_slot.clear();
  w.parent.clear();
  w.live.clear();
  w.live_a.clear();
  w.placed.clear();
  w.survivors.clear();
  w.keep.clear();
  w.cand_pool.clear();
  w.tris.reserve(records);
  w.boxes.reserve(records);
  w.surf_no.reserve(records);
  w.stable.reserve(records);
  w.alive.reserve(records);
  w.cand_first.reserve(records);
  w.cand_count.reserve(records);
  w.cand_slot.reserve(records);
  w.parent.reserve(records);
  w.live.reserve(records);
  w.live_a.reserve(records);
  w.placed.reserve(records);
  w.survivors.reserve(records);
  w.keep.reserve(records);
  w.cand_pool.reserve(records * 2);

  // The first use of new room takes a page fault per page, each costing a
  // microsecond or more, which would fall on the calling thread as the
  // records grow. So the room an operation like this one usually fills is
  // touched now, a page at a time, shared among the pool.
  const size_t expected = std::min(records, input * 2 + 8192);
  w.touch.clear();
  auto room = [&w](auto& v, size_t n) {
    using T = typename std::decay_t<decltype(v)>::value_type;
    n = std::min(n, v.capacity());
    if (n <= v.size()) return;
    char* from = reinterpret_cast<char*>(v.data() + v.size());
    const size_t bytes = (n - v.size()) * sizeof(T);
    for (size_t at = 0; at < bytes; at += kTouchBlock) w.touch.push_back({from + at, std::min(kTouchBlock, bytes - at)});
  };
  room(w.tris, expected);
  room(w.boxes, expected);
  room(w.surf_no, expected);
  room(w.stable, expected);
  room(w.alive, expected);
  room(w.cand_first, expected);
  room(w.cand_count, expected);
  room(w.cand_slot, expected);
  room(w.parent, expected);
  room(w.cand_pool, expected * 2);
  Pool().Run(static_cast<int32_t>(w.touch.size()),
             [](void* ctx, int, int32_t begin, int32_t end) {
               const FastWork& fw = *static_cast<const FastWork*>(ctx);
               for (int32_t i = begin; i < end; ++i) {
                 const FastWork::Span& span = fw.touch[static_cast<size_t>(i)];
                 // Storage the vector holds but has put no element in yet.
                 for (size_t at = 0; at < span.bytes; at += 4096) static_cast<volatile char*>(span.at)[at] = 0;
               }
             },
             &w, 1);
}

// --- steps -------------------------------------------------------------------------

Mesh* CopyMeshToWorld(Mesh* m) {
  Mesh* copy = m->CopyMesh(nullptr);
  const int32_t count = copy->CountSurfaces();
  for (int32_t i = 1; i <= count; ++i) {
    Surface* s = copy->GetSurface(i);
    for (int32_t v = 0; v < s->no_verts; ++v) {
      Entity::TFormPoint(s->VertexX(v), s->VertexY(v), s->VertexZ(v), m, nullptr);
      s->VertexCoords(v, tformed_x, tformed_y, tformed_z);
      Entity::TFormNormal(s->VertexNX(v), s->VertexNY(v), s->VertexNZ(v), m, nullptr);
      s->VertexNormal(v, tformed_x, tformed_y, tformed_z);
    }
    s->reset_vbo |= Surface::kVboCoords;
  }
  copy->reset_bounds = 1;
  copy->reset_col_tree = 1;
  return copy;
}

void AddCSGTriangle(Mesh* mesh, Surface* surf, float x0, float y0, float z0, float u0, float v0,
                    float x1, float y1, float z1, float u1, float v1, float x2, float y2, float z2,
                    float u2, float v2, int32_t split_id) {
  CSGTriangle rec;
  if (!FillTriangle(rec, mesh, surf, {x0, y0, z0, u0, v0}, {x1, y1, z1, u1, v1}, {x2, y2, z2, u2, v2},
                    split_id)) {
    return;
  }
  csg_tri_list.push_back(new CSGTriangle(rec));
}

void AddMeshTriangles(Mesh* m) {
  const int32_t count = m->CountSurfaces();
  for (int32_t i = 1; i <= count; ++i) {
    Surface* s = m->GetSurface(i);
    for (int32_t t = 0; t < s->no_tris; ++t) {
      const Corner a = ReadCorner(s, t, 0);
      const Corner b = ReadCorner(s, t, 1);
      const Corner c = ReadCorner(s, t, 2);
      AddCSGTriangle(m, s, a.x, a.y, a.z, a.u, a.v, b.x, b.y, b.z, b.u, b.v, c.x, c.y, c.z, c.u, c.v, 0);
    }
  }
}

void ClearCSGTriangles() {
  for (CSGTriangle* t : csg_tri_list) delete t;
  csg_tri_list.clear();
}

float TriangleHeight(const float p0[3], const float p1[3], const float p2[3]) { return Height(p0, p1, p2); }

int SegmentPlaneIntersect(const float s0[3], const float s1[3], const float n[3], float d, float point[3]) {
  return SegmentPlane(s0, s1, n, d, point);
}

int SplitTriangle(const CSGTriangle* T, const CSGTriangle* R, int do_split, int32_t split_id) {
  if (do_split != 1) return PlaneCrosses(*T, *R) ? 1 : 0;
  Corner pieces[3][3];
  bool crossed = false;
  const int count = SplitPieces(*T, *R, pieces, crossed);
  for (int i = 0; i < count; ++i) {
    const Corner& a = pieces[i][0];
    const Corner& b = pieces[i][1];
    const Corner& c = pieces[i][2];
    AddCSGTriangle(T->mesh, T->surf, a.x, a.y, a.z, a.u, a.v, b.x, b.y, b.z, b.u, b.v, c.x, c.y, c.z, c.u,
                   c.v, split_id);
  }
  return crossed ? 1 : 0;
}

int TriangleBoxesOverlap(const CSGTriangle* T, const CSGTriangle* R) {
  CSGBox a, b;
  PaddedBox(*T, a);
  PaddedBox(*R, b);
  return CSGBoxesTouch(a, b) ? 1 : 0;
}

void SplitMeshTriangles(Mesh* M) {
  if (csg_tri_list.empty()) return;
  for (CSGTriangle* t : csg_tri_list) t->split_id = 0;
  int32_t k = 0;
  // Cutters are the other mesh's triangles; they are never removed, so the
  // outer iterator stays valid while the inner walk replaces M's triangles.
  for (auto r = csg_tri_list.begin(); r != csg_tri_list.end(); ++r) {
    const CSGTriangle* R = *r;
    if (R->mesh == M) continue;
    ++k;
    for (auto t = csg_tri_list.begin(); t != csg_tri_list.end();) {
      CSGTriangle* T = *t;
      if (T->mesh == M && T->split_id < k && TriangleBoxesOverlap(T, R) == 1 &&
          SplitTriangle(T, R, 0, k) == 1 && SplitTriangle(R, T, 0, k) == 1) {
        SplitTriangle(T, R, 1, k);
        t = csg_tri_list.erase(t);
        delete T;
        continue;
      }
      ++t;
    }
  }
}

int RayTriangleIntersect(const float s0[3], const float s1[3], const float q0[3], const float q1[3],
                         const float q2[3], int ray, int front_only, int reversed) {
  float dir[3];
  Sub(s1, s0, dir);
  float hit[3];
  if (!RayHit(s0, dir, q0, q1, q2, ray, front_only, reversed, hit)) return 0;
  csg_ray_hit_x = hit[0];
  csg_ray_hit_y = hit[1];
  csg_ray_hit_z = hit[2];
  return 1;
}

float NearestRayHit(Mesh* m, const float origin[3], const float dir[3], int ray, int front_only, int reversed,
                    int nearest) {
  float best = kNoHit;
  int32_t hits = 0;
  const float end[3] = {origin[0] + dir[0], origin[1] + dir[1], origin[2] + dir[2]};
  const int32_t count = m->CountSurfaces();
  for (int32_t i = 1; i <= count; ++i) {
    const Surface* s = m->GetSurface(i);
    for (int32_t t = 0; t < s->no_tris; ++t) {
      float q[3][3];
      for (int32_t c = 0; c < 3; ++c) {
        const int32_t v = s->TriangleVertex(t, c);
        q[c][0] = s->VertexX(v);
        q[c][1] = s->VertexY(v);
        q[c][2] = s->VertexZ(v);
      }
      if (RayTriangleIntersect(origin, end, q[0], q[1], q[2], ray, front_only, reversed) == 1) {
        const float hit[3] = {csg_ray_hit_x, csg_ray_hit_y, csg_ray_hit_z};
        const float dist = Distance(hit, origin);
        if (dist < best) best = dist;
        ++hits;
      }
    }
  }
  return nearest == 1 ? best : static_cast<float>(hits);
}

void KeepCSGTriangles(Mesh* M, Mesh* other, int keep_inside, int keep_coplanar) {
  Mesh* world = CopyMeshToWorld(other);
  const int32_t count = M->CountSurfaces();
  std::vector<Surface*> surfaces;
  for (int32_t i = 1; i <= count; ++i) surfaces.push_back(M->GetSurface(i));
  for (Surface* S : surfaces) {
    S->ClearSurface(1, 1);
    Surface* target = S;
    for (const CSGTriangle* t : csg_tri_list) {
      if (t->surf != S) continue;
      float c[3];
      PieceCentre(*t, c);
      const float toward[3] = {-t->nx, -t->ny, -t->nz};
      const float d_front = NearestRayHit(world, c, toward, 1, 1, 0, 1);
      const float d_back = NearestRayHit(world, c, toward, 1, 1, 1, 1);
      if (Keep(d_front, d_back, keep_inside, keep_coplanar)) EmitPiece(M, S, target, *t);
    }
  }
  world->FreeEntity();
}

// --- the operation -----------------------------------------------------------------

Mesh* MeshCSG_AllPairs(Mesh* a, Mesh* b, int kind) {
  if (a == nullptr || b == nullptr) return nullptr;
  Mesh* a1 = CopyMeshToWorld(a);
  Mesh* b1 = CopyMeshToWorld(b);
  AddMeshTriangles(a1);
  AddMeshTriangles(b1);
  SplitUntilSettled(a1);
  KeepCSGTriangles(a1, b, KeepInsideA(kind), 0);
  ClearCSGTriangles();

  Mesh* a2 = CopyMeshToWorld(a);
  AddMeshTriangles(a2);
  AddMeshTriangles(b1);
  SplitUntilSettled(b1);
  KeepCSGTriangles(b1, a, KeepInsideB(kind), KeepCoplanarB(kind));
  a2->FreeEntity();
  ClearCSGTriangles();

  if (kind == CSG_SUBTRACT) b1->FlipMesh();
  b1->AddMesh(a1);
  b1->FreeEntity();
  return a1;
}

Mesh* MeshCSG(Mesh* a, Mesh* b, int kind) {
  if (a == nullptr || b == nullptr) return nullptr;
  FastWork& w = Scratch();
  // LoadTriangles sizes every per-record array. The records of the last
  // call are not cleared first: shrinking them costs nothing, and they are
  // all overwritten, where growing them back from empty would write them
  // twice.
  Reserve(w, a, b);

  // The world copies' surfaces, empty: they are rebuilt from the kept
  // pieces, so only the triangles of the copies are gathered, not the
  // copies themselves. b's first, as the plain walk makes them; the
  // transform results left behind are those of a's last vertex, as after
  // the plain walk's last world copy.
  Mesh* b1 = Mesh::CreateMesh(nullptr);
  Mesh* a1 = Mesh::CreateMesh(nullptr);
  MakeWorldCopy(b, b1, w.world_b);
  MakeWorldCopy(a, a1, w.world_a);
  struct Copies {
    const Mesh* m[2];
    WorldCopy* out[2];
  } copies{{a, b}, {&w.world_a, &w.world_b}};
  Pool().Run(2,
             [](void* ctx, int, int32_t begin, int32_t end) {
               const Copies& c = *static_cast<const Copies*>(ctx);
               for (int32_t i = begin; i < end; ++i) FillWorldCopy(c.m[i], *c.out[i]);
             },
             &copies, 1);
  if (!LeaveLastNormal(w.world_a, a)) LeaveLastNormal(w.world_b, b);

  // The world copies the plain walk casts against (of b, then of a) hold
  // exactly these triangles, so both are taken now.
  int32_t na = 0, nb = 0;
  LoadTriangles(w, a1, b1, na, nb);

  FastSplit(w, 0, na, na, nb, w.rays_b.tree);
  w.live_a.swap(w.live);

  // Second half: b's triangles cut by a's, which the plain walk lists afresh
  // from another world copy of a with the same values. The casts of both
  // halves read only the finished pieces, so they are made together.
  FastSplit(w, na, nb, 0, na, w.rays_a.tree);
  CastBoth(w, kind);
  BuildResult(w, a1, b1, kind);
  b1->FreeEntity();
  return a1;
}

int MeshCSGThreads() { return Pool().Threads(); }

void SetMeshCSGThreads(int n) { Pool().SetThreads(n); }

Mesh* Mesh::MeshCSG(Mesh* other, int kind) { return ::MeshCSG(this, other, kind); }
