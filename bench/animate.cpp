// Time per world update of skinned meshes: 200 meshes of 2,000 vertices,
// each skinned over a chain of 20 bones (two bones per vertex), every mesh
// looping a 30-frame sequence with position and rotation keys every 5
// frames, so each update interpolates and composes every bone and skins
// every vertex.
//
// Three figures from the same run:
//   UpdateWorld:  the whole engine step (key interpolation, bone matrices,
//                 world matrices of the bone entities, skinning);
//   VertexDeform: the engine's skinning pass alone, bones already posed;
//   flat loop:    a hand-written loop doing the same skinning arithmetic
//                 over flat arrays (rest positions, bone numbers, weights,
//                 the same bone matrices), the baseline.
// Each prints microseconds of thread CPU time per frame and per vertex and
// its ratio to the flat loop.
//
//   bench_animate [--frames N]
//
// No display is needed. Build it optimised, e.g.
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DENGINE_TESTS=OFF
//   cmake --build build-bench --target bench_animate && build-bench/bench_animate

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/core/entity.h"
#include "engine/core/pivot.h"
#include "engine/core/world.h"
#include "engine/mesh/animation.h"
#include "engine/mesh/bone.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"

namespace {

constexpr int kMeshes = 200;
constexpr int kVerts = 2000;
constexpr int kBones = 20;
constexpr int kFrames = 30;
constexpr int kKeyEvery = 5;

Mesh* MakeSkinnedMesh(int index) {
  Mesh* mesh = Mesh::CreateMesh(nullptr);
  mesh->PositionEntity(static_cast<float>(index % 20) * 3.0f, 0.0f, static_cast<float>(index / 20) * 3.0f);
  Surface* s = mesh->CreateSurface();
  for (int v = 0; v < kVerts; ++v) {
    const float t = static_cast<float>(v) / kVerts;
    s->AddVertex(std::sin(t * 40.0f) * 0.3f, t * 2.0f, std::cos(t * 40.0f) * 0.3f);
  }
  Entity* parent = mesh;
  for (int b = 0; b < kBones; ++b) {
    Bone* bone = mesh->CreateBone(parent);
    AnimationKeys& k = *bone->keys;
    k.frames = kFrames;
    k.Resize(kFrames + 1);
    for (int f = 0; f <= kFrames; f += kKeyEvery) {
      const size_t i = static_cast<size_t>(f);
      const float angle = 0.2f * std::sin(static_cast<float>(f + b) * 0.3f);
      k.flags[i] = AnimationKeys::kPosition | AnimationKeys::kRotation;
      k.px[i] = 0.0f;
      k.py[i] = b == 0 ? 0.0f : 0.1f;
      k.pz[i] = 0.0f;
      k.qw[i] = std::cos(angle);
      k.qx[i] = std::sin(angle);
      k.qy[i] = 0.0f;
      k.qz[i] = 0.0f;
    }
    parent = bone;
  }
  for (int v = 0; v < kVerts; ++v) {
    const int b1 = v * kBones / kVerts + 1;
    const int b2 = b1 < kBones ? b1 + 1 : b1;
    mesh->SkinMesh(1, v, b1, 0.6f, b2, 0.4f, 0, 0.0f, 0, 0.0f);
  }
  mesh->anim_seqs_last[0] = kFrames;
  mesh->Animate(1, 0.5f, 0, 0);
  return mesh;
}

// The flat copy of one mesh: what the baseline loop reads and writes.
struct FlatMesh {
  std::vector<float> rest, out, weights;  // 3 floats per vertex; 2 weights per vertex
  std::vector<int> bone_nos;              // 2 per vertex, 0-based
  std::vector<float> matrices;            // 16 floats per bone
};

FlatMesh Flatten(Mesh* mesh) {
  FlatMesh f;
  const Surface* base = mesh->surf_list.front();
  const Surface* anim = mesh->anim_surf_list.front();
  f.rest = base->vert_coords;
  f.out.assign(f.rest.size(), 0.0f);
  for (int v = 0; v < kVerts; ++v) {
    f.bone_nos.push_back(anim->vert_bone1_no[static_cast<size_t>(v)] - 1);
    f.bone_nos.push_back(anim->vert_bone2_no[static_cast<size_t>(v)] - 1);
    f.weights.push_back(anim->vert_weight1[static_cast<size_t>(v)]);
    f.weights.push_back(anim->vert_weight2[static_cast<size_t>(v)]);
  }
  for (const Bone* bone : mesh->bones) {
    const float* m = &bone->tform_mat.grid[0][0];
    f.matrices.insert(f.matrices.end(), m, m + 16);
  }
  return f;
}

void FlatSkin(FlatMesh& f) {
  const float* rest = f.rest.data();
  float* out = f.out.data();
  const int* nos = f.bone_nos.data();
  const float* w = f.weights.data();
  const float* mats = f.matrices.data();
  for (int i = 0; i < kVerts; ++i) {
    const float rx = rest[i * 3], ry = rest[i * 3 + 1], rz = rest[i * 3 + 2];
    float ox = 0.0f, oy = 0.0f, oz = 0.0f;
    for (int k = 0; k < 2; ++k) {
      const float* m = mats + nos[i * 2 + k] * 16;
      const float wk = w[i * 2 + k];
      ox += wk * (rx * m[0] + ry * m[4] + rz * m[8] + m[12]);
      oy += wk * (rx * m[1] + ry * m[5] + rz * m[9] + m[13]);
      oz += wk * (rx * m[2] + ry * m[6] + rz * m[10] + m[14]);
    }
    out[i * 3] = ox;
    out[i * 3 + 1] = oy;
    out[i * 3 + 2] = oz;
  }
}

// CPU time of this thread in microseconds: time the thread spent waiting
// for a core on a busy machine does not count.
double ThreadMicros() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) * 1e-3;
}

// Microseconds per frame of fn over `frames` frames.
template <typename Fn>
double MicrosPerFrame(int frames, Fn fn) {
  const double start = ThreadMicros();
  for (int i = 0; i < frames; ++i) fn();
  return (ThreadMicros() - start) / frames;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 200;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(1, std::atoi(argv[i + 1]));
  }

  std::vector<Mesh*> meshes;
  for (int i = 0; i < kMeshes; ++i) meshes.push_back(MakeSkinnedMesh(i));
  UpdateWorld(1.0f);  // every bone posed once before the flat copies are taken
  std::vector<FlatMesh> flat;
  for (Mesh* m : meshes) flat.push_back(Flatten(m));

  // The three are timed in turns, round after round, and each keeps its
  // best round: on a shared machine that is the figure least disturbed by
  // other work.
  constexpr int kRounds = 10;
  const int per_round = std::max(1, frames / kRounds);
  double world = 1e30, deform = 1e30, baseline = 1e30;
  for (int r = 0; r < kRounds; ++r) {
    world = std::min(world, MicrosPerFrame(per_round, [] { UpdateWorld(1.0f); }));
    deform = std::min(deform, MicrosPerFrame(per_round, [&] {
      for (Mesh* m : meshes) VertexDeform(m);
    }));
    baseline = std::min(baseline, MicrosPerFrame(per_round, [&] {
      for (FlatMesh& f : flat) FlatSkin(f);
    }));
  }

  // The flat loop, given the bones' present matrices, must compute what the
  // engine's skinning does.
  for (size_t i = 0; i < meshes.size(); ++i) {
    flat[i].matrices.clear();
    for (const Bone* bone : meshes[i]->bones) {
      const float* m = &bone->tform_mat.grid[0][0];
      flat[i].matrices.insert(flat[i].matrices.end(), m, m + 16);
    }
    FlatSkin(flat[i]);
  }
  double worst = 0.0;
  for (size_t i = 0; i < meshes.size(); ++i) {
    const std::vector<float>& engine = meshes[i]->anim_surf_list.front()->vert_coords;
    for (size_t c = 0; c < engine.size(); ++c) worst = std::max(worst, std::fabs(double(engine[c]) - flat[i].out[c]));
  }

  const double verts = static_cast<double>(kMeshes) * kVerts;
  std::printf("%d skinned meshes x %d vertices, %d bones each, %d frames timed (best of %d rounds)\n", kMeshes, kVerts, kBones,
              per_round * kRounds, kRounds);
  std::printf("%-14s %10s %14s %8s\n", "", "us/frame", "us/vertex", "ratio");
  std::printf("%-14s %10.1f %14.5f %8.2f\n", "UpdateWorld", world, world / verts, world / baseline);
  std::printf("%-14s %10.1f %14.5f %8.2f\n", "VertexDeform", deform, deform / verts, deform / baseline);
  std::printf("%-14s %10.1f %14.5f %8.2f\n", "flat loop", baseline, baseline / verts, 1.0);
  std::printf("largest difference between the engine's and the flat loop's vertices: %g\n", worst);
  constexpr double kGoal = 2.0;
  const double ratio = world / baseline;
  std::printf("goal: UpdateWorld <= %.0fx the flat loop: %.2fx, %s\n", kGoal, ratio, ratio <= kGoal ? "met" : "NOT met");

  while (!root_ent->child_list.empty()) root_ent->child_list.front()->FreeEntity();
  return 0;
}
