// An octree block world beside one static mesh of its blocks and beside
// Irrlicht's octree, drawn and collided with.
//
//   draw:    a 64 x 64 x 8 world of unit blocks (32,768 leaf nodes, level 6 of
//            a 64-unit octree) with coarser copies of the block on the nodes
//            of levels 5, 4 and 3 above it (shown from farther than 8, 16 and
//            32 units, which is when their children are left unvisited). A
//            camera in the middle, looking down over the blocks, turns round
//            once over the frames, so about a quarter of the world is in
//            view. Per frame and interleaved, each from the same camera:
//            RenderWorld of the octree (its walk selects and draws); RenderWorld
//            of one static mesh of every leaf block (its surfaces in buffer
//            objects); where Irrlicht's package is found, an Irrlicht octree
//            scene node of the same leaf blocks on its OpenGL driver, in a
//            window of its own on the same display, with the same view and
//            one directional light; and, for scale, the octree with 1,000
//            ordinary meshes above the blocks. In the first round only, every
//            leaf block drawn one by one into its box. Rounds repeat the turn
//            (3 by default). Printed: ms per frame (median of the rounds).
//   collide: 100 ellipsoids (radii 0.4, 0.6) circling over the blocks with
//            gravity, one collision update (static pass, slide response) per
//            step: us per ellipsoid update of an octree of the blocks, of one
//            static mesh of every block triangle (its tree built once), and
//            of Irrlicht's octree triangle selector over the same triangles
//            through getCollisionResultPosition with the same radii, starts
//            and moves (both spaces are left-handed with y up). For scale:
//            the octree with the 1,000 meshes in its nodes, and the first
//            sweep of two moves an update against every block triangle.
//
//   bench_octree [--frames n] [--updates n] [--rounds n]
// Under a headless session: xvfb-run -a -s "-screen 0 1280x1024x24" bench_octree

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_args.h"
#include "bench/bench_stats.h"
#include "bench/bench_window.h"
#include "engine/content/octree.h"
#include "engine/core/camera.h"
#include "engine/core/collision_manager.h"
#include "engine/core/collision_query.h"
#include "engine/core/collision_sphere.h"
#include "engine/core/collision_tree.h"
#include "engine/core/global.h"
#include "engine/core/light.h"
#include "engine/core/pivot.h"
#include "engine/core/world.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"
#include "host/display.h"

#if BENCH_HAVE_IRRLICHT
#include <GL/glx.h>
#include <GLFW/glfw3.h>
#include <irrlicht.h>
#endif

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kSide = 64;    // blocks along x and z
constexpr int kLayers = 8;   // blocks along y
constexpr float kHalf = 32;  // the octree spans -32 .. 32 on each axis
constexpr float kFloorTop = -kHalf + kLayers;  // y of the top of the blocks
constexpr int kMeshes = 1000;
constexpr int kBalls = 100;

using bench_stats::LoadAverage;
using bench_stats::Median;
using bench_stats::Range;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

struct Cell {
  float x, y, z;
};

struct World {
  OcTree* tree = nullptr;
  Mesh* block = nullptr;
  std::vector<Cell> leaves;
  std::vector<Mesh*> meshes;
};

// The block world; with_meshes, the ordinary meshes above it too.
World BuildWorld(bool with_meshes = true) {
  World w;
  w.tree = OcTree::CreateOcTree(kHalf, kHalf, kHalf, nullptr);
  w.block = Mesh::CreateCube(nullptr);
  w.block->EntityColor(150, 120, 90);
  for (int x = 0; x < kSide; ++x) {
    for (int y = 0; y < kLayers; ++y) {
      for (int z = 0; z < kSide; ++z) {
        const Cell c{-kHalf + 0.5f + x, -kHalf + 0.5f + y, -kHalf + 0.5f + z};
        w.tree->OctreeBlock(w.block, 6, c.x, c.y, c.z, 0, 0);
        w.leaves.push_back(c);
      }
    }
  }
  // The coarse copies: the nodes of level l (boxes of 2^(6 - l)) over the
  // block layers show the block from farther than 4 box sizes and leave
  // their children to the nearer eye.
  for (int level = 5; level >= 3; --level) {
    const float box = static_cast<float>(1 << (6 - level));
    const float d = 4.0f * box;
    for (float x = -kHalf + box / 2; x < kHalf; x += box) {
      for (float y = -kHalf + box / 2; y < kFloorTop; y += box) {
        for (float z = -kHalf + box / 2; z < kHalf; z += box) w.tree->OctreeBlock(w.block, level, x, y, z, d, d);
      }
    }
  }
  // Meshes on a lattice above the blocks, one per level-6 node.
  for (int i = 0; with_meshes && i < kMeshes; ++i) {
    Mesh* m = Mesh::CreateSphere(6, nullptr);
    m->ScaleEntity(0.4f, 0.4f, 0.4f);
    m->EntityColor(static_cast<float>(60 + (i * 37) % 190), 90, static_cast<float>(60 + (i * 53) % 190));
    const float x = -30.5f + 6.0f * static_cast<float>(i % 10);
    const float z = -30.5f + 6.0f * static_cast<float>((i / 10) % 10);
    const float y = kFloorTop + 1.5f + 2.0f * static_cast<float>(i / 100);
    m->PositionEntity(x, y, z);
    w.tree->OctreeMesh(m, 6, x, y, z, 0, 0);
    w.meshes.push_back(m);
  }
  return w;
}

// Frame i of n: in the middle, over the blocks, looking down and turning.
void PlaceCamera(Camera* cam, int i, int n) {
  cam->PositionEntity(0, kFloorTop + 10.0f, 0);
  cam->RotateEntity(-35.0f, 360.0f * static_cast<float>(i) / static_cast<float>(n), 0);
}

// The share of leaf blocks whose centre lies inside the camera's planes.
double InView(const Camera* cam, const World& w) {
  size_t in = 0;
  for (const Cell& c : w.leaves) {
    bool inside = true;
    for (const float* p : cam->frustum) {
      if (p[0] * c.x + p[1] * c.y + p[2] * -c.z + p[3] <= 0.0f) inside = false;
    }
    in += inside ? 1 : 0;
  }
  return static_cast<double>(in) / static_cast<double>(w.leaves.size());
}

// The baseline frame: the camera's view set-up and lights, then every leaf
// block drawn into its box (the matrix the octree's walk gives it) and every
// mesh, through the same Render calls, with no selection.
void EverythingFrame(Camera* cam, World& w) {
  cam->Update();
  for (Light* l : Light::light_list) l->Update();
  const Matrix& m = w.tree->mat;
  for (const Cell& c : w.leaves) {
    Matrix n = m;
    for (int r = 0; r < 3; ++r) {
      for (int k = 0; k < 4; ++k) n.grid[r][k] *= 0.5f;
    }
    for (int k = 0; k < 4; ++k)
      n.grid[3][k] = c.x * m.grid[0][k] + c.y * m.grid[1][k] - c.z * m.grid[2][k] + m.grid[3][k];
    w.block->mat = n;
    w.block->Render();
  }
  for (Mesh* mesh : w.meshes) mesh->Render();
}

// Every block triangle in collision space for ellipsoids of y scale ys.
std::vector<CollisionVector> AllBlockTriangles(const World& w, float ys) {
  std::vector<CollisionVector> out;
  const Surface* s = w.block->GetSurface(1);
  out.reserve(w.leaves.size() * static_cast<size_t>(s->no_tris) * 3);
  for (const Cell& c : w.leaves) {
    for (int t = 0; t < s->no_tris; ++t) {
      for (int k = 0; k < 3; ++k) {
        const int v = s->TriangleVertex(t, k);
        out.push_back(CvMake(c.x + 0.5f * s->VertexX(v), (c.y + 0.5f * s->VertexY(v)) * ys, c.z + 0.5f * s->VertexZ(v)));
      }
    }
  }
  return out;
}

// One static mesh holding every block triangle.
Mesh* AllBlocksMesh(const World& w) {
  Mesh* all = Mesh::CreateMesh(nullptr);
  const Surface* s = w.block->GetSurface(1);
  Surface* out = nullptr;
  for (const Cell& c : w.leaves) {
    if (out == nullptr || out->no_verts + s->no_verts > 60000) out = all->CreateSurface();
    const int base = out->no_verts;
    for (int v = 0; v < s->no_verts; ++v)
      out->AddVertex(c.x + 0.5f * s->VertexX(v), c.y + 0.5f * s->VertexY(v), c.z + 0.5f * s->VertexZ(v));
    for (int t = 0; t < s->no_tris; ++t)
      out->AddTriangle(base + s->TriangleVertex(t, 0), base + s->TriangleVertex(t, 1), base + s->TriangleVertex(t, 2));
  }
  return all;
}

struct Balls {
  std::vector<Pivot*> list;
};

Balls MakeBalls(int type) {
  Balls b;
  for (int i = 0; i < kBalls; ++i) {
    Pivot* p = Pivot::CreatePivot(nullptr);
    p->EntityRadius(0.4f, 0.6f);
    // Each circles within 3 units of its start, well inside the edges.
    p->PositionEntity(-24.75f + 5.5f * static_cast<float>(i % 10), kFloorTop + 1.0f,
                      -24.75f + 5.5f * static_cast<float>(i / 10));
    p->ResetEntity();
    p->EntityType(type);
    b.list.push_back(p);
  }
  return b;
}

// Ellipsoid i's move on an update: round a small circle, with gravity.
struct Move3 {
  float x, y, z;
};
Move3 BallMove(int update, size_t i) {
  const float a = 0.05f * static_cast<float>(update) + static_cast<float>(i);
  return {0.15f * std::cos(a), -0.3f, 0.15f * std::sin(a)};
}

void Step(Balls& b, int update) {
  for (size_t i = 0; i < b.list.size(); ++i) {
    const Move3 m = BallMove(update, i);
    b.list[i]->TranslateEntity(m.x, m.y, m.z);
  }
}

#if BENCH_HAVE_IRRLICHT
irr::core::vector3df StepMove(int update, size_t i) {
  const Move3 m = BallMove(update, i);
  return irr::core::vector3df(m.x, m.y, m.z);
}
#endif

// What the render walk would do between updates: the next sweep starts
// where each ball stands.
void Settle(Balls& b) {
  for (Pivot* p : b.list) {
    p->old_x = p->EntityX(1);
    p->old_y = p->EntityY(1);
    p->old_z = p->EntityZ(1);
  }
}

double MeanHeight(const Balls& b) {
  double sum = 0.0;
  for (const Pivot* p : b.list) sum += p->EntityY(1);
  return sum / static_cast<double>(b.list.size());
}
// The first sweep of two of each update's moves, as the pass sets them up,
// tested against every block triangle: us per sweep.
double BruteSweepMicroseconds(const World& w, int updates) {
  Balls balls = MakeBalls(1);
  const float ys = 0.4f / 0.6f;  // collision space: y scaled by rx / ry
  const std::vector<CollisionVector> tris = AllBlockTriangles(w, ys);
  constexpr int kSweeps = 2;
  double total = 0.0;
  for (int u = 0; u < updates; ++u) {
    Step(balls, u);
    for (int k = 0; k < kSweeps; ++k) {
      const Pivot* p = balls.list[static_cast<size_t>((u * kSweeps + k) % kBalls)];
      CollisionInfo* info = NewCollisionInfo(p->EntityX(1), p->EntityY(1), p->EntityZ(1), p->old_x, p->old_y,
                                             p->old_z, p->radius_x, p->radius_y, p->radius_x);
      const Clock::time_point start = Clock::now();
      CollisionHit hit;
      for (size_t t = 0; t + 2 < tris.size(); t += 3) CollideTriangle(&hit, info->line, info->radius, tris[t], tris[t + 1], tris[t + 2]);
      total += Ms(start) * 1000.0;
      DeleteCollisionInfo(info);
    }
    Settle(balls);
  }
  for (Pivot* p : balls.list) p->FreeEntity();
  return total / (static_cast<double>(updates) * kSweeps);
}

#if BENCH_HAVE_IRRLICHT
// The peer: every leaf block's triangles in one Irrlicht mesh (buffers of
// at most 65,535 vertices), placed as in the engine (both spaces are
// left-handed with y up, and both take clockwise triangles as front faces),
// under an octree scene node with Irrlicht's octree triangle selector, on
// the null driver.
struct IrrBlocks {
  irr::IrrlichtDevice* device = nullptr;
  irr::scene::SMesh* mesh = nullptr;
  irr::scene::ITriangleSelector* selector = nullptr;
  std::vector<irr::core::triangle3df> scratch;
};

irr::scene::SMesh* IrrBlockMesh(const World& w) {
  irr::scene::SMesh* mesh = new irr::scene::SMesh();
  const Surface* s = w.block->GetSurface(1);
  irr::scene::SMeshBuffer* buffer = nullptr;
  for (const Cell& c : w.leaves) {
    if (buffer == nullptr || buffer->Vertices.size() + static_cast<irr::u32>(s->no_verts) > 65535) {
      if (buffer != nullptr) {
        buffer->recalculateBoundingBox();
        mesh->addMeshBuffer(buffer);
        buffer->drop();
      }
      buffer = new irr::scene::SMeshBuffer();
    }
    const irr::u32 base = buffer->Vertices.size();
    for (int v = 0; v < s->no_verts; ++v) {
      buffer->Vertices.push_back(irr::video::S3DVertex(
          c.x + 0.5f * s->VertexX(v), c.y + 0.5f * s->VertexY(v), c.z + 0.5f * s->VertexZ(v), s->VertexNX(v),
          s->VertexNY(v), s->VertexNZ(v), irr::video::SColor(255, 150, 120, 90), 0, 0));
    }
    for (int t = 0; t < s->no_tris; ++t) {
      for (int k = 0; k < 3; ++k) buffer->Indices.push_back(static_cast<irr::u16>(base + s->TriangleVertex(t, k)));
    }
  }
  buffer->recalculateBoundingBox();
  mesh->addMeshBuffer(buffer);
  buffer->drop();
  mesh->recalculateBoundingBox();
  mesh->setHardwareMappingHint(irr::scene::EHM_STATIC);
  return mesh;
}

bool BuildIrrBlocks(IrrBlocks& peer, const World& w) {
  peer.device = irr::createDevice(irr::video::EDT_NULL, irr::core::dimension2d<irr::u32>(64, 64));
  if (peer.device == nullptr) return false;
  peer.device->getLogger()->setLogLevel(irr::ELL_NONE);
  irr::scene::ISceneManager* scene = peer.device->getSceneManager();
  peer.mesh = IrrBlockMesh(w);
  irr::scene::IMeshSceneNode* node = scene->addOctreeSceneNode(peer.mesh);
  if (node == nullptr) return false;
  node->updateAbsolutePosition();
  peer.selector = scene->createOctreeTriangleSelector(peer.mesh, node);
  peer.scratch.resize(static_cast<size_t>(peer.selector->getTriangleCount()));
  std::printf("Irrlicht: %d triangles in its octree selector\n", peer.selector->getTriangleCount());
  return true;
}

// The same ellipsoids and moves through getCollisionResultPosition (the
// selector's triangles in the move's box, then the slide), gravity already
// in each move as in the engine's. Returns the total us.
double IrrUpdates(IrrBlocks& peer, int updates, double* height, long long* tested) {
  irr::scene::ISceneCollisionManager* collide = peer.device->getSceneManager()->getSceneCollisionManager();
  const irr::core::vector3df radius(0.4f, 0.6f, 0.4f);
  Balls start = MakeBalls(1);
  std::vector<irr::core::vector3df> at;
  for (const Pivot* p : start.list) at.emplace_back(p->EntityX(1), p->EntityY(1), p->EntityZ(1));
  for (Pivot* p : start.list) p->FreeEntity();
  double total = 0.0;
  for (int u = 0; u < updates; ++u) {
    for (size_t i = 0; i < at.size(); ++i) {
      const irr::core::vector3df move = StepMove(u, i);
      irr::core::triangle3df triangle;
      irr::core::vector3df hit;
      bool falling = false;
      irr::scene::ISceneNode* touched = nullptr;
      const Clock::time_point begin = Clock::now();
      at[i] = collide->getCollisionResultPosition(peer.selector, at[i], radius, move, triangle, hit, falling, touched);
      total += Ms(begin) * 1000.0;
      if (i + 1 == at.size()) {
        irr::core::aabbox3df box(at[i]);
        box.addInternalPoint(at[i] + move);
        box.MinEdge -= radius;
        box.MaxEdge += radius;
        irr::s32 count = 0;
        peer.selector->getTriangles(peer.scratch.data(), static_cast<irr::s32>(peer.scratch.size()), count, box);
        *tested += count;
      }
    }
  }
  double sum = 0.0;
  for (const auto& p : at) sum += p.Y;
  *height = sum / static_cast<double>(at.size()) - kFloorTop;
  return total;
}

// The peer's draw: an octree scene node of the same leaf blocks on
// Irrlicht's OpenGL driver, in its own window and GL context.
struct IrrView {
  irr::IrrlichtDevice* device = nullptr;
  irr::scene::ICameraSceneNode* camera = nullptr;
  GLFWwindow* engine_window = nullptr;
};

bool BuildIrrView(IrrView& view, const World& w) {
  view.engine_window = glfwGetCurrentContext();
  view.device = irr::createDevice(irr::video::EDT_OPENGL, irr::core::dimension2d<irr::u32>(kWidth, kHeight), 24);
  if (view.device == nullptr) {
    glfwMakeContextCurrent(view.engine_window);
    return false;
  }
  view.device->getLogger()->setLogLevel(irr::ELL_NONE);
  irr::scene::ISceneManager* scene = view.device->getSceneManager();
  irr::scene::SMesh* mesh = IrrBlockMesh(w);
  for (irr::u32 i = 0; i < mesh->getMeshBufferCount(); ++i) {
    irr::video::SMaterial& m = mesh->getMeshBuffer(i)->getMaterial();
    m.Lighting = true;
    m.BackfaceCulling = true;
  }
  irr::scene::IMeshSceneNode* node = scene->addOctreeSceneNode(mesh);
  mesh->drop();
  if (node == nullptr) return false;
  irr::scene::ILightSceneNode* light = scene->addLightSceneNode();
  light->getLightData().Type = irr::video::ELT_DIRECTIONAL;
  light->setRotation(irr::core::vector3df(50, 30, 0));
  scene->setAmbientLight(irr::video::SColorf(0.2f, 0.2f, 0.2f));
  view.camera = scene->addCameraSceneNode();
  // The engine's view: horizontal half-angle atan(1 / zoom) at zoom 1.
  const float aspect = static_cast<float>(kWidth) / static_cast<float>(kHeight);
  view.camera->setAspectRatio(aspect);
  view.camera->setFOV(static_cast<float>(2.0 * std::atan(1.0 / aspect)));
  view.camera->setNearValue(0.5f);
  view.camera->setFarValue(200.0f);
  glfwMakeContextCurrent(view.engine_window);
  return true;
}

// One frame of the peer from the engine camera's place and heading: its
// context made current, the scene cleared and drawn and finished; the swap
// is left out of the time, as the engine's frames have none.
double IrrFrame(IrrView& view, Camera* cam) {
  const irr::video::SExposedVideoData& gl = view.device->getVideoDriver()->getExposedVideoData();
  glXMakeCurrent(static_cast<Display*>(gl.OpenGLLinux.X11Display), static_cast<GLXDrawable>(gl.OpenGLLinux.X11Window),
                 static_cast<GLXContext>(gl.OpenGLLinux.X11Context));
  const irr::core::vector3df at(cam->EntityX(1), cam->EntityY(1), cam->EntityZ(1));
  Entity::TFormVector(0, 0, 1, cam, nullptr);
  view.camera->setPosition(at);
  view.camera->setTarget(at + irr::core::vector3df(Entity::TFormedX(), Entity::TFormedY(), Entity::TFormedZ()));
  view.device->run();
  irr::video::IVideoDriver* driver = view.device->getVideoDriver();
  const Clock::time_point start = Clock::now();
  driver->beginScene(true, true, irr::video::SColor(255, 0, 0, 0));
  view.device->getSceneManager()->drawAll();
  glFinish();
  const double ms = Ms(start);
  driver->endScene();
  glfwMakeContextCurrent(view.engine_window);
  return ms;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const int frames = IntArg(argc, argv, "--frames", 120);
  const int updates = IntArg(argc, argv, "--updates", 100);
  const int rounds = IntArg(argc, argv, "--rounds", 3);

  if (!OpenBenchWindow(kWidth, kHeight, "octree bench")) return 1;

  Camera* cam = Camera::CreateCamera(nullptr);
  cam->CameraRange(0.5f, 200);
  Light* light = Light::CreateLight(1, nullptr);
  light->RotateEntity(-50, 30, 0);
  World w = BuildWorld();
  std::printf("%d frames, %dx%d, %s; %zu leaf blocks, %d meshes\n", frames, kWidth, kHeight,
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)), w.leaves.size(), kMeshes);

  // --- draw ---------------------------------------------------------------------
  // The blocks alone in an octree of their own, as the static mesh and the
  // peer hold them; the world with meshes is shown for scale.
  World blocks = BuildWorld(false);
  Mesh* all = AllBlocksMesh(w);
  all->EntityColor(150, 120, 90);
  enum Scene { kBlocks, kStaticMesh, kIrrlicht, kMeshWorld, kScenes };
  const char* scene_names[kScenes] = {"octree (RenderWorld)", "one static mesh of all blocks",
                                      "Irrlicht octree scene node", "octree with 1,000 meshes"};
  Entity* const shown[kScenes] = {blocks.tree, all, nullptr, w.tree};
  bool have_irr_draw = false;
#if BENCH_HAVE_IRRLICHT
  IrrView view;
  have_irr_draw = BuildIrrView(view, w);
  if (!have_irr_draw) std::printf("Irrlicht's OpenGL driver could not be started: its draw row is left out\n");
#else
  std::printf("Irrlicht (libirrlicht-dev) not found: the peer rows are left out\n");
#endif
  const auto show_only = [&](int scene) {
    for (Entity* e : shown) {
      if (e == nullptr) continue;
      if (e == shown[scene]) {
        e->ShowEntity();
      } else {
        e->HideEntity();
      }
    }
  };
  std::vector<double> draw_ms[kScenes];
  double one_by_one_ms = 0.0, in_view = 0.0;
  for (int round = 0; round < rounds; ++round) {
    double total[kScenes] = {0, 0, 0, 0};
    for (int i = 0; i < frames; ++i) {
      PlaceCamera(cam, i, frames);
      for (int k = 0; k < kScenes; ++k) {
        const int scene = (k + i + round) % kScenes;
        if (scene == kIrrlicht) {
#if BENCH_HAVE_IRRLICHT
          if (have_irr_draw) total[scene] += IrrFrame(view, cam);
#endif
          continue;
        }
        show_only(scene);
        const Clock::time_point start = Clock::now();
        RenderWorld();
        glFinish();
        total[scene] += Ms(start);
      }
      if (round == 0) {
        in_view += InView(cam, w);
        const Clock::time_point start = Clock::now();
        EverythingFrame(cam, w);
        glFinish();
        one_by_one_ms += Ms(start);
      }
    }
    for (int k = 0; k < kScenes; ++k) draw_ms[k].push_back(total[k] / frames);
  }
  // All three stay shown for the collisions, which pick their target by
  // collision type.
  for (Entity* e : shown) {
    if (e != nullptr) e->ShowEntity();
  }
  std::printf("%-34s %10s %12s\n", "", "ms/frame", "rounds");
  for (int k = 0; k < kScenes; ++k) {
    if (k == kIrrlicht && !have_irr_draw) continue;
    std::printf("%-34s %10.3f %12s\n", scene_names[k], Median(draw_ms[k]), Range(draw_ms[k]).c_str());
  }
  std::printf("%-34s %10.3f   (first round, for scale)\n", "every leaf block one by one", one_by_one_ms / frames);
  std::printf("leaf blocks in view: %.1f%%\n", 100.0 * in_view / frames);
  if (glGetError() != GL_NO_ERROR) std::printf("(GL error during the draws)\n");
  const double draw_vs_static = Median(draw_ms[kBlocks]) / Median(draw_ms[kStaticMesh]);
  std::printf("draw  octree / static mesh %.3f   (goal <= 1) %s   [load %s]\n", draw_vs_static,
              draw_vs_static <= 1.0 ? "met" : "NOT met", LoadAverage().c_str());
  if (have_irr_draw) {
    std::printf("draw  octree / Irrlicht octree scene node %.3f   (beside the goal: no goal is set against it)\n",
                Median(draw_ms[kBlocks]) / Median(draw_ms[kIrrlicht]));
  }

  // --- collide --------------------------------------------------------------------
  // Rounds interleave the octree, one static mesh of every block (its tree
  // built before the timing) and the peer, each from fresh ellipsoids with
  // the same moves.
  // The blocks alone, as the peer holds them; for scale, the drawing's
  // octree with its ordinary meshes in their nodes.
  OcTree* const trees[2] = {blocks.tree, w.tree};
  enum Form { kOctree, kStatic, kPeer, kWithMeshes, kForms };
  const char* names[kForms] = {"octree, per ellipsoid update", "one static mesh of all blocks",
                               "Irrlicht octree selector", "octree with 1,000 meshes in nodes"};
  const int target_type[kForms] = {2, 4, 0, 5};
  blocks.tree->EntityType(2);
  all->EntityType(4);
  all->TreeCheck();
  w.tree->EntityType(5);
  std::vector<double> us[kForms];
  double height[kForms] = {0, 0, 0, 0};
  long long tested[kForms] = {0, 0, 0, 0};
  bool have_peer = false;
#if BENCH_HAVE_IRRLICHT
  IrrBlocks peer;
  have_peer = BuildIrrBlocks(peer, w);
  if (!have_peer) std::printf("Irrlicht's octree selector could not be built: peer rows left out\n");
#else
  std::printf("Irrlicht (libirrlicht-dev) not found: the peer rows are left out\n");
#endif
  for (int round = 0; round < rounds; ++round) {
    for (int k = 0; k < kForms; ++k) {
      const int form = (k + round) % kForms;
      if (form == kPeer && !have_peer) continue;
      double total = 0.0;
      long long count = 0;
      if (form == kPeer) {
#if BENCH_HAVE_IRRLICHT
        total = IrrUpdates(peer, updates, &height[form], &count);
#endif
      } else {
        Balls balls = MakeBalls(1);
        const MeshCollider* const* tree =
            form == kStatic ? &all->col_tree : &trees[form == kOctree ? 0 : 1]->col_tree;
        for (int u = 0; u < updates; ++u) {
          Step(balls, u);
          Collisions(1, target_type[form], 2, 2);
          const Clock::time_point start = Clock::now();
          UpdateCollisions();
          total += Ms(start) * 1000.0;
          count += static_cast<long long>((*tree)->TriangleCount());
          ClearCollisions();
          Settle(balls);
        }
        height[form] = MeanHeight(balls) - kFloorTop;
        for (Pivot* p : balls.list) p->FreeEntity();
      }
      us[form].push_back(total / (static_cast<double>(updates) * kBalls));
      tested[form] = count / updates;
    }
  }
  all->EntityType(0);
  blocks.tree->EntityType(0);
  w.tree->EntityType(0);

  // For scale: the first sweep of two moves an update tested against every
  // block triangle, no tree.
  const double brute_us = BruteSweepMicroseconds(w, std::min(updates, 20));

  std::printf("%-34s %10s %12s  %s\n", "", "us/update", "rounds", "triangles");
  for (int form = 0; form < kForms; ++form) {
    if (us[form].empty()) continue;
    std::printf("%-34s %10.2f %12s  %lld   ends %.2f over the blocks\n", names[form], Median(us[form]),
                Range(us[form]).c_str(), tested[form], height[form]);
  }
  std::printf("%-34s %10.2f   (the first sweep alone, for scale)\n", "all-blocks sweep, every triangle", brute_us);
  std::printf("(triangles: an octree's tree of an update's last sweep; the static mesh's whole tree; what\n"
              " Irrlicht's selector gives for an update's last move's box)\n");
  const double vs_static = Median(us[kOctree]) / Median(us[kStatic]);
  std::printf("collide  octree / static mesh %.3f   (goal <= 1) %s   [load %s]\n", vs_static,
              vs_static <= 1.0 ? "met" : "NOT met", LoadAverage().c_str());
  if (have_peer) {
    const double vs_peer = Median(us[kOctree]) / Median(us[kPeer]);
    std::printf("collide  octree / Irrlicht %.3f   (goal <= 0.5) %s   [load %s]\n", vs_peer,
                vs_peer <= 0.5 ? "met" : "NOT met", LoadAverage().c_str());
  } else {
    std::printf("collide  goal against Irrlicht not measured: the peer is missing\n");
  }

  host::CloseDisplay();
  return 0;
}
