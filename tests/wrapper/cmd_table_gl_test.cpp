// Every global command word, from the tables that make them, on one scene:
//
// - each word is called on a scene with argument values that differ position
//   by position, and the flat command of its word on a twin of that scene
//   with the same values; the answers and the engine state afterwards must
//   be the same, so a word that calls its neighbour or swaps two arguments
//   shows;
// - each word is called with a released handle in each handle position, and
//   again with Null there: the two must be refused alike (the same answer,
//   the same debug-log lines), with no sanitizer report, and a method's Null
//   receiver with exactly one line.
//
// A word without a flat command of its own word is compared with what it
// stands for, or named below with the test that pins it.

#include <GL/glew.h>
#include <stb/stb_image_write.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/commands/internal.h"
#include "api/wrapper/cmd.h"
#include "engine/content/fluid.h"
#include "engine/content/geosphere.h"
#include "engine/content/octree.h"
#include "engine/content/particles.h"
#include "engine/content/terrain.h"
#include "engine/content/voxel_sprite.h"
#include "engine/core/action.h"
#include "engine/core/camera.h"
#include "engine/core/collision_manager.h"
#include "engine/core/constraint.h"
#include "engine/core/global.h"
#include "engine/core/light.h"
#include "engine/core/pick.h"
#include "engine/core/pivot.h"
#include "engine/core/world.h"
#include "engine/mesh/animation.h"
#include "engine/mesh/bone.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/shader.h"
#include "engine/mesh/shadow.h"
#include "engine/mesh/sprite.h"
#include "engine/mesh/stencil.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/texture.h"
#include "host/text.h"
#include "tests/support/log_capture.h"
#include "tests/wrapper/wrapper_gl_fixture.h"

namespace {

// --- files the load commands read ------------------------------------------------

std::string TempPath(const std::string& name) { return testing::TempDir() + std::to_string(getpid()) + "_table_" + name; }

void WriteText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

struct Files {
  std::string image;   // 64 x 32, grey ramps: a texture, a strip of 16 x 16 frames, a heightmap
  std::string layers;  // two 2 x 2 frames: a material
  std::string model;   // a frame with two meshes
  std::string vertex, fragment;

  Files() {
    image = TempPath("image.png");
    std::vector<unsigned char> pixels(64 * 32 * 4);
    for (int i = 0; i < 64 * 32; ++i) {
      pixels[i * 4 + 0] = static_cast<unsigned char>((i * 7) % 251);
      pixels[i * 4 + 1] = static_cast<unsigned char>((i * 3) % 241);
      pixels[i * 4 + 2] = static_cast<unsigned char>(i % 64 * 4);
      pixels[i * 4 + 3] = 255;
    }
    stbi_write_png(image.c_str(), 64, 32, 4, pixels.data(), 64 * 4);
    layers = TempPath("layers.png");
    std::vector<unsigned char> two(4 * 2 * 4, 255);
    for (int i = 0; i < 8; ++i) two[i * 4 + 1] = static_cast<unsigned char>(i < 4 ? 0 : 255);
    stbi_write_png(layers.c_str(), 4, 2, 4, two.data(), 4 * 4);
    model = TempPath("model.x");
    WriteText(model,
              "xof 0302txt 0032\n"
              "Frame A{Mesh{3;0;0;0;,1;0;0;,0;1;0;;1;3;0,1,2;;}}\n"
              "Frame B{Mesh{4;0;0;0;,2;0;0;,2;2;0;,0;2;1;;2;3;0,1,2;,3;0,2,3;;}}\n");
    vertex = TempPath("shader.vert");
    fragment = TempPath("shader.frag");
    WriteText(vertex, kVertexSource);
    WriteText(fragment, kFragmentSource);
  }

  // Every uniform is used, so that the compiler keeps it and what the set
  // commands send can be read back.
  static constexpr const char* kVertexSource =
      "uniform float f1; uniform vec2 f2; uniform vec3 f3; uniform vec4 f4;\n"
      "void main() { gl_Position = ftransform() + 1e-6 * (vec4(f1, f2, f3.x) + vec4(f3.yz, f4.xy) + vec4(f4.zw, 0, 0)); }\n";
  static constexpr const char* kFragmentSource =
      "uniform int i1; uniform ivec2 i2; uniform ivec3 i3; uniform ivec4 i4;\n"
      "uniform sampler2D s1; uniform sampler3D s2;\n"
      "void main() { gl_FragColor = texture2D(s1, vec2(0.5)) + texture3D(s2, vec3(0.5))\n"
      "  + 1e-6 * (vec4(ivec4(i1, i2, i3.x)) + vec4(ivec4(i3.yz, i4.xy)) + vec4(ivec4(i4.zw, 0, 0))); }\n";
};

const Files& TheFiles() {
  static const Files files;
  return files;
}

// --- the callbacks and buffers commands take ---------------------------------------

float Field(float x, float y, float z) { return 1.0f - (x * x + y * y + z * z) * 0.1f; }
int Particle(void*, int32_t) { return 0; }

// Caller memory a command writes into or keeps: one block per argument
// position, filled alike before each run.
struct Buffers {
  static constexpr int kPositions = 16;
  static constexpr int kFloats = 64;
  float floats[kPositions][kFloats];
  int ints[kPositions][16];
  unsigned char pixels[kPositions][64 * 32 * 4];

  void Fill() {
    for (int p = 0; p < kPositions; ++p) {
      for (int k = 0; k < kFloats; ++k) floats[p][k] = 0.5f + static_cast<float>(p) + 0.125f * static_cast<float>(k);
      for (int k = 0; k < 16; ++k) ints[p][k] = p * 10 + k;
      for (int k = 0; k < 64 * 32 * 4; ++k) pixels[p][k] = static_cast<unsigned char>((p * 31 + k * 7) % 256);
    }
  }
  // Where in these blocks an address lies, as a name; "memory" for any
  // other memory, so that no address itself is compared.
  std::string Name(const void* p) const {
    if (p == nullptr) return "null";
    const char* c = static_cast<const char*>(p);
    auto inside = [c](const void* block, size_t size) {
      const char* b = static_cast<const char*>(block);
      return c >= b && c < b + size;
    };
    if (inside(floats, sizeof floats)) return "floats+" + std::to_string(c - reinterpret_cast<const char*>(floats));
    if (inside(ints, sizeof ints)) return "ints+" + std::to_string(c - reinterpret_cast<const char*>(ints));
    if (inside(pixels, sizeof pixels)) return "pixels+" + std::to_string(c - reinterpret_cast<const char*>(pixels));
    return "memory";
  }
};

// --- the scene ----------------------------------------------------------------------

// Handles of one scene, by role. Each role's objects differ from the others
// in every value a command reads, so that a command acting on the wrong one,
// or with two arguments swapped, leaves a different state.
struct Scene {
  std::map<std::string, host::Object*> roles;
  template <class H>
  H* As(const std::string& role) const {
    auto it = roles.find(role);
    return it == roles.end() ? nullptr : host::Cast<H>(it->second);
  }
};

TEntity* Named(TEntity* e, const char* name) {
  Cmd::NameEntity(e, name);
  return e;
}

// Builds the scene through the global commands: the same calls every time,
// so that two builds are twins.
Scene Build() {
  const Files& files = TheFiles();
  std::srand(7);
  ClearTextureFilters_();
  Scene s;
  auto role = [&s](const char* name, host::Object* handle) {
    s.roles[name] = handle;
    return handle;
  };
  Cmd::AmbientLight(30, 60, 90);
  TCamera* camera = Cmd::CreateCamera(nullptr);
  role("camera", Named(camera, "camera"));
  Cmd::PositionEntity(camera, 0, 1, -8, 0);
  Cmd::CameraRange(camera, 0.5f, 300);
  TLight* light = Cmd::CreateLight(2, nullptr);
  role("light", Named(light, "light"));
  Cmd::PositionEntity(light, 2, 5, -3, 0);
  Cmd::LightRange(light, 20);
  Cmd::LightColor(light, 200, 150, 100);

  TPivot* pivot = Cmd::CreatePivot(nullptr);
  role("pivot", Named(pivot, "pivot"));
  Cmd::PositionEntity(pivot, 1, 2, 3, 0);
  Cmd::RotateEntity(pivot, 10, 20, 30, 0);
  Cmd::ScaleEntity(pivot, 1.5f, 2, 2.5f, 0);

  TMesh* cube = Cmd::CreateCube(nullptr);
  role("cube", Named(cube, "cube"));
  Cmd::PositionEntity(cube, 0.25f, 0.5f, 4, 0);
  Cmd::RotateEntity(cube, 5, 15, 25, 0);
  Cmd::ScaleEntity(cube, 1, 1.25f, 1.5f, 0);
  Cmd::EntityColor(cube, 250, 120, 40);
  Cmd::EntityPickMode(cube, 2, 1);
  Cmd::EntityRadius(cube, 1, 1.2f);
  Cmd::EntityType(cube, 1, 0);
  Named(Cmd::CreatePivot(cube), "t1");
  TMesh* second = Cmd::CreateCube(cube);
  Named(second, "t2");
  Cmd::PositionEntity(second, 0.5f, 0, 0, 0);
  Cmd::AddAnimSeq(cube, 12);
  Cmd::ExtractAnimSeq(cube, 2, 6, 0);

  TMesh* cube2 = Cmd::CreateCube(nullptr);
  role("cube2", Named(cube2, "cube2"));
  Cmd::PositionEntity(cube2, 2.75f, 0.6f, 4.2f, 0);
  Cmd::EntityType(cube2, 2, 0);
  Cmd::RotateEntity(cube2, 10, 20, 30, 0);  // a collision normal of three parts
  Cmd::EntityPickMode(cube2, 3, 0);

  // A mesh whose vertex channels all differ.
  TMesh* mesh = Cmd::CreateMesh(nullptr);
  role("mesh", Named(mesh, "mesh"));
  Cmd::PositionEntity(mesh, -2, 0, 6, 0);
  TSurface* surf = Cmd::CreateSurface(mesh, nullptr);
  role("surf", surf);
  for (int v = 0; v < 8; ++v) {
    const float f = static_cast<float>(v);
    Cmd::AddVertex(surf, f * 0.5f - 0.7f, (v % 3) * 0.7f - 0.4f, (v % 4) * 0.3f + 0.1f, f * 0.1f, 1 - f * 0.1f, f * 0.05f);
    Cmd::VertexNormal(surf, v, 0.1f * f, 1 - 0.05f * f, 0.2f);
    Cmd::VertexColor(surf, v, 10 * f, 200 - 10 * f, 50 + 5 * f, 0.1f * f + 0.2f);
    Cmd::VertexTexCoords(surf, v, 0.3f * f, 0.2f + 0.05f * f, 0.1f, 1);
  }
  const int tris[6][3] = {{0, 1, 2}, {2, 3, 0}, {4, 5, 6}, {6, 7, 4}, {1, 5, 6}, {0, 4, 7}};
  for (const auto& t : tris) Cmd::AddTriangle(surf, t[0], t[1], t[2]);

  TTexture* tex = Cmd::CreateTexture(4, 4, 1, 1);
  role("tex", tex);
  std::vector<unsigned char> texels(4 * 4 * 4);
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<unsigned char>(i * 13);
  Cmd::BufferToTex(tex, texels.data(), 0);
  Cmd::ScaleTexture(tex, 2, 3);
  TTexture* tex2 = Cmd::LoadTexture(files.image, 9);
  role("tex2", tex2);
  Cmd::RotateTexture(tex2, 15);
  TMaterial* material = Cmd::LoadMaterial(files.layers, 1, 2, 2, 0, 2);
  role("material", material);
  TBrush* brush = Cmd::CreateBrush(10, 20, 30);
  role("brush", brush);
  Cmd::BrushTexture(brush, tex, 0, 0);
  Cmd::BrushTexture(brush, tex2, 0, 1);
  Cmd::BrushShininess(brush, 0.3f);
  TBrush* brush2 = Cmd::CreateBrush(200, 100, 50);
  role("brush2", brush2);
  Cmd::BrushAlpha(brush2, 0.6f);
  role("loose", Cmd::CopySurface(surf));  // a surface no mesh holds
  TSurface* surf2 = Cmd::CreateSurface(mesh, brush2);
  role("surf2", surf2);
  for (int v = 0; v < 4; ++v) Cmd::AddVertex(surf2, v * 0.25f, 1 + v * 0.5f, -v * 0.75f, 0, 0, 0);
  Cmd::AddTriangle(surf2, 0, 1, 2);
  Cmd::AddTriangle(surf2, 2, 3, 0);

  TBone* bone = Cmd::CreateBone(mesh, nullptr);
  role("bone", Named(bone, "bone"));
  Cmd::PositionEntity(bone, 0.5f, 1, 0, 0);
  Named(Cmd::CreateBone(mesh, bone), "bone2");

  TSprite* sprite = Cmd::CreateSprite(nullptr);
  role("sprite", Named(sprite, "sprite"));
  Cmd::PositionEntity(sprite, -1, 1, 3, 0);
  Cmd::HandleSprite(sprite, 0.2f, -0.3f);
  Cmd::ScaleSprite(sprite, 1.5f, 0.5f);

  TTerrain* terrain = Cmd::CreateTerrain(8, nullptr);
  role("terrain", Named(terrain, "terrain"));
  Cmd::PositionEntity(terrain, -4, -2, 0, 0);
  for (int x = 0; x <= 8; ++x) {
    for (int z = 0; z <= 8; ++z) Cmd::ModifyTerrain(terrain, x, z, 0.01f * static_cast<float>(x * 9 + z * 5 % 7));
  }
  TGeosphere* geosphere = Cmd::CreateGeosphere(8, nullptr);
  role("geosphere", Named(geosphere, "geosphere"));
  Cmd::PositionEntity(geosphere, 5, 0, 12, 0);
  Cmd::ModifyGeosphere(geosphere, 3, 2, 0.4f);
  TOcTree* octree = Cmd::CreateOcTree(10, 10, 10, nullptr);
  role("octree", Named(octree, "octree"));
  TMesh* block = Cmd::CreateCube(nullptr);
  role("block", Named(block, "block"));
  Cmd::OctreeBlock(octree, nullptr, 1, 2, 2, 2, 0, 50);

  TFluid* fluid = Cmd::CreateFluid();
  role("fluid", Named(fluid, "fluid"));
  Cmd::FluidThreshold(fluid, 0.6f);
  TBlob* blob = Cmd::CreateBlob(fluid, 2, nullptr);
  role("blob", Named(blob, "blob"));
  Cmd::PositionEntity(blob, 0.5f, 0.25f, 0.125f, 0);
  TParticleEmitter* emitter = Cmd::CreateParticleEmitter(sprite, nullptr);
  role("emitter", Named(emitter, "emitter"));
  Cmd::EmitterRate(emitter, 0.5f);
  Cmd::EmitterParticleLife(emitter, 7);
  Cmd::EmitterParticleSpeed(emitter, 0.3f);
  Cmd::EmitterVector(emitter, 0, -0.01f, 0.02f);
  TVoxelSprite* voxels = Cmd::CreateVoxelSprite(2, nullptr);
  role("voxels", Named(voxels, "voxels"));
  Cmd::VoxelSpriteMaterial(voxels, material);

  TShader* shader = Cmd::CreateShader("shader", Files::kVertexSource, Files::kFragmentSource);
  role("shader", shader);
  TMesh* mask = Cmd::CreateCube(nullptr);
  Named(mask, "mask");
  TStencil* stencil = Cmd::CreateStencil();
  role("stencil", stencil);
  Cmd::StencilMesh(stencil, mask, 1);
  Cmd::StencilClsColor(stencil, 10, 20, 30);
  TShadowObject* shadow = Cmd::CreateShadow(cube2, 0);
  role("shadow", shadow);
  role("action", Cmd::ActMoveBy(pivot, 1, 2, 3, 0.5f));
  role("action2", Cmd::ActTurnBy(sprite, 10, 20, 30, 0.25f));
  role("matrix", cube->mat);
  role("matrix2", pivot->mat);

  // A collision of the cube into the second cube, a pick, a projection and
  // a transform: their results are what the queries read.
  Cmd::Animate(cube, 1, 0.5f, 1, 0);
  Cmd::Collisions(1, 2, 2, 2);
  Cmd::UpdateWorld(1);
  Cmd::TranslateEntity(cube, 1.5f, 0.05f, 0.1f, 0);
  Cmd::UpdateWorld(1);
  Cmd::CameraPick(camera, kW / 2.0f + 90, kH / 2.0f - 40);
  Cmd::CameraProject(camera, 1, 2, 3);
  Cmd::TFormPoint(1.5f, 2, 3, cube, pivot);
  *shadow->VCreated = 1;  // as a drawn shadow's volume is
  Cmd::HideEntity(sprite);
  Cmd::TextureFilter("zz", 4);
  return s;
}

void TearDownScene(const Scene& s) {
  Cmd::UseStencil(nullptr);
  Cmd::AmbientShader(nullptr);
  Wireframe_(0);
  // Whatever a word made goes too, so that the next run starts as this one did.
  while (!ShadowObject::shadow_list.empty()) FreeShadow_(ShadowObject::shadow_list.front());
  Cmd::FreeSurface(s.As<TSurface>("loose"));
  while (!Stencil::stencil_list.empty()) FreeStencil_(Stencil::stencil_list.front());
  // The voxel sprite lets go of its material before the material goes.
  Cmd::ClearWorld(1, 1, 1);
  for (const char* name : {"tex", "tex2"}) {
    if (TTexture* t = s.As<TTexture>(name); wrapper::Live(t)) Cmd::FreeTexture(t);
  }
  if (TMaterial* m = s.As<TMaterial>("material"); wrapper::Live(m)) FreeTexture_(m->instance);
  for (const char* name : {"brush", "brush2"}) Cmd::FreeBrush(s.As<TBrush>(name));
  Cmd::FreeShader(s.As<TShader>("shader"));
  ClearCollisions_();
  ClearTextureFilters_();
  while (!Constraint::constraint_list.empty()) FreeConstraint_(Constraint::constraint_list.front());
  while (!RigidBody::rigid_body_list.empty()) FreeRigidBody_(RigidBody::rigid_body_list.front());
  for (TAction* action : TAction::action_list->Of<TAction>()) Cmd::FreeAction(action);
  UpdateWorld_(1);  // ended actions leave their list here
  glUseProgram(0);
}

// --- the engine state, as text --------------------------------------------------------

// Writes out every engine object a scene holds, reached from the engine's
// registries and the scene's roles, with each object named by the order in
// which it was first met: two twin worlds read the same, whatever their
// addresses; GL names are left out for the same reason.
class Digest {
 public:
  explicit Digest(const Buffers& buffers) : buffers_(buffers) {}

  enum class Kind { kEntity, kSurface, kBrush, kTexture, kShader, kStencil, kShadow, kAction, kKeys };

  std::string Ref(Kind kind, const void* p) {
    if (p == nullptr) return "null";
    auto it = ids_.find(p);
    if (it != ids_.end()) return "#" + std::to_string(it->second);
    const int id = static_cast<int>(ids_.size());
    ids_[p] = id;
    queue_.emplace_back(kind, p);
    return "#" + std::to_string(id);
  }
  std::string Ref(const Entity* p) { return Ref(Kind::kEntity, p); }
  std::string Ref(const Surface* p) { return Ref(Kind::kSurface, p); }
  std::string Ref(const Brush* p) { return Ref(Kind::kBrush, p); }
  std::string Ref(const Texture* p) { return Ref(Kind::kTexture, p); }
  std::string Ref(const Shader* p) { return Ref(Kind::kShader, p); }
  std::string Ref(const Stencil* p) { return Ref(Kind::kStencil, p); }
  std::string Ref(const ShadowObject* p) { return Ref(Kind::kShadow, p); }
  std::string Ref(const Action* p) { return Ref(Kind::kAction, p); }
  std::string Ref(const AnimationKeys* p) { return Ref(Kind::kKeys, p); }

  // The world: every registry in its order, then what they lead to.
  void World(const Scene& scene) {
    for (const auto& [name, handle] : scene.roles) out << "role " << name << " " << RoleRef(handle) << "\n";
    for (const Entity* e : Entity::entity_list) Ref(e);
    for (const Texture* t : Texture::tex_list) Ref(t);
    for (const ShadowObject* s : ShadowObject::shadow_list) Ref(s);
    for (const Stencil* s : Stencil::stencil_list) Ref(s);
    for (const Action* a : Action::action_list) Ref(a);
    Drain();
    out << "animate";
    for (const Entity* e : Entity::animate_list) out << " " << Ref(e);
    out << "\npickable";
    for (const Entity* e : ent_list) out << " " << Ref(e);
    out << "\nbatches";
    for (const ParticleBatch* b : ParticleBatch::particle_batch_list) out << " " << Ref(b);
    out << "\nconstraints";
    for (const Constraint* c : Constraint::constraint_list) {
      out << " (" << Ref(c->ent1) << " " << Ref(c->ent2) << " ";
      Print(c->length_sq);
      out << ")";
    }
    out << "\nbodies";
    for (const RigidBody* b : RigidBody::rigid_body_list) {
      out << " (" << Ref(b->body) << " " << Ref(b->p1) << " " << Ref(b->p2) << " " << Ref(b->p3) << " " << Ref(b->p4)
          << ")";
    }
    out << "\npairs";
    for (const CollisionPair* p : collision_pair_list) {
      out << " " << p->src_type << "," << p->dest_type << "," << p->method << "," << p->response;
    }
    out << "\nfilters";
    for (const TextureFilter& f : Texture::filter_list) out << " " << f.Text << ":" << f.flags;
    out << "\nglobals ambient ";
    Print(ambient_red);
    out << " ";
    Print(ambient_green);
    out << " ";
    Print(ambient_blue);
    out << " tformed ";
    Print(tformed_x);
    out << " ";
    Print(tformed_y);
    out << " ";
    Print(tformed_z);
    out << " projected ";
    Print(Camera::projected_x);
    out << " ";
    Print(Camera::projected_y);
    out << " ";
    Print(Camera::projected_z);
    out << " picked ";
    for (float v : {picked_x, picked_y, picked_z, picked_nx, picked_ny, picked_nz, picked_time}) {
      Print(v);
      out << " ";
    }
    out << picked_triangle << " " << Ref(picked_ent) << " " << Ref(picked_surface);
    out << " anim_speed ";
    Print(Global::anim_speed);
    out << " camera " << Ref(camera_in_use) << " ambient_shader " << Ref(ambient_shader) << " shadows "
        << Shadows_enabled << " shadow_colour ";
    for (float v : {ShadowObject::ShadowRed, ShadowObject::ShadowGreen, ShadowObject::ShadowBlue,
                    ShadowObject::ShadowAlpha}) {
      Print(v);
      out << " ";
    }
    GLint polygon[2] = {0, 0};
    glGetIntegerv(GL_POLYGON_MODE, polygon);
    out << "polygon " << polygon[0] << " stencil_test " << static_cast<int>(glIsEnabled(GL_STENCIL_TEST)) << "\n";
    Drain();
  }

  // Objects met since the last drain, each written out once.
  void Drain() {
    while (!queue_.empty()) {
      const auto [kind, p] = queue_.front();
      queue_.pop_front();
      out << "#" << ids_[p] << " ";
      switch (kind) {
        case Kind::kEntity:
          DumpEntity(static_cast<const Entity*>(p));
          break;
        case Kind::kSurface:
          out << "surface";
          Rows(*static_cast<const Surface*>(p));
          break;
        case Kind::kBrush:
          out << "brush";
          Print(*static_cast<const Brush*>(p));
          break;
        case Kind::kTexture:
          DumpTexture(static_cast<const Texture*>(p));
          break;
        case Kind::kShader:
          DumpShader(static_cast<const Shader*>(p));
          break;
        case Kind::kStencil:
          DumpStencil(static_cast<const Stencil*>(p));
          break;
        case Kind::kShadow:
          out << "shadow";
          Rows(*static_cast<const ShadowObject*>(p));
          break;
        case Kind::kAction:
          DumpAction(static_cast<const Action*>(p));
          break;
        case Kind::kKeys:
          out << "keys";
          Rows(*static_cast<const AnimationKeys*>(p));
          break;
      }
      out << "\n";
    }
  }

  // Any value of a member, as text.
  template <class T>
  void Print(const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
      out << (v ? 1 : 0);
    } else if constexpr (std::is_floating_point_v<T>) {
      char text[32];
      std::snprintf(text, sizeof text, "%.7g", static_cast<double>(v));
      out << text;
    } else if constexpr (std::is_arithmetic_v<T>) {
      out << static_cast<long long>(v);
    } else if constexpr (std::is_same_v<T, std::string>) {
      out << '"' << v << '"';
    } else if constexpr (std::is_array_v<T>) {
      out << "[";
      for (const auto& e : v) {
        Print(e);
        out << " ";
      }
      out << "]";
    } else if constexpr (IsSequence<T>::value) {
      out << "[";
      for (const auto& e : v) {
        Print(e);
        out << " ";
      }
      out << "]";
    } else if constexpr (std::is_same_v<T, Matrix>) {
      Print(v.grid);
    } else if constexpr (std::is_same_v<T, Brush>) {
      out << "{";
      Rows(v);
      out << " src " << v.blend_src << " dst " << v.blend_dst << " tex";
      for (const Texture* t : v.tex) out << " " << Ref(t);
      out << "}";
    } else if constexpr (std::is_pointer_v<T>) {
      PrintPointer(v);
    } else {
      out << "?";
    }
  }

  std::ostringstream out;

 private:
  template <class T>
  struct IsSequence : std::false_type {};
  template <class T, class A>
  struct IsSequence<std::vector<T, A>> : std::true_type {};
  template <class T, class A>
  struct IsSequence<std::list<T, A>> : std::true_type {};

  template <class P>
  void PrintPointer(P p) {
    using E = std::remove_cv_t<std::remove_pointer_t<P>>;
    if constexpr (std::is_function_v<E>) {
      const void* f = reinterpret_cast<const void*>(p);
      out << (p == nullptr ? "null"
              : f == reinterpret_cast<const void*>(&Field) ? "Field"
              : f == reinterpret_cast<const void*>(&Particle) ? "Particle"
                                                               : "function");
    } else if constexpr (std::is_base_of_v<Entity, E>) {
      out << Ref(static_cast<const Entity*>(p));
    } else if constexpr (std::is_same_v<E, Surface> || std::is_same_v<E, Brush> || std::is_same_v<E, Texture> ||
                         std::is_same_v<E, Shader> || std::is_same_v<E, Stencil> ||
                         std::is_same_v<E, ShadowObject> || std::is_same_v<E, Action> ||
                         std::is_same_v<E, AnimationKeys>) {
      out << Ref(p);
    } else {
      out << buffers_.Name(p);
    }
  }

  std::string RoleRef(host::Object* handle) {
    if (auto* h = host::Cast<TEntity>(handle)) return wrapper::Live(h) ? Ref(h->instance) : "released";
    if (auto* h = host::Cast<TSurface>(handle)) return wrapper::Live(h) ? Ref(h->instance) : "released";
    if (auto* h = host::Cast<TTexture>(handle)) return wrapper::Live(h) ? Ref(h->instance) : "released";
    if (auto* h = host::Cast<TBrush>(handle)) return wrapper::Live(h) ? Ref(h->instance) : "released";
    if (auto* h = host::Cast<TShader>(handle)) return wrapper::Live(h) ? Ref(h->instance) : "released";
    if (auto* h = host::Cast<TStencil>(handle)) return wrapper::Live(h) ? Ref(h->instance) : "released";
    if (auto* h = host::Cast<TShadowObject>(handle)) return wrapper::Live(h) ? Ref(h->instance) : "released";
    if (auto* h = host::Cast<TAction>(handle)) {
      // A freed action stays listed, ended, until the next update deletes it.
      const auto& listed = Action::action_list;
      const bool there = std::find(listed.begin(), listed.end(), h->instance) != listed.end();
      return wrapper::Live(h) || there ? Ref(h->instance) : "released";
    }
    if (auto* h = host::Cast<TMatrix>(handle)) return wrapper::Live(h) ? "matrix" : "released";
    return "?";
  }

  // The members the accessor layer names, class by class, GL names apart.
#define VAR(vcls, ventry, vid, member, how)                                           \
  if constexpr (std::is_same_v<C, vcls>) {                                            \
    if (std::string(#ventry) != "UInt" && std::string(#ventry) != "Vbo" &&            \
        std::string(#ventry) != "CacheFrame") {                                      \
      out << " " #member "=";                                                         \
      Print(obj.member);                                                              \
    }                                                                                 \
  }
  template <class C>
  void Rows(const C& obj) {
#include "api/commands/fields/objects.def"
  }
#undef VAR

  void DumpEntity(const Entity* e) {
    out << "entity";
    Rows(*e);
    out << " children";
    for (const Entity* c : e->child_list) out << " " << Ref(c);
    const int collisions = CountCollisions_(const_cast<Entity*>(e));
    out << " collisions " << collisions;
    for (int i = 1; i <= collisions; ++i) {
      Entity* ent = const_cast<Entity*>(e);
      for (float v : {CollisionX_(ent, i), CollisionY_(ent, i), CollisionZ_(ent, i), CollisionNX_(ent, i),
                      CollisionNY_(ent, i), CollisionNZ_(ent, i), CollisionTime_(ent, i)}) {
        out << " ";
        Print(v);
      }
      out << " " << Ref(CollisionEntity_(ent, i)) << " " << Ref(CollisionSurface_(ent, i)) << " "
          << CollisionTriangle_(ent, i);
    }
    if (auto* c = dynamic_cast<const Camera*>(e)) {
      out << " camera";
      Rows(*c);
    }
    if (auto* l = dynamic_cast<const Light*>(e)) {
      out << " light";
      Rows(*l);
    }
    if (auto* b = dynamic_cast<const Bone*>(e)) {
      out << " bone";
      Rows(*b);
    }
    if (auto* m = dynamic_cast<const Mesh*>(e)) {
      out << " mesh";
      Rows(*m);
      out << " surfaces";
      for (const Surface* s : m->surf_list) out << " " << Ref(s);
      out << " animated";
      for (const Surface* s : m->anim_surf_list) out << " " << Ref(s);
      out << " bones";
      for (const Bone* b : m->bones) out << " " << Ref(b);
    }
    if (auto* s = dynamic_cast<const Sprite*>(e)) {
      out << " sprite";
      Rows(*s);
    }
    if (auto* t = dynamic_cast<const Terrain*>(e)) {
      out << " terrain";
      Rows(*t);
      out << " heights";
      const int n = static_cast<int>(t->size) + 1;
      for (int i = 0; t->height != nullptr && i < n * n; ++i) {
        out << " ";
        Print(t->height[i]);
      }
    }
    if (auto* o = dynamic_cast<const OcTree*>(e)) {
      out << " octree";
      DumpNode(o->root);
    }
    if (auto* f = dynamic_cast<const Fluid*>(e)) {
      out << " fluid threshold ";
      Print(f->threshold);
      out << " function ";
      Print(f->field_function);
      out << " mode " << f->mode << " blobs";
      for (const Blob* b : f->blobs) out << " " << Ref(b);
      if (f->field_array != nullptr) {
        out << " array " << buffers_.Name(f->field_array->data) << " " << f->field_array->width << " "
            << f->field_array->height << " " << f->field_array->depth;
      }
    }
    if (auto* b = dynamic_cast<const Blob*>(e)) {
      out << " blob charge ";
      Print(b->charge);
      out << " fluid " << Ref(b->fluid);
    }
    if (auto* p = dynamic_cast<const ParticleEmitter*>(e)) {
      out << " emitter " << Ref(p->template_entity) << " interval " << p->emit_interval << " life " << p->particle_life
          << " gravity ";
      for (float v : {p->gravity_x, p->gravity_y, p->gravity_z, p->variance, p->speed}) {
        Print(v);
        out << " ";
      }
      Print(p->particle_function);
      out << " particles " << p->particles.size();
    }
    if (auto* v = dynamic_cast<const VoxelSprite*>(e)) {
      out << " voxels " << v->material_count;
      for (int i = 0; i < v->material_count; ++i) out << " " << Ref(v->materials[i]);
    }
    if (auto* b = dynamic_cast<const ParticleBatch*>(e)) out << " batch trail " << b->trail;
  }

  void DumpNode(const OcTreeNode& node) {
    out << " (" << node.block << " ";
    for (float v : {node.cx, node.cy, node.cz, node.hx, node.hy, node.hz, node.near_sq, node.far_sq}) {
      Print(v);
      out << " ";
    }
    out << Ref(node.mesh);
    if (node.HasChildren()) {
      for (const OcTreeNode* c : node.child) DumpNode(*c);
    }
    out << ")";
  }

  void DumpTexture(const Texture* t) {
    out << "texture";
    Rows(*t);
    // What the transfers wrote: the image of a small 2D texture, at the
    // size GL holds it.
    if (t->texture != 0 && (t->flags & 128) == 0) {
      while (glGetError() != GL_NO_ERROR) {
      }
      glBindTexture(GL_TEXTURE_2D, t->texture);
      GLint w = 0, h = 0;
      if (glGetError() == GL_NO_ERROR) {
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
      }
      if (w > 0 && h > 0 && w * h <= 4096) {
        std::vector<unsigned char> image(static_cast<size_t>(w * h * 4));
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.data());
        unsigned sum = 0;
        for (unsigned char c : image) sum = sum * 31 + c;
        out << " image " << w << "x" << h << " " << sum;
      }
      glBindTexture(GL_TEXTURE_2D, 0);
    }
    out << " env " << t->tex_env_count;
    for (int i = 0; i < t->tex_env_count; ++i) {
      out << " " << t->tex_env_target[i] << "," << t->tex_env_pname[i] << "," << t->tex_env_param[i];
    }
  }

  void DumpShader(const Shader* s) {
    out << "shader ";
    Print(s->name);
    out << " params";
    for (const ShaderParam& p : s->params) {
      out << " (";
      Print(p.name);
      out << " " << p.type;
      for (const ShaderValue& v : p.values) {
        out << " ";
        if (p.type == Shader::kParamSurface) {
          out << Ref(v.surface);
          break;
        }
        out << buffers_.Name(reinterpret_cast<const void*>(v.number));
      }
      out << ")";
    }
    out << " slots";
    for (const ShaderTextureSlot* slot : s->slots) {
      if (slot == nullptr) continue;
      out << " (";
      Print(slot->name);
      out << " " << Ref(slot->tex) << " " << slot->index << " " << slot->is_3d << ")";
    }
    // What the set commands sent: the program's uniforms.
    if (s->program != nullptr && s->program->program_id != 0) {
      const GLuint program = s->program->program_id;
      for (const char* name : {"f1", "f2", "f3", "f4"}) {
        GLfloat v[4] = {0, 0, 0, 0};
        const GLint at = glGetUniformLocation(program, name);
        if (at >= 0) glGetUniformfv(program, at, v);
        out << " " << name << "=" << v[0] << "," << v[1] << "," << v[2] << "," << v[3];
      }
      for (const char* name : {"i1", "i2", "i3", "i4", "s1", "s2"}) {
        GLint v[4] = {0, 0, 0, 0};
        const GLint at = glGetUniformLocation(program, name);
        if (at >= 0) glGetUniformiv(program, at, v);
        out << " " << name << "=" << v[0] << "," << v[1] << "," << v[2] << "," << v[3];
      }
    }
  }

  void DumpStencil(const Stencil* s) {
    out << "stencil meshes";
    for (const Mesh* m : s->mesh_list) out << " " << Ref(m);
    out << " modes";
    for (int m : s->mode_list) out << " " << m;
    out << " cls ";
    for (float v : {s->cls_r, s->cls_g, s->cls_b, s->alpha}) {
      Print(v);
      out << " ";
    }
    out << static_cast<int>(s->cls_color) << " " << static_cast<int>(s->cls_zbuffer) << " " << s->mode << " "
        << s->operation;
  }

  void DumpAction(const Action* a) {
    out << "action " << a->act << " " << Ref(a->ent) << " " << Ref(a->target) << " ";
    for (float v : {a->rate, a->a, a->b, a->c}) {
      Print(v);
      out << " ";
    }
    out << "then";
    for (const Action* f : a->follow_list) out << " " << Ref(f);
  }

  const Buffers& buffers_;
  std::map<const void*, int> ids_;
  std::deque<std::pair<Kind, const void*>> queue_;
};

// --- arguments --------------------------------------------------------------------------

// One argument, as both levels are to be given it.
struct Value {
  enum Kind { kNone, kInt, kFloat, kText, kObject, kBuffer, kFunction, kList } kind = kNone;
  double number = 0;
  std::string text;
  std::string role;
};

Value Int(int v) { return {Value::kInt, static_cast<double>(v), "", ""}; }
Value Float(double v) { return {Value::kFloat, v, "", ""}; }
Value Text(std::string v) { return {Value::kText, 0, std::move(v), ""}; }
Value Role(std::string r) { return {Value::kObject, 0, "", std::move(r)}; }

// The roles a handle type's arguments take, first argument of the family
// first.
template <class H>
std::vector<std::string> RolesOf() {
  if constexpr (std::is_same_v<H, TCamera>) return {"camera"};
  else if constexpr (std::is_same_v<H, TLight>) return {"light"};
  else if constexpr (std::is_same_v<H, TPivot>) return {"pivot"};
  else if constexpr (std::is_same_v<H, TBone>) return {"bone"};
  else if constexpr (std::is_same_v<H, TSprite>) return {"sprite"};
  else if constexpr (std::is_same_v<H, TFluid>) return {"fluid"};
  else if constexpr (std::is_same_v<H, TVoxelSprite>) return {"voxels"};
  else if constexpr (std::is_same_v<H, TMesh>) return {"mesh", "cube"};
  else if constexpr (std::is_same_v<H, TGeosphere>) return {"geosphere"};
  else if constexpr (std::is_same_v<H, TOcTree>) return {"octree"};
  else if constexpr (std::is_same_v<H, TTerrain>) return {"terrain"};
  else if constexpr (std::is_same_v<H, TBlob>) return {"blob"};
  else if constexpr (std::is_same_v<H, TParticleEmitter>) return {"emitter"};
  else if constexpr (std::is_same_v<H, TEntity> || std::is_same_v<H, host::Object>)
    return {"cube", "pivot", "camera", "light", "sprite"};
  else if constexpr (std::is_same_v<H, TSurface>) return {"surf", "surf2"};
  else if constexpr (std::is_same_v<H, TMaterial>) return {"material"};
  else if constexpr (std::is_same_v<H, TTexture>) return {"tex", "tex2"};
  else if constexpr (std::is_same_v<H, TBrush>) return {"brush", "brush2"};
  else if constexpr (std::is_same_v<H, TShader>) return {"shader"};
  else if constexpr (std::is_same_v<H, TStencil>) return {"stencil"};
  else if constexpr (std::is_same_v<H, TShadowObject>) return {"shadow"};
  else if constexpr (std::is_same_v<H, TAction>) return {"action", "action2"};
  else if constexpr (std::is_same_v<H, TMatrix>) return {"matrix", "matrix2"};
  else return {};
}

template <class T>
constexpr bool kIsHandle = std::is_pointer_v<T> && std::is_base_of_v<host::Object, std::remove_pointer_t<T>> &&
                           !std::is_same_v<std::remove_pointer_t<T>, host::List>;

// What a word's arguments are, position by position, from its signature:
// numbers that differ by position (whole numbers for int arguments), a text
// per position, and for handles the roles of their family in turn.
template <class... A>
std::vector<Value> Plan() {
  std::vector<Value> plan;
  std::map<std::string, size_t> used;
  size_t position = 0;
  [[maybe_unused]] auto one = [&](auto type) {
    using T = typename decltype(type)::type;
    using U = std::remove_cv_t<std::remove_reference_t<T>>;
    Value v;
    if constexpr (std::is_same_v<T, float&> || std::is_same_v<T, int&> || std::is_same_v<U, float*> ||
                  std::is_same_v<U, int*> || std::is_same_v<U, uint8_t*> || std::is_same_v<U, const float*> ||
                  std::is_array_v<U>) {
      v.kind = Value::kBuffer;
    } else if constexpr (std::is_same_v<U, FieldFunction> || std::is_same_v<U, ParticleFunction>) {
      v.kind = Value::kFunction;
    } else if constexpr (std::is_same_v<U, host::List*>) {
      v.kind = Value::kList;
    } else if constexpr (kIsHandle<U>) {
      const std::vector<std::string> roles = RolesOf<std::remove_pointer_t<U>>();
      const std::string family = roles.empty() ? "" : roles.front();
      const size_t n = used[family]++;
      v = Role(n < roles.size() ? roles[n] : "none");
    } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, const char*>) {
      v = Text("t" + std::to_string(position));
    } else if constexpr (std::is_floating_point_v<U>) {
      v = Float(0.25 + 1.5 * static_cast<double>(position));
    } else if constexpr (std::is_arithmetic_v<U>) {
      v = Int(static_cast<int>(position) + 1);
    }
    plan.push_back(v);
    ++position;
  };
  (one(std::common_type<A>{}), ...);
  return plan;
}

// Where a run's arguments come from.
struct Site {
  const Scene* scene = nullptr;
  Buffers* buffers = nullptr;
  std::array<std::string, Buffers::kPositions> texts;
  host::List* list = nullptr;
  // A handle in place of the role's, by position (Null or a released one).
  std::map<size_t, host::Object*> substitute;
  bool unsupported = false;
  bool skip = false;  // the call is not made
};

// The handle at a position: the role's in the scene, or its substitute.
host::Object* HandleAt(const Value& v, size_t position, const Site& run) {
  auto it = run.substitute.find(position);
  return it != run.substitute.end() ? it->second : run.scene->As<host::Object>(v.role);
}

template <class E>
E* EngineOf(host::Object* handle) {
  if constexpr (std::is_base_of_v<Entity, E>) {
    return static_cast<E*>(wrapper::In(host::Cast<TEntity>(handle)));
  } else if constexpr (std::is_same_v<E, Surface>) {
    return wrapper::In(host::Cast<TSurface>(handle));
  } else if constexpr (std::is_same_v<E, Texture>) {
    return wrapper::In(host::Cast<TTexture>(handle));
  } else if constexpr (std::is_same_v<E, Brush>) {
    return wrapper::In(host::Cast<TBrush>(handle));
  } else if constexpr (std::is_same_v<E, Shader>) {
    return wrapper::In(host::Cast<TShader>(handle));
  } else if constexpr (std::is_same_v<E, Stencil>) {
    return wrapper::In(host::Cast<TStencil>(handle));
  } else if constexpr (std::is_same_v<E, ShadowObject>) {
    return wrapper::In(host::Cast<TShadowObject>(handle));
  } else if constexpr (std::is_same_v<E, Action>) {
    return wrapper::In(host::Cast<TAction>(handle));
  } else if constexpr (std::is_same_v<E, Matrix>) {
    return wrapper::In(host::Cast<TMatrix>(handle));
  } else {
    return nullptr;
  }
}

// The argument at a position as the parameter type T takes it.
template <class T>
T Make(const Value& v, size_t position, Site& run) {
  using U = std::remove_cv_t<std::remove_reference_t<T>>;
  Buffers& b = *run.buffers;
  if constexpr (std::is_same_v<T, float&>) {
    return b.floats[position][0];
  } else if constexpr (std::is_same_v<T, int&>) {
    return b.ints[position][0];
  } else if constexpr (std::is_same_v<U, float*> || std::is_same_v<U, const float*>) {
    return b.floats[position];
  } else if constexpr (std::is_same_v<U, int*>) {
    return b.ints[position];
  } else if constexpr (std::is_same_v<U, uint8_t*> || std::is_same_v<U, const uint8_t*>) {
    return b.pixels[position];
  } else if constexpr (std::is_same_v<U, FieldFunction>) {
    return &Field;
  } else if constexpr (std::is_same_v<U, ParticleFunction>) {
    return &Particle;
  } else if constexpr (std::is_same_v<U, host::List*>) {
    return run.list;
  } else if constexpr (std::is_same_v<U, std::string>) {
    run.texts[position] = v.text;
    return run.texts[position];
  } else if constexpr (std::is_same_v<U, const char*>) {
    run.texts[position] = v.text;
    return run.texts[position].c_str();
  } else if constexpr (std::is_pointer_v<U> && std::is_base_of_v<host::Object, std::remove_pointer_t<U>>) {
    return host::Cast<std::remove_pointer_t<U>>(HandleAt(v, position, run));
  } else if constexpr (std::is_pointer_v<U> && std::is_class_v<std::remove_pointer_t<U>>) {
    return EngineOf<std::remove_pointer_t<U>>(HandleAt(v, position, run));
  } else if constexpr (std::is_arithmetic_v<U>) {
    if (v.kind != Value::kInt && v.kind != Value::kFloat) run.unsupported = true;
    return static_cast<U>(v.number);
  } else {
    run.unsupported = true;
    static std::remove_reference_t<T> dummy{};
    return dummy;
  }
}

// An answer, to be written out once the world has been.
using Answer = std::function<void(Digest&)>;

// What a word made that nothing else frees (textures, brushes and shaders of
// their own), freed once the run is written out.
std::vector<std::function<void()>>& Made() {
  static std::vector<std::function<void()>> made;
  return made;
}
template <class E>
void FreeLater(E* object) {
  if (object == nullptr) return;
  if constexpr (std::is_same_v<E, Texture>) {
    Made().push_back([object] { FreeTexture_(object); });
  } else if constexpr (std::is_same_v<E, Brush>) {
    Made().push_back([object] { FreeBrush_(object); });
  } else if constexpr (std::is_same_v<E, Shader>) {
    Made().push_back([object] { FreeShader_(object); });
  }
}

template <class R>
Answer AnswerOf(R r) {
  if constexpr (std::is_same_v<R, const char*>) {
    std::string text = r == nullptr ? "(null text)" : r;
    return [text](Digest& d) { d.out << "answer \"" << text << "\"\n"; };
  } else if constexpr (std::is_same_v<R, std::string>) {
    return [r](Digest& d) { d.out << "answer \"" << r << "\"\n"; };
  } else if constexpr (std::is_arithmetic_v<R>) {
    return [r](Digest& d) {
      d.out << "answer ";
      d.Print(r);
      d.out << "\n";
    };
  } else if constexpr (kIsHandle<R>) {
    // A handle answers for its engine object.
    host::Object* handle = r;
    if (auto* t = host::Cast<TTexture>(handle); wrapper::Live(t)) FreeLater(t->instance);
    if (auto* b = host::Cast<TBrush>(handle); wrapper::Live(b) && !b->owned) FreeLater(b->instance);
    if (auto* sh = host::Cast<TShader>(handle); wrapper::Live(sh)) FreeLater(sh->instance);
    return [handle](Digest& d) {
      d.out << "answer ";
      if (handle == nullptr) {
        d.out << "Null";
      } else if (auto* e = host::Cast<TEntity>(handle)) {
        d.out << d.Ref(e->instance);
      } else if (auto* s = host::Cast<TSurface>(handle)) {
        d.out << d.Ref(s->instance);
      } else if (auto* t = host::Cast<TTexture>(handle)) {
        d.out << d.Ref(t->instance);
      } else if (auto* b = host::Cast<TBrush>(handle)) {
        d.out << d.Ref(b->instance);
      } else if (auto* sh = host::Cast<TShader>(handle)) {
        d.out << d.Ref(sh->instance);
      } else if (auto* st = host::Cast<TStencil>(handle)) {
        d.out << d.Ref(st->instance);
      } else if (auto* so = host::Cast<TShadowObject>(handle)) {
        d.out << d.Ref(so->instance);
      } else if (auto* a = host::Cast<TAction>(handle)) {
        d.out << d.Ref(a->instance);
      } else if (auto* c = host::Cast<TConstraint>(handle)) {
        d.out << "constraint " << (c->instance != nullptr);
      } else if (auto* rb = host::Cast<TRigidBody>(handle)) {
        d.out << "body " << (rb->instance != nullptr);
      } else {
        d.out << "a handle";
      }
      d.out << "\n";
      d.Drain();
    };
  } else if constexpr (std::is_pointer_v<R>) {
    using E = std::remove_cv_t<std::remove_pointer_t<R>>;
    E* object = r;
    FreeLater(object);
    return [object](Digest& d) {
      d.out << "answer ";
      if (object == nullptr) {
        d.out << "Null";
      } else if constexpr (std::is_same_v<E, Constraint>) {
        d.out << "constraint 1";
      } else if constexpr (std::is_same_v<E, RigidBody>) {
        d.out << "body 1";
      } else {
        d.Print(object);
      }
      d.out << "\n";
      d.Drain();
    };
  } else {
    return [](Digest&) {};
  }
}

template <class R, class... A, size_t... I>
Answer CallWith(R (*f)(A...), const std::vector<Value>& plan, Site& run, std::index_sequence<I...>) {
  if constexpr (std::is_void_v<R>) {
    f(Make<A>(plan[I], I, run)...);
    return [](Digest&) {};
  } else {
    return AnswerOf<R>(f(Make<A>(plan[I], I, run)...));
  }
}

template <class R, class... A>
Answer Call(R (*f)(A...), const std::vector<Value>& plan, Site& run) {
  return CallWith(f, plan, run, std::index_sequence_for<A...>{});
}

template <class R, class... A>
std::vector<Value> PlanOf(R (*)(A...)) {
  return Plan<A...>();
}

template <class R, class... A>
constexpr size_t ArityOf(R (*)(A...)) {
  return sizeof...(A);
}

// --- the words and the flat commands ----------------------------------------------------

using Caller = Answer (*)(const std::vector<Value>&, Site&);

template <auto F>
Answer CallOf(const std::vector<Value>& plan, Site& run) {
  return Call(F, plan, run);
}

struct Word {
  const char* name;
  Caller call;
  std::vector<Value> (*plan)();
  size_t arity;
  bool method;  // its first argument is the receiver of a member
  // A flat-table row's parameters and the handles it says the flat command
  // needs (null for the other words).
  const char* params = nullptr;
  const char* needs = nullptr;
};

template <auto F>
std::vector<Value> PlanFor() {
  return PlanOf(F);
}

// A member table row's word: a method when the member is one.
template <class T, auto Member>
constexpr bool kIsMethod = std::is_member_function_pointer_v<decltype(Member)>;

#define TABLE_WORD(word, is_method) {#word, &CallOf<Cmd::word>, &PlanFor<Cmd::word>, ArityOf(Cmd::word), is_method}

const std::vector<Word>& Words() {
  static const std::vector<Word> words = {
#define ROW(word, T) TABLE_WORD(word, (kIsMethod<T, &T::word>)),
#define ROW_AS(word, T, member) TABLE_WORD(word, (kIsMethod<T, &T::member>)),
#include "api/wrapper/tables/cmd_members.def"
#undef ROW
#undef ROW_AS
#define FLAT_WORD(word, params, needs) \
  {#word, &CallOf<Cmd::word>, &PlanFor<Cmd::word>, ArityOf(Cmd::word), false, #params, #needs},
#define DO(pair, word, params, needs, call) FLAT_WORD(word, params, needs)
#define ASK(pair, type, word, params, needs, call) FLAT_WORD(word, params, needs)
#define NEW(pair, type, word, params, call) TABLE_WORD(word, false),
#include "api/wrapper/tables/cmd_flat.def"
#undef DO
#undef ASK
#undef NEW
#undef FLAT_WORD
      {"GetMatElement", &CallOf<&Cmd::GetMatElement<TEntity>>, &PlanFor<&Cmd::GetMatElement<TEntity>>, 3, true},
      {"AlignToVector", &CallOf<&Cmd::AlignToVector<TEntity>>, &PlanFor<&Cmd::AlignToVector<TEntity>>, 6, true},
      {"EntityInView", &CallOf<&Cmd::EntityInView<TEntity, TCamera>>, &PlanFor<&Cmd::EntityInView<TEntity, TCamera>>,
       2, false},
#define HAND_WORD(word) TABLE_WORD(word, false),
      HAND_WORD(AmbientShader) HAND_WORD(SurfaceListPushBack) HAND_WORD(AxisAngleToQuat) HAND_WORD(MultiplyQuat)
      HAND_WORD(SlerpMatrix) HAND_WORD(BrushGLColor) HAND_WORD(BrushGLBlendFunc) HAND_WORD(TextureGLTexEnv)
      HAND_WORD(ShadowColor) HAND_WORD(MinMaxOfTwoPoints) HAND_WORD(MinMaxOfThreePoints) HAND_WORD(BoxesOverlap)
      HAND_WORD(SphereBoxOverlap) HAND_WORD(ActMoveBy) HAND_WORD(ActTurnBy) HAND_WORD(ActVector) HAND_WORD(ActMoveTo)
      HAND_WORD(ActTurnTo) HAND_WORD(ActScaleTo) HAND_WORD(ActFadeTo) HAND_WORD(ActTintTo)
      HAND_WORD(ActTrackByPoint) HAND_WORD(ActTrackByDistance) HAND_WORD(ActNewtonian)
#undef HAND_WORD
  };
  return words;
}

#undef TABLE_WORD

struct Flat {
  Caller call;
  size_t arity;
};

const std::map<std::string, Flat>& Flats() {
  static const std::map<std::string, Flat> flats = {
#define CMD(result, name, params, needs, call) {#name, {&CallOf<&name>, ArityOf(&name)}},
#define HAND(result, name, params, needs) CMD(result, name, params, needs, )
#include "api/commands/tables/flat.def"
#include "api/commands/tables/internal.def"
#undef CMD
#undef HAND
  };
  return flats;
}

// --- what differs from the plain rule ------------------------------------------------------

// Values a word needs other than the position rule's, so that it does its
// work (a valid index, corner, set or file) rather than nothing on both
// levels.
const std::map<std::string, std::map<size_t, Value>>& Overrides() {
  const Files& f = TheFiles();
  static const std::map<std::string, std::map<size_t, Value>> overrides = {
      {"CreateSphere", {{0, Int(8)}}},
      {"CreateCylinder", {{0, Int(8)}}},
      {"CreateCone", {{0, Int(8)}}},
      {"CreateTerrain", {{0, Int(4)}}},
      {"CreateGeosphere", {{0, Int(8)}}},
      {"TriangleVertex", {{2, Int(1)}}},
      {"VertexTexCoords", {{5, Int(1)}}},
      {"VertexU", {{2, Int(1)}}},
      {"VertexV", {{2, Int(1)}}},
      {"VertexW", {{2, Int(1)}}},
      {"CollisionX", {{1, Int(1)}}},
      {"CollisionY", {{1, Int(1)}}},
      {"CollisionZ", {{1, Int(1)}}},
      {"CollisionNX", {{1, Int(1)}}},
      {"CollisionNY", {{1, Int(1)}}},
      {"CollisionNZ", {{1, Int(1)}}},
      {"CollisionTime", {{1, Int(1)}}},
      {"CollisionEntity", {{1, Int(1)}}},
      {"CollisionSurface", {{1, Int(1)}}},
      {"CollisionTriangle", {{1, Int(1)}}},
      {"GetBrushTexture", {{1, Int(1)}}},
      {"Animate", {{3, Int(0)}, {4, Int(0)}}},
      {"ExtractAnimSeq", {{3, Int(0)}}},
      {"SetAnimTime", {{2, Int(1)}}},
      {"EntityPickMode", {{1, Int(3)}, {2, Int(0)}}},
      {"ShowEntity", {{0, Role("sprite")}}},
      {"CameraClsMode", {{1, Int(0)}, {2, Int(1)}}},
      {"StencilClsMode", {{1, Int(0)}, {2, Int(1)}}},
      {"TextureBlend", {{1, Int(3)}}},
      {"GetMatElement", {{1, Int(3)}, {2, Int(1)}}},
      {"SurfaceListPushBack", {{1, Role("loose")}}},
      {"EntityCollided", {{1, Int(2)}}},
      {"MeshCSG", {{0, Role("cube")}, {1, Role("cube2")}, {2, Int(CSG_SUBTRACT)}}},
      {"MeshesIntersect", {{0, Role("cube")}, {1, Role("cube2")}}},
      {"OctreeBlock", {{1, Role("block")}}},
      {"OctreeMesh", {{1, Role("block")}}},
      {"SkinMesh",
       {{1, Int(1)}, {2, Int(2)}, {3, Int(1)}, {4, Float(0.25)}, {5, Int(2)}, {6, Float(0.75)}, {7, Int(0)},
        {8, Float(0)}, {9, Int(0)}, {10, Float(0)}}},
      {"AlignToVector", {{4, Int(2)}, {5, Int(1)}}},
      {"CameraPick", {{1, Float(kW / 2.0)}, {2, Float(kH / 2.0 + 40)}}},
      {"LoadTexture", {{0, Text(f.image)}}},
      {"LoadAnimTexture", {{0, Text(f.image)}, {1, Int(1)}, {2, Int(16)}, {3, Int(16)}, {4, Int(0)}, {5, Int(3)}}},
      {"LoadMaterial", {{0, Text(f.layers)}, {1, Int(1)}, {2, Int(2)}, {3, Int(2)}, {4, Int(0)}, {5, Int(2)}}},
      {"LoadBrush", {{0, Text(f.image)}}},
      {"LoadSprite", {{0, Text(f.image)}}},
      {"LoadTerrain", {{0, Text(f.image)}}},
      {"LoadGeosphere", {{0, Text(f.image)}}},
      {"LoadMesh", {{0, Text(f.model)}}},
      {"LoadAnimMesh", {{0, Text(f.model)}}},
      {"LoadAnimSeq", {{1, Text(f.model)}}},
      {"LoadShader", {{1, Text(f.vertex)}, {2, Text(f.fragment)}}},
      {"CreateShader", {{1, Text(Files::kVertexSource)}, {2, Text(Files::kFragmentSource)}}},
      {"SetFloat", {{1, Text("f1")}}},
      {"SetFloat2", {{1, Text("f2")}}},
      {"SetFloat3", {{1, Text("f3")}}},
      {"SetFloat4", {{1, Text("f4")}}},
      {"SetInteger", {{1, Text("i1")}}},
      {"SetInteger2", {{1, Text("i2")}}},
      {"SetInteger3", {{1, Text("i3")}}},
      {"SetInteger4", {{1, Text("i4")}}},
      {"UseFloat", {{1, Text("f1")}}},
      {"UseFloat2", {{1, Text("f2")}}},
      {"UseFloat3", {{1, Text("f3")}}},
      {"UseFloat4", {{1, Text("f4")}}},
      {"UseInteger", {{1, Text("i1")}}},
      {"UseInteger2", {{1, Text("i2")}}},
      {"UseInteger3", {{1, Text("i3")}}},
      {"UseInteger4", {{1, Text("i4")}}},
      {"ShaderTexture", {{2, Text("s1")}, {3, Int(0)}}},
      {"ShaderMaterial", {{2, Text("s2")}, {3, Int(1)}}},
  };
  return overrides;
}

// Words whose flat command takes an argument in another form: the values the
// flat command is given instead.
void AdaptForFlat(const std::string& word, std::vector<Value>& plan) {
  if (word == "RotateEntity" || word == "TurnEntity" || word == "RotateMesh") {
    plan[1].number = -plan[1].number;  // the command set's pitch is the engine's turned round
  } else if (word == "CameraPick") {
    plan[2].number = kH - plan[2].number;  // screen y from the top, GL window y from the bottom
  } else if (word == "CreateShadow") {
    plan[1].number = plan[1].number != 0 ? 1 : 0;  // the wrapper hands on the flag as 0 or 1
  }
}

// Words that answer otherwise than their flat command, or have none of their
// word, compared with what they stand for instead.
const std::map<std::string, std::function<Answer(const std::vector<Value>&, Site&)>>& References() {
  static const std::map<std::string, std::function<Answer(const std::vector<Value>&, Site&)>> references = {
      // The element of the entity's world matrix.
      {"GetMatElement",
       [](const std::vector<Value>& plan, Site& run) {
         const Entity* e = EngineOf<Entity>(HandleAt(plan[0], 0, run));
         return AnswerOf(e->mat.grid[static_cast<int>(plan[1].number)][static_cast<int>(plan[2].number)]);
       }},
      // An Int at this level, and the entity first in the flat command.
      {"EntityInView",
       [](const std::vector<Value>& plan, Site& run) {
         Entity* entity = EngineOf<Entity>(HandleAt(plan[0], 0, run));
         Camera* camera = EngineOf<Camera>(HandleAt(plan[1], 1, run));
         return AnswerOf(static_cast<int>(EntityInView_(entity, camera)));
       }},
      // The script's pitch is the flat command's turned round: up is -90.
      {"VectorPitch",
       [](const std::vector<Value>& plan, Site&) {
         return AnswerOf(-VectorPitch_(static_cast<float>(plan[0].number), static_cast<float>(plan[1].number),
                                       static_cast<float>(plan[2].number)));
       }},
      // A command at this level: Int 0, where the flat command gives the brush.
      {"BrushGLColor",
       [](const std::vector<Value>& plan, Site& run) {
         BrushGLColor_(EngineOf<Brush>(HandleAt(plan[0], 0, run)), static_cast<float>(plan[1].number),
                       static_cast<float>(plan[2].number), static_cast<float>(plan[3].number),
                       static_cast<float>(plan[4].number));
         return AnswerOf(0);
       }},
      // The mesh's push into the surface mirror the flag names.
      {"SurfaceListPushBack",
       [](const std::vector<Value>& plan, Site& run) {
         TMesh* mesh = host::Cast<TMesh>(HandleAt(plan[0], 0, run));
         TSurface* surf = host::Cast<TSurface>(HandleAt(plan[1], 1, run));
         TGlobal::ListPushBack(plan[2].number != 0 ? mesh->anim_surf_list : mesh->surf_list, surf, mesh);
         return AnswerOf(0);
       }},
  };
  return references;
}

// Words compared nowhere here, and the tests that pin them.
const std::map<std::string, const char*>& Elsewhere() {
  static const std::map<std::string, const char*> elsewhere = {
      {"Graphics3D", "opens the display: graphics_gl_test"},
      {"Text", "draws 2D text: graphics_gl_test"},
      {"BeginZel2D", "switches to the 2D state: graphics_gl_test"},
      {"EndZel2D", "switches back: graphics_gl_test"},
      {"CopyList", "wrapper mirrors only: mirrors_test"},
      {"ListPushBack", "wrapper mirrors and an engine push: mirrors_test"},
      {"LoadTextureAlpha", "the wrapper's own loader: texture_members_test"},
      {"CreatePlane", "the wrapper builds its own plane: mesh_members_test"},
      {"FindSurface", "the wrapper's own search: mesh_members_test"},
      {"MinMaxOfTwoPoints", "computed here: cmd_test"},
      {"MinMaxOfThreePoints", "computed here: cmd_test"},
      {"BoxesOverlap", "computed here: cmd_test"},
      {"SphereBoxOverlap", "computed here: cmd_test"},
  };
  return elsewhere;
}

std::vector<Value> PlanOfWord(const Word& word) {
  std::vector<Value> plan = word.plan();
  auto it = Overrides().find(word.name);
  if (it != Overrides().end()) {
    for (const auto& [position, value] : it->second) plan.at(position) = value;
  }
  return plan;
}

// One run of a caller on a scene as Build leaves it: the world and the
// answer as text, and the debug-log lines written meanwhile.
struct Outcome {
  std::string state;
  std::string answer;
  std::vector<std::string> lines;
  bool unsupported = false;
};

// The scene the runs share. Building one takes most of a run (files read,
// a shader compiled, textures sent, a world updated, picked and drawn from),
// and most runs leave it as it was: a query, a refused argument. So a scene
// is built only when the last run changed it: when the world a run leaves
// reads, in every member the comparisons read, as the freshly built one
// does and the run made nothing of its own, the next run starts from it.
// What no member holds is set afresh before every run (the framebuffer, the
// random sequence, the stencil, shader and program in use), as Build's
// scene has it.
struct Stage {
  std::optional<Scene> scene;
  std::string built;  // the world as Build leaves it
};
Stage& TheStage() {
  static Stage stage;
  return stage;
}

void ResetUnlisted() {
  Cmd::UseStencil(nullptr);
  Cmd::AmbientShader(nullptr);
  glUseProgram(0);
  glClearColor(0.1f, 0.2f, 0.3f, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  std::srand(11);
}

// Frees the shared scene; the next run builds one.
void DropStage() {
  Stage& stage = TheStage();
  if (stage.scene) TearDownScene(*stage.scene);
  stage.scene.reset();
}

Outcome RunOnce(const std::function<Answer(Site&)>& call, const std::function<void(Site&)>& prepare = nullptr) {
  static Buffers buffers;
  buffers.Fill();
  Stage& stage = TheStage();
  if (!stage.scene) {
    stage.scene = Build();
    Digest built(buffers);
    built.World(*stage.scene);
    stage.built = built.out.str();
  }
  ResetUnlisted();
  const Scene& scene = *stage.scene;
  Site run;
  run.scene = &scene;
  run.buffers = &buffers;
  host::List list;
  run.list = &list;
  if (prepare) prepare(run);
  Outcome outcome;
  Answer answer = [](Digest&) {};
  if (!run.skip) {
    LogCapture capture;
    answer = call(run);
    outcome.lines = capture.lines;
  }
  Digest digest(buffers);
  digest.World(scene);
  outcome.state = digest.out.str();
  const bool unchanged = outcome.state == stage.built && Made().empty();
  digest.out.str("");
  answer(digest);
  outcome.answer = digest.out.str();
  digest.out.str("");
  digest.out << "buffers";
  for (int p = 0; p < Buffers::kPositions; ++p) {
    for (int k = 0; k < 16; ++k) {
      digest.out << " ";
      digest.Print(buffers.floats[p][k]);
    }
    for (int k = 0; k < 16; ++k) digest.out << " " << buffers.ints[p][k];
    unsigned sum = 0;
    for (unsigned char c : buffers.pixels[p]) sum = sum * 31 + c;
    digest.out << " " << sum;
  }
  outcome.state += digest.out.str();
  outcome.unsupported = run.unsupported;
  for (const auto& free : Made()) free();
  Made().clear();
  if (!unchanged) DropStage();
  return outcome;
}

// Where two states first differ, with a little on either side, for the
// failure message.
std::string FirstDifference(const std::string& a, const std::string& b) {
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const size_t from = a.rfind('\n', at) == std::string::npos ? 0 : a.rfind('\n', at) + 1;
  const size_t start = std::max(from, at > 120 ? at - 120 : 0);
  return "\n  the word: ..." + a.substr(start, at - start + 120) + "\n  its twin: ..." +
         b.substr(start, at - start + 120);
}

class CmdTableTest : public WrapperGlTest {
 protected:
  void TearDown() override {
    DropStage();
    WrapperGlTest::TearDown();
  }
};

// The twin of a word: its flat command, or the reference it is compared
// with, on the flat command's arguments (positions as the word's); null
// when the word has neither.
std::function<Answer(Site&)> TwinOf(const Word& word, const std::vector<Value>& plan) {
  std::vector<Value> flat_plan = plan;
  AdaptForFlat(word.name, flat_plan);
  auto reference = References().find(word.name);
  if (reference != References().end()) {
    auto compare = reference->second;
    return [compare, flat_plan](Site& run) { return compare(flat_plan, run); };
  }
  auto flat = Flats().find(std::string(word.name) + "_");
  if (flat == Flats().end() || flat->second.arity != word.arity) return nullptr;
  const Caller call = flat->second.call;
  return [call, flat_plan](Site& run) { return call(flat_plan, run); };
}

// The word and its twin left the same world, answer and debug-log lines.
void ExpectAlike(const Outcome& by_word, const Outcome& by_twin) {
  EXPECT_FALSE(by_word.unsupported || by_twin.unsupported) << "an argument this table cannot make";
  EXPECT_TRUE(by_word.state == by_twin.state) << FirstDifference(by_word.state, by_twin.state);
  // A command word answers Int 0 where its flat command answers nothing.
  if (!(by_word.answer == "answer 0\n" && by_twin.answer.empty())) {
    EXPECT_TRUE(by_word.answer == by_twin.answer) << FirstDifference(by_word.answer, by_twin.answer);
  }
  EXPECT_EQ(by_word.lines, by_twin.lines);
}

// Each test takes the words in three interleaved shares, each share its
// own test (and process under ctest): a word that changes the world costs a
// build, and the words are many.
constexpr int kShares = 3;
class CmdTableShareTest : public CmdTableTest, public testing::WithParamInterface<int> {};

TEST_P(CmdTableShareTest, EveryWordDoesWhatItsFlatCommandDoesOnATwinScene) {
  size_t words = 0, compared = 0, elsewhere = 0;
  for (size_t i = static_cast<size_t>(GetParam()); i < Words().size(); i += kShares) {
    const Word& word = Words()[i];
    ++words;
    const std::string name = word.name;
    if (Elsewhere().count(name) != 0) {
      ++elsewhere;
      continue;
    }
    SCOPED_TRACE(name);
    const std::vector<Value> plan = PlanOfWord(word);
    const std::function<Answer(Site&)> twin = TwinOf(word, plan);
    ASSERT_TRUE(twin) << "no flat command " << name << "_ of the word's arguments and no other reference";
    ExpectAlike(RunOnce([&word, &plan](Site& run) { return word.call(plan, run); }), RunOnce(twin));
    ++compared;
  }
  EXPECT_EQ(compared + elsewhere, words);
  EXPECT_GT(compared, 50u);
}

// A released handle of every kind the words take, made and freed for each
// run; then the released handle of the position's type.
host::Object* Released(const Value& value) {
  const std::string& role = value.role;
  if (role == "camera") {
    TCamera* h = Cmd::CreateCamera(nullptr);
    Cmd::FreeEntity(h);
    return h;
  }
  if (role == "light") {
    TLight* h = Cmd::CreateLight(1, nullptr);
    Cmd::FreeEntity(h);
    return h;
  }
  if (role == "pivot") {
    TPivot* h = Cmd::CreatePivot(nullptr);
    Cmd::FreeEntity(h);
    return h;
  }
  if (role == "bone") {
    TMesh* m = Cmd::CreateMesh(nullptr);
    TBone* h = Cmd::CreateBone(m, nullptr);
    Cmd::FreeEntity(m);
    return h;
  }
  if (role == "sprite") {
    TSprite* h = Cmd::CreateSprite(nullptr);
    Cmd::FreeEntity(h);
    return h;
  }
  if (role == "fluid") {
    TFluid* h = Cmd::CreateFluid();
    Cmd::FreeEntity(h);
    return h;
  }
  if (role == "voxels") {
    TVoxelSprite* h = Cmd::CreateVoxelSprite(2, nullptr);
    Cmd::FreeEntity(h);
    return h;
  }
  if (role == "mesh" || role == "cube" || role == "cube2" || role == "block") {
    TMesh* h = Cmd::CreateCube(nullptr);
    Cmd::FreeEntity(h);
    return h;
  }
  if (role == "geosphere") {
    TGeosphere* h = Cmd::CreateGeosphere(8, nullptr);
    Cmd::FreeEntity(h);
    return h;
  }
  if (role == "octree") {
    TOcTree* h = Cmd::CreateOcTree(1, 1, 1, nullptr);
    Cmd::FreeEntity(h);
    return h;
  }
  if (role == "terrain") {
    TTerrain* h = Cmd::CreateTerrain(4, nullptr);
    Cmd::FreeEntity(h);
    return h;
  }
  if (role == "blob") {
    TBlob* h = Cmd::CreateBlob(nullptr, 1, nullptr);
    Cmd::FreeEntity(h);
    return h;
  }
  if (role == "emitter") {
    TParticleEmitter* h = Cmd::CreateParticleEmitter(nullptr, nullptr);
    Cmd::FreeEntity(h);
    return h;
  }
  if (role == "surf" || role == "surf2" || role == "loose") {
    TMesh* m = Cmd::CreateCube(nullptr);
    TSurface* h = Cmd::GetSurface(m, 1);
    Cmd::FreeEntity(m);
    return h;
  }
  if (role == "material") {
    TMaterial* h = Cmd::LoadMaterial(TheFiles().layers, 1, 2, 2, 0, 2);
    FreeTexture_(h->instance);
    return h;
  }
  if (role == "tex" || role == "tex2") {
    TTexture* h = Cmd::CreateTexture(2, 2, 1, 1);
    Cmd::FreeTexture(h);
    return h;
  }
  if (role == "brush" || role == "brush2") {
    TBrush* h = Cmd::CreateBrush(1, 2, 3);
    Cmd::FreeBrush(h);
    return h;
  }
  if (role == "shader") {
    TShader* h = Cmd::CreateShader("gone", Files::kVertexSource, Files::kFragmentSource);
    Cmd::FreeShader(h);
    return h;
  }
  if (role == "stencil") {
    TStencil* h = Cmd::CreateStencil();
    Cmd::FreeStencil(h);
    return h;
  }
  if (role == "shadow") {
    TMesh* m = Cmd::CreateCube(nullptr);
    TShadowObject* h = Cmd::CreateShadow(m, 0);
    Cmd::FreeShadow(h);
    Cmd::FreeEntity(m);
    return h;
  }
  if (role == "action" || role == "action2") {
    TPivot* p = Cmd::CreatePivot(nullptr);
    TAction* h = Cmd::ActVector(p, 1, 0, 0);
    Cmd::FreeAction(h);
    Cmd::FreeEntity(p);
    return h;
  }
  if (role == "matrix" || role == "matrix2") {
    TPivot* p = Cmd::CreatePivot(nullptr);
    TMatrix* h = p->mat;
    Cmd::FreeEntity(p);
    return h;
  }
  return nullptr;
}

// The one validity check hands on no engine object for a released handle.
// Were it to hand on the freed object, the command would run on freed
// memory and the sanitizer would stop the program before any comparison:
// this says which check failed instead, and the run is not made.
bool GuardRefuses(host::Object* released, const std::string& role) {
  bool live = false, handed_on = false;
  auto check = [&](auto* h) {
    if (h == nullptr) return;
    live = wrapper::Live(h);
    handed_on = wrapper::In(h) != nullptr;
  };
  check(host::Cast<TEntity>(released));
  check(host::Cast<TSurface>(released));
  check(host::Cast<TTexture>(released));
  check(host::Cast<TBrush>(released));
  check(host::Cast<TShader>(released));
  check(host::Cast<TStencil>(released));
  check(host::Cast<TShadowObject>(released));
  check(host::Cast<TAction>(released));
  check(host::Cast<TMatrix>(released));
  if (released == nullptr) return true;  // a position the scene fills with Null too
  EXPECT_FALSE(live) << "a released " << role << " handle is taken as live";
  EXPECT_FALSE(handed_on) << "the validity check hands a released " << role
                          << " handle's freed object on to the flat command";
  return released != nullptr && !live && !handed_on;
}

// Words whose flat command takes Null as a meaning: their Null receiver is
// accepted, with no line.
const std::set<std::string> kNullReceiverAccepted = {"FreeStencil"};
// The free commands: a released handle's free is accepted and does nothing,
// where Null is refused as the flat command refuses it.
const std::set<std::string> kFrees = {"FreeEntity", "FreeSurface", "FreeTexture", "FreeBrush",
                                      "FreeShader", "FreeStencil", "FreeShadow", "FreeAction"};

// The words of a text (identifiers), as a set.
std::set<std::string> Names(const std::string& text) {
  std::set<std::string> names;
  const std::regex word(R"([A-Za-z_]\w*)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it) {
    names.insert((*it)[0]);
  }
  return names;
}

// The name of the parameter at a position of a row's "(T a, U b)".
std::string ParameterName(std::string params, size_t position) {
  params = params.substr(1, params.size() - 2);
  std::stringstream list(params);
  std::string one;
  for (size_t i = 0; std::getline(list, one, ','); ++i) {
    if (i != position) continue;
    const size_t end = one.find_last_not_of(" ");
    const size_t start = one.find_last_of(" *&", end) + 1;
    return one.substr(start, end + 1 - start);
  }
  return "";
}

// Words that read more than their flat command does, and refuse Null with a
// line of their own where the flat command has nothing to refuse.
const std::set<std::string> kOwnRefusal = {"GetMatElement", "SurfaceListPushBack"};

TEST_P(CmdTableShareTest, EveryWordRefusesAReleasedHandleAsItRefusesNull) {
  size_t runs = 0;
  for (size_t i = static_cast<size_t>(GetParam()); i < Words().size(); i += kShares) {
    const Word& word = Words()[i];
    const std::string name = word.name;
    if (name == "Graphics3D") continue;
    const std::vector<Value> plan = PlanOfWord(word);
    for (size_t position = 0; position < plan.size(); ++position) {
      if (plan[position].kind != Value::kObject) continue;
      SCOPED_TRACE(name + ", handle argument " + std::to_string(position + 1));
      auto call = [&word, &plan](Site& run) { return word.call(plan, run); };
      const auto null_here = [position](Site& run) { run.substitute[position] = nullptr; };
      const Outcome with_null = RunOnce(call, null_here);
      // Null is refused at this level as the flat command refuses it: the
      // same line, the same answer, nothing else done.
      if (Elsewhere().count(name) == 0 && kOwnRefusal.count(name) == 0) {
        SCOPED_TRACE("Null beside the flat command's");
        ExpectAlike(with_null, RunOnce(TwinOf(word, plan), null_here));
      }
      const Outcome with_released = RunOnce(call, [position, &plan](Site& run) {
        host::Object* released = Released(plan[position]);
        run.skip = !GuardRefuses(released, plan[position].role);
        run.substitute[position] = released;
      });
      if (kFrees.count(name) != 0) {
        EXPECT_TRUE(with_released.lines.empty()) << with_released.lines.front();
      } else {
        EXPECT_EQ(with_released.lines, with_null.lines);
      }
      EXPECT_LE(with_null.lines.size(), 1u);
      if (word.needs != nullptr) {
        const std::string parameter = ParameterName(word.params, position);
        EXPECT_EQ(with_null.lines.size(), Names(word.needs).count(parameter))
            << "the row's needs (" << word.needs << ") say whether Null " << parameter << " is refused";
      }
      if (word.method && position == 0 && kNullReceiverAccepted.count(name) == 0) {
        EXPECT_EQ(with_null.lines.size(), 1u) << "a Null receiver is refused with one line";
        const std::string& a = with_null.answer;
        EXPECT_TRUE(a.empty() || a.rfind("answer Null", 0) == 0 || a == "answer 0\n" || a == "answer \"\"\n") << a;
      }
      ++runs;
    }
  }
  EXPECT_GT(runs, 300u / kShares);
}

INSTANTIATE_TEST_SUITE_P(ShareOfTheWords, CmdTableShareTest, testing::Range(0, kShares));

}  // namespace
