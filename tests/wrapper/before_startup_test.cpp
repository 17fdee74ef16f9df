// A global command used before InitWrapperModule makes nothing and says so,
// instead of crashing on module lists that do not exist yet. This file is a
// program of its own, so nothing has started the module before it runs.

#include <gtest/gtest.h>

#include <string>

#include "api/wrapper/cmd.h"

namespace {

TEST(BeforeStartUp, CommandsGiveNullAndSayWhyOnce) {
  testing::internal::CaptureStderr();
  TMesh* cube = Cmd::CreateCube(nullptr);
  TPivot* pivot = Cmd::CreatePivot(nullptr);
  Cmd::PositionEntity(cube, 1, 2, 3, 0);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(cube, nullptr);
  EXPECT_EQ(pivot, nullptr);
  const size_t at = said.find("before InitWrapperModule()");
  EXPECT_NE(at, std::string::npos) << said;
  EXPECT_EQ(said.find("before InitWrapperModule()", at + 1), std::string::npos) << said;

  // Once started, the same commands work.
  InitWrapperModule();
  TMesh* later = Cmd::CreateCube(nullptr);
  ASSERT_NE(later, nullptr);
  Cmd::FreeEntity(later);
}

}  // namespace
