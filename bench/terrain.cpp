// Terrain level of detail against a fixed-level grid drawn at the same
// screen-space error, and the cost of a sphere sliding over a terrain.
//
//   draw:  a 1024 terrain of rolling hills seen from a camera flying over it
//          for a number of frames (300 by default), the flight repeated for
//          a number of rounds (3). The engine splits the bintree for the
//          camera and draws the leaves with one glDrawArrays. The baseline
//          is a regular grid of one step over the whole terrain, drawn with
//          one hand-written glDrawArrays from a buffer object: the coarsest
//          step whose triangles, seen from the camera anywhere along the
//          path, are no larger on screen than the split lets its own leaves
//          be (see GridStep). Frame by frame, in alternating order: the
//          split alone, split plus draw through RenderWorld, and the grid.
//          Printed: ms per frame (median of the rounds, and their range) and
//          triangles per frame, with the ratios to the grid.
//   slide: a sphere of radius 1 dragged over the hills with gravity, 1,000
//          moves a round. The engine: one collision update (static pass,
//          slide response) per move, which splits the terrain around each
//          sweep and queries the tree. The peer, Irrlicht 1.8 where its
//          package is found: a terrain scene node loaded from the same
//          heights (the engine's heightmap image with the one more row and
//          column Irrlicht's patches need), its terrain triangle selector at
//          full detail, and getCollisionResultPosition (what collideWithWorld
//          runs: the selector's triangles in the move's box, then the slide)
//          with the same radius, start and moves, mirrored in z into
//          Irrlicht's left-handed space. Rounds interleave the engine, the
//          peer and, for scale, the engine's infinite-line reference form.
//          Printed: microseconds per move (median of the rounds), the
//          triangles each side tests per move, how far each got.
//
//   bench_terrain [frames] [rounds]
// Under a headless session: xvfb-run -a -s "-screen 0 1280x1024x24" bench_terrain

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "bench/bench_stats.h"
#include "bench/bench_window.h"
#include "bench/grid_baseline.h"
#include "bench/terrain_slide.h"
#include "engine/content/terrain.h"
#include "engine/core/camera.h"
#include "engine/core/collision_manager.h"
#include "engine/core/global.h"
#include "engine/core/light.h"
#include "engine/core/pivot.h"
#include "engine/core/world.h"
#include "host/display.h"

#if BENCH_HAVE_IRRLICHT
#include <irrlicht.h>
#endif

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kSize = 1024;

using bench_stats::LoadAverage;
using bench_stats::Median;
using bench_stats::Range;
using terrain_slide::Clock;
using terrain_slide::HillGrey;
using terrain_slide::kMove;
using terrain_slide::kStart;
using terrain_slide::Ms;
using terrain_slide::Slide;
using terrain_slide::SlideRun;

// A grey image of w x h as 24-bit PNG, which both engines read; pixel (row,
// column) = grey(row, column).
template <typename Grey>
bool WriteGreyPng(const std::string& path, int w, int h, Grey grey) {
  std::vector<unsigned char> px(static_cast<size_t>(w) * h * 3);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      const unsigned char g = static_cast<unsigned char>(grey(r, c));
      for (int k = 0; k < 3; ++k) px[(static_cast<size_t>(r) * w + c) * 3 + k] = g;
    }
  }
  return stbi_write_png(path.c_str(), w, h, 3, px.data(), w * 3) != 0;
}

std::string TempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/bench_terrain_" + name;
}

// The hills loaded from their heightmap, as an application would: image
// row i is grid x = i, column j grid z = j.
Terrain* Hills() {
  const std::string path = TempPath("hills.png");
  if (!WriteGreyPng(path, kSize, kSize, HillGrey)) return nullptr;
  Terrain* t = Terrain::LoadTerrain(path, nullptr);
  std::remove(path.c_str());
  t->EntityColor(120, 180, 90);
  return t;
}

// The camera's place on frame i of n: a diagonal flight across the grid,
// 25 units over the ground, looking ahead and a little down.
void PlaceCamera(Camera* cam, Pivot* ahead, Terrain* t, int i, int n) {
  const float f = static_cast<float>(i) / static_cast<float>(std::max(1, n - 1));
  const float x = 100.0f + 800.0f * f, z = -100.0f - 700.0f * f;
  cam->PositionEntity(x, t->TerrainY(x, 0, z) + 25.0f, z);
  ahead->PositionEntity(x + 60.0f, t->TerrainY(x, 0, z), z - 50.0f);
  cam->PointEntity(ahead);
}

// The split's error bound: a leaf at depth d stays unsplit only while
// level2dzsize[d] <= dist^2 * 3e-9, dist being the distance from the eye to
// its hypotenuse's midpoint, and its hypotenuse is size * sqrt(2) / 2^(d/2)
// long; with the table's halving per depth the ratio hypotenuse / dist of
// every leaf it can still split stays at most this, the same at every depth.
double SplitErrorBound(const Terrain* t) {
  return t->size * std::sqrt(2.0) * std::sqrt(3e-9 / static_cast<double>(t->level2dzsize[0]));
}

// The coarsest regular grid no worse than the split. A grid of step s has
// cells of s x s grid units, each two triangles with a hypotenuse s * sqrt(2)
// long; its error along the path is the largest s * sqrt(2) / dist over every
// frame and every cell whose bounding sphere reaches into the camera's view,
// dist measured to the cell's diagonal midpoint as the split measures it.
// The step is the largest whose error stays within the split's bound.
struct GridChoice {
  int step = 1;
  double error = 0.0;    // along the path
  double nearest = 0.0;  // the nearest visible cell's midpoint, grid units
};

GridChoice GridStep(Camera* cam, Pivot* ahead, Terrain* t, int frames, double bound) {
  const int n = static_cast<int>(t->size);
  GridChoice best;
  for (int step = 64; step >= 1; --step) {
    double nearest = 1e30;
    for (int i = 0; i < frames; ++i) {
      PlaceCamera(cam, ahead, t, i, frames);
      cam->Update();
      const double ex = cam->EntityX(1), ey = cam->EntityY(1), ez = -cam->EntityZ(1);
      // Only cells near the eye can be the nearest: a window that holds the
      // camera's height over the ground several times over.
      const int lo_x = std::max(0, static_cast<int>(ex) - 200) / step, hi_x = std::min(n - 1, static_cast<int>(ex) + 200) / step;
      const int lo_z = std::max(0, static_cast<int>(ez) - 200) / step, hi_z = std::min(n - 1, static_cast<int>(ez) + 200) / step;
      for (int cx = lo_x; cx <= hi_x; ++cx) {
        for (int cz = lo_z; cz <= hi_z; ++cz) {
          const int x0 = cx * step, z0 = cz * step;
          const int x1 = std::min(n, x0 + step), z1 = std::min(n, z0 + step);
          // The diagonal runs from (x0, z1) to (x1, z0), as drawn below.
          const float mx = 0.5f * (x0 + x1), mz = 0.5f * (z0 + z1);
          const float my = 0.5f * t->vsize * (t->height[static_cast<size_t>(x0) * n + z1] +
                                              t->height[static_cast<size_t>(x1) * n + z0]);
          // The sphere about the midpoint that holds the cell's corners.
          float r2 = 0.0f;
          for (const int x : {x0, x1}) {
            for (const int z : {z0, z1}) {
              const float dy = t->vsize * t->height[static_cast<size_t>(x) * n + z] - my;
              r2 = std::max(r2, (x - mx) * (x - mx) + dy * dy + (z - mz) * (z - mz));
            }
          }
          const float r = std::sqrt(r2);
          bool inside = true;
          for (const float* plane : cam->frustum) {
            if (plane[0] * mx + plane[1] * my + plane[2] * mz + plane[3] <= -r) inside = false;
          }
          if (!inside) continue;
          const double d = std::sqrt((mx - ex) * (mx - ex) + (my - ey) * (my - ey) + (mz - ez) * (mz - ez));
          nearest = std::min(nearest, d);
        }
      }
    }
    const double error = step * std::sqrt(2.0) / nearest;
    if (error <= bound || step == 1) {
      best.step = step;
      best.error = error;
      best.nearest = nearest;
      return best;
    }
  }
  return best;
}

// The grid of one step as two triangles per cell in the terrain's own
// vertex layout and winding, in one buffer.
GridBuffer BuildFixedGrid(const Terrain* t, int step) {
  const int n = static_cast<int>(t->size);
  std::vector<float> v;
  const auto put = [&](int x, int z) {
    const size_t k = static_cast<size_t>(x) * n + z;
    const float* nm = &t->normals[3 * k];
    const float row[8] = {static_cast<float>(x), t->vsize * t->height[k], static_cast<float>(z), nm[0], nm[1], nm[2],
                          static_cast<float>(x), static_cast<float>(z)};
    v.insert(v.end(), row, row + 8);
  };
  for (int x0 = 0; x0 < n; x0 += step) {
    for (int z0 = 0; z0 < n; z0 += step) {
      const int x1 = std::min(n, x0 + step), z1 = std::min(n, z0 + step);
      // Counter-clockwise seen from above, as the split's leaves are.
      put(x0, z1), put(x1, z1), put(x1, z0);
      put(x1, z0), put(x0, z0), put(x0, z1);
    }
  }
  return UploadGrid(v);
}

#if BENCH_HAVE_IRRLICHT
// The peer: an Irrlicht terrain scene node of the same heights with its
// terrain triangle selector, on the null driver (collisions need no window).
// Irrlicht's space is the engine's with z mirrored: the engine's grid point
// (x, z) stands at (x, h, -z) in the engine's world and at (x, h, z) here.
struct IrrTerrain {
  irr::IrrlichtDevice* device = nullptr;
  irr::scene::ITerrainSceneNode* node = nullptr;
  irr::scene::ITriangleSelector* selector = nullptr;
  std::vector<irr::core::triangle3df> scratch;  // for counting what a box holds
};

// Which image row and column Irrlicht reads for its grid point (x, z), as
// one of x, z, n - 1 - x, n - 1 - z each: worked out from two small probe
// images whose grey rises along the rows and along the columns.
struct ImageAxes {
  int row = 0, column = 0;  // 0: x, 1: z, 2: n - 1 - x, 3: n - 1 - z
  static int Pick(int axis, int x, int z, int n) {
    return axis == 0 ? x : axis == 1 ? z : axis == 2 ? n - 1 - x : n - 1 - z;
  }
};

bool ProbeAxis(irr::scene::ISceneManager* scene, bool rows, int* axis) {
  constexpr int n = 17;
  const std::string path = TempPath("probe.png");
  WriteGreyPng(path, n, n, [&](int r, int c) { return 15 * (rows ? r : c); });
  irr::scene::ITerrainSceneNode* probe = scene->addTerrainSceneNode(path.c_str());
  std::remove(path.c_str());
  if (probe == nullptr) return false;
  probe->updateAbsolutePosition();
  bool found = false;
  for (int a = 0; a < 4 && !found; ++a) {
    bool all = true;
    for (int x = 1; x < n - 1 && all; x += 3) {
      for (int z = 1; z < n - 1 && all; z += 4) {
        const float got = probe->getHeight(static_cast<float>(x), static_cast<float>(z));
        all = std::fabs(got - 15.0f * ImageAxes::Pick(a, x, z, n)) < 0.01f;
      }
    }
    if (all) *axis = a, found = true;
  }
  probe->remove();
  return found;
}

bool BuildIrrTerrain(IrrTerrain& peer, const Terrain* t) {
  peer.device = irr::createDevice(irr::video::EDT_NULL, irr::core::dimension2d<irr::u32>(64, 64));
  if (peer.device == nullptr) return false;
  peer.device->getLogger()->setLogLevel(irr::ELL_NONE);
  irr::scene::ISceneManager* scene = peer.device->getSceneManager();
  ImageAxes axes;
  if (!ProbeAxis(scene, true, &axes.row) || !ProbeAxis(scene, false, &axes.column)) return false;

  // Its patches need 2^k + 1 points a side: the engine's 1024 heightmap and
  // one more row and column of the same hills.
  const int n = kSize + 1;
  std::vector<unsigned char> grey(static_cast<size_t>(n) * n);
  for (int x = 0; x < n; ++x) {
    for (int z = 0; z < n; ++z) {
      grey[static_cast<size_t>(ImageAxes::Pick(axes.row, x, z, n)) * n + ImageAxes::Pick(axes.column, x, z, n)] =
          static_cast<unsigned char>(HillGrey(x, z));
    }
  }
  const std::string path = TempPath("irr_hills.png");
  WriteGreyPng(path, n, n, [&](int r, int c) { return grey[static_cast<size_t>(r) * n + c]; });
  peer.node = scene->addTerrainSceneNode(path.c_str(), nullptr, -1, irr::core::vector3df(0, 0, 0),
                                         irr::core::vector3df(0, 0, 0),
                                         irr::core::vector3df(1.0f, t->vsize / 255.0f, 1.0f));
  std::remove(path.c_str());
  if (peer.node == nullptr) return false;
  peer.node->updateAbsolutePosition();
  peer.selector = scene->createTerrainTriangleSelector(peer.node, 0);
  peer.scratch.resize(static_cast<size_t>(peer.selector->getTriangleCount()));
  return true;
}

// The largest difference between the two terrains' heights over the
// slide's region, in the engine's units.
float HeightDifference(const IrrTerrain& peer, Terrain* t) {
  float worst = 0.0f;
  for (int x = 150; x <= 600; x += 7) {
    for (int z = 150; z <= 600; z += 11) {
      const float ours = t->TerrainY(static_cast<float>(x), 0, -static_cast<float>(z));
      const float theirs = peer.node->getHeight(static_cast<float>(x), static_cast<float>(z));
      worst = std::max(worst, std::fabs(ours - theirs));
    }
  }
  return worst;
}

// The same slide through getCollisionResultPosition, from the same start,
// with the same moves, gravity already in each move as in the engine's.
SlideRun IrrSlide(IrrTerrain& peer, Terrain* t, int updates) {
  irr::scene::ISceneCollisionManager* collide = peer.device->getSceneManager()->getSceneCollisionManager();
  const irr::core::vector3df radius(1.0f, 1.0f, 1.0f);
  const irr::core::vector3df move(kMove[0], kMove[1], -kMove[2]);
  irr::core::vector3df at(kStart[0], t->TerrainY(kStart[0], 0, kStart[1]) + 5.0f, -kStart[1]);
  SlideRun run;
  for (int i = 0; i < updates; ++i) {
    irr::core::triangle3df triangle;
    irr::core::vector3df hit;
    bool falling = false;
    irr::scene::ISceneNode* touched = nullptr;
    const Clock::time_point start = Clock::now();
    at = collide->getCollisionResultPosition(peer.selector, at, radius, move, triangle, hit, falling, touched);
    run.ms += Ms(start);
    // What the selector hands the slide for the next move's box.
    irr::core::aabbox3df box(at);
    box.addInternalPoint(at + move);
    box.MinEdge -= radius;
    box.MaxEdge += radius;
    irr::s32 count = 0;
    peer.selector->getTriangles(peer.scratch.data(), static_cast<irr::s32>(peer.scratch.size()), count, box);
    run.gathered += count;
  }
  run.travelled = at.X - kStart[0];
  run.above = at.Y - t->TerrainY(at.X, 0, -at.Z);
  return run;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

  if (!OpenBenchWindow(kWidth, kHeight, "terrain bench")) return 1;

  Camera* cam = Camera::CreateCamera(nullptr);
  cam->CameraRange(1, 2000);
  Pivot* ahead = Pivot::CreatePivot(nullptr);
  Light* light = Light::CreateLight(1, nullptr);
  light->RotateEntity(-50, 30, 0);
  Terrain* t = Hills();
  std::printf("%d frames x %d rounds, %dx%d, %s, terrain %d\n", frames, rounds, kWidth, kHeight,
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)), kSize);

  const double bound = SplitErrorBound(t);
  const GridChoice choice = GridStep(cam, ahead, t, frames, bound);
  const GridBuffer grid = BuildFixedGrid(t, choice.step);
  const long long grid_triangles = grid.vertices / 3;
  std::printf("split's error bound (leaf hypotenuse / distance to the eye): %.4f\n", bound);
  std::printf("fixed grid: step %d, %lld triangles, error along the path %.4f (nearest visible cell %.1f units)\n",
              choice.step, grid_triangles, choice.error, choice.nearest);

  // Frame by frame, the three in alternating order, over several rounds.
  std::vector<double> split_round, engine_round, grid_round;
  long long split_triangles = 0;
  t->eyepoint = cam;
  RenderWorld();
  GridFrame(cam, t, grid);
  glFinish();
  for (int round = 0; round < rounds; ++round) {
    double split_ms = 0.0, engine_ms = 0.0, grid_ms = 0.0;
    for (int i = 0; i < frames; ++i) {
      PlaceCamera(cam, ahead, t, i, frames);
      cam->Update();
      Clock::time_point start = Clock::now();
      t->RecreateROAM();
      split_ms += Ms(start);
      if (round == 0) split_triangles += Terrain::triangleindex;
      for (int k = 0; k < 2; ++k) {
        if ((k + i) % 2 == 0) {
          start = Clock::now();
          RenderWorld();
          glFinish();
          engine_ms += Ms(start);
        } else {
          start = Clock::now();
          GridFrame(cam, t, grid);
          glFinish();
          grid_ms += Ms(start);
        }
      }
    }
    split_round.push_back(split_ms / frames);
    engine_round.push_back(engine_ms / frames);
    grid_round.push_back(grid_ms / frames);
  }
  glDeleteBuffers(1, &grid.buffer);

  const double grid_med = Median(grid_round);
  const double split_tris = static_cast<double>(split_triangles) / frames;
  std::printf("%-30s %9s %13s %10s %12s %12s\n", "", "ms/frame", "rounds", "triangles", "ms vs grid",
              "tris vs grid");
  std::printf("%-30s %9.3f %13s %10s %12.4f %12s   (goal < 0.25) %s\n", "split alone", Median(split_round),
              Range(split_round, 3).c_str(), "", Median(split_round) / grid_med, "",
              Median(split_round) / grid_med < 0.25 ? "met" : "NOT met");
  std::printf("%-30s %9.3f %13s %10.0f %12.4f %12.4f\n", "split + draw (RenderWorld)", Median(engine_round),
              Range(engine_round, 3).c_str(), split_tris, Median(engine_round) / grid_med,
              split_tris / static_cast<double>(grid_triangles));
  std::printf("%-30s %9.3f %13s %10lld %12.4f %12.4f\n", "fixed grid, one glDrawArrays", grid_med,
              Range(grid_round, 3).c_str(), grid_triangles, 1.0, 1.0);
  if (glGetError() != GL_NO_ERROR) std::printf("(GL error during the draws)\n");

  // The slide, in rounds interleaving the engine, the peer and the
  // engine's infinite-line form.
  constexpr int kUpdates = 1000;
  enum Form { kBounded, kLine, kPeer, kForms };
  const char* names[kForms] = {"engine", "engine, infinite line", "Irrlicht"};
  std::vector<double> us[kForms];
  SlideRun last[kForms];
  bool have_peer = false;
#if BENCH_HAVE_IRRLICHT
  IrrTerrain peer;
  have_peer = BuildIrrTerrain(peer, t);
  if (have_peer) {
    std::printf("Irrlicht terrain: %d triangles in its selector; heights differ by at most %.4f over the slide\n",
                peer.selector->getTriangleCount(), HeightDifference(peer, t));
  } else {
    std::printf("Irrlicht terrain could not be built: peer rows left out\n");
  }
#else
  std::printf("Irrlicht (libirrlicht-dev) not found: the peer rows are left out\n");
#endif
  for (int round = 0; round < rounds; ++round) {
    for (int k = 0; k < kForms; ++k) {
      const int form = (k + round) % kForms;
      if (form == kPeer && !have_peer) continue;
      SlideRun run;
      if (form == kPeer) {
#if BENCH_HAVE_IRRLICHT
        run = IrrSlide(peer, t, kUpdates);
#endif
      } else {
        Terrain::col_unbounded_line = form == kLine;
        run = Slide(t, kUpdates);
        Terrain::col_unbounded_line = false;
      }
      us[form].push_back(run.ms * 1000.0 / kUpdates);
      last[form] = run;
    }
  }
  for (int form = 0; form < kForms; ++form) {
    if (us[form].empty()) continue;
    const SlideRun& run = last[form];
    std::printf("slide  %-22s %8.2f us per move [rounds %s]; %.1f units along x, ends %.2f over the ground, "
                "%lld triangles a move\n",
                names[form], Median(us[form]), Range(us[form]).c_str(), run.travelled, run.above,
                run.gathered / kUpdates);
  }
  std::printf("(engine: triangles in the tree of each move's last sweep; Irrlicht: triangles its selector gives "
              "for the move's box)\n");
  if (have_peer) {
    const double ratio = Median(us[kBounded]) / Median(us[kPeer]);
    std::printf("slide  engine / Irrlicht %.3f   (goal <= 0.5) %s   [load %s]\n", ratio,
                ratio <= 0.5 ? "met" : "NOT met", LoadAverage().c_str());
  } else {
    std::printf("slide  goal against Irrlicht not measured: the peer is missing\n");
  }

  host::CloseDisplay();
  return 0;
}
