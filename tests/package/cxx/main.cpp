// Includes every level's header from the installed tree and builds a cube
// through the flat commands: the installed headers must stand on their own.
#include <cstdio>
#include <cstring>

#include "api/commands/accessors.h"
#include "api/wrapper/cmd.h"
#include "engine/core/entity.h"
#include "engine/version.h"

int main() {
  Mesh* cube = CreateCube_(nullptr);
  const float width = MeshWidth_(cube);
  FreeEntity_(cube);
  std::printf("version %s, cube %.0f wide\n", SCENE_ENGINE_VERSION, width);
  return width == 2 && std::strcmp(SCENE_ENGINE_VERSION, "0.1.0") == 0 ? 0 : 1;
}
