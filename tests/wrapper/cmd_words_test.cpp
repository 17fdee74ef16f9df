// Every global command word resolves: one entry per row of the two command
// tables and one per command written out in cmd.h, each the address of a
// function, &Cmd::Word, as a program takes it. A word that is no function (a
// constant holding a function pointer, say) fails to compile here, as does
// a row that names no member; a hand-written command declared but never
// defined fails to link.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "api/wrapper/cmd.h"

namespace {

struct Word {
  const char* name;
  const void* address;
};

// Takes a function's address only: &Cmd::Word of anything else has no
// overload here.
template <class R, class... A>
const void* AddressOf(R (*function)(A...)) {
  return reinterpret_cast<const void*>(function);
}

const std::vector<Word>& EveryWord() {
  static const std::vector<Word> words = {
#define ROW(word, T) {#word, AddressOf(&Cmd::word)},
#define ROW_AS(word, T, member) {#word, AddressOf(&Cmd::word)},
#include "api/wrapper/tables/cmd_members.def"
#undef ROW
#undef ROW_AS
#define DO(pair, word, params, needs, call) {#word, AddressOf(&Cmd::word)},
#define ASK(pair, type, word, params, needs, call) {#word, AddressOf(&Cmd::word)},
#define NEW(pair, type, word, params, call) {#word, AddressOf(&Cmd::word)},
#include "api/wrapper/tables/cmd_flat.def"
#undef DO
#undef ASK
#undef NEW
      // The commands that do more than call their member or a flat command.
      {"GetMatElement", AddressOf(&Cmd::GetMatElement<TEntity>)},
      {"AlignToVector", AddressOf(&Cmd::AlignToVector<TEntity>)},
      {"EntityInView", AddressOf(&Cmd::EntityInView<TEntity, TCamera>)},
      {"AmbientShader", AddressOf(&Cmd::AmbientShader)},
      {"SurfaceListPushBack", AddressOf(&Cmd::SurfaceListPushBack)},
      {"AxisAngleToQuat", AddressOf(&Cmd::AxisAngleToQuat)},
      {"MultiplyQuat", AddressOf(&Cmd::MultiplyQuat)},
      {"SlerpMatrix", AddressOf(&Cmd::SlerpMatrix)},
      {"BrushGLColor", AddressOf(&Cmd::BrushGLColor)},
      {"BrushGLBlendFunc", AddressOf(&Cmd::BrushGLBlendFunc)},
      {"TextureGLTexEnv", AddressOf(&Cmd::TextureGLTexEnv)},
      {"ShadowColor", AddressOf(&Cmd::ShadowColor)},
      {"MinMaxOfTwoPoints", AddressOf(&Cmd::MinMaxOfTwoPoints)},
      {"MinMaxOfThreePoints", AddressOf(&Cmd::MinMaxOfThreePoints)},
      {"BoxesOverlap", AddressOf(&Cmd::BoxesOverlap)},
      {"SphereBoxOverlap", AddressOf(&Cmd::SphereBoxOverlap)},
      {"ActMoveBy", AddressOf(&Cmd::ActMoveBy)},
      {"ActTurnBy", AddressOf(&Cmd::ActTurnBy)},
      {"ActVector", AddressOf(&Cmd::ActVector)},
      {"ActMoveTo", AddressOf(&Cmd::ActMoveTo)},
      {"ActTurnTo", AddressOf(&Cmd::ActTurnTo)},
      {"ActScaleTo", AddressOf(&Cmd::ActScaleTo)},
      {"ActFadeTo", AddressOf(&Cmd::ActFadeTo)},
      {"ActTintTo", AddressOf(&Cmd::ActTintTo)},
      {"ActTrackByPoint", AddressOf(&Cmd::ActTrackByPoint)},
      {"ActTrackByDistance", AddressOf(&Cmd::ActTrackByDistance)},
      {"ActNewtonian", AddressOf(&Cmd::ActNewtonian)},
  };
  return words;
}

TEST(CmdWords, EveryWordIsOneFunction) {
  std::set<std::string> seen;
  for (const Word& word : EveryWord()) {
    EXPECT_NE(word.address, nullptr) << word.name;
    EXPECT_TRUE(seen.insert(word.name).second) << word.name << " is listed twice";
  }
}

// The terrain and effect words, which came last, are all there.
TEST(CmdWords, TheTerrainAndEffectWordsAreAmongThem) {
  std::set<std::string> names;
  for (const Word& word : EveryWord()) names.insert(word.name);
  for (const char* word : {"CreateTerrain",
                           "LoadTerrain",
                           "ModifyTerrain",
                           "TerrainHeight",
                           "TerrainX",
                           "TerrainY",
                           "TerrainZ",
                           "CreateGeosphere",
                           "GeosphereHeight",
                           "LoadGeosphere",
                           "ModifyGeosphere",
                           "CreateOcTree",
                           "OctreeBlock",
                           "OctreeMesh",
                           "CreateFluid",
                           "FluidArray",
                           "FluidFunction",
                           "FluidThreshold",
                           "CreateBlob",
                           "CreateVoxelSprite",
                           "VoxelSpriteMaterial",
                           "CreateParticleEmitter",
                           "EmitterParticleFunction",
                           "EmitterParticleLife",
                           "EmitterParticleSpeed",
                           "EmitterRate",
                           "EmitterVariance",
                           "EmitterVector",
                           "ParticleColor",
                           "ParticleTrail",
                           "ParticleVector"}) {
    EXPECT_EQ(names.count(word), 1u) << word;
  }
}

}  // namespace
