// Metaball fluid extraction against a uniform-grid marching cubes.
//
//   20 blobs of charge 1 move inside the view of a camera at the origin
//   (range 1 to 1000) at 1024x768, over several rounds of frames (3 rounds of
//   150 by default). Each frame, interleaved:
//   - the engine's extraction alone (Fluid::ExtractSurface), then extraction
//     and draw through RenderWorld;
//   - a uniform-grid marching cubes written here, over the box the blobs
//     move in (grown by a blob's reach), at the finest leaf size the
//     engine's octree reaches in that box, with the same tables, threshold
//     and smooth normals: every grid point evaluated once, a cell's
//     corners read from two planes of values, the field one point at a time.
//   No library a user would pick for this extracts metaball fields (Irrlicht
//   has none), so the uniform grid, the engine's own naive form, is the
//   baseline the goal is stated against.
//   Printed, per round and as the median of the rounds: ms per frame of each
//   (wall clock, and this thread's processor time beside it) and the ratio;
//   extraction and draw for scale; triangles per frame; field evaluations per
//   frame beside the distinct points evaluated with flat shading (the
//   octree's points only, each one evaluation) and with smooth normals
//   (which take six more per triangle corner); allocations per frame after
//   the first.
//
//   bench_fluids [--frames N] [--rounds N]
// Under a headless session: xvfb-run -a -s "-screen 0 1280x1024x24" bench_fluids

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unordered_set>
#include <vector>

#include "bench/bench_args.h"
#include "bench/bench_window.h"
#include "engine/content/fluid.h"
#include "engine/content/marching_cubes_tables.h"
#include "engine/core/camera.h"
#include "engine/core/global.h"
#include "engine/core/light.h"
#include "engine/core/pivot.h"
#include "engine/core/world.h"
#include "engine/mesh/surface.h"
#include "host/display.h"
#include "tests/support/allocation_counter.h"

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kBlobs = 20;
constexpr float kThreshold = 0.5f;
// Where the blob centres move, and how far past them a surface reaches (a
// lone blob's sphere has radius sqrt(2); neighbours add a little).
constexpr float kBoxMin[3] = {-5.0f, -3.5f, 6.0f};
constexpr float kBoxMax[3] = {5.0f, 3.5f, 30.0f};
constexpr float kReach = 2.0f;

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }
// This thread's processor time in ms: on a shared machine the wall clock
// also counts the time other programs had the core.
double CpuMs() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// Blob i on frame f: a slow Lissajous path through the box.
void PlaceBlobs(const std::vector<Blob*>& blobs, int frame) {
  const float t = static_cast<float>(frame) * 0.02f;
  for (size_t i = 0; i < blobs.size(); ++i) {
    const float k = static_cast<float>(i);
    float p[3];
    for (int a = 0; a < 3; ++a) {
      const float mid = (kBoxMin[a] + kBoxMax[a]) * 0.5f, half = (kBoxMax[a] - kBoxMin[a]) * 0.5f;
      p[a] = mid + half * std::sin(t * (0.7f + 0.13f * k + 0.05f * a) + 1.7f * k + 2.1f * a);
    }
    blobs[i]->PositionEntity(p[0], p[1], p[2]);
  }
}

// --- the octree's reach, worked out the way the extraction splits ------------

struct Reach {
  float finest_leaf_in_box = 1e30f;  // half-size
  float finest_split = 1e30f;        // half-size of the smallest split cell anywhere
  long long leaves = 0, split = 0;
};

void Walk(const Camera* cam, float x, float y, float z, float h, int level, Reach& r) {
  for (const float* p : cam->frustum) {
    if (p[0] * x + p[1] * y + (p[3] - p[2] * z) <= -h * 2.449489742783178) return;
  }
  const float l1 = std::fabs(y) + std::fabs(z) + std::fabs(x);
  if (3.0 * h < 0.1 * l1 || level >= Fluid::kLevels) {
    ++r.leaves;
    const bool in_box = x + h > kBoxMin[0] - kReach && x - h < kBoxMax[0] + kReach && y + h > kBoxMin[1] - kReach &&
                        y - h < kBoxMax[1] + kReach && z + h > kBoxMin[2] - kReach && z - h < kBoxMax[2] + kReach;
    if (in_box) r.finest_leaf_in_box = std::min(r.finest_leaf_in_box, h);
    return;
  }
  ++r.split;
  r.finest_split = std::min(r.finest_split, h);
  const float q = h * 0.5f;
  for (int k = 0; k < 8; ++k) Walk(cam, x + (k & 1 ? q : -q), y + (k & 2 ? q : -q), z + (k & 4 ? q : -q), q, level + 1, r);
}

// --- counting the field's evaluations ----------------------------------------

long long evaluations = 0;
bool recording = false;
float quantum = 1.0f;

struct Key {
  long long x, y, z;
  bool operator==(const Key& o) const { return x == o.x && y == o.y && z == o.z; }
};
struct KeyHash {
  size_t operator()(const Key& k) const {
    return static_cast<size_t>(k.x * 73856093LL ^ k.y * 19349663LL ^ k.z * 83492791LL);
  }
};
std::unordered_set<Key, KeyHash> seen;

float CountedField(float x, float y, float z) {
  ++evaluations;
  if (recording) seen.insert({std::llround(x / quantum), std::llround(y / quantum), std::llround(z / quantum)});
  return BlobFieldSum(x, y, z);
}

// --- the uniform grid ----------------------------------------------------------

struct UniformGrid {
  float origin[3];
  float cell;
  int n[3];  // cells per axis
  std::vector<float> planes[2];
  std::vector<float> vertices, normals;

  void Polygonise(const float lo[3], const float v[8]) {
    using namespace marching_cubes;
    int index = 0;
    for (int k = 0; k < 8; ++k) {
      if (v[kVertexCorner[k]] < kThreshold) index |= 1 << k;
    }
    const uint16_t mask = kEdges[static_cast<size_t>(index)];
    if (mask == 0) return;
    float cross[12][3];
    for (int e = 0; e < 12; ++e) {
      if (!(mask & (1u << e))) continue;
      const int a = kVertexCorner[kEdgeVertices[e][0]], b = kVertexCorner[kEdgeVertices[e][1]];
      const float t = (kThreshold - v[a]) / (v[b] - v[a]);
      for (int i = 0; i < 3; ++i) {
        const float pa = lo[i] + ((a >> i) & 1) * cell, pb = lo[i] + ((b >> i) & 1) * cell;
        cross[e][i] = pa + t * (pb - pa);
      }
    }
    const int8_t* row = kTriangles[index];
    for (int i = 0; i < 16 && row[i] >= 0; ++i) {
      const float* q = cross[row[i]];
      vertices.insert(vertices.end(), {q[0], q[1], -q[2]});
      normals.insert(normals.end(), {BlobFieldSum(q[0] + 1, q[1], q[2]) - BlobFieldSum(q[0] - 1, q[1], q[2]),
                                     BlobFieldSum(q[0], q[1] + 1, q[2]) - BlobFieldSum(q[0], q[1] - 1, q[2]),
                                     BlobFieldSum(q[0], q[1], q[2] + 1) - BlobFieldSum(q[0], q[1], q[2] - 1)});
    }
  }

  // The field at every grid point, one plane of z at a time; each cell
  // between two planes polygonised as soon as both are known.
  void Extract() {
    vertices.clear();
    normals.clear();
    const int px = n[0] + 1, py = n[1] + 1;
    for (std::vector<float>& p : planes) p.resize(static_cast<size_t>(px) * py);
    for (int k = 0; k <= n[2]; ++k) {
      std::vector<float>& now = planes[k & 1];
      const float z = origin[2] + k * cell;
      for (int j = 0; j < py; ++j) {
        for (int i = 0; i < px; ++i) now[static_cast<size_t>(i + px * j)] = BlobFieldSum(origin[0] + i * cell, origin[1] + j * cell, z);
      }
      if (k == 0) continue;
      const std::vector<float>& before = planes[(k - 1) & 1];
      for (int j = 0; j < n[1]; ++j) {
        for (int i = 0; i < n[0]; ++i) {
          float v[8];
          for (int c = 0; c < 8; ++c) {
            const std::vector<float>& p = (c & 4) ? now : before;
            v[c] = p[static_cast<size_t>((i + (c & 1)) + px * (j + ((c >> 1) & 1)))];
          }
          const float lo[3] = {origin[0] + i * cell, origin[1] + j * cell, origin[2] + (k - 1) * cell};
          Polygonise(lo, v);
        }
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int frames = IntArg(argc, argv, "--frames", 150);
  constexpr int kMaxRounds = 20;
  const int rounds = std::min(kMaxRounds, std::max(3, IntArg(argc, argv, "--rounds", 3)));

  if (!OpenBenchWindow(kWidth, kHeight, "fluids bench")) return 1;

  Camera* cam = Camera::CreateCamera(nullptr);
  cam->CameraRange(1, 1000);
  Light* light = Light::CreateLight(1, nullptr);
  light->RotateEntity(-40, 30, 0);
  Fluid* fluid = Fluid::CreateFluid();
  fluid->EntityColor(90, 140, 255);
  std::vector<Blob*> blobs;
  for (int i = 0; i < kBlobs; ++i) blobs.push_back(Blob::CreateBlob(fluid, 1.0f, nullptr));
  RenderWorld();  // the camera's view and planes
  camera_in_use = cam;
  std::printf("%d rounds of %d frames, %dx%d, %s, %d blobs, field sums %d points at a time\n", rounds, frames, kWidth,
              kHeight, reinterpret_cast<const char*>(glGetString(GL_RENDERER)), kBlobs,
              BlobFieldBatch::wide ? 8 : 4);

  Reach reach;
  Walk(cam, 0, 0, 0, cam->range_far, 0, reach);
  UniformGrid grid;
  grid.cell = 2.0f * reach.finest_leaf_in_box;
  for (int a = 0; a < 3; ++a) {
    grid.origin[a] = kBoxMin[a] - kReach;
    grid.n[a] = static_cast<int>(std::ceil((kBoxMax[a] - kBoxMin[a] + 2 * kReach) / grid.cell));
  }
  const long long grid_cells = static_cast<long long>(grid.n[0]) * grid.n[1] * grid.n[2];
  std::printf("octree: %lld split cells, %lld leaves in view; finest leaf in the box %.4f wide, uniform grid %dx%dx%d = %lld cells\n",
              reach.split, reach.leaves, grid.cell, grid.n[0], grid.n[1], grid.n[2], grid_cells);

  // Interleaved frame by frame: the engine's extraction, its extraction and
  // draw, the uniform grid; the blobs go on moving from round to round.
  struct Round {
    double extract_ms = 0, frame_ms = 0, uniform_ms = 0;
    double extract_cpu = 0, frame_cpu = 0, uniform_cpu = 0;
  };
  // On the stack: the allocation counter's replacements of operator new are
  // this program's, and the frames are what it counts.
  Round all_rounds[kMaxRounds];
  Round* const results = all_rounds;
  long long engine_tris = 0, uniform_tris = 0;
  long allocations_after_first = 0;
  int frame = 0;
  for (int round = 0; round < rounds; ++round) {
    Round& r = results[round];
    for (int i = 0; i < frames; ++i, ++frame) {
      PlaceBlobs(blobs, frame);

      double cpu = CpuMs();
      Clock::time_point start = Clock::now();
      fluid->ExtractSurface();
      r.extract_ms += Ms(start);
      r.extract_cpu += CpuMs() - cpu;
      engine_tris += fluid->surf_list.front()->no_verts / 3;

      glFinish();
      allocation_counter::allocations = 0;
      allocation_counter::counting = frame > 0;
      cpu = CpuMs();
      start = Clock::now();
      RenderWorld();
      glFinish();
      r.frame_ms += Ms(start);
      r.frame_cpu += CpuMs() - cpu;
      allocation_counter::counting = false;
      allocations_after_first += allocation_counter::allocations;

      blob_render_list.assign(fluid->blobs.begin(), fluid->blobs.end());
      cpu = CpuMs();
      start = Clock::now();
      grid.Extract();
      r.uniform_ms += Ms(start);
      r.uniform_cpu += CpuMs() - cpu;
      uniform_tris += static_cast<long long>(grid.vertices.size() / 9);
    }
    for (double* v : {&r.extract_ms, &r.frame_ms, &r.uniform_ms, &r.extract_cpu, &r.frame_cpu, &r.uniform_cpu}) {
      *v /= frames;
    }
  }

  // Evaluations on a few frames along the same path, outside the timing.
  fluid->FluidFunction(CountedField);
  quantum = reach.finest_split * 0.25f;
  const int sampled = std::min(frame, 10);
  double flat_evals = 0, flat_points = 0, smooth_evals = 0, smooth_points = 0;
  for (int s = 0; s < sampled; ++s) {
    PlaceBlobs(blobs, s * frame / sampled);
    for (int fx : {4, 0}) {
      fluid->EntityFX(fx);
      evaluations = 0;
      seen.clear();
      recording = true;
      fluid->ExtractSurface();
      recording = false;
      (fx == 4 ? flat_evals : smooth_evals) += static_cast<double>(evaluations);
      (fx == 4 ? flat_points : smooth_points) += static_cast<double>(seen.size());
    }
  }
  fluid->EntityFX(0);
  fluid->FluidFunction(BlobFieldSum);

  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("load %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  std::printf("%-10s %34s %34s %34s %13s\n", "", "extraction ms/frame (cpu ms)", "extraction + draw ms (cpu ms)",
              "uniform grid ms/frame (cpu ms)", "uniform/this");
  std::vector<double> ratios;
  for (int i = 0; i < rounds; ++i) {
    const Round& r = results[i];
    ratios.push_back(r.uniform_ms / r.extract_ms);
    std::printf("round %-4d %25.3f (%6.3f) %25.3f (%6.3f) %25.3f (%6.3f) %13.2f\n", i + 1, r.extract_ms,
                r.extract_cpu, r.frame_ms, r.frame_cpu, r.uniform_ms, r.uniform_cpu, ratios.back());
  }
  std::vector<double> sorted = ratios;
  std::sort(sorted.begin(), sorted.end());
  const double ratio = sorted[sorted.size() / 2];
  std::printf("extraction beside the uniform grid at the finest leaf size: %.2fx faster, median of %d rounds"
              "   (goal >= 10: %s)\n",
              ratio, rounds, ratio >= 10 ? "met" : "NOT met");
  std::printf("triangles per frame: extraction %lld, uniform grid %lld\n", engine_tris / frame, uniform_tris / frame);
  const double flat_ratio = flat_evals / std::max(1.0, flat_points);
  const double smooth_ratio = smooth_evals / std::max(1.0, smooth_points);
  std::printf("field evaluations per frame, flat shading:   %.0f at %.0f distinct points, %.3f per point   (goal <= 1.05: %s)\n",
              flat_evals / sampled, flat_points / sampled, flat_ratio, flat_ratio <= 1.05 ? "met" : "NOT met");
  std::printf("field evaluations per frame, smooth normals: %.0f at %.0f distinct points, %.3f per point"
              " (six per triangle corner, through a caller's field)\n",
              smooth_evals / sampled, smooth_points / sampled, smooth_ratio);
  std::printf("allocations per frame after the first: %.2f   (goal 0: %s)\n",
              static_cast<double>(allocations_after_first) / std::max(1, frame - 1),
              allocations_after_first == 0 ? "met" : "NOT met");
  if (glGetError() != GL_NO_ERROR) std::printf("(GL error during the draws)\n");

  host::CloseDisplay();
  return 0;
}
