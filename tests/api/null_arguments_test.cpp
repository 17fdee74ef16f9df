// Null where a command needs an object: every row of both command tables is
// called with null in each argument its row names as required, and must
// answer 0, null or an empty text with one debug log line naming it, having
// touched nothing. The arguments a command accepts as null keep their
// meaning, and the global commands inherit the refusal.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/commands/commands.h"
#include "api/commands/internal.h"
#include "api/wrapper/cmd.h"
#include "engine/content/terrain.h"
#include "engine/core/action.h"
#include "engine/core/constraint.h"
#include "engine/core/entity.h"
#include "engine/mesh/bone.h"
#include "engine/mesh/image_file.h"
#include "engine/mesh/shader.h"
#include "host/text.h"
#include "tests/support/log_capture.h"
#include "tests/support/gl_test.h"
#include "tests/wrapper/wrapper_fixture.h"

namespace {

// A table row as the test sees it: its name, its argument and required
// lists as written, and a runner that calls the command with null in one
// argument position.
struct Row {
  const char* name;
  const char* params;
  const char* needs;
  void (*call_with_null_at)(std::size_t position, std::string& answer);
  std::size_t arity;
};

// The names of a parenthesised list, "(Entity* ent, float x)" or "(ent, x)":
// the last word of each entry; "(void)" and "()" have none.
std::vector<std::string> Names(std::string_view list) {
  std::vector<std::string> names;
  list.remove_prefix(1);
  list.remove_suffix(1);
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view entry = list.substr(0, comma);
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    const std::size_t start = entry.find_last_of(" *&");
    entry.remove_prefix(start == std::string_view::npos ? 0 : start + 1);
    if (!entry.empty() && entry != "void") names.emplace_back(entry);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return names;
}

// One live object of every kind the commands take, so that only the null
// argument of a call is missing.
struct Objects {
  Pivot* pivot = CreatePivot_(nullptr);
  Mesh* mesh = CreateCube_(nullptr);
  Mesh* caster = CreateCube_(nullptr);
  Camera* camera = CreateCamera_(nullptr);
  Light* light = CreateLight_(2, nullptr);
  Sprite* sprite = CreateSprite_(nullptr);
  Terrain* terrain = Terrain::CreateTerrain(8, nullptr);
  Geosphere* geosphere = CreateGeosphere_(8, nullptr);
  OcTree* octree = CreateOcTree_(4, 4, 4, nullptr);
  Fluid* fluid = CreateFluid_();
  ParticleEmitter* emitter = CreateParticleEmitter_(pivot, nullptr);
  VoxelSprite* voxels = CreateVoxelSprite_(2, nullptr);
  Surface* surface = GetSurface_(mesh, 1);
  Brush* brush = CreateBrush_(255, 255, 255);
  Texture* texture = CreateTexture_(4, 4, 1, 1);
  Shader* shader = Shader::CreateShaderMaterial("refused");
  Stencil* stencil = CreateStencil_();
  ShadowObject* shadow = CreateShadow_(caster, 0);
  Action* action = ActMoveBy_(pivot, 1, 0, 0, 0.1f);
  Constraint* constraint = CreateConstraint_(pivot, mesh, 1);
  RigidBody* body = CreateRigidBody_(pivot, mesh, caster, camera, sprite);
  Matrix matrix;
  AnimationKeys keys;
  std::vector<Bone*> bones;
  float floats[16] = {};
  int ints[4] = {};
  unsigned char pixels[4 * 4 * 4] = {};

  ~Objects() {
    FreeRigidBody_(body);
    FreeConstraint_(constraint);
    FreeAction_(action);
    FreeShadow_(shadow);
    FreeStencil_(stencil);
    FreeShader_(shader);
    FreeTexture_(texture);
    FreeBrush_(brush);
    for (Entity* ent : {static_cast<Entity*>(voxels), static_cast<Entity*>(emitter), static_cast<Entity*>(fluid),
                        static_cast<Entity*>(octree), static_cast<Entity*>(geosphere), static_cast<Entity*>(terrain), static_cast<Entity*>(sprite), static_cast<Entity*>(light),
                        static_cast<Entity*>(camera), static_cast<Entity*>(caster), static_cast<Entity*>(mesh),
                        static_cast<Entity*>(pivot)}) {
      FreeEntity_(ent);
    }
    UpdateWorld_(1);  // the freed action leaves its list
  }

  // The live object for an argument of type T; 0 for a number.
  template <class T>
  T Of() {
    if constexpr (std::is_arithmetic_v<T>) {
      return T{};
    } else if constexpr (std::is_same_v<T, const char*>) {
      return "";
    } else if constexpr (std::is_same_v<T, Entity*> || std::is_same_v<T, Pivot*>) {
      return pivot;
    } else if constexpr (std::is_same_v<T, Mesh*>) {
      return mesh;
    } else if constexpr (std::is_same_v<T, Camera*>) {
      return camera;
    } else if constexpr (std::is_same_v<T, Light*>) {
      return light;
    } else if constexpr (std::is_same_v<T, Sprite*>) {
      return sprite;
    } else if constexpr (std::is_same_v<T, Terrain*>) {
      return terrain;
    } else if constexpr (std::is_same_v<T, Geosphere*>) {
      return geosphere;
    } else if constexpr (std::is_same_v<T, OcTree*>) {
      return octree;
    } else if constexpr (std::is_same_v<T, Fluid*>) {
      return fluid;
    } else if constexpr (std::is_same_v<T, ParticleEmitter*>) {
      return emitter;
    } else if constexpr (std::is_same_v<T, VoxelSprite*>) {
      return voxels;
    } else if constexpr (std::is_same_v<T, FieldFunction>) {
      return [](float, float, float) { return 0.0f; };
    } else if constexpr (std::is_same_v<T, ParticleFunction>) {
      return [](void*, int32_t) { return 0; };
    } else if constexpr (std::is_same_v<T, Surface*>) {
      return surface;
    } else if constexpr (std::is_same_v<T, Brush*>) {
      return brush;
    } else if constexpr (std::is_same_v<T, Texture*>) {
      return texture;
    } else if constexpr (std::is_same_v<T, Shader*>) {
      return shader;
    } else if constexpr (std::is_same_v<T, Stencil*>) {
      return stencil;
    } else if constexpr (std::is_same_v<T, ShadowObject*>) {
      return shadow;
    } else if constexpr (std::is_same_v<T, Action*>) {
      return action;
    } else if constexpr (std::is_same_v<T, Constraint*>) {
      return constraint;
    } else if constexpr (std::is_same_v<T, RigidBody*>) {
      return body;
    } else if constexpr (std::is_same_v<T, Matrix*>) {
      return &matrix;
    } else if constexpr (std::is_same_v<T, AnimationKeys*>) {
      return &keys;
    } else if constexpr (std::is_same_v<T, void*>) {
      return &bones;
    } else if constexpr (std::is_same_v<T, float*> || std::is_same_v<T, const float*>) {
      return floats;
    } else if constexpr (std::is_same_v<T, int*>) {
      return ints;
    } else if constexpr (std::is_same_v<T, unsigned char*> || std::is_same_v<T, const unsigned char*>) {
      return pixels;
    } else {
      static_assert(!std::is_same_v<T, T>, "a command takes an argument type this test has no object for");
    }
  }
};

Objects* objects = nullptr;

// The answer of a refused call, as a text: "" for none, else its value.
template <class R>
std::string Answer(R result) {
  if constexpr (std::is_same_v<R, const char*>) {
    return result == nullptr ? "null text" : result[0] == '\0' ? "" : "text " + std::string(result);
  } else if constexpr (std::is_pointer_v<R>) {
    return result == nullptr ? "" : "an object";
  } else {
    return result == R{} ? "" : std::to_string(result);
  }
}

template <class R, class... A, std::size_t... I>
void CallWithNullAt(R (*command)(A...), std::size_t position, std::string& answer, std::index_sequence<I...>) {
  auto argument = [position](auto type, std::size_t index) {
    using T = typename decltype(type)::type;
    if constexpr (std::is_pointer_v<T>) {
      if (index == position) return static_cast<T>(nullptr);
    }
    return objects->Of<T>();
  };
  if constexpr (std::is_void_v<R>) {
    command(argument(std::common_type<A>{}, I)...);
    answer.clear();
  } else {
    answer = Answer(command(argument(std::common_type<A>{}, I)...));
  }
}

template <class R, class... A>
constexpr std::size_t ArityOf(R (*)(A...)) {
  return sizeof...(A);
}

template <auto Command>
void CallRow(std::size_t position, std::string& answer) {
  CallWithNullAt(Command, position, answer, std::make_index_sequence<ArityOf(Command)>{});
}

const Row kRows[] = {
#define CMD(result, name, params, needs, call) {#name, #params, #needs, &CallRow<&name>, ArityOf(&name)},
#define HAND(result, name, params, needs) CMD(result, name, params, needs, )
#include "api/commands/tables/flat.def"
#include "api/commands/tables/internal.def"
#undef CMD
#undef HAND
};

// A shader needs a context to be made, even one never drawn with.
using NullArgumentsTest = GlTest;

TEST_F(NullArgumentsTest, EveryRequiredArgumentIsRefused) {
  Objects live;
  objects = &live;
  std::size_t calls = 0;
  for (const Row& row : kRows) {
    const std::vector<std::string> params = Names(row.params);
    ASSERT_EQ(params.size(), row.arity) << row.name << ": its argument list does not parse";
    for (const std::string& need : Names(row.needs)) {
      SCOPED_TRACE(std::string(row.name) + " with " + need + " null");
      std::size_t position = 0;
      while (position < params.size() && params[position] != need) ++position;
      ASSERT_LT(position, params.size()) << need << " is not an argument of " << row.name;
      std::string answer = "not called";
      LogCapture log;
      row.call_with_null_at(position, answer);
      EXPECT_EQ(answer, "");
      ASSERT_EQ(log.lines.size(), 1u);
      EXPECT_EQ(log.lines[0], std::string(row.name) + ": " + need + " is null, nothing done");
      ++calls;
    }
  }
  objects = nullptr;
  // Both layers have required arguments, the receivers above all.
  EXPECT_GT(calls, 300u);
}

// Numbers no operation can take are refused like a null object: null and one
// line naming the command. The edges each operation does take still work.
TEST_F(NullArgumentsTest, ValuesTheOperationsCannotTakeAreRefused) {
  Mesh* a = CreateCube_(nullptr);
  Mesh* b = CreateCube_(nullptr);
  PositionEntity_(b, 1, 0, 0, false);
  struct Case {
    const char* name;
    std::function<void*()> call;
    bool refused;
  };
  const Case cases[] = {
      {"CreateSphere_", [] { return static_cast<void*>(CreateSphere_(-3, nullptr)); }, true},
      {"CreateSphere_", [] { return static_cast<void*>(CreateSphere_(2, nullptr)); }, true},
      {"CreateSphere_", [] { return static_cast<void*>(CreateSphere_(101, nullptr)); }, true},
      {"CreateSphere_", [] { return static_cast<void*>(CreateSphere_(3, nullptr)); }, false},
      // One surface holds the vertices of 90 segments, not of 91.
      {"CreateSphere_", [] { return static_cast<void*>(CreateSphere_(90, nullptr)); }, false},
      {"CreateSphere_", [] { return static_cast<void*>(CreateSphere_(91, nullptr)); }, true},
      {"CreateCylinder_", [] { return static_cast<void*>(CreateCylinder_(0, true, nullptr)); }, true},
      {"CreateCylinder_", [] { return static_cast<void*>(CreateCylinder_(3, true, nullptr)); }, false},
      {"CreateCone_", [] { return static_cast<void*>(CreateCone_(101, false, nullptr)); }, true},
      {"CreateCone_", [] { return static_cast<void*>(CreateCone_(100, false, nullptr)); }, false},
      {"CreateTexture_", [] { return static_cast<void*>(CreateTexture_(-4, 4, 1, 1)); }, true},
      {"CreateTexture_", [] { return static_cast<void*>(CreateTexture_(4, -1, 1, 1)); }, true},
      // A side of 0 is the empty texture an unreadable image gives.
      {"CreateTexture_", [] { return static_cast<void*>(CreateTexture_(0, 0, 1, 1)); }, false},
      // With a context current, no side may be longer than the driver's
      // largest (rendering into one longer crashes inside the driver).
      {"CreateTexture_", [] { return static_cast<void*>(CreateTexture_(INT_MAX, 1, 1, 1)); }, true},
      {"CreateTexture_", [] { return static_cast<void*>(CreateTexture_(1, INT_MAX, 1, 1)); }, true},
      {"CreateTexture_", [] { return static_cast<void*>(CreateTexture_(MaxImageSide() + 1, 4, 1, 1)); }, true},
      {"CreateTexture_", [] { return static_cast<void*>(CreateTexture_(MaxImageSide(), 4, 1, 1)); }, false},
      {"MeshCSG_", [a, b] { return static_cast<void*>(MeshCSG_(a, b, 7)); }, true},
      {"MeshCSG_", [a, b] { return static_cast<void*>(MeshCSG_(a, b, -1)); }, true},
      {"MeshCSG_", [a, b] { return static_cast<void*>(MeshCSG_(a, b, 3)); }, true},
      {"MeshCSG_", [a, b] { return static_cast<void*>(MeshCSG_(a, b, CSG_SUBTRACT)); }, false},
      {"MeshCSG_", [a, b] { return static_cast<void*>(MeshCSG_(a, b, CSG_ADD)); }, false},
      {"MeshCSG_", [a, b] { return static_cast<void*>(MeshCSG_(a, b, CSG_INTERSECT)); }, false},
      // A terrain's side is at most 4096; 0 or less is one without a grid.
      {"CreateTerrain_", [] { return static_cast<void*>(CreateTerrain_(4097, nullptr)); }, true},
      {"CreateTerrain_", [] { return static_cast<void*>(CreateTerrain_(INT_MAX, nullptr)); }, true},
      {"CreateTerrain_", [] { return static_cast<void*>(CreateTerrain_(4096, nullptr)); }, false},
      {"CreateTerrain_", [] { return static_cast<void*>(CreateTerrain_(0, nullptr)); }, false},
  };
  for (const Case& c : cases) {
    const int entities_before = static_cast<int>(Entity::entity_list.size());
    LogCapture log;
    void* made = c.call();
    SCOPED_TRACE(c.name);
    if (c.refused) {
      EXPECT_EQ(made, nullptr);
      EXPECT_EQ(static_cast<int>(Entity::entity_list.size()), entities_before) << "nothing is made";
      ASSERT_EQ(log.lines.size(), 1u);
      EXPECT_EQ(log.lines[0].rfind(std::string(c.name) + ": ", 0), 0u) << log.lines[0];
      EXPECT_NE(log.lines[0].find("nothing done"), std::string::npos) << log.lines[0];
    } else {
      EXPECT_NE(made, nullptr);
      EXPECT_TRUE(log.lines.empty()) << log.lines[0];
      if (std::string(c.name) == "CreateTexture_") {
        FreeTexture_(static_cast<Texture*>(made));
      } else {
        FreeEntity_(static_cast<Entity*>(made));
      }
    }
  }
  FreeEntity_(a);
  FreeEntity_(b);
}

// Null where the command gives it a meaning: a parent (the root), a space
// (the world), a shader (none), a stencil (masking off); no line is logged.
TEST(NullArguments, AcceptedNullsKeepTheirMeaning) {
  LogCapture log;
  Mesh* mesh = CreateCube_(nullptr);
  EXPECT_EQ(CountChildren_(mesh), 0);
  Pivot* loose = CreatePivot_(nullptr);
  EntityParent_(loose, mesh, false);
  EntityParent_(loose, nullptr, false);  // back under the root
  EXPECT_EQ(CountChildren_(mesh), 0);
  PositionEntity_(mesh, 2, 0, 0, false);
  TFormPoint_(1, 0, 0, mesh, nullptr);
  EXPECT_FLOAT_EQ(TFormedX_(), 3.0f);
  Surface* surface = CreateSurface_(mesh, nullptr);  // the default brush
  ASSERT_NE(surface, nullptr);
  ShadeEntity_(nullptr, nullptr);
  ShadeMesh_(mesh, nullptr);
  EXPECT_EQ(surface->ShaderMat, nullptr);
  EXPECT_EQ(CompareBrushes_(nullptr, nullptr), 1);
  int counter = 0;
  Pivot* child = CreatePivot_(loose);
  EXPECT_EQ(GetChildFromAll_(loose, 1, &counter, nullptr), child);
  Mesh* merged = CollapseAnimMesh_(mesh, nullptr);  // a new mesh of its own
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(CountSurfaces_(merged), 1);
  EXPECT_EQ(CollapseAnimMesh_(nullptr, merged), merged);  // nothing to add
  EXPECT_EQ(CountSurfaces_(merged), 1);
  FreeEntity_(merged);
  EXPECT_EQ(GetMatElement_(nullptr, 0, 0), 0.0f);
  EXPECT_EQ(FindSurface_(nullptr, nullptr), nullptr);
  EXPECT_TRUE(log.lines.empty()) << log.lines[0];
  FreeEntity_(loose);
  FreeEntity_(mesh);
}

// Hand-written commands check through the same helper: a refused text
// command answers an empty text a caller can copy.
TEST(NullArguments, RefusedTextsAreEmpty) {
  LogCapture log;
  EXPECT_STREQ(EntityName_(nullptr), "");
  EXPECT_STREQ(EntityClass_(nullptr), "");
  EXPECT_STREQ(TextureName_(nullptr), "");
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_EQ(log.lines[2], "TextureName_: texture is null, nothing done");
}

// The global commands hand a Null handle on as a null object, so they answer
// 0 or Null the same way, whichever argument is missing.
using CmdNullTest = WrapperTest;

TEST_F(CmdNullTest, GlobalCommandsInheritTheRefusal) {
  TMesh* cube = TMesh::CreateObject(CreateCube_(nullptr));
  TCamera* camera = TCamera::CreateObject(CreateCamera_(nullptr));
  LogCapture log;
  EXPECT_EQ(Cmd::CreateSurface(nullptr, nullptr), nullptr);
  EXPECT_EQ(Cmd::CreateBone(nullptr, nullptr), nullptr);
  EXPECT_EQ(Cmd::PointEntity(cube, nullptr, 0.0f), 0);
  EXPECT_EQ(Cmd::EntityInView(static_cast<TEntity*>(nullptr), camera), 0);
  EXPECT_EQ(Cmd::EntityDistance(cube, nullptr), 0.0f);
  EXPECT_EQ(Cmd::AddMesh(cube, nullptr), 0);
  EXPECT_EQ(log.lines.size(), 6u);
  // Nothing was made or moved.
  EXPECT_EQ(StaticListSize(12, 1), 2);
  EXPECT_EQ(cube->CountSurfaces(), 1);
  EXPECT_FLOAT_EQ(cube->EntityPitch(0), 0.0f);
}

}  // namespace
