// Time per mesh boolean operation: MeshCSG against the plain all-pairs walk
// (MeshCSG_AllPairs, the step-by-step cutting, for scale; its results are not
// MeshCSG's) and against Manifold on the same two meshes.
//
// The operands are two of the engine's spheres (radius 1) at 16, 32 and 64
// segments, the second moved along x by half the radius. For each size and
// kind the bench prints the triangles in and out, milliseconds per operation
// of both forms, whether MeshCSG's result is the same on one thread, and, when
// node is on the PATH, Manifold's figures (bench/csg_manifold.mjs, which
// installs manifold-3d into bench/node_modules on first use) with the ratio.
// Both meshes go to Manifold as OBJ files with coincident vertices welded.
//
// Last come the first calls: the bench runs itself (--first-call cubes|N)
// in fresh processes, each timing its first MeshCSG on the demo's two cubes
// or on the spheres of N segments, with the page faults it takes, against
// warm calls in the same process; the medians over the processes are
// printed with the goals (cubes: under 2 ms; 64 segments: at most 2 warm
// calls).
//
//   bench_csg [--repeats N] [--segments N] [--no-allpairs] [--no-manifold] [--no-first-call]
//
// No display is needed. Build it optimised, e.g.
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DENGINE_TESTS=OFF
//   cmake --build build-bench --target bench_csg && build-bench/bench_csg

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/mesh_compare.h"
#include "engine/core/entity.h"
#include "engine/mesh/csg/all_pairs.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/mesh_csg.h"
#include "engine/mesh/surface.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Kind {
  int code;
  const char* name;
};
constexpr Kind kKinds[] = {{CSG_ADD, "add"}, {CSG_SUBTRACT, "subtract"}, {CSG_INTERSECT, "intersect"}};

struct Size {
  int segments;
  int fast_repeats;
  int plain_repeats;
};
constexpr Size kSizes[] = {{16, 40, 3}, {32, 20, 1}, {64, 10, 1}, {90, 10, 1}};
// Goal: the process's first call at most this many warm calls.
constexpr double kGoalFirstCall = 2.0;
// Goal: the first call on the demo's cubes under this many milliseconds.
constexpr double kGoalFirstCubesMs = 2.0;

// Milliseconds per call of op: the median over the repeats, after one
// warm-up call, so a busy machine disturbs the figure less. result keeps the
// last result (the caller frees it).
template <typename Op>
double Time(int repeats, Op op, Mesh*& result, double* first_ms = nullptr) {
  const auto t_first = Clock::now();
  result = op();
  if (first_ms != nullptr) *first_ms = std::chrono::duration<double, std::milli>(Clock::now() - t_first).count();
  std::vector<double> ms;
  for (int i = 0; i < repeats; ++i) {
    result->FreeEntity();
    const auto t0 = Clock::now();
    result = op();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// The mesh's triangles in world space as OBJ, vertices that coincide (to a
// 1e-5 grid, which also joins the seam points the sphere computes twice)
// welded into one.
bool WriteObj(Mesh* m, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  std::map<std::array<long long, 3>, int> index;
  std::vector<int> face;
  std::string faces;
  for (int i = 1; i <= m->CountSurfaces(); ++i) {
    const Surface* s = m->GetSurface(i);
    for (int t = 0; t < s->CountTriangles(); ++t) {
      face.clear();
      for (int c = 0; c < 3; ++c) {
        const int v = s->TriangleVertex(t, c);
        Entity::TFormPoint(s->VertexX(v), s->VertexY(v), s->VertexZ(v), m, nullptr);
        const std::array<long long, 3> key = {std::llround(tformed_x * 1e5), std::llround(tformed_y * 1e5),
                                              std::llround(tformed_z * 1e5)};
        auto it = index.find(key);
        if (it == index.end()) {
          it = index.emplace(key, static_cast<int>(index.size()) + 1).first;
          std::fprintf(f, "v %.9g %.9g %.9g\n", tformed_x, tformed_y, tformed_z);
        }
        face.push_back(it->second);
      }
      // The weld closes the poles' fans into points; such faces have no area.
      if (face[0] == face[1] || face[1] == face[2] || face[2] == face[0]) continue;
      faces += "f " + std::to_string(face[0]) + " " + std::to_string(face[1]) + " " + std::to_string(face[2]) + "\n";
    }
  }
  std::fputs(faces.c_str(), f);
  return std::fclose(f) == 0;
}

struct Peer {
  int tris_in = 0, tris_out = 0;
  double ms_meshes = 0.0, ms_boolean = 0.0;
};

long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Processor time of the whole process (every thread, user and system), in
// milliseconds: on a loaded machine steadier than the clock.
double CpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-3;
}

// The child's side of the first-call figures: the process's first MeshCSG
// (add) on the demo's cubes ("cubes") or two spheres of that many segments,
// then warm calls; prints "first MS FAULTS warm MS FAULTS" (the warm figures
// the median time and the mean faults).
int FirstCall(const char* what) {
  Mesh* a = nullptr;
  Mesh* b = nullptr;
  int warm_calls = 0;
  if (std::strcmp(what, "cubes") == 0) {
    // Placed as the boolean demo places them.
    a = Mesh::CreateCube(nullptr);
    a->MoveEntity(-0.5f, -0.5f, 5.0f);
    b = Mesh::CreateCube(nullptr);
    b->MoveEntity(0.5f, 0.5f, 4.5f);
    warm_calls = 200;
  } else {
    const int segments = std::atoi(what);
    if (segments < 3) return 2;
    a = Mesh::CreateSphere(segments, nullptr);
    b = Mesh::CreateSphere(segments, nullptr);
    b->PositionEntity(0.5f, 0.0f, 0.0f);
    warm_calls = 20;
  }
  long faults = MinorFaults();
  double cpu = CpuMs();
  auto t0 = Clock::now();
  Mesh* result = MeshCSG(a, b, CSG_ADD);
  const double first_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  const double first_cpu = CpuMs() - cpu;
  const long first_faults = MinorFaults() - faults;
  std::vector<double> ms, cpu_ms;
  long warm_faults = 0;
  for (int i = 0; i < warm_calls; ++i) {
    result->FreeEntity();
    faults = MinorFaults();
    cpu = CpuMs();
    t0 = Clock::now();
    result = MeshCSG(a, b, CSG_ADD);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    cpu_ms.push_back(CpuMs() - cpu);
    warm_faults += MinorFaults() - faults;
  }
  result->FreeEntity();
  std::sort(ms.begin(), ms.end());
  std::sort(cpu_ms.begin(), cpu_ms.end());
  std::printf("first %.4f %ld %.4f warm %.4f %.1f %.4f\n", first_ms, first_faults, first_cpu, ms[ms.size() / 2],
              static_cast<double>(warm_faults) / warm_calls, cpu_ms[cpu_ms.size() / 2]);
  return 0;
}

// Runs FirstCall(what) in `processes` fresh processes and prints the
// medians; true when the goal is met (cubes: first call under kGoalFirstCubesMs;
// otherwise at most kGoalFirstCall warm calls).
bool FirstCalls(const char* what, int processes) {
  std::vector<double> first, warm, ratio, first_faults, warm_faults, first_cpu, warm_cpu;
  for (int p = 0; p < processes; ++p) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return false;
    self[n] = 0;
    const std::string cmd = std::string("'") + self + "' --first-call " + what;
    FILE* f = popen(cmd.c_str(), "r");
    if (f == nullptr) return false;
    double fm = 0, wm = 0, wf = 0, fc = 0, wc = 0;
    long ff = 0;
    if (std::fscanf(f, "first %lf %ld %lf warm %lf %lf %lf", &fm, &ff, &fc, &wm, &wf, &wc) == 6) {
      first_cpu.push_back(fc);
      warm_cpu.push_back(wc);
      first.push_back(fm);
      warm.push_back(wm);
      ratio.push_back(fm / wm);
      first_faults.push_back(static_cast<double>(ff));
      warm_faults.push_back(wf);
    }
    pclose(f);
  }
  if (first.empty()) return false;
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const auto range = std::minmax_element(first.begin(), first.end());
  const bool cubes = std::strcmp(what, "cubes") == 0;
  const double f = median(first), r = median(ratio);
  const bool met = cubes ? f < kGoalFirstCubesMs : r <= kGoalFirstCall;
  std::printf("first call, %s (add, median of %zu processes): %.3f ms (%.3f-%.3f), %.2fx a warm call (%.3f ms); "
              "processor time %.3f ms first, %.3f warm; faults %.0f first, %.1f warm; goal %s: %s\n",
              cubes ? "demo cubes" : (std::string(what) + " segments").c_str(), first.size(), f, *range.first,
              *range.second, r, median(warm), median(first_cpu), median(warm_cpu), median(first_faults),
              median(warm_faults), cubes ? "< 2 ms" : "<= 2x warm", met ? "met" : "NOT met");
  return met;
}

std::string Dirname(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  int repeat_override = 0;
  int only_segments = 0;
  bool plain = true, manifold = true, first_calls = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--first-call") == 0 && i + 1 < argc) {
      return FirstCall(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--no-first-call") == 0) {
      first_calls = false;
    } else if (std::strcmp(argv[i], "--repeats") == 0 && i + 1 < argc) {
      repeat_override = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--segments") == 0 && i + 1 < argc) {
      only_segments = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--no-allpairs") == 0) {
      plain = false;
    } else if (std::strcmp(argv[i], "--no-manifold") == 0) {
      manifold = false;
    } else {
      std::fprintf(stderr, "usage: %s [--repeats N] [--segments N] [--no-allpairs] [--no-manifold] [--no-first-call]\n",
                   argv[0]);
      return 2;
    }
  }

  char dir_template[] = "/tmp/bench_csg_XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (dir == nullptr) manifold = false;

  struct Row {
    int segments;
    const char* kind;
    int tris_in, tris_out, open;
    double fast_ms, one_ms, plain_ms;
    bool same_one;
  };
  const int threads = MeshCSGThreads();

  std::vector<Row> rows;

  for (const Size& size : kSizes) {
    if (only_segments != 0 && size.segments != only_segments) continue;
    Mesh* a = Mesh::CreateSphere(size.segments, nullptr);
    Mesh* b = Mesh::CreateSphere(size.segments, nullptr);
    b->PositionEntity(0.5f, 0.0f, 0.0f);
    if (dir != nullptr) {
      const std::string d(dir);
      if (!WriteObj(a, d + "/a_" + std::to_string(size.segments) + ".obj") ||
          !WriteObj(b, d + "/b_" + std::to_string(size.segments) + ".obj")) {
        manifold = false;
      }
    }
    for (const Kind& kind : kKinds) {
      Row row{size.segments, kind.name, Triangles(a) + Triangles(b), 0, 0, 0.0, 0.0, -1.0, true};
      const int repeats = repeat_override ? repeat_override : size.fast_repeats;
      Mesh* fast = nullptr;
      row.fast_ms = Time(repeats, [&] { return MeshCSG(a, b, kind.code); }, fast);
      row.tris_out = Triangles(fast);
      row.open = OpenEdges(fast);
      // The same on the calling thread alone: the figure without the pool,
      // and its result must not differ.
      SetMeshCSGThreads(1);
      Mesh* one = nullptr;
      row.one_ms = Time(repeats, [&] { return MeshCSG(a, b, kind.code); }, one);
      SetMeshCSGThreads(0);  // back to the default: threads chosen by size
      row.same_one = Identical(fast, one);
      one->FreeEntity();
      if (plain) {
        Mesh* slow = nullptr;
        row.plain_ms = Time(size.plain_repeats, [&] { return MeshCSG_AllPairs(a, b, kind.code); }, slow);
        slow->FreeEntity();
      }
      fast->FreeEntity();
      rows.push_back(row);
      std::fprintf(stderr, "  %d segments, %s done\n", size.segments, kind.name);
    }
    a->FreeEntity();
    b->FreeEntity();
  }

  std::map<std::pair<int, std::string>, Peer> peers;
  if (manifold && std::system("command -v node >/dev/null 2>&1") == 0) {
    const std::string script = Dirname(__FILE__) + "/csg_manifold.mjs";
    const std::string cmd = "node '" + script + "' '" + dir + "' " + std::to_string(repeat_override ? repeat_override : 10);
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char line[512];
      while (std::fgets(line, sizeof line, p) != nullptr) {
        int segments = 0;
        char kind[32];
        Peer peer;
        if (std::sscanf(line, "manifold %d %31s %d %d %lf %lf", &segments, kind, &peer.tris_in, &peer.tris_out,
                        &peer.ms_meshes, &peer.ms_boolean) == 6) {
          peers[{segments, kind}] = peer;
        } else {
          std::fprintf(stderr, "%s", line);
        }
      }
      pclose(p);
    }
  } else if (manifold) {
    std::fprintf(stderr, "node not found: Manifold figures skipped\n");
  }

  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("cores %u, load %.2f %.2f %.2f; MeshCSG on up to %d threads, one per 1024 input triangles (fast_ms; "
              "1thr_ms on the calling thread alone)\n",
              std::thread::hardware_concurrency(), load[0], load[1], load[2], threads);
  std::printf("%-4s %-9s %8s %8s %5s %9s %9s %5s %11s %7s | %8s %9s %10s %8s %9s\n", "segs", "kind", "tris_in",
              "tris_out", "open", "fast_ms", "1thr_ms", "same", "allpairs_ms", "speedup", "mf_out", "mf_ms",
              "mf_bool_ms", "mf/fast", "fast/bool");
  for (const Row& r : rows) {
    std::printf("%-4d %-9s %8d %8d %5d %9.3f %9.3f %5s ", r.segments, r.kind, r.tris_in, r.tris_out, r.open, r.fast_ms,
                r.one_ms, r.same_one ? "yes" : "NO");
    if (r.plain_ms >= 0.0) {
      std::printf("%11.1f %6.0fx", r.plain_ms, r.plain_ms / r.fast_ms);
    } else {
      std::printf("%11s %7s", "-", "-");
    }
    const auto it = peers.find({r.segments, r.kind});
    if (it != peers.end()) {
      const double of_boolean = r.fast_ms / it->second.ms_boolean;
      std::printf(" | %8d %9.3f %10.3f %7.2fx %8.2f\n", it->second.tris_out, it->second.ms_meshes,
                  it->second.ms_boolean, it->second.ms_meshes / r.fast_ms, of_boolean);
    } else {
      std::printf(" | %8s %9s %10s %8s %9s\n", "-", "-", "-", "-", "-");
    }
  }
  std::printf("mf/fast > 1: MeshCSG is faster than Manifold building both solids and combining them.\n");
  std::printf("fast/bool: MeshCSG over Manifold's boolean step alone on built solids (bench_csg_native holds its "
              "goal).\n");
  // The cracks a boolean's cutting leaves: edges of the result used other
  // than once each way once equal positions are welded.
  int open_rows = 0, open_edges = 0;
  for (const Row& r : rows) {
    open_rows += r.open > 0 ? 1 : 0;
    open_edges += r.open;
  }
  std::printf("open: edges of MeshCSG's result not used once each way (equal positions welded); the operands are "
              "closed.\n");
  std::printf("goal: every result closed (0 open edges on %zu rows; %d rows open, %d edges): %s\n", rows.size(),
              open_rows, open_edges, open_rows == 0 && !rows.empty() ? "met" : "NOT met");
  if (first_calls) {
    FirstCalls("cubes", 9);
    FirstCalls("64", 5);
  }

  if (dir != nullptr) {
    const std::string cleanup = std::string("rm -rf '") + dir + "'";
    if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir);
  }
  bool all_same = true;
  for (const Row& r : rows) all_same = all_same && r.same_one;
  return all_same ? 0 : 1;
}
