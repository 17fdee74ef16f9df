// The flat rows of terrains and geospheres against the engine operations
// they stand for. The global words are compared with these rows elsewhere,
// so a row that calls its neighbour's operation (TerrainZ_ calling
// TerrainX) would pass there unseen: here each row's answer and effect are
// compared with the engine call itself, with arguments that differ position
// by position and a terrain whose heights differ point by point, so that a
// swapped argument or a neighbour's operation gives another value.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "api/commands/commands.h"
#include "engine/content/geosphere.h"
#include "engine/content/terrain.h"
#include "engine/core/global.h"

namespace {

constexpr int kSize = 8;

// A terrain placed and scaled unevenly, its heights all different and not
// symmetric in x and z.
Terrain* MakeTerrain() {
  Terrain* t = Terrain::CreateTerrain(kSize, nullptr);
  t->PositionEntity(10, 1, 20);
  t->ScaleEntity(1.5f, 2, 1.25f);
  for (int x = 0; x <= kSize; ++x) {
    for (int z = 0; z <= kSize; ++z) t->ModifyTerrain(x, z, static_cast<float>(x * 11 + z * 3) / 128.0f);
  }
  return t;
}

// Every stored height: a terrain of size s holds (s + 1)^2 points, a
// geosphere of size s (made as 2s) holds (2s + 1)^2.
std::vector<float> Heights(const Terrain* t) {
  const int side = (dynamic_cast<const Geosphere*>(t) != nullptr ? 2 : 1) * static_cast<int>(t->size) + 1;
  return std::vector<float>(t->height, t->height + side * side);
}

// What a query leaves: its answer and the transformed point it writes.
struct Answer {
  float value;
  float tx, ty, tz;
};

// A point over the grid: world (13.7, 4.3, 15.1) is terrain-space
// (2.47, 1.65, -3.92).
constexpr float kX = 13.7f, kY = 4.3f, kZ = 15.1f;

TEST(TerrainRows, EachQueryRowGivesItsOwnEngineOperationsAnswer) {
  Terrain* t = MakeTerrain();
  struct Row {
    const char* name;
    std::function<float(Terrain*)> flat;
    std::function<float(Terrain*)> engine;
  };
  const Row rows[] = {
      {"TerrainX_", [](Terrain* t) { return TerrainX_(t, kX, kY, kZ); },
       [](Terrain* t) { return t->TerrainX(kX, kY, kZ); }},
      {"TerrainY_", [](Terrain* t) { return TerrainY_(t, kX, kY, kZ); },
       [](Terrain* t) { return t->TerrainY(kX, kY, kZ); }},
      {"TerrainZ_", [](Terrain* t) { return TerrainZ_(t, kX, kY, kZ); },
       [](Terrain* t) { return t->TerrainZ(kX, kY, kZ); }},
      {"TerrainHeight_", [](Terrain* t) { return TerrainHeight_(t, 5, 2); },
       [](Terrain* t) { return t->TerrainHeight(5, 2); }},
  };
  auto ask = [t](const std::function<float(Terrain*)>& f) {
    tformed_x = tformed_y = tformed_z = -999.0f;
    const float value = f(t);
    return Answer{value, tformed_x, tformed_y, tformed_z};
  };
  std::set<float> answers;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Answer by_row = ask(row.flat);
    const Answer by_engine = ask(row.engine);
    EXPECT_EQ(by_row.value, by_engine.value) << row.name << " does not give its own engine operation's answer";
    EXPECT_EQ(by_row.tx, by_engine.tx);
    EXPECT_EQ(by_row.ty, by_engine.ty);
    EXPECT_EQ(by_row.tz, by_engine.tz);
    answers.insert(by_engine.value);
  }
  // The engine's answers all differ, so no row can match another's by chance.
  EXPECT_EQ(answers.size(), std::size(rows));
  FreeEntity_(t);
}

TEST(TerrainRows, EachChangeRowDoesItsEngineOperationOnATwin) {
  struct Row {
    const char* name;
    std::function<void(Terrain*)> flat;
    std::function<void(Terrain*)> engine;
    bool geosphere;  // made on geospheres rather than terrains
  };
  const Row rows[] = {
      {"ModifyTerrain_", [](Terrain* t) { ModifyTerrain_(t, 6, 1, 0.875f); },
       [](Terrain* t) { t->ModifyTerrain(6, 1, 0.875f); }, false},
      {"ModifyGeosphere_", [](Terrain* t) { ModifyGeosphere_(static_cast<Geosphere*>(t), 7, 2, 0.625f); },
       [](Terrain* t) { static_cast<Geosphere*>(t)->ModifyGeosphere(7, 2, 0.625f); }, true},
      {"GeosphereHeight_", [](Terrain* t) { GeosphereHeight_(static_cast<Geosphere*>(t), 0.375f); },
       [](Terrain* t) { t->vsize = 0.375f; }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto make = [&row]() -> Terrain* {
      if (!row.geosphere) return MakeTerrain();
      Geosphere* g = Geosphere::CreateGeosphere(16, nullptr);
      for (int i = 0; i < 16; ++i) g->ModifyGeosphere(i, i / 2, static_cast<float>(i) / 32.0f);
      return g;
    };
    Terrain* by_row = make();
    Terrain* by_engine = make();
    const std::vector<float> before = Heights(by_row);
    const float vsize_before = by_row->vsize;
    row.flat(by_row);
    row.engine(by_engine);
    EXPECT_EQ(Heights(by_row), Heights(by_engine)) << row.name << " does not do its own engine operation";
    EXPECT_EQ(by_row->vsize, by_engine->vsize);
    EXPECT_EQ(by_row->size, by_engine->size);
    // The operation changed something, so doing nothing cannot match it.
    EXPECT_TRUE(Heights(by_engine) != before || by_engine->vsize != vsize_before);
    FreeEntity_(by_row);
    FreeEntity_(by_engine);
  }
}

}  // namespace
